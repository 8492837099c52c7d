#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include "Image/Srgb.h"

#include <cmath>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapPatches : public ::testing::Test {
protected:
    CoreStartup core;
    // Lit texels are finished through the sRGB table.
    void SetUp() override { Image::BuildColorTables(); }
};

// A flat grid in the z = 0 plane, one unit per quad.
LightmapPatchInput FlatGrid(int32_t width, int32_t height)
{
    return PatchGrid(width, height, [](int32_t i, int32_t j) { return Vec3{ float(i), float(j), 0 }; });
}

// The grid column and row of the triangle's corner k, by its position.
void GridCorner(const LightmapBuilder& b, const LightmapPatch& patch, int32_t triangle, int32_t k, int32_t& column,
                int32_t& row)
{
    for (int32_t i = 0; i < patch.grid.count; i++)
        if (patch.grid[i].position == b.triangles[triangle].position[k]) {
            column = i % patch.width;
            row = i / patch.width;
            return;
        }
    column = row = -1;
}

} // namespace

// Grid sizes, holes and degenerate quads: which quads make triangles.
TEST_F(LightmapPatches, Triangulation)
{
    struct Case {
        const char* name;
        int32_t width, height;
        int32_t holes;      // corners of the first quad marked as holes
        int32_t triangles;
    };
    for (const Case& c : { Case{ "2 x 2", 2, 2, 0, 2 }, Case{ "1 x 4", 1, 4, 0, 0 }, Case{ "4 x 1", 4, 1, 0, 0 },
                           Case{ "3 x 2", 3, 2, 0, 4 }, Case{ "two holes", 2, 2, 2, 2 },
                           Case{ "three holes", 2, 2, 3, 0 }, Case{ "four holes", 2, 2, 4, 0 } }) {
        LightmapBuilder b(BakeSettings());
        LightmapPatchInput in = FlatGrid(c.width, c.height);
        const int32_t quadCorners[4] = { 0, 1, c.width + 1, c.width };
        for (int32_t k = 0; k < c.holes; k++)
            in.vertices[quadCorners[k]].hole = 7;  // any non-zero byte is a hole
        int32_t index = b.AddPatch(in);
        ASSERT_EQ(index, 0) << c.name;
        b.FinishInput();
        b.FinishInput();  // only the first call adds triangles
        const LightmapPatch& patch = b.patches[0];
        EXPECT_EQ(patch.triangleCount, c.triangles) << c.name;
        EXPECT_EQ(b.triangles.count, c.triangles) << c.name;
        ASSERT_EQ(b.groups.count, 1) << c.name;
        const LightmapGroup& group = *b.groups[patch.group];
        EXPECT_EQ(group.patch, 0);
        EXPECT_EQ(group.axisWord, -1);
        EXPECT_EQ(group.triangles.count, c.triangles) << c.name;
        for (int32_t t = 0; t < b.triangles.count; t++) {
            const LightmapTriangle& tri = b.triangles[t];
            EXPECT_EQ(tri.patch, 0);
            EXPECT_EQ(tri.group, patch.group);
            EXPECT_EQ(tri.axisWord, -1);
            EXPECT_EQ(tri.poly, -1);
            EXPECT_EQ(b.normals[tri.planeNormal], Vec3(0, 0, -1)) << "grid rows run +y, columns +x";
            for (int32_t k = 0; k < 3; k++) {
                EXPECT_EQ(tri.normal[k], tri.planeNormal);
                EXPECT_GE(tri.edge[k], 0);
                // The source UV is the grid vertex's lightmap UV.
                int32_t column, row;
                GridCorner(b, patch, t, k, column, row);
                EXPECT_EQ(b.uvs[tri.sourceUv[k]],
                          in.vertices[row * c.width + column].lightmapUv);
            }
        }
    }
    // A quad whose top row collapses to one point keeps only its non-zero
    // triangle.
    LightmapBuilder cone(BakeSettings());
    cone.AddPatch(PatchGrid(2, 2, [](int32_t i, int32_t j) { return j ? Vec3{ 0, 0, 1 } : Vec3{ float(i), 0, 0 }; }));
    cone.FinishInput();
    ASSERT_EQ(cone.triangles.count, 1);
    EXPECT_EQ(cone.triangles[0].patchCell, 0);
}

// The diagonal of each quad: alternate makes a checkerboard, flip swaps
// it; patch cells number quads row by row, two halves each.
TEST_F(LightmapPatches, Diagonals)
{
    struct Case {
        uint8_t alternate, flip;
        int32_t diagonal[4];  // quads (0,0), (1,0), (0,1), (1,1)
    };
    for (const Case& c : { Case{ 0, 0, { 0, 0, 0, 0 } }, Case{ 0, 1, { 1, 1, 1, 1 } }, Case{ 1, 0, { 0, 1, 1, 0 } },
                           Case{ 1, 1, { 1, 0, 0, 1 } } }) {
        LightmapBuilder b(BakeSettings());
        LightmapPatchInput in = FlatGrid(3, 3);
        for (LightmapPatchVertex& v : in.vertices) {
            v.alternateDiagonal = c.alternate;
            v.flipDiagonal = c.flip;
        }
        b.AddPatch(in);
        b.FinishInput();
        ASSERT_EQ(b.triangles.count, 8);
        const LightmapPatch& patch = b.patches[0];
        for (int32_t q = 0; q < 4; q++) {
            int32_t column = q % 2, row = q / 2;
            const LightmapTriangle& first = b.triangles[q * 2];
            EXPECT_EQ(first.patchCell, (column + row * 3) * 2);
            EXPECT_EQ(b.triangles[q * 2 + 1].patchCell, (column + row * 3) * 2 + 1);
            // Corner B of the first triangle is quad corner 1 for diagonal 0
            // and quad corner 2 for diagonal 1.
            int32_t bc, br;
            GridCorner(b, patch, q * 2, 1, bc, br);
            int32_t diagonal = (bc == column + 1 && br == row + 1) ? 1 : 0;
            EXPECT_EQ(diagonal, c.diagonal[q]) << int(c.alternate) << int(c.flip) << " quad " << q;
            EXPECT_EQ(patch.Diagonal(column, row), c.diagonal[q]);
        }
    }
}

// Closure by position index, longest row and column, and refused input.
TEST_F(LightmapPatches, GridProperties)
{
    LightmapBuilder b(BakeSettings());
    int32_t cylinder = b.AddPatch(CylinderPatch({ 0, 0, 0 }, 1.0f, 3.0f, 8, 2));
    int32_t flat = b.AddPatch(FlatGrid(4, 2));
    // A closed ring in both directions: a torus.
    int32_t torus = b.AddPatch(PatchGrid(5, 5, [](int32_t i, int32_t j) {
        float a = 6.2831853f * float(i % 4) / 4, c = 6.2831853f * float(j % 4) / 4;
        return Vec3{ (2 + std::cos(c)) * std::cos(a), (2 + std::cos(c)) * std::sin(a), std::sin(c) };
    }));
    ASSERT_EQ(cylinder, 0);
    ASSERT_EQ(flat, 1);
    ASSERT_EQ(torus, 2);
    EXPECT_EQ(b.patches[0].closedU, 1);
    EXPECT_EQ(b.patches[0].closedV, 0);
    EXPECT_NEAR(b.patches[0].longestRow, 8 * 2 * std::sin(3.14159265f / 8), 1e-4f);
    EXPECT_NEAR(b.patches[0].longestColumn, 3.0f, 1e-5f);
    EXPECT_EQ(b.patches[1].closedU, 0);
    EXPECT_EQ(b.patches[1].closedV, 0);
    EXPECT_EQ(b.patches[1].longestRow, 3.0f);
    EXPECT_EQ(b.patches[1].longestColumn, 1.0f);
    EXPECT_EQ(b.patches[2].closedU, 1);
    EXPECT_EQ(b.patches[2].closedV, 1);

    LogLines log;
    LightmapPatchInput bad = FlatGrid(3, 3);
    bad.vertices.count = 8;
    EXPECT_EQ(b.AddPatch(bad), -1);
    bad.width = 0;
    EXPECT_EQ(b.AddPatch(bad), -1);
    EXPECT_EQ(log.Count("error: LM: patch of"), 2);
    EXPECT_EQ(b.patches.count, 3);
}

// The write-back: every grid vertex takes the values of the last triangle
// written that uses its position, and the patch triangles leave the list.
TEST_F(LightmapPatches, WriteResults)
{
    LightmapBuilder b(BakeSettings());
    AddQuad(b, { 0, 0, 5 }, { 0, 1, 5 }, { 1, 1, 5 }, { 1, 0, 5 }, 0, 0);
    int32_t mapTriangles = b.triangles.count;
    LightmapPatchInput in = FlatGrid(3, 3);
    in.vertices[0].alternateDiagonal = 1;
    in.vertices[4].flipDiagonal = 1;
    b.AddPatch(in);
    b.FinishInput();
    ASSERT_EQ(b.triangles.count, mapTriangles + 8);
    // Distinct values per corner, so the writer's choice shows.
    for (int32_t t = mapTriangles; t < b.triangles.count; t++)
        for (int32_t k = 0; k < 3; k++) {
            LightmapTriangle& tri = b.triangles[t];
            tri.normal[k] = t * 3 + k;
            tri.lightmapUv[k] = { float(t), float(k) };
            tri.tangent[k][0] = float(t * 3 + k);
            tri.tangent[k][3] = -1;
            tri.page = 2;
        }
    Array<LightmapTriangle> before = b.triangles;
    const LightmapPatch& patch = b.patches[0];
    // Expected: per grid vertex the last corner in triangle order at its
    // position.
    int32_t expected[9];
    for (int32_t& e : expected)
        e = -1;
    for (int32_t t = mapTriangles; t < before.count; t++)
        for (int32_t k = 0; k < 3; k++)
            for (int32_t g = 0; g < 9; g++)
                if (patch.grid[g].position == before[t].position[k])
                    expected[g] = t * 3 + k;
    b.WritePatchResults();
    EXPECT_EQ(b.triangles.count, mapTriangles);
    EXPECT_EQ(patch.page, 2);
    for (int32_t g = 0; g < 9; g++) {
        const LightmapPatchGridVertex& v = patch.grid[g];
        EXPECT_EQ(v.normal, expected[g]) << g;
        EXPECT_EQ(v.resultLightmapUv, Geom::Vec2(float(expected[g] / 3), float(expected[g] % 3))) << g;
        EXPECT_EQ(v.tangent[0], float(expected[g])) << g;
        EXPECT_EQ(v.tangent[3], -1.0f);
    }

    // Without patches nothing changes.
    LightmapBuilder plain(BakeSettings());
    AddQuad(plain, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, 0, 0);
    plain.FinishInput();
    plain.WritePatchResults();
    EXPECT_EQ(plain.triangles.count, 2);
}

// A lit cylinder patch whose seam lies across the light's gradient: its
// first and last texel columns hold equal colours after the bake, and the
// grid receives its smoothed normals and lightmap UVs on the patch's page.
TEST_F(LightmapPatches, CylinderSeamBakesEqual)
{
    LightmapBuilder b(BakeSettings());
    AddQuad(b, { -3, -3, -0.5f }, { -3, 3, -0.5f }, { 3, 3, -0.5f }, { 3, -3, -0.5f }, 1, 0);
    b.AddPatch(CylinderPatch({ 0, 0, 0 }, 1.0f, 2.0f, 16, 4));
    LightmapLight light;
    light.type = 0;
    light.position = { 0.5f, 4, 1 };
    light.radius = 20;
    light.falloff[2] = 1;
    light.colour[0] = light.colour[1] = light.colour[2] = 8;
    b.AddLight(light);
    b.FinishInput();
    b.SmoothNormals();
    ASSERT_TRUE(b.Build(false, true));
    const LightmapPatch& patch = b.patches[0];
    const LightmapGroup* group = nullptr;
    for (const RefPtr<LightmapGroup>& g : b.groups)
        if (g->patch == 0)
            group = g.Get();
    ASSERT_NE(group, nullptr);
    ASSERT_GE(group->width, 5);
    int32_t w = group->width;
    float largestStep = 0;
    for (int32_t y = 0; y < group->height; y++) {
        const Vec3& first = group->planes[0][y * w];
        const Vec3& last = group->planes[0][y * w + w - 1];
        EXPECT_EQ(first, last) << "row " << y;
        largestStep = std::max(largestStep, std::fabs(group->planes[0][y * w + 1].x - first.x));
    }
    // The seam is lit and on a gradient, so unblended columns would differ.
    EXPECT_GT(group->planes[0][w].x, 0.0f);
    EXPECT_GT(largestStep, 0.0f);
    EXPECT_GE(patch.page, 0);
    for (const LightmapPatchGridVertex& v : patch.grid) {
        ASSERT_GE(v.normal, 0);
        const Vec3& n = b.normals[v.normal];
        const Vec3& p = b.positions[v.position];
        // Smoothed around the cylinder: the normal points away from the axis.
        EXPECT_NEAR(Dot(n, Vec3{ p.x, p.y, 0 }.Normalized()), 1.0f, 2e-3f);
        EXPECT_GE(v.resultLightmapUv.x, 0.0f);
        EXPECT_LE(v.resultLightmapUv.x, 1.0f);
    }
    EXPECT_EQ(b.triangles.count, 2);

    // A patch whose quads are all holes has no group after the bake and
    // keeps page -1.
    LightmapBuilder holes(BakeSettings());
    AddQuad(holes, { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, 0, 0);
    LightmapPatchInput in = CylinderPatch({ 0, 0, 1 }, 1.0f, 1.0f, 6, 2);
    for (LightmapPatchVertex& v : in.vertices)
        v.hole = 1;
    holes.AddPatch(in);
    holes.FinishInput();
    ASSERT_TRUE(holes.Build(false, true));
    EXPECT_EQ(holes.patches[0].page, -1);
    EXPECT_EQ(holes.patches[0].triangleCount, 0);
    for (const RefPtr<LightmapGroup>& g : holes.groups)
        EXPECT_LT(g->patch, 0);
}

/*
 * Turns selected polys into patches and checks their control points. The simple, quad and cylinder
 * builders replace the poly in its own slot, so the result is read back as poly 0, while capping
 * keeps the patch and appends two more. Control points are stored row by row, so row j, column k
 * is vertex j * patchWidth + k. Undo must give back the exact source poly where it is tested.
 */
#include "tests/editor/map/ShapeTestHelpers.h"

#include <cmath>

namespace {

using EdMapPatchBuildTest = EdMapTest;

TEST_F(EdMapPatchBuildTest, SimplePatchSpansTheBoxAlongTheAxesOfItsFacing)
{
    // u and v are the box edges the grid should span. The floor faces along z and spans x and y;
    // the wall lies in the plane x = 0 and spans y (4) and z (2). The last case has a single row,
    // which makes it a curve.
    struct Case { EdPoly poly; int32_t w, h; Geom::Vec3 u, v; bool curve; };
    EdPoly floor = MakeSquare(1, 2, 3, 2);
    EdPoly wallX = MakePoly({ { 0, 0, 0 }, { 0, 0, 2 }, { 0, 4, 2 }, { 0, 4, 0 } });
    for (const Case& c : { Case{ floor, 3, 3, { 2, 0, 0 }, { 0, 2, 0 }, false },
                           Case{ wallX, 5, 5, { 0, 4, 0 }, { 0, 0, 2 }, false },
                           Case{ floor, 3, 1, { 2, 0, 0 }, { 0, 2, 0 }, true } }) {
        map->Clear();
        EdPoly source = c.poly;
        // Set on the source so that the check below proves the patch drops it.
        source.flags |= EdPoly::Structural;
        AddAndSelect({ source });
        std::vector<EdPoly> before = LivePolys(*map, 0);
        ASSERT_TRUE(map->BuildSimplePatch(c.w, c.h));
        EXPECT_EQ(map->selection.Count(), 0);
        const EdPoly& q = map->Poly(0, 0);
        EXPECT_EQ(q.patchWidth, c.w);
        EXPECT_EQ(q.verts.Count(), c.w * c.h);
        EXPECT_FALSE(q.flags & EdPoly::Structural);
        EXPECT_EQ(bool(q.flags & EdPoly::PatchCurve), c.curve);
        EXPECT_EQ(q.lightmapIndex, -1);
        EXPECT_EQ(q.plane.n, source.plane.n);
        // Every grid point min + u s + v t is a control point.
        for (int32_t j = 0; j < c.h; j++)
            for (int32_t k = 0; k < c.w; k++) {
                // A single row or column would divide by zero, so its parameter is fixed at 0: the
                // 3 x 1 curve runs along the box's minimum edge.
                float s = c.w > 1 ? float(k) / float(c.w - 1) : 0, t = c.h > 1 ? float(j) / float(c.h - 1) : 0;
                // For the 5 x 5 wall, k = 2 and j = 1 give s = 0.5 and t = 0.25, the point (0, 2,
                // 0.5).
                Geom::Vec3 want = source.bounds.minv + c.u * s + c.v * t;
                // The point is searched for among all vertices, so the test does not depend on the
                // direction in which the grid is stored.
                bool found = false;
                for (const EdPolyVertex& vertex : q.verts)
                    found = found || (vertex.pos - want).Length() < 1e-6f;
                EXPECT_TRUE(found) << j << " " << k;
            }
        ASSERT_TRUE(map->Undo());
        EXPECT_TRUE(SamePoly(map->Poly(0, 0), before[0]));
        ASSERT_TRUE(map->Redo());
    }
    map->ClearPolySelection();
    EXPECT_FALSE(map->BuildSimplePatch(3, 3));
}

TEST_F(EdMapPatchBuildTest, QuadPatchIsBilinearAndOtherPolysAreSkipped)
{
    // The third corner is raised to z = 1, so the quad is not flat and the points must follow a
    // bilinear surface, not a plane.
    EdPoly quad = MakePoly({ { 0, 0, 0 }, { 4, 0, 0 }, { 5, 3, 1 }, { 0, 2, 0 } });
    EdPoly triangle = MakePoly({ { 10, 0, 0 }, { 10, 1, 0 }, { 11, 0, 0 } });
    AddAndSelect({ quad, triangle });
    ASSERT_TRUE(map->BuildPatchFromQuads(3, 3));
    EXPECT_EQ(CountLogged("skipping non-quad poly"), 1);
    EXPECT_TRUE(SamePoly(map->Poly(0, 1), triangle));
    const EdPoly& q = map->Poly(0, 0);
    ASSERT_EQ(q.patchWidth, 3);
    ASSERT_EQ(q.verts.Count(), 9);
    // Corners are read back from the poly, so the expected surface follows the vertex order the
    // poly really has.
    Geom::Vec3 c[4] = { quad.verts[0].pos, quad.verts[1].pos, quad.verts[2].pos, quad.verts[3].pos };
    for (int32_t j = 0; j < 3; j++)
        for (int32_t k = 0; k < 3; k++) {
            float s = k * 0.5f, t = j * 0.5f;
            // s runs from corner 0 to 1 and, on the opposite edge, from 3 to 2; t goes between
            // those edges. The middle point is the average of the corners, (2.25, 1.25, 0.25).
            Geom::Vec3 want = (c[0] * (1 - s) + c[1] * s) * (1 - t) + (c[3] * (1 - s) + c[2] * s) * t;
            EXPECT_LT((q.verts[j * 3 + k].pos - want).Length(), 1e-5f);
            EXPECT_EQ(q.verts[j * 3 + k].uv, Geom::Vec2(s, t));
        }
}

TEST_F(EdMapPatchBuildTest, CylinderFollowsTheRoundedLoopOfTheFlattenedBox)
{
    // A floor 4 x 2: the box is flattened to z = 0 .. 4 x 0.5.
    AddAndSelect({ MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 4, 2, 0 }, { 4, 0, 0 } }) });
    ASSERT_TRUE(map->BuildCylinderPatch());
    const EdPoly& q = map->Poly(0, 0);
    ASSERT_EQ(q.patchWidth, 9);
    ASSERT_EQ(q.verts.Count(), 27);
    // The ninth column repeats the first exactly, in all three rows, which closes the loop without
    // a gap.
    for (int r = 0; r < 3; r++)
        EXPECT_EQ(q.verts[r * 9 + 8].pos, q.verts[r * 9].pos);
    // Vertices 0 to 8 are the top row and 18 to 26 the bottom row; the middle row is not checked
    // here.
    for (int32_t j = 0; j < 9; j++) {
        const Geom::Vec3& top = q.verts[j].pos;
        const Geom::Vec3& bottom = q.verts[18 + j].pos;
        EXPECT_EQ(top.z, 2.0f);
        EXPECT_EQ(bottom.z, 0.0f);
        // Odd columns are box corners, even ones edge midpoints.
        bool cornerX = top.x == 0.0f || top.x == 4.0f, cornerY = top.y == 0.0f || top.y == 2.0f;
        // A corner has both coordinates on the box's limits, an edge midpoint exactly one. Columns
        // 1, 3, 5 and 7 are the four corners.
        if (j % 2 == 1)
            EXPECT_TRUE(cornerX && cornerY) << j;
        else
            EXPECT_TRUE(cornerX != cornerY) << j;
    }
}

TEST_F(EdMapPatchBuildTest, SmoothCylinderPointsLieOnTheEllipseAndItsTangents)
{
    AddAndSelect({ MakeSquare(0, 0, 0, 2) });
    ASSERT_TRUE(map->BuildSmoothCylinderPatch());
    const EdPoly& q = map->Poly(0, 0);
    ASSERT_EQ(q.patchWidth, 17);
    ASSERT_EQ(q.verts.Count(), 51);
    for (int32_t j = 0; j < 17; j++) {
        Geom::Vec3 offset = q.verts[j].pos - Geom::Vec3{ 1, 1, 2 };
        float radius = std::sqrt(offset.x * offset.x + offset.y * offset.y);
        // Sixteen steps make eight arcs of 45 degrees. Even points lie on the unit circle; an odd
        // one is where the tangents at its neighbours meet, at 1 / cos(22.5 degrees) = 1.0823922.
        EXPECT_NEAR(radius, j % 2 == 1 ? 1.0823922f : 1.0f, 1e-5f) << j;
        EXPECT_EQ(offset.z, 0.0f);
        EXPECT_EQ(q.verts[34 + j].pos.z, 0.0f);
    }
    EXPECT_EQ(q.verts[16].pos, q.verts[0].pos);
}

} // namespace

namespace {

TEST_F(EdMapPatchBuildTest, CylinderCapsCloseBothLoopsAtTheirCentroids)
{
    AddAndSelect({ MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 4, 2, 0 }, { 4, 0, 0 } }) });
    ASSERT_TRUE(map->BuildCylinderPatch());
    // Capping works on the selection, so the new patch is selected explicitly first.
    map->SelectPoly(0, 0, false);
    std::vector<EdPoly> before = LivePolys(*map, 0);
    ASSERT_TRUE(map->CapPatches());
    EXPECT_EQ(map->selection.Count(), 0);
    // The patch stays at index 0 and the caps follow it.
    std::vector<EdPoly> caps = LivePolys(*map, 0, 1);
    ASSERT_EQ(caps.size(), 2u);
    for (const EdPoly& cap : caps) {
        ASSERT_EQ(cap.patchWidth, 9);
        ASSERT_EQ(cap.verts.Count(), 27);
        EXPECT_EQ(cap.bounds.minv.z, cap.bounds.maxv.z);
        // The last row of a cap shrinks to one point, the centre (2, 1) of the 4 x 2 loop at the
        // cap's own height, so the surface closes there.
        for (int32_t i = 0; i < 9; i++)
            EXPECT_LT((cap.verts[18 + i].pos - Geom::Vec3{ 2, 1, cap.bounds.minv.z }).Length(), 1e-5f);
    }
    // One cap lies at each end of the cylinder, not both at the same end.
    EXPECT_NE(caps[0].bounds.minv.z, caps[1].bounds.minv.z);
    // The caps face away from each other.
    EXPECT_LT(caps[0].plane.n.z * caps[1].plane.n.z, 0.0f);
    // Both caps belong to a single step: one undo removes them and leaves the patch as it was.
    ASSERT_TRUE(map->Undo());
    ASSERT_EQ(LivePolys(*map, 0).size(), 1u);
    EXPECT_TRUE(SamePoly(map->Poly(0, 0), before[0]));
    ASSERT_TRUE(map->Redo());
    EXPECT_EQ(map->Brush(0).polys.Count(), 3);
}

} // namespace

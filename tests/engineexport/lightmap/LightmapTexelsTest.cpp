#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace LightmapTestScenes;
using Geom::Vec2;
using Geom::Vec3;

namespace {

class LightmapTexels : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

// The offsets are listed in the Z-order of (1024 x, 1024 y), which sorting
// keeps; entry 19 lies nearest the texel centre.
TEST(LightmapSampleOffsets, ZOrder)
{
    const Vec2* offsets = LightmapBuilder::SampleOffsets();
    for (int32_t k = 1; k < LightmapBuilder::kSamplesPerTexel; k++)
        EXPECT_LT(Vec3(offsets[k - 1].x, offsets[k - 1].y, 0).MortonCode(1024),
                  Vec3(offsets[k].x, offsets[k].y, 0).MortonCode(1024))
            << k;
    int32_t nearest = 0;
    for (int32_t k = 1; k < LightmapBuilder::kSamplesPerTexel; k++)
        if (offsets[k].LengthSquared() < offsets[nearest].LengthSquared())
            nearest = k;
    EXPECT_EQ(nearest, 19);
    EXPECT_EQ(offsets[0], Vec2(-0.82939f, -0.7665049f));
}

// Grids: at least 2 x 2 texels, the sample runs of every texel adding up to
// 49, emissive light spread over the samples that see the emitter, and the
// group tasks pointing at each row's first run.
TEST_F(LightmapTexels, GridsRunsAndEmission)
{
    LightmapBuilder b(QuickLayoutSettings(128));
    b.AddTriangle(Triangle({ 0, 0, 0 }, { 0, 0.2f, 0 }, { 0.2f, 0, 0 }, 0, 0, 0, "tiny"));
    AddQuad(b, { 10, 0, 0 }, { 10, 6, 0 }, { 18, 6, 0 }, { 18, 0, 0 }, 1, 1);
    b.AddMaterial(String::StringFromCStr("m"), 0);
    ASSERT_TRUE(b.SetMaterialLighting(String::StringFromCStr("m"), { 2, 4, 6 }, { 1, 1, 1 }, nullptr, nullptr));
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.groups.count, 2);
    const LightmapGroup& quad = *b.groups[0];
    const LightmapGroup& tiny = *b.groups[1];
    EXPECT_EQ(tiny.width, 2);
    EXPECT_EQ(tiny.height, 2);
    EXPECT_EQ(quad.width * quad.height, 9 * 7);
    for (const LightmapGroup* g : { &quad, &tiny }) {
        int32_t run = 0;
        for (int32_t texel = 0; texel < g->width * g->height; texel++) {
            int32_t sum = 0;
            while (sum < 49) {
                ASSERT_LT(run, g->runLengths.count);
                sum += g->runLengths[run++];
            }
            EXPECT_EQ(sum, 49);
        }
        EXPECT_EQ(run, g->runLengths.count);
    }
    // An inner texel of the quad sees only the emitter.
    Vec3 inner = quad.planes[3][3 * quad.width + 3];
    EXPECT_NEAR(inner.x, 2, 1e-4f);
    EXPECT_NEAR(inner.z, 6, 1e-4f);
    EXPECT_TRUE(quad.Covered(3, 3));
    // One task per row; each names the first run of its row.
    int32_t tasks = 0;
    for (const GroupTask& task : b.groupTasks)
        if (task.group == 0) {
            EXPECT_EQ(task.firstRow, tasks);
            tasks++;
        }
    EXPECT_EQ(tasks, quad.height);
}

// The surface under a sample: inside a triangle it is the point above it;
// beside it, the nearest edge point within two texels; farther, nothing.
TEST_F(LightmapTexels, SurfacePoints)
{
    LightmapBuilder b(QuickLayoutSettings(128));
    AddQuad(b, { 0, 0, 2 }, { 0, 8, 2 }, { 8, 8, 2 }, { 8, 0, 2 }, 0, 0);
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.groups.count, 1);
    SurfaceSample sample;
    int32_t triangle = -1;
    b.workerResults[0].count = 0;
    // SetupGroupTexels left worker 0's chart tree over this one group.
    ASSERT_TRUE(b.FindSampleTriangle(0, triangle, { 3, 2 }, sample, 0));
    EXPECT_GE(triangle, 0);
    EXPECT_NEAR(sample.position.x, 3, 1e-5f);
    EXPECT_NEAR(sample.position.y, 2, 1e-5f);
    EXPECT_NEAR(sample.position.z, 2, 1e-5f);
    EXPECT_NEAR(std::fabs(sample.normal.z), 1, 1e-5f);
    ASSERT_TRUE(b.FindSampleTriangle(0, triangle, { 9.5f, 2 }, sample, 0));
    EXPECT_NEAR(sample.position.x, 8, 1e-5f);
    EXPECT_NEAR(sample.position.y, 2, 1e-5f);
    EXPECT_FALSE(b.FindSampleTriangle(0, triangle, { 10.5f, 2 }, sample, 0));
    EXPECT_EQ(triangle, -1);
    // The texel grids ask for the triangle alone: the same answer, inside,
    // beside and beyond the quad.
    for (float y = -3; y <= 11; y += 0.37f)
        for (float x = -3; x <= 11; x += 0.41f) {
            int32_t withSample = -2, alone = -2;
            bool found = b.FindSampleTriangle(0, withSample, { x, y }, sample, 0);
            EXPECT_EQ(b.FindSampleTriangle(0, alone, { x, y }, nullptr, 0), found) << x << " " << y;
            EXPECT_EQ(alone, withSample) << x << " " << y;
        }
    // A point beside the triangle comes back on its (inset) edge.
    ASSERT_TRUE(b.GetSurfacePoint(0, 0, { -3, 4 }, sample));
    EXPECT_GT(sample.position.x, 0.0f);
    EXPECT_LT(sample.position.x, 0.1f);
}

TEST(LightmapTexelMath, BarycentricsAndInset)
{
    float s = 0, t = 0;
    ASSERT_TRUE(SolveBarycentric2D({ 1, 2 }, { 0, 0 }, { 4, 0 }, { 0, 4 }, s, t));
    EXPECT_FLOAT_EQ(s, 0.25f);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FALSE(SolveBarycentric2D({ 1, 2 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, s, t));

    // Flagging edge AB moves both its corners inwards by about the distance
    // and leaves C; without flags nothing moves.
    for (uint32_t flags : { 0u, uint32_t(kLmTriBorderAB) }) {
        Vec3 corners[3] = { { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 } };
        InsetTriangle(corners, { 0, 0, 1 }, flags, 0.1f);
        for (int32_t k = 0; k < 2; k++) {
            if (flags) {
                EXPECT_GT(corners[k].y, 0.09f) << k;
                EXPECT_LT(corners[k].y, 0.2f) << k;
            } else {
                EXPECT_EQ(corners[k].y, 0.0f) << k;
            }
        }
        EXPECT_EQ(corners[2], Vec3(0, 10, 0)) << flags;
    }
}

#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/lightmap/LightmapTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace LightmapTestScenes;
using Geom::Vec3;

namespace {

class LightmapGrouping : public ::testing::Test {
protected:
    CoreStartup core;
};

// Two quads side by side in the z = 0 plane, x from 0 to w and w to 2w.
void TwoQuads(LightmapBuilder& b, float w, int32_t objectB, int32_t polyB, uint32_t flagsA, uint32_t flagsB)
{
    AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { w, 4, 0 }, { w, 0, 0 }, 0, 0, flagsA);
    AddQuad(b, { w, 0, 0 }, { w, 4, 0 }, { 2 * w, 4, 0 }, { 2 * w, 0, 0 }, objectB, polyB, flagsB);
}

// A gently rising ring ramp of one and a half turns, every segment a
// polygon of its own facing up.
void Helix(LightmapBuilder& b)
{
    auto at = [](float r, int32_t step) {
        float angle = float(step) * 0.5235988f;
        return Vec3{ r * std::cos(angle), r * std::sin(angle), float(step) * 0.1f };
    };
    for (int32_t step = 0; step < 18; step++) {
        Vec3 q[4] = { at(2, step), at(6, step), at(6, step + 1), at(2, step + 1) };
        if (Cross(q[2] - q[0], q[1] - q[0]).z < 0)
            std::swap(q[1], q[3]);
        AddQuad(b, q[0], q[1], q[2], q[3], 0, step);
    }
}

int32_t DistinctGroups(const LightmapBuilder& b)
{
    std::set<int32_t> groups;
    for (const LightmapTriangle& t : b.triangles)
        groups.insert(t.group);
    return int32_t(groups.size());
}

} // namespace

TEST_F(LightmapGrouping, Cases)
{
    struct Case {
        const char* name;
        uint32_t extraSettings;
        std::function<void(LightmapBuilder&)> scene;
        int32_t groups;
    };
    const uint32_t skyPortal = kLmTriSkyPortal;
    const uint32_t lowQuality = 2u << kLmTriQualityShift;
    const Case cases[] = {
        { "one polygon, overlapping triangles", 0,
          [](LightmapBuilder& b) {
              b.AddTriangle(Triangle({ 0, 0, 0 }, { 0, 4, 0 }, { 4, 0, 0 }, 0, 0));
              b.AddTriangle(Triangle({ 1, 1, 0 }, { 1, 5, 0 }, { 5, 1, 0 }, 0, 0));
          },
          1 },
        { "adjacent polygons on one plane", 0, [](LightmapBuilder& b) { TwoQuads(b, 4, 0, 1, 0, 0); }, 1 },
        { "different lightmap quality", 0, [=](LightmapBuilder& b) { TwoQuads(b, 4, 0, 1, 0, lowQuality); }, 2 },
        { "different objects", 0, [](LightmapBuilder& b) { TwoQuads(b, 4, 1, 1, 0, 0); }, 2 },
        { "sky portal beside an ordinary polygon", 0,
          [=](LightmapBuilder& b) { TwoQuads(b, 4, 0, 1, 0, skyPortal); }, 2 },
        { "faces at a right angle", 0,
          [](LightmapBuilder& b) {
              AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { 4, 4, 0 }, { 4, 0, 0 }, 0, 0);
              AddQuad(b, { 4, 0, 0 }, { 4, 4, 0 }, { 4, 4, -4 }, { 4, 0, -4 }, 0, 1);
          },
          2 },
        { "a join past 2048 luxels", 0, [](LightmapBuilder& b) { TwoQuads(b, 1100, 0, 1, 0, 0); }, 2 },
        { "unlimited groups", kLightmapUnlimitedGroups, [](LightmapBuilder& b) { TwoQuads(b, 1100, 0, 1, 0, 0); },
          1 },
        { "a ramp winding over itself", 0, [](LightmapBuilder& b) { Helix(b); }, -1 },
    };
    for (const Case& c : cases) {
        LightmapSettings s = QuickLayoutSettings(64);
        s.flags |= c.extraSettings;
        LightmapBuilder b(s);
        c.scene(b);
        ASSERT_TRUE(b.Build(true, true)) << c.name;
        if (c.groups < 0) {
            // Every triangle is a neighbour of the next, but one group would
            // overlap itself when flattened.
            EXPECT_GE(DistinctGroups(b), 2) << c.name;
        } else {
            EXPECT_EQ(DistinctGroups(b), c.groups) << c.name;
            EXPECT_EQ(b.groups.count, c.groups) << c.name;
        }
        for (int32_t g = 0; g < b.groups.count; g++)
            for (int32_t t : b.groups[g]->triangles)
                EXPECT_EQ(b.triangles[t].group, g) << c.name;
    }
}

// After grouping: dense indices, the largest grid first, and border flags on
// both sides of an edge between groups, none inside a group.
TEST_F(LightmapGrouping, SortedGroupsAndBorders)
{
    LightmapBuilder b(QuickLayoutSettings(64));
    int32_t poly = 0;
    AddBox(b, { 0, 0, 0 }, { 8, 6, 3 }, 0, 2, poly);
    ASSERT_TRUE(b.Build(true, true));
    ASSERT_EQ(b.groups.count, 6);
    for (int32_t g = 1; g < b.groups.count; g++) {
        const LightmapGroup& p = *b.groups[g - 1];
        const LightmapGroup& q = *b.groups[g];
        EXPECT_GE(p.width * p.height, q.width * q.height);
    }
    static const uint32_t kBorder[3] = { kLmTriBorderAB, kLmTriBorderBC, kLmTriBorderCA };
    int32_t borders = 0;
    for (int32_t i = 0; i < b.triangles.count; i++) {
        const LightmapTriangle& t = b.triangles[i];
        for (int32_t k = 0; k < 3; k++) {
            int32_t across = b.FindNeighbourAcrossEdge(t.object, t.position[k], t.position[(k + 1) % 3], i);
            bool outside = across < 0 || b.triangles[across].group != t.group;
            EXPECT_EQ((t.flags & kBorder[k]) != 0, outside) << i << " " << k;
            borders += outside;
        }
    }
    EXPECT_EQ(borders, 6 * 4 * 2);  // each face's outline of 2 x 2 quads
}

// Connectivity: tangents follow the texture's u direction, and neighbours
// only join triangles with the same axis word.
TEST_F(LightmapGrouping, TangentsAndNeighbours)
{
    LightmapBuilder b(QuickLayoutSettings(64));
    AddQuad(b, { 0, 0, 0 }, { 0, 4, 0 }, { 4, 4, 0 }, { 4, 0, 0 }, 0, 0);
    AddQuad(b, { 4, 0, 0 }, { 4, 4, 0 }, { 4, 4, -4 }, { 4, 0, -4 }, 0, 1);
    b.BuildConnectivity();
    EXPECT_EQ(b.triangles[0].neighbour[2], 1);
    EXPECT_EQ(b.triangles[1].neighbour[0], 0);
    // The quads meet along x = 4 but lie on different axes.
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_NE(b.triangles[1].neighbour[k], 2);
        EXPECT_NE(b.triangles[1].neighbour[k], 3);
    }
    // UV u = x / 10 on the z = 0 quad: the tangent is +x.
    EXPECT_NEAR(b.triangles[0].tangent[0][0], 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(b.triangles[0].tangent[0][3]), 1.0f, 0);
}

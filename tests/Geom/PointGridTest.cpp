#include "Geom/PointGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Geom;

TEST(PointGrid, WeldRules)
{
    const float radius = 0.25f;
    PointGrid grid(1.0f, radius);
    Vec3 first = { 0.5f, 0.5f, 0.5f };
    EXPECT_TRUE(grid.WeldOrInsert(first));
    EXPECT_EQ(first, (Vec3{ 0.5f, 0.5f, 0.5f }));

    // Exactly at the radius: welded, coordinates replaced.
    Vec3 atRadius = { 0.75f, 0.5f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(atRadius));
    EXPECT_EQ(atRadius, first);

    // Just outside, in the same cell: stored beside the first.
    Vec3 outside = { 0.5f, std::nextafter(0.75f, 1.0f), 0.5f };
    Vec3 kept = outside;
    EXPECT_TRUE(grid.WeldOrInsert(kept));
    EXPECT_EQ(kept, outside);
    EXPECT_EQ(grid.Count(), 2);

    // Of two stored points within the radius, the nearer wins.
    Vec3 between = { 0.5f, 0.5f + 0.2f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(between));
    EXPECT_EQ(between, outside);
    Vec3 nearFirst = { 0.5f, 0.55f, 0.5f };
    EXPECT_FALSE(grid.WeldOrInsert(nearFirst));
    EXPECT_EQ(nearFirst, first);

    // Across a cell boundary through a neighbour cell.
    Vec3 neighbour = { 1.1f, 0.5f, 0.5f };
    Vec3 left = { 0.95f, 0.5f, 0.5f };
    EXPECT_TRUE(grid.WeldOrInsert(neighbour));
    EXPECT_FALSE(grid.WeldOrInsert(left));
    EXPECT_EQ(left, neighbour);
    EXPECT_EQ(grid.Count(), 3);
}

TEST(PointGrid, SignedZerosAndFarCoordinates)
{
    PointGrid grid(1.0f, 0.001f);
    Vec3 zero = { 0.0f, 0.0f, 0.0f };
    Vec3 negativeZero = { -0.0f, -0.0f, -0.0f };
    EXPECT_TRUE(grid.WeldOrInsert(zero));
    EXPECT_FALSE(grid.WeldOrInsert(negativeZero));

    // Beyond the grid's 2^20 cells the outermost cells hold the points; they
    // still weld with each other by distance.
    Vec3 far = { 1e30f, -1e30f, 5e12f };
    Vec3 farCopy = far;
    EXPECT_TRUE(grid.WeldOrInsert(far));
    EXPECT_FALSE(grid.WeldOrInsert(farCopy));
    Vec3 otherFar = { 2e30f, -1e30f, 5e12f };
    EXPECT_TRUE(grid.WeldOrInsert(otherFar));
    Vec3 infinite = { INFINITY, 0, -INFINITY };
    EXPECT_TRUE(grid.WeldOrInsert(infinite));
    // An infinite point is at no finite distance from its equal either.
    Vec3 infiniteAgain = infinite;
    EXPECT_TRUE(grid.WeldOrInsert(infiniteAgain));

    // NaN coordinates fall into a cell without faults and weld with nothing.
    Vec3 nan = { NAN, 0, 0 };
    EXPECT_TRUE(grid.WeldOrInsert(nan));
    Vec3 nanAgain = { NAN, NAN, NAN };
    EXPECT_TRUE(grid.WeldOrInsert(nanAgain));
    Vec3 nearZero = { 0.0005f, 0, 0 };
    EXPECT_FALSE(grid.WeldOrInsert(nearZero));
    EXPECT_EQ(nearZero, zero);
}

// Against a brute-force search over every stored point. Radius below the
// cell size, so every point within the radius lies in a neighbour cell.
TEST(PointGrid, MatchesBruteForce)
{
    // snap > 0 puts the random points on a lattice of that step: on cell
    // sides, as the corners of maps on an integer grid lie.
    struct Setup { float cellSize; float radius; float spread; float snap; };
    const Setup setups[] = { { 1.0f, 0.00043402778f, 0.01f, 0 },
                             { 0.01f, 0.001f, 0.05f, 0 },
                             { 1.0f, 0.3f, 5.0f, 0 },
                             { 1.0f, 0.00043402778f, 6.0f, 1.0f } };
    std::mt19937 random(51);
    for (const Setup& setup : setups) {
        PointGrid grid(setup.cellSize, setup.radius);
        std::vector<Vec3> stored;
        std::uniform_real_distribution<float> coordinate(-setup.spread, setup.spread);
        std::uniform_real_distribution<float> jitter(-setup.radius, setup.radius);
        int welded = 0;
        for (int i = 0; i < 4000; i++) {
            Vec3 p;
            if (i % 4 == 2 && !stored.empty()) {
                // A stored point offered again exactly, as shared corners are.
                p = stored[random() % stored.size()];
            } else if (i % 2 == 1 && !stored.empty()) {
                // Near a stored point, so welds happen often.
                Vec3 base = stored[random() % stored.size()];
                p = base + Vec3{ jitter(random), jitter(random), jitter(random) };
            } else {
                p = { coordinate(random), coordinate(random), coordinate(random) };
                if (setup.snap > 0)
                    p = { std::round(p.x / setup.snap) * setup.snap, std::round(p.y / setup.snap) * setup.snap,
                          std::round(p.z / setup.snap) * setup.snap };
            }
            float radiusSquared = setup.radius * setup.radius;
            float best = 1e37f, second = 1e37f;
            int bestIndex = -1;
            for (size_t k = 0; k < stored.size(); k++) {
                float dx = stored[k].x - p.x, dy = stored[k].y - p.y, dz = stored[k].z - p.z;
                float d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > radiusSquared)
                    continue;
                if (d2 < best) {
                    second = best;
                    best = d2;
                    bestIndex = int(k);
                } else if (d2 < second) {
                    second = d2;
                }
            }
            // Equal distances are a tie the grid breaks by visiting order.
            if (bestIndex >= 0 && second == best)
                continue;
            Vec3 offered = p;
            bool inserted = grid.WeldOrInsert(offered);
            ASSERT_EQ(inserted, bestIndex < 0) << i;
            if (inserted) {
                EXPECT_EQ(offered, p);
                stored.push_back(p);
            } else {
                EXPECT_EQ(offered, stored[bestIndex]);
                welded++;
            }
        }
        EXPECT_EQ(grid.Count(), int32_t(stored.size()));
        EXPECT_GT(welded, 500);
    }
}

// FindNearest answers without storing anything, and Clear leaves an empty
// grid that stores the same points afresh.
TEST(PointGrid, FindNearestAndClear)
{
    PointGrid grid(1.0f, 1.0f / 2304.0f);
    Vec3 a(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(grid.FindNearest(a), nullptr);
    EXPECT_TRUE(grid.WeldOrInsert(a));
    const Vec3* found = grid.FindNearest(Vec3(0.5f, 0.5f, 0.5002f));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, a);
    EXPECT_EQ(grid.FindNearest(Vec3(0.5f, 0.5f, 0.501f)), nullptr);
    EXPECT_EQ(grid.Count(), 1);

    grid.Clear();
    EXPECT_EQ(grid.Count(), 0);
    EXPECT_EQ(grid.FindNearest(a), nullptr);
    Vec3 b(0.5f, 0.5f, 0.5002f);
    EXPECT_TRUE(grid.WeldOrInsert(b));
    Vec3 c = a;
    EXPECT_FALSE(grid.WeldOrInsert(c));
    EXPECT_EQ(c, Vec3(0.5f, 0.5f, 0.5002f));
}

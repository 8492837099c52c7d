// Our routes beside Detour's on a level that Recast turned into triangles:
// both sides search the same triangles, so the lengths must agree closely on
// average. Single routes may differ more: our search weighs a step by the
// distance between triangle centroids, Detour by points on the shared edges,
// so around an obstacle between large triangles the two may take different
// sides. Those are listed; they must stay few.
#ifdef HAVE_RECAST

#include "engine/nav/NavSystem.h"

#include "tests/engine/nav/NavRecastLevel.h"

#include "engine/map/MapFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace Engine;
using Geom::Vec3;
using Geom::Vec4;

// Our routes and Detour's for seeded pairs of points on a level: the number
// compared, the sum of the length ratios and the ratios above 1.10.
struct DetourComparison {
    int compared = 0;
    double ratioSum = 0;
    int outliers = 0;
};

static DetourComparison CompareWithDetour(const NavRecast::Level& level, int pairCount)
{
    DetourComparison result;
    NavRecast::Built built;
    EXPECT_TRUE(NavRecast::Build(level, built));
    if (!built.query)
        return result;
    MapFile map;
    map.navMeshes.Add(NavRecast::HullRecord(*built.polyMesh));
    NavSystem nav;
    // The cache moves are never run: every search starts from an empty cache.
    nav.runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromLambda([](const Delegate<void()>&) {});
    nav.AttachMap(&map);
    EXPECT_TRUE(nav.meshes[0].valid);
    if (!nav.meshes[0].valid)
        return result;

    std::vector<std::pair<Vec3, Vec3>> pairs;
    NavRecast::PickPairs(map.navMeshes[0], nav.meshes[0], 11, pairCount, pairs);
    const Vec3 up = { 0, 0, NavRecast::kAgentHeight * 0.5f };
    for (const auto& [start, goal] : pairs) {
        std::vector<Vec3> theirs;
        if (!NavRecast::DetourRoute(built.query, start, goal, theirs))
            continue;
        float theirLength = NavRecast::PathLength(theirs);
        if (theirLength < 1)
            continue;   // lengths of a few centimetres make no useful ratio
        Array<Vec4> route;
        EXPECT_TRUE(nav.FindRoute(0, start + up, goal + up, route)) << start.x << " " << start.y;
        std::vector<Vec3> ours;
        for (const Vec4& p : route)
            ours.push_back({ p.x, p.y, p.z });
        float ratio = NavRecast::PathLength(ours) / theirLength;
        if (ratio > 1.10f) {
            std::printf("outlier %.3f: (%.2f, %.2f, %.2f) -> (%.2f, %.2f, %.2f)\n", ratio, start.x, start.y, start.z,
                        goal.x, goal.y, goal.z);
            result.outliers++;
        }
        // Every leg stays on the mesh: the walk from just past its start
        // (corners lie on the border) reaches just short of its end.
        for (size_t i = 1; i < ours.size(); i++) {
            Vec3 along = ours[i] - ours[i - 1];
            Vec3 from = ours[i - 1] - up + along * 0.001f;
            int32_t triangle = nav.FindNearestTriangle(0, from);
            Geom::Ray3 leg = { from, along * 0.998f };
            float walked = nav.Raycast(0, triangle, leg, 1, nullptr, -1);
            // A leg that grazes a border corner may stop there by rounding.
            float corner = 1e37f;
            for (const Vec3& v : map.navMeshes[0].vertices)
                corner = std::min(corner, (v - leg.At(walked)).Length());
            EXPECT_TRUE(walked >= 1 || corner < 1e-3f)
                << i << " of route " << result.compared << " stops at " << walked;
        }
        result.ratioSum += ratio;
        result.compared++;
    }
    std::printf("%d routes, mean length ratio ours/Detour %.4f, %d above 1.10\n", result.compared,
                result.compared > 0 ? result.ratioSum / result.compared : 0.0, result.outliers);
    return result;
}

TEST(NavDetour, RouteLengthsMatchDetourOnARecastLevel)
{
    DetourComparison c = CompareWithDetour(NavRecast::GenerateLevel(7, 48, 40), 400);
    ASSERT_GT(c.compared, 300);
    EXPECT_LE(c.ratioSum / c.compared, 1.02);
    EXPECT_LE(c.outliers, c.compared / 20);
}

// On open floor there is no obstacle to pass on another side: every route
// is the straight line, as Detour's is, so none may keep a needless corner.
TEST(NavDetour, EveryRouteOnOpenFloorIsStraight)
{
    // A flat 128 m room of 8 m tiles in four area kinds that cost the same:
    // nothing stands in the way, but the tile borders cut the floor into
    // many triangles, so the searched corridors bend around the straight
    // line.
    NavRecast::Level room;
    std::mt19937 rng(5);
    for (int x = 0; x < 16; x++)
        for (int z = 0; z < 16; z++) {
            float x0 = float(x) * 8, z0 = float(z) * 8;
            room.Quad({ x0, 0, z0 }, { x0 + 8, 0, z0 }, { x0 + 8, 0, z0 + 8 }, { x0, 0, z0 + 8 });
            unsigned char area = (unsigned char)(1 + rng() % 4);
            room.areas.insert(room.areas.end(), { area, area });
        }
    DetourComparison c = CompareWithDetour(room, 300);
    ASSERT_GT(c.compared, 290);
    EXPECT_EQ(c.outliers, 0);
    EXPECT_LE(c.ratioSum / c.compared, 1.001);
}

#endif

// Route queries on a generated level (a floor with 200 obstacles, ramps and a
// second storey with stairs) beside Detour: Recast builds a triangle poly
// mesh, which becomes both our hull record and Detour's tile. Seeded pairs of
// points on the largest island: NavSystem::FindRoute with an empty route
// cache against Detour's findNearestPoly (start and goal), findPath and
// findStraightPath. Prints the route length ratio ours/Detour (mean, worst,
// those above 1.10), the time ratio, then warm-cache times toward 10 goals,
// and the load average. Arguments: [pairs] [seed].
#include "Core/Core.h"
#include "engine/map/MapFile.h"
#include "engine/nav/NavSystem.h"
#include "tests/engine/nav/NavRecastLevel.h"
#include "tests/engine/nav/NavTestMeshes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Engine;
using Geom::Vec3;
using Geom::Vec4;
using NavTest::RouteLength;

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count();
}


// Empties the caches between cold queries (untimed), as a fresh map would.
void ForgetRoutes(NavMeshRuntime& runtime)
{
    runtime.routeCache.Clear();
    runtime.pendingRouteCache.Clear();
    runtime.moveQueued = 0;
}

struct Timing {
    double ours = 0;
    double theirs = 0;
    int count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    int pairCount = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
    uint32_t seed = argc > 2 ? uint32_t(std::atoi(argv[2])) : 98;
    Core::Init(nullptr);
    {
        NavRecast::Level level = NavRecast::GenerateLevel(seed, 120, 200);
        NavRecast::Built built;
        if (!NavRecast::Build(level, built)) {
            std::printf("Recast could not build the level\n");
            return 1;
        }
        MapFile map;
        map.navMeshes.Add(NavRecast::HullRecord(*built.polyMesh));
        NavSystem nav;
        std::vector<Delegate<void()>> tasks;
        nav.runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromLambda(
            [&tasks](const Delegate<void()>& task) { tasks.push_back(task); });
        nav.AttachMap(&map);
        NavMeshRuntime& runtime = nav.meshes[0];
        std::printf("level: %zu input triangles, %d navigation triangles\n", level.triangles.size() / 3,
                    built.polyMesh->npolys);

        std::vector<std::pair<Vec3, Vec3>> pairs;
        NavRecast::PickPairs(map.navMeshes[0], runtime, seed, pairCount, pairs);
        const Vec3 up = { 0, 0, NavRecast::kAgentHeight * 0.5f };
        double ratioSum = 0, worst = 0;
        int compared = 0, above = 0, failed = 0;
        Array<Vec4> route;
        std::vector<Vec3> theirs;
        for (const auto& [start, goal] : pairs) {
            bool found = nav.FindRoute(0, start + up, goal + up, route);
            bool theirFound = NavRecast::DetourRoute(built.query, start, goal, theirs);
            ForgetRoutes(runtime);
            if (!found || !theirFound) {
                failed++;
                continue;
            }
            float theirLength = NavRecast::PathLength(theirs);
            if (theirLength < 1)
                continue;
            double ratio = RouteLength(route) / theirLength;
            ratioSum += ratio;
            worst = std::max(worst, ratio);
            compared++;
            if (ratio > 1.10) {
                if (++above <= 20)
                    std::printf("  outlier %.3f: (%.2f, %.2f, %.2f) -> (%.2f, %.2f, %.2f)\n", ratio, start.x, start.y,
                                start.z, goal.x, goal.y, goal.z);
            }
        }
        tasks.clear();
        std::printf("length ours/Detour over %d routes: mean %.4f, worst %.3f, %d above 1.10 (%.2f%%), %d without a "
                    "route on one side\n",
                    compared, ratioSum / std::max(1, compared), worst, above, 100.0 * above / std::max(1, compared),
                    failed);

        // Cold cache: the cache moves never run, so every search finds the
        // cache empty; the pending entries are dropped every 50 queries, as
        // the per-frame move would. Three rounds, each side's best kept.
        Timing cold;
        cold.ours = cold.theirs = 1e300;
        cold.count = int(pairs.size());
        for (int round = 0; round < 3; round++) {
            Clock::time_point t0 = Clock::now();
            for (size_t i = 0; i < pairs.size(); i++) {
                nav.FindRoute(0, pairs[i].first + up, pairs[i].second + up, route);
                if (i % 50 == 49)
                    runtime.pendingRouteCache.Clear();
            }
            Clock::time_point t1 = Clock::now();
            for (const auto& [start, goal] : pairs)
                NavRecast::DetourRoute(built.query, start, goal, theirs);
            Clock::time_point t2 = Clock::now();
            cold.ours = std::min(cold.ours, Micros(t0, t1));
            cold.theirs = std::min(cold.theirs, Micros(t1, t2));
        }
        tasks.clear();
        ForgetRoutes(runtime);
        std::printf("cold cache: ours %.2f us/query, Detour %.2f us/query, time ratio ours/Detour %.3f\n",
                    cold.ours / cold.count, cold.theirs / cold.count, cold.ours / cold.theirs);

        // Warm cache: many starts toward each of 10 goals, the cache moves run
        // between frames of 50 queries (inside the timing).
        auto runTasks = [&tasks] {
            std::vector<Delegate<void()>> run;
            run.swap(tasks);
            for (const Delegate<void()>& task : run)
                task();
        };
        Timing warm;
        warm.count = 10 * 500;
        auto warmStart = [&](int g, int i) { return pairs[size_t(10 + (g * 500 + i) % int(pairs.size() - 10))].first; };
        Clock::time_point t0 = Clock::now();
        for (int g = 0; g < 10; g++) {
            for (int i = 0; i < 500; i++) {
                nav.FindRoute(0, warmStart(g, i) + up, pairs[size_t(g)].second + up, route);
                if (i % 50 == 49)
                    runTasks();
            }
        }
        Clock::time_point t1 = Clock::now();
        for (int g = 0; g < 10; g++)
            for (int i = 0; i < 500; i++)
                NavRecast::DetourRoute(built.query, warmStart(g, i), pairs[size_t(g)].second, theirs);
        Clock::time_point t2 = Clock::now();
        warm.ours = Micros(t0, t1);
        warm.theirs = Micros(t1, t2);
        std::printf("warm cache toward 10 goals: ours %.2f us/query, Detour %.2f us/query, time ratio %.3f "
                    "(%d cached steps)\n",
                    warm.ours / warm.count, warm.theirs / warm.count, warm.ours / warm.theirs,
                    runtime.routeCache.Count());
    }
    double loads[3] = {};
    if (getloadavg(loads, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    Core::Shutdown();
    return 0;
}

// A whole navigation mesh build beside Recast and Detour on generated maps
// of about 100,000 and 1,000,000 triangles (terraced terrain, ramps, stairs,
// pillars, bridges), with the same settings: ours from the input triangles
// to the welded, linked triangles, at 1, 2, 4 and 8 workers, each count
// pinned to as many cores (Recast on one); Recast's
// pipeline (rasterise, filters, compact, erode, watershed regions,
// rcBuildContours, rcBuildPolyMesh) and dtCreateNavMeshData without a detail
// mesh. Printed: median wall time of the runs, the ratios, our triangles and
// Detour's polygons, walkable area (projected triangle and polygon areas
// summed), islands above the region cut, route agreement over random point
// pairs (connectivity, and pulled path length within 5% of Detour's straight
// path), and the load average. Arguments: [runs] [large: 0 skips the
// 1,000,000 map] [pairs].
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "bench/CorePinning.h"
#include "bench/LoadAverage.h"
#include "tests/engineexport/navmesh/NavRouteCompare.h"
#include "tests/engineexport/navmesh/NavTerrain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double OurArea(const EdNavMesh& mesh)
{
    double area = 0;
    for (const NavTriangle& t : mesh.triangles) {
        const Geom::Vec3 &a = mesh.vertices[t.vertex0], &b = mesh.vertices[t.vertex1], &c = mesh.vertices[t.vertex2];
        area += std::fabs(double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x)) * 0.5;
    }
    return area;
}

double PeerArea(const RecastPeer::Mesh& peer)
{
    double area = 0;
    for (const std::vector<Geom::Vec3>& poly : RecastPeer::Polygons(peer))
        for (size_t k = 2; k < poly.size(); k++) {
            const Geom::Vec3 &a = poly[0], &b = poly[k - 1], &c = poly[k];
            area += std::fabs(double(b.x - a.x) * (c.y - a.y) - double(b.y - a.y) * (c.x - a.x)) * 0.5;
        }
    return area;
}

void RunMap(int32_t cellsPerSide, float quad, int32_t runs, int32_t pairs)
{
    Array<NavInputTriangle> input;
    NavTerrain::Make(input, cellsPerSide, quad, 11);
    NavBuildSettings settings;
    std::printf("map: %d triangles, %.0f x %.0f units, cs %.2f ch %.3f\n", input.Count(), double(cellsPerSide) * quad,
                double(cellsPerSide) * quad, double(settings.voxelSize), double(settings.voxelHeight));
    std::vector<int32_t> counts;
    for (int32_t workers : { 1, 2, 4, 8 })
        if (workers <= MachineCores())
            counts.push_back(workers);
    std::vector<std::vector<double>> ours(counts.size());
    std::vector<double> recast;
    EdNavMesh mesh;
    RecastPeer::Mesh peer;
    JobSystem* jobs = GetJobSystem();
    // One untimed build first: the first build of the process pays for
    // fresh memory, which would count against whichever count ran first.
    mesh.inputTriangles = input;
    mesh.Build(settings);
    for (int32_t r = 0; r < runs; r++) {
        for (size_t k = 0; k < counts.size(); k++) {
            PinWorkers(jobs, counts[k]);
            mesh.Clear();
            mesh.inputTriangles = input;
            Clock::time_point t0 = Clock::now();
            mesh.Build(settings);
            ours[k].push_back(Millis(t0, Clock::now()));
        }
        // Recast's build is single-threaded: one core.
        PinWorkers(jobs, 1);
        RecastPeer::Mesh run;
        RecastPeer::Build(input, RecastPeer::FromSettings(settings), run);
        recast.push_back(run.buildMs);
        if (r + 1 == runs)
            RecastPeer::Build(input, RecastPeer::FromSettings(settings), peer);
    }
    UnpinWorkers();
    double c = Median(recast), one = Median(ours[0]);
    std::printf("  median of %d runs, pinned to as many cores as workers: Recast+Detour %.1f ms\n", runs, c);
    for (size_t k = 0; k < counts.size(); k++) {
        double m = Median(ours[k]);
        std::printf("  ours %d worker(s) %8.1f ms  ratio to Recast+Detour %.2f  speed-up over 1 worker %.2fx\n",
                    counts[k], m, m / c, one / m);
    }
    std::printf("  triangles (ours) %d, polygons (Detour) %d\n", mesh.triangles.Count(), peer.polygons);
    double area = OurArea(mesh), theirs = PeerArea(peer);
    std::printf("  walkable area: ours %.1f, Detour %.1f (%.3f)\n", area, theirs, area / theirs);
    NavRouteCompare::Agreement agreement = NavRouteCompare::Compare(mesh, peer, settings, 5, pairs);
    std::printf("  islands: ours %d, Detour %d; connectivity agrees %d/%d; lengths within 5%% %d/%d\n",
                agreement.ourIslands, agreement.theirIslands, agreement.agree, agreement.pairs, agreement.lengthsClose,
                agreement.bothConnect);
}

} // namespace

int main(int argc, char** argv)
{
    int32_t runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bool large = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    int32_t pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
    Core::Init(nullptr);
    {
        PrintLoadAverage();
        RunMap(220, 0.5f, runs, pairs);
        if (large)
            RunMap(700, 0.5f, runs, pairs);
        PrintLoadAverage();
    }
    Core::Shutdown();
    return 0;
}

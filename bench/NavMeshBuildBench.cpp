// The first stages of a navigation mesh build beside Recast's on generated
// maps of about 100,000 and 1,000,000 triangles (terraced terrain, 30 and 60
// degree ramps, stairs, pillars, bridges over floors), with the same cell
// size, cell height, slope, agent height, climb and radius:
//   voxelisation  ours: sizing, classification and rasterisation;
//                 Recast: rcCreateHeightfield, rcMarkWalkableTriangles and
//                 rcRasterizeTriangles
//   filters       Recast only: its three span filters and
//                 rcBuildCompactHeightfield (our spans carry clearance and
//                 are compacted inside the region stage)
//   erosion       ours: edge marking and erosion; Recast: rcErodeWalkableArea
//   regions       ours: macro-regions and small-region removal; Recast:
//                 rcBuildRegionsMonotone
//   cells         ours only: area volumes and cell partition
// Ours runs at 1 worker and at all workers (only the rasteriser fans out).
// Median wall time of the runs per stage, the ratios ours/Recast, and the
// load average. Arguments: [runs] [large: 0 skips the 1,000,000 map].
#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "bench/LoadAverage.h"
#include "tests/engineexport/navmesh/NavTerrain.h"

#include <recastnavigation/Recast.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

enum Stage { kVoxels, kFilters, kErosion, kRegions, kCells, kStages };
const char* const kStageNames[kStages] = { "voxelisation", "filters", "erosion", "regions", "cells" };

struct Times {
    std::vector<double> stage[kStages];
};

void RunOurs(const Array<NavInputTriangle>& input, const NavBuildSettings& settings, Times& times, int32_t& cells)
{
    EdNavMesh mesh;
    mesh.inputTriangles = input;
    Clock::time_point t0 = Clock::now();
    mesh.BeginBuild(settings);
    mesh.Voxelize();
    Clock::time_point t1 = Clock::now();
    mesh.MarkEdgesAndErode();
    Clock::time_point t2 = Clock::now();
    mesh.BuildMacroRegions();
    Clock::time_point t3 = Clock::now();
    mesh.ApplyAreaVolumes();
    mesh.tileCells = int32_t(std::ceil(settings.cellSize / settings.voxelSize));
    mesh.PartitionCells();
    Clock::time_point t4 = Clock::now();
    times.stage[kVoxels].push_back(Millis(t0, t1));
    times.stage[kErosion].push_back(Millis(t1, t2));
    times.stage[kRegions].push_back(Millis(t2, t3));
    times.stage[kCells].push_back(Millis(t3, t4));
    cells = mesh.cellCount;
}

void RunRecast(const Array<NavInputTriangle>& input, const NavBuildSettings& s, Times& times, int32_t& regions)
{
    // Recast has y up: our (x, y, z) is its (x, z, y).
    std::vector<float> vertices;
    std::vector<int> triangles;
    vertices.reserve(size_t(input.Count()) * 9);
    for (const NavInputTriangle& t : input)
        for (const Geom::Vec3* p : { &t.a, &t.b, &t.c }) {
            vertices.insert(vertices.end(), { p->x, p->z, p->y });
            triangles.push_back(int(triangles.size()));
        }
    int nv = int(vertices.size() / 3), nt = input.Count();
    float bmin[3], bmax[3];
    rcCalcBounds(vertices.data(), nv, bmin, bmax);
    int climb = int(std::floor(s.agentStepHeight / s.voxelHeight));
    int height = int(std::ceil(s.agentHeight / s.voxelHeight));
    int radius = int(std::ceil(s.agentRadius / s.voxelSize));
    int minArea = int(s.minRegionSurface / (s.voxelSize * s.voxelSize));
    rcContext context(false);

    Clock::time_point t0 = Clock::now();
    int width, depth;
    rcCalcGridSize(bmin, bmax, s.voxelSize, &width, &depth);
    rcHeightfield* field = rcAllocHeightfield();
    rcCreateHeightfield(&context, *field, width, depth, bmin, bmax, s.voxelSize, s.voxelHeight);
    std::vector<unsigned char> areas(size_t(nt), 0);
    rcMarkWalkableTriangles(&context, s.maxSlope, vertices.data(), nv, triangles.data(), nt, areas.data());
    rcRasterizeTriangles(&context, vertices.data(), nv, triangles.data(), areas.data(), nt, *field, climb);
    Clock::time_point t1 = Clock::now();
    rcFilterLowHangingWalkableObstacles(&context, climb, *field);
    rcFilterLedgeSpans(&context, height, climb, *field);
    rcFilterWalkableLowHeightSpans(&context, height, *field);
    rcCompactHeightfield* compact = rcAllocCompactHeightfield();
    rcBuildCompactHeightfield(&context, height, climb, *field, *compact);
    Clock::time_point t2 = Clock::now();
    rcErodeWalkableArea(&context, radius, *compact);
    Clock::time_point t3 = Clock::now();
    rcBuildRegionsMonotone(&context, *compact, 0, minArea, 0);
    Clock::time_point t4 = Clock::now();
    times.stage[kVoxels].push_back(Millis(t0, t1));
    times.stage[kFilters].push_back(Millis(t1, t2));
    times.stage[kErosion].push_back(Millis(t2, t3));
    times.stage[kRegions].push_back(Millis(t3, t4));
    regions = compact->maxRegions;
    rcFreeCompactHeightfield(compact);
    rcFreeHeightField(field);
}

void PrintRow(const char* name, double one, double all, double recast)
{
    auto cell = [](double v) {
        if (v > 0)
            std::printf(" %10.1f", v);
        else
            std::printf(" %10s", "-");
    };
    std::printf("  %-13s", name);
    cell(one);
    cell(all);
    cell(recast);
    if (recast > 0 && one > 0)
        std::printf(" %8.2f %8.2f", one / recast, all / recast);
    std::printf("\n");
}

void RunMap(int32_t cellsPerSide, float quad, int32_t runs, int32_t allWorkers)
{
    Array<NavInputTriangle> input;
    NavTerrain::Make(input, cellsPerSide, quad, 11);
    NavBuildSettings settings;
    std::printf("map: %d triangles, %.0f x %.0f units, cs %.2f ch %.3f slope %.0f height %.2f climb %.3f radius "
                "%.2f\n",
                input.Count(), double(cellsPerSide) * quad, double(cellsPerSide) * quad, double(settings.voxelSize),
                double(settings.voxelHeight), double(settings.maxSlope), double(settings.agentHeight),
                double(settings.agentStepHeight), double(settings.agentRadius));
    Times one, all, recast;
    int32_t cells = 0, regions = 0;
    JobSystem* jobs = GetJobSystem();
    for (int32_t r = 0; r < runs; r++) {
        jobs->Start(1);
        RunOurs(input, settings, one, cells);
        jobs->Start(allWorkers);
        RunOurs(input, settings, all, cells);
        RunRecast(input, settings, recast, regions);
    }
    std::printf("  %d cells (ours), %d regions (Recast); median of %d runs, ms\n", cells, regions, runs);
    std::printf("  %-13s %10s %10s %10s %8s %8s\n", "stage", "ours 1w", "ours all", "Recast", "1w/R", "all/R");
    double sums[3] = { 0, 0, 0 };
    for (int32_t s = 0; s < kStages; s++) {
        double a = Median(one.stage[s]), b = Median(all.stage[s]), c = Median(recast.stage[s]);
        PrintRow(kStageNames[s], a, b, c);
        sums[0] += a;
        sums[1] += b;
        sums[2] += c;
    }
    // The stages both sides have: all but our cells.
    double shared1 = sums[0] - Median(one.stage[kCells]), sharedAll = sums[1] - Median(all.stage[kCells]);
    PrintRow("shared total", shared1, sharedAll, sums[2]);
}

} // namespace

int main(int argc, char** argv)
{
    int32_t runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bool large = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    Core::Init(nullptr);
    {
        JobSystem* jobs = GetJobSystem();
        jobs->Start(0);
        int32_t allWorkers = jobs->GetNumWorkers();
        std::printf("all workers: %d\n", allWorkers);
        RunMap(220, 0.5f, runs, allWorkers);
        if (large)
            RunMap(700, 0.5f, runs, allWorkers);
        PrintLoadAverage();
    }
    Core::Shutdown();
    return 0;
}

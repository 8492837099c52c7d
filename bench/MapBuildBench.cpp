// The map build stages on generated maps: a grid of rooms cut into a solid
// world (doorways, zone-portal doors, pillars, stairs, ramps and turned
// boxes) and the same grid built as a shell in a hollow world whose outside
// is removed, once closed and once with a hole. Times the CSG world build,
// the outside removal and the BSP stage (portalize only and full) at 1, 2,
// 4 and 8 global workers in one run, with a hash of each result, and the
// solid world's CSG beside CGAL's exact Nef booleans.
// Usage: MapBuildBench [rooms per side...] (default 11: about 1,000
// brushes; 33 gives about 10,000). CGAL runs on the first
// MAP_BUILD_BENCH_CGAL_LIMIT brushes (default 300) of the first map; full
// visibility runs on maps of at most MAP_BUILD_BENCH_FULL_SIDE rooms per
// side (default 6), since its cost grows fast with the leaf count; with two
// or more such maps the growth of the full build time with the vis portal
// count is fitted at 1 and 8 workers. A map of real size (13,600 vis
// portals, about 2,900 leafs):
//   MAP_BUILD_BENCH_CGAL_LIMIT=0 MAP_BUILD_BENCH_FULL_SIDE=11 taskset -c 0-7 MapBuildBench 11
#include "Core/Threads/JobSystem.h"
#include "bench/CsgBoxBrushes.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "tests/Support/NefVolume.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Nef = CGAL::Nef_polyhedron_3<Kernel>;
using Geom::Vec3;

namespace {

constexpr int32_t kCsgAdd = 2;
constexpr int32_t kCsgSubtract = 5;
constexpr float kRoom = 256.0f;
constexpr float kWall = 32.0f;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct BoxBrush {
    int32_t operation;
    std::vector<Vec3> corners;
};

std::vector<Vec3> AxisBox(const Vec3& lo, const Vec3& hi)
{
    return BoxCorners((lo + hi) * 0.5f, (hi - lo) * 0.5f, 0, 0);
}

// The rooms of a side x side grid, each with doorways to its +x and +y
// neighbours, two pillars (one turned), three stairs and a ramp.
std::vector<BoxBrush> RoomGrid(int side)
{
    std::vector<BoxBrush> out;
    const float pitch = kRoom + kWall;
    for (int j = 0; j < side; j++) {
        for (int i = 0; i < side; i++) {
            Vec3 lo = { float(i) * pitch, float(j) * pitch, 0 };
            Vec3 hi = lo + Vec3{ kRoom, kRoom, 160 };
            out.push_back({ kCsgSubtract, AxisBox(lo, hi) });
            if (i + 1 < side)
                out.push_back({ kCsgSubtract, AxisBox(lo + Vec3{ kRoom - 1, 96, 0 }, lo + Vec3{ pitch + 1, 160, 96 }) });
            if (j + 1 < side)
                out.push_back({ kCsgSubtract, AxisBox(lo + Vec3{ 96, kRoom - 1, 0 }, lo + Vec3{ 160, pitch + 1, 96 }) });
            out.push_back({ kCsgAdd, AxisBox(lo + Vec3{ 48, 48, 0 }, lo + Vec3{ 72, 72, 160 }) });
            out.push_back({ kCsgAdd, BoxCorners(lo + Vec3{ 190, 60, 80 }, { 12, 12, 80 }, 0.5f + 0.1f * float(i), 0) });
            for (int s = 0; s < 3; s++)
                out.push_back({ kCsgAdd, AxisBox(lo + Vec3{ 32 + 16 * float(s), 200, 0 },
                                                 lo + Vec3{ 48 + 16 * float(s), 240, 16 * float(s + 1) }) });
            out.push_back({ kCsgAdd, BoxCorners(lo + Vec3{ 160, 200, 8 }, { 40, 24, 4 }, 0, 0.3f) });
        }
    }
    return out;
}

void AddBrushes(EdMap& map, const std::vector<BoxBrush>& brushes)
{
    for (const BoxBrush& brush : brushes) {
        Array<EdPoly> faces = BoxFaces(brush.corners, EdPoly::Structural);
        map.ClearPolySelection();
        int32_t first = map.Brush(0).polys.Count();
        map.BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (const EdPoly& poly : faces)
            map.AddPoly(0, poly, false);
        map.EndUndoGroup();
        for (int32_t p = first; p < map.Brush(0).polys.Count(); p++)
            map.SelectPoly(0, p, false, true);
        map.AddCsgBrush(brush.operation, map.selection);
        map.DeleteSelection(false);
    }
    map.UndoHistory::Clear(false);
}

// Zone-portal doors: a portal quad in the middle of every +x doorway.
void AddDoors(EdMap& map, int side)
{
    const float pitch = kRoom + kWall;
    for (int j = 0; j < side; j++)
        for (int i = 0; i + 1 < side; i++) {
            float x = float(i) * pitch + kRoom + kWall * 0.5f, y = float(j) * pitch;
            Vec3 ring[4] = { { x, y + 96, 0 }, { x, y + 96, 96 }, { x, y + 160, 96 }, { x, y + 160, 0 } };
            EdPoly door;
            door.Build(4, ring, EdPoly::kPlaneEpsilon);
            door.flags = EdPoly::Portal | EdPoly::Invisible;
            door.UpdateBounds();
            map.Brush(0).polys.Add(door);
        }
}

uint64_t Mix(uint64_t h, const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t HashWorld(const EdBrush& world)
{
    uint64_t h = 14695981039346656037ull;
    for (const EdPoly& poly : world.polys) {
        h = Mix(h, &poly.flags, sizeof poly.flags);
        for (const EdPolyVertex& v : poly.verts)
            h = Mix(h, &v.pos, sizeof v.pos);
    }
    return h;
}

uint64_t HashBsp(const BspWorld& bsp)
{
    uint64_t h = 14695981039346656037ull;
    for (const BspNode& node : bsp.nodes)
        h = Mix(h, &node.plane, sizeof node.plane);
    for (const BspLeaf& leaf : bsp.leafs) {
        for (int32_t id : leaf.worldPolys)
            h = Mix(h, &id, sizeof id);
        for (int32_t l = 0; l < bsp.leafs.Count(); l++) {
            uint8_t bit = leaf.pvs.Count() > l && leaf.pvs.Test(l) ? 1 : 0;
            h = Mix(h, &bit, 1);
        }
    }
    return h;
}

int32_t CountPolys(const EdBrush& brush)
{
    int32_t n = 0;
    for (const EdPoly& poly : brush.polys)
        n += poly.verts.Count() > 0;
    return n;
}

double CgalSeconds(const std::vector<BoxBrush>& brushes, size_t limit, double& volume)
{
    Nef rooms(Nef::EMPTY);
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < brushes.size() && i < limit; i++) {
        std::vector<Kernel::Point_3> points;
        for (const Vec3& p : brushes[i].corners)
            points.emplace_back(p.x, p.y, p.z);
        Mesh hull;
        CGAL::convex_hull_3(points.begin(), points.end(), hull);
        if (brushes[i].operation == kCsgSubtract)
            rooms += Nef(hull);
        else
            rooms -= Nef(hull);
    }
    double seconds = Seconds(start);
    volume = CGAL::to_double(NefMarkedVolume(rooms));
    return seconds;
}

// One map's full build: vis portals, and seconds at 1 and 8 workers.
struct FullRun {
    int32_t visPortals = 0;
    double seconds[2] = { 0, 0 };
};

// Least-squares slope of log(seconds) over log(vis portals) at worker
// column k.
double FittedExponent(const std::vector<FullRun>& runs, int k)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = double(runs.size());
    for (const FullRun& r : runs) {
        double x = std::log(double(r.visPortals)), y = std::log(std::max(r.seconds[k], 1e-4));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void RunMap(int side, size_t cgalLimit, int fullSide, std::vector<FullRun>& fullRuns)
{
    FullRun fullRun;
    std::vector<BoxBrush> brushes = RoomGrid(side);
    std::printf("%d x %d rooms: %zu brushes\n", side, side, brushes.size());
    const int32_t workerCounts[4] = { 1, 2, 4, 8 };

    // The solid world: CSG world and the BSP stage.
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    AddBrushes(*map, brushes);
    AddDoors(*map, side);
    for (int32_t workers : workerCounts) {
        GetJobSystem()->Start(workers);
        auto start = std::chrono::steady_clock::now();
        map->RebuildCsgWorld();
        double csg = Seconds(start);
        start = std::chrono::steady_clock::now();
        map->BuildBsp(false, false, false);
        double portalize = Seconds(start);
        uint64_t portalizeHash = HashBsp(map->world);
        int32_t leafs = map->world.leafs.Count();
        double full = -1;
        if (side <= fullSide) {
            start = std::chrono::steady_clock::now();
            map->BuildBsp(true, false, false);
            full = Seconds(start);
            fullRun.visPortals = map->world.visPortals.Count();
            if (workers == 1 || workers == 8)
                fullRun.seconds[workers == 1 ? 0 : 1] = full;
        }
        std::printf("  %d workers: CSG world %.3f s (%d polys, hash %016llx); BSP portalize only %.3f s (%d leafs, "
                    "hash %016llx); full %.3f s (hash %016llx; -1: not run)\n",
                    int(workers), csg, int(CountPolys(map->Brush(1))), (unsigned long long)HashWorld(map->Brush(1)),
                    portalize, int(leafs), (unsigned long long)portalizeHash, full,
                    (unsigned long long)HashBsp(map->world));
    }

    if (side <= fullSide) {
        std::printf("  full build: %d vis portals\n", int(fullRun.visPortals));
        fullRuns.push_back(fullRun);
    }

    // The hollow world with its outside removed, closed and with a hole.
    const float extent = float(side) * (kRoom + kWall);
    for (bool leaking : { false, true }) {
        RefPtr<EdMap> shell(new EdMap(nullptr, nullptr));
        MapActors::SetInt(shell->FindMapInfo(), "csgWorldInit", 2);
        shell->ResetCsgWorld();
        std::vector<BoxBrush> all = { { kCsgAdd, AxisBox({ -kWall, -kWall, -kWall }, { extent, extent, 160 + kWall }) } };
        all.insert(all.end(), brushes.begin(), brushes.end());
        if (leaking)
            all.push_back({ kCsgSubtract, AxisBox({ -kWall - 8, 100, 20 }, { 8, 120, 40 }) });
        AddBrushes(*shell, all);
        for (int j = 0; j < side; j++)
            for (int i = 0; i < side; i++)
                shell->AddActor(Name::FromCStr("Engine::Actor"),
                                { float(i) * (kRoom + kWall) + 128, float(j) * (kRoom + kWall) + 128, 80 }, false);
        for (int32_t workers : workerCounts) {
            GetJobSystem()->Start(workers);
            auto start = std::chrono::steady_clock::now();
            shell->RebuildCsgWorld();
            double csg = Seconds(start);
            start = std::chrono::steady_clock::now();
            shell->RemoveOutsidePolys();
            double removal = Seconds(start);
            int32_t removed = 0;
            for (const EdPoly& poly : shell->Brush(1).polys)
                removed += (poly.flags & EdPoly::Flag49) != 0;
            std::printf("  hollow %s, %d workers: CSG world with outside removal %.3f s (hash %016llx); outside "
                        "removal alone %.3f s, %d polys marked, leak path %d points\n",
                        leaking ? "leaking" : "closed", int(workers), csg,
                        (unsigned long long)HashWorld(shell->Brush(1)), removal, int(removed),
                        int(shell->leakPath.Count()));
        }
    }
    GetJobSystem()->Start(0);

    if (cgalLimit > 0) {
        size_t count = std::min(cgalLimit, brushes.size());
        RefPtr<EdMap> part(new EdMap(nullptr, nullptr));
        AddBrushes(*part, std::vector<BoxBrush>(brushes.begin(), brushes.begin() + std::ptrdiff_t(count)));
        GetJobSystem()->Start(1);
        auto start = std::chrono::steady_clock::now();
        part->RebuildCsgWorld();
        double ours = Seconds(start);
        GetJobSystem()->Start(0);
        double volume = 0;
        double cgal = CgalSeconds(brushes, count, volume);
        std::printf("  CSG world of the first %zu brushes: ours %.3f s (1 worker), CGAL %.3f s, ratio CGAL/ours %.1f; "
                    "CGAL room volume %.1f\n",
                    count, ours, cgal, cgal / ours, volume);
    }
}

} // namespace

int main(int argc, char** argv)
{
    EditorBenchModules modules;
    std::vector<int> sides;
    for (int i = 1; i < argc; i++)
        sides.push_back(std::atoi(argv[i]));
    if (sides.empty())
        sides = { 11 };
    const char* limit = std::getenv("MAP_BUILD_BENCH_CGAL_LIMIT");
    size_t cgalLimit = limit ? size_t(std::atoi(limit)) : 300;
    const char* full = std::getenv("MAP_BUILD_BENCH_FULL_SIDE");
    int fullSide = full ? std::atoi(full) : 6;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrintLoadAverage();
    std::vector<FullRun> fullRuns;
    for (size_t k = 0; k < sides.size(); k++)
        RunMap(sides[k], k == 0 ? cgalLimit : 0, fullSide, fullRuns);
    if (fullRuns.size() >= 2)
        std::printf("full build time ~ (vis portals)^%.2f at 1 worker, ^%.2f at 8 workers\n",
                    FittedExponent(fullRuns, 0), FittedExponent(fullRuns, 1));
    PrintLoadAverage();
    return 0;
}

// CSG brushes into a solid world: the same sequences of overlapping boxes and
// rotated boxes cut as rooms with our boolean operation (as the editor's
// "CSG Subtract Brush" runs it) and with CGAL's exact Nef polyhedra. Prints
// the time per brush of both, our polygon count and the volume difference.
// Usage: CsgBench [brush counts...] (default 100 1000); CGAL runs on the
// first min(count, CSG_BENCH_CGAL_LIMIT or 200) brushes of each sequence and
// its time per brush is reported over those.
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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Nef = CGAL::Nef_polyhedron_3<Kernel>;
using Geom::Vec3;

namespace {

constexpr int32_t kCsgSubtract = 5;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rooms in a solid world: minus the divergence sum over the faces that are
// not the world box.
double RoomVolume(const EdBrush& world)
{
    double sum = 0;
    for (const EdPoly& poly : world.polys) {
        if ((poly.flags & EdMap::kWorldBoxFlags) == EdMap::kWorldBoxFlags)
            continue;
        for (int32_t i = 2; i < poly.verts.Count(); i++) {
            const Vec3 &a = poly.verts[0].pos, &b = poly.verts[i - 1].pos, &c = poly.verts[i].pos;
            sum += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                    double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                    double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                   6.0;
        }
    }
    return sum;
}

void RunSequence(int count, int cgalLimit, bool rotated)
{
    std::mt19937 rng(1234 + count);
    std::uniform_real_distribution<float> position(-200, 200), size(8, 48), angle(0, 3.14159f);
    std::vector<std::vector<Vec3>> brushes;
    for (int i = 0; i < count; i++) {
        Vec3 c = { std::round(position(rng)), std::round(position(rng)), std::round(position(rng) * 0.25f) };
        Vec3 h = { std::round(size(rng)), std::round(size(rng)), std::round(size(rng) * 0.5f) };
        brushes.push_back(BoxCorners(c, h, rotated ? angle(rng) : 0.0f));
    }
    int cgalCount = count < cgalLimit ? count : cgalLimit;

    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    double oursAtLimit = 0, oursSeconds = 0;
    for (int i = 0; i < count; i++) {
        Array<EdPoly> faces = BoxFaces(brushes[size_t(i)]);
        map->ClearPolySelection();
        int32_t first = map->Brush(0).polys.Count();
        map->BeginUndoGroup(String::StringFromCStr("Add poly"));
        for (const EdPoly& poly : faces)
            map->AddPoly(0, poly, false);
        map->EndUndoGroup();
        for (int32_t p = first; p < map->Brush(0).polys.Count(); p++)
            map->SelectPoly(0, p, false, true);
        auto start = std::chrono::steady_clock::now();
        map->MakeCsgBrush(true, kCsgSubtract, map->selection, -1, false, 1, false, false);
        oursSeconds += Seconds(start);
        if (i + 1 == cgalCount)
            oursAtLimit = RoomVolume(map->Brush(1));
    }
    int32_t polyCount = 0;
    for (const EdPoly& poly : map->Brush(1).polys)
        polyCount += poly.verts.Count() > 0;

    Nef rooms(Nef::EMPTY);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cgalCount; i++) {
        std::vector<Kernel::Point_3> points;
        for (const Vec3& p : brushes[size_t(i)])
            points.emplace_back(p.x, p.y, p.z);
        Mesh hull;
        CGAL::convex_hull_3(points.begin(), points.end(), hull);
        rooms += Nef(hull);
    }
    double cgalSeconds = Seconds(start);
    double exact = CGAL::to_double(NefMarkedVolume(rooms));

    double oursPerBrush = oursSeconds / count * 1e3, cgalPerBrush = cgalSeconds / cgalCount * 1e3;
    std::printf("%d %s boxes subtracted from a solid world\n", count, rotated ? "rotated" : "axis-aligned");
    std::printf("  ours  %.3f ms per brush, %d world polys\n", oursPerBrush, polyCount);
    std::printf("  CGAL  %.3f ms per brush (first %d brushes)\n", cgalPerBrush, cgalCount);
    std::printf("  speed ratio CGAL/ours %.1f; volume after %d brushes: ours %.6f, CGAL %.6f, relative difference %.2e\n",
                cgalPerBrush / oursPerBrush, cgalCount, oursAtLimit, exact,
                std::fabs(oursAtLimit - exact) / (exact > 0 ? exact : 1));
}

} // namespace

int main(int argc, char** argv)
{
    EditorBenchModules modules;
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = { 100, 1000 };
    const char* limit = std::getenv("CSG_BENCH_CGAL_LIMIT");
    int cgalLimit = limit ? std::atoi(limit) : 200;
    PrintLoadAverage();
    for (int count : counts)
        for (bool rotated : { false, true })
            RunSequence(count, cgalLimit, rotated);
    PrintLoadAverage();
    return 0;
}

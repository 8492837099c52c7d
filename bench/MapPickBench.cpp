// The map views' interactive calls on generated editor maps of 10^5 polys:
// EdMap::PickPoly and EdMap::PickSnapPoint per call beside Embree's
// rtcIntersect1 on the same triangles (its scene build reported apart), box
// selection, one ring of connected polys, same-material selection and one
// rotate step with 10^4 polys selected. The goal of every call is one frame
// (16 ms); a pick, a linear scan over the polys, aims at 2 ms. Connected and
// same-material selection are also timed with the bounds recomputed after
// every selected poly, the form they replace.
// Arguments: [polys] [rays].
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "bench/SpatialScenes.h"
#include "editor/map/EdMap.h"
#include "engine/classes/EngineClasses.h"
#include "tools/MapMaker/MapScenes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using Geom::Vec3;

namespace {

using SpatialScenes::Seconds;

// Milliseconds per call of body over count calls (at least one).
template<class Body>
double MillisecondsPerCall(int32_t count, Body&& body)
{
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < count; i++)
        body(i);
    return 1000.0 * Seconds(start) / double(count);
}

// Rays from above onto the generated floor of quads, slightly slanted.
std::vector<Geom::Ray3> MakeRays(const Geom::Box3& bounds, int32_t count)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> x(bounds.minv.x, bounds.maxv.x), y(bounds.minv.y, bounds.maxv.y);
    std::uniform_real_distribution<float> slant(-0.2f, 0.2f);
    std::vector<Geom::Ray3> rays;
    for (int32_t i = 0; i < count; i++) {
        Vec3 direction = { slant(rng), slant(rng), -1 };
        direction.Normalize();
        Vec3 target = { x(rng), y(rng), 0 };
        rays.push_back({ target - direction * 40.0f, direction });
    }
    return rays;
}

#ifdef HAVE_EMBREE
// The triangles the pick sees: the fan of every plain poly and the cells of
// every patch tessellation, of every visible poly outside CSG brushes.
std::vector<Vec3> PickTriangles(EdMap& map)
{
    std::vector<Vec3> corners;
    for (int32_t b = 0; b < map.brushes.Count(); b++) {
        if (map.Brush(b).IsCsgBrush())
            continue;
        for (const EdPoly& poly : map.Brush(b).polys) {
            if (!map.IsPolyVisible(poly))
                continue;
            if (!poly.IsPatch()) {
                for (int32_t i = 2; i < poly.verts.Count(); i++)
                    corners.insert(corners.end(), { poly.verts[0].pos, poly.verts[i - 1].pos, poly.verts[i].pos });
                continue;
            }
            int32_t w = poly.tessWidth;
            for (int32_t r = 0; r + 1 < poly.GetTessHeight(); r++)
                for (int32_t j = 0; j + 1 < w; j++) {
                    const EdPolyVertex* c[4] = { &poly.tessVerts[r * w + j], &poly.tessVerts[r * w + j + 1],
                                                 &poly.tessVerts[(r + 1) * w + j + 1], &poly.tessVerts[(r + 1) * w + j] };
                    const int* k = EdPoly::GetQuadTriangles(j, r, *c[0]);
                    for (int n = 0; n < 6; n++)
                        corners.push_back(c[k[n]]->pos);
                }
        }
    }
    return corners;
}
#endif

// A square grid of adjacent unit quads in one brush, for connected rings.
void BuildGrid(EdMap& map, int32_t side)
{
    map.BeginUndoGroup(String::StringFromCStr("Paste"));
    for (int32_t i = 0; i < side; i++)
        for (int32_t j = 0; j < side; j++) {
            float x = float(i), y = float(j);
            Vec3 points[4] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
            EdPoly poly;
            poly.Build(4, points, EdPoly::kPlaneEpsilon);
            poly.UpdateBounds();
            poly.materialIndex = (i + j) % 8;
            map.brushes[0]->polys.Add(std::move(poly));
        }
    map.EndUndoGroup();
    map.Brush(0).UpdateBounds();
}

// Selects the polys as the literal form of the connected and same-material
// commands does: the bounds recomputed after every poly.
double SelectOneByOne(EdMap& map, const std::vector<PolyKey>& seed, const std::vector<PolyKey>& added)
{
    map.RefreshSelection();
    for (const PolyKey& key : seed)
        map.SelectPoly(key.first, key.second, false, true);
    map.UpdateSelectionBounds();
    auto start = std::chrono::steady_clock::now();
    for (const PolyKey& key : added)
        map.SelectPoly(key.first, key.second, false);
    return 1000.0 * Seconds(start);
}

std::vector<PolyKey> SelectionKeys(const EdMap& map)
{
    std::vector<PolyKey> keys;
    for (int32_t i = 0; i < map.selection.Count(); i++)
        keys.push_back(map.selection.KeyAt(i));
    return keys;
}

struct PickFigures {
    double pickMs = 0, snapMs = 0;
    int64_t hits = 0;
};

PickFigures MeasurePicks(EdMap& map, const std::vector<Geom::Ray3>& rays)
{
    PickFigures figures;
    figures.pickMs = MillisecondsPerCall(int32_t(rays.size()), [&](int32_t i) {
        PolyKey hit;
        figures.hits += map.PickPoly(rays[size_t(i)], 4096, hit) < Geom::kHuge;
    });
    figures.snapMs = MillisecondsPerCall(int32_t(rays.size()), [&](int32_t i) {
        Vec3 point, normal;
        map.PickSnapPoint(rays[size_t(i)], 0.25f, point, normal);
    });
    return figures;
}

void MeasureEmbree(EdMap& map, const std::vector<Geom::Ray3>& rays, const PickFigures& ours)
{
#ifdef HAVE_EMBREE
    std::vector<Vec3> corners = PickTriangles(map);
    auto start = std::chrono::steady_clock::now();
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = SpatialScenes::NewEmbreeScene(device, corners);
    double buildMs = 1000.0 * Seconds(start);
    int64_t hits = 0;
    double embreeMs = MillisecondsPerCall(int32_t(rays.size()), [&](int32_t i) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        const Geom::Ray3& ray = rays[size_t(i)];
        RTCRayHit hit = {};
        hit.ray.org_x = ray.c.x, hit.ray.org_y = ray.c.y, hit.ray.org_z = ray.c.z;
        hit.ray.dir_x = ray.d.x, hit.ray.dir_y = ray.d.y, hit.ray.dir_z = ray.d.z;
        hit.ray.tnear = 0.0f;
        hit.ray.tfar = 4096.0f;
        hit.ray.mask = ~0u;
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &hit);
        hits += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    });
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    std::printf("  Embree rtcIntersect1   %9.4f ms/call  hits %lld   scene build %.1f ms (%zu triangles)\n", embreeMs,
                (long long)hits, buildMs, corners.size() / 3);
    std::printf("  pick time over Embree's: %.1f\n", ours.pickMs / embreeMs);
#else
    (void)map;
    (void)rays;
    (void)ours;
    std::printf("  Embree not available: no anchor\n");
#endif
}

void Line(const char* name, double ms, double goal)
{
    std::printf("  %-28s %9.3f ms%s\n", name, ms, ms > goal ? "   (over the goal)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    int32_t polys = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    int32_t rayCount = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    EditorBenchModules modules;
    PrintLoadAverage();
    {
        RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
        auto start = std::chrono::steady_clock::now();
        GeneratedMapOptions options;
        options.polys = polys;
        BuildGeneratedMap(*map, options);
        for (int32_t b = 0; b < map->brushes.Count(); b++)
            map->Brush(b).UpdateBounds();
        double buildS = Seconds(start);
        Geom::Box3 floor;
        for (int32_t b = 3; b < map->brushes.Count(); b++)
            floor.Add(map->Brush(b).bounds);
        std::vector<Geom::Ray3> rays = MakeRays(floor, rayCount);
        std::printf("generated map: %d polys in %d brushes (built in %.1f s), %d rays\n", polys, map->brushes.Count(),
                    buildS, rayCount);

        PickFigures picks = MeasurePicks(*map, rays);
        Line("PickPoly", picks.pickMs, 2.0);
        std::printf("    hits %lld\n", (long long)picks.hits);
        Line("PickSnapPoint", picks.snapMs, 16.0);
        MeasureEmbree(*map, rays, picks);

        // Box selection of about 1% of the floor.
        Vec3 size = floor.Size();
        Geom::Box3 band = { floor.minv, floor.minv + Vec3{ size.x * 0.1f, size.y * 0.1f, size.z + 1 } };
        double boxMs = 0;
        for (int round = 0; round < 5; round++) {
            map->RefreshSelection();
            boxMs += MillisecondsPerCall(1, [&](int32_t) { map->SelectInBox(band, false, true); });
        }
        Line("SelectInBox", boxMs / 5, 16.0);
        std::printf("    %d polys selected\n", map->selection.Count());

        // Same material from one selected poly: an eighth of the map.
        map->RefreshSelection();
        map->SelectPoly(3, 0, false);
        std::vector<PolyKey> seed = SelectionKeys(*map);
        double materialMs = MillisecondsPerCall(1, [&](int32_t) { map->SelectPolysWithSameMaterial(); });
        std::vector<PolyKey> all = SelectionKeys(*map);
        std::vector<PolyKey> added(all.begin() + int64_t(seed.size()), all.end());
        Line("SelectPolysWithSameMaterial", materialMs, 16.0);
        std::printf("    %d polys selected; bounds after every poly: %.1f ms\n", map->selection.Count(),
                    SelectOneByOne(*map, seed, added));

        // A rotate step with 10^4 polys selected.
        map->RefreshSelection();
        for (int32_t b = 3; b < map->brushes.Count() && map->selection.Count() < 10000; b++)
            for (int32_t p = 0; p < map->Brush(b).polys.Count() && map->selection.Count() < 10000; p++)
                map->SelectPoly(b, p, false, true);
        map->UpdateSelectionBounds();
        map->BeginPendingEdits();
        Vec3 pivot = map->GetSelectionCenter();
        double rotateMs = MillisecondsPerCall(10, [&](int32_t i) {
            map->RotateSelection(pivot, Geom::Mat3::FromYawPitchRoll(float(i + 1), 0, 0));
        });
        map->FlushPendingEdits();
        Line("RotateSelection (10^4 polys)", rotateMs, 16.0);
    }
    {
        // Connected rings on a grid of adjacent quads of the same size.
        RefPtr<EdMap> grid(new EdMap(nullptr, nullptr));
        int32_t side = int32_t(std::sqrt(double(polys)));
        BuildGrid(*grid, side);
        int32_t from = side / 2 - 50, to = side / 2 + 50;
        for (int32_t i = from; i < to; i++)
            for (int32_t j = from; j < to; j++)
                grid->SelectPoly(0, i * side + j, false, true);
        grid->UpdateSelectionBounds();
        std::vector<PolyKey> seed = SelectionKeys(*grid);
        double ringMs = MillisecondsPerCall(1, [&](int32_t) { grid->SelectConnectedPolys(false, false, false); });
        std::vector<PolyKey> all = SelectionKeys(*grid);
        std::vector<PolyKey> added(all.begin() + int64_t(seed.size()), all.end());
        std::printf("grid map: %d adjacent quads in one brush, %zu selected\n", side * side, seed.size());
        Line("SelectConnectedPolys (ring)", ringMs, 16.0);
        std::printf("    %zu polys added; bounds after every poly: %.1f ms\n", added.size(),
                    SelectOneByOne(*grid, seed, added));
    }
    PrintLoadAverage();
    return 0;
}

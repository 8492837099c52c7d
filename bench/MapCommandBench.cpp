// The map's geometry commands on generated maps: cleanup of 10^5 polys with
// T-junctions, merging 10^4 coplanar triangles, triangulating and
// tessellating 10^4 concave polys, duplicating and pasting 10^4 polys and a
// revolve of 100 polys in 32 steps, each with its undo and redo. There is
// no peer: every figure is printed beside its goal (100 ms for a command on
// 10^4 selected polys, 1 s for the whole-map cleanup). The cleanup, the
// duplicate and the paste also run on the maps that MapMaker --polys N
// writes (built here through the same generator); the other maps are grids
// of squares made here. Usage: MapCommandBench.
#include "bench/BenchMaps.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"
#include "tools/MapMaker/MapScenes.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the command, then its undo and redo, printing each against the goal.
void Measure(EdMap& map, const char* what, int polys, double goalMs, const std::function<void()>& command)
{
    auto start = Clock::now();
    command();
    double ms = Milliseconds(start);
    start = Clock::now();
    map.Undo();
    double undoMs = Milliseconds(start);
    start = Clock::now();
    map.Redo();
    double redoMs = Milliseconds(start);
    std::printf("%-30s %7d polys %9.2f ms (%5.2f of goal)  undo %8.2f ms  redo %8.2f ms\n", what, polys, ms,
                ms / goalMs, undoMs, redoMs);
}

void AddPolygon(EdMap& map, int count, const Geom::Vec3* points)
{
    EdPoly poly;
    if (poly.Build(count, points, EdPoly::kPlaneEpsilon))
        map.AddPoly(0, poly, false);
}

int Side(int count)
{
    int side = 1;
    while (side * side < count)
        side++;
    return side;
}

// Unit squares whose corners move by up to 1e-4 each, every fifth cut in
// two halves, so welding and T-junction repair both have work.
void FillJitteredGrid(EdMap& map, int count)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-1e-4f, 1e-4f);
    auto at = [&](float x, float y) { return Geom::Vec3{ x + jitter(rng), y + jitter(rng), jitter(rng) }; };
    int side = Side(count);
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = float(i % side), y = float(i / side);
        if (i % 5 == 4) {
            Geom::Vec3 left[4] = { at(x, y), at(x, y + 1), at(x + 0.5f, y + 1), at(x + 0.5f, y) };
            Geom::Vec3 right[4] = { at(x + 0.5f, y), at(x + 0.5f, y + 1), at(x + 1, y + 1), at(x + 1, y) };
            AddPolygon(map, 4, left);
            AddPolygon(map, 4, right);
            i++;
        } else {
            Geom::Vec3 square[4] = { at(x, y), at(x, y + 1), at(x + 1, y + 1), at(x + 1, y) };
            AddPolygon(map, 4, square);
        }
    }
    map.EndUndoGroup();
}

// Each unit square as two triangles.
void FillTriangles(EdMap& map, int count)
{
    int side = Side(count / 2);
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count / 2; i++) {
        float x = float(i % side), y = float(i / side);
        Geom::Vec3 first[3] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 } };
        Geom::Vec3 second[3] = { { x, y, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
        AddPolygon(map, 3, first);
        AddPolygon(map, 3, second);
    }
    map.EndUndoGroup();
}

// L-shaped hexagons, concave at their inner corner.
void FillConcave(EdMap& map, int count)
{
    int side = Side(count);
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = 3.0f * float(i % side), y = 3.0f * float(i / side);
        Geom::Vec3 l[6] = { { x, y, 0 },         { x, y + 2, 0 },     { x + 1, y + 2, 0 },
                            { x + 1, y + 1, 0 }, { x + 2, y + 1, 0 }, { x + 2, y, 0 } };
        AddPolygon(map, 6, l);
    }
    map.EndUndoGroup();
}

void FillSquares(EdMap& map, int count, float spacing)
{
    int side = Side(count);
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = spacing * float(i % side) + 2.0f, y = spacing * float(i / side);
        Geom::Vec3 square[4] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
        AddPolygon(map, 4, square);
    }
    map.EndUndoGroup();
}

void SelectEverything(EdMap& map)
{
    map.RefreshSelection();
    for (int32_t b = 0; b < map.brushes.Count(); b++)
        for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++)
            map.SelectPoly(b, p, false, true);
    map.UpdateSelectionBounds();
}

int64_t CountPolys(EdMap& map)
{
    int64_t count = 0;
    for (const RefPtr<EdBrush>& brush : map.brushes)
        count += brush->polys.Count();
    return count;
}

RefPtr<EdMap> GeneratedMap(int32_t polys)
{
    RefPtr<EdMap> map = NewBenchMap();
    GeneratedMapOptions options;
    options.polys = polys;
    BuildGeneratedMap(*map, options);
    map->SetLimit(16);
    map->settings.editMode = EdMapSettings::ModeEditFaces;
    return map;
}

void Run()
{
    {
        RefPtr<EdMap> map = NewBenchMap();
        FillJitteredGrid(*map, 100000);
        Measure(*map, "cleanup, T-junction grid", map->Brush(0).polys.Count(), 1000.0, [&] { map->CleanupGeometry(); });
    }
    {
        RefPtr<EdMap> map = GeneratedMap(100000);
        Measure(*map, "cleanup, generated map", int(CountPolys(*map)), 1000.0, [&] { map->CleanupGeometry(); });
    }
    {
        RefPtr<EdMap> map = GeneratedMap(10000);
        SelectEverything(*map);
        int selected = map->selection.Count();
        Measure(*map, "duplicate, generated map", selected, 100.0, [&] { map->DuplicateSelection(false, true); });
        map->Undo();
        SelectEverything(*map);
        RefPtr<EdMap> clip = NewBenchMap();
        map->CopySelectionTo(*clip);
        Measure(*map, "paste, generated map", int(CountPolys(*clip)), 100.0, [&] { map->Paste(*clip, nullptr); });
    }
    {
        RefPtr<EdMap> map = NewBenchMap();
        FillTriangles(*map, 10000);
        SelectBrushZero(*map);
        Measure(*map, "merge triangles", 10000, 100.0, [&] { map->Merge(); });
    }
    for (bool tessellate : { false, true }) {
        RefPtr<EdMap> map = NewBenchMap();
        FillConcave(*map, 10000);
        SelectBrushZero(*map);
        Measure(*map, tessellate ? "tessellate concave polys" : "triangulate concave polys", 10000, 100.0,
                [&] { map->Triangulate(tessellate, false); });
    }
    {
        RefPtr<EdMap> map = NewBenchMap();
        FillSquares(*map, 10000, 2.0f);
        SelectBrushZero(*map);
        Measure(*map, "duplicate polys", 10000, 100.0, [&] { map->DuplicateSelection(true, true); });
        SelectBrushZero(*map);
        RefPtr<EdMap> clip = NewBenchMap();
        auto start = Clock::now();
        map->CopySelectionTo(*clip);
        std::printf("%-30s %7d polys %9.2f ms\n", "copy to clipboard", clip->Brush(0).polys.Count(),
                    Milliseconds(start));
        Measure(*map, "paste", clip->Brush(0).polys.Count(), 100.0, [&] { map->Paste(*clip, nullptr); });
    }
    {
        RefPtr<EdMap> map = NewBenchMap();
        FillSquares(*map, 100, 1.5f);
        SelectBrushZero(*map);
        map->settings.revolveSteps = 32;
        map->settings.revolveArc = 360;
        Measure(*map, "revolve 32 steps", 100, 100.0, [&] { map->Revolve({ 0, 0, 0 }, { 0, 1, 0 }); });
        std::printf("%-30s %7d polys after the revolve\n", "", map->Brush(0).polys.Count());
    }
}

} // namespace

int main()
{
    EditorBenchModules modules;
    PrintLoadAverage();
    Run();
    PrintLoadAverage();
    return 0;
}

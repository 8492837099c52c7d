// The map's side of a lightmap bake on a generated map of 10^5 polys: filling
// the builder's input, applying canned results (the builder's own input
// triangles, each corner matched back to its poly), and one vertex-paint step
// with 10^4 polys selected. There is no peer: the input is set against 0.5 s,
// the paint step against a 16 ms frame. Usage: MapBakeInputBench.
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"
#include "engineexport/lightmap/LightmapBuilder.h"

#include <chrono>
#include <cstdio>

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, int polys, double ms, double goalMs)
{
    std::printf("%-30s %7d polys %10.3f ms  %6.2f of the goal\n", what, polys, ms, ms / goalMs);
}

// A height field of unit quads, gently rolling so planes differ.
void FillMap(EdMap& map, int count)
{
    int side = 1;
    while (side * side < count)
        side++;
    auto height = [](float x, float y) { return 0.25f * float(int(x * 7 + y * 13) % 5); };
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = float(i % side), y = float(i / side);
        Geom::Vec3 points[3] = { { x, y, height(x, y) }, { x, y + 1, height(x, y + 1) }, { x + 1, y + 1, height(x + 1, y + 1) } };
        EdPoly poly;
        poly.Build(3, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        map.AddPoly(0, poly, false);
    }
    map.EndUndoGroup();
}

void Run(int polys, int selected)
{
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    FillMap(*map, polys);

    LightmapBuilder builder{ LightmapSettings{} };
    auto start = std::chrono::steady_clock::now();
    map->PrepareLightmapInput(builder);
    Report("PrepareLightmapInput", polys, Milliseconds(start), 500.0);

    start = std::chrono::steady_clock::now();
    map->ApplyLightmapBake(builder, true);
    Report("ApplyLightmapBake (canned)", polys, Milliseconds(start), 500.0);

    for (int p = 0; p < selected; p++)
        map->SelectPoly(0, p, false, true);
    map->UpdateSelectionBounds();
    map->settings.paintMode = 0;
    map->settings.paintRadius = 8.0f;
    map->settings.paintStrength = 0.1f;
    start = std::chrono::steady_clock::now();
    map->PaintAt({ 20, 20, 0 }, false);
    Report("PaintAt step", polys, Milliseconds(start), 16.0);
}

} // namespace

int main()
{
    EditorBenchModules modules;
    PrintLoadAverage();
    // The first map also pays for first-use pools; it runs twice.
    Run(100000, 10000);
    Run(100000, 10000);
    PrintLoadAverage();
    return 0;
}

// Editing a large editor map: one drag step of 10^4 selected polys, its
// commit (with vertex chaining to the neighbours), the undo and redo of the
// commit, and brush validation, on maps of 10^4 and 10^5 polys. There is no
// peer; every figure is printed beside a 16 ms frame. Usage: MapEditBench.
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr double kFrameMs = 16.0;

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, int polys, double ms)
{
    std::printf("%-34s %7d polys %10.3f ms  %6.2f frames\n", what, polys, ms, ms / kFrameMs);
}

// A grid of unit squares sharing their edges, so a drag chains into the
// neighbours of the selected ones.
void FillMap(EdMap& map, int count)
{
    int side = 1;
    while (side * side < count)
        side++;
    map.BeginUndoGroup(String::StringFromCStr("Add poly"));
    for (int i = 0; i < count; i++) {
        float x = float(i % side), y = float(i / side);
        Geom::Vec3 points[4] = { { x, y, 0 }, { x, y + 1, 0 }, { x + 1, y + 1, 0 }, { x + 1, y, 0 } };
        EdPoly poly;
        poly.Build(4, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        map.AddPoly(0, poly, false);
    }
    map.EndUndoGroup();
}

void Run(int mapPolys, int selected)
{
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    FillMap(*map, mapPolys);
    for (int p = 0; p < selected; p++)
        map->SelectPoly(0, p * (mapPolys / selected), false, true);
    map->UpdateSelectionBounds();

    auto start = std::chrono::steady_clock::now();
    map->BeginPendingEdits();
    Report("begin drag (snapshot)", mapPolys, Milliseconds(start));
    start = std::chrono::steady_clock::now();
    map->MoveSelection({ 0.25f, 0.0f, 0.5f });
    Report("drag step", mapPolys, Milliseconds(start));
    start = std::chrono::steady_clock::now();
    map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    Report("commit", mapPolys, Milliseconds(start));
    start = std::chrono::steady_clock::now();
    map->Undo();
    Report("undo of the commit", mapPolys, Milliseconds(start));
    start = std::chrono::steady_clock::now();
    map->Redo();
    Report("redo of the commit", mapPolys, Milliseconds(start));
    start = std::chrono::steady_clock::now();
    map->ValidateBrushes(false);
    Report("validate brushes", mapPolys, Milliseconds(start));
}

} // namespace

int main()
{
    EditorBenchModules modules;
    PrintLoadAverage();
    std::printf("10^4 polys selected; 16 ms frame\n");
    // The first map also pays for first-use pools; it runs twice.
    Run(10000, 10000);
    Run(10000, 10000);
    Run(100000, 10000);
    PrintLoadAverage();
    return 0;
}

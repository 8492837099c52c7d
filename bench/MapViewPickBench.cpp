// The clicks of the map views on the generated map of 10^5 polys (boxes of
// six faces over a 1200 x 1200 square) with 2,000 actors: a poly click in
// the top view (SelectPolysAt at a box corner, zoom 1/32), a poly-or-actor
// pick in the perspective view (the map's nearest poly and the view's
// nearest actor under the ray), and a vertex pick in the perspective view
// with 10^4 vertices of the selected polys (the 7 x 7 pixel test over every
// vertex, then the ray selection). Each figure is the median of 25 clicks.
// The budget is one frame, 16 ms per click; there is no peer to run beside
// these. Prints the load average.
#include "bench/BenchMaps.h"
#include "bench/EditorBenchModules.h"
#include "bench/LoadAverage.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int32_t kPolys = 100000, kActors = 2000, kClicks = 25;
constexpr float kHalf = 600.0f;

template<class Click>
double MedianMs(Click click)
{
    std::vector<double> ms;
    for (int32_t i = 0; i < kClicks; i++) {
        auto start = std::chrono::steady_clock::now();
        click();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main()
{
    EditorBenchModules modules;
    RefPtr<EdMap> map = NewBenchMap();
    FillBoxMap(*map, kPolys, kHalf);
    uint32_t state = 11;
    auto next = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1 << 24);
    };
    for (int32_t i = 0; i < kActors; i++)
        map->AddActor(Name::FromCStr("Engine::Light"), {next(-kHalf, kHalf), next(-kHalf, kHalf), next(-8, 8)}, false);
    map->RefreshSelection();

    // Top view: a click on the first box's corner.
    RefPtr<MapView2D> top(new MapView2D(nullptr, nullptr));
    top->viewType = int32_t(MapViewType::Top);
    top->SetMap(map.Get());
    top->rect.width = 1280;
    top->rect.height = 800;
    const Geom::Vec3 corner = map->Poly(0, 0).verts[0].pos;
    top->camera.centre = corner;
    top->UpdateView();
    int32_t selected2d = 0;
    double click2d = MedianMs([&] {
        map->selection.Clear();
        top->SelectPolysAt(corner);
        selected2d = map->selection.Count();
    });

    // Perspective view looking down at the same box from 20 units above.
    RefPtr<MapView3D> persp(new MapView3D(nullptr, nullptr));
    persp->SetMap(map.Get());
    persp->rect.width = 1280;
    persp->rect.height = 800;
    persp->SetCamera(corner + Geom::Vec3{-12, 0, 16}, {0, 0, 0});
    persp->LookAt(corner);
    persp->UpdateCamera();
    Geom::Vec2 screen = persp->WorldToScreen(corner);
    Geom::Ray3 ray = persp->PickRay(int32_t(screen.x), int32_t(screen.y));
    float polyDistance = 0, actorDistance = 0;
    double click3d = MedianMs([&] {
        PolyKey hit{-1, -1};
        polyDistance = map->PickPoly(ray, MapView3D::kPickDistance, hit);
        Core::Object* actor = nullptr;
        actorDistance = persp->PickActor(ray, actor);
    });

    // 10^4 selected vertices (2,500 quads) in vertex mode.
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->RefreshSelection();
    for (int32_t p = 0; p < 2500; p++)
        map->SelectPoly(0, p, false, true);
    map->UpdateSelectionBounds();
    int64_t vertices = 0;
    for (const PolyKey& key : map->SelectionKeys())
        vertices += map->Poly(key.first, key.second).verts.Count();
    bool foundVertex = false;
    double clickVertex = MedianMs([&] {
        Geom::Vec3 vertex;
        foundVertex = persp->FindVertexAt(int32_t(screen.x), int32_t(screen.y), vertex);
        if (foundVertex)
            map->PickVertices(ray, 0.0f, MapView3D::kRectangleDepth, MapView3D::kSnapRadius, false, false);
    });

    std::printf("map: %d polys, %d actors (median of %d clicks each; budget 16 ms, one frame)\n", kPolys, kActors,
                kClicks);
    std::printf("2D poly click (SelectPolysAt)        %8.3f ms  (%d polys selected)\n", click2d, selected2d);
    std::printf("3D poly or actor pick                %8.3f ms  (poly at %.2f, actor %s)\n", click3d,
                double(polyDistance), actorDistance < MapView::kNoHit ? "hit" : "none");
    std::printf("3D vertex pick over %6lld vertices  %8.3f ms  (%s)\n", static_cast<long long>(vertices), clickVertex,
                foundVertex ? "vertex found" : "no vertex under the mouse");
    PrintLoadAverage();
    return 0;
}

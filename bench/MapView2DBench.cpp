// The top view of generated maps (10^4 and 10^5 polys, boxes of six faces)
// rendered into its frame buffer on Mesa's llvmpipe at 1280 x 800, the whole
// map in view and zoomed in: each render is RenderIfDirty plus glFinish.
// Beside it, the same edges drawn from one static vertex buffer with one
// draw call, which is the floor the rasteriser sets. Prints the milliseconds
// per render of both, their ratio (goals: under 16 ms at 10^4 polys, within
// 2x of the floor at 10^5) and the load average.
#include "Render/RenderResources.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView2D.h"
#include "bench/BenchMaps.h"
#include "bench/MapViewBenchWindow.h"
#include "bench/LoadAverage.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;

const char kFlatVertex[] = "attribute vec3 pos; attribute vec4 color; uniform mat4 proj; varying vec4 colOut;\n"
                           "void main() { colOut = color; gl_Position = proj * vec4(pos, 1.0); }\n";
const char kFlatFragment[] = "varying vec4 colOut; void main() { gl_FragColor = colOut; }\n";

struct Bench : MapViewBenchWindow {
    bool Open()
    {
        if (!MapViewBenchWindow::Open(kWidth, kHeight))
            return false;
        view = new MapView2D(nullptr, nullptr);
        view->viewType = 1;
        AttachView(view);
        ShowView(view);
        flat = RefPtr<RenderProgram>(device->CreateProgram());
        return view->colorProgram && view->colorTexture && flat &&
               RenderProgram::Build(flat.Get(), device.get(), kFlatVertex, kFlatFragment);
    }

    void Close()
    {
        flat = nullptr;
        floorBuffer = nullptr;
        view = nullptr;
        MapViewBenchWindow::Close();
    }

    // The outline edges of every shown poly, flattened, in one static buffer.
    void BuildFloor()
    {
        std::vector<EditorVertex> vertices;
        for (const EdPoly& poly : map->Brush(0).polys)
            for (int32_t k = 0; k < poly.verts.Count(); k++)
                for (int32_t e : {k, (k + 1) % poly.verts.Count()}) {
                    EditorVertex v{};
                    v.x = poly.verts[e].pos.x;
                    v.y = poly.verts[e].pos.y;
                    v.color = 0xffa86868u;
                    vertices.push_back(v);
                }
        floorCount = int32_t(vertices.size());
        floorBuffer = RefPtr<RenderVertexBuffer>(device->CreateVertexBuffer(floorCount, kUsageStatic, EditorVertexLayout()));
        device->BindVertexBuffer(floorBuffer.Get());
        device->SetVertexBufferData(vertices.data(), 0, floorCount);
    }

    double FloorOnce()
    {
        double start = WallSeconds();
        device->BindFrameBuffer(view->frameBuffer.Get());
        device->SetViewport(Image::Rect{0, 0, kWidth, kHeight});
        device->SetClearColor(Image::Color{190, 190, 190, 255});
        device->Clear(kClearColor | kClearDepth);
        device->SetProgram(flat.Get());
        Geom::Mat4 projection = Geom::Mat4::Multiply(
            view->viewMatrix.Inverse(),
            Geom::Mat4::Ortho(-kWidth * 0.5f, kHeight * 0.5f, kWidth * 0.5f, -kHeight * 0.5f, -1e6f, 1e6f));
        device->SetUniformMat4(flat->GetUniformLocation("proj"), &projection.rows[0].x, false);
        device->BindVertexBuffer(floorBuffer.Get());
        device->DrawArrays(kPrimitiveLines, 0, floorCount);
        device->Finish(true);
        double seconds = WallSeconds() - start;
        device->BindFrameBuffer(nullptr);
        return seconds;
    }

    MapView2D* view = nullptr; // held by the root
    RefPtr<RenderProgram> flat;
    RefPtr<RenderVertexBuffer> floorBuffer;
    int32_t floorCount = 0;
};

} // namespace

int main(int argc, char** argv)
{
    int status = RunMapViewBenches<Bench>(argc, argv, "MapView2DBench", [](Bench& bench, int32_t polys) {
        float half = polys == 10000 ? 200.0f : 600.0f;
        FillBoxMap(*bench.map, polys, half);
        bench.BuildFloor();
        struct Zoom { const char* what; float zoom; };
        for (const Zoom& z : {Zoom{"whole map", 2.2f * half / float(kHeight)}, Zoom{"zoomed in", 1.0f / 32.0f}}) {
            bench.view->camera.zoom = z.zoom;
            bench.view->UpdateView();
            bench.RenderView(bench.view);
            bench.FloorOnce();
            double ours, floor;
            BestMeanRenders(5, 5, [&] { bench.RenderView(bench.view); }, [&] { bench.FloorOnce(); }, ours, floor);
            std::printf("%6d polys, %-9s: view %8.2f ms per render (%d vis), static buffer %8.2f ms, ratio %.2f\n",
                        polys, z.what, ours * 1000, bench.view->visiblePolyCount, floor * 1000, ours / floor);
        }
    });
    std::printf("goals: under 16 ms at 10^4 polys; within 2x of the static buffer at 10^5\n");
    PrintLoadAverage();
    return status;
}

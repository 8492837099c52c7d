// The top view of generated maps (10^4 and 10^5 polys, boxes of six faces)
// rendered into its frame buffer on Mesa's llvmpipe at 1280 x 800, the whole
// map in view and zoomed in: each render is RenderIfDirty plus glFinish.
// Beside it, the same edges drawn from one static vertex buffer with one
// draw call, which is the floor the rasteriser sets. Prints the milliseconds
// per render of both, their ratio (goals: under 16 ms at 10^4 polys, within
// 2x of the floor at 10^5) and the load average.
#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "Render/RenderResources.h"
#include "editor/map/EdMap.h"
#include "editor/views/EditorCommandBuffer.h"
#include "editor/views/MapView2D.h"
#include "bench/BenchMaps.h"
#include "bench/EditorBenchModules.h"
#include "bench/MapViewBenchWindow.h"
#include "bench/LoadAverage.h"
#include "bench/XvfbRelaunch.h"
#include "tests/Render/Linux/GlTestWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kWidth = 1280, kHeight = 800;

const char kFlatVertex[] = "attribute vec3 pos; attribute vec4 color; uniform mat4 proj; varying vec4 colOut;\n"
                           "void main() { colOut = color; gl_Position = proj * vec4(pos, 1.0); }\n";
const char kFlatFragment[] = "varying vec4 colOut; void main() { gl_FragColor = colOut; }\n";

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Bench : MapViewBenchWindow {
    bool Open()
    {
        if (!MapViewBenchWindow::Open(kWidth, kHeight))
            return false;
        map = new EdMap(nullptr, nullptr);
        view = new MapView2D(nullptr, nullptr);
        view->viewType = 1;
        view->SetMap(map.Get());
        view->SetCommandBuffer(sceneBuffer.Get());
        view->LoadPrograms(device.get());
        gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(kWidth, kHeight);
        flat = RefPtr<RenderProgram>(device->CreateProgram());
        return view->colorProgram && view->colorTexture && flat &&
               RenderProgram::Build(flat.Get(), device.get(), kFlatVertex, kFlatFragment);
    }

    void Close()
    {
        flat = nullptr;
        floorBuffer = nullptr;
        view = nullptr;
        map = nullptr;
        MapViewBenchWindow::Close();
    }

    double RenderOnce()
    {
        auto start = std::chrono::steady_clock::now();
        view->RequestRender();
        view->RenderIfDirty();
        device->Finish(true);
        return Seconds(start);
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
        auto start = std::chrono::steady_clock::now();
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
        double seconds = Seconds(start);
        device->BindFrameBuffer(nullptr);
        return seconds;
    }

    RefPtr<EdMap> map;
    MapView2D* view = nullptr; // held by the root
    RefPtr<RenderProgram> flat;
    RefPtr<RenderVertexBuffer> floorBuffer;
    int32_t floorCount = 0;
};

} // namespace

int main(int argc, char** argv)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    EditorBenchModules modules;
    GetVfs()->Mount(String::StringFromCStr(SOURCE_DIR "/data"), String(), String(), nullptr, false);
    int status = 0;
    for (int32_t polys : {10000, 100000}) {
        Bench bench;
        if (!bench.Open()) {
            std::fprintf(stderr, "MapView2DBench: needs an X server with OpenGL and data/shaders/Editor\n");
            status = 1;
            bench.Close();
            break;
        }
        float half = polys == 10000 ? 200.0f : 600.0f;
        FillBoxMap(*bench.map, polys, half);
        bench.BuildFloor();
        struct Zoom { const char* what; float zoom; };
        for (const Zoom& z : {Zoom{"whole map", 2.2f * half / float(kHeight)}, Zoom{"zoomed in", 1.0f / 32.0f}}) {
            bench.view->camera.zoom = z.zoom;
            bench.view->UpdateView();
            bench.RenderOnce();
            bench.FloorOnce();
            const int32_t kRounds = 5, kRenders = 5;
            double ours = 1e30, floor = 1e30;
            for (int32_t round = 0; round < kRounds; round++) {
                double sum = 0;
                for (int32_t k = 0; k < kRenders; k++)
                    sum += bench.RenderOnce();
                ours = std::min(ours, sum / kRenders);
                sum = 0;
                for (int32_t k = 0; k < kRenders; k++)
                    sum += bench.FloorOnce();
                floor = std::min(floor, sum / kRenders);
            }
            std::printf("%6d polys, %-9s: view %8.2f ms per render (%d vis), static buffer %8.2f ms, ratio %.2f\n",
                        polys, z.what, ours * 1000, bench.view->visiblePolyCount, floor * 1000, ours / floor);
        }
        bench.Close();
    }
    std::printf("goals: under 16 ms at 10^4 polys; within 2x of the static buffer at 10^5\n");
    PrintLoadAverage();
    return status;
}

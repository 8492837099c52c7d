// What the map view benchmarks draw through: a GLX window with a back
// buffer of the widget's size on Mesa, the GUI's 32-byte command buffer
// and the views' 60-byte one, a GUI context of that size to hold the view,
// and the empty map the view shows. Also their shared main (under Xvfb when
// headless, one window a map size) and their timing of the view beside the
// floor a bare program sets.
#pragma once

#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "bench/BenchTiming.h"
#include "bench/EditorBenchModules.h"
#include "bench/XvfbRelaunch.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView.h"
#include "tests/Render/Linux/GlTestWindow.h"

#include <algorithm>
#include <cstdio>
#include <memory>

struct MapViewBenchWindow {
    // False without an X server or a context.
    bool Open(int32_t width, int32_t height)
    {
        window.window.display = XOpenDisplay(nullptr);
        if (!window.window.display)
            return false;
        OpenGLWrapper::Init();
        if (!window.Open(kWindowNoDepth))
            return false;
        device = std::make_unique<RenderDeviceGLES20>();
        if (!device->CreateBackBuffer(width, height, false))
            return false;
        device->BindFrameBuffer(nullptr);
        device->SetViewport(Image::Rect{0, 0, width, height});
        guiBuffer = new CommandBuffer();
        guiBuffer->SetDevice(device.get(), false);
        sceneBuffer = new EditorCommandBuffer();
        sceneBuffer->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(guiBuffer.Get(), nullptr, nullptr);
        gui->SetSize(width, height);
        viewWidth = width;
        viewHeight = height;
        return true;
    }

    // A new empty map for the view, which draws into the scene command
    // buffer with its programs loaded.
    void AttachView(MapView* view)
    {
        map = new EdMap(nullptr, nullptr);
        view->SetMap(map.Get());
        view->SetCommandBuffer(sceneBuffer.Get());
        view->LoadPrograms(device.get());
    }

    // The view under the GUI root, which holds it from now on, at the
    // window's size.
    void ShowView(MapView* view)
    {
        gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(viewWidth, viewHeight);
    }

    // The seconds of one render of the view into its frame buffer, waited
    // for.
    double RenderView(MapView* view)
    {
        double start = WallSeconds();
        view->RequestRender();
        view->RenderIfDirty();
        device->Finish(true);
        return WallSeconds() - start;
    }

    // The caller drops its views and GPU objects first.
    void Close()
    {
        map = nullptr;
        gui = nullptr;
        sceneBuffer = nullptr;
        guiBuffer = nullptr;
        device.reset();
        window.Close();
        OpenGLWrapper::Shutdown();
    }

    GlTestWindow window;
    std::unique_ptr<RenderDeviceGLES20> device;
    RefPtr<CommandBuffer> guiBuffer;
    RefPtr<EditorCommandBuffer> sceneBuffer;
    RefPtr<GuiContext> gui;
    RefPtr<EdMap> map;
    int32_t viewWidth = 0, viewHeight = 0;
};

// The best over rounds of the mean seconds of renders calls, of the view
// and of its floor, the two taken in turn so that both see the same load.
template<class View, class Floor>
void BestMeanRenders(int32_t rounds, int32_t renders, View&& view, Floor&& floor, double& bestView,
                     double& bestFloor)
{
    bestView = bestFloor = 1e30;
    for (int32_t round = 0; round < rounds; round++) {
        bestView = std::min(bestView, TimeCalls(WallSeconds, renders, [&](int64_t) { view(); }) / renders);
        bestFloor = std::min(bestFloor, TimeCalls(WallSeconds, renders, [&](int64_t) { floor(); }) / renders);
    }
}

// The main of a map view benchmark: started again under Xvfb when there is
// no X server, the editor's modules up and data/ mounted, then for 10^4
// and 10^5 polys a Bench opened, measure(bench, polys) run and the bench
// closed. 1 when a window could not open.
template<class Bench, class Measure>
int RunMapViewBenches(int argc, char** argv, const char* name, Measure&& measure)
{
    RunUnderXvfbWhenHeadless(argc, argv);
    DropXvfbMarker(argc, argv);
    EditorBenchModules modules;
    GetVfs()->Mount(String::StringFromCStr(SOURCE_DIR "/data"), String(), String(), nullptr, false);
    int status = 0;
    for (int32_t polys : {10000, 100000}) {
        Bench bench;
        if (!bench.Open()) {
            std::fprintf(stderr, "%s: needs an X server with OpenGL and data/shaders/Editor\n", name);
            status = 1;
            bench.Close();
            break;
        }
        measure(bench, polys);
        bench.Close();
    }
    return status;
}

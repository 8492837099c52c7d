// What the map view benchmarks draw through: a GLX window with a back
// buffer of the widget's size on Mesa, the GUI's 32-byte command buffer
// and the views' 60-byte one, and a GUI context of that size to hold the
// view.
#pragma once

#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "editor/views/EditorCommandBuffer.h"
#include "tests/Render/Linux/GlTestWindow.h"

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
        return true;
    }

    // The caller drops its views, maps and GPU objects first.
    void Close()
    {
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
};

// The map views on Mesa: a GL device with a back buffer of the window's
// size, the engine classes and the game data mounted, the GUI's 32-byte
// command buffer and the views' 60-byte one, a GUI context with a pixel
// projection and an empty map, and the raw frame read back for a model.
#pragma once

#include "tests/Render/Linux/DeviceFixture.h"

#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"

#include <fstream>
#include <vector>
#include <string>

class MapViewGlTest : public DeviceTest {
protected:
    void SetUpWindow(int32_t width, int32_t height)
    {
        DeviceTest::SetUp();
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
        ASSERT_TRUE(GetVfs()->Mount(String::StringFromCStr(GAME_DATA_DIR), String(), String(), nullptr, false));
        UseBackBuffer(width, height);
        guiBuffer = new CommandBuffer();
        guiBuffer->SetDevice(device.get(), false);
        sceneBuffer = new EditorCommandBuffer();
        sceneBuffer->SetDevice(device.get(), false);
        gui = new GuiContext(false);
        gui->Init(guiBuffer.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->SetSize(width, height);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(width), float(height), -1, 1));
        map = new EdMap(nullptr, nullptr);
    }
    void TearDown() override
    {
        gui = nullptr;
        map = nullptr;
        sceneBuffer = nullptr;
        guiBuffer = nullptr;
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
        DeviceTest::TearDown();
    }

    // One editor frame on the window: each view updates and renders what
    // was asked, then the GUI buffer clears the window and blits them.
    template<class View>
    void Frame(const std::vector<View*>& views)
    {
        for (View* view : views) {
            view->OnUpdate(0.016f);
            view->RenderIfDirty();
        }
        guiBuffer->BeginFrame(false);
        guiBuffer->SetClearColor(0xff000000u);
        guiBuffer->Clear(kClearColor);
        guiBuffer->SetDepthTest(0);
        for (View* view : views)
            view->Draw(guiBuffer.Get());
        ASSERT_TRUE(guiBuffer->EndFrame(false));
    }

    // The back buffer as raw 0xAARRGGBB words, rows top-down, in the file.
    void WriteFrame(const std::string& path, int32_t width, int32_t height)
    {
        Image::Bitmap pixels;
        EXPECT_TRUE(device->ReadFrameBufferPixels(0, 0, width, height, pixels));
        std::ofstream raw(path, std::ios::binary);
        for (int32_t y = 0; y < height; y++)
            raw.write(reinterpret_cast<const char*>(pixels.Row(y)), width * 4);
    }

    RefPtr<CommandBuffer> guiBuffer;
    RefPtr<EditorCommandBuffer> sceneBuffer;
    RefPtr<GuiContext> gui;
    RefPtr<EdMap> map;
};

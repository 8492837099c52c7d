// Lintrel's resolution scaling on Mesa under Xvfb: the application opens its
// window, builds the main window from its data archive and draws one frame;
// the GUI picture (read from the off-screen frame buffer) and the window are
// written out and a numpy model of the blit checks every window pixel. At
// whole-number scales the blit is a plain stretch; at 150 % it is the
// supersampling program.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Lintrel/LintrelApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Image/Bitmap.h"
#include "Gui/GuiUpscale.h"
#include "Lintrel/LintrelConfig.h"
#include "Lintrel/LintrelStartup.h"
#include "Render/RenderDevice.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"
#include "tests/Support/PpmFile.h"
#include "tests/Support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int32_t kWindowWidth = 600;
constexpr int32_t kWindowHeight = 400;

class LintrelBlit : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        KeepSystemLibGL();
        app = new LintrelApp(Array<String>());
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        ASSERT_TRUE(app->OpenWindow(kWindowWidth, kWindowHeight, kLintrelWindowFlags, "Lintrel", 0));
        // The program mounts its archive from its own folder; the test's
        // folder has none, so the built one is mounted first.
        ASSERT_TRUE(GetVfs()->Mount(String::StringFromCStr(LINTREL_DAT), String(), String(), nullptr, false));
        cv_resolution_scale_percent.value = GetParam();
        cv_resolution_scale_sharpen.value = 1;
    }
    void TearDown() override
    {
        if (app)
            app->Release();
    }

    TempFolder folder;
    LintrelApp* app = nullptr;
};

TEST_P(LintrelBlit, WindowMatchesTheModelOfTheBlit)
{
    const int32_t percent = GetParam();
    app->CreateMainWindow();
    ASSERT_NE(app->device, nullptr);
    ASSERT_TRUE(app->frameBuffer);
    app->SetSize(kWindowWidth, kWindowHeight);
    app->RequestRedraw();
    app->BeginFrame();
    app->Tick(0.016f);
    ASSERT_TRUE(app->ShouldRender());

    RenderDevice* device = app->device;
    Image::Bitmap window, gui;
    device->BindFrameBuffer(nullptr);
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWindowWidth, kWindowHeight, window));
    device->BindFrameBuffer(app->frameBuffer.Get());
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, app->frameBufferWidth, app->frameBufferHeight, gui));
    device->BindFrameBuffer(nullptr);
    EXPECT_EQ(app->frameBufferWidth, GuiExtent(kWindowWidth, percent));

    const std::string guiPath = folder.Path("gui.ppm"), windowPath = folder.Path("window.ppm");
    ASSERT_TRUE(WritePpm(guiPath, gui));
    ASSERT_TRUE(WritePpm(windowPath, window));
    const std::string command = std::string(PYTHON3) + " " + BLIT_MODEL + " " + guiPath + " " + windowPath + " " +
                                std::to_string(percent) + " " + std::to_string(cv_resolution_scale_sharpen.value);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

INSTANTIATE_TEST_SUITE_P(Scales, LintrelBlit, ::testing::Values(100, 150, 200));

} // namespace

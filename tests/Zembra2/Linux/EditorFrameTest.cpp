// The editor's frame on Mesa under Xvfb: the application opens its window
// (a 3.2 context, as the program asks for), runs the whole start-up on the
// game data and draws one frame. The GUI picture (read from the GUI render
// target) and the window are written out and a numpy model of the blit
// (nearest sampling) checks every window pixel: a plain stretch at whole multiples of 100 %,
// the upscale program (with and without sharpening) otherwise. A second
// frame with nothing changed draws nothing.
// gtest first: Xlib defines macros that clash with its names.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiUpscale.h"
#include "Image/Bitmap.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Zembra2/app/EditorRules.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Gui/Edit.h"
#include "Gui/ProgressDialog.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"
#include "tests/Support/PpmFile.h"
#include "tests/Support/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include <unistd.h>

extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_resolution_scale_sharpen;

namespace {

constexpr int32_t kWindowWidth = 900;
constexpr int32_t kWindowHeight = 600;

// (percent, sharpen)
class EditorFrame : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {
protected:
    void SetUp() override
    {
        KeepSystemLibGL();
        savedPercent = cv_resolution_scale_percent.value;
        savedSharpen = cv_resolution_scale_sharpen.value;
        app = new EditorApp();
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        OpenGLWrapper::SetGLVersion(3, 2);
        ASSERT_TRUE(app->OpenWindow(kWindowWidth, kWindowHeight, kEditorWindowFlags, "Zembra 2", 0));
        ASSERT_TRUE(GetVfs()->Mount(String::StringFromCStr(GAME_DATA_DIR), String(), String(), nullptr, false));
        cv_resolution_scale_percent.value = std::get<0>(GetParam());
        cv_resolution_scale_sharpen.value = std::get<1>(GetParam());
    }
    void TearDown() override
    {
        if (app) {
            app->OnShutdown();
            app->Release();
        }
        OpenGLWrapper::SetGLVersion(2, 1);
        cv_resolution_scale_percent.value = savedPercent;
        cv_resolution_scale_sharpen.value = savedSharpen;
    }

    TempFolder folder;
    EditorApp* app = nullptr;
    int32_t savedPercent = 0, savedSharpen = 0;
};

TEST_P(EditorFrame, WindowMatchesTheModelOfTheBlitAndIdleFramesDrawNothing)
{
    const int32_t percent = std::get<0>(GetParam());
    app->OnEnterMainLoop();
    ASSERT_NE(app->device, nullptr);
    ASSERT_TRUE(app->guiFrameBuffer);
    ASSERT_TRUE(app->upscaleProgram);
    EXPECT_EQ(app->guiWidth, GuiExtent(kWindowWidth, percent));
    EXPECT_EQ(app->guiHeight, GuiExtent(kWindowHeight, percent));
    for (int32_t i = 0; i < 3; i++) {
        app->RequestRedraw();
        app->BeginFrame();
        app->Tick(0.016f);
    }
    ASSERT_TRUE(app->ShouldRender());

    RenderDevice* device = app->device;
    Image::Bitmap window, gui;
    device->BindFrameBuffer(nullptr);
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWindowWidth, kWindowHeight, window));
    device->BindFrameBuffer(app->guiFrameBuffer.Get());
    ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, app->guiWidth, app->guiHeight, gui));
    device->BindFrameBuffer(nullptr);

    const std::string guiPath = folder.Path("gui.ppm"), windowPath = folder.Path("window.ppm");
    ASSERT_TRUE(WritePpm(guiPath, gui));
    ASSERT_TRUE(WritePpm(windowPath, window));
    const std::string command = std::string(PYTHON3) + " " + EDITOR_BLIT_MODEL + " " + BLIT_MODEL + " " + guiPath + " " + windowPath + " " +
                                std::to_string(percent) + " " + std::to_string(cv_resolution_scale_sharpen.value);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // Nothing changes: after the frames the GUI asked for, the loop presents
    // nothing more.
    for (int32_t i = 0; i < 10; i++) {
        app->BeginFrame();
        app->Tick(0.016f);
    }
    app->BeginFrame();
    EXPECT_FALSE(app->ShouldRender());
}

// The start-up's wiring: a material chosen in the browser becomes the
// map's current material and goes onto the selection; the panels exist.
TEST_P(EditorFrame, StartUpWiresTheBrowsersAndPanels)
{
    app->OnEnterMainLoop();
    ASSERT_TRUE(app->currentMap);
    ASSERT_EQ(app->maps.Count(), 1);
    ASSERT_TRUE(app->materialBrowser && app->console && app->progressDialog && app->mapInfoWindow);
    ASSERT_TRUE(app->particleBrowser && app->soundBrowser && app->reverbBrowser && app->modelBrowser);
    for (MapView* view : app->views)
        EXPECT_NE(view, nullptr);
    EXPECT_FALSE(app->console->IsVisible());
    EXPECT_FALSE(app->progressDialog->IsVisible());

    EdMap* map = app->currentMap.Get();
    EdPoly square;
    const Geom::Vec3 corners[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    square.Build(4, corners, EdPoly::kPlaneEpsilon);
    const int32_t other = map->FindOrAddMaterial(String::StringFromCStr("textures/sample/floor"));
    square.materialIndex = other;
    map->AddPoly(0, square, true);
    map->SelectPoly(0, 0, false);
    BrowserItem item;
    item.text = String::StringFromCStr("textures/sample/wall");
    app->materialBrowser->OnPick.Invoke(app->materialBrowser, item);
    EXPECT_STREQ(map->currentMaterial.CStr(), "textures/sample/wall");
    const int32_t chosen = map->Brush(0).polys[0].materialIndex;
    EXPECT_NE(chosen, other);
    EXPECT_EQ(chosen, map->FindOrAddMaterial(item.text));

    // A picker writes its choice into the edit that opened it, which fires
    // its delegates, and closes.
    Edit* edit = new Edit();
    app->gui->GetRoot()->AddChild(edit, 0.0f, -1);
    int32_t changes = 0, commits = 0;
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([&changes](Edit*) { changes++; });
    edit->OnAccept = Delegate<void(Edit*)>::FromLambda([&commits](Edit*) { commits++; });
    app->pickTarget = edit;
    app->materialPicker->SetVisible(true);
    app->materialPicker->OnPick.Invoke(app->materialPicker, item);
    EXPECT_STREQ(edit->text.CStr(), "textures/sample/wall");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(app->pickTarget, nullptr);
    EXPECT_FALSE(app->materialPicker->IsVisible());
    EXPECT_EQ(app->materialPicker->style, kDialogResizable | kDialogMovable | kDialogCloseButton);
}

// The folder watcher on the game folder's asset folders: a burst of writes
// in "materials" reloads the materials once.
TEST_P(EditorFrame, AssetFolderChangeReloadsMaterialsOnce)
{
    if (std::get<0>(GetParam()) != 100)
        GTEST_SKIP() << "one scale is enough";
    TempFolder game;
    for (const char* name : {"materials", "shaders", "textures", "models"})
        ASSERT_TRUE(CreateFolder(game.PathString(name)));
    String previous = GetCurrentFolder();
    ASSERT_TRUE(SetCurrentFolder(game.FolderString()));
    app->OnEnterMainLoop();
    SetCurrentFolder(previous);
    ASSERT_TRUE(app->watcher.IsActive());
    for (int32_t i = 0; i < 3; i++)
        TempFolder::WriteText(game.Path("materials/new" + std::to_string(i) + ".mat"), "");
    // Time for the watcher to see the whole burst before the first frame.
    usleep(300000);
    // The watcher thread reports in its own time: frames run until the
    // reload happened (or a generous number of frames passed).
    for (int32_t frame = 0; frame < 500 && app->materialReloads == 0; frame++) {
        app->BeginFrame();
        app->Tick(0.016f);
        usleep(10000);
    }
    EXPECT_EQ(app->materialReloads, 1);
    for (int32_t frame = 0; frame < 20; frame++) {
        app->BeginFrame();
        app->Tick(0.016f);
        usleep(10000);
    }
    EXPECT_EQ(app->materialReloads, 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, EditorFrame,
                         ::testing::Values(std::make_tuple(100, 1), std::make_tuple(150, 1), std::make_tuple(150, 0),
                                           std::make_tuple(200, 1)));

} // namespace

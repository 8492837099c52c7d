// A menu bar on the X11 application's window under Xvfb, driven by XTest:
// a click drops a menu down, resting on an item opens its submenu after half
// a second of frames, and a click on the submenu's item runs the bound
// action once and closes every menu. The GUI draws into a recording device
// (its menus learn their row rects from drawing) with the project's skin.
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

using MenuApp = GuiX11TestApp;

} // namespace

TEST(MenuOnX11Window, ClickHoverAndClickRunTheActionOnceAndCloseEveryMenu)
{
    ImageInit();
    const String dataFolder = S((std::string(GUI_TEST_SCRIPTS) + "/../../../data").c_str()).GetNormalizedPath();
    ASSERT_TRUE(GetVfs()->Mount(dataFolder, String(), String(), nullptr, false));
    {
        // Declared before the application, whose GUI draws with it, so that
        // it outlives the GUI also when an assertion leaves early.
        GuiTestDevice device;
        MenuApp app;
        ASSERT_TRUE(OpenFocusedWindow(app, 0, 320, 240));
        RefPtr<CommandBuffer> cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        app.gui = new GuiContext(false);
        GuiContext* gui = app.gui.Get();
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->SetSize(320, 240);
        ASSERT_TRUE(gui->LoadSkin(S("gui/Skin.default/Skin.txt")));
        gui->defaultFont = gui->GetFont(S("label"));
        ASSERT_NE(gui->defaultFont, nullptr);

        int32_t exports = 0;
        Action exportObj;
        exportObj.name = S("export_obj");
        exportObj.text = S("As OBJ");
        exportObj.OnTrigger = Delegate<void()>::FromLambda([&exports] { exports++; });
        gui->AddAction(exportObj);

        RefPtr<Menu> exportMenu = new Menu();
        exportMenu->AddItem("export_obj");
        RefPtr<Menu> file = new Menu();
        file->AddItem("New", "");
        file->AddItem("Export", "", "", exportMenu.Get());
        RefPtr<MenuBar> bar = new MenuBar();
        bar->AddMenu(S("File"), file.Get());
        gui->GetRoot()->AddChild(bar.Get(), 0.0f, -1);
        bar->SetSize(320, bar->GetLayoutSize().height);

        // One frame of 50 ms per round: input, update, draw.
        auto runFrames = [&](const std::function<bool()>& done, int32_t rounds = 400) {
            for (int32_t i = 0; i < rounds; i++) {
                SyncAndPump(app);
                gui->Update(0.05f);
                cb->Reset(false);
                cb->BeginFrame(false);
                gui->Render();
                if (done())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return false;
        };
        auto moveTo = [&](int32_t x, int32_t y) {
            XTestFakeMotionEvent(app.GetDisplay(), DefaultScreen(app.GetDisplay()), x, y, CurrentTime);
        };
        auto click = [&] {
            XTestFakeButtonEvent(app.GetDisplay(), 1, True, CurrentTime);
            XTestFakeButtonEvent(app.GetDisplay(), 1, False, CurrentTime);
        };
        auto rowCentre = [](Menu* menu, int32_t item, int32_t* x, int32_t* y) {
            const Image::Rect screen = menu->GetScreenRect(), row = menu->hitRects[item];
            *x = screen.x + row.x + row.width / 2;
            *y = screen.y + row.y + row.height / 2;
        };

        const Image::Rect title = bar->itemRects[0];
        moveTo(title.x + title.width / 2, title.y + title.height / 2);
        ASSERT_TRUE(runFrames([&] { return bar->hover == 0; }));
        click();
        ASSERT_TRUE(runFrames([&] { return bar->open == 0 && file->hitRects.Count() == 2; }));

        int32_t x = 0, y = 0;
        rowCentre(file.Get(), 1, &x, &y);
        moveTo(x, y);
        ASSERT_TRUE(runFrames([&] { return file->highlight == 1; }));
        ASSERT_TRUE(runFrames([&] { return exportMenu->IsVisible() && exportMenu->hitRects.Count() == 1; }));
        EXPECT_GE(file->submenuTimer, Menu::kSubmenuDelay);

        rowCentre(exportMenu.Get(), 0, &x, &y);
        moveTo(x, y);
        ASSERT_TRUE(runFrames([&] { return exportMenu->highlight == 0; }));
        click();
        ASSERT_TRUE(runFrames([&] { return exports > 0; }));
        runFrames([] { return false; }, 10);  // anything still queued would run now
        EXPECT_EQ(exports, 1);
        EXPECT_FALSE(gui->IsMenuOpen());
        EXPECT_EQ(bar->open, -1);
        EXPECT_FALSE(file->IsVisible());
        EXPECT_FALSE(exportMenu->IsVisible());
        app.gui = nullptr;
    }
    GetVfs()->Unmount(dataFolder);
    ImageShutdown();
}

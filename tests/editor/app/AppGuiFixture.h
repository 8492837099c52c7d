// An editor application without a window: its GUI on the recording device of
// the GUI tests, 800 x 600, and the fixture's map as the current map. The
// page tests build their panels on its root.
// Include after gtest: the X11 headers behind the application define names
// it uses.
#pragma once

#include "editor/app/EditorApp.h"

#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/editor/map/EdMapFixture.h"

class AppGuiTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        app = new EditorApp();
        app->AddRef();
        guiCommands = new CommandBuffer();
        guiCommands->SetDevice(&device, false);
        app->gui = new GuiContext(false);
        app->gui->Init(guiCommands.Get(), nullptr, nullptr);
        app->gui->SetSize(800, 600);
        app->guiWidth = 800;
        app->guiHeight = 600;
        app->currentMap = map;
    }
    void TearDown() override
    {
        app->currentMap = nullptr;
        app->console = nullptr;
        app->gui = nullptr;
        guiCommands = nullptr;
        app->Release();
        EdMapTest::TearDown();
    }

    GuiTestDevice device;
    RefPtr<CommandBuffer> guiCommands;
    EditorApp* app = nullptr;
};

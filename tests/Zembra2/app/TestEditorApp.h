// The editor application with its GUI on the recording device of the GUI
// tests, 800 x 600, without a window or a map: what the application
// fixtures build on.
// Include after gtest: the X11 headers behind the application define names
// it uses.
#pragma once

#include "Zembra2/app/EditorApp.h"

#include "Gui/GuiContext.h"
#include "editor/map/EdMap.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"

struct TestEditorApp {
    EditorApp* Create()
    {
        app = new EditorApp();
        app->AddRef();
        guiCommands = new CommandBuffer();
        guiCommands->SetDevice(&device, false);
        app->gui = new GuiContext(false);
        app->gui->Init(guiCommands.Get(), nullptr, nullptr);
        app->gui->SetSize(800, 600);
        app->guiWidth = 800;
        app->guiHeight = 600;
        return app;
    }
    // Runs what the main thread still had queued, lets go of the fixture's
    // maps and deletes the GUI before the application.
    void Destroy()
    {
        if (!app)
            return;
        app->DrainMainThreadQueue();
        app->currentMap = nullptr;
        app->maps.Clear();
        app->clipboardMap = nullptr;
        app->console = nullptr;
        app->gui = nullptr;
        guiCommands = nullptr;
        app->Release();
        app = nullptr;
    }

    GuiTestDevice device;
    RefPtr<CommandBuffer> guiCommands;
    EditorApp* app = nullptr;
};

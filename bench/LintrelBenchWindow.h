// Lintrel's main window on the GUI tests' recording device, for the Lintrel
// benchmarks: the application, its GUI context at 1280 x 800 and the main
// layout, with the configuration kept in the given folder. Main thread only.
#pragma once

#include "Gui/BoxLayout.h"
#include "Gui/GuiContext.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"

#include <string>

struct LintrelBenchWindow {
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    LintrelApp* app = nullptr;
    // Run the application's shutdown (the debugger's goodbye) before release.
    bool shutDown = false;

    LintrelBenchWindow(const std::string& folder, bool layOut)
    {
        app = new LintrelApp(Array<String>());
        app->AddRef();
        SetConfigFolder(String::StringFromChars(folder.data(), int32_t(folder.size())));
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> context = new GuiContext(false);
        context->Init(cb.Get(), nullptr, nullptr);
        context->SetSize(1280, 800);
        app->gui = context.Get();
        app->gui->AddRef();
        app->BuildMainLayout(1280, 800);
        if (layOut)
            app->mainLayout->Layout();
    }
    ~LintrelBenchWindow()
    {
        if (shutDown)
            app->OnShutdown();
        app->DrainMainThreadQueue();
        app->Release();
    }
};

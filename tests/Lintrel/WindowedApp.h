// Lintrel's application with its main window built on a device-less GUI (no
// X server, no OpenGL), for the tests of the debugger panels and messages.
// The settings folder is a temporary one; the settings the window reads are
// put back when the object goes.
#pragma once

// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Core/IO/FileSystem.h"
#include "Gui/GuiContext.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/TempFolder.h"

#include <string>

class WindowedApp {
public:
    explicit WindowedApp(const char* watches = "", bool viewer = false)
    {
        Array<String> args;
        if (viewer)
            args.Add(String::StringFromCStr("-view"));
        app = new LintrelApp(args);
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        savedWatches = cv_watches.value;
        cv_watches.value = String::StringFromCStr(watches);
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> context = new GuiContext(false);
        context->Init(cb.Get(), nullptr, nullptr);
        context->softwareCursor = false;
        context->SetSize(1000, 700);
        app->gui = context.Get();
        app->gui->AddRef();
        app->CreateMainWindow();
    }
    ~WindowedApp()
    {
        app->OnShutdown();
        app->DrainMainThreadQueue();
        app->Release();
        cb = nullptr;
        cv_watches.value = savedWatches;
    }
    WindowedApp(const WindowedApp&) = delete;
    WindowedApp& operator=(const WindowedApp&) = delete;

    static String Text(const std::string& text) { return String::StringFromChars(text.data(), int32_t(text.size())); }
    static std::string Std(const String& text) { return std::string(text.CStr(), size_t(text.Length())); }

    void Handle(const std::string& message) { app->HandleDebuggerMessage(Text(message)); }

    TempFolder folder;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    LintrelApp* app = nullptr;
    String savedWatches;
};

// The window fixture of the Lintrel tests, for the debugger's panels and
// messages: text helpers, the panels read back as lines, and a bounded wait
// on the main-thread queue. The debugger link is stopped before the
// application goes.
#pragma once

// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Core/Threads/Thread.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ListBox.h"
#include "Lintrel/LintrelConfig.h"
#include "tests/Lintrel/FakeGame.h"
#include "tests/Lintrel/LintrelWindowFixture.h"

#include <functional>
#include <string>
#include <vector>

namespace DebuggerTest {

inline String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

inline std::string Std(const String& text)
{
    return std::string(text.CStr(), size_t(text.Length()));
}

inline std::vector<std::string> LinesOf(CodeEdit* edit)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < edit->GetLineCount(); i++)
        lines.push_back(Std(edit->GetLine(i)));
    return lines;
}

inline std::vector<std::string> ItemsOf(ListBox* list)
{
    std::vector<std::string> items;
    for (int32_t i = 0; i < list->GetItemCount(); i++)
        items.push_back(Std(list->GetItemText(i)));
    return items;
}

// Runs the main thread's queue until the condition holds; false after five
// seconds, so a broken peer cannot hang a test.
inline bool DrainUntil(LintrelApp* app, const std::function<bool()>& done)
{
    for (int32_t pass = 0; pass < 1000; pass++) {
        app->DrainMainThreadQueue();
        if (done())
            return true;
        Thread::Sleep(5);
    }
    return false;
}

// Starts the loopback game and points Lintrel's debugger settings at it; both
// ends compress or neither does. Net must be started.
inline bool StartGameForLintrel(FakeGame& game, bool compressed)
{
    if (!game.Start(compressed))
        return false;
    cv_debug_ip.value = String::StringFromCStr("127.0.0.1");
    cv_debug_port.value = game.Port();
    cv_debug_compress.value = compressed ? 1 : 0;
    return true;
}

} // namespace DebuggerTest

class DebuggerWindowTest : public LintrelWindowTest {
protected:
    void TearDown() override
    {
        if (app)
            app->OnShutdown();
        LintrelWindowTest::TearDown();
    }
    void Handle(const std::string& message) { app->HandleDebuggerMessage(DebuggerTest::Text(message)); }
};

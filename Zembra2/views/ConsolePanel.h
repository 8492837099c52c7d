// ConsolePanel: the editor's console dialog ("Console:"). Shows the program
// log while it is written, starting from the engine console's kept lines,
// and offers a command line with a few diagnostic commands of its own
// (heap, temp, pool, samples, resources, names, help); every non-empty
// command line also goes to the owner through OnCommand.
//
// Threads: OnLogMessage runs on whichever thread logs. It only appends to
// the kept lines under linesMutex (the recursive Core mutex) and sets the
// changed flag; the output view is touched only by OnUpdate on the main
// thread, at most once per frame and only while the panel is visible.
// At most kMaxLines lines are kept, the newest; older ones are dropped.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Diag/Log.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"

#include <cstdint>

class CodeEdit;
class Edit;
class VertLayout;

class ConsolePanel : public Dialog {
public:
    // The engine console keeps as many.
    static constexpr int32_t kMaxLines = 10000;

    ConsolePanel();
    ~ConsolePanel() override;
    void OnUpdate(float seconds) override;
    // Lines from other threads wake no one: a shown console looks for them
    // a few times a second.
    float NextUpdateDue() override;
    void SetSize(int32_t w, int32_t h) override;

    // From the log, any thread. Splits the text at CR and LF, drops empty
    // parts and keeps the rest. The level is not used.
    void OnLogMessage(int32_t level, const String& text);
    // The command Edit's Enter: runs a built-in command when the whole text
    // is one (exact, case-sensitive), then hands the text to OnCommand.
    void ExecuteCommand();
    // The "Clear" button: drops every kept line (not the engine console's).
    void Clear();

    // A copy of the kept lines, oldest first.
    Array<String> GetLines();

    Delegate<void(const String&)> OnCommand;
    // A double click on a line of the output: the line's text.
    Delegate<void(const String&)> OnLineActivated;
    Log::Callback logCallback;
    CodeEdit* output;
    VertLayout* bodyLayout;
    Edit* commandEdit;
    Mutex linesMutex;
    Array<String> lines;  // guarded by linesMutex
    bool changed;         // guarded by linesMutex

private:
    void RunBuiltIn(const String& command);
    // A press of the left button in the output: a second one on the same
    // line within kDoubleClickMs activates that line.
    void OnOutputClick();
    static constexpr uint32_t kDoubleClickMs = 500;
    uint32_t lastClickTime = 0;
    int32_t lastClickLine = -1;
};

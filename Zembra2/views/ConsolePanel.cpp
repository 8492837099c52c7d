// ConsolePanel: construction, the kept lines, the output view and the
// built-in commands.
#include "Zembra2/views/ConsolePanel.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Containers/Pool.h"
#include "Core/Memory/Heap.h"
#include "Core/Text/Name.h"
#include "Core/Time/Timer.h"
#include "Core/Threads/TempStorage.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Zembra2/views/BrowserDialog.h"
#include "engine/startup/EngineConsole.h"
#include "engine/world/Runtime.h"

#include <utility>

// Drops the oldest lines beyond the limit in one move, so a burst of
// messages costs one shift of the array, not one per line.
static void KeepNewest(Array<String>& lines, int32_t limit)
{
    // With 10003 lines and a limit of 10000, excess is 3: entry 3 moves to 0, entry 4 to 1, and so
    // on up to 10002 to 9999. The source is always ahead of the target, so no line is overwritten
    // before it has moved.
    const int32_t excess = lines.Count() - limit;
    if (excess <= 0)
        return;
    for (int32_t i = 0; i < limit; i++)
        lines[i] = std::move(lines[i + excess]);
    lines.Resize(limit);
}

ConsolePanel::ConsolePanel() : output(nullptr), bodyLayout(nullptr), commandEdit(nullptr), changed(false)
{
    // Recursive, so a thread that already holds the lock can take it again, which would happen if
    // a call made under it wrote to the log and came back through OnLogMessage.
    linesMutex.InitRecursive(true);
    SetTitle(String::StringFromCStr("Console:"));
    SetStyle(BrowserDialog::kBrowserStyle);
    bodyLayout = new VertLayout(4, 4);
    body->AddChild(bodyLayout, 0.0f, -1);

    output = new CodeEdit();
    output->flags |= kWidgetReadOnly;
    output->OnMouseButtonEvent = Delegate<void(CodeEdit*, int32_t)>::FromLambda([this](CodeEdit*, int32_t button) {
        if (button == 1)
            OnOutputClick();
    });
    bodyLayout->AddChild(output, 1.0f, -1);

    HorzLayout* row = new HorzLayout(4, 4);
    // A negative size is a fixed number of pixels and a positive one a share of the rest, so the
    // output above takes whatever this 24-pixel row leaves.
    bodyLayout->AddChild(row, -24.0f, -1);
    row->AddChild(MakeBrowserLabel("Command:"), 1.0f, -1);
    commandEdit = new Edit();
    // A command runs on Enter only: clicking elsewhere keeps the line.
    commandEdit->SetCommitOnFocusLoss(false);
    commandEdit->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit*) { ExecuteCommand(); });
    row->AddChild(commandEdit, 4.0f, -1);
    row->AddChild(MakeBrowserSpacer(), -24.0f, -1);
    Button* clear = new Button();
    clear->SetText("Clear");
    clear->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Clear(); });
    row->AddChild(clear, 1.0f, -1);
    row->AddChild(MakeBrowserSpacer(), -24.0f, -1);

    if (Console* engineConsole = Console::Get()) {
        // This fills lines without the lock, which is fine only because the log callback is not
        // registered yet and no other thread can reach the panel.
        lines = engineConsole->GetLines();
        KeepNewest(lines, kMaxLines);
    }
    logCallback.BindMethod(this, &ConsolePanel::OnLogMessage);
    changed = true;
    // Registered last: from here on another thread may call OnLogMessage, which needs the mutex,
    // the lines and the changed flag to be set up.
    Log::AddCallback(logCallback);
}

ConsolePanel::~ConsolePanel()
{
    // Must come first, because the callback locks linesMutex and appends to lines, and both are
    // torn down below.
    Log::RemoveCallback(logCallback);
    lines.Clear();
    linesMutex.Destroy();
}

void ConsolePanel::SetSize(int32_t w, int32_t h)
{
    Dialog::SetSize(w, h);
    LayoutDialogBody(this, bodyLayout);
}

void ConsolePanel::OnLogMessage(int32_t, const String& text)
{
    MutexLock lock(&linesMutex);
    // The text "a\r\n\r\nb" adds two lines, "a" and "b"; the trim below runs once after all the
    // parts are in.
    for (String& part : text.SplitCStr("\r\n", false))
        lines.Add(std::move(part));
    KeepNewest(lines, kMaxLines);
    changed = true;
}

void ConsolePanel::OnUpdate(float seconds)
{
    Dialog::OnUpdate(seconds);
    // Returning before the flag is read keeps it set, so lines that arrive while the panel is
    // hidden appear on the first update after it is shown.
    if (!IsVisible())
        return;
    MutexLock lock(&linesMutex);
    if (!changed)
        return;
    // Cleared under the same lock that covers the copy, so a message logged just afterwards sets
    // the flag again and is picked up by the next update.
    changed = false;
    output->SetLines(lines);
    // The newest line is the one to read: the view follows the cursor,
    // which the new text puts at its end.
    output->EnsureCursorVisible(false);
}

float ConsolePanel::NextUpdateDue()
{
    static constexpr float kLinePoll = 0.1f;
    return IsVisible() ? std::min(kLinePoll, Dialog::NextUpdateDue()) : Dialog::NextUpdateDue();
}

void ConsolePanel::OnOutputClick()
{
    // The press has already put the cursor where the click landed.
    int32_t line = output->cursor.line;
    uint32_t now = GetMilliseconds();
    // The unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 it gives 32.
    bool second = line == lastClickLine && now - lastClickTime <= kDoubleClickMs;
    // An activated line is forgotten, so a third quick click starts a new pair instead of
    // activating the line again.
    lastClickLine = second ? -1 : line;
    lastClickTime = now;
    if (second && line >= 0 && line < output->GetLineCount() && OnLineActivated.IsBound())
        OnLineActivated(output->GetLine(line));
}

void ConsolePanel::Clear()
{
    // Only the kept lines go here; the output view empties when the next visible OnUpdate sees the
    // flag.
    MutexLock lock(&linesMutex);
    lines.Clear();
    changed = true;
}

Array<String> ConsolePanel::GetLines()
{
    MutexLock lock(&linesMutex);
    return lines;
}

void ConsolePanel::ExecuteCommand()
{
    // A copy, because the field is emptied before the text is used below.
    const String command = commandEdit->text;
    if (command.IsEmpty())
        return;
    commandEdit->SetText(String());
    RunBuiltIn(command);
    OnCommand(command);
}

struct ConsoleHelpEntry {
    const char* command;
    const char* description;
};

// The last five are the owner's map commands.
static const ConsoleHelpEntry kConsoleHelp[] = {
    {"help or list", "this help"},
    {"heap", "show global heap stats"},
    {"temp", "show temporary storage stats"},
    {"pool", "show pool allocator stats"},
    {"resources", "show GPU resource stats"},
    {"samples", "show sample stats"},
    {"names", "show allocated unique names"},
    {"check", "check map for errors"},
    {"save_lmaps", "debug export lightmaps as png"},
    {"save_old_lmaps", "debug export lightmaps as png (plain diffuse only)"},
    {"navmesh", "rebuild navmesh"},
    {"brushes", "show map brush info"},
};

static void PrintHelp()
{
    Log::Printf("help:");
    Log::Printf("------------------------------------");
    for (const ConsoleHelpEntry& entry : kConsoleHelp)
        Log::Printf("%20s | %s", entry.command, entry.description);
    Log::Printf("%s", "");
}

static void PrintNames()
{
    NameTable* table = NameTable::Global();
    if (!table)
        return;
    const int32_t count = table->GetCount();
    for (int32_t i = 1; i < count; i++)
        Log::Printf("#%d: %s", i, table->GetText(Name(uint64_t(uint32_t(i)))).CStr());
    Log::Printf("number of names: %d", count);
}

void ConsolePanel::RunBuiltIn(const String& command)
{
    // Text that matches none of these names prints nothing here; ExecuteCommand passes it to the
    // owner either way.
    if (command.EqualsCStr("heap")) {
        Heap::Process().PrintStats();
        Log::Printf("Heap valid: %d\n", Heap::Process().Validate() ? 1 : 0);
    } else if (command.EqualsCStr("temp")) {
        TempStorage::PrintStats();
    } else if (command.EqualsCStr("pool")) {
        Pool::PrintStats(true);
    } else if (command.EqualsCStr("samples")) {
        Engine::Runtime* runtime = Engine::GetRuntime();
        if (runtime && runtime->audio)
            runtime->audio->PrintSampleStats();
    } else if (command.EqualsCStr("resources")) {
        GuiContext* context = GetGuiContext();
        // Each link may be absent, and then the command prints nothing.
        RenderDevice* device = context && context->commandBuffer ? context->commandBuffer->device : nullptr;
        if (device && device->registry)
            Log::Printf("number of resources: %d", device->registry->GetCount());
    } else if (command.EqualsCStr("names")) {
        PrintNames();
    } else if (command.EqualsCStr("list") || command.EqualsCStr("help")) {
        PrintHelp();
    }
}

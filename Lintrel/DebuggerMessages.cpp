// The game's messages on Lintrel's side: the dispatcher that tests a message
// against the names the game sends, in their fixed order, and one handler per
// message. Main thread only; requests go out by the link's send rule.
//
// A message too short for its handler is ignored, so a truncated or damaged
// message from the game changes nothing. Panels are null until the main
// window is built; their handlers then only update the application's state.
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/LintrelApp.h"

#include "Core/Threads/MainThreadHooks.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeText.h"
#include "Gui/CodeEdit/SyntaxHighlighter.h"
#include "Gui/ListBox.h"

namespace msg = DebugLinkMessages;

static const char* const kInternalScriptPath = "*internal";
static const char* const kDisassemblyPath = "*disassembly";

// A run of fields as the lines of a panel.
static Array<String> FieldRange(const msg::Message& message, int32_t first, int32_t end)
{
    Array<String> lines;
    for (int32_t i = first; i < end && i < message.FieldCount(); i++)
        lines.Add(message.Field(i));
    return lines;
}

static void ShowPanelLines(CodeEdit* panel, const Array<String>& lines)
{
    if (!panel)
        return;
    panel->SetLines(lines);
    panel->GotoLine(1, 1);
}

String LintrelApp::FormatErrorLine(const String& file, int32_t line, int32_t column, const String& text, int32_t level)
{
    if (level < 0)
        return String::Printf("[err] %s [%d:%d %s]", text.CStr(), line, column, file.CStr());
    return String::Printf("[warn %d] %s [%d:%d %s]", level, text.CStr(), line, column, file.CStr());
}

void LintrelApp::HandleProjectFolder(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 1)
        return;
    projectFolder = message.Field(0).GetNormalizedPath();
}

void LintrelApp::HandleDebugOutput(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 1 || !outputPanel)
        return;
    outputPanel->AppendLine(message.Field(0));
}

void LintrelApp::HandleClearErrors()
{
    if (currentDocument)
        currentDocument->ClearMarkers();
    if (errorsPanel)
        errorsPanel->SetText(String());
}

void LintrelApp::HandleError(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 5)
        return;
    const String& file = message.Field(0);
    int32_t line = message.Number(1);
    int32_t column = message.Number(2);
    const String& description = message.Field(3);
    int32_t level = message.Number(4);
    if (currentDocument && currentDocument->GetPath().Equals(file))
        currentDocument->AddMarker(line, column, description, level);
    if (errorsPanel)
        errorsPanel->AppendLine(FormatErrorLine(file, line, column, description, level));
}

// The text of a file the game read for a tab that asked for it; the tab
// shows it read-only.
void LintrelApp::HandleFileAnswer(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 1)
        return;
    String path = message.Field(0);
    Array<String> lines = FieldRange(message, 1, message.FieldCount());
    bool crlf = false;
    for (int32_t i = 0; i < lines.Count(); i++) {
        if (lines[i].EndsWithChar('\r')) {
            lines[i].Erase(lines[i].Length() - 1, 1);
            crlf = true;
        }
    }
    for (int32_t i = 0; i < documents.Count(); i++) {
        CodeEdit* document = documents[i];
        if (!document->GetPath().Equals(path))
            continue;
        document->SetLines(lines);
        document->GotoLine(1, 1);
        document->SetFlags(kWidgetReadOnly);
        if (crlf)
            document->SetLineEndingValue(kLineEndingCrLf);
    }
}

// The internal script and the disassembly open in a read-only tab of their
// own. In viewer mode, where a new empty tab is not offered, the tab is made
// by path; a document the user has open is never written over.
void LintrelApp::ShowGameText(const char* path, const Array<String>& lines, bool scriptHighlighter)
{
    CodeEdit* before = currentDocument;
    String name = String::StringFromCStr(path);
    if (viewer)
        CreateTab(name);
    else
        NewTab();
    if (currentDocument && currentDocument != before) {
        currentDocument->SetFlags(kWidgetReadOnly);
        currentDocument->SetPath(name);
        if (scriptHighlighter)
            currentDocument->SetHighlighter(new CodeHighlighter());
        currentDocument->SetLines(lines);
        currentDocument->GotoLine(1, 1);
        activeFile = name;
    }
    UpdateStatusLabels();
    UpdateStatusBar();
}

void LintrelApp::HandleInternalScript(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    ShowGameText(kInternalScriptPath, message.fields, true);
}

void LintrelApp::HandleDisassembly(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    ShowGameText(kDisassemblyPath, message.fields, false);
}

// A new game (or the same one again) names its files: the documents of the
// old session close first, a modified one asking to be saved.
void LintrelApp::HandleFileList(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    Array<CodeEdit*> open = documents;
    for (int32_t i = 0; i < open.Count(); i++)
        CloseTab(open[i]);
    FillFileList(message.fields);
}

void LintrelApp::HandleGotoDefinition(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 3)
        return;
    OpenFile(message.Field(0), false);
    if (currentDocument)
        currentDocument->GotoLine(message.Number(1), message.Number(2));
}

static void RaiseWindow(LintrelApp* app)
{
    app->Activate();
}

// The game stopped a context: it becomes the active one, its line is shown
// and marked, and the state the panels show is asked for.
void LintrelApp::HandleDebugBreak(const String& text)
{
    msg::Message message;
    msg::Split(text, true, message);
    if (message.FieldCount() < 3)
        return;
    activeContext = message.Field(0);
    int32_t line = message.Number(1);
    OpenFile(message.Field(2), false);
    if (currentDocument) {
        currentDocument->GotoLine(line, 1);
        currentDocument->SetCurrentLine(line);
        link.stopped.store(1);
    }
    {
        MutexLock lock(&link.connectionMutex);
        link.Send(msg::kGetContexts);
        link.Send(msg::kGetGlobals);
        link.Send(msg::GetCallStackRequest(activeContext));
    }
    MainThreadHooks::Post.Invoke(Delegate<void()>::FromLambda([this]() { RaiseWindow(this); }));
}

// A context runs again; only the active one clears the stop and its mark.
void LintrelApp::HandleDebugContinue(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    if (message.FieldCount() < 1)
        return;
    link.stopped.store(0);
    if (!message.Field(0).Equals(activeContext))
        return;
    activeContext = String();
    if (currentDocument)
        currentDocument->SetCurrentLine(-1);
}

void LintrelApp::HandleContexts(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    if (!contextsList)
        return;
    contextsList->Clear();
    for (int32_t i = 0; i < message.FieldCount(); i++)
        contextsList->AddItem(message.Field(i), String(), String(), i);
    contextsList->SetSelected(contextsList->FindItem(activeContext), true);
}

void LintrelApp::HandleGlobals(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    ShowPanelLines(globalsPanel, message.fields);
}

static int32_t FindField(const msg::Message& message, const char* marker)
{
    for (int32_t i = 0; i < message.FieldCount(); i++)
        if (message.Field(i).EqualsCStr(marker))
            return i;
    return -1;
}

// Locals, the current object and the call stack of the active context, in
// sections that start with marker lines. The This panel keeps its text when
// the answer has no this-section (a free function).
void LintrelApp::HandleCallStack(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    int32_t locals = FindField(message, msg::kLocalsMarker);
    int32_t self = FindField(message, msg::kThisMarker);
    int32_t stack = FindField(message, msg::kCallStackMarker);
    int32_t localsEnd = self >= 0 && self < stack ? self : stack;
    if (locals < localsEnd)
        ShowPanelLines(localsPanel, FieldRange(message, locals + 1, localsEnd));
    if (localsEnd < stack)
        ShowPanelLines(thisPanel, FieldRange(message, localsEnd + 1, stack));
    if (callstackList) {
        callstackList->Clear();
        if (stack >= 0) {
            for (int32_t i = stack + 1; i < message.FieldCount(); i++)
                callstackList->AddItem(message.Field(i), String(), String(), i - stack - 1);
            callstackList->SetSelected(0, true);
        }
    }
    RefreshWatches();
}

void LintrelApp::HandleInvalidBreakpoint(const String& text)
{
    msg::Message message;
    msg::Split(text, false, message);
    if (message.FieldCount() < 2)
        return;
    int32_t line = message.Number(1);
    for (int32_t i = 0; i < documents.Count(); i++)
        if (documents[i]->GetPath().Equals(message.Field(0)))
            documents[i]->SetBreakpointValid(line, false);
}

void LintrelApp::HandleDebuggerMessage(const String& message)
{
    switch (msg::ClassifyAnswer(message)) {
    case msg::Answer::ProjectFolder: HandleProjectFolder(message); break;
    case msg::Answer::DebugOutput: HandleDebugOutput(message); break;
    case msg::Answer::ClearErrors: HandleClearErrors(); break;
    case msg::Answer::Error: HandleError(message); break;
    case msg::Answer::File: HandleFileAnswer(message); break;
    case msg::Answer::InternalScript: HandleInternalScript(message); break;
    case msg::Answer::Disassembly: HandleDisassembly(message); break;
    case msg::Answer::GetFiles: HandleFileList(message); break;
    case msg::Answer::GotoDefinition: HandleGotoDefinition(message); break;
    case msg::Answer::DebugBreak: HandleDebugBreak(message); break;
    case msg::Answer::DebugContinue: HandleDebugContinue(message); break;
    case msg::Answer::GetContexts: HandleContexts(message); break;
    case msg::Answer::GetGlobals: HandleGlobals(message); break;
    case msg::Answer::Quit: RequestClose(); break;
    case msg::Answer::GetCallStack: HandleCallStack(message); break;
    case msg::Answer::InvalidBreakpoint: HandleInvalidBreakpoint(message); break;
    default: break;
    }
}

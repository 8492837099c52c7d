// The debugger commands: the Debug actions and their requests, go to
// definition, and the value tooltips shown while the game is stopped.
// Main thread only. Requests go out by the link's send rule (connection
// mutex held, sent only when a socket exists); the handlers do not test the
// link themselves, because their actions are enabled only while connected.
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/DebuggerCommands.h"

#include "Gui/Action.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Lintrel/LintrelApp.h"

namespace msg = DebugLinkMessages;

// Rules ---------------------------------------------------------------------------------------

bool HasGameDefinitions(const String& path)
{
    if (path.EqualsCStr("*internal"))
        return true;
    String extension = path.GetExtension();
    return extension.EqualsCStr("script") || extension.EqualsCStr("orq") || extension.EqualsCStr("orlim");
}

static bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool IsMemberPathByte(char c)
{
    return IsAsciiAlnum(c) || c == '.' || c == ':' || c == '_';
}

bool FindHoverExpression(const String& line, int32_t character, String* expression)
{
    *expression = String();
    if (character < 1 || character > line.CharCount())
        return false;
    int32_t at = line.ByteOffsetOfChar(character - 1);
    const char* text = line.CStr();
    if (!IsAsciiAlnum(text[at]))
        return false;
    int32_t start = at;
    while (start > 0 && IsMemberPathByte(text[start - 1]))
        start--;
    int32_t end = at;
    while (end < line.Length() && IsAsciiAlnum(text[end]))
        end++;
    *expression = line.Mid(start, end - start);
    return true;
}

String CutHoverText(const String& text)
{
    if (text.CharCount() <= kHoverTextLimit)
        return text;
    return String::ConcatStringCStr(text.Mid(0, text.ByteOffsetOfChar(kHoverTextLimit)), kHoverSnipText);
}

// Commands ------------------------------------------------------------------------------------

void LintrelApp::BreakAll()
{
    link.Send(msg::kBreakAll);
}

void LintrelApp::ViewDisassembly()
{
    link.Send(msg::kDisassemble);
}

// The flag drops first, so no value tooltip shows stale values meanwhile.
void LintrelApp::ResumeAll()
{
    link.stopped.store(0);
    link.Send(msg::kResumeAll);
}

void LintrelApp::StepOver()
{
    link.Send(msg::StepOverRequest(activeContext));
}

void LintrelApp::StepInto()
{
    link.Send(msg::StepIntoRequest(activeContext));
}

void LintrelApp::StepOut()
{
    link.Send(msg::StepOutRequest(activeContext));
}

void LintrelApp::ContinueContext()
{
    link.Send(msg::ContinueContextRequest(activeContext));
}

// The mark and the request are independent: the game keeps its own set and
// toggles it too, so the request goes out whether the mark came or went.
void LintrelApp::ToggleBreakpointAtCursor()
{
    if (!currentDocument)
        return;
    int32_t line = currentDocument->cursor.line + 1;
    currentDocument->ToggleBreakpoint(line);
    link.Send(msg::ToggleBreakpointRequest(currentDocument->GetPath(), line));
}

void LintrelApp::DeleteAllBreakpoints()
{
    for (int32_t i = 0; i < documents.Count(); i++)
        documents[i]->ClearBreakpoints();
    link.Send(msg::kDeleteAllBreakpoints);
}

void LintrelApp::ReloadScripts()
{
    link.Send(msg::kReloadScripts);
}

// The document fires its own notification, which reaches GotoDefinition.
void LintrelApp::GotoDefinitionAtCursor()
{
    if (currentDocument)
        currentDocument->RequestGotoDefinition();
}

void LintrelApp::GotoDefinition(CodeEdit* document, int32_t character, int32_t line)
{
    String path = document->GetPath();
    if (HasGameDefinitions(path))
        link.Send(msg::GotoDefinitionRequest(path, character, line));
}

void LintrelApp::ShowHoverValue(CodeEdit* document, int32_t character, int32_t line)
{
    document->SetTooltip(String());
    if (link.stopped.load() == 0)
        return;
    if (line < 1 || line > document->GetLineCount())
        return;
    String expression;
    if (!FindHoverExpression(document->GetLine(line - 1), character, &expression))
        return;
    String value = EvaluateWatch(expression, false);
    String display = EvaluateWatch(expression, true);
    if (value.EqualsCStr("?"))
        return;
    document->SetTooltip(CutHoverText(display));
    if (gui)
        gui->tooltipTimer = kHoverTooltipTimer;
}

// Actions -----------------------------------------------------------------------------------

struct DebugActionHandler {
    const char* name;
    void (LintrelApp::*handler)();
};

static const DebugActionHandler kDebugActionHandlers[] = {
    {"break_all", &LintrelApp::BreakAll},
    {"goto_definition", &LintrelApp::GotoDefinitionAtCursor},
    {"view_disassembly", &LintrelApp::ViewDisassembly},
    {"resume_all", &LintrelApp::ResumeAll},
    {"step_over", &LintrelApp::StepOver},
    {"step_into", &LintrelApp::StepInto},
    {"step_out", &LintrelApp::StepOut},
    {"toggle_breakpoint", &LintrelApp::ToggleBreakpointAtCursor},
    {"delete_all_breakpoints", &LintrelApp::DeleteAllBreakpoints},
    {"continue_context", &LintrelApp::ContinueContext},
    {"reload_scripts", &LintrelApp::ReloadScripts},
};

// The shortcuts name their action, so the registered copy found by name is
// the one a key fires.
void LintrelApp::BindDebugActions()
{
    if (!gui)
        return;
    LintrelApp* app = this;
    for (const DebugActionHandler& row : kDebugActionHandlers) {
        Action* action = gui->GetRoot()->FindAction(String::StringFromCStr(row.name));
        if (!action)
            continue;
        void (LintrelApp::*handler)() = row.handler;
        action->OnTrigger = Delegate<void()>::FromLambda([app, handler]() { (app->*handler)(); });
    }
}

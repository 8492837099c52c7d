// Lintrel's commands: every action registered on the GUI root, with its
// text, shortcut, enabled and checked rules and handler, and the menu bar
// that names them. Global actions fire even while a document or an edit
// field holds the keyboard focus; the others only when the key reaches the
// root. The GUI refreshes the rules every update, so they stay cheap.
// Main thread only.
#include "Lintrel/LintrelApp.h"

#include "Gui/BoxLayout.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Lintrel/LintrelConfig.h"

namespace {

// The condition is picked per table row and becomes a delegate in EnabledWhen, so a new value
// needs a case there; without one it falls to the default branch and counts as enabled.
enum EnableRule : int32_t {
    kAlways,
    kWithDocument,  // a document is active
    kConnected,     // the debugger link is up
};

// RegisterRows turns the two real rules into IsChecked delegates; kNeverChecked leaves that
// delegate unset.
enum CheckRule : int32_t {
    kNeverChecked,
    kToolbarShown,
    kWhitespaceShown,
};

using Handler = void (*)(LintrelApp* app);

// One row of the command table. editing: left out in viewer mode.
struct CommandRow {
    // The key that BuildMenuBar lists and that debugger handlers bind to, so a rename has to be
    // made there too.
    const char* name;
    const char* text;
    const char* shortcut;
    bool global;
    bool editing;
    EnableRule rule;
    // Null in the debugger rows; RegisterRows then leaves OnTrigger unset.
    Handler trigger;
    // Last and defaulted, so that only the rows with a check mark need to spell it out.
    CheckRule checked = kNeverChecked;
};

struct ValueRow {
    const char* name;
    const char* text;
    // The code handed to the document's setter and compared with its getter; it is independent of
    // the row's position.
    int32_t value;
};

// These three pass currentDocument on without a null check and rely on their rows' kWithDocument
// rule for there being one.
void SaveActive(LintrelApp* app) { app->SaveDocument(app->currentDocument); }
void SaveActiveAs(LintrelApp* app) { app->SaveAs(app->currentDocument); }
void SaveActiveCopy(LintrelApp* app) { app->SaveCopyAs(app->currentDocument); }

void FocusTabFilter(LintrelApp* app)
{
    if (app->tabFilterEdit)
        app->tabFilterEdit->SetFocus();
}

// A flag-1 setting changed: tell its listeners and write it a minute later.
void StoreSetting(LintrelApp* app, IntCVar& variable, int32_t value)
{
    // The value is stored before the listeners run, so a listener that reads the variable sees the
    // new setting. Nothing compares old and new: choosing the current value again still notifies
    // and schedules a save.
    variable.value = value;
    variable.onChange.Invoke();
    app->ScheduleConfigSave();
}

void ToggleToolbar(LintrelApp* app)
{
    if (!app->toolbarRow)
        return;
    // The new state comes from the row's real visibility, which the check mark reads as well, and
    // not from the stored setting; the setting follows the widget here.
    bool show = !app->toolbarRow->IsVisible();
    app->toolbarRow->SetVisible(show);
    StoreSetting(app, cv_show_toolbar, show ? 1 : 0);
    // Showing or hiding the row changes the space left for its neighbours, so the layout is run
    // again after the switch.
    if (app->mainLayout)
        app->mainLayout->Layout();
}

void ToggleWhitespace(LintrelApp* app)
{
    // Unlike the toolbar, this toggles from the setting itself: 0 becomes 1 and any other value
    // becomes 0. The result is then pushed into every open document, since each holds its own
    // display flag.
    bool show = cv_show_whitespace.value == 0;
    StoreSetting(app, cv_show_whitespace, show ? 1 : 0);
    for (int32_t i = 0; i < app->documents.Count(); i++)
        app->documents[i]->SetShowWhitespace(show);
}

// Columns are name, text, shortcut, global, editing, enable rule, handler and an optional check
// rule. The lambdas capture nothing, which is what lets them convert to the plain function pointer
// Handler.
const CommandRow kFileRows[] = {
    {"New", "New", "Ctrl+N", true, true, kAlways, [](LintrelApp* app) { app->NewTab(); }},
    {"Toggle fullscreen", "Toggle fullscreen", "Alt+F12", true, false, kAlways,
     [](LintrelApp* app) { app->ToggleFullscreen(); }},
    {"Filter tabs", "Filter tabs", "Alt+F", true, false, kAlways, FocusTabFilter},
    {"Open", "Open", "Ctrl+O", true, false, kAlways, [](LintrelApp* app) { app->OpenFileDialog(); }},
    {"Show toolbar", "Show toolbar", "", false, false, kAlways, ToggleToolbar, kToolbarShown},
    {"Show whitespace", "Show whitespace", "", false, false, kAlways, ToggleWhitespace, kWhitespaceShown},
    {"Save", "Save", "Ctrl+S", false, true, kWithDocument, SaveActive},
    {"Save as", "Save as", "", false, true, kWithDocument, SaveActiveAs},
    {"Save copy as", "Save copy as", "", false, true, kWithDocument, SaveActiveCopy},
    {"Save all", "Save all", "", false, true, kWithDocument, [](LintrelApp* app) { app->SaveAll(); }},
    {"Close", "Close", "", false, false, kWithDocument, [](LintrelApp* app) { app->CloseCurrentTab(); }},
    {"Close all but this", "Close all but this", "", false, false, kWithDocument,
     [](LintrelApp* app) { app->CloseAllButCurrent(); }},
    {"Close all", "Close all", "", false, false, kWithDocument, [](LintrelApp* app) { app->CloseAll(); }},
    {"Exit", "Exit", "", false, false, kAlways, [](LintrelApp* app) { app->RequestClose(); }},
};

// Rows are in display order, not value order: the first row carries 1 and the second 0. Sorting or
// inserting rows is harmless as long as each keeps its value.
const ValueRow kLineEndingRows[] = {
    {"DOS EOL", "Win/DOS line endings (CR LF)", 1},
    {"Unix EOL", "Unix line endings (LF)", 0},
    {"Mac EOL", "Mac (old) line endings (CR)", 2},
};

const ValueRow kEncodingRows[] = {
    {"UTF-8", "Encode as UTF-8", 0},
    {"UTF-8 BOM", "Encode as UTF-8 with BOM", 1},
    {"UTF-16LE", "Encode as UTF-16 little endian", 2},
    {"UTF-16LE BOM", "Encode as UTF-16 little endian with BOM", 3},
    {"UTF-16BE", "Encode as UTF-16 big endian", 4},
    {"UTF-16BE BOM", "Encode as UTF-16 big endian with BOM", 5},
};

// Each number yields an action named after it, 125 giving "125%". The UI Scale menu spells those
// names out by hand, so a percentage added here also needs an entry there.
const int32_t kScalePercents[] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400};

// Handlers are the debugger commands'; they bind them by name.
const CommandRow kDebugRows[] = {
    {"break_all", "Break all", "", false, false, kConnected, nullptr},
    {"goto_definition", "Goto definition", "F12", false, false, kConnected, nullptr},
    {"view_disassembly", "View disassembly", "", false, false, kConnected, nullptr},
    {"resume_all", "Resume all", "", false, false, kConnected, nullptr},
    {"step_over", "Step over", "F10", true, false, kConnected, nullptr},
    {"step_into", "Step into", "F11", true, false, kConnected, nullptr},
    {"step_out", "Step out", "Shift+F11", true, false, kConnected, nullptr},
    {"toggle_breakpoint", "Toggle breakpoint", "F9", true, false, kConnected, nullptr},
    {"delete_all_breakpoints", "Delete all breakpoints", "", true, false, kConnected, nullptr},
    {"continue_context", "Continue (active context)", "F5", true, false, kConnected, nullptr},
    {"reload_scripts", "Reload scripts", "", true, false, kConnected, nullptr},
};

// The returned delegate looks at the app each time it is asked, so the answer follows tab switches
// and link changes. It holds the raw app pointer, which must stay valid as long as the action
// does.
Delegate<bool()> EnabledWhen(LintrelApp* app, EnableRule rule)
{
    switch (rule) {
    case kWithDocument: return Delegate<bool()>::FromLambda([app]() { return app->currentDocument != nullptr; });
    case kConnected: return Delegate<bool()>::FromLambda([app]() { return app->link.IsConnected(); });
    default: return Delegate<bool()>::FromLambda([]() { return true; });
    }
}

void NameAction(Action& action, const char* name, const char* text)
{
    action.name = String::StringFromCStr(name);
    action.text = String::StringFromCStr(text);
}

void RegisterRows(LintrelApp* app, const CommandRow* rows, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const CommandRow& row = rows[i];
        // The mode is tested once, at registration. In viewer mode these actions do not exist at
        // all, so their shortcuts are absent too, and a later change of the flag would not bring
        // them back.
        if (row.editing && app->viewer)
            continue;
        Action action;
        NameAction(action, row.name, row.text);
        action.shortcut = String::StringFromCStr(row.shortcut);
        action.globalShortcut = row.global;
        action.IsEnabled = EnabledWhen(app, row.rule);
        // A missing toolbar row reads as unchecked, in line with ToggleToolbar doing nothing in
        // that case.
        if (row.checked == kToolbarShown)
            action.IsChecked = Delegate<bool()>::FromLambda([app]() { return app->toolbarRow && app->toolbarRow->IsVisible(); });
        else if (row.checked == kWhitespaceShown)
            action.IsChecked = Delegate<bool()>::FromLambda([]() { return cv_show_whitespace.value != 0; });
        // The function pointer is copied into the lambda, so the delegate does not refer back to
        // the table row or the loop's local variables.
        if (Handler trigger = row.trigger)
            action.OnTrigger = Delegate<void()>::FromLambda([app, trigger]() { trigger(app); });
        app->gui->AddAction(action);
    }
}

// "Undo %s" / "Redo %s" with the step the active document would take back
// or repeat; written only when it changes.
void RegisterHistoryAction(LintrelApp* app, const char* name, const char* icon, const char* shortcut, bool redo)
{
    Action action;
    NameAction(action, name, name);
    action.icon = String::StringFromCStr(icon);
    action.shortcut = String::StringFromCStr(shortcut);
    // One function serves both directions: redo is captured by value and selects the matching
    // query, call and step name in the three delegates. Each fetches currentDocument anew, because
    // the active tab can change or vanish after registration.
    action.IsEnabled = Delegate<bool()>::FromLambda([app, redo]() {
        CodeEdit* document = app->currentDocument;
        return document && (redo ? document->CanRedo() : document->CanUndo());
    });
    action.OnTrigger = Delegate<void()>::FromLambda([app, redo]() {
        CodeEdit* document = app->currentDocument;
        if (document && redo)
            document->Redo();
        else if (document)
            document->Undo();
    });
    // The lambda keeps name as a bare pointer and uses it on every update, so callers must pass
    // text that outlives the action, such as the string literals in RegisterActions. With a step
    // called "Paste" the result is "Undo Paste".
    action.OnUpdate = Delegate<void(Action*)>::FromLambda([app, name, redo](Action* self) {
        CodeEdit* document = app->currentDocument;
        String step = !document ? String() : redo ? document->GetRedoName() : document->GetUndoName();
        String text = String::Printf("%s %s", name, step.CStr());
        // The text and the tooltip are compared separately, so one that was changed elsewhere is
        // corrected even when the other already matches.
        if (!(self->text == text))
            self->text = text;
        if (!(self->tooltip == text))
            self->tooltip = text;
    });
    app->gui->AddAction(action);
}

// A line-ending or encoding choice: an undoable change of the active
// document that reaches the file at its next save.
void RegisterDocumentValues(LintrelApp* app, const ValueRow* rows, int32_t count, bool encoding)
{
    for (int32_t i = 0; i < count; i++) {
        Action action;
        NameAction(action, rows[i].name, rows[i].text);
        // Copied out of the row so that the delegates capture a plain number.
        int32_t value = rows[i].value;
        action.IsEnabled = EnabledWhen(app, kWithDocument);
        // The encoding flag decides which property the value belongs to, since the codes overlap:
        // 0 is LF in one table and UTF-8 in the other. Without a document no choice is checked.
        action.IsChecked = Delegate<bool()>::FromLambda([app, value, encoding]() {
            CodeEdit* document = app->currentDocument;
            return document && (encoding ? document->GetEncoding() : document->GetLineEnding()) == value;
        });
        action.OnTrigger = Delegate<void()>::FromLambda([app, value, encoding]() {
            CodeEdit* document = app->currentDocument;
            if (!document)
                return;
            if (encoding)
                document->SetEncoding(value);
            else
                document->SetLineEnding(value);
            // Refreshed after the setter so that the labels can pick up the new choice; focus then
            // goes back to the document, so typing can continue after a menu click.
            app->UpdateStatusLabels();
            document->SetFocus();
        });
        app->gui->AddAction(action);
    }
}

void RegisterScaleActions(LintrelApp* app)
{
    for (int32_t percent : kScalePercents) {
        String name = String::Printf("%d%%", percent);
        Action action;
        action.name = name;
        action.text = name;
        // Compares for equality, so a setting outside the list, for example 110, leaves every
        // scale entry unchecked.
        action.IsChecked = Delegate<bool()>::FromLambda([percent]() { return cv_resolution_scale_percent.value == percent; });
        // The setting must be stored before OnResize is called with the unchanged window size,
        // otherwise the resize would still find the old percentage.
        action.OnTrigger = Delegate<void()>::FromLambda([app, percent]() {
            StoreSetting(app, cv_resolution_scale_percent, percent);
            // The frame buffer is made again for the new scale.
            app->OnResize(app->GetWidth(), app->GetHeight());
        });
        app->gui->AddAction(action);
    }
    Action sharpen;
    NameAction(sharpen, "ui_scale_sharpen", "Sharpen");
    // Available only at fractional scales: 150 % 100 is 50 and enables it, while 200 % 100 is 0
    // and disables it. The check mark is independent and keeps showing the stored choice while the
    // entry is disabled.
    sharpen.IsEnabled = Delegate<bool()>::FromLambda([]() { return cv_resolution_scale_percent.value % 100 != 0; });
    sharpen.IsChecked = Delegate<bool()>::FromLambda([]() { return cv_resolution_scale_sharpen.value != 0; });
    sharpen.OnTrigger = Delegate<void()>::FromLambda(
        [app]() { StoreSetting(app, cv_resolution_scale_sharpen, cv_resolution_scale_sharpen.value ? 0 : 1); });
    app->gui->AddAction(sharpen);
}

// A menu from a list of action names; "|" is a separator and a leading "+"
// marks an entry left out in viewer mode.
Menu* MakeMenu(bool viewer, std::initializer_list<const char*> entries)
{
    Menu* menu = new Menu();
    for (const char* entry : entries) {
        // The plus sign is stripped before the separator test, so "+|" is a separator that viewer
        // mode drops. In the File menu this leaves Open, one separator, Close; a plain "|" there
        // would put two separators in a row.
        if (entry[0] == '+') {
            if (viewer)
                continue;
            entry++;
        }
        // Only a string of exactly one bar counts, so an action name may begin with that
        // character.
        if (entry[0] == '|' && entry[1] == 0)
            menu->AddSeparator();
        else
            menu->AddItem(entry);
    }
    return menu;
}

}  // namespace

void LintrelApp::RegisterActions()
{
    // Without a GUI root nothing is registered and the debugger binding below is skipped as well.
    if (!gui)
        return;
    RegisterRows(this, kFileRows, int32_t(sizeof kFileRows / sizeof kFileRows[0]));
    RegisterHistoryAction(this, "Undo", "undo", "Ctrl+Z", false);
    RegisterHistoryAction(this, "Redo", "redo", "Ctrl+Y", true);
    // The same condition guards the Encoding menu in BuildMenuBar; the two must agree, or the menu
    // would name actions that were never registered. Undo and Redo are registered in both modes,
    // though their menu is left out for a viewer.
    if (!viewer) {
        RegisterDocumentValues(this, kLineEndingRows, int32_t(sizeof kLineEndingRows / sizeof kLineEndingRows[0]), false);
        RegisterDocumentValues(this, kEncodingRows, int32_t(sizeof kEncodingRows / sizeof kEncodingRows[0]), true);
    }
    RegisterScaleActions(this);
    RegisterRows(this, kDebugRows, int32_t(sizeof kDebugRows / sizeof kDebugRows[0]));
    // Has to come after the debugger rows are registered, because it finds those actions by name.
    BindDebugActions();
}

// Entries are action names, not display texts: "DOS EOL" is listed here while its action carries
// the longer wording. An action may appear in several menus, as Close does under File and View.
void LintrelApp::BuildMenuBar(MenuBar* bar)
{
    bar->AddMenu(String::StringFromCStr("File"),
                 MakeMenu(viewer, {"+New", "Open", "+Save", "+Save as", "+Save copy as", "+|", "+Save all", "|", "Close",
                                   "Close all but this", "Close all", "|", "Exit"}));
    if (!viewer) {
        bar->AddMenu(String::StringFromCStr("Edit"), MakeMenu(viewer, {"Undo", "Redo"}));
        bar->AddMenu(String::StringFromCStr("Encoding"),
                     MakeMenu(viewer, {"DOS EOL", "Unix EOL", "Mac EOL", "|", "UTF-8", "UTF-8 BOM", "UTF-16LE",
                                       "UTF-16LE BOM", "UTF-16BE", "UTF-16BE BOM"}));
    }
    bar->AddMenu(String::StringFromCStr("UI Scale"),
                 MakeMenu(viewer, {"100%", "125%", "150%", "175%", "200%", "225%", "250%", "300%", "350%", "400%",
                                   "ui_scale_sharpen"}));
    bar->AddMenu(String::StringFromCStr("View"),
                 MakeMenu(viewer, {"Show toolbar", "|", "Show whitespace", "|", "Close", "Close all but this",
                                   "Close all", "|", "Toggle fullscreen"}));
    bar->AddMenu(String::StringFromCStr("Debug"),
                 MakeMenu(viewer, {"view_disassembly", "goto_definition", "|", "break_all", "resume_all",
                                   "toggle_breakpoint", "continue_context", "step_over", "step_into", "step_out", "|",
                                   "delete_all_breakpoints", "|", "reload_scripts"}));
}

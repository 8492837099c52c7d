// Lintrel's commands: the action table with texts, shortcuts and global
// flags, what is greyed when, the toggles and their settings, and the menus
// in normal and viewer mode.
#include "tests/Lintrel/LintrelWindowFixture.h"

#include "Gui/Menu.h"
#include "Platform/KeyNames.h"

namespace {

using ActionsTest = LintrelWindowTest;

// Drives the application's commands by name: a test starts the application in normal or viewer
// mode through the fixture, looks actions up in the root widget and compares what they show and do
// with expected values. Commands are fired by calling OnTrigger directly, or through the root's
// shortcut handling in the debug test, and the results are read from documents, settings and
// menus. An action's enabled, checked and text fields are stored values, so a test refreshes the
// action after changing the application and before reading them. Start has to run first, since the
// lookup goes through app->gui.
Action* Find(LintrelApp* app, const char* name)
{
    return app->gui->GetRoot()->FindAction(String::StringFromCStr(name));
}

// Every action refreshed as a GUI update would.
void Refresh(LintrelApp* app)
{
    Widget* root = app->gui->GetRoot();
    for (int32_t i = 0; i < root->actions.Count(); i++) {
        Action* action = root->actions.ValueAt(i).Get();
        // UpdateState brings enabled and checked up to date, and OnUpdate lets an action rewrite
        // its own text, as Undo does with its step name. Tests that read both kinds of field need
        // both calls after a change.
        action->UpdateState();
        action->OnUpdate(action);
    }
}

// A menu's entries as action names, "|" for separators.
std::vector<std::string> Entries(Menu* menu)
{
    // Turning separators into entries of the list lets one vector comparison cover order and
    // grouping together. The action name is read only for items that are not separators.
    std::vector<std::string> entries;
    for (int32_t i = 0; i < menu->items.Count(); i++)
        entries.push_back(menu->items[i]->separator ? "|" : menu->items[i]->actionName.CStr());
    return entries;
}

TEST_F(ActionsTest, TableOfActions)
{
    Start(false);
    struct Case { const char* name; const char* text; const char* shortcut; bool global; };
    // Twelve rows carry a shortcut, while the record count at the end of the test is 13, so one
    // more shortcut belongs to an action without a row. Adding or removing a shortcut means
    // changing that number too.
    const Case cases[] = {
        {"New", "New", "Ctrl+N", true},
        {"Toggle fullscreen", "Toggle fullscreen", "Alt+F12", true},
        {"Filter tabs", "Filter tabs", "Alt+F", true},
        {"Open", "Open", "Ctrl+O", true},
        {"Show toolbar", "Show toolbar", "", false},
        {"Show whitespace", "Show whitespace", "", false},
        {"Save", "Save", "Ctrl+S", false},
        {"Save as", "Save as", "", false},
        {"Save copy as", "Save copy as", "", false},
        {"Save all", "Save all", "", false},
        {"Close", "Close", "", false},
        {"Close all but this", "Close all but this", "", false},
        {"Close all", "Close all", "", false},
        {"Exit", "Exit", "", false},
        {"Redo", "Redo", "Ctrl+Y", false},
        {"DOS EOL", "Win/DOS line endings (CR LF)", "", false},
        {"Unix EOL", "Unix line endings (LF)", "", false},
        {"Mac EOL", "Mac (old) line endings (CR)", "", false},
        {"UTF-8", "Encode as UTF-8", "", false},
        {"UTF-8 BOM", "Encode as UTF-8 with BOM", "", false},
        {"UTF-16LE", "Encode as UTF-16 little endian", "", false},
        {"UTF-16LE BOM", "Encode as UTF-16 little endian with BOM", "", false},
        {"UTF-16BE", "Encode as UTF-16 big endian", "", false},
        {"UTF-16BE BOM", "Encode as UTF-16 big endian with BOM", "", false},
        {"125%", "125%", "", false},
        {"ui_scale_sharpen", "Sharpen", "", false},
        {"break_all", "Break all", "", false},
        {"goto_definition", "Goto definition", "F12", false},
        {"view_disassembly", "View disassembly", "", false},
        {"resume_all", "Resume all", "", false},
        {"step_over", "Step over", "F10", true},
        {"step_into", "Step into", "F11", true},
        {"step_out", "Step out", "Shift+F11", true},
        {"toggle_breakpoint", "Toggle breakpoint", "F9", true},
        {"delete_all_breakpoints", "Delete all breakpoints", "", true},
        {"continue_context", "Continue (active context)", "F5", true},
        {"reload_scripts", "Reload scripts", "", true},
    };
    for (const Case& c : cases) {
        Action* action = Find(app, c.name);
        // A missing name ends the test here, before the lines below would dereference a null
        // action.
        ASSERT_NE(action, nullptr) << c.name;
        EXPECT_STREQ(action->text.CStr(), c.text) << c.name;
        EXPECT_STREQ(action->shortcut.CStr(), c.shortcut) << c.name;
        EXPECT_EQ(action->globalShortcut, c.global) << c.name;
    }
    // Undo has no row above: its text follows the document's history and is compared in later
    // tests, so only the icon is checked here.
    EXPECT_STREQ(Find(app, "Undo")->icon.CStr(), "undo");
    EXPECT_STREQ(Find(app, "Redo")->icon.CStr(), "redo");
    // Every shortcut text parsed: one record per shortcut, none lost.
    EXPECT_EQ(app->gui->GetRoot()->shortcuts.Count(), 13);
}

TEST_F(ActionsTest, ViewerModeLeavesOutTheEditingCommands)
{
    Start(true);
    // In viewer mode these commands are not registered at all, so the lookup gives null; they are
    // not merely greyed.
    for (const char* name : {"New", "Save", "Save as", "Save copy as", "Save all", "DOS EOL", "Unix EOL", "Mac EOL",
                             "UTF-8", "UTF-8 BOM", "UTF-16LE", "UTF-16LE BOM", "UTF-16BE", "UTF-16BE BOM"})
        EXPECT_EQ(Find(app, name), nullptr) << name;
    for (const char* name : {"Open", "Close", "Exit", "Undo", "100%", "step_over"})
        EXPECT_NE(Find(app, name), nullptr) << name;

    MenuBar* bar = app->menuBar;
    // The count must hold before the loop indexes the menus. Normal mode has six; Edit and
    // Encoding are the two that drop out here.
    ASSERT_EQ(bar->menus.Count(), 4);
    const char* titles[] = {"File", "UI Scale", "View", "Debug"};
    for (int32_t i = 0; i < 4; i++)
        EXPECT_STREQ(bar->menus[i].label.CStr(), titles[i]);
    // Without New and the save commands, one separator goes as well: normal mode has three in this
    // menu, this one two, so no two separators stand side by side.
    EXPECT_EQ(Entries(bar->menus[0].menu.Get()),
              (std::vector<std::string>{"Open", "|", "Close", "Close all but this", "Close all", "|", "Exit"}));
}

TEST_F(ActionsTest, MenuBar)
{
    Start(false);
    MenuBar* bar = app->menuBar;
    // Ends the test on a wrong count, because the loop below indexes both the menus and the six
    // expected cases by position.
    ASSERT_EQ(bar->menus.Count(), 6);
    struct Case { const char* title; std::vector<std::string> entries; };
    const Case cases[] = {
        {"File", {"New", "Open", "Save", "Save as", "Save copy as", "|", "Save all", "|", "Close", "Close all but this",
                  "Close all", "|", "Exit"}},
        {"Edit", {"Undo", "Redo"}},
        {"Encoding", {"DOS EOL", "Unix EOL", "Mac EOL", "|", "UTF-8", "UTF-8 BOM", "UTF-16LE", "UTF-16LE BOM",
                      "UTF-16BE", "UTF-16BE BOM"}},
        {"UI Scale", {"100%", "125%", "150%", "175%", "200%", "225%", "250%", "300%", "350%", "400%", "ui_scale_sharpen"}},
        {"View", {"Show toolbar", "|", "Show whitespace", "|", "Close", "Close all but this", "Close all", "|",
                  "Toggle fullscreen"}},
        {"Debug", {"view_disassembly", "goto_definition", "|", "break_all", "resume_all", "toggle_breakpoint",
                   "continue_context", "step_over", "step_into", "step_out", "|", "delete_all_breakpoints", "|",
                   "reload_scripts"}},
    };
    for (int32_t i = 0; i < 6; i++) {
        EXPECT_STREQ(bar->menus[i].label.CStr(), cases[i].title);
        EXPECT_EQ(Entries(bar->menus[i].menu.Get()), cases[i].entries) << cases[i].title;
        // Every entry names a registered action.
        for (const std::string& entry : cases[i].entries) {
            // A separator has no action behind it, so looking up "|" would fail for a correct
            // menu.
            if (entry != "|") {
                EXPECT_NE(Find(app, entry.c_str()), nullptr) << entry;
            }
        }
    }
}

TEST_F(ActionsTest, DocumentCommandsAreGreyedWithoutADocument)
{
    Start(false);
    const char* withDocument[] = {"Save", "Save as", "Save copy as", "Save all", "Close", "Close all but this", "Close all",
                                  "DOS EOL", "Unix EOL", "Mac EOL", "UTF-8", "UTF-16BE BOM", "Undo", "Redo"};
    const char* always[] = {"New", "Open", "Exit", "Show toolbar", "Show whitespace", "Toggle fullscreen", "100%", "150%"};
    Refresh(app);
    for (const char* name : withDocument)
        EXPECT_FALSE(Find(app, name)->enabled) << name;
    for (const char* name : always)
        EXPECT_TRUE(Find(app, name)->enabled) << name;
    // With no document there is no step name, and the text keeps the blank that would come before
    // one: "Undo " and not "Undo".
    EXPECT_STREQ(Find(app, "Undo")->text.CStr(), "Undo ");

    app->NewTab();
    Refresh(app);
    // A fresh tab enables every command in the list except the two that need history, since
    // nothing has been typed yet. Save and Save all are enabled even though the tab is unchanged.
    for (const char* name : withDocument)
        EXPECT_EQ(Find(app, name)->enabled, std::string(name) != "Undo" && std::string(name) != "Redo") << name;
    Type(app->currentDocument, "abc");
    Refresh(app);
    EXPECT_TRUE(Find(app, "Undo")->enabled);
    // The typed "abc" goes back as one step: a single undo empties the document, and a single redo
    // further down restores the whole text.
    Find(app, "Undo")->OnTrigger();
    Refresh(app);
    EXPECT_TRUE(app->currentDocument->IsEmpty());
    EXPECT_TRUE(Find(app, "Redo")->enabled);
    Find(app, "Redo")->OnTrigger();
    EXPECT_STREQ(app->currentDocument->GetLine(0).CStr(), "abc");
}

// The step names follow the active document's history.
TEST_F(ActionsTest, UndoTextNamesTheStep)
{
    Start(false);
    app->NewTab();
    Type(app->currentDocument, "abc");
    Action* undo = Find(app, "Undo");
    // Only OnUpdate is needed here, as it writes both the text and the tooltip compared below.
    undo->OnUpdate(undo);
    String expected = String::Printf("Undo %s", app->currentDocument->GetUndoName().CStr());
    EXPECT_STREQ(undo->text.CStr(), expected.CStr());
    EXPECT_STREQ(undo->tooltip.CStr(), expected.CStr());
}

TEST_F(ActionsTest, DebugCommandsNeedTheGame)
{
    Start(false);
    int32_t fired = 0;
    const char* names[] = {"continue_context", "toggle_breakpoint", "step_over", "step_into", "step_out"};
    const char* keys[][2] = {{"F5", ""}, {"F9", ""}, {"F10", ""}, {"F11", ""}, {"F11", "Shift"}};
    // Replaces the real commands with a counter, so the test measures whether a key reaches its
    // action without sending anything to a game.
    for (const char* name : names)
        Find(app, name)->OnTrigger = Delegate<void()>::FromLambda([&fired]() { fired++; });
    Widget* root = app->gui->GetRoot();
    for (bool connected : {false, true}) {
        // The link's flag is set by hand, so no connection is needed; Refresh must follow, because
        // it carries the flag into the actions' enabled state.
        app->link.disconnected = connected ? 0 : 1;
        Refresh(app);
        fired = 0;
        for (int32_t i = 0; i < 5; i++) {
            EXPECT_EQ(Find(app, names[i])->enabled, connected) << names[i];
            // The modifier is held in the application's key state.
            if (keys[i][1][0])
                app->OnKey(KeyCodeFromName(keys[i][1]), true);
            // F11 stands for two commands, and the Shift state set just before tells them apart.
            // The release afterwards keeps Shift from leaking into the next key or pass.
            root->HandleShortcut(KeyCodeFromName(keys[i][0]), true, true);
            if (keys[i][1][0])
                app->OnKey(KeyCodeFromName(keys[i][1]), false);
        }
        // Disabled actions swallow their keys without firing, so the count stays 0 while
        // disconnected and reaches 5, one per key, once connected.
        EXPECT_EQ(fired, connected ? 5 : 0);
    }
}

TEST_F(ActionsTest, SharpenOnlyOffWholeHundreds)
{
    Start(false);
    Action* sharpen = Find(app, "ui_scale_sharpen");
    struct Case { int32_t percent; bool enabled; };
    for (const Case& c : {Case{100, false}, {200, false}, {300, false}, {400, false}, {125, true}, {150, true},
                          {175, true}, {225, true}, {250, true}, {350, true}}) {
        // Writes the setting directly instead of firing a scale action, which is why no
        // configuration save is pending after the loop.
        cv_resolution_scale_percent.value = c.percent;
        sharpen->UpdateState();
        EXPECT_EQ(sharpen->enabled, c.enabled) << c.percent;
    }
    EXPECT_FALSE(app->configSave.IsPending());
    // The last case left the scale at 350, so sharpening is enabled at this point. Firing it sets
    // the setting to 1 and, unlike the direct writes above, schedules a save.
    sharpen->OnTrigger();
    EXPECT_EQ(cv_resolution_scale_sharpen.value, 1);
    sharpen->UpdateState();
    EXPECT_TRUE(sharpen->checked);
    EXPECT_TRUE(app->configSave.IsPending());

    Action* scale = Find(app, "175%");
    scale->OnTrigger();
    EXPECT_EQ(cv_resolution_scale_percent.value, 175);
    scale->UpdateState();
    EXPECT_TRUE(scale->checked);
    // The scale actions behave as a radio group through the shared percentage: with 175 stored,
    // refreshing "100%" leaves it unchecked.
    Find(app, "100%")->UpdateState();
    EXPECT_FALSE(Find(app, "100%")->checked);
}

TEST_F(ActionsTest, TogglesStoreTheirSettings)
{
    Start(false);
    app->NewTab();
    Action* toolbar = Find(app, "Show toolbar");
    toolbar->UpdateState();
    EXPECT_TRUE(toolbar->checked);
    // One trigger has three effects to keep together: the row is hidden, the setting becomes 0 and
    // a configuration save is scheduled.
    toolbar->OnTrigger();
    EXPECT_FALSE(app->toolbarRow->IsVisible());
    EXPECT_EQ(cv_show_toolbar.value, 0);
    EXPECT_TRUE(app->configSave.IsPending());

    Action* whitespace = Find(app, "Show whitespace");
    whitespace->OnTrigger();
    EXPECT_EQ(cv_show_whitespace.value, 1);
    whitespace->UpdateState();
    EXPECT_TRUE(whitespace->checked);

    Find(app, "Filter tabs")->OnTrigger();
    EXPECT_TRUE(app->tabFilterEdit->HasFocus());
    Find(app, "New")->OnTrigger();
    // Two documents: the tab opened at the start of the test and the one New just added.
    EXPECT_EQ(app->documents.Count(), 2);
}

// The checks follow the active tab; choosing the present value changes nothing.
TEST_F(ActionsTest, EncodingChecksFollowTheActiveTab)
{
    Start(false);
    app->NewTab();
    app->NewTab();
    Action* bom = Find(app, "UTF-16LE BOM");
    Action* plain = Find(app, "UTF-8");
    // The new tab is already UTF-8 without BOM, so choosing it again must not mark the document as
    // modified.
    plain->OnTrigger();
    EXPECT_FALSE(app->currentDocument->IsModified());
    bom->OnTrigger();
    EXPECT_TRUE(app->currentDocument->IsModified());
    // The second of the two tabs is the active one, hence "new1"; the modified mark is part of the
    // caption.
    EXPECT_EQ(Caption(app->currentDocument), "**new1");
    bom->UpdateState();
    EXPECT_TRUE(bom->checked);
    app->SelectTab(app->documents[0]);
    // Both actions are refreshed after the switch. The first tab kept its UTF-8 encoding, so the
    // checks move back although no encoding command was fired.
    bom->UpdateState();
    plain->UpdateState();
    EXPECT_FALSE(bom->checked);
    EXPECT_TRUE(plain->checked);
}

}  // namespace

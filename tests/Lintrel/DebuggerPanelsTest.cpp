#include "tests/Lintrel/WindowedApp.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ListBox.h"

#include <vector>

namespace {

const char* const kTabNames[] = {"Contexts", "Callstack", "Watch", "Locals", "This", "Globals", "Errors", "Output"};

std::vector<std::string> LinesOf(CodeEdit* edit)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < edit->GetLineCount(); i++)
        lines.push_back(WindowedApp::Std(edit->GetLine(i)));
    return lines;
}

// A script of numbered lines in the test's folder.
std::string WriteScript(WindowedApp& w, const char* name, int32_t lineCount)
{
    std::string text;
    for (int32_t i = 1; i <= lineCount; i++)
        text += "// line " + std::to_string(i) + "\n";
    std::string path = w.folder.Path(name);
    EXPECT_TRUE(TempFolder::WriteText(path, text));
    return path;
}

TEST(DebuggerPanels, BuildsThePagesAndTheirTabs)
{
    WindowedApp w;
    LintrelApp* app = w.app;
    Widget* area = app->panelArea;
    ASSERT_NE(area, nullptr);
    Widget* pages[] = {app->contextsList, app->callstackList, app->watchPage, app->localsPanel,
                       app->thisPanel, app->globalsPanel, app->errorsPanel, app->outputPanel};
    ASSERT_EQ(area->GetChildCount(), 9);
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_EQ(area->GetChild(i), pages[i]) << kTabNames[i];
        EXPECT_EQ(pages[i]->layoutWeight, 1.0f) << kTabNames[i];
        EXPECT_EQ(pages[i]->IsVisible(), i == 0) << kTabNames[i];
    }
    Widget* bar = area->GetChild(8);
    EXPECT_EQ(bar, app->panelTabBar);
    EXPECT_EQ(bar->layoutWeight, -24.0f);
    ASSERT_EQ(app->panelTabs.Count(), 8);
    for (int32_t i = 0; i < 8; i++) {
        Button* tab = app->panelTabs[i];
        EXPECT_EQ(bar->GetChild(i), tab);
        EXPECT_STREQ(tab->text.CStr(), kTabNames[i]);
        EXPECT_EQ(tab->layoutWeight, -64.0f);
        EXPECT_EQ(tab->userPointer, pages[i]);
        EXPECT_EQ(tab->IsChecked(), i == 0) << kTabNames[i];
    }
    ASSERT_EQ(app->watchPage->GetChildCount(), 2);
    EXPECT_EQ(app->watchPage->GetChild(0), app->watchInput);
    EXPECT_EQ(app->watchPage->GetChild(1), app->watchResults);
    EXPECT_EQ(app->watchInput->layoutWeight, 1.0f);
    EXPECT_EQ(app->watchResults->layoutWeight, 4.0f);
    EXPECT_EQ(app->watchInput->flags & kWidgetReadOnly, 0u);
    for (CodeEdit* panel : {app->watchResults, app->localsPanel, app->thisPanel, app->globalsPanel, app->errorsPanel,
                            app->outputPanel})
        EXPECT_NE(panel->flags & kWidgetReadOnly, 0u);
}

TEST(DebuggerPanels, TabsShowOnePageAtATime)
{
    WindowedApp w;
    LintrelApp* app = w.app;
    // Errors twice: the second click keeps it shown. Then Watch, a layout page.
    for (int32_t tab : {6, 6, 2}) {
        app->SelectPanelTab(app->panelTabs[tab]);
        for (int32_t i = 0; i < 8; i++) {
            EXPECT_EQ(app->panelTabs[i]->IsChecked(), i == tab) << kTabNames[i];
            EXPECT_EQ(static_cast<Widget*>(app->panelTabs[i]->userPointer)->IsVisible(), i == tab) << kTabNames[i];
        }
    }
    // The buttons' own click handlers do the same.
    app->panelTabs[7]->OnClick(app->panelTabs[7]);
    EXPECT_TRUE(app->outputPanel->IsVisible());
    EXPECT_FALSE(app->watchPage->IsVisible());
}

TEST(DebuggerPanels, CallstackEntriesOpenTheirLine)
{
    WindowedApp w;
    LintrelApp* app = w.app;
    std::string script = WriteScript(w, "main.script", 60);
    std::string util = WriteScript(w, "util.script", 60);
    struct Case { std::string entry; const std::string* file; int32_t line; };
    const Case cases[] = {
        {"void Update() [42: " + script + "]", &script, 42},
        {"void Tick(int a) [7:\t " + util + "]", &util, 7},         // blanks and tabs before the file go
        {"Main [ +12: " + script + "] trailing", &script, 12},
        {"... 3 more frames", nullptr, 0},                         // no '['
        {"broken [12: " + script, nullptr, 0},                     // no ']'
        {"broken [12 " + script + "]", nullptr, 0},                // no ':'
    };
    for (const Case& c : cases)
        app->callstackList->AddItem(WindowedApp::Text(c.entry), String(), String(), 0);
    for (int32_t i = 0; i < int32_t(std::size(cases)); i++) {
        const Case& c = cases[i];
        CodeEdit* before = app->currentDocument;
        int32_t beforeLine = before ? before->cursor.line : -1;
        // Selecting the item runs the handler.
        app->callstackList->SetSelected(i, false);
        if (!c.file) {
            EXPECT_EQ(app->currentDocument, before) << c.entry;
            if (before) {
                EXPECT_EQ(before->cursor.line, beforeLine) << c.entry;
            }
            continue;
        }
        ASSERT_NE(app->currentDocument, nullptr) << c.entry;
        EXPECT_EQ(WindowedApp::Std(app->currentDocument->GetPath()), *c.file) << c.entry;
        EXPECT_EQ(app->currentDocument->cursor.line, c.line - 1) << c.entry;
        EXPECT_EQ(app->currentDocument->cursor.column, 0) << c.entry;
    }
}

TEST(DebuggerPanels, WatchesFollowTheInputAndThePanels)
{
    // Three watches, the middle line empty: three results, the middle empty.
    WindowedApp w("count\n\npos.y");
    LintrelApp* app = w.app;
    EXPECT_EQ(WindowedApp::Std(app->watchInput->JoinLines()), "count\n\npos.y");
    w.Handle("getcallstack\n=== locals: ===\ncount = 3\npos = { x = 1, y = 2 }\n=== call stack: ===\nMain [1: a.script]\n");
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"count = 3", "", "pos.y = 2"}));

    // Typing re-evaluates at once, game running or not.
    app->watchInput->cursor = CodePositionAt(0, 2);
    app->watchInput->OnChar('$');
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"count = 3", "", "pos.y = 2"}));
    app->watchInput->SetText(WindowedApp::Text("count\r\nmissing"));
    EXPECT_EQ(WindowedApp::Std(app->watchText), WindowedApp::Std(app->watchInput->JoinLines()));
    std::vector<std::string> results = LinesOf(app->watchResults);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front(), "count = 3");
    EXPECT_EQ(results.back(), "missing = ?");

    // The hover form: the value alone.
    EXPECT_EQ(WindowedApp::Std(app->EvaluateWatch(WindowedApp::Text("pos.x"), false)), "1");
}

} // namespace

/*
 * Checks the panel area below the documents' debugger messages: how its widgets are nested, how
 * tabs switch pages, how a call stack entry leads to a source line, and how watches are worked out
 * from the panels. The tests drive the application's own widgets and handlers directly, and a
 * handled message supplies values where they are needed. The fixture sets up no window by itself,
 * so each test calls Start(false) before it touches a widget.
 */
#include "tests/Lintrel/DebuggerWindowTest.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"

#include <vector>

namespace {

using namespace DebuggerTest;

// The order is shared with the pages array and app->panelTabs, and the tests pick tabs by index: 2
// is Watch, 6 Errors, 7 Output. A new tab shifts these numbers.
const char* const kTabNames[] = {"Contexts", "Callstack", "Watch", "Locals", "This", "Globals", "Errors", "Output"};

class DebuggerPanelsTest : public DebuggerWindowTest {
protected:
    // A script of numbered lines in the test's folder.
    std::string WriteScript(const char* name, int32_t lineCount)
    {
        std::string text;
        for (int32_t i = 1; i <= lineCount; i++)
            text += "// line " + std::to_string(i) + "\n";
        std::string path = folder.Path(name);
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so
        // compiles only in a void function.
        EXPECT_TRUE(TempFolder::WriteText(path, text));
        return path;
    }
};

TEST_F(DebuggerPanelsTest, BuildsThePagesAndTheirTabs)
{
    Start(false);
    Widget* area = app->panelArea;
    ASSERT_NE(area, nullptr);
    Widget* pages[] = {app->contextsList, app->callstackList, app->watchPage, app->localsPanel,
                       app->thisPanel, app->globalsPanel, app->errorsPanel, app->outputPanel};
    // Eight pages and, as the last child, the tab bar.
    ASSERT_EQ(area->GetChildCount(), 9);
    for (int32_t i = 0; i < 8; i++) {
        EXPECT_EQ(area->GetChild(i), pages[i]) << kTabNames[i];
        EXPECT_EQ(pages[i]->layoutWeight, 1.0f) << kTabNames[i];
        // Only Contexts, the first page, is shown at the start; its tab is the one checked below.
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
        // Each tab carries its page in userPointer, the link that the next test follows to see
        // which page a tab shows.
        EXPECT_EQ(tab->userPointer, pages[i]);
        EXPECT_EQ(tab->IsChecked(), i == 0) << kTabNames[i];
    }
    ASSERT_EQ(app->watchPage->GetChildCount(), 2);
    EXPECT_EQ(app->watchPage->GetChild(0), app->watchInput);
    EXPECT_EQ(app->watchPage->GetChild(1), app->watchResults);
    EXPECT_EQ(app->watchInput->layoutWeight, 1.0f);
    EXPECT_EQ(app->watchResults->layoutWeight, 4.0f);
    // The watch input is the one text panel the user can edit; the others are filled by the
    // application.
    EXPECT_EQ(app->watchInput->flags & kWidgetReadOnly, 0u);
    for (CodeEdit* panel : {app->watchResults, app->localsPanel, app->thisPanel, app->globalsPanel, app->errorsPanel,
                            app->outputPanel})
        EXPECT_NE(panel->flags & kWidgetReadOnly, 0u);
}

TEST_F(DebuggerPanelsTest, TabsShowOnePageAtATime)
{
    Start(false);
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

TEST_F(DebuggerPanelsTest, CallstackEntriesOpenTheirLine)
{
    Start(false);
    std::string script = WriteScript("main.script", 60);
    std::string util = WriteScript("util.script", 60);
    // A null file marks an entry that must lead nowhere; line counts from 1, as the entry does.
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
        app->callstackList->AddItem(Text(c.entry), String(), String(), 0);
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
        EXPECT_EQ(Std(app->currentDocument->GetPath()), *c.file) << c.entry;
        EXPECT_EQ(app->currentDocument->cursor.line, c.line - 1) << c.entry;
        EXPECT_EQ(app->currentDocument->cursor.column, 0) << c.entry;
    }
}

TEST_F(DebuggerPanelsTest, WatchesFollowTheInputAndThePanels)
{
    // The Watch input starts with the remembered watches: three, the middle
    // line empty, give three results, the middle one empty.
    Start(false);
    // The input is filled from this value while the layout is built, so it is set first and the
    // layout is then deleted and built again. Widget pointers taken before that are no longer
    // valid.
    cv_watches.value = Text("count\n\npos.y");
    Widget::DeleteWidget(app->mainLayout);
    app->BuildMainLayout(1000, 700);
    EXPECT_EQ(Std(app->watchInput->JoinLines()), "count\n\npos.y");
    Handle("getcallstack\n=== locals: ===\ncount = 3\npos = { x = 1, y = 2 }\n=== call stack: ===\nMain [1: a.script]\n");
    // "pos.y" is found by looking inside the braces of the local pos, giving 2. The empty watch
    // keeps its empty result, so each result stays on the line of its watch.
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"count = 3", "", "pos.y = 2"}));

    // Typing re-evaluates at once, game running or not.
    app->watchInput->cursor = CodePositionAt(0, 2);
    app->watchInput->OnChar('$');
    // The results must read the same with a '$' in the watches: it neither spoils the lookup nor
    // appears in the output.
    EXPECT_EQ(LinesOf(app->watchResults), (std::vector<std::string>{"count = 3", "", "pos.y = 2"}));
    app->watchInput->SetText(Text("count\r\nmissing"));
    // Compared with the input's own joined text and not with a literal, so the check does not
    // depend on which line break JoinLines uses.
    EXPECT_EQ(Std(app->watchText), Std(app->watchInput->JoinLines()));
    std::vector<std::string> results = LinesOf(app->watchResults);
    // front() and back() are undefined on an empty vector, so the test has to stop here if there
    // are no results.
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front(), "count = 3");
    // A name found in no panel gives a question mark and keeps its line.
    EXPECT_EQ(results.back(), "missing = ?");

    // The hover form: the value alone.
    EXPECT_EQ(Std(app->EvaluateWatch(Text("pos.x"), false)), "1");
}

} // namespace

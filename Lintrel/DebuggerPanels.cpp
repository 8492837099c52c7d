// The debugger panel area below the documents: eight pages (Contexts,
// Callstack, Watch, Locals, This, Globals, Errors, Output) of which one shows
// at a time, chosen by a row of tab buttons; the call-stack jumps and the
// watch list. Main thread only.
// Before the application: the X11 headers behind it define None.
#include "Platform/DebugLinkMessages.h"

#include "Lintrel/LintrelApp.h"

#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/ListBox.h"
#include "Lintrel/LintrelConfig.h"
#include "Lintrel/WatchEvaluation.h"

static const float kPageWeight = 1.0f;
static const float kWatchResultsWeight = 4.0f;
static const int32_t kTabBarHeight = -24;
static const int32_t kTabButtonWidth = -64;

// The order is shared with the pages array in BuildDebuggerPanels: BuildTabBar gives name i to
// page i and counts to a fixed 8, so a new page needs an entry in both lists and a higher count.
static const char* const kPanelNames[] = {"Contexts", "Callstack", "Watch", "Locals", "This", "Globals", "Errors", "Output"};

// A read-only text page with the script or the plain-text highlighter.
static CodeEdit* AddTextPanel(Widget* parent, float weight, bool script)
{
    CodeEdit* panel = new CodeEdit();
    panel->SetFlags(kWidgetReadOnly);
    if (script)
        panel->SetHighlighter(new CodeHighlighter());
    else
        panel->SetHighlighter(new TextHighlighter());
    parent->AddChild(panel, weight, -1);
    return panel;
}

static void BuildWatchPage(LintrelApp* app)
{
    app->watchPage = new HorzLayout(0, 0);
    app->panelArea->AddChild(app->watchPage, kPageWeight, -1);
    app->watchInput = new CodeEdit();
    app->watchPage->AddChild(app->watchInput, kPageWeight, -1);
    app->watchText = cv_watches.value;
    app->watchInput->SetText(app->watchText);
    // Set only after SetText, so filling in the stored watches cannot run RefreshWatches while
    // watchResults and the locals, this and globals panels it uses are still unbuilt.
    app->watchInput->OnChanged = Delegate<void(CodeEdit*)>::FromLambda([app](CodeEdit*) { app->RefreshWatches(); });
    app->watchResults = AddTextPanel(app->watchPage, kWatchResultsWeight, true);
}

static void BuildTabBar(LintrelApp* app, Widget* const* pages)
{
    app->panelTabBar = new HorzLayout(0, 2);
    app->panelArea->AddChild(app->panelTabBar, kTabBarHeight, -1);
    app->panelTabs.Clear();
    for (int32_t i = 0; i < 8; i++) {
        Button* tab = new Button();
        tab->SetText(kPanelNames[i]);
        // SelectPanelTab casts this pointer back to Widget to show or hide the page, so a tab
        // without one would break it.
        tab->SetUserPointer(pages[i]);
        tab->OnClick = Delegate<void(Button*)>::FromLambda([app](Button* button) { app->SelectPanelTab(button); });
        app->panelTabBar->AddChild(tab, kTabButtonWidth, -1);
        app->panelTabs.Add(tab);
        // Page 0 stays visible and its tab is checked below, which sets up the one-page state that
        // SelectPanelTab then keeps.
        if (i > 0)
            pages[i]->SetVisible(false);
    }
    app->panelTabs[0]->SetChecked(true);
}

void LintrelApp::BuildDebuggerPanels()
{
    contextsList = new ListBox();
    panelArea->AddChild(contextsList, kPageWeight, -1);
    callstackList = new ListBox();
    callstackList->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t item) { OpenCallstackEntry(item); });
    panelArea->AddChild(callstackList, kPageWeight, -1);
    BuildWatchPage(this);
    localsPanel = AddTextPanel(panelArea, kPageWeight, true);
    thisPanel = AddTextPanel(panelArea, kPageWeight, true);
    globalsPanel = AddTextPanel(panelArea, kPageWeight, true);
    errorsPanel = AddTextPanel(panelArea, kPageWeight, false);
    outputPanel = AddTextPanel(panelArea, kPageWeight, false);
    Widget* pages[] = {contextsList, callstackList, watchPage, localsPanel, thisPanel, globalsPanel, errorsPanel, outputPanel};
    BuildTabBar(this, pages);
    ApplyPanelTheme();
}

// Drops the pointers without deleting a widget. EvaluateWatch, RefreshWatches and ApplyPanelTheme
// test for these nulls, so they have no effect until the panels are built again.
void LintrelApp::ForgetDebuggerPanels()
{
    contextsList = callstackList = nullptr;
    watchPage = panelTabBar = nullptr;
    watchInput = watchResults = localsPanel = thisPanel = globalsPanel = errorsPanel = outputPanel = nullptr;
    panelTabs.Clear();
}

void LintrelApp::ApplyPanelTheme()
{
    CodeEdit* panels[] = {watchInput, watchResults, localsPanel, thisPanel, globalsPanel, errorsPanel, outputPanel};
    for (CodeEdit* panel : panels)
        if (panel)
            panel->SetTheme(theme);
}

// Hides the other pages before showing the chosen one, so a click on the tab already showing
// leaves it showing. The layout runs last, once the visibility is final.
void LintrelApp::SelectPanelTab(Button* button)
{
    button->SetChecked(true);
    for (int32_t i = 0; i < panelTabs.Count(); i++) {
        if (panelTabs[i] == button)
            continue;
        panelTabs[i]->SetChecked(false);
        static_cast<Widget*>(panelTabs[i]->userPointer)->SetVisible(false);
    }
    static_cast<Widget*>(button->userPointer)->SetVisible(true);
    panelArea->Layout();
}

// Entries end with "[<line>: <file>]"; other texts (a note that the list
// was cut) do nothing.
void LintrelApp::OpenCallstackEntry(int32_t index)
{
    // For "Foo() [12: a.script]" the '[' is at 6, which leaves "12: a.script]"; cutting at the
    // last ']' gives "12: a.script", the colon is at 2, and the file is " a.script" until its one
    // leading blank is erased. Taking the last ']' keeps one that belongs to the file name.
    String text = callstackList->GetItemText(index);
    int32_t open = text.FindChar('[');
    if (open < 0)
        return;
    text = text.Mid(open + 1, text.Length() - open - 1);
    int32_t close = text.FindLastChar(']');
    if (close < 0)
        return;
    text = text.Mid(0, close);
    int32_t colon = text.FindChar(':');
    if (colon < 0)
        return;
    int32_t line = DebugLinkMessages::ReadNumber(text);
    String file = text.Mid(colon + 1, text.Length() - colon - 1);
    int32_t blanks = 0;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and being
    // erased as blanks where char is signed.
    while (blanks < file.Length() && uint8_t(file.At(blanks)) <= ' ')
        blanks++;
    file.Erase(0, blanks);
    OpenFile(file, false);
    // OpenFile has a local file's text in its tab by the time it returns, so the jump can follow
    // directly.
    if (currentDocument)
        currentDocument->GotoLine(line, 1);
}

// Uses the three panels without a null check, so callers test first. One test is enough, as the
// panels are built in one pass and forgotten together: EvaluateWatch tests localsPanel,
// RefreshWatches tests watchInput.
static WatchSources ReadWatchSources(LintrelApp* app)
{
    WatchSources sources;
    sources.locals = SplitPanelLines(app->localsPanel->JoinLines(), false);
    sources.self = SplitPanelLines(app->thisPanel->JoinLines(), false);
    sources.globals = SplitPanelLines(app->globalsPanel->JoinLines(), false);
    return sources;
}

String LintrelApp::EvaluateWatch(const String& expression, bool withName)
{
    if (!localsPanel)
        return String();
    return EvaluateWatchExpression(expression, withName, ReadWatchSources(this));
}

void LintrelApp::RefreshWatches()
{
    if (!watchInput)
        return;
    watchText = watchInput->JoinLines();
    Array<String> watches = SplitPanelLines(watchText, true);
    // The panels are read once for all watches.
    WatchSources sources = ReadWatchSources(this);
    Array<String> results;
    for (int32_t i = 0; i < watches.Count(); i++)
        results.Add(EvaluateWatchExpression(watches[i], true, sources));
    watchResults->SetLines(results);
    watchResults->GotoLine(1, 1);
    watchResults->ResetHorizontalScroll();
}

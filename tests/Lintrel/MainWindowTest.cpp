// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Lintrel/MainWindow.h"

#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MenuBar.h"
#include "Gui/Splitter.h"
#include "Gui/TreeView.h"
#include "Lintrel/LintrelApp.h"
#include "Lintrel/LintrelConfig.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/Support/TempFolder.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

TEST(MainWindowRules, TabSizeItems)
{
    struct Case { int32_t size, item; };
    // The box offers 1, 2, 3, 4 and 8 as items 0 to 4. Any other size tried here, zero and
    // negatives included, falls to item 4.
    for (const Case& c : {Case{1, 0}, {2, 1}, {3, 2}, {4, 3}, {8, 4}, {6, 4}, {0, 4}, {-3, 4}, {5, 4}})
        EXPECT_EQ(TabSizeItemFor(c.size), c.item) << c.size;
}

TEST(MainWindowRules, IndentModesCompareExactly)
{
    struct Case { const char* text; int32_t mode; };
    // Only the exact lower-case words give modes 0 and 1; other spellings, a prefix and the empty
    // text count as mixed.
    for (const Case& c : {Case{"tabs", 0}, {"spaces", 1}, {"mixed", 2}, {"Tabs", 2}, {"", 2}, {"space", 2}})
        EXPECT_EQ(IndentModeOf(String::StringFromCStr(c.text)), c.mode) << c.text;
    EXPECT_STREQ(IndentModeText(0), "tabs");
    EXPECT_STREQ(IndentModeText(1), "spaces");
    EXPECT_STREQ(IndentModeText(2), "mixed");
}

TEST(MainWindowRules, StatusTexts)
{
    struct Case { int32_t lineEnding, encoding; const char* text; };
    // Values outside the known ranges leave their part of the label empty, so only the space and
    // the brackets remain.
    for (const Case& c : {Case{0, 0, "UNIX LF (UTF-8)"}, {1, 1, "DOS CR LF (UTF-8 BOM)"}, {2, 2, "MAC CR (UTF-16LE)"},
                          {0, 3, "UNIX LF (UTF-16LE BOM)"}, {0, 4, "UNIX LF (UTF-16BE)"}, {0, 5, "UNIX LF (UTF-16BE BOM)"},
                          {3, 6, " ()"}, {-1, -1, " ()"}})
        EXPECT_STREQ(FormatEncodingLabel(c.lineEnding, c.encoding).CStr(), c.text) << c.lineEnding << " " << c.encoding;
    // Line, column and character come in counted from zero and are shown counted from one: 0, 4
    // and 1 become 1, 5 and 2. The line count is shown as it is.
    EXPECT_STREQ(FormatPositionLabel(120, 0, 4, 1).CStr(), "120 lines   ln: 1 col:5 ch:2");
    EXPECT_STREQ(FormatHiddenTabs(2, 5).CStr(), "2/5 tabs hidden");
}

TEST(MainWindowRules, TabFilterWords)
{
    // Spaces, tabs, plus and minus all separate words. Runs of them produce no empty words, and
    // the words are put in lower case, so the text gives exactly three.
    Array<String> words = SplitTabFilter(String::StringFromCStr("  Foo+bar--\tBAZ "));
    ASSERT_EQ(words.Count(), 3);
    EXPECT_STREQ(words[0].CStr(), "foo");
    EXPECT_STREQ(words[1].CStr(), "bar");
    EXPECT_STREQ(words[2].CStr(), "baz");

    struct Case { const char* caption; bool visible; };
    // One matching word is enough: "Main.script" contains "main" but not "util". Case is ignored,
    // and the word may stand anywhere in the caption.
    Array<String> two = SplitTabFilter(String::StringFromCStr("main UTIL"));
    for (const Case& c : {Case{"Main.script", true}, {"scripts/Util.c", true}, {"other.txt", false}, {"", false}})
        EXPECT_EQ(TabMatchesFilter(String::StringFromCStr(c.caption), two), c.visible) << c.caption;
    // A filter made of separators alone has no words and hides nothing.
    EXPECT_TRUE(TabMatchesFilter(String::StringFromCStr("anything"), SplitTabFilter(String::StringFromCStr(" + - "))));
}

// The application with a device-less GUI; the settings live in a temporary
// folder and are put back after each test. The first application starts
// Core, which resets the variables, so tests set them after Start.
class MainWindowTest : public ::testing::Test {
protected:
    // Builds no widgets, so that a test can set variables between this and CreateMainWindow, which
    // reads them.
    void Start(bool viewer, std::initializer_list<std::string> files = {})
    {
        Array<String> args;
        if (viewer)
            args.Add(String::StringFromCStr("-view"));
        for (const std::string& file : files)
            args.Add(String::StringFromCStr(file.c_str()));
        app = new LintrelApp(args);
        app->AddRef();
        SetConfigFolder(folder.FolderString());
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        RefPtr<GuiContext> context = new GuiContext(false);
        context->Init(cb.Get(), nullptr, nullptr);
        context->softwareCursor = false;
        // The width decides how the toolbar wraps, so the shapes expected below depend on these
        // 1000 pixels.
        context->SetSize(1000, 700);
        app->gui = context.Get();
        // The local RefPtr gives up its reference when Start returns; this one keeps the context
        // alive for the application.
        app->gui->AddRef();
    }
    void SetUp() override
    {
        // Taken before the test calls Start, so these are the values the previous test left
        // behind.
        savedTabSize = cv_tab_size.value;
        savedIndent = cv_indent_mode.value;
        savedToolbar = cv_show_toolbar.value;
        savedFilter = cv_tab_filter.value;
        savedTheme = cv_syntax_theme.value;
    }
    void TearDown() override
    {
        if (app)
            app->Release();
        // Dropped after the application, whose GUI was initialised with this command buffer.
        cb = nullptr;
        cv_tab_size.value = savedTabSize;
        cv_indent_mode.value = savedIndent;
        cv_show_toolbar.value = savedToolbar;
        cv_tab_filter.value = savedFilter;
        cv_syntax_theme.value = savedTheme;
    }
    // The fixed weights and kinds of a row's children, as "kind:weight".
    static std::vector<std::string> Shape(Widget* row)
    {
        std::vector<std::string> shape;
        for (int32_t i = 0; i < row->GetChildCount(); i++) {
            Widget* child = row->GetChild(i);
            const char* kind = "widget";
            // The first cast that succeeds decides, so a class derived from another one in this
            // chain has to be tried before its base. Labels and buttons give their own text
            // instead of a kind; a child that matches nothing stays "widget".
            if (dynamic_cast<Label*>(child))
                kind = static_cast<Label*>(child)->text.CStr();
            else if (dynamic_cast<ComboBox*>(child))
                kind = "combo";
            else if (dynamic_cast<Button*>(child))
                kind = static_cast<Button*>(child)->text.CStr();
            else if (dynamic_cast<Edit*>(child))
                kind = "edit";
            else if (dynamic_cast<MenuBar*>(child))
                kind = "menu";
            else if (dynamic_cast<Splitter*>(child))
                kind = "splitter";
            else if (dynamic_cast<TreeView*>(child))
                kind = "tree";
            else if (dynamic_cast<HorzLayout*>(child))
                kind = "row";
            else if (dynamic_cast<VertLayout*>(child))
                kind = "column";
            char text[96];
            // %g prints six significant digits without trailing zeros, so a float weight of 0.34
            // reads "0.34" and -20 reads "-20". Text beyond the buffer is cut off.
            std::snprintf(text, sizeof text, "%s:%g", kind, double(child->layoutWeight));
            shape.push_back(text);
        }
        return shape;
    }

    TempFolder folder;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    LintrelApp* app = nullptr;
    int32_t savedTabSize = 0, savedToolbar = 0;
    String savedIndent, savedFilter, savedTheme;
};

TEST_F(MainWindowTest, BuildsTheTreeWithItsWeights)
{
    Start(false);
    cv_tab_size.value = 4;
    cv_indent_mode.value = String::StringFromCStr("spaces");
    app->CreateMainWindow();

    ASSERT_NE(app->mainLayout, nullptr);
    EXPECT_EQ(app->mainLayout->GetParent(), app->gui->GetRoot());
    // At 1000 pixels the tab filter wraps into a second toolbar row.
    EXPECT_EQ(Shape(app->mainLayout), (std::vector<std::string>{"menu:-20", "widget:-4", "row:-48", "widget:-8", "row:1",
                                                                 "splitter:-4", "column:0.34", "row:-24"}));
    // Label texts that end in a colon show two, the second being the separator that Shape adds.
    EXPECT_EQ(Shape(app->toolbarRow),
              (std::vector<std::string>{"Color theme::-80", "combo:-128", "widget:-8", "Tab size::-60", "combo:-48", "widget:-8",
                                        "Indent::-48", "combo:-80", "widget:-8", "Highlight::-60", "combo:-80", "widget:-8",
                                        "Trim trailing wspc:-128", "widget:-8", "Trim space braces:-128", "widget:-8",
                                        "widget:1", "Tab filter::0", "edit:-192"}));
    // Child 4 is the "row:1" of the shape above, the area between the toolbar and the lower
    // splitter. Adding or removing a child before it shifts this index.
    Widget* content = app->mainLayout->GetChild(4);
    EXPECT_EQ(Shape(content), (std::vector<std::string>{"column:1", "splitter:-4", "column:0.3"}));
    EXPECT_EQ(Shape(content->GetChild(0)), (std::vector<std::string>{"row:-20", "row:1"}));
    EXPECT_EQ(Shape(content->GetChild(2)), (std::vector<std::string>{"row:-24", "widget:-3", "tree:1"}));
    EXPECT_EQ(Shape(content->GetChild(2)->GetChild(0)), (std::vector<std::string>{"Filter::0", "edit:4"}));
    // No file arguments and no remembered files: the empty tab "*new0".
    EXPECT_EQ(Shape(app->statusBar), (std::vector<std::string>{"0/1 tabs hidden:4", "1 lines   ln: 1 col:1 ch:1:2.5",
                                                                "UNIX LF (UTF-8):1.5"}));
    ASSERT_EQ(app->documents.Count(), 1);
    EXPECT_STREQ(app->documents[0]->GetPath().CStr(), "*new0");
    EXPECT_EQ(app->currentDocument, app->documents[0]);
    EXPECT_EQ(app->statusBar->backgroundColor, 0xffe0e0e0u);
    EXPECT_EQ(app->statusBar->flags & kWidgetNoDraw, 0u);
    EXPECT_TRUE(app->toolbarRow->IsVisible());
    EXPECT_EQ(app->tabSize, 4);
    // The application keeps its own copies of the two settings; "spaces" is mode 1.
    EXPECT_EQ(app->indentMode, 1);
    EXPECT_STREQ(app->statusLabel->text.CStr(), "0/1 tabs hidden");

    // The window is built once; the loop's start after a build adds nothing.
    VertLayout* built = app->mainLayout;
    // Entering the loop normally builds the window. The same layout pointer, one root child and
    // one document show that it found the window already built.
    app->OnEnterMainLoop();
    EXPECT_EQ(app->mainLayout, built);
    EXPECT_EQ(app->gui->GetRoot()->GetChildCount(), 1);
    EXPECT_EQ(app->documents.Count(), 1);
}

// A 960-pixel window at 200 % gives a GUI 480 pixels wide: every toolbar
// control stays inside it, in as many rows as it takes, and the documents
// start below the last row.
TEST_F(MainWindowTest, ToolbarWrapsOnANarrowGui)
{
    Start(false);
    app->CreateMainWindow();
    // The order goes from wide to narrow to widest, so the bar has to grow and then shrink again
    // on the same widgets.
    for (int32_t width : {1000, 480, 1400}) {
        app->gui->SetSize(width, 336);
        app->mainLayout->SetSize(width, 336);
        // The number of rows depends on the width and moves everything below the bar, so several
        // passes let the layout settle before it is measured.
        for (int32_t pass = 0; pass < 4; pass++) {
            app->mainLayout->Layout();
            app->gui->Update(0.0f);
        }
        const Image::Rect bar = app->toolbarRow->GetScreenRect();
        int32_t bottom = bar.y;
        for (int32_t i = 0; i < app->toolbarRow->GetChildCount(); i++) {
            const Image::Rect r = app->toolbarRow->GetChild(i)->GetScreenRect();
            EXPECT_LE(r.x + r.width, width) << width << " child " << i;
            EXPECT_GE(r.y, bar.y) << width << " child " << i;
            bottom = std::max(bottom, r.y + r.height);
        }
        // The lowest edge of all controls must lie within the bar, or the last row would overlap
        // the documents.
        EXPECT_LE(bottom, bar.y + bar.height) << width;
        EXPECT_EQ(bar.height % 24, 0) << width;
        // Rows are 24 pixels high. The widths 1000 and 480 need more than one row, while 1400 fits
        // into one.
        EXPECT_EQ(bar.height > 24, width < 1200) << width;
        EXPECT_GE(app->mainLayout->GetChild(4)->GetScreenRect().y, bar.y + bar.height) << width;
    }
}

TEST_F(MainWindowTest, ViewerModeLeavesOutIndentAndTrim)
{
    Start(true);
    // Hiding the toolbar does not stop it from being built, so its shape can still be checked.
    cv_show_toolbar.value = 0;
    app->CreateMainWindow();
    EXPECT_EQ(Shape(app->toolbarRow),
              (std::vector<std::string>{"Color theme::-80", "combo:-128", "widget:-8", "Tab size::-60", "combo:-48", "widget:-8",
                                        "Highlight::-60", "combo:-80", "widget:-8", "widget:1", "Tab filter::0", "edit:-192"}));
    // There is no indent box in this mode, and the cached mode is 0, so code that uses the box has
    // to allow for null.
    EXPECT_EQ(app->indentBox, nullptr);
    EXPECT_EQ(app->indentMode, 0);
    EXPECT_FALSE(app->toolbarRow->IsVisible());
}

TEST_F(MainWindowTest, StartSelectionsRewriteOnlyWhatTheBoxesCannotShow)
{
    struct Case { int32_t tabSize; const char* indent; int32_t cachedTab; const char* storedIndent; int32_t cachedIndent; bool save; };
    // A size of 6 is not on offer, so 8 is selected, stored and scheduled for saving. "Tabs" shows
    // as mixed, mode 2, but its text stays as it was and nothing is saved. A size of 3 with
    // "spaces" fits both boxes and changes nothing.
    for (const Case& c : {Case{6, "tabs", 8, "tabs", 0, true}, {2, "Tabs", 2, "Tabs", 2, false}, {3, "spaces", 3, "spaces", 1, false}}) {
        Start(false);
        cv_tab_size.value = c.tabSize;
        cv_indent_mode.value = String::StringFromCStr(c.indent);
        app->CreateMainWindow();
        EXPECT_EQ(app->tabSize, c.cachedTab) << c.tabSize;
        EXPECT_EQ(cv_tab_size.value, c.cachedTab) << c.tabSize;
        EXPECT_EQ(app->indentMode, c.cachedIndent) << c.indent;
        EXPECT_STREQ(cv_indent_mode.value.CStr(), c.storedIndent) << c.indent;
        EXPECT_EQ(app->configSave.IsPending(), c.save) << c.tabSize;
        app->Release();
        // The next round calls Start again, and TearDown would otherwise release this application
        // a second time.
        app = nullptr;
        cb = nullptr;
    }
}

TEST_F(MainWindowTest, TabFilterHidesTabsButKeepsTheCurrentOne)
{
    Start(false);
    cv_tab_filter.value = String();
    cv_tab_size.value = 4;
    cv_indent_mode.value = String::StringFromCStr("tabs");
    app->CreateMainWindow();
    Button* tabs[4];
    const char* names[] = {"Main.script", "util.c", "Other.txt", "notes.glsl"};
    for (int32_t i = 0; i < 4; i++) {
        tabs[i] = new Button();
        tabs[i]->SetText(names[i]);
        // These buttons join the "*new0" tab that CreateMainWindow opened, which makes five tabs
        // in the bar.
        app->tabBar->AddChild(tabs[i], 0, -1);
    }
    app->tabFilterEdit->SetText(String::StringFromCStr("MAIN Util"));
    // The handler is called directly, after the text is in place, since it reads the filter from
    // the edit box.
    app->OnTabFilterChanged();
    EXPECT_STREQ(cv_tab_filter.value.CStr(), "MAIN Util");
    // A new filter goes into its variable at once but does not start the delayed save of the user
    // file.
    EXPECT_FALSE(app->configSave.IsPending());
    bool visible[] = {true, true, false, false};
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(tabs[i]->IsVisible(), visible[i]) << names[i];
    // "Other.txt" and "notes.glsl" are the two hidden tabs. "*new0" matches no word either, but it
    // stays visible as the current tab and is not counted.
    EXPECT_STREQ(app->statusLabel->text.CStr(), "2/5 tabs hidden");
}

// Themes from a mounted folder: sorted by name in byte order, a broken file
// skipped, the stored name selected or else the first theme stored.
TEST_F(MainWindowTest, ThemesAreListedByName)
{
    TempFolder data;
    ASSERT_EQ(mkdir(data.Path("syntax_themes").c_str(), 0775), 0);
    ASSERT_TRUE(TempFolder::WriteText(data.Path("syntax_themes/broken.stheme"), "not a theme"));

    struct Case { const char* stored; int32_t item; const char* now; bool save; };
    // Capitals sort before small letters in byte order, so the list is Alpha, Zeta, beta and the
    // stored "Zeta" is item 1. "missing" falls back to item 0, and that replacement is stored and
    // scheduled for saving.
    for (const Case& c : {Case{"Zeta", 1, "Zeta", false}, {"missing", 0, "Alpha", true}}) {
        Start(false);
        // Written in an order that is not the sorted one, so the expected list cannot come from
        // the order of creation.
        for (const char* name : {"Zeta", "Alpha", "beta"}) {
            SyntaxTheme theme;
            theme.name = String::StringFromCStr(name);
            RefPtr<File> file = new File();
            ASSERT_TRUE(file->Create(data.PathString(std::string("syntax_themes/") + name + ".stheme"), 0));
            ASSERT_TRUE(theme.Save(file.Get()));
        }
        Vfs* vfs = GetVfs();
        ASSERT_NE(vfs, nullptr);
        // Has to happen before CreateMainWindow, which fills the theme box from the mounted
        // folders.
        ASSERT_TRUE(vfs->Mount(data.FolderString(), String(), String(), nullptr, false));
        cv_syntax_theme.value = String::StringFromCStr(c.stored);
        cv_tab_size.value = 4;
        cv_indent_mode.value = String::StringFromCStr("tabs");
        app->CreateMainWindow();
        // Four files lie in the folder; broken.stheme is the one left out.
        ASSERT_EQ(app->themeBox->GetItemCount(), 3);
        EXPECT_STREQ(app->themeBox->list->GetItemText(0).CStr(), "Alpha");
        EXPECT_STREQ(app->themeBox->list->GetItemText(1).CStr(), "Zeta");
        EXPECT_STREQ(app->themeBox->list->GetItemText(2).CStr(), "beta");
        EXPECT_EQ(app->themeBox->list->GetSelected(), c.item) << c.stored;
        EXPECT_STREQ(app->theme.name.CStr(), c.now);
        EXPECT_STREQ(cv_syntax_theme.value.CStr(), c.now);
        EXPECT_EQ(app->configSave.IsPending(), c.save) << c.stored;
        // The next round mounts the same folder again, so this mount must not outlive its
        // application.
        vfs->Unmount(data.FolderString());
        app->Release();
        app = nullptr;
        cb = nullptr;
    }
}

TEST_F(MainWindowTest, StatusBarFollowsTheDocument)
{
    Start(false);
    app->CreateMainWindow();
    // With an active file set, the label shows its path in place of the count of hidden tabs.
    app->activeFile = String::StringFromCStr("scripts/a.script");
    app->UpdateStatusLabels();
    EXPECT_STREQ(app->statusLabel->text.CStr(), "scripts/a.script");
    EXPECT_STREQ(app->encodingLabel->text.CStr(), "UNIX LF (UTF-8)");
    EXPECT_STREQ(app->positionLabel->text.CStr(), "1 lines   ln: 1 col:1 ch:1");

    app->currentDocument->SetText(String::StringFromCStr("one\n\ttwo"));
    app->currentDocument->cursor.line = 1;
    app->currentDocument->cursor.column = 1;
    // The column on screen, not the unset column that vertical moves aim for.
    app->currentDocument->cursor.visualColumn = -1;
    app->UpdateStatusBar();
    // The cursor stands behind the tab, which fills eight columns, so the column reads 9. The
    // character count takes the tab as one and reads 2.
    EXPECT_STREQ(app->positionLabel->text.CStr(), "2 lines   ln: 2 col:9 ch:2");

    // Without a current document both labels are emptied, so no figures from the previous one
    // remain.
    app->currentDocument = nullptr;
    app->UpdateStatusLabels();
    EXPECT_STREQ(app->encodingLabel->text.CStr(), "");
    EXPECT_STREQ(app->positionLabel->text.CStr(), "");
}

// File arguments open in tabs (a relative one below the current folder, a
// missing one as a new, modified file); options and empty arguments do not.
TEST_F(MainWindowTest, StartOpensTheFileArguments)
{
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("here.script"), "x\n"));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The relative argument is resolved against the current folder, so the change comes before the
    // application starts and is undone only after CreateMainWindow has opened the files.
    ASSERT_EQ(chdir(folder.Path("").c_str()), 0);
    // Four arguments, two documents: the empty one and the one that starts with dashes are
    // skipped, and the rest keep their order.
    Start(false, {"here.script", "", "--flag", folder.Path("gone.script")});
    app->CreateMainWindow();
    EXPECT_EQ(chdir(saved), 0);
    ASSERT_EQ(app->documents.Count(), 2);
    // The document holds the full path although the argument was relative, so a later change of
    // folder does not affect it.
    EXPECT_STREQ(app->documents[0]->GetPath().CStr(), folder.Path("here.script").c_str());
    EXPECT_FALSE(app->documents[0]->IsModified());
    EXPECT_STREQ(app->documents[1]->GetPath().CStr(), folder.Path("gone.script").c_str());
    EXPECT_TRUE(app->documents[1]->IsModified());
}

// Remembered files keep the empty tab away; viewer mode never opens one.
TEST_F(MainWindowTest, EmptyStartTabOnlyWithoutRememberedFiles)
{
    struct Case { bool viewer; const char* remembered; int32_t tabs; };
    // Nothing here creates "/x.script": a text that is not empty is enough to keep the empty tab
    // away, and the window then starts with no document at all.
    for (const Case& c : {Case{false, "", 1}, {false, "/x.script", 0}, {true, "", 0}}) {
        Start(c.viewer);
        // Set after Start, because starting Core resets the variables, and before
        // CreateMainWindow, which decides on the tab.
        cv_open_files.value = String::StringFromCStr(c.remembered);
        app->CreateMainWindow();
        EXPECT_EQ(app->documents.Count(), c.tabs) << c.viewer << " " << c.remembered;
        app->Release();
        app = nullptr;
        cb = nullptr;
    }
}

} // namespace

// The text windows, go to definition and the pickers on the GUI tests'
// recording device: files written into a temporary current folder, and the
// windows, their editors and the picked-into Edit as the oracle.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/IO/FileSystem.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Dialog.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Gui/ListBox.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/BrowserDialog.h"
#include "tests/Zembra2/app/AppGuiFixture.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Each test writes files into its own temporary folder, which the fixture has made the current
// one, so the relative paths handed to the EditorApp name those files. Windows opened through the
// app are then found again in its textWindows map by path, while dialogs are taken from the end of
// the root widget's children. The picker fixture builds on the text-window fixture and adds an
// Edit whose change and accept delegates append to a list, so the order of both events can be
// compared. Several steps leave work on the main-thread queue, which is why tests drain it before
// they look at results.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Searches depth first, starting with the widget itself, and returns the first match in child
// order, or null when the subtree holds none. The widget must not be null, because its children
// are counted as soon as the cast fails.
CodeEdit* FindCodeEdit(Widget* widget)
{
    if (CodeEdit* edit = dynamic_cast<CodeEdit*>(widget))
        return edit;
    for (int32_t i = 0; i < widget->GetChildCount(); i++)
        if (CodeEdit* edit = FindCodeEdit(widget->GetChild(i)))
            return edit;
    return nullptr;
}

String S(const char* text)
{
    return String::StringFromCStr(text);
}

FileLocation At(const char* path, int32_t line = 1, int32_t column = 1)
{
    FileLocation location;
    location.path = S(path);
    location.line = line;
    location.column = column;
    return location;
}

// Googletest builds a new fixture object for each test, so no window, file or app carries over.
// The folder is a member and therefore outlives TearDown, which still works with the app and the
// current folder.
class TextWindowTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        // The current folder belongs to the whole process. It is remembered before the switch and
        // put back in TearDown; otherwise later tests in the same program would resolve relative
        // paths in this test's folder.
        savedFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
        app = testApp.Create();
    }
    void TearDown() override
    {
        // The windows go first, while the app that keeps them in its map still exists.
        app->DeleteTextWindows();
        testApp.Destroy();
        SetCurrentFolder(savedFolder);
        EdMapTest::TearDown();
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        std::string path = folder.Path(name);
        // The search starts behind the temporary folder's own part of the path, so just the
        // slashes in the name count. For "Fonts/big/title.fnt" the loop creates Fonts and then
        // Fonts/big, parents before children; a name without a slash creates nothing.
        for (size_t slash = path.find('/', folder.Path("").size()); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            CreateFolder(String::StringFromCStr(path.substr(0, slash).c_str()));
        WriteBytes(path, bytes);
    }
    // The key must be spelled as the map stores it, relative to the current folder. Null means
    // that there is no entry for the path, so a result can be used unchecked just where the test
    // has opened that window before.
    Dialog* WindowOf(const char* path)
    {
        EditorApp::TextWindow* window = app->textWindows.FindValue(S(path));
        return window ? window->window : nullptr;
    }
    // Takes the root's last child for the dialog opened most recently, so call it before anything
    // else is added to the root. If the last child is another kind of widget, the cast gives null,
    // which callers assert against.
    FileDialog* OpenDialog()
    {
        Widget* root = app->gui->GetRoot();
        return dynamic_cast<FileDialog*>(root->GetChild(root->GetChildCount() - 1));
    }
    // Returns the paths in the map's own index order. Tests with several windows sort the result
    // before comparing, so that they do not depend on that order.
    std::vector<std::string> Keys() const
    {
        std::vector<std::string> keys;
        for (int32_t i = 0; i < app->textWindows.Count(); i++)
            keys.push_back(app->textWindows.KeyAt(i).CStr());
        return keys;
    }

    TempFolder folder;
    String savedFolder;
    TestEditorApp testApp;
    EditorApp* app = nullptr;
};

// The quoted name under the cursor ----------------------------------------------------------

TEST(QuotedNameTest, LastStringStartingAtOrBeforeTheColumnOnTheLine)
{
    const char* text = "first \"zero\"\n"
                       "unit 0 \"one.png\" \"two.png\" // \"comment\"\n"
                       "next \"three\"\n";
    struct Case {
        int32_t column, line;
        const char* name; // null: nothing found
    } cases[] = {
        {1, 2, nullptr},     // before the first string of the line
        {8, 2, "one.png"},   // on the opening quote
        {17, 2, "one.png"},  // between the two
        {18, 2, "two.png"},  // on the second's quote
        {60, 2, "two.png"},  // past the end: the comment is no string
        {40, 1, "zero"},
        {3, 4, nullptr},     // a line past the end
    };
    for (const Case& c : cases) {
        // A new stream for each case starts at the first byte again, however far the previous
        // search has read.
        RefPtr<MemoryStream> stream = new MemoryStream(text);
        String name;
        bool found = FindQuotedNameAt(stream.Get(), S("t.mat"), kDefinitionTokenMode, c.column, c.line, name);
        SCOPED_TRACE(std::to_string(c.column) + ":" + std::to_string(c.line));
        EXPECT_EQ(found, c.name != nullptr);
        // The name is compared just for cases that expect a find; what it holds after a failed
        // search is left open.
        if (c.name) {
            EXPECT_STREQ(name.CStr(), c.name);
        }
    }
}

// Windows --------------------------------------------------------------------------------------

TEST_F(TextWindowTest, OnePathOneWindowWhetherRelativeOrAbsolute)
{
    Write("scripts/a.script", "class A {}\n");
    // Three spellings of one file must lead to the same editor. Were they separate, two windows
    // could hold different unsaved texts for one file and the later save would overwrite the
    // earlier one.
    CodeEdit* relative = app->OpenTextWindow(At("scripts/a.script", 1), false, false);
    CodeEdit* absolute = app->OpenTextWindow(At(folder.Path("scripts/a.script").c_str(), 1), false, false);
    CodeEdit* dotted = app->OpenTextWindow(At("scripts/../scripts/a.script", 1), false, false);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative, absolute);
    EXPECT_EQ(relative, dotted);
    EXPECT_EQ(Keys(), std::vector<std::string>{"scripts/a.script"});
    EXPECT_STREQ(relative->JoinLines().CStr(), "class A {}\n");
    EXPECT_STREQ(relative->GetPath().CStr(), "scripts/a.script");
    // Lines of a script are numbered for the script check's snapshot.
    EXPECT_EQ(relative->Line(0).tag, 1);
}

TEST_F(TextWindowTest, NotesAreHiddenOnCloseOthersDeletedWithTheirEdits)
{
    Write("notes.txt", "keep me\n");
    Write("b.script", "var x;\n");
    CodeEdit* note = app->OpenTextWindow(At("notes.txt"), false, false);
    // The file on disk says "keep me", so finding "typed" after reopening proves that the hidden
    // editor was kept and not loaded anew.
    note->Paste(S("typed"));
    Dialog* noteWindow = WindowOf("notes.txt");
    app->CloseTextWindow(noteWindow);
    EXPECT_FALSE(noteWindow->IsVisible());
    EXPECT_EQ(app->OpenTextWindow(At("notes.txt"), false, false), note);
    EXPECT_TRUE(noteWindow->IsVisible());
    EXPECT_NE(std::string(note->JoinLines().CStr()).find("typed"), std::string::npos);

    CodeEdit* script = app->OpenTextWindow(At("b.script"), false, false);
    script->Paste(S("lost"));
    EXPECT_TRUE(app->HasModifiedTextWindows());
    EXPECT_TRUE(app->HasUnsavedChanges());
    app->CloseTextWindow(WindowOf("b.script"));
    // Runs what closing put off to the main-thread queue before the window is looked up. The
    // script pointer must not be used from here on, since its window is gone.
    app->DrainMainThreadQueue();
    EXPECT_EQ(WindowOf("b.script"), nullptr);
    // Reopening reads the disk again. The original text in the new editor and in the file shows
    // that closing dropped the pasted text without saving it.
    CodeEdit* again = app->OpenTextWindow(At("b.script"), false, false);
    EXPECT_STREQ(again->JoinLines().CStr(), "var x;\n");
    EXPECT_STREQ(ReadBytes(folder.Path("b.script")).c_str(), "var x;\n");
}

TEST_F(TextWindowTest, TitleActionsAndPlacement)
{
    Write("m.frag", "void main() {}\n");
    CodeEdit* edit = app->OpenTextWindow(At("m.frag"), false, false);
    Dialog* window = WindowOf("m.frag");
    // The save action belongs to the editor and the close action to the window, so each is looked
    // up on its own widget. Saving is enabled once the text has been modified.
    Action* save = edit->FindAction(S("Save script file"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->IsEnabled.Invoke());
    EXPECT_NE(window->FindAction(S("Close dialog")), nullptr);
    EXPECT_EQ(window->FindAction(S("Save script file")), nullptr);
    edit->Paste(S("// more"));
    EXPECT_TRUE(save->IsEnabled.Invoke());
    EXPECT_STREQ(window->titleBar->title.CStr(), "*m.frag");

    // Ten windows land at ten places within 128 pixels of the corner.
    std::vector<std::pair<int32_t, int32_t>> places;
    // None of these ten files exists; opening a missing path still gives a window. The bounds
    // below are the corner at 320, 240 plus 128, which makes 448 and 368.
    for (int32_t i = 0; i < 10; i++) {
        std::string name = "n" + std::to_string(i) + ".txt";
        app->OpenTextWindow(At(name.c_str()), false, false);
        Dialog* opened = WindowOf(name.c_str());
        EXPECT_EQ(opened->rect.width, 900);
        EXPECT_EQ(opened->rect.height, 650);
        EXPECT_GE(opened->rect.x, 320);
        EXPECT_LT(opened->rect.x, 448);
        EXPECT_GE(opened->rect.y, 240);
        EXPECT_LT(opened->rect.y, 368);
        places.emplace_back(opened->rect.x, opened->rect.y);
    }
    std::sort(places.begin(), places.end());
    // After sorting, equal places are neighbours, so unique moves the distinct ones to the front
    // and the difference is their number. More than five of ten is enough, which leaves room for a
    // few windows landing on the same spot.
    EXPECT_GT(std::unique(places.begin(), places.end()) - places.begin(), 5);
}

TEST_F(TextWindowTest, TypingInAScriptSchedulesTheCheck)
{
    Write("c.script", "var y;\n");
    Write("c.txt", "plain\n");
    CodeEdit* script = app->OpenTextWindow(At("c.script"), false, false);
    CodeEdit* note = app->OpenTextWindow(At("c.txt"), false, false);
    struct Case {
        CodeEdit* edit;
        int32_t character;
        float countdown; // after typing, from -1
    } cases[] = {
        {script, 'x', 1.0f},
        {script, 127, 1.0f}, // Delete, as Backspace
        {script, ';', -1.0f}, // checks at once instead
        {script, '}', -1.0f},
        {note, 'x', -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        // Set back to -1, the value with no check scheduled, so that a countdown left by the
        // previous case cannot make this one pass.
        app->scriptCheckCountdown = -1.0f;
        c.edit->OnChar(c.character);
        EXPECT_EQ(app->scriptCheckCountdown, c.countdown);
        // A check still running when the next one is asked for is put off
        // by a second: each case starts with none running.
        if (app->scriptCheckJob)
            app->scriptCheckJob->Wait();
    }
    EXPECT_TRUE(script->IsModified());
}

TEST_F(TextWindowTest, BrowserItemsOpenAtTheirDefinition)
{
    Write("materials/set.mat", "// a\n// b\nmaterial one {\n}\n");
    BrowserItem item;
    item.text = S("one");
    item.file = S("materials/set.mat");
    item.line = 3;
    item.column = 10;
    app->OpenItemSource(nullptr, item);
    ASSERT_NE(app->textWindows.FindValue(S("materials/set.mat")), nullptr);
    CodeEdit* edit = app->textWindows.FindValue(S("materials/set.mat"))->edit;
    EXPECT_EQ(edit->cursor.line, 2);
    EXPECT_EQ(edit->cursor.column, 9);
    // An item without a file has no source to show, so the number of windows must stay at one.
    item.file = String();
    app->OpenItemSource(nullptr, item);
    EXPECT_EQ(app->textWindows.Count(), 1);
}

TEST_F(TextWindowTest, InternalSourceIsReadOnly)
{
    // The test writes no file of this name, so the text does not come from the temporary folder.
    // Having more than one line shows that the window was filled all the same.
    CodeEdit* edit = app->OpenTextWindow(At("*internal"), false, false);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->flags & kWidgetReadOnly);
    EXPECT_GT(edit->GetLineCount(), 1);
}

TEST_F(TextWindowTest, NewFileOpensAnEmptyWindowThatSavingCreates)
{
    CreateFolder(folder.PathString("scripts"));
    app->ShowNewFileDialog(folder.PathString("scripts"), S("script files|*.script"));
    FileDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "New file:");
    dialog->SetFileName(S("fresh.script"));
    dialog->Accept();
    // The window for the accepted name is looked for after the queue has run. At that point no
    // file has been written; the save further down creates it, with exactly the pasted bytes and
    // no line end added.
    app->DrainMainThreadQueue();
    ASSERT_NE(app->textWindows.FindValue(S("scripts/fresh.script")), nullptr);
    CodeEdit* edit = app->textWindows.FindValue(S("scripts/fresh.script"))->edit;
    EXPECT_TRUE(edit->IsEmpty());
    edit->Paste(S("class Fresh {}"));
    EXPECT_TRUE(app->SaveTextWindow(edit));
    EXPECT_EQ(ReadBytes(folder.Path("scripts/fresh.script")), "class Fresh {}");
}

// Saving ---------------------------------------------------------------------------------------

TEST_F(TextWindowTest, SaveKeepsEncodingAndLineEndsAndReloadsMaterials)
{
    // UTF-16 LE with a byte order mark and CR LF line ends.
    const std::string utf16("\xff\xfe" "a\0=\0\r\0\n\0b\0\r\0\n\0", 18);
    Write("w.frag", utf16);
    Write("u.txt", "x\r\ny\r\n");
    for (const char* name : {"w.frag", "u.txt"}) {
        SCOPED_TRACE(name);
        const std::string before = ReadBytes(folder.Path(name));
        CodeEdit* edit = app->OpenTextWindow(At(name), false, false);
        // Marks the editor as modified without touching its text, so the saved bytes must equal
        // the ones read. Any change of encoding, byte order mark or line ends would show in the
        // comparison.
        edit->SetModified(true);
        // The counter runs on through both files, so the difference is tested: saving the shader
        // adds one reload and saving the text file none.
        const int32_t reloads = app->materialReloads;
        EXPECT_TRUE(app->SaveTextWindow(edit));
        EXPECT_EQ(ReadBytes(folder.Path(name)), before);
        EXPECT_FALSE(edit->IsModified());
        EXPECT_STREQ(WindowOf(name)->titleBar->title.CStr(), name);
        EXPECT_EQ(app->materialReloads - reloads, std::string(name) == "w.frag" ? 1 : 0);
    }
}

TEST_F(TextWindowTest, FailedSaveLogsKeepsTheOldFileAndStaysModified)
{
    LogLines log;
    // Nothing can be created in a folder that does not exist.
    CodeEdit* lost = app->OpenTextWindow(At("missing/new.frag"), false, false);
    lost->Paste(S("text"));
    EXPECT_FALSE(app->SaveTextWindow(lost));
    EXPECT_EQ(log.Count("failed to create missing/new.frag"), 1);
    EXPECT_TRUE(lost->IsModified());
    EXPECT_EQ(app->materialReloads, 0);

    // A write cut short by the file-size limit keeps the old file whole.
    Write("big.frag", "old\n");
    CodeEdit* big = app->OpenTextWindow(At("big.frag"), false, false);
    // 20,000 characters are well above the limit of 4,096 bytes set below, so the write is bound
    // to fail partway.
    big->SetText(String::StringFromCStr(std::string(20000, 'x').c_str()));
    big->SetModified(true);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Lowers the soft limit and leaves the hard limit alone, so that the process may raise it
    // again afterwards.
    small.rlim_cur = 4096;
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call fails with an error that the save can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and tested after the limit and the handler are restored, so that nothing
    // else in the process, such as test output sent to a file, runs under the small limit.
    bool saved_ok = app->SaveTextWindow(big);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(log.Count("failed to write big.frag"), 1);
    EXPECT_EQ(ReadBytes(folder.Path("big.frag")), "old\n");
    EXPECT_TRUE(big->IsModified());
    EXPECT_EQ(app->materialReloads, 0);
}

// Go to definition ----------------------------------------------------------------------------

TEST_F(TextWindowTest, DefinitionFilesLeadToMaterialsTexturesAndFiles)
{
    Write("materials/walls.mat", "// walls\n"
                                 "material brick {\n"
                                 "    fragment \"lit.frag\"\n"
                                 "}\n"
                                 "texture glow {\n"
                                 "    procedural 0\n"
                                 "    material brick\n"
                                 "}\n");
    Write("shaders/lit.frag", "void main() {}\n");
    Write("defs/props.mdef", "model \"crate\" { material \"brick\" skin \"glow\" other \"beside.txt\" "
                             "none \"nothing\" }\n");
    Write("defs/beside.txt", "here\n");
    ASSERT_TRUE(app->materials.LoadFile(S("materials/walls.mat")));

    CodeEdit* defs = app->OpenTextWindow(At("defs/props.mdef"), false, false);
    // Unsaved edits do not move the names: the file on disk is read.
    defs->SetText(S("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"));
    const std::string line = ReadBytes(folder.Path("defs/props.mdef"));
    // find gives the 0-based index of the opening quote; adding 1 makes it a column and adding
    // another 1 moves to the first letter. For "brick" the index is 25, so the column is 27. The
    // text must occur in the line, or the result means nothing.
    auto columnOf = [&](const char* quoted) { return int32_t(line.find(quoted)) + 2; };

    app->GoToDefinitionInDefFile(defs, columnOf("\"brick\""), 1);
    ASSERT_NE(WindowOf("materials/walls.mat"), nullptr);
    CodeEdit* walls = app->textWindows.FindValue(S("materials/walls.mat"))->edit;
    EXPECT_EQ(walls->cursor.line, 1); // 0-based: the material's line 2

    app->GoToDefinitionInDefFile(defs, columnOf("\"glow\""), 1);
    EXPECT_EQ(walls->cursor.line, 4);

    app->GoToDefinitionInDefFile(defs, columnOf("\"beside.txt\""), 1);
    EXPECT_NE(WindowOf("defs/beside.txt"), nullptr);

    // Created after the successful jumps, so the log holds what the last one writes. A name that
    // matches nothing must open no window and log nothing.
    LogLines log;
    const size_t before = Keys().size();
    app->GoToDefinitionInDefFile(defs, columnOf("\"nothing\""), 1);
    EXPECT_EQ(Keys().size(), before);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TextWindowTest, ShaderIncludesOpenTheSharedOrTheNeighbouringFile)
{
    Write("shaders/common.glsl", "// shared\n");
    Write("fx/local.glsl", "// local\n");
    Write("fx/water.frag", "#include \"common.glsl\"\n#include \"local.glsl\"\n#include \"gone.glsl\"\n");
    CodeEdit* water = app->OpenTextWindow(At("fx/water.frag"), false, false);
    // Column 12 lies inside the quoted name on all three lines: the quote is at 10 and the name
    // starts at 11. The first name exists in shaders, the second beside the including file, and
    // the third in neither place, so it adds no window.
    app->GoToIncludeInShader(water, 12, 1);
    app->GoToIncludeInShader(water, 12, 2);
    app->GoToIncludeInShader(water, 12, 3);
    std::vector<std::string> keys = Keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"fx/local.glsl", "fx/water.frag", "shaders/common.glsl"}));
}

// Pickers --------------------------------------------------------------------------------------

class PickerTest : public TextWindowTest {
protected:
    void SetUp() override
    {
        // The base creates the app, whose root widget the lines below need.
        TextWindowTest::SetUp();
        target = new Edit();
        app->gui->GetRoot()->AddChild(target, 0.0f, -1);
        // Both delegates capture the fixture and write to one list, so a test sees the text of
        // each event as well as their order.
        target->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit* e) { events.push_back(std::string("change ") + e->text.CStr()); });
        target->OnAccept = Delegate<void(Edit*)>::FromLambda([this](Edit* e) { events.push_back(std::string("commit ") + e->text.CStr()); });
    }
    Edit* target = nullptr;
    std::vector<std::string> events;
};

TEST_F(PickerTest, HintsAreTestedInTableOrder)
{
    ListBrowser* tags = new ListBrowser(S("Tag browser:"));
    ListBrowser* classes = new ListBrowser(S("Class browser:"));
    app->gui->GetRoot()->AddChild(tags, 0.0f, -1);
    app->gui->GetRoot()->AddChild(classes, 0.0f, -1);
    // Both browsers start hidden, so the one that is visible after a pick must have been opened by
    // it.
    tags->SetVisible(false);
    classes->SetVisible(false);
    app->tagBrowser = tags;
    app->classBrowser = classes;
    app->ConfigurePicker(tags);
    app->ConfigurePicker(classes);
    int32_t fills = 0;
    // Set after ConfigurePicker, so this handler stays in place whatever that call assigns. It
    // captures the counter by reference, and fills must end at 1: the tag pick does not reload the
    // class list, and the class pick does so once.
    classes->OnReload = Delegate<void(BrowserDialog*, Widget*)>::FromLambda([&](BrowserDialog*, Widget* list) {
        fills++;
        Array<String> names;
        names.Add(S("Door"));
        names.Add(S("Light"));
        FillBrowserList(static_cast<ListBox*>(list), names, false);
    });

    // Tag before class.
    app->PickForProperty(target, EditorApp::kPickClass | EditorApp::kPickTag);
    EXPECT_TRUE(tags->IsVisible());
    EXPECT_FALSE(classes->IsVisible());
    app->ClosePicker(tags);

    app->PickForProperty(target, EditorApp::kPickClass | EditorApp::kPickMusic);
    EXPECT_EQ(fills, 1);
    EXPECT_TRUE(classes->IsVisible());
    EXPECT_TRUE(classes->filterEdit->HasFocus());
    EXPECT_EQ(app->pickTarget, target);
    // Invoking OnPick stands in for the user's choice. The target must get its new text as a
    // change first and the commit second.
    BrowserItem item;
    item.text = S("Light");
    classes->OnPick.Invoke(classes, item);
    EXPECT_EQ(events, (std::vector<std::string>{"change Light", "commit Light"}));
    // The target had the focus for its commit; then the focus went back to
    // where it was before the pick: the filter of the tag picker, hidden
    // since, so nowhere.
    EXPECT_FALSE(target->HasFocus());
    EXPECT_EQ(app->gui->GetFocused(false), 0);
    EXPECT_EQ(app->pickTarget, nullptr);
    EXPECT_FALSE(classes->IsVisible());

    // No picker bit: nothing opens.
    const int32_t children = app->gui->GetRoot()->GetChildCount();
    app->PickForProperty(target, 0x1);
    EXPECT_EQ(app->gui->GetRoot()->GetChildCount(), children);
    EXPECT_EQ(app->pickTarget, nullptr);
}

TEST_F(PickerTest, FilePickersWriteRelativePaths)
{
    Write("Fonts/big/title.fnt", "f");
    Write("Music/theme.zyl", "m");
    Write("gui/logo.png", "p");
    // The first two hints carry a second picker bit to show which one wins: font over image and
    // music over font. The written text differs by kind: a font is named relative to Fonts and
    // without its extension, music relative to Music, and an image relative to the current folder,
    // both with their extensions.
    struct Case {
        uint32_t hint;
        const char* title;
        const char* folder;
        const char* file;
        const char* written;
    } cases[] = {
        {EditorApp::kPickFont | EditorApp::kPickImage, "Pick font:", "Fonts/big", "title.fnt", "big/title"},
        {EditorApp::kPickMusic | EditorApp::kPickFont, "Pick music:", "Music", "theme.zyl", "theme.zyl"},
        {EditorApp::kPickImage, "Pick image:", "gui", "logo.png", "gui/logo.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        events.clear();
        app->PickForProperty(target, c.hint);
        FileDialog* dialog = OpenDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(dialog->titleBar->title.CStr(), c.title);
        dialog->SetFolder(folder.PathString(c.folder));
        dialog->SetFileName(S(c.file));
        dialog->Accept();
        app->DrainMainThreadQueue();
        EXPECT_EQ(events, (std::vector<std::string>{std::string("change ") + c.written,
                                                    std::string("commit ") + c.written}));
        EXPECT_EQ(app->pickTarget, nullptr);
    }
}

TEST_F(PickerTest, MultilineTextRoundTripsThroughLines)
{
    // The Edit holds a backslash and the letter n for each line break, not a real one. The
    // dialog's editor splits there, and the break at the end gives a third, empty line.
    target->SetText(S("one\\ntwo\\n"));
    // Drops events from setting the text, so that the list holds just what the picker causes.
    events.clear();
    app->PickForProperty(target, EditorApp::kPickMultilineText);
    Widget* root = app->gui->GetRoot();
    Dialog* dialog = dynamic_cast<Dialog*>(root->GetChild(root->GetChildCount() - 1));
    ASSERT_NE(dialog, nullptr);
    Action* commit = dialog->FindAction(String());
    ASSERT_NE(commit, nullptr);
    CodeEdit* edit = FindCodeEdit(dialog);
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(edit->GetLineCount(), 3);
    EXPECT_STREQ(edit->GetLine(1).CStr(), "two");
    EXPECT_STREQ(edit->GetLine(2).CStr(), "");
    // Adds a fourth line after the empty third. Joining one, two, the empty line and three gives
    // two breaks in a row before "three", as expected below.
    edit->AppendLine(S("three"));
    commit->OnTrigger.Invoke();
    app->DrainMainThreadQueue();
    EXPECT_EQ(events, (std::vector<std::string>{"change one\\ntwo\\n\\nthree", "commit one\\ntwo\\n\\nthree"}));
    EXPECT_EQ(app->pickTarget, nullptr);
    EXPECT_FALSE(app->gui->HasModal());
}

TEST_F(PickerTest, SelectFileSetsTheTextOnly)
{
    Write("brushes/shape.obj", "o");
    // Unlike the property pickers, this dialog causes a change event and no commit. The text is
    // relative to the current folder, while the remembered folder is the full path.
    app->ShowSelectFileDialog(target, S("obj files|*.obj"));
    FileDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "Select file:");
    dialog->SetFolder(folder.PathString("brushes"));
    dialog->SetFileName(S("shape.obj"));
    dialog->Accept();
    EXPECT_STREQ(target->text.CStr(), "brushes/shape.obj");
    EXPECT_STREQ(app->lastMapFolder.CStr(), folder.Path("brushes").c_str());
    EXPECT_EQ(events, (std::vector<std::string>{"change brushes/shape.obj"}));
}

} // namespace

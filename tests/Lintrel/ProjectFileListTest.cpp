// The project file tree: building order and folder structure checked against
// a Python model of the ordering rule, hostile names, rebuilding, the filter
// and the click on a file.
#include "tests/Lintrel/LintrelWindowFixture.h"

#include "Lintrel/ProjectFileList.h"

#include "Gui/BoxLayout.h"
#include "Gui/IconButton.h"
#include "Gui/Label.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"

#include <cstdint>
#include <random>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

Array<String> PathList(const std::vector<std::string>& texts)
{
    Array<String> paths;
    for (const std::string& text : texts)
        paths.Add(Text(text));
    return paths;
}

// One line per item in the order the rows show: the depth in blanks, the
// text, and for a file "=" and its path.
void DumpItem(FileListView* view, int32_t index, int32_t depth, std::string& out)
{
    TreeViewItem* item = view->GetItem(index);
    out += std::string(size_t(depth), ' ') + item->text.CStr();
    String path = view->GetPath(index);
    if (!path.IsEmpty())
        out += std::string(" = ") + path.CStr();
    out += "\n";
    for (int32_t child : item->children)
        DumpItem(view, child, depth + 1, out);
}

std::string Dump(FileListView* view)
{
    std::string out;
    for (int32_t child : view->rootItem->children)
        DumpItem(view, child, 0, out);
    return out;
}

// The rows of the name column, top to bottom, by item text: the tree's own
// display order, which must agree with the dump's.
std::vector<std::string> RowTexts(FileListView* view)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < view->nameColumn->GetChildCount(); i++)
        for (int32_t k = 0; k < view->GetItemCount(); k++)
            if (view->GetItem(k)->row.Get() == view->nameColumn->GetChild(i))
                texts.push_back(view->GetItem(k)->text.CStr());
    return texts;
}

std::vector<std::string> PreorderTexts(FileListView* view)
{
    std::vector<std::string> texts;
    std::string dump = Dump(view);
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        std::string line = dump.substr(at, end - at);
        line = line.substr(line.find_first_not_of(' '));
        texts.push_back(line.substr(0, line.find(" = ")));
        at = end + 1;
    }
    return texts;
}

// The ordering rule as a Python model: DEL before the last '/', byte order,
// one item per folder prefix and per distinct path.
const char* kPythonModel = R"(
import sys, posixpath
paths = open(sys.argv[1], 'rb').read().split(b'\n')[:-1]
def key(p):
    i = p.rfind(b'/')
    return p if i < 0 else p[:i] + b'\x7f' + p[i:]
entries = sorted(set(posixpath.normpath(p) for p in paths), key=key)
# Items by folder prefix; each keeps its children in the order they came.
items = {}
roots = []
for p in entries:
    parts = [c for c in p.split(b'/') if c]
    prefix = b''
    siblings = roots
    for i, c in enumerate(parts):
        prefix += c + b'/'
        if prefix not in items:
            items[prefix] = (c, (p if i == len(parts) - 1 else None), [])
            siblings.append(items[prefix])
        siblings = items[prefix][2]
# The rows show a folder's items right below it.
def show(item, depth, out):
    text, path, children = item
    out.append(b' ' * depth + text + (b' = ' + path if path is not None else b''))
    for child in children:
        show(child, depth + 1, out)
out = []
for item in roots:
    show(item, 0, out)
sys.stdout.buffer.write(b''.join(line + b'\n' for line in out))
)";

// Core for the widgets' names; every view is gone before it shuts down.
class ProjectFileList : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

TEST_F(ProjectFileList, FoldersBeforeFilesInByteOrder)
{
    RefPtr<FileListView> view = new FileListView();
    FillFileListView(view.Get(), PathList({"scripts/b.script", "scripts/ai/x.script", "scripts/a.script", "readme.txt"}), String());
    EXPECT_EQ(Dump(view.Get()), "readme.txt = readme.txt\n"
                                "scripts\n"
                                " ai\n"
                                "  x.script = scripts/ai/x.script\n"
                                " a.script = scripts/a.script\n"
                                " b.script = scripts/b.script\n");
    EXPECT_EQ(RowTexts(view.Get()), PreorderTexts(view.Get()));
    // File items carry the file icon and a path; folders neither.
    for (int32_t i = 0; i < view->GetItemCount(); i++) {
        TreeViewItem* item = view->GetItem(i);
        bool file = !view->GetPath(i).IsEmpty();
        EXPECT_EQ(file, item->children.Count() == 0) << item->text.CStr();
        EXPECT_EQ(std::string(item->expander->iconName.CStr()) == "filelist_file", file) << item->text.CStr();
    }
    EXPECT_STREQ(view->expandedIcon.CStr(), "filelist_folder");
    EXPECT_STREQ(view->collapsedIcon.CStr(), "filelist_special");
}

// The game names its files by full path: those inside its project folder
// hang from the tree's root as they do in that folder; the items keep the
// game's paths. The names get the tree's whole width.
TEST_F(ProjectFileList, ProjectFilesStartAtTheProjectFolder)
{
    RefPtr<FileListView> view = new FileListView();
    for (const char* folder : {"/home/me/game", "/home/me/game/"}) {
        FillFileListView(view.Get(),
                         PathList({"/home/me/game/scripts/door.script", "/home/me/game/main.script",
                                   "/home/me/gamex/a.script", "/home/me/game"}),
                         String(), Text(folder));
        EXPECT_EQ(Dump(view.Get()), "home\n"
                                    " me\n"
                                    "  gamex\n"
                                    "   a.script = /home/me/gamex/a.script\n"
                                    "  game = /home/me/game\n"
                                    "main.script = /home/me/game/main.script\n"
                                    "scripts\n"
                                    " door.script = /home/me/game/scripts/door.script\n") << folder;
    }
    view->SetSize(240, 200);
    EXPECT_GE(view->nameColumn->rect.width, 240 - 16);
}

TEST_F(ProjectFileList, MatchesThePythonModel)
{
    // Random nested lists over a small alphabet, so that names share
    // prefixes, collide with folder names and repeat; also '~' and '.',
    // which sort next to the '/' and DEL boundaries.
    std::mt19937 random(1234);
    const char* names[] = {"a", "b", "ab", "a.b", "a~", "B", "a b", "z.script", "_x", "\xc3\xa9t\xc3\xa9", "0", "a-b"};
    for (int32_t round = 0; round < 20; round++) {
        std::vector<std::string> texts;
        int32_t count = 1 + int32_t(random() % 60);
        for (int32_t i = 0; i < count; i++) {
            int32_t depth = 1 + int32_t(random() % 4);
            std::string path;
            for (int32_t d = 0; d < depth; d++)
                path += (d ? "/" : "") + std::string(names[random() % 12]);
            texts.push_back(path);
        }
        std::string input;
        for (const std::string& text : texts)
            input += text + "\n";
        std::string expected = OracleProcess::RunPythonOnInput("filelist_model.py", kPythonModel, input);
        ASSERT_FALSE(expected.empty()) << "the Python model did not run";

        RefPtr<FileListView> view = new FileListView();
        FillFileListView(view.Get(), PathList(texts), String());
        // A file whose path is also a folder prefix ("a" beside "a/b") finds
        // the folder's item and adds nothing; the model has the same rule.
        EXPECT_EQ(Dump(view.Get()), expected) << input;
        EXPECT_EQ(RowTexts(view.Get()), PreorderTexts(view.Get()));
    }
}

TEST_F(ProjectFileList, NormalisesAndDropsDuplicates)
{
    RefPtr<FileListView> view = new FileListView();
    FillFileListView(view.Get(), PathList({"scripts\\a.script", "./scripts/a.script", "scripts/./b.script", "scripts/x/../c.script",
                                        "/game/main.script", "solo"}),
                     String());
    EXPECT_EQ(Dump(view.Get()), "game\n"
                                " main.script = /game/main.script\n"
                                "scripts\n"
                                " a.script = scripts/a.script\n"
                                " b.script = scripts/b.script\n"
                                " c.script = scripts/c.script\n"
                                "solo = solo\n");
}

TEST_F(ProjectFileList, HostileNames)
{
    std::string deep;
    for (int32_t i = 0; i < 5000; i++)
        deep += "d/";
    deep += "f";
    std::string wide;
    for (int32_t i = 0; i < 100; i++)
        wide += "w/";
    wide += "f";
    std::string longName(100000, 'n');
    RefPtr<FileListView> view = new FileListView();
    FillFileListView(view.Get(),
                     PathList({"/", "///", "%s%n%d/x", deep, wide, longName, std::string("del\x7fname/in\x7f"), "a\x7f/b"}), String());
    std::string dump = Dump(view.Get());
    // Names with printf characters and the byte 127 stay as they are.
    EXPECT_NE(dump.find("%s%n%d\n x = %s%n%d/x\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("del\x7fname\n in\x7f = del\x7fname/in\x7f\n")), std::string::npos);
    EXPECT_NE(dump.find(std::string("a\x7f\n b = a\x7f/b\n")), std::string::npos);
    EXPECT_NE(dump.find(longName + " = " + longName + "\n"), std::string::npos);
    // The 101-level path is in, the 5001-level one left out; "/" has no name.
    EXPECT_EQ(dump.find(" d\n"), std::string::npos);
    EXPECT_NE(dump.find(std::string(100, ' ') + "f = " + wide), std::string::npos);
    EXPECT_EQ(view->GetItemCount(), 2 + 101 + 1 + 2 + 2);
}

TEST_F(ProjectFileList, RebuildReplacesTheRows)
{
    RefPtr<FileListView> view = new FileListView();
    FillFileListView(view.Get(), PathList({"a/x", "a/y", "b"}), String());
    EXPECT_EQ(view->nameColumn->GetChildCount(), 4);
    FillFileListView(view.Get(), PathList({"c/z"}), String());
    EXPECT_EQ(Dump(view.Get()), "c\n z = c/z\n");
    EXPECT_EQ(view->nameColumn->GetChildCount(), 2);
    EXPECT_EQ(view->valueColumn->GetChildCount(), 2);
    EXPECT_TRUE(view->GetPath(2).IsEmpty());
    FillFileListView(view.Get(), Array<String>(), String());
    EXPECT_EQ(view->GetItemCount(), 0);
    EXPECT_EQ(view->nameColumn->GetChildCount(), 0);
}

TEST_F(ProjectFileList, FilterAppliesToTheNewItems)
{
    RefPtr<FileListView> view = new FileListView();
    auto shown = [&]() {
        std::string out;
        for (int32_t i = 0; i < view->GetItemCount(); i++)
            if (view->GetItem(i)->row->IsVisible())
                out += std::string(view->GetItem(i)->text.CStr()) + " ";
        return out;
    };
    FillFileListView(view.Get(), PathList({"scripts/ai/walk.script", "scripts/main.script", "shaders/a.frag"}), Text("WALK"));
    EXPECT_EQ(shown(), "scripts ai walk.script ");
    // The same filter again after a rebuild still hides the new items.
    FillFileListView(view.Get(), PathList({"scripts/walk.script", "other.txt"}), Text("walk"));
    EXPECT_EQ(shown(), "scripts walk.script ");
    FillFileListView(view.Get(), PathList({"scripts/walk.script", "other.txt"}), String());
    EXPECT_EQ(shown(), "other.txt scripts walk.script ");
}

TEST_F(ProjectFileList, ClickOnAFileReportsItsItemAndFoldersFold)
{
    RefPtr<FileListView> view = new FileListView();
    FillFileListView(view.Get(), PathList({"scripts/a.script", "scripts/b.script"}), String());
    std::vector<int32_t> clicked;
    view->OnFileClick = Delegate<void(int32_t)>::FromLambda([&clicked](int32_t item) { clicked.push_back(item); });
    view->GetItem(2)->label->OnClick(view->GetItem(2)->label);
    EXPECT_EQ(clicked, std::vector<int32_t>{2});
    EXPECT_STREQ(view->GetPath(clicked[0]).CStr(), "scripts/b.script");
    view->GetItem(0)->label->OnClick(view->GetItem(0)->label);
    EXPECT_EQ(clicked.size(), 1u);
    EXPECT_TRUE(view->GetItem(0)->IsCollapsed());
    EXPECT_FALSE(view->GetItem(1)->row->IsVisible());
}

// The list in the main window: the game's relative paths open below the
// project folder, a second click selects the open tab, and the filter field
// narrows the tree and keeps its text in file_filter.
class ProjectFileListWindow : public LintrelWindowTest {
protected:
    void SetUp() override
    {
        savedFilter = cv_file_filter.value;
        Start(false);
        cv_file_filter.value = String();
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "void Main()\n"));
        ASSERT_EQ(mkdir(folder.Path("ai").c_str(), 0700), 0);
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("ai/walk.script"), "void Walk()\n"));
        app->projectFolder = folder.FolderString();
    }
    void TearDown() override
    {
        LintrelWindowTest::TearDown();
        cv_file_filter.value = savedFilter;
    }
    void Click(int32_t item)
    {
        Label* label = app->projectFiles->GetItem(item)->label;
        label->OnClick(label);
    }
    String savedFilter;
};

TEST_F(ProjectFileListWindow, ClickOpensTheFileOnce)
{
    ASSERT_NE(app->projectFiles, nullptr);
    EXPECT_EQ(static_cast<TreeView*>(app->projectFiles), app->fileList);
    app->FillFileList(PathList({"a.script", "ai/walk.script"}));
    // Only paths with a folder get the mark: a root file sorts by its name.
    EXPECT_EQ(Dump(app->projectFiles), "a.script = a.script\nai\n walk.script = ai/walk.script\n");
    Click(2);
    ASSERT_EQ(Paths(), (std::vector<std::string>{"ai/walk.script"}));
    EXPECT_STREQ(app->currentDocument->GetLine(0).CStr(), "void Walk()");
    Click(0);
    Click(2);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"ai/walk.script", "a.script"}));
    EXPECT_STREQ(app->currentDocument->GetPath().CStr(), "ai/walk.script");
}

TEST_F(ProjectFileListWindow, FilterFieldNarrowsTheTreeAndIsKept)
{
    app->FillFileList(PathList({"a.script", "ai/walk.script"}));
    app->fileFilterEdit->SetText(S("WALK"));
    app->fileFilterEdit->OnChange(app->fileFilterEdit);
    EXPECT_STREQ(cv_file_filter.value.CStr(), "WALK");
    EXPECT_FALSE(app->projectFiles->GetItem(0)->row->IsVisible());
    EXPECT_TRUE(app->projectFiles->GetItem(2)->row->IsVisible());
    // The next list from the game is filtered the same way.
    app->FillFileList(PathList({"b.script", "ai/walk.script"}));
    EXPECT_TRUE(app->projectFiles->GetItem(1)->row->IsVisible());
    EXPECT_FALSE(app->projectFiles->GetItem(2)->row->IsVisible());
}

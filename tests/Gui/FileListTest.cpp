// The file list on real temporary folders that Python fills (names of mixed
// case, sizes, times set with os.utime), compared with what Python's
// os.listdir and os.stat give: the order of the three sort modes, the
// patterns (fnmatch.fnmatchcase on each pattern and its case form), the
// size with spaces between digit groups and the UTC date. Then typing,
// Backspace, single clicks on folders and the folder watch.
#include "Core/IO/FileSystem.h"
#include "Core/Threads/Thread.h"
#include "Gui/FileList.h"
#include "tests/Gui/ListBoxFixture.h"
#include "tests/Support/PythonOracle.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

static String S(const char* text) { return String::StringFromCStr(text); }

// Files of mixed case with sizes and times; two share a time and two a size,
// so the name decides between them. One name is not ASCII.
static const char* kFillScript = R"(
import os, sys
folder = open(sys.argv[1]).read().strip()
files = [("A.PNG", 10, 1600000000), ("b.png", 1234567, 1700000000), ("c.Png", 300, 1650000000),
         ("readme.txt", 0, 1650000000), ("Zeta.txt", 300, 1600000001), ("alpha.TXT", 999, 1700000002),
         ("x1.bin", 1000000, 1500000000), ("_under", 5, 1234567890), ("ma\u00f1ana.txt", 77, 1400000000),
         ("Abd.dat", 12, 1300000000), ("abc.dat", 13, 1300000001)]
for name, size, t in files:
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.truncate(size)
    os.utime(path, (t, t))
for name in ("Sub", "another", "zz_folder"):
    os.mkdir(os.path.join(folder, name))
)";

// Input: the folder, then one case per line "mode|keep case|patterns".
// Output: per case the items as "kind<TAB>name<TAB>right text", then "--".
static const char* kOracleScript = R"(
import fnmatch, os, stat, sys, time
sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
folder = lines[0]
entries = []
if len(os.path.normpath(os.path.join(folder, ".."))) < len(folder):
    entries.append((0, "..", 0, 0))
for name in os.listdir(folder):
    st = os.stat(os.path.join(folder, name))
    entries.append((1 if stat.S_ISDIR(st.st_mode) else 2, name, int(st.st_mtime), st.st_size))
def folded(name):
    return name.encode("utf-8").lower()
for case in lines[1:]:
    if not case:
        continue
    mode, keep, text = case.split("|", 2)
    mode = int(mode)
    def key(e):
        kind, name, t, size = e
        if kind == 2 and mode == 1:
            return (kind, -t, folded(name))
        if kind == 2 and mode == 2:
            return (kind, -size, folded(name))
        return (kind, 0, folded(name))
    patterns = [p.strip(" \t\r\n\v\f\b") for p in text.split(";")]
    patterns = [p for p in patterns if p]
    if "*" in patterns or "*.*" in patterns:
        patterns = []
    if keep == "0":
        for p in list(patterns):
            if p.upper() != p:
                patterns.append(p.upper())
            elif p.lower() != p:
                patterns.append(p.lower())
    for kind, name, t, size in sorted(entries, key=key):
        if kind == 2 and patterns and not any(fnmatch.fnmatchcase(name, p) for p in patterns):
            continue
        right = ""
        if kind == 2:
            right = format(size, ",").replace(",", " ") + "    " + time.strftime("%Y-%m-%d ", time.gmtime(t))
        print("%d\t%s\t%s" % (kind, name, right))
    print("--")
)";

// Google Test builds a new fixture object for each test, so every test has its own folder. The
// three handlers write into one log, which lets a test check the order of reports as well as their
// content.
class FileLists : public ListBoxes {
protected:
    void SetUp() override
    {
        // The base goes first, because the list is added to the root reached through gui. The
        // folder is filled before a test hands it to SetFolder, so the first listing already holds
        // all the files.
        ListBoxes::SetUp();
        RunPython(kFillScript, temp.FolderString().CStr());
        list = new FileList();
        gui->GetRoot()->AddChild(list, 0.0f, -1);
        list->SetSize(300, 20 * h + 2);
        list->SetPosition(10, 20);
        list->OnSelect = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t i) { Note("select", i); });
        list->OnCharTyped = Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox*, int32_t c) { Note("char", c); });
        list->OnFolderChanged = Delegate<void(const String&)>::FromLambda([this](const String& f) {
            log.push_back(std::string("folder ") + f.CStr());
        });
    }
    // Writes the rows in the oracle's output format, so both texts can be compared as wholes: the
    // kind from item.value (0 parent, 1 folder, 2 file), the name and the right text, with tabs
    // between. The closing "--" ends a case, so a row that slips into the next case shows as a
    // difference.
    std::string Listed() const
    {
        std::string text;
        for (int32_t i = 0; i < list->GetItemCount(); i++) {
            const ListBoxItem& item = list->items[i];
            text += std::to_string(item.value) + "\t" + item.text.CStr() + "\t" + item.rightText.CStr() + "\n";
        }
        return text + "--\n";
    }
    // Sends one character event per byte, which suits the ASCII text typed here; a character of
    // several bytes would arrive in pieces.
    void Type(const char* text)
    {
        for (const char* c = text; *c; c++)
            Send(CharEvent(*c));
    }
    // Drains the main-thread queue until the condition holds, for at most
    // about ten seconds.
    template<class Condition>
    bool DrainUntil(Condition condition)
    {
        // 500 rounds of 20 ms make the ten seconds, not counting the time spent in Drain. Draining
        // comes before the check because the refresh runs from that queue: without it the list
        // would stay as it was, however long this thread slept.
        for (int32_t i = 0; i < 500; i++) {
            Drain();
            if (condition())
                return true;
            Thread::Sleep(20);
        }
        return false;
    }

    // A member of the fixture, so the folder object still exists while TearDown takes the list and
    // the GUI down.
    TempFolder temp;
    // Created in SetUp and added to the root. A test that deletes the widget also sets this to
    // null, so no stale pointer stays behind.
    FileList* list = nullptr;
};

TEST_F(FileLists, OrderFilterAndDetailsAgreeWithPython)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    EXPECT_STREQ(list->GetFolder().CStr(), temp.FolderString().CStr());
    struct Case {
        int32_t mode;
        bool keepCase;
        const char* patterns;
    };
    // Patterns limit files alone, so "*.none" still lists the parent and the folders. Without keep
    // case, "*.png" also tries "*.PNG": b.png and A.PNG match, c.Png does not. "*.DAT" has no
    // other upper-case form, so it gains "*.dat" instead. The spaces and the empty last piece in "
    // *.txt ; *.bin ;" must be dropped. In the date sort c.Png and readme.txt share a time, so the
    // name puts c.Png first.
    const Case cases[] = {
        {FileList::kSortName, false, "*"},
        {FileList::kSortDate, false, "*"},
        {FileList::kSortSize, false, "*"},
        {FileList::kSortName, false, "*.png"},
        {FileList::kSortName, true, "*.png"},
        {FileList::kSortName, false, "*.*"},
        {FileList::kSortSize, false, " *.txt ; *.bin ;"},
        {FileList::kSortDate, false, "?.png;*.DAT"},
        {FileList::kSortName, true, "a*"},
        {FileList::kSortName, false, "*.none"},
    };
    std::string input = std::string(temp.FolderString().CStr()) + "\n";
    std::string listed;
    // One list serves all the cases, so changing mode and filter on an already filled list is
    // covered too. The rows are read after the mode, the reread and the filter, and the same
    // settings are collected for a single Python run.
    for (const Case& c : cases) {
        input += std::to_string(c.mode) + "|" + (c.keepCase ? "1" : "0") + "|" + c.patterns + "\n";
        list->SetSortMode(c.mode);
        ASSERT_TRUE(list->Refresh());
        list->SetFilter(S(c.patterns), c.keepCase);
        listed += Listed();
    }
    const std::string expected = RunPython(kOracleScript, input);
    // An empty answer means that the script printed nothing; stopping here gives a clearer failure
    // than a difference against the whole listing.
    ASSERT_FALSE(expected.empty());
    // A byte-for-byte comparison, so one wrong row, separator or order in a single case fails it.
    // "_under" shows the folding: its underscore sorts before lower-case letters but after
    // upper-case ones.
    EXPECT_EQ(listed, expected);
    // The cases the listing above must show, spelled out.
    EXPECT_NE(expected.find("2\tb.png\t1 234 567    2023-11-14 \n"), std::string::npos);
    EXPECT_NE(expected.find("2\tA.PNG\t"), std::string::npos);
}

TEST_F(FileLists, ParentOnlyBelowTheRootAndUnreadableFoldersChangeNothing)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    // Kinds come before names in the order: the parent is row 0, the first folder row 1, and the
    // last row is a file whatever the sort mode.
    EXPECT_STREQ(list->GetItemText(0).CStr(), "..");
    EXPECT_EQ(list->items[0].value, int32_t(FileEntry::kParent));
    EXPECT_STREQ(list->items[0].icon.CStr(), "filelist_parent");
    EXPECT_STREQ(list->items[1].icon.CStr(), "filelist_folder");
    EXPECT_STREQ(list->items.Last().icon.CStr(), "filelist_file");
    // Drops what the first SetFolder reported, so the empty log below speaks for the failed call
    // alone.
    TakeLog();

    EXPECT_FALSE(list->SetFolder(temp.PathString("missing")));
    EXPECT_STREQ(list->GetFolder().CStr(), temp.FolderString().CStr());
    EXPECT_TRUE(TakeLog().empty()) << "no folder change reported";

    ASSERT_TRUE(list->SetFolder(S("/")));
    EXPECT_STREQ(list->GetFolder().CStr(), "/");
    // At the root ".." would lead back to the same folder, so the row is left out. The oracle
    // applies the same rule by checking that the path gets shorter.
    EXPECT_EQ(list->FindItem(S("..")), -1);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"folder /"}));
}

TEST_F(FileLists, RelativeFoldersBecomeAbsolute)
{
    const String current = GetCurrentFolder();
    ASSERT_TRUE(SetCurrentFolder(temp.FolderString()));
    // The result is kept and the current folder restored before the assertion. A failing
    // ASSERT_TRUE returns from the test at once and would leave the whole process, with its later
    // tests, in the temporary folder.
    const bool opened = list->SetFolder(S("Sub"));
    SetCurrentFolder(current);
    ASSERT_TRUE(opened);
    EXPECT_STREQ(list->GetFolder().CStr(), temp.PathString("Sub").CStr());
}

TEST_F(FileLists, DetailsFormatSizeAndDate)
{
    struct Case {
        int64_t size, time;
        const char* text;
    };
    // 86399 is the last second of the first UTC day and 86400 the first of the next, so a local
    // time zone or rounding would show. 999 needs no group space and 1000 is the first size that
    // does. A time of -1 gives no date, but the four spaces after the size stay.
    const Case cases[] = {
        {0, 0, "0    1970-01-01 "},
        {999, 86399, "999    1970-01-01 "},
        {1000, 86400, "1 000    1970-01-02 "},
        {1234567, 951782400, "1 234 567    2000-02-29 "},
        {5, -1, "5    "},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(FormatFileDetails(c.size, c.time).CStr(), c.text);
}

TEST_F(FileLists, TypingSelectsByPrefixAndBackspaceOpensTheParent)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    list->SetFocus();
    TakeLog();
    // Folders come before files, so "a" finds the folder "another" first. "ab" then leaves abc.dat
    // and Abd.dat, of which abc.dat is the earlier row. The "x" is reported to the owner but not
    // kept, so the following "d" makes "abd" and reaches Abd.dat.
    Type("a");
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "another");
    Type("b");
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "abc.dat") << "any case";
    Type("x");
    EXPECT_STREQ(list->typeAhead.CStr(), "ab") << "nothing starts with abx";
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "abc.dat");
    Type("d");
    EXPECT_STREQ(list->GetItemText(list->GetSelected()).CStr(), "Abd.dat");
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"char 97", "char 98", "char 120", "char 100"}))
        << "typing selects silently";

    // Backspace has two uses: it shortens the typed text while there is some, and opens the parent
    // once there is none. "abd" takes three presses to empty, during which the folder must stay;
    // the fourth leaves it.
    Send(CharEvent(8));
    EXPECT_STREQ(list->typeAhead.CStr(), "ab");
    Send(CharEvent(8));
    Send(CharEvent(8));
    EXPECT_TRUE(list->typeAhead.IsEmpty());
    EXPECT_STREQ(list->GetFolder().CStr(), temp.FolderString().CStr());
    Send(CharEvent(8));
    const String parent = String::ConcatStringCStr(temp.FolderString(), "/..").GetNormalizedPath();
    EXPECT_STREQ(list->GetFolder().CStr(), parent.CStr());

    // A selection by other means empties the typed text.
    list->SetFolder(temp.FolderString());
    list->SetFocus();
    // A matching letter is needed, since one without a match is not kept and the text would be
    // empty from the start; "zz_folder" answers to "z".
    Type("z");
    EXPECT_FALSE(list->typeAhead.IsEmpty());
    list->SetSelected(0, true);
    EXPECT_TRUE(list->typeAhead.IsEmpty());
}

TEST_F(FileLists, SingleClickOpensAFolderAndTheOwnerSeesNoSelection)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    const int32_t row = list->FindItem(S("Sub"));
    // Row 0 is the parent, so a real folder must lie below it; a failed search would give -1.
    ASSERT_GT(row, 0);
    TakeLog();
    ClickRow(list, row);
    EXPECT_STREQ(list->GetFolder().CStr(), temp.PathString("Sub").CStr());
    // The folder report comes first, and the selection report that follows already carries -1,
    // because the clicked row belongs to the old listing. An owner must not use that index to look
    // up the folder.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"folder " + temp.Path("Sub"), "select -1"}));
    ClickRow(list, 0);  // ".." at once: no double click, the parent opens
    EXPECT_STREQ(list->GetFolder().CStr(), temp.FolderString().CStr());

    // The row is looked up after the return to the parent, as opening a folder replaces the rows
    // and old indices mean nothing.
    const int32_t file = list->FindItem(S("b.png"));
    ClickRow(list, file);
    EXPECT_EQ(list->GetSelected(), file) << "a file is only selected";
    EXPECT_STREQ(list->GetFolder().CStr(), temp.FolderString().CStr());
}

TEST_F(FileLists, WatchedFolderRefreshesWhenFilesAppearAndGo)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("fresh.txt"), "new"));
    EXPECT_TRUE(DrainUntil([this] { return list->FindItem(S("fresh.txt")) >= 0; }));
    std::remove(temp.Path("fresh.txt").c_str());
    EXPECT_TRUE(DrainUntil([this] { return list->FindItem(S("fresh.txt")) < 0; }));

    list->Stop();
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("late.txt"), "late"));
    // There is no event to wait for when nothing should happen, so a fixed pause gives a watcher
    // that still ran the time to queue a refresh, and one Drain would then carry it out.
    Thread::Sleep(200);
    Drain();
    EXPECT_EQ(list->FindItem(S("late.txt")), -1) << "no refresh after Stop";
}

TEST_F(FileLists, RefreshQueuedForADeletedListDoesNothing)
{
    ASSERT_TRUE(list->SetFolder(temp.FolderString()));
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("fresh.txt"), "new"));
    // Give the watcher time to queue its refresh, then delete the list
    // before the queue is drained.
    Thread::Sleep(300);
    // A refresh waiting in the queue now refers to a deleted list. Drain must get through it
    // without touching that list; surviving the call is the whole check, as no widget is left to
    // inspect.
    Widget::DeleteWidget(list);
    list = nullptr;
    Drain();
    SUCCEED();
}

/*
 * Runs the pattern splitter and the disk scanner on real files. The scan test fills two temporary
 * folders, makes one the base folder and the other the current folder, then checks which names
 * each pattern yields and in what order. Both settings outlive a test, so it saves them first and
 * puts them back at the end.
 */
#include "Core/IO/DiskScan.h"
#include "Core/IO/FileSystem.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Copies names from index from up to, but not including, to and sorts them, so a test does not
// depend on the order in which a folder lists its files. A short result gives a short vector,
// which fails the comparison instead of reading past the end.
std::vector<std::string> Strings(const Array<String>& names, int32_t from, int32_t to)
{
    std::vector<std::string> found;
    for (int32_t i = from; i < to && i < names.Count(); i++)
        found.push_back(names[i].CStr());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(DiskScan, SplitsThePatternIntoFolderAndFilePattern)
{
    struct Case {
        const char* pattern;
        const char* folder;
        const char* filePattern;
    };
    // In the third case the backslash counts as a separator, b/.. cancels out and ./ vanishes,
    // which leaves a/c/. A pattern without a folder gives an empty folder.
    for (const Case& c : {Case{"materials/*.mat", "materials/", "*.mat"}, {"*.mdef", "", "*.mdef"},
                          {"a\\b/../c/./*.x", "a/c/", "*.x"}, {"/abs/dir/?.cfg", "/abs/dir/", "?.cfg"}}) {
        String folder;
        String filePattern;
        SplitFilePattern(String::StringFromCStr(c.pattern), folder, filePattern);
        EXPECT_STREQ(folder.CStr(), c.folder) << c.pattern;
        EXPECT_STREQ(filePattern.CStr(), c.filePattern) << c.pattern;
    }
}

// The base folder's files come first, then the bare folder's (relative to
// the current folder); a name both give is listed once, and a folder reached
// twice (an absolute pattern is both places at once) is scanned once.
TEST(DiskScan, ScansTheBaseFolderThenTheBareFolder)
{
    TempFolder base;
    TempFolder current;
    for (const char* folder : {"maps", "maps/sub"}) {
        ASSERT_EQ(mkdir(base.Path(folder).c_str(), 0700), 0);
        ASSERT_EQ(mkdir(current.Path(folder).c_str(), 0700), 0);
    }
    for (const char* file : {"maps/a.map", "maps/sub/b.map", "maps/skip.txt"})
        ASSERT_TRUE(TempFolder::WriteText(base.Path(file), "base"));
    for (const char* file : {"maps/a.map", "maps/c.map"})
        ASSERT_TRUE(TempFolder::WriteText(current.Path(file), "bare"));
    String savedBase = GetBaseFolder();
    String savedCurrent = GetCurrentFolder();
    SetBaseFolder(base.FolderString());
    ASSERT_TRUE(SetCurrentFolder(current.FolderString()));

    Array<String> names = ScanDiskFiles(String::StringFromCStr("maps/*.map"), true);
    // The base folder gives two names and the current folder adds only c.map, because a.map is
    // already listed. The two slices below check that order between the folders.
    EXPECT_EQ(names.Count(), 3);
    EXPECT_EQ(Strings(names, 0, 2), (std::vector<std::string>{"maps/a.map", "maps/sub/b.map"}));
    EXPECT_EQ(Strings(names, 2, 3), (std::vector<std::string>{"maps/c.map"}));

    names = ScanDiskFiles(String::StringFromCStr("maps/*.map"), false);
    EXPECT_EQ(Strings(names, 0, names.Count()), (std::vector<std::string>{"maps/a.map", "maps/c.map"}));

    names = ScanDiskFiles(base.PathString("maps/*.map"), true);
    EXPECT_EQ(Strings(names, 0, names.Count()),
              (std::vector<std::string>{base.Path("maps/a.map"), base.Path("maps/sub/b.map")}));

    // Names the caller already has are not repeated.
    HashSet<String> known;
    // The set is both input and output: c.map is held back, and a.map is added to it as well as to
    // the array.
    known.Insert(String::StringFromCStr("maps/c.map"));
    Array<String> more;
    ScanDiskFilesInto(String::StringFromCStr("maps/*.map"), false, known, more);
    EXPECT_EQ(Strings(more, 0, more.Count()), (std::vector<std::string>{"maps/a.map"}));
    EXPECT_TRUE(known.Contains(String::StringFromCStr("maps/a.map")));

    SetBaseFolder(savedBase);
    ASSERT_TRUE(SetCurrentFolder(savedCurrent));
}

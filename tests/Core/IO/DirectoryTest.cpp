/*
 * Builds small folder trees on the real file system and checks what the directory iterator reports
 * about them. Each listing is drained into a map keyed by name, which makes the comparisons
 * independent of the order in which the system returns entries. The flags given to Open decide
 * whether links and the parent entry appear. Tests that change the current folder put it back
 * before they assert, as it is shared by the whole process.
 */
#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The facts of one entry without its name, which serves as the key in the map.
struct Seen {
    bool isFolder;
    bool isLink;
    uint64_t size;
    int64_t time;
};

// Reads the iterator to its end, so it has to be opened again before another listing. An iterator
// that is not open gives an empty map.
std::map<std::string, Seen> List(DirectoryIterator& iterator)
{
    std::map<std::string, Seen> seen;
    // One entry object serves all calls to Next, so a value the iterator failed to reset would
    // show up in the following entry.
    DirectoryEntry entry;
    while (iterator.Next(entry))
        seen[entry.name.CStr()] = Seen{entry.isFolder, entry.isLink, entry.size, entry.modificationTime};
    return seen;
}

std::string Names(const std::map<std::string, Seen>& seen)
{
    std::string joined;
    // A space goes in front of every name but the first, giving for example "a b c fifo".
    for (const auto& [name, facts] : seen)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// a, b (5 bytes), folder c, a FIFO, a link to a file, a link to a folder and
// a dangling link.
void MakeTree(TempFolder& folder)
{
    // A failed ASSERT leaves only this function; the calling test goes on with an incomplete tree.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a"), ""));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b"), "12345"));
    ASSERT_EQ(mkdir(folder.Path("c").c_str(), 0700), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("c/inside"), "xyz"));
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    // The targets are relative names, which the system resolves from the folder holding the link.
    ASSERT_EQ(symlink("b", folder.Path("linkfile").c_str()), 0);
    ASSERT_EQ(symlink("c", folder.Path("linkdir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", folder.Path("dangling").c_str()), 0);
}

} // namespace

TEST(Directory, ListsEntriesWithKindsAndLinkRules)
{
    TempFolder folder;
    MakeTree(folder);
    ASSERT_TRUE(SetFileModificationTime(folder.PathString("b"), 1000000000));
    DirectoryIterator iterator;
    ASSERT_TRUE(iterator.Open(folder.FolderString(), 0));
    std::map<std::string, Seen> plain = List(iterator);
    // Without flags all three links are left out, as are "." and "..". The full list is compared
    // first because indexing the map with a missing name would create a zeroed entry.
    EXPECT_EQ(Names(plain), "a b c fifo");
    EXPECT_FALSE(plain["a"].isFolder);
    EXPECT_EQ(plain["b"].size, 5u);
    EXPECT_EQ(plain["b"].time, 1000000000);
    EXPECT_TRUE(plain["c"].isFolder);
    EXPECT_FALSE(plain["fifo"].isFolder);

    // Opening the same iterator again starts a new listing with the new flags.
    ASSERT_TRUE(iterator.Open(folder.FolderString(), DirectoryIterator::kIncludeLinks));
    std::map<std::string, Seen> links = List(iterator);
    EXPECT_EQ(Names(links), "a b c dangling fifo linkdir linkfile");
    EXPECT_TRUE(links["linkfile"].isLink);
    EXPECT_FALSE(links["linkfile"].isFolder);
    // The size is that of the target b, 5 bytes, and not that of the link itself.
    EXPECT_EQ(links["linkfile"].size, 5u);
    EXPECT_TRUE(links["linkdir"].isLink);
    EXPECT_TRUE(links["linkdir"].isFolder);
    EXPECT_TRUE(links["dangling"].isLink);
    EXPECT_FALSE(links["dangling"].isFolder);
    // Nothing is carried over from the entry before a failed look-up.
    EXPECT_EQ(links["dangling"].size, 0u);
    EXPECT_EQ(links["dangling"].time, 0);
    EXPECT_FALSE(links["c"].isLink);

    // This flag does not bring the links back. The parent sorts first because '.' comes before the
    // letters.
    ASSERT_TRUE(iterator.Open(folder.FolderString(), DirectoryIterator::kIncludeParent));
    EXPECT_EQ(Names(List(iterator)), ".. a b c fifo");
}

TEST(Directory, RootNeverReportsParent)
{
    DirectoryIterator iterator;
    ASSERT_TRUE(iterator.Open(String::StringFromCStr("/"), DirectoryIterator::kIncludeParent));
    std::map<std::string, Seen> seen = List(iterator);
    EXPECT_EQ(seen.count(".."), 0u);
    EXPECT_EQ(seen.count("."), 0u);
    // Finding a known folder proves that the root was really listed, so the two zero counts above
    // mean something.
    EXPECT_EQ(seen.count("proc"), 1u);
}

TEST(Directory, OpeningALinkListsItsTargetWhateverTheCurrentFolder)
{
    TempFolder folder;
    MakeTree(folder);
    String before = GetCurrentFolder();
    // The link's target "c" is relative to the link, not to the process.
    ASSERT_TRUE(SetCurrentFolder(String::StringFromCStr("/")));
    DirectoryIterator iterator;
    // The result is kept and asserted later, because a failed ASSERT here would leave the process
    // in "/".
    bool opened = iterator.Open(folder.PathString("linkdir"), 0);
    std::map<std::string, Seen> seen = List(iterator);
    // Composed while the current folder is still "/", then read after it has been restored, so the
    // path must not depend on the current folder.
    String composed = iterator.ComposePath(String::StringFromCStr("inside"));
    ASSERT_TRUE(SetCurrentFolder(before));
    ASSERT_TRUE(opened);
    EXPECT_EQ(Names(seen), "inside");
    EXPECT_EQ(TempFolder::ReadText(composed.CStr()), "xyz");
}

TEST(Directory, MissingFolderAndFilesDoNotOpen)
{
    TempFolder folder;
    MakeTree(folder);
    DirectoryIterator iterator;
    DirectoryEntry entry;
    EXPECT_FALSE(iterator.Open(folder.PathString("missing"), 0));
    EXPECT_FALSE(iterator.Next(entry));
    // The path exists but is a file, and that must fail just like a missing one.
    EXPECT_FALSE(iterator.Open(folder.PathString("b"), 0));
    EXPECT_FALSE(iterator.Next(entry));
    // Neither Open succeeded, so there is nothing to close and Close returns false.
    EXPECT_FALSE(iterator.Close());
}

TEST(Directory, ComposePathPutsTheCurrentFolderInFrontOfRelativeFolders)
{
    TempFolder folder;
    MakeTree(folder);
    String before = GetCurrentFolder();
    ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
    DirectoryIterator iterator;
    bool opened = iterator.Open(String::StringFromCStr("c"), 0);
    String composed = iterator.ComposePath(String::StringFromCStr("inside"));
    // The expected path is built from the current folder as the process reports it, which can be
    // spelled differently from the temporary folder's path if a link lies on the way.
    String current = GetCurrentFolder();
    DirectoryEntry entry;
    bool found = iterator.Next(entry);
    ASSERT_TRUE(SetCurrentFolder(before));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(found);
    EXPECT_STREQ(entry.name.CStr(), "inside");
    EXPECT_EQ(entry.size, 3u);
    String expected = current;
    expected.AppendPathCStr("c/inside");
    EXPECT_STREQ(composed.CStr(), expected.CStr());

    DirectoryIterator plain;
    // OpenPath keeps a relative folder as given, so adding "x" yields "rel/dir/x" with no current
    // folder in front.
    ASSERT_TRUE(plain.OpenPath(String::StringFromCStr("rel/dir"), 0));
    EXPECT_STREQ(plain.ComposePath(String::StringFromCStr("x")).CStr(), "rel/dir/x");
}

TEST(Directory, TimesBefore1970ReadAsZero)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("old"), "x"));
    // One day before the epoch, which the iterator must report as 0 instead of a negative time.
    ASSERT_TRUE(SetFileModificationTime(folder.PathString("old"), -86400));
    DirectoryIterator iterator;
    ASSERT_TRUE(iterator.Open(folder.FolderString(), 0));
    std::map<std::string, Seen> seen = List(iterator);
    EXPECT_EQ(seen["old"].time, 0);
}

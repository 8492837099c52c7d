/*
 * Checks the folder, existence, move, delete and mode functions against the real file system.
 * POSIX calls such as mkfifo, symlink, readlink and realpath set up the cases or supply the
 * expected answer. Tests that need files work in a temporary folder of their own, and those that
 * change the current folder put the old one back, since it belongs to the whole process and later
 * relative paths depend on it.
 */
#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/FileSystem.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileSystem, BaseFolderIsTheExecutablesFolder)
{
    InitAppFolders();
    char exe[8192];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one
    // added below.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    exe[length] = 0;
    std::string folder(exe);
    folder = folder.substr(0, folder.rfind('/'));
    String expected = String::StringFromCStr(folder.c_str());
    // Both paths get the same normalisation, so a mere difference in spelling cannot fail the
    // comparison.
    expected.NormalizePath();
    String base = GetBaseFolder();
    base.NormalizePath();
    EXPECT_STREQ(base.CStr(), expected.CStr());
    EXPECT_FALSE(base.EndsWithCStr("CoreTests"));
    // After InitAppFolders the config and user folders are the base folder too. FreeAppFolders
    // then leaves the base folder empty.
    EXPECT_TRUE(GetConfigFolder().Equals(GetBaseFolder()));
    EXPECT_TRUE(GetUserFolder().Equals(GetBaseFolder()));
    FreeAppFolders();
    EXPECT_TRUE(GetBaseFolder().IsEmpty());
}

TEST(FileSystem, CurrentFolderRoundTrip)
{
    TempFolder folder;
    String before = GetCurrentFolder();
    ASSERT_FALSE(before.IsEmpty());
    ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
    char real[8192];
    // The temporary folder may be reached through a link, while the system reports the current
    // folder with links resolved. realpath brings the expected path to the same form.
    ASSERT_NE(realpath(folder.path.c_str(), real), nullptr);
    EXPECT_STREQ(GetCurrentFolder().CStr(), real);
    EXPECT_FALSE(SetCurrentFolder(folder.PathString("missing")));
    ASSERT_TRUE(SetCurrentFolder(before));
}

TEST(FileSystem, ExistenceTests)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("file"), "x"));
    ASSERT_EQ(mkdir(folder.Path("dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool path;
        bool file;
        bool folderExists;
    };
    // The first entry spells out Case because the list's element type is deduced from it; the bare
    // braces after it could not supply one. A FIFO counts as a file, as anything does here that
    // exists and is not a folder.
    for (const Case& c : {Case{"file", true, true, false}, {"dir", true, false, true}, {"fifo", true, true, false},
                          {"missing", false, false, false}}) {
        String path = folder.PathString(c.name);
        EXPECT_EQ(PathExists(path), c.path) << c.name;
        // A FIFO without a writer must not block the test.
        EXPECT_EQ(FileExists(path), c.file) << c.name;
        EXPECT_EQ(FolderExists(path), c.folderExists) << c.name;
    }
}

// A folder exists when it can be listed: the path is taken as the directory
// iterator takes it (normalised, empty for the current folder), links are
// followed, and a FIFO is answered without waiting for a writer.
TEST(FileSystem, FolderExistsWhenTheFolderLists)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("file"), "x"));
    ASSERT_EQ(mkdir(folder.Path("dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    // A relative link target is resolved from the folder that holds the link, so these links work
    // whatever the current folder is.
    ASSERT_EQ(symlink("dir", folder.Path("link-dir").c_str()), 0);
    ASSERT_EQ(symlink("file", folder.Path("link-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", folder.Path("dangling").c_str()), 0);
    String before = GetCurrentFolder();
    ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
    struct Case {
        const char* path;
        bool exists;
    };
    // The system itself would refuse missing/../dir, because missing does not exist. It passes
    // here because the path is reduced to dir as text first. The quotes around dir are dropped in
    // the same step.
    for (const Case& c : {Case{"dir", true}, {"dir/", true}, {"./dir/.", true}, {"\"dir\"", true},
                          {"missing/../dir", true}, {"", true}, {"link-dir", true}, {"file", false},
                          {"fifo", false}, {"link-file", false}, {"dangling", false}, {"missing", false}}) {
        String path = String::StringFromCStr(c.path);
        EXPECT_EQ(FolderExists(path), c.exists) << c.path;
        DirectoryIterator iterator;
        EXPECT_EQ(iterator.Open(path, DirectoryIterator::kIncludeParent), c.exists) << c.path;
    }
    EXPECT_TRUE(FolderExists(folder.PathString("dir")));
    ASSERT_TRUE(SetCurrentFolder(before));
}

TEST(FileSystem, CreateMoveAndDelete)
{
    TempFolder folder;
    // CreateFolder makes one level only and fails when the parent is absent. An existing folder is
    // also a failure, so false does not mean that the folder is not there.
    EXPECT_FALSE(CreateFolder(folder.PathString("no/parent")));
    EXPECT_TRUE(CreateFolder(folder.PathString("sub")));
    EXPECT_FALSE(CreateFolder(folder.PathString("sub")));
    EXPECT_TRUE(FolderExists(folder.PathString("sub")));

    ASSERT_TRUE(TempFolder::WriteText(folder.Path("from"), "new"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("to"), "old"));
    EXPECT_TRUE(MoveFileReplacing(folder.PathString("from"), folder.PathString("to")));
    EXPECT_EQ(TempFolder::ReadText(folder.Path("to")), "new");
    EXPECT_FALSE(TempFolder::Exists(folder.Path("from")));
    // The first move took the source away, so repeating it has nothing to move and must fail.
    EXPECT_FALSE(MoveFileReplacing(folder.PathString("from"), folder.PathString("to")));

    ASSERT_TRUE(TempFolder::WriteText(folder.Path("sub/inner"), "x"));
    // DeleteFolder removes only an empty folder, so the file inside has to go first.
    EXPECT_FALSE(DeleteFolder(folder.PathString("sub")));
    EXPECT_TRUE(RemoveFile(folder.PathString("sub/inner")));
    EXPECT_FALSE(RemoveFile(folder.PathString("sub/inner")));
    EXPECT_TRUE(DeleteFolder(folder.PathString("sub")));
    EXPECT_EQ(TempFolder::Names(folder.path), "to");
}

TEST(FileSystem, ModesAndReadOnly)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("f"), "x"));
    String path = folder.PathString("f");
    ASSERT_TRUE(SetFileMode(path, 0640));
    // The mode carries the file type as well as the permissions. The mask keeps the permission
    // bits, while S_ISREG needs the unmasked value.
    EXPECT_EQ(GetFileMode(path) & 07777, 0640);
    EXPECT_TRUE(S_ISREG(GetFileMode(path)));
    EXPECT_FALSE(IsReadOnly(path));
    ASSERT_TRUE(SetReadOnly(path, true));
    EXPECT_TRUE(IsReadOnly(path));
    EXPECT_EQ(GetFileMode(path) & 07777, 0440);
    // Setting read-only turned 0640 into 0440. Clearing it gives write back to the owner alone:
    // adding it for everyone would give 0662.
    ASSERT_TRUE(SetReadOnly(path, false));
    EXPECT_EQ(GetFileMode(path) & 07777, 0640);
    // A missing file has mode -1, which has every bit set, so compare with -1 before testing
    // single bits. IsReadOnly answers false for such a path.
    EXPECT_EQ(GetFileMode(folder.PathString("missing")), -1);
    EXPECT_FALSE(SetReadOnly(folder.PathString("missing"), true));
    EXPECT_FALSE(IsReadOnly(folder.PathString("missing")));
}

TEST(FileSystem, DrivesAndUserFolders)
{
    Array<FolderEntry> drives = ListDrives();
    ASSERT_EQ(drives.Count(), 1);
    EXPECT_STREQ(drives[0].label.CStr(), "/");
    EXPECT_STREQ(drives[0].path.CStr(), "/");
    EXPECT_EQ(ListUserFolders().Count(), 0);
}

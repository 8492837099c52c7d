/*
 * Checks a virtual file system that lays zip archives and folders over a base folder, through
 * opening, listing, path translation and seeking. The fixture gives a test its own folder as base
 * and current folder, starts the file system there and captures the log. Tests then write loose
 * files or archives, mount them by path and read them back through VfsFile, with a helper that
 * turns a failed open into a fixed text. Mounts, mount mode, folder listings and the set of failed
 * paths persist between calls, so the order of writes, mounts and opens decides the results.
 */
#include "Core/Compress/Checksum.h"
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Vfs/ZipArchive.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct LogCapture {
    std::vector<std::pair<int, std::string>> lines;

    // A plain function for the log to call; the user pointer registered with it leads back to the
    // capture. The text is copied into a string, so it may change after the call.
    static void Sink(int level, const char* text, void* user)
    {
        static_cast<LogCapture*>(user)->lines.emplace_back(level, text);
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        // Counts matching lines, not matches: a line that holds the text twice adds one.
        for (const auto& line : lines)
            n += line.second.find(text) != std::string::npos;
        return n;
    }
};

String S(const std::string& text) { return String::StringFromCStr(text.c_str()); }

std::string ReadAll(Stream* stream)
{
    std::string text;
    char buffer[1000];
    int32_t got = 0;
    // Stops on a failed read as well as at the end, so an error halfway yields a shortened text
    // that the caller's comparison catches. Longer texts take several rounds of up to 1000 bytes.
    while (stream->Read(buffer, sizeof buffer, got) && got > 0)
        text.append(buffer, size_t(got));
    return text;
}

// A folder of its own as the base folder, the virtual file system made and
// taken down around every test, log lines captured.
class VfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitChecksumTables();
        root = OracleProcess::TempPath("vfs");
        // A run that ended before TearDown may have left files under this path, and they would
        // show up in lookups and listings.
        OracleProcess::Run("rm -rf " + root);
        mkdir(root.c_str(), 0700);
        oldBase = GetBaseFolder();
        SetBaseFolder(S(root));
        // The bare paths of lookups and listings start from the current
        // folder: the same folder.
        oldCurrent = GetCurrentFolder();
        SetCurrentFolder(S(root));
        // The base and current folder are set before the file system starts, and the previous
        // values are kept for TearDown.
        InitVfs();
        // The sink comes last, so log holds what the test itself causes and not lines from the
        // start-up.
        previousSink = Log::SetSink(&LogCapture::Sink, &log, &previousUser);
    }
    void TearDown() override
    {
        // The old sink returns first, so lines logged during the shutdown no longer reach the
        // capture.
        Log::SetSink(previousSink, previousUser);
        ShutdownVfs();
        SetBaseFolder(oldBase);
        SetCurrentFolder(oldCurrent);
        // Removed last, when the file system is down and the current folder has moved away from
        // it.
        OracleProcess::Run("rm -rf " + root);
    }

    void WriteText(const std::string& relative, const std::string& text)
    {
        std::string path = root + "/" + relative;
        // Creates the parent folders first, so tests can name files in folders that do not exist
        // yet. The path goes into a shell command as it is, which calls for plain names.
        OracleProcess::Run("mkdir -p \"$(dirname " + path + ")\"");
        ASSERT_TRUE(OracleProcess::WriteFile(path, text.data(), text.size()));
    }

    // An archive under the base folder made by Python's zipfile from
    // name=text pairs.
    void WriteArchive(const std::string& relative, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // Names and texts are pasted into single-quoted Python literals, so they must hold no
        // quotes or backslashes.
        std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
        for (const auto& e : entries)
            script += "    z.writestr('" + e.first + "', '" + e.second + "', compress_type=zipfile.ZIP_DEFLATED)\n";
        // Keeps the with block valid Python when there are no entries; the result is then an empty
        // archive.
        script += "    pass\n";
        OracleProcess::RunPython("archive.py", script, root + "/" + relative);
    }

    std::string Open(const std::string& path, int32_t flags = kFileRead)
    {
        RefPtr<VfsFile> file = new VfsFile();
        // A failed open gives a marker text, which keeps it apart from an empty file, whose result
        // is an empty string.
        if (!file->Open(S(path), flags, 7))
            return "<missing>";
        return ReadAll(file.Get());
    }

    std::string root;
    String oldBase;
    String oldCurrent;
    LogCapture log;
    Log::SinkFn previousSink = nullptr;
    void* previousUser = nullptr;
};

} // namespace

TEST_F(VfsTest, LooseFilesArchivesAndMountOrder)
{
    WriteArchive("one.zip", {{"textures/a.tex", "a from one"}, {"shared.txt", "one"}});
    WriteArchive("two.zip", {{"shared.txt", "two"}, {"textures/b.tex", "b from two"}});
    WriteText("textures/a.tex", "loose a");
    Vfs* vfs = GetVfs();
    ASSERT_TRUE(vfs->Mount(S("one.zip"), String(), String(), nullptr, true));
    ASSERT_TRUE(vfs->Mount(S("two.zip"), String(), String(), nullptr, true));
    EXPECT_EQ(Open("textures/a.tex"), "loose a") << "mode 0: the loose file first";
    EXPECT_EQ(Open("shared.txt"), "two") << "the archive mounted last wins";
    EXPECT_EQ(Open("textures/b.tex"), "b from two");
    // Without the loose file the same path falls through to the archive's entry.
    std::remove((root + "/textures/a.tex").c_str());
    EXPECT_EQ(Open("textures/a.tex"), "a from one");

    vfs->SetMountMode(Vfs::kModeMountsFirst);
    // The loose file is back, so both sources hold the path again and the text read shows which
    // was asked first.
    WriteText("textures/a.tex", "loose a");
    EXPECT_EQ(Open("textures/a.tex"), "a from one");
    vfs->SetMountMode(Vfs::kModeMountsOnly);
    WriteText("only-on-disk.txt", "disk");
    EXPECT_EQ(Open("only-on-disk.txt"), "<missing>");
    // The failed open just before does not stick: the same path opens once the mode lets the base
    // folder answer again.
    vfs->SetMountMode(Vfs::kModeBaseFirst);
    EXPECT_EQ(Open("only-on-disk.txt"), "disk");

    // Mounting twice warns and keeps the first mount; unmounting keeps the
    // order of the others.
    EXPECT_FALSE(vfs->Mount(S("one.zip"), String(), String(), nullptr, true));
    EXPECT_EQ(log.Count("Vfs: one.zip already mounted!"), 1);
    // Removing the later mount uncovers the shared.txt of the earlier one.
    EXPECT_TRUE(vfs->Unmount(S("two.zip")));
    EXPECT_EQ(Open("shared.txt"), "one");
    EXPECT_FALSE(vfs->Unmount(S("two.zip")));
    EXPECT_EQ(log.Count("Vfs: two.zip not mounted, cannot unmount"), 1);
    EXPECT_FALSE(vfs->Mount(S("nothing-here"), String(), String(), nullptr, true));
    EXPECT_EQ(log.Count("Vfs: failed to mount nothing-here"), 1);
}

TEST_F(VfsTest, FailuresAreReportedOncePerPathBetweenMounts)
{
    Vfs* vfs = GetVfs();
    EXPECT_EQ(Open("missing.txt"), "<missing>");
    EXPECT_EQ(Open("missing.txt"), "<missing>");
    EXPECT_EQ(log.Count("Vfs: failed to open missing.txt"), 1);
    WriteText("folder/x.txt", "x");
    // A successful mount empties the set of reported paths, so the next failure is logged again
    // and the count reaches 2.
    ASSERT_TRUE(vfs->Mount(S("folder"), String(), String(), nullptr, true));
    EXPECT_EQ(Open("missing.txt"), "<missing>");
    EXPECT_EQ(log.Count("Vfs: failed to open missing.txt"), 2);

    // Exists logs nothing itself but still enters the path in the set, which also silences the
    // Open that follows.
    EXPECT_FALSE(vfs->Exists(S("absent.txt")));
    EXPECT_EQ(log.Count("absent.txt"), 0);
    EXPECT_EQ(Open("absent.txt"), "<missing>");
    EXPECT_EQ(log.Count("absent.txt"), 0) << "Exists entered it in the failed set";
    EXPECT_TRUE(vfs->Exists(S("x.txt")));
    // The file exists and opens for reading; asking for write access is what makes this fail.
    EXPECT_EQ(Open("x.txt", kFileRead | kFileWrite), "<missing>") << "only reading";
}

TEST_F(VfsTest, GeneratedText)
{
    // What follows the prefix is the content. The flags must carry the 0x80 bit as well: with 0x01
    // alone the same path does not open.
    EXPECT_EQ(Open("*gen:abc", 0x81), "abc");
    EXPECT_EQ(Open("*gen:abc", 0x01), "<missing>");
    RefPtr<VfsFile> file = new VfsFile();
    ASSERT_TRUE(file->Open(S("*gen:hello"), 0x81, 7));
    EXPECT_EQ(file->GetByte(), 'h');
    EXPECT_EQ(file->Tell(), 1);
    // Counted from the start and not from the current position 1: index 3 of "hello" is the second
    // l.
    ASSERT_TRUE(file->Seek(3, kSeekSet));
    EXPECT_EQ(file->GetByte(), 'l');
}

TEST_F(VfsTest, SeekingInsideArchiveEntries)
{
    std::string text;
    // The letters repeat every 26 places, so the expected byte at an offset follows directly:
    // offset 35 holds 'a' + 9, which is 'j'.
    for (int i = 0; i < 400; i++)
        text += char('a' + i % 26);
    WriteArchive("data.zip", {{"entry.txt", text}});
    ASSERT_TRUE(GetVfs()->Mount(S("data.zip"), String(), String(), nullptr, true));
    RefPtr<VfsFile> file = new VfsFile();
    ASSERT_TRUE(file->Open(S("entry.txt"), kFileRead, kShareAll));
    EXPECT_EQ(file->GetFlags() & kStreamBuffered, kStreamBuffered);
    char buffer[100];
    int32_t got = 0;
    ASSERT_TRUE(file->Read(buffer, 100, got));
    EXPECT_EQ(got, 100);
    EXPECT_EQ(file->Tell(), 100);
    // Goes back from 100. Deflated data is unpacked from the front, so a step backwards cannot
    // simply continue the running decompression.
    ASSERT_TRUE(file->Seek(10, kSeekSet));
    ASSERT_TRUE(file->Read(buffer, 5, got));
    EXPECT_EQ(std::string(buffer, 5), text.substr(10, 5));
    // Relative to the position after the read: 10 + 5 + 20 = 35.
    ASSERT_TRUE(file->Seek(20, kSeekCurrent));
    EXPECT_EQ(file->Tell(), 35);
    EXPECT_EQ(file->GetByte(), text[35]);
    EXPECT_FALSE(file->Seek(0, kSeekEnd));
    // The position is 36 after the byte just read, so this would land at -64 and is refused.
    EXPECT_FALSE(file->Seek(-100, kSeekCurrent));
    ASSERT_TRUE(file->Rewind());
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(file->GetByte(), text[size_t(i)]);
    EXPECT_EQ(file->Tell(), 5);
    // Puts back the byte read last, which moves the position from 5 to 4.
    file->UngetByte(text[4]);
    EXPECT_EQ(file->Tell(), 4);
    // The size is the unpacked length of 400, not the compressed size in the archive.
    EXPECT_EQ(file->GetSize(), int64_t(text.size()));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(file->Tell(), -1);
}

TEST_F(VfsTest, ListingsTakeArchivesAndDiskOnce)
{
    // The archive shares x.mat with the disk, has an entry for the folder itself and a file of
    // another type; the listing must merge the first and leave out the other two.
    WriteArchive("m.zip", {{"materials/sub/x.mat", "1"}, {"materials/a.mat", "2"}, {"materials/", ""},
                           {"materials/notes.txt", "3"}});
    WriteText("materials/sub/x.mat", "disk");
    WriteText("materials/disk.mat", "disk");
    WriteText("other/y.mat", "disk");
    Vfs* vfs = GetVfs();
    ASSERT_TRUE(vfs->Mount(S("m.zip"), String(), String(), nullptr, true));
    Array<String> names = vfs->ListFiles(S("materials/*.mat"), true);
    std::vector<std::string> found;
    for (const String& n : names)
        found.push_back(n.CStr());
    // Sorted so that the comparison does not depend on the order in which archive and disk are
    // listed.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"materials/a.mat", "materials/disk.mat", "materials/sub/x.mat"}));

    names = vfs->ListFiles(S("materials/*.mat"), false);
    found.clear();
    for (const String& n : names)
        found.push_back(n.CStr());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"materials/a.mat", "materials/disk.mat"}));

    // Leaves the mounts out: a.mat exists just in the archive and is missing here.
    names = vfs->ListFilesOnDisk(S("*.mat"), true);
    found.clear();
    for (const String& n : names)
        found.push_back(n.CStr());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"materials/disk.mat", "materials/sub/x.mat", "other/y.mat"}));
}

// Links back to a folder above made listings walk the tree again until the
// system's link limit, and two such links made the walk exponential; a
// folder already entered in a listing (same device and file number) is not
// entered again.
TEST_F(VfsTest, LinksToParentFoldersAreEnteredOnce)
{
    WriteText("game/scripts/a.txt", "a");
    WriteText("game/scripts/deep/b.txt", "b");
    ASSERT_EQ(symlink("..", (root + "/game/scripts/up").c_str()), 0);
    // A link's target is resolved from the folder that holds it, so this one and the one above
    // both lead to game.
    ASSERT_EQ(symlink("../..", (root + "/game/scripts/deep/up2").c_str()), 0);
    Vfs* vfs = GetVfs();
    ASSERT_TRUE(vfs->Mount(S("game"), String(), String(), nullptr, true));
    Array<String> names = vfs->ListFiles(S("*.txt"), true);
    std::vector<std::string> found;
    for (const String& n : names)
        found.push_back(n.CStr());
    std::sort(found.begin(), found.end());
    // The mounted folder also lies under the base folder, so both files appear twice: by their
    // path in the mount and by their path on disk. No name passes through a link.
    EXPECT_EQ(found, (std::vector<std::string>{"game/scripts/a.txt", "game/scripts/deep/b.txt", "scripts/a.txt",
                                               "scripts/deep/b.txt"}));
    EXPECT_EQ(Open("scripts/deep/b.txt"), "b");
    EXPECT_TRUE(GetVfs()->Exists(S("scripts/a.txt")));
}

TEST_F(VfsTest, FolderMountsWithSubFolderAndPathTranslation)
{
    WriteText("mods/m1/data/scripts/main.txt", "main");
    WriteText("mods/m1/other.txt", "other");
    Vfs* vfs = GetVfs();
    // The second argument makes data the root of the mount, so other.txt beside it is out of
    // reach.
    ASSERT_TRUE(vfs->Mount(S("mods/m1"), S("data"), String(), nullptr, true));
    EXPECT_EQ(Open("scripts/main.txt"), "main");
    EXPECT_EQ(Open("other.txt"), "<missing>");
    String real = vfs->GetRealPath(S("scripts/main.txt"));
    // The translated path must itself open and lead to the same content.
    EXPECT_EQ(Open(std::string(real.CStr())), "main") << real.CStr();
    EXPECT_STREQ(vfs->GetRealPath(S("not/served.txt")).CStr(), "not/served.txt");
    EXPECT_STREQ(vfs->GetVirtualPath(real).CStr(), "scripts/main.txt");

    // A folder mounted by its absolute path translates absolute paths under
    // it as well as paths relative to the current folder.
    WriteText("abs/data/levels/one.txt", "one");
    ASSERT_TRUE(vfs->Mount(S(root + "/abs"), S("data"), String(), nullptr, true));
    // A null out means the path is not served and must come back unchanged. The second case also
    // needs its dot parts resolved before it can match the mount.
    struct Case { std::string in; const char* out; };
    for (const Case& c : {Case{root + "/abs/data/levels/one.txt", "levels/one.txt"},
                          Case{root + "/abs/data/./levels/../levels/one.txt", "levels/one.txt"},
                          Case{"abs/data/levels/one.txt", "levels/one.txt"},
                          Case{root + "/abs/other.txt", nullptr}}) {
        String virtualPath = vfs->GetVirtualPath(S(c.in));
        EXPECT_STREQ(virtualPath.CStr(), c.out ? c.out : c.in.c_str()) << c.in;
    }

    WriteText("mods/m1/data/scripts/new.txt", "new");
    EXPECT_EQ(Open("scripts/new.txt"), "<missing>") << "a folder mount serves what its listing holds";
    RefPtr<VfsFile> file = new VfsFile();
    // Reads the folders again; the open that failed before now finds the new file.
    vfs->RefreshListings();
    EXPECT_TRUE(file->Open(S("scripts/new.txt"), kFileRead, kShareAll));
    String name;
    // An opened file reports its place on disk, not the virtual path. Just the ending is compared,
    // as the front part depends on the temporary folder.
    file->GetName(name);
    EXPECT_TRUE(name.EndsWithCStr("mods/m1/data/scripts/new.txt")) << name.CStr();
}

// Threads open and read entries of one mount at once, each entry on its own
// clone of the archive file, while listings share the table lock.
TEST_F(VfsTest, ParallelReadersShareTheMounts)
{
    std::vector<std::pair<std::string, std::string>> entries;
    // Lengths run from 100 to 2050 in steps of 50, so no two texts are equal even where the
    // letters repeat after 26 entries. Data from a wrong entry therefore counts as a mismatch.
    for (int i = 0; i < 40; i++)
        entries.push_back({"e" + std::to_string(i) + ".txt", std::string(size_t(100 + i * 50), char('a' + i % 26))});
    WriteArchive("shared.zip", entries);
    ASSERT_TRUE(GetVfs()->Mount(S("shared.zip"), String(), String(), nullptr, true));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // shared by reference and outlives the joins below.
        threads.emplace_back([&, t]() {
            for (int round = 0; round < 10; round++) {
                for (size_t i = 0; i < entries.size(); i++) {
                    // Threads start 7 entries apart and wrap round: thread 3 begins at 21 and
                    // passes from 39 to 0. They thus read different entries at the same time.
                    const auto& e = entries[(i + size_t(t) * 7) % entries.size()];
                    RefPtr<VfsFile> file = new VfsFile();
                    if (!file->Open(S(e.first), kFileRead, kShareAll) || ReadAll(file.Get()) != e.second)
                        mismatches++;
                }
                if (GetVfs()->ListFiles(S("*.txt"), true).Count() < 40)
                    mismatches++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

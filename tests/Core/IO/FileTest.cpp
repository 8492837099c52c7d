/*
 * Takes File through opening, reading, writing, appending, cloning and safe saving, in which the
 * data goes to a temporary file beside the target and Close moves it into place. Results are read
 * back from disk apart from the File object, and listing the folder reveals any temporary file
 * left over. The remaining tests cover modification times, time conversions and a log that writes
 * to a File. Some tests alter the umask, the file-size limit, a signal handler or the log, which
 * the whole process shares, and undo this before they end.
 */
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Time/DateTime.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads from the current position, not from the start, in pieces of up to 256 bytes. A failed read
// ends the loop just as the end of the file does, so callers have to compare the text to notice an
// error.
std::string ReadAllOf(File& file)
{
    std::string text;
    char buffer[256];
    int32_t got = 0;
    while (file.Read(buffer, sizeof buffer, got) && got > 0)
        text.append(buffer, size_t(got));
    return text;
}

// Counts a partial write as a failure, so callers need not look at the number of bytes written.
bool WriteString(File& file, const std::string& text)
{
    int32_t written = 0;
    return file.Write(text.data(), int32_t(text.size()), written) && written == int32_t(text.size());
}

} // namespace

TEST(File, OpenDispositionsFollowCreateAndTruncate)
{
    TempFolder folder;
    struct Case {
        int32_t flags;
        bool exists;
        bool opens;
        const char* contentAfter; // "<missing>" when no file is left
    };
    // Create alone means a new file only: an existing one is refused and keeps its content.
    // Truncate alone needs an existing file and empties it. Together they accept both cases and
    // start empty.
    const Case cases[] = {
        {kFileRead, true, true, "old"},
        {kFileRead, false, false, "<missing>"},
        {kFileWrite, true, true, "old"},
        {kFileWrite, false, false, "<missing>"},
        {kFileWrite | kFileCreate, true, false, "old"},
        {kFileWrite | kFileCreate, false, true, ""},
        {kFileWrite | kFileTruncate, true, true, ""},
        {kFileWrite | kFileTruncate, false, false, "<missing>"},
        {kFileWrite | kFileCreate | kFileTruncate, true, true, ""},
        {kFileWrite | kFileCreate | kFileTruncate, false, true, ""},
        {kFileCreate | kFileTruncate, false, false, "<missing>"}, // neither read nor write
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "case" + std::to_string(n++);
        if (c.exists) {
            ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), "old"));
        }
        File file;
        EXPECT_EQ(file.Open(folder.PathString(name), c.flags, 7), c.opens) << name;
        EXPECT_EQ(file.IsOpen(), c.opens) << name;
        // Close also returns true for a file that never opened, so the rows that fail to open can
        // share this line.
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(TempFolder::ReadText(folder.Path(name)), c.contentAfter) << name;
    }
}

TEST(File, StateFlagsNameAndReadWriteRoundTrip)
{
    TempFolder folder;
    File file;
    ASSERT_TRUE(file.Open(folder.PathString("a.txt"), kFileRead | kFileWrite | kFileCreate | kFileTruncate, 1));
    EXPECT_EQ(file.GetFlags(), kStreamOpen | kStreamReadable | kStreamWritable | kStreamSeekable);
    String name;
    file.GetName(name);
    EXPECT_STREQ(name.CStr(), folder.Path("a.txt").c_str());
    ASSERT_TRUE(WriteString(file, "hello world"));
    EXPECT_EQ(file.Tell(), 11);
    EXPECT_EQ(file.GetSize(), 11);
    // "hello " takes six bytes, so position 6 is where "world" begins.
    ASSERT_TRUE(file.Seek(6, kSeekSet));
    EXPECT_EQ(ReadAllOf(file), "world");
    EXPECT_TRUE(file.AtEnd());
    // Five back from the end of 11 bytes is position 6. Truncate cuts at the current position, so
    // "hello " is what remains.
    ASSERT_TRUE(file.Seek(-5, kSeekEnd));
    ASSERT_TRUE(file.Truncate());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.GetFlags(), 0);
    file.GetName(name);
    EXPECT_TRUE(name.IsEmpty());
    // Closing a second time is harmless and reports success.
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.txt")), "hello ");
}

TEST(File, ParseOpenModeTable)
{
    struct Case {
        const char* mode;
        int32_t flags;
    };
    // The numbers pin the bit values themselves. An x takes 0x08 away from "w", so 0x0E becomes
    // 0x06, and "a" gives the same flags as "a+", read bit included. An empty mode parses
    // successfully with no flags set.
    for (const Case& c : {Case{"r", 0x01}, {"rb", 0x01}, {"r+", 0x03}, {"w", 0x0E}, {"w+", 0x0F}, {"a", 0x17},
                          {"a+", 0x17}, {"wx", 0x06}, {"", 0x00}}) {
        // Starting from -1 shows that the parser wrote both outputs, which matters most for the
        // empty mode, where the expected flags are 0.
        int32_t flags = -1;
        int32_t share = -1;
        EXPECT_TRUE(ParseOpenMode(c.mode, flags, share)) << c.mode;
        EXPECT_EQ(flags, c.flags) << c.mode;
        EXPECT_EQ(share, 7) << c.mode;
    }
    int32_t flags = 0;
    int32_t share = 0;
    // A null mode is refused by the parser, and OpenWithMode passes that failure on.
    EXPECT_FALSE(ParseOpenMode(nullptr, flags, share));
    File file;
    EXPECT_FALSE(file.OpenWithMode(String::StringFromCStr("x"), nullptr));
}

TEST(File, OpenWithModeOnExistingAndMissingFiles)
{
    TempFolder folder;
    String existing = folder.PathString("existing");
    String missing = folder.PathString("missing");
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("existing"), "0123456789"));
    File file;
    // "wx" creates only new files, so it fails here and succeeds on the missing path below. The
    // same File object stays usable after a failed open.
    EXPECT_FALSE(file.OpenWithMode(existing, "wx"));
    EXPECT_FALSE(file.OpenWithMode(missing, "r"));
    EXPECT_TRUE(file.OpenWithMode(missing, "wx"));
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(TempFolder::Exists(folder.Path("missing")));
    // "a" opens an existing file without emptying it (create is dropped).
    ASSERT_TRUE(file.OpenWithMode(existing, "a"));
    EXPECT_TRUE(WriteString(file, "ab"));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("existing")), "0123456789ab");
    // "a" on a missing file creates it.
    ASSERT_TRUE(file.OpenWithMode(folder.PathString("fresh"), "a"));
    EXPECT_TRUE(WriteString(file, "x"));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("fresh")), "x");
}

TEST(File, AppendWritesLandAtTheEndAndKeepTheReadPosition)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("log"), "0123456789abcdefghij"));
    File file;
    ASSERT_TRUE(file.OpenWithMode(folder.PathString("log"), "a+"));
    EXPECT_EQ(file.GetFlags() & kStreamAppend, kStreamAppend);
    char head[10];
    ASSERT_TRUE(file.ReadExact(head, 10));
    // The file holds 20 bytes and 10 have been read. The write lands at 20, yet the position
    // returns to 10, so the next byte read is the 'a' that follows the ten digits.
    ASSERT_TRUE(WriteString(file, "WXYZ!"));
    EXPECT_EQ(file.Tell(), 10);
    char next = 0;
    ASSERT_TRUE(file.ReadExact(&next, 1));
    EXPECT_EQ(next, 'a');
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("log")), "0123456789abcdefghijWXYZ!");
}

TEST(File, FlushAndTruncateOnReadOnlyFileDoNothing)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("r"), "keep me"));
    File file;
    ASSERT_TRUE(file.Open(folder.PathString("r"), kFileRead, kShareAll));
    // The position is moved to 2 so that a Truncate that really cut the file would leave "ke" and
    // be noticed. Flush and Truncate report success without acting, while Write reports failure.
    ASSERT_TRUE(file.Seek(2, kSeekSet));
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.Truncate());
    int32_t written = 0;
    EXPECT_FALSE(file.Write("x", 1, written));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("r")), "keep me");
}

TEST(File, SafeSaveReplacesTheTargetOnlyOnClose)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.cfg"), "old"));
    File file;
    ASSERT_TRUE(file.CreateSafe(folder.PathString("a.cfg"), 1));
    // The temporary name is the target's name, then _#temp_ and a number that starts at 0.
    EXPECT_TRUE(TempFolder::Exists(folder.Path("a.cfg_#temp_0")));
    ASSERT_TRUE(WriteString(file, "new content"));
    // Until Close, readers of the target still see the complete old content.
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.cfg")), "old");
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.cfg")), "new content");
    EXPECT_EQ(TempFolder::Names(folder.path), "a.cfg");
}

TEST(File, SafeSaveSkipsTakenTemporaryNamesAndNeverWritesThroughThem)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("x_#temp_0"), "stray"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("victim"), "precious"));
    // Number 0 is taken by a plain file and number 1 by a link to victim, so the save must settle
    // on 2. If an existing link were opened and followed, the data would overwrite victim.
    ASSERT_EQ(symlink(folder.Path("victim").c_str(), folder.Path("x_#temp_1").c_str()), 0);
    File file;
    ASSERT_TRUE(file.CreateSafe(folder.PathString("x"), 1));
    EXPECT_EQ(file.tempNumber, 2);
    EXPECT_TRUE(WriteString(file, "data"));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("x")), "data");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("x_#temp_0")), "stray");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("victim")), "precious");
}

TEST(File, SafeSaveIsDroppedWithReadOrAppend)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("p"), "abc"));
    // The temporary file starts out empty, so it could neither supply the old content to a reader
    // nor be appended to in the target's place. The flag is cleared and the file is opened
    // directly, which is why no second name appears in the folder.
    for (int32_t flags : {kFileRead | kFileSafeSave, kFileWrite | kFileAppend | kFileSafeSave}) {
        File file;
        ASSERT_TRUE(file.Open(folder.PathString("p"), flags, 7)) << flags;
        EXPECT_EQ(file.openFlags & kFileSafeSave, 0);
        EXPECT_EQ(TempFolder::Names(folder.path), "p");
        EXPECT_TRUE(file.Close());
    }
}

TEST(File, DiscardAndDestructorAfterFailedWriteKeepTheOldFile)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a"), "old"));
    {
        File file;
        ASSERT_TRUE(file.CreateSafe(folder.PathString("a"), 1));
        ASSERT_TRUE(WriteString(file, "half"));
        // Discard closes the file and deletes the temporary one without moving it over the target.
        EXPECT_TRUE(file.Discard());
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a")), "old");
    EXPECT_EQ(TempFolder::Names(folder.path), "a");

    // A write that fails (the file-size limit plays a full disk) must not be
    // committed, neither by Close nor by the destructor.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only 8 of the 64 bytes can fit, so the write below cannot complete.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(64, 'z');
    // Starts as true so that only Close can make it false. It is checked after the limit has been
    // lifted.
    bool closeResult = true;
    {
        File file;
        ASSERT_TRUE(file.CreateSafe(folder.PathString("a"), 1));
        EXPECT_FALSE(WriteString(file, big));
        closeResult = file.Close();
    }
    {
        File file;
        ASSERT_TRUE(file.CreateSafe(folder.PathString("a"), 1));
        // There is no Close here: the destructor runs at the end of the block and has to remember
        // that the write failed.
        EXPECT_FALSE(WriteString(file, big));
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(closeResult);
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a")), "old");
    EXPECT_EQ(TempFolder::Names(folder.path), "a");
}

// New files take 0666 less the umask, whatever made them; a safe save that
// replaces a file keeps that file's permissions instead.
TEST(File, NewFilesFollowTheUmaskAndSafeSavesKeepTheTargetsMode)
{
    TempFolder folder;
    struct Case {
        mode_t umaskBits;
        int existingMode;  // -1: no file there before
        bool safeSave;
        mode_t expected;
    };
    // Worked through, 0666 less 022 gives 0644, less 077 gives 0600 and less 002 gives 0664. A
    // safe save over a 0644 file keeps 0644 even under 077. A read-only 0444 target can still be
    // replaced, because a rename needs write permission on the folder and not on the file. In the
    // last row plain Create empties the existing file, whose mode stays as it was.
    const Case cases[] = {
        { 022, -1, false, 0644 }, { 077, -1, false, 0600 }, { 002, -1, false, 0664 },
        { 022, -1, true, 0644 },  { 077, -1, true, 0600 },  { 077, 0644, true, 0644 },
        { 022, 0640, true, 0640 }, { 000, 0600, true, 0600 }, { 022, 0444, true, 0444 },
        { 077, 0644, false, 0644 },
    };
    int number = 0;
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(number++);
        if (c.existingMode >= 0) {
            ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), "old"));
            // chmod sets the exact mode, since the umask in force may have taken bits away when
            // the file was made.
            ASSERT_EQ(chmod(folder.Path(name).c_str(), mode_t(c.existingMode)), 0);
        }
        // The umask changes only after the old file is in place and is restored before the next
        // assertion. An assertion that fails returns at once, so the results are held in variables
        // until then.
        mode_t saved = umask(c.umaskBits);
        File file;
        bool opened = c.safeSave ? file.CreateSafe(folder.PathString(name.c_str()), 1)
                                 : file.Create(folder.PathString(name.c_str()), 1);
        bool written = opened && WriteString(file, "new");
        bool closed = file.Close();
        umask(saved);
        ASSERT_TRUE(opened && written && closed) << name;
        struct stat info;
        ASSERT_EQ(stat(folder.Path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << name;
        EXPECT_EQ(TempFolder::ReadText(folder.Path(name)), "new") << name;
    }
}

// A pipe or device cannot be replaced by a file: a safe save onto one writes
// it directly and leaves it in place. (A pipe in the test's own folder, so a
// fault could never replace a system device.)
TEST(File, SafeSaveOntoAPipeWritesItDirectly)
{
    TempFolder folder;
    ASSERT_EQ(mkfifo(folder.Path("pipe").c_str(), 0600), 0);
    // The reading end must be open first, because opening a FIFO for writing waits until there is
    // a reader. O_NONBLOCK lets this call itself return without waiting for a writer.
    int reader = open(folder.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    File file;
    ASSERT_TRUE(file.CreateSafe(folder.PathString("pipe"), 1));
    EXPECT_EQ(file.openFlags & kFileSafeSave, 0);
    EXPECT_TRUE(WriteString(file, "through"));
    EXPECT_TRUE(file.Close());
    char got[16] = {};
    // "through" is seven bytes, and the zeroed buffer supplies the end of the string for the
    // comparison below.
    EXPECT_EQ(read(reader, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    close(reader);
    struct stat info;
    ASSERT_EQ(stat(folder.Path("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(TempFolder::Names(folder.path), "pipe");
}

TEST(File, FailedRenameDeletesTheTemporaryFile)
{
    TempFolder folder;
    // The target is a non-empty folder: the move over it fails.
    ASSERT_EQ(mkdir(folder.Path("t").c_str(), 0700), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("t/inner"), "x"));
    File file;
    // Opening succeeds even though the target is a folder, because only the temporary file beside
    // it is created now. The conflict surfaces in Close, which returns false, yet still closes the
    // file and removes the temporary one.
    ASSERT_TRUE(file.CreateSafe(folder.PathString("t"), 1));
    ASSERT_TRUE(WriteString(file, "data"));
    EXPECT_FALSE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(TempFolder::Names(folder.path), "t");
}

TEST(File, CloneReadsIndependentlyFromTheSamePosition)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("c"), "0123456789"));
    RefPtr<File> file = new File(folder.PathString("c"), kFileRead, kShareAll);
    ASSERT_TRUE(file->IsOpen());
    ASSERT_TRUE(file->Seek(4, kSeekSet));
    RefPtr<Stream> clone = file->Clone();
    ASSERT_TRUE(clone);
    // The clone starts at the original's position, and from then on each moves alone. Both read
    // '4' first; with a shared position the original would have read '5'.
    EXPECT_EQ(clone->Tell(), 4);
    EXPECT_EQ(clone->GetByte(), '4');
    EXPECT_EQ(file->GetByte(), '4');
    EXPECT_EQ(clone->GetByte(), '5');
    String name;
    clone->GetName(name);
    EXPECT_STREQ(name.CStr(), folder.Path("c").c_str());
}

TEST(File, CloneOfASafeSaveStartsNoSecondOne)
{
    TempFolder folder;
    RefPtr<File> file = new File();
    ASSERT_TRUE(file->CreateSafe(folder.PathString("s"), 1));
    ASSERT_TRUE(WriteString(*file, "abc"));
    RefPtr<Stream> clone = file->Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->Tell(), 3);
    // The clone opens the temporary file that is already there. A second safe save would have
    // added another name to the folder, and the target itself does not exist yet.
    EXPECT_EQ(TempFolder::Names(folder.path), "s_#temp_0");
    // Letting the clone go must neither move nor delete the temporary file, because the original
    // still has to commit it in Close.
    clone = nullptr;
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("s")), "abc");
    EXPECT_EQ(TempFolder::Names(folder.path), "s");
}

TEST(File, ModificationTimeRoundTrip)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("t"), "x"));
    String path = folder.PathString("t");
    ASSERT_TRUE(SetFileModificationTime(path, 951782400));
    int64_t seconds = 0;
    ASSERT_TRUE(GetFileModificationTime(path, seconds));
    EXPECT_EQ(seconds, 951782400);
    EXPECT_FALSE(GetFileModificationTime(folder.PathString("none"), seconds));
}

TEST(File, FileTimeToUnixTime)
{
    // This is the moment 1970 began, counted in steps of 100 nanoseconds, so ten million steps
    // make one second.
    const uint64_t epoch = 0x19db1ded53e8000ull;
    EXPECT_EQ(FileTimeToUnixTime(epoch), 0);
    EXPECT_EQ(FileTimeToUnixTime(epoch + 10000000), 1);
    EXPECT_EQ(FileTimeToUnixTime(epoch - 1), 0);
    // Times before 1970 become 0. The input is unsigned, so subtracting the epoch without a check
    // would wrap round to a huge value.
    EXPECT_EQ(FileTimeToUnixTime(0), 0);
    EXPECT_EQ(FileTimeToUnixTime(epoch + 951782400ull * 10000000ull), 951782400);
}

TEST(DateTime, FromUnixTimeKnownDates)
{
    // A new DateTime already holds the start of 1970, a Thursday. Days of the week count from 0
    // for Sunday, and months count from 1.
    DateTime t;
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.dayOfWeek, 4);
    ASSERT_TRUE(t.FromUnixTime(951782400)); // 2000-02-29 00:00:00
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 29);
    EXPECT_EQ(t.dayOfWeek, 2);
    ASSERT_TRUE(t.FromUnixTime(0));
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.dayOfWeek, 4);
    // Negative times and times too large to convert are refused with false, so callers must check
    // the result before using the fields.
    EXPECT_FALSE(t.FromUnixTime(-1));
    EXPECT_EQ(t.year, 1970);
    EXPECT_FALSE(t.FromUnixTime(INT64_MAX));
}

// Python's calendar is the oracle for a spread of times, leap days and
// century years included.
TEST(DateTime, FromUnixTimeMatchesPython)
{
    // The list has 13 chosen times and 300 computed ones. Each computed step adds 7919 days and
    // 3607 seconds, so the time of day shifts along with the date. The remainder by 7 turns
    // Python's Sunday, 7, into the 0 used by DateTime.
    std::string script = "import datetime\n"
                         "for s in [0, 59, 86399, 86400, 68256000, 946684799, 946684800, 951868799, 1234567890,\n"
                         "          4107542400, 4102444799, 13569465600, 253402300799]"
                         " + [i * 7919 * 86400 + i * 3607 for i in range(300)]:\n"
                         "    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=s)\n"
                         "    print(s, t.year, t.month, t.day, t.hour, t.minute, t.second, t.isoweekday() % 7)\n";
    // The shell receives the script in single quotes, so the script itself must not contain one.
    std::string command = std::string(PYTHON3) + " -c '" + script + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    long long s;
    int y, mo, d, h, mi, se, wd;
    int lines = 0;
    // Stops at the first line that does not yield all eight numbers, including the end of the
    // output.
    while (std::fscanf(pipe, "%lld %d %d %d %d %d %d %d", &s, &y, &mo, &d, &h, &mi, &se, &wd) == 8) {
        DateTime t;
        ASSERT_TRUE(t.FromUnixTime(s)) << s;
        EXPECT_EQ(t.year, y) << s;
        EXPECT_EQ(t.month, mo) << s;
        EXPECT_EQ(t.day, d) << s;
        EXPECT_EQ(t.hour, h) << s;
        EXPECT_EQ(t.minute, mi) << s;
        EXPECT_EQ(t.second, se) << s;
        EXPECT_EQ(t.dayOfWeek, wd) << s;
        // Converting back must give the same second, which tests the reverse direction on the same
        // dates.
        EXPECT_EQ(t.ToUnixTime(), s) << s;
        lines++;
    }
    pclose(pipe);
    // If Python failed to start, the loop would run zero times and check nothing. Counting 13 +
    // 300 lines rules that out.
    EXPECT_EQ(lines, 313);
}

TEST(File, LogFileGetsEveryMessageOnALineOfItsOwn)
{
    TempFolder folder;
    Log::Init();
    File file;
    ASSERT_TRUE(file.Create(folder.PathString("Test.log"), 1));
    Log::Callback callback;
    // The callback keeps a pointer to file, so it is removed before the file is closed.
    callback.Bind(&file, &Log::WriteToFile);
    ASSERT_TRUE(Log::AddCallback(callback));
    Log::Printf("first %d", 1);
    Log::PrintLevel(Log::LevelError, "error: second");
    // A message with its own line end gets no second one.
    Log::Printf("third\n");
    ASSERT_TRUE(Log::RemoveCallback(callback));
    // Sent after the removal, so it must not appear in the text checked below.
    Log::Printf("not in the file");
    Log::Shutdown();
    ASSERT_TRUE(file.Close());
    std::string text = TempFolder::ReadText(folder.Path("Test.log"));
    // Each line: the "hh:mm:ss.mmm  " stamp, the message, a line break.
    ASSERT_EQ(text.size(), 3 * 14 + std::string("first 1\nerror: second\nthird\n").size()) << text;
    // The stamp is 12 characters and two spaces, 14 in all. Line one is 14 + 8 = 22 long and line
    // two 14 + 14 = 28, so the third message begins at 22 + 28 + 14 = 64.
    EXPECT_EQ(text.substr(14, 8), "first 1\n");
    EXPECT_EQ(text.substr(22 + 14, 14), "error: second\n");
    EXPECT_EQ(text.substr(22 + 28 + 14), "third\n");
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text.substr(12, 2), "  ");
}

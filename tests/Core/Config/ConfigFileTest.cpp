/*
 * Drives the configuration reader and writer end to end, mostly by writing text to a temporary
 * folder, loading it through CVarManager and inspecting global variables. The fixture redirects
 * the configuration folder there before starting the manager and the virtual file system, and
 * undoes this after each test. Save tests run the other way: they assign variables, save with a
 * flag mask and examine the resulting file. LoadConfig's result and the stored values are checked
 * separately, because a load can return false and still apply its good statements.
 */
#include "Core/Compress/Checksum.h"
#include "Core/Config/ConfigFile.h"
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"

#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

// The tests read and assign the value members of these globals directly, so such an assignment
// does not pass through the manager.
extern IntCVar cv_s_musicvol;
extern IntCVar cv_s_soundvol;
extern IntCVar cv_s_trace;
extern IntCVar cv_s_mastervol;
extern FloatCVar cv_r_foliage_range;
extern StringCVar cv_debug_ip;
extern StringCVar cv_recent_files;

namespace {

// Collects log lines for as long as it lives, then puts back the sink and user pointer that were
// active before. It must therefore be created before the call whose messages are wanted.
class LineCapture {
public:
    LineCapture() { previous = Log::SetSink(&Capture, this, &previousUser); }
    ~LineCapture() { Log::SetSink(previous, previousUser); }
    std::vector<std::pair<int, std::string>> lines;

private:
    // Static because the sink is a plain function pointer; the object comes back through the user
    // argument given to SetSink.
    static void Capture(int level, const char* text, void* user) { static_cast<LineCapture*>(user)->lines.push_back({level, text}); }
    Log::SinkFn previous;
    void* previousUser = nullptr;
};

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedConfigFolder = GetConfigFolder();
        // The redirection comes before Init, so the manager never starts with the real
        // configuration folder in place.
        SetConfigFolder(folder.FolderString());
        CVarManager::Init();
        manager = CVarManager::Get();
        // Configuration files are read through the virtual file system.
        InitVfs();
    }
    void TearDown() override
    {
        // Teardown reverses the order of SetUp, and the temporary folder member outlives it
        // because members are destroyed only after TearDown returns.
        ShutdownVfs();
        CVarManager::Shutdown();
        SetConfigFolder(savedConfigFolder);
    }

    // Writes the text, then loads it by bare name so that the lookup goes through the
    // configuration folder. A failed write is only recorded, since ASSERT macros cannot be used in
    // a function that returns a value.
    bool Load(const std::string& text, const char* name = "test.cfg")
    {
        EXPECT_TRUE(TempFolder::WriteText(folder.Path(name), text));
        return manager->LoadConfig(String::StringFromCStr(name));
    }
    static String S(const char* text) { return String::StringFromCStr(text); }
    // Identifies the file itself rather than its content: an unchanged number between two saves is
    // taken as proof that the second one did not replace the file.
    ino_t Inode(const char* name)
    {
        struct stat info {};
        EXPECT_EQ(stat(folder.Path(name).c_str(), &info), 0);
        return info.st_ino;
    }

    TempFolder folder;
    String savedConfigFolder;
    CVarManager* manager = nullptr;
};

} // namespace

TEST_F(ConfigFileTest, StatementsShareLinesAndSkipComments)
{
    EXPECT_TRUE(Load(""));
    EXPECT_TRUE(Load("// only a comment\n/* and a block\n comment */\n"));
    // A statement ends with its value, not with the line: two share the first line, while s_trace,
    // its equals sign and -3 span three. The block comment left open at the end of the file is
    // accepted too.
    EXPECT_TRUE(Load("s_musicvol = 1 s_soundvol = 2 // trailing\n/* x */ s_trace\n=\n-3 /* open"));
    EXPECT_EQ(cv_s_musicvol.value, 1);
    EXPECT_EQ(cv_s_soundvol.value, 2);
    EXPECT_EQ(cv_s_trace.value, -3);
    // A whole number is valid for a float variable, whereas text needs its quotes.
    EXPECT_TRUE(Load("r_foliage_range = 150\ndebug_ip = \"10.0.0.1\""));
    EXPECT_EQ(cv_r_foliage_range.value, 150.0f);
    EXPECT_EQ(cv_debug_ip.value, "10.0.0.1");
    EXPECT_FALSE(manager->LoadConfig(S("missing.cfg")));
}

TEST_F(ConfigFileTest, BadStatementIsSkippedWithAWarningAndTheRestIsRead)
{
    LineCapture capture;
    EXPECT_FALSE(Load("s_mastervol = 7\ns_musicvol = 50.5 s_soundvol = 9\n"
                      "debug_ip = 127.0.0.1\nno_such_name = 3\n s_trace = 4\n",
                      "bad.cfg"));
    EXPECT_EQ(cv_s_mastervol.value, 7);
    EXPECT_EQ(cv_s_musicvol.value, 50);  // unchanged
    EXPECT_EQ(cv_s_soundvol.value, 100); // on the bad line
    EXPECT_EQ(cv_s_trace.value, 4);      // after the bad lines
    std::vector<std::string> warnings;
    for (auto& line : capture.lines) {
        EXPECT_EQ(line.first, Log::LevelWarning);
        warnings.push_back(line.second);
    }
    // Fatal on a mismatch, because the checks below index the vector. Three bad lines give exactly
    // three warnings, so the skipped s_soundvol statement must not add one of its own.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("warning: bad.cfg: bad statement at line 2"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("warning: bad.cfg: bad statement at line 3"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("warning: bad.cfg: bad statement at line 4"), std::string::npos) << warnings[2];
}

TEST_F(ConfigFileTest, ByteOrderMarkIsSkipped)
{
    // The last hex escape ends at the s, which is not a hex digit; a name starting with a to f
    // would be absorbed into the escape.
    EXPECT_TRUE(Load("\xEF\xBB\xBFs_mastervol = 33\n"));
    EXPECT_EQ(cv_s_mastervol.value, 33);
}

TEST_F(ConfigFileTest, CreationMakesVariablesForUnknownNames)
{
    TempFolder::WriteText(folder.Path("new.cfg"), "no_such.name = 3 new_text = \"hi\" bad_kind = abc");
    // With creation on, an unknown name becomes a variable carrying the passed flags, here 16. The
    // call still returns false because the unquoted abc is no valid value, and no variable is left
    // behind for it.
    EXPECT_FALSE(manager->LoadConfigFile(S("new.cfg"), true, 16));
    CVar* number = manager->Find(S("no_such.name"));
    ASSERT_NE(number, nullptr);
    // The kind follows from the value's form: a bare number gives a double even without a decimal
    // point. The check also justifies the cast below.
    EXPECT_EQ(number->GetKind(), CVAR_DOUBLE);
    EXPECT_EQ(static_cast<DoubleCVar*>(number)->value, 3.0);
    EXPECT_EQ(number->GetFlags(), 16 | CVAR_FROM_FILE);
    CVar* text = manager->Find(S("new_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<StringCVar*>(text)->value, "hi");
    EXPECT_EQ(manager->Find(S("bad_kind")), nullptr);
    // Variables from files alone are not saved with the user mask.
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    EXPECT_EQ(TempFolder::ReadText(folder.Path("user.cfg")).find("no_such"), std::string::npos);
}

TEST_F(ConfigFileTest, UserFileHoldsTheUserVariablesInOrder)
{
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    std::string expected;
    // Rebuilds the expected file by walking the registry list, which ties the order of the lines
    // to the order of registration links. GetValueText(true) yields the form used in files, such
    // as \"\" for an empty string.
    for (CVar* variable = g_cvarRegistry.head; variable; variable = variable->GetNext())
        if (variable->GetFlags() & CVAR_USER)
            expected += std::string(variable->GetName().CStr()) + " = " + variable->GetValueText(true).CStr() + "\n";
    std::string text = TempFolder::ReadText(folder.Path("user.cfg"));
    EXPECT_EQ(text, expected);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("reduce_cpu_workload = 1\njit_plugins = 0\n", 0), 0u);
    // The leading newline makes the match start at a line's beginning, so a longer name with the
    // same ending cannot satisfy it.
    EXPECT_NE(text.find("\ns_mastervol = 50\n"), std::string::npos);
    EXPECT_NE(text.find("\nrecent_files = \"\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nr_foliage_range = 100\n"), std::string::npos);
    // This variable lies outside the CVAR_USER mask and is therefore left out.
    EXPECT_EQ(text.find("debug_ip"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveWritesOnlyWhenTheTextChangesAndRoundTrips)
{
    // Holds a newline, double quotes, a backslash and single quotes, each of which has to be
    // escaped on saving and restored on loading.
    cv_recent_files.value = S("a\nb \"q\" \\ 'x'");
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    ino_t first = Inode("user.cfg");
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    EXPECT_EQ(Inode("user.cfg"), first); // not rewritten
    std::string text = TempFolder::ReadText(folder.Path("user.cfg"));
    EXPECT_NE(text.find("recent_files = \"a\\nb \\\"q\\\" \\\\ \\'x\\'\"\n"), std::string::npos);

    // Both variables are moved off their saved values, so the checks after the load can pass only
    // if the file restored them.
    cv_recent_files.value = S("other");
    cv_r_foliage_range.value = 3.0f;
    ASSERT_TRUE(manager->LoadConfig(S("user.cfg")));
    EXPECT_EQ(cv_recent_files.value, "a\nb \"q\" \\ 'x'");
    EXPECT_EQ(cv_r_foliage_range.value, 100.0f);

    cv_s_mastervol.value = 1;
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    EXPECT_NE(TempFolder::ReadText(folder.Path("user.cfg")).find("\ns_mastervol = 1\n"), std::string::npos);
}

// What the user wrote by hand that the save does not write itself (a
// setting outside the mask, a name no variable has, a comment) stays, ahead
// of the written block; the user's own lines for written variables give way
// to the current values, and a second save changes nothing.
TEST_F(ConfigFileTest, SaveKeepsTheLinesTheUserWrote)
{
    // The load fails because of no_such_name, yet the other statements take effect: s_mastervol
    // becomes 7 and debug_ip ends as the later 10.9.9.9.
    ASSERT_FALSE(Load("// my settings\n\n  debug_ip = \"10.1.2.3\"\nno_such_name = 3\n"
                      "s_mastervol = 7\nrecent_files = \"old\" debug_ip = \"10.9.9.9\"\n",
                      "user.cfg"));
    cv_recent_files.value = S("new");
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    std::string text = TempFolder::ReadText(folder.Path("user.cfg"));
    // The blank line is gone from the kept text, while the indentation before debug_ip survives.
    std::string kept = "// my settings\n  debug_ip = \"10.1.2.3\"\nno_such_name = 3\n";
    EXPECT_EQ(text.rfind(kept, 0), 0u) << text;
    EXPECT_EQ(text.find("s_mastervol = 7\n"), text.find("s_mastervol"));
    // First and last occurrence coincide, so the user's own line was replaced and not duplicated
    // by the written block.
    EXPECT_EQ(text.find("s_mastervol"), text.rfind("s_mastervol"));
    EXPECT_NE(text.find("\nrecent_files = \"new\"\n"), std::string::npos);
    // A line holding a written variable and another one is kept whole; the
    // written value comes after it and wins on the next load.
    EXPECT_NE(text.find("recent_files = \"old\" debug_ip"), std::string::npos);
    EXPECT_LT(text.find("recent_files = \"old\""), text.find("recent_files = \"new\""));

    ino_t first = Inode("user.cfg");
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    EXPECT_EQ(Inode("user.cfg"), first);
    // Still false, because the kept no_such_name line is read again. The values are right all the
    // same: the written block comes last for recent_files, and the mixed line is the last to set
    // debug_ip.
    EXPECT_FALSE(manager->LoadConfig(S("user.cfg")));
    EXPECT_EQ(cv_recent_files.value, "new");
    EXPECT_EQ(cv_debug_ip.value, "10.9.9.9");
}

TEST_F(ConfigFileTest, FailedWriteKeepsTheOldFile)
{
    ASSERT_TRUE(manager->SaveConfig(S("user.cfg"), CVAR_USER));
    std::string before = TempFolder::ReadText(folder.Path("user.cfg"));
    // Far larger than the 4096 bytes allowed below, so the save is bound to hit the limit.
    cv_recent_files.value = String::StringFromCStr(std::string(200000, 'z').c_str());

    // Files may not grow past 4 KB while the save runs.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignoring it turns the
    // event into an ordinary write error that SaveConfig can report.
    void (*previousHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
    // raise it again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked only after limit and handler are restored, so the test
    // framework's own output is not subject to the limit.
    bool saved_ok = manager->SaveConfig(S("user.cfg"), CVAR_USER);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(TempFolder::ReadText(folder.Path("user.cfg")), before);
    // As the only name in the folder, user.cfg shows that the failed save left no partial file
    // beside it.
    EXPECT_EQ(TempFolder::Names(folder.Path("")), "user.cfg");
}

// The configuration folder first, then the mounts: a ZIP archive made by
// Python's zipfile and a plain folder. Saving still writes a plain file in
// the configuration folder, which then wins over the archive's copy.
TEST_F(ConfigFileTest, LoadsFilesThatMountedArchivesAndFoldersServe)
{
    InitChecksumTables();
    TempFolder mounts;
    std::string archive = mounts.Path("configs.zip");
    // The script receives the archive path as sys.argv[1]. Its entries cover deflated and stored
    // data, a subfolder, and a statement behind 300000 characters of comment.
    OracleProcess::RunPython("configs.py", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('zipped.cfg', 's_musicvol = 11\n', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('stored.cfg', 's_mastervol = 12\n')
    z.writestr('sub/nested.cfg', 's_trace = 13\n', compress_type=zipfile.ZIP_DEFLATED)
    # Many buffers of comment before the statement, inflated on the way.
    z.writestr('long.cfg', '// ' + 'x' * 300000 + '\ns_soundvol = 14\n', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('both.cfg', 's_trace = 15\n', compress_type=zipfile.ZIP_DEFLATED)
)",
                             archive);
    ASSERT_TRUE(TempFolder::Exists(archive));
    ASSERT_EQ(mkdir(mounts.Path("loose").c_str(), 0700), 0);
    ASSERT_TRUE(TempFolder::WriteText(mounts.Path("loose/loose.cfg"), "r_foliage_range = 16\n"));
    ASSERT_TRUE(TempFolder::WriteText(mounts.Path("loose/both.cfg"), "s_trace = 17\n"));
    // both.cfg now exists three times, with 15 in the archive, 17 in the mounted folder and 18
    // here; the table below expects 18.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("both.cfg"), "s_trace = 18\n"));
    Vfs* vfs = GetVfs();
    ASSERT_TRUE(vfs->Mount(S(archive.c_str()), String(), String(), nullptr, true));
    ASSERT_TRUE(vfs->Mount(mounts.PathString("loose"), String(), String(), nullptr, true));

    struct Case {
        const char* name;
        CVar* variable;
        const char* value;
    };
    // The first element spells out Case so that the list's type can be deduced. Order matters for
    // s_trace: nested.cfg leaves it at 13, so 18 can come only from both.cfg.
    for (const Case& c : {Case{"zipped.cfg", &cv_s_musicvol, "11"}, {"stored.cfg", &cv_s_mastervol, "12"},
                          {"sub/nested.cfg", &cv_s_trace, "13"}, {"long.cfg", &cv_s_soundvol, "14"},
                          {"loose.cfg", &cv_r_foliage_range, "16"}, {"both.cfg", &cv_s_trace, "18"}}) {
        EXPECT_TRUE(manager->LoadConfig(S(c.name))) << c.name;
        EXPECT_STREQ(c.variable->GetValueText(false).CStr(), c.value) << c.name;
    }

    cv_s_trace.value = 0;
    EXPECT_FALSE(manager->LoadConfig(S("missing.cfg")));
    EXPECT_EQ(cv_s_trace.value, 0);

    cv_s_musicvol.value = 21;
    ASSERT_TRUE(manager->SaveConfig(S("zipped.cfg"), CVAR_USER));
    EXPECT_NE(TempFolder::ReadText(folder.Path("zipped.cfg")).find("\ns_musicvol = 21\n"), std::string::npos);
    // Cleared so that the load must supply the value: 21 proves the saved plain file was read,
    // since the archive's copy would give 11.
    cv_s_musicvol.value = 0;
    EXPECT_TRUE(manager->LoadConfig(S("zipped.cfg")));
    EXPECT_EQ(cv_s_musicvol.value, 21);
}

/*
 * Checks Lintrel's settings: the table of registered variables, the delayed writing of the user
 * file, and the global file with the open files and watches. Each test points the settings folder
 * at its own temporary folder, then looks at which of the two files appeared and what it holds.
 * The variables are global to the program, so a value changed by one test is still there for the
 * next unless it is put back. Variables flagged CVAR_USER belong in Lintrel_user.cfg and those
 * flagged CVAR_USER_GLOBAL in Lintrel_user_global.cfg, and the tests check that writing one file
 * does not create the other.
 */
#include "Lintrel/LintrelConfig.h"

#include "Core/IO/FileSystem.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class LintrelConfigTest : public ::testing::Test {
protected:
    void SetUp() override { SetConfigFolder(folder.FolderString()); }

    bool Exists(const char* name) const { return access(folder.Path(name).c_str(), F_OK) == 0; }
    std::string Read(const char* name) const
    {
        // Binary mode keeps the bytes as written. A file that cannot be opened gives an empty
        // string.
        std::ifstream in(folder.Path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before the folder, so it is constructed first and destroyed last.
    CoreStartup core;
    TempFolder folder;
};

TEST_F(LintrelConfigTest, RegisteredKindsAndDefaults)
{
    // The shared variables live in Core's table, which a program links only
    // when it names one of them, as Lintrel's start-up does.
    EXPECT_EQ(cv_resolution_scale_percent.GetKind(), CVAR_INT);
    struct Case { const char* name; int32_t kind; int32_t flags; const char* value; };
    const Case cases[] = {
        {"resolution_scale_percent", CVAR_INT, CVAR_USER, "0"},
        {"resolution_scale_sharpen", CVAR_INT, CVAR_USER, "1"},
        {"tab_size", CVAR_INT, CVAR_USER, "8"},
        {"show_toolbar", CVAR_INT, CVAR_USER, "1"},
        {"show_whitespace", CVAR_INT, CVAR_USER, "0"},
        {"indent_mode", CVAR_STRING, CVAR_USER, "\"mixed\""},
        {"syntax_theme", CVAR_STRING, CVAR_USER, "\"GitHub bold\""},
        {"open_files", CVAR_STRING, CVAR_USER_GLOBAL, "\"\""},
        {"active_file", CVAR_STRING, CVAR_USER_GLOBAL, "\"\""},
        {"tab_filter", CVAR_STRING, CVAR_USER_GLOBAL, "\"\""},
        {"file_filter", CVAR_STRING, CVAR_USER_GLOBAL, "\"\""},
        {"watches", CVAR_STRING, CVAR_USER_GLOBAL, "\"\""},
        {"debug_ip", CVAR_STRING, 0, "\"127.0.0.1\""},
        {"debug_port", CVAR_INT, 0, "27100"},
        {"debug_compress", CVAR_INT, 0, "0"},
    };
    for (const Case& c : cases) {
        CVar* variable = CVarManager::Get()->Find(String::StringFromCStr(c.name));
        ASSERT_NE(variable, nullptr) << c.name;
        EXPECT_EQ(variable->GetKind(), c.kind) << c.name;
        // Only the two lowest flag bits are compared; higher bits may be set without failing the
        // test.
        EXPECT_EQ(variable->GetFlags() & 3, c.flags) << c.name;
        // With true the text of a string variable comes in quotes, which is why the table spells
        // them out, while integers stay bare.
        EXPECT_STREQ(variable->GetValueText(true).CStr(), c.value) << c.name;
    }
}

TEST_F(LintrelConfigTest, UserFileWrittenOnceAMinuteAfterTheFirstChange)
{
    DeferredConfigSave save;
    cv_tab_size.value = 4;
    save.Schedule();
    for (int i = 0; i < 30 * 60; i++)  // 30 s of frames
        EXPECT_FALSE(save.Step(1.0f / 60.0f));
    cv_tab_size.value = 2;
    save.Schedule();  // a second change does not restart the countdown
    bool wrote = false;
    int frames = 0;
    // The limit of 3600 frames ends the loop if the save never comes.
    while (!wrote && frames < 60 * 60) {
        wrote = save.Step(1.0f / 60.0f);
        frames++;
    }
    EXPECT_TRUE(wrote);
    // 1800 frames passed before the second Schedule, so 1800 remain of the minute; a restarted
    // countdown would need 3600. The tolerance of 2 absorbs rounding from adding 1/60 as a float.
    EXPECT_NEAR(frames, 30 * 60, 2);
    EXPECT_FALSE(save.IsPending());
    // The file holds the value at the time of writing, 2, and not the 4 that was set when the save
    // was scheduled.
    EXPECT_NE(Read("Lintrel_user.cfg").find("tab_size = 2"), std::string::npos);
    EXPECT_FALSE(Exists("Lintrel_user_global.cfg"));
    // Puts back the default that RegisteredKindsAndDefaults expects, whatever order the tests run
    // in.
    cv_tab_size.value = 8;
}

TEST_F(LintrelConfigTest, ShutdownWritesOnlyAPendingSave)
{
    DeferredConfigSave save;
    EXPECT_FALSE(save.Flush());
    EXPECT_FALSE(Exists("Lintrel_user.cfg"));
    save.Schedule();
    // Ten seconds do not use up the delay, so the write that follows comes from Flush.
    save.Step(10.0f);
    EXPECT_TRUE(save.Flush());
    EXPECT_TRUE(Exists("Lintrel_user.cfg"));
    EXPECT_FALSE(save.IsPending());
}

TEST_F(LintrelConfigTest, OpenFilesLeavePseudoAndMissingPaths)
{
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "x"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.txt"), "y"));
    Array<String> paths;
    for (const char* name : {"*new0", "a.script", "missing.script", "*internal", "b.txt"})
        paths.Add(name[0] == '*' ? String::StringFromCStr(name) : folder.PathString(name));
    paths.Add(String());

    String list = BuildOpenFileList(paths);
    // Each path that is kept ends in a zero byte, the last one included. Of the six entries only
    // a.script and b.txt remain: names with a star, the missing file and the empty path drop out.
    std::string expected = folder.Path("a.script") + std::string(1, '\0') + folder.Path("b.txt") + std::string(1, '\0');
    // Compared by length, since a C string comparison would stop at the zero byte after the first
    // path.
    EXPECT_EQ(std::string(list.CStr(), list.Length()), expected);

    // The list survives the writer's escaping and the loader.
    ASSERT_TRUE(SaveGlobalState(String::StringFromCStr("hp\nammo"), String::StringFromCStr("*new0"), paths));
    // The variables are overwritten so that what is checked below can only come from the file.
    // "stale" has to be replaced by an empty text, because the pseudo path "*new0" is not stored
    // as the active file.
    cv_open_files.value = String();
    cv_watches.value = String();
    cv_active_file.value = String::StringFromCStr("stale");
    ASSERT_TRUE(CVarManager::Get()->LoadConfig(String::StringFromCStr("Lintrel_user_global.cfg")));
    EXPECT_EQ(std::string(cv_open_files.value.CStr(), cv_open_files.value.Length()), expected);
    EXPECT_STREQ(cv_watches.value.CStr(), "hp\nammo");
    EXPECT_STREQ(cv_active_file.value.CStr(), "");
    EXPECT_EQ(Read("Lintrel_user_global.cfg").find("tab_size"), std::string::npos);
    EXPECT_FALSE(Exists("Lintrel_user.cfg"));
}

}  // namespace

// The check compile of the game scripts over a folder mounted in the file
// system: the text of an open tab replaces its file, a failed compile keeps
// the last good module, and a start while the check runs re-arms the
// countdown instead.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Zembra2/app/EditorApp.h"

#include "Core/Vfs/Vfs.h"
#include "Zembra2/app/ScriptSourceSet.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <sys/stat.h>

namespace {

class EditorScriptCheckTest : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        if (!GetVfs()) {
            InitVfs();
            ownVfs = true;
        }
        ASSERT_EQ(mkdir(folder.Path("scripts").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(folder.Path("scripts/sub").c_str(), 0700), 0);
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("scripts/a.script"), "int AreaOf(int w) { return w * w; }\n"));
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("scripts/sub/b.script"), "int Twice(int w) { return AreaOf(w) * 2; }\n"));
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        app = new EditorApp();
        app->AddRef();
    }
    void TearDown() override
    {
        app->FlushMainThreadWork();
        app->Release();
        GetVfs()->Unmount(folder.FolderString());
        if (ownVfs)
            ShutdownVfs();
        EdMapTest::TearDown();
    }
    // A check started and its result handed back.
    bool Check()
    {
        bool started = app->StartScriptCheck();
        app->FlushMainThreadWork();
        return started;
    }

    TempFolder folder;
    bool ownVfs = false;
    EditorApp* app = nullptr;
};

TEST_F(EditorScriptCheckTest, OpenTabTextReplacesFileAndFailureKeepsLastModule)
{
    int64_t committed = -1;
    app->commitScriptTabs = Delegate<void(int64_t)>::FromLambda([&](int64_t generation) { committed = generation; });
    // The second file as an open tab: good at first, broken later.
    const char* tabText = "int Twice(int w) { return AreaOf(w) * 2; }\n";
    app->snapshotScriptTabs = Delegate<void(int64_t)>::FromLambda([&](int64_t) {
        app->scriptSnapshotPaths.Add(String::StringFromCStr("scripts/sub/b.script"));
        app->scriptSnapshotTexts.Add(String::StringFromCStr(tabText));
    });

    ASSERT_TRUE(Check());
    ASSERT_NE(app->compiledScripts.Get(), nullptr);
    EXPECT_EQ(app->compiledScripts->GetSourceCount(), 2);
    EXPECT_NE(app->compiledScripts->GetModule(), nullptr);
    EXPECT_EQ(committed, 1);

    // The tab's unsaved text breaks the compile; the file on disk is fine.
    tabText = "int Twice(int w) { return Missing(w); }\n";
    ScriptSourceSet* good = app->compiledScripts.Get();
    ASSERT_TRUE(Check());
    EXPECT_EQ(app->compiledScripts.Get(), good);
    EXPECT_EQ(committed, 1);
    EXPECT_GE(CountLogged("b.script"), 1);

    // Mended in the tab: the next generation compiles and commits.
    tabText = "int Twice(int w) { return AreaOf(w) + AreaOf(w); }\n";
    ASSERT_TRUE(Check());
    EXPECT_NE(app->compiledScripts.Get(), good);
    EXPECT_EQ(committed, 3);

    // Without a snapshot the file itself is compiled, on the calling thread.
    app->snapshotScriptTabs = Delegate<void(int64_t)>();
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("scripts/a.script"), "int AreaOf(int w) { return w * ; }\n"));
    EXPECT_FALSE(app->CompileScripts(true));
}

// A check that fails keeps its errors for the script windows; the first
// clean check after it says once that the file is fixed.
TEST_F(EditorScriptCheckTest, FixedScriptIsReportedOnce)
{
    const char* tabText = "int Twice(int w) {\n    return Missing(w);\n}\n";
    app->snapshotScriptTabs = Delegate<void(int64_t)>::FromLambda([&](int64_t) {
        app->scriptSnapshotPaths.Add(String::StringFromCStr("scripts/sub/b.script"));
        app->scriptSnapshotTexts.Add(String::StringFromCStr(tabText));
    });
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(Check());
        ASSERT_NE(app->lastScriptCheck.Get(), nullptr);
        const Array<ScriptSourceSet::Error>& errors = app->lastScriptCheck->GetErrors();
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_STREQ(errors[0].file.CStr(), "scripts/sub/b.script");
        EXPECT_EQ(errors[0].line, 2);
        EXPECT_EQ(CountLogged(": fixed"), 0);
    }
    tabText = "int Twice(int w) { return AreaOf(w) * 2; }\n";
    ASSERT_TRUE(Check());
    EXPECT_EQ(app->lastScriptCheck->GetErrors().Count(), 0);
    EXPECT_EQ(CountLogged("scripts/sub/b.script: fixed"), 1);
    ASSERT_TRUE(Check());
    EXPECT_EQ(CountLogged(": fixed"), 1);
}

TEST_F(EditorScriptCheckTest, StartWhileRunningArmsCountdown)
{
    app->scriptCheckJob = RefPtr<Job>(Job::Allocate());
    // An added job that has not run yet counts as running.
    JobSystem pending;
    pending.Add(app->scriptCheckJob.Get(), JobNoWake);
    EXPECT_FALSE(app->StartScriptCheck());
    EXPECT_FLOAT_EQ(app->scriptCheckCountdown, 1.0f);
    app->scriptCheckCountdown = 0.25f;
    EXPECT_FALSE(app->StartScriptCheck());
    EXPECT_FLOAT_EQ(app->scriptCheckCountdown, 0.25f);
    pending.WaitForAll();

    EXPECT_TRUE(Check());
    EXPECT_FLOAT_EQ(app->scriptCheckCountdown, -1.0f);
}

// The game's own scripts pass the check with their code generated, so the
// editor starts without errors in its console.
TEST_F(EditorScriptCheckTest, ShippedScriptsPassTheCheck)
{
    GetVfs()->Unmount(folder.FolderString());
    String data = String::StringFromCStr(GAME_PLUGINS_DIR "/..");
    ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
    bool ok = app->CompileScripts(true);
    GetVfs()->Unmount(data);
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    ASSERT_NE(app->lastScriptCheck.Get(), nullptr);
    EXPECT_GE(app->lastScriptCheck->GetSourceCount(), 3);
    EXPECT_TRUE(ok) << (app->lastScriptCheck->GetErrors().Count() > 0
                            ? app->lastScriptCheck->GetErrors()[0].message.CStr()
                            : "");
}

}  // namespace

// The build, reload and play rows of the action table on a map without a
// window: each row found by name with its text and shortcut, the two switch
// rows with their settings and the main job system, the build rows starting
// their stage behind the progress dialog, the hint rows leaving the map in
// edit-faces mode and the plug-in reload showing the console on failure.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "Core/Config/CVar.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/Action.h"
#include "Gui/ProgressDialog.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Zembra2/app/EditorRules.h"
#include "Zembra2/views/ConsolePanel.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "tests/Support/TempFolder.h"
#include "tests/Zembra2/app/AppGuiFixture.h"
#include "tests/Zembra2/app/MapRooms.h"

#include <sys/stat.h>

#include <string>

// Both switches are global variables that the rows toggle, so the fixture saves them before each
// test and restores them afterwards.
extern IntCVar cv_reduce_cpu_workload;
extern IntCVar cv_jit_plugins;

namespace {

class EditorBuildActionsTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        AppGuiTest::SetUp();
        // The rows have to be registered before Find can look them up on the GUI's root.
        app->BuildActionTable();
        app->progressDialog = new ProgressDialog(kMessageBoxCancel);
        app->gui->GetRoot()->AddChild(app->progressDialog, 0.0f, -1);
        app->progressDialog->SetVisible(false);
        // The map tools get a job system of their own, apart from the one GetJobSystem returns.
        // Tests wait on it before they read what a build has done to the map.
        app->mapToolJobs = new JobSystem();
        app->maps.Add(map);
        savedReduce = cv_reduce_cpu_workload.value;
        savedJit = cv_jit_plugins.value;
    }
    void TearDown() override
    {
        cv_reduce_cpu_workload.value = savedReduce;
        cv_jit_plugins.value = savedJit;
        // The workers are stopped first, because a job still running could be using the lightmap
        // builder deleted next or the map released further down.
        app->mapToolJobs->Stop();
        app->DeleteLightmapBuilder();
        app->deferredSteps.Clear();
        // The map belongs to the base fixture, so its progress callback is emptied before the
        // application's side is taken down.
        map->lightmapProgress = ProgressCallback();
        app->maps.Clear();
        app->progressDialog = nullptr;
        AppGuiTest::TearDown();
    }

    Action* Find(const char* name) { return app->gui->GetRoot()->FindAction(String::StringFromCStr(name)); }
    // Runs the row's handler directly, with no key press or menu. The name has to match a
    // registered row exactly, since Find's result is used unchecked.
    void Trigger(const char* name) { Find(name)->OnTrigger.Invoke(); }

    int32_t savedReduce = 0;
    int32_t savedJit = 0;
};

} // namespace

TEST_F(EditorBuildActionsTest, RowsCarryTheirTextsAndShortcuts)
{
    // A null text means that the row shows its own name; only the two switch rows have a text that
    // differs.
    struct Row {
        const char* name;
        const char* text;
        const char* shortcut;
    };
    const Row rows[] = {
        {"Reduce CPU workload", "Reduce max CPU workload to 80%", ""},
        {"JIT Plugin scripts", "JIT Plugin scripts (needs reload)", ""},
        {"Rebuild CSG world (clears undo)", nullptr, "F6"},
        {"Rebuild Navmesh", nullptr, "F10"},
        {"Cleanup geometry", nullptr, "F8"},
        {"Portalize only (realtime PVS)", nullptr, "Shift+F7"},
        {"Full rebuild PVS (release)", nullptr, "F7"},
        {"Fast rebuild everything + realtime PVS", nullptr, "Shift+F11"},
        {"Full rebuild everything + PVS (release)", nullptr, "F11"},
        {"Rebuild lighting", nullptr, "F9"},
        {"Fast rebuild lighting", nullptr, "Shift+F9"},
        {"Ultra-fast rebuild lighting (ambient)", nullptr, "Control+F9"},
        {"Reimport models", nullptr, ""},
        {"Reimport all models (force)", nullptr, ""},
        {"Reload materials", nullptr, ""},
        {"Rescan mod folders", nullptr, ""},
        {"Reload models", nullptr, ""},
        {"Reload particles", nullptr, ""},
        {"Reload sounds", nullptr, ""},
        {"Reload scripts (clears undo)", nullptr, ""},
        {"Reload plugin scripts", nullptr, ""},
        {"Place coronas inside polys", nullptr, ""},
        {"Rebuild auto light hint", nullptr, ""},
        {"Rebuild auto vis seeds (clears undo)", nullptr, ""},
        {"Play from camera", nullptr, ""},
        {"Debug from camera", nullptr, ""},
    };
    for (const Row& row : rows) {
        Action* action = Find(row.name);
        ASSERT_NE(action, nullptr) << row.name;
        EXPECT_STREQ(action->text.CStr(), row.text ? row.text : row.name);
        EXPECT_STREQ(action->shortcut.CStr(), row.shortcut);
    }
    // Parsing the shortcuts in the table logged no unknown key name.
    EXPECT_EQ(CountLogged("Couldn't find key code"), 0);
    // "Control" and "Ctrl" name one modifier.
    Array<Shortcut> control, ctrl;
    ASSERT_TRUE(ParseShortcutText(String::StringFromCStr("Control+F9"), String(), false, control));
    ASSERT_TRUE(ParseShortcutText(String::StringFromCStr("Ctrl+F9"), String(), false, ctrl));
    EXPECT_EQ(control[0].modifierMask, ctrl[0].modifierMask);
    EXPECT_EQ(control[0].keys[0], ctrl[0].keys[0]);
    // Coronas need selected polys.
    Find("Place coronas inside polys")->UpdateState();
    EXPECT_FALSE(Find("Place coronas inside polys")->IsEnabled.Invoke());
}

TEST_F(EditorBuildActionsTest, WorkloadSwitchRestartsTheMainJobSystemOnly)
{
    JobSystem* jobs = GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    int32_t mapToolWorkers = app->mapToolJobs->GetNumWorkers();
    // Both directions are tried. Starting from 0 the trigger gives 1, a checked row and the
    // reduced worker count; starting from 1 it gives the opposite. So value == 0 below stands for
    // the state after the toggle.
    for (int32_t value : {0, 1}) {
        cv_reduce_cpu_workload.value = value;
        app->configSaveCountdown = 0.0f;
        Trigger("Reduce CPU workload");
        EXPECT_EQ(cv_reduce_cpu_workload.value, 1 - value);
        EXPECT_EQ(Find("Reduce CPU workload")->IsChecked.Invoke(), value == 0);
        // The expected count comes from the same rule with this machine's CPU count, so the test
        // does not depend on the number of cores.
        EXPECT_EQ(jobs->GetNumWorkers(), EditorJobWorkers(value == 0, GetLogicalCpuCount()));
        EXPECT_FLOAT_EQ(app->configSaveCountdown, EditorApp::kConfigSaveDelay);
        EXPECT_EQ(app->mapToolJobs->GetNumWorkers(), mapToolWorkers);
    }
    // The test binary keeps the global system unstarted, as Core makes it.
    jobs->Stop();
}

TEST_F(EditorBuildActionsTest, JitSwitchTwiceArmsOneDelayedSave)
{
    cv_jit_plugins.value = 0;
    app->configSaveCountdown = 0.0f;
    Trigger("JIT Plugin scripts");
    EXPECT_EQ(cv_jit_plugins.value, 1);
    EXPECT_TRUE(Find("JIT Plugin scripts")->IsChecked.Invoke());
    // Twenty seconds are taken off by hand instead of ticking, so the second toggle meets a save
    // that is already counting down.
    app->configSaveCountdown -= 20.0f;
    Trigger("JIT Plugin scripts");
    EXPECT_EQ(cv_jit_plugins.value, 0);
    // The second toggle does not push the save further out.
    EXPECT_FLOAT_EQ(app->configSaveCountdown, EditorApp::kConfigSaveDelay - 20.0f);
}

TEST_F(EditorBuildActionsTest, BuildRowsStartTheirStage)
{
    // The visibility builds need a hollow space to divide; the check for more than one leaf below
    // relies on this room.
    CutLRoom(*map);
    struct Case {
        const char* row;
        uint8_t fullVisibility;
        // Zero means that the row starts its build at once. Four means that it only queues its
        // stages, to be run one per frame later.
        int32_t queuedSteps;
    };
    for (const Case& c : {Case{"Full rebuild PVS (release)", 1, 0}, Case{"Portalize only (realtime PVS)", 0, 0},
                          Case{"Fast rebuild everything + realtime PVS", 0, 4},
                          Case{"Full rebuild everything + PVS (release)", 0, 4}}) {
        SCOPED_TRACE(c.row);
        Trigger(c.row);
        if (c.queuedSteps == 0) {
            EXPECT_TRUE(app->progressDialog->IsVisible());
            // The build runs on the map tool workers, so its options and leafs may be read only
            // once all jobs are done.
            app->mapToolJobs->WaitForAll();
            EXPECT_EQ(map->bspBuildOptions[0], c.fullVisibility);
            EXPECT_GT(map->world.leafs.Count(), 1);
        } else {
            EXPECT_FALSE(app->progressDialog->IsVisible());
            EXPECT_EQ(app->deferredSteps.Count(), c.queuedSteps);
            // The queued stages are dropped, so the tick below does not start the first of them.
            app->deferredSteps.Clear();
        }
        // The jobs are finished, but the dialog is closed by the tick, which handles the progress
        // messages on the main thread.
        app->Tick(0.016f);
        EXPECT_FALSE(app->progressDialog->IsVisible());
    }
    // Cleared first, so that the true value found below can only come from the row.
    map->settings.bspRebuildPending = false;
    Trigger("Rebuild CSG world (clears undo)");
    EXPECT_TRUE(app->progressDialog->IsVisible());
    EXPECT_TRUE(map->settings.bspRebuildPending);
    // The CSG rebuild has to finish before the lighting row starts its own jobs on the same map.
    app->mapToolJobs->WaitForAll();
    Trigger("Ultra-fast rebuild lighting (ambient)");
    ASSERT_NE(app->lightmapBuilder.get(), nullptr);
    // The ambient variant is told apart by its settings: it takes no indirect samples.
    EXPECT_EQ(app->lightmapBuilder->settings.indirectSamples, 0);
    app->mapToolJobs->WaitForAll();
    app->Tick(0.016f);
    EXPECT_FALSE(app->progressDialog->IsVisible());
}

TEST_F(EditorBuildActionsTest, HintRowsLeaveTheMapInEditFacesMode)
{
    CutLRoom(*map);
    for (const char* row : {"Rebuild auto light hint", "Rebuild auto vis seeds (clears undo)"}) {
        // A different mode is set before each row, so edit-faces mode afterwards is the row's
        // doing and not left over from the row before.
        map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
        Trigger(row);
        EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces) << row;
    }
}

TEST_F(EditorBuildActionsTest, FailedPluginReloadShowsTheConsole)
{
    TempFolder game;
    ASSERT_EQ(mkdir(game.Path("plugins").c_str(), 0775), 0);
    app->console = new ConsolePanel();
    app->gui->GetRoot()->AddChild(app->console, 0.0f, -1);
    app->console->SetVisible(false);
    cv_jit_plugins.value = 0;

    // A script that compiles, so the first reload succeeds and must leave the console hidden.
    ASSERT_TRUE(TempFolder::WriteText(game.Path("plugins/a.script"), "void InitPlugins() {}\n"));
    ASSERT_TRUE(GetVfs()->Mount(game.FolderString(), String(), String(), nullptr, false));
    Trigger("Reload plugin scripts");
    EXPECT_EQ(CountLogged("1 plugin scripts found"), 1);
    EXPECT_FALSE(app->console->IsVisible());

    // The parameter list is never closed, so this script cannot compile, while a.script beside it
    // still can.
    ASSERT_TRUE(TempFolder::WriteText(game.Path("plugins/b.script"), "class Broken { void Build( }\n"));
    // The file was written after the folder was mounted, so the listings are read again before the
    // reload searches for scripts.
    GetVfs()->RefreshListings();
    Trigger("Reload plugin scripts");
    // Both scripts were found, so the console opens because of the failed compile and not because
    // of a missing file.
    EXPECT_EQ(CountLogged("2 plugin scripts found"), 1);
    EXPECT_TRUE(app->console->IsVisible());

    // The plug-in host is destroyed before the folder its scripts came from is unmounted, and the
    // temporary folder itself goes last, at the end of the test.
    BrushBuilderHost::Destroy();
    GetVfs()->Unmount(game.FolderString());
}

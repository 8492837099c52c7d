// The action rows that start map builds, reload assets and scripts, switch
// the two performance settings, place generated light and visibility hints
// and start play tests from the 3D camera. The handlers only start the work:
// the builds run on the map-tool job system and report through the tick.
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/Action.h"
#include "Zembra2/views/ConsolePanel.h"
#include "Gui/GuiContext.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Zembra2/app/EditorRules.h"
#include "editor/map/EdMap.h"

// The actions come from one static table of plain function pointers plus two checkable switch
// rows, and each trigger supplies the editor as the argument. The switches flip an integer setting
// that the check marks, the worker count and the plugin scan read again when they need it. Rows
// that work on the map go through currentMap without testing it, so a map must be open when they
// fire. The trigger redraws the views only for rows flagged refresh; the others leave any redraw
// to the method they call.
extern IntCVar cv_reduce_cpu_workload;
extern IntCVar cv_jit_plugins;

// Flips a 0/1 setting as the two switch rows do: its change delegate runs
// and the delayed save of the user configuration is armed.
static void ToggleSetting(EditorApp* app, IntCVar& variable)
{
    // Every nonzero value counts as on: 0 becomes 1, while both 1 and 2 become 0.
    variable.value = variable.value == 0 ? 1 : 0;
    // Called after the assignment, so whatever reacts to the change sees the new value.
    app->OnSettingChanged(&variable);
}

void EditorApp::ToggleReducedCpuWorkload()
{
    // The flip comes first because the worker count below is computed from the new value.
    ToggleSetting(this, cv_reduce_cpu_workload);
    // Only the main job system follows; the map tools keep their two workers.
    if (JobSystem* jobs = GetJobSystem())
        jobs->Start(EditorJobWorkers(cv_reduce_cpu_workload.value != 0, GetLogicalCpuCount()));
}

bool EditorApp::ReloadPluginScripts()
{
    // The host must be created before the next line, which dereferences it without a null test.
    BrushBuilderHost::Create();
    // The JIT setting is read at scan time, so flipping its switch matters to the scripts only
    // from the next scan on.
    bool ok = GetBrushBuilderHost()->ScanPlugins(cv_jit_plugins.value != 0);
    // The panel is rebuilt even after a failed scan; the failure only opens the console, if there
    // is one, and is returned to the caller.
    RebuildGeometryPanel();
    if (!ok && console)
        console->SetVisible(true);
    return ok;
}

// Runs "Edit faces" first, then the map operation, and redraws.
void EditorApp::RunInEditFacesMode(void (EdMap::*operation)())
{
    // The mode is set before the operation and is not restored afterwards, so the map stays in
    // face editing. The first redraw shows the new mode, the second the result.
    currentMap->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    RefreshViews();
    (currentMap.Get()->*operation)();
    RefreshViews();
}

void EditorApp::AddBuildActions()
{
    using Trigger = Delegate<void()>;
    using Predicate = Delegate<bool()>;
    // A handler, then a redraw of the views.
    auto refreshing = [this](auto&& handler) {
        // The handler is captured by value, because the trigger outlives the call that builds it.
        return Trigger::FromLambda([this, handler]() {
            handler();
            RefreshViews();
        });
    };

    Action* reduce = AddEditorAction("Reduce CPU workload", "Reduce max CPU workload to 80%", "", Predicate(),
                                     Trigger::FromLambda([this]() { ToggleReducedCpuWorkload(); }));
    // The check mark is computed from the setting on each query, so it also follows changes made
    // outside this row.
    reduce->IsChecked = Predicate::FromLambda([]() { return cv_reduce_cpu_workload.value != 0; });
    Action* jit = AddEditorAction("JIT Plugin scripts", "JIT Plugin scripts (needs reload)", "", Predicate(),
                                  Trigger::FromLambda([this]() { ToggleSetting(this, cv_jit_plugins); }));
    jit->IsChecked = Predicate::FromLambda([]() { return cv_jit_plugins.value != 0; });

    // The start member is a plain function pointer, so the table's lambdas cannot capture and get
    // the editor passed in. Rows that leave out the last value need no polygon selection.
    struct BuildRow {
        const char* name;
        const char* shortcut;
        void (*start)(EditorApp*);
        bool refresh;
        bool needsPolys = false;
    };
    // A false refresh does not mean that nothing is redrawn: the two auto hint rows, for instance,
    // go through RunInEditFacesMode, which refreshes the views itself.
    static const BuildRow kBuildRows[] = {
        {"Rebuild CSG world (clears undo)", "F6", [](EditorApp* a) { a->RebuildCsg(); }, true},
        {"Rebuild Navmesh", "F10", [](EditorApp* a) { a->RebuildNavmesh(); }, true},
        {"Cleanup geometry", "F8", [](EditorApp* a) { a->currentMap->CleanupGeometry(); }, true},
        {"Portalize only (realtime PVS)", "Shift+F7", [](EditorApp* a) { a->RebuildPvs(0, 0, 0); }, true},
        {"Full rebuild PVS (release)", "F7", [](EditorApp* a) { a->RebuildPvs(1, 0, 0); }, true},
        {"Fast rebuild everything + realtime PVS", "Shift+F11", [](EditorApp* a) { a->QueueFullRebuild(true); },
         false},
        {"Full rebuild everything + PVS (release)", "F11", [](EditorApp* a) { a->QueueFullRebuild(false); }, false},
        {"Rebuild lighting", "F9", [](EditorApp* a) { a->RebuildLighting(0); }, false},
        {"Fast rebuild lighting", "Shift+F9", [](EditorApp* a) { a->RebuildLighting(1); }, false},
        {"Ultra-fast rebuild lighting (ambient)", "Control+F9", [](EditorApp* a) { a->RebuildLighting(2); }, false},
        {"Reimport models", "", [](EditorApp* a) { a->ReimportModels(false); }, false},
        {"Reimport all models (force)", "", [](EditorApp* a) { a->ReimportModels(true); }, false},
        {"Reload materials", "", [](EditorApp* a) { a->ReloadMaterials(); }, false},
        {"Rescan mod folders", "",
         [](EditorApp*) {
             // Without a file system the row does nothing.
             if (Vfs* vfs = GetVfs())
                 vfs->RefreshListings();
         },
         false},
        {"Reload models", "", [](EditorApp* a) { a->ReloadModels(); }, false},
        {"Reload particles", "", [](EditorApp* a) { a->ReloadParticles(); }, false},
        {"Reload sounds", "", [](EditorApp* a) { a->ReloadSounds(); }, false},
        {"Reload scripts (clears undo)", "", [](EditorApp* a) { a->ReloadScripts(); }, false},
        {"Reload plugin scripts", "", [](EditorApp* a) { a->ReloadPluginScripts(); }, false},
        {"Place coronas inside polys", "", [](EditorApp* a) { a->currentMap->PlaceCoronas(); }, true, true},
        {"Rebuild auto light hint", "", [](EditorApp* a) { a->RunInEditFacesMode(&EdMap::RebuildAutoLightHints); },
         false},
        {"Rebuild auto vis seeds (clears undo)", "",
         [](EditorApp* a) { a->RunInEditFacesMode(&EdMap::RebuildAutoVisSeeds); }, false},
        {"Play from camera", "", [](EditorApp* a) { a->PlayTest(true); }, false},
        {"Debug from camera", "", [](EditorApp* a) { a->DebugPlayTest(true); }, false},
    };
    Predicate polys;
    polys.BindMethod(this, &EditorApp::HasPolySelection);
    for (const BuildRow& row : kBuildRows) {
        // Capturing the loop reference by value copies the whole row into each trigger.
        auto start = [this, row]() { row.start(this); };
        AddEditorAction(row.name, row.name, row.shortcut, row.needsPolys ? polys : Predicate(),
                        row.refresh ? refreshing(start) : Trigger::FromLambda(start));
    }
}

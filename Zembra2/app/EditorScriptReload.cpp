// The script reload: every open map's actor containers are parked in
// memory, the engine compiles its scripts again and the containers are
// loaded back, so that the actors are made of the new script classes. The
// undo histories go, since their steps hold objects of the old classes.
//
// A map keeps its parked containers until a reload brings them back: after
// a failed compile (or a failed load of its containers) it holds empty
// containers, is neither autosaved nor saved in the editable format, and the
// next successful reload restores it.
#include "Zembra2/app/EditorApp.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/PropertyView.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/ConsolePanel.h"
#include "engine/scripthost/ScriptHost.h"

namespace {

// Step of the autosave that forces a save whatever the countdown. [s]
constexpr float kForceAutosave = 1e9f;

// Parks the containers of every map that has none parked yet. When one does
// not save, the snapshots made here are dropped and nothing has changed.
bool ParkAllContainers(const Array<RefPtr<EdMap>>& maps)
{
    Array<EdMap*> parked;
    for (const RefPtr<EdMap>& map : maps) {
        if (map->scriptReloadSnapshot)
            continue;
        if (map->ParkContainers()) {
            parked.Add(map.Get());
            continue;
        }
        Log::PrintLevel(Log::LevelError, "failed to serialize packages of %s, cannot reload scripts",
                        map->filePath.CStr());
        for (EdMap* undo : parked)
            undo->scriptReloadSnapshot.Reset();
        return false;
    }
    return true;
}

// Releases a map's containers and every link to their objects, so that no
// object of the old classes is left for the reload to free under it.
void DropContainers(EdMap& map)
{
    for (const RefPtr<EdBrush>& brush : map.brushes)
        brush->actor = nullptr;
    map.pendingActorEdits.Clear();
    map.mapContainer = nullptr;
    map.metaContainer = nullptr;
}

}  // namespace

bool EditorApp::ReloadScripts()
{
    WaitForBackgroundJobs();
    // A modified map is autosaved first: its content is about to exist only
    // in memory.
    if (currentMap && !currentMap->scriptReloadSnapshot && !currentMap->IsAtSavePoint()) {
        TickAutosave(currentMap.Get(), kForceAutosave);
        if (JobSystem* jobs = GetJobSystem())
            jobs->WaitForAll();
        DrainMainThreadQueue();
    }
    DrainMainThreadQueue();

    for (const RefPtr<EdMap>& map : maps)
        if (!map->mapContainer || !map->metaContainer) {
            Log::PrintLevel(Log::LevelError, "no packages, cannot reload scripts");
            return false;
        }
    if (currentMap) {
        currentMap->FlushPendingEdits();
        currentMap->RefreshSelection();
    }
    if (propertyView)
        propertyView->SetObjects(Array<ObjectPtr<Core::Object>>());
    // The clipboard map's actors are of the old classes too: they are parked
    // and loaded back with the open maps', so Paste makes new-class actors.
    Array<RefPtr<EdMap>> reloaded = maps;
    bool clipboardOpen = false;
    for (const RefPtr<EdMap>& map : maps)
        clipboardOpen |= map.Get() == clipboardMap.Get();
    if (clipboardMap && !clipboardOpen) {
        if (clipboardMap->mapContainer && clipboardMap->metaContainer)
            reloaded.Add(clipboardMap);
        else
            clipboardMap = nullptr;
    }
    if (!ParkAllContainers(reloaded))
        return false;
    // Nothing may keep an object of the old classes past the reload: the
    // undo steps and the containers go now. Not even empty containers are
    // made before it, since the reload frees every object made so far.
    for (const RefPtr<EdMap>& map : reloaded) {
        map->UndoHistory::Clear(false);
        DropContainers(*map);
    }
    RequestEntityListRebuild();

    if (!::ReloadScripts()) {
        for (const RefPtr<EdMap>& map : reloaded)
            map->ResetPackages(false);
        if (console)
            console->SetVisible(true);
        RefreshViews();
        return false;
    }
    bool restored = true;
    for (const RefPtr<EdMap>& map : reloaded) {
        map->ResetPackages(true);
        if (!map->LoadParkedContainers()) {
            // The parked streams stay, the only copy of this map's actors.
            Log::PrintLevel(Log::LevelError, "fatal: failed to deserialize packages, reload failed");
            map->ResetPackages(true);
            restored = false;
            continue;
        }
        map->RelinkObjects();
        map->scriptReloadSnapshot.Reset();
    }
    if (!restored && console)
        console->SetVisible(true);
    FillClassTree();
    FillBrushClassBox();
    // The check compiles again against the new classes.
    if (scriptCheckCountdown < 0.0f)
        scriptCheckCountdown = 1.0f;
    RefreshViews();
    return true;
}

// The editor's side of the long map builds: CSG world, BSP with portals and
// visibility, navigation mesh and lightmap bake. A starter closes whatever
// the progress dialog showed, shows it again as a modal, binds the map's
// progress delegate to the build-progress queue and starts the stage on the
// map-tool job system; the stage's workers fill the queue, the frame tick
// drains it and closes the dialog on the final message. The rebuild
// sequences are deferred steps the tick starts one per frame once the
// previous dialog has closed.
#include "Zembra2/app/EditorApp.h"
#include "Zembra2/app/MapCheck.h"

#include "Core/Diag/Log.h"
#include "Core/Locks/Mutex.h"
#include "Core/Time/Timer.h"
#include "Gui/GuiContext.h"
#include "Gui/ProgressDialog.h"
#include "editor/map/EdMap.h"
#include "engine/map/MapInfo.h"
#include "engineexport/lightmap/LightmapBuilder.h"

// The map information of the map, null for a map without one.
static const Engine::MapInfo* MapInfoOf(const EdMap* map)
{
    return static_cast<const Engine::MapInfo*>(map->FindMapInfo());
}

void EditorApp::OnBuildProgress(float percent, float secondary, String caption)
{
    PostBuildProgress(BuildProgress{percent, secondary, caption});
}

void EditorApp::ResetBuildProgress()
{
    {
        MutexLock lock(&progressMutex);
        progressQueue.Clear();
    }
    RefreshViews();
    if (!progressDialog)
        return;
    if (gui)
        gui->RemoveModal(progressDialog);
    progressDialog->SetVisible(false);
}

// The dialog as the modal on top, its Abort button bound to onAbort; the
// button itself only takes the dialog off the modal stack, so it stays up
// until the operation's final report arrives.
static void ShowProgressDialog(EditorApp* app, const Delegate<void(int32_t)>& onAbort)
{
    ProgressDialog* dialog = app->progressDialog;
    if (!dialog)
        return;
    // The progress dialog knows only its Abort button; a dialog made with
    // other button flags would leave the operation without a way to cancel.
    dialog->SetButtons(kProgressDialogAbort);
    dialog->OnResult = onAbort;
    if (app->gui)
        app->gui->AddModal(dialog);
    dialog->SetVisible(true);
    dialog->BringToFront();
}

// Common start, step two: the dialog, whose Abort cancels the build.
static void ShowBuildProgress(EditorApp* app)
{
    ShowProgressDialog(app, Delegate<void(int32_t)>::FromLambda([app](int32_t) { app->CancelBuild(); }));
}

// The window's frame interval while an import runs: often enough for the
// dialog's bar and the Abort button to answer, rarely enough that drawing
// takes little of the main thread's time from the import. [ms]
constexpr uint32_t kImportFrameMs = 50;

bool EditorApp::OnImportProgress(float done, float total, String caption)
{
    if (done < 0.0f) {
        importShown = false;
        ResetBuildProgress();
        return true;
    }
    uint32_t now = GetMilliseconds();
    bool first = !importShown;
    if (first) {
        importShown = true;
        importCancelled = false;
        ResetBuildProgress();
        ShowProgressDialog(this, Delegate<void(int32_t)>::FromLambda([this](int32_t) { importCancelled = true; }));
    } else if (now - importFrameMs < kImportFrameMs) {
        return !importCancelled;
    }
    float dt = first ? 0.0f : float(now - importFrameMs) * 0.001f;
    importFrameMs = now;
    if (progressDialog) {
        progressDialog->SetText(caption);
        progressDialog->SetProgress(total > 0.0f ? 100.0f * done / total : 0.0f, -1.0f, 1);
    }
    PumpImportFrame(dt);
    return !importCancelled;
}

void EditorApp::PumpImportFrame(float dt)
{
    RequestRedraw();
    BeginFrame();
    // The close request is refused while the dialog is up.
    PumpEvents();
    if (gui) {
        gui->Update(dt);
        if (ShouldRender())
            DrawFrame();
        gui->ConsumeDirty();
    }
    EndFrame();
}

// Common start, step three: the stage reports into the queue.
static void BindBuildProgress(EditorApp* app, EdMap* map)
{
    map->lightmapProgress.BindMethod(app, &EditorApp::OnBuildProgress);
}

// A stage still running on the map (started while another ran) ends first,
// so that its last messages fall before the reset and cannot close the new
// build's dialog, and nothing edits the map under it.
static void WaitForRunningStage(EditorApp* app, EdMap* map)
{
    if (map->IsBusy() && app->mapToolJobs)
        app->mapToolJobs->WaitForAll();
}

// A build other than a bake ends without handing lightmaps back.
static void BeginBuild(EditorApp* app)
{
    WaitForRunningStage(app, app->currentMap.Get());
    app->ResetBuildProgress();
    app->onBuildFinished.Reset();
    ShowBuildProgress(app);
    BindBuildProgress(app, app->currentMap.Get());
}

void EditorApp::RebuildCsg()
{
    EdMap* map = currentMap.Get();
    BeginBuild(this);
    map->settings.bspRebuildPending = true;
    map->StartCsgJob(*mapToolJobs);
}

void EditorApp::RebuildNavmesh()
{
    EdMap* map = currentMap.Get();
    BeginBuild(this);
    map->settings.showNavmesh = true;
    map->StartNavMeshJob(*mapToolJobs);
}

void EditorApp::RebuildPvs(int32_t fullVisibility, int32_t option2, int32_t option3)
{
    EdMap* map = currentMap.Get();
    BeginBuild(this);
    const Engine::MapInfo* info = MapInfoOf(map);
    if (info && info->disablePVS)
        fullVisibility = 0;
    map->StartBspJob(*mapToolJobs, fullVisibility != 0, option2 != 0, option3 != 0);
    RefreshViews();
}

// The bake's settings: the preset of the quality over the map's lighting
// settings (its defaults for a map without map information).
static LightmapSettings LightingSettings(const EdMap* map, int32_t quality)
{
    const Engine::MapInfo* info = MapInfoOf(map);
    LightmapPreset preset = quality == 2 ? LightmapPreset::AmbientOnly
                            : quality == 1 ? LightmapPreset::Fast
                                           : LightmapPreset::Full;
    return MakeLightmapPreset(preset, info ? &info->lightmapping : nullptr);
}

void LightmapBuilderDelete::operator()(LightmapBuilder* builder) const
{
    delete builder;
}

void EditorApp::DeleteLightmapBuilder()
{
    if (bakeMap && bakeMap->lightmapBuilder == lightmapBuilder.get())
        bakeMap->lightmapBuilder = nullptr;
    lightmapBuilder.reset();
    bakeMap = nullptr;
}

// The tick's hand-off of a finished bake: the results into the map, its
// atlases onto the device, the builder gone.
void EditorApp::FinishLightmapBake()
{
    // A bake refused for want of memory leaves the map's lightmaps as they
    // were and says why.
    if (lightmapBuilder && !lightmapBuilder->refusal.IsEmpty()) {
        ShowNotice("Lighting not rebuilt:", lightmapBuilder->refusal);
    } else if (lightmapBuilder && bakeMap) {
        bakeMap->ApplyLightmapBake(*lightmapBuilder, true);
        if (device)
            bakeMap->UploadLightmapAtlases(*device);
    }
    DeleteLightmapBuilder();
}

void EditorApp::RebuildLighting(int32_t quality)
{
    EdMap* map = currentMap.Get();
    // A bake still running on the previous builder ends before it goes.
    WaitForRunningStage(this, map);
    ResetBuildProgress();
    map->CleanupCsgGeometry();
    ShowBuildProgress(this);
    BindBuildProgress(this, map);
    DeleteLightmapBuilder();
    lightmapBuilder.reset(new LightmapBuilder(LightingSettings(map, quality)));
    bakeMap = map;
    if (quality == 2) {
        LightmapLight ambient;
        LightmapBuilder::InitAmbient(ambient, {kLightmapAmbientPresetColour, kLightmapAmbientPresetColour,
                                               kLightmapAmbientPresetColour});
        ambient.radiusFlag = 1;
        lightmapBuilder->AddLight(ambient);
    }
    lightmapBuilder->progress.BindMethod(this, &EditorApp::OnBuildProgress);
    onBuildFinished.BindMethod(this, &EditorApp::FinishLightmapBake);
    if (!map->StartLightmapBake(*mapToolJobs, *lightmapBuilder)) {
        String refusal = lightmapBuilder->refusal;
        onBuildFinished.Reset();
        DeleteLightmapBuilder();
        ResetBuildProgress();
        ShowNotice("Lighting not rebuilt:", refusal);
        return;
    }
    // The bake still runs (it lays out the atlases), but a map without light
    // turns black: the designer is told why rather than left guessing.
    if (quality != 2 && !map->HasBakeLight()) {
        Log::PrintLevel(Log::LevelWarning, "%s", kNoLightWarning);
        ShowNotice("Warning:", String::StringFromCStr(kNoLightNotice));
    }
}

void EditorApp::CancelBuild()
{
    EdMap* map = lightmapBuilder && bakeMap ? bakeMap.Get() : currentMap.Get();
    if (lightmapBuilder) {
        map->CancelLightmapBake(*mapToolJobs, *lightmapBuilder);
        // The job has stopped; what it baked so far is incomplete and is
        // dropped instead of being applied when the final message arrives.
        onBuildFinished.Reset();
        DeleteLightmapBuilder();
    } else if (map) {
        map->CancelBuild(*mapToolJobs);
    }
    deferredSteps.Clear();
}

void EditorApp::QueueFullRebuild(bool fast)
{
    EdMap* map = currentMap.Get();
    map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    RefreshViews();
    map->RebuildAutoLightHints();
    map->RebuildAutoVisSeeds();
    using Step = Delegate<void()>;
    QueueDeferredStep(Step::FromLambda([this]() {
        RebuildCsg();
        RefreshViews();
    }));
    QueueDeferredStep(Step::FromLambda([this]() {
        RebuildNavmesh();
        currentMap->settings.showNavmesh = false;
        RefreshViews();
    }));
    QueueDeferredStep(Step::FromLambda([this, fast]() {
        RebuildPvs(fast ? 0 : 1, 0, 0);
        RefreshViews();
    }));
    QueueDeferredStep(Step::FromLambda([this, fast]() {
        RebuildLighting(fast ? 1 : 0);
        RefreshViews();
    }));
}

// The editor's frame: the timers (script check, delayed save of the user
// configuration), what other threads flagged (folder changes, build
// progress), at most one deferred step, the engine preview, the GUI update,
// and the drawing. The window redraws on demand: a frame is drawn only when
// the application presents it, and the GUI asks for frames only when
// something changed, so an idle editor draws nothing and its loop sleeps on
// the X connection until input, a post from another thread or its next
// timer (IdleWaitMs).
#include "Zembra2/app/EditorApp.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiUpscale.h"
#include "Gui/ProgressDialog.h"
#include "Gui/PropertyView.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView.h"
#include "engine/world/Runtime.h"

#include <algorithm>
#include <cmath>

extern IntCVar cv_resolution_scale_percent;
extern IntCVar cv_resolution_scale_sharpen;

static constexpr int32_t kDepthLess = 1;
static constexpr int32_t kCullBackFaces = 2;
static constexpr uint32_t kOpaqueWhite = 0xffffffffu;

// Timers and flags ------------------------------------------------------------------------------

void EditorApp::StepScriptCheck(float dt)
{
    if (scriptCheckCountdown < 0.0f)
        return;
    scriptCheckCountdown -= dt;
    if (scriptCheckCountdown <= 0.0f) {
        scriptCheckCountdown = -1.0f;
        StartScriptCheck();
    }
}

// The watcher's thread: the flag is taken by the next pass, which the wake
// starts at once when the loop sleeps.
void EditorApp::OnWatchedFolderChanged(const String&)
{
    if (folderChanged.exchange(1) == 0)
        Log::Printf("Watched_folder_change!");
    WakeMainLoop();
}

bool EditorApp::TakeFolderChange()
{
    // A change that arrives while the reload runs raises the flag again for
    // the next frame.
    int32_t expected = 1;
    return folderChanged.compare_exchange_strong(expected, 0);
}

void EditorApp::ReloadMaterials()
{
    materialReloads++;
    LoadAllMaterials();
    ReloadModelDefs();
    RefreshViews();
}

void EditorApp::ScheduleConfigSave()
{
    if (configSaveCountdown <= 0.0f)
        configSaveCountdown = kConfigSaveDelay;
}

bool EditorApp::StepConfigSave(float dt)
{
    if (configSaveCountdown <= 0.0f)
        return false;
    configSaveCountdown -= dt;
    if (configSaveCountdown > 0.0f)
        return false;
    configSaveCountdown = 0.0f;
    CVarManager::Get()->SaveConfig(String::StringFromCStr(kUserConfigFile), 1);
    return true;
}

// Queues ----------------------------------------------------------------------------------------

void EditorApp::PostBuildProgress(const BuildProgress& message)
{
    MutexLock lock(&progressMutex);
    progressQueue.Push(message);
}

bool EditorApp::DrainBuildProgress()
{
    bool finished = false;
    {
        MutexLock lock(&progressMutex);
        while (!progressQueue.IsEmpty()) {
            BuildProgress message = progressQueue.Front();
            progressQueue.Pop();
            if (!message.caption.IsEmpty())
                progressDialog->SetText(message.caption);
            if (message.percent >= 0.0f)
                progressDialog->SetProgress(message.percent, message.secondary, message.secondary >= 0.0f ? 3 : 1);
            else
                finished = true;
        }
    }
    if (!finished)
        return false;
    onBuildFinished.Invoke();
    onBuildFinished.Reset();
    RefreshViews();
    if (gui)
        gui->RemoveModal(progressDialog);
    progressDialog->SetVisible(false);
    return true;
}

void EditorApp::QueueDeferredStep(const Delegate<void()>& step)
{
    deferredSteps.Push(step);
}

bool EditorApp::RunDeferredStep()
{
    if ((progressDialog && progressDialog->IsVisible()) || deferredSteps.IsEmpty())
        return false;
    Delegate<void()> step = deferredSteps.Front();
    deferredSteps.Pop();
    step.Invoke();
    return true;
}

// The tick --------------------------------------------------------------------------------------

void EditorApp::Tick(float dt)
{
    X11Application::Tick(dt);
    StepScriptCheck(dt);
    if (TakeFolderChange())
        ReloadMaterials();
    for (int32_t i = 0; i < maps.Count(); i++)
        TickAutosave(maps[i].Get(), dt);
    if (runtime)
        runtime->Tick(dt);
    // The 2D views' status lines name what the property view shows.
    if (currentMap && propertyView && !currentMap->settings.selectionCaption.Equals(propertyView->title)) {
        currentMap->settings.selectionCaption = propertyView->title;
        RefreshViews();
    }
    StepConfigSave(dt);
    bool building = progressDialog && progressDialog->IsVisible();
    if (redrawEachFrame && !building && gui) {
        if (views[0])
            views[0]->RequestRender();
        gui->GetRoot()->Invalidate();
    }
    RebuildEntityList();
    if (materials.Tick(dt))
        RefreshViews();
    if (building)
        DrainBuildProgress();
    else
        RunDeferredStep();
    if (audio)
        audio->Flush();
    if (!gui)
        return;
    gui->Update(std::max(dt - guiTimeGiven, 0.0f));
    if (ShouldRender())
        DrawFrame();
    if (gui->ConsumeDirty())
        RequestRedraw();
}

void EditorApp::OnLoopIteration()
{
    guiTimeGiven = 0.0f;
}

// Seconds until the editor's next timed work with no input: the GUI's (a
// caret, a tooltip, a submenu, an animated preview), the script check, each
// map's autosave and the delayed save of the user configuration.
float EditorApp::NextTimerDue()
{
    float due = gui ? gui->NextUpdateDue() : kNoUpdateDue;
    if (scriptCheckCountdown >= 0.0f)
        due = std::min(due, scriptCheckCountdown);
    if (configSaveCountdown > 0.0f)
        due = std::min(due, configSaveCountdown);
    for (int32_t i = 0; i < maps.Count(); i++)
        due = std::min(due, AutosaveDue(maps[i].Get()));
    return std::max(due, 0.0f);
}

int32_t EditorApp::IdleWaitMs()
{
    // Frames still to present, a build reporting progress through its queue,
    // a queued build step or the "Redraw each frame" switch keep the loop
    // running at its frame rate.
    if (HasPendingRedraw() || redrawEachFrame || (progressDialog && progressDialog->IsVisible()) ||
        !deferredSteps.IsEmpty())
        return 0;
    // Main-thread tasks that ran after the tick may have changed the GUI or
    // the entity list: the next pass shows it.
    if ((gui && gui->IsDirty()) || entityListDirty.load() != 0 || folderChanged.load() != 0)
        return 0;
    // Other threads wake the loop (main-thread posts, folder changes); the
    // rest sleeps until input or the next timer. A pass after the wait
    // measures the time slept, so the countdowns keep real time.
    float due = NextTimerDue();
    if (due >= kNoUpdateDue)
        return kWaitForEvents;
    int32_t ms = int32_t(std::ceil(double(due) * 1000.0));
    return std::min(std::max(ms, 1), kLongestTimedWaitMs);
}

// Drawing ---------------------------------------------------------------------------------------

// The GUI image stretched over the window: the GUI's own textured program at
// whole multiples of 100 %, the upscale program otherwise.
static void BlitGuiImage(EditorApp* app, CommandBuffer* cb)
{
    int32_t windowWidth = app->GetScaledWidth();
    int32_t windowHeight = app->GetScaledHeight();
    int32_t percent = cv_resolution_scale_percent.value;
    Geom::Mat4 projection = Geom::Mat4::Ortho(0.0f, 0.0f, float(windowWidth), float(windowHeight), 0.0f, 1.0f);
    app->gui->SetProjection(projection);
    if (UsesPlainBlit(percent) || !app->upscaleProgram) {
        cb->SetProgram(app->gui->texturedProgram.Get());
    } else {
        cb->SetProgram(app->upscaleProgram.Get());
        cb->SetUniformFloat("sharpenStrength", BlitSharpenStrength(cv_resolution_scale_sharpen.value));
    }
    cb->SetUniformMat4("proj", projection);
    cb->SetUniformInt("tex", 0);
    cb->SetUniformVec4("ofs", Geom::Vec4{0.5f / float(windowWidth), 0.5f / float(windowHeight), 0.0f, 0.0f});
    cb->SetTexture(0, 0, app->guiColorTexture.Get());
    cb->SetTextureFilter(false, 0);
    // The image replaces the window's pixels: GUI text leaves alpha below 1
    // in it, which blending would mix with what the window held.
    cb->SetBlendMode(0);
    cb->SetDepthTest(0);
    cb->SetDepthWrite(0);
    cb->SetViewport(Image::Rect{0, 0, windowWidth, windowHeight});
    float u = 0.0f, v = 0.0f;
    BlitQuadUv(windowWidth, windowHeight, app->guiWidth, app->guiHeight, percent, &u, &v);
    // The frame buffer's rows run bottom-up: the window's top edge takes v.
    cb->DrawQuad(0, 0, windowWidth, windowHeight, kOpaqueWhite, Geom::Vec2{0.0f, v}, Geom::Vec2{u, 0.0f});
    cb->SetTextureFilter(true, 1);
    cb->SetDepthTest(1);
    cb->SetDepthWrite(1);
}

void EditorApp::DrawFrame()
{
    if (!device || !guiFrameBuffer || !guiColorTexture)
        return;
    CommandBuffer* cb = guiCommands.Get();
    gui->SetSize(guiWidth, guiHeight);
    device->ResetStateCache();
    device->SetMultisample(false);
    if (runtime) {
        cb->BeginFrame(false);
        runtime->UpdateProceduralTextures(cb, &materials);
        cb->Flush(false);
    }
    uint8_t grey = uint8_t(kClearGrey * 255.0f + 0.5f);
    device->SetViewport(Image::Rect{0, 0, guiWidth, guiHeight});
    device->SetDepthTest(true);
    device->SetDepthFunc(kDepthLess);
    device->SetClearColor(Image::Color{grey, grey, grey, 255});
    device->SetCullMode(kCullBackFaces);
    Geom::Mat4 guiProjection = Geom::Mat4::Ortho(0.0f, 0.0f, float(guiWidth), float(guiHeight), 0.0f, 1.0f);
    if (guiFont)
        guiFont->SetTransform(guiProjection);
    for (int32_t index : {0, 1, 3, 2})
        if (views[index])
            views[index]->RenderIfDirty();

    cb->BeginFrame(false);
    cb->SetRenderTarget(guiFrameBuffer.Get());
    cb->SetViewport(Image::Rect{0, 0, guiWidth, guiHeight});
    cb->Clear(kClearColor | kClearDepth);
    gui->SetProjection(guiProjection);
    gui->Render();
    cb->SetRenderTarget(nullptr);
    BlitGuiImage(this, cb);
    cb->EndFrame(false);
}

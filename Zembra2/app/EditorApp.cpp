// The application object's lifetime and its input and quit hooks: events
// scaled to GUI pixels for the GUI, the editor's own keys (Escape, and Tab
// and Enter of the clip tool), the question before quitting with unsaved
// changes, and the shutdown in the order the engine needs.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/JobSystem.h"
#include "Gui/BoxLayout.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "Gui/ProgressDialog.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"
#include "Zembra2/app/EditorRules.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/ModelBrowser.h"
#include "Zembra2/views/SoundBrowser.h"
#include "engine/startup/Engine.h"
#include "engine/world/Runtime.h"

extern IntCVar cv_resolution_scale_percent;

static EditorApp* s_editor = nullptr;

EditorApp::EditorApp() : X11Application(kLogFile)
{
    s_editor = this;
    // Workers post build progress under this lock from the first build on.
    progressMutex.Init(true);
    scriptSnapshotMutex.Init(true);
    guiCommands = new CommandBuffer();
    viewCommands = new EditorCommandBuffer();
}

void EditorApp::WaitForBackgroundJobs()
{
    if (scriptCheckJob) {
        scriptCheckJob->Wait();
        scriptCheckJob = nullptr;
    }
    if (autosaveJob) {
        autosaveJob->Wait();
        autosaveJob = nullptr;
    }
    // Their completions were posted to the main-thread queue.
    DrainMainThreadQueue();
}

EditorApp::~EditorApp()
{
    // OnShutdown normally ran; these releases cover a loop that never ran.
    // The background jobs use this object, so they finish first.
    WaitForBackgroundJobs();
    deferredSteps.Clear();
    ReleaseRenderObjects();
    DeleteTextWindows();
    delete mapToolJobs;
    mapToolJobs = nullptr;
    currentMap = nullptr;
    maps.Clear();
    clipboardMap = nullptr;
    watcher.Stop();
    gui = nullptr;
    audio = nullptr;
    viewCommands = nullptr;
    guiCommands = nullptr;
    progressMutex.Destroy();
    scriptSnapshotMutex.Destroy();
    if (s_editor == this)
        s_editor = nullptr;
}

EditorApp* EditorApp::Get()
{
    return s_editor;
}

// Passes shorter than this give their whole time step to the GUI's update in
// the tick. [s]
static constexpr float kGuiCatchUpSeconds = 0.05f;

// Input that ends a sleep of the loop meets GUI timers that have not yet
// counted the sleep. Were the pass's whole time step given to them only in
// the tick, after the input, a state the input starts would count the sleep
// as its own: a key that highlights a menu entry with a submenu would find
// the submenu's delay long passed, the submenu would open at once and take
// the keys that follow. So before the pass's first input the GUI is updated
// for the time slept, and the tick gives it the rest of the step.
void EditorApp::CatchUpGuiTimers()
{
    float step = PassTimeStep();
    if (guiTimeGiven > 0.0f || step < kGuiCatchUpSeconds)
        return;
    gui->Update(step);
    guiTimeGiven = step;
}

bool EditorApp::HandleEvent(InputEvent* event)
{
    bool result = X11Application::HandleEvent(event);
    if (gui) {
        CatchUpGuiTimers();
        InputEvent scaled = *event;
        scaled.x = EditorGuiCoordinate(event->x, cv_resolution_scale_percent.value);
        scaled.y = EditorGuiCoordinate(event->y, cv_resolution_scale_percent.value);
        gui->HandleInput(scaled);
    }
    return result;
}

void EditorApp::OnResize(int32_t, int32_t)
{
    if (!gui)
        return;
    RebuildGuiTarget();
    gui->SetSize(guiWidth, guiHeight);
    FitSidePanel();
    if (rootLayout)
        rootLayout->SetSize(guiWidth, guiHeight);
    gui->GetRoot()->Layout();
    gui->GetRoot()->Invalidate();
}

void EditorApp::RefreshViews()
{
    for (MapView* view : views) {
        if (!view)
            continue;
        view->RequestRender();
        view->Invalidate();
    }
}

// Keys --------------------------------------------------------------------------------------

void EditorApp::HandleEscape()
{
    // The browsers in the order Escape closes them; the sound and reverb
    // browsers stop their preview sound as they hide.
    Widget* windows[] = {materialBrowser, modelBrowser, particleBrowser, soundBrowser, reverbBrowser, mapInfoWindow};
    for (Widget* window : windows) {
        if (window && window->IsVisible()) {
            window->SetVisible(false);
            return;
        }
    }
    if (currentMap)
        currentMap->CancelEdit();
    RefreshViews();
}

// Enter cuts away what lies in front of the clip plane (closing selected
// meshes with caps); Shift+Enter splits the selected polygons in two along
// it, keeping both halves.
static void ClipWithToolPlane(EditorApp* app, bool split)
{
    EdMap* map = app->currentMap.Get();
    Geom::Plane3 plane = map->settings.GetClipPlane();
    if (plane.n.x == 0.0f && plane.n.y == 0.0f && plane.n.z == 0.0f)
        return;
    if (split)
        map->SplitSelectionByPlane(plane);
    else
        map->ClipSelection(plane);
    map->settings.clipPointCount = -1;
    map->settings.clipDragMask = 0;
    app->RefreshViews();
}

void EditorApp::OnKeyEvent(int32_t key, bool down)
{
    if (!down || !gui || gui->GetFocused(false) != 0 || gui->HasModal())
        return;
    bool control = IsKeyDown(kEditorKeyControl);
    bool shift = IsKeyDown(kEditorKeyShift);
    bool clipTool = currentMap && currentMap->settings.editMode == EdMapSettings::ModeClipManifold;
    if (key == kEditorKeyEscape && !control) {
        HandleEscape();
    } else if (key == kEditorKeyTab && !control && !shift && clipTool) {
        currentMap->settings.SwapClipPoints();
        RefreshViews();
    } else if ((key == kEditorKeyEnter || key == kEditorKeyNumEnter) && !control && clipTool) {
        ClipWithToolPlane(this, shift);
    }
}

// Quitting ----------------------------------------------------------------------------------

bool EditorApp::HasUnsavedChanges()
{
    for (int32_t i = 0; i < maps.Count(); i++)
        if (!maps[i]->IsAtSavePoint())
            return true;
    return HasModifiedTextWindows();
}

void EditorApp::AskBeforeQuit()
{
    MessageBox* box = new MessageBox(kMessageBoxYes | kMessageBoxNo);
    box->SetTitle(String::StringFromCStr("Note:"));
    box->SetText(String::StringFromCStr("You have unsaved changes. Really quit?"));
    box->OnResult = Delegate<void(int32_t)>::FromLambda([this](int32_t answer) {
        if (answer != kMessageBoxYes)
            return;
        forceQuit = true;
        RequestClose();
    });
    gui->GetRoot()->AddChild(box, 0.0f, -1);
    box->SetSize(400, 200);
    box->SetPosition(256, 256);
    gui->AddModal(box);
}

bool EditorApp::CanQuit()
{
    // An open picker changes nothing until it chooses: the close request
    // goes on as without it, and the question opens above it.
    if ((progressDialog && progressDialog->IsVisible()) || (gui && gui->HasModal() && !OpenPicker()))
        return false;
    if (mapToolJobs)
        mapToolJobs->WaitForAll();
    DrainMainThreadQueue();
    if (forceQuit || !HasUnsavedChanges() || !gui)
        return true;
    AskBeforeQuit();
    return false;
}

void EditorApp::OnEnterMainLoop()
{
    Initialize();
}

static void ReleaseMap(EdMap* map)
{
    if (!map)
        return;
    map->Clear();
}

void EditorApp::OnShutdown()
{
    WaitForBackgroundJobs();
    DrainMainThreadQueue();
    deferredSteps.Clear();
    watcher.Stop();
    // The particle browsers show effects of the world's render state, which
    // goes with the runtime.
    for (ParticleBrowser** browser : {&particleBrowser, &particlePicker}) {
        if (*browser)
            Widget::DeleteWidget(*browser);
        *browser = nullptr;
    }
    DeleteTextWindows();
    if (runtime) {
        Engine::Runtime::Destroy();
        runtime = nullptr;
    }
    if (JobSystem* jobs = GetJobSystem())
        jobs->WaitForAll();
    delete mapToolJobs;
    mapToolJobs = nullptr;
    BrushBuilderHost::Destroy();
    ReleaseMap(currentMap.Get());
    for (int32_t i = 0; i < maps.Count(); i++)
        ReleaseMap(maps[i].Get());
    currentMap = nullptr;
    maps.Clear();
    clipboardMap = nullptr;
    DrainMainThreadQueue();
    for (MapView*& view : views)
        view = nullptr;
    gui = nullptr;
    if (audio) {
        Audio::StopSoundSystem();
        audio = nullptr;
    }
    if (initialized)
        ShutdownEngine();
    if (configSaveCountdown > 0.0f) {
        configSaveCountdown = 0.0f;
        CVarManager::Get()->SaveConfig(String::StringFromCStr(kUserConfigFile), 1);
    }
    ReleaseRenderObjects();
}

void EditorApp::ReleaseRenderObjects()
{
    // Everything here lives on the window's device, which the base deletes
    // when the window goes.
    upscaleProgram = nullptr;
    blendSrgbProgram = nullptr;
    blendSrgbArrayProgram = nullptr;
    texturedProgram = nullptr;
    texturedAlphaTestProgram = nullptr;
    colorProgram = nullptr;
    guiColorTexture = nullptr;
    guiDepthTexture = nullptr;
    guiFrameBuffer = nullptr;
    guiFont = nullptr;
    guiGlyphs = nullptr;
    if (viewCommands)
        viewCommands->SetDevice(nullptr, false);
    if (guiCommands)
        guiCommands->SetDevice(nullptr, false);
    device = nullptr;
}

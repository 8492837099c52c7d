#include "Lintrel/LintrelApp.h"

#include "Core/Threads/JobSystem.h"
#include "Gui/BoxLayout.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Gui/MessageBox.h"
#include "Image/Font.h"
#include "Lintrel/LintrelStartup.h"
#include "Platform/Net.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderResources.h"

#include <cstdio>

static LintrelApp* g_lintrelApp = nullptr;

// Engine key codes the hooks test.
static const int32_t kKeyControl = 2;
static const int32_t kKeyEscape = 27;
static const int32_t kKeyS = 83;
// The instance message that asks the running program to come to the front.
static const char kRaiseRequest = 1;

LintrelApp::LintrelApp(const Array<String>& args) : X11Application("Lintrel.log")
{
    arguments = args;
    viewer = HasViewerArgument(arguments);
    g_lintrelApp = this;
}

LintrelApp::~LintrelApp()
{
    StopDebuggerConnection();
    // Messages the receiver posted before it stopped still sit in the
    // main-thread queue, and the base's teardown drains it: they must run
    // (or go) while this object is whole, not after its members are gone.
    ReleaseBaseState();
    if (netStarted)
        Net::Shutdown();
    // The widgets draw with the font and the render objects, and all of them
    // live on the window's device, which the base deletes after this body.
    // gui holds one reference of its own (taken where it was made or given).
    if (gui) {
        GuiContext* held = gui;
        gui = nullptr;
        held->Release();
    }
    uiFont = nullptr;
    uiGlyphs = nullptr;
    blitProgram = nullptr;
    frameTexture = nullptr;
    frameBuffer = nullptr;
    commandBuffer = nullptr;
    if (g_lintrelApp == this)
        g_lintrelApp = nullptr;
}

LintrelApp* LintrelApp::Get()
{
    return g_lintrelApp;
}

int32_t LintrelApp::ToGuiX(double x) const
{
    int32_t pixels = RoundHalfAway(width * GetUiScale());
    return WindowToGuiPixels(RoundHalfAway(x), pixels, width, cv_resolution_scale_percent.value);
}

int32_t LintrelApp::ToGuiY(double y) const
{
    int32_t pixels = RoundHalfAway(height * GetUiScale());
    return WindowToGuiPixels(RoundHalfAway(y), pixels, height, cv_resolution_scale_percent.value);
}

bool LintrelApp::HandleEvent(InputEvent* event)
{
    if (gui) {
        InputEvent converted = *event;
        converted.x = ToGuiX(event->x);
        converted.y = ToGuiY(event->y);
        gui->HandleInput(converted);
    }
    return X11Application::HandleEvent(event);
}

void LintrelApp::OnActiveChanged(bool active)
{
    if (gui) {
        int64_t focused = gui->GetFocused(false);
        if (!active && focused)
            gui->ClearFocus(nullptr);
        else if (active && !focused && currentDocument)
            gui->SetFocus(currentDocument->id);
        gui->GetRoot()->Invalidate();
    }
    SetTargetFrameRate(active ? kLintrelActiveFps : kLintrelInactiveFps);
}

bool LintrelApp::GuiHasFocus()
{
    return gui && gui->GetFocused(false) != 0;
}

void LintrelApp::OnKeyEvent(int32_t key, bool down)
{
    if (!down)
        return;
    if (viewer && key == kKeyEscape)
        RequestClose();
    else if (key == kKeyS && IsKeyDown(kKeyControl) && !activeFile.IsEmpty() && currentDocument)
        SaveDocument(currentDocument);
}

void LintrelApp::OnChar(int32_t)
{
}

int32_t LintrelApp::CountModifiedDocuments()
{
    int32_t count = 0;
    for (int32_t i = 0; i < documents.Count(); i++)
        if (documents[i]->IsModified())
            count++;
    return count;
}

bool LintrelApp::CanQuit()
{
    if (JobSystem* jobs = GetJobSystem())
        jobs->WaitForAll();
    DrainMainThreadQueue();
    int32_t modified = quitConfirmed ? 0 : CountModifiedDocuments();
    if (modified > 0 && gui) {
        char text[64];
        snprintf(text, sizeof text, "%d files were modified. Really quit?", modified);
        MessageBox* box = new MessageBox(kMessageBoxYes | kMessageBoxNo);
        box->SetTitle(String::StringFromCStr("Note:"));
        box->SetText(String::StringFromCStr(text));
        box->OnResult = Delegate<void(int32_t)>::FromLambda([this](int32_t answer) {
            if (answer != kMessageBoxYes)
                return;
            quitConfirmed = true;
            RequestClose();
        });
        gui->GetRoot()->AddChild(box, 0.0f, -1);
        box->SetSize(400, 200);
        box->SetPosition(256, 256);
        gui->AddModal(box);
        return false;
    }
    SaveGlobalConfig();
    return true;
}

void LintrelApp::OnShutdown()
{
    configSave.Flush();
    StopDebuggerConnection();
}

void LintrelApp::OnEnterMainLoop()
{
    CreateMainWindow();
}

void LintrelApp::OnResize(int32_t, int32_t)
{
    ResizeFrameBuffer();
    if (!gui)
        return;
    ApplyGuiSize();
    // Wrapping rows (the tab bar) settle their height in the first pass.
    gui->GetRoot()->Layout();
    gui->GetRoot()->Layout();
    gui->GetRoot()->Invalidate();
}

void LintrelApp::OnFilesDropped(const Array<String>& paths)
{
    if (paths.Count() == 0)
        return;
    Activate();
    for (int32_t i = 0; i < paths.Count(); i++)
        OpenFile(paths[i], false);
}

void LintrelApp::OnInstanceMessage(const String& text)
{
    if (text.Length() == 1 && text.CStr()[0] == kRaiseRequest) {
        Activate();
        return;
    }
    if (text.IsEmpty())
        return;
    OpenFile(text, !viewer);
}

void LintrelApp::SaveGlobalConfig()
{
    if (viewer)
        return;
    Array<String> paths;
    for (int32_t i = 0; i < documents.Count(); i++)
        paths.Add(documents[i]->GetPath());
    String current = currentDocument ? currentDocument->GetPath() : String();
    SaveGlobalState(watchText, current, paths);
}

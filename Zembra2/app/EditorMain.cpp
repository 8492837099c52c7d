// The program's main function: the crash report, the heap's segment size,
// the application object, the two configuration files, the window at 15/16
// by 7/8 of the desktop with the GUI scale chosen for it, and the main loop.
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/IO/FileSystem.h"
#include "Core/Memory/Heap.h"
#include "Render/OpenGLWrapper.h"
#include "Zembra2/app/EditorRules.h"
#include "Zembra2/app/Linux/CrashReport.h"

extern IntCVar cv_resolution_scale_percent;

static constexpr uint64_t kHeapSegmentSize = 0x4000000; // 64 MiB

// The scale the configuration asks for, or one chosen for the window when
// it names none (or a value below 1, which no GUI size can follow).
static void ChooseScale(int32_t windowWidth, int32_t windowHeight)
{
    if (!EditorScaleUnset(cv_resolution_scale_percent.value))
        return;
    cv_resolution_scale_percent.value = EditorScalePercent(windowWidth, windowHeight);
    cv_resolution_scale_percent.onChange.Invoke();
}

int32_t EditorMain(Array<String>&)
{
    InstallCrashReport();
    Heap::SetDefaultSegmentSize(kHeapSegmentSize);
    // The held reference makes the release at the end destroy the
    // application, which stops the modules and closes the log file.
    EditorApp* app = new EditorApp();
    app->AddRef();
    String logPath = GetConfigFolder();
    logPath.AppendPathCStr(EditorApp::kLogFile);
    SetCrashReportLog(logPath.CStr());

    CVarManager::Get()->LoadConfig(String::StringFromCStr(EditorApp::kGlobalConfigFile));
    CVarManager::Get()->LoadConfig(String::StringFromCStr(EditorApp::kUserConfigFile));

    int32_t desktopWidth = kFallbackDesktopWidth, desktopHeight = kFallbackDesktopHeight;
    if (!app->GetDisplaySize(&desktopWidth, &desktopHeight, 0)) {
        desktopWidth = kFallbackDesktopWidth;
        desktopHeight = kFallbackDesktopHeight;
    }
    int32_t windowWidth = 0, windowHeight = 0;
    EditorWindowSize(desktopWidth, desktopHeight, &windowWidth, &windowHeight);
    ChooseScale(windowWidth, windowHeight);

    OpenGLWrapper::SetGLVersion(3, 2);
    int32_t result = 1;
    if (app->OpenWindow(windowWidth, windowHeight, kEditorWindowFlags, "Zembra 2", 0)) {
        app->SetWindowIcon();
        result = app->RunMainLoop();
    } else {
        Log::Printf("Zembra2: the main window could not be created");
    }
    app->Release();
    return result;
}

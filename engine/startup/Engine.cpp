#include "engine/startup/Engine.h"

#include "Core/Vfs/Vfs.h"

#include "Audio/AudioModule.h"
#include "Core/Core.h"
#include "Core/Containers/Array.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/actors/BrushActor.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/scripthost/Mods.h"
#include "engine/scripthost/ScriptHost.h"
#include "engine/world/Runtime.h"

#include <atomic>

static std::atomic<int32_t> g_engineRefs{0};
static bool g_scriptsCompiled = false;

// What a profiler display would need: the scope names that count as waiting.
struct ProfilerViewState {
    Array<String> waitScopes;
};

static ProfilerViewState* g_profilerView = nullptr;

static void CreateProfilerView()
{
    g_profilerView = new ProfilerViewState();
    g_profilerView->waitScopes.Add(String::StringFromCStr("Event::Wait"));
    g_profilerView->waitScopes.Add(String::StringFromCStr("Wait for event"));
}

static void StartMods()
{
    Timer timer;
    timer.Start();
    Array<Engine::ModInfo> mods = Engine::ScanMods();
    if (mods.Count() > 0)
        Log::Printf("%d total mods found", mods.Count());
    MountMods(mods);
    Log::Printf("mod init took %d msec", int32_t(timer.Stop()));
}

void InitEngine()
{
    if (g_engineRefs.fetch_add(1) + 1 != 1)
        return;
    Core::Init(nullptr);
    GeomInit();
    // The map information class describes its colours with the image
    // module's reflected types.
    ImageInit();
    Audio::Init();
    FillSineTable();
    RegisterNativeClasses();
    // Brushes reach the renderer and the zone damping of each world that
    // starts a map.
    Engine::Runtime::SetMapStartHook(&Engine::BindBrushWorldLinks);
    CreateEngineConsole();
    CreateProfilerView();
    StartMods();
    g_scriptsCompiled = CompileScripts(false);
    Log::Printf("Engine initialized");
}

void ShutdownEngine()
{
    if (g_engineRefs.fetch_sub(1) - 1 != 0)
        return;
    Log::Printf("shutting down Engine");
    if (EngineRoot* root = GetEngineRoot())
        UnbindScripts(*root);
    EngineRoot::Destroy();
    delete g_profilerView;
    g_profilerView = nullptr;
    DestroyEngineConsole();
    Engine::Runtime::SetMapStartHook(nullptr);
    UnregisterNativeClasses();
    // The file system may outlive the engine (another user holds Core).
    if (Vfs* vfs = GetVfs())
        vfs->ServeOnlyRealFolders(false);
    Audio::Shutdown();
    ImageShutdown();
    GeomShutdown();
    Core::Shutdown();
}

bool GetScriptsCompiled() { return g_scriptsCompiled; }

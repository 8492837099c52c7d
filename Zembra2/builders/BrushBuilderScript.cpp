// The script side of the brush-builder host: the plug-ins' module and
// context, the scan, the plug-in objects and the calls of their methods.
// Kept apart from the map and GUI code, whose reflection headers name some
// script types differently.
#include "Zembra2/builders/BrushBuilderHost.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "Zembra2/builders/BrushBuilderNatives.h"
#include "engine/classes/EngineNatives.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptObject.h"

#include <cstring>

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern IntCVar cv_script_init_steps;
extern IntCVar cv_script_init_bytes;

static BrushBuilderHost* s_host = nullptr;

BrushBuilderHost* GetBrushBuilderHost() { return s_host; }

static void DoNothing(Edit*, String) {}

BrushBuilderHost::BrushBuilderHost() : fileIds(0) { selectFile = decltype(selectFile)::FromFunctionPointer(&DoNothing); }

BrushBuilderHost::~BrushBuilderHost()
{
    UnloadPlugins();
    ClearPendingPolys();
    CloseFiles();
}

void BrushBuilderHost::Create()
{
    if (!s_host)
        s_host = new BrushBuilderHost();
}

void BrushBuilderHost::Destroy()
{
    delete s_host;
    s_host = nullptr;
}

void BrushBuilderHost::CloseFiles()
{
    for (Stream*& file : files) {
        if (file)
            file->Close();
        delete file;
        file = nullptr;
    }
    files.Resize(0);
}

// ---- compiler and runtime reports

static String SourceFileName(const SourcePosition& position)
{
    return position.file.GetNormalizedPath().GetFileName();
}

static void LogPluginError(const String& message, const SourcePosition& position)
{
    Log::Printf("%s %d(%d): %s", SourceFileName(position).CStr(), position.line, position.column, message.CStr());
}

static void LogPluginWarning(const String& message, const SourcePosition& position, int32_t level)
{
    Log::Printf("[warn %d] %s %d(%d): %s", level, SourceFileName(position).CStr(), position.line, position.column,
                message.CStr());
}

static void LogScriptCompiling(const String& source) { Log::Printf("compiling %s", source.CStr()); }
static void LogScriptResolved(int32_t steps) { Log::Printf("resolved in %d steps", steps); }
static void LogScriptText(const String& text) { Log::Printf("%s", text.CStr()); }

static VmJit* MakeJit() { return new VmJitX86(); }

// Without a debugger a runtime error ends the plug-in call instead of
// waiting for one to resume it.
static bool EndRunOnBreak(ScriptContext* stopped, int32_t*)
{
    __atomic_store_n(&stopped->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
    return true;
}

// Runtime errors of plug-in code since the start; a registration compares
// it before and after the plug-in's constructor. Main thread only.
static int32_t s_runtimeErrors = 0;

static void LogRuntimeError(const String& text)
{
    s_runtimeErrors++;
    Log::Printf("%s", text.CStr());
}

// Plug-in set-up code runs under a step and allocation budget of its own,
// so that one plug-in that never ends its part leaves the others theirs.
static int64_t InitSteps() { return cv_script_init_steps.value; }
static int64_t InitBytes() { return cv_script_init_bytes.value; }

// ---- scan and unload

bool BrushBuilderHost::ScanPlugins(bool useJit)
{
    Timer timer;
    timer.Start();
    UnloadPlugins();
    context = nullptr;
    guiParent = nullptr;
    map = nullptr;
    pluginNames.Resize(0);
    plugins.Resize(0);
    ClearPendingPolys();
    currentGroup = groupCounter = -1;
    currentItem = 0;
    CloseFiles();
    fileIds.Reset(0);

    Array<String> paths;
    if (Vfs* vfs = GetVfs())
        paths = vfs->ListFiles(String::StringFromCStr("plugins/*.script"), true);
    Log::Printf("%d plugin scripts found", paths.Count());

    if (useJit)
        ScriptModule::SetJitFactory(&MakeJit);
    module = RefPtr<ScriptModule>(new ScriptModule(useJit ? 0 : 3));
    module->onError = ScriptModule::ErrorEvent::FromFunctionPointer(&LogPluginError);
    module->onWarning = ScriptModule::WarningEvent::FromFunctionPointer(&LogPluginWarning);
    module->onCompiling = ScriptModule::CompilingEvent::FromFunctionPointer(&LogScriptCompiling);
    module->onResolved = ScriptModule::ResolvedEvent::FromFunctionPointer(&LogScriptResolved);
    module->onMessage = ScriptModule::MessageEvent::FromFunctionPointer(&LogScriptText);
    RegisterNatives();

    bool ok = true;
    for (const String& path : paths)
        ok = module->AddSourceFile(path) && ok;
    // After a file that did not parse, compiling would only repeat its errors.
    if (paths.Count() == 0 || ok)
        ok = module->Compile(0) && ok;
    module->FreeCompiler();

    if (ok) {
        context = module->CreateContext(0);
        context->debugBreak = ScriptContext::DebugBreakDelegate::FromFunctionPointer(&EndRunOnBreak);
        context->errorDelegate = ScriptContext::ErrorDelegate::FromFunctionPointer(&LogRuntimeError);
        // A plug-in that never ends its set-up must not hold up the editor,
        // nor use up what the others' set-up may take: the global
        // initialisers, InitPlugins and each plug-in's construction (see
        // RegisterPlugin) have a budget each.
        {
            ScriptStepBudget budget(context.Get(), InitSteps(), InitBytes());
            context->RunGlobalConstructors();
        }
        ScriptStepBudget budget(context.Get(), InitSteps(), InitBytes());
        if (context->Call(String::StringFromCStr("InitPlugins")) != 0)
            Log::Printf("Failed to call InitPlugins");
    }
    Log::Printf("plugin scripts processed in %d msec", int32_t(timer.Peek()));
    return ok;
}

void BrushBuilderHost::UnloadPlugins()
{
    if (context) {
        for (int32_t i = 0; i < plugins.Count(); i++) {
            void* object = plugins[i];
            if (!object)
                continue;
            __atomic_sub_fetch(&ObjectHeader(object)->strong, 1, __ATOMIC_ACQ_REL);
            context->DestroyObject(pluginNames[i], object);
            FreeScriptObject(object);
        }
        {
            ScriptStepBudget budget(context.Get(), InitSteps(), InitBytes());
            context->RunGlobalDestructors();
        }
        context = nullptr;
    }
    module = nullptr;
}

void BrushBuilderHost::RegisterPlugin(Name className)
{
    void* object = nullptr;
    int32_t errorsBefore = s_runtimeErrors;
    if (context) {
        ScriptStepBudget budget(context.Get(), InitSteps(), InitBytes());
        object = context->NewObject(className);
    }
    if (!object) {
        Log::Printf("Failed to create script object for %s", className.ToString().CStr());
        return;
    }
    // A constructor that failed (it looped past its budget, say) leaves an
    // object the plug-in never finished: it is not offered.
    if (s_runtimeErrors != errorsBefore) {
        Log::Printf("Builder plugin %s failed in its constructor, skipped", className.ToString().CStr());
        context->DestroyObject(className, object);
        FreeScriptObject(object);
        return;
    }
    pluginNames.Add(className);
    Log::Printf("Registered builder plugin: %s", className.ToString().CStr());
    __atomic_add_fetch(&ObjectHeader(object)->strong, 1, __ATOMIC_ACQ_REL);
    plugins.Add(object);
}

// ---- plug-in calls

void BrushBuilderHost::InitGui(int32_t index)
{
    if (!context || uint32_t(index) >= uint32_t(plugins.Count()))
        return;
    ScriptStepBudget budget(context.Get(), InitSteps(), InitBytes());
    if (context->CallMethod(String::StringFromCStr("InitGui"), plugins[index]) != 0)
        Log::Printf("Failed to call InitGui method for %s", pluginNames[index].ToString().CStr());
}


bool BrushBuilderHost::CallCanBuildEmpty(int32_t index)
{
    if (!context)
        return false;
    VmStack& stack = context->Stack();
    stack.PushZeros(1);
    context->CallMethod(String::StringFromCStr("CanBuildEmpty"), plugins[index]);
    bool answer = *stack.sp != 0;
    stack.Pop(1);
    return answer;
}

bool BrushBuilderHost::CallBuild(int32_t index, const Geom::Box3& bounds)
{
    if (!context)
        return false;
    // The result slot, then the bounds in three slots as the one argument.
    VmStack& stack = context->Stack();
    stack.PushZeros(4);
    memcpy(stack.sp, &bounds, sizeof(Geom::Box3));
    bool ok = context->CallMethod(String::StringFromCStr("Build"), plugins[index]) == 0;
    stack.Pop(4);
    return ok;
}

void BrushBuilderHost::RegisterNatives()
{
    const EngineNative* natives = nullptr;
    int32_t count = GetBrushBuilderNatives(&natives);
    for (int32_t i = 0; i < count; i++)
        module->RegisterNative(natives[i].name, natives[i].function);
    // The engine's own natives that plug-ins share: the name scripts bind,
    // then the engine's name for it.
    static const char* const kShared[][2] = {
        { "printf", "printf" },
        { "sprintf", "sprintf" },
        { "format", "format" },
        { "Math::cos", "__float::cos" },
        { "Math::sin", "__float::sin" },
        { "__float::acos", "__float::acos" },
    };
    const EngineNative* engineNatives = nullptr;
    int32_t engineCount = GetGlobalNatives(&engineNatives);
    for (const auto& shared : kShared)
        for (int32_t i = 0; i < engineCount; i++)
            if (strcmp(engineNatives[i].name, shared[1]) == 0)
                module->RegisterNative(shared[0], engineNatives[i].function);
}

/*
 * Brings the script VM up, compiles the script sources into it, ties the result to the native
 * engine and repeats this on a reload. A first CompileScripts creates the engine root and starts
 * the debug link, which starts the VM; it then lists, reads, adds and compiles the sources and
 * binds the classes. A reload must unbind, reset and compile in that order, because unbinding
 * still runs script code in the old module. The module and its contexts live in the engine root,
 * and the module pointer is swapped under the root's mutex because debugger threads copy it.
 */
#include "engine/scripthost/ScriptHost.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Vfs/ZipArchive.h"
#include "Platform/DebugLinkMessages.h"
#include "Platform/Net.h"
#include "engine/scripthost/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "script/jit/VmJitX86.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern StringCVar cv_script_vm;
extern IntCVar cv_script_runtime_checks;
// Limits given to the ScriptStepBudget around the global constructors and again around the global
// destructors.
extern IntCVar cv_script_init_steps;
extern IntCVar cv_script_init_bytes;

static float g_sineTable[65536];

const float* GetSineTable() { return g_sineTable; }

// One full turn is split into 65536 steps, so index 16384 is a quarter turn and holds 1.0. Scripts
// get a view of this same storage from BindScriptClasses, not a copy, so a later fill would still
// reach them.
void FillSineTable()
{
    for (int32_t i = 0; i < 65536; i++)
        g_sineTable[i] = float(std::sin(2.0 * M_PI * double(i) / 65536.0));
}

// Case does not matter: "Release" gives 1 and "JIT" gives 0. Everything else, a misspelt name
// included, falls back to debug mode, 2.
int32_t ScriptVmModeFromName(const String& name)
{
    String lower = name;
    lower.ToLower();
    if (lower == "release")
        return 1;
    if (lower == "jit")
        return 0;
    return 2;
}

// Mode 3, which StartScriptVm can choose while the debug link is on, also reads as "debug".
static const char* ModeName(int32_t mode) { return mode == 0 ? "jit" : mode == 1 ? "release" : "debug"; }

static VmJit* MakeJit() { return new VmJitX86(); }

// ---------------------------------------------------------------------------
// Report callbacks: the log and every connected debugger

static void ReportError(EngineRoot*, const String& message, const SourcePosition& position)
{
    Log::PrintLevel(Log::LevelError, "%s %d(%d): %s", position.file.GetFileName().CStr(), position.line,
                    position.column, message.CStr());
    ScriptDebugServer::BroadcastError(message, position, -1);
}

// Shares the debugger message with errors; the compiler's own level takes the place of the -1 that
// marks an error.
static void ReportWarning(EngineRoot*, const String& message, const SourcePosition& position, int32_t level)
{
    Log::PrintLevel(Log::LevelWarning, "[warn %d] %s %d(%d): %s", level, position.file.GetFileName().CStr(),
                    position.line, position.column, message.CStr());
    ScriptDebugServer::BroadcastError(message, position, level);
}

static void ReportCompiling(EngineRoot*, const String& source) { Log::Printf("compiling %s", source.CStr()); }
static void ReportResolved(EngineRoot*, int32_t steps) { Log::Printf("resolved in %d steps", steps); }
static void ReportMessage(EngineRoot*, const String& text) { Log::Printf("%s", text.CStr()); }

static void ReportNativeClassChange(EngineRoot*, void*, Name className)
{
    if (!IsNativeClassRegistered(className))
        Log::PrintLevel(Log::LevelError, "failed to change native vtable to %s", className.ToString().CStr());
}

// An object a script makes with `new` is an instance of its class as much as
// one the class registry makes, so it takes the class's instance flag too:
// without it native events would skip the object's script overrides. Engine
// classes made with `new` have no script class and stay as they are.
static void MarkNewObject(EngineRoot*, void* object, const DataType* type)
{
    static const Name objectClass = Name::FromCStr("Core::Object");
    if (object && type && type->IsA(objectClass))
        MarkScriptMadeObject(object);
}

static bool DebugBreak(EngineRoot* root, ScriptContext* context, int32_t* result)
{
    return ScriptDebugServer::OnVmBreak(root, context, result);
}

static void BindReports(EngineRoot& root, ScriptModule& module)
{
    module.onError.Bind(&root, &ReportError);
    module.onWarning.Bind(&root, &ReportWarning);
    module.onCompiling.Bind(&root, &ReportCompiling);
    module.onResolved.Bind(&root, &ReportResolved);
    module.onMessage.Bind(&root, &ReportMessage);
    module.onVtableChanged.Bind(&root, &ReportNativeClassChange);
    module.onObjectCreated.Bind(&root, &MarkNewObject);
}

// Worker slot 0 is the main context itself, not a context of its own. With 4 workers, slots 1 to 3
// get new contexts named worker1 to worker3 and slot 0 refers to main. GetThreadScriptContext
// relies on this layout.
static void CreateContexts(EngineRoot& root, ScriptModule& module)
{
    root.mainContext = module.CreateContext(ScriptModule::kMainContextSlots);
    root.mainContext->SetName(String::StringFromCStr("main"));
    int32_t workers = GetJobSystem() ? GetJobSystem()->GetNumWorkers() : 0;
    if (workers > 0) {
        root.workerContexts.Resize(workers);
        for (int32_t i = 1; i < workers; i++) {
            root.workerContexts[i] = module.CreateContext(0);
            root.workerContexts[i]->SetName(String::Printf("worker%d", i));
        }
        root.workerContexts[0] = root.mainContext;
    }
    for (const RefPtr<ScriptContext>& context : root.workerContexts)
        context->debugBreak.Bind(&root, &DebugBreak);
    // Without workers the array is empty and the loop above binds nothing, so the main context
    // needs its own binding.
    root.mainContext->debugBreak.Bind(&root, &DebugBreak);
}

// Debugger threads copy the module under the root's mutex. The old one is
// released after the mutex, since its teardown may log and log callbacks
// take the mutex again from other threads.
static void ReplaceModule(EngineRoot& root, const RefPtr<ScriptModule>& next)
{
    // Declared outside the locked block so that this reference outlives the lock.
    RefPtr<ScriptModule> old;
    {
        MutexLock lock(&root.mutex);
        old = root.module;
        root.module = next;
    }
}

// Needs the debug link's on flag to be settled already, since that flag overrides the configured
// mode. Runs at first start and again from ResetScriptVm, so it has to rebuild everything that
// hangs on the module: report callbacks, contexts, natives, structs and classes.
void StartScriptVm(EngineRoot& root)
{
    int32_t mode = ScriptVmModeFromName(cv_script_vm.value);
    const char* modeName = ModeName(mode);
    if (ScriptDebugServer::IsOn()) {
        Log::Printf("Running in debug mode");
        modeName = "debug";
        // The on flag is fixed at start while the request can still change, so the two may differ
        // here. Mode 3 is the case where the link is on but debugging is no longer requested.
        mode = ScriptDebugServer::IsDebugRequested() ? 2 : 3;
        // The counter lives in the root, which survives a reload, so a second pass through here
        // does not initialise the network again.
        if (root.netStarted++ == 0)
            Net::Init();
    }
    // Has to come before the module is constructed, because the constructor receives the mode and
    // the result is read back from it just below.
    ScriptModule::SetJitFactory(&MakeJit);
    RefPtr<ScriptModule> module(new ScriptModule(mode));
    ReplaceModule(root, module);
    // The module may settle on another mode than the JIT it was asked for; the log then names
    // release instead of the configured mode.
    if (mode == 0 && module->Mode() != 0)
        modeName = "release";
    Log::Printf("Script VM mode: %s", modeName);
    bool checks = cv_script_runtime_checks.value != 0;
    if (module->SetRuntimeChecks(checks))
        Log::Printf("Script runtime checks: %s", checks ? "on" : "off");
    // An inlined call has no frame of its own, while stepping works with the call depth and
    // function of each stop.
    if (ScriptDebugServer::IsDebugRequested())
        module->SetInlining(false);
    BindReports(root, *module);
    CreateContexts(root, *module);
    RegisterGlobalNatives(*module);
    RegisterEngineStructs(*module);
    RegisterEngineClasses(*module);
    // On a reload, debuggers may still be connected and showing errors of the previous compile.
    ScriptDebugServer::Broadcast(String::StringFromCStr(DebugLinkMessages::kClearErrors));
}

// ---------------------------------------------------------------------------
// Compiling

int64_t CountLineBreaks(const uint8_t* bytes, int32_t size)
{
    int64_t count = 0;
    for (int32_t i = 0; i < size; i++) {
        if (bytes[i] == '\n') {
            count++;
        } else if (bytes[i] == '\r') {
            count++;
            if (i + 1 < size && bytes[i + 1] == '\n')
                i++;
        }
    }
    return count;
}

// State shared by the parallel loads. The two arrays run in step: streams[i] receives the text of
// names[i]. Both are complete before the loads start, so each load touches only its own slot, and
// the line total is the one value that several threads write.
struct ScriptFiles {
    Array<String> names;
    Array<RefPtr<MemoryStream>> streams;
    std::atomic<int64_t> lines{0};
};

// A script source larger than an archive may hold one is not read whole:
// its text is dropped with a message, so the compile reports what is missing.
static void LoadScriptFile(ScriptFiles* files, int32_t index, int32_t)
{
    VfsFile file;
    MemoryStream& stream = *files->streams[index];
    const String& name = files->names[index];
    if (file.Open(name, 1, 1)) {
        int64_t limit = ZipEntrySizeLimit(name);
        char buffer[65536];
        int32_t got = 0;
        while (file.Read(buffer, int32_t(sizeof buffer), got) && got > 0) {
            int32_t written = 0;
            // Tested before the write, so a stream never holds more than the limit. With a limit
            // of 100000 and 65536 bytes held, a further 34464 bytes still fit; one more drops the
            // whole text.
            if (stream.DataSize() + int64_t(got) > limit) {
                Log::PrintLevel(Log::LevelError, "script %s is larger than %lld bytes, not read", name.CStr(),
                                (long long)limit);
                stream.Clear();
                break;
            }
            if (!stream.Write(buffer, got, written))
                break;
        }
        file.Close();
    }
    // Writing left the position at the end; the stream is rewound for AddSource. A file that could
    // not be opened arrives there as an empty stream.
    stream.Seek(0, 0);
    // Relaxed order is enough: the threads only add, and the sum is read after the parallel loop
    // has finished.
    files->lines.fetch_add(CountLineBreaks(stream.GetData(), stream.DataSize()), std::memory_order_relaxed);
}

// The phase times come from the module in seconds, the scan, load and bind times from the caller's
// timers in milliseconds. The total compile time joins the phases with scan and load but leaves
// binding out, which has its own line.
static void LogCompileStatistics(ScriptModule& module, uint32_t totalMs, int64_t lines, uint32_t scanMs,
                                 uint32_t ioMs, uint32_t bindMs)
{
    const char* rule = "----------------------------------------";
    Log::Printf("%s", rule);
    Log::Printf("scripts processed in %d msec; %d lines (including comments/blanks)", int32_t(totalMs), int32_t(lines));
    // Lines per second, divided by 1000: 120000 lines in 800 msec print as 150.0.
    Log::Printf("effective compile speed: %0.1lf klines per second", double(lines) / (double(totalMs) / 1000.0) / 1000.0);
    Log::Printf("IO (scan files): %d msec", int32_t(scanMs));
    Log::Printf("IO (disk+decompress): %d msec", int32_t(ioMs));
    double total = 0.0;
    for (int32_t phase = 0; phase < ScriptModule::Phase_Count; phase++)
        total += module.PhaseSeconds(phase);
    Log::Printf("IO (memory): %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Io) * 1000.0);
    Log::Printf("parse: %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Parse) * 1000.0);
    Log::Printf("resolve: %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Resolve) * 1000.0);
    Log::Printf("codegen: %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Codegen) * 1000.0);
    if (module.PhaseSeconds(ScriptModule::Phase_Jit) != 0.0)
        Log::Printf("JIT: %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Jit) * 1000.0);
    Log::Printf("cleanup: %0.1lf msec", module.PhaseSeconds(ScriptModule::Phase_Cleanup) * 1000.0);
    Log::Printf("total script compile time (+IO): %0.1lf msec", total * 1000.0 + double(ioMs) + double(scanMs));
    Log::Printf("native binding: %d msec", int32_t(bindMs));
    Log::Printf("%s", rule);
    void* code = nullptr;
    int32_t codeBytes = 0;
    if (module.GetJitCode(&code, &codeBytes))
        Log::Printf("JIT machine code size: %dkB", (codeBytes + 1023) / 1024);
    int32_t instructions = module.GetCodeSize();
    // An instruction counts as 4 bytes and sizes round up to whole kB, so 300 instructions, 1200
    // bytes, print as 2kB.
    Log::Printf("bytecode size: %d instructions, %dkB", instructions, (4 * instructions + 1023) / 1024);
    Log::Printf("%s", rule);
}

static bool ByteOrderLess(const String& a, const String& b) { return String::Compare(a, b) < 0; }

// With `reload` false the root and the debug link are created here; with true they must exist and
// ResetScriptVm must have put a fresh module in place. The result tells whether compilation
// succeeded; binding problems go to the log. The statistics are logged after a failed compile too.
bool CompileScripts(bool reload)
{
    if (!reload) {
        EngineRoot* created = EngineRoot::Create();
        if (!created)
            return false;
        ScriptDebugServer::Start(*created);
    }
    EngineRoot* root = GetEngineRoot();
    if (!root || !root->module)
        return false;
    ScriptModule& module = *root->module;
    Timer total;
    Timer scan;
    total.Start();
    scan.Start();
    ScriptFiles files;
    if (Vfs* vfs = GetVfs())
        files.names = vfs->ListFiles(String::StringFromCStr("scripts/*.script"), false);
    Log::Printf("%d scripts found", files.names.Count());
    // Sources are added in name order, so the order does not depend on how the file system lists
    // them or on which load finishes first.
    std::sort(files.names.begin(), files.names.end(), &ByteOrderLess);
    uint32_t scanMs = scan.Stop();

    for (int32_t i = 0; i < files.names.Count(); i++)
        files.streams.Add(RefPtr<MemoryStream>(new MemoryStream()));
    Timer io;
    io.Start();
    if (files.names.Count() > 0)
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&files](int32_t index, int32_t worker) {
                             LoadScriptFile(&files, index, worker);
                         }),
                         files.names.Count(), 1);
    uint32_t ioMs = io.Stop();

    bool added = true;
    // Stops at the first source the module refuses, and the compile is then skipped.
    for (int32_t i = 0; i < files.names.Count() && added; i++)
        added = module.AddSource(*files.streams[i], files.names[i]);
    // Lets go of the source buffers before the compiler runs. The line total stays in `files` for
    // the statistics.
    files.streams.Clear();
    files.names.Clear();
    bool compiled = false;
    if (added) {
        uint32_t flags = ScriptDebugServer::IsDebugRequested()
                             ? ScriptModule::kKeepCompiler | ScriptModule::kKeepSyntaxTree
                             : 0;
        compiled = module.Compile(flags);
    }
    uint32_t bindMs = 0;
    if (compiled) {
        Timer bind;
        bind.Start();
        BindScriptClasses(*root);
        bindMs = bind.Stop();
    }
    LogCompileStatistics(module, total.Stop(), files.lines.load(), scanMs, ioMs, bindMs);
    return compiled;
}

// ---------------------------------------------------------------------------
// Binding, reset and reload

// An array view as scripts store it.
struct ScriptArrayView {
    void* data;
    int32_t count;
};

// Copies the whole view, padding included, which is 16 bytes with 64-bit pointers, so the script
// global must have that much room. Returns false when the scripts have no global of that name.
static bool StoreView(ScriptModule& module, const char* name, void* data, int32_t count)
{
    void* global = module.FindGlobalAddress(String::StringFromCStr(name));
    if (!global)
        return false;
    ScriptArrayView view = {data, count};
    memcpy(global, &view, sizeof view);
    return true;
}

// Expects a compiled module and a main context. Class validation errors are counted and logged but
// do not stop the binding; a missing view global does, with false.
bool BindScriptClasses(EngineRoot& root)
{
    ScriptModule& module = *root.module;
    BindScriptClassInfos(root);
    LinkEngineClassInfos(root);
    int32_t failed = ValidateScriptClasses(root);
    if (failed > 0)
        Log::Printf("%d class validation errors (serialization will break)", failed);
    BindEngineScriptEvents(module);
    {
        ScriptStepBudget budget(root.mainContext.Get(), cv_script_init_steps.value, cv_script_init_bytes.value);
        root.mainContext->RunGlobalConstructors();
    }
    // The views are stored after the global constructors, so an initialiser cannot overwrite them.
    // In turn, script constructors run before either view is in place.
    if (!StoreView(module, "__global_prof_level", GetProfileLevelAddress(), 1)) {
        Log::PrintLevel(Log::LevelError, "Error: couldn't find profiler level script variable!");
        return false;
    }
    if (!StoreView(module, "__sin_table_64k", g_sineTable, 65536)) {
        Log::PrintLevel(Log::LevelError, "Error: couldn't find 64k sine table script variable!");
        return false;
    }
    return true;
}

// Must run while the old module and main context still exist, since the global destructors are
// script code. They get the same budget as the constructors. Without a main context that step is
// skipped.
bool UnbindScripts(EngineRoot& root)
{
    DeleteScriptClassInfos(root);
    UnlinkEngineClassInfos(root);
    root.scriptClasses.Clear();
    root.eventClasses.Clear();
    if (root.mainContext) {
        ScriptStepBudget budget(root.mainContext.Get(), cv_script_init_steps.value, cv_script_init_bytes.value);
        root.mainContext->RunGlobalDestructors();
    }
    return true;
}

// Lets go of what was built on the module before the module itself, then starts a new VM in the
// same root. Worker slot 0 is a second reference to the main context, so clearing the array alone
// does not free that context.
void ResetScriptVm(EngineRoot& root)
{
    root.scriptClasses.Clear();
    root.linkedClasses.Clear();
    root.eventClasses.Clear();
    root.workerContexts.Clear();
    ReleaseGameObject(root);
    root.mainContext = RefPtr<ScriptContext>();
    ReplaceModule(root, RefPtr<ScriptModule>());
    CheckObjectHeap();
    StartScriptVm(root);
}

bool ReloadScripts()
{
    EngineRoot* root = GetEngineRoot();
    if (!root)
        return false;
    UnbindScripts(*root);
    ResetScriptVm(*root);
    // Passing true keeps the existing root and debug link, so connected debuggers stay connected
    // across a reload.
    return CompileScripts(true);
}

// Index 0, a negative index, one past the array, or no job system at all leads to the main
// context. With 4 workers, index 2 gives worker2 and index 4 gives main.
ScriptContext* GetThreadScriptContext(EngineRoot& root)
{
    int32_t index = GetJobSystem() ? GetJobSystem()->GetCurrentWorkerIndex() : 0;
    if (index > 0 && index < root.workerContexts.Count())
        return root.workerContexts[index].Get();
    return root.mainContext.Get();
}

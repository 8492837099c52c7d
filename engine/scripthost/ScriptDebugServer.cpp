#include "engine/scripthost/ScriptDebugServer.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "Platform/DebugLinkMessages.h"
#include "Platform/Socket.h"
#include "engine/scripthost/DebugMessages.h"
#include "engine/scripthost/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/scripthost/ScriptHost.h"
#include "script/vm/ScriptProgram.h"

namespace Dl = DebugLinkMessages;

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern StringCVar cv_debug_ip;
extern IntCVar cv_debug_port;
extern IntCVar cv_debug_compress;
extern IntCVar cv_debug_max_connections;

// Debugger requests are short texts; a longer message ends its connection,
// so that a connection holds at most this much.
static constexpr int32_t kMaxRequestBytes = 1024 * 1024;

// A connection must send its first whole request this soon after it
// connects, or it is closed: a client that trickles its bytes (or sends
// none) cannot hold a slot. Lintrel sends its requests at once.
static constexpr uint32_t kFirstRequestMs = 5000;
// When every slot is taken, a newcomer takes the slot of the oldest
// connection that has sent no whole request for this long ...
static constexpr uint32_t kSilentEvictMs = 1000;
// ... or else of one that has been idle this long.
static constexpr uint32_t kIdleEvictMs = 60000;
static constexpr int32_t kWatchPeriodMs = 100;

static bool g_debugRequest = false;
static bool g_linkOn = false;

namespace ScriptDebugServer {

void SetDebugRequest(bool requested) { g_debugRequest = requested; }
bool IsDebugRequested() { return g_debugRequest; }
bool IsOn() { return g_linkOn; }

String ContextIdentity(ScriptContext& context) { return context.GetDisplayName(); }

// ---------------------------------------------------------------------------
// Start and stop

void Start(EngineRoot& root)
{
    g_linkOn = g_debugRequest;
    StartScriptVm(root);
    if (!g_linkOn)
        return;
    // Made here rather than by the listener so that a shutdown right after
    // start-up always finds the socket to wake.
    root.listener = new Socket(true);
    root.listenerThread = new Thread();
    root.listenerThread->SetName(String::StringFromCStr("debug_server"));
    root.listenerThread->SetDelegate(Thread::Body::FromLambda([&root] { ListenLoop(&root); }));
    root.listenerThread->Start();
    root.watchThread = new Thread();
    root.watchThread->SetName(String::StringFromCStr("debug_watch"));
    root.watchThread->SetDelegate(Thread::Body::FromLambda([&root] { WatchLoop(&root); }));
    root.watchThread->Start();
}

// Shutting a socket down wakes a thread blocked on it in accept or receive;
// closing alone does not on this system.
static void WakeAndClose(Socket* socket)
{
    if (!socket || !socket->IsOpen())
        return;
    socket->calls->shutdown(socket->handle);
    socket->Close();
}

void Stop(EngineRoot& root)
{
    if (g_linkOn) {
        MutexLock lock(&root.mutex);
        String quit = String::StringFromCStr(Dl::kQuit);
        for (Socket* client : root.clients)
            client->SendMessage(quit.CStr(), quit.Length());
    }
    // The listener is marked first so that a wake-up from its accept ends
    // the loop instead of accepting again.
    if (root.listenerThread)
        root.listenerThread->MarkStopRequested();
    if (root.watchThread) {
        root.watchThread->StopAndDelete();
        root.watchThread = nullptr;
    }
    WakeAndClose(root.listener);
    {
        MutexLock lock(&root.mutex);
        for (Socket* client : root.clients)
            WakeAndClose(client);
    }
    // Each client thread removes and frees its own socket as it ends.
    for (;;) {
        Thread* thread = nullptr;
        {
            MutexLock lock(&root.mutex);
            if (root.clientThreads.Count() == 0)
                break;
            thread = root.clientThreads.Last();
            root.clientThreads.RemoveAt(root.clientThreads.Count() - 1);
        }
        thread->StopAndDelete();
    }
    if (root.listenerThread) {
        root.listenerThread->StopAndDelete();
        root.listenerThread = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Threads

static void AddClient(EngineRoot* root, Socket* client)
{
    MutexLock lock(&root->mutex);
    root->clients.Add(client);
    EngineRoot::ClientTimes times;
    times.connectedMs = GetMilliseconds();
    root->clientTimes.Add(times);
    for (int32_t i = 0; i < root->clientThreads.Count();) {
        if (root->clientThreads[i]->IsFinished()) {
            root->clientThreads[i]->StopAndDelete();
            root->clientThreads.RemoveSwap(i);
        } else {
            i++;
        }
    }
    Thread* thread = new Thread();
    root->clientThreads.Add(thread);
    thread->SetName(String::StringFromCStr("debug_client"));
    thread->SetDelegate(Thread::Body::FromLambda([root, thread, client] { ServeClient(root, thread, client); }));
    thread->Start();
}

static int32_t ClientCount(EngineRoot& root)
{
    MutexLock lock(&root.mutex);
    return root.clients.Count();
}

// Closes one connection to make room for a newcomer: the oldest that has
// sent no whole request for a while, else the one idle longest past the
// idle limit. Its own thread then removes it. False when none qualifies.
static bool EvictForNewcomer(EngineRoot& root)
{
    MutexLock lock(&root.mutex);
    uint32_t now = GetMilliseconds();
    int32_t chosen = -1;
    for (int32_t i = 0; i < root.clients.Count() && chosen < 0; i++) {
        const EngineRoot::ClientTimes& times = root.clientTimes[i];
        if (root.clients[i]->IsOpen() && times.lastRequestMs == 0 && now - times.connectedMs >= kSilentEvictMs)
            chosen = i;
    }
    uint32_t longest = kIdleEvictMs;
    for (int32_t i = 0; i < root.clients.Count() && chosen < 0; i++) {
        const EngineRoot::ClientTimes& times = root.clientTimes[i];
        uint32_t idle = now - (times.lastRequestMs != 0 ? times.lastRequestMs : times.connectedMs);
        if (root.clients[i]->IsOpen() && idle >= longest) {
            longest = idle;
            chosen = i;
        }
    }
    if (chosen < 0)
        return false;
    Log::PrintLevel(Log::LevelWarning, "debugger connection closed to make room: %s",
                    root.clientTimes[chosen].lastRequestMs == 0 ? "no request sent" : "idle");
    WakeAndClose(root.clients[chosen]);
    return true;
}

void WatchLoop(EngineRoot* root)
{
    Thread* self = root->watchThread;
    while (!self->IsStopRequested()) {
        Thread::Sleep(kWatchPeriodMs);
        MutexLock lock(&root->mutex);
        uint32_t now = GetMilliseconds();
        for (int32_t i = 0; i < root->clients.Count(); i++) {
            const EngineRoot::ClientTimes& times = root->clientTimes[i];
            if (times.lastRequestMs == 0 && now - times.connectedMs >= kFirstRequestMs && root->clients[i]->IsOpen()) {
                Log::PrintLevel(Log::LevelWarning, "debugger connection closed: no request within %u ms",
                                kFirstRequestMs);
                WakeAndClose(root->clients[i]);
            }
        }
    }
}

// Notes a whole request from the client.
static void NoteRequest(EngineRoot& root, Socket* client)
{
    MutexLock lock(&root.mutex);
    for (int32_t i = 0; i < root.clients.Count(); i++)
        if (root.clients[i] == client)
            root.clientTimes[i].lastRequestMs = GetMilliseconds() | 1;
}

void ListenLoop(EngineRoot* root)
{
    Thread* self = root->listenerThread;
    root->listener->SetCompressed(cv_debug_compress.value != 0);
    root->listener->Bind(cv_debug_ip.value, cv_debug_port.value);
    Log::Printf("listening for debugger...");
    if (!root->listener->Listen()) {
        Log::Printf("listen failed on debugger socket");
        return;
    }
    while (!self->IsStopRequested()) {
        Socket* client = root->listener->Accept();
        if (client && self->IsStopRequested()) {
            delete client;
            break;
        }
        if (client && ClientCount(*root) >= cv_debug_max_connections.value && !EvictForNewcomer(*root)) {
            Log::PrintLevel(Log::LevelWarning, "debugger connection refused: %d connections open",
                            cv_debug_max_connections.value);
            client->Close();
            delete client;
            client = nullptr;
        }
        if (client) {
            client->SetCompressed(cv_debug_compress.value != 0);
            client->SetMaxMessageBytes(kMaxRequestBytes);
            Log::Printf("debugger connected");
            AddClient(root, client);
        }
        Thread::Sleep(50);
    }
}

void ServeClient(EngineRoot* root, Thread* thread, Socket* client)
{
    String message;
    while (!thread->IsStopRequested() && client->ReceiveMessage(message)) {
        NoteRequest(*root, client);
        HandleDebugRequest(*root, *client, message);
    }
    {
        MutexLock lock(&root->mutex);
        for (int32_t i = 0; i < root->clients.Count(); i++) {
            if (root->clients[i] == client) {
                root->clients.RemoveAt(i);
                root->clientTimes.RemoveAt(i);
                break;
            }
        }
    }
    client->Close();
    delete client;
}

// ---------------------------------------------------------------------------
// Sends

bool Reply(Socket& client, const String& message) { return client.SendMessage(message.CStr(), message.Length()); }

static void SendToAll(EngineRoot& root, const String& message)
{
    MutexLock lock(&root.mutex);
    for (Socket* client : root.clients)
        Reply(*client, message);
}

void Broadcast(const String& message)
{
    EngineRoot* root = GetEngineRoot();
    if (g_linkOn && root)
        SendToAll(*root, message);
}

void BroadcastError(const String& message, const SourcePosition& position, int32_t level)
{
    if (!g_linkOn || !GetEngineRoot())
        return;
    String file = GetVfs() ? GetVfs()->GetRealPath(position.file) : position.file;
    Broadcast(Dl::ErrorMessage(file, position.line, position.column, message, level));
}

void BroadcastOutput(const String& text)
{
    if (g_linkOn && GetEngineRoot())
        Broadcast(Dl::DebugOutputMessage(text));
}

// ---------------------------------------------------------------------------
// Breaks and steps

bool StepStops(int32_t stepMode, const StepPlace& start, const StepPlace& now, bool beforeLineTable)
{
    switch (stepMode) {
    case kStepOver:
        if (now.function == start.function && now.file == start.file && now.depth >= start.depth &&
            now.line != start.line)
            return true;
        if (now.depth != start.depth)
            return now.depth < start.depth;
        return now.file == start.file && now.line > start.line;
    case kStepInto:
        return now.line != start.line && !beforeLineTable;
    case kStepOut:
        return start.depth == 0 || now.depth < start.depth;
    default:
        return true;
    }
}

static int32_t LoadPause(ScriptContext* context) { return __atomic_load_n(&context->Stack().pauseFlag, __ATOMIC_SEQ_CST); }

static void StorePause(ScriptContext* context, int32_t value)
{
    __atomic_store_n(&context->Stack().pauseFlag, value, __ATOMIC_SEQ_CST);
}

static StepPlace CurrentPlace(EngineRoot* root, ScriptContext* context, int32_t depth)
{
    StepPlace place;
    place.depth = depth;
    context->GetSourcePosition(&place.file, &place.line);
    if (root->module)
        place.function = root->module->GetFunctionNameContaining(context->Stack().currentCode);
    return place;
}

// Code without line information: the program has a line table and the
// current instruction lies before its first record.
static bool BeforeLineTable(ScriptContext* context)
{
    ScriptProgram* program = context->State().program;
    if (!program || program->lines.count == 0 || !context->Stack().currentCode)
        return false;
    int64_t position = context->Stack().currentCode - program->code.data;
    return position < program->lines[0].position;
}

static void TakeStep(EngineRoot* root, ScriptContext* context, int32_t request)
{
    StepPlace place = CurrentPlace(root, context, context->GetCallDepth());
    context->stepLine = place.line;
    context->stepFile = place.file;
    context->stepMode = request;
    context->stepDepth = place.depth;
    context->stepFunction = place.function;
    __atomic_store_n(&context->stepRequest, 0, __ATOMIC_SEQ_CST);
}

static bool AnyDebuggerAttached(EngineRoot& root)
{
    if (!g_linkOn)
        return false;
    MutexLock lock(&root.mutex);
    return root.clients.Count() > 0;
}

bool OnVmBreak(EngineRoot* root, ScriptContext* context, int32_t* stopCode)
{
    int32_t depth = context->GetCallDepth();
    if (*stopCode == 8)
        context->stepMode = kStepNone;
    if (depth <= 0) {
        StorePause(context, 0);
        __atomic_store_n(&context->stepRequest, 0, __ATOMIC_SEQ_CST);
        context->stepMode = kStepNone;
        return false;
    }
    // With no debugger attached nobody could ever release the wait below:
    // a runtime error ends the run (it has been reported already), a
    // breakpoint or pause runs on.
    if (!AnyDebuggerAttached(*root)) {
        StorePause(context, 0);
        __atomic_store_n(&context->stepRequest, 0, __ATOMIC_SEQ_CST);
        context->stepMode = kStepNone;
        return *stopCode == 8;
    }
    StepPlace now = CurrentPlace(root, context, depth);
    if (context->stepMode != kStepNone) {
        StepPlace start;
        start.depth = context->stepDepth;
        start.line = context->stepLine;
        start.file = context->stepFile;
        start.function = context->stepFunction;
        if (!StepStops(context->stepMode, start, now, BeforeLineTable(context)))
            return false;
        context->stepMode = kStepNone;
    }
    String identity = ContextIdentity(*context);
    String realFile = GetVfs() ? GetVfs()->GetRealPath(now.file) : now.file;
    if (g_linkOn)
        SendToAll(*root, Dl::DebugBreakMessage(identity, now.line, realFile));
    root->onBreak();
    while (LoadPause(context) != 0) {
        int32_t request = __atomic_load_n(&context->stepRequest, __ATOMIC_SEQ_CST);
        if (request != 0) {
            TakeStep(root, context, request);
            break;
        }
        // The last debugger left: nobody is going to continue the context.
        if (!AnyDebuggerAttached(*root)) {
            StorePause(context, 0);
            break;
        }
        Thread::Sleep(1);
    }
    if (g_linkOn)
        SendToAll(*root, Dl::DebugContinueMessage(identity));
    return false;
}

} // namespace ScriptDebugServer

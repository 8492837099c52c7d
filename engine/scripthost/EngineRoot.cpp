/*
 * Owns the global root pointer and takes the root's parts down in a fixed order when Destroy
 * deletes it.
 */
#include "engine/scripthost/EngineRoot.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/Thread.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "script/vm/ScriptModule.h"

#include <new>

static EngineRoot* g_engineRoot = nullptr;

EngineRoot* GetEngineRoot() { return g_engineRoot; }

// Recursive because EvictForNewcomer logs while holding it, and passing that log message to the
// debuggers locks it again on the same thread.
EngineRoot::EngineRoot() { mutex.InitRecursive(true); }

EngineRoot::~EngineRoot()
{
    // Comes first because the link's threads still use the mutex, sockets and module until Stop
    // has ended them.
    ScriptDebugServer::Stop(*this);
    if (netStarted > 0) {
        netStarted = 0;
        Net::Shutdown();
    }
    ReleaseGameObject(*this);
    CheckObjectHeap();
    delete listener;
    listener = nullptr;
    clients.Clear();
    clientTimes.Clear();
    clientThreads.Clear();
    mutex.Destroy();
    scriptClasses.Clear();
    linkedClasses.Clear();
    eventClasses.Clear();
    workerContexts.Clear();
    mainContext = RefPtr<ScriptContext>();
    module = RefPtr<ScriptModule>();
    onBreak.Reset();
    onResume.Reset();
}

EngineRoot* EngineRoot::Create()
{
    g_engineRoot = new (std::nothrow) EngineRoot();
    return g_engineRoot;
}

void EngineRoot::Destroy()
{
    EngineRoot* root = g_engineRoot;
    if (!root)
        return;
    // Cleared first: what the teardown logs must not reach a root that is
    // half gone through the broadcasts.
    g_engineRoot = nullptr;
    delete root;
}

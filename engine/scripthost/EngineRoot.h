// EngineRoot: the engine's one global object from start-up to shutdown. It
// holds the script module with its main and per-worker contexts, the game
// object, the class lists the script binding fills, and the debugger link's
// sockets and threads. The script host (ScriptHost.h) fills the script
// members; the debugger server (ScriptDebugServer.h) the link members.
//
// Threads: created and destroyed on the host's main thread. `mutex` guards
// the client socket list and every send to more than one debugger; the
// other members change only on the main thread while no debugger thread
// reads them (contexts are read through the module's own locked list).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Text/Name.h"

#include <cstdint>

class ClassInfo;
class ScriptContext;
class ScriptModule;
class Socket;
class Thread;
namespace Core {
class Object;
}

class EngineRoot {
public:
    using Notification = Delegate<void()>;

    // A new root stored as the global one; null (and the global cleared)
    // when it cannot be allocated.
    static EngineRoot* Create();
    // Tears the root down in its fixed order, frees it and clears the global
    // pointer; nothing when no root exists.
    static void Destroy();

    // Invoked when a context stops in the debugger and when the debugger
    // resumes contexts; no-ops until a host binds them.
    Notification onBreak;
    Notification onResume;

    RefPtr<ScriptModule> module;
    RefPtr<ScriptContext> mainContext;
    // A strong reference, made when a script first asks for the game object.
    Core::Object* game = nullptr;
    // Entry i is job worker i's context; entry 0 is the main context.
    Array<RefPtr<ScriptContext>> workerContexts;
    // The reflection classes made for script classes, and the two lists the
    // class binding fills beside them.
    Array<ClassInfo*> scriptClasses;
    Array<ClassInfo*> linkedClasses;
    Array<ClassInfo*> eventClasses;

    // Debugger link.
    Mutex mutex;                    // guards clients, clientTimes and multi-client sends
    Thread* listenerThread = nullptr;
    Thread* watchThread = nullptr;  // closes connections that send no request in time
    Array<Socket*> clients;         // in the order of connection
    // Beside each client: when it connected and when its last whole request
    // arrived (0: none yet), in GetMilliseconds time.
    struct ClientTimes {
        uint32_t connectedMs = 0;
        uint32_t lastRequestMs = 0;
    };
    Array<ClientTimes> clientTimes;
    Array<Thread*> clientThreads;
    Socket* listener = nullptr;
    int32_t netStarted = 0;         // Net::Init calls made by this root

private:
    EngineRoot();
    ~EngineRoot();
    EngineRoot(const EngineRoot&) = delete;
    EngineRoot& operator=(const EngineRoot&) = delete;
};

// The root, or null outside the engine's life.
EngineRoot* GetEngineRoot();

// Logs at error level when objects outlived the script module: the object
// heap's live count beyond the class default objects.
void CheckObjectHeap();
// Whether the reflection registry knows a class of that name.
bool IsNativeClassRegistered(Name className);
// Gives an object that a script made with `new` the instance flags of its
// reflected class, as the class registry gives the objects it makes; the
// object must derive from Core::Object.
void MarkScriptMadeObject(void* object);
// Drops the root's reference to the game object.
void ReleaseGameObject(EngineRoot& root);

// Thread: the base of every long-lived thread of the system (job workers,
// the folder watcher, pipe readers, audio and gamepad threads, debugger
// threads). A thread is created idle, optionally named and given a delegate,
// started once, asked to stop (RequestStop and stopRequested, which its body
// polls), joined by Stop, and deleted; after Stop it may be started again.
// Stop always joins without time-out and must not be called on the thread
// itself.
//
// Reference-counted (strong 0, weak 1 after construction). Each started
// thread gets a number (the main thread is 0, then 1, 2, ... in the order
// threads begin to run; never reset), a profile buffer and its own temp
// storage, which the three Core thread slots point at while it runs.
// Names stay inside the program; an unnamed thread is named after its
// object's address ("0x%zx"). Live threads are kept in a registry that
// finds a thread's name by its operating-system id.
//
// Process-wide steps: QueryCpuInfo, InitThreads and ShutdownThreads are
// called by Core start-up and shutdown.
#pragma once

#include "Core/Base/Atomic.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Core/Threads/TempStorage.h"

#include <cstdint>

struct ProfileBuffer;

class Thread : public RefCounted {
public:
    using Body = Delegate<void()>;

    Thread();
    // Stops the thread unless a stop is in progress (StopAndDelete).
    ~Thread() override;

    virtual void RequestStop() {}
    // False when the thread is running already or could not be created; in
    // the latter case the object keeps no handle.
    virtual bool Start();
    // The body; the base invokes the delegate.
    virtual void Run();

    void Stop();
    void StopAndDelete();

    // Effective when set before Start.
    void SetName(const String& newName) { name = newName; }
    String GetName() const { return name; }
    void SetDelegate(const Body& body) { delegate = body; }
    // False when the thread is not running. Normal-priority threads run
    // under SCHED_OTHER, where the priority has no effect.
    bool SetPriority(int32_t priority);

    bool IsStarted() const { return AtomicLoad(handle) != nullptr; }
    bool IsFinished() const;
    bool IsStopRequested() const;
    // Sets the stop request to 1 (a job system stopping its workers).
    void MarkStopRequested() { std::atomic_ref(stopRequested).exchange(1, std::memory_order_seq_cst); }
    int32_t GetNumber() const { return number; }
    uint64_t GetOsThread() const { return AtomicLoad(osThread); }
    uint32_t GetIdHash() const;
    TempStorage* GetTempStorage() { return &tempStorage; }
    ProfileBuffer* GetProfileBuffer() const { return profileBuffer; }

    static void Sleep(int32_t milliseconds);

    // Set by InitThreads on the main thread object; for tests.
    void SetOsThread(uint64_t id) { osThread = id; }
    void SetProfileBuffer(ProfileBuffer* buffer) { profileBuffer = buffer; }

protected:
    void* handle;                  // owned block holding the OS handle, null while idle
    ProfileBuffer* profileBuffer;  // one reference, while running
    int32_t stopRequested;         // raised while somebody asks the body to end
    int32_t finished;              // 1 once the body has returned
    Body delegate;
    uint64_t osThread;             // written by the thread itself
    int32_t number;
    String name;
    TempStorage tempStorage;

private:
    static void* ThreadMain(void* self);
    void EnterThread();
    void LeaveThread();
    void ReleaseRunState();
    void ForgetFailedJoin();
};

// The calling thread.
uint64_t GetCurrentOsThread();
uint32_t GetCurrentThreadIdHash();
// 0 on the main thread and on threads not started through Thread.
int32_t GetCurrentThreadNumber();

Thread* GetMainThread();

// Registry of live threads, under its own mutex.
void RegisterThread(Thread* thread);
void UnregisterThread(Thread* thread);
int32_t GetRegisteredThreadCount();
// The name of the registered thread with that OS id, else the empty string.
String FindThreadName(uint64_t osThread);
// Moves the recorded events of every registered thread into the capture.
void FlushThreadProfiles();

// The temp storage of a thread not started through Thread, made on first
// use; a storage from before the latest InitThreads is replaced.
TempStorage* GetThreadTempStorage();

// Processor counts, filled by QueryCpuInfo; the logical count is at least 1.
void QueryCpuInfo();
int32_t GetLogicalCpuCount();
int32_t GetPhysicalCpuCount();

void InitThreads();
void ShutdownThreads();

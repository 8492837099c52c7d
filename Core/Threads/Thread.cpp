// The portable half of the thread layer: the object's lifetime, the thread
// registry, the fallback temp storages and the start-up and shutdown steps.
// Core/Threads/Linux/Thread.cpp holds the operating-system bodies.
#include "Core/Threads/Thread.h"

#include "Core/Diag/Profile.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Core/Threads/ThreadLocal.h"

#include <atomic>

namespace {

// The main thread's object and its temp storage: constructed at program
// start, never started, named "main" by InitThreads.
Thread s_mainThread;
TempStorage s_mainTempStorage;

// Live threads, guarded by s_registryMutex (made on first use).
struct ThreadRegistry {
    Mutex mutex;
    Array<Thread*> threads;
    bool ready;
};
ThreadRegistry s_registry;

Mutex* RegistryMutex()
{
    // Threads may register before InitThreads (tests, static users), so the
    // mutex is made once, by whoever comes first.
    static bool made = [] {
        s_registry.mutex.Init(true);
        return true;
    }();
    (void)made;
    return &s_registry.mutex;
}

// Temp storages made for threads that Thread did not start, under the spin
// lock. ShutdownThreads frees what is left; a thread's exit hook frees its own.
SpinLock s_fallbackLock;
Array<TempStorage*> s_fallbackStorages;
std::atomic<uint32_t> s_tempGeneration{0};

// Frees the calling thread's fallback storage when the thread ends.
struct FallbackTempStorage {
    TempStorage* storage = nullptr;
    uint32_t generation = 0;

    ~FallbackTempStorage()
    {
        if (!storage)
            return;
        TempStorage* found = nullptr;
        {
            SpinLockGuard guard(&s_fallbackLock);
            for (int32_t i = 0; i < s_fallbackStorages.Count(); i++) {
                if (s_fallbackStorages[i] == storage) {
                    found = storage;
                    s_fallbackStorages.RemoveSwap(i);
                    break;
                }
            }
        }
        delete found;
        storage = nullptr;
    }
};
thread_local FallbackTempStorage t_fallback;

} // namespace

Thread::Thread()
    : handle(nullptr), profileBuffer(nullptr), stopRequested(0), finished(0), osThread(0), number(0),
      tempStorage(TempStorage::kDefaultMinCapacity, TempStorage::kDefaultLargestRequest, 1)
{
}

Thread::~Thread()
{
    if (AtomicLoad(stopRequested) == 0) {
        AtomicIncrement(&stopRequested);
        Stop();
    }
    ForgetFailedJoin();
}

void Thread::Run()
{
    delegate.Invoke();
}

void Thread::StopAndDelete()
{
    AtomicIncrement(&stopRequested);
    Stop();
    delete this;
}

bool Thread::IsFinished() const
{
    return AtomicLoad(finished) != 0;
}

bool Thread::IsStopRequested() const
{
    return AtomicLoad(stopRequested) != 0;
}

uint32_t Thread::GetIdHash() const
{
    uint64_t id = GetOsThread();
    return HashBytes(&id, sizeof id);
}

uint32_t GetCurrentThreadIdHash()
{
    uint64_t id = GetCurrentOsThread();
    return HashBytes(&id, sizeof id);
}

int32_t GetCurrentThreadNumber()
{
    return int32_t(reinterpret_cast<intptr_t>(GetThreadSlot(ThreadSlotNumber)));
}

Thread* GetMainThread()
{
    return &s_mainThread;
}

void RegisterThread(Thread* thread)
{
    MutexLock lock(RegistryMutex());
    s_registry.threads.AddUnique(thread);
}

void UnregisterThread(Thread* thread)
{
    MutexLock lock(RegistryMutex());
    for (int32_t i = 0; i < s_registry.threads.Count(); i++)
        if (s_registry.threads[i] == thread)
            s_registry.threads.RemoveSwap(i);
}

int32_t GetRegisteredThreadCount()
{
    MutexLock lock(RegistryMutex());
    return s_registry.threads.Count();
}

String FindThreadName(uint64_t osThread)
{
    MutexLock lock(RegistryMutex());
    for (Thread* thread : s_registry.threads)
        if (thread->GetOsThread() == osThread)
            return thread->GetName();
    return String();
}

void FlushThreadProfiles()
{
    MutexLock lock(RegistryMutex());
    for (Thread* thread : s_registry.threads)
        if (ProfileBuffer* buffer = thread->GetProfileBuffer())
            ProfileBuffer::Flush(buffer);
}

TempStorage* GetThreadTempStorage()
{
    FallbackTempStorage& fallback = t_fallback;
    uint32_t generation = s_tempGeneration.load();
    if (fallback.storage && fallback.generation == generation)
        return fallback.storage;
    auto* storage = new TempStorage(TempStorage::kDefaultMinCapacity, TempStorage::kDefaultLargestRequest, 1);
    {
        SpinLockGuard guard(&s_fallbackLock);
        s_fallbackStorages.Add(storage);
    }
    fallback.storage = storage;
    fallback.generation = generation;
    return storage;
}

void InitThreads()
{
    s_tempGeneration.fetch_add(1);
    s_mainThread.SetName(String::StringFromCStr("main"));
    s_mainThread.SetOsThread(GetCurrentOsThread());
    CreateThreadSlots();
    ProfileBuffer* buffer = ProfileBuffer::Create(&s_mainThread);
    s_mainThread.SetProfileBuffer(buffer);
    SetThreadSlot(ThreadSlotProfile, buffer);
    SetThreadSlot(ThreadSlotNumber, nullptr);
    SetThreadSlot(ThreadSlotTempStorage, &s_mainTempStorage);
    RegisterThread(&s_mainThread);
}

void ShutdownThreads()
{
    {
        SpinLockGuard guard(&s_fallbackLock);
        for (TempStorage* storage : s_fallbackStorages)
            delete storage;
        s_fallbackStorages.Clear();
    }
    ProfileSuspend suspend;
    {
        MutexLock lock(RegistryMutex());
        s_registry.threads.Clear();
    }
    s_mainThread.SetName(String());
    if (ProfileBuffer* buffer = s_mainThread.GetProfileBuffer()) {
        s_mainThread.SetProfileBuffer(nullptr);
        ProfileBuffer::Release(buffer);
    }
    s_mainTempStorage.FreeBuffer();
    DestroyThreadSlots();
    MainThreadHooks::Post.Reset();
    MainThreadHooks::PostSecond.Reset();
    MainThreadHooks::Drain.Reset();
    MainThreadHooks::DrainSecond.Reset();
}

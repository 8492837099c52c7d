// POSIX bodies of the thread layer: pthreads for threads and thread-local
// slots, a futex word on the monotonic clock for events,
// the affinity mask, sysconf and cpuid for the processor counts. Thread names stay inside the
// program: nothing is given to the operating system.
#include "Core/Base/Atomic.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"
#include "Core/Threads/ThreadLocal.h"
#include "Core/Time/Timer.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "pthread_t must fit the stored thread id");

// ---- Thread-local slots ----

namespace {

int32_t s_slotKeys[ThreadSlotCount];
std::atomic<bool> s_slotsReady{false};

// The counter from which thread numbers are drawn; never reset.
std::atomic<int32_t> s_threadCounter{0};

std::atomic<int32_t> s_logicalCpuCount{0};
std::atomic<int32_t> s_physicalCpuCount{0};

} // namespace

bool AllocThreadLocal(int32_t* key)
{
    pthread_key_t created;
    if (pthread_key_create(&created, nullptr) != 0)
        return false;
    *key = int32_t(created);
    return true;
}

bool FreeThreadLocal(int32_t key)
{
    return pthread_key_delete(pthread_key_t(key)) == 0;
}

void* GetThreadLocal(int32_t key)
{
    return pthread_getspecific(pthread_key_t(key));
}

bool SetThreadLocal(int32_t key, void* value)
{
    return pthread_setspecific(pthread_key_t(key), value) == 0;
}

void CreateThreadSlots()
{
    if (s_slotsReady.load())
        return;
    for (int32_t& key : s_slotKeys)
        AllocThreadLocal(&key);
    s_slotsReady.store(true);
}

void DestroyThreadSlots()
{
    if (!s_slotsReady.exchange(false))
        return;
    for (int32_t slot = ThreadSlotCount - 1; slot >= 0; slot--)
        FreeThreadLocal(s_slotKeys[slot]);
}

void* GetThreadSlot(ThreadSlot slot)
{
    if (!s_slotsReady.load(std::memory_order_acquire))
        return nullptr;
    return GetThreadLocal(s_slotKeys[slot]);
}

void SetThreadSlot(ThreadSlot slot, void* value)
{
    if (s_slotsReady.load(std::memory_order_acquire))
        SetThreadLocal(s_slotKeys[slot], value);
}

// ---- Events ----

namespace {

constexpr uint32_t kEventSignalled = 1;
constexpr uint32_t kEventWaiter = 2;  // one parked waiter in the state word

std::atomic<uint64_t> s_eventKernelCalls{0};

// The private futex operations on the event's word; the absolute deadline of
// FUTEX_WAIT_BITSET is on the monotonic clock. Each is counted.
long FutexWait(uint32_t* word, uint32_t expected, const timespec* deadline)
{
    s_eventKernelCalls.fetch_add(1, std::memory_order_relaxed);
    return syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(uint32_t* word, int32_t count)
{
    s_eventKernelCalls.fetch_add(1, std::memory_order_relaxed);
    syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

// The deadline `milliseconds` from now on the monotonic clock.
timespec DeadlineAfter(int32_t milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

} // namespace

uint64_t Event::KernelCallCount()
{
    return s_eventKernelCalls.load(std::memory_order_relaxed);
}

Event::Event() : state(0), autoReset(0) {}

Event::Event(bool autoResetEvent) : state(0), autoReset(autoResetEvent ? 1 : 0) {}

Event::~Event() {}

// The waker touches nothing of the event after the state change that a
// waiter may return on, except the futex call on its address, which the
// kernel treats as a number.
void Event::Signal()
{
    ProfileScope scope(9, "Event::Signal");
    uint32_t old = std::atomic_ref(state).fetch_or(kEventSignalled, std::memory_order_seq_cst);
    if ((old & kEventSignalled) != 0 || old < kEventWaiter)
        return;
    FutexWake(&state, autoReset ? 1 : INT32_MAX);
}

void Event::Reset()
{
    std::atomic_ref(state).fetch_and(~kEventSignalled, std::memory_order_seq_cst);
}

// One attempt on a signalled state: an auto-reset event is consumed.
bool Event::TryConsume(uint32_t seen)
{
    if (!autoReset)
        return true;
    return std::atomic_ref(state).compare_exchange_strong(seen, seen & ~kEventSignalled, std::memory_order_seq_cst);
}

bool Event::Wait(int32_t milliseconds)
{
    ProfileScope scope(1, "Event::Wait");
    std::atomic_ref<uint32_t> word(state);
    timespec deadline{};
    if (milliseconds > 0)
        deadline = DeadlineAfter(milliseconds);
    bool timedOut = false;
    for (;;) {
        uint32_t seen = word.load(std::memory_order_seq_cst);
        if ((seen & kEventSignalled) != 0) {
            if (TryConsume(seen))
                return true;
            continue;
        }
        if (milliseconds == 0 || timedOut)
            return false;
        // Announced in the same word the signal sets, so that a signal either
        // sees the waiter or the waiter sees the signal.
        if (!word.compare_exchange_weak(seen, seen + kEventWaiter, std::memory_order_seq_cst))
            continue;
        long result = FutexWait(&state, seen + kEventWaiter, milliseconds < 0 ? nullptr : &deadline);
        if (result != 0 && errno == ETIMEDOUT)
            timedOut = true;
        word.fetch_sub(kEventWaiter, std::memory_order_seq_cst);
    }
}

// ---- Threads ----

static pthread_t* NativeHandle(void* handle)
{
    return static_cast<pthread_t*>(handle);
}

uint64_t GetCurrentOsThread()
{
    return uint64_t(pthread_self());
}

bool Thread::Start()
{
    if (IsStarted())
        return false;
    if (name.IsEmpty())
        name = String::Printf("0x%zx", reinterpret_cast<size_t>(this));
    // The handle is in place before the thread runs, so that its body sees
    // itself started (and may ask to stop itself).
    auto* created = static_cast<pthread_t*>(Memory::Alloc(sizeof(pthread_t)));
    std::atomic_ref(osThread).store(uint64_t(0), std::memory_order_seq_cst);
    std::atomic_ref(handle).store(static_cast<void*>(created), std::memory_order_seq_cst);
    int result = pthread_create(created, nullptr, &Thread::ThreadMain, this);
    if (result != 0) {
        std::atomic_ref(handle).store(nullptr, std::memory_order_seq_cst);
        Memory::Free(created);
        Log::PrintLevel(Log::LevelError, "error: failed to start thread %s (error %d)", name.CStr(), result);
        return false;
    }
    return true;
}

void* Thread::ThreadMain(void* self)
{
    auto* thread = static_cast<Thread*>(self);
    thread->EnterThread();
    thread->Run();
    std::atomic_ref(thread->finished).exchange(1, std::memory_order_seq_cst);
    if (IsProfilerInitialized())
        ProfileBuffer::Flush(thread->profileBuffer);
    return nullptr;
}

// Points the calling thread's slots at this object's records and registers it.
void Thread::EnterThread()
{
    SetThreadSlot(ThreadSlotTempStorage, &tempStorage);
    profileBuffer = ProfileBuffer::Create(this);
    SetThreadSlot(ThreadSlotProfile, profileBuffer);
    number = s_threadCounter.fetch_add(1) + 1;
    SetThreadSlot(ThreadSlotNumber, reinterpret_cast<void*>(intptr_t(number)));
    std::atomic_ref(osThread).store(GetCurrentOsThread(), std::memory_order_seq_cst);
    RegisterThread(this);
}

void Thread::Stop()
{
    if (!IsStarted())
        return;
    if (GetOsThread() == GetCurrentOsThread()) {
        // A thread cannot join itself: everything it uses stays in place and
        // a stop from another thread joins it later.
        Log::PrintLevel(Log::LevelError, "error: failed to join thread %s (it is the calling thread)", name.CStr());
        return;
    }
    RequestStop();
    AtomicIncrement(&stopRequested);
    int result = pthread_join(*NativeHandle(handle), nullptr);
    if (result != 0) {
        // The thread may still be running: leave everything it uses in place
        // and keep the handle.
        AtomicDecrement(&stopRequested);
        Log::PrintLevel(Log::LevelError, "error: failed to join thread %s (error %d)", name.CStr(), result);
        return;
    }
    void* joined = handle;
    std::atomic_ref(handle).store(nullptr, std::memory_order_seq_cst);
    Memory::Free(joined);
    AtomicDecrement(&stopRequested);
    ReleaseRunState();
}

// After the join: the thread's records are no longer touched by it.
void Thread::ReleaseRunState()
{
    UnregisterThread(this);
    if (profileBuffer) {
        ProfileBuffer::Release(profileBuffer);
        profileBuffer = nullptr;
    }
    tempStorage.FreeBuffer();
}

// A thread whose join failed is detached so that the system reclaims it when
// it ends; its records stay with the object.
void Thread::ForgetFailedJoin()
{
    if (!IsStarted())
        return;
    pthread_detach(*NativeHandle(handle));
    Memory::Free(handle);
    handle = nullptr;
}

bool Thread::SetPriority(int32_t priority)
{
    if (!IsStarted())
        return false;
    // Under SCHED_OTHER the only valid priority is 0: other values are
    // refused by the system, which is not asked twice.
    sched_param parameters{};
    parameters.sched_priority = -priority;
    pthread_setschedparam(*NativeHandle(handle), SCHED_OTHER, &parameters);
    return true;
}

void Thread::Sleep(int32_t milliseconds)
{
    ProfileScope scope(1, "Thread::Sleep");
    if (milliseconds <= 0)
        return;
    HiResTimer timer;
    timer.Start();
    if (milliseconds < 1000 && usleep(useconds_t(milliseconds) * 1000) == 0)
        return;
    uint64_t target = uint64_t(milliseconds) * 1000;
    for (uint64_t elapsed = timer.Elapsed(); elapsed < target; elapsed = timer.Elapsed()) {
        uint64_t rest = target - elapsed;
        usleep(useconds_t(rest < 999999 ? rest : 999999));
    }
}

// ---- Processor counts ----

static bool HasHyperThreading()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 2)
        return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (edx & (1u << 28)) != 0;
#else
    return false;
#endif
}

// The processors this process may run on: a process pinned to 4 of 8 cores
// that started 8 workers would have them take turns on the same cores.
// sysconf's online count stands in when the mask cannot be read.
static int32_t AllowedCpuCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        int32_t count = CPU_COUNT(&allowed);
        if (count > 0)
            return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int32_t(online) : 1;
}

void QueryCpuInfo()
{
    int32_t logical = AllowedCpuCount();
    int32_t physical = logical;
    if (HasHyperThreading())
        physical = logical / 2 > 0 ? logical / 2 : 1;
    s_logicalCpuCount.store(logical);
    s_physicalCpuCount.store(physical);
}

int32_t GetLogicalCpuCount()
{
    int32_t count = s_logicalCpuCount.load();
    if (count == 0) {
        QueryCpuInfo();
        count = s_logicalCpuCount.load();
    }
    return count;
}

int32_t GetPhysicalCpuCount()
{
    return s_physicalCpuCount.load();
}

#include "script/jit/JitTrapHandler.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

namespace {

const int kSignals[4] = {SIGTRAP, SIGFPE, SIGSEGV, SIGBUS};
struct sigaction g_previous[4];
pthread_once_t g_installOnce = PTHREAD_ONCE_INIT;
bool g_installed = false;

// Code ranges read by the handler without locks: a slot is published by
// storing its end after its start, and cleared by zeroing its start first.
constexpr int32_t kMaxRanges = 256;
struct CodeRange {
    uint64_t start;
    uint64_t end;
};
CodeRange g_ranges[kMaxRanges];
pthread_mutex_t g_rangeLock = PTHREAD_MUTEX_INITIALIZER;

thread_local JitEnterRecord* t_innermost = nullptr;

// Frees the thread's alternate signal stack when the thread ends.
struct AltStack {
    void* memory = nullptr;
    size_t size = 0;
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        stack_t current = {};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory)
            sigaltstack(&off, nullptr);
        free(memory);
    }
};
thread_local AltStack t_altStack;
thread_local bool t_prepared = false;
// Found once per thread: the system reads it from the process's maps.
thread_local uint64_t t_stackLimit = 0;

bool InsideCode(uint64_t address)
{
    for (int32_t i = 0; i < kMaxRanges; i++) {
        uint64_t start = __atomic_load_n(&g_ranges[i].start, __ATOMIC_ACQUIRE);
        uint64_t end = __atomic_load_n(&g_ranges[i].end, __ATOMIC_ACQUIRE);
        if (start != 0 && address >= start && address < end)
            return true;
    }
    return false;
}

int32_t SignalSlot(int sig)
{
    for (int32_t i = 0; i < 4; i++)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

// Hands a signal that is not ours to the handler installed before, or lets
// the default action take it.
void Chain(int sig, siginfo_t* info, void* context)
{
    int32_t slot = SignalSlot(sig);
    const struct sigaction& previous = g_previous[slot];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: put it back and let the signal happen again (a
    // fault re-executes; a trap is raised once more).
    sigaction(sig, &previous, nullptr);
    if (sig == SIGTRAP || info->si_code <= 0)
        raise(sig);
}

void OnTrap(int sig, siginfo_t* info, void* context)
{
    ucontext_t* uc = static_cast<ucontext_t*>(context);
    uint64_t rip = uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
    JitEnterRecord* record = t_innermost;
    // After INT3 the instruction pointer is past the trap byte.
    uint64_t at = sig == SIGTRAP ? rip - 1 : rip;
    if (!record || !InsideCode(at)) {
        Chain(sig, info, context);
        return;
    }
    record->signal = sig;
    record->rip = at;
    record->rax = uint64_t(uc->uc_mcontext.gregs[REG_RAX]);
    record->rdi = uint64_t(uc->uc_mcontext.gregs[REG_RDI]);
    record->rsp = uint64_t(uc->uc_mcontext.gregs[REG_RSP]);
    record->r14 = uint64_t(uc->uc_mcontext.gregs[REG_R14]);
    siglongjmp(record->jump, 1);
}

void Install()
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnTrap;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    g_installed = true;
    for (int32_t i = 0; i < 4; i++)
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0)
            g_installed = false;
}

bool PrepareAltStack()
{
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return true;
    size_t size = 64 * 1024;
    void* memory = malloc(size);
    if (!memory)
        return false;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        free(memory);
        return false;
    }
    t_altStack.memory = memory;
    t_altStack.size = size;
    return true;
}

uint64_t FindStackLimit()
{
    // Natives called from generated code and the runtime-error report keep
    // this much room below the deepest script frame.
    const uint64_t kReserve = 256 * 1024;
    uint64_t here = uint64_t(__builtin_frame_address(0));
    pthread_attr_t attributes;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &low, &size);
        pthread_attr_destroy(&attributes);
    }
    if (low == nullptr || size <= kReserve * 2 || here < uint64_t(low))
        return here > 4 * kReserve ? here - 4 * kReserve : 0;
    return uint64_t(low) + kReserve;
}

} // namespace

namespace JitTrapHandler {

bool PrepareThread()
{
    pthread_once(&g_installOnce, Install);
    if (!g_installed)
        return false;
    if (!t_prepared)
        t_prepared = PrepareAltStack();
    return t_prepared;
}

bool RegisterRange(const void* start, int64_t size)
{
    pthread_mutex_lock(&g_rangeLock);
    bool stored = false;
    for (int32_t i = 0; i < kMaxRanges && !stored; i++) {
        if (g_ranges[i].start != 0)
            continue;
        __atomic_store_n(&g_ranges[i].end, uint64_t(start) + uint64_t(size), __ATOMIC_RELEASE);
        __atomic_store_n(&g_ranges[i].start, uint64_t(start), __ATOMIC_RELEASE);
        stored = true;
    }
    pthread_mutex_unlock(&g_rangeLock);
    return stored;
}

void UnregisterRange(const void* start)
{
    pthread_mutex_lock(&g_rangeLock);
    for (int32_t i = 0; i < kMaxRanges; i++) {
        if (g_ranges[i].start != uint64_t(start))
            continue;
        __atomic_store_n(&g_ranges[i].start, uint64_t(0), __ATOMIC_RELEASE);
        __atomic_store_n(&g_ranges[i].end, uint64_t(0), __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_rangeLock);
}

void Enter(JitEnterRecord* record)
{
    record->outer = t_innermost;
    t_innermost = record;
}

void Leave(JitEnterRecord* record) { t_innermost = record->outer; }

uint64_t MachineStackLimit()
{
    if (t_stackLimit == 0)
        t_stackLimit = FindStackLimit();
    return t_stackLimit;
}

} // namespace JitTrapHandler

// JitTrapHandler: the one process-wide handler of SIGTRAP, SIGFPE, SIGSEGV
// and SIGBUS that turns a trap inside generated code into a return from the
// innermost JIT entry of the thread. The handler only records the signal and
// the registers and jumps back to that entry (JitEnterRecord); the runtime
// error is reported there, never inside the handler. A fault outside every
// registered code range, or on a thread without an active entry, goes to the
// handler that was installed before ours (or the default action).
// Each thread gets an alternate signal stack at its first entry, so a
// machine-stack overflow still reaches the handler.
#pragma once

#include <csetjmp>
#include <cstdint>

// One active entry into generated code, on the entering thread's stack.
struct JitEnterRecord {
    sigjmp_buf jump;
    JitEnterRecord* outer = nullptr;
    // Filled by the handler before it jumps back.
    int32_t signal = 0;
    uint64_t rip = 0;
    uint64_t rax = 0;
    uint64_t rdi = 0;
    uint64_t rsp = 0;
    uint64_t r14 = 0;
};

namespace JitTrapHandler {

// Installs the handler once per process and the calling thread's alternate
// signal stack once per thread. False when the system refuses.
bool PrepareThread();
// The code range [start, start + size) belongs to generated code. False when
// the table of ranges is full.
bool RegisterRange(const void* start, int64_t size);
void UnregisterRange(const void* start);
// Makes record the innermost entry of the thread; Leave restores its outer.
void Enter(JitEnterRecord* record);
void Leave(JitEnterRecord* record);
// The lowest address that generated code on this thread may push down to.
uint64_t MachineStackLimit();

} // namespace JitTrapHandler

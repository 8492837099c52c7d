// The three interpreter loops, instantiated from the one loop template.
#include "script/vm/InterpreterLoop.h"

// Compiles the debug, checked and fast loops in one place and binds each to a VmState method. The
// flags select the pause test, native counting and null tests, in that order.
template int32_t VmLoop::Run<true, true, true>(VmState*, const uint32_t*);
template int32_t VmLoop::Run<false, true, true>(VmState*, const uint32_t*);
template int32_t VmLoop::Run<false, false, true>(VmState*, const uint32_t*);

int32_t VmState::RunDebugLoop(const uint32_t* start) { return VmLoop::Run<true, true, true>(this, start); }
int32_t VmState::RunCheckedLoop(const uint32_t* start) { return VmLoop::Run<false, true, true>(this, start); }
int32_t VmState::RunFastLoop(const uint32_t* start) { return VmLoop::Run<false, false, true>(this, start); }

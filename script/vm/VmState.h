// VmState: binds a VmStack to a ScriptProgram and runs bytecode on it. It
// holds the run mode and the two callbacks (runtime error, debugger), picks
// one of three interpreter loops for a run and mediates between the debug
// loop and the debugger: breakpoints, single steps, pauses from other
// threads, stepping over a breakpoint, runtime errors.
// One ScriptContext owns one state; a state runs on one thread at a time.
// Runs nest: a native called from script may run script again on the stack.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class ScriptProgram;

// Results of a run.
enum VmResult : int32_t {
    VmResult_Halt = 0,
    VmResult_Error = 8,
    VmResult_Breakpoint = 9,
    VmResult_Paused = 10,
};

// Run mode bits: bit 0 runs with checks and debugger handling, bit 1 returns
// results to the caller (nested runs and the checked loop).
enum VmModeBits : int32_t {
    VmMode_Debug = 1,
    VmMode_Direct = 2,
};

// The run mode bits of a module's VM mode: 2 (debug) gives 1, 3 gives 3, the
// JIT and release modes give 0.
inline int32_t RunModeForVmMode(int32_t vmMode) { return vmMode == 2 ? 1 : vmMode == 3 ? 3 : 0; }

class VmState {
public:
    using ErrorCallback = Delegate<void(const String& text)>;
    // (owner, result) -> true ends the run with *result, false resumes.
    using DebugCallback = Delegate<bool(void* owner, int32_t* result)>;

    VmState() = default;
    VmState(const VmState&) = delete;
    VmState& operator=(const VmState&) = delete;

    void BindStack(VmStack* stack);
    void BindProgram(ScriptProgram* program);

    // Runs from a code address, or from a function index (code base + 4 *
    // index); returns a VmResult.
    int32_t Run(const uint32_t* start);
    int32_t RunFunction(int32_t functionIndex);

    int32_t RunDebugLoop(const uint32_t* start);
    int32_t RunCheckedLoop(const uint32_t* start);
    int32_t RunFastLoop(const uint32_t* start);

    // Reports a runtime error at the faulting instruction (for a failing
    // builtin call, the instruction after it) and returns VmResult_Error.
    int32_t RuntimeError(const uint32_t* address, const char* message);
    // The runtime error of a run that used up its stack's step budget at
    // address; the message names the function that was running.
    int32_t StepBudgetError(const uint32_t* address);

    VmStack* stack = nullptr;
    ScriptProgram* program = nullptr;
    ErrorCallback errorCallback;
    DebugCallback debugCallback;
    int32_t runMode = 0;

private:
    bool StepOverBreakpoint(const uint32_t* start, uint8_t* savedOpcode);
    void RestoreBreakByte(const uint32_t* word);
};

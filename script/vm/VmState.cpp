// The run driver: picks a loop from the run mode bits and, in debug mode,
// turns breakpoints, pauses and runtime errors into debugger callbacks,
// stepping over a patched breakpoint by running the covered instruction once.
#include "script/vm/VmState.h"

#include "Core/Diag/Log.h"
#include "Core/Text/StringBuilder.h"
#include "script/vm/DebugDump.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cstdio>

void VmState::BindStack(VmStack* boundStack)
{
    stack = boundStack;
    if (stack && program) {
        stack->program = program;
        stack->runtime = &program->data;
    }
}

void VmState::BindProgram(ScriptProgram* boundProgram)
{
    program = boundProgram;
    if (stack && program) {
        stack->program = program;
        stack->runtime = &program->data;
    }
}

int32_t VmState::RunFunction(int32_t functionIndex) { return Run(program->code.data + functionIndex); }

static int32_t ExchangePause(VmStack* stack, int32_t value)
{
    return __atomic_exchange_n(&stack->pauseFlag, value, __ATOMIC_RELAXED);
}

static void SetOpcodeByte(const uint32_t* word, uint8_t opcode)
{
    // The opcode is the low byte of a little-endian word; other threads read
    // the word while it changes.
    __atomic_store_n(reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(word)), opcode, __ATOMIC_RELAXED);
}

// Puts the break byte back after stepping over it, unless the breakpoint was
// cleared meanwhile from another thread: the mark is read after the byte is
// written, so either this run or the clearing thread writes last the
// compiled opcode.
void VmState::RestoreBreakByte(const uint32_t* word)
{
    int32_t position = int32_t(word - program->code.data);
    __atomic_store_n(reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(word)), uint8_t(Op_break), __ATOMIC_SEQ_CST);
    // Without marks (opcodes saved by other means) the break byte stays.
    if (position < program->breakpointsSet.count && !program->IsBreakpointSet(position))
        SetOpcodeByte(word, program->savedOpcodes[position]);
}

// When the word at start is a patched breakpoint, puts its compiled opcode
// back and asks the debug loop to stop after that one instruction.
bool VmState::StepOverBreakpoint(const uint32_t* start, uint8_t* savedOpcode)
{
    uint32_t word = __atomic_load_n(start, __ATOMIC_RELAXED);
    if (WordOpcode(word) != Op_break)
        return false;
    int64_t position = start - program->code.data;
    if (position < 0 || position >= program->savedOpcodes.count || program->savedOpcodes[int32_t(position)] == Op_break)
        return false;
    *savedOpcode = program->savedOpcodes[int32_t(position)];
    SetOpcodeByte(start, *savedOpcode);
    ExchangePause(stack, 1);
    return true;
}

int32_t VmState::Run(const uint32_t* start)
{
    int32_t mode = runMode & 3;
    if (mode != VmMode_Debug && mode != (VmMode_Debug | VmMode_Direct))
        return RunFastLoop(start);
    bool debugLoop = (mode & VmMode_Direct) == 0;
    bool stepping = false;
    for (;;) {
        int32_t savedFlag = __atomic_load_n(&stack->pauseFlag, __ATOMIC_RELAXED);
        bool skipDebugger = false;
        bool stepped = false;
        uint8_t coveredOpcode = 0;
        if (stepping) {
            stepped = StepOverBreakpoint(start, &coveredOpcode);
            stepping = stepped;
            // A break word that no breakpoint covers has nothing to step
            // over: going past it keeps a resumed run from stopping there
            // forever.
            if (!stepped && WordOpcode(__atomic_load_n(start, __ATOMIC_RELAXED)) == Op_break)
                start++;
        }
        int32_t result = debugLoop ? RunDebugLoop(start) : RunCheckedLoop(start);
        if (stepped) {
            RestoreBreakByte(start);
            skipDebugger = savedFlag == 0;
            ExchangePause(stack, savedFlag);
        }
        if (result < VmResult_Error) {
            if (debugLoop)
                ExchangePause(stack, 0);
            return result;
        }
        if (result == VmResult_Error && !debugLoop)
            return result;
        if (result == VmResult_Error || result == VmResult_Breakpoint) {
            ExchangePause(stack, 1);
            stepping = true;
            debugLoop = true;
        } else {
            stepping = false;
        }
        start = program->code.data + stack->stopIndex;
        stack->currentCode = start;
        if (skipDebugger)
            continue;
        if (debugCallback(stack->owner, &result))
            return result;
    }
}

int32_t VmState::RuntimeError(const uint32_t* address, const char* message)
{
    stack->stopIndex = int32_t(address - program->code.data);
    Array<String> callStack;
    DumpCallStack(program, stack, stack->stopIndex, kCallStackValueLimit, callStack);
    StringBuilder builder(message);
    for (const String& line : callStack)
        builder.Append("\n").Append(line.CStr());
    String text = builder.ToString();
    errorCallback(text);
    Log::Printf("VM Error: %s", text.CStr());
    // A long value among the locals (a string of megabytes) fills the log's
    // line before the call stack, which names the script and line: then the
    // call stack gets a line of its own.
    int32_t callStackAt = text.FindCStr("=== call stack: ===");
    if (text.Length() + 16 >= Log::kMessageBufferSize && callStackAt >= 0)
        Log::Printf("VM Error: %s\n%s", message, text.Mid(callStackAt, -1).CStr());
    printf("VM Error: %s\n", text.CStr());
    fflush(stdout);
    return VmResult_Error;
}

int32_t VmState::StepBudgetError(const uint32_t* address)
{
    stack->stepsLeft = 0;
    int32_t entry = FunctionContaining(program, int32_t(address - program->code.data));
    String function = entry >= 0 ? program->FunctionNameAt(entry) : String();
    String message = String::Printf("script step budget exceeded in %s", function.IsEmpty() ? "?" : function.CStr());
    return RuntimeError(address, message.CStr());
}

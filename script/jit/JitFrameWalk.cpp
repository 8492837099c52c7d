// The functions that keep their entry stack pointer, and the walk over the
// machine stack of a trapped run.
#include "script/jit/JitFrameWalk.h"

#include "script/jit/JitTrapHandler.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/DataType.h"
#include "script/vm/DebugDump.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <csignal>
#include <cstring>

// void JitRunBelow(stackTop, routine, argument), System V: the caller's
// stack pointer is kept in rbp across the call.
asm(R"(
    .text
    .p2align 4
    .globl JitRunBelow
    .type JitRunBelow, @function
JitRunBelow:
    pushq %rbp
    movq %rsp, %rbp
    andq $-16, %rdi
    movq %rdi, %rsp
    movq %rdx, %rdi
    callq *%rsi
    movq %rbp, %rsp
    popq %rbp
    retq
    .size JitRunBelow, .-JitRunBelow
)");

// The function (index into starts, whose last entry is the end mark) that
// holds position; -1 before the first.
static int32_t FunctionOf(const Array<int32_t>& starts, int64_t position)
{
    int32_t low = 0;
    int32_t high = starts.count - 1;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (starts[middle] <= position)
            low = middle + 1;
        else
            high = middle;
    }
    int32_t index = low - 1;
    return index >= 0 && position < starts[starts.count - 1] ? index : -1;
}

static bool FallsThrough(const ScriptProgram& program, int32_t position)
{
    if (program.IsInlineData(position))
        return true;
    uint32_t opcode = WordOpcode(program.code[position]);
    return opcode != Op_ret && opcode != Op_br && opcode != Op_halt && opcode != Op_nvcall;
}

static bool IsCallWord(uint32_t word)
{
    uint32_t opcode = WordOpcode(word);
    return opcode == Op_call || opcode == Op_fcall || opcode == Op_fcall_dg || opcode == Op_vcall;
}

// Gives each function the number of its frame: a function that the one
// before it falls into (a state function and its resume labels) shares that
// function's frame.
static void NumberFrames(const ScriptProgram& program, const Array<int32_t>& starts, Array<int32_t>& frameOf)
{
    int32_t functions = starts.count - 1;
    frameOf.ResizeFill(functions, 0);
    for (int32_t k = 1; k < functions; k++)
        frameOf[k] = starts[k] > starts[k - 1] && FallsThrough(program, starts[k] - 1) ? frameOf[k - 1] : k;
}

// Marks the frames a jump leaves, enters or lands on a function's first
// word in, and those a call or a function address enters elsewhere than at
// the first word of one of their functions.
static void MarkOpenFrames(const ScriptProgram& program, const Array<int32_t>& starts, const Array<int32_t>& frameOf,
                           Array<uint8_t>& open)
{
    int32_t count = program.CodeLength();
    auto frame = [&](int64_t position) {
        int32_t function = FunctionOf(starts, position);
        return function >= 0 ? frameOf[function] : -1;
    };
    auto jump = [&](int32_t from, int64_t target) {
        int32_t inside = frame(from);
        int32_t landing = frame(target);
        int32_t function = FunctionOf(starts, target);
        if (inside != landing || (function >= 0 && starts[function] == target)) {
            if (inside >= 0)
                open[inside] = 1;
            if (landing >= 0)
                open[landing] = 1;
        }
    };
    for (int32_t w = 0; w < count; w++) {
        if (program.IsInlineData(w))
            continue;
        uint32_t word = program.code[w];
        uint32_t opcode = WordOpcode(word);
        if (opcode == Op_switch) {
            int32_t table = w + 1;
            int64_t cases = WordUnsigned(word);
            for (int64_t c = 0; c <= cases && table + c < count; c++)
                jump(w, table + int64_t(int32_t(program.code[table + c])));
            w = int32_t(table + cases < count ? table + cases : count);
            continue;
        }
        const OpcodeInfo* info = FindOpcode(opcode);
        if (!info || info->operandKind != Operand_Branch)
            continue;
        int64_t target = BranchTarget(w, word);
        if (opcode == Op_call || opcode == Op_push_func) {
            int32_t entered = FunctionOf(starts, target);
            if (entered >= 0 && starts[entered] != target)
                open[frameOf[entered]] = 1;
            continue;
        }
        jump(w, target);
    }
}

void ChooseSavedFrames(const ScriptProgram& program, const Array<int32_t>& starts, Array<int32_t>& saved,
                       Array<int32_t>& resumed)
{
    saved.Resize(0);
    resumed.Resize(0);
    int32_t functions = starts.count - 1;
    if (functions <= 0)
        return;
    Array<int32_t> frameOf;
    NumberFrames(program, starts, frameOf);
    Array<uint8_t> holds;
    holds.ResizeFill(functions, 0);
    const LocalDebugTable& table = program.LocalTable();
    for (int32_t i = 0; i < table.Count(); i++) {
        const TypeRef& type = table.At(i).type;
        if (!type.type || type.IsReference() || !DataType::NeedsDestructor(type))
            continue;
        int32_t function = FunctionOf(starts, table.At(i).firstPosition);
        if (function >= 0)
            holds[frameOf[function]] = 1;
    }
    Array<uint8_t> open;
    open.ResizeFill(functions, 0);
    MarkOpenFrames(program, starts, frameOf, open);
    for (int32_t k = 0; k < functions;) {
        int32_t last = k;
        while (last + 1 < functions && frameOf[last + 1] == k)
            last++;
        int32_t first = starts[k];
        int32_t end = starts[last + 1];
        bool closed =
            end > first && !(first > 0 && FallsThrough(program, first - 1)) && !FallsThrough(program, end - 1);
        if (holds[k] && !open[k] && closed) {
            for (int32_t f = k; f <= last; f++) {
                saved.Add(starts[f]);
                if (f > k)
                    resumed.Add(starts[f]);
            }
        }
        k = last + 1;
    }
}

static uint64_t LoadWord(uint64_t address)
{
    uint64_t value;
    memcpy(&value, reinterpret_cast<const void*>(address), 8);
    return value;
}

void WalkStoppedFrames(void* argument)
{
    const JitFrameWalk& walk = *static_cast<const JitFrameWalk*>(argument);
    const JitEnterRecord& record = *walk.record;
    const VmJitX86& jit = *walk.jit;
    Array<StoppedFrame>& frames = *walk.frames;
    frames.Resize(0);
    uint64_t entryStack = walk.block->entryStack;
    // The slot that holds the return into the trampoline ends the frames.
    uint64_t end = entryStack - 8;
    const void* trap = reinterpret_cast<const void*>(record.rip);
    int32_t position = jit.TrapWordOf(trap);
    // A native call's failure test traps with the stack realigned below
    // the stack pointer it keeps in r14; every other trap at the frame's own.
    bool inNativeCall = record.signal == SIGTRAP && jit.IsNativeCallTrap(trap);
    uint64_t rsp = inNativeCall ? record.r14 : record.rsp;
    // Traps come after code that stored what the registers held, and so do
    // the faults of the words that prepared for one; a fault elsewhere
    // leaves the stopped frame's slots older than its registers.
    int32_t pending = 0;
    bool exact = record.signal == SIGTRAP || jit.IsFaultReady(position, &pending);
    for (bool innermost = true; entryStack != 0 && position >= 0 && rsp <= end; innermost = false) {
        int32_t entry = FunctionContaining(walk.program, position);
        if (entry >= 0 && jit.KeepsEntryStack(entry)) {
            uint8_t* base = reinterpret_cast<uint8_t*>(LoadWord(rsp));
            if (exact || !innermost)
                frames.Add(StoppedFrame{base, position});
            rsp += 8;
        }
        if (rsp == end)
            return;
        if (rsp > end)
            break;
        uint64_t back = LoadWord(rsp);
        int32_t call = jit.TrapWordOf(reinterpret_cast<const void*>(back - 1));
        if (call < 0 || !IsCallWord(walk.program->code[call]))
            break;
        position = call;
        rsp += 8;
    }
    frames.Resize(0);
}

// The JIT object: its lookups, the compile entry and the way native code
// enters and leaves generated code.
#include "script/jit/VmJitX86.h"

#include "Core/Diag/Log.h"
#include "Core/Memory/ExecMemory.h"
#include "script/jit/JitFrameWalk.h"
#include "script/jit/JitTrapHandler.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmState.h"

#include <cpuid.h>
#include <signal.h>

static bool g_hasPopcnt = false;

bool JitHasPopcnt() { return __atomic_load_n(&g_hasPopcnt, __ATOMIC_RELAXED); }

// Saves the registers generated code uses (xmm6, xmm7, rbx, rsi, rdi, rbp,
// r12-r15), loads the fixed registers from the block and calls the code; the
// VM stack pointer goes back into the VmStack record afterwards. The stack
// is 16-byte aligned at the call, and its address is left in the block.
extern "C" void VM_CALL JitTrampoline(JitEntryBlock* block);
asm(R"(
    .text
    .p2align 4
    .globl JitTrampoline
    .type JitTrampoline, @function
JitTrampoline:
    subq $40, %rsp
    movdqu %xmm6, 16(%rsp)
    movdqu %xmm7, 0(%rsp)
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq 0(%rcx), %rdi
    movq 32(%rcx), %rsi
    movq 8(%rcx), %r12
    movq 40(%rcx), %r13
    movq 24(%rcx), %rbp
    movq 48(%rcx), %r15
    movq %rsp, 56(%rcx)
    callq *16(%rcx)
    movq %rdi, (%r12)
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rdi
    popq %rsi
    popq %rbx
    movdqu 0(%rsp), %xmm7
    movdqu 16(%rsp), %xmm6
    addq $40, %rsp
    retq
    .size JitTrampoline, .-JitTrampoline
)");

VmJitX86::VmJitX86() = default;

VmJit* CreateScriptJit() { return new VmJitX86(); }

VmJitX86::~VmJitX86() { UnregisterCode(); }

void VmJitX86::UnregisterCode()
{
    if (!unwindTable)
        return;
    JitTrapHandler::UnregisterRange(unwindTable);
    ExecMemory::UnregisterUnwind(unwindTable);
    unwindTable = nullptr;
}

void VmJitX86::AddPatch(int32_t position, int32_t target, uint8_t kind) { patches.Add(JitPatch{position, target, kind}); }

int32_t VmJitX86::FindFunctionIndex(const void* address) const
{
    const uint8_t* at = static_cast<const uint8_t*>(address);
    if (!code.bytes || at < code.bytes || at > code.bytes + code.size || codeOffsets.count == 0)
        return -1;
    int64_t offset = at - code.bytes;
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (int32_t i = 0; i < codeOffsets.count; i++) {
        int64_t distance = offset - int64_t(codeOffsets[i]);
        if (distance < 0)
            continue;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int32_t VmJitX86::TrapWordOf(const void* address) const
{
    const uint8_t* at = static_cast<const uint8_t*>(address);
    if (!code.bytes || at < code.bytes || at >= code.bytes + code.size)
        return -1;
    int64_t offset = at - code.bytes;
    // Words are translated in order, so the offsets of the words that have
    // code never fall: a binary search over them, stepping past the words
    // without code (-1).
    int32_t word = -1;
    int32_t low = 0;
    int32_t high = codeOffsets.count - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        int32_t probe = middle;
        while (probe <= high && codeOffsets[probe] < 0)
            probe++;
        if (probe > high) {
            high = middle - 1;
        } else if (codeOffsets[probe] <= offset) {
            word = probe;
            low = probe + 1;
        } else {
            high = middle - 1;
        }
    }
    return word;
}

// The index of value in ascending values; -1 when it is not there.
static int32_t SortedIndexOf(const Array<int32_t>& values, int32_t value)
{
    int32_t low = 0;
    int32_t high = values.count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (values[middle] < value)
            low = middle + 1;
        else
            high = middle;
    }
    return low < values.count && values[low] == value ? low : -1;
}

static bool SortedContains(const Array<int32_t>& values, int32_t value) { return SortedIndexOf(values, value) >= 0; }

bool VmJitX86::KeepsEntryStack(int32_t word) const { return SortedContains(savedFrameEntries, word); }

bool VmJitX86::IsResumedEntry(int32_t word) const { return SortedContains(resumedFrameEntries, word); }

bool VmJitX86::IsFaultReady(int32_t word, int32_t* stackDelta) const
{
    int32_t at = SortedIndexOf(faultWords, word);
    if (at < 0)
        return false;
    *stackDelta = faultDeltas[at];
    return true;
}

bool VmJitX86::IsNativeCallTrap(const void* address) const
{
    const uint8_t* at = static_cast<const uint8_t*>(address);
    if (!code.bytes || at < code.bytes || at >= code.bytes + code.size)
        return false;
    return SortedContains(nativeCallTraps, int32_t(at - code.bytes));
}

void* VmJitX86::CodeAddress(int32_t position)
{
    if (position < 0 || position >= codeOffsets.count || !code.bytes)
        return nullptr;
    return code.bytes + codeOffsets[position];
}

bool VmJitX86::GetMachineCode(void** codeStart, int32_t* size)
{
    *codeStart = code.bytes;
    *size = code.size;
    return code.size != 0;
}

int32_t VmJitX86::FunctionPositionOf(const void* address)
{
    const int32_t* entry = functionAddressMap.FindValue(uint64_t(address));
    return entry ? *entry : -1;
}

static void DetectPopcnt()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax < 2)
        return;
    __cpuid(1, eax, ebx, ecx, edx);
    __atomic_store_n(&g_hasPopcnt, (ecx & (1u << 23)) != 0, __ATOMIC_RELAXED);
}

bool VmJitX86::Compile(ScriptProgram* program)
{
    DetectPopcnt();
    // A second translation writes the code again: back to read-write first.
    UnregisterCode();
    if (code.bytes && !code.Protect(false)) {
        Log::Printf("JIT: cannot make the code writable again");
        return false;
    }
    bool translated = TranslateProgram(program);
    forwardJumps.Clear();
    functionAddressMap.Clear();
    if (!translated) {
        functionStartOffsets.Clear();
        functionStarts.Clear();
        // Nothing of a failed translation may run.
        codeOffsets.Resize(0);
        code.SetSize(0);
        return false;
    }
    for (int32_t k = 0; k < functionStartOffsets.count; k++)
        functionAddressMap.ValueAt(functionAddressMap.FindOrAdd(uint64_t(code.bytes + functionStartOffsets[k]))) =
            functionStarts[k];
    functionStartOffsets.Clear();
    functionStarts.Clear();
    ExecMemory::RegisterUnwind(code.bytes, size_t(code.size));
    if (!code.Protect(true)) {
        Log::Printf("write protect failed after JIT");
        return false;
    }
    if (!JitTrapHandler::RegisterRange(code.bytes, code.size)) {
        Log::Printf("JIT: too many code ranges");
        return false;
    }
    unwindTable = code.bytes;
    return true;
}

int32_t VmJitX86::CallFunction(VmState* state, int32_t functionIndex)
{
    return Enter(state, reinterpret_cast<const uint32_t*>(CodeAddress(functionIndex)));
}

// Turns the trap that ended a run into its result: halt and break stop, a
// failing builtin reports its own text after its word, every other trap the
// error of its kind at the trapping word.
static int32_t FinishTrappedRun(VmJitX86* jit, VmState* state, const JitEnterRecord& record)
{
    VmStack* stack = state->stack;
    ScriptProgram* program = state->program;
    int32_t word = jit->TrapWordOf(reinterpret_cast<const void*>(record.rip));
    if (word < 0)
        word = 0;
    // A failing builtin left the stack pointer where it wants it.
    bool builtinFailed = record.signal == SIGTRAP && WordOpcode(program->code[word]) == Op_bcall_trap;
    if (!builtinFailed)
        stack->sp = reinterpret_cast<uint8_t*>(record.rdi);
    // At a fault rdi may still lie above slots pushed since it last moved;
    // the locals among them count as on the stack.
    int32_t pending = 0;
    if (record.signal != SIGTRAP && jit->IsFaultReady(word, &pending) && pending < 0)
        stack->sp = reinterpret_cast<uint8_t*>(record.rdi) + 8 * int64_t(pending);
    const uint32_t* at = program->code.data + word;
    if (record.signal == SIGFPE)
        return state->RuntimeError(at, "divide by zero");
    if (record.signal != SIGTRAP)
        return state->RuntimeError(at, "null pointer dereference");
    uint32_t opcode = WordOpcode(program->code[word]);
    if (opcode == Op_halt || opcode == Op_nvcall || opcode == Op_break) {
        stack->stopIndex = word;
        return opcode == Op_break ? VmResult_Breakpoint : VmResult_Halt;
    }
    if (opcode == Op_bcall_trap)
        return state->RuntimeError(at + 1, reinterpret_cast<const char*>(record.rax));
    if ((opcode == Op_ncall || opcode == Op_nmcall) && stack->nativeFailure) {
        const char* failure = stack->nativeFailure;
        stack->nativeFailure = nullptr;
        return state->RuntimeError(at + 1, failure);
    }
    switch (int32_t(record.rax)) {
    case JitTrap_StackOverflow:
        return state->RuntimeError(at, "stack overflow");
    case JitTrap_NullFunction:
        return state->RuntimeError(at, "function refptr is null");
    case JitTrap_IndexOutOfBounds:
        return state->RuntimeError(at, "array index out of bounds");
    case JitTrap_StepBudget:
        return state->StepBudgetError(at);
    case JitTrap_DivideByZero:
        return state->RuntimeError(at, "divide by zero");
    default:
        return state->RuntimeError(at, "null pointer dereference");
    }
}

int32_t VmJitX86::Enter(VmState* state, const uint32_t* address)
{
    VmStack* stack = state->stack;
    ScriptProgram* program = state->program;
    stack->runtime = &program->data;
    stack->stoppedFrames.Resize(0);
    if (!unwindTable || !address || !JitTrapHandler::PrepareThread())
        return state->RuntimeError(program->code.data, "null pointer dereference");

    JitEntryBlock block;
    block.stackPointer = uint64_t(stack->sp);
    block.frame = uint64_t(static_cast<NativeFrame*>(stack));
    block.code = uint64_t(address);
    block.thisRegister = uint64_t(stack->thisReg);
    block.globals = uint64_t(stack->runtime->globals.data);
    block.codeStart = uint64_t(code.bytes);
    block.entryStack = 0;
    // Under an armed budget no stack pointer lies above r15, so every call
    // and backward branch takes its count, and a call's stub tests the true
    // limit from the stack record.
    uint64_t limit = JitTrapHandler::MachineStackLimit();
    stack->machineStackLimit = limit;
    block.machineStackLimit = stepChecks && stack->stepsCounted ? UINT64_MAX : limit;

    JitEnterRecord record;
    // Filled before the entry: after a trap nothing may change the frame
    // walk's inputs or call anything before the walk has read the stack.
    JitFrameWalk walk{this, program, &record, &block, &stack->stoppedFrames};
    JitTrapHandler::Enter(&record);
    // The signal mask is not saved: saving it costs a system call on every
    // entry, and the trap handler runs with SA_NODEFER and an empty mask, so
    // jumping out of it leaves the mask as it was here.
    if (sigsetjmp(record.jump, 0) == 0) {
        JitTrampoline(&block);
        JitTrapHandler::Leave(&record);
        return VmResult_Halt;
    }
    // The stopped frames still lie on the machine stack between the trap and
    // this frame, where any call would overwrite them: they are read first,
    // by a walk that runs on the stack below the trap.
    if (record.rsp > kJitWalkGap && record.rsp < uint64_t(&record))
        JitRunBelow(record.rsp - kJitWalkGap, &WalkStoppedFrames, &walk);
    JitTrapHandler::Leave(&record);
    return FinishTrappedRun(this, state, record);
}

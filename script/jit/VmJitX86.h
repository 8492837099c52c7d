// VmJitX86: the script JIT. Compile translates the whole code of one
// ScriptProgram into x86-64 machine code in one pass; Enter and CallFunction
// then run it on a context's VmStack through JitTrampoline. The script module
// creates it in VM mode "jit" and reaches it through the VmJit interface.
//
// Register contract of generated code: rdi the VM stack pointer, r12 the
// VmStack record, rbp the VM this register, rsi the globals base, r13 the
// code start, r14 the native stack pointer saved around native calls, r15 the
// machine-stack limit of the entry (the highest address while a step budget
// is armed, so that calls and backward branches count); rax-rbx and r8-r11
// are the general cache, xmm0-xmm7 the SSE cache. Everything generated code
// calls is VM_CALL (the Windows x64 convention), with shadow space and
// 16-byte alignment.
//
// Traps inside generated code (INT3, division faults, access faults) become
// script runtime errors through JitTrapHandler; halt and break stop the run
// the same way. After Compile the object is read-only and its code may run on
// several threads at once, each on its own VmStack.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "script/jit/JitRegCache.h"
#include "script/jit/X86Emitter.h"
#include "script/vm/VmJit.h"

#include <cstdint>

class ScriptProgram;
class VmState;
class VmStack;

// What Enter hands to JitTrampoline, in the order the trampoline reads it.
struct JitEntryBlock {
    uint64_t stackPointer;
    uint64_t frame;
    uint64_t code;
    uint64_t thisRegister;
    uint64_t globals;
    uint64_t codeStart;
    uint64_t machineStackLimit;
    // Written by the trampoline: its stack pointer at the call of the code,
    // so that a trap's frame walk knows where the machine frames end.
    uint64_t entryStack;
};
static_assert(sizeof(JitEntryBlock) == 64);

// A call's stub for the slow cases of its room test (a budget's step count,
// the true machine-stack limit), laid out past the last word so that the
// call site only falls through a jump that is not taken: `jump` is the call
// site's 4-byte displacement, `back` where the call goes on, `trap` the call
// site's INT3 that reports a failure.
struct JitCallStub {
    int32_t jump;
    int32_t back;
    int32_t trap;
};

struct JitPatch {
    int32_t position;
    int32_t target;
    uint8_t kind; // 0: absolute 8-byte address, 1: 4-byte displacement
};

// Trap codes that generated code leaves in eax before an INT3 of a check.
enum JitTrapCode : int32_t {
    JitTrap_StackOverflow = 1,
    JitTrap_NullFunction = 2,
    JitTrap_IndexOutOfBounds = 3,
    JitTrap_NullPointer = 4,
    JitTrap_StepBudget = 5,
    JitTrap_DivideByZero = 6,
};


class VmJitX86 final : public X86Emitter, public VmJit {
public:
    VmJitX86();
    ~VmJitX86() override;

    void* CodeAddress(int32_t position) override;
    bool GetMachineCode(void** codeStart, int32_t* size) override;
    bool Compile(ScriptProgram* program) override;
    int32_t CallFunction(VmState* state, int32_t functionIndex) override;
    int32_t Enter(VmState* state, const uint32_t* address) override;
    int32_t FunctionPositionOf(const void* address) override;

    // Whether calls and backward branches test the step budget. Set before
    // Compile; code compiled without the test ignores budgets, so only a
    // benchmark measuring the test's cost clears it.
    bool stepChecks = true;

    // The code word whose translation begins nearest at or below address;
    // -1 outside the code. A word without code counts as beginning one byte
    // before the code start.
    int32_t FindFunctionIndex(const void* address) const;

    // The word whose code holds address: of the words whose code begins at
    // or below it, the last (words that emit nothing share the offset of the
    // word after them). -1 outside the code.
    int32_t TrapWordOf(const void* address) const;

    // Whether the function entered at word keeps the VM stack pointer it
    // was entered with on the machine stack (JitFrameWalk.h).
    bool KeepsEntryStack(int32_t word) const;
    // Whether the function entered at word keeps its entry stack pointer
    // and the function before it falls into it (a resume label).
    bool IsResumedEntry(int32_t word) const;
    // Whether a processor fault in the code of word leaves the stack as a
    // trap there would: the word stores, before it reaches through a
    // pointer, every value its frame's release reads. stackDelta receives
    // the slots the stack had pending then (rdi + 8 * stackDelta is the
    // stack pointer of the word when it is negative).
    bool IsFaultReady(int32_t word, int32_t* stackDelta) const;
    // Whether the INT3 at address is the failure test of a native call,
    // which traps with the machine stack realigned below r14.
    bool IsNativeCallTrap(const void* address) const;

    void BeforeInstruction(int32_t flags) override;
    // Runs the instruction hook now, from inside a translator (which keeps
    // noFlush set for its own emission).
    void Synchronize(int32_t flags);
    void AddPatch(int32_t position, int32_t target, uint8_t kind);

    // ---- VM stack model (JitStackModel.cpp) ----
    JitOperand AcquireSlotGpr(int32_t slot, bool load, bool write, bool wide);
    JitOperand AcquireSlotXmm(int32_t slot, bool load, bool write, bool isDouble);
    JitOperand AcquireSlotGprW(int32_t slot, bool load) { return AcquireSlotGpr(slot, load, true, false); }
    JitOperand AcquireSlotGpr64W(int32_t slot, bool load) { return AcquireSlotGpr(slot, load, true, true); }
    JitOperand AcquireSlotXmmW(int32_t slot, bool load, bool isDouble) { return AcquireSlotXmm(slot, load, true, isDouble); }
    JitOperand ReadSlotGpr(int32_t slot);
    JitOperand ReadSlotGpr64(int32_t slot);
    JitOperand ReadAddressSlot(int32_t slot);
    JitOperand ReadSlotFloat(int32_t slot);
    JitOperand ReadSlotDouble(int32_t slot);
    JitOperand ReadIndexSlot(int32_t slot);
    // Pop(n) forgets n VM slots; Pop(register) is the machine instruction.
    using X86Emitter::Pop;
    void Pop(int32_t n);
    void PushSlots(int32_t n, bool zero);
    void GrowStack(int32_t n, bool zero, bool moveRdi);
    void AliasSlot(int32_t slot, int32_t source);
    void AliasSlotSse(int32_t slot, int32_t source);
    void MaterializePendingAddress();
    void SetPendingAddress(const JitOperand& address);
    // The slot number of depth n below the top.
    int32_t Depth(int32_t n) const { return stackDelta + n; }

    // ---- Translation (JitTranslate.cpp and the translator files) ----
    bool TranslateProgram(ScriptProgram* program);
    bool TranslateWord(uint32_t word);
    bool TranslateConstantOrLocal(uint32_t word);
    bool TranslateGlobalOrThis(uint32_t word);
    bool TranslateStore(uint32_t word);
    bool TranslateBranch(uint32_t word);
    bool TranslateCall(uint32_t word);
    bool TranslateBuiltin(uint32_t word);
    // Integer arithmetic, logic and comparisons (JitTranslateInteger.cpp).
    bool TranslateInteger(uint32_t word);
    bool TranslateIntegerBuiltin(int32_t builtin);
    // Multiplies the register in place by a constant: nothing for 1, XOR for
    // 0, a shift for a power of two, else IMUL with an immediate.
    void MultiplyRegister(const JitOperand& reg, int64_t value);
    // Float and double operations and conversions (JitTranslateFloat.cpp).
    bool TranslateFloat(uint32_t word);
    // Pointer access, address arithmetic and checks (JitTranslatePointer.cpp).
    bool TranslatePointer(uint32_t word);
    bool TranslatePointerBuiltin(int32_t builtin);
    // UCOMISS/UCOMISD of both top slots, both popped, then the jump; lt and
    // le exchange the operands so that an unordered compare never jumps.
    void EmitFloatCompareBranch(int32_t condition, bool isDouble, int32_t target);
    // UCOMISS/UCOMISD of the top against a zeroed scratch register.
    void EmitCompareTopWithZero(bool isDouble);
    // Stores the 64-bit values the register cache holds newer than the VM
    // stack, and applies the pending stack delta to rdi, without changing
    // the cache: the path to a trap, after which the stopped frame's locals
    // are read from memory.
    void EmitTrapStores();
    // Before a word that reaches through a pointer, in a function that keeps
    // its entry stack pointer: the 64-bit values the register cache holds
    // newer than the stack go to memory (and stay cached, clean), so that a
    // fault in the word finds them where a trap's stores would have put
    // them. The word becomes a fault point. Such words push nothing on the
    // machine stack, so a fault in one leaves the frame's saved pointer at
    // the faulting stack pointer, where the frame walk reads it.
    void PrepareForFault();
    // Traps with "stack overflow" unless n more slots fit above the floor.
    void EmitStackRoomCheck(int32_t slots);
    // Whether the word at position is a label or a function entry.
    bool StartsBlock(int32_t position) const;
    void PushIntConstant(int32_t value);
    void PushFloatConstant(float value);
    void PushDoubleConstant(double value);
    // Takes back the constant push of the previous word; false when none.
    bool RetractConstant(int32_t* value);
    void EmitJump(int32_t condition, int32_t target);
    void EmitFloatJump(int32_t condition, int32_t target);
    void EmitNativeCall(int32_t number, bool storeThis, bool reloadStack, bool trap, bool checkFailure = false);
    // Jcc over "MOV EAX, code; INT3": the trap runs when condition fails.
    // Returns the offset of the INT3.
    int32_t EmitTrapUnless(int32_t condition, int32_t trapCode);
    // A call's room tests; under an armed budget the call also uses up one
    // step. The slow cases are stubs that EmitCallStubs lays out after the
    // last word.
    void EmitCallChecks();
    void EmitCallStubs();
    void EmitTrapJump(int32_t trapCode, int32_t trap);
    // CMP RSP, R15: "below or equal" when the machine stack is out of room
    // or a budget is armed.
    void EmitLimitTest();
    void EmitStepCount();
    void EmitBackwardJump(int32_t condition, int32_t offset);
    void EmitCallRelative(int32_t target);
    bool ResolvePatches();
    void AddConstant(const JitOperand& operand, int64_t value);

    Array<JitPatch> patches;
    Array<JitCallStub> callStubs;
    // Entry words of the functions that keep their entry stack pointer (and
    // of those of them the function before falls into), and code offsets of
    // the native calls' failure traps; all ascending.
    Array<int32_t> savedFrameEntries;
    Array<int32_t> resumedFrameEntries;
    // The words that reach through a pointer in functions that keep their
    // entry stack pointer, ascending, and their pending stack slots.
    Array<int32_t> faultWords;
    Array<int32_t> faultDeltas;
    Array<int32_t> nativeCallTraps;
    // Translation state: the function being translated keeps its entry
    // stack pointer, so its returns drop it.
    bool frameSaved = false;
    Array<int32_t> codeOffsets;
    Array<int32_t> functionStarts;
    Array<int32_t> functionStartOffsets;
    HashMap<uint64_t, int32_t> functionAddressMap;
    int32_t stackDelta = 0;
    JitOperand pendingAddress;
    int32_t pendingAddressSlot = 0x7fffffff;
    JitOperand globalsBaseOperand;
    JitOperand frameOperand;
    JitOperand conversionRoutines;
    JitOperand firstArgument;
    int32_t unsignedTableOffset = 0;
    Array<int32_t> forwardJumps;
    bool keepFlags = false;
    bool nativeReturn = true;
    JitRegCache generalCache;
    JitRegCache sseCache;
    int32_t signMaskOffset = 0;
    int32_t floatPoolOffset = 0;
    int32_t doublePoolOffset = 0;
    void* unwindTable = nullptr;

    // Translation-loop state.
    ScriptProgram* translating = nullptr;
    int32_t wordIndex = 0;
    int32_t labelCursor = 0;
    bool constantPushed = false;
    int32_t constantValue = 0;
    int32_t constantStart = -1;
    bool nextIsPlain = false;
    // Set when a word has no translation: Compile then fails.
    int32_t untranslatedWord = -1;

private:
    void PrepareTranslation(ScriptProgram* program);
    void AppendJitData(ScriptProgram* program);
    void UnregisterCode();
};

// A new, empty JIT for a module that runs its scripts as machine code; the
// module deletes it through the interface.
VmJit* CreateScriptJit();

// Whether the processor has POPCNT; written by every Compile.
bool JitHasPopcnt();

// Translators of the words that transfer control to other code: script
// calls with the machine's CALL and RET (arguments and results travel on
// the VM stack, the return address on the machine stack), native and builtin
// calls in the Windows x64 convention, the builtins translated inline, and
// the stopping words. Every call first synchronises the VM stack, so the
// translation after it starts with empty caches and an exact rdi.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cstddef>
#include <cstring>

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

static JitOperand StorageStart()
{
    return JitOperand::Memory(RegR12, int64_t(offsetof(NativeFrame, storageStart)), SizeQword);
}

// Jcc over the trap: the stores of EmitTrapStores, then "MOV EAX, code;
// INT3". The path that goes on pays only the jump that is not taken.
int32_t VmJitX86::EmitTrapUnless(int32_t condition, int32_t trapCode)
{
    JitNoFlush quiet(*this);
    // Each store takes at most 8 bytes: past a short jump's reach the
    // jump takes the long form.
    int32_t stores = generalCache.aliases.Count() + generalCache.count + 1;
    bool near = stores * 8 + 6 <= 127;
    if (near) {
        EmitInstructionByte(uint8_t(0x70 + JitConditionCode(condition)));
        EmitByte(0);
    } else {
        EmitInstructionByte(0x0F);
        EmitByte(uint8_t(0x80 + JitConditionCode(condition)));
        EmitImm32(0);
    }
    int32_t skip = code.size;
    EmitTrapStores();
    EmitInstructionByte(0xB8);
    EmitImm32(trapCode);
    EmitInstructionByte(0xCC);
    int32_t distance = code.size - skip;
    if (code.failed)
        return code.size - 1;
    if (near)
        code.bytes[skip - 1] = uint8_t(distance);
    else
        memcpy(code.bytes + skip - 4, &distance, 4);
    return code.size - 1;
}

// Whether the cache entry holds a 64-bit value for a slot: what a local
// that a stopped frame releases holds (a string, an array's storage, an
// object) is always one. 32-bit values are left in their registers, so
// the trap paths stay short.
static bool HoldsWideSlot(const JitRegCacheEntry& entry, int32_t slot)
{
    return entry.wide && JitRegCache::IsStackSlot(slot);
}

// Stores the 64-bit values the general cache holds newer than their slots,
// and the copies of them it never made. settle: the stored entries become
// clean (the copies stay as they are).
static void StoreWideValues(VmJitX86& jit, bool settle)
{
    JitNoFlush quiet(jit);
    JitRegCache& cache = jit.generalCache;
    for (int32_t i = 0; i < cache.count; i++) {
        JitRegCacheEntry& entry = cache.entries[i];
        if (!entry.dirty || !HoldsWideSlot(entry, entry.slot))
            continue;
        jit.Mov(JitOperand::Memory(RegRdi, 8 * int64_t(entry.slot), SizeQword), R(AsReg64(entry.operand.reg)));
        if (settle)
            entry.dirty = false;
    }
    for (int32_t i = 0; i < cache.aliases.Count(); i++) {
        int32_t slot = cache.aliases.KeyAt(i);
        int32_t source = cache.EntryOfSlot(cache.aliases.ValueAt(i));
        if (source < 0 || !HoldsWideSlot(cache.entries[source], slot))
            continue;
        JitOperand value = R(AsReg64(cache.entries[source].operand.reg));
        jit.Mov(JitOperand::Memory(RegRdi, 8 * int64_t(slot), SizeQword), value);
    }
}

// The path to a trap: the stores, and rdi takes the pending delta. The
// cache is left as it is, for the path that goes on.
void VmJitX86::EmitTrapStores()
{
    JitNoFlush quiet(*this);
    StoreWideValues(*this, false);
    if (stackDelta != 0)
        Lea(R(RegRdi), JitOperand::Memory(RegRdi, 8 * int64_t(stackDelta), SizeNone));
}

void VmJitX86::PrepareForFault()
{
    if (!frameSaved)
        return;
    StoreWideValues(*this, true);
    faultWords.Add(wordIndex);
    faultDeltas.Add(stackDelta);
}

static JitOperand StepsLeft()
{
    return JitOperand::Memory(RegR12, int64_t(offsetof(NativeFrame, stepsLeft)), SizeQword);
}

void VmJitX86::EmitStepCount()
{
    Dec(StepsLeft());
}

// One compare serves the machine stack's room and the step budget: r15 is
// the machine-stack limit, or the highest address while a budget is armed,
// so that outside a budget a call or backward branch pays nothing beyond
// the room test it needs anyway.
void VmJitX86::EmitLimitTest()
{
    Cmp(R(RegRsp), R(RegR15));
}

// The room tests of a call: the VM stack must lie above the start of its
// counted slots, as the interpreter demands, and the machine stack above
// r15 (a frame without locals uses no VM slot). A call at or below r15
// goes to its stub past the program's last word, so the call site falls
// through a jump that is not taken.
void VmJitX86::EmitCallChecks()
{
    JitNoFlush quiet(*this);
    Cmp(R(RegRdi), StorageStart());
    int32_t trap = EmitTrapUnless(CondAbove, JitTrap_StackOverflow);
    EmitLimitTest();
    EmitInstructionByte(0x0F);
    EmitByte(0x86); // jbe: to the stub
    int32_t jump = code.size;
    EmitImm32(0);
    callStubs.Add(JitCallStub{jump, code.size, trap});
}

// Every call's stub. Below the machine stack's true limit (which Enter left
// in the stack record) the call fails with "stack overflow"; else, under a
// budget, it uses up one step and goes on while steps remain, or fails with
// the spent budget. Either failure is "MOV EAX, code" and a jump to the
// call site's INT3, so the trap reports the calling word. Code compiled
// without step checks only reaches its stub on a real overflow.
void VmJitX86::EmitCallStubs()
{
    JitNoFlush quiet(*this);
    for (const JitCallStub& stub : callStubs) {
        if (code.failed)
            return;
        int32_t displacement = code.size - (stub.jump + 4);
        memcpy(code.bytes + stub.jump, &displacement, 4);
        int32_t overflow = -1;
        if (stepChecks) {
            Cmp(R(RegRsp), JitOperand::Memory(RegR12, int64_t(offsetof(NativeFrame, machineStackLimit)), SizeQword));
            EmitInstructionByte(0x76); // jbe overflow
            overflow = code.size;
            EmitByte(0);
            EmitStepCount();
            EmitInstructionByte(0x0F);
            EmitByte(0x8D); // jge: back to the call
            EmitImm32(stub.back - (code.size + 4));
            EmitTrapJump(JitTrap_StepBudget, stub.trap);
            code.bytes[overflow] = uint8_t(code.size - (overflow + 1));
        }
        EmitTrapJump(JitTrap_StackOverflow, stub.trap);
    }
}

// "MOV EAX, code; JMP trap": a stub's failure, reported at the call site.
void VmJitX86::EmitTrapJump(int32_t trapCode, int32_t trap)
{
    EmitInstructionByte(0xB8);
    EmitImm32(trapCode);
    EmitInstructionByte(0xE9);
    EmitImm32(trap - (code.size + 4));
}

void VmJitX86::EmitCallRelative(int32_t target)
{
    EmitInstructionByte(0xE8);
    AddPatch(code.size, target, 1);
    EmitImm32(0);
}

// CALL r/m64 (FF /2).
static void CallIndirect(VmJitX86& jit, const JitOperand& operand)
{
    jit.EmitInstructionByte(0xFF);
    jit.EmitModRm(2, operand, 3);
}

static void TranslateFunctionPointerCall(VmJitX86& jit)
{
    jit.Mov(R(RegRax), JitOperand::Memory(RegRdi, 0, SizeQword));
    jit.Test(R(RegRax), R(RegRax));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.EmitCallChecks();
    jit.Add(R(RegRdi), JitOperand::Immediate(8));
    CallIndirect(jit, R(RegRax));
}

// A delegate's function word: a code address (bit 0 clear, the low two bits
// ignored) or a slot of the this object's virtual table (bit 0 set, the slot
// above bit 1). Either target is tested before the call.
static void TranslateDelegateCall(VmJitX86& jit)
{
    jit.Mov(R(RegRax), JitOperand::Memory(RegRdi, 0, SizeQword));
    jit.Test(R(RegRax), R(RegRax));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.Test(R(RegAl), JitOperand::Immediate(1));
    jit.EmitInstructionByte(0x74);
    int32_t direct = jit.code.size;
    jit.EmitByte(0);
    jit.Shr(R(RegEax), JitOperand::Immediate(2));
    jit.Mov(R(RegRdx), JitOperand::Memory(RegRbp, 8, SizeQword));
    jit.Test(R(RegRdx), R(RegRdx));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.Mov(R(RegRax), JitOperand::Memory(RegRdx, RegRax, 8, 0, SizeQword));
    jit.EmitInstructionByte(0xEB);
    int32_t done = jit.code.size;
    jit.EmitByte(0);
    jit.code.bytes[direct] = uint8_t(jit.code.size - (direct + 1));
    jit.And(R(RegRax), JitOperand::Immediate(-4));
    jit.code.bytes[done] = uint8_t(jit.code.size - (done + 1));
    jit.Test(R(RegRax), R(RegRax));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.EmitCallChecks();
    jit.Add(R(RegRdi), JitOperand::Immediate(8));
    CallIndirect(jit, R(RegRax));
}

// A null this faults at the table load ("null pointer dereference"); an
// object without a table or an empty slot is a null function reference.
static void TranslateVirtualCall(VmJitX86& jit, int32_t slot)
{
    JitOperand entry = JitOperand::Memory(RegRax, 8 * int64_t(slot), SizeQword);
    jit.Mov(R(RegRax), JitOperand::Memory(RegRbp, 8, SizeQword));
    jit.Test(R(RegRax), R(RegRax));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.Cmp(entry, JitOperand::Immediate(0));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullFunction);
    jit.EmitCallChecks();
    // The sized form: slot 0 without a size would read as the register
    // itself and call the table instead of its first entry.
    CallIndirect(jit, entry);
}

// A failing builtin (trap) returns its message in rax; a native that met
// the allocation budget (checkFailure) leaves it in the stack record.
void VmJitX86::EmitNativeCall(int32_t number, bool storeThis, bool reloadStack, bool trap, bool checkFailure)
{
    Synchronize(0);
    Mov(JitOperand::Memory(RegR12, 0, SizeQword), R(RegRdi));
    if (storeThis)
        Mov(JitOperand::Memory(RegR12, 8, SizeQword), R(RegRbp));
    Mov(R(RegRcx), R(RegR12));
    Mov(R(RegR14), R(RegRsp));
    Sub(R(RegRsp), JitOperand::Immediate(32));
    And(R(RegRsp), JitOperand::Immediate(-16));
    EmitInstructionByte(0xFF);
    EmitByte(0x96);
    EmitImm32(conversionRoutines.disp + 16 + 8 * int64_t(number));
    if (checkFailure)
        Mov(R(RegRax), JitOperand::Memory(RegR12, int64_t(offsetof(NativeFrame, nativeFailure)), SizeQword));
    if (trap || checkFailure) {
        EmitTrapIfNonZero();
        nativeCallTraps.Add(code.size - 1);
    }
    Mov(R(RegRsp), R(RegR14));
    if (reloadStack)
        Mov(R(RegRdi), JitOperand::Memory(RegR12, 0, SizeQword));
}

bool VmJitX86::TranslateCall(uint32_t word)
{
    uint32_t opcode = WordOpcode(word);
    switch (opcode) {
    case Op_call:
        Synchronize(0);
        EmitCallChecks();
        EmitCallRelative(wordIndex + 1 + WordSigned(word));
        return true;
    case Op_fcall:
        Synchronize(0);
        TranslateFunctionPointerCall(*this);
        return true;
    case Op_fcall_dg:
        Synchronize(0);
        TranslateDelegateCall(*this);
        return true;
    case Op_vcall:
        Synchronize(0);
        TranslateVirtualCall(*this, WordSigned(word));
        return true;
    case Op_ret:
        Pop(int32_t(WordUnsigned(word)));
        Synchronize(0);
        if (frameSaved)
            Add(R(RegRsp), JitOperand::Immediate(8));
        Ret();
        return true;
    case Op_halt:
    case Op_break:
    case Op_nvcall:
        Synchronize(0);
        Int3();
        return true;
    case Op_ncall:
    case Op_nmcall:
    case Op_bcall:
    case Op_bmcall:
    case Op_bcall_trap:
        return TranslateBuiltin(word);
    default:
        return false;
    }
}

// *ADD_STRONG: the strong count of the object on top goes up by one with a
// locked add; a null pointer is left alone. The pointer stays on the stack.
static void AddStrongInline(VmJitX86& jit)
{
    JitOperand pointer = jit.ReadAddressSlot(jit.Depth(0));
    jit.PushSlots(1, false);
    JitOperand one = jit.AcquireSlotGprW(jit.Depth(0), false);
    jit.Mov(one, JitOperand::Immediate(1));
    jit.Test(pointer, pointer);
    jit.EmitInstructionByte(0x74);
    int32_t skip = jit.code.size;
    jit.EmitByte(0);
    jit.LockXadd(JitOperand::Memory(AsReg64(pointer.reg), 16, SizeDword), R(AsReg32(one.reg)));
    jit.code.bytes[skip] = uint8_t(jit.code.size - (skip + 1));
    jit.Pop(1);
}

// The 64-bit builtins whose operand is the constant pushed just before them.
static bool InlineConstantBuiltin(VmJitX86& jit, int32_t builtin)
{
    if (builtin != Builtin_PUSH_LCONST && builtin != Builtin_PUSHC_LCONST && builtin != Builtin_GLOAD64 &&
        builtin != Builtin_LPUSH64 && builtin != Builtin_LSTORE64 && builtin != Builtin_LSTORE64_NP &&
        builtin != Builtin_GSTORE64)
        return false;
    const ProgramData& data = jit.translating->data;
    if (builtin == Builtin_PUSHC_LCONST && (!jit.constantPushed || uint32_t(jit.constantValue) >= uint32_t(data.longPool.count)))
        return false;
    int32_t value = 0;
    if (!jit.RetractConstant(&value))
        return false;
    switch (builtin) {
    case Builtin_PUSH_LCONST:
    case Builtin_PUSHC_LCONST: {
        int64_t constant = builtin == Builtin_PUSH_LCONST ? int64_t(value) : int64_t(data.longPool[value]);
        jit.PushSlots(1, false);
        jit.Mov(jit.AcquireSlotGpr64W(jit.Depth(0), false), JitOperand::Immediate(constant));
        return true;
    }
    case Builtin_GLOAD64:
        jit.PushSlots(1, false);
        jit.Mov(jit.AcquireSlotGpr64W(jit.Depth(0), false), JitOperand::Memory(RegRsi, value, SizeQword));
        return true;
    case Builtin_LPUSH64: {
        int32_t local = jit.Depth(value);
        JitOperand source = jit.ReadSlotGpr64(local);
        jit.PushSlots(1, false);
        jit.Mov(jit.AcquireSlotGpr64W(jit.Depth(0), false), source);
        return true;
    }
    case Builtin_LSTORE64:
    case Builtin_LSTORE64_NP:
        return jit.TranslateStore(MakeWord(builtin == Builtin_LSTORE64 ? Op_lstoreptr : Op_lstoreptr_np, value));
    default:
        jit.Mov(JitOperand::Memory(RegRsi, value, SizeQword), jit.ReadAddressSlot(jit.Depth(0)));
        jit.Pop(1);
        return true;
    }
}

bool VmJitX86::TranslateBuiltin(uint32_t word)
{
    uint32_t opcode = WordOpcode(word);
    int32_t number = int32_t(WordUnsigned(word));
    const ProgramData& data = translating->data;
    bool isBuiltin = opcode == Op_bcall || opcode == Op_bmcall || opcode == Op_bcall_trap;
    if (isBuiltin && number == Builtin_ADD_STRONG) {
        AddStrongInline(*this);
        return true;
    }
    if (isBuiltin && InlineConstantBuiltin(*this, number))
        return true;
    if (isBuiltin && (TranslateIntegerBuiltin(number) || TranslatePointerBuiltin(number)))
        return true;
    if (number >= data.natives.count || data.natives[number] == nullptr) {
        // As in the interpreter: a call of a routine the table lacks fails
        // when it runs.
        Synchronize(0);
        Mov(R(RegEax), JitOperand::Immediate(JitTrap_NullFunction));
        Int3();
        return true;
    }
    EmitNativeCall(number, opcode == Op_nmcall || opcode == Op_bmcall, isBuiltin, opcode == Op_bcall_trap, !isBuiltin);
    return true;
}

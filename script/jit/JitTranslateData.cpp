// Translators of the words that move values between the VM stack and
// constants, locals, globals and the this register, the stack shaping words,
// and the builtins translated inline as such moves. Every translator runs
// with the instruction hook quiet (TranslateWord) and reaches slots through
// the stack model.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cstring>

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

static JitOperand Global(int64_t offset, int32_t size) { return JitOperand::Memory(RegRsi, offset, size); }

void VmJitX86::PushIntConstant(int32_t value)
{
    PushSlots(1, false);
    JitOperand reg = AcquireSlotGprW(Depth(0), false);
    if (value == 0)
        Xor(reg, reg);
    else
        Mov(reg, JitOperand::Immediate(value));
    constantStart = lastInstructionStart;
}

// A float or double constant comes from the globals copy of its pool; zero
// is cleared in place, and one the pool lacks is loaded as an immediate
// through a general register.
static void PushPoolConstant(VmJitX86& jit, uint64_t bits, bool isZero, const int32_t* index, bool isDouble)
{
    jit.PushSlots(1, false);
    if (!isZero && !index) {
        JitOperand reg = isDouble ? jit.AcquireSlotGpr64W(jit.Depth(0), false) : jit.AcquireSlotGprW(jit.Depth(0), false);
        jit.Mov(reg, JitOperand::Immediate(isDouble ? int64_t(bits) : int64_t(int32_t(uint32_t(bits)))));
        return;
    }
    JitOperand xmm = jit.AcquireSlotXmmW(jit.Depth(0), false, isDouble);
    if (isZero)
        jit.Pxor(xmm, xmm);
    else if (isDouble)
        jit.Movq(xmm, Global(jit.doublePoolOffset + 8 * int64_t(*index), SizeQword));
    else
        jit.Movd(xmm, Global(jit.floatPoolOffset + 4 * int64_t(*index), SizeDword));
}

void VmJitX86::PushFloatConstant(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    PushPoolConstant(*this, bits, value == 0.0f, translating->data.floatIndex.FindValue(bits), false);
}

void VmJitX86::PushDoubleConstant(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    PushPoolConstant(*this, bits, value == 0.0, translating->data.doubleIndex.FindValue(bits), true);
}

bool VmJitX86::RetractConstant(int32_t* value)
{
    if (!constantPushed || constantStart < 0 || wordIndex < 1)
        return false;
    code.SetSize(constantStart);
    lastInstructionStart = -1;
    codeOffsets[wordIndex] = codeOffsets[wordIndex - 1];
    Pop(1);
    constantPushed = false;
    *value = constantValue;
    return true;
}

// Pushes a copy of the local at depth n: no instruction while it is cached.
static void PushLocal32(VmJitX86& jit, int32_t n)
{
    int32_t local = jit.Depth(n);
    jit.ReadSlotGpr(local);
    jit.PushSlots(1, false);
    jit.AliasSlot(jit.Depth(0), local);
}

static void PushLocalSse(VmJitX86& jit, int32_t n, bool isDouble)
{
    int32_t local = jit.Depth(n);
    if (isDouble)
        jit.ReadSlotDouble(local);
    else
        jit.ReadSlotFloat(local);
    jit.PushSlots(1, false);
    jit.AliasSlotSse(jit.Depth(0), local);
}

// Before an access with an immediate offset the pushed copy stays an alias
// of the local, and the local's register becomes the pending address, so the
// access folds it into its memory operand.
static void PushLocal64(VmJitX86& jit, int32_t n)
{
    jit.MaterializePendingAddress();
    int32_t local = jit.Depth(n);
    JitOperand source = jit.ReadAddressSlot(local);
    jit.PushSlots(1, false);
    uint32_t next = jit.nextIsPlain ? WordOpcode(jit.translating->code[jit.wordIndex + 1]) : 0;
    if (jit.nextIsPlain && next >= Op_pload8_imm && next <= Op_pstoreptr_imm_np) {
        jit.AliasSlot(jit.Depth(0), local);
        jit.pendingAddressSlot = jit.Depth(0);
        jit.pendingAddress = JitOperand::Memory(AsReg64(source.reg), 0, SizeNone);
        return;
    }
    JitOperand reg = jit.AcquireSlotGpr64W(jit.Depth(0), false);
    jit.Mov(reg, source);
}

// lpush8 ... lpush16u: the new top receives the local's low byte or word,
// sign- or zero-extended.
static void PushLocalNarrow(VmJitX86& jit, int32_t n, bool isWord, bool isSigned)
{
    JitOperand source = jit.ReadSlotGpr(jit.Depth(n));
    jit.PushSlots(1, false);
    JitOperand reg = jit.AcquireSlotGprW(jit.Depth(0), false);
    JitOperand narrow = R(isWord ? AsReg16(source.reg) : AsReg8(source.reg));
    if (isSigned)
        jit.Movsx(reg, narrow);
    else
        jit.Movzx(reg, narrow);
}

// The interpreter's room test: n slots must fit above the slot array's
// start. The stack is made exact first, so the trap sees it as it is.
void VmJitX86::EmitStackRoomCheck(int32_t slots)
{
    Synchronize(0);
    Lea(R(RegRax), JitOperand::Memory(RegRdi, -8 * int64_t(slots), SizeNone));
    Cmp(R(RegRax), JitOperand::Memory(RegR12, int64_t(offsetof(NativeFrame, storageStart)), SizeQword));
    EmitTrapUnless(CondAboveEqual, JitTrap_StackOverflow);
}

// push_raw and pushz_raw: the room test of the interpreter, then the slots.
static void PushRaw(VmJitX86& jit, int32_t n, bool zero)
{
    jit.EmitStackRoomCheck(n);
    jit.PushSlots(n, zero);
}

bool VmJitX86::TranslateConstantOrLocal(uint32_t word)
{
    uint32_t u = WordUnsigned(word);
    int32_t s = WordSigned(word);
    const ProgramData& data = translating->data;
    switch (WordOpcode(word)) {
    case Op_push_iconst:
    case Op_pushc_iconst: {
        int32_t value = s;
        if (WordOpcode(word) == Op_pushc_iconst) {
            if (u >= uint32_t(data.intPool.count))
                return false;
            value = data.intPool[int32_t(u)];
        }
        PushIntConstant(value);
        constantPushed = true;
        constantValue = value;
        return true;
    }
    case Op_push_fconst:
        PushFloatConstant(float(s));
        return true;
    case Op_pushc_fconst:
        if (u >= uint32_t(data.floatPool.count))
            return false;
        PushFloatConstant(data.floatPool[int32_t(u)]);
        return true;
    case Op_push_dconst:
        PushDoubleConstant(double(s));
        return true;
    case Op_pushc_dconst:
        if (u >= uint32_t(data.doublePool.count))
            return false;
        PushDoubleConstant(data.doublePool[int32_t(u)]);
        return true;
    case Op_push_func: {
        PushSlots(1, false);
        JitOperand reg = AcquireSlotGpr64W(Depth(0), false);
        Mov(reg, JitOperand::Immediate(0x112345678ll));
        AddPatch(code.size - 8, wordIndex + 1 + s, 0);
        return true;
    }
    case Op_lpush32:
        PushLocal32(*this, int32_t(u));
        return true;
    case Op_lpush32f:
    case Op_lpush64d:
        PushLocalSse(*this, int32_t(u), WordOpcode(word) == Op_lpush64d);
        return true;
    case Op_lpushptr:
        PushLocal64(*this, int32_t(u));
        return true;
    case Op_lpush32_iconst:
        PushLocal32(*this, int32_t(WordByte1(word)));
        PushIntConstant(WordHighSigned16(word));
        return true;
    case Op_lpush32_ciconst:
        if (WordHighUnsigned16(word) >= uint32_t(data.intPool.count))
            return false;
        PushLocal32(*this, int32_t(WordByte1(word)));
        PushIntConstant(data.intPool[int32_t(WordHighUnsigned16(word))]);
        return true;
    case Op_lpush8:
    case Op_lpush8u:
    case Op_lpush16:
    case Op_lpush16u: {
        uint32_t op = WordOpcode(word);
        PushLocalNarrow(*this, int32_t(u), op == Op_lpush16 || op == Op_lpush16u, op == Op_lpush8 || op == Op_lpush16);
        return true;
    }
    case Op_pop:
        Pop(int32_t(u));
        return true;
    case Op_push_raw:
    case Op_pushz_raw:
        PushRaw(*this, int32_t(u), WordOpcode(word) == Op_pushz_raw);
        return true;
    default:
        return false;
    }
}

static void LoadGlobal(VmJitX86& jit, uint32_t opcode, int64_t offset)
{
    jit.PushSlots(1, false);
    int32_t top = jit.Depth(0);
    switch (opcode) {
    case Op_gload8:
    case Op_gload8u:
    case Op_gload16:
    case Op_gload16u: {
        bool isWord = opcode == Op_gload16 || opcode == Op_gload16u;
        JitOperand source = Global(offset, isWord ? SizeWord : SizeByte);
        JitOperand reg = jit.AcquireSlotGprW(top, false);
        if (opcode == Op_gload8 || opcode == Op_gload16)
            jit.Movsx(reg, source);
        else
            jit.Movzx(reg, source);
        return;
    }
    case Op_gload32:
        jit.Mov(jit.AcquireSlotGprW(top, false), Global(offset, SizeDword));
        return;
    case Op_gload32f:
        jit.Movd(jit.AcquireSlotXmmW(top, false, false), Global(offset, SizeDword));
        return;
    case Op_gload64d:
        jit.Movq(jit.AcquireSlotXmmW(top, false, true), Global(offset, SizeQword));
        return;
    case Op_gloadptr:
        jit.Mov(jit.AcquireSlotGpr64W(top, false), Global(offset, SizeQword));
        return;
    default:
        jit.SetPendingAddress(Global(offset, SizeNone));
        return;
    }
}

static void StoreGlobal(VmJitX86& jit, uint32_t opcode, int64_t offset)
{
    int32_t top = jit.Depth(0);
    switch (opcode) {
    case Op_gstore8:
    case Op_gstore8_np:
        jit.Mov(Global(offset, SizeByte), R(AsReg8(jit.ReadSlotGpr(top).reg)));
        break;
    case Op_gstore16:
    case Op_gstore16_np:
        jit.Mov(Global(offset, SizeWord), R(AsReg16(jit.ReadSlotGpr(top).reg)));
        break;
    case Op_gstore32:
    case Op_gstore32_np:
        jit.Mov(Global(offset, SizeDword), jit.ReadSlotGpr(top));
        break;
    case Op_gstore32f:
    case Op_gstore32f_np:
        jit.Movd(Global(offset, SizeDword), jit.ReadSlotFloat(top));
        break;
    case Op_gstore64d:
    case Op_gstore64d_np:
        jit.Movq(Global(offset, SizeQword), jit.ReadSlotDouble(top));
        break;
    default:
        jit.Mov(Global(offset, SizeQword), jit.ReadAddressSlot(top));
        break;
    }
    bool keep = opcode >= Op_gstore8_np && opcode <= Op_gstoreptr_np;
    if (!keep)
        jit.Pop(1);
}

// A null object never becomes the this register, as in the interpreter: the
// stack is made exact first so that the error sees it as the interpreter
// does. The trap path does not continue, so it may take eax.
static JitOperand TestThisCandidate(VmJitX86& jit, int32_t depth)
{
    jit.ReadAddressSlot(jit.Depth(depth));
    jit.Synchronize(1);
    JitOperand reg = jit.ReadAddressSlot(jit.Depth(depth));
    jit.Test(reg, reg);
    jit.EmitTrapUnless(CondNotEqual, JitTrap_NullPointer);
    return reg;
}

bool VmJitX86::TranslateGlobalOrThis(uint32_t word)
{
    uint32_t opcode = WordOpcode(word);
    int64_t offset = WordUnsigned(word);
    if (opcode >= Op_gload8 && opcode <= Op_gloadadr) {
        LoadGlobal(*this, opcode, offset);
        return true;
    }
    if (opcode >= Op_gstore8 && opcode <= Op_gstoreptr_np) {
        StoreGlobal(*this, opcode, offset);
        return true;
    }
    switch (opcode) {
    case Op_loadthis: {
        TestThisCandidate(*this, 0);
        JitOperand reg = AcquireSlotGpr64W(Depth(0), true);
        Xchg(reg, R(RegRbp));
        return true;
    }
    case Op_loadthis_imm:
        Mov(R(RegRbp), TestThisCandidate(*this, WordSigned(word)));
        return true;
    case Op_pushthis:
    case Op_pushthis_adr:
        PushSlots(1, false);
        SetPendingAddress(JitOperand::Memory(RegRbp, 0, SizeNone));
        return true;
    case Op_popthis:
        Mov(R(RegRbp), ReadAddressSlot(Depth(0)));
        Pop(1);
        return true;
    default:
        return false;
    }
}

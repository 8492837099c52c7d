// Translators of the float and double words: SSE arithmetic on the SSE
// register cache, the local-operand forms, negation, square roots, the
// conversions and the compares that produce 0 or 1. A float lives in the low
// four bytes of its slot, a double in all eight. Compares follow the
// interpreter's reading of NaN: only "not equal" holds for an unordered pair,
// and a NaN is never zero. A conversion pops its slot and pushes it again at
// translation time, so the result gets a fresh register of its own file.
#include "script/jit/VmJitX86.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

static JitOperand ReadSse(VmJitX86& jit, int32_t slot, bool isDouble)
{
    return isDouble ? jit.ReadSlotDouble(slot) : jit.ReadSlotFloat(slot);
}

struct SseOp {
    uint8_t opcode; // ADD 58, MUL 59, SUB 5C, DIV 5E
    bool commutes;
};

static void EmitArithmetic(VmJitX86& jit, const JitOperand& dst, const JitOperand& src, uint8_t opcode, bool isDouble)
{
    jit.EmitSseOp(dst, src, opcode, isDouble ? 0xF2 : 0xF3);
}

// Two-operand arithmetic on depth 1 and the top. x + x with both slots
// copies of one register rebinds that register to depth 1 and adds it to
// itself.
static void Arithmetic(VmJitX86& jit, SseOp op, bool isDouble)
{
    JitOperand right = ReadSse(jit, jit.Depth(0), isDouble);
    JitOperand left = jit.sseCache.Lookup(jit.Depth(1), false);
    if (op.commutes && left == right && jit.sseCache.Rebind(right.reg, jit.Depth(1), jit.Depth(0))) {
        EmitArithmetic(jit, right, right, op.opcode, isDouble);
        jit.Pop(1);
        return;
    }
    left = jit.AcquireSlotXmmW(jit.Depth(1), true, isDouble);
    right = ReadSse(jit, jit.Depth(0), isDouble);
    EmitArithmetic(jit, left, right, op.opcode, isDouble);
    jit.Pop(1);
}

// lfadd ... lfdiv d, s: top op local s, and the top's register becomes
// local d's without a move; then the top is popped.
static void ArithmeticIntoLocal(VmJitX86& jit, uint32_t word, uint8_t opcode)
{
    int32_t d = jit.Depth(int32_t(WordByte1(word)));
    int32_t s = jit.Depth(int32_t(WordByte2(word)));
    JitOperand top = jit.AcquireSlotXmmW(jit.Depth(0), true, false);
    EmitArithmetic(jit, top, jit.ReadSlotFloat(s), opcode, false);
    if (d != jit.Depth(0)) {
        // A copy that local d still waits for is never needed; copies of
        // local d's old value are made now.
        jit.generalCache.aliases.Remove(d);
        jit.sseCache.aliases.Remove(d);
        jit.generalCache.Release(d, jit, false);
        jit.sseCache.Release(d, jit, false);
        if (!jit.sseCache.Rebind(top.reg, d, JitRegCache::kSlotFree))
            jit.Movss(jit.AcquireSlotXmmW(d, false, false), top);
    }
    jit.Pop(1);
}

// The sign bit flipped with XORPS. The mask is loaded into a scratch
// register first: the globals area is only 8-byte aligned, and XORPS faults
// on a memory operand that is not 16-byte aligned.
static void Negate(VmJitX86& jit, bool isDouble)
{
    JitOperand reg = jit.AcquireSlotXmmW(jit.Depth(0), true, isDouble);
    JitOperand mask = jit.sseCache.Acquire(JitRegCache::kSlotScratch, jit, isDouble ? AcquireDouble : 0);
    if (isDouble)
        jit.Movq(mask, JitOperand::Memory(RegRsi, jit.signMaskOffset + 16, SizeQword));
    else
        jit.Movd(mask, JitOperand::Memory(RegRsi, jit.signMaskOffset, SizeDword));
    jit.Xorps(reg, mask);
    jit.sseCache.Release(JitRegCache::kSlotScratch, jit, true);
}

// The top's integer register, then the slot again as a fresh SSE register.
static JitOperand IntToSse(VmJitX86& jit, bool isDouble, JitOperand* xmm)
{
    JitOperand value = jit.ReadSlotGpr(jit.Depth(0));
    jit.Pop(1);
    jit.PushSlots(1, false);
    *xmm = jit.AcquireSlotXmmW(jit.Depth(0), false, isDouble);
    return value;
}

// conv_uitof: the value zero-extended to 64 bits converts exactly once.
static void UnsignedToFloat(VmJitX86& jit)
{
    JitOperand xmm;
    JitOperand value = IntToSse(jit, false, &xmm);
    jit.generalCache.reservedMask |= value.RegisterMask();
    JitOperand wide = jit.generalCache.Acquire(JitRegCache::kSlotScratch, jit, AcquireWrite);
    jit.generalCache.reservedMask = 0;
    jit.Mov(R(AsReg32(wide.reg)), R(AsReg32(value.reg)));
    jit.Cvtsi2ss(xmm, R(AsReg64(wide.reg)));
    jit.generalCache.Release(JitRegCache::kSlotScratch, jit, true);
}

// conv_uitod: the signed conversion plus 2^32 from the table when the sign
// bit was set; the sum is exact in a double.
static void UnsignedToDouble(VmJitX86& jit)
{
    JitOperand xmm;
    JitOperand value = IntToSse(jit, true, &xmm);
    jit.Cvtsi2sd(xmm, R(AsReg32(value.reg)));
    jit.Push(R(AsReg64(value.reg)));
    jit.Shr(R(AsReg32(value.reg)), JitOperand::Immediate(31));
    jit.Addsd(xmm, JitOperand::Memory(RegRsi, AsReg64(value.reg), 8, jit.unsignedTableOffset + 8, SizeQword));
    jit.Pop(R(AsReg64(value.reg)));
}

static void Convert(VmJitX86& jit, uint32_t opcode)
{
    bool fromDouble = opcode == Op_conv_dtoi || opcode == Op_conv_dtof;
    JitOperand source = opcode == Op_conv_itof || opcode == Op_conv_itod ? jit.ReadSlotGpr(jit.Depth(0))
                                                                         : ReadSse(jit, jit.Depth(0), fromDouble);
    jit.Pop(1);
    jit.PushSlots(1, false);
    switch (opcode) {
    case Op_conv_itof:
        jit.Cvtsi2ss(jit.AcquireSlotXmmW(jit.Depth(0), false, false), source);
        return;
    case Op_conv_itod:
        jit.Cvtsi2sd(jit.AcquireSlotXmmW(jit.Depth(0), false, true), source);
        return;
    case Op_conv_ftoi:
        jit.Cvttss2si(jit.AcquireSlotGprW(jit.Depth(0), false), source);
        return;
    case Op_conv_dtoi:
        jit.Cvttsd2si(jit.AcquireSlotGprW(jit.Depth(0), false), source);
        return;
    case Op_conv_ftod:
        jit.Cvtss2sd(jit.AcquireSlotXmmW(jit.Depth(0), false, true), source);
        return;
    default:
        jit.Cvtsd2ss(jit.AcquireSlotXmmW(jit.Depth(0), false, false), source);
        return;
    }
}

static int32_t ShortJump(VmJitX86& jit, uint8_t opcode)
{
    jit.EmitInstructionByte(opcode);
    jit.EmitByte(0);
    return jit.code.size - 1;
}

// After UCOMISx: the slot receives 0 or 1 from the condition; an unordered
// compare then gives 0 for "equal" and 1 for "not equal".
static void SetCompareResult(VmJitX86& jit, int32_t condition)
{
    JitOperand reg = jit.AcquireSlotGprW(jit.Depth(0), false);
    JitOperand low = R(AsReg8(reg.reg));
    jit.Setcc(condition, low);
    jit.Movzx(reg, low);
    if (condition != CondEqual && condition != CondNotEqual)
        return;
    int32_t skip = ShortJump(jit, 0x7B);
    if (condition == CondEqual)
        jit.Xor(reg, reg);
    else
        jit.Mov(low, JitOperand::Immediate(1));
    jit.code.bytes[skip] = uint8_t(jit.code.size - (skip + 1));
}

// fcmpeq ... dcmpge. Followed in the same block by ibnz_p, the pair is one
// compare-and-branch and the branch word is consumed.
static void CompareValues(VmJitX86& jit, int32_t condition, bool isDouble)
{
    if (jit.nextIsPlain && WordOpcode(jit.translating->code[jit.wordIndex + 1]) == Op_ibnz_p) {
        int32_t branch = jit.wordIndex + 1;
        jit.wordIndex = branch;
        jit.EmitFloatCompareBranch(condition, isDouble, branch + 1 + WordSigned(jit.translating->code[branch]));
        return;
    }
    JitOperand b = ReadSse(jit, jit.Depth(0), isDouble);
    JitOperand a = ReadSse(jit, jit.Depth(1), isDouble);
    if (condition == CondLess || condition == CondLessEqual) {
        JitOperand swap = a;
        a = b;
        b = swap;
    }
    if (condition != CondEqual && condition != CondNotEqual)
        condition = condition == CondLess || condition == CondGreater ? CondAbove : CondAboveEqual;
    if (isDouble)
        jit.Ucomisd(a, b);
    else
        jit.Ucomiss(a, b);
    jit.Pop(2);
    jit.PushSlots(1, false);
    SetCompareResult(jit, condition);
}

static void CompareWithZero(VmJitX86& jit, bool isDouble, bool nonZero)
{
    jit.EmitCompareTopWithZero(isDouble);
    jit.sseCache.Release(JitRegCache::kSlotScratch, jit, true);
    jit.Pop(1);
    jit.PushSlots(1, false);
    SetCompareResult(jit, nonZero ? CondNotEqual : CondEqual);
}

bool VmJitX86::TranslateFloat(uint32_t word)
{
    static const struct {
        uint8_t opcode;
        int8_t condition;
    } kCompares[] = {
        {Op_fcmpeq, CondEqual}, {Op_fcmpne, CondNotEqual}, {Op_fcmplt, CondLess},
        {Op_fcmple, CondLessEqual}, {Op_fcmpgt, CondGreater}, {Op_fcmpge, CondGreaterEqual},
    };
    static const SseOp kAdd = {0x58, true}, kMul = {0x59, true}, kSub = {0x5C, false}, kDiv = {0x5E, false};
    uint32_t opcode = WordOpcode(word);
    for (const auto& compare : kCompares) {
        if (compare.opcode == opcode || compare.opcode + (Op_dcmpeq - Op_fcmpeq) == int32_t(opcode)) {
            CompareValues(*this, compare.condition, opcode >= Op_dcmpeq);
            return true;
        }
    }
    switch (opcode) {
    case Op_fadd: Arithmetic(*this, kAdd, false); return true;
    case Op_fsub: Arithmetic(*this, kSub, false); return true;
    case Op_fmul: Arithmetic(*this, kMul, false); return true;
    case Op_fdiv: Arithmetic(*this, kDiv, false); return true;
    case Op_dadd: Arithmetic(*this, kAdd, true); return true;
    case Op_dsub: Arithmetic(*this, kSub, true); return true;
    case Op_dmul: Arithmetic(*this, kMul, true); return true;
    case Op_ddiv: Arithmetic(*this, kDiv, true); return true;
    case Op_fadd_iconst:
        PushFloatConstant(float(WordSigned(word)));
        Arithmetic(*this, kAdd, false);
        return true;
    case Op_lfadd: ArithmeticIntoLocal(*this, word, kAdd.opcode); return true;
    case Op_lfsub: ArithmeticIntoLocal(*this, word, kSub.opcode); return true;
    case Op_lfmul: ArithmeticIntoLocal(*this, word, kMul.opcode); return true;
    case Op_lfdiv: ArithmeticIntoLocal(*this, word, kDiv.opcode); return true;
    case Op_lfadd_iconst:
        PushFloatConstant(float(WordByte3Signed(word)));
        ArithmeticIntoLocal(*this, MakeWord2(Op_lfadd, WordByte1(word) + 1, WordByte2(word) + 1), kAdd.opcode);
        return true;
    case Op_fneg: Negate(*this, false); return true;
    case Op_dneg: Negate(*this, true); return true;
    case Op_fsqrt:
    case Op_dsqrt: {
        JitOperand reg = AcquireSlotXmmW(Depth(0), true, opcode == Op_dsqrt);
        if (opcode == Op_dsqrt)
            Sqrtsd(reg, reg);
        else
            Sqrtss(reg, reg);
        return true;
    }
    case Op_conv_itof: case Op_conv_itod: case Op_conv_ftoi: case Op_conv_dtoi:
    case Op_conv_ftod: case Op_conv_dtof:
        Convert(*this, opcode);
        return true;
    case Op_conv_uitof: UnsignedToFloat(*this); return true;
    case Op_conv_uitod: UnsignedToDouble(*this); return true;
    case Op_conv_ftoui: EmitNativeCall(-2, false, false, false); return true;
    case Op_conv_dtoui: EmitNativeCall(-1, false, true, false); return true;
    case Op_fcmpz: CompareWithZero(*this, false, false); return true;
    case Op_fcmpnz: CompareWithZero(*this, false, true); return true;
    case Op_dcmpz: CompareWithZero(*this, true, false); return true;
    case Op_dcmpnz: CompareWithZero(*this, true, true); return true;
    default:
        return false;
    }
}

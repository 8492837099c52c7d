// Translators of the 32-bit integer words, of the 64-bit integer builtins
// the loop inlines and of the bit scans. The left operand is depth 1 (the top
// for unary words), taken as a dirty register with its value, so the result
// stays in it; the right operand is the top, read into a register. Results
// match the interpreter bit for bit: shifts mask their count to the width,
// the most negative dividend divided by -1 gives itself (remainder 0), and a
// bit scan of 0 gives the interpreter's fixed value.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

// A short forward jump whose 8-bit displacement LandShort fills in.
static int32_t ShortJump(VmJitX86& jit, uint8_t opcode)
{
    jit.EmitInstructionByte(opcode);
    jit.EmitByte(0);
    return jit.code.size - 1;
}

static void LandShort(VmJitX86& jit, int32_t at)
{
    if (at < jit.code.size)
        jit.code.bytes[at] = uint8_t(jit.code.size - (at + 1));
}

static int32_t Log2OfPower(int64_t value)
{
    if (value <= 0 || (value & (value - 1)) != 0)
        return -1;
    int32_t shift = 0;
    while ((int64_t(1) << shift) != value)
        shift++;
    return shift;
}

void VmJitX86::MultiplyRegister(const JitOperand& reg, int64_t value)
{
    if (value == 1)
        return;
    if (value == 0) {
        Xor(reg, reg);
        return;
    }
    int32_t shift = Log2OfPower(value);
    if (shift > 0)
        Shl(reg, JitOperand::Immediate(shift));
    else
        ImulImm(reg, reg, value);
}

// depth 1 as a dirty register of the width, then depth 0 read at it.
static void BinaryOperands(VmJitX86& jit, bool wide, JitOperand* left, JitOperand* right)
{
    *left = jit.AcquireSlotGpr(jit.Depth(1), true, true, wide);
    *right = wide ? jit.ReadSlotGpr64(jit.Depth(0)) : jit.ReadSlotGpr(jit.Depth(0));
}

static void Binary(VmJitX86& jit, AluOp op, bool wide)
{
    JitOperand left, right;
    BinaryOperands(jit, wide, &left, &right);
    jit.EmitAluOp(left, right, op);
    jit.Pop(1);
}

static void Multiply(VmJitX86& jit, bool wide)
{
    JitOperand left, right;
    BinaryOperands(jit, wide, &left, &right);
    jit.Imul(left, right);
    jit.Pop(1);
}

// Moves the value of register `from` into `to` by exchanging both registers
// and their cache bindings; the whole registers are exchanged so that a
// 64-bit value keeps its upper half.
static void ExchangeInto(VmJitX86& jit, int32_t to, int32_t from)
{
    jit.generalCache.SwapRegisters(to, from);
    jit.Xchg(R(AsReg64(to)), R(AsReg64(from)));
}

static JitOperand InView(int32_t reg, bool wide) { return R(wide ? AsReg64(reg) : AsReg32(reg)); }

// idiv, uidiv, imod, uimod: the dividend goes to EAX, EDX is saved when it
// holds a slot, and a divisor of -1 is answered without IDIV (the quotient is
// the negated dividend, the remainder 0). A zero divisor traps before the
// division, on the path that stores the frame's cached values, so the
// division itself never faults.
static void Divide(VmJitX86& jit, bool isSigned, bool remainder)
{
    JitOperand dividend = jit.AcquireSlotGprW(jit.Depth(1), true);
    JitOperand divisor = jit.ReadSlotGpr(jit.Depth(0));
    if (AsReg32(divisor.reg) == RegEax) {
        ExchangeInto(jit, RegEax, dividend.reg);
        divisor = R(AsReg32(dividend.reg));
        dividend = R(RegEax);
    }
    if (AsReg32(dividend.reg) != RegEax)
        ExchangeInto(jit, RegEax, dividend.reg);
    jit.Test(R(AsReg32(divisor.reg)), R(AsReg32(divisor.reg)));
    jit.EmitTrapUnless(CondNotEqual, JitTrap_DivideByZero);
    bool saveRdx = jit.generalCache.IsRegisterBound(RegEdx);
    if (saveRdx)
        jit.Push(R(RegRdx));
    JitOperand by = AsReg32(divisor.reg) == RegEdx && saveRdx ? JitOperand::Memory(RegRsp, 0, SizeDword)
                                                               : R(AsReg32(divisor.reg));
    int32_t normal = -1;
    int32_t done = -1;
    if (isSigned) {
        jit.Cmp(by, JitOperand::Immediate(-1));
        normal = ShortJump(jit, 0x75);
        if (remainder)
            jit.Xor(R(RegEax), R(RegEax));
        else
            jit.Neg(R(RegEax));
        done = ShortJump(jit, 0xEB);
        LandShort(jit, normal);
        jit.Cdq();
        jit.Idiv(by);
    } else {
        jit.Xor(R(RegEdx), R(RegEdx));
        jit.Div(by);
    }
    if (remainder)
        jit.Mov(R(RegEax), R(RegEdx));
    if (done >= 0)
        LandShort(jit, done);
    if (saveRdx)
        jit.Pop(R(RegRdx));
    jit.Pop(1);
}

// Shifts by the top: the count goes to ECX (the value first moves out of it
// when it sits there); the processor masks the count to 5 or 6 bits.
static void ShiftBySlot(VmJitX86& jit, int32_t digit, bool wide)
{
    JitOperand value = jit.AcquireSlotGpr(jit.Depth(1), true, true, wide);
    JitOperand count = jit.ReadSlotGpr(jit.Depth(0));
    if (AsReg32(value.reg) == RegEcx) {
        ExchangeInto(jit, RegEcx, count.reg);
        value = InView(count.reg, wide);
        count = R(RegEcx);
    }
    if (AsReg32(count.reg) != RegEcx) {
        ExchangeInto(jit, RegEcx, count.reg);
        count = R(RegEcx);
    }
    jit.EmitShift(value, R(RegCl), digit);
    jit.Pop(1);
}

// SETcc into the low byte of the register, zero-extended to 32 bits.
static void SetFlagValue(VmJitX86& jit, int32_t condition, const JitOperand& reg)
{
    jit.Setcc(condition, R(AsReg8(reg.reg)));
    jit.Movzx(R(AsReg32(reg.reg)), R(AsReg8(reg.reg)));
}

// CMP of depth 1 with depth 0; depth 1 receives 0 or 1 as a 32-bit value.
static void CompareSlots(VmJitX86& jit, int32_t condition, bool wide)
{
    JitOperand left, right;
    BinaryOperands(jit, wide, &left, &right);
    jit.Cmp(left, right);
    JitOperand result = jit.AcquireSlotGprW(jit.Depth(1), true);
    SetFlagValue(jit, condition, result);
    jit.Pop(1);
}

static void CompareTopWithZero(VmJitX86& jit, int32_t condition, bool wide)
{
    JitOperand reg = jit.AcquireSlotGpr(jit.Depth(0), true, true, wide);
    jit.Test(reg, reg);
    SetFlagValue(jit, condition, jit.AcquireSlotGprW(jit.Depth(0), true));
}

// pcmpeq, pcmpne, pcmpz, pcmpnz: the pointers stay, the result is pushed.
static void ComparePointers(VmJitX86& jit, int32_t condition, bool withZero)
{
    if (withZero) {
        JitOperand a = jit.ReadAddressSlot(jit.Depth(0));
        jit.Test(a, a);
    } else {
        JitOperand b = jit.ReadAddressSlot(jit.Depth(1));
        jit.Cmp(b, jit.ReadAddressSlot(jit.Depth(0)));
    }
    jit.PushSlots(1, false);
    SetFlagValue(jit, condition, jit.AcquireSlotGprW(jit.Depth(0), false));
}

static void Unary(VmJitX86& jit, int32_t digit, bool wide)
{
    jit.EmitGroup3(jit.AcquireSlotGpr(jit.Depth(0), true, true, wide), digit);
}

// Immediate forms on the top: the value stays in its register.
static void WithImmediate(VmJitX86& jit, uint32_t opcode, int32_t value)
{
    JitOperand reg = jit.AcquireSlotGprW(jit.Depth(0), true);
    JitOperand imm = JitOperand::Immediate(value);
    switch (opcode) {
    case Op_iadd_iconst:
        jit.AddConstant(reg, value);
        return;
    case Op_iand_iconst:
        jit.And(reg, imm);
        return;
    case Op_ior_iconst:
        jit.Or(reg, imm);
        return;
    case Op_ixor_iconst:
        jit.Xor(reg, imm);
        return;
    case Op_ishl_iconst:
        jit.Shl(reg, imm);
        return;
    case Op_ishr_iconst:
        jit.Shr(reg, imm);
        return;
    case Op_isar_iconst:
        jit.Sar(reg, imm);
        return;
    default:
        jit.MultiplyRegister(reg, value);
        return;
    }
}

// liadd, lisub: local d := top + local s (top - local s); the top is popped.
// A top that only aliases local d is dropped and local d computes in place.
static void AddToLocal(VmJitX86& jit, uint32_t word, bool subtract)
{
    int32_t d = int32_t(WordByte1(word));
    int32_t s = int32_t(WordByte2(word));
    AluOp op = subtract ? kAluSub : kAluAdd;
    const int32_t* source = jit.generalCache.aliases.FindValue(jit.Depth(0));
    if (d != 0 && s != 0 && source && *source == jit.Depth(d)) {
        jit.generalCache.aliases.Remove(jit.Depth(0));
        JitOperand target = jit.AcquireSlotGprW(jit.Depth(d), true);
        jit.EmitAluOp(target, jit.ReadSlotGpr(jit.Depth(s)), op);
        jit.Pop(1);
        return;
    }
    JitOperand top = jit.AcquireSlotGprW(jit.Depth(0), true);
    jit.EmitAluOp(top, jit.ReadSlotGpr(jit.Depth(s)), op);
    if (d != 0) {
        JitOperand target = jit.AcquireSlotGprW(jit.Depth(d), false);
        jit.Mov(target, top);
    }
    jit.Pop(1);
}

// liadd_iconst d, s, v: local d := local s + v; nothing is pushed or popped.
static void AddConstantToLocal(VmJitX86& jit, uint32_t word)
{
    int32_t d = int32_t(WordByte1(word));
    int32_t s = int32_t(WordByte2(word));
    int32_t v = WordByte3Signed(word);
    if (d == s) {
        jit.AddConstant(jit.AcquireSlotGprW(jit.Depth(d), true), v);
        return;
    }
    JitOperand from = jit.ReadSlotGpr(jit.Depth(s));
    JitOperand target = jit.AcquireSlotGprW(jit.Depth(d), false);
    jit.Mov(target, from);
    jit.AddConstant(target, v);
}

static void ConvertPointerToBool(VmJitX86& jit)
{
    if (jit.pendingAddressSlot == jit.Depth(0))
        jit.MaterializePendingAddress();
    CompareTopWithZero(jit, CondNotEqual, true);
}

bool VmJitX86::TranslateInteger(uint32_t word)
{
    static const struct {
        uint8_t opcode;
        int8_t condition;
    } kCompares[] = {
        {Op_icmpeq, CondEqual},   {Op_icmpne, CondNotEqual},     {Op_icmplt, CondLess},
        {Op_icmple, CondLessEqual}, {Op_icmpgt, CondGreater},    {Op_icmpge, CondGreaterEqual},
        {Op_uicmplt, CondBelow},  {Op_uicmple, CondBelowEqual},  {Op_uicmpgt, CondAbove},
        {Op_uicmpge, CondAboveEqual},
    };
    uint32_t opcode = WordOpcode(word);
    for (const auto& compare : kCompares)
        if (compare.opcode == opcode) {
            CompareSlots(*this, compare.condition, false);
            return true;
        }
    switch (opcode) {
    case Op_iadd: Binary(*this, kAluAdd, false); return true;
    case Op_isub: Binary(*this, kAluSub, false); return true;
    case Op_iand: Binary(*this, kAluAnd, false); return true;
    case Op_ior: Binary(*this, kAluOr, false); return true;
    case Op_ixor: Binary(*this, kAluXor, false); return true;
    case Op_imul: Multiply(*this, false); return true;
    case Op_idiv: Divide(*this, true, false); return true;
    case Op_imod: Divide(*this, true, true); return true;
    case Op_uidiv: Divide(*this, false, false); return true;
    case Op_uimod: Divide(*this, false, true); return true;
    case Op_ishl: ShiftBySlot(*this, 4, false); return true;
    case Op_ishr: ShiftBySlot(*this, 5, false); return true;
    case Op_isar: ShiftBySlot(*this, 7, false); return true;
    case Op_iadd_iconst: case Op_iand_iconst: case Op_ior_iconst: case Op_ixor_iconst:
    case Op_ishl_iconst: case Op_ishr_iconst: case Op_isar_iconst: case Op_imul_iconst:
        WithImmediate(*this, opcode, WordSigned(word));
        return true;
    case Op_ineg: Unary(*this, 3, false); return true;
    case Op_inot: Unary(*this, 2, false); return true;
    case Op_conv_itos:
    case Op_conv_itosb: {
        JitOperand reg = AcquireSlotGprW(Depth(0), true);
        Movsx(reg, R(opcode == Op_conv_itos ? AsReg16(reg.reg) : AsReg8(reg.reg)));
        return true;
    }
    case Op_liadd: AddToLocal(*this, word, false); return true;
    case Op_lisub: AddToLocal(*this, word, true); return true;
    case Op_liadd_iconst: AddConstantToLocal(*this, word); return true;
    case Op_icmpz: CompareTopWithZero(*this, CondEqual, false); return true;
    case Op_icmpnz: CompareTopWithZero(*this, CondNotEqual, false); return true;
    case Op_pcmpeq: ComparePointers(*this, CondEqual, false); return true;
    case Op_pcmpne: ComparePointers(*this, CondNotEqual, false); return true;
    case Op_pcmpz: ComparePointers(*this, CondEqual, true); return true;
    case Op_pcmpnz: ComparePointers(*this, CondNotEqual, true); return true;
    case Op_conv_ptob: ConvertPointerToBool(*this); return true;
    default:
        return false;
    }
}

// *BSF ... *BSRL: the processor leaves the result of a scan of 0 undefined,
// so a zero source (ZF set) loads the interpreter's value instead.
static void BitScan(VmJitX86& jit, bool reverse, bool wide)
{
    JitOperand reg = jit.AcquireSlotGpr(jit.Depth(0), true, true, wide);
    if (reverse)
        jit.Bsr(reg, reg);
    else
        jit.Bsf(reg, reg);
    int32_t found = ShortJump(jit, 0x75);
    jit.Mov(R(AsReg32(reg.reg)), JitOperand::Immediate(reverse ? -1 : (wide ? 64 : 32)));
    LandShort(jit, found);
    jit.AcquireSlotGprW(jit.Depth(0), true);
}

// The builtin's 64-bit value narrowed to its low half. The register's upper
// half is cleared, so a later 64-bit use of it as an index stays exact.
static void LongToInt(VmJitX86& jit)
{
    int32_t entry = jit.generalCache.Find(jit.Depth(0), false);
    bool wasWide = entry >= 0 && jit.generalCache.entries[entry].wide;
    JitOperand reg = jit.AcquireSlotGprW(jit.Depth(0), true);
    if (wasWide)
        jit.Mov(reg, reg);
}

bool VmJitX86::TranslateIntegerBuiltin(int32_t builtin)
{
    static const struct {
        int16_t builtin;
        int8_t condition;
    } kCompares[] = {
        {Builtin_LCMPEQ, CondEqual},   {Builtin_LCMPNE, CondNotEqual},       {Builtin_LCMPLT, CondLess},
        {Builtin_ULCMPLT, CondBelow},  {Builtin_LCMPLE, CondLessEqual},      {Builtin_ULCMPLE, CondBelowEqual},
        {Builtin_LCMPGT, CondGreater}, {Builtin_ULCMPGT, CondAbove},         {Builtin_LCMPGE, CondGreaterEqual},
        {Builtin_ULCMPGE, CondAboveEqual},
    };
    for (const auto& compare : kCompares)
        if (compare.builtin == builtin) {
            CompareSlots(*this, compare.condition, true);
            return true;
        }
    switch (builtin) {
    case Builtin_LADD: Binary(*this, kAluAdd, true); return true;
    case Builtin_LSUB: Binary(*this, kAluSub, true); return true;
    case Builtin_LAND: Binary(*this, kAluAnd, true); return true;
    case Builtin_LOR: Binary(*this, kAluOr, true); return true;
    case Builtin_LXOR: Binary(*this, kAluXor, true); return true;
    case Builtin_LMUL: Multiply(*this, true); return true;
    case Builtin_LSHL: ShiftBySlot(*this, 4, true); return true;
    case Builtin_LSHR: ShiftBySlot(*this, 5, true); return true;
    case Builtin_LSAR: ShiftBySlot(*this, 7, true); return true;
    case Builtin_LNEG: Unary(*this, 3, true); return true;
    case Builtin_LNOT: Unary(*this, 2, true); return true;
    case Builtin_LCMPZ: CompareTopWithZero(*this, CondEqual, true); return true;
    case Builtin_LCMPNZ: CompareTopWithZero(*this, CondNotEqual, true); return true;
    case Builtin_CONV_LTOI: LongToInt(*this); return true;
    case Builtin_CONV_ITOL: {
        JitOperand reg = AcquireSlotGpr(Depth(0), true, true, true);
        Movsxd(reg, R(AsReg32(reg.reg)));
        return true;
    }
    case Builtin_CONV_UITOL: {
        JitOperand reg = AcquireSlotGpr(Depth(0), true, true, true);
        Mov(R(AsReg32(reg.reg)), R(AsReg32(reg.reg)));
        return true;
    }
    case Builtin_BSF: BitScan(*this, false, false); return true;
    case Builtin_BSR: BitScan(*this, true, false); return true;
    case Builtin_BSFL: BitScan(*this, false, true); return true;
    case Builtin_BSRL: BitScan(*this, true, true); return true;
    case Builtin_POPCNT:
    case Builtin_POPCNTL: {
        if (!JitHasPopcnt())
            return false;
        JitOperand reg = AcquireSlotGpr(Depth(0), true, true, builtin == Builtin_POPCNTL);
        Popcnt(reg, reg);
        AcquireSlotGprW(Depth(0), true);
        return true;
    }
    case Builtin_BSWAP:
    case Builtin_BSWAPL:
        Bswap(AcquireSlotGpr(Depth(0), true, true, builtin == Builtin_BSWAPL));
        return true;
    default:
        return false;
    }
}

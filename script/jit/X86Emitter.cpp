#include "script/jit/X86Emitter.h"

#include "Core/Base/FatalError.h"

int32_t JitConditionCode(int32_t condition)
{
    static const int8_t kCodes[] = {-1, 0x4, 0x5, 0xC, 0xE, 0xF, 0xD, 0x2, 0x6, 0x7, 0x3, 0xA, 0xB};
    if (condition < 0 || condition >= int32_t(sizeof kCodes))
        return -1;
    return kCodes[condition];
}

static bool FitsInt8(int64_t value)
{
    return value >= -128 && value <= 127;
}

// Only the debug checks call this; release builds compile them away.
[[maybe_unused]] static bool FitsInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

static bool IsReg64Register(const JitOperand& op)
{
    return op.IsRegister() && op.reg >= Reg64 && op.reg < RegXmm;
}

static bool IsXmmOperand(const JitOperand& op)
{
    return op.IsRegister() && IsXmmRegister(op.reg);
}

// A register number whose hardware number needs a REX extension bit.
static bool IsHighRegister(int32_t reg)
{
    return reg >= 0 && reg < RegNone && (reg & 8) != 0;
}

static bool UsesHighRegister(const JitOperand& op)
{
    return IsHighRegister(op.reg) || (op.IsMemory() && IsHighRegister(op.index));
}

// The operation width: a register destination decides; for a memory
// destination a register source does, else the memory's own size.
static int32_t OperationSize(const JitOperand& dst, const JitOperand& src)
{
    if (dst.IsRegister())
        return dst.Size();
    if (src.IsRegister())
        return src.Size();
    return dst.Size();
}

static uint8_t ScaleBits(int32_t scale)
{
    switch (scale) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        ASSERT(scale == 1);
        return 0;
    }
}

void X86Emitter::BeforeInstruction(int32_t)
{
}

void X86Emitter::StartInstruction(int32_t flags)
{
    BeforeInstruction(flags);
    lastInstructionStart = code.size;
    rexPosition = -1;
}

// ---- Raw writers ----

void X86Emitter::EmitByte(uint8_t b)
{
    code.Append(&b, 1);
}

void X86Emitter::EmitImm16(int64_t value)
{
    uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    code.Append(bytes, 2);
}

void X86Emitter::EmitImm32(int64_t value)
{
    uint8_t bytes[4];
    for (int32_t i = 0; i < 4; i++)
        bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    code.Append(bytes, 4);
}

void X86Emitter::EmitImm64(int64_t value)
{
    uint8_t bytes[8];
    for (int32_t i = 0; i < 8; i++)
        bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    code.Append(bytes, 8);
}

// Byte operands take 8 bits, word operands 16, dword and qword 32 (the
// processor sign-extends them for qword).
void X86Emitter::EmitImmediate(int64_t value, int32_t size)
{
    if (size == SizeByte) {
        EmitByte(uint8_t(value));
    } else if (size == SizeWord) {
        EmitImm16(value);
    } else {
        ASSERT(FitsInt32(value) || (value >= 0 && value <= int64_t(UINT32_MAX) && size != SizeQword));
        EmitImm32(value);
    }
}

void X86Emitter::EmitOperandPrefix(int32_t size)
{
    if (size == SizeWord)
        EmitByte(0x66);
}

void X86Emitter::EmitRexWide(bool wide, const JitOperand& a, const JitOperand& b)
{
    if (!wide && !UsesHighRegister(a) && !UsesHighRegister(b))
        return;
    rexPosition = code.size;
    EmitByte(wide ? 0x48 : 0x40);
}

// R, X and B into the current instruction's REX byte (none is written once
// the buffer has failed).
void X86Emitter::AddRexBits(uint8_t bits)
{
    if (bits != 0 && rexPosition >= 0 && rexPosition < code.size)
        code.bytes[rexPosition] |= bits;
}

// The forms that add the register to the opcode (B8 + r, 90 + r, C8 + r)
// have no ModRM: the register's extension bit goes in REX.B.
void X86Emitter::EmitRexForOpcodeRegister(const JitOperand& reg)
{
    EmitRex(reg, JitOperand());
    AddRexBits((reg.reg & 8) ? 1 : 0);
    rexPosition = -1;
}

// W for a 64-bit general register or a memory operand that says qword; the
// base register of an address says nothing about the width.
void X86Emitter::EmitRex(const JitOperand& a, const JitOperand& b)
{
    bool wide = IsReg64Register(a) || IsReg64Register(b) || (a.IsMemory() && a.size == SizeQword) ||
                (b.IsMemory() && b.size == SizeQword);
    EmitRexWide(wide, a, b);
}

// ModRM, SIB and displacement of one operand, with the REX bits they need.
struct ModRmBytes {
    uint8_t bytes[6];
    int32_t count = 0;
    int32_t dispBytes = 0;
    uint8_t rexBits = 0;
};

static void EncodeRegisterForm(int32_t reg, int32_t rm, ModRmBytes& out)
{
    if (reg & 8)
        out.rexBits |= 4;
    if (rm & 8)
        out.rexBits |= 1;
    out.bytes[out.count++] = uint8_t(0xC0 | (reg & 7) << 3 | (rm & 7));
}

// SIB with the operand's index (100 = none) over the base bits.
static void EncodeSib(const JitOperand& operand, int32_t baseBits, ModRmBytes& out)
{
    int32_t index = operand.index;
    ASSERT(index == RegNone || (index & 15) != 4);
    int32_t indexBits = index == RegNone ? 4 : (index & 7);
    uint8_t scale = index == RegNone ? 0 : ScaleBits(operand.scale);
    if (index != RegNone && (index & 8))
        out.rexBits |= 2;
    out.bytes[out.count++] = uint8_t(scale << 6 | indexBits << 3 | baseBits);
}

static void EncodeMemoryForm(int32_t regField, const JitOperand& operand, ModRmBytes& out)
{
    int32_t base = operand.reg;
    ASSERT(FitsInt32(operand.disp));
    if (regField & 8)
        out.rexBits |= 4;
    uint8_t reg = uint8_t((regField & 7) << 3);
    if (base == RegNone) {
        // No base: SIB with base 101 and a disp32. Without an index this is
        // the absolute form; r/m 101 alone would be RIP-relative.
        out.bytes[out.count++] = uint8_t(0x04 | reg);
        EncodeSib(operand, 5, out);
        out.dispBytes = 4;
        return;
    }
    // rbp and r13 as a base have no mod 00 form: they take a zero disp8.
    uint8_t mod = 0x80;
    out.dispBytes = 4;
    if (operand.disp == 0 && (base & 7) != 5) {
        mod = 0x00;
        out.dispBytes = 0;
    } else if (FitsInt8(operand.disp)) {
        mod = 0x40;
        out.dispBytes = 1;
    }
    if (base & 8)
        out.rexBits |= 1;
    // rsp and r12 as a base need a SIB.
    if (operand.index != RegNone || (base & 7) == 4) {
        out.bytes[out.count++] = uint8_t(mod | reg | 4);
        EncodeSib(operand, base & 7, out);
    } else {
        out.bytes[out.count++] = uint8_t(mod | reg | (base & 7));
    }
}

void X86Emitter::EmitModRm(int32_t regField, const JitOperand& operand, int32_t shift)
{
    ModRmBytes out;
    if (!operand.IsRegister())
        EncodeMemoryForm(regField, operand, out);
    else if (shift == 3)
        EncodeRegisterForm(regField, operand.reg, out);
    else
        EncodeRegisterForm(operand.reg, regField, out);
    ASSERT(out.rexBits == 0 || rexPosition >= 0);
    AddRexBits(out.rexBits);
    rexPosition = -1;
    code.Append(out.bytes, out.count);
    if (out.dispBytes == 1)
        EmitByte(uint8_t(operand.disp));
    else if (out.dispBytes == 4)
        EmitImm32(operand.disp);
}

void X86Emitter::Align(int32_t alignment, bool oneByteNops)
{
    static const uint8_t kNops[9][9] = {
        {0x90},
        {0x66, 0x90},
        {0x0F, 0x1F, 0x00},
        {0x0F, 0x1F, 0x40, 0x00},
        {0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
        {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
        {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    ASSERT(alignment > 0 && (alignment & (alignment - 1)) == 0);
    int32_t pad = -code.size & (alignment - 1);
    if (oneByteNops) {
        for (int32_t i = 0; i < pad; i++)
            EmitByte(0x90);
        return;
    }
    for (; pad >= 9; pad -= 9)
        code.Append(kNops[8], 9);
    if (pad > 0)
        code.Append(kNops[pad - 1], pad);
}

// ---- Instruction starts ----

void X86Emitter::EmitInstructionByte(uint8_t b)
{
    StartInstruction(0);
    EmitByte(b);
}

void X86Emitter::BeginInstruction()
{
    StartInstruction(0);
}

void X86Emitter::EmitBoundaryByte(uint8_t b)
{
    StartInstruction(1);
    EmitByte(b);
}

void X86Emitter::BeginBoundary()
{
    StartInstruction(1);
}

// ---- Integer operations ----

void X86Emitter::EmitAluOp(const JitOperand& dst, const JitOperand& src, AluOp op)
{
    StartInstruction(0);
    int32_t size = OperationSize(dst, src);
    bool isByte = size == SizeByte;
    EmitOperandPrefix(size);
    if (src.IsImmediate()) {
        int64_t value = src.disp;
        bool small = FitsInt8(value);
        if (dst.IsRegister() && dst.reg == RegAl) {
            EmitByte(uint8_t(op.op + 3));
            EmitByte(uint8_t(value));
            return;
        }
        if (dst.IsRegister() && (dst.reg == RegEax || dst.reg == RegAx) && !small) {
            EmitByte(uint8_t(op.op + 4));
            EmitImmediate(value, size);
            return;
        }
        EmitRex(dst, JitOperand());
        EmitByte(isByte ? 0x80 : small ? 0x83 : 0x81);
        EmitModRm(op.digit, dst, 3);
        if (isByte || small)
            EmitByte(uint8_t(value));
        else
            EmitImmediate(value, size);
        return;
    }
    EmitRex(dst, src);
    if (src.IsRegister()) {
        EmitByte(uint8_t(isByte ? op.op - 1 : op.op));
        EmitModRm(src.reg, dst, 3);
    } else {
        EmitByte(uint8_t(isByte ? op.op + 1 : op.op + 2));
        EmitModRm(dst.reg, src, 3);
    }
}

// ADD and SUB of +-1 become INC or DEC.
void X86Emitter::EmitAddOrSub(const JitOperand& dst, const JitOperand& src, AluOp op, int64_t sign)
{
    if (src.IsImmediate() && (src.disp == 1 || src.disp == -1))
        EmitIncDec(dst, src.disp * sign == 1 ? 0 : 1);
    else
        EmitAluOp(dst, src, op);
}

void X86Emitter::Add(const JitOperand& dst, const JitOperand& src)
{
    EmitAddOrSub(dst, src, kAluAdd, 1);
}

void X86Emitter::Sub(const JitOperand& dst, const JitOperand& src)
{
    EmitAddOrSub(dst, src, kAluSub, -1);
}

// The one-operand forms: opcode (byteOpcode for a byte operand) /digit.
void X86Emitter::EmitUnary(const JitOperand& dst, uint8_t byteOpcode, uint8_t opcode, int32_t digit)
{
    StartInstruction(0);
    int32_t size = dst.Size();
    EmitOperandPrefix(size);
    EmitRex(dst, JitOperand());
    EmitByte(size == SizeByte ? byteOpcode : opcode);
    EmitModRm(digit, dst, 3);
}

void X86Emitter::EmitIncDec(const JitOperand& dst, int32_t digit)
{
    EmitUnary(dst, 0xFE, 0xFF, digit);
}

void X86Emitter::Inc(const JitOperand& dst)
{
    EmitIncDec(dst, 0);
}

void X86Emitter::Dec(const JitOperand& dst)
{
    EmitIncDec(dst, 1);
}

void X86Emitter::EmitGroup3(const JitOperand& dst, int32_t digit)
{
    EmitUnary(dst, 0xF6, 0xF7, digit);
}

// prefix (when not 0), REX, 0F op2 with reg = dst: the two-byte opcodes
// whose destination is a register.
void X86Emitter::EmitRegOp(const JitOperand& dst, const JitOperand& src, uint8_t prefix, uint8_t op1, uint8_t op2)
{
    StartInstruction(0);
    EmitOperandPrefix(dst.Size());
    if (prefix)
        EmitByte(prefix);
    EmitRex(dst, src);
    EmitByte(op1);
    EmitByte(op2);
    EmitModRm(dst.reg, src, 3);
}

void X86Emitter::Imul(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0, 0x0F, 0xAF);
}

void X86Emitter::ImulImm(const JitOperand& dst, const JitOperand& src, int64_t value)
{
    StartInstruction(0);
    int32_t size = dst.Size();
    EmitOperandPrefix(size);
    EmitRex(dst, src);
    bool small = FitsInt8(value);
    EmitByte(small ? 0x6B : 0x69);
    EmitModRm(dst.reg, src, 3);
    if (small)
        EmitByte(uint8_t(value));
    else
        EmitImmediate(value, size);
}

void X86Emitter::EmitShiftBody(const JitOperand& dst, const JitOperand& count, int32_t digit)
{
    int32_t size = dst.Size();
    bool isByte = size == SizeByte;
    EmitOperandPrefix(size);
    EmitRex(dst, JitOperand());
    if (count.IsRegister()) {
        ASSERT((count.reg & 15) == 1);
        EmitByte(isByte ? 0xD2 : 0xD3);
        EmitModRm(digit, dst, 3);
    } else if (count.disp == 1) {
        EmitByte(isByte ? 0xD0 : 0xD1);
        EmitModRm(digit, dst, 3);
    } else {
        EmitByte(isByte ? 0xC0 : 0xC1);
        EmitModRm(digit, dst, 3);
        EmitByte(uint8_t(count.disp));
    }
}

void X86Emitter::EmitShift(const JitOperand& dst, const JitOperand& count, int32_t digit)
{
    StartInstruction(0);
    EmitShiftBody(dst, count, digit);
}

// A shift left by one is ADD r, r; a memory operand cannot be added to
// itself and keeps the shift form.
void X86Emitter::Shl(const JitOperand& dst, const JitOperand& count)
{
    if (count.IsImmediate() && count.disp == 1 && dst.IsRegister())
        Add(dst, dst);
    else
        EmitShift(dst, count, 4);
}

void X86Emitter::Test(const JitOperand& a, const JitOperand& b)
{
    StartInstruction(0);
    int32_t size = OperationSize(a, b);
    bool isByte = size == SizeByte;
    EmitOperandPrefix(size);
    if (b.IsRegister()) {
        EmitRex(a, b);
        EmitByte(isByte ? 0x84 : 0x85);
        EmitModRm(b.reg, a, 3);
        return;
    }
    if (a.IsRegister() && a.reg == RegAl) {
        EmitByte(0xA8);
        EmitByte(uint8_t(b.disp));
        return;
    }
    if (a.IsRegister() && (a.reg == RegEax || a.reg == RegAx)) {
        EmitByte(0xA9);
        EmitImmediate(b.disp, size);
        return;
    }
    EmitRex(a, JitOperand());
    EmitByte(isByte ? 0xF6 : 0xF7);
    EmitModRm(0, a, 3);
    EmitImmediate(b.disp, size);
}

void X86Emitter::Setcc(int32_t condition, const JitOperand& dst)
{
    int32_t cc = JitConditionCode(condition);
    ASSERT(cc >= 0);
    StartInstruction(0);
    EmitRex(dst, JitOperand());
    EmitByte(0x0F);
    EmitByte(uint8_t(0x90 + (cc & 15)));
    EmitModRm(0, dst, 3);
}

static bool IsDwordOperand(const JitOperand& op)
{
    if (op.IsRegister())
        return op.reg >= 0 && op.reg < Reg16;
    return op.IsMemory() && op.size == SizeDword;
}

static bool IsXmmClass(const JitOperand& op)
{
    if (op.IsRegister())
        return IsXmmRegister(op.reg);
    return op.IsMemory() && op.Size() == SizeXmm;
}

void X86Emitter::Mov(const JitOperand& dst, const JitOperand& src)
{
    if (signExtend && dst.IsRegister() && IsDwordOperand(dst) && IsDwordOperand(src)) {
        Movsxd(JitOperand::Register(AsReg64(dst.reg)), src);
        return;
    }
    JitOperand target = dst;
    // Writing a 32-bit register clears the upper half, so a constant that
    // fits 32 unsigned bits needs no REX.W and no 64-bit immediate.
    if (IsReg64Register(dst) && src.IsImmediate() && src.disp >= 0 && src.disp <= int64_t(UINT32_MAX))
        target = JitOperand::Register(AsReg32(dst.reg));
    if (IsXmmOperand(target) || IsXmmOperand(src)) {
        if (IsXmmClass(target) && IsXmmClass(src))
            Movss(target, src);
        else
            Movd(target, src);
        return;
    }
    StartInstruction(0);
    EmitMovBody(target, src);
}

void X86Emitter::EmitMovBody(const JitOperand& dst, const JitOperand& src)
{
    int32_t size = OperationSize(dst, src);
    bool isByte = size == SizeByte;
    EmitOperandPrefix(size);
    if (dst.IsRegister() && src.IsImmediate()) {
        EmitRexForOpcodeRegister(dst);
        EmitByte(uint8_t((isByte ? 0xB0 : 0xB8) + (dst.reg & 7)));
        if (size == SizeQword)
            EmitImm64(src.disp);
        else
            EmitImmediate(src.disp, size);
        return;
    }
    if (dst.IsMemory() && src.IsImmediate()) {
        EmitRex(dst, JitOperand());
        EmitByte(isByte ? 0xC6 : 0xC7);
        EmitModRm(0, dst, 3);
        EmitImmediate(src.disp, size);
        return;
    }
    EmitRex(dst, src);
    if (src.IsRegister()) {
        EmitByte(isByte ? 0x88 : 0x89);
        EmitModRm(src.reg, dst, 3);
    } else {
        EmitByte(isByte ? 0x8A : 0x8B);
        EmitModRm(dst.reg, src, 3);
    }
}

void X86Emitter::Movsx(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0, 0x0F, src.Size() == SizeByte ? 0xBE : 0xBF);
}

void X86Emitter::Movzx(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0, 0x0F, src.Size() == SizeByte ? 0xB6 : 0xB7);
}

void X86Emitter::Movsxd(const JitOperand& dst, const JitOperand& src)
{
    JitOperand target = JitOperand::Register(AsReg64(dst.reg));
    StartInstruction(0);
    EmitRex(target, src);
    EmitByte(0x63);
    EmitModRm(target.reg, src, 3);
}

void X86Emitter::Lea(const JitOperand& dst, const JitOperand& address)
{
    JitOperand target = JitOperand::Register(AsReg64(dst.reg));
    if (address.reg != RegNone && address.index == RegNone && address.disp == 0) {
        Mov(target, JitOperand::Register(AsReg64(address.reg)));
        return;
    }
    if (address.reg == RegNone && address.index == RegNone) {
        Mov(target, JitOperand::Immediate(address.disp));
        return;
    }
    StartInstruction(0);
    EmitRexWide(true, target, address);
    EmitByte(0x8D);
    EmitModRm(target.reg, address, 3);
}

void X86Emitter::Xchg(const JitOperand& a, const JitOperand& b)
{
    StartInstruction(0);
    int32_t size = OperationSize(a, b);
    EmitOperandPrefix(size);
    // XCHG eax, eax as 90 would be a NOP that keeps the upper half.
    bool aIsEax = a.IsRegister() && a.reg == RegEax;
    bool bIsEax = b.IsRegister() && b.reg == RegEax;
    if (a.IsRegister() && b.IsRegister() && aIsEax != bIsEax) {
        const JitOperand& other = aIsEax ? b : a;
        EmitRexForOpcodeRegister(other);
        EmitByte(uint8_t(0x90 + (other.reg & 7)));
        return;
    }
    const JitOperand& rm = b.IsRegister() ? a : b;
    const JitOperand& reg = b.IsRegister() ? b : a;
    EmitRex(rm, reg);
    EmitByte(size == SizeByte ? 0x86 : 0x87);
    EmitModRm(reg.reg, rm, 3);
}

void X86Emitter::LockXadd(const JitOperand& dst, const JitOperand& src)
{
    StartInstruction(0);
    int32_t size = OperationSize(dst, src);
    EmitByte(0xF0);
    EmitOperandPrefix(size);
    EmitRex(dst, src);
    EmitByte(0x0F);
    EmitByte(size == SizeByte ? 0xC0 : 0xC1);
    EmitModRm(src.reg, dst, 3);
}

void X86Emitter::Bsf(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0, 0x0F, 0xBC);
}

void X86Emitter::Bsr(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0, 0x0F, 0xBD);
}

void X86Emitter::Popcnt(const JitOperand& dst, const JitOperand& src)
{
    EmitRegOp(dst, src, 0xF3, 0x0F, 0xB8);
}

void X86Emitter::Bswap(const JitOperand& reg)
{
    StartInstruction(0);
    EmitRexForOpcodeRegister(reg);
    EmitByte(0x0F);
    EmitByte(uint8_t(0xC8 + (reg.reg & 7)));
}

void X86Emitter::Cdq()
{
    EmitInstructionByte(0x99);
}

void X86Emitter::Push(const JitOperand& reg)
{
    StartInstruction(0);
    if (reg.reg & 8)
        EmitByte(0x41);
    EmitByte(uint8_t(0x50 + (reg.reg & 7)));
}

void X86Emitter::Pop(const JitOperand& reg)
{
    StartInstruction(0);
    if (reg.reg & 8)
        EmitByte(0x41);
    EmitByte(uint8_t(0x58 + (reg.reg & 7)));
}

void X86Emitter::Ret()
{
    EmitInstructionByte(0xC3);
}

void X86Emitter::Int3()
{
    EmitInstructionByte(0xCC);
}

void X86Emitter::EmitTrapIfNonZero()
{
    Test(kJitRegisters[RegRax], kJitRegisters[RegRax]);
    EmitByte(0x74);
    EmitByte(0x01);
    EmitByte(0xCC);
}

// ---- SSE ----

void X86Emitter::EmitSseBody(const JitOperand& dst, const JitOperand& src, uint8_t opcode, uint8_t prefix, bool wide)
{
    if (prefix)
        EmitByte(prefix);
    EmitRexWide(wide, dst, src);
    EmitByte(0x0F);
    EmitByte(opcode);
    EmitModRm(dst.reg, src, 3);
}

// REX.W only from a 64-bit general operand: the integer side of the
// conversions (a register, or a qword memory source of CVTSI2Sx).
void X86Emitter::EmitSseOp(const JitOperand& dst, const JitOperand& src, uint8_t opcode, uint8_t prefix)
{
    bool wide = IsReg64Register(dst) || IsReg64Register(src) ||
                (opcode == 0x2A && src.IsMemory() && src.size == SizeQword);
    StartInstruction(0);
    EmitSseBody(dst, src, opcode, prefix, wide);
}

void X86Emitter::EmitSseMove(const JitOperand& dst, const JitOperand& src, uint8_t prefix)
{
    StartInstruction(0);
    if (dst.IsMemory())
        EmitSseBody(src, dst, 0x11, prefix, false);
    else
        EmitSseBody(dst, src, 0x10, prefix, false);
}

void X86Emitter::EmitSseTransfer(const JitOperand& dst, const JitOperand& src, uint8_t prefixRegister,
                                 uint8_t prefixMemory, uint8_t opLoad, uint8_t opStore)
{
    StartInstruction(0);
    uint8_t prefix = dst.IsRegister() ? prefixRegister : prefixMemory;
    bool wide = IsReg64Register(dst) || IsReg64Register(src);
    if (IsXmmOperand(dst))
        EmitSseBody(dst, src, opLoad, prefix, wide);
    else
        EmitSseBody(src, dst, opStore, prefix, wide);
}

void X86Emitter::Movd(const JitOperand& dst, const JitOperand& src)
{
    EmitSseTransfer(dst, src, 0x66, 0x66, 0x6E, 0x7E);
}

void X86Emitter::Movq(const JitOperand& dst, const JitOperand& src)
{
    if (dst.IsRegister() && src.IsRegister() && IsXmmOperand(dst) != IsXmmOperand(src))
        Movd(dst, src);
    else
        EmitSseTransfer(dst, src, 0xF3, 0x66, 0x7E, 0xD6);
}

// X86Emitter: appends x86-64 instructions to a JitCodeBuffer, each in the
// shortest form listed for its operands (accumulator forms, sign-extended
// 8-bit immediates, 8-bit displacements, INC/DEC for +-1, ADD for a shift by
// one, a 32-bit MOV for a small 64-bit constant; REX only when needed).
// It covers the forms the script JIT translators use and does not validate
// operands beyond debug assertions.
//
// Every instruction first calls the virtual BeforeInstruction hook (flags 0,
// or 1 for the block-boundary forms), then records where it starts in
// lastInstructionStart; the raw byte writers and Align do neither. The JIT
// overrides the hook to bring the VM stack up to date; `noFlush` tells that
// override to stay quiet while the register caches emit their own moves.
// Operands are named destination first. Widths come from the registers; a
// memory operand widens to 64 bits (REX.W) only with an explicit qword size,
// never from its base register. SSE forms take REX.W only from a 64-bit
// general operand. Not synchronised.
#pragma once

#include "script/jit/JitCodeBuffer.h"
#include "script/jit/JitOperand.h"

#include <cstdint>

// Condition numbers of the translators. Short jumps are 70 + code (EB for
// always), near jumps 0F 80 + code (E9), SETcc 0F 90 + code.
enum JitCondition : int32_t {
    CondAlways = 0,
    CondEqual = 1,
    CondNotEqual = 2,
    CondLess = 3,
    CondLessEqual = 4,
    CondGreater = 5,
    CondGreaterEqual = 6,
    CondBelow = 7,
    CondBelowEqual = 8,
    CondAbove = 9,
    CondAboveEqual = 10,
    CondParity = 11,
    CondNoParity = 12,
};

// The processor's condition code (0-15) of a JitCondition; -1 for always or
// an unknown number.
int32_t JitConditionCode(int32_t condition);

// {opcode of the r/m, reg form; ModRM digit of the immediate form}.
struct AluOp {
    uint8_t op;
    uint8_t digit;
};
inline constexpr AluOp kAluAdd = {0x01, 0};
inline constexpr AluOp kAluOr = {0x09, 1};
inline constexpr AluOp kAluAnd = {0x21, 4};
inline constexpr AluOp kAluSub = {0x29, 5};
inline constexpr AluOp kAluXor = {0x31, 6};
inline constexpr AluOp kAluCmp = {0x39, 7};

class X86Emitter {
public:
    X86Emitter() = default;
    X86Emitter(const X86Emitter&) = delete;
    X86Emitter& operator=(const X86Emitter&) = delete;

    // Called before every instruction; bit 0 of flags marks a block boundary.
    virtual void BeforeInstruction(int32_t flags);

    // ---- Raw writers (no hook, no start mark) ----
    void EmitByte(uint8_t b);
    void EmitImm16(int64_t value);
    void EmitImm32(int64_t value);
    void EmitImm64(int64_t value);
    // REX for the instruction's two operands (b may be empty); remembers its
    // position so that EmitModRm can add R, X and B.
    void EmitRex(const JitOperand& a, const JitOperand& b);
    // regField: a register number or an opcode digit. shift 3: operand in
    // r/m, regField in reg; shift 0: a register operand in reg, regField in r/m.
    void EmitModRm(int32_t regField, const JitOperand& operand, int32_t shift);
    void Align(int32_t alignment, bool oneByteNops);

    // ---- Instruction starts without a body of their own ----
    void EmitInstructionByte(uint8_t b);
    void BeginInstruction();
    void EmitBoundaryByte(uint8_t b);
    void BeginBoundary();

    // ---- Integer operations ----
    void EmitAluOp(const JitOperand& dst, const JitOperand& src, AluOp op);
    void Add(const JitOperand& dst, const JitOperand& src);
    void Sub(const JitOperand& dst, const JitOperand& src);
    void Or(const JitOperand& dst, const JitOperand& src) { EmitAluOp(dst, src, kAluOr); }
    void And(const JitOperand& dst, const JitOperand& src) { EmitAluOp(dst, src, kAluAnd); }
    void Xor(const JitOperand& dst, const JitOperand& src) { EmitAluOp(dst, src, kAluXor); }
    void Cmp(const JitOperand& dst, const JitOperand& src) { EmitAluOp(dst, src, kAluCmp); }
    void Inc(const JitOperand& dst);
    void Dec(const JitOperand& dst);
    void EmitGroup3(const JitOperand& dst, int32_t digit);
    void Not(const JitOperand& dst) { EmitGroup3(dst, 2); }
    void Neg(const JitOperand& dst) { EmitGroup3(dst, 3); }
    void Div(const JitOperand& dst) { EmitGroup3(dst, 6); }
    void Idiv(const JitOperand& dst) { EmitGroup3(dst, 7); }
    void Imul(const JitOperand& dst, const JitOperand& src);
    void ImulImm(const JitOperand& dst, const JitOperand& src, int64_t value);
    // count: CL or an immediate.
    void EmitShift(const JitOperand& dst, const JitOperand& count, int32_t digit);
    void Shl(const JitOperand& dst, const JitOperand& count);
    void Shr(const JitOperand& dst, const JitOperand& count) { EmitShift(dst, count, 5); }
    void Sar(const JitOperand& dst, const JitOperand& count) { EmitShift(dst, count, 7); }
    void Test(const JitOperand& a, const JitOperand& b);
    void Setcc(int32_t condition, const JitOperand& dst);
    void Mov(const JitOperand& dst, const JitOperand& src);
    void Movsx(const JitOperand& dst, const JitOperand& src);
    void Movzx(const JitOperand& dst, const JitOperand& src);
    void Movsxd(const JitOperand& dst, const JitOperand& src);
    void Lea(const JitOperand& dst, const JitOperand& address);
    void Xchg(const JitOperand& a, const JitOperand& b);
    void LockXadd(const JitOperand& dst, const JitOperand& src);
    void Bsf(const JitOperand& dst, const JitOperand& src);
    void Bsr(const JitOperand& dst, const JitOperand& src);
    void Popcnt(const JitOperand& dst, const JitOperand& src);
    void Bswap(const JitOperand& reg);
    void Cdq();
    void Push(const JitOperand& reg);
    void Pop(const JitOperand& reg);
    void Ret();
    void Int3();
    // TEST rax, rax; JZ +1; INT3.
    void EmitTrapIfNonZero();

    // ---- SSE ----
    void EmitSseOp(const JitOperand& dst, const JitOperand& src, uint8_t opcode, uint8_t prefix);
    void Addsd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x58, 0xF2); }
    void Addss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x58, 0xF3); }
    void Subsd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5C, 0xF2); }
    void Subss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5C, 0xF3); }
    void Mulsd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x59, 0xF2); }
    void Mulss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x59, 0xF3); }
    void Divsd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5E, 0xF2); }
    void Divss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5E, 0xF3); }
    void Sqrtsd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x51, 0xF2); }
    void Sqrtss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x51, 0xF3); }
    void Cvtsd2ss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5A, 0xF2); }
    void Cvtss2sd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x5A, 0xF3); }
    void Cvtsi2sd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2A, 0xF2); }
    void Cvtsi2ss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2A, 0xF3); }
    void Cvttsd2si(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2C, 0xF2); }
    void Cvttss2si(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2C, 0xF3); }
    void Ucomisd(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2E, 0x66); }
    void Ucomiss(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x2E, 0); }
    void Xorps(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0x57, 0); }
    void Pxor(const JitOperand& dst, const JitOperand& src) { EmitSseOp(dst, src, 0xEF, 0x66); }
    void EmitSseMove(const JitOperand& dst, const JitOperand& src, uint8_t prefix);
    void Movsd(const JitOperand& dst, const JitOperand& src) { EmitSseMove(dst, src, 0xF2); }
    void Movss(const JitOperand& dst, const JitOperand& src) { EmitSseMove(dst, src, 0xF3); }
    void EmitSseTransfer(const JitOperand& dst, const JitOperand& src, uint8_t prefixRegister, uint8_t prefixMemory,
                         uint8_t opLoad, uint8_t opStore);
    // MOVD, or MOVQ when the general register is 64-bit.
    void Movd(const JitOperand& dst, const JitOperand& src);
    void Movq(const JitOperand& dst, const JitOperand& src);

    JitCodeBuffer code;
    int32_t lastInstructionStart = -1;
    int32_t rexPosition = -1;
    // Turns a dword-to-dword register load or move into MOVSXD.
    bool signExtend = false;
    // While set the hook's owner must not emit (the caches set it around
    // their own moves and stores).
    bool noFlush = false;

protected:
    ~X86Emitter() = default;

private:
    void StartInstruction(int32_t flags);
    void EmitRexWide(bool wide, const JitOperand& a, const JitOperand& b);
    void AddRexBits(uint8_t bits);
    void EmitRexForOpcodeRegister(const JitOperand& reg);
    void EmitImmediate(int64_t value, int32_t size);
    void EmitOperandPrefix(int32_t size);
    void EmitShiftBody(const JitOperand& dst, const JitOperand& count, int32_t digit);
    void EmitUnary(const JitOperand& dst, uint8_t byteOpcode, uint8_t opcode, int32_t digit);
    void EmitIncDec(const JitOperand& dst, int32_t digit);
    void EmitAddOrSub(const JitOperand& dst, const JitOperand& src, AluOp op, int64_t sign);
    void EmitRegOp(const JitOperand& dst, const JitOperand& src, uint8_t prefix, uint8_t op1, uint8_t op2);
    void EmitSseBody(const JitOperand& dst, const JitOperand& src, uint8_t opcode, uint8_t prefix, bool wide);
    void EmitMovBody(const JitOperand& dst, const JitOperand& src);
};

// Keeps the instruction hook quiet for the lifetime of the guard.
struct JitNoFlush {
    explicit JitNoFlush(X86Emitter& emitter) : jit(emitter), saved(emitter.noFlush) { jit.noFlush = true; }
    ~JitNoFlush() { jit.noFlush = saved; }
    JitNoFlush(const JitNoFlush&) = delete;
    JitNoFlush& operator=(const JitNoFlush&) = delete;
    X86Emitter& jit;
    bool saved;
};

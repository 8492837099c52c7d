// JitOperand: the one operand record of the x86-64 encoder (X86Emitter) and
// of the JIT's register caches. A register, an immediate and a memory address
// share the same five fields; the kind follows from which fields are set.
//
// Register numbers: 0-15 the 32-bit registers (eax ... r15d), 16-31 the same
// as 16-bit, 32-47 as 8-bit (al ... r15b), 48-63 the 64-bit registers
// (rax ... r15), 64-79 xmm0-xmm15, 80 none. The low four bits of a general
// register number are its hardware number. The encoder handles xmm0-xmm7 and,
// of the 8-bit registers, al, cl, dl, bl and r8b-r15b only.
// Plain value type; no state, no allocation.
#pragma once

#include <cstdint>

enum JitRegister : int32_t {
    Reg32 = 0,
    Reg16 = 16,
    Reg8 = 32,
    Reg64 = 48,
    RegXmm = 64,
    RegNone = 80,

    RegEax = Reg32 + 0,
    RegEcx = Reg32 + 1,
    RegEdx = Reg32 + 2,
    RegEbx = Reg32 + 3,
    RegEsp = Reg32 + 4,
    RegEbp = Reg32 + 5,
    RegEsi = Reg32 + 6,
    RegEdi = Reg32 + 7,
    RegR8d = Reg32 + 8,
    RegR9d = Reg32 + 9,
    RegR10d = Reg32 + 10,
    RegR11d = Reg32 + 11,
    RegR12d = Reg32 + 12,
    RegR13d = Reg32 + 13,
    RegR14d = Reg32 + 14,
    RegR15d = Reg32 + 15,

    RegAx = Reg16 + 0,
    RegCx = Reg16 + 1,
    RegDx = Reg16 + 2,
    RegBx = Reg16 + 3,

    RegAl = Reg8 + 0,
    RegCl = Reg8 + 1,
    RegDl = Reg8 + 2,
    RegBl = Reg8 + 3,
    RegR8b = Reg8 + 8,
    RegR9b = Reg8 + 9,
    RegR10b = Reg8 + 10,
    RegR11b = Reg8 + 11,

    RegRax = Reg64 + 0,
    RegRcx = Reg64 + 1,
    RegRdx = Reg64 + 2,
    RegRbx = Reg64 + 3,
    RegRsp = Reg64 + 4,
    RegRbp = Reg64 + 5,
    RegRsi = Reg64 + 6,
    RegRdi = Reg64 + 7,
    RegR8 = Reg64 + 8,
    RegR9 = Reg64 + 9,
    RegR10 = Reg64 + 10,
    RegR11 = Reg64 + 11,
    RegR12 = Reg64 + 12,
    RegR13 = Reg64 + 13,
    RegR14 = Reg64 + 14,
    RegR15 = Reg64 + 15,

    RegXmm0 = RegXmm + 0,
    RegXmm7 = RegXmm + 7,
};

// Width of a memory operand; 0 means none given.
enum OperandSize : int32_t {
    SizeNone = 0,
    SizeXmm = 1,
    SizeQword = 2,
    SizeDword = 3,
    SizeWord = 4,
    SizeByte = 5,
};

inline bool IsGeneralRegister(int32_t reg)
{
    return reg >= 0 && reg < RegXmm;
}
inline bool IsXmmRegister(int32_t reg)
{
    return reg >= RegXmm && reg < RegNone;
}

// Views of a general register; xmm numbers pass AsReg64 and AsReg32 unchanged.
inline int32_t AsReg64(int32_t reg)
{
    return reg < RegXmm ? (reg & 15) + Reg64 : reg;
}
inline int32_t AsReg32(int32_t reg)
{
    return reg < RegXmm ? (reg & 15) : reg;
}
inline int32_t AsReg16(int32_t reg)
{
    return (reg & 15) + Reg16;
}
inline int32_t AsReg8(int32_t reg)
{
    return (reg & 15) + Reg8;
}

struct JitOperand {
    int32_t reg = RegNone;
    int32_t index = RegNone;
    int64_t disp = 0;
    int32_t scale = 1;
    int32_t size = SizeNone;

    static JitOperand Register(int32_t reg) { return JitOperand{reg, RegNone, 0, 1, SizeNone}; }
    static JitOperand Immediate(int64_t value) { return JitOperand{RegNone, RegNone, value, 1, SizeNone}; }
    // [base + disp]; base may be RegNone for an absolute address.
    static JitOperand Memory(int32_t base, int64_t disp, int32_t size)
    {
        return JitOperand{base, RegNone, disp, 1, size};
    }
    // [base + index * scale + disp]; scale is 1, 2, 4 or 8.
    static JitOperand Memory(int32_t base, int32_t index, int32_t scale, int64_t disp, int32_t size)
    {
        return JitOperand{base, index, disp, scale, size};
    }

    bool IsImmediate() const { return reg == RegNone && index == RegNone && scale == 1 && size == SizeNone; }
    bool IsRegister() const { return reg != RegNone && index == RegNone && disp == 0 && scale == 1 && size == SizeNone; }
    bool IsMemory() const { return !IsImmediate() && !IsRegister(); }
    bool IsEmpty() const { return reg == RegNone && IsImmediate() && disp == 0; }

    // The size field when set, else the class of reg; an operand without a
    // register (an immediate) counts as xmm.
    int32_t Size() const
    {
        if (size != SizeNone)
            return size;
        if (reg < Reg16)
            return SizeDword;
        if (reg < Reg8)
            return SizeWord;
        if (reg < Reg64)
            return SizeByte;
        if (reg < RegXmm)
            return SizeQword;
        return SizeXmm;
    }

    // Bits (1 << hardware number) of the registers the operand uses.
    uint32_t RegisterMask() const
    {
        uint32_t mask = 0;
        if (reg != RegNone)
            mask |= 1u << (reg & 15);
        if (index != RegNone)
            mask |= 1u << (index & 15);
        return mask;
    }

    // Folds other (a register, an immediate or an address) into this address.
    // False, and this operand unchanged, when both have a base and an index.
    bool AddAddress(const JitOperand& other);

    bool operator==(const JitOperand& other) const
    {
        return reg == other.reg && index == other.index && disp == other.disp && scale == other.scale &&
               size == other.size;
    }
};

// The register operand of every register number 0-79, for naming fixed
// registers: kJitRegisters[RegRdi].
struct JitRegisterTable {
    JitOperand operand[RegNone];
    constexpr JitRegisterTable() : operand()
    {
        for (int32_t i = 0; i < RegNone; i++)
            operand[i] = JitOperand{i, RegNone, 0, 1, SizeNone};
    }
    constexpr const JitOperand& operator[](int32_t reg) const { return operand[reg]; }
};
inline constexpr JitRegisterTable kJitRegisters;

// Translators of control flow: jumps to bytecode positions (backward jumps
// in their shortest form, forward jumps near and patched at the end), the
// zero tests and compares that branch, switch tables, and the jump patches.
#include "script/jit/VmJitX86.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cstring>

static const JitOperand& R(int32_t reg) { return kJitRegisters[reg]; }

static void EmitJumpOpcode(VmJitX86& jit, int32_t condition, bool shortForm)
{
    int32_t cc = JitConditionCode(condition);
    if (shortForm) {
        jit.EmitInstructionByte(uint8_t(condition == CondAlways ? 0xEB : 0x70 + cc));
        return;
    }
    if (condition == CondAlways) {
        jit.EmitInstructionByte(0xE9);
        return;
    }
    jit.EmitInstructionByte(0x0F);
    jit.EmitByte(uint8_t(0x80 + cc));
}

void VmJitX86::EmitJump(int32_t condition, int32_t target)
{
    if (target < 0 || target >= codeOffsets.count) {
        untranslatedWord = wordIndex;
        return;
    }
    Synchronize(1);
    int32_t offset = codeOffsets[target];
    if (offset >= 0) {
        // Everything is in memory now; the code after a backward jump starts
        // with an empty cache.
        Synchronize(0);
        EmitBackwardJump(condition, offset);
        return;
    }
    forwardJumps.Add(code.size);
    EmitJumpOpcode(*this, condition, false);
    AddPatch(code.size, target, 1);
    EmitImm32(0);
}

// Patches the 8-bit displacement at position to reach the current offset.
static void LandShortJump(VmJitX86& jit, int32_t position)
{
    jit.code.bytes[position] = uint8_t(jit.code.size - (position + 1));
}

static void EmitJumpBackTo(VmJitX86& jit, int32_t condition, int32_t offset)
{
    int32_t distance = offset - (jit.code.size + 2);
    if (distance >= -128 && distance <= 127) {
        EmitJumpOpcode(jit, condition, true);
        jit.EmitByte(uint8_t(int8_t(distance)));
        return;
    }
    EmitJumpOpcode(jit, condition, false);
    jit.EmitImm32(offset - (jit.code.size + 4));
}

// A taken backward branch is a step. The branch's own condition is tested
// first (inverted, around the check), so the flags it reads are never saved
// or clobbered; the count and its trap lie after the jump, off the path a
// loop takes while no budget is armed (r15 then lies below every frame's
// stack pointer; under a budget it is the highest address):
//     j!cc fall; cmp rsp, r15; jbe count; jmp loop
//     count: dec stepsLeft; jge loop; trap
//     fall:
void VmJitX86::EmitBackwardJump(int32_t condition, int32_t offset)
{
    if (!stepChecks) {
        EmitJumpBackTo(*this, condition, offset);
        return;
    }
    JitNoFlush quiet(*this);
    int32_t fall = -1;
    if (condition != CondAlways) {
        EmitInstructionByte(uint8_t(0x70 + (JitConditionCode(condition) ^ 1)));
        fall = code.size;
        EmitByte(0);
    }
    EmitLimitTest();
    EmitInstructionByte(0x76); // jbe count
    int32_t count = code.size;
    EmitByte(0);
    EmitJumpBackTo(*this, CondAlways, offset);
    LandShortJump(*this, count);
    EmitStepCount();
    EmitJumpBackTo(*this, CondGreaterEqual, offset);
    EmitInstructionByte(0xB8);
    EmitImm32(JitTrap_StepBudget);
    EmitInstructionByte(0xCC);
    if (fall >= 0)
        LandShortJump(*this, fall);
}

void VmJitX86::EmitFloatJump(int32_t condition, int32_t target)
{
    if (condition == CondAlways || condition == CondAbove || condition == CondAboveEqual) {
        EmitJump(condition, target);
        return;
    }
    bool savedKeep = keepFlags;
    keepFlags = true;
    if (condition == CondNotEqual) {
        EmitJump(CondParity, target);
        EmitJump(CondNotEqual, target);
    } else {
        Synchronize(1);
        EmitInstructionByte(0x7A);
        int32_t skip = code.size;
        EmitByte(0);
        EmitJump(condition, target);
        LandShortJump(*this, skip);
    }
    keepFlags = savedKeep;
}

// Compares the two top integers (or the top with a retracted constant) and
// branches; both are popped on either path.
static void IntegerCompareBranch(VmJitX86& jit, int32_t condition, int32_t target)
{
    int32_t constant = 0;
    if (jit.RetractConstant(&constant)) {
        JitOperand left = jit.ReadSlotGpr(jit.Depth(0));
        jit.Pop(1);
        jit.Synchronize(1);
        jit.Cmp(left, JitOperand::Immediate(constant));
    } else {
        JitOperand right = jit.ReadSlotGpr(jit.Depth(0));
        JitOperand left = jit.ReadSlotGpr(jit.Depth(1));
        jit.Pop(2);
        jit.Synchronize(1);
        jit.Cmp(left, right);
    }
    jit.EmitJump(condition, target);
}

void VmJitX86::EmitFloatCompareBranch(int32_t condition, bool isDouble, int32_t target)
{
    VmJitX86& jit = *this;
    JitOperand right = isDouble ? jit.ReadSlotDouble(jit.Depth(0)) : jit.ReadSlotFloat(jit.Depth(0));
    JitOperand left = isDouble ? jit.ReadSlotDouble(jit.Depth(1)) : jit.ReadSlotFloat(jit.Depth(1));
    jit.Pop(2);
    jit.Synchronize(1);
    if (condition == CondLess || condition == CondLessEqual) {
        JitOperand swap = left;
        left = right;
        right = swap;
        condition = condition == CondLess ? CondAbove : CondAboveEqual;
    } else if (condition == CondGreater || condition == CondGreaterEqual) {
        condition = condition == CondGreater ? CondAbove : CondAboveEqual;
    }
    if (isDouble)
        jit.Ucomisd(left, right);
    else
        jit.Ucomiss(left, right);
    jit.EmitFloatJump(condition, target);
}

void VmJitX86::EmitCompareTopWithZero(bool isDouble)
{
    VmJitX86& jit = *this;
    JitOperand value = isDouble ? jit.ReadSlotDouble(jit.Depth(0)) : jit.ReadSlotFloat(jit.Depth(0));
    JitOperand zero = jit.sseCache.Acquire(JitRegCache::kSlotScratch, jit, isDouble ? AcquireDouble : 0);
    jit.Pxor(zero, zero);
    if (isDouble)
        jit.Ucomisd(value, zero);
    else
        jit.Ucomiss(value, zero);
}

// ibz/ibnz keep the value on the taken path, the cmpnz forms replace it by
// 0 or 1 there; both pop it on the fall-through path.
static void TestBranchKeep(VmJitX86& jit, uint32_t opcode, int32_t target)
{
    int32_t top = jit.Depth(0);
    bool jumpIfZero = opcode == Op_ibz || opcode == Op_icmpnz_bz || opcode == Op_fcmpnz_bz || opcode == Op_dcmpnz_bz;
    if (opcode == Op_ibz || opcode == Op_ibnz) {
        JitOperand reg = jit.ReadSlotGpr(top);
        jit.Test(reg, reg);
    } else if (opcode == Op_icmpnz_bz || opcode == Op_icmpnz_bnz) {
        JitOperand reg = jit.AcquireSlotGprW(top, true);
        jit.Test(reg, reg);
        jit.Setcc(CondNotEqual, R(AsReg8(reg.reg)));
        jit.Movzx(reg, R(AsReg8(reg.reg)));
    } else {
        jit.EmitCompareTopWithZero(opcode == Op_dcmpnz_bz || opcode == Op_dcmpnz_bnz);
        // Not zero, or NaN (unordered): 1. The OR leaves ZF set for 0.
        JitOperand reg = jit.AcquireSlotGprW(top, false);
        JitOperand parity = jit.generalCache.Acquire(JitRegCache::kSlotScratch, jit, AcquireWrite);
        jit.Setcc(CondNotEqual, R(AsReg8(reg.reg)));
        jit.Setcc(CondParity, R(AsReg8(parity.reg)));
        jit.Or(R(AsReg8(reg.reg)), R(AsReg8(parity.reg)));
        jit.Movzx(reg, R(AsReg8(reg.reg)));
    }
    bool savedKeep = jit.keepFlags;
    jit.keepFlags = true;
    jit.EmitJump(jumpIfZero ? CondEqual : CondNotEqual, target);
    jit.keepFlags = savedKeep;
    jit.Pop(1);
}

static void TestBranchPop(VmJitX86& jit, uint32_t opcode, int32_t target)
{
    bool jumpIfZero = opcode == Op_ibz_p || opcode == Op_fbz_p || opcode == Op_dbz_p;
    if (opcode == Op_ibz_p || opcode == Op_ibnz_p) {
        JitOperand reg = jit.ReadSlotGpr(jit.Depth(0));
        jit.Pop(1);
        jit.Synchronize(1);
        jit.Test(reg, reg);
        jit.EmitJump(jumpIfZero ? CondEqual : CondNotEqual, target);
        return;
    }
    jit.EmitCompareTopWithZero(opcode == Op_dbz_p || opcode == Op_dbnz_p);
    jit.Pop(1);
    jit.EmitFloatJump(jumpIfZero ? CondEqual : CondNotEqual, target);
}

// switch n: an index at or above n (or negative) takes the default; the rest
// jump through an 8-aligned table of absolute case addresses.
static void TranslateSwitch(VmJitX86& jit, const ScriptProgram* program, uint32_t cases)
{
    int32_t j = jit.wordIndex;
    int32_t tableWord = j + 1;
    if (int64_t(tableWord) + cases + 1 > program->CodeLength()) {
        jit.untranslatedWord = j;
        return;
    }
    JitOperand index = jit.ReadSlotGpr(jit.Depth(0));
    jit.Pop(1);
    jit.Synchronize(0);
    jit.Cmp(index, JitOperand::Immediate(int64_t(cases)));
    jit.EmitJump(CondAboveEqual, tableWord + int32_t(program->code[tableWord]));
    int32_t hardware = index.reg & 15;
    jit.EmitInstructionByte(hardware >= 8 ? 0x43 : 0x41);
    jit.EmitByte(0xFF);
    jit.EmitByte(0xA4);
    jit.EmitByte(uint8_t(0xC0 | (hardware & 7) << 3 | 5));
    int32_t displacement = jit.code.size;
    jit.EmitImm32(0);
    int32_t after = jit.code.size;
    int32_t padding = (-(after - 4)) & 7;
    for (int32_t i = 0; i < padding; i++)
        jit.EmitByte(0x90);
    int32_t table = jit.code.size;
    memcpy(jit.code.bytes + displacement, &table, 4);
    for (uint32_t k = 0; k < cases; k++) {
        jit.AddPatch(jit.code.size, tableWord + int32_t(program->code[tableWord + 1 + int32_t(k)]), 0);
        jit.EmitImm64(0);
    }
    jit.wordIndex = tableWord + int32_t(cases);
}

bool VmJitX86::TranslateBranch(uint32_t word)
{
    static const struct {
        uint8_t opcode;
        int8_t condition;
    } kIntegerBranches[] = {
        {Op_ibeq, CondEqual},      {Op_ibne, CondNotEqual}, {Op_iblt, CondLess},         {Op_ible, CondLessEqual},
        {Op_ibgt, CondGreater},    {Op_ibge, CondGreaterEqual}, {Op_uiblt, CondBelow},    {Op_uible, CondBelowEqual},
        {Op_uibgt, CondAbove},     {Op_uibge, CondAboveEqual},
    }, kFloatBranches[] = {
        {Op_fbeq, CondEqual}, {Op_fbne, CondNotEqual}, {Op_fblt, CondLess}, {Op_fble, CondLessEqual},
        {Op_fbgt, CondGreater}, {Op_fbge, CondGreaterEqual},
    };
    uint32_t opcode = WordOpcode(word);
    int32_t target = wordIndex + 1 + WordSigned(word);
    int32_t failedBefore = untranslatedWord;
    for (const auto& branch : kIntegerBranches)
        if (branch.opcode == opcode)
            IntegerCompareBranch(*this, branch.condition, target);
    for (const auto& branch : kFloatBranches) {
        if (branch.opcode == opcode)
            EmitFloatCompareBranch(branch.condition, false, target);
        if (branch.opcode + (Op_dbeq - Op_fbeq) == int32_t(opcode))
            EmitFloatCompareBranch(branch.condition, true, target);
    }
    switch (opcode) {
    case Op_ibeq: case Op_ibne: case Op_iblt: case Op_ible: case Op_ibgt: case Op_ibge:
    case Op_uiblt: case Op_uible: case Op_uibgt: case Op_uibge:
    case Op_fbeq: case Op_fbne: case Op_fblt: case Op_fble: case Op_fbgt: case Op_fbge:
    case Op_dbeq: case Op_dbne: case Op_dblt: case Op_dble: case Op_dbgt: case Op_dbge:
        break;
    case Op_br:
        EmitJump(CondAlways, target);
        break;
    case Op_ibz: case Op_ibnz: case Op_icmpnz_bz: case Op_icmpnz_bnz:
    case Op_fcmpnz_bz: case Op_fcmpnz_bnz: case Op_dcmpnz_bz: case Op_dcmpnz_bnz:
        TestBranchKeep(*this, opcode, target);
        break;
    case Op_ibz_p: case Op_ibnz_p: case Op_fbz_p: case Op_fbnz_p: case Op_dbz_p: case Op_dbnz_p:
        TestBranchPop(*this, opcode, target);
        break;
    case Op_switch:
        TranslateSwitch(*this, translating, WordUnsigned(word));
        break;
    default:
        return false;
    }
    return untranslatedWord == failedBefore;
}

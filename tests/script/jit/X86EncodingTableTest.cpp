// Every encoder operation over the operand shapes the JIT uses, read back by
// the system disassembler: each instruction must decode, start and end where
// the encoder put it, and read as the intended mnemonic and operands (written
// here the way objdump prints Intel syntax). capstone checks the boundaries
// a second time. One blob, one objdump run.
#include "script/jit/X86Emitter.h"
#include "tests/script/jit/JitTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Drives the emitter through lists of registers, immediates and memory shapes, and writes the
// expected disassembly next to each call. The Add...Forms helpers share one EncodingTable: they
// emit one instruction, then call Expect, which takes the instruction's byte span from the growth
// of the code buffer. The text helpers build the expected strings from the same operands that went
// to the emitter. The first test disassembles the whole buffer and compares it entry by entry with
// the table; the second checks alignment padding on an emitter of its own.
struct SizeClass {
    int32_t regBase;
    int32_t size;
    const char* word;
    int32_t bits;
};
const SizeClass kByte = {Reg8, SizeByte, "BYTE", 8};
const SizeClass kWord = {Reg16, SizeWord, "WORD", 16};
const SizeClass kDword = {Reg32, SizeDword, "DWORD", 32};
const SizeClass kQword = {Reg64, SizeQword, "QWORD", 64};
// The memory loops index this with i % 4, so it must keep four entries. Neighbouring shapes get
// different widths that way.
const SizeClass kSizes[] = {kByte, kWord, kDword, kQword};

// The cache registers, then the fixed registers of generated code.
const int32_t kGeneral[] = {0, 1, 2, 3, 8, 9, 10, 11, 7, 6, 5, 12, 13, 14, 4};
// The 8-bit registers the encoder supports.
const int32_t kByteRegs[] = {0, 1, 2, 3, 8, 9, 10, 11};

// Gives 8 registers for the byte class and 15 for the others. Several callers index the result
// with a literal % 8 or % 15, so a change in the length of either list has to be carried through
// to them.
std::vector<int32_t> RegsOf(const SizeClass& c)
{
    std::vector<int32_t> regs;
    if (c.size == SizeByte)
        for (int32_t r : kByteRegs)
            regs.push_back(c.regBase + r);
    else
        for (int32_t r : kGeneral)
            regs.push_back(c.regBase + r);
    return regs;
}

// Tests the register classes from the highest base down, so it relies on the order RegXmm, Reg64,
// Reg8, Reg16, with the 32-bit registers lowest. A new class has to be slotted in by its value, or
// an earlier test will claim it.
std::string Name(int32_t reg)
{
    static const char* k64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    static const char* k32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    static const char* k16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
    static const char* k8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
    // The low four bits are the register number and the rest is the class: Reg8 + 9 gives n = 9
    // and reads "r9b", Reg16 + 9 reads "r9w".
    int32_t n = reg & 15;
    if (reg >= RegXmm)
        return "xmm" + std::to_string(reg - RegXmm);
    if (reg >= Reg64)
        return k64[n];
    // Registers 8 to 15 take their narrow names from the 64-bit one plus a suffix. The three
    // narrow tables have only eight entries, so n >= 8 has to be tested before they are indexed.
    std::string high = n >= 8 ? std::string(k64[n]) : std::string();
    if (reg >= Reg8)
        return n >= 8 ? high + "b" : k8[n];
    if (reg >= Reg16)
        return n >= 8 ? high + "w" : k16[n];
    return n >= 8 ? high + "d" : k32[n];
}

std::string HexValue(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Cuts the value to the operand width, since objdump prints an immediate as an unsigned pattern of
// that width. -128 reads 0x80 at 8 bits, 0xff80 at 16 and 0xffffff80 at 32; 32768 at 8 bits reads
// 0x0.
std::string ImmText(int64_t value, int32_t bits)
{
    // Width 64 has its own branch because shifting a 64-bit value by 64 is undefined.
    uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    return HexValue(uint64_t(value) & mask);
}

// objdump's memory operand: "DWORD PTR [rbp+rcx*4+0x8]", "ds:0x1234".
std::string MemText(const JitOperand& m, const char* word)
{
    // A null word leaves out the "PTR" prefix, which is how LEA operands are printed.
    std::string text = word ? std::string(word) + " PTR " : std::string();
    if (m.reg == RegNone && m.index == RegNone)
        return text + "ds:" + HexValue(uint64_t(m.disp));
    std::string inside;
    if (m.reg != RegNone)
        inside = Name(AsReg64(m.reg));
    // The scale is written even when it is 1, so an index without a base reads like "[rcx*1+0x0]".
    if (m.index != RegNone)
        inside += (inside.empty() ? "" : "+") + Name(AsReg64(m.index)) + "*" + std::to_string(m.scale);
    // A zero displacement is still printed where the encoding cannot drop it. Without a base the
    // address always carries a 32-bit displacement. A base whose low three bits are 5 (rbp, r13)
    // has no form without one, so [rbp] reads "[rbp+0x0]" while [rax] stays bare.
    if (m.disp != 0 || m.reg == RegNone || (m.reg & 7) == 5)
        inside += m.disp < 0 ? "-" + HexValue(uint64_t(-m.disp)) : "+" + HexValue(uint64_t(m.disp));
    return text + "[" + inside + "]";
}

// Bases with and without index, scales 1-8, displacements 0, +-127, +-128
// and large, and the absolute form.
std::vector<JitOperand> MemoryShapes()
{
    // Yields 527 shapes: 11 bases by 7 displacements (77), then 7 bases by 4 indexes, 4 scales and
    // 4 displacements (448), then 2 absolute addresses. Callers choose widths, registers and
    // values from the position in this list, so reordering it changes which combinations are
    // tested.
    std::vector<JitOperand> shapes;
    // The list includes the bases with special encodings: rsp and r12 need a SIB byte, rbp and r13
    // need a displacement.
    const int32_t bases[] = {RegRax, RegRcx, RegRdi, RegRsi, RegRbp, RegR12, RegR13, RegR14, RegRsp, RegR8, RegR11};
    // 127 and -128 are the last values that fit a signed byte displacement; 128 and -129 are the
    // first that need four bytes.
    const int64_t disps[] = {0, 127, -128, 128, -129, 0x12345678, -0x12345678};
    for (int32_t base : bases)
        for (int64_t disp : disps)
            shapes.push_back(JitOperand::Memory(base, disp, SizeDword));
    const int32_t indexBases[] = {RegRdi, RegRbp, RegR13, RegRsp, RegR12, RegR8, RegNone};
    // rsp is left out because x86 cannot encode it as an index: its number there means no index.
    // r13 is valid, although as a base it is a special case.
    const int32_t indexes[] = {RegRcx, RegR9, RegR13, RegRax};
    const int64_t indexDisps[] = {0, 127, -128, 0x1000};
    for (int32_t base : indexBases)
        for (int32_t index : indexes)
            for (int32_t scale : {1, 2, 4, 8})
                for (int64_t disp : indexDisps)
                    shapes.push_back(JitOperand::Memory(base, index, scale, disp, SizeDword));
    // Both addresses lie below 2^31, so sign extension of the 32-bit displacement leaves them
    // unchanged and the printed value equals disp.
    shapes.push_back(JitOperand::Memory(RegNone, 0x1234, SizeDword));
    shapes.push_back(JitOperand::Memory(RegNone, 0x7ffffff0, SizeDword));
    return shapes;
}

// Takes the operand by value, so the shape in the shared list keeps its own size for the next
// helper.
JitOperand Sized(JitOperand m, int32_t size)
{
    m.size = size;
    return m;
}

// Without a size where the shape stays a memory operand: [base] alone and an
// absolute address need one to differ from a register and an immediate.
JitOperand SizedOrNone(const JitOperand& m, int32_t size, bool none)
{
    // IsMemory is asked of the copy that has already lost its size, because dropping the size is
    // what can change the answer.
    JitOperand unsized = Sized(m, SizeNone);
    return none && unsized.IsMemory() ? unsized : Sized(m, size);
}

JitOperand R(int32_t reg)
{
    return JitOperand::Register(reg);
}

JitOperand Imm(int64_t value)
{
    return JitOperand::Immediate(value);
}

// One instruction as the half-open byte range [start, end) in the code buffer, with the line
// objdump should print for it.
struct Expected {
    int32_t start;
    int32_t end;
    std::string text;
};

class EncodingTable {
public:
    // Must follow every single emitter call. The start is the end of the entry before, the end is
    // the current code size: after an entry ending at 7, a three-byte instruction is recorded as
    // [7, 10). Two calls before one Expect would merge into one entry and upset the instruction
    // count.
    void Expect(const std::string& text)
    {
        int32_t start = expected.empty() ? 0 : expected.back().end;
        expected.push_back(Expected{start, e.code.size, text});
    }

    CountingEmitter e;
    std::vector<Expected> expected;
};

// Joins operands with bare commas and no spaces, as objdump does. An empty operand is dropped
// together with its comma.
std::string Text(const std::string& mnemonic, const std::string& a, const std::string& b = "",
                 const std::string& c = "")
{
    std::string text = mnemonic;
    if (!a.empty())
        text += " " + a;
    if (!b.empty())
        text += "," + b;
    if (!c.empty())
        text += "," + c;
    return text;
}

// The values sit on both sides of the signed 8-bit and 16-bit limits and at the ends of the signed
// 32-bit range. The minimum is written as -0x7fffffff - 1 because the literal 0x80000000 is
// unsigned, and negating it would stay positive.
const int64_t kImmediates[] = {0, 5, 127, -128, 128, -129, 32767, -32768, 32768, 0x7fffffff, -0x7fffffff - 1};

// Holds the method as a member pointer, so one loop can run each operation through the same
// operand shapes and name it in the expected text.
struct AluCase {
    const char* name;
    void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
};
const AluCase kAlu[] = {
    {"add", &X86Emitter::Add}, {"sub", &X86Emitter::Sub}, {"or", &X86Emitter::Or},
    {"and", &X86Emitter::And}, {"xor", &X86Emitter::Xor}, {"cmp", &X86Emitter::Cmp},
};

// What ADD and SUB turn +-1 into.
std::string AluMnemonic(const std::string& name, int64_t value)
{
    if (name == "add" && value == 1)
        return "inc";
    if (name == "add" && value == -1)
        return "dec";
    if (name == "sub" && value == 1)
        return "dec";
    if (name == "sub" && value == -1)
        return "inc";
    // Other values and operations keep their name, so "cmp" with 1 remains a compare. Callers
    // compare the result with the original name to decide whether the immediate is printed at all.
    return name;
}

void AddAluForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    // Starts with 1 and -1, the two values that switch ADD and SUB to their one-operand forms.
    const int64_t values[] = {1, -1, 0, 5, 127, -128, 128, -129, 32767, -32768, 0x7fffffff, -0x7fffffff - 1};
    for (const AluCase& op : kAlu) {
        for (const SizeClass& c : kSizes) {
            std::vector<int32_t> regs = RegsOf(c);
            for (size_t i = 0; i < regs.size(); i++) {
                // Pairs each register with the one three places on, wrapping at the end: with 15
                // registers, i = 13 pairs r14 with rcx. The step is no multiple of 8 or 15, so a
                // register never meets itself.
                int32_t other = regs[(i + 3) % regs.size()];
                (t.e.*op.emit)(R(regs[i]), R(other));
                t.Expect(Text(op.name, Name(regs[i]), Name(other)));
                for (int64_t v : values) {
                    (t.e.*op.emit)(R(regs[i]), Imm(v));
                    std::string mnemonic = AluMnemonic(op.name, v);
                    t.Expect(mnemonic == op.name ? Text(op.name, Name(regs[i]), ImmText(v, c.bits))
                                                 : Text(mnemonic, Name(regs[i])));
                }
            }
        }
        for (size_t i = 0; i < memories.size(); i++) {
            const SizeClass& c = kSizes[i % 4];
            std::vector<int32_t> regs = RegsOf(c);
            int32_t reg = regs[i % regs.size()];
            // The register gives the width; the memory may carry none.
            JitOperand m = SizedOrNone(memories[i], c.size, i % 3 == 0);
            (t.e.*op.emit)(m, R(reg));
            t.Expect(Text(op.name, MemText(m, c.word), Name(reg)));
            (t.e.*op.emit)(R(reg), m);
            t.Expect(Text(op.name, Name(reg), MemText(m, c.word)));
            // The immediate also follows from the position. At i = 13 the value is -1, the width
            // WORD and the shape [rcx-0x12345678], so ADD must read "dec WORD PTR
            // [rcx-0x12345678]".
            int64_t v = values[i % (sizeof values / sizeof values[0])];
            // An immediate has no width of its own, so here the memory operand must carry the
            // size.
            JitOperand sized = Sized(memories[i], c.size);
            (t.e.*op.emit)(sized, Imm(v));
            std::string mnemonic = AluMnemonic(op.name, v);
            t.Expect(mnemonic == op.name ? Text(op.name, MemText(sized, c.word), ImmText(v, c.bits))
                                         : Text(mnemonic, MemText(sized, c.word)));
        }
    }
}

void AddUnaryForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    struct Unary {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&);
    };
    const Unary ops[] = {{"inc", &X86Emitter::Inc}, {"dec", &X86Emitter::Dec}, {"not", &X86Emitter::Not},
                         {"neg", &X86Emitter::Neg}, {"div", &X86Emitter::Div}, {"idiv", &X86Emitter::Idiv}};
    for (const Unary& op : ops) {
        for (const SizeClass& c : kSizes)
            for (int32_t reg : RegsOf(c)) {
                (t.e.*op.emit)(R(reg));
                t.Expect(Text(op.name, Name(reg)));
            }
        // The memory operand is the only one, so it is always sized: nothing else tells the
        // encoder the width.
        for (size_t i = 0; i < memories.size(); i++) {
            const SizeClass& c = kSizes[i % 4];
            JitOperand m = Sized(memories[i], c.size);
            (t.e.*op.emit)(m);
            t.Expect(Text(op.name, MemText(m, c.word)));
        }
    }
}

void AddMultiplyForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    // Each factor is expected as a three-operand IMUL, including 128, which a shift could also
    // compute.
    const int64_t factors[] = {5, 127, -128, 128, -129, 0x12345, -0x7fffffff - 1};
    // Only 32 and 64 bits are covered, which is why the memory loop below can index RegsOf with %
    // 15.
    for (const SizeClass& c : {kDword, kQword}) {
        std::vector<int32_t> regs = RegsOf(c);
        for (size_t i = 0; i < regs.size(); i++) {
            int32_t other = regs[(i + 5) % regs.size()];
            t.e.Imul(R(regs[i]), R(other));
            t.Expect(Text("imul", Name(regs[i]), Name(other)));
            for (int64_t f : factors) {
                t.e.ImulImm(R(regs[i]), R(other), f);
                t.Expect(Text("imul", Name(regs[i]), Name(other), ImmText(f, c.bits)));
            }
        }
    }
    for (size_t i = 0; i < memories.size(); i++) {
        const SizeClass& c = i % 2 ? kQword : kDword;
        int32_t reg = RegsOf(c)[i % 15];
        JitOperand m = Sized(memories[i], c.size);
        t.e.Imul(R(reg), m);
        t.Expect(Text("imul", Name(reg), MemText(m, c.word)));
        // The 7 is the length of factors and must change with it.
        int64_t f = factors[i % 7];
        t.e.ImulImm(R(reg), m, f);
        t.Expect(Text("imul", Name(reg), MemText(m, c.word), ImmText(f, c.bits)));
    }
}

void AddShiftForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    struct Shift {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
    };
    const Shift ops[] = {{"shl", &X86Emitter::Shl}, {"shr", &X86Emitter::Shr}, {"sar", &X86Emitter::Sar}};
    for (const Shift& op : ops) {
        for (const SizeClass& c : kSizes)
            for (int32_t reg : RegsOf(c)) {
                (t.e.*op.emit)(R(reg), R(RegCl));
                // The count is "cl" at every operand width, since x86 takes a variable shift count
                // from that register alone.
                t.Expect(Text(op.name, Name(reg), "cl"));
                (t.e.*op.emit)(R(reg), Imm(1));
                // A left shift by one is the shorter ADD r, r.
                t.Expect(std::string(op.name) == "shl" ? Text("add", Name(reg), Name(reg)) : Text(op.name, Name(reg), "1"));
                (t.e.*op.emit)(R(reg), Imm(c.bits - 1));
                // The count is a byte whatever the operand width, so it is formatted with 8 bits:
                // 63 for a qword reads 0x3f.
                t.Expect(Text(op.name, Name(reg), ImmText(c.bits - 1, 8)));
            }
        for (size_t i = 0; i < memories.size(); i++) {
            const SizeClass& c = kSizes[i % 4];
            JitOperand m = Sized(memories[i], c.size);
            (t.e.*op.emit)(m, R(RegCl));
            t.Expect(Text(op.name, MemText(m, c.word), "cl"));
            (t.e.*op.emit)(m, Imm(1));
            // In memory a left shift by one stays "shl", because ADD cannot take two memory
            // operands. The count reads "1" here and not "0x1", as the shift-by-one form has no
            // immediate byte; the count of 3 does and reads "0x3".
            t.Expect(Text(op.name, MemText(m, c.word), "1"));
            (t.e.*op.emit)(m, Imm(3));
            t.Expect(Text(op.name, MemText(m, c.word), "0x3"));
        }
    }
}

void AddTestAndSetForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    for (const SizeClass& c : kSizes) {
        std::vector<int32_t> regs = RegsOf(c);
        for (size_t i = 0; i < regs.size(); i++) {
            int32_t other = regs[(i + 1) % regs.size()];
            t.e.Test(R(regs[i]), R(other));
            t.Expect(Text("test", Name(regs[i]), Name(other)));
            for (int64_t v : kImmediates) {
                t.e.Test(R(regs[i]), Imm(v));
                // The text keeps the register's full width, so the encoder may not narrow a TEST
                // with a small immediate: 5 against rax must still name rax.
                t.Expect(Text("test", Name(regs[i]), ImmText(v, c.bits)));
            }
        }
    }
    for (size_t i = 0; i < memories.size(); i++) {
        const SizeClass& c = kSizes[i % 4];
        int32_t reg = RegsOf(c)[i % RegsOf(c).size()];
        JitOperand m = Sized(memories[i], c.size);
        t.e.Test(m, R(reg));
        t.Expect(Text("test", MemText(m, c.word), Name(reg)));
        int64_t v = kImmediates[i % (sizeof kImmediates / sizeof kImmediates[0])];
        t.e.Test(m, Imm(v));
        t.Expect(Text("test", MemText(m, c.word), ImmText(v, c.bits)));
    }
    // Indexed directly by condition code. The empty first slot stands for 0, since the codes run
    // from CondEqual at 1 to CondNoParity at 12; the names have to follow the order of the enum.
    const char* names[] = {"", "sete", "setne", "setl", "setle", "setg", "setge",
                           "setb", "setbe", "seta", "setae", "setp", "setnp"};
    for (int32_t cond = CondEqual; cond <= CondNoParity; cond++) {
        for (int32_t reg : RegsOf(kByte)) {
            t.e.Setcc(cond, R(reg));
            t.Expect(Text(names[cond], Name(reg)));
        }
        // Steps of 37 spread the twelve conditions over the shapes without wrapping (12 * 37 = 444
        // of 527). Condition 1 takes shape 37 and reads "sete BYTE PTR [r12-0x80]".
        JitOperand m = Sized(memories[size_t(cond) * 37 % memories.size()], SizeByte);
        t.e.Setcc(cond, m);
        t.Expect(Text(names[cond], MemText(m, "BYTE")));
    }
}

void AddMoveForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    // The values surround 0xffffffff, the largest that the short 32-bit form can load into a
    // 64-bit register.
    const int64_t wideValues[] = {0, 5, 0xffffffff, 0x100000000, -1, -0x7fffffff - 1, 0x7fffffffffffffff};
    for (const SizeClass& c : kSizes) {
        std::vector<int32_t> regs = RegsOf(c);
        for (size_t i = 0; i < regs.size(); i++) {
            int32_t other = regs[(i + 2) % regs.size()];
            t.e.Mov(R(regs[i]), R(other));
            t.Expect(Text("mov", Name(regs[i]), Name(other)));
            if (c.size != SizeQword) {
                for (int64_t v : kImmediates) {
                    t.e.Mov(R(regs[i]), Imm(v));
                    t.Expect(Text("mov", Name(regs[i]), ImmText(v, c.bits)));
                }
                continue;
            }
            for (int64_t v : wideValues) {
                t.e.Mov(R(regs[i]), Imm(v));
                // Writing a 32-bit register clears the upper half, so values from 0 to 0xffffffff
                // are expected as a MOV to the 32-bit name. The rest, -1 included, need the full
                // eight-byte immediate, which objdump prints as "movabs".
                bool fits = v >= 0 && v <= 0xffffffff;
                t.Expect(fits ? Text("mov", Name(AsReg32(regs[i])), ImmText(v, 32))
                              : Text("movabs", Name(regs[i]), ImmText(v, 64)));
            }
        }
    }
    for (size_t i = 0; i < memories.size(); i++) {
        const SizeClass& c = kSizes[i % 4];
        int32_t reg = RegsOf(c)[i % RegsOf(c).size()];
        // The caches store with a dword-sized memory whatever the register.
        JitOperand m = Sized(memories[i], i % 3 == 0 ? SizeDword : c.size);
        t.e.Mov(m, R(reg));
        // The width comes from the register, so the text uses c.word even where m says dword. At i
        // = 3 a dword-sized operand with rbx must read "mov QWORD PTR [rax+0x80],rbx".
        t.Expect(Text("mov", MemText(m, c.word), Name(reg)));
        JitOperand sized = Sized(memories[i], c.size);
        t.e.Mov(R(reg), sized);
        t.Expect(Text("mov", Name(reg), MemText(sized, c.word)));
        int64_t v = kImmediates[i % (sizeof kImmediates / sizeof kImmediates[0])];
        t.e.Mov(sized, Imm(v));
        // A qword store has only a 32-bit immediate, which the CPU sign-extends. All of
        // kImmediates fit that range, so the 64-bit text is exact.
        t.Expect(Text("mov", MemText(sized, c.word), ImmText(v, c.bits)));
    }
    // A mode of the emitter, not of one call: while set, a 32-bit MOV into a register becomes a
    // sign-extending load of the 64-bit register.
    t.e.signExtend = true;
    for (size_t i = 0; i < 15; i++) {
        int32_t reg = RegsOf(kDword)[i];
        int32_t other = RegsOf(kDword)[(i + 4) % 15];
        t.e.Mov(R(reg), R(other));
        t.Expect(Text("movsxd", Name(AsReg64(reg)), Name(other)));
        JitOperand m = Sized(memories[i * 29 % memories.size()], SizeDword);
        t.e.Mov(R(reg), m);
        t.Expect(Text("movsxd", Name(AsReg64(reg)), MemText(m, "DWORD")));
    }
    // The later helpers use the same emitter and expect a plain MOV, so the mode must be switched
    // off again.
    t.e.signExtend = false;
}

void AddExtendForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    struct Extend {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
    };
    const Extend ops[] = {{"movsx", &X86Emitter::Movsx}, {"movzx", &X86Emitter::Movzx}};
    for (const Extend& op : ops) {
        // The inner lists differ in length: byte sources wrap at 8, word sources at 15.
        for (const SizeClass& to : {kDword, kQword}) {
            std::vector<int32_t> regs = RegsOf(to);
            for (size_t i = 0; i < regs.size(); i++) {
                int32_t byteReg = RegsOf(kByte)[i % 8];
                (t.e.*op.emit)(R(regs[i]), R(byteReg));
                t.Expect(Text(op.name, Name(regs[i]), Name(byteReg)));
                int32_t wordReg = RegsOf(kWord)[(i + 3) % 15];
                (t.e.*op.emit)(R(regs[i]), R(wordReg));
                t.Expect(Text(op.name, Name(regs[i]), Name(wordReg)));
            }
        }
        for (size_t i = 0; i < memories.size(); i++) {
            const SizeClass& to = i % 2 ? kQword : kDword;
            const SizeClass& from = i % 3 ? kByte : kWord;
            int32_t reg = RegsOf(to)[i % 15];
            JitOperand m = Sized(memories[i], from.size);
            (t.e.*op.emit)(R(reg), m);
            t.Expect(Text(op.name, Name(reg), MemText(m, from.word)));
        }
    }
    // A dword source has its own mnemonic, MOVSXD, and its own method, so it is tested outside the
    // table above.
    for (size_t i = 0; i < memories.size(); i++) {
        int32_t reg = RegsOf(kQword)[i % 15];
        JitOperand m = Sized(memories[i], SizeDword);
        t.e.Movsxd(R(reg), m);
        t.Expect(Text("movsxd", Name(reg), MemText(m, "DWORD")));
        int32_t other = RegsOf(kDword)[(i + 1) % 15];
        t.e.Movsxd(R(reg), R(other));
        t.Expect(Text("movsxd", Name(reg), Name(other)));
    }
}

void AddAddressForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    for (size_t i = 0; i < memories.size(); i++) {
        const JitOperand& m = memories[i];
        int32_t reg = RegsOf(i % 2 ? kQword : kDword)[i % 15];
        t.e.Lea(R(reg), m);
        // The destination is named in 64 bits even when a 32-bit register was passed, as on every
        // other shape.
        std::string dst = Name(AsReg64(reg));
        // Two shapes need no LEA. An absolute address becomes a 32-bit immediate load, which
        // zero-extends: shape 525 reads "mov eax,0x1234". A base alone becomes a register move:
        // shape 7 is [rcx] and reads "mov r11,rcx". Everything else stays "lea", printed without a
        // size.
        if (m.reg == RegNone && m.index == RegNone)
            t.Expect(Text("mov", Name(AsReg32(reg)), ImmText(m.disp, 32)));
        else if (m.index == RegNone && m.disp == 0)
            t.Expect(Text("mov", dst, Name(AsReg64(m.reg))));
        else
            t.Expect(Text("lea", dst, MemText(m, nullptr)));
    }
}

void AddExchangeForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    for (const SizeClass& c : kSizes) {
        std::vector<int32_t> regs = RegsOf(c);
        for (size_t i = 0; i < regs.size(); i++) {
            int32_t other = regs[(i + 1) % regs.size()];
            t.e.Xchg(R(regs[i]), R(other));
            // With eax on either side the one-byte form is expected, and objdump prints eax
            // second: exchanging eax and ecx reads "xchg ecx,eax". The ax and rax pairs are
            // expected in the order of the call.
            if (regs[i] == RegEax || other == RegEax)
                t.Expect(Text("xchg", Name(regs[i] == RegEax ? other : regs[i]), "eax"));
            else
                t.Expect(Text("xchg", Name(regs[i]), Name(other)));
        }
    }
    for (size_t i = 0; i < memories.size(); i++) {
        const SizeClass& c = kSizes[i % 4];
        int32_t reg = RegsOf(c)[i % RegsOf(c).size()];
        JitOperand m = Sized(memories[i], c.size);
        t.e.Xchg(R(reg), m);
        // The memory operand is printed first although the register was passed first, since an
        // exchange has one encoding for both orders.
        t.Expect(Text("xchg", MemText(m, c.word), Name(reg)));
        t.e.LockXadd(m, R(reg));
        // The lock prefix belongs to the instruction, so the pair is one entry with one span.
        t.Expect(Text("lock xadd", MemText(m, c.word), Name(reg)));
    }
}

void AddBitForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    struct Bit {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
    };
    const Bit ops[] = {{"bsf", &X86Emitter::Bsf}, {"bsr", &X86Emitter::Bsr}, {"popcnt", &X86Emitter::Popcnt}};
    for (const Bit& op : ops) {
        // Bytes are left out because these instructions have no 8-bit form.
        for (const SizeClass& c : {kWord, kDword, kQword}) {
            std::vector<int32_t> regs = RegsOf(c);
            for (size_t i = 0; i < regs.size(); i++) {
                int32_t other = regs[(i + 6) % regs.size()];
                (t.e.*op.emit)(R(regs[i]), R(other));
                t.Expect(Text(op.name, Name(regs[i]), Name(other)));
            }
        }
        for (size_t i = 0; i < memories.size(); i += 3) {
            const SizeClass& c = i % 2 ? kQword : kDword;
            int32_t reg = RegsOf(c)[i % 15];
            JitOperand m = Sized(memories[i], c.size);
            (t.e.*op.emit)(R(reg), m);
            t.Expect(Text(op.name, Name(reg), MemText(m, c.word)));
        }
    }
    for (const SizeClass& c : {kDword, kQword})
        for (int32_t reg : RegsOf(c)) {
            t.e.Bswap(R(reg));
            t.Expect(Text("bswap", Name(reg)));
        }
    // Goes through all 16 numbers instead of RegsOf, and so also reaches r15, which kGeneral does
    // not contain.
    for (int32_t n = 0; n < 16; n++) {
        t.e.Push(R(Reg64 + n));
        t.Expect(Text("push", Name(Reg64 + n)));
        t.e.Pop(R(Reg64 + n));
        t.Expect(Text("pop", Name(Reg64 + n)));
    }
    t.e.Cdq();
    t.Expect("cdq");
    t.e.Ret();
    t.Expect("ret");
    t.e.Int3();
    t.Expect("int3");
}

void AddSseForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    // The word is part of the table because the operation itself fixes how much memory it reads.
    struct Sse {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
        const char* word;
    };
    const Sse ops[] = {
        {"addsd", &X86Emitter::Addsd, "QWORD"},       {"addss", &X86Emitter::Addss, "DWORD"},
        {"subsd", &X86Emitter::Subsd, "QWORD"},       {"subss", &X86Emitter::Subss, "DWORD"},
        {"mulsd", &X86Emitter::Mulsd, "QWORD"},       {"mulss", &X86Emitter::Mulss, "DWORD"},
        {"divsd", &X86Emitter::Divsd, "QWORD"},       {"divss", &X86Emitter::Divss, "DWORD"},
        {"sqrtsd", &X86Emitter::Sqrtsd, "QWORD"},     {"sqrtss", &X86Emitter::Sqrtss, "DWORD"},
        {"cvtsd2ss", &X86Emitter::Cvtsd2ss, "QWORD"}, {"cvtss2sd", &X86Emitter::Cvtss2sd, "DWORD"},
        {"ucomisd", &X86Emitter::Ucomisd, "QWORD"},   {"ucomiss", &X86Emitter::Ucomiss, "DWORD"},
        {"xorps", &X86Emitter::Xorps, "XMMWORD"},     {"pxor", &X86Emitter::Pxor, "XMMWORD"},
        {"movsd", &X86Emitter::Movsd, "QWORD"},       {"movss", &X86Emitter::Movss, "DWORD"},
    };
    for (const Sse& op : ops) {
        for (int32_t x = 0; x < 8; x++) {
            (t.e.*op.emit)(R(RegXmm + x), R(RegXmm + (x + 3) % 8));
            t.Expect(Text(op.name, Name(RegXmm + x), Name(RegXmm + (x + 3) % 8)));
        }
        for (size_t i = 0; i < memories.size(); i++) {
            int32_t x = RegXmm + int32_t(i % 8);
            // The shape keeps the dword size it was built with, even for QWORD and XMMWORD
            // operations: the size of the operand must not affect the encoding here.
            JitOperand m = memories[i];
            (t.e.*op.emit)(R(x), m);
            t.Expect(Text(op.name, Name(x), MemText(m, op.word)));
        }
    }
    // MOVSD and MOVSS also store to memory; the loop above covers only their loads.
    for (size_t i = 0; i < memories.size(); i++) {
        int32_t x = RegXmm + int32_t(i % 8);
        JitOperand m = memories[i];
        t.e.Movsd(m, R(x));
        t.Expect(Text("movsd", MemText(m, "QWORD"), Name(x)));
        t.e.Movss(m, R(x));
        t.Expect(Text("movss", MemText(m, "DWORD"), Name(x)));
    }
    // toInteger tells which side is the general register: the destination for the truncating
    // conversions, the source for the others.
    struct Convert {
        const char* name;
        void (X86Emitter::*emit)(const JitOperand&, const JitOperand&);
        bool toInteger;
    };
    const Convert converts[] = {{"cvtsi2sd", &X86Emitter::Cvtsi2sd, false},
                                {"cvtsi2ss", &X86Emitter::Cvtsi2ss, false},
                                {"cvttsd2si", &X86Emitter::Cvttsd2si, true},
                                {"cvttss2si", &X86Emitter::Cvttss2si, true}};
    for (const Convert& op : converts) {
        for (const SizeClass& c : {kDword, kQword}) {
            std::vector<int32_t> regs = RegsOf(c);
            for (size_t i = 0; i < regs.size(); i++) {
                int32_t x = RegXmm + int32_t(i % 8);
                if (op.toInteger) {
                    (t.e.*op.emit)(R(regs[i]), R(x));
                    t.Expect(Text(op.name, Name(regs[i]), Name(x)));
                } else {
                    (t.e.*op.emit)(R(x), R(regs[i]));
                    t.Expect(Text(op.name, Name(x), Name(regs[i])));
                }
            }
        }
        for (size_t i = 0; i < memories.size(); i += 2) {
            int32_t x = RegXmm + int32_t(i % 8);
            if (op.toInteger) {
                int32_t reg = RegsOf(i % 4 < 2 ? kDword : kQword)[i % 15];
                (t.e.*op.emit)(R(reg), memories[i]);
                // Character 5 of the name separates the two: 'd' in "cvttsd2si" means a QWORD
                // source, 's' in "cvttss2si" a DWORD. The integer width comes from the destination
                // register.
                t.Expect(Text(op.name, Name(reg), MemText(memories[i], op.name[5] == 'd' ? "QWORD" : "DWORD")));
            } else {
                const SizeClass& c = i % 4 < 2 ? kDword : kQword;
                // An integer source in memory has to be sized, because its width selects between
                // the 32-bit and 64-bit conversion and the xmm register cannot tell.
                JitOperand m = Sized(memories[i], c.size);
                (t.e.*op.emit)(R(x), m);
                t.Expect(Text(op.name, Name(x), MemText(m, c.word)));
            }
        }
    }
}

void AddSseTransferForms(EncodingTable& t, const std::vector<JitOperand>& memories)
{
    for (const SizeClass& c : {kDword, kQword}) {
        std::vector<int32_t> regs = RegsOf(c);
        // The width of the general register picks the mnemonic, not the method called: Movq with a
        // 32-bit register is still expected as "movd".
        const char* name = c.size == SizeQword ? "movq" : "movd";
        for (size_t i = 0; i < regs.size(); i++) {
            int32_t x = RegXmm + int32_t(i % 8);
            t.e.Movd(R(x), R(regs[i]));
            t.Expect(Text(name, Name(x), Name(regs[i])));
            t.e.Movd(R(regs[i]), R(x));
            t.Expect(Text(name, Name(regs[i]), Name(x)));
            t.e.Movq(R(x), R(regs[i]));
            t.Expect(Text(name, Name(x), Name(regs[i])));
            // MOV between an xmm and a general register is MOVD (MOVQ for 64 bits).
            t.e.Mov(R(regs[i]), R(x));
            t.Expect(Text(name, Name(regs[i]), Name(x)));
        }
    }
    for (int32_t x = 0; x < 8; x++) {
        t.e.Movq(R(RegXmm + x), R(RegXmm + (x + 1) % 8));
        t.Expect(Text("movq", Name(RegXmm + x), Name(RegXmm + (x + 1) % 8)));
        t.e.Mov(R(RegXmm + x), R(RegXmm + (x + 2) % 8));
        // MOV between two xmm registers is expected as a scalar single move, unlike Movq, which
        // moves 64 bits.
        t.Expect(Text("movss", Name(RegXmm + x), Name(RegXmm + (x + 2) % 8)));
    }
    for (size_t i = 0; i < memories.size(); i++) {
        int32_t x = RegXmm + int32_t(i % 8);
        JitOperand m = Sized(memories[i], SizeDword);
        JitOperand q = Sized(memories[i], SizeQword);
        t.e.Movd(R(x), m);
        t.Expect(Text("movd", Name(x), MemText(m, "DWORD")));
        t.e.Movd(m, R(x));
        t.Expect(Text("movd", MemText(m, "DWORD"), Name(x)));
        t.e.Movq(R(x), q);
        t.Expect(Text("movq", Name(x), MemText(q, "QWORD")));
        t.e.Movq(m, R(x));
        // Movq stores 64 bits even though m is sized as a dword, while MOV with the same operand
        // stores 32 and reads "movd".
        t.Expect(Text("movq", MemText(m, "QWORD"), Name(x)));
        t.e.Mov(m, R(x));
        t.Expect(Text("movd", MemText(m, "DWORD"), Name(x)));
        JitOperand wide = Sized(memories[i], SizeXmm);
        t.e.Mov(R(x), wide);
        // Even with an operand of SizeXmm, a MOV load into an xmm register reads only a DWORD.
        t.Expect(Text("movss", Name(x), MemText(wide, "DWORD")));
    }
}

} // namespace

TEST(X86Emitter, EveryFormReadsBackThroughObjdump)
{
    std::vector<JitOperand> memories = MemoryShapes();
    EncodingTable t;
    AddAluForms(t, memories);
    AddUnaryForms(t, memories);
    AddMultiplyForms(t, memories);
    AddShiftForms(t, memories);
    AddTestAndSetForms(t, memories);
    AddMoveForms(t, memories);
    AddExtendForms(t, memories);
    AddAddressForms(t, memories);
    AddExchangeForms(t, memories);
    AddBitForms(t, memories);
    AddSseForms(t, memories);
    AddSseTransferForms(t, memories);
    // Stops here if the emitter has reported a failure, before the recorded spans are used to
    // slice the bytes.
    ASSERT_FALSE(t.e.code.failed);

    std::vector<uint8_t> bytes = t.e.Bytes();
    std::vector<Disassembled> listing = Objdump(bytes);
    // The entries are paired by index below, so the counts must match before the loop runs.
    ASSERT_EQ(listing.size(), t.expected.size()) << "objdump found another number of instructions";
    // One wrong length can shift every instruction after it, so the output stops after 20
    // mismatches.
    int32_t failures = 0;
    for (size_t i = 0; i < listing.size() && failures < 20; i++) {
        const Expected& want = t.expected[i];
        const Disassembled& got = listing[i];
        std::vector<uint8_t> own(bytes.begin() + want.start, bytes.begin() + want.end);
        // Offset, length and text must all agree; a right mnemonic at the wrong place still counts
        // as a mismatch.
        bool same = got.offset == want.start && got.length == want.end - want.start && got.text == want.text;
        EXPECT_TRUE(same) << "want '" << want.text << "' at " << want.start << ", objdump '" << got.text << "' at "
                          << got.offset << " (" << Hex(own) << ")";
        failures += same ? 0 : 1;
    }

    // Only offsets and lengths are compared, as the expected text follows objdump's spelling. The
    // first difference ends the test.
    std::vector<Disassembled> second = Capstone(bytes);
    ASSERT_EQ(second.size(), t.expected.size()) << "capstone found another number of instructions";
    for (size_t i = 0; i < second.size(); i++) {
        ASSERT_EQ(second[i].offset, t.expected[i].start) << t.expected[i].text;
        ASSERT_EQ(second[i].length, t.expected[i].end - t.expected[i].start) << t.expected[i].text;
    }
}

TEST(X86Emitter, AlignNopsAreSingleInstructions)
{
    // One emitter serves all rounds. Each Align leaves the size a multiple of 16, so the next
    // round starts on a boundary and fill alone sets the padding: 5 breakpoints leave 11 bytes to
    // fill.
    CountingEmitter e;
    for (int32_t fill = 0; fill < 16; fill++) {
        for (int32_t i = 0; i < fill; i++)
            e.Int3();
        e.Align(16, false);
        EXPECT_EQ(e.code.size % 16, 0);
    }
    for (const Disassembled& d : Objdump(e.Bytes())) {
        // The prefix test accepts the long forms, which objdump prints with a memory operand after
        // "nop". "xchg ax,ax" is its name for the two-byte NOP.
        bool known = d.text == "int3" || d.text.rfind("nop", 0) == 0 || d.text == "xchg ax,ax";
        EXPECT_TRUE(known) << d.text << " at " << d.offset;
        // No padding instruction may exceed 9 bytes, so a longer gap, such as the 15 bytes after
        // one breakpoint, has to be split over several.
        EXPECT_LE(d.length, 9);
    }
}

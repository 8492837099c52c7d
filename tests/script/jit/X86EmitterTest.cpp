// The encoder's listed short forms, byte for byte, and its instruction hook.
// Every other form is checked against the system disassembler in
// X86EncodingTableTest.cpp.
#include "script/jit/X86Emitter.h"
#include "tests/script/jit/JitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

JitOperand R(int32_t reg)
{
    return JitOperand::Register(reg);
}
JitOperand Imm(int64_t value)
{
    return JitOperand::Immediate(value);
}
// A base of RegNone leaves just the displacement, so it stands for an absolute address in a load
// and for a plain constant in Lea. The size is the width of the access, not of the address.
JitOperand Mem(int32_t base, int64_t disp, int32_t size)
{
    return JitOperand::Memory(base, disp, size);
}

// Returns what emit wrote as spaced hex. The startLength filler bytes go in first so that emit
// begins at that offset, which matters to Align because its output depends on the current
// position; the filler is cut from the result. An emit that writes nothing gives an empty string.
std::string Encode(const std::function<void(X86Emitter&)>& emit, int32_t startLength = 0)
{
    CountingEmitter e;
    for (int32_t i = 0; i < startLength; i++)
        e.EmitByte(0xCC);
    emit(e);
    return Hex(e.BytesFrom(startLength));
}

} // namespace

TEST(X86Emitter, ListedShortForms)
{
    struct Case {
        const char* name;
        std::function<void(X86Emitter&)> emit;
        const char* bytes;
    };
    // The immediate's range picks the form: 5 fits a signed byte, so add eax takes three bytes (83
    // C0 05), while 1000 is 0x3E8 and needs the dword E8 03 00 00. A mov of 5 to rax can use the
    // 32-bit B8 form because writing eax clears the upper half; 2^32 needs the full ten bytes.
    // Bases rbp and r13 carry a zero displacement byte, since their encoding without one means
    // something else, and rsp and r12 need a SIB byte (24). Lea to eax still copies all 64 bits
    // (48 89 C8).
    const Case cases[] = {
        {"add eax,1 is inc", [](X86Emitter& e) { e.Add(R(RegEax), Imm(1)); }, "FF C0"},
        {"sub ecx,1 is dec", [](X86Emitter& e) { e.Sub(R(RegEcx), Imm(1)); }, "FF C9"},
        {"sub ecx,-1 is inc", [](X86Emitter& e) { e.Sub(R(RegEcx), Imm(-1)); }, "FF C1"},
        {"add rax,1000", [](X86Emitter& e) { e.Add(R(RegRax), Imm(1000)); }, "48 81 C0 E8 03 00 00"},
        {"add eax,1000", [](X86Emitter& e) { e.Add(R(RegEax), Imm(1000)); }, "05 E8 03 00 00"},
        {"add ax,1000", [](X86Emitter& e) { e.Add(R(RegAx), Imm(1000)); }, "66 05 E8 03"},
        {"add al,5", [](X86Emitter& e) { e.Add(R(RegAl), Imm(5)); }, "04 05"},
        {"add eax,5 takes imm8", [](X86Emitter& e) { e.Add(R(RegEax), Imm(5)); }, "83 C0 05"},
        {"cmp r9,-128", [](X86Emitter& e) { e.Cmp(R(RegR9), Imm(-128)); }, "49 83 F9 80"},
        {"mov r9,[rdi+8]", [](X86Emitter& e) { e.Mov(R(RegR9), Mem(RegRdi, 8, SizeQword)); }, "4C 8B 4F 08"},
        {"mov rax,5", [](X86Emitter& e) { e.Mov(R(RegRax), Imm(5)); }, "B8 05 00 00 00"},
        {"mov rax,2^32", [](X86Emitter& e) { e.Mov(R(RegRax), Imm(0x100000000)); },
         "48 B8 00 00 00 00 01 00 00 00"},
        {"mov r10,5", [](X86Emitter& e) { e.Mov(R(RegR10), Imm(5)); }, "41 BA 05 00 00 00"},
        {"mov eax,[ebp]", [](X86Emitter& e) { e.Mov(R(RegEax), Mem(RegEbp, 0, SizeDword)); }, "8B 45 00"},
        {"mov eax,[esp]", [](X86Emitter& e) { e.Mov(R(RegEax), Mem(RegEsp, 0, SizeDword)); }, "8B 04 24"},
        {"mov eax,[r13]", [](X86Emitter& e) { e.Mov(R(RegEax), Mem(RegR13, 0, SizeDword)); }, "41 8B 45 00"},
        {"mov eax,[r12]", [](X86Emitter& e) { e.Mov(R(RegEax), Mem(RegR12, 0, SizeDword)); }, "41 8B 04 24"},
        {"mov eax,[abs]", [](X86Emitter& e) { e.Mov(R(RegEax), Mem(RegNone, 0x1234, SizeDword)); },
         "8B 04 25 34 12 00 00"},
        {"shl eax,1 is add", [](X86Emitter& e) { e.Shl(R(RegEax), Imm(1)); }, "01 C0"},
        {"shl [rdi],1 stays a shift", [](X86Emitter& e) { e.Shl(Mem(RegRdi, 0, SizeDword), Imm(1)); }, "D1 27"},
        {"setl cl", [](X86Emitter& e) { e.Setcc(CondLess, R(RegCl)); }, "0F 9C C1"},
        {"bswap r9d", [](X86Emitter& e) { e.Bswap(R(RegR9d)); }, "41 0F C9"},
        {"bswap r9", [](X86Emitter& e) { e.Bswap(R(RegR9)); }, "49 0F C9"},
        {"xchg eax,ecx", [](X86Emitter& e) { e.Xchg(R(RegEax), R(RegEcx)); }, "91"},
        {"xchg r8d,eax", [](X86Emitter& e) { e.Xchg(R(RegR8d), R(RegEax)); }, "41 90"},
        // 90 would be a NOP that leaves the upper half of rax alone.
        {"xchg eax,eax", [](X86Emitter& e) { e.Xchg(R(RegEax), R(RegEax)); }, "87 C0"},
        {"push r12, pop rbx", [](X86Emitter& e) { e.Push(R(RegR12)); e.Pop(R(RegRbx)); }, "41 54 5B"},
        {"lock xadd word", [](X86Emitter& e) { e.LockXadd(Mem(RegR8, 0, SizeWord), R(RegCx)); },
         "F0 66 41 0F C1 08"},
        {"popcnt r9d,r10d", [](X86Emitter& e) { e.Popcnt(R(RegR9d), R(RegR10d)); }, "F3 45 0F B8 CA"},
        {"movq xmm1,rax", [](X86Emitter& e) { e.Movq(R(RegXmm0 + 1), R(RegRax)); }, "66 48 0F 6E C8"},
        {"movd xmm1,eax", [](X86Emitter& e) { e.Movd(R(RegXmm0 + 1), R(RegEax)); }, "66 0F 6E C8"},
        {"cvtsi2sd xmm0,r8", [](X86Emitter& e) { e.Cvtsi2sd(R(RegXmm0), R(RegR8)); }, "F2 49 0F 2A C0"},
        {"cvttss2si rax,xmm2", [](X86Emitter& e) { e.Cvttss2si(R(RegRax), R(RegXmm0 + 2)); }, "F3 48 0F 2C C2"},
        {"movq xmm0,[r8+8] has no W", [](X86Emitter& e) { e.Movq(R(RegXmm0), Mem(RegR8, 8, SizeQword)); },
         "F3 41 0F 7E 40 08"},
        {"trap if rax is not zero", [](X86Emitter& e) { e.EmitTrapIfNonZero(); }, "48 85 C0 74 01 CC"},
        {"lea of a register is mov", [](X86Emitter& e) { e.Lea(R(RegEax), Mem(RegRcx, 0, SizeQword)); },
         "48 89 C8"},
        {"lea of a constant is mov", [](X86Emitter& e) { e.Lea(R(RegEcx), Mem(RegNone, 7, SizeQword)); },
         "B9 07 00 00 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.emit), c.bytes) << c.name;
}

TEST(X86Emitter, SignExtendTurnsDwordLoadsIntoMovsxd)
{
    CountingEmitter e;
    // The flag stays in force for the Mov calls that follow. It widens the destination to 64 bits
    // although the operands name 32-bit registers: the first load becomes movsxd rcx,[rdi+8], and
    // the register copy becomes movsxd r8,eax.
    e.signExtend = true;
    e.Mov(R(RegEcx), Mem(RegRdi, 8, SizeDword));
    e.Mov(R(RegR8d), R(RegEax));
    e.Mov(Mem(RegRdi, 8, SizeDword), R(RegEcx)); // a store is never extended
    EXPECT_EQ(Hex(e.Bytes()), "48 63 4F 08 4C 63 C0 89 4F 08");
}

TEST(X86Emitter, AlignPadsWithListedNops)
{
    struct Case {
        int32_t length;
        // True asks for a run of single 90 bytes in place of the longer NOP forms.
        bool oneByte;
        const char* bytes;
    };
    // The padding is the distance to the next multiple of 16. From 17 that is 15 bytes, up to 32,
    // made of a nine-byte NOP followed by a six-byte one; from 16 it is nothing.
    const Case cases[] = {
        {13, false, "0F 1F 00"},
        {16, false, ""},
        {17, false, "66 0F 1F 84 00 00 00 00 00 66 0F 1F 44 00 00"},
        {14, false, "66 90"},
        {9, false, "0F 1F 80 00 00 00 00"},
        {13, true, "90 90 90"},
    };
    for (const Case& c : cases) {
        bool oneByte = c.oneByte;
        EXPECT_EQ(Encode([oneByte](X86Emitter& e) { e.Align(16, oneByte); }, c.length), c.bytes) << c.length;
    }
}

TEST(X86Emitter, EveryInstructionCallsTheHookOnceAndMarksItsStart)
{
    CountingEmitter e;
    e.EmitByte(0x90);
    e.EmitImm32(0);
    e.Align(16, false);
    // Raw bytes, immediates and padding are not instructions, so they must neither call the hook
    // nor move lastInstructionStart from its initial -1.
    EXPECT_EQ(e.hooks, 0);
    EXPECT_EQ(e.lastInstructionStart, -1);

    // Forms that hand over to another form still make one instruction.
    const std::function<void()> ops[] = {
        [&] { e.Add(R(RegEax), Imm(1)); },
        [&] { e.Shl(R(RegEcx), Imm(1)); },
        [&] { e.Lea(R(RegEax), Mem(RegRcx, 0, SizeQword)); },
        [&] { e.Mov(R(RegXmm0), R(RegXmm0 + 1)); },
        [&] { e.Movq(R(RegXmm0), R(RegRax)); },
        [&] { e.Mov(R(RegRax), Imm(5)); },
        [&] { e.Cdq(); },
    };
    for (const auto& op : ops) {
        int32_t before = e.hooks;
        // Read before the call, because the instruction has to be recorded at the offset of its
        // first byte, prefixes included. The counting hook writes no bytes of its own that would
        // shift it.
        int32_t start = e.code.size;
        op();
        // A form that delegates, such as Add of 1 becoming inc, would count twice if both levels
        // called the hook.
        EXPECT_EQ(e.hooks, before + 1);
        EXPECT_EQ(e.lastInstructionStart, start);
        // The REX position must be back at -1 after each operation, whether or not it wrote a REX
        // prefix, so that no stale position reaches the next one.
        EXPECT_EQ(e.rexPosition, -1);
    }
    EXPECT_EQ(e.boundaryHooks, 0);
    e.BeginBoundary();
    e.EmitBoundaryByte(0xEB);
    // Both hook calls carry bit 0 of the flags, which none of the operations above set.
    EXPECT_EQ(e.boundaryHooks, 2);
    EXPECT_EQ(e.lastInstructionStart, e.code.size - 1);
}

TEST(JitOperand, KindsViewsAndMasks)
{
    EXPECT_TRUE(Imm(5).IsImmediate());
    EXPECT_TRUE(R(RegRax).IsRegister());
    EXPECT_TRUE(Mem(RegRax, 0, SizeDword).IsMemory());
    // The kind does not depend on the size: an address without a width is still memory.
    EXPECT_TRUE(Mem(RegRax, 8, SizeNone).IsMemory());
    EXPECT_EQ(kJitRegisters[RegR13], R(RegR13));
    EXPECT_EQ(AsReg64(RegR9d), RegR9);
    EXPECT_EQ(AsReg32(RegR9), RegR9d);
    EXPECT_EQ(AsReg16(RegEbx), RegBx);
    EXPECT_EQ(AsReg8(RegR11), RegR11b);
    EXPECT_EQ(AsReg64(RegXmm0 + 3), RegXmm0 + 3);
    EXPECT_EQ(R(RegAx).Size(), SizeWord);
    EXPECT_EQ(R(RegR8b).Size(), SizeByte);
    // An immediate reports SizeXmm, not the width of its value, so Size() alone does not tell what
    // kind of operand it is.
    EXPECT_EQ(Imm(3).Size(), SizeXmm);
    // The mask has one bit per register used in the address: bit 0 for rax and bit 9 for r9,
    // together 0x201.
    EXPECT_EQ(JitOperand::Memory(RegRax, RegR9, 4, 0, SizeNone).RegisterMask(), (1u << 0) | (1u << 9));
    EXPECT_EQ(Imm(3).RegisterMask(), 0u);
}

TEST(JitOperand, AddAddress)
{
    JitOperand a = Mem(RegRax, 8, SizeDword);
    // The index place is free, so the register goes there with scale 1; displacement and size stay
    // as they were.
    ASSERT_TRUE(a.AddAddress(R(RegRcx)));
    EXPECT_EQ(a, JitOperand::Memory(RegRax, RegRcx, 1, 8, SizeDword));

    JitOperand full = JitOperand::Memory(RegRax, RegRcx, 1, 0, SizeNone);
    EXPECT_FALSE(full.AddAddress(R(RegRdx)));
    // A refused addition must leave the operand untouched, so the caller can go on using the old
    // address.
    EXPECT_EQ(full, JitOperand::Memory(RegRax, RegRcx, 1, 0, SizeNone));

    JitOperand b = Mem(RegRdi, 16, SizeNone);
    ASSERT_TRUE(b.AddAddress(Imm(-4)));
    EXPECT_EQ(b, Mem(RegRdi, 12, SizeNone));

    // An index on the other side: this operand goes into a copy of it.
    JitOperand c = Mem(RegRsi, 4, SizeNone);
    // Displacements add up, 4 + 100 = 104, and the result takes the scale and the size of the
    // other operand.
    ASSERT_TRUE(c.AddAddress(JitOperand::Memory(RegNone, RegRdx, 8, 100, SizeQword)));
    EXPECT_EQ(c, JitOperand::Memory(RegRsi, RegRdx, 8, 104, SizeQword));

    JitOperand d = JitOperand::Memory(RegRax, RegRcx, 2, 0, SizeNone);
    // An x86 address has room for one scaled index, and here both sides bring one, rcx*2 and
    // rdx*8.
    EXPECT_FALSE(d.AddAddress(JitOperand::Memory(RegNone, RegRdx, 8, 0, SizeNone)));
}

// Stands in for the buffer's allocator and turns down each request, whatever size is asked for.
static void* RefuseMemory(size_t*)
{
    return nullptr;
}

TEST(X86Emitter, WritesNothingOnceTheBufferHasFailed)
{
    CountingEmitter e;
    // Has to be set before the first instruction, or the buffer could already have obtained
    // memory.
    e.code.allocate = RefuseMemory;
    e.Mov(R(RegR10), Imm(5));
    e.Add(R(RegR9), Mem(RegR13, 8, SizeQword));
    e.Bswap(R(RegR11));
    e.Xchg(R(RegEax), R(RegR8d));
    e.Align(16, false);
    // Emitting may go on after a failure without harm, so a caller can test this flag once at the
    // end instead of after each instruction.
    EXPECT_TRUE(e.code.failed);
    EXPECT_EQ(e.code.size, 0);
    EXPECT_EQ(e.code.bytes, nullptr);
}

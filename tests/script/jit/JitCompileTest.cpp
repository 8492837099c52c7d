// The JIT object's lookups, its compile entry and the machine code of the
// translators, read back with objdump.
#include "Core/Memory/Heap.h"
#include "tests/script/jit/JitTestSupport.h"
#include "script/jit/VmJitX86.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <string>

class JitCompileTest : public ScriptVmTest {};

namespace {

int32_t PageSize() { return GetPageSize() < 4096 ? 4096 : GetPageSize(); }

std::string Listing(const char* text) { return MainListing(text); }

} // namespace

TEST_F(JitCompileTest, LookupsBeforeAndAfterCompile)
{
    VmRig rig;
    rig.MakeGlobals(16);
    rig.Assemble("func f\nret 0\nfunc main\npush_iconst 0\nswitch out\nout:\nhalt\n", false);
    VmJitX86 jit;
    void* start = nullptr;
    int32_t size = -1;
    EXPECT_FALSE(jit.GetMachineCode(&start, &size));
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(jit.Compile(&rig.program));
    ASSERT_TRUE(jit.GetMachineCode(&start, &size));
    uint8_t* code = static_cast<uint8_t*>(start);
    int32_t words = rig.program.CodeLength();
    EXPECT_EQ(jit.CodeAddress(-1), nullptr);
    EXPECT_EQ(jit.CodeAddress(words), nullptr);
    EXPECT_EQ(jit.CodeAddress(0), code + PageSize());
    // The switch's table word has no code: it counts as beginning just
    // before the code, so an address in the reserved page finds it.
    int32_t table = rig.Entry("main") + 2;
    EXPECT_EQ(jit.codeOffsets[table], -1);
    EXPECT_EQ(jit.FindFunctionIndex(code + 16), table);
    EXPECT_EQ(jit.FindFunctionIndex(code + size + 1), -1);
    uint8_t* f = static_cast<uint8_t*>(jit.CodeAddress(rig.Entry("f")));
    EXPECT_EQ(jit.FunctionPositionOf(f), rig.Entry("f"));
    EXPECT_EQ(jit.FunctionPositionOf(f + 1), -1);
    EXPECT_EQ(uintptr_t(f) % 16, 0u);

    // A second compile rebuilds the code, and it runs.
    ASSERT_TRUE(jit.Compile(&rig.program));
    EXPECT_EQ(jit.CallFunction(&rig.state, rig.Entry("main")), VmResult_Halt);
    EXPECT_EQ(rig.stack.stopIndex, rig.Entry("main") + 3);
}

TEST_F(JitCompileTest, EveryWordHasCodeSoTheReservedPageFindsNone)
{
    VmRig rig;
    rig.Assemble("func main\nhalt\n", false);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    EXPECT_EQ(jit.FindFunctionIndex(jit.code.bytes + 8), -1);
    EXPECT_EQ(jit.codeOffsets[0], PageSize());
}

TEST_F(JitCompileTest, AProgramThatCannotBeTranslatedFailsWhole)
{
    VmRig rig;
    // A constant from outside the pool has no translation.
    rig.Assemble("func main\npush_iconst 1\npushc_iconst 99\niadd\nhalt\n", false);
    VmJitX86 jit;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(jit.Compile(&rig.program));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(jit.CodeAddress(rig.Entry("main")), nullptr);
    EXPECT_EQ(jit.CallFunction(&rig.state, rig.Entry("main")), VmResult_Error);

    // A jump into a switch table, whose words have no code of their own.
    VmRig table;
    table.Assemble("func main\npush_iconst 0\nswitch out\nout:\nhalt\n", false);
    table.program.Emit(MakeWord(Op_br, table.Entry("main") + 2 - (table.program.CodeLength() + 1)));
    VmJitX86 other;
    EXPECT_FALSE(other.Compile(&table.program));
}

TEST_F(JitCompileTest, TranslatorsEmitTheirListedForms)
{
    struct Case {
        const char* text;
        const char* listing;
    };
    const Case cases[] = {
        // vcall: FF 50 disp8 up to slot 15, FF 90 disp32 from 16. Like every
        // call it compares the machine stack with r15 and jumps (not taken
        // outside a budget and with room) to a stub past the last word: below
        // the true limit in the stack record it ends on the call site's INT3
        // with the overflow code, else it uses up one step and goes back, or
        // ends on that INT3 with the step budget's code.
        {"func main\nvcall 15\nvcall 16\n",
             "mov rax,QWORD PTR [rbp+0x8]\n"
             "test rax,rax\n"
             "jne 0xf\n"
             "mov eax,0x2\n"
             "int3\n"
             "cmp QWORD PTR [rax+0x78],0x0\n"
             "jne 0x1c\n"
             "mov eax,0x2\n"
             "int3\n"
             "cmp rdi,QWORD PTR [r12+0x58]\n"
             "ja 0x29\n"
             "mov eax,0x1\n"
             "int3\n"
             "cmp rsp,r15\n"
             "jbe 0x70\n"
             "call QWORD PTR [rax+0x78]\n"
             "mov rax,QWORD PTR [rbp+0x8]\n"
             "test rax,rax\n"
             "jne 0x44\n"
             "mov eax,0x2\n"
             "int3\n"
             "cmp QWORD PTR [rax+0x80],0x0\n"
             "jne 0x54\n"
             "mov eax,0x2\n"
             "int3\n"
             "cmp rdi,QWORD PTR [r12+0x58]\n"
             "ja 0x61\n"
             "mov eax,0x1\n"
             "int3\n"
             "cmp rsp,r15\n"
             "jbe 0x99\n"
             "call QWORD PTR [rax+0x80]\n"
             "cmp rsp,QWORD PTR [r12+0x80]\n"
             "jbe 0x8f\n"
             "dec QWORD PTR [r12+0x60]\n"
             "jge 0x32\n"
             "mov eax,0x5\n"
             "jmp 0x28\n"
             "mov eax,0x1\n"
             "jmp 0x28\n"
             "cmp rsp,QWORD PTR [r12+0x80]\n"
             "jbe 0xb8\n"
             "dec QWORD PTR [r12+0x60]\n"
             "jge 0x6a\n"
             "mov eax,0x5\n"
             "jmp 0x60\n"
             "mov eax,0x1\n"
             "jmp 0x60\n"},
        // pushz_raw: three stores of a cleared register; five take the counted loop.
        {"func main\npushz_raw 3\npushz_raw 5\nhalt\n",
             "lea rax,[rdi-0x18]\n"
             "cmp rax,QWORD PTR [r12+0x58]\n"
             "jae 0x11\n"
             "mov eax,0x1\n"
             "int3\n"
             "xor eax,eax\n"
             "mov QWORD PTR [rdi-0x18],rax\n"
             "mov QWORD PTR [rdi-0x10],rax\n"
             "mov QWORD PTR [rdi-0x8],rax\n"
             "sub rdi,0x18\n"
             "lea rax,[rdi-0x28]\n"
             "cmp rax,QWORD PTR [r12+0x58]\n"
             "jae 0x34\n"
             "mov eax,0x1\n"
             "int3\n"
             "xor eax,eax\n"
             "mov edx,0x4\n"
             "mov QWORD PTR [rdi+rdx*8-0x28],rax\n"
             "dec edx\n"
             "jns 0x3b\n"
             "sub rdi,0x28\n"
             "int3\n"},
        // A compare against the retracted constant, no MOV of it.
        {"func main\npush_iconst 5\nlpush32 1\npush_iconst 5\nibeq out\npush_iconst 1\nout:\nhalt\n",
             "mov eax,0x5\n"
             "mov ecx,DWORD PTR [rdi]\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "cmp ecx,0x5\n"
             "je 0x23\n"
             "mov edx,0x1\n"
             "mov DWORD PTR [rdi-0x8],edx\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // A taken backward branch is a step: the branch's condition is tested
        // first, inverted, and the count lies after the jump back.
        {"func main\ntop:\nlpush32 1\npush_iconst 5\nibeq top\nhalt\n",
             "mov eax,DWORD PTR [rdi+0x8]\n"
             "cmp eax,0x5\n"
             "jne 0x1c\n"
             "cmp rsp,r15\n"
             "jbe 0xf\n"
             "jmp 0x0\n"
             "dec QWORD PTR [r12+0x60]\n"
             "jge 0x0\n"
             "mov eax,0x5\n"
             "int3\n"
             "int3\n"},
        // The retracted push leaves one move of the 64-bit constant.
        {"func main\npush_iconst 7\nbcall *PUSH_LCONST\nhalt\n",
             "mov eax,0x7\n"
             "mov QWORD PTR [rdi-0x8],rax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // *ADD_STRONG inline: a locked add that skips a null pointer.
        {"func main\ngloadptr 8\nbcall *ADD_STRONG\nhalt\n",
             "mov rax,QWORD PTR [rsi+0x8]\n"
             "mov ecx,0x1\n"
             "test rax,rax\n"
             "je 0x13\n"
             "lock xadd DWORD PTR [rax+0x10],ecx\n"
             "mov QWORD PTR [rdi-0x8],rax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // fcall_dg: a code address or a table slot, tested before the call.
        {"func main\nfcall_dg\n",
             "mov rax,QWORD PTR [rdi]\n"
             "test rax,rax\n"
             "jne 0xe\n"
             "mov eax,0x2\n"
             "int3\n"
             "test al,0x1\n"
             "je 0x2a\n"
             "shr eax,0x2\n"
             "mov rdx,QWORD PTR [rbp+0x8]\n"
             "test rdx,rdx\n"
             "jne 0x24\n"
             "mov eax,0x2\n"
             "int3\n"
             "mov rax,QWORD PTR [rdx+rax*8]\n"
             "jmp 0x2e\n"
             "and rax,0xfffffffffffffffc\n"
             "test rax,rax\n"
             "jne 0x39\n"
             "mov eax,0x2\n"
             "int3\n"
             "cmp rdi,QWORD PTR [r12+0x58]\n"
             "ja 0x46\n"
             "mov eax,0x1\n"
             "int3\n"
             "cmp rsp,r15\n"
             "jbe 0x55\n"
             "add rdi,0x8\n"
             "call rax\n"
             "cmp rsp,QWORD PTR [r12+0x80]\n"
             "jbe 0x74\n"
             "dec QWORD PTR [r12+0x60]\n"
             "jge 0x4f\n"
             "mov eax,0x5\n"
             "jmp 0x45\n"
             "mov eax,0x1\n"
             "jmp 0x45\n"},
        // Builtins reload rdi, natives do not; bcall_trap traps on a message,
        // a native on the failure it left in the stack record.
        {"func main\nbcall *FMOD\nncall 3\nbcall_trap *LDIV\n",
             "mov QWORD PTR [r12],rdi\n"
             "mov rcx,r12\n"
             "mov r14,rsp\n"
             "sub rsp,0x20\n"
             "and rsp,0xfffffffffffffff0\n"
             "call QWORD PTR [rsi+0x68]\n"
             "mov rsp,r14\n"
             "mov rdi,QWORD PTR [r12]\n"
             "mov QWORD PTR [r12],rdi\n"
             "mov rcx,r12\n"
             "mov r14,rsp\n"
             "sub rsp,0x20\n"
             "and rsp,0xfffffffffffffff0\n"
             "call QWORD PTR [rsi+0x80]\n"
             "mov rax,QWORD PTR [r12+0x78]\n"
             "test rax,rax\n"
             "je 0x42\n"
             "int3\n"
             "mov rsp,r14\n"
             "mov QWORD PTR [r12],rdi\n"
             "mov rcx,r12\n"
             "mov r14,rsp\n"
             "sub rsp,0x20\n"
             "and rsp,0xfffffffffffffff0\n"
             "call QWORD PTR [rsi+0x300]\n"
             "test rax,rax\n"
             "je 0x63\n"
             "int3\n"
             "mov rsp,r14\n"
             "mov rdi,QWORD PTR [r12]\n"},
        // Pushes and pops that cancel emit no stack-pointer instruction; the
        // call after them synchronises with nothing left to move.
        {"func main\npush_iconst 1\npush_iconst 2\npop 1\npush_iconst 3\npush_iconst 4\npop 3\nbcall *FMOD\n",
             "mov eax,0x1\n"
             "mov ecx,0x2\n"
             "mov ecx,0x3\n"
             "mov edx,0x4\n"
             "mov QWORD PTR [r12],rdi\n"
             "mov rcx,r12\n"
             "mov r14,rsp\n"
             "sub rsp,0x20\n"
             "and rsp,0xfffffffffffffff0\n"
             "call QWORD PTR [rsi+0x68]\n"
             "mov rsp,r14\n"
             "mov rdi,QWORD PTR [r12]\n"},
        // ibz keeps the flags of its TEST: the stack pointer moves by LEA.
        {"func main\nlpush32 0\npush_iconst 5\nibz out\nhalt\nout:\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "mov ecx,0x5\n"
             "test ecx,ecx\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "mov DWORD PTR [rdi-0x10],ecx\n"
             "lea rdi,[rdi-0x10]\n"
             "je 0x21\n"
             "mov DWORD PTR [rdi+0x8],eax\n"
             "add rdi,0x8\n"
             "int3\n"
             "int3\n"},
        // Stores into a local rebind the register; ret 2 stores the local
        // once and moves rdi by one ADD.
        {"func main\npush_iconst 1\nlstore32 3\npush_iconst 2\nlstore32 3\nret 2\n",
             "mov eax,0x1\n"
             "mov ecx,0x2\n"
             "mov DWORD PTR [rdi+0x10],ecx\n"
             "add rdi,0x10\n"
             "ret\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Listing(c.text), c.listing) << c.text;
}

TEST_F(JitCompileTest, SwitchJumpsThroughATableOfCaseAddresses)
{
    VmRig rig;
    rig.Assemble("func main\npush_iconst 1\nswitch d, a, b\na:\nhalt\nb:\nhalt\nd:\nhalt\n", false);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    const uint8_t* code = jit.code.bytes;
    // JMP qword [r13 + index * 8 + table]: 41 FF A4, the SIB with base r13.
    int32_t at = 0;
    for (int32_t i = jit.codeOffsets[rig.Entry("main")]; i + 3 < jit.code.size && at == 0; i++)
        if (code[i] == 0x41 && code[i + 1] == 0xFF && code[i + 2] == 0xA4)
            at = i;
    ASSERT_NE(at, 0);
    EXPECT_EQ(code[at + 3] & 7, 5);
    int32_t afterSib = at + 4;
    int32_t table = LoadAt<int32_t>(code + afterSib);
    int32_t padding = -afterSib & 7;
    EXPECT_EQ(table, afterSib + 4 + padding);
    for (int32_t i = 0; i < padding; i++)
        EXPECT_EQ(code[afterSib + 4 + i], 0x90);
    int32_t firstCase = rig.Entry("main") + 5;
    EXPECT_EQ(LoadAt<uint64_t>(code + table), uint64_t(jit.CodeAddress(firstCase)));
    EXPECT_EQ(LoadAt<uint64_t>(code + table + 8), uint64_t(jit.CodeAddress(firstCase + 1)));
    EXPECT_EQ(jit.CallFunction(&rig.state, rig.Entry("main")), VmResult_Halt);
    EXPECT_EQ(rig.stack.stopIndex, firstCase + 1);
}

TEST_F(JitCompileTest, CodePointerCellsPointAtTheTranslations)
{
    VmRig rig;
    rig.MakeGlobals(32);
    rig.Assemble("func f\nret 0\nfunc g\nret 0\nfunc main\nhalt\n", false);
    // A two-slot table at offset 8 holding f and g, as the compiler leaves
    // it: code positions, then code-word addresses; a third cell at 24
    // outside every table keeps its bytecode address.
    ScriptProgram& program = rig.program;
    int64_t cells[2] = {rig.Entry("f"), rig.Entry("g")};
    memcpy(&program.data.globals[8], cells, sizeof(cells));
    program.AddVirtualTable(8, 2);
    program.ResolveCodeAddresses();
    uint64_t cell24 = uint64_t(reinterpret_cast<uintptr_t>(&program.code[rig.Entry("g")]));
    memcpy(&program.data.globals[24], &cell24, 8);

    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&program));
    uint64_t relocated[3];
    memcpy(relocated, &program.data.globals[8], sizeof(relocated));
    EXPECT_EQ(relocated[0], uint64_t(reinterpret_cast<uintptr_t>(jit.CodeAddress(rig.Entry("f")))));
    EXPECT_EQ(relocated[1], uint64_t(reinterpret_cast<uintptr_t>(jit.CodeAddress(rig.Entry("g")))));
    EXPECT_EQ(relocated[2], cell24);
}

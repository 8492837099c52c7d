// The machine code of the integer, floating-point and pointer translators in
// the cases whose exact form matters, read back with objdump.
#include "tests/script/jit/JitTestSupport.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <string>

class JitTranslatorListingTest : public ScriptVmTest {};

TEST_F(JitTranslatorListingTest, EdgeCasesEmitTheirForms)
{
    struct Case {
        const char* text;
        const char* listing;
    };
    const Case cases[] = {
        // imul_iconst: SHL for 8, ADD for 2, nothing for 1, IMUL imm8 for -4, XOR for 0.
        {"func main\npush_iconst 9\nimul_iconst 8\nimul_iconst 2\nimul_iconst 1\nimul_iconst -4\nimul_iconst 0\nhalt\n",
             "mov eax,0x9\n"
             "shl eax,0x3\n"
             "add eax,eax\n"
             "imul eax,eax,0xfffffffc\n"
             "xor eax,eax\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // idiv with the divisor cached in EAX: one XCHG, then the -1 test before CDQ; IDIV.
        {"func main\npush_iconst 3\npush_iconst 100\nlpush32 1\nidiv\nhalt\n",
             "mov eax,0x3\n"
             "mov ecx,0x64\n"
             "xchg rax,rcx\n"
             "test ecx,ecx\n"
             "jne 0x1b\n"
             "lea rdi,[rdi-0x18]\n"
             "mov eax,0x6\n"
             "int3\n"
             "cmp ecx,0xffffffff\n"
             "jne 0x24\n"
             "neg eax\n"
             "jmp 0x27\n"
             "cdq\n"
             "idiv ecx\n"
             "mov DWORD PTR [rdi-0x10],eax\n"
             "mov DWORD PTR [rdi-0x8],ecx\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // imod with EDX holding a live slot: PUSH/POP RDX, the divisor read from [RSP].
        {"func main\npush_iconst 1\npush_iconst 2\npush_iconst 3\npush_iconst 100\nlpush32 1\nimod\nhalt\n",
             "mov eax,0x1\n"
             "mov ecx,0x2\n"
             "mov edx,0x3\n"
             "mov ebx,0x64\n"
             "xchg rax,rbx\n"
             "test edx,edx\n"
             "jne 0x25\n"
             "lea rdi,[rdi-0x28]\n"
             "mov eax,0x6\n"
             "int3\n"
             "push rdx\n"
             "cmp DWORD PTR [rsp],0xffffffff\n"
             "jne 0x30\n"
             "xor eax,eax\n"
             "jmp 0x36\n"
             "cdq\n"
             "idiv DWORD PTR [rsp]\n"
             "mov eax,edx\n"
             "pop rdx\n"
             "mov DWORD PTR [rdi-0x20],eax\n"
             "mov DWORD PTR [rdi-0x10],ecx\n"
             "mov DWORD PTR [rdi-0x18],edx\n"
             "mov DWORD PTR [rdi-0x8],ebx\n"
             "sub rdi,0x20\n"
             "int3\n"},
        // ishl with the value in ECX: one XCHG moves it out and the count in.
        {"func main\npush_iconst 1\npush_iconst 5\npush_iconst 2\nishl\nhalt\n",
             "mov eax,0x1\n"
             "mov ecx,0x5\n"
             "mov edx,0x2\n"
             "xchg rcx,rdx\n"
             "shl edx,cl\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "mov DWORD PTR [rdi-0x10],edx\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // liadd_iconst 0, 0, -1 is DEC of the top's register.
        {"func main\npush_iconst 4\nliadd_iconst 0, 0, -1\nhalt\n",
             "mov eax,0x4\n"
             "dec eax\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // fadd of two copies of one local: one ADDSS r, r.
        {"func main\nlpush32f 0\nlpush32f 1\nfadd\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "addss xmm0,xmm0\n"
             "movd DWORD PTR [rdi-0x8],xmm0\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // lfadd d, s: one ADDSS, the top's register becomes local d's.
        {"func main\nlpush32f 0\nlpush32f 2\npush_fconst 0\nlfadd 2, 1\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "movd xmm1,DWORD PTR [rdi+0x8]\n"
             "pxor xmm2,xmm2\n"
             "addss xmm2,xmm1\n"
             "movd DWORD PTR [rdi-0x10],xmm1\n"
             "movd DWORD PTR [rdi-0x8],xmm2\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // conv_uitof: zero-extended, one 64-bit CVTSI2SS.
        {"func main\nlpush32 0\nconv_uitof\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "mov ecx,eax\n"
             "cvtsi2ss xmm0,rcx\n"
             "movd DWORD PTR [rdi-0x8],xmm0\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // pload32 4 scales by 4; pload32 12 multiplies the index first.
        {"func main\ngloadadr 16\nlpush32 1\npload32 4\ngloadadr 16\nlpush32 2\npload32 12\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "mov ecx,DWORD PTR [rsi+rax*4+0x10]\n"
             "mov DWORD PTR [rdi],eax\n"
             "mov DWORD PTR [rdi-0x18],eax\n"
             "imul rax,rax,0xc\n"
             "mov edx,DWORD PTR [rsi+rax*1+0x10]\n"
             "mov DWORD PTR [rdi-0x8],ecx\n"
             "mov DWORD PTR [rdi-0x10],edx\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // lpushadr; lpushadr; pcopy: 40 bytes take the loop, 20 two qwords and a dword.
        {"func main\nlpushadr 1\nlpushadr 7\npcopy 40\nlpushadr 1\nlpushadr 7\npcopy 20\nhalt\n",
             "lea rdx,[rdi+0x30]\n"
             "lea rcx,[rdi+0x8]\n"
             "mov ebx,0x4\n"
             "mov rax,QWORD PTR [rcx+rbx*8]\n"
             "mov QWORD PTR [rdx+rbx*8],rax\n"
             "dec ebx\n"
             "jns 0xd\n"
             "mov rax,QWORD PTR [rdi+0x8]\n"
             "mov QWORD PTR [rdi+0x30],rax\n"
             "mov rax,QWORD PTR [rdi+0x10]\n"
             "mov QWORD PTR [rdi+0x38],rax\n"
             "mov eax,DWORD PTR [rdi+0x18]\n"
             "mov DWORD PTR [rdi+0x40],eax\n"
             "int3\n"},
        // pcopy 0 emits nothing (the MOV is the first address's own).
        {"func main\ngloadadr 0\ngloadadr 8\npcopy 0\nhalt\n",
             "mov rax,rsi\n"
             "int3\n"},
        // gloadadr g; pload32_imm 8 is one MOV.
        {"func main\ngloadadr 16\npload32_imm 8\nhalt\n",
             "mov eax,DWORD PTR [rsi+0x18]\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // fneg and dneg: the sign mask through a scratch register.
        {"func main\nlpush32f 0\nfneg\nlpush64d 2\ndneg\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "movss xmm1,xmm0\n"
             "movd xmm2,DWORD PTR [rsi+0x490]\n"
             "xorps xmm1,xmm2\n"
             "movq xmm2,QWORD PTR [rdi+0x8]\n"
             "movq xmm3,xmm2\n"
             "movq xmm4,QWORD PTR [rsi+0x4a0]\n"
             "xorps xmm3,xmm4\n"
             "movd DWORD PTR [rdi-0x8],xmm1\n"
             "movq QWORD PTR [rdi-0x10],xmm3\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // fcmpeq: an unordered compare gives 0; dcmplt compares the other way round.
        {"func main\nlpush32f 0\nlpush32f 2\nfcmpeq\nlpush64d 3\nlpush64d 5\ndcmplt\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "movd xmm1,DWORD PTR [rdi+0x8]\n"
             "ucomiss xmm0,xmm1\n"
             "sete al\n"
             "movzx eax,al\n"
             "jnp 0x16\n"
             "xor eax,eax\n"
             "movq xmm2,QWORD PTR [rdi+0x10]\n"
             "movq xmm3,QWORD PTR [rdi+0x18]\n"
             "ucomisd xmm3,xmm2\n"
             "seta cl\n"
             "movzx ecx,cl\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "mov DWORD PTR [rdi-0x10],ecx\n"
             "sub rdi,0x10\n"
             "int3\n"},
        // fcmpz: NaN is not zero.
        {"func main\nlpush32f 0\nfcmpz\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "pxor xmm1,xmm1\n"
             "ucomiss xmm0,xmm1\n"
             "sete al\n"
             "movzx eax,al\n"
             "jnp 0x15\n"
             "xor eax,eax\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // fcmple followed by ibnz_p is one compare and one jump.
        {"func main\nlpush32f 0\nlpush32f 1\nfcmple\nibnz_p out\nhalt\nout:\nhalt\n",
             "movd xmm0,DWORD PTR [rdi]\n"
             "ucomiss xmm0,xmm0\n"
             "jae 0xe\n"
             "int3\n"
             "int3\n"},
        // lpushptr before an immediate load folds into its address.
        {"func main\nlpushptr 0\npload32_imm 8\nhalt\n",
             "mov rax,QWORD PTR [rdi]\n"
             "mov ecx,DWORD PTR [rax+0x8]\n"
             "mov DWORD PTR [rdi-0x8],ecx\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // aadd before an immediate store stays pending in the store's address.
        {"func main\nlpush32 0\ngloadptr 8\nlpush32 4\naadd 12\npstore32_imm 4\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "mov rcx,QWORD PTR [rsi+0x8]\n"
             "mov edx,DWORD PTR [rdi+0x10]\n"
             "mov DWORD PTR [rdi+0x10],edx\n"
             "mov DWORD PTR [rdi-0x18],edx\n"
             "imul rdx,rdx,0xc\n"
             "mov DWORD PTR [rcx+rdx*1+0x4],eax\n"
             "int3\n"},
        // range_iconst and chkstk trap through INT3 with their codes.
        {"func main\nlpush32 0\nrange_iconst 10\nchkstk 4\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "cmp eax,0xa\n"
             "jb 0x11\n"
             "lea rdi,[rdi-0x8]\n"
             "mov eax,0x3\n"
             "int3\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "lea rax,[rdi-0x20]\n"
             "cmp rax,QWORD PTR [r12+0x58]\n"
             "jae 0x29\n"
             "mov eax,0x1\n"
             "int3\n"
             "int3\n"},
        // *BSR: a zero source gives -1.
        {"func main\nlpush32 0\nbcall *BSR\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "mov ecx,eax\n"
             "bsr ecx,ecx\n"
             "jne 0xe\n"
             "mov ecx,0xffffffff\n"
             "mov DWORD PTR [rdi-0x8],ecx\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // pinc8_post: the old value from the new one in the byte's width.
        {"func main\ngloadadr 8\npinc8_post 1\nhalt\n",
             "inc BYTE PTR [rsi+0x8]\n"
             "movsx eax,BYTE PTR [rsi+0x8]\n"
             "dec al\n"
             "movsx eax,al\n"
             "mov DWORD PTR [rdi-0x8],eax\n"
             "sub rdi,0x8\n"
             "int3\n"},
        // idiv by a zero held in EAX after the exchange: the zero test traps
        // after storing the cached slots.
        {"func main\nlpush32 0\npush_iconst 0\nlpush32 1\nidiv\nhalt\n",
             "mov eax,DWORD PTR [rdi]\n"
             "xor ecx,ecx\n"
             "xchg rax,rcx\n"
             "test ecx,ecx\n"
             "jne 0x15\n"
             "lea rdi,[rdi-0x18]\n"
             "mov eax,0x6\n"
             "int3\n"
             "cmp ecx,0xffffffff\n"
             "jne 0x1e\n"
             "neg eax\n"
             "jmp 0x21\n"
             "cdq\n"
             "idiv ecx\n"
             "mov DWORD PTR [rdi-0x10],eax\n"
             "mov DWORD PTR [rdi-0x8],ecx\n"
             "sub rdi,0x10\n"
             "int3\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainListing(c.text), c.listing) << c.text;
}

// POPCNT is inlined only where the processor has it; elsewhere the builtin
// is called like any other.
TEST_F(JitTranslatorListingTest, PopcntFollowsTheProcessor)
{
    std::string listing = MainListing("func main\nlpush32 0\nbcall *POPCNT\nhalt\n");
    if (JitHasPopcnt()) {
        EXPECT_NE(listing.find("popcnt ecx,ecx\n"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("call"), std::string::npos) << listing;
    } else {
        EXPECT_EQ(listing.find("popcnt"), std::string::npos) << listing;
        EXPECT_NE(listing.find("call"), std::string::npos) << listing;
    }
}

/*
 * Checks the bytecode a ScriptProgram holds after words are emitted into it, either from assembler
 * text or by direct Emit calls. Text cases mostly go through Combine, which lists the code left
 * once neighbouring words have merged; direct tests also read the constant pools, label positions
 * and line records. A merge depends on what was emitted just before, so tests that need words to
 * stay apart put a MarkLabel between them. Jump tests run Finish before reading a target, because
 * a label can be used ahead of its definition.
 */
#include "ScriptAssembler.h"
#include "ScriptTestSupport.h"

#include "script/vm/Builtins.h"

using ScriptEmitterTest = ScriptVmTest;

// Assembles text into a fresh program and lists what the combiner kept.
static std::string Combine(const char* text, bool jitTarget)
{
    // The target is fixed before the first word, because merging happens during emission and some
    // merges differ for the JIT.
    ScriptProgram program(jitTarget);
    ScriptAssembler assembler(program);
    assembler.Assemble(text);
    assembler.Finish();
    // A fresh program already holds two words, so the first assembled word lands at position 2.
    // That is why a label on the first line shows up as 00000002 in the expected text.
    return ListCode(program, 2);
}

// Each row gets a program of its own, so no row can merge with words from the one before. A merged
// word can merge again: push_iconst 1 and iadd give iadd_iconst 1, and the next such pair with 2
// turns it into iadd_iconst 3.
TEST_F(ScriptEmitterTest, CombiningRules)
{
    struct Case { const char* input; const char* output; bool jit; };
    // Address offsets are bytes and slots are 8 bytes, so lpushadr 2 with a load at 16 reads slot
    // 2 + 16 / 8 = 4. An index is scaled first: 3 * 4 = 12, or 20 after aadd_iconst 8. Narrow
    // operand fields block some merges, such as 0x8000 in lpush32_iconst and 200 in liadd_iconst.
    // lstore32 5 counts slots with the pushed value on the stack; once the push is gone, the same
    // slot is 4.
    const Case cases[] = {
        {"push_iconst 1\niadd", "iadd_iconst 1\n", false},
        {"push_iconst 1\nhere:\niadd", "push_iconst 1\niadd\n", false}, // the label is a fusion barrier
        {"push_iconst 0\naadd 8", "", false},
        {"push_iconst 2\naadd 4", "aadd_iconst 8\n", false},
        {"push_fconst 2\nfmul", "lpush32f 0\nfadd\n", true},
        {"push_dconst 2\ndmul", "lpush64d 0\ndadd\n", false},
        {"lpush32f 3", "lpush32 3\n", false},
        {"lpush32f 3", "lpush32f 3\n", true},
        {"pstore32f_imm_np 4", "pstore32_imm_np 4\n", false},
        {"pop 2\nret 0", "ret 2\n", false},
        {"ret 0\nret 0", "ret 0\n", false},
        {"ret 1\npop 2\nret 0", "ret 1\n", false},
        {"pop 3\npop 4", "pop 7\n", false},
        {"pushz_raw 3\npushz_raw 4", "pushz_raw 7\n", false},
        {"pop 0xFFFFFF\npop 1", "pop 16777215\npop 1\n", false}, // the sum has no 24-bit encoding
        {"lpush32 3\npush_iconst 5\npush_iconst 6", "lpush32_iconst 3, 5\npush_iconst 6\n", false},
        {"lpush32 3\npush_iconst 0x8000\npush_iconst 6", "lpush32 3\npush_iconst 32768\npush_iconst 6\n", false},
        {"lpush32 3\npushc_iconst 2\npushc_iconst 4", "lpush32_ciconst 3, 2\npushc_iconst 4\n", false},
        {"lpush32 4\nlstore32 2", "lmove32 1, 4\n", false},
        {"lpush32 4\nlstore32 0", "lpush32 4\nlstore32 0\n", false}, // no slot d - 1
        {"lpush32 4\npush_iconst 3\niadd\nlstore32 5", "liadd_iconst 4, 4, 3\n", false},
        {"lpush32 4\npush_iconst 3\niadd\nlstore32 0", "lpush32 4\niadd_iconst 3\nlstore32 0\n", false},
        {"lpush32 4\npush_iconst 200\niadd\nlstore32 5", "lpush32 4\niadd_iconst 200\nlstore32 5\n", false},
        {"lpush32 2\nlpush32 3\nisub\nlstore32 4", "lpush32 2\nlisub 4, 3\n", false},
        {"lpush32 2\nlpush32 3\nfdiv\nlstore32f 4", "lpush32 2\nlfdiv 4, 3\n", false},
        {"push_iconst 3\npload32 4", "pload32_imm 12\n", false},
        {"aadd_iconst 8\npush_iconst 3\npload32 4", "pload32_imm 20\n", false},
        // 0x400000 x 0x400 wraps to 0 in 32 bits.
        {"push_iconst 0x400000\npload32 0x400", "push_iconst 4194304\npload32 1024\n", false},
        {"aadd_iconst 8\npload16_imm 4", "pload16_imm 12\n", false},
        {"aadd_iconst 8\naadd_iconst -8", "aadd_iconst 0\n", false},
        {"push_iconst 5\nisub", "iadd_iconst -5\n", false},
        {"push_fconst 5\nfsub", "fadd_iconst -5\n", false},
        {"push_iconst 8\nuidiv", "ishr_iconst 3\n", false},
        {"push_iconst 8\nuimod", "iand_iconst 7\n", false},
        {"push_iconst 6\nuidiv", "push_iconst 6\nuidiv\n", false},
        {"push_iconst 4\nishl", "ishl_iconst 4\n", false},
        {"icmplt\nicmpnz", "icmplt\n", false},
        {"pcmpeq\nicmpnz", "pcmpeq\nicmpnz\n", false},
        {"x:\nicmpeq\nicmpnz_bz x", "icmpeq\nibz 00000002 (-2)\n", false},
        {"x:\nconv_ptob\nicmpnz_bnz x", "conv_ptob\nibnz 00000002 (-2)\n", false},
        {"x:\nlpush32 1\npush_iconst 0\nibeq x", "lpush32 1\nibz_p 00000002 (-2)\n", false},
        {"isar_iconst 0\nimul_iconst 1\nlmove32 0, 0", "", false},
        {"lpush32 3\naadd 4", "laadd 4, 3\n", false},
        {"push_iconst 1\niadd\npush_iconst 2\niadd", "iadd_iconst 3\n", false},
        {"push_iconst 3\niadd\naadd 4", "aadd 4\naadd_iconst 12\n", true},
        {"push_iconst 3\niadd\naadd 4", "iadd_iconst 3\naadd 4\n", false},
        {"lpushadr 2\npload32_imm 16", "lpush32 4\n", false},
        {"lpushadr 2\nploadptr_imm 8", "lpushptr 3\n", false},
        {"lpushadr 2\npstore64d_imm_np 8", "lstore64d_np 3\n", false},
        {"lpushadr 2\npstore32_imm -8", "lstore32 1\n", false},
        {"lpushadr 1\npstore32_imm -16", "lpushadr 1\npstore32_imm -16\n", false}, // slot -1
        {"lpushadr 2\npload8_imm 16", "lpushadr 2\npload8_imm 16\n", false},
        {"lpushadr 2\naadd_iconst 16", "lpushadr 4\n", false},
        {"lpushadr 2\naadd_iconst -8", "lpushadr 2\naadd_iconst -8\n", false},
        {"lpushptr 3\npop 1", "", false},
        {"gloadptr 8\npop 1", "", false},
        {"pushthis\nploadptr_imm 8\npop 1", "", false},
        {"lpush32 3\npop 1", "lpush32 3\npop 1\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Combine(c.input, c.jit), c.output) << c.input << (c.jit ? " (jit)" : "");
}

// The label x is the comparison itself, at position 2. A fused branch also sits at 2 and shows 2 -
// 3 = -1, while an unfused one sits at 3 and shows 2 - 4 = -2, so the offset confirms whether the
// merge took place.
TEST_F(ScriptEmitterTest, ComparisonsFuseIntoBranches)
{
    struct Case { const char* input; const char* output; };
    // ibz_p jumps when the relation is false, so fusing needs the inverse relation: icmplt becomes
    // ibge. ibnz_p keeps the relation as it is, which works for floats too.
    for (const Case& c : {Case{"x:\nicmplt\nibz_p x", "ibge 00000002 (-1)\n"},
                          {"x:\nicmplt\nibnz_p x", "iblt 00000002 (-1)\n"},
                          {"x:\nuicmple\nibz_p x", "uibgt 00000002 (-1)\n"},
                          {"x:\nicmpz\nibz_p x", "ibnz_p 00000002 (-1)\n"},
                          {"x:\nfcmplt\nibnz_p x", "fblt 00000002 (-1)\n"},
                          {"x:\ndcmpge\nibnz_p x", "dbge 00000002 (-1)\n"},
                          // The inverse of a float relation is false for NaN.
                          {"x:\nfcmplt\nibz_p x", "fcmplt\nibz_p 00000002 (-2)\n"},
                          {"x:\ndcmpeq\nibz_p x", "dcmpeq\nibz_p 00000002 (-2)\n"}})
        EXPECT_EQ(Combine(c.input, false), c.output) << c.input;
}

// A value that fits the operand is stored in the word; otherwise the word carries an index into
// the pool of its type, counted from 0.
TEST_F(ScriptEmitterTest, ConstantsPickImmediateOrPool)
{
    ScriptProgram program(false);
    program.EmitPushInt(0x7FFFFF);
    // The lower limit is tighter than 24-bit two's complement would allow: -0x800000 already goes
    // to the pool.
    program.EmitPushInt(-0x800000);
    program.EmitPushInt(INT32_MIN);
    program.EmitPushFloat(-0.0f);
    // 0.5 is not a whole number and 2^24 is too large for the operand, so these two become float
    // pool entries 0 and 1.
    program.EmitPushFloat(0.5f);
    program.EmitPushFloat(float(1 << 24));
    program.EmitPushDouble(-3.0);
    program.EmitPushDouble(1e300);
    EXPECT_EQ(ListCode(program, 2), "push_iconst 8388607\npushc_iconst 0\npushc_iconst 1\npush_fconst 0\npushc_fconst 0\n"
                                    "pushc_fconst 1\npush_dconst -3\npushc_dconst 0\n");
    EXPECT_EQ(program.data.intPool[0], -0x800000);
    EXPECT_EQ(program.data.floatPool.count, 2); // immediates are not pooled outside the JIT

    ScriptProgram jit(true);
    jit.EmitPushFloat(3.0f);
    EXPECT_EQ(jit.data.floatPool.count, 1);
}

// A long takes two words, an int push and a builtin call. PUSH_LCONST widens the pushed int
// itself, while PUSHC_LCONST uses it as an index into longPool, so 1 << 40 is pushed as index 0
// and 0x80000000 as index 1.
TEST_F(ScriptEmitterTest, LongConstants)
{
    ScriptProgram program(false);
    program.EmitPushLong(-5);
    program.EmitPushLong(int64_t(1) << 40);
    program.EmitPushULong(0x80000000u, true);
    program.EmitPushULong(7, false);
    EXPECT_EQ(ListCode(program, 2), "push_iconst -5\nbcall 65 (*PUSH_LCONST)\npush_iconst 0\nbcall 66 (*PUSHC_LCONST)\n"
                                    "push_iconst 1\nbcall 66 (*PUSHC_LCONST)\npush_iconst 7\nbcall 65 (*PUSH_LCONST)\n");
    EXPECT_EQ(program.data.longPool[1], 0x80000000u);
    // Two constants reached longPool but widePool has one entry, so being pooled is not enough to
    // be listed there.
    EXPECT_EQ(program.data.widePool.count, 1);
}

// An offset above 0x7FFFFF is split: gloadadr takes the low 16 bits and aaddh_iconst adds the rest
// times 65536. For 0x1234567 that is 0x4567 = 17767 and 0x123 = 291. The access then goes through
// the address with displacement 0.
TEST_F(ScriptEmitterTest, WideGlobalOffsetsSpill)
{
    ScriptProgram program(false);
    program.EmitOp(Op_gload32, 0x7FFFFF);
    // The labels keep neighbouring sequences from merging, so the listing shows each one as it was
    // emitted.
    program.MarkLabel(false);
    program.EmitOp(Op_gload32, 0x800000);
    program.MarkLabel(false);
    program.EmitOp(Op_gstore16_np, 0x1234567);
    program.MarkLabel(false);
    program.EmitOp(Op_gloadadr, 0x800000);
    EXPECT_EQ(ListCode(program, 2), "gload32 8388607\ngloadadr 0\naaddh_iconst 128\npload32_imm 0\n"
                                    "gloadadr 17767\naaddh_iconst 291\npstore16_imm_np 0\ngloadadr 0\naaddh_iconst 128\n");
}

// These accesses do not carry the slot or offset in their own word. EmitOp pushes it as an int and
// then calls a builtin, and Kind_Name takes the same path as a long.
TEST_F(ScriptEmitterTest, SixtyFourBitAccessPushesItsOperand)
{
    ScriptProgram program(false);
    program.EmitOp(AccessOpcode(Kind_Long, Access_LocalLoad), 5);
    program.EmitOp(AccessOpcode(Kind_Name, Access_GlobalStore), 16);
    EXPECT_EQ(ListCode(program, 2), "push_iconst 5\nbcall 69 (*LPUSH64)\npush_iconst 16\nbcall 72 (*GSTORE64)\n");
}

// Slots 0 and 1 have builtins of their own and need no push; slot 4 goes through the general one.
// The raw pointer adds no word, so the listing goes straight from ADD_WEAK to pushz_raw.
TEST_F(ScriptEmitterTest, HelperSequences)
{
    ScriptProgram program(false);
    program.EmitDeleteLocalString(0);
    program.EmitDeleteLocalString(1);
    program.EmitDeleteLocalString(4);
    program.EmitAddRef(TypeRef(program.BuiltinType(Kind_StrongPointer)));
    program.EmitAddRef(TypeRef(program.BuiltinType(Kind_WeakPointer)));
    program.EmitAddRef(TypeRef(program.BuiltinType(Kind_RawPointer)));
    program.EmitOpZeroInit(Op_push_raw, 2);
    // With release set, EmitOpZeroInit leaves the raw slots unzeroed. The label after it keeps the
    // second push from merging with the first.
    program.release = true;
    program.MarkLabel(false);
    program.EmitOpZeroInit(Op_push_raw, 2);
    EXPECT_EQ(ListCode(program, 2), "bcall 3 (*LDELSTR0)\nbcall 4 (*LDELSTR1)\npush_iconst 4\nbcall 2 (*LDELSTR)\n"
                                    "bcall 48 (*ADD_STRONG)\nbcall 46 (*ADD_WEAK)\npushz_raw 2\npush_raw 2\n");
    EXPECT_EQ(ScriptProgram::BranchOpcodeForKind(Kind_Float, Op_ibz_p), uint32_t(Op_fbz_p));
    EXPECT_EQ(ScriptProgram::BranchOpcodeForKind(Kind_Double, Op_ibnz_p), uint32_t(Op_dbnz_p));
    EXPECT_EQ(ScriptProgram::BranchOpcodeForKind(Kind_Int, Op_ibnz_p), uint32_t(Op_ibnz_p));
    // br tests no value, so it has no form per kind, and Op_halt is the answer for that.
    EXPECT_EQ(ScriptProgram::BranchOpcodeForKind(Kind_Int, Op_br), uint32_t(Op_halt));
}

TEST_F(ScriptEmitterTest, ConstructorCalls)
{
    ScriptProgram program(false);
    DataType* type = DataType::New();
    type->kind = Kind_Struct;
    // Entry 2 is the ret emitted below. Offsets count from the word after the call, so the call at
    // 4 shows 2 - 5 = -3 and the one at 8 shows 2 - 9 = -7.
    type->constructorEntry = 2;
    type = program.AddType(type);
    program.EmitOp(Op_ret, 0);
    // A ret absorbs a pop or ret that follows it, as in CombiningRules; the label separates it
    // from the construction code.
    program.MarkLabel(false);
    program.EmitConstructTop(TypeRef(type));
    // A reference adds no words, so the listing continues with the global.
    program.EmitConstructTop(TypeRef(type, kTypeReference));
    program.EmitConstructGlobal(TypeRef(type), 0x800000);
    EXPECT_EQ(ListCode(program, 3), "lpushadr 0\ncall 00000002 (-3)\npop 1\ngloadadr 0\naaddh_iconst 128\n"
                                    "call 00000002 (-7)\npop 1\n");
}

// The offset counts from the word after the branch, hence length + 1. 0x7FFFFF is accepted, while
// 0x800000 and -0x800000 are both refused.
TEST_F(ScriptEmitterTest, BranchOutOfRangeEmitsNothing)
{
    ScriptProgram program(false);
    int32_t length = program.code.count;
    EXPECT_FALSE(program.EmitBranch(Op_br, length + 1 + 0x800000));
    EXPECT_FALSE(program.EmitBranch(Op_br, length + 1 - 0x800000));
    EXPECT_EQ(program.code.count, length);
    EXPECT_TRUE(program.EmitBranch(Op_br, length + 1 + 0x7FFFFF));
}

// Words are replaced in place and a nop fills the gap, because removing one would shift positions
// that other branches rely on. In the second row the branch at 2 goes directly to out at 5, which
// shows as 5 - 3 = 2.
TEST_F(ScriptEmitterTest, LabelResolution)
{
    struct Case { const char* input; const char* output; };
    for (const Case& c : {
             // A branch to the next word becomes the no-op.
             Case{"br next\nnext:", "nop\n"},
             // A conditional over a br is inverted; the br becomes the no-op.
             {"ibnz_p over\nbr out\nover:\npush_iconst 7\nout:\nhalt", "ibz_p 00000005 (2)\nnop\npush_iconst 7\nhalt\n"},
             {"ibeq over\nbr out\nover:\nhalt\nout:", "ibne 00000005 (2)\nnop\nhalt\n"},
             // A jump to itself is never inverted into.
             {"x:\nibz_p over\nbr x\nover:", "ibnz_p 00000002 (-1)\nnop\n"},
             {"ibz_p a\nibz_p a\nhalt\na:\nhalt", "ibz_p 00000005 (2)\nibz_p 00000005 (1)\nhalt\nhalt\n"},
         })
        EXPECT_EQ(Combine(c.input, false), c.output) << c.input;
}

// The halts keep each target from being the next word, since Finish would turn such a br into a
// nop. The branch at 2 passes through a, b, c and d and ends at e.
TEST_F(ScriptEmitterTest, ThreadJumps)
{
    ScriptProgram program(false);
    ScriptAssembler assembler(program);
    assembler.Assemble(R"(
        icmpnz_bz a
        halt
    a:
        br b
        halt
    b:
        dcmpnz_bz c
        halt
    c:
        br d
        halt
    d:
        icmpnz_bz e
        halt
    e:
        halt
    loop1:
        br loop2
        halt
    loop2:
        br loop1
    )");
    // Targets must be resolved first, because ThreadJumps follows the ones stored in the words.
    assembler.Finish();
    int32_t end = program.code.count;
    program.ThreadJumps();
    // A known zero passes br and every cmpnz_bz.
    EXPECT_EQ(BranchTarget(2, program.code[2]), assembler.defined["e"]);
    EXPECT_EQ(BranchTarget(4, program.code[4]), assembler.defined["b"]); // br follows only br
    // The br at 8 stops at d, where a conditional begins; an unconditional jump says nothing about
    // the value being tested.
    EXPECT_EQ(BranchTarget(8, program.code[8]), assembler.defined["d"]);
    // The cycle ends; the loop stays a loop.
    int32_t loop1 = assembler.defined["loop1"];
    EXPECT_EQ(WordOpcode(program.code[loop1]), uint32_t(Op_br));
    int64_t landing = BranchTarget(loop1, program.code[loop1]);
    EXPECT_TRUE(landing == loop1 || landing == assembler.defined["loop2"]);
    EXPECT_EQ(program.code.count, end); // no destructor list
    EXPECT_EQ(program.labelPositions[program.labelPositions.count - 1], end);
}

// The record at 3 expects the next word there, but iadd folds into the push at 2 and the count
// stays 3. The record has to step back to 2 to cover the merged word.
TEST_F(ScriptEmitterTest, LastLineRecordFollowsShrinkingCode)
{
    ScriptProgram program(false);
    String file = String::StringFromCStr("f.orl");
    program.EmitPushInt(1);
    program.AddLineRecord(program.code.count, 7, file);
    program.Emit(MakeWord(Op_iadd, 0)); // folds into the word before the record
    ASSERT_EQ(program.code.count, 3);
    EXPECT_EQ(program.lines[program.lines.count - 1].position, 2);

    // A record before it already at the last word keeps the last one where it is.
    ScriptProgram other(false);
    other.EmitPushInt(1);
    other.AddLineRecord(2, 1, file);
    other.AddLineRecord(3, 2, file);
    // Stepping back here would put both records at position 2, so the second stays at 3.
    other.Emit(MakeWord(Op_iadd, 0));
    EXPECT_EQ(other.lines[0].position, 2);
    EXPECT_EQ(other.lines[1].position, 3);
}

TEST_F(ScriptEmitterTest, MarkLabelListsEachPositionOnce)
{
    ScriptProgram program(false);
    program.MarkLabel(false); // position 2 is already listed
    program.EmitPushInt(1);
    program.MarkLabel(true);
    // The barrier is the current end of the code, so the push at 2 can no longer merge with later
    // words.
    EXPECT_EQ(program.fusionBarrier, 3);
    program.MarkLabel(false);
    ASSERT_EQ(program.labelPositions.count, 3);
    EXPECT_EQ(program.labelPositions[2], 3);
    EXPECT_TRUE(program.IsLabelPosition(3));
    EXPECT_FALSE(program.IsLabelPosition(4));
}

// The instruction set as the three loops execute it: tables of small code
// snippets with their operands and the slots they leave, the checks and their
// error texts, float results against Python's struct rounding.
#include "tests/Support/PythonOracle.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

namespace {

struct SnippetResult {
    int32_t result = -1;
    int32_t depth = 0;
    std::vector<uint64_t> slots; // from the top
    std::string error;
    int32_t stopIndex = -1;
};

// Runs "func t" + code + halt with the words pushed first (the last on top),
// emitted as written, in one loop.
SnippetResult RunSnippet(const std::string& code, const std::vector<uint64_t>& pushes, int32_t mode)
{
    VmRig rig;
    rig.MakeGlobals(64);
    ErrorSink errors;
    errors.Attach(rig.state);
    // Fusion is off, or the assembler could merge the instruction under test with its neighbours.
    rig.Assemble(("func t\n" + code + "\nhalt\n").c_str(), false);
    for (uint64_t word : pushes)
        rig.stack.PushWord(word);
    SnippetResult out;
    // Control starts at t without a return address on the stack, so the word pushed last is slot 0
    // inside the snippet. Functions entered through Call find their arguments from slot 1 on.
    out.result = rig.RunFrom("t", mode);
    out.depth = rig.Depth();
    for (int32_t i = 0; i < out.depth && i < 8; i++)
        out.slots.push_back(rig.Word(i));
    out.error = errors.last;
    // Counted from the first word of the snippet, so a stop at its second word gives 1.
    out.stopIndex = rig.stack.stopIndex - rig.Entry("t");
    return out;
}

uint64_t F(float f) { return FloatBits(f); }
uint64_t D(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits;
}
// The cast to unsigned comes before the widening, so I(-1) is 0x00000000FFFFFFFF and the upper
// half of the slot is zero for negative values too.
uint64_t I(int32_t v) { return uint32_t(v); }

struct IntCase {
    // Not owned: the text has to live until CheckIntCases returns. Strings built inside its
    // argument list do, because temporaries last to the end of the full expression.
    const char* code;
    std::vector<uint64_t> pushes;
    std::vector<int32_t> expect; // low halves of the slots from the top; the depth is their count
};

void CheckIntCases(const std::vector<IntCase>& cases)
{
    for (const IntCase& c : cases)
        for (int32_t mode : kAllModes) {
            SnippetResult r = RunSnippet(c.code, c.pushes, mode);
            ASSERT_EQ(r.result, 0) << c.code << " mode " << mode << " " << r.error;
            // Checked before the slots are indexed, since a shorter stack would put r.slots[i] out
            // of range. An expectation must not list more than eight slots, the most that
            // RunSnippet copies.
            ASSERT_EQ(r.depth, int32_t(c.expect.size())) << c.code << " mode " << mode;
            for (size_t i = 0; i < c.expect.size(); i++)
                EXPECT_EQ(int32_t(uint32_t(r.slots[i])), c.expect[i]) << c.code << " slot " << i << " mode " << mode;
        }
}

} // namespace

class VmInstructionTest : public ScriptVmTest {};

TEST_F(VmInstructionTest, IntegerArithmeticWrapsAndDividesTowardZero)
{
    // The left operand is pushed first and the right one lies on top. Unsigned forms read -1 as
    // 4294967295, so uidiv by 2 gives 2147483647 and uimod by 10 gives 5. INT32_MIN / -1 is
    // undefined as a plain C++ division; here it has to give INT32_MIN with remainder 0. Shift
    // counts use their low five bits: 33 shifts by 1, 63 by 31 and 36 by 4.
    CheckIntCases({
        {"idiv", {I(-7), I(2)}, {-3}},
        {"imod", {I(-7), I(2)}, {-1}},
        {"uidiv", {I(-1), I(2)}, {2147483647}},
        {"uimod", {I(-1), I(10)}, {5}},
        {"idiv", {I(INT32_MIN), I(-1)}, {INT32_MIN}},
        {"imod", {I(INT32_MIN), I(-1)}, {0}},
        {"iadd", {I(INT32_MAX), I(1)}, {INT32_MIN}},
        {"isub", {I(INT32_MIN), I(1)}, {INT32_MAX}},
        {"imul", {I(65536), I(65536)}, {0}},
        {"imul_iconst -3", {I(7)}, {-21}},
        {"iadd_iconst -8388607", {I(1)}, {-8388606}},
        {"ineg", {I(INT32_MIN)}, {INT32_MIN}},
        {"inot", {I(0)}, {-1}},
        {"ishl", {I(1), I(33)}, {2}},
        {"ishr", {I(-1), I(63)}, {1}},
        {"isar", {I(-8), I(1)}, {-4}},
        {"ishl_iconst 31", {I(1)}, {INT32_MIN}},
        {"ishr_iconst 4", {I(-16)}, {0x0FFFFFFF}},
        {"isar_iconst 36", {I(-32)}, {-2}},
        {"ior_iconst 6", {I(9)}, {15}},
        {"iand_iconst -2", {I(7)}, {6}},
        {"ixor_iconst -1", {I(5)}, {-6}},
        {"ior", {I(8), I(1)}, {9}},
        {"iand", {I(12), I(10)}, {8}},
        {"ixor", {I(12), I(10)}, {6}},
    });
}

// Pointer comparisons keep their operands and put the result on top of them. The value 1 << 40 has
// a zero low half, so the cases using it fail if fewer than 64 bits are tested.
TEST_F(VmInstructionTest, ComparisonsAndConversions)
{
    // A comparison with NaN is false except for the unequal forms, and the nonzero test counts NaN
    // as nonzero.
    float nan = std::numeric_limits<float>::quiet_NaN();
    // Unsigned conversions match truncation to a signed 64-bit integer whose low 32 bits are kept:
    // -1.0 becomes 0xFFFFFFFF and 4294967296.0 becomes 0. Signed ones give INT32_MIN for NaN and
    // for values that do not fit after truncation, so 3e9 yields INT32_MIN while 2147483647.9
    // still fits. Narrowing extends the sign of the low bits: 0x18000 leaves 0x8000, which is
    // -32768.
    CheckIntCases({
        {"icmplt", {I(-1), I(0)}, {1}},
        {"uicmplt", {I(-1), I(0)}, {0}},
        {"icmpge", {I(3), I(3)}, {1}},
        {"uicmpgt", {I(-1), I(1)}, {1}},
        {"fcmplt", {F(nan), F(1)}, {0}},
        {"fcmpge", {F(1), F(nan)}, {0}},
        {"fcmpeq", {F(nan), F(nan)}, {0}},
        {"fcmpne", {F(nan), F(nan)}, {1}},
        {"dcmple", {D(NAN), D(0)}, {0}},
        {"dcmpne", {D(NAN), D(0)}, {1}},
        {"fcmpz", {F(-0.0f)}, {1}},
        {"fcmpnz", {F(nan)}, {1}},
        {"dcmpz", {D(NAN)}, {0}},
        {"icmpnz", {I(5)}, {1}},
        {"pcmpeq", {0x123456789ull, 0x123456789ull}, {1, 0x23456789, 0x23456789}},
        {"pcmpne", {1ull << 40, 0}, {1, 0, 0}},
        {"pcmpz", {1ull << 40}, {0, 0}},
        {"pcmpnz", {1ull << 40}, {1, 0}},
        {"conv_ftoui", {F(3.9f)}, {3}},
        {"conv_ftoui", {F(-1.0f)}, {-1}},
        {"conv_ftoui", {F(4294967296.0f)}, {0}},
        {"conv_ftoui", {F(9.3e18f)}, {0}},
        {"conv_ftoui", {F(nan)}, {0}},
        {"conv_dtoui", {D(4294967295.5)}, {-1}},
        {"conv_ftoi", {F(-2.7f)}, {-2}},
        {"conv_ftoi", {F(3e9f)}, {INT32_MIN}},
        {"conv_ftoi", {F(nan)}, {INT32_MIN}},
        {"conv_dtoi", {D(-2147483648.9)}, {INT32_MIN}},
        {"conv_dtoi", {D(2147483647.9)}, {INT32_MAX}},
        {"conv_dtoi", {D(-1e300)}, {INT32_MIN}},
        {"conv_itos", {I(0x18000)}, {-32768}},
        {"conv_itosb", {I(0x1FF)}, {-1}},
        {"conv_ptob", {1ull << 33}, {1}},
        {"conv_ptob", {0}, {0}},
    });
}

TEST_F(VmInstructionTest, BranchesTakeTheirTargets)
{
    // Falling through pushes 1 and halts; jumping to yes pushes 2 and runs into the halt that
    // RunSnippet appends. The top slot thus tells which way was taken.
    const char* pick = "\npush_iconst 1\nhalt\nyes:\npush_iconst 2\n";
    auto branch = [&](const char* op) { return std::string(op) + " yes" + pick; };
    float nan = std::numeric_limits<float>::quiet_NaN();
    // The slots below the top show what became of the operand. The _p forms and the two-operand
    // compares remove it either way. ibz and ibnz keep it when they jump and drop it when they
    // fall through: under ibnz, 4 leaves {2, 4} and 0 leaves {1}. icmpnz_bnz keeps the result of
    // its comparison instead, so -9 gives {2, 1}.
    CheckIntCases({
        {branch("fbz_p").c_str(), {F(nan)}, {1}},
        {branch("fbnz_p").c_str(), {F(nan)}, {2}},
        {branch("fbz_p").c_str(), {F(-0.0f)}, {2}},
        {branch("dbnz_p").c_str(), {D(NAN)}, {2}},
        {branch("ibz").c_str(), {I(0)}, {2, 0}},
        {branch("ibz").c_str(), {I(4)}, {1}},
        {branch("ibnz").c_str(), {I(4)}, {2, 4}},
        {branch("ibnz").c_str(), {I(0)}, {1}},
        {branch("icmpnz_bz").c_str(), {I(0)}, {2, 0}},
        {branch("icmpnz_bnz").c_str(), {I(-9)}, {2, 1}},
        {branch("icmpnz_bnz").c_str(), {I(0)}, {1}},
        {branch("fcmpnz_bnz").c_str(), {F(nan)}, {2, 1}},
        {branch("dcmpnz_bz").c_str(), {D(0.0)}, {2, 0}},
        {branch("iblt").c_str(), {I(-1), I(0)}, {2}},
        {branch("uiblt").c_str(), {I(-1), I(0)}, {1}},
        {branch("fbne").c_str(), {F(nan), F(nan)}, {2}},
        {branch("fbge").c_str(), {F(nan), F(1)}, {1}},
        {branch("dbeq").c_str(), {D(2.5), D(2.5)}, {2}},
        {branch("ibz_p").c_str(), {I(0)}, {2}},
        {branch("br").c_str(), {}, {2}},
    });
    // The first label is the default, the others belong to selectors 0, 1 and 2. A selector equal
    // to the number of entries, here 3, and a negative one both go to the default.
    const char* table = "switch dflt, c0, c1, c2\ndflt:\npush_iconst 9\nhalt\nc0:\npush_iconst 10\nhalt\n"
                        "c1:\npush_iconst 11\nhalt\nc2:\npush_iconst 12\n";
    CheckIntCases({
        {table, {I(3)}, {9}},
        {table, {I(-1)}, {9}},
        {table, {I(0)}, {10}},
        {table, {I(2)}, {12}},
    });
}

// Slots pushed earlier lie at higher addresses, so adding 8 to the address from lpushadr 0 reaches
// the word pushed before the top one.
TEST_F(VmInstructionTest, LocalsGlobalsAndPointers)
{
    // The post forms leave the old value, the plain ones the new: pinc32_post 5 on 77 leaves 77 on
    // top of the updated 82. Narrow increments wrap within their byte, so pinc8 turns 127 into
    // 0x80 and leaves -128. pcopy takes the destination on top of the source, pcopy_rev the
    // reverse. range expects the index on top of the limit and leaves the index. lisub 1, 2 writes
    // top minus slot 2, 10 - 3, to slot 1 and pops the top.
    CheckIntCases({
        // lstore32 2 writes the slot that is slot 1 after the pop.
        {"lstore32 2", {I(5), I(6), I(7)}, {6, 7}},
        {"lstore8 1", {0xAABBCCDD, I(0x1FF)}, {int32_t(0xAABBCCFF)}},
        {"lstore16_np 1", {0xAABBCCDD, I(0x12345)}, {0x12345, int32_t(0xAABB2345)}},
        {"lpush8 0", {I(0x80)}, {-128, 0x80}},
        {"lpush8u 0", {I(0x80)}, {128, 0x80}},
        {"lpush16 0", {I(0x8001)}, {-32767, 0x8001}},
        {"lpush32_iconst 0, -2", {I(4)}, {-2, 4, 4}},
        {"lmove32 0, 1", {I(1), I(2)}, {1, 1}},
        {"liadd_iconst 0, 1, -3", {I(10), I(0)}, {7, 10}},
        {"lisub 1, 2", {I(3), I(0), I(10)}, {7, 3}},
        {"liadd 1, 2", {I(3), I(0), I(10)}, {13, 3}},
        {"pop 2", {I(1), I(2), I(3)}, {1}},
        {"pushz_raw 2", {}, {0, 0}},
        {"push_iconst -5\ngstore32 8\ngload8 8", {}, {-5}},
        {"push_iconst 255\ngstore8_np 3\ngload8u 3", {}, {255, 255}},
        {"push_iconst -2\ngstore16 4\ngload16u 4", {}, {65534}},
        {"push_iconst 77\nlpushadr 1\npstore32_imm 0", {I(0)}, {77}},
        {"push_iconst 77\nlpushadr 0\npinc32_post 5", {}, {77, 82}},
        {"push_iconst 127\nlpushadr 0\npinc8 1", {}, {-128, 0x80}},
        {"push_iconst 255\nlpushadr 0\npinc8u_post 1", {}, {255, 0}},
        {"push_iconst 3\nlpushadr 0\npush_iconst 0\npload32 0", {}, {3, 3}},
        {"range_iconst 10", {I(9)}, {9}},
        {"range", {I(4), I(3)}, {3}},
        {"push_iconst 7\nlpushadr 0\nlpushadr 2\npcopy 4", {I(1)}, {7, 7}},
        {"push_iconst 7\nlpushadr 1\nlpushadr 1\npcopy_rev 4", {I(1)}, {7, 7}},
        {"lpushadr 0\naadd_iconst 8\npload32_imm 0", {I(3), I(4)}, {3, 4, 3}},
        {"lpushadr 0\nlpushadr 2\npswap 4", {I(1), I(2)}, {1, 2}},
    });
    // A 32-bit write keeps the upper half of the slot.
    SnippetResult r = RunSnippet("push_iconst -1\nlstore32 1", {0x1234567800000000ull}, kFastMode);
    ASSERT_EQ(r.depth, 1);
    // Compares the whole word, since CheckIntCases looks at the low halves and would miss a store
    // that clears the upper 32 bits.
    EXPECT_EQ(r.slots[0], 0x12345678FFFFFFFFull);
}

TEST_F(VmInstructionTest, ChecksRaiseTheirErrorsInEveryLoop)
{
    struct Case {
        const char* code;
        std::vector<uint64_t> pushes;
        const char* error;
    };
    // An index equal to the limit already fails. The indexed load has its null pointer below the
    // index, the store has it on top of the value. vcall takes no operand here and fails on the
    // this register, which RunSnippet leaves unset.
    for (const Case& c : {
             Case{"range_iconst 10", {I(-1)}, "array index out of bounds"},
             Case{"range", {I(3), I(3)}, "array index out of bounds"},
             Case{"idiv", {I(1), I(0)}, "divide by zero"},
             Case{"uimod", {I(1), I(0)}, "divide by zero"},
             Case{"pload32_imm 8", {0}, "null pointer dereference"},
             Case{"pload8", {0, I(3)}, "null pointer dereference"},
             Case{"pstore64d_imm 0", {I(1), 0}, "null pointer dereference"},
             Case{"pinc32 1", {0}, "null pointer dereference"},
             Case{"pcopy 4", {0, 0}, "null pointer dereference"},
             Case{"aadd_iconst 4", {0}, "null pointer dereference"},
             // Null plus a large offset lands on memory that may be mapped:
             // the pointer is tested, not the address.
             Case{"aaddh_iconst 1000\npload32_imm 0", {0}, "null pointer dereference"},
             Case{"loadthis", {0}, "null pointer dereference"},
             Case{"vcall 0", {}, "null pointer dereference"},
             Case{"fcall", {0}, "function refptr is null"},
             Case{"fcall_dg", {0}, "function refptr is null"},
         })
        for (int32_t mode : kAllModes) {
            SnippetResult r = RunSnippet(c.code, c.pushes, mode);
            EXPECT_EQ(r.result, VmResult_Error) << c.code << " mode " << mode;
            EXPECT_EQ(r.error, c.error) << c.code << " mode " << mode;
            // The failing instruction changed nothing.
            EXPECT_EQ(r.depth, int32_t(c.pushes.size())) << c.code;
        }
}

TEST_F(VmInstructionTest, VirtualCallsResolveThroughTheScriptTable)
{
    // Object with a script table whose slot 1 holds the entry of "m"; the
    // word before slot 0 would hold the class descriptor.
    VmRig rig;
    // When m stores, its stack holds 42, its own return address, the caller's, the word pushed
    // second and the zero pushed first. Slot 4 is that zero, which becomes the result. This layout
    // is why two words are pushed even for v, which reads no argument.
    rig.Assemble("func m\npush_iconst 42\nlstore32 4\nret 0\n"
                 "func dg\nlpushptr 1\nfcall_dg\nret 0\n"
                 "func v\nvcall 1\nret 0\n");
    // Holds absolute code addresses, so it is filled after assembly. As the object points at table
    // + 1, slot 0 is table[1] and slot 1 is table[2], the address of m.
    uint64_t table[3] = {0, 0, uint64_t(uintptr_t(rig.program.code.data + rig.Entry("m")))};
    ScriptObjectHeader object = {nullptr, table + 1, 1, 1};
    for (int32_t mode : kAllModes) {
        // Set anew for each mode because the end of the loop body leaves the register pointing at
        // bare.
        rig.stack.thisReg = &object;
        // A word 4k + 1 calls slot k; bit 1 (the strong marker) changes nothing.
        for (uint64_t word : {uint64_t(4 * 1 + 1), uint64_t(4 * 1 + 1 + 2)}) {
            rig.stack.PushWord(0);
            rig.stack.PushWord(word);
            EXPECT_EQ(rig.Call("dg", mode), 0);
            EXPECT_EQ(rig.Int(1), 42) << word;
            rig.stack.Pop(2);
        }
        rig.stack.PushWord(0);
        rig.stack.PushWord(0);
        EXPECT_EQ(rig.Call("v", mode), 0);
        EXPECT_EQ(rig.Int(1), 42);
        rig.stack.Pop(2);

        // An object without a script table, as "*NEW" makes it.
        ErrorSink errors;
        errors.Attach(rig.state);
        ScriptObjectHeader bare = {nullptr, nullptr, 1, 1};
        rig.stack.thisReg = &bare;
        rig.stack.PushWord(0);
        rig.stack.PushWord(5);
        EXPECT_EQ(rig.Call("dg", mode), VmResult_Error);
        EXPECT_EQ(errors.last, "function refptr is null");
        // A failed call does not unwind, so what it left is dropped here before the next mode
        // runs.
        rig.stack.sp = rig.stack.top;
    }
}

TEST_F(VmInstructionTest, RunawayRecursionIsAStackOverflow)
{
    for (int32_t mode : kAllModes) {
        VmRig rig(256);
        ErrorSink errors;
        errors.Attach(rig.state);
        // One level of r takes four slots, three pushed and one for the return address. The margin
        // of 8 * 4 bytes checked below is one such level.
        rig.Assemble("func r\nr:\npushz_raw 3\ncall r\nret 3\n");
        EXPECT_EQ(rig.Call("r", mode), VmResult_Error);
        EXPECT_EQ(errors.last, "stack overflow");
        // The error came while the stack pointer was still inside the slots.
        EXPECT_GE(rig.stack.sp, rig.stack.storageStart - 8 * 4);
    }
    // These claim their slots in a single instruction with no call involved, so the instruction
    // itself has to notice the overflow.
    for (const char* code : {"pushz_raw 2052", "push_raw 9000", "chkstk 3000"}) {
        VmRig rig;
        ErrorSink errors;
        errors.Attach(rig.state);
        rig.Assemble(("func t\n" + std::string(code) + "\nhalt\n").c_str(), false);
        EXPECT_EQ(rig.RunFrom("t", kFastMode), VmResult_Error) << code;
        EXPECT_EQ(errors.last, "stack overflow") << code;
    }
}

// A native of two int arguments writing their difference into the result slot.
static void VM_CALL NativeSubtract(NativeFrame* frame)
{
    // Argument 0 is the one pushed last. The test pushes 9 and then 4, so this gives 9 - 4 = 5,
    // and slot 2 is the raw slot reserved before both.
    frame->SetInt(2, frame->ArgInt(1) - frame->ArgInt(0));
    // Natives may use the word below the stack pointer; ncall keeps it.
    StoreAt<uint64_t>(frame->sp - 8, 0xDEADDEADDEADDEADull);
}

TEST_F(VmInstructionTest, NativeCallsKeepTheWordBelowTheStack)
{
    VmRig rig;
    int32_t native = rig.program.RegisterNative(String::StringFromCStr("Sub"), &NativeSubtract);
    rig.Assemble(("func t\npush_raw 1\npush_iconst 9\npush_iconst 4\nncall " + std::to_string(native) + "\nhalt\n").c_str(),
                 false);
    for (int32_t mode : kAllModes) {
        rig.stack.sp = rig.stack.top;
        // The snippet pushes three slots, so at the call the stack pointer is top - 24 and the
        // word below it top - 32. The pattern put there has to survive what the native writes to
        // it.
        StoreAt<uint64_t>(rig.stack.top - 32, 0x1111222233334444ull);
        EXPECT_EQ(rig.RunFrom("t", mode), 0);
        EXPECT_EQ(rig.Int(2), 5);
        EXPECT_EQ(LoadAt<uint64_t>(rig.stack.sp - 8), 0x1111222233334444ull);
        // The ncall is the fourth word, at entry + 3, so entry + 4 is the word behind it, here the
        // halt.
        EXPECT_EQ(rig.stack.currentCode, rig.program.code.data + rig.Entry("t") + 4);
        EXPECT_EQ(rig.stack.nativeDepth, 0);
    }
}

TEST_F(VmInstructionTest, HaltAndNvcallStopAtTheirOwnWord)
{
    for (const char* op : {"nvcall 0", "halt"}) {
        SnippetResult r = RunSnippet(std::string("push_iconst 1\n") + op + "\npush_iconst 2", {}, kFastMode);
        EXPECT_EQ(r.result, 0);
        // The stop position is the word of the stopping instruction, not the one after it.
        EXPECT_EQ(r.stopIndex, 1) << op;
        EXPECT_EQ(r.depth, 1);
    }
}

// Float and double arithmetic, conversions and square roots against Python
// rounding every result through struct.
TEST_F(VmInstructionTest, FloatResultsMatchPython)
{
    struct Case {
        const char* op;
        double a, b;
        bool isDouble;
    };
    // Several inputs sit at rounding edges: 16777217 is 2^24 + 1 and becomes 16777216 as a float.
    // 3.4028235677973366e38 lies halfway between the largest float and 2^128 and rounds to
    // infinity, while 3.40282356e38 lies just below and stays finite. For conv_dtof, isDouble
    // describes the operand and not the result.
    std::vector<Case> cases = {
        {"fadd", 0.1, 0.2, false}, {"fsub", 1e-8, 1.0, false}, {"fmul", 3.3, 1.0 / 3.0, false},
        {"fdiv", 1.0, 3.0, false}, {"fdiv", -1.0, 0.0, false}, {"dadd", 0.1, 0.2, true},
        {"dsub", 1e16, 1.0, true}, {"dmul", 1.1, 1.1, true}, {"ddiv", 2.0, 3.0, true},
        {"fsqrt", 2.0, 0, false}, {"dsqrt", 2.0, 0, true}, {"conv_dtof", 0.1, 0, true},
        {"conv_dtof", 1e39, 0, true}, {"conv_dtof", -3.40282356e38, 0, true}, {"conv_dtof", 3.4028235677973366e38, 0, true}, {"conv_itof", 16777217, 0, false}, {"conv_uitof", 4294967295.0, 0, false},
    };
    std::ostringstream input;
    std::vector<uint64_t> ours;
    for (const Case& c : cases) {
        std::vector<uint64_t> pushes;
        std::string op = c.op;
        if (op == "conv_itof")
            pushes = {I(int32_t(c.a))};
        else if (op == "conv_uitof")
            pushes = {uint32_t(c.a)};
        else if (c.isDouble)
            pushes = op.find("sqrt") != std::string::npos || op == "conv_dtof" ? std::vector<uint64_t>{D(c.a)}
                                                                                 : std::vector<uint64_t>{D(c.a), D(c.b)};
        else
            pushes = op.find("sqrt") != std::string::npos ? std::vector<uint64_t>{F(float(c.a))}
                                                           : std::vector<uint64_t>{F(float(c.a)), F(float(c.b))};
        SnippetResult r = RunSnippet(c.op, pushes, kFastMode);
        ASSERT_EQ(r.result, 0) << c.op;
        bool wide = c.isDouble && op != "conv_dtof";
        // Float results fill the low half of the slot, so the upper half is cut off before the
        // comparison; double results keep all 64 bits.
        ours.push_back(wide ? r.slots[0] : uint32_t(r.slots[0]));
        char line[160];
        // Seventeen significant digits are enough for Python to read back the identical double.
        snprintf(line, sizeof line, "%s %.17g %.17g\n", c.op, c.a, c.b);
        input << line;
    }
    // Python computes in doubles, so q rounds the operands to float as the pushes do and r32
    // rounds the result. struct.pack raises OverflowError where the VM is expected to give
    // infinity, hence the bit patterns in r32. q also runs for operands such as 1e39 that no float
    // can hold and returns those unchanged. Division by zero raises in Python and needs its own
    // branch.
    std::string script = std::string(PythonFloatHelpers()) +
                         "import math\n"
                         "def r32(x):\n"
                         "    try: return struct.unpack('<I', struct.pack('<f', x))[0]\n"
                         "    except OverflowError: return 0x7f800000 if x > 0 else 0xff800000\n"
                         "def r64(x): return struct.unpack('<Q', struct.pack('<d', x))[0]\n"
                         "def q(x):\n"
                         "    try: return struct.unpack('<f', struct.pack('<f', x))[0]\n"
                         "    except OverflowError: return x\n"
                         "for line in open(sys.argv[1]):\n"
                         "    op, a, b = line.split(); a = float(a); b = float(b)\n"
                         "    qa, qb = q(a), q(b)\n"
                         "    if op == 'fadd': v = r32(qa + qb)\n"
                         "    elif op == 'fsub': v = r32(qa - qb)\n"
                         "    elif op == 'fmul': v = r32(qa * qb)\n"
                         "    elif op == 'fdiv': v = r32(qa / qb) if qb != 0 else r32(math.copysign(math.inf, qa))\n"
                         "    elif op == 'dadd': v = r64(a + b)\n"
                         "    elif op == 'dsub': v = r64(a - b)\n"
                         "    elif op == 'dmul': v = r64(a * b)\n"
                         "    elif op == 'ddiv': v = r64(a / b)\n"
                         "    elif op == 'fsqrt': v = r32(math.sqrt(qa))\n"
                         "    elif op == 'dsqrt': v = r64(math.sqrt(a))\n"
                         "    elif op == 'conv_dtof': v = r32(a)\n"
                         "    else: v = r32(float(int(a)))\n"
                         "    print(v)\n";
    std::istringstream expected(RunPython(script, input.str()));
    for (size_t i = 0; i < cases.size(); i++) {
        uint64_t value = 0;
        // The script prints one number per case in input order; if it stopped early, the test ends
        // here rather than comparing with a missing value.
        ASSERT_TRUE(bool(expected >> value)) << "oracle output short";
        EXPECT_EQ(ours[i], value) << cases[i].op << " " << cases[i].a << " " << cases[i].b;
    }
}

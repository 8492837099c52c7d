// Whole programs in the three loops, the combiner against unfused code on
// random straight-line sequences, and two threads running one program over
// shared objects.
#include "Core/Text/String.h"
#include "tests/script/vm/ScriptPrograms.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <random>
#include <thread>
#include <vector>

class VmProgramTest : public ScriptVmTest {};

TEST_F(VmProgramTest, FibSieveAndStringsGiveTheSameGlobalsInEveryLoop)
{
    std::string expected;
    for (int32_t i = 0; i < 60; i++)
        expected += std::to_string(i) + ",";
    for (int32_t mode : kAllModes) {
        VmRig fib;
        fib.MakeGlobals(8);
        fib.Assemble(FibProgram());
        // The argument of main: the 20th Fibonacci number is 6765. One slot was pushed before the
        // call and one is left after it.
        fib.stack.PushInt(20);
        ASSERT_EQ(fib.Call("main", mode), 0);
        EXPECT_EQ(LoadAt<int32_t>(fib.Globals()), 6765) << mode;
        EXPECT_EQ(fib.Depth(), 1);

        VmRig sieve;
        sieve.MakeGlobals(8 + 10000);
        sieve.Assemble(SieveProgram(sieve.program.AddIntConstant(10000)).c_str());
        ASSERT_EQ(sieve.Call("main", mode), 0);
        EXPECT_EQ(LoadAt<int32_t>(sieve.Globals()), 1229) << mode;
        EXPECT_EQ(sieve.Depth(), 0);

        VmRig text;
        text.MakeGlobals(16);
        text.program.AddStringGlobal(8);
        int32_t comma = text.program.AddStringConstant(String::StringFromCStr(","));
        text.Assemble(StringBuildProgram(60, comma).c_str());
        ASSERT_EQ(text.Call("main", mode), 0);
        EXPECT_STREQ(reinterpret_cast<String*>(text.Globals() + 8)->CStr(), expected.c_str()) << mode;
        EXPECT_EQ(text.Depth(), 0);
    }
}

namespace {

// A random straight-line sequence over 6 int locals and 4 int globals that
// never underflows its stack; every value is 32 bits wide.
struct Generated {
    std::vector<std::pair<uint32_t, int32_t>> words; // opcode, operand
};

Generated GenerateSequence(std::mt19937& random, int32_t length)
{
    static const uint8_t kBinary[] = {Op_iadd, Op_isub, Op_imul, Op_iand, Op_ior, Op_ixor, Op_ishl, Op_ishr, Op_isar,
                                      Op_icmplt, Op_icmpeq, Op_uicmpge, Op_fadd, Op_fmul, Op_fsub};
    const int32_t locals = 6;
    Generated out;
    int32_t depth = 0; // temporaries above the locals
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    for (int32_t i = 0; i < length; i++) {
        int32_t choice = pick(9);
        // An empty stack allows just the three plain pushes, so the consuming cases find a value.
        // Above 6 those three are left out, to hold the stack down.
        if (depth == 0 || depth > 6)
            choice = depth == 0 ? pick(3) : 3 + pick(6);
        // Local operands count slots down from the stack top, so the temporaries are skipped
        // first: with two of them, operands 2 to 7 name the six locals.
        int32_t local = depth + pick(locals);
        switch (choice) {
        case 0: {
            int32_t values[] = {0, 1, -1, 2, 7, 31, 100, -4096, 0x7FFFFF};
            out.words.push_back({Op_push_iconst, values[pick(9)]});
            depth++;
            break;
        }
        case 1:
            out.words.push_back({Op_lpush32, local});
            depth++;
            break;
        case 2:
            out.words.push_back({Op_gload32, 4 * pick(4)});
            depth++;
            break;
        case 3:
            // A binary operator takes two values and leaves one. With a single temporary it would
            // eat into the locals, so that value is negated instead.
            if (depth >= 2) {
                out.words.push_back({kBinary[pick(int32_t(sizeof kBinary))], 0});
                depth--;
            } else {
                out.words.push_back({Op_ineg, 0});
            }
            break;
        case 4:
            out.words.push_back({pick(2) ? Op_lstore32 : Op_lstore32_np, local});
            // The _np form keeps the stored value on the stack, so the comparison subtracts 1 for
            // the popping form and 0 for the other.
            depth -= out.words.back().first == Op_lstore32;
            break;
        case 5:
            out.words.push_back({pick(2) ? Op_gstore32 : Op_gstore32_np, 4 * pick(4)});
            depth -= out.words.back().first == Op_gstore32;
            break;
        case 6:
            // A local's address and a load or store through it.
            out.words.push_back({Op_lpushadr, local});
            out.words.push_back({pick(2) ? Op_pload32_imm : Op_pstore32_imm, 0});
            if (out.words.back().first == Op_pstore32_imm)
                depth--;
            break;
        case 7:
            out.words.push_back({Op_push_iconst, pick(2) ? 3 : -5});
            // The first nine operators are the integer arithmetic, logic and shift ones. The
            // constant becomes the right operand, so the step leaves the depth unchanged.
            out.words.push_back({kBinary[pick(9)], 0});
            break;
        default:
            out.words.push_back({pick(2) ? Op_inot : Op_conv_itof, 0});
            break;
        }
    }
    return out;
}

struct Outcome {
    int32_t result;
    int32_t words; // code length
    std::vector<uint32_t> slots; // low halves of the locals and temporaries
    std::vector<uint8_t> globals;
};

// Emits the sequence into a new program behind six zeroed slots that serve as the locals, runs it,
// and copies out what is left.
Outcome RunSequence(const Generated& sequence, bool fusion)
{
    VmRig rig;
    rig.MakeGlobals(16);
    rig.program.DefineFunction(String::StringFromCStr("t"), nullptr, String());
    rig.program.EmitOp(Op_pushz_raw, 6);
    for (const auto& word : sequence.words) {
        // A barrier at the current end keeps the combiner from merging the next word with earlier
        // ones, so each instruction stays separate.
        if (!fusion)
            rig.program.fusionBarrier = rig.program.code.count;
        rig.program.EmitOp(word.first, word.second);
    }
    rig.program.fusionBarrier = rig.program.code.count;
    // Ending on halt rather than ret leaves the locals and temporaries in place to be read.
    rig.program.EmitOp(Op_halt, 0);
    Outcome out;
    out.result = rig.RunFrom("t", kFastMode);
    out.words = rig.program.code.count;
    for (int32_t i = 0; i < rig.Depth(); i++)
        out.slots.push_back(uint32_t(rig.Word(i)));
    out.globals.assign(rig.Globals(), rig.Globals() + 16);
    return out;
}

} // namespace

TEST_F(VmProgramTest, CombinedCodeLeavesTheSameStackAndGlobalsAsUnfusedCode)
{
    // The fixed seed repeats the same sequences on every run, so the round number in a failure
    // identifies its sequence.
    std::mt19937 random(12345);
    // Summed over all rounds because a short sequence may offer nothing to combine. With 10000
    // plain words, at most 8999 fused ones pass.
    int64_t fusedWords = 0, plainWords = 0;
    for (int32_t round = 0; round < 400; round++) {
        Generated sequence = GenerateSequence(random, 4 + round % 40);
        Outcome fused = RunSequence(sequence, true);
        Outcome plain = RunSequence(sequence, false);
        ASSERT_EQ(plain.result, 0);
        ASSERT_EQ(fused.result, 0) << "round " << round;
        EXPECT_EQ(fused.slots, plain.slots) << "round " << round;
        EXPECT_EQ(fused.globals, plain.globals) << "round " << round;
        fusedWords += fused.words;
        plainWords += plain.words;
    }
    // The combiner did combine.
    EXPECT_LT(fusedWords, plainWords * 9 / 10);
}

TEST_F(VmProgramTest, TwoThreadsShareObjectsThroughOneProgram)
{
    // Each round takes a strong and a weak reference to the shared object and
    // drops both again.
    ScriptProgram program(false);
    ScriptAssembler assembler(program);
    // Seen from the top, slot 0 is the return address, 1 the countdown and 2 the object. The pop
    // has to bring the stack back to that layout, since the countdown is addressed as slot 1 and
    // the loop starts again.
    assembler.Assemble("func churn\n"
                       "loop:\n"
                       "lpush32 1\n"
                       "ibz_p done\n"
                       "lpushptr 2\n"
                       "bcall *ADD_STRONG\n"
                       "bcall *ADD_WEAK\n"
                       "bcall *DEC_WEAK\n"
                       "bcall *DEC_STRONG\n"
                       "pop 2\n"
                       "liadd_iconst 1, 1, -1\n"
                       "br loop\n"
                       "done:\n"
                       "ret 0\n");
    assembler.Finish();
    const FunctionRecord* churn = program.FindFunction(String::StringFromCStr("churn"));
    ASSERT_NE(churn, nullptr);
    // One strong and two weak references stand throughout, so the threads' drops never bring a
    // count to zero and never start destroying this local object.
    ScriptObjectHeader shared = {nullptr, nullptr, 1, 2};
    auto work = [&](int32_t* result) {
        VmStack stack(1024);
        VmState state;
        state.BindStack(&stack);
        state.BindProgram(&program);
        stack.PushPointer(&shared);
        stack.PushInt(20000);
        // The return address for ret: the program's first word, where the run should end with
        // result 0.
        stack.PushPointer(program.code.data);
        *result = state.Run(program.code.data + churn->entry);
    };
    int32_t results[2] = {-1, -1};
    std::thread first(work, &results[0]);
    std::thread second(work, &results[1]);
    first.join();
    second.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    // Both counts take 40000 additions and 40000 drops in total; an update lost between the
    // threads would show here.
    EXPECT_EQ(shared.strong, 1);
    EXPECT_EQ(shared.weak, 2);
}

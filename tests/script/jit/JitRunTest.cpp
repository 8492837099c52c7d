// Programs run by the interpreter and by the JIT side by side: globals, the
// VM stack, results, error texts and stop indexes must agree. The
// interpreter is the oracle; the JIT runs the same bytecode through Enter.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kGlobalBytes = 64;

// One program prepared for a run: globals, a stack preset and the snippet.
struct Outcome {
    int32_t result = -1;
    int32_t stopIndex = -1;
    std::string error;
    std::vector<uint8_t> globals;
    std::vector<uint64_t> stack;
};

using Preset = void (*)(VmRig& rig);

void NoPreset(VmRig&) {}

Outcome Capture(VmRig& rig, int32_t result, const ErrorSink& sink)
{
    Outcome out;
    out.result = result;
    out.stopIndex = rig.stack.stopIndex;
    out.error = sink.last;
    out.globals.assign(rig.Globals(), rig.Globals() + kGlobalBytes);
    for (int32_t slot = 0; slot < rig.Depth(); slot++)
        out.stack.push_back(rig.Word(slot));
    return out;
}

void Prepare(VmRig& rig, const char* text, Preset preset)
{
    rig.MakeGlobals(kGlobalBytes);
    preset(rig);
    rig.Assemble(text, false);
}

Outcome RunInterpreted(const char* text, Preset preset = NoPreset)
{
    VmRig rig;
    Prepare(rig, text, preset);
    ErrorSink sink;
    sink.Attach(rig.state);
    int32_t result = rig.RunFrom("main", kCheckedMode);
    return Capture(rig, result, sink);
}

Outcome RunJitted(const char* text, Preset preset = NoPreset)
{
    VmRig rig;
    Prepare(rig, text, preset);
    ErrorSink sink;
    sink.Attach(rig.state);
    VmJitX86 jit;
    EXPECT_TRUE(jit.Compile(&rig.program)) << text;
    int32_t result = jit.CallFunction(&rig.state, rig.Entry("main"));
    return Capture(rig, result, sink);
}

// A 32-bit write leaves the upper half of its slot as it was, and the JIT
// may never have stored the old value there: those halves are compared only
// for programs whose every slot is written whole.
std::vector<uint64_t> LowHalves(std::vector<uint64_t> words)
{
    for (uint64_t& word : words)
        word = uint32_t(word);
    return words;
}

void ExpectSame(const char* text, bool fullWords = true, Preset preset = NoPreset)
{
    Outcome want = RunInterpreted(text, preset);
    Outcome got = RunJitted(text, preset);
    EXPECT_EQ(got.result, want.result) << text;
    EXPECT_EQ(got.error, want.error) << text;
    EXPECT_EQ(got.stopIndex, want.stopIndex) << text;
    EXPECT_EQ(got.globals, want.globals) << text;
    if (fullWords)
        EXPECT_EQ(got.stack, want.stack) << text;
    else
        EXPECT_EQ(LowHalves(got.stack), LowHalves(want.stack)) << text;
}

} // namespace

class JitRunTest : public ScriptVmTest {};

TEST_F(JitRunTest, ConstantsLocalsAndGlobalsMatchTheInterpreter)
{
    const char* programs[] = {
        "func main\npush_iconst 7\npush_iconst 0\npush_iconst -5\nhalt\n",
        "func main\npush_iconst 7\ngstore32 0\npush_iconst -1\ngstore8 4\npush_iconst 300\ngstore16 6\nhalt\n",
        "func main\npush_iconst 7\npush_iconst 9\nlpush32 1\nlpush32 1\nlstore32 3\ngstore32 0\nhalt\n",
        "func main\npush_iconst -3\nlpush8 0\nlpush8u 1\nlpush16 2\nlpush16u 3\nhalt\n",
        "func main\npush_iconst 1\npush_iconst 2\nlmove32 0, 1\nlmove32 1, 0\nhalt\n",
        "func main\npush_iconst -8\nbcall *PUSH_LCONST\npush_iconst 16\nbcall *PUSH_LCONST\nlswapptr\n"
        "gstoreptr_np 24\nlpushptr 1\nlmoveptr 0, 2\nhalt\n",
        "func main\npush_iconst 100\ngstore32 0\ngload32 0\ngload8 0\ngload16u 0\ngload32 0\nlstore32_np 1\nhalt\n",
        "func main\npush_fconst 3\ngstore32f 8\npush_dconst -2\ngstore64d 16\ngload32f 8\ngload64d 16\nhalt\n",
        "func main\npush_fconst 0\npush_dconst 0\nlpush32f 1\nlpush64d 1\nlstore64d 3\nlstore32f 3\nhalt\n",
        "func main\npushz_raw 3\npushz_raw 6\npush_iconst 4\npop 2\nhalt\n",
        "func main\npush_iconst 5\nbcall *PUSH_LCONST\npush_iconst 40\nbcall *GSTORE64\npush_iconst 40\nbcall *GLOAD64\n"
        "push_iconst 0\nbcall *LPUSH64\npush_iconst 1\nbcall *LSTORE64\nhalt\n",
        "func main\npushthis\npopthis\ngloadptr 8\nlstoreptr_np 0\nbreak\n",
    };
    for (const char* text : programs)
        ExpectSame(text, false);
}

TEST_F(JitRunTest, BranchesAndSwitchesMatchTheInterpreter)
{
    const char* programs[] = {
        // A counted loop: a backward branch and a compare against a constant.
        "func main\npush_iconst 0\nbcall *PUSH_LCONST\nloop:\nlpushptr 0\npush_iconst 1\nbcall *PUSH_LCONST\n"
        "bcall *LADD\nlstoreptr 1\nlpush32 0\npush_iconst 10\niblt loop\ngstoreptr 0\nhalt\n",
        "func main\npush_iconst 3\npush_iconst 4\niblt less\npush_iconst 1\ngstore32 0\nless:\nhalt\n",
        "func main\npush_iconst -1\npush_iconst 4\nuiblt less\npush_iconst 1\ngstore32 0\nless:\nhalt\n",
        "func main\npush_iconst 0\nibz zero\npush_iconst 9\nzero:\nhalt\n",
        "func main\npush_iconst 6\nibz zero\npush_iconst 9\nzero:\nhalt\n",
        "func main\npush_iconst 6\nicmpnz_bnz set\npush_iconst 9\nset:\nhalt\n",
        "func main\npush_iconst 0\nicmpnz_bz set\npush_iconst 9\nset:\nhalt\n",
        "func main\npush_iconst 0\nibnz_p over\npush_iconst 2\nover:\nhalt\n",
        "func main\npush_fconst 2\npush_fconst 3\nfblt less\npush_iconst 1\nless:\nhalt\n",
        "func main\npush_dconst 2\npush_dconst 3\ndbge more\npush_dconst 1\nmore:\nhalt\n",
        "func main\npush_fconst 0\nfcmpnz_bz zero\npush_iconst 1\nzero:\nhalt\n",
        "func main\npush_dconst 5\ndcmpnz_bnz set\npush_dconst 1\nset:\nhalt\n",
        "func main\npush_fconst 0\nfbz_p zero\npush_iconst 1\nzero:\nhalt\n",
    };
    for (const char* text : programs)
        ExpectSame(text, false);
    for (int32_t index : {-1, 0, 1, 2, 3, 7}) {
        std::string text = "func main\npush_iconst " + std::to_string(index) +
                           "\nswitch dflt, a, b, c\na:\npush_iconst 10\nbr out\nb:\npush_iconst 20\nbr out\n"
                           "c:\npush_iconst 30\nbr out\ndflt:\npush_iconst 99\nout:\ngstore32 0\nhalt\n";
        ExpectSame(text.c_str());
    }
}

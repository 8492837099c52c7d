// Programs run by the interpreter and by the JIT side by side: globals, the
// VM stack, results, error texts and stop indexes must agree. The
// interpreter is the oracle; the JIT runs the same bytecode through Enter.
#include "script/jit/VmJitX86.h"
#include "script/vm/Builtins.h"
#include "script/vm/ScriptContext.h"
#include "tests/script/vm/ScriptPrograms.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// Runs short bytecode programs twice, each time in a fresh rig, and compares what the interpreter
// and the translated code leave behind. Prepare builds the rig, the two run functions execute it,
// Capture copies the end state into an Outcome, and the ExpectSame helpers compare two of those.
// Several tests also check literal values, so that a mistake shared by both sides still shows.
// Presets are plain function pointers and cannot capture, which is why varying constants pass
// through file-level variables that must be set before a run. Later tests skip the helpers where
// they need nested runs, threads, virtual tables or a whole ScriptContext.
constexpr int32_t kGlobalBytes = 64;

// One program prepared for a run: globals, a stack preset and the snippet.
struct Outcome {
    // Starts at -1 so that an Outcome nobody filled in does not look like a run that returned 0.
    int32_t result = -1;
    int32_t stopIndex = -1;
    std::string error;
    std::vector<uint8_t> globals;
    std::vector<uint64_t> stack;
};

using Preset = void (*)(VmRig& rig);

// Lets Prepare call its preset without a null check when a program needs no set-up.
void NoPreset(VmRig&) {}

// Copies everything by value, because the rig and the sink are locals of the calling run function
// and are gone once it returns.
Outcome Capture(VmRig& rig, int32_t result, const ErrorSink& sink)
{
    Outcome out;
    out.result = result;
    out.stopIndex = rig.stack.stopIndex;
    out.error = sink.last;
    out.globals.assign(rig.Globals(), rig.Globals() + kGlobalBytes);
    // Word 0 is the top of the stack, so the vector runs from the newest slot down to the oldest.
    for (int32_t slot = 0; slot < rig.Depth(); slot++)
        out.stack.push_back(rig.Word(slot));
    return out;
}

// Every "func name" line also defines the label name, so calls reach it.
std::string WithFunctionLabels(const std::string& text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the end of the text. The step to end + 1 then goes
        // past the size, which stops the loop.
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        out += line + "\n";
        // The search is pinned to position 0, so only a line that begins with "func " counts.
        // "func main" is followed by an added line "main:".
        if (line.rfind("func ", 0) == 0)
            out += line.substr(5) + ":\n";
        at = end + 1;
    }
    return out;
}

void Prepare(VmRig& rig, const char* text, Preset preset)
{
    // The order matters. Presets write into the globals, so these must exist first, and they fill
    // constant pools that the assembled operands refer to by index.
    rig.MakeGlobals(kGlobalBytes);
    preset(rig);
    rig.Assemble(WithFunctionLabels(text).c_str(), false);
}

Outcome RunInterpreted(const char* text, Preset preset = NoPreset)
{
    VmRig rig;
    Prepare(rig, text, preset);
    ErrorSink sink;
    // Attached before the run, as the error text is taken from the sink afterwards.
    sink.Attach(rig.state);
    int32_t result = rig.RunFrom("main", kCheckedMode);
    return Capture(rig, result, sink);
}

// Mirrors RunInterpreted but enters through the compiled code. It builds its own rig, so nothing
// the interpreter wrote to globals or stack can leak into this run.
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
    // The vector is a parameter by value, so the caller's Outcome keeps its full words. A word
    // such as 0x1234567800000007 becomes 7.
    for (uint64_t& word : words)
        word = uint32_t(word);
    return words;
}

// The fullWords flag loosens only the stack comparison. Result, error, stop index and all global
// bytes must match exactly either way.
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
    // Each entry is one whole program. Parentheses mark the entries whose adjacent string literals
    // join into a single text, so that a line break is not read as a new program.
    const char* programs[] = {
        "func main\npush_iconst 7\npush_iconst 0\npush_iconst -5\nhalt\n",
        "func main\npush_iconst 7\ngstore32 0\npush_iconst -1\ngstore8 4\npush_iconst 300\ngstore16 6\nhalt\n",
        "func main\npush_iconst 7\npush_iconst 9\nlpush32 1\nlpush32 1\nlstore32 3\ngstore32 0\nhalt\n",
        "func main\npush_iconst -3\nlpush8 0\nlpush8u 1\nlpush16 2\nlpush16u 3\nhalt\n",
        "func main\npush_iconst 1\npush_iconst 2\nlmove32 0, 1\nlmove32 1, 0\nhalt\n",
        ("func main\npush_iconst -8\nbcall *PUSH_LCONST\npush_iconst 16\nbcall *PUSH_LCONST\nlswapptr\n"
        "gstoreptr_np 24\nlpushptr 1\nlmoveptr 0, 2\nhalt\n"),
        "func main\npush_iconst 100\ngstore32 0\ngload32 0\ngload8 0\ngload16u 0\ngload32 0\nlstore32_np 1\nhalt\n",
        "func main\npush_fconst 3\ngstore32f 8\npush_dconst -2\ngstore64d 16\ngload32f 8\ngload64d 16\nhalt\n",
        "func main\npush_fconst 0\npush_dconst 0\nlpush32f 1\nlpush64d 1\nlstore64d 3\nlstore32f 3\nhalt\n",
        "func main\npushz_raw 3\npushz_raw 6\npush_iconst 4\npop 2\nhalt\n",
        ("func main\npush_iconst 5\nbcall *PUSH_LCONST\npush_iconst 40\nbcall *GSTORE64\npush_iconst 40\nbcall *GLOAD64\n"
        "push_iconst 0\nbcall *LPUSH64\npush_iconst 1\nbcall *LSTORE64\nhalt\n"),
        "func main\npushthis\npopthis\ngloadptr 8\nlstoreptr_np 0\nbreak\n",
        // Values that change register files: a float stored as an int and back.
        ("func main\npush_fconst 3\ngstore32 0\ngload32 0\ngstore32f 4\npush_dconst 7\ngstoreptr 8\n"
        "gloadptr 8\ngstore64d 16\nhalt\n"),
        "func main\npush_iconst 1000\ngstore32 0\ngload8u 0\ngload16 0\ngload8 1\nlstore16 1\nlstore8_np 1\nhalt\n",
        "func main\ngloadptr 24\nloadthis\npushthis_adr\nloadthis_imm 0\npushthis\ngstoreptr 8\nhalt\n",
        ("func main\npush_fconst 2\nlpush32f 0\nlstore32f_np 1\npush_dconst 3\nlpush64d 0\nlstore64d_np 1\n"
        "lstore64d 1\nhalt\n"),
    };
    // Compared by low halves, since many of these programs put 32-bit values in 64-bit slots.
    for (const char* text : programs)
        ExpectSame(text, false);
    // The preset puts -77777 in entry 0 of the int pool, which is the constant lpush32_ciconst
    // names in its second operand.
    ExpectSame("func main\npush_iconst 9\nlpush32_iconst 0, -4\nlpush32_ciconst 1, 0\nlstore8 2\nlstore16_np 2\n"
               "lstore32_np 1\nhalt\n",
               false, [](VmRig& rig) { rig.program.AddIntConstant(-77777); });
    // The this register with an object in it (above, a null one is refused).
    ExpectSame("func main\ngloadptr 24\nloadthis\npushthis_adr\nloadthis_imm 0\npushthis\ngstoreptr 8\nhalt\n", true,
               [](VmRig& rig) {
                   // The object is static so that both runs see the same address. The pointer ends
                   // up in the compared globals, and two separate objects would make equal runs
                   // look different.
                   static ScriptObjectHeader object = {};
                   StoreAt<void*>(rig.Globals() + 24, &object);
               });
}

TEST_F(JitRunTest, BranchesAndSwitchesMatchTheInterpreter)
{
    // Conditional branches are given inputs that jump and inputs that fall through. In the first
    // program the counter grows by 1 until it is no longer below 10, so 10 is stored. The uiblt
    // case compares -1, which read as unsigned is 4294967295, with 4.
    const char* programs[] = {
        // A counted loop: a backward branch and a compare against a constant.
        ("func main\npush_iconst 0\nbcall *PUSH_LCONST\nloop:\nlpushptr 0\npush_iconst 1\nbcall *PUSH_LCONST\n"
        "bcall *LADD\nlstoreptr 1\nlpush32 0\npush_iconst 10\niblt loop\ngstoreptr 0\nhalt\n"),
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
    // Three targets follow dflt in the table, so 0 to 2 select one of them. The values -1, 3 and 7
    // lie outside it on both sides, with 3 being the first index past the end.
    for (int32_t index : {-1, 0, 1, 2, 3, 7}) {
        std::string text = "func main\npush_iconst " + std::to_string(index) +
                           "\nswitch dflt, a, b, c\na:\npush_iconst 10\nbr out\nb:\npush_iconst 20\nbr out\n"
                           "c:\npush_iconst 30\nbr out\ndflt:\npush_iconst 99\nout:\ngstore32 0\nhalt\n";
        // The program pops all it pushed before halting, so the stricter full-word comparison can
        // be used.
        ExpectSame(text.c_str());
    }
}

namespace {

// Compares runs of two slightly different texts. An argument lies at a different depth in the
// interpreter's frame than in the JIT's, so WithArgumentDepths fills {K1} and {K2} once for each
// side.
void ExpectSameCall(const std::string& text, bool fullWords = true)
{
    std::string interpreted = WithArgumentDepths(text, false);
    std::string jitted = WithArgumentDepths(text, true);
    Outcome want = RunInterpreted(interpreted.c_str());
    Outcome got = RunJitted(jitted.c_str());
    EXPECT_EQ(got.result, want.result) << jitted;
    EXPECT_EQ(got.error, want.error) << jitted;
    EXPECT_EQ(got.globals, want.globals) << jitted;
    // Unlike in ExpectSame, passing false here leaves the stack out altogether instead of
    // comparing low halves.
    if (fullWords) {
        EXPECT_EQ(got.stack, want.stack) << jitted;
    }
}

} // namespace

TEST_F(JitRunTest, CallsPassArgumentsAndResultsAsTheInterpreterDoes)
{
    // sub2(a, b) leaves a - b in a's slot; argument order matters.
    const std::string sub2 =
        "func sub2\nlpushptr {K1}\nlpushptr {K1}\nbcall *LSUB\nlstoreptr {K2}\nret 0\n";
    // Both reads in sub2 use {K1}: the first gets a, and as that push moves everything one deeper,
    // the same index then gets b. With 50 and 8 the difference 42 replaces a, pop 1 removes b, and
    // 42 reaches the globals.
    ExpectSameCall(sub2 + "func main\npush_iconst 50\nbcall *PUSH_LCONST\npush_iconst 8\nbcall *PUSH_LCONST\n"
                          "call sub2\npop 1\ngstoreptr 0\nhalt\n");
    // Through a function pointer, and a callee that drops its locals.
    ExpectSameCall(sub2 + "func drop\npush_iconst 1\npush_iconst 2\nret 2\n" +
                   "func main\npush_iconst 9\nbcall *PUSH_LCONST\npush_iconst 2\nbcall *PUSH_LCONST\n"
                   "push_func sub2\nfcall\npop 1\ngstoreptr 8\npush_func drop\nfcall\nhalt\n");
    // Nested calls three deep, each storing a global on the way back.
    ExpectSameCall("func c\npush_iconst 3\ngstore32 8\nret 0\nfunc b\ncall c\npush_iconst 2\ngstore32 4\nret 0\n"
                   "func a\ncall b\npush_iconst 1\ngstore32 0\nret 0\nfunc main\ncall a\nhalt\n");
}

TEST_F(JitRunTest, TrapsBecomeTheInterpretersRuntimeErrors)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // The expected message is written out and checked against the interpreter first. Agreement
    // between the two sides alone would also accept a shared wrong text.
    const Case cases[] = {
        {"func main\npush_iconst 0\nbcall *PUSH_LCONST\nfcall\nhalt\n", "function refptr is null"},
        {"func main\npush_iconst 0\nbcall *PUSH_LCONST\nfcall_dg\nhalt\n", "function refptr is null"},
        {"func main\npush_iconst 5\nbcall *PUSH_LCONST\npush_iconst 0\nbcall *PUSH_LCONST\nbcall_trap *LDIV\nhalt\n",
         "divide by zero"},
        {"func main\nvcall 3\nhalt\n", "null pointer dereference"},
        {"func main\npush_raw 100000\nhalt\n", "stack overflow"},
        {"func main\npushz_raw 100000\nhalt\n", "stack overflow"},
        {"func main\nbcall 5000\nhalt\n", "function refptr is null"},
        {"func main\npush_iconst 4\nbreak\n", ""},
        {"func main\npush_iconst 4\nnvcall\n", ""},
    };
    sigset_t before;
    // With a null set pthread_sigmask changes nothing and only reads the current mask, which is
    // the reference for the checks after each case.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    for (const Case& c : cases) {
        // Runtime errors print to standard output, so the output of both runs is captured and
        // dropped. The capture has to end before the next case starts another.
        testing::internal::CaptureStdout();
        Outcome want = RunInterpreted(c.text);
        Outcome got = RunJitted(c.text);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(want.error, c.error) << c.text;
        EXPECT_EQ(got.error, want.error) << c.text;
        EXPECT_EQ(got.result, want.result) << c.text;
        EXPECT_EQ(got.stopIndex, want.stopIndex) << c.text;
        EXPECT_EQ(got.stack, want.stack) << c.text;
        // Leaving through a trap leaves no signal blocked, so the next trap
        // is caught too.
        sigset_t after;
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        // A signal is normally blocked while its handler runs. Leaving the handler without
        // returning from it would keep it blocked unless the mask is put back. The comparison is
        // with the earlier mask, not with zero, as the process may have started with signals
        // blocked.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGTRAP, SIGILL})
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << c.text << " signal " << sig;
    }
}

TEST_F(JitRunTest, RunawayRecursionIsAStackOverflow)
{
    // Without locals a frame uses no VM slot in the JIT: the machine stack
    // limit ends it. With one, the VM stack runs out first.
    for (const char* text : {"func main\ncall main\nhalt\n", "func main\npushz_raw 1\ncall main\nhalt\n"}) {
        testing::internal::CaptureStdout();
        Outcome want = RunInterpreted(text);
        Outcome got = RunJitted(text);
        testing::internal::GetCapturedStdout();
        // The expected values are literal here. Stack contents and stop index are not compared,
        // because the two sides need not run out at the same depth.
        EXPECT_EQ(got.result, VmResult_Error) << text;
        EXPECT_EQ(got.error, "stack overflow") << text;
        EXPECT_EQ(got.error, want.error) << text;
    }
}

namespace {

// The native below receives only its frame, so these carry the compiler, state and entry to it.
// They must be set before main runs.
VmJitX86* g_nestedJit = nullptr;
VmState* g_nestedState = nullptr;
int32_t g_nestedEntry = 0;
// The way back for the inner result. It starts at -1, so a native that was never called does not
// pass for an inner run that failed as expected.
int32_t g_nestedResult = -1;

// A native that runs script again on the same stack; the inner run traps.
void VM_CALL RunInnerScript(NativeFrame*)
{
    // Uses the same state as the outer run, so the inner script works on the same VM stack while
    // main is still waiting inside its native call.
    g_nestedResult = g_nestedJit->CallFunction(g_nestedState, g_nestedEntry);
}

} // namespace

TEST_F(JitRunTest, ATrapInANestedEntryEndsOnlyTheInnerRun)
{
    VmRig rig;
    rig.MakeGlobals(kGlobalBytes);
    // Registered before the text is built, as the returned index becomes the operand of ncall.
    int32_t native = rig.program.RegisterNative(String::StringFromCStr("RunInner"), &RunInnerScript);
    // The inner function calls through a null function pointer, which ends it with an error. Main
    // then has to go on and store 77, which shows that the outer run was not unwound as well.
    std::string text = "func inner\ninner:\npush_iconst 0\nbcall *PUSH_LCONST\nfcall\nret 0\nfunc main\nncall " +
                       std::to_string(native) + "\npush_iconst 77\ngstore32 0\nhalt\n";
    rig.Assemble(text.c_str(), false);
    ErrorSink sink;
    sink.Attach(rig.state);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    g_nestedJit = &jit;
    g_nestedState = &rig.state;
    g_nestedEntry = rig.Entry("inner");
    testing::internal::CaptureStdout();
    int32_t result = jit.CallFunction(&rig.state, rig.Entry("main"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_nestedResult, VmResult_Error);
    // The sink sits on the state shared by both runs, so it holds the inner error even though the
    // outer run ends normally.
    EXPECT_EQ(sink.last, "function refptr is null");
    EXPECT_EQ(result, VmResult_Halt);
    EXPECT_EQ(LoadAt<int32_t>(rig.Globals()), 77);
}

TEST_F(JitRunTest, DelegatesAndVirtualCallsReachTheirTableSlots)
{
    // Slot k of the object's table stores k + 1 into global k.
    std::string text;
    // Builds s0 to s16. As each writes its own byte, the globals afterwards show exactly which
    // functions ran.
    for (int32_t k = 0; k < 17; k++)
        text += "func s" + std::to_string(k) + "\npush_iconst " + std::to_string(k + 1) + "\ngstore8 " +
                std::to_string(k) + "\nret 0\n";
    // Slots 1 and 16 are called directly. The delegate value 13 leads to slot 3, and a delegate
    // made from s0's own address calls s0 without the table.
    text += "func main\nvcall 1\nvcall 16\npush_iconst 13\nbcall *PUSH_LCONST\nfcall_dg\npush_func s0\nfcall_dg\nhalt\n";
    for (bool jitted : {false, true}) {
        VmRig rig;
        rig.MakeGlobals(kGlobalBytes);
        rig.Assemble(WithFunctionLabels(text).c_str(), false);
        VmJitX86 jit;
        ASSERT_TRUE(jit.Compile(&rig.program));
        uint64_t table[17];
        for (int32_t k = 0; k < 17; k++) {
            int32_t entry = rig.Entry(("s" + std::to_string(k)).c_str());
            // The two sides need different tables: machine code addresses for the JIT, pointers
            // into the bytecode for the interpreter. This is why the table is filled after Compile
            // and rebuilt in each pass.
            table[k] = jitted ? uint64_t(jit.CodeAddress(entry)) : uint64_t(rig.program.code.data + entry);
        }
        ScriptObjectHeader object = {nullptr, table, 1, 1};
        // Virtual calls and delegates find their table through this register, so the object has to
        // be in place before main starts.
        rig.stack.thisReg = &object;
        int32_t result = jitted ? jit.CallFunction(&rig.state, rig.Entry("main")) : rig.RunFrom("main", kCheckedMode);
        EXPECT_EQ(result, VmResult_Halt);
        std::vector<uint8_t> got(rig.Globals(), rig.Globals() + 17);
        // Bytes 0, 1, 3 and 16 hold their index plus 1. A zero elsewhere shows that no other slot
        // was called.
        std::vector<uint8_t> want = {1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
        EXPECT_EQ(got, want) << (jitted ? "jit" : "interpreter");
    }
}

// Slot 0 (the destructor of every script class) is read from the table at
// displacement 0: the call goes to the entry, not to the table itself.
TEST_F(JitRunTest, AVirtualCallThroughSlotZeroReachesTheEntry)
{
    VmRig rig;
    rig.MakeGlobals(kGlobalBytes);
    rig.Assemble(WithFunctionLabels("func first\npush_iconst 5\ngstore8 0\nret 0\nfunc main\nvcall 0\nhalt\n").c_str(),
                 false);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    // Holds a machine code address, since only the JIT runs this program, and the table can be
    // filled only after Compile has produced that address.
    uint64_t table[1] = {uint64_t(jit.CodeAddress(rig.Entry("first")))};
    ScriptObjectHeader object = {nullptr, table, 1, 1};
    rig.stack.thisReg = &object;
    EXPECT_EQ(jit.CallFunction(&rig.state, rig.Entry("main")), VmResult_Halt);
    // The 5 proves that the body of first ran. A halt result alone would not tell whether the
    // right function was reached.
    EXPECT_EQ(rig.Globals()[0], 5);
}

TEST_F(JitRunTest, TwoThreadsRunOneProgramAndOnlyTheTrappingOneFails)
{
    VmRig rig;
    rig.MakeGlobals(kGlobalBytes);
    // The count function loops 20000 times so that it has work to do while the other thread traps.
    // Only count writes to the globals, so the threads do not compete for them.
    rig.Assemble("func count\npush_iconst 0\nbcall *PUSH_LCONST\nloop:\nlpushptr 0\npush_iconst 1\n"
                 "bcall *PUSH_LCONST\nbcall *LADD\nlstoreptr 1\nlpush32 0\npush_iconst 20000\niblt loop\n"
                 "gstoreptr 8\nhalt\nfunc fail\nbcall 5000\nhalt\n",
                 false);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    // The second thread gets its own stack and state. The program and its compiled code are
    // shared, which is the point of the test.
    VmStack otherStack(2048);
    VmState other;
    other.BindStack(&otherStack);
    other.BindProgram(&rig.program);
    int32_t counted = -1;
    int32_t failed = -1;
    // Started before the threads and ended after both joins, so the errors printed by the failing
    // thread fall within the capture.
    testing::internal::CaptureStdout();
    std::thread counter([&] { counted = jit.CallFunction(&rig.state, rig.Entry("count")); });
    std::thread failing([&] {
        // Traps 50 times in a row on one state, so each later call also depends on a full recovery
        // from the one before. The variable keeps the last result.
        for (int32_t i = 0; i < 50; i++)
            failed = jit.CallFunction(&other, rig.Entry("fail"));
    });
    // Joining comes before reading counted and failed, as the threads write these without any
    // other synchronization.
    counter.join();
    failing.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(counted, VmResult_Halt);
    EXPECT_EQ(failed, VmResult_Error);
    EXPECT_EQ(LoadAt<int64_t>(rig.Globals() + 8), 20000);
}

namespace {

// Float and double pool entry 0 is NaN, entry 1 is 1.5.
void NanConstants(VmRig& rig)
{
    // Pool indexes follow the order of these calls, and the programs below name the entries as 0
    // and 1.
    rig.program.AddFloatConstant(NAN);
    rig.program.AddFloatConstant(1.5f);
    rig.program.AddDoubleConstant(NAN);
    rig.program.AddDoubleConstant(1.5);
}

} // namespace

TEST_F(JitRunTest, NanComparesBranchAsTheInterpreterDoes)
{
    const char* compares[] = {"fbeq", "fbne", "fblt", "fble", "fbgt", "fbge"};
    for (const char* compare : compares)
        for (const char* left : {"0", "1"})
            for (const char* right : {"0", "1"}) {
                for (const char* kind : {"f", "d"}) {
                    std::string op = std::string(compare);
                    // Swapping the first letter turns a float compare into its double form, for
                    // example fblt into dblt, so one list serves both types.
                    op[0] = kind[0];
                    std::string text = std::string("func main\npushc_") + kind + "const " + left + "\npushc_" + kind +
                                       "const " + right + "\n" + op + " taken\npush_iconst 1\ngstore32 0\ntaken:\nhalt\n";
                    // With 0 and 1 on either side, each compare meets NaN on the left, on the
                    // right, on both sides and not at all. A NaN is unordered, so a branch and its
                    // apparent opposite can both be false.
                    ExpectSame(text.c_str(), true, NanConstants);
                }
            }
    for (const char* op : {"fbz_p", "fbnz_p", "fcmpnz_bz", "fcmpnz_bnz"})
        for (const char* value : {"0", "1"}) {
            std::string text = std::string("func main\npushc_fconst ") + value + "\n" + op +
                               " taken\npush_iconst 1\ngstore32 0\ntaken:\nhalt\n";
            ExpectSame(text.c_str(), false, NanConstants);
            // Position 6 is the letter after "pushc_", so pushc_fconst becomes pushc_dconst. The
            // float program has already run, and the text can be changed in place.
            text[text.find("pushc_fconst") + 6] = 'd';
            std::string doubled = text;
            // Replaces one character at the start of the opcode: fcmpnz_bz becomes dcmpnz_bz.
            doubled.replace(doubled.find(op), 1, "d");
            ExpectSame(doubled.c_str(), false, NanConstants);
        }
}

TEST_F(JitRunTest, AddStrongCountsUpAndLeavesNullAlone)
{
    for (bool jitted : {false, true}) {
        // A fresh object for each pass, so the second does not start from the count left by the
        // first.
        ScriptObjectHeader object = {nullptr, nullptr, 1, 1};
        VmRig rig;
        rig.MakeGlobals(kGlobalBytes);
        StoreAt<void*>(rig.Globals() + 8, &object);
        // Two ADD_STRONG calls on the object take its count from 1 to 3. The third gets the null
        // pointer read from offset 16 and must not touch memory through it.
        rig.Assemble("func main\nmain:\ngloadptr 8\nbcall *ADD_STRONG\nbcall *ADD_STRONG\ngloadptr 16\n"
                     "bcall *ADD_STRONG\nhalt\n",
                     false);
        VmJitX86 jit;
        ASSERT_TRUE(jit.Compile(&rig.program));
        int32_t result = jitted ? jit.CallFunction(&rig.state, rig.Entry("main")) : rig.RunFrom("main", kCheckedMode);
        EXPECT_EQ(result, VmResult_Halt);
        EXPECT_EQ(object.strong, 3) << jitted;
        // ADD_STRONG leaves its pointer on the stack, so both remain, with the null one on top.
        EXPECT_EQ(rig.Depth(), 2);
        EXPECT_EQ(rig.Word(0), 0u);
        EXPECT_EQ(rig.Word(1), uint64_t(uintptr_t(&object)));
    }
}

namespace {

// Pool entries 0 and 1 of the int pool are a and b (which differ).
struct IntPair {
    int32_t a;
    int32_t b;
};
// Set before each run, because PairConstants reads it while the rig is being prepared, once for
// the interpreter and once for the JIT.
IntPair g_pair;
void PairConstants(VmRig& rig)
{
    rig.program.AddIntConstant(g_pair.a);
    rig.program.AddIntConstant(g_pair.b);
}

// A run that ends in an error: the message, the stopping word and the
// result agree; the stack is not compared (the JIT stops with values still
// in registers).
void ExpectSameError(const char* text, const char* message, Preset preset = NoPreset)
{
    testing::internal::CaptureStdout();
    Outcome want = RunInterpreted(text, preset);
    Outcome got = RunJitted(text, preset);
    testing::internal::GetCapturedStdout();
    // Pins the message on the interpreter's side before the JIT is compared with it.
    EXPECT_EQ(want.error, message) << text;
    EXPECT_EQ(got.error, want.error) << text;
    EXPECT_EQ(got.result, want.result) << text;
    EXPECT_EQ(got.stopIndex, want.stopIndex) << text;
}

} // namespace

TEST_F(JitRunTest, DivisionOfTheMostNegativeIntByMinusOneAndByZero)
{
    // INT_MIN divided by -1 gives 2147483648, which does not fit in 32 bits, and the x86 idiv
    // instruction faults on it just as it does on zero. The mixed signs check rounding toward
    // zero: -7 / 2 is -3 with remainder -1.
    const IntPair pairs[] = {{INT_MIN, -1}, {7, -2}, {-7, 2}, {INT_MIN, 1}, {-1, -2}, {0, -1}, {100, 7}, {-100, -7}};
    for (const char* op : {"idiv", "imod", "uidiv", "uimod"}) {
        for (const IntPair& pair : pairs) {
            g_pair = pair;
            std::string text = std::string("func main\npushc_iconst 0\npushc_iconst 1\n") + op + "\ngstore32 0\nhalt\n";
            ExpectSame(text.c_str(), false, PairConstants);
        }
        // The divisor in EAX, and EDX holding a live slot.
        g_pair = IntPair{INT_MIN, -1};
        // The divisor is pushed first and copied to the top last, so the division is again INT_MIN
        // by -1. The x86 instruction needs EAX and EDX for itself. The later stores put 3 at
        // offset 4 and -1 at offset 8, showing that the slots below the operands survived.
        std::string text = std::string("func main\npushc_iconst 1\npush_iconst 3\npushc_iconst 0\nlpush32 2\n") + op +
                           "\ngstore32 0\ngstore32 4\ngstore32 8\nhalt\n";
        ExpectSame(text.c_str(), false, PairConstants);
        // A zero divisor must give the script error for all four operators, the unsigned ones
        // included.
        g_pair = IntPair{9, 0};
        ExpectSameError((std::string("func main\npushc_iconst 0\npushc_iconst 1\n") + op + "\nhalt\n").c_str(),
                        "divide by zero", PairConstants);
    }
    g_pair = IntPair{INT_MIN, -1};
    Outcome quotient = RunJitted("func main\npushc_iconst 0\npushc_iconst 1\nidiv\ngstore32 0\nhalt\n", PairConstants);
    Outcome remainder = RunJitted("func main\npushc_iconst 0\npushc_iconst 1\nimod\ngstore32 0\nhalt\n", PairConstants);
    // The wrapped quotient and a remainder of 0 are fixed here as literals, independent of what
    // the interpreter returns.
    EXPECT_EQ(LoadAt<int32_t>(quotient.globals.data()), INT_MIN);
    EXPECT_EQ(LoadAt<int32_t>(remainder.globals.data()), 0);
}

namespace {

// Like g_pair, these are read by the preset and have to be set before the run. Each value lands in
// entry 0 of its own pool.
float g_float = 0;
double g_double = 0;
void FloatConstants(VmRig& rig)
{
    rig.program.AddIntConstant(g_pair.a);
    rig.program.AddFloatConstant(g_float);
    rig.program.AddDoubleConstant(g_double);
}

} // namespace

TEST_F(JitRunTest, ConversionsKeepTheInterpretersEdgeValues)
{
    struct Case {
        int32_t input;
        const char* conversion;
        float expect;
    };
    // conv_uitof rounds once: 0x80000081 is 2147483904, not 2147483648.
    const Case unsignedCases[] = {{int32_t(0x80000081u), "conv_uitof", 2147483904.0f},
                                  {int32_t(0x80000000u), "conv_uitof", 2147483648.0f},
                                  {5, "conv_uitof", 5.0f},
                                  {-1, "conv_uitof", 4294967296.0f}};
    for (const Case& c : unsignedCases) {
        g_pair.a = c.input;
        std::string text = std::string("func main\npushc_iconst 0\n") + c.conversion + "\ngstore32f 0\nhalt\n";
        Outcome got = RunJitted(text.c_str(), FloatConstants);
        EXPECT_EQ(LoadAt<float>(got.globals.data()), c.expect) << c.input;
        ExpectSame(text.c_str(), false, FloatConstants);
        text = "func main\npushc_iconst 0\nconv_uitod\ngstore64d 0\nhalt\n";
        // A double holds every 32-bit integer exactly, so plain equality is right and no rounding
        // case arises.
        EXPECT_EQ(LoadAt<double>(RunJitted(text.c_str(), FloatConstants).globals.data()), double(uint32_t(c.input)));
    }
    struct ToInt {
        float input;
        const char* conversion;
        uint32_t expect;
    };
    // The unsigned results match the low half of a truncation to 64 bits: -1.5 gives -1, or
    // 0xFFFFFFFF, while NaN and 1e19 give 0x8000000000000000, whose low half is 0. The signed form
    // gives 0x80000000 for NaN and for 3e9, which is too large for an int.
    const ToInt toInt[] = {{3.9f, "conv_ftoui", 3},           {-1.5f, "conv_ftoui", 0xFFFFFFFFu},
                           {NAN, "conv_ftoui", 0},            {1e19f, "conv_ftoui", 0},
                           {NAN, "conv_ftoi", 0x80000000u},   {3e9f, "conv_ftoi", 0x80000000u},
                           {-2.5f, "conv_ftoi", 0xFFFFFFFEu}, {4294967040.0f, "conv_ftoui", 4294967040u}};
    for (const ToInt& c : toInt) {
        g_float = c.input;
        // Widening a float to double is exact, so one expected value serves both kinds.
        g_double = c.input;
        for (const char* kind : {"f", "d"}) {
            std::string conversion = c.conversion;
            // Character 5 is the source type, so conv_ftoui becomes conv_dtoui.
            conversion[5] = kind[0];
            std::string text = std::string("func main\npushc_") + kind + "const 0\n" + conversion + "\ngstore32 0\nhalt\n";
            Outcome got = RunJitted(text.c_str(), FloatConstants);
            EXPECT_EQ(LoadAt<uint32_t>(got.globals.data()), c.expect) << text;
            ExpectSame(text.c_str(), false, FloatConstants);
        }
    }
}

TEST_F(JitRunTest, FloatComparesReadNanAsTheInterpreterDoes)
{
    struct Case {
        const char* text;
        int32_t expect;
    };
    // Float pool entry 0 is NaN, entry 1 is 1.5 (NanConstants).
    const Case cases[] = {
        {"pushc_fconst 0\npushc_fconst 1\nfcmplt", 0}, {"pushc_fconst 1\npushc_fconst 0\nfcmplt", 0},
        {"pushc_fconst 0\npushc_fconst 1\nfcmpne", 1}, {"pushc_fconst 0\npushc_fconst 0\nfcmpeq", 0},
        {"pushc_fconst 1\npushc_fconst 1\nfcmpeq", 1}, {"pushc_fconst 0\npushc_fconst 1\nfcmpge", 0},
        {"pushc_fconst 0\nfcmpnz", 1},                 {"pushc_fconst 0\nfcmpz", 0},
        {"push_fconst 0\nfneg\nfcmpz", 1},             {"pushc_dconst 0\ndcmpnz", 1},
        {"pushc_dconst 0\npushc_dconst 1\ndcmple", 0}, {"pushc_dconst 1\npushc_dconst 1\ndcmpge", 1},
        {"pushc_dconst 0\npushc_dconst 0\ndcmpne", 1}, {"push_dconst 0\ndneg\ndcmpz", 1},
    };
    for (const Case& c : cases) {
        std::string text = std::string("func main\n") + c.text + "\ngstore32 0\nhalt\n";
        Outcome got = RunJitted(text.c_str(), NanConstants);
        EXPECT_EQ(LoadAt<int32_t>(got.globals.data()), c.expect) << c.text;
        ExpectSame(text.c_str(), false, NanConstants);
    }
}

TEST_F(JitRunTest, IncrementsThroughPointersLeaveTheNewOrTheOldValue)
{
    struct Case {
        const char* text;
        uint64_t stored; // the first 8 bytes of the globals afterwards
        // What the instruction leaves on the stack: the old value for the _post forms, the new one
        // for the others.
        uint32_t pushed;
    };
    // Increments wrap at the width of the operand. A byte of 127 plus 1 is stored as 0x80, and
    // pinc8 pushes it sign-extended as 0xFFFFFF80. An unsigned 255 becomes 0 without a carry into
    // the next byte, which the 8-byte read of stored would reveal. For floats, 2 plus 3 is 5.0, or
    // 0x40A00000.
    const Case cases[] = {
        {"push_iconst 127\ngstore8 0\ngloadadr 0\npinc8_post 1", 0x80, 127},
        {"push_iconst 255\ngstore8 0\ngloadadr 0\npinc8u_post 1", 0, 255},
        {"push_iconst 127\ngstore8 0\ngloadadr 0\npinc8 1", 0x80, 0xFFFFFF80u},
        {"push_iconst -1\ngstore16 0\ngloadadr 0\npinc16u_post 2", 1, 0xFFFF},
        {"push_iconst 5\ngstore32 0\ngloadadr 0\npinc32_post -7", 0xFFFFFFFEu, 5},
        {"push_fconst 2\ngstore32f 0\ngloadadr 0\npinc32f 3", 0x40A00000u, 0x40A00000u},
        {"push_fconst 2\ngstore32f 0\ngloadadr 0\npinc32f_post -1", 0x3F800000u, 0x40000000u},
    };
    for (const Case& c : cases) {
        std::string text = std::string("func main\n") + c.text + "\ngstore32 8\nhalt\n";
        Outcome got = RunJitted(text.c_str());
        EXPECT_EQ(LoadAt<uint64_t>(got.globals.data()), c.stored) << c.text;
        EXPECT_EQ(LoadAt<uint32_t>(got.globals.data() + 8), c.pushed) << c.text;
        ExpectSame(text.c_str(), false);
    }
    // The 64-bit forms are checked against the interpreter only. Both the changed variable at
    // offset 0 and the pushed value at offset 8 are in the compared globals.
    for (const char* text : {"func main\npush_dconst 2\ngstore64d 0\ngloadadr 0\npinc64d 3\ngstore64d 8\nhalt\n",
                             "func main\npush_dconst 2\ngstore64d 0\ngloadadr 0\npinc64d_post 3\ngstore64d 8\nhalt\n",
                             "func main\npush_iconst -1\nbcall *PUSH_LCONST\ngstoreptr 0\ngloadadr 0\npush_iconst 1\n"
                             "bcall *PINC64_POST\ngstoreptr 8\nhalt\n"}) {
        Outcome got = RunJitted(text);
        Outcome want = RunInterpreted(text);
        EXPECT_EQ(got.globals, want.globals) << text;
    }
}

TEST_F(JitRunTest, ChecksTrapWithTheInterpretersMessages)
{
    // The limit is pushed first and the index second. Index 4 under limit 5 passes, while the next
    // program shows that an index equal to the limit already traps.
    ExpectSame("func main\npush_iconst 5\npush_iconst 4\nrange\ngstore32 0\nhalt\n");
    ExpectSameError("func main\npush_iconst 5\npush_iconst 5\nrange\nhalt\n", "array index out of bounds");
    // A negative index is out of bounds too, so the check cannot be just a signed test against the
    // upper limit.
    ExpectSameError("func main\npush_iconst -1\nrange_iconst 10\nhalt\n", "array index out of bounds");
    ExpectSameError("func main\npush_iconst 3\nrange_ciconst 0\nhalt\n", "array index out of bounds",
                    [](VmRig& rig) { rig.program.AddIntConstant(3); });
    ExpectSameError("func main\nchkstk 100000\nhalt\n", "stack overflow");
    // The access is at null plus 8, so the trap must also cover a small displacement from a null
    // pointer, not only address 0 itself.
    ExpectSameError("func main\npush_iconst 0\nbcall *PUSH_LCONST\npload32_imm 8\nhalt\n", "null pointer dereference");
    ExpectSameError("func main\npush_iconst 1\npush_iconst 0\nbcall *PUSH_LCONST\npstore32_imm 0\nhalt\n",
                    "null pointer dereference");
    // The counterpart of the failing chkstk above: a request that fits must let the program go on.
    ExpectSame("func main\nchkstk 100\npush_iconst 9\ngstore32 0\nhalt\n");
}

TEST_F(JitRunTest, PointerComparesKeepBothPointersAndBitScansOfZeroAreFixed)
{
    // The second compare works on the same two pointers as the first, which is possible only
    // because they stay below the result. The final pop 2 removes them.
    ExpectSame("func main\ngloadadr 8\ngloadadr 8\npcmpeq\ngstore32 0\npcmpne\ngstore32 4\npop 2\nhalt\n");
    VmRig rig;
    rig.MakeGlobals(kGlobalBytes);
    rig.Assemble("func main\nmain:\ngloadadr 8\ngloadadr 16\npcmpeq\nhalt\n", false);
    VmJitX86 jit;
    ASSERT_TRUE(jit.Compile(&rig.program));
    EXPECT_EQ(jit.CallFunction(&rig.state, rig.Entry("main")), VmResult_Halt);
    // Two pointers and one result. The addresses of offsets 8 and 16 differ, so the result on top
    // is 0.
    EXPECT_EQ(rig.Depth(), 3);
    EXPECT_EQ(rig.Int(0), 0);
    // Zero is the awkward input: the x86 bit scan instructions do not define a result for it, so
    // translated code has to supply one.
    for (const char* scan : {"*BSF", "*BSR", "*POPCNT", "*BSWAP"}) {
        std::string text = std::string("func main\npush_iconst 0\nbcall ") + scan + "\ngstore32 0\nhalt\n";
        ExpectSame(text.c_str(), false);
    }
    // These forms take a 64-bit operand, so the zero is widened before the call.
    for (const char* scan : {"*BSFL", "*BSRL", "*POPCNTL"}) {
        std::string text = std::string("func main\npush_iconst 0\nbcall *PUSH_LCONST\nbcall ") + scan +
                           "\ngstore32 0\nhalt\n";
        ExpectSame(text.c_str(), false);
    }
    Outcome bsr = RunJitted("func main\npush_iconst 0\nbcall *BSR\ngstore32 0\npush_iconst 0\nbcall *BSF\ngstore32 4\n"
                            "push_iconst 0\nbcall *PUSH_LCONST\nbcall *BSFL\ngstore32 8\nhalt\n");
    // The fixed answers for zero: -1 for the highest set bit, and the operand width, 32 or 64, for
    // the lowest.
    EXPECT_EQ(LoadAt<int32_t>(bsr.globals.data()), -1);
    EXPECT_EQ(LoadAt<int32_t>(bsr.globals.data() + 4), 32);
    EXPECT_EQ(LoadAt<int32_t>(bsr.globals.data() + 8), 64);
}

// A context bound in mode 0 calls the translated code: main runs, a runtime
// error returns its code (8) to the caller and the next call runs again.
TEST_F(JitRunTest, AContextInJitModeRunsMainAndSurvivesARuntimeError)
{
    ScriptProgram program(true);
    ScriptAssembler assembler(program);
    assembler.fusion = false;
    assembler.Assemble("func main\npush_iconst 6\npush_iconst 7\nimul\ngstore32 0\nret 0\n"
                       "func fails\npush_iconst 1\npush_iconst 0\nidiv\ngstore32 4\nret 0\n");
    assembler.Finish();
    // There is no VmRig here to set up the globals, so they are sized and cleared by hand before
    // the context can use them.
    program.data.globals.Resize(kGlobalBytes);
    memset(program.data.globals.data, 0, size_t(kGlobalBytes));
    VmJitX86 jit;
    // Compiled before the context is bound to it, as the calls below run the translated code.
    ASSERT_TRUE(jit.Compile(&program));
    ScriptContext* context = new ScriptContext(2048);
    context->AddRef();
    context->Bind(&program, 0, &jit);
    testing::internal::CaptureStdout();
    EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0);
    EXPECT_EQ(context->Call(String::StringFromCStr("fails")), VmResult_Error);
    // Calling main again after the failure checks that the error left the context usable, not
    // merely that it was reported.
    EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0);
    // This time the captured output is kept, because the printed message is part of what the test
    // checks.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("divide by zero"), std::string::npos) << printed;
    // The product of 6 and 7, written by main to offset 0. The failing function stops at its
    // division, before its store to offset 4.
    EXPECT_EQ(LoadAt<int32_t>(program.data.globals.data), 42);
    // Dropped through its reference count, not with delete, and while the program and the JIT it
    // was bound to still exist.
    context->Release();
}

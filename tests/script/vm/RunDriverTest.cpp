// The run driver with a test debugger: breakpoints, stepping over them,
// single steps, pauses from another thread, nested runs, and how runtime
// errors are reported.
#include "tests/Support/LogLines.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// What the debugger saw at one stop, copied because the flag and the stop index change as the run
// goes on. stopIndex is an index into the program's code words.
struct Stop {
    int32_t result;
    int32_t stopIndex;
    int32_t pauseFlag;
};

// Records every stop and answers with the policy: it may change the pause
// flag and says whether the run ends.
struct TestDebugger {
    std::vector<Stop> stops;
    VmStack* stack = nullptr;
    std::function<bool(TestDebugger&, int32_t*)> policy;

    // The callback captures nothing; it finds this object through the stack's owner pointer. The
    // debugger therefore has to stay at the same address while the rig can run.
    void Attach(VmRig& rig)
    {
        stack = &rig.stack;
        rig.stack.owner = this;
        rig.state.debugCallback = VmState::DebugCallback::FromLambda([](void* owner, int32_t* result) {
            TestDebugger& self = *static_cast<TestDebugger*>(owner);
            // Recorded before the policy is asked, so stops.size() in a policy already counts the
            // current stop.
            self.stops.push_back({*result, self.stack->stopIndex, __atomic_load_n(&self.stack->pauseFlag, __ATOMIC_RELAXED)});
            return self.policy(self, result);
        });
    }
    void SetPause(int32_t value) { __atomic_store_n(&stack->pauseFlag, value, __ATOMIC_RELAXED); }
};

// One word per line: the second push is at entry + 1, iadd at entry + 2, and the run leaves 3 in
// the first global.
const char* kAddProgram = "func t\n"
                          "push_iconst 1\n"
                          "push_iconst 2\n"
                          "iadd\n"
                          "gstore32 0\n"
                          "halt\n";

} // namespace

class VmRunDriverTest : public ScriptVmTest {};

TEST_F(VmRunDriverTest, BreakpointCallsTheDebuggerOnceAndStepsOverTheCoveredWord)
{
    VmRig rig;
    rig.MakeGlobals(8);
    rig.Assemble(kAddProgram, false);
    // Comes before the breakpoint, which puts Op_break over the word at that index. The covered
    // push must still run, or the sum would not be 3.
    rig.program.SaveOpcodes();
    int32_t at = rig.Entry("t") + 1;
    ASSERT_TRUE(rig.program.SetBreakpoint(at, true));
    TestDebugger debugger;
    debugger.Attach(rig);
    debugger.policy = [](TestDebugger& self, int32_t*) {
        // A stop sets the flag to 1; clearing it lets the run go on without stopping again.
        self.SetPause(0);
        return false;
    };
    EXPECT_EQ(rig.RunFrom("t", kDebugMode), 0);
    ASSERT_EQ(debugger.stops.size(), 1u);
    EXPECT_EQ(debugger.stops[0].result, VmResult_Breakpoint);
    EXPECT_EQ(debugger.stops[0].stopIndex, at);
    EXPECT_EQ(debugger.stops[0].pauseFlag, 1);
    EXPECT_EQ(LoadAt<int32_t>(rig.Globals()), 3);
    EXPECT_EQ(WordOpcode(rig.program.code[at]), Op_break); // the breakpoint stays
    EXPECT_EQ(rig.stack.pauseFlag, 0);
}

TEST_F(VmRunDriverTest, LeavingThePauseFlagSetStepsOneInstruction)
{
    VmRig rig;
    rig.MakeGlobals(8);
    rig.Assemble(kAddProgram, false);
    rig.program.SaveOpcodes();
    int32_t at = rig.Entry("t") + 1;
    ASSERT_TRUE(rig.program.SetBreakpoint(at, true));
    TestDebugger debugger;
    debugger.Attach(rig);
    debugger.policy = [](TestDebugger& self, int32_t*) {
        // The first two stops leave the flag at 1, so the run stops again one word on: at, at + 1,
        // at + 2. Clearing it at the third lets gstore32 and halt run through.
        if (self.stops.size() == 3)
            self.SetPause(0);
        return false;
    };
    EXPECT_EQ(rig.RunFrom("t", kDebugMode), 0);
    ASSERT_EQ(debugger.stops.size(), 3u);
    EXPECT_EQ(debugger.stops[0].result, VmResult_Breakpoint);
    EXPECT_EQ(debugger.stops[1].result, VmResult_Paused);
    EXPECT_EQ(debugger.stops[1].stopIndex, at + 1);
    EXPECT_EQ(debugger.stops[2].result, VmResult_Paused);
    EXPECT_EQ(debugger.stops[2].stopIndex, at + 2);
    EXPECT_EQ(LoadAt<int32_t>(rig.Globals()), 3);
    EXPECT_EQ(rig.stack.pauseFlag, 0);
}

TEST_F(VmRunDriverTest, AnotherThreadPausesARunningLoop)
{
    VmRig rig;
    // The loop is one branch to itself, so the stop can have just one index and the run ends only
    // because the policy says so.
    rig.Assemble("func spin\nloop:\nbr loop\n", false);
    TestDebugger debugger;
    debugger.Attach(rig);
    debugger.policy = [](TestDebugger&, int32_t*) { return true; };
    int32_t result = -1;
    std::thread runner([&] { result = rig.RunFrom("spin", kDebugMode); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    debugger.SetPause(1);
    runner.join();
    EXPECT_EQ(result, VmResult_Paused);
    ASSERT_EQ(debugger.stops.size(), 1u);
    EXPECT_EQ(debugger.stops[0].stopIndex, rig.Entry("spin"));
}

TEST_F(VmRunDriverTest, BreakWordsEndFastRunsWithoutTheDebugger)
{
    for (int32_t mode : {kFastMode, kCheckedMode}) {
        VmRig rig;
        rig.Assemble("func t\npush_iconst 1\nbreak\nhalt\n", false);
        TestDebugger debugger;
        debugger.Attach(rig);
        debugger.policy = [](TestDebugger&, int32_t*) { return true; };
        EXPECT_EQ(rig.RunFrom("t", mode), VmResult_Breakpoint);
        EXPECT_EQ(rig.stack.stopIndex, rig.Entry("t") + 1);
        // The checked loop hands breakpoints to the debugger too.
        EXPECT_EQ(debugger.stops.size(), mode == kFastMode ? 0u : 1u);
    }
}

namespace {

// A native receives just its frame, so the test passes the rig in and the nested result out
// through globals.
VmRig* g_nestedRig = nullptr;
int32_t g_nestedResult = -1;

// Runs "bad" from inside a native, as the context's call interface does: the
// checked loop, so that the error comes back here.
void VM_CALL NativeRunsNested(NativeFrame* frame)
{
    VmRig& rig = *g_nestedRig;
    EXPECT_EQ(frame->nativeDepth, 1);
    // The failed run leaves its operands and return address on the stack; putting sp back lets the
    // outer code go on as after a normal native.
    uint8_t* sp = frame->sp;
    int32_t mode = rig.state.runMode;
    // Added to the current mode for the nested run and taken off again afterwards, so the outer
    // run continues in debug mode.
    rig.state.runMode = mode | VmMode_Direct;
    frame->PushPointer(rig.program.code.data);
    g_nestedResult = rig.state.Run(rig.program.code.data + rig.Entry("bad"));
    rig.state.runMode = mode;
    frame->sp = sp;
}

// Sets the pause flag while it runs, as a debugger on another thread might.
void VM_CALL NativeSetsPause(NativeFrame* frame) { __atomic_store_n(&frame->pauseFlag, 1, __ATOMIC_RELAXED); }

} // namespace

TEST_F(VmRunDriverTest, NestedRunReturnsErrorsToItsCaller)
{
    VmRig rig;
    rig.MakeGlobals(8);
    // Registered first because its index is written into the ncall line of the source.
    int32_t native = rig.program.RegisterNative(String::StringFromCStr("Nested"), &NativeRunsNested);
    rig.Assemble(("func bad\npush_iconst 1\npush_iconst 0\nidiv\nret 0\n"
                  "func t\nncall " + std::to_string(native) + "\npush_iconst 5\ngstore32 0\nhalt\n").c_str(),
                 false);
    TestDebugger debugger;
    debugger.Attach(rig);
    debugger.policy = [](TestDebugger&, int32_t*) { return true; };
    g_nestedRig = &rig;
    // The outer run ends normally and stores 5 although "bad" divided by zero: the error went to
    // the native as a result, not to the debugger.
    EXPECT_EQ(rig.RunFrom("t", kDebugMode), 0);
    EXPECT_EQ(g_nestedResult, VmResult_Error);
    EXPECT_TRUE(debugger.stops.empty());
    EXPECT_EQ(LoadAt<int32_t>(rig.Globals()), 5);
    EXPECT_EQ(rig.stack.nativeDepth, 0);
}

TEST_F(VmRunDriverTest, NormalEndClearsThePauseFlag)
{
    VmRig rig;
    int32_t native = rig.program.RegisterNative(String::StringFromCStr("Pause"), &NativeSetsPause);
    rig.Assemble(("func t\nncall " + std::to_string(native) + "\nhalt\n").c_str(), false);
    TestDebugger debugger;
    debugger.Attach(rig);
    debugger.policy = [](TestDebugger&, int32_t*) { return false; }; // single-step on
    EXPECT_EQ(rig.RunFrom("t", kDebugMode), 0);
    // The native sets the flag, so the run pauses once before halt. The policy leaves it set, so
    // the zero below comes from the end of the run.
    ASSERT_EQ(debugger.stops.size(), 1u);
    EXPECT_EQ(debugger.stops[0].result, VmResult_Paused);
    EXPECT_EQ(rig.stack.pauseFlag, 0);
}

TEST_F(VmRunDriverTest, RuntimeErrorReachesCallbackLogAndStdout)
{
    VmRig rig;
    ErrorSink errors;
    errors.Attach(rig.state);
    rig.Assemble("func t\npush_iconst 1\npush_iconst 0\nidiv\nhalt\n", false);
    LogLines log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.RunFrom("t", kFastMode), VmResult_Error);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(errors.last, "divide by zero");
    EXPECT_NE(out.find("VM Error: divide by zero\n"), std::string::npos);
    EXPECT_EQ(log.Count("VM Error: divide by zero"), 1);
    EXPECT_EQ(rig.stack.stopIndex, rig.Entry("t") + 2);
}

TEST_F(VmRunDriverTest, DebugRunHandsErrorsToTheDebugger)
{
    VmRig rig;
    rig.Assemble("func t\npush_iconst 1\npush_iconst 0\nidiv\nhalt\n", false);
    TestDebugger debugger;
    debugger.Attach(rig);
    // Resuming re-runs the faulting instruction, which fails again.
    debugger.policy = [](TestDebugger& self, int32_t*) { return self.stops.size() == 2; };
    // Captured to keep the printed error out of the test output; the text is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.RunFrom("t", kDebugMode), VmResult_Error);
    testing::internal::GetCapturedStdout();
    // Both stops have the same index, since the operands 1 and 0 are still in place when idiv runs
    // again.
    ASSERT_EQ(debugger.stops.size(), 2u);
    for (const Stop& stop : debugger.stops) {
        EXPECT_EQ(stop.result, VmResult_Error);
        EXPECT_EQ(stop.stopIndex, rig.Entry("t") + 2);
        EXPECT_EQ(stop.pauseFlag, 1);
    }
    // The code pointer stays on the faulting word, not past it.
    EXPECT_EQ(rig.stack.currentCode, rig.program.code.data + rig.Entry("t") + 2);
}

// Breakpoints: toggling sets and removes, freed indices come back smallest
// first, refused positions store nothing, line positions by file and line,
// and breakpoints set, hit, stepped over and cleared from another thread
// while a context runs.
#include "script/vm/BreakpointList.h"

#include "script/vm/Opcodes.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmValues.h"
#include "Core/Threads/Thread.h"
#include "tests/script/vm/ScriptAssembler.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class BreakpointListTest : public ScriptVmTest {
protected:
    ScriptProgram program{false};
    BreakpointList breakpoints;
    String file = String::StringFromCStr("tick.orl");

    void Build()
    {
        ScriptAssembler assembler(program);
        assembler.fusion = false;
        assembler.Assemble("func Tick\ngload32 0\niadd_iconst 1\ngstore32 0\nret 0\n");
        assembler.Finish();
        program.data.globals.Resize(8);
        memset(program.data.globals.data, 0, 8);
        program.SaveOpcodes();
    }
    int32_t Tick() { return program.FindFunction(String::StringFromCStr("Tick"))->entry; }
    uint32_t Opcode(int32_t position) { return WordOpcode(program.code[position]); }
    int32_t Toggle(int32_t position, int32_t mode = 2) { return breakpoints.ToggleBreakpoint(&program, mode, file, position, 1); }
};

TEST_F(BreakpointListTest, ToggleSetsRemovesAndReusesIndices)
{
    Build();
    int32_t a = Tick(), b = Tick() + 1, c = Tick() + 2;
    uint32_t compiled = Opcode(a);
    EXPECT_EQ(Toggle(a), 0);
    EXPECT_EQ(Opcode(a), uint32_t(Op_break));
    EXPECT_EQ(Toggle(b), 1);
    EXPECT_EQ(Toggle(a), -1); // toggled off
    EXPECT_EQ(Opcode(a), compiled);
    EXPECT_EQ(breakpoints.EntryAt(0).position, -1);
    EXPECT_EQ(Toggle(c), 0); // the freed index comes back
    EXPECT_EQ(breakpoints.EntryAt(0).position, c);
    EXPECT_STREQ(breakpoints.EntryAt(0).file.CStr(), "tick.orl");

    breakpoints.ClearBreakpoints(&program);
    EXPECT_NE(Opcode(b), uint32_t(Op_break));
    EXPECT_NE(Opcode(c), uint32_t(Op_break));
    EXPECT_EQ(Toggle(b), 0);
}

TEST_F(BreakpointListTest, RefusedBreakpointsStoreNothing)
{
    Build();
    struct Case {
        int32_t position;
        int32_t mode;
        const char* what;
    };
    for (const Case& c : {Case{Tick(), 0, "JIT mode"},
                          {Tick(), 1, "release mode"},
                          {-1, 2, "negative position"},
                          {program.code.count, 2, "at the code end"},
                          {program.code.count + 5, 3, "past the code end"}}) {
        EXPECT_EQ(Toggle(c.position, c.mode), -1) << c.what;
        EXPECT_EQ(breakpoints.EntryAt(0).position, -1) << c.what;
    }
    EXPECT_NE(Opcode(Tick()), uint32_t(Op_break));
    EXPECT_EQ(Toggle(Tick()), 0); // nothing was left behind in the list
}

TEST_F(BreakpointListTest, FindLinePositionsListsEachPositionOnce)
{
    Build();
    String other = String::StringFromCStr("other.orl");
    program.AddLineRecord(Tick(), 5, file);
    program.AddLineRecord(Tick() + 1, 6, file);
    program.AddLineRecord(Tick() + 2, 5, file);
    program.AddLineRecord(Tick() + 3, 5, other);
    Array<int32_t> positions = BreakpointList::FindLinePositions(&program, 2, file, 5);
    ASSERT_EQ(positions.count, 2);
    EXPECT_EQ(positions[0], Tick());
    EXPECT_EQ(positions[1], Tick() + 2);
    EXPECT_EQ(BreakpointList::FindLinePositions(&program, 2, file, 7).count, 0);
    EXPECT_EQ(BreakpointList::FindLinePositions(&program, 1, file, 5).count, 0);
}

// A context calls Tick over and over on its own thread; this thread sets a
// breakpoint by line, waits for hits, and clears it. Every hit is stepped
// over, so the counter still counts every call.
TEST_F(BreakpointListTest, SetHitSteppedOverAndClearedWhileAContextRuns)
{
    Build();
    program.AddLineRecord(Tick() + 1, 9, file);
    ScriptContext* context = new ScriptContext(256);
    context->AddRef();
    context->Bind(&program, 2, nullptr);
    std::atomic<int32_t> hits{0};
    // Continues as a debugger does: clears the pause flag and resumes.
    context->debugBreak = ScriptContext::DebugBreakDelegate::FromLambda([&hits](ScriptContext* stopped, int32_t* result) {
        EXPECT_EQ(*result, VmResult_Breakpoint);
        hits++;
        __atomic_store_n(&stopped->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
        return false;
    });
    std::atomic<bool> stop{false};
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> failures{0};
    std::thread runner([&] {
        while (!stop) {
            if (context->Call(String::StringFromCStr("Tick")) != 0)
                failures++;
            calls++;
        }
    });
    Array<int32_t> positions = BreakpointList::FindLinePositions(&program, 2, file, 9);
    ASSERT_EQ(positions.count, 1);
    EXPECT_EQ(breakpoints.ToggleBreakpoint(&program, 2, file, positions[0], 1), 0);
    while (hits < 5)
        Thread::Sleep(1);
    breakpoints.ClearBreakpoints(&program);
    int32_t clearedAt = calls;
    while (calls < clearedAt + 200)
        Thread::Sleep(1);
    int32_t settled = hits;
    int32_t settledCalls = calls;
    while (calls < settledCalls + 200)
        Thread::Sleep(1);
    stop = true;
    runner.join();
    EXPECT_EQ(hits, settled); // no hits once cleared
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(LoadAt<int32_t>(program.data.globals.data), calls.load());
    context->Release();
}

BreakpointList* g_clearing = nullptr;
ScriptProgram* g_clearingProgram = nullptr;

void VM_CALL ClearAll(NativeFrame*) { g_clearing->ClearBreakpoints(g_clearingProgram); }

// The instruction under the breakpoint clears every breakpoint while the run
// steps over it: the run must not put the break byte back afterwards.
TEST_F(BreakpointListTest, ClearedWhileSteppingOverStaysCleared)
{
    int32_t native = program.RegisterNative(String::StringFromCStr("ClearAll"), &ClearAll);
    ScriptAssembler assembler(program);
    assembler.fusion = false;
    assembler.Assemble(("func F\nncall " + std::to_string(native) + "\nret 0\n").c_str());
    assembler.Finish();
    program.SaveOpcodes();
    g_clearing = &breakpoints;
    g_clearingProgram = &program;
    int32_t at = program.FindFunction(String::StringFromCStr("F"))->entry;
    ASSERT_EQ(Toggle(at), 0);
    ScriptContext* context = new ScriptContext(256);
    context->AddRef();
    context->Bind(&program, 2, nullptr);
    int32_t stops = 0;
    context->debugBreak = ScriptContext::DebugBreakDelegate::FromLambda([&stops](ScriptContext* stopped, int32_t*) {
        stops++;
        __atomic_store_n(&stopped->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
        return false;
    });
    EXPECT_EQ(context->Call(String::StringFromCStr("F")), 0);
    EXPECT_EQ(stops, 1);
    EXPECT_NE(Opcode(at), uint32_t(Op_break));
    EXPECT_EQ(context->Call(String::StringFromCStr("F")), 0);
    EXPECT_EQ(stops, 1);
    context->Release();
}

} // namespace

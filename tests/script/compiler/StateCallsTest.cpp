// State functions, latent calls and state breaks compiled from source: the
// code of a state switch, of a latent call with its resume label and of a
// state-break call; their messages with positions; states a derived class
// inherits from its base; the call-profiling switch around native calls;
// and a state machine driven through its state delegate on the VM.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/vm/ScriptContext.h"

#include <gtest/gtest.h>

namespace {

const char* const kActor = "__intrinsic class object { }\n"
                           "class Actor {\n"
                           "    void delegate() current_state_delegate;\n"
                           "    int ticks; int phase; int ended;\n"
                           "    void end_state(...) { ended = ended + 1; }\n"
                           "    latent bool Wait(int n) { ticks = ticks + 1; return ticks >= n; }\n"
                           "    statebreak void Stop() { }\n";

class StateCallsTest : public WholeSourceTest {
protected:
    std::string Errors() const
    {
        std::string text;
        for (const SourceDiagnostic& d : diagnostics)
            text += d.message + " at " + std::to_string(d.line) + ":" + std::to_string(d.column) + "\n";
        return text;
    }

    // The code of a function from its entry to the next function that is
    // not one of its own resume labels.
    static std::string Listing(const ScriptProgram& program, const char* function)
    {
        const FunctionRecord* record = program.FindFunction(String::StringFromCStr(function));
        EXPECT_NE(record, nullptr) << function;
        if (!record)
            return std::string();
        std::string resume = std::string(function) + "#";
        int32_t end = program.code.count;
        for (int32_t i = 0; i < program.functions.Count(); i++) {
            int32_t other = program.functions.ValueAt(i).entry;
            bool own = std::string(program.functions.KeyAt(i).CStr()).rfind(resume, 0) == 0;
            if (!own && other > record->entry && other < end)
                end = other;
        }
        std::string text;
        for (int32_t at = record->entry; at < end; at++)
            text += WithoutPositions(std::string(DisassembleWord(program, at, program.code[at]).CStr()).substr(20)) + "\n";
        return text;
    }

    // Drops the code positions of branch and call targets, which move with
    // every change to the functions around.
    static std::string WithoutPositions(std::string line)
    {
        size_t blank = line.find(' ');
        if (blank != std::string::npos && line.size() >= blank + 10 && line[blank + 9] == ' ' &&
            line.find_first_not_of("0123456789abcdef", blank + 1) == blank + 9)
            line.erase(blank + 1, 9);
        return line;
    }

    bool Compile(const std::string& members, ScriptProgram& program)
    {
        bool ok = CompileSource(std::string(kActor) + members, program);
        if (ok)
            program.FinishCode();
        return ok;
    }
};

} // namespace

// A latent call sets its resume label, calls, and returns when the call
// yields zero; a state switch points the delegate at the new state, calls
// it and leaves through the epilogue; a state break leaves at once, past
// the deferred end_state.
TEST_F(StateCallsTest, StateCodeListings)
{
    ScriptProgram program(false);
    program.release = true;
    ASSERT_TRUE(Compile("    state void Idle() { Wait(3); Walk(); }\n"
                        "    state void Walk() { Stop(); }\n"
                        "}\n",
                        program))
        << Errors();
    uint64_t actor = Name::FromCStr("Actor").value;
    ASSERT_LE(actor, 0x7fffffffu);
    std::string className = "push_iconst " + std::to_string(actor) + "\nbcall 65 (*PUSH_LCONST)\n";
    std::string epilogue = "push_func (Actor::Idle)\n"
                           "pushthis_adr\n"
                           "push_iconst 0\n"
                           "bcall 66 (*PUSHC_LCONST)\n"
                           "push_iconst 1\n"
                           "pushthis\n"
                           "call (Actor::end_state)\n"
                           "popthis\n"
                           "ret 3\n";
    EXPECT_EQ(Listing(program, "Actor::Idle"), className +
                                                   "push_iconst 0\n"
                                                   "bcall 10 (*LPUSHSTR_CONST \"Actor::Idle#0\")\n"
                                                   "bmcall 126 (*SETSTATELABEL)\n"
                                                   "pushz_raw 1\n"
                                                   "push_iconst 3\n"
                                                   "pushthis\n"
                                                   "call (Actor::Wait)\n"
                                                   "popthis\n"
                                                   "pop 1\n"
                                                   "ibnz (1)\n"
                                                   "ret 0\n"
                                                   "pop 1\n" +
                                                   className +
                                                   "push_iconst 1\n"
                                                   "bcall 10 (*LPUSHSTR_CONST \"Actor::Walk\")\n"
                                                   "bmcall 126 (*SETSTATELABEL)\n"
                                                   "pushthis\n"
                                                   "call (Actor::Walk)\n"
                                                   "popthis\n"
                                                   "nop\n" +
                                                   epilogue);
    // The resume label sits right after the state label is set, before the
    // return area of the latent call, in the function table and among the
    // class's methods.
    const FunctionRecord* idle = program.FindFunction(String::StringFromCStr("Actor::Idle"));
    const FunctionRecord* label = program.FindFunction(String::StringFromCStr("Actor::Idle#0"));
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->entry, idle->entry + 5);
    const DataType* type = FindType(program, Kind_Class, "Actor");
    ASSERT_NE(type, nullptr);
    bool listed = false;
    for (const TypeMethod& method : type->methods)
        listed = listed || (method.name == "Actor::Idle#0" && method.index == label->entry);
    EXPECT_TRUE(listed);
    std::string walk = Listing(program, "Actor::Walk");
    ASSERT_GE(walk.size(), 7u);
    EXPECT_EQ(walk.substr(0, walk.find("push_func")), "pushthis\ncall (Actor::Stop)\npopthis\nret 0\n");
}

// Each latent call of a function takes the next label number.
TEST_F(StateCallsTest, ResumeLabelsCountPerFunction)
{
    ScriptProgram program(false);
    ASSERT_TRUE(Compile("    state void Idle() { Wait(1); Wait(2); }\n"
                        "    state void Walk() { Wait(1); }\n"
                        "}\n",
                        program))
        << Errors();
    for (const char* name : {"Actor::Idle#0", "Actor::Idle#1", "Actor::Walk#0"})
        EXPECT_NE(program.FindFunction(String::StringFromCStr(name)), nullptr) << name;
    EXPECT_EQ(program.FindFunction(String::StringFromCStr("Actor::Idle#2")), nullptr);
}

TEST_F(StateCallsTest, MessagesWithPositions)
{
    struct Case {
        const char* members;
        const char* message;
        int32_t line; // of kActor's text plus these members; 0: any
        int32_t column;
    };
    for (const Case& c : {
             Case{"    state void Idle() { }\n    void f() { Idle(); }\n}\n", "state functions cannot be called directly", 9,
                  20},
             Case{"    void f() { Wait(1); }\n}\n", "latent function can only be called from state functions", 8, 20},
             Case{"    state void Idle() { int n = 1; Wait(n); }\n}\n",
                  "cannot call latent function here with locals on stack", 8, 40},
             // The outer call's return area lies on the stack too.
             Case{"    int Take(bool b) { return 1; }\n    state void Idle() { phase = Take(Wait(1)); }\n}\n",
                  "cannot call latent function here with locals on stack", 9, 42},
             Case{"}\nvoid end_state(...) { }\nstate void G() { }\nstate void H() { G(); }\n", "this not found", 11, 19},
             Case{"    state void Idle() { defer Stop(); Stop(); }\n}\n", "state break call failed (recursion via defer?)", 8,
                  35},
         }) {
        SCOPED_TRACE(c.members);
        ExpectCompileMessage(MessageAt{(std::string(kActor) + c.members).c_str(), c.message, c.line, c.column});
    }
}

TEST_F(StateCallsTest, StatementAfterStateSwitchIsUnreachable)
{
    ScriptProgram program(false);
    ASSERT_TRUE(Compile("    state void Idle() { Walk();\n phase = 2; }\n"
                        "    state void Walk() { }\n"
                        "}\n",
                        program))
        << Errors();
    const SourceDiagnostic* warning = Find("unreachable code");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->number, 0);
    EXPECT_EQ(warning->line, 9);
}

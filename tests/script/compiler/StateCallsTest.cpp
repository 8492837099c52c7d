// State functions, latent calls and state breaks compiled from source: the
// code of a state switch, of a latent call with its resume label and of a
// state-break call; their messages with positions; states a derived class
// inherits from its base; the call-profiling switch around native calls;
// and a state machine driven through its state delegate on the VM.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptObject.h"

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

    // A context on the compiled program in VM mode 0 (machine code, with
    // the JIT that translated it), 1 (release) or 2 (debug).
    static RefPtr<ScriptContext> ContextOn(ScriptProgram& program, int32_t mode, VmJitX86* jit = nullptr)
    {
        program.data.globals.Resize(program.data.globals.count + 64);
        // Machine code is made after the globals have their final place.
        if (jit && !jit->Compile(&program))
            return RefPtr<ScriptContext>();
        RefPtr<ScriptContext> context(new ScriptContext(2048));
        context->Bind(&program, mode, jit);
        return context;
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
                           "ret 4\n";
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
             // The function rules of the check phase and of code generation.
             Case{"}\nlatent bool G() { return true; }\n", "latent function must be non-static method", 9, 15},
             Case{"    static latent bool G() { return true; }\n}\n", "latent function must be non-static method", 8, 26},
             Case{"    latent int G() { return 1; }\n}\n", "latent functions must return bool", 8, 18},
             Case{"    state void S(int x) { }\n}\n", "state functions cannot have arguments passed to them", 8, 18},
             Case{"    state int S() { return 1; }\n}\n", "state functions cannot return values", 8, 17},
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

namespace {

const char* const kStates = "__intrinsic class object { }\n"
                            "class A {\n"
                            "    void delegate() current_state_delegate;\n"
                            "    void end_state(...) { }\n"
                            "    int f() { return 1; }\n"
                            "    int g() { return 2; }\n"
                            "    int Sum() { return f() * 100 + g(); }\n"
                            "    state class S { override int f() { return 10; } }\n"
                            "}\n"
                            "class B : A { override int g() { return 20; } }\n"
                            "class C : A { override int f() { return 30; } state class S { override int f() { return 40; } } }\n"
                            "class D : B { }\n";

} // namespace

// A derived class takes over each state of its base under its own name:
// the base state's overrides where it has them, the class's own methods
// elsewhere. A class that declares a state of that name keeps its own.
TEST_F(StateCallsTest, DerivedClassesInheritBaseStates)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource(kStates, program)) << Errors();
    program.FinishCode();
    const DataType* b = FindType(program, Kind_Class, "B");
    const DataType* bs = FindType(program, Kind_Class, "B::S");
    const DataType* ds = FindType(program, Kind_Class, "D::S");
    const DataType* cs = FindType(program, Kind_Class, "C::S");
    ASSERT_TRUE(b && bs && ds && cs);
    EXPECT_EQ(bs->base.type, b);
    EXPECT_EQ(bs->size, b->size);
    EXPECT_EQ(bs->alignment, b->alignment);
    EXPECT_EQ(bs->heapClassNumber, b->heapClassNumber);
    EXPECT_EQ(bs->destructorEntry, b->destructorEntry);
    EXPECT_NE(bs->declarationFlags & kDeclState, 0u);
    EXPECT_EQ(program.FindClassByName(Name::FromCStr("B::S")), bs);
    for (const char* pointer : {"^B::S", "w^B::S", "r^B::S"})
        EXPECT_NE(FindType(program, pointer[0] == '^' ? Kind_StrongPointer : pointer[0] == 'w' ? Kind_WeakPointer : Kind_RawPointer,
                           pointer),
                  nullptr)
            << pointer;
    // The final table pass rewrote the entries without making a second type.
    int32_t named = 0;
    for (DataType* type : program.types)
        named += type && type->name == "B::S";
    EXPECT_EQ(named, 1);
    // fix_state_name's tables: the pair (class, short name) gives the state.
    const Name* resolved = program.stateResolution.FindValue(
        StateResolutionKey{Name::FromCStr("D").value, Name::FromCStr("S").value});
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->value, Name::FromCStr("D::S").value);
    const uint64_t* key = program.stateKeys.FindValue(Name::FromCStr("B::S"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key, Name::FromCStr("S").value);
    // Every table slot is placed.
    for (const DataType* type : {bs, ds, cs}) {
        ASSERT_GE(type->virtualTableOffset, 32);
        int64_t slot0 = 0;
        memcpy(&slot0, &program.data.globals[type->virtualTableOffset], 8);
        EXPECT_GE(slot0, 0) << type->name.CStr();
    }
}

// Objects switched into a state by their virtual table call the state's
// overrides: A::S's f with B's g, D's inherited state likewise, and C's own
// state with A's g.
TEST_F(StateCallsTest, InheritedStateTablesRunTheRightOverrides)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource(std::string(kStates) +
                                  "B b = new B; C c = new C; D d = new D;\n"
                                  "int rb; int rc; int rd;\n"
                                  "void run() { rb = b.Sum(); rc = c.Sum(); rd = d.Sum(); }\n",
                              program))
        << Errors();
    program.FinishCode();
    ASSERT_TRUE(RunGlobalConstructor(program));
    ASSERT_TRUE(RunFunction(program, program.FindFunction(String::StringFromCStr("run"))->entry));
    EXPECT_EQ(Read<int32_t>(program, "rb"), 120);
    EXPECT_EQ(Read<int32_t>(program, "rc"), 3002);
    EXPECT_EQ(Read<int32_t>(program, "rd"), 120);
    for (const char* object : {"b", "c", "d"}) {
        void* pointer = Read<void*>(program, object);
        ASSERT_NE(pointer, nullptr);
        std::string state = std::string(1, char(object[0] - 'a' + 'A')) + "::S";
        const DataType* type = program.FindClassByName(Name::FromCStr(state.c_str()));
        ASSERT_NE(type, nullptr) << state;
        ObjectHeader(pointer)->scriptTable = reinterpret_cast<const uint64_t*>(program.data.globals.data + type->virtualTableOffset);
    }
    ASSERT_TRUE(RunFunction(program, program.FindFunction(String::StringFromCStr("run"))->entry));
    EXPECT_EQ(Read<int32_t>(program, "rb"), 1020);
    EXPECT_EQ(Read<int32_t>(program, "rc"), 4002);
    EXPECT_EQ(Read<int32_t>(program, "rd"), 1020);
}

TEST_F(StateCallsTest, InheritedStateNameAlreadyTaken)
{
    ExpectCompileMessage(MessageAt{"__intrinsic class object { }\n"
                                   "class A { state class S { } }\n"
                                   "class B : A { class S { } }\n",
                                   "cannot inherit base state: type already defined", 3, 1});
}

// The state machine runs on the VM through the object's state delegate: the
// latent call suspends the state until it yields true, the state switch
// moves the delegate to the next state, and every state that ends runs its
// end_state. Machine code and both interpreter loops alike.
TEST_F(StateCallsTest, StateMachineRunsThroughItsDelegate)
{
    for (int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        ScriptProgram program(mode == 0);
        program.release = mode < 2;
        ASSERT_TRUE(Compile("    state void Idle() { phase = 1; Wait(3); phase = 2; Walk(); }\n"
                            "    state void Walk() { phase = phase + 10; }\n"
                            "    void Tick() { current_state_delegate(); }\n"
                            "}\n"
                            "Actor a; int t; int p; int e;\n"
                            "void start() { a = new Actor; }\n"
                            "void tick() { a.Tick(); t = a.ticks; p = a.phase; e = a.ended; }\n",
                            program))
            << Errors();
        VmJitX86 jit;
        RefPtr<ScriptContext> context = ContextOn(program, mode, mode == 0 ? &jit : nullptr);
        ASSERT_TRUE(context.Get());
        ASSERT_EQ(context->Call(String::StringFromCStr("start")), 0);
        // The owner enters the first state the way "*SETSTATELABEL" would.
        void* actor = Read<void*>(program, "a");
        const DataType* type = FindType(program, Kind_Class, "Actor");
        const FunctionRecord* idle = program.FindFunction(String::StringFromCStr("Actor::Idle"));
        ASSERT_TRUE(actor && type && idle);
        ASSERT_GE(type->stateDelegateOffset, 0);
        // Machine code holds machine addresses in its delegates.
        const void* entry = mode == 0 ? jit.CodeAddress(idle->entry) : program.code.data + idle->entry;
        uint64_t delegate[2] = {uint64_t(uintptr_t(actor)), uint64_t(uintptr_t(entry))};
        memcpy(static_cast<uint8_t*>(actor) + type->stateDelegateOffset, delegate, sizeof delegate);
        struct Step {
            int32_t ticks, phase, ended;
        };
        // Waiting twice, then done waiting: Walk runs and ends, then Idle
        // ends; the next tick runs Walk again.
        for (const Step& step : {Step{1, 1, 0}, Step{2, 1, 0}, Step{3, 12, 2}, Step{3, 22, 3}}) {
            ASSERT_EQ(context->Call(String::StringFromCStr("tick")), 0);
            EXPECT_EQ(Read<int32_t>(program, "t"), step.ticks);
            EXPECT_EQ(Read<int32_t>(program, "p"), step.phase);
            EXPECT_EQ(Read<int32_t>(program, "e"), step.ended);
        }
    }
}

// A method named as a value is two words (function and object); passed as
// an argument, both are popped after the call.
TEST_F(StateCallsTest, MethodValueArgumentsArePoppedWhole)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("__intrinsic class object { }\n"
                              "class K {\n"
                              "    int n;\n"
                              "    void take(...) { n = n + 1; }\n"
                              "    void hold(void delegate() d) { n = n + 10; }\n"
                              "    void m() { }\n"
                              "    int run() { int before = 5; take(m); hold(m); take(m); return before + n; }\n"
                              "}\n"
                              "K k = new K; int r = k.run();\n",
                              program))
        << Errors();
    ASSERT_TRUE(RunGlobalConstructor(program));
    EXPECT_EQ(Read<int32_t>(program, "r"), 17);
}

static void VM_CALL Twice(NativeFrame* frame)
{
    int32_t value = frame->ArgInt(0) * 2;
    memcpy(frame->Arg(1), &value, 4);
}

// With the call-profiling switch on, each native call is bracketed by the
// profiler's enter and exit under the native's name; the context counts
// the calls and the results stay right.
TEST_F(StateCallsTest, ProfilingSwitchBracketsNativeCalls)
{
    ScriptProgram program(false);
    program.profiling = true;
    program.RegisterNative(String::StringFromCStr("twice"), &Twice);
    ASSERT_TRUE(CompileSource("native int twice(int v);\n"
                              "int t;\n"
                              "void main() { t = twice(twice(5) + 1); }\n",
                              program))
        << Errors();
    program.FinishCode();
    std::string listing = Listing(program, "main");
    int32_t name = -1;
    for (int32_t i = 0; i < program.data.strings.count; i++)
        if (program.data.strings[i] == "twice")
            name = i;
    ASSERT_GE(name, 0);
    std::string push = "push_iconst " + std::to_string(name) + "\n";
    std::string bracketed = push + "bcall 63 (*PROF_ENTER)\n" + "ncall " +
                            std::to_string(program.FindNative(String::StringFromCStr("twice"))) + " (twice)\n" + push +
                            "bcall 64 (*PROF_EXIT)\n";
    size_t first = listing.find(bracketed);
    ASSERT_NE(first, std::string::npos) << listing;
    EXPECT_NE(listing.find(bracketed, first + 1), std::string::npos) << listing;
    RefPtr<ScriptContext> context = ContextOn(program, 2);
    ASSERT_EQ(context->Call(String::StringFromCStr("main")), 0);
    EXPECT_EQ(Read<int32_t>(program, "t"), 22);
    const auto* record = context->ProfileRecords().FindValue(name);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->calls, 2);
}

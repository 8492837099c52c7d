// Functions and calls compiled from source and run on the VM: results beside
// the same algorithms in Python, natives registered by the test, the host
// call of a function through ScriptContext, golden listings of function
// code, and the messages and warnings of function and call rules.
#include "script/compiler/AstFunc.h"

#include "Core/IO/MemoryStream.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/Disassembler.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptContext.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One diagnostic as the compiler delegates reported it. The same type holds the expected side in
// MessagesAndWarnings, so text, number, line and column can be compared one by one.
struct Message {
    std::string text;
    int32_t number; // -1 for errors
    int32_t line;
    int32_t column;
};

// Compiles script text, runs it on the VM and reads the results back out of the globals. Compile
// must succeed before RunGlobalConstructor, and that must run before Global returns anything
// meaningful, since the scripts compute their results in global initialisers or "__init"
// functions. The messages kept are those of the latest Compile.
class FunctionCodeTest : public ScriptVmTest {
protected:
    // Parses, resolves and generates text through the compiler's driver.
    bool Compile(const std::string& text) { return Compile(text, rig.program); }

    // Takes the text through parsing, resolving and code generation, and returns whether all of
    // these stages passed. The release option of the program must be set before the call, because
    // it changes the code that is generated.
    bool Compile(const std::string& text, ScriptProgram& program)
    {
        // Without this, a test that compiles several sources would find the diagnostics of an
        // earlier one.
        messages.clear();
        ScriptCompiler compiler;
        // The lambdas hold this, while the compiler is local to the call, so the delegates go away
        // before the fixture does.
        compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                // The text is copied into a std::string, so it stays valid after the compiler is
                // gone. The -1 marks an error, since this delegate has no number to pass on.
                messages.push_back(Message{message.CStr(), -1, position.line, position.column});
            });
        compiler.warningDelegate = Delegate<void(const String&, const SourcePosition&, int32_t)>::FromLambda(
            [this](const String& message, const SourcePosition& position, int32_t number) {
                messages.push_back(Message{message.CStr(), number, position.line, position.column});
            });
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        AstNode* file = compiler.AddSource(*stream, String::StringFromCStr("test.orl"), nullptr);
        // The && chain stops at the first stage that fails, so code is never generated from a tree
        // that did not resolve.
        bool ok = file && compiler.AppendToRoot(file) && compiler.Resolve(false) && compiler.GenerateCode(program);
        if (ok)
            program.FinishCode();
        return ok;
    }

    // Joins the stored messages, warnings as well as errors, for the failure output of an
    // assertion.
    std::string Errors() const
    {
        std::string all;
        for (const Message& message : messages)
            all += message.text + "; ";
        return all;
    }

    // Returns the first message whose whole text matches, or null. The pointer leads into
    // messages, so the next Compile makes it invalid.
    const Message* Find(const std::string& text) const
    {
        for (const Message& message : messages)
            if (message.text == text)
                return &message;
        return nullptr;
    }

    // The listing of a function from its entry to the next function's entry.
    std::string Listing(const char* function)
    {
        // The function must exist in rig.program; a program local to a test cannot be listed
        // through this method.
        int32_t entry = rig.Entry(function);
        int32_t end = rig.program.CodeLength();
        // The end is the smallest entry greater than this one, found by looking at all functions,
        // so their order in the table does not matter. With no later function, the listing runs to
        // the end of the code.
        for (int32_t i = 0; i < rig.program.functions.Count(); i++) {
            int32_t other = rig.program.functions.ValueAt(i).entry;
            if (other > entry && other < end)
                end = other;
        }
        std::string text;
        for (int32_t at = entry; at < end; at++) {
            // Drops the fixed 20-character prefix of the disassembled line, leaving the
            // instruction text that the expected listings hold. A line shorter than 20 characters
            // would make substr throw.
            text += std::string(DisassembleWord(rig.program, at, rig.program.code[at]).CStr()).substr(20);
            text += "\n";
        }
        return text;
    }

    // Runs the code that initialises globals and calls the "__init" functions. The tests expect 0
    // from it on success.
    int32_t RunGlobalConstructor()
    {
        // No call instruction led here, so the return address that one would have pushed is put on
        // the stack by hand.
        rig.stack.PushPointer(rig.program.code.data);
        return rig.state.Run(rig.program.code.data + rig.program.globalCtorEntry);
    }

    // Copies a global's bytes out as T. The caller picks T to match the script type; nothing here
    // checks that they agree.
    template <typename T>
    T Global(const char* name)
    {
        // This zero value is what comes back when the name is unknown or the offset fails the
        // range check below.
        T value{};
        NamedGlobal* global = rig.program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
        // void. An unknown name therefore marks the test as failed and carries on, which is why
        // the pointer is tested again.
        EXPECT_NE(global, nullptr) << name;
        // The whole value must lie inside the globals, not just its first byte.
        if (global && global->offset >= 0 && global->offset + int32_t(sizeof(T)) <= rig.program.data.globals.count)
            memcpy(&value, &rig.program.data.globals[global->offset], sizeof(T));
        return value;
    }

    // gtest builds a new fixture object for every test, so code, globals and stack never carry
    // over from one test to the next.
    VmRig rig{4096};
    std::vector<Message> messages;
};

// Lines a Python program prints, as integers.
std::vector<int64_t> PythonLines(const std::string& program)
{
    // The program is wrapped in single quotes for the shell, so it must not contain one itself;
    // the callers write their Python strings with double quotes.
    std::string command = std::string(PYTHON3) + " -c '" + program + "'";
    std::vector<int64_t> values;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed start gives an empty list, which the callers catch by asserting the expected count.
    if (!pipe)
        return values;
    // Read as unsigned because a result may exceed the signed range. Byte-swapping
    // 0x0123456789ABCDEF gives 0xEFCDAB8967452301, which is above 2^63; the cast keeps its bits,
    // and the test casts back before comparing.
    unsigned long long value;
    // Reading stops at the end of the output or at the first thing that is not a number, so a
    // Python program that breaks off shows up as a short list.
    while (fscanf(pipe, "%llu", &value) == 1)
        values.push_back(int64_t(value));
    pclose(pipe);
    return values;
}

} // namespace

TEST_F(FunctionCodeTest, RecursiveFunctionsAgreeWithPython)
{
    // The last pair takes one step: 2147483646 is twice 1073741823, so the remainder is 0 and the
    // second number is the answer. gcd(0, 9) starts with the smaller operand and becomes gcd(9,
    // 0), which gives 9.
    ASSERT_TRUE(Compile("int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                        "int gcd(int a, int b) { if (b == 0) return a; return gcd(b, a % b); }\n"
                        "int f0 = fib(0); int f1 = fib(1); int f7 = fib(7); int f15 = fib(15); int f20 = fib(20);\n"
                        "int g1 = gcd(1071, 462); int g2 = gcd(17, 5); int g3 = gcd(0, 9); int g4 = gcd(2147483646, 1073741823);\n"))
        << Errors();
    ASSERT_EQ(RunGlobalConstructor(), 0);
    std::vector<int64_t> expected = PythonLines(
        "import math\n"
        "def fib(n): return n if n < 2 else fib(n - 1) + fib(n - 2)\n"
        "for n in (0, 1, 7, 15, 20): print(fib(n))\n"
        "for a, b in ((1071, 462), (17, 5), (0, 9), (2147483646, 1073741823)): print(math.gcd(a, b))\n");
    // Five fib values and four gcd values. The check must be fatal, since the loop below indexes
    // expected without looking at its size.
    ASSERT_EQ(expected.size(), 9u);
    // The names must stand in the order in which the Python program prints its lines.
    const char* names[] = {"f0", "f1", "f7", "f15", "f20", "g1", "g2", "g3", "g4"};
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(Global<int32_t>(names[i]), expected[i]) << names[i];
}

// The host calls main through a context in the release and the debug VM
// modes; main stores fib(20) in a global.
TEST_F(FunctionCodeTest, HostCallOfMainStoresFibonacci)
{
    for (int32_t mode : {1, 2}) {
        ScriptProgram program(false);
        // Set before compiling, as the option decides what code is generated; FunctionCodeListings
        // shows a release function without its chkstk.
        program.release = mode == 1;
        ASSERT_TRUE(Compile("int result;\n"
                            "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                            "void main() { result = fib(20); }\n",
                            program))
            << Errors();
        program.data.globals.Resize(program.data.globals.count + 64);
        // Declared after the program it is bound to, so the context is destroyed first and never
        // outlasts that program.
        RefPtr<ScriptContext> context(new ScriptContext(2048));
        context->Bind(&program, mode, nullptr);
        EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0) << mode;
        NamedGlobal* result = program.data.namedGlobals.FindValue(String::StringFromCStr("result"));
        ASSERT_NE(result, nullptr);
        // Global reads rig.program, whereas this program is local to the loop, so the value is
        // copied out by hand.
        int32_t value = 0;
        memcpy(&value, &program.data.globals[result->offset], 4);
        EXPECT_EQ(value, 6765) << mode;
    }
}

// Static because a native is registered as a plain function pointer and has no way to reach the
// fixture.
static std::vector<int32_t> recorded;
// Appends its three arguments in declaration order, so a swapped or damaged argument shows in the
// recorded sequence.
static void VM_CALL Record(NativeFrame* frame)
{
    for (int32_t i = 0; i < 3; i++)
        recorded.push_back(frame->ArgInt(i));
}

// With a single argument at index 0, index 1 is the slot the caller reserved for the result.
static void VM_CALL Twice(NativeFrame* frame)
{
    int32_t value = frame->ArgInt(0) * 2;
    memcpy(frame->Arg(1), &value, 4);
}

// Natives see the first argument nearest the top and write their result
// into the slot the caller reserved above the arguments.
TEST_F(FunctionCodeTest, NativesReceiveArgumentsInOrderAndReturnResults)
{
    // The vector is static and outlives the test, so a repeated run in one process would otherwise
    // see the old entries.
    recorded.clear();
    // Both natives are registered before compiling; UnregisteredNativeFailsAtRunTime shows the
    // stub that a declaration gets without this.
    rig.program.RegisterNative(String::StringFromCStr("record"), &Record);
    rig.program.RegisterNative(String::StringFromCStr("twice"), &Twice);
    // t is twice(5) = 10, plus 1, doubled to 22. In record, arguments are pushed from the last to
    // the first, so twice(2) runs while the 3 is already on the stack and must leave it untouched;
    // the expected record is 1, 4, 3.
    ASSERT_TRUE(Compile("native void record(int a, int b, int c);\nnative int twice(int v);\n"
                        "int t = twice(twice(5) + 1);\n"
                        "void __init() { record(1, twice(2), 3); }\n"))
        << Errors();
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<int32_t>("t"), 22);
    EXPECT_EQ(recorded, (std::vector<int32_t>{1, 4, 3}));
}

// A native declared in script but never registered compiles to a stub
// that divides by zero when it runs.
TEST_F(FunctionCodeTest, UnregisteredNativeFailsAtRunTime)
{
    ASSERT_TRUE(Compile("native int missing(int v);\nint keep = 1;\n")) << Errors();
    // The idiv fails on its two zeros, so the ret behind it is not reached.
    EXPECT_EQ(Listing("missing"), "push_iconst 0\npush_iconst 0\nidiv\nret 0\n");
    ErrorSink sink;
    // Attached before the call, so that the text of the runtime error is caught along with the
    // status.
    sink.Attach(rig.state);
    // The caller's part of the frame for missing(int): first the slot for the result, then the one
    // argument.
    rig.stack.PushWord(0);
    rig.stack.PushWord(0);
    EXPECT_EQ(rig.Call("missing", kCheckedMode), 8);
    EXPECT_EQ(sink.last, "divide by zero");
}

// "__init" functions run from the global constructor in source order and
// "__exit" functions from the global destructor.
TEST_F(FunctionCodeTest, ModuleInitialisersRunInTreeOrder)
{
    // Each function appends a digit, so the final number spells the order of the calls. order goes
    // 0, 1, 12, which is source order. exits ends as 21, going 0, 2, 21: the second "__exit" runs
    // before the first, in reverse of the source.
    ASSERT_TRUE(Compile("int order;\nint exits;\n"
                        "void __init() { order = order * 10 + 1; }\n"
                        "void __init() { order = order * 10 + 2; }\n"
                        "void __exit() { exits = exits * 10 + 1; }\n"
                        "void __exit() { exits = exits * 10 + 2; }\n"))
        << Errors();
    // Two functions may share the name "__init" because each is entered under a numbered name of
    // its own.
    EXPECT_NE(rig.program.FindFunction(String::StringFromCStr("__init$1")), nullptr);
    EXPECT_NE(rig.program.FindFunction(String::StringFromCStr("__init$2")), nullptr);
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<int32_t>("order"), 12);
    // Fatal on a negative entry, since the entry is added to the code pointer below.
    ASSERT_GE(rig.program.globalDtorEntry, 0);
    // The destructor gets its return address by hand, just as RunGlobalConstructor does for the
    // constructor.
    rig.stack.PushPointer(rig.program.code.data);
    ASSERT_EQ(rig.state.Run(rig.program.code.data + rig.program.globalDtorEntry), 0);
    EXPECT_EQ(Global<int32_t>("exits"), 21);
}

TEST_F(FunctionCodeTest, FunctionCodeListings)
{
    struct Case {
        const char* source;
        const char* function;
        const char* listing;
        bool release = false;
    };
    // chkstk: the frame's slots (return address, locals, deepest
    // temporaries) plus 5. The named result r lives in the result slot 3
    // and its return stores nothing. The inlined square reads its
    // parameter at slot 0 of its own frame and stores into its result.
    const Case cases[] = {
        {"void f() { int x = 5; }", "f", "chkstk 7\npush_iconst 5\nret 1\n"},
        {"void f() { string s = \"a\"; string t = s; }", "f",
         "chkstk 8\npush_iconst 0\nbcall 10 (*LPUSHSTR_CONST \"a\")\npush_iconst 0\nbcall 12 (*LPUSHSTR)\n"
         "bcall 3 (*LDELSTR0)\nbcall 4 (*LDELSTR1)\nret 2\n"},
        {"int f(int a) { int r; r = a * 2; return r; }", "f", "chkstk 10\nlpush32 1\nimul_iconst 2\nlstore32 3\nret 0\n"},
        {"inline int sq(int v) { return v * v; }\nint g(int a) { return sq(a + 1); }", "g",
         "chkstk 14\npushz_raw 1\nlpush32 2\niadd_iconst 1\nlpush32 0\nlpush32 1\nimul\nlstore32 2\nnop\npop 1\n"
         "lstore32 3\nret 0\n"},
        {"int add(int a, int b) { return a + b; }\nint g() { return add(1, 2); }", "g",
         "chkstk 10\npushz_raw 1\npush_iconst 2\npush_iconst 1\ncall 00000003 (add)\npop 2\nlstore32 2\nret 0\n"},
        {"__assert void check(bool c) { }\nvoid g() { check(true); }", "g",
         "chkstk 7\npush_iconst 1\ncall 00000003 (check)\nret 1\n"},
        // With the release option the assertion call vanishes, and so does
        // the stack check.
        {"__assert void check(bool c) { }\nvoid g() { check(true); }", "g", "ret 0\n", true},
    };
    for (const Case& c : cases) {
        // A fresh program for each case keeps call targets such as 00000003 fixed, as they depend
        // on the code placed before.
        ScriptProgram program(false);
        program.release = c.release;
        ASSERT_TRUE(Compile(c.source, program)) << c.source << ": " << Errors();
        // The result is used without a null check, so a case must name a function that its source
        // defines.
        int32_t entry = program.FindFunction(String::StringFromCStr(c.function))->entry;
        std::string text = ListCode(program, entry);
        EXPECT_EQ(text, c.listing) << c.source;
    }
}
// Errors (number -1) and warnings of the function and call rules, with
// their positions; a case that compiles lists only its warnings.
TEST_F(FunctionCodeTest, MessagesAndWarnings)
{
    // A source, whether it should compile, and one message it must produce. Other messages from
    // the same source are not looked at.
    struct Case {
        const char* source;
        bool compiles;
        Message expected;
    };
    // Columns count from 1, and call errors point at the opening parenthesis: in "int g = f();"
    // that is column 10. A bad format argument is reported at the argument itself, as with 1.5f at
    // column 22. The deprecated source appears twice because one call gives two warnings, the
    // general one and the text from the attribute.
    const Case cases[] = {
        {"int f(int a, int b = 1) { return a + b; }\nint g = f();", false,
         {"not enough arguments to call `f'; got 0 expected 1", -1, 2, 10}},
        {"int f(int a) { return a; }\nint g = f(1, 2);", false, {"too many arguments to call `f'", -1, 2, 10}},
        {"int f(int a, int b) { return a; }\nint g = f(1, 2);", true, {"unreferenced parameter: b", 1, 1, 18}},
        {"int f() { }", false, {"function must return a value", -1, 1, 5}},
        {"int f(int a) { if (a > 0) return 1; }", false, {"not all paths return a value", -1, 1, 7}},
        {"void f() { return 1; }", false, {"invalid return type", -1, 1, 12}},
        {"nodiscard int f() { return 1; }\nvoid g() { f(); int x = f(); x++; }", true,
         {"discarding result of a function call", 10, 2, 13}},
        {"void __init(int a) { a++; }", false, {"argument count must be zero static initializer function", -1, 1, 13}},
        {"int __exit() { return 1; }", false, {"return value must be void for static initializer function", -1, 1, 12}},
        {"float f() { int r; r = 3; return r; }", true, {"nrvo prevented due to incompatible types", 8, 1, 17}},
        {"native __intrinsic int foo(int a);\nint g = foo(1);", false, {"intrinsic function not found: foo", -1, 2, 12}},
        {"native __format void out(string f, ...);\nvoid g() { out(\"%d %d\", 1); }", false,
         {"format error: argument count mismatch (got 1 expected 2)", -1, 2, 15}},
        {"native __format void out(string f, ...);\nvoid g() { out(\"%d\", 1.5f); }", false,
         {"format type mismatch", -1, 2, 22}},
        {"__format void out(string f, ...) { }\nvoid g() { out(\"%d %s %p\", 1, \"x\", null); }", true, {}},
        {"int f(int& a) { return a; }\nint x = 1;\nint g = f(x + 1);", false,
         {"cannot pass by non-const reference here", -1, 3, 13}},
        {"[deprecated(\"use h\")]\nint f() { return 1; }\nint g = f();", true,
         {"attempt to call deprecated function `f'", 15, 3, 10}},
        {"[deprecated(\"use h\")]\nint f() { return 1; }\nint g = f();", true, {"use h", 15, 3, 10}},
        {"native __intrinsic float sqrt(float x);\nfloat r = sqrt(1, 2);", false,
         {"invalid number of arguments to sqrt", -1, 2, 15}},
        {"native __intrinsic uint bsf(uint x);\nint r = bsf();", false, {"invalid number of arguments to bsf", -1, 2, 12}},
        {"native __intrinsic float sqrt(float x);\nfloat function(float v) p = sqrt;", false,
         {"can't create function pointers to intrinsic functions", -1, 2, 29}},
    };
    for (const Case& c : cases) {
        ScriptProgram program(false);
        // Not fatal, so a wrong outcome still lets the message and its position be checked.
        EXPECT_EQ(Compile(c.source, program), c.compiles) << c.source << ": " << Errors();
        // An empty text means that just the outcome of the compilation is tested.
        if (c.expected.text.empty())
            continue;
        const Message* found = Find(c.expected.text);
        // Fatal, because the position checks below read through the pointer.
        ASSERT_NE(found, nullptr) << c.source << ": " << Errors();
        EXPECT_EQ(found->number, c.expected.number) << c.source;
        EXPECT_EQ(found->line, c.expected.line) << c.source;
        EXPECT_EQ(found->column, c.expected.column) << c.source;
    }
}

// An if/else whose branches both return, and a const reference given an
// expression (through a temporary), compile and run.
TEST_F(FunctionCodeTest, ReturnsOnEveryPathAndConstReferenceTemporaries)
{
    // s is -1 * 10 + 1 = -9. The 1 + 1 given to add3 needs a temporary while the plain arguments
    // around it go by value; the weights 100, 10 and 1 give each argument its own digit, so 123
    // shows that none was displaced.
    ASSERT_TRUE(Compile("int sign(int a) { if (a < 0) return -1; else return 1; }\n"
                        "int twice(const int& a) { return a * 2; }\n"
                        "int add3(int a, const int& b, int c) { return a * 100 + b * 10 + c; }\n"
                        "int s = sign(-5) * 10 + sign(7);\nint t = twice(2 + 3);\nint u = add3(1, 1 + 1, 3);\n"
                        "float n() { int r; r = 3; return r; }\nfloat v = n();\n"))
        << Errors();
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<int32_t>("s"), -9);
    EXPECT_EQ(Global<int32_t>("t"), 10);
    EXPECT_EQ(Global<int32_t>("u"), 123);
    // The int result variable is not built in the float result slot.
    EXPECT_EQ(Global<float>("v"), 3.0f);
}

// A frame beyond what chkstk can test is reported at the function instead
// of failing the compilation without a word.
TEST_F(FunctionCodeTest, OversizedFrameIsReported)
{
    std::string source = "void big() {\n";
    // 340 arrays of 100000 ints come to 34,000,000 ints in a single frame.
    for (int i = 0; i < 340; i++)
        source += "    int a" + std::to_string(i) + "[100000];\n";
    source += "}\n";
    EXPECT_FALSE(Compile(source));
    const Message* found = Find("stack frame too large");
    ASSERT_NE(found, nullptr) << Errors();
    EXPECT_EQ(found->line, 1);
}

// Inline bodies that each expand several inline calls, ten levels deep,
// would multiply to millions of words; the expansion stops as soon as the
// outermost one passes 256 words.
TEST_F(FunctionCodeTest, InlineExpansionStopsAtTheWordLimit)
{
    std::string source = "inline int i0(int a) { return a + 1; }\n";
    // Each level calls the one below four times, so a full expansion of i10 would hold 4^10 =
    // 1,048,576 copies of i0.
    for (int level = 1; level <= 10; level++) {
        std::string previous = "i" + std::to_string(level - 1);
        source += "inline int i" + std::to_string(level) + "(int a) { return " + previous + "(a) + " + previous +
                  "(a + 1) + " + previous + "(a + 2) + " + previous + "(a + 3); }\n";
    }
    source += "int r = i10(1);\n";
    EXPECT_FALSE(Compile(source));
    EXPECT_NE(Find("inlined code too big (>256 opcodes)"), nullptr) << Errors();
    // The message alone would not show when the expansion stopped; this bounds the code the failed
    // compilation may leave in the program.
    EXPECT_LT(rig.program.CodeLength(), 2000);
}

// Each body makes a single inline call, so the expansions nest without multiplying and the depth
// limit is tested apart from the word limit.
TEST_F(FunctionCodeTest, InlineNestingLimit)
{
    // Eleven active expansions compile; a twelfth is refused.
    for (int depth : {10, 11}) {
        // The levels count from 0: calling i10 has i10 down to i0 active, which is eleven
        // expansions, and i11 makes twelve.
        std::string source = "inline int i0(int a) { return a + 1; }\n";
        for (int level = 1; level <= depth; level++)
            source += "inline int i" + std::to_string(level) + "(int a) { return i" + std::to_string(level - 1) +
                      "(a); }\n";
        source += "int r = i" + std::to_string(depth) + "(1);\n";
        ScriptProgram program(false);
        bool ok = Compile(source, program);
        EXPECT_EQ(ok, depth == 10) << depth << ": " << Errors();
        if (depth == 11) {
            EXPECT_NE(Find("inline nesting too deep"), nullptr) << Errors();
        }
    }
}

// Intrinsics become their instruction or builtin; results agree with
// Python's integer operations.
TEST_F(FunctionCodeTest, IntrinsicsEmitTheirSequences)
{
    // 305419896 is 0x12345678. Swapped it is 0x78563412, its lowest set bit is bit 3 (the final
    // digit 8 is binary 1000), and 13 of its bits are set.
    ASSERT_TRUE(Compile("native __intrinsic float sqrt(float x);\nnative __intrinsic uint bswap(uint x);\n"
                        "native __intrinsic uint bsf(uint x);\nnative __intrinsic uint popcnt(uint x);\n"
                        "native __intrinsic ulong bswapl(ulong x);\nnative __intrinsic void unused(...);\n"
                        "float r = sqrt(16);\nuint a = 305419896u;\nuint s = bswap(a);\nint f = bsf(a);\n"
                        "int p = popcnt(a);\nulong w = bswapl(81985529216486895ul);\n"
                        "void quiet(int x) { unused(x, 1); }\n"))
        << Errors();
    std::string constructor = ListCode(rig.program, rig.program.globalCtorEntry);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // integer 16 has already become a float constant, with no conversion left to run.
    EXPECT_EQ(constructor.rfind("push_fconst 16\nfsqrt\n", 0), 0u) << constructor;
    // Neither the call to unused nor its arguments leave any code between the stack check and the
    // return.
    EXPECT_EQ(Listing("quiet"), "chkstk 7\nret 0\n");
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<float>("r"), 4.0f);
    // a & -a keeps just the lowest set bit, here 8, whose bit length 4 less 1 gives the index 3.
    std::vector<int64_t> expected = PythonLines("a = 305419896\n"
                                                "print(int.from_bytes(a.to_bytes(4, \"little\"), \"big\"))\n"
                                                "print((a & -a).bit_length() - 1)\n"
                                                "print(bin(a).count(\"1\"))\n"
                                                "print(int.from_bytes((81985529216486895).to_bytes(8, \"little\"), \"big\"))\n");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(Global<uint32_t>("s"), uint32_t(expected[0]));
    EXPECT_EQ(Global<int32_t>("f"), expected[1]);
    EXPECT_EQ(Global<int32_t>("p"), expected[2]);
    // Compared as unsigned, since the swapped value has its top bit set.
    EXPECT_EQ(Global<uint64_t>("w"), uint64_t(expected[3]));
}

// Function values: a static function's entry through push_func, called
// through a function pointer, also before the function is placed.
TEST_F(FunctionCodeTest, FunctionPointersCallTheirFunction)
{
    // later is initialised above the definition of twice, so its push_func is generated before the
    // entry is known. apply receives the function as an argument and returns 20 * 2 + 1 = 41;
    // later(4) gives 8.
    ASSERT_TRUE(Compile("int function(int v) later = twice;\n"
                        "int twice(int a) { return a * 2; }\n"
                        "int apply(int function(int v) f, int v) { return f(v) + 1; }\n"
                        "int r = apply(twice, 20);\nint q = later(4);\n"))
        << Errors();
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<int32_t>("r"), 41);
    EXPECT_EQ(Global<int32_t>("q"), 8);
}

// A struct's operator function is called with both operands; methods run
// on the object they are called on.
TEST_F(FunctionCodeTest, StructOperatorsAndMethodCalls)
{
    // a + b gives (11, 22), whose sum is 33. scaled calls sum without naming an object, so the
    // call must pass on its own: b gives 30, times 3 is 90. A lost or wrong object would change
    // that number.
    ASSERT_TRUE(Compile("struct V {\n"
                        "    int x; int y;\n"
                        "    static V operator+(const V& a, const V& b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; return r; }\n"
                        "    int sum() const { return x + y; }\n"
                        "    int scaled(int k) const { return sum() * k; }\n"
                        "}\n"
                        "V a; V b; int sx; int sy; int s; int t;\n"
                        "void __init() { a.x = 1; a.y = 2; b.x = 10; b.y = 20; V c = a + b; sx = c.x; sy = c.y;\n"
                        "    s = c.sum(); t = b.scaled(3); }\n"))
        << Errors();
    ASSERT_EQ(RunGlobalConstructor(), 0);
    EXPECT_EQ(Global<int32_t>("sx"), 11);
    EXPECT_EQ(Global<int32_t>("sy"), 22);
    EXPECT_EQ(Global<int32_t>("s"), 33);
    EXPECT_EQ(Global<int32_t>("t"), 90);
}

// The module compiling real sources: the prelude parses and resolves in every
// VM mode, and a small program behind it runs through the main context.
#include "Core/IO/MemoryStream.h"
#include "Core/Memory/Heap.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/VmState.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

VmJit* MakeJit() { return new VmJitX86(); }

struct JitInstalled {
    JitInstalled() { ScriptModule::SetJitFactory(&MakeJit); }
    ~JitInstalled() { ScriptModule::SetJitFactory(nullptr); }
};

struct Diagnostics {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    static void Error(Diagnostics* d, const String& message, const SourcePosition& at)
    {
        d->errors.push_back(std::string(message.CStr()) + " at " + std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    static void Warning(Diagnostics* d, const String& message, const SourcePosition& at, int32_t)
    {
        d->warnings.push_back(std::string(message.CStr()) + " at " + std::to_string(at.line));
    }
    std::string First() const { return errors.empty() ? std::string() : errors[0]; }
};

class ScriptModuleCompileTest : public ScriptVmTest {
protected:
    RefPtr<ScriptModule> Make(int32_t mode)
    {
        RefPtr<ScriptModule> module(new ScriptModule(mode));
        module->onError.Bind(&log, &Diagnostics::Error);
        module->onWarning.Bind(&log, &Diagnostics::Warning);
        return module;
    }

    bool Add(ScriptModule* module, const char* text)
    {
        MemoryStream stream(text, int32_t(strlen(text)));
        return module->AddSource(stream, String::StringFromCStr("test.orl"));
    }

    Diagnostics log;
};

// The prelude alone: resolving keeps the tree for the tools with its base
// class declared; a full compile emits its code (and in the debug modes the
// saved opcodes) in every mode, the JIT's included.
TEST_F(ScriptModuleCompileTest, PreludeResolvesAndCompilesInEveryMode)
{
    JitInstalled jit;
    for (int32_t mode : {0, 1, 2, 3}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        ASSERT_TRUE(module->Compile(ScriptModule::kResolveOnly | ScriptModule::kKeepCompiler)) << mode << " " << log.First();
        EXPECT_EQ(module->PhaseSeconds(ScriptModule::Phase_Codegen), 0.0);
        AstTypeStruct* object = nullptr;
        AstIterator walk(module->GetAst());
        while (AstNode* node = walk.Next())
            if (node->kind == AST_CLASS && static_cast<AstTypeStruct*>(node)->DeclaredName() == "object")
                object = static_cast<AstTypeStruct*>(node);
        ASSERT_NE(object, nullptr) << mode;
        EXPECT_NE(object->nodeFlags & kNodeResolved, 0) << mode;
        EXPECT_NE(object->modifiers & kModIntrinsic, 0u) << mode;

        module = Make(mode);
        ASSERT_TRUE(module->Compile(0)) << mode << " " << log.First();
        EXPECT_GT(module->GetCodeSize(), 2) << mode;
        EXPECT_EQ(module->Program()->savedOpcodes.count, mode >= 2 ? module->GetCodeSize() : 0) << mode;
        EXPECT_NE(module->GetClassVTable(Name::FromCStr("object")), nullptr) << mode;
        EXPECT_NE(module->FindMethodIndex(Name::FromCStr("object"), StringView::StringViewChars("is", -1), true), 0);
        EXPECT_TRUE(log.errors.empty()) << mode << " " << log.First();
    }
}

// A program behind the prelude: classes with an override called through a
// base reference, a struct, an enum, a template and the prelude's constants.
static const char* const kProgram = R"(
enum Kind { Small, Large = 10, Huge };
struct Pair<T> { T a; T b; T Sum() const { return a + b; } }
struct Point { int x; int y; }
class Shape { int id; int Area() { return 0; } }
class Rect : Shape { int w; int h; override int Area() { return w * h; } }
class Square : Rect { override int Area() { return w * w + 1; } }
int total; int areas; int debugBit;
Rect r; Square sq;
int AreaOf(Shape s) { return s.Area(); }
void main()
{
    Pair<int> p; p.a = 40; p.b = 2;
    Point q; q.x = 3; q.y = 4;
    r = new Rect; r.w = 6; r.h = 7;
    sq = new Square; sq.w = 5;
    Rect local = new Rect; local.w = 2; local.h = 3;
    areas = AreaOf(r) * 1000 + AreaOf(sq) + AreaOf(local) * 100000;
    int s = 0;
    for (int i = 1; i <= 10; i++)
        s += i * i;
    total = s + p.Sum() + q.x * q.y + Huge;
    debugBit = DEBUG ? 1 : 0;
}
)";

static const char* const kTwin = R"(
areas = 6 * 7 * 1000 + 5 * 5 + 1 + 2 * 3 * 100000
total = sum(i * i for i in range(1, 11)) + 40 + 2 + 3 * 4 + 11
print(total, areas)
)";

// main runs through the module's main context in the JIT, release and
// debug modes and matches its Python twin; only the debug modes see DEBUG.
// Objects live in globals and in a local released when main returns.
TEST_F(ScriptModuleCompileTest, MainRunsBehindThePreludeInEveryRunMode)
{
    JitInstalled jit;
    std::string expected = OracleProcess::RunPython("module_main.py", kTwin);
    ASSERT_FALSE(expected.empty());
    for (int32_t mode : {1, 2, 3, 0}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        ASSERT_TRUE(Add(module.Get(), kProgram));
        ASSERT_TRUE(module->Compile(0)) << mode << " " << log.First();
        ASSERT_EQ(module->GetMainContext()->Call(String::StringFromCStr("main")), 0) << mode;
        auto read = [&module](const char* name) {
            const int32_t* at = static_cast<const int32_t*>(module->FindGlobalAddress(String::StringFromCStr(name)));
            return at ? *at : -1;
        };
        std::string got = std::to_string(read("total")) + " " + std::to_string(read("areas")) + "\n";
        EXPECT_EQ(got, expected) << mode;
        EXPECT_EQ(read("debugBit"), mode >= 2 ? 1 : 0) << mode;
    }
}

// Errors of user sources reach the module's error event with their place;
// the compiler stays for another try.
TEST_F(ScriptModuleCompileTest, SourceErrorsReachTheErrorEvent)
{
    RefPtr<ScriptModule> module = Make(1);
    ASSERT_TRUE(Add(module.Get(), "int f() {\n  return missing;\n}\n"));
    EXPECT_FALSE(module->Compile(0));
    ASSERT_FALSE(log.errors.empty());
    EXPECT_EQ(log.errors[0], "unresolved symbol [missing] at 2:10");
    EXPECT_NE(module->Compiler(), nullptr);
}

// Every mistake is reported once: a check that fails reports, and what
// called it stops without a second report of the same message and place.
TEST_F(ScriptModuleCompileTest, EachErrorIsReportedOnce)
{
    for (const char* text : {
             "int f() {\n  return missing;\n}\n",
             "int x = ;\n",
             "void g() {}\nint h() {\n  int a = g() + 1;\n  return a;\n}\n",
             "int a;\nint a;\n",
             "int f(int a) {\n  return f();\n}\n",
             "struct S { int x; }\nint f() {\n  S s = {1, 2, 3};\n  return 0;\n}\n",
             "int f() {\n  5 = 3;\n  return 0;\n}\n",
             "int f() {\n  break;\n  return 0;\n}\n",
             "void f() {\n  return 1;\n}\n",
             "int f() {\n  int x = \"s\" * 2;\n  return x;\n}\n",
             "int f() {\n  undefinedFunc(1);\n  return 0;\n}\n",
             "int f() {\n  int a;\n  a.b = 1;\n  return 0;\n}\n",
             "int f() {\n  Foo x;\n  return 0;\n}\n",
             "class A {\n  override void X() {}\n}\n",
             "int f() {\n  int a = Core::Nothing;\n  return a;\n}\n",
             "int f() {\n  for (int i = 0; i < 3; i++) {\n    j = 1;\n  }\n  return 0;\n}\n",
         }) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(1);
        bool added = Add(module.Get(), text);
        EXPECT_FALSE(added && module->Compile(0)) << text;
        EXPECT_FALSE(log.errors.empty()) << text;
        std::vector<std::string> sorted = log.errors;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << text << "reports: " << ::testing::PrintToString(log.errors);
    }
}

// Calls that fail at run time with strings, arrays, a struct that owns both
// and an object in their locals: in the failing function, in its callers,
// in an inner block, after a loop that left its body early, in a deferred
// statement of a return, and in every frame of a recursion that runs out of
// stack. What the frames held must go back to the heap as their returns
// would have given it, and the stack to where the call began.
static const char* const kFailingCalls = R"(
struct Bag { array<int> items; string label; }
class Box { array<int> items; int count; }
string Tag() { return "tag"; }
int Divide(array<int> given, int divisor)
{
    string text = "held " + Tag();
    array<string> words;
    words.push(text + "!");
    return given[0] / divisor;
}
void FailInCallee()
{
    array<int> outer;
    outer.resize(16);
    string text = "outer " + Tag();
    Divide(outer, 0);
}
void FailInBlock()
{
    array<int> outer;
    outer.resize(16);
    Bag bag;
    bag.items.resize(8);
    bag.label = "bag " + Tag();
    Box box = new Box;
    box.items.resize(4);
    {
        array<int> inner;
        inner.resize(4);
        inner[10] = 1;
    }
}
int FailAfterLoop()
{
    int sum = 0;
    for (int i = 0; i < 3; i++) {
        array<int> round;
        round.resize(i + 1);
        if (i == 1)
            continue;
        sum += round.size;
    }
    array<int> last;
    last.resize(2);
    return last[sum];
}
// The deferred statement runs after the inner block's locals are gone and
// their slots hold its own temporaries: only what still lives is released.
int FailInDefer()
{
    array<int> kept;
    kept.resize(3);
    defer kept[7] = 1;
    {
        array<int> gone;
        gone.resize(5);
        if (kept.size == 3)
            return 0;
    }
    return 1;
}
int Deeper(int depth)
{
    array<int> mine;
    mine.resize(2);
    return Deeper(depth + 1) + mine[0];
}
void FailDeep() { Deeper(0); }
// A null object: machine code meets it as a processor fault.
void FailOnNull()
{
    array<int> outer;
    outer.resize(16);
    string text = "null " + Tag();
    Bag bag;
    bag.label = text + "!";
    Box none;
    none.count = outer.size;
}
)";

TEST_F(ScriptModuleCompileTest, FailedCallsReleaseWhatTheirLocalsHeld)
{
    JitInstalled jit;
    for (int32_t mode : {0, 1, 2, 3}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        ASSERT_TRUE(Add(module.Get(), kFailingCalls));
        ASSERT_TRUE(module->Compile(0)) << mode << " " << log.First();
        ScriptContext* context = module->GetMainContext();
        // The debug loop hands errors to the debugger: this one ends the run.
        context->debugBreak = ScriptContext::DebugBreakDelegate::FromLambda([](ScriptContext* stopped, int32_t*) {
            __atomic_store_n(&stopped->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
            return true;
        });
        const char* const failing[] = {"FailInCallee", "FailInBlock", "FailAfterLoop", "FailInDefer", "FailDeep",
                                       "FailOnNull"};
        testing::internal::CaptureStdout();
        uint8_t* sp = context->Stack().sp;
        for (const char* name : failing)
            EXPECT_EQ(context->Call(String::StringFromCStr(name)), VmResult_Error) << mode << " " << name;
        uint64_t before = Heap::Process().GetStats().allocBlocks;
        for (int32_t round = 0; round < 200; round++)
            for (const char* name : failing)
                context->Call(String::StringFromCStr(name));
        uint64_t after = Heap::Process().GetStats().allocBlocks;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(after, before) << "mode " << mode;
        EXPECT_EQ(context->Stack().sp, sp) << mode;
        EXPECT_EQ(context->Stack().frameSlots.count, 0) << mode;
        EXPECT_NE(printed.find("VM Error: divide by zero"), std::string::npos) << mode;
        EXPECT_NE(printed.find("VM Error: array index out of bounds"), std::string::npos) << mode;
        EXPECT_NE(printed.find("VM Error: stack overflow"), std::string::npos) << mode;
        EXPECT_NE(printed.find("VM Error: null pointer dereference"), std::string::npos) << mode;
    }
}

std::string Repeat(const char* piece, int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; i++)
        text += piece;
    return text;
}

// Expressions far deeper than any tree the passes may walk: chains of binary
// operators, string concatenations, subscripts, member accesses, conditionals,
// assignments, commas and prefix operators, in every place an expression
// stands. Each compiles or is refused with a message in every VM mode; the
// plain chains are refused with the tree bound's message.
TEST_F(ScriptModuleCompileTest, HundredThousandOperatorChainsAreRefusedNotCrashed)
{
    JitInstalled jit;
    constexpr int32_t n = 100000;
    struct Case {
        std::string source;
        bool refusedByBound; // false: any message will do
    };
    const std::string sum = Repeat("1+", n) + "1";
    const Case cases[] = {
        {"int f() { return " + sum + "; }\n", true},
        {"int f() { int x = " + sum + "; return x; }\n", true},
        {"int g = " + sum + ";\n", true},
        {"int h(int a) { return a; }\nint f() { return h(" + sum + "); }\n", true},
        {"enum E { A = " + sum + " }\n", true},
        {"string s = " + Repeat("\"a\"+", n) + "\"a\";\n", true},
        {"int f() { int a[2]; return a" + Repeat("[0]", n) + "; }\n", true},
        {"class P { P next; int v; }\nint f(P p) { return p" + Repeat(".next", n) + ".v; }\n", true},
        {"int f(bool c) { return " + Repeat("c ? 1 : ", n) + "0; }\n", true},
        {"int f(bool c) { return " + Repeat("c ? ", n) + "1" + Repeat(" : 0", n) + "; }\n", false},
        {"int f() { int x; " + Repeat("x = ", n) + "1; return x; }\n", true},
        {"int f() { int x; x = (" + Repeat("1, ", n) + "1); return x; }\n", true},
        {"int f() { return " + Repeat("(", n) + "1" + Repeat(")", n) + "; }\n", false},
        {"int f() { return " + Repeat("- ", n) + "1; }\n", true},
        {"int f() { int x = " + Repeat("!", n) + "true; return 0; }\n", true},
        {"int f() { int x = 1; return " + Repeat("~", n) + "x; }\n", true},
        {"int f() { int x = 1; return " + Repeat("--", n) + "x; }\n", true},
        {"int f() { int x = 1; " + Repeat("++", n) + "x; return x; }\n", true},
    };
    for (const Case& c : cases) {
        for (int32_t mode : {0, 1, 2}) {
            log = Diagnostics();
            RefPtr<ScriptModule> module = Make(mode);
            bool compiled = Add(module.Get(), c.source.c_str()) && module->Compile(0);
            std::string shape = c.source.substr(0, 60);
            if (!compiled) {
                EXPECT_FALSE(log.errors.empty()) << mode << " " << shape;
            }
            if (&c == &cases[0]) {
                // At the operator that makes the chain one link too long.
                const int32_t column = int32_t(strlen("int f() { return ")) + 2 * (ScriptCompiler::kMaxTreeDepth + 1);
                EXPECT_EQ(log.First(), "maximum recursion depth reached at 1:" + std::to_string(column)) << mode;
            }
            if (c.refusedByBound) {
                EXPECT_FALSE(compiled) << mode << " " << shape;
                EXPECT_EQ(log.First().rfind("maximum recursion depth reached", 0), 0u) << mode << " " << shape
                                                                                      << " gave: " << log.First();
            }
        }
    }
}

// Chains just inside the bound compile and run in every VM mode: the passes
// and the code generators walk trees this deep.
TEST_F(ScriptModuleCompileTest, LongChainsInsideTheBoundRun)
{
    JitInstalled jit;
    const int32_t n = ScriptCompiler::kMaxTreeDepth - 100;
    const std::string source = "int sum; int neg; int pick; int last;\n"
                               "class P { P next; int v; }\n"
                               "void main() {\n"
                               "  int x = 1; int a[2]; a[1] = 5; P p = new P; p.next = p; p.v = 9;\n"
                               "  sum = " + Repeat("x + ", n) + "x;\n"
                               "  neg = " + Repeat("- ", n) + "x;\n"
                               "  pick = " + Repeat("x == 0 ? 0 : ", n / 2) + "7;\n"
                               "  last = p" + Repeat(".next", n / 2) + ".v + a[1]" + Repeat("+ a[1]", n / 2) + ";\n"
                               "}\n";
    for (int32_t mode : {0, 1, 2}) {
        log = Diagnostics();
        RefPtr<ScriptModule> module = Make(mode);
        ASSERT_TRUE(Add(module.Get(), source.c_str()));
        ASSERT_TRUE(module->Compile(0)) << mode << " " << log.First();
        ASSERT_EQ(module->GetMainContext()->Call(String::StringFromCStr("main")), 0) << mode;
        auto read = [&module](const char* name) {
            const int32_t* at = static_cast<const int32_t*>(module->FindGlobalAddress(String::StringFromCStr(name)));
            return at ? *at : -1;
        };
        EXPECT_EQ(read("sum"), n + 1) << mode;
        EXPECT_EQ(read("neg"), n % 2 ? -1 : 1) << mode;
        EXPECT_EQ(read("pick"), 7) << mode;
        EXPECT_EQ(read("last"), 9 + 5 * (n / 2 + 1)) << mode;
    }
}

} // namespace

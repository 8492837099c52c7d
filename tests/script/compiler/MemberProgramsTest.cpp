// Whole programs whose functions switch, count over a number range, cast,
// query types and initialise structs from lists, run by the global
// constructor on the VM; a Python twin of each function gives the values.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "tests/Support/OracleProcess.h"

#include <sstream>

class MemberProgramsTest : public WholeSourceTest {};

// The globals below the functions are the test: each initialiser is a call or constant expression
// that the global constructor evaluates. The case labels cover neighbouring values (pick), values
// far apart with a negative one (sparse), fall-through (falls), strings and names. falls(0) adds 1
// + 2 and breaks, giving 3; falls(2) runs on into default for 4 + 8 = 12. narrow(200) is 200 +
// (-56) * 1000 = -55800, and narrow(-3) is 253 - 3000 = -2747.
static const char* kProgram = R"(
int pick(int v) { switch (v) { case 1: return 10; case 2: return 20; case 3: return 30; case 4: return 40; default: return -1; } }
int sparse(int v) { switch (v) { case 1: return 1; case 500: return 2; case -70000: return 3; } return 0; }
int falls(int v) { int t = 0; switch (v) { case 0: t += 1; case 1: t += 2; break; case 2: t += 4; default: t += 8; } return t; }
string upper(string s) { switch (s) { case "a": return "A"; case "b": return "B"; } return "?"; }
int named(name n) { switch (n) { case 'red': return 1; case 'green': return 2; case 'blue': return 3; } return 0; }
int count(int n) { int t = 0; for (auto i : n) t += i * i; return t; }
int narrow(int v) { return cast<byte>(v) + cast<sbyte>(v) * 1000; }
int p0 = pick(0); int p1 = pick(1); int p3 = pick(3); int p9 = pick(9);
int s1 = sparse(500); int s2 = sparse(-70000); int s3 = sparse(2);
int f0 = falls(0); int f1 = falls(1); int f2 = falls(2); int f3 = falls(3);
string u1 = upper("a"); string u2 = upper("b"); string u3 = upper("c");
int n1 = named('green'); int n2 = named('blue'); int n3 = named('black');
int k1 = count(10); int k2 = count(0);
int w1 = narrow(200); int w2 = narrow(-3);
int sizes = sizeof(int) * 100 + alignof(double) * 10 + sizeof(byte);
)";

// Dictionary lookups with a fallback stand in for the switches. falls has to model fall-through:
// it starts at the matching label, or at 'default' when there is none, and adds up the labels in
// source order until the break after 1. The print order must stay equal to the order in which the
// test reads the globals, since the two are compared as one line.
static const char* kTwin = R"(
import ctypes
def pick(v): return {1: 10, 2: 20, 3: 30, 4: 40}.get(v, -1)
def sparse(v): return {1: 1, 500: 2, -70000: 3}.get(v, 0)
def falls(v):
    order = [0, 1, 2, 'default']
    adds = {0: 1, 1: 2, 2: 4, 'default': 8}
    start = order.index(v) if v in order else 3
    t = 0
    for label in order[start:]:
        t += adds[label]
        if label == 1: break
    return t
def upper(s): return {'a': 'A', 'b': 'B'}.get(s, '?')
def named(n): return {'red': 1, 'green': 2, 'blue': 3}.get(n, 0)
def count(n): return sum(i * i for i in range(n))
def narrow(v): return ctypes.c_uint8(v).value + ctypes.c_int8(v).value * 1000
print(pick(0), pick(1), pick(3), pick(9), sparse(500), sparse(-70000), sparse(2), falls(0), falls(1), falls(2), falls(3),
      upper('a'), upper('b'), upper('c'), named('green'), named('blue'), named('black'), count(10), count(0), narrow(200), narrow(-3), 4 * 100 + 8 * 10 + 1)
)";

TEST_F(MemberProgramsTest, FunctionsMatchTheirPythonTwins)
{
    ScriptProgram program(false);
    // Compilation and the constructor run are asserted, because the reads further down have no
    // meaning if either one failed.
    ASSERT_TRUE(CompileSource(kProgram, program)) << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program));
    std::ostringstream got;
    // The names are read in three groups, ints, strings, then ints again, to follow the order of
    // the twin's print call.
    for (const char* name : {"p0", "p1", "p3", "p9", "s1", "s2", "s3", "f0", "f1", "f2", "f3"})
        got << Read<int32_t>(program, name) << " ";
    for (const char* name : {"u1", "u2", "u3"}) {
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        // A string global holds its String object directly in the globals block, so the block's
        // address plus the global's offset is viewed as a String.
        got << reinterpret_cast<const String*>(&program.data.globals[global->offset])->CStr() << " ";
    }
    for (const char* name : {"n1", "n2", "n3", "k1", "k2", "w1", "w2", "sizes"})
        got << Read<int32_t>(program, name) << " ";
    std::string expected = OracleProcess::RunPython("member_programs.py", kTwin);
    ASSERT_FALSE(expected.empty());
    std::string text = got.str();
    // Each value was written with a blank after it. The last blank becomes the newline that ends
    // Python's print, so the texts can match exactly.
    text.back() = '\n';
    EXPECT_EQ(text, expected);
    // The global destructor releases the strings the calls returned into
    // globals, as unloading a module does.
    ASSERT_GE(program.globalDtorEntry, 0);
    EXPECT_TRUE(RunFunction(program, program.globalDtorEntry));
}

TEST_F(MemberProgramsTest, StructsFromListsAndMemberAccess)
{
    ScriptProgram program(false);
    // One source covers positional lists, a derived struct, designators and values known only at
    // run time. Q takes its inherited members first, so {3, 4, 5} gives x = 3, y = 4, z = 5 and qz
    // = 3 + 40 + 500 = 543. The designators of d stand in reverse order yet reach the named
    // members: 6 * 10 + 7 = 67. The empty struct E counts as one byte in sp, and ::top reads the
    // global from a qualified name.
    ASSERT_TRUE(CompileSource("struct P { int x; int y; }\nstruct Q : P { int z; }\nstruct E { }\n"
                              "P p = {1, 2};\nQ q = {3, 4, 5};\nP d = {.y = 7, .x = 6};\nint v = 9;\nP w = {v, v * 2};\n"
                              "int px = p.x + p.y * 10;\nint qz = q.x + q.y * 10 + q.z * 100;\nint dx = d.x * 10 + d.y;\n"
                              "int wy = w.y;\nint sp = sizeof(P) * 100 + sizeof(Q) * 10 + sizeof(E);\n"
                              "int oy = offsetof(P.y);\nint top = 5;\nint fromTop = ::top + 1;\n",
                              program))
        << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program)) << ListCode(program, program.globalCtorEntry);
    EXPECT_EQ(Read<int32_t>(program, "px"), 21);
    EXPECT_EQ(Read<int32_t>(program, "qz"), 543);
    EXPECT_EQ(Read<int32_t>(program, "dx"), 67);
    EXPECT_EQ(Read<int32_t>(program, "wy"), 18);
    EXPECT_EQ(Read<int32_t>(program, "sp"), 800 + 120 + 1);
    EXPECT_EQ(Read<int32_t>(program, "oy"), 4);
    EXPECT_EQ(Read<int32_t>(program, "fromTop"), 6);
    // Naming .y before .x is reported but does not stop the compile: the program above has already
    // run with both values in place.
    const SourceDiagnostic* order = Find("out of order designated initialization of `x'");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->number, 13);
}

TEST_F(MemberProgramsTest, ReportsStructListMessages)
{
    for (const MessageAt& c : {
             // Each list breaks one rule for the two-member struct P: a positional value followed
             // by a designator, a designator for a member that does not exist, and a third value
             // with no member left to take it.
             MessageAt{"struct P { int x; int y; }\nP p = {1, .y = 2};", "mixed designators not allowed", 0, 0},
             MessageAt{"struct P { int x; int y; }\nP p = {.z = 2};", "member `z' not found", 0, 0},
             MessageAt{"struct P { int x; int y; }\nP p = {1, 2, 3};", "too many initializers", 0, 0},
         })
        ExpectCompileMessage(c);
}

TEST_F(MemberProgramsTest, StructLiteralsAreValues)
{
    ScriptProgram program(false);
    // The literals use the global v, so their members are computed while the constructor runs. a
    // becomes {4, 5} and ax is 4 * 10 + 5 = 45; b's y is 4 * 3 = 12 although it is written before
    // x.
    ASSERT_TRUE(CompileSource("struct P { int x; int y; }\nint v = 4;\nP a = P{v, 5};\nint ax = a.x * 10 + a.y;\n"
                              "P b = P{.y = v * 3, .x = 1};\nint by = b.y;\n",
                              program))
        << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program)) << ListCode(program, program.globalCtorEntry);
    EXPECT_EQ(Read<int32_t>(program, "ax"), 45);
    EXPECT_EQ(Read<int32_t>(program, "by"), 12);
}

// Subscripts of static arrays, strings and array references, and &x:
// programs run on the VM beside Python, the range checks with and without
// bounds checking, and the messages of the subscript rules.
#include "tests/script/compiler/StatementFixture.h"

#include <gtest/gtest.h>

// Storage of three element sizes is filled and summed by functions that run as initialisers of s1,
// s2 and s3, so the results can be read back as int globals once the global constructor has
// returned.
TEST_F(ProgramTest, StaticArrayElementsReadAndWrite)
{
    // The byte array stores the low eight bits: i * 100 gives 0, 100, 200, 44, 144, which sum to
    // 488, and adding b[4] makes s2 632. The doubles are 1.5, 4.5 and 3.0, so s3 is 30, a value
    // with no rounding in it.
    ASSERT_TRUE(Compile("int a[10]; byte b[5]; double d[3];\n"
                        "int squares() { for (int i = 0; i < 10; i++) a[i] = i * i; int t = 0;\n"
                        "  for (int i = 0; i < 10; i++) t += a[i]; return t; }\n"
                        "int bytes() { for (int i = 0; i < 5; i++) b[i] = i * 100; int t = 0;\n"
                        "  for (int i = 0; i < 5; i++) t += b[i]; return t + b[4]; }\n"
                        "int doubles() { d[0] = 1.5; d[1] = d[0] * 3; d[2] = d[1] - d[0]; return d[2] * 10; }\n"
                        "int s1 = squares(); int s2 = bytes(); int s3 = doubles();\n"))
        << FirstError();
    ASSERT_EQ(Run(), 0);
    // The Python program may hold double quotes but no single ones, since PythonOutput wraps it in
    // single quotes for the shell. The % 256 mirrors the byte store.
    EXPECT_EQ(std::to_string(GlobalInt("s1")) + " " + std::to_string(GlobalInt("s2")) + " " +
                  std::to_string(GlobalInt("s3")),
              PythonOutput("b = [i * 100 % 256 for i in range(5)]; "
                           "print(sum(i * i for i in range(10)), sum(b) + b[4], int((1.5 * 3 - 1.5) * 10))"));
}

TEST_F(ProgramTest, StringCharacters)
{
    // Initialisers run in order, so sum is 0 before total() adds to it. Passing the index through
    // a parameter keeps it out of reach of the constant index check.
    ASSERT_TRUE(Compile("string s = \"hello\";\n"
                        "int at(int i) { return s[i]; }\n"
                        "int c0 = at(0); int c4 = at(4); int sum = 0;\n"
                        "int total() { for (int i = 0; i < 5; i++) sum += s[i]; return sum; }\n"
                        "int t = total();\n"))
        << FirstError();
    ASSERT_EQ(Run(), 0);
    // Indexing a Python bytes literal yields integers, matching the character codes the script
    // reads: 104 for h, 111 for o and 532 for the whole word.
    EXPECT_EQ(std::to_string(GlobalInt("c0")) + " " + std::to_string(GlobalInt("c4")) + " " +
                  std::to_string(GlobalInt("t")),
              PythonOutput("s = b\"hello\"; print(s[0], s[4], sum(s))"));
}

TEST_F(ProgramTest, IndexOutOfRangeTrapsAtRunTime)
{
    struct Case {
        const char* source;
        bool traps;
    };
    // The index sits in the global k, so each source compiles and the check is left to the run.
    // The cases lie on both sides of the limits: 3 is the last index of a[4] but one past the end
    // of "abc", and -1 must trap as well.
    for (const Case& c : {
             Case{"int a[4]; int k = 4; int f() { return a[k]; } int r = f();", true},
             {"int a[4]; int k = -1; int f() { return a[k]; } int r = f();", true},
             {"int a[4]; int k = 3; int f() { return a[k]; } int r = f();", false},
             {"string s = \"abc\"; int k = 3; int f() { return s[k]; } int r = f();", true},
             {"string s = \"abc\"; int k = 2; int f() { return s[k]; } int r = f();", false},
         }) {
        ASSERT_TRUE(Compile(c.source)) << c.source << FirstError();
        EXPECT_EQ(Run() != 0, c.traps) << c.source;
    }
}

TEST_F(ProgramTest, RangeChecksFollowTheBoundsMode)
{
    // Only the size of the array differs between f and g, and it selects the instruction:
    // range_iconst for 4 elements, range_ciconst for 20000000.
    ASSERT_TRUE(Compile("int a[4]; byte big[20000000]; int k;\n"
                        "int f() { return a[k]; } int g() { return big[k]; } int h() { return a[2]; }\n"))
        << FirstError();
    std::string listing = ListProgram(rig.program);
    EXPECT_NE(listing.find("range_iconst 4"), std::string::npos) << listing;
    EXPECT_NE(listing.find("range_ciconst"), std::string::npos) << listing;

    // The search is for a substring, so it would also match a range_iconst carrying 20000000, not
    // just an operand of 2.
    EXPECT_EQ(listing.find("range_iconst 2"), std::string::npos) << listing;

    ScriptProgram unchecked(false);
    // The flag belongs to the program that receives the code, so it must be set before Compile
    // generates into it.
    unchecked.boundsChecksOff = true;
    ASSERT_TRUE(Compile("int a[4]; int k; int f() { return a[k]; }", unchecked)) << FirstError();
    std::string plain = ListProgram(unchecked);
    // The bare word covers every range instruction, whatever its suffix. This program is only
    // listed, never run.
    EXPECT_EQ(plain.find("range"), std::string::npos) << plain;
}

TEST_F(ProgramTest, ReportsSubscriptMessages)
{
    struct Case {
        const char* source;
        const char* message;
        int32_t line;
    };
    for (const Case& c : {
             Case{"int a[4];\nint f() { return a[4]; }", "constant array index out of range", 2},
             {"int a[4];\nint f() { return a[-1]; }", "constant array index out of range", 2},
             {"int a[4];\nint f() { return a[1 + 3]; }", "constant array index out of range", 2},
             {"string s;\nvoid f() { s[0] = 'a'; }", "cannot modify string characters", 2},
             {"int x;\nint f() { return x[0]; }", "cannot subscript non-array types", 2},
         }) {
        EXPECT_FALSE(Compile(c.source)) << c.source;
        const CompileMessage* found = FindMessage(c.message);
        // Stops the test here, because the next line dereferences the message.
        ASSERT_NE(found, nullptr) << c.source << " got: " << FirstError();
        EXPECT_EQ(found->line, c.line) << c.source;
    }
}

// A sieve with break, continue, defer and a backward goto, in the fast and
// the checked interpreter loops, beside the same sieve in Python.
TEST_F(ProgramTest, SieveAgreesWithPython)
{
    // Each i from 2 to 199 leaves the body once, by continue or at its end, and the defer must
    // count both: 198 in all. There are 46 primes below 200, so the break at 60 is compiled but
    // not taken. The goto loop stays below 200, inside composite.
    ASSERT_TRUE(Compile("bool composite[200]; int primes[60]; int count; int deferred;\n"
                        "int sieve() {\n"
                        "  for (int i = 2; i < 200; i++) {\n"
                        "    defer deferred++;\n"
                        "    if (composite[i]) continue;\n"
                        "    primes[count] = i; count++;\n"
                        "    if (count == 60) break;\n"
                        "    int j = i * i;\n"
                        "  mark:\n"
                        "    if (j < 200) { composite[j] = true; j += i; goto mark; }\n"
                        "  }\n"
                        "  return count;\n"
                        "}\n"
                        "int n = sieve();\n"))
        << FirstError();
    std::string expected = PythonOutput(
        "c = [False] * 200; p = []\n"
        "for i in range(2, 200):\n"
        "  if c[i]: continue\n"
        "  p.append(i)\n"
        "  for j in range(i * i, 200, i): c[j] = True\n"
        "print(len(p), sum(p), p[-1])");
    for (int32_t mode : {kFastMode, kCheckedMode}) {
        rig.state.runMode = mode;
        // Both modes run the same compiled code, and count, deferred and composite have no
        // initialisers. Without the clearing, the second run would start with count at 46 and
        // reach the break at 60.
        memset(rig.program.data.globals.data, 0, size_t(rig.program.data.globals.count));
        ASSERT_EQ(Run(), 0) << mode;
        int32_t n = GlobalInt("n");
        int32_t sum = 0;
        NamedGlobal* primes = rig.program.data.namedGlobals.FindValue(String::StringFromCStr("primes"));
        ASSERT_NE(primes, nullptr);
        // The offset is in bytes and an int takes four, hence 4 * i. The bound of 60 keeps the
        // reads inside primes even if the script returns a wrong count.
        for (int32_t i = 0; i < n && i < 60; i++) {
            int32_t value;
            memcpy(&value, &rig.program.data.globals[primes->offset + 4 * i], 4);
            sum += value;
        }
        int32_t last;
        memcpy(&last, &rig.program.data.globals[primes->offset + 4 * (n - 1)], 4);
        EXPECT_EQ(std::to_string(n) + " " + std::to_string(sum) + " " + std::to_string(last), expected) << mode;
        EXPECT_EQ(GlobalInt("deferred"), 198) << mode;
    }
}

TEST_F(ProgramTest, ReferenceReturnRules)
{
    struct Case {
        const char* source;
        const char* message;
    };
    // The float case shows that a reference result gets no conversion, though a float could be
    // converted to an int value.
    for (const Case& c : {
             Case{"int& f() { int x = 1; return x; }", "returning address of a local variable"},
             {"int& f(const int& a) { return a; }", "cannot return non-const reference (input is const)"},
             {"float y; int& f() { return y; }", "incompatible types"},
         }) {
        EXPECT_FALSE(Compile(c.source)) << c.source;
        EXPECT_NE(FindMessage(c.message), nullptr) << c.source << " got: " << FirstError();
    }
    // References to globals and through reference parameters are fine.
    ASSERT_TRUE(Compile("int g = 4; int& f() { return g; } int& p(int& a) { return a; } int r = f() + p(g);"))
        << FirstError();
    // f() and p(g) both refer to g, so r is 4 + 4.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(GlobalInt("r"), 8);
}

// &x is an array reference of one element: index 0 reads and writes x,
// index 1 traps; a constant index checks at run time through range.
TEST_F(ProgramTest, ReferenceOfOneElement)
{
    // With k at 0, r[k] and r[0] are both x: the store makes it 5 + 2 = 7, and reading it back
    // through the reference gives 70.
    ASSERT_TRUE(Compile("int x = 5; int k = 0;\n"
                        "int f() { array_view<int> r = &x; r[k] = r[0] + 2; return r[k] * 10; }\n"
                        "int r = f();\n"))
        << FirstError();
    std::string listing = ListProgram(rig.program);
    EXPECT_NE(listing.find("range"), std::string::npos) << listing;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(GlobalInt("x"), 7);
    EXPECT_EQ(GlobalInt("r"), 70);

    // An index of 1 is one past the single element. It comes from a variable, so compilation
    // succeeds and the failure shows only as a nonzero result of Run.
    ASSERT_TRUE(Compile("int x = 5; int k = 1;\n"
                        "int f() { array_view<int> r = &x; return r[k]; }\n"
                        "int r = f();\n"))
        << FirstError();
    EXPECT_NE(Run(), 0);
}

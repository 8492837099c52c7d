// Initializer lists of static arrays as global initialisers: constants go
// straight into the global data, other elements are stored by the global
// constructor; the size of a static array folds; messages of lists.
#include "tests/script/compiler/WholeSourceFixture.h"

class InitListNodesTest : public WholeSourceTest {};

TEST_F(InitListNodesTest, ConstantElementsLandInTheGlobalData)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int a[3] = {1, -2, 3};\nbyte b[4] = {300, 2};\ndouble d[2] = {1, 2.5};\n"
                              "int n = a.size;\nint m = b.length;",
                              program))
        << FirstError();
    int32_t a[3];
    memcpy(a, &program.data.globals[program.data.namedGlobals.FindValue(String::StringFromCStr("a"))->offset], sizeof a);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], -2);
    EXPECT_EQ(a[2], 3);
    uint32_t b = Read<uint32_t>(program, "b");
    EXPECT_EQ(b, 44u + (2u << 8));
    double d[2];
    memcpy(d, &program.data.globals[program.data.namedGlobals.FindValue(String::StringFromCStr("d"))->offset], sizeof d);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 2.5);
    EXPECT_EQ(Read<int32_t>(program, "n"), 3);
    EXPECT_EQ(Read<int32_t>(program, "m"), 4);
    EXPECT_EQ(ListCode(program, program.globalCtorEntry).substr(0, 6), "ret 0\n");
}

TEST_F(InitListNodesTest, ComputedElementsRunInTheGlobalConstructor)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int x = 5;\nint a[3] = {x, x * 2};\nstring t = \"b\";\nstring s[2] = {\"a\", t + t};\n"
                              "long l[2] = {x, 7};",
                              program))
        << FirstError();
    std::string code = ListCode(program, program.globalCtorEntry);
    ASSERT_TRUE(RunGlobalConstructor(program)) << code;
    int32_t offset = program.data.namedGlobals.FindValue(String::StringFromCStr("a"))->offset;
    int32_t a[3];
    memcpy(a, &program.data.globals[offset], sizeof a);
    EXPECT_EQ(a[0], 5);
    EXPECT_EQ(a[1], 10);
    EXPECT_EQ(a[2], 0);
    const String* s = reinterpret_cast<const String*>(
        &program.data.globals[program.data.namedGlobals.FindValue(String::StringFromCStr("s"))->offset]);
    EXPECT_STREQ(s[0].CStr(), "a");
    EXPECT_STREQ(s[1].CStr(), "bb");
    int64_t l[2];
    memcpy(l, &program.data.globals[program.data.namedGlobals.FindValue(String::StringFromCStr("l"))->offset], sizeof l);
    EXPECT_EQ(l[0], 5);
    EXPECT_EQ(l[1], 7);
    // The global destructor releases the strings the list stored.
    EXPECT_TRUE(RunFunction(program, program.globalDtorEntry));
}

TEST_F(InitListNodesTest, ReportsListMessages)
{
    for (const MessageAt& c : {
             MessageAt{"int a[2] = {1, 2, 3};", "too many initializers", 1, 19},
             MessageAt{"int d = {1};", "initializer list invalid for this type", 1, 9},
             MessageAt{"int e[2] = {.x = 1};", "designators not allowed for arrays", 1, 12},
             // A brace literal without a type where no struct is expected.
             MessageAt{"int F(int a) { return a; }\nvoid main() { int x = F({1, 2}); }",
                       "initializer list invalid for this type", 2, 25},
             MessageAt{"void main() { int x; x = {1, 2}; }", "initializer list invalid for this type", 1, 26},
             MessageAt{"int G() { return {1}; }", "initializer list invalid for this type", 1, 18},
             MessageAt{"void V(int a, ...) { }\nvoid main() { V(1, {2}); }", "initializer list invalid for this type",
                       2, 20},
             MessageAt{"void main() { int x; x += {1}; }", "initializer list invalid for this type", 1, 27},
             MessageAt{"struct S { int x; }\nS F() { return {1, 2}; }", "too many initializers", 2, 20},
             // Typed by the parameter of its name, the literal reaches the
             // check of the argument's position.
             MessageAt{"struct V { int x; }\nint F(V a, int k) { return k; }\nvoid main() { F(k: 1, a: {2}); }",
                       "named argument mismatch", 3, 26},
             MessageAt{"struct P<T> { T a; }\nP<int> p = {1, 2};", "too many initializers", 2, 16},
         })
        ExpectCompileMessage(c);
}

// A template instance takes lists as a plain struct with the same members
// does: constant lists of globals land in the global data, a constant
// const local is made once, and a partial list zero-fills. The code for the
// instance and for the plain struct is the same.
TEST_F(InitListNodesTest, TemplateInstancesTakeListsAsPlainStructs)
{
    const char* const body = "P g = {5, 7};\n"
                             "int Use(int k) { const P c = {1, 2}; P part = {k}; P full = {k, k}; P lit = P{k, 3};\n"
                             "  return c.first + part.first + part.second + full.second + lit.second; }\n";
    std::string listings[2];
    int64_t globals[2][2];
    for (int32_t i = 0; i < 2; i++) {
        std::string source = i == 0 ? "struct P { long first; long second; }\n"
                                    : "struct Pair<T> { T first; T second; }\ntypedef Pair<long> P;\n";
        source += body;
        ScriptProgram program(false);
        ASSERT_TRUE(CompileSource(source, program)) << source << Errors();
        memcpy(globals[i], &program.data.globals[program.data.namedGlobals.FindValue(String::StringFromCStr("g"))->offset],
               sizeof globals[i]);
        EXPECT_EQ(ListCode(program, program.globalCtorEntry).substr(0, 6), "ret 0\n") << source;
        const FunctionRecord* use = program.FindFunction(String::StringFromCStr("Use"));
        ASSERT_NE(use, nullptr);
        listings[i] = ListCode(program, use->entry);
        listings[i] = listings[i].substr(0, listings[i].find("ret "));
    }
    EXPECT_EQ(globals[1][0], 5);
    EXPECT_EQ(globals[1][1], 7);
    EXPECT_EQ(listings[1], listings[0]);
}

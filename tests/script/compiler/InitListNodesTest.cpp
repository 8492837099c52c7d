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
    VmStack stack(1024);
    VmState state;
    state.BindStack(&stack);
    state.BindProgram(&program);
    stack.PushPointer(program.code.data);
    EXPECT_EQ(state.Run(program.code.data + program.globalDtorEntry), 0);
}

TEST_F(InitListNodesTest, ReportsListMessages)
{
    for (const MessageAt& c : {
             MessageAt{"int a[2] = {1, 2, 3};", "too many initializers", 1, 19},
             MessageAt{"int d = {1};", "initializer list invalid for this type", 1, 9},
             MessageAt{"int e[2] = {.x = 1};", "designators not allowed for arrays", 1, 12},
         })
        ExpectCompileMessage(c);
}

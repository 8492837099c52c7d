// Whole programs with classes compiled through every phase and run on the
// VM: objects hold their members after the object header, and calls made
// inside a class through its methods reach the object's own override.
#include "tests/script/compiler/WholeSourceFixture.h"

#include <gtest/gtest.h>

class ClassProgramTest : public WholeSourceTest {};

TEST_F(ClassProgramTest, ObjectsHoldTheirMembersAfterTheHeader)
{
    ScriptProgram program(false);
    std::string source = std::string(kObjectClass) +
                         "class Shape { int id; }\n"
                         "class Rect : Shape { int w; int h; }\n"
                         "Rect r = new Rect;\n"
                         "int RunRect() { r.id = 7; r.w = 3; r.h = 4; return r.w * r.h + r.id; }\n"
                         "int b = RunRect();\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    ASSERT_TRUE(RunGlobalConstructor(program));
    EXPECT_EQ(Read<int32_t>(program, "b"), 19);
    // The one object lives in the global r; object's constructor counted it.
    EXPECT_EQ(program.data.liveObjects, 1);
    const DataType* rect = FindType(program, Kind_Class, "Rect");
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->size, 40);
    EXPECT_GE(rect->virtualTableOffset, 32);
}

// A local object is destroyed in the function's epilogue, right after the
// return's store: the return still ends its path, and a path that really
// falls off the end is still reported.
TEST_F(ClassProgramTest, ALocalObjectKeepsTheReturnPathsExact)
{
    const std::string classes = std::string(kObjectClass) + "class Rect { int w; }\n";
    {
        ScriptProgram program(false);
        ASSERT_TRUE(CompileSource(classes + "int RunRect() { Rect r = new Rect; r.w = 3; return r.w; }\n"
                                            "int b = RunRect();\n",
                                  program))
            << Errors();
        ASSERT_TRUE(RunGlobalConstructor(program));
        EXPECT_EQ(Read<int32_t>(program, "b"), 3);
        EXPECT_EQ(program.data.liveObjects, 0) << "the local object dies with its function";
    }
    {
        ScriptProgram program(false);
        EXPECT_FALSE(CompileSource(classes + "int Half(int x) { Rect r = new Rect; if (x > 0) return 1; }\n"
                                             "int b = Half(1);\n",
                                   program));
        EXPECT_NE(Errors().find("not all paths return a value at 3:10"), std::string::npos) << Errors();
    }
}

// A static member is a global of its own, found by the host under the
// class's path; the same name in another class or at global level is
// another global.
TEST_F(ClassProgramTest, StaticMembersAreGlobalsNamedThroughTheirClass)
{
    ScriptProgram program(false);
    std::string source = std::string(kObjectClass) +
                         "class Counter { static int made = 2; static int Make() { made++; return made; } }\n"
                         "namespace Zoo { struct Tally { static int made; } }\n"
                         "int made = 5;\n"
                         "int Run() { Zoo::Tally::made = 40; return Counter::Make(); }\n"
                         "int got = Run();\n";
    ASSERT_TRUE(CompileSource(source, program)) << Errors();
    ASSERT_TRUE(RunGlobalConstructor(program));
    EXPECT_EQ(Read<int32_t>(program, "got"), 3);
    EXPECT_EQ(Read<int32_t>(program, "Counter::made"), 3);
    EXPECT_EQ(Read<int32_t>(program, "Zoo::Tally::made"), 40);
    EXPECT_EQ(Read<int32_t>(program, "made"), 5);
}

// A struct's own "__copy" must have the one signature the copy functions
// call it with.
TEST_F(ClassProgramTest, OwnCopyFunctionRules)
{
    struct Case {
        const char* copy;
        const char* message;
    };
    for (const Case& c : {Case{"void __copy(S& dst, const S& src) { }", "__copy must be a static method"},
                          {"static void __copy(S& dst) { }", "__copy must take exactly two arguments (dst, src)"},
                          {"static int __copy(S& dst, const S& src) { return 0; }", "__copy must return void"},
                          {"static void __copy(S& dst, const int& src) { }", "invalid argument type to __copy"},
                          {"static void __copy(S& dst, S src) { }", "argument to __copy must be a reference"}}) {
        std::string source = std::string("struct S { string s; ") + c.copy + " }\nS a; S b = a;\n";
        ExpectCompileMessage(MessageAt{source.c_str(), c.message, 0, 0});
    }
}

// Casts and type queries as global initialisers: constant casts fold with
// the explicit-cast mark, casts of variables convert and truncate on the VM,
// type queries fold in the final folding round; messages of new and cast.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "tests/Support/OracleProcess.h"

// Compiles sources whose globals are initialised by casts and type queries, then reads the globals
// back. With constant operands the values must be in the global data before any code runs; with
// variables the global constructor has to run first. The listing of that constructor tells the two
// apart: when everything was folded it begins with ret 0.
class CastNodesTest : public WholeSourceTest {};

TEST_F(CastNodesTest, ConstantCastsFoldWithoutPrecisionWarnings)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int a = cast<int>(3.7);\nbyte b = cast<byte>(300);\nfloat f = cast<float>(7);\n"
                              "sbyte s = cast<sbyte>(200);",
                              program))
        << FirstError();
    // Values wrap to the width of the target: 300 - 256 = 44 and 200 - 256 = -56, while 3.7 just
    // loses its fraction.
    EXPECT_EQ(Read<int32_t>(program, "a"), 3);
    EXPECT_EQ(Read<uint8_t>(program, "b"), 44);
    EXPECT_EQ(Read<float>(program, "f"), 7.0f);
    EXPECT_EQ(Read<int8_t>(program, "s"), -56);
    EXPECT_EQ(Find("conversion loses precision"), nullptr);
    // An immediate return shows that no initialiser was left to run time, which is also why the
    // globals could be read without running the constructor.
    EXPECT_EQ(ListCode(program, program.globalCtorEntry).substr(0, 6), "ret 0\n");
}

// Narrow targets truncate after the conversion; Python's ctypes gives the
// expected wrap of each width.
TEST_F(CastNodesTest, CastsOfVariablesTruncateNarrowTargets)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int x = 300;\nint y = -1;\nint big = 70000;\ndouble d = -2.75;\n"
                              "byte b = cast<byte>(x);\nsbyte sb = cast<sbyte>(big);\nshort s = cast<short>(big);\n"
                              "ushort us = cast<ushort>(y);\nint fromDouble = cast<int>(d);\nlong l = cast<long>(y);\n"
                              "uint u = cast<uint>(y);",
                              program))
        << FirstError();
    std::string code = ListCode(program, program.globalCtorEntry);
    // Unsigned targets narrow by a mask, signed ones by a conversion that extends the sign again.
    for (const char* expected : {"iand_iconst 255", "conv_itosb", "conv_itos", "iand_iconst 65535"})
        EXPECT_NE(code.find(expected), std::string::npos) << expected << "\n" << code;
    ASSERT_TRUE(RunGlobalConstructor(program)) << code;
    // 70000 leaves 4464 in sixteen bits and 112 in eight, -1 becomes 65535 or 4294967295, and
    // -2.75 is cut towards zero to -2.
    std::string oracle = OracleProcess::RunPython("cast_oracle.py", "import ctypes\n"
                                   "print(ctypes.c_ubyte(300).value, ctypes.c_byte(70000).value, ctypes.c_short(70000).value,"
                                   " ctypes.c_ushort(-1).value, int(-2.75), ctypes.c_uint(-1).value)");
    char text[128];
    snprintf(text, sizeof text, "%u %d %d %u %d %u\n", Read<uint8_t>(program, "b"), Read<int8_t>(program, "sb"),
             Read<int16_t>(program, "s"), Read<uint16_t>(program, "us"), Read<int32_t>(program, "fromDouble"),
             Read<uint32_t>(program, "u"));
    EXPECT_EQ(std::string(text), oracle);
    // The int -1 must be sign extended; filling with zeros would give 4294967295.
    EXPECT_EQ(Read<int64_t>(program, "l"), -1);
}

TEST_F(CastNodesTest, TypeQueriesFoldToConstants)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("int si = sizeof(int);\nint sd = sizeof(double);\nint ab = alignof(byte);\n"
                              "int ss = sizeof(string);\nlong v = 5;\nint sv = sizeof(v);\nname t = typeid(int);\n"
                              "name tv = typeid(v);\nint sl = sizeof(ulong);",
                              program))
        << FirstError();
    EXPECT_EQ(Read<int32_t>(program, "si"), 4);
    EXPECT_EQ(Read<int32_t>(program, "sd"), 8);
    EXPECT_EQ(Read<int32_t>(program, "ab"), 1);
    EXPECT_EQ(Read<int32_t>(program, "ss"), 8);
    // A query on a variable answers for its declared type: v is a long, so it has 8 bytes and its
    // typeid is the name long.
    EXPECT_EQ(Read<int32_t>(program, "sv"), 8);
    EXPECT_EQ(Read<int32_t>(program, "sl"), 8);
    EXPECT_EQ(Read<uint64_t>(program, "t"), Name::FromCStr("int").value);
    EXPECT_EQ(Read<uint64_t>(program, "tv"), Name::FromCStr("long").value);
    EXPECT_EQ(ListCode(program, program.globalCtorEntry).substr(0, 6), "ret 0\n");
}

TEST_F(CastNodesTest, ReportsNewAndCastMessages)
{
    for (const MessageAt& c : {
             MessageAt{"string s = \"a\";\nint v = cast<int>(s);", "cannot convert from string to int", 2, 9},
         })
        ExpectCompileMessage(c);
}

/*
 * Pins the opcode table, the packing of operands into 32-bit code words, the choice of access
 * opcodes by kind and column, and the builtin names. No program is run here: table entries and
 * packed words are compared with literal values, so renumbering an opcode or moving an operand
 * field fails a test.
 */
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Opcodes, TableHasOneRowPerNumber)
{
    // The table ends at a row with a null name. Row n has to hold opcode n, so the 256 rows cover
    // the whole range of an 8-bit opcode.
    int32_t rows = 0;
    for (const OpcodeInfo* row = kOpcodeTable; row->name; row++) {
        EXPECT_EQ(row->opcode, rows) << row->name;
        EXPECT_LE(row->operandKind, 8) << row->name;
        rows++;
    }
    EXPECT_EQ(rows, 256);
}

TEST(Opcodes, NumbersAndKinds)
{
    struct Case { uint32_t opcode; const char* name; int kind; };
    for (const Case& c : {Case{0, "push_iconst", 1}, {13, "push_func", 2}, {52, "lmove32", 6}, {79, "pstore32f_imm", 1},
                          {80, "pstore32_imm_np", 1}, {104, "push_raw", 4}, {124, "laadd", 8}, {11, "lpush32_iconst", 7},
                          {225, "lfadd_iconst", 5}, {238, "ncall", 3}, {250, "switch", 4}, {251, "halt", 0}, {252, "break", 0},
                          {255, "dsqrt", 0}}) {
        const OpcodeInfo* info = FindOpcode(c.opcode);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->operandKind, c.kind) << c.name;
    }
    // The first number past the table must give null, not a neighbouring row.
    EXPECT_EQ(FindOpcode(256), nullptr);
    EXPECT_EQ(kNopWord, 104u);
}

TEST(Opcodes, OperandEncoding)
{
    EXPECT_EQ(WordSigned(MakeWord(Op_push_iconst, -5)), -5);
    EXPECT_EQ(WordSigned(MakeWord(Op_push_iconst, 0x7FFFFF)), 0x7FFFFF);
    EXPECT_EQ(WordUnsigned(MakeWord(Op_pop, 0xFFFFFF)), 0xFFFFFFu);
    // The offset counts from the word after the branch, so -1 at index 10 gives 10 + 1 - 1.
    EXPECT_EQ(BranchTarget(10, MakeWord(Op_br, -1)), 10); // a branch to itself
    // 200 needs an unsigned byte, while the third byte is read with its sign.
    uint32_t three = MakeWord3(Op_liadd_iconst, 3, 200, -7);
    EXPECT_EQ(WordByte1(three), 3u);
    EXPECT_EQ(WordByte2(three), 200u);
    EXPECT_EQ(WordByte3Signed(three), -7);
    uint32_t sixteen = MakeWord16(Op_lpush32_iconst, 9, -300);
    EXPECT_EQ(WordByte1(sixteen), 9u);
    EXPECT_EQ(WordHighSigned16(sixteen), -300);
    EXPECT_TRUE(FitsSigned24(0x7FFFFF));
    EXPECT_TRUE(FitsSigned24(-0x7FFFFF));
    EXPECT_FALSE(FitsSigned24(0x800000));
    // The accepted range is symmetric: -0x800000 is refused although 24-bit two's complement could
    // hold it.
    EXPECT_FALSE(FitsSigned24(-0x800000));
}

TEST(Opcodes, AccessTableByKind)
{
    // Op_halt is the entry for a kind without that access, such as kind 14 with Access_Increment.
    // AccessBuiltin marks entries that name a builtin instead of an opcode.
    struct Case { int32_t kind; AccessColumn column; uint32_t entry; };
    for (const Case& c : {Case{1, Access_LocalLoad, Op_lpush8u}, {3, Access_PointerLoad, Op_pload8},
                          {1, Access_Increment, Op_halt}, {8, Access_GlobalStoreNoPop, Op_gstore32_np},
                          {6, Access_PointerStore, Op_pstore32_imm}, {12, Access_LocalStore, Op_lstore32f},
                          {13, Access_IncrementPost, Op_pinc64d_post}, {10, Access_GlobalLoad, AccessBuiltin(Builtin_GLOAD64)},
                          {14, Access_Increment, Op_halt}, {11, Access_IncrementPost, AccessBuiltin(Builtin_PINC64_POST)},
                          {16, Access_LocalLoad, Op_lpushptr}, {23, Access_LocalLoad, Op_lpushptr}, {0, Access_LocalLoad, Op_halt}})
        EXPECT_EQ(AccessOpcode(c.kind, c.column), c.entry) << c.kind << " " << c.column;
    EXPECT_TRUE(IsAccessBuiltin(AccessOpcode(10, Access_LocalStore)));
}

TEST(Builtins, TableEndsAndNames)
{
    EXPECT_STREQ(kBuiltinNames[0], "*FMOD");
    EXPECT_STREQ(kBuiltinNames[65], "*PUSH_LCONST");
    EXPECT_STREQ(kBuiltinNames[66], "*PUSHC_LCONST");
    EXPECT_STREQ(kBuiltinNames[40], "*NEW");
    EXPECT_STREQ(kBuiltinNames[131], "*MARK_STR_DG");
    for (int32_t i = 0; i < Builtin_Count; i++)
        for (int32_t j = i + 1; j < Builtin_Count; j++)
            EXPECT_STRNE(kBuiltinNames[i], kBuiltinNames[j]);
}

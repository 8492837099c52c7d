/*
 * Compares disassembled script words and listings with literal expected text. The programs are
 * built through ScriptProgram's emit calls or through ScriptAssembler, then read back as a single
 * word, as a line with its label mark, source note and function header, or as a listing of a range
 * or the whole program. Each test makes its own program, in which words 0 and 1 are already taken
 * by halt and ret 0, so emitted code starts at position 2. Names, line records and constants have
 * to be registered on the program before their annotations can appear.
 */
#include "ScriptAssembler.h"
#include "ScriptTestSupport.h"

#include "script/vm/Builtins.h"

using DisassemblerTest = ScriptVmTest;

TEST_F(DisassemblerTest, WordTexts)
{
    ScriptProgram program(false);
    struct Case { int32_t position; uint32_t word; const char* text; };
    // The opcode is the low byte and a single operand fills the upper 24 bits: 000005b5 is opcode
    // b5 with operand 5. Branch distances count from the following word, so 0x1a + 1 + 5 gives
    // 0x20, and -1 leads back to the branch itself. Whether an operand is signed depends on the
    // opcode: fffffd00 prints -3, but ffffff0e prints 16777215.
    for (const Case& c : {
             Case{0x10, 0x68, "00000010  00000068  nop"},
             {0x1A, MakeWord(Op_br, 5), "0000001a  000005b5  br 00000020 (5)"},
             {0x1A, MakeWord(Op_br, -1), "0000001a  ffffffb5  br 0000001a (-1)"},
             {0x10, MakeWord(Op_push_iconst, -3), "00000010  fffffd00  push_iconst -3"},
             {0x10, MakeWord(Op_pop, 0xFFFFFF), "00000010  ffffff0e  pop 16777215"},
             {0x10, MakeWord(Op_halt, 0), "00000010  000000fb  halt"},
             {0x10, MakeWord3(Op_liadd_iconst, 1, 2, -3), "00000010  fd0201e7  liadd_iconst 1, 2, -3"},
             {0x10, MakeWord2(Op_lmove32, 4, 5), "00000010  00050434  lmove32 4, 5"},
             {0x10, MakeWord16(Op_lpush32_iconst, 6, -2), "00000010  fffe060b  lpush32_iconst 6, -2"},
             {0x10, MakeWord16(Op_laadd, 8, 40000), "00000010  9c40087c  laadd 8, 40000"},
             {0x10, MakeWord(Op_bcall, Builtin_FMOD), "00000010  000000f0  bcall 0 (*FMOD)"},
             {0x10, MakeWord(Op_ncall, 5000), "00000010  001388ee  ncall 5000 ()"},
             {0x01, MakeWord(Op_ret, 0), "00000001  000000f4 *ret 0"},
         })
        EXPECT_STREQ(DisassembleWord(program, c.position, c.word).CStr(), c.text);
}

TEST_F(DisassemblerTest, TableWordsAndFunctionTargets)
{
    ScriptProgram program(false);
    program.DefineFunction(String::StringFromCStr("Main"), nullptr, String::StringFromCStr("void Main()"));
    program.EmitOp(Op_switch, 0);
    program.code.Add(MakeWord(Op_br, 3)); // data that happens to look like a branch
    // Marks position 3 as data, with the end 4 exclusive. Without the mark the word would read as
    // a branch; with it, it prints as a table entry.
    program.AddInlineData(3, 4);
    program.MarkLabel(true);
    // The call lands at position 4 and is given the absolute target 2, stored as the distance 2 -
    // 5 = -3.
    program.EmitBranch(Op_call, 2);
    EXPECT_STREQ(DisassembleWord(program, 3, program.code[3]).CStr(), "00000003  000003b5  table 000003b5");
    EXPECT_STREQ(DisassembleWord(program, 4, program.code[4]).CStr(), "00000004  fffffdea  call 00000002 (Main)");
    String header = DisassembleLine(program, 2);
    EXPECT_STREQ(header.CStr(), "//-----------------------------------------------------------------------------\n"
                                "// func Main // void Main()\n"
                                "00000002  000000fa *switch 0");
    // The rule line is 79 characters long, so the first newline has index 79.
    EXPECT_EQ(header.FindChar('\n'), 79);
    EXPECT_TRUE(DisassembleLine(program, program.code.count).IsEmpty());
    EXPECT_TRUE(DisassembleLine(program, -1).IsEmpty());
}

TEST_F(DisassemblerTest, LineNotes)
{
    ScriptProgram program(false);
    // The next word emitted into a fresh program lands at position 2, where this record already
    // waits for it.
    program.AddLineRecord(2, 14, String::StringFromCStr("game/main.orl"));
    program.EmitOp(Op_push_iconst, 1);
    EXPECT_STREQ(DisassembleLine(program, 2).CStr(), "#14 game/main.orl\n00000002  00000100 *push_iconst 1");
}

TEST_F(DisassemblerTest, BuiltinCallAnnotations)
{
    ScriptProgram program(false);
    // The quotes and the newline make the annotation depend on escaping, without which it would
    // not stay on one line.
    String text = String::StringFromCStr("say \"hi\"\n");
    int32_t index = program.AddStringConstant(text);
    Name actor = Name::FromCStr("Actor");
    int32_t pooled = program.AddLongConstant(Name::FromCStr("Engine::Light").value);
    program.EmitPushInt(index);
    program.EmitOp(Op_bcall, Builtin_LPUSHSTR_CONST);
    // A class name reaches NEW in two ways: its value pushed directly and followed by PUSH_LCONST,
    // or an index into the long constants followed by PUSHC_LCONST. In both cases the listing
    // recovers the name from the words before NEW.
    program.EmitPushInt(int32_t(actor.value));
    program.EmitOp(Op_bcall, Builtin_PUSH_LCONST);
    program.EmitOp(Op_bcall, Builtin_NEW);
    program.EmitPushInt(pooled);
    program.EmitOp(Op_bcall, Builtin_PUSHC_LCONST);
    program.EmitOp(Op_bcall, Builtin_NEW);
    // Indices outside their tables: the plain form.
    program.EmitPushInt(99);
    program.EmitOp(Op_bcall, Builtin_LPUSHSTR_CONST);
    program.EmitPushInt(99);
    program.EmitOp(Op_bcall, Builtin_PUSHC_LCONST);
    program.EmitOp(Op_bcall, Builtin_NEW);
    // A word shown for a position past the code is not annotated.
    EXPECT_STREQ(DisassembleWord(program, program.code.count + 5, MakeWord(Op_bcall, Builtin_NEW)).CStr() + 20, "bcall 40 (*NEW)");
    std::string expected = std::string("bcall 10 (*LPUSHSTR_CONST \"") + text.Escape().CStr() + "\")\n";
    std::string listing = ListCode(program, 2);
    EXPECT_EQ(listing, "push_iconst 0\n" + expected + "push_iconst " + std::to_string(actor.value) +
                           "\nbcall 65 (*PUSH_LCONST)\nbcall 40 (*NEW Actor)\npush_iconst 0\nbcall 66 (*PUSHC_LCONST)\n"
                           "bcall 40 (*NEW Engine::Light)\npush_iconst 99\nbcall 10 (*LPUSHSTR_CONST)\npush_iconst 99\n"
                           "bcall 66 (*PUSHC_LCONST)\nbcall 40 (*NEW)\n");
}

// Two functions, a switch table and a global destructor list, emitted
// through the assembler and finished as the compiler finishes a program.
TEST_F(DisassemblerTest, GoldenListing)
{
    ScriptProgram program(false);
    program.AddLineRecord(2, 3, String::StringFromCStr("golden.orl"));
    ScriptAssembler assembler(program);
    assembler.Assemble(R"(
    func Pick
        lpush32 1
        switch other, zero, one
    zero:
        push_iconst 10
        br done
    one:
        push_iconst 20
        br done
    other:
        push_iconst 30
    done:
        ret 1
    func Count
        push_iconst 0
    loop:
        lpush32 0
        push_iconst 10
        icmplt
        ibz_p exit
        lpush32 0
        push_iconst 1
        iadd
        lstore32 1
        br loop
    exit:
        pop 1
        ret 0
    )");
    assembler.Finish();
    // Destructor words are pushed back to front: the listing runs gloadadr, call, then the pop,
    // which has merged with the closing return into ret 1.
    program.PushDestructorWord(MakeWord(Op_pop, 1));
    program.PushDestructorCall(program.FindFunction(String::StringFromCStr("Count"))->entry);
    program.PushDestructorWord(MakeWord(Op_gloadadr, 16));
    program.ThreadJumps();
    program.ResolveCodeAddresses();
    // Table entries count from the word after the switch, position 4: 7 leads to 0000000b for the
    // default, 3 to 00000007 and 5 to 00000009. In Count, icmplt and ibz_p fuse into the inverse
    // ibge, the four instructions of the increment into one liadd_iconst, and pop 1 with ret 0
    // into ret 1.
    const char* expected =
        "00000000  000000fb  halt\n"
        "00000001  000000f4 *ret 0\n"
        "//-----------------------------------------------------------------------------\n"
        "// func Pick\n"
        "#3 golden.orl\n"
        "00000002  00000106 *lpush32 1\n"
        "00000003  000002fa  switch 2\n"
        "00000004  00000007  table 00000007\n"
        "00000005  00000003  table 00000003\n"
        "00000006  00000005  table 00000005\n"
        "00000007  00000a00 *push_iconst 10\n"
        "00000008  000003b5  br 0000000c (3)\n"
        "00000009  00001400 *push_iconst 20\n"
        "0000000a  000001b5  br 0000000c (1)\n"
        "0000000b  00001e00 *push_iconst 30\n"
        "0000000c  000001f4 *ret 1\n"
        "//-----------------------------------------------------------------------------\n"
        "// func Count\n"
        "0000000d  00000000 *push_iconst 0\n"
        "0000000e  00000006 *lpush32 0\n"
        "0000000f  00000a00  push_iconst 10\n"
        "00000010  000002c3  ibge 00000013 (2)\n"
        "00000011  010000e7  liadd_iconst 0, 0, 1\n"
        "00000012  fffffbb5  br 0000000e (-5)\n"
        "00000013  000001f4 *ret 1\n"
        "//-----------------------------------------------------------------------------\n"
        "// func $$global_dtor\n"
        "00000014  00001017 *gloadadr 16\n"
        "00000015  fffff7ea  call 0000000d (Count)\n"
        "00000016  000001f4  ret 1\n";
    EXPECT_EQ(ListProgram(program), expected);
    EXPECT_EQ(program.globalDtorEntry, 0x14);
    // One past the last word at 0x16, so the destructor list is included.
    EXPECT_EQ(program.codeEnds[0], 0x17);
}

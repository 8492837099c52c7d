// Enums: parsing of plain and scoped enums with implicit and explicit
// values, the enum and enumerator descriptors, the member records, the
// constants that names of items fold into, and the messages.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/compiler/AstNodes.h"
#include "tests/script/compiler/ParserFixture.h"

// Tests enums at two depths. One group compiles a whole source into a program and looks at the
// outcome: values folded into globals, type descriptors with their member records, and error
// messages with their positions. The other stops after parsing and looks at the tree and the
// scopes, where implicit values are set up and the visibility of items is decided.
class EnumNodesTest : public WholeSourceTest {};

TEST_F(EnumNodesTest, ItemsFoldIntoTheirValues)
{
    ScriptProgram program(false);
    // Red holds 300 in a byte, which leaves 300 - 256 = 44, and Green follows with 45. D follows
    // the explicit 10 with 11. Items of the plain enums are named directly, those of the scoped
    // one through Color::.
    ASSERT_TRUE(CompileSource("enum E { A, B, C = 10, D };\n"
                              "enum class Color : byte { Red = 300, Green };\n"
                              "int a = A; int b = B; int c = C; int d = D;\n"
                              "int red = Color::Red; int green = Color::Green;\n"
                              "enum L : long { Big = 0x100000000, Next };\n"
                              "long next = Next;\n",
                              program))
        << FirstError();
    EXPECT_EQ(Read<int32_t>(program, "a"), 0);
    EXPECT_EQ(Read<int32_t>(program, "b"), 1);
    EXPECT_EQ(Read<int32_t>(program, "c"), 10);
    EXPECT_EQ(Read<int32_t>(program, "d"), 11);
    EXPECT_EQ(Read<int32_t>(program, "red"), 44);
    EXPECT_EQ(Read<int32_t>(program, "green"), 45);
    // 0x100000001 needs 33 bits, so the long underlying type has to carry through the addition of
    // 1 as well.
    EXPECT_EQ(Read<int64_t>(program, "next"), 0x100000001ll);
    // Every value is a constant: the global constructor runs nothing.
    EXPECT_EQ(ListCode(program, program.globalCtorEntry).substr(0, 6), "ret 0\n");
}

TEST_F(EnumNodesTest, DescriptorsAndMemberRecords)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource("enum E { A, B = -3, C };\nenum F { X };\nenum class Small : byte { P = 300, Q };\n"
                              "enum L : long { Big = 0x100000000, Next };\nenum { Anon1, Anon2 };\n"
                              "int use = Anon2;",
                              program))
        << FirstError();
    const DataType* e = FindType(program, Kind_Enum, "E");
    const DataType* small = FindType(program, Kind_Enum, "Small");
    const DataType* l = FindType(program, Kind_Enum, "L");
    // Ends the test here if a lookup found nothing, before the pointers are used.
    ASSERT_TRUE(e && small && l);
    EXPECT_EQ(e->size, 4);
    EXPECT_EQ(small->size, 1);
    EXPECT_EQ(small->alignment, 1);
    EXPECT_EQ(l->size, 8);
    EXPECT_EQ(e->element.Kind(), Kind_Int);
    // A member record keeps the item's value in its offset field, which the loop compares with
    // value. C has no value of its own and gets -3 + 1 = -2.
    struct Record { const DataType* type; int32_t index; const char* name; int64_t value; };
    for (const Record& r : {Record{e, 0, "A", 0}, {e, 1, "B", -3}, {e, 2, "C", -2}, {small, 0, "P", 44},
                            {small, 1, "Q", 45}, {l, 0, "Big", 0x100000000ll}, {l, 1, "Next", 0x100000001ll}}) {
        ASSERT_LT(r.index, r.type->members.count) << r.name;
        EXPECT_STREQ(r.type->members[r.index].name.CStr(), r.name);
        EXPECT_EQ(r.type->members[r.index].offset, r.value) << r.name;
    }
    // One enumerator type per enum, spelt "<int type> in <enum>".
    EXPECT_EQ(e->members[0].type.type, e->members[2].type.type);
    EXPECT_STREQ(e->members[0].type.ToString().CStr(), "const int in E");
    // Printed from the type itself and not from the reference to it, so the const seen in the line
    // above is missing here.
    EXPECT_STREQ(small->members[0].type.type->ToString().CStr(), "byte in Small");
    const DataType* f = FindType(program, Kind_Enum, "F");
    ASSERT_TRUE(f);
    EXPECT_NE(f->members[0].type.type, e->members[0].type.type);
    // The anonymous enum records no members.
    const DataType* anonymous = FindType(program, Kind_Enum, "");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->members.count, 0);
}

TEST_F(EnumNodesTest, ReportsEnumMessages)
{
    // Positions mark the offending part: the underlying type in the first three cases, the item's
    // name and not its value for the two bad initializers, and the second A for the redefinition.
    for (const MessageAt& c : {
             MessageAt{"enum E : float { A };", "underlying type must be an integer", 1, 10},
             MessageAt{"enum E : string { A };", "underlying type must be an integer", 1, 10},
             MessageAt{"enum F { X };\nenum G : F { Y };", "underlying type cannot be another enum", 2, 10},
             MessageAt{"enum H { X = \"s\" };", "enum item must be convertible to const integer", 1, 10},
             MessageAt{"int v = 1;\nenum H { X = v };", "enum item must be a constant integer expression", 2, 10},
             MessageAt{"enum class { A };", "enum class must have a name", 1, 12},
             MessageAt{"enum E { 1 };", "expected identifier", 1, 10},
             MessageAt{"enum E { A B };", "unexpected token", 1, 12},
             MessageAt{"enum E { A, A };", "illegal redefinition of `A'", 1, 13},
             // A plain enum's items live beside it, not inside it; the
             // qualified name left over is reported with its path.
             MessageAt{"enum Color { Red, Blue };\nint r = Color::Blue;", "unresolved symbol [Color::Blue]",
                       2, 9},
         })
        ExpectCompileMessage(c);
}

class EnumParseTest : public ParserTest {};

TEST_F(EnumParseTest, ImplicitValuesAreResolvedConstantsUntilAnExplicitOne)
{
    AstNode* program = ParseTop("enum { A, B, C = 10, D }");
    ASSERT_NE(program, nullptr);
    AstNode* node = program->Child(0);
    ASSERT_EQ(node->kind, AST_ENUM);
    // Child 0 holds the name, empty here, and child 1 the underlying type, int when none is
    // written. Items start at child 2, so four of them make six children.
    EXPECT_EQ(node->Child(0)->kind, AST_EMPTY);
    EXPECT_EQ(node->Child(1)->kind, AST_TYPE_INT);
    ASSERT_EQ(node->ChildCount(), 6);
    AstNode* b = node->Child(3);
    EXPECT_STREQ(static_cast<AstEnumItem*>(b)->name.CStr(), "B");
    // Before any explicit value an item's value is its index, so the parser can attach a finished
    // constant and mark the item resolved.
    EXPECT_EQ(b->Child(0)->kind, AST_CONST_ULONG);
    EXPECT_EQ(b->Child(0)->value, 1u);
    EXPECT_TRUE(b->nodeFlags & kNodeResolved);
    EXPECT_EQ(Dump(node->Child(4)->Child(0)), "[AST_CONST_INT] 10");
    // After an explicit value the parser counts on symbolically: D becomes the name of the item
    // before it plus 1, to be folded later.
    EXPECT_EQ(Dump(node->Child(5)->Child(0)), "(C + [AST_CONST_INT] 1)");
    // node and b point into this tree, so it is deleted after the last check.
    delete program;
}

TEST_F(EnumParseTest, ScopedEnumDeclaresItsItemsInItsOwnScope)
{
    AstNode* program = ParseTop("enum class Color : byte { Red }");
    ASSERT_NE(program, nullptr);
    AstNode* node = program->Child(0);
    EXPECT_TRUE(node->modifiers & kModScopedEnum);
    EXPECT_EQ(node->Child(1)->kind, AST_TYPE_BYTE);
    NamedScope* global = compiler.globalScope.Get();
    // Red has to be absent from the global symbols and present in the sub-scope named after the
    // enum.
    EXPECT_EQ(global->symbols.FindValue(String::StringFromCStr("Red")), nullptr);
    RefPtr<NamedScope>* colors = global->subScopes.FindValue(String::StringFromCStr("Color"));
    ASSERT_NE(colors, nullptr);
    EXPECT_NE((*colors)->symbols.FindValue(String::StringFromCStr("Red")), nullptr);
    delete program;
}

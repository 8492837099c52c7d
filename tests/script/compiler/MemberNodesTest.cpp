// Member access on strings and arrays, `this` outside of classes, and the
// code of a dynamic `new`: listings and messages.
#include "tests/script/compiler/ExpressionFixture.h"

class MemberNodesTest : public ExpressionTest {
protected:
    void SetUp() override
    {
        ExpressionTest::SetUp();
        compiler.CopyBuiltinScopes(context);
    }

    // A global dynamic array of ints.
    AstNode* ArrayGlobal(const char* name)
    {
        // Global builds an int declaration, so its type, child 0 of the parent node, is swapped
        // for a dynamic array of int. The detached type node no longer has a parent and is deleted
        // here.
        AstNode* declaration = Global(name, AST_TYPE_INT);
        AstNode* type = new AstTypeDynamicArray();
        type->AddChild(NewTypeNode(AST_TYPE_INT, SourcePosition()));
        delete declaration->parent->DetachChild(0);
        declaration->parent->SetChild(0, type);
        // An array record takes more room than the int that Global reserved. With list at 64,
        // these 8 extra bytes put the next global at 80, the address that gstore32 uses in the
        // listing below.
        nextGlobal += 8;
        return declaration;
    }
};

TEST_F(MemberNodesTest, NativePropertyLoadsItsIntAndWarnsWhenDiscarded)
{
    ArrayGlobal("list");
    AstNode* r = Global("r", AST_TYPE_INT);
    std::string listing = Generate(Statement("r = list.size"));
    EXPECT_EQ(listing, "gloadadr 64\npload32_imm 8\ngstore32 80\n") << listing;
    EXPECT_TRUE(messages.empty()) << messages[0].text;
    // size lives 8 bytes into the array record.
    int32_t count = 5;
    memcpy(rig.Globals() + 64 + 8, &count, 4);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadGlobal(r), 5u);

    // The second statement is compiled from a clean state, so list is declared again and
    // messages[0] belongs to the discarded read. Column 5 is the dot in "list.size".
    Reset();
    ArrayGlobal("list");
    Generate(Statement("list.size"));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "discarding result of a native property");
    EXPECT_EQ(messages[0].number, 10);
    EXPECT_EQ(messages[0].column, 5);
}

TEST_F(MemberNodesTest, ThisOutsideAClassIsNotFound)
{
    EXPECT_EQ(Generate(Statement("this")), "failed");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "this not found");
}

TEST_F(MemberNodesTest, DynamicNewConvertsAStringToAName)
{
    Global("s", AST_TYPE_STRING);
    std::string listing = Generate(Statement("new s"));
    // The listing is searched rather than compared whole, which leaves the code that turns the
    // string into a name unpinned. The test of the new pointer must come before fcall.
    EXPECT_NE(listing.find("bcall_trap 41 (*NEW_DYNAMIC)\npcmpnz\nibz_p (1)\nfcall\npop 1\nbcall 49 (*ADD_STRONG_AFTER_NEW)"),
              std::string::npos)
        << listing;
    Reset();
    // An int is neither a class nor a name or string, so generation fails with a message instead
    // of giving a listing.
    Global("n", AST_TYPE_INT);
    EXPECT_EQ(Generate(Statement("new n")), "failed");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "new requires class or name/string type");
}

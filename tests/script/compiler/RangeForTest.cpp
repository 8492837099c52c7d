// The range-based for rewrite: strings, arrays and structs get a hidden
// index loop with the element declared at the top of the body; numbers keep
// the counted shape; the element stays out of the nobreak statement.
#include "tests/script/compiler/ExpressionFixture.h"

// Parses one loop statement against globals declared by the test, then resolves the tree in place
// so that its rewritten shape can be read off. ParseLoop hangs the tree under `holder`, which is
// why the tests never delete it themselves.
class RangeForTest : public ExpressionTest {
protected:
    // The tree comes back unresolved, or null when the source cannot be started or parsed. The
    // current scope is set first, so the loop is parsed as if it stood at global scope.
    AstNode* ParseLoop(const std::string& text)
    {
        compiler.currentScope = compiler.globalScope.Get();
        if (!Begin(text))
            return nullptr;
        AstNode* statement = compiler.ParseStatement(0);
        if (statement)
            holder.AddChild(statement);
        return statement;
    }

    // The loop inside the block the parser wraps around it.
    static AstNode* LoopOf(AstNode* block)
    {
        for (AstNode* child : block->children)
            if (child && (child->kind == AST_FOR || child->kind == AST_FOR_RANGE))
                return child;
        return nullptr;
    }

    // One Resolve call may only move part of the tree forward, so it is repeated while it reports
    // progress. At most 21 calls are made; a tree that is still progressing then returns
    // Resolve_Progress, which is not an error value.
    int32_t ResolveAll(AstNode* node)
    {
        int32_t result;
        int32_t rounds = 0;
        while ((result = node->Resolve(context)) == Resolve_Progress && rounds++ < 20) {
        }
        return result;
    }
};

TEST_F(RangeForTest, ArraysAndStringsLoopOverAHiddenIndex)
{
    struct Case { int16_t container; const char* source; const char* condition; const char* element; };
    for (const Case& c : {
             // A string's bound is a call of `length`, an array's is a plain read of `size`, so
             // the two conditions dump differently.
             Case{AST_TYPE_STRING, "for (auto ch : text) r += 1;", "(ch_index < [AST_CALL]{[AST_OP_DOT]{text, length}})",
                  "text[ch_index]"},
             Case{AST_TYPE_DYNAMIC_ARRAY, "for (int v : list) r += v;", "(v_index < [AST_OP_DOT]{list, size})",
                  "list[v_index]"},
         }) {
        Reset();
        Global("r", AST_TYPE_INT);
        AstNode* container = Global(c.container == AST_TYPE_STRING ? "text" : "list", AST_TYPE_INT);
        if (c.container == AST_TYPE_DYNAMIC_ARRAY) {
            // The global was declared as int. Its type is child 0 of the parent list, so that node
            // is detached and deleted and the array type, with int as its element, takes the slot.
            AstNode* type = new AstTypeDynamicArray();
            type->AddChild(NewTypeNode(AST_TYPE_INT, SourcePosition()));
            delete container->parent->DetachChild(0);
            container->parent->SetChild(0, type);
        } else {
            delete container->parent->DetachChild(0);
            container->parent->SetChild(0, NewTypeNode(AST_TYPE_STRING, SourcePosition()));
        }
        AstNode* block = ParseLoop(c.source);
        ASSERT_NE(block, nullptr) << c.source;
        AstNode* loop = LoopOf(block);
        ASSERT_NE(loop, nullptr);
        EXPECT_NE(ResolveAll(block), Resolve_Error) << c.source;
        ASSERT_EQ(loop->Child(0)->kind, AST_VAR_DECL_LIST) << c.source;
        AstNode* index = loop->Child(0)->Child(1);
        // The index name is cut out of the expected condition: in "(ch_index < ..." the first
        // blank is at 9, so 8 characters from position 1 give "ch_index".
        EXPECT_EQ(Dump(index->Child(0)), std::string(c.condition).substr(1, std::string(c.condition).find(' ') - 1));
        EXPECT_TRUE(index->nodeFlags & kNodeReferenced);
        EXPECT_EQ(Dump(loop->Child(1)), c.condition) << c.source;
        AstNode* body = loop->Child(3);
        ASSERT_EQ(body->kind, AST_BLOCK);
        // The source's single statement has been wrapped in a block, behind the declaration of the
        // element.
        ASSERT_EQ(body->ChildCount(), 2);
        AstNode* element = body->Child(0)->Child(1);
        ASSERT_EQ(element->kind, AST_VAR_DECL);
        std::string access = Dump(element->Child(1));
        EXPECT_NE(access.find("[AST_OP_SUBSCRIPT]"), std::string::npos) << access;
        // The element lives in the new block scope, not in the loop's.
        EXPECT_NE(body->scope, loop->scope);
        EXPECT_EQ(body->scope->kind, Scope_Block);
        EXPECT_NE(body->scope->symbols.FindValue(static_cast<AstText*>(element->Child(0))->text), nullptr);
        EXPECT_EQ(loop->scope->symbols.FindValue(static_cast<AstText*>(element->Child(0))->text), nullptr);
    }
}

TEST_F(RangeForTest, NumbersKeepTheCountedShape)
{
    Global("r", AST_TYPE_INT);
    AstNode* block = ParseLoop("for (auto i : 10) r += i;");
    ASSERT_NE(block, nullptr);
    AstNode* loop = LoopOf(block);
    EXPECT_NE(ResolveAll(block), Resolve_Error);
    EXPECT_EQ(Dump(loop->Child(1)), "(i < [AST_CONST_INT] 10)");
    // No element has to be declared inside the body, so the single statement is not wrapped in a
    // block.
    EXPECT_EQ(loop->Child(3)->kind, AST_EXPR);
}

TEST_F(RangeForTest, ElementIsRefusedInTheNobreakStatement)
{
    Global("r", AST_TYPE_INT);
    AstNode* text = Global("s", AST_TYPE_INT);
    delete text->parent->DetachChild(0);
    text->parent->SetChild(0, NewTypeNode(AST_TYPE_STRING, SourcePosition()));
    AstNode* block = ParseLoop("for (auto c : s) r += 1; nobreak r = c;");
    ASSERT_NE(block, nullptr);
    // Parsing accepts the use of `c`; it is the resolve step that refuses it.
    EXPECT_EQ(ResolveAll(block), Resolve_Error);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "range based for cannot access control variable in nobreak statement");
}

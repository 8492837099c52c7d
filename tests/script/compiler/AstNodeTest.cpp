/*
 * Builds small syntax trees by hand, without a parser, and checks how AstNode keeps them: child
 * links and indices, resolving, cloning, iteration and deletion. Nodes get distinct line numbers
 * where a test must tell them apart. A node added to a parent goes away with that parent, so the
 * tests delete by hand just the heap nodes that have no parent.
 */
#include "script/compiler/AstNode.h"

#include "script/compiler/CompileContext.h"

#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

class AstNodeTest : public ScriptVmTest {};

// The caller owns the node until AddChild hands it to a parent.
static AstNode* Leaf(int16_t kind, int32_t line = 0)
{
    AstNode* node = new AstNode(kind);
    node->position.line = line;
    return node;
}

TEST(AstNode, DescribesKindAndIntegerValue)
{
    AstNode* five = Leaf(AST_CONST_INT);
    five->value = 5;
    String text;
    EXPECT_STREQ(five->Describe(text)->CStr(), "[AST_CONST_INT] 5");
    // The value is unsigned, so -7 goes in as 4294967289; Describe must read it as a signed 32-bit
    // number to print -7.
    five->value = uint32_t(-7);
    EXPECT_STREQ(five->Describe(text)->CStr(), "[AST_CONST_INT] -7");
    AstNode* block = Leaf(AST_BLOCK);
    EXPECT_STREQ(block->Describe(text)->CStr(), "[AST_BLOCK]");
    EXPECT_STREQ(AstKindName(AST_BITOFFSETOF), "AST_BITOFFSETOF");
    EXPECT_STREQ(AstKindName(135), "?");
    delete five;
    delete block;
}

TEST(AstNode, ReplaceChildRemovesAndRenumbersWithoutDeleting)
{
    AstNode root(AST_BLOCK);
    AstNode* a = root.AddChild(Leaf(AST_EMPTY, 1));
    AstNode* b = root.AddChild(Leaf(AST_EMPTY, 2));
    AstNode* c = root.AddChild(Leaf(AST_EMPTY, 3));
    // Taking b out of the middle moves c from index 2 to 1 and clears b's parent, so a second
    // attempt to replace b returns false.
    ASSERT_TRUE(root.ReplaceChild(b, nullptr));
    ASSERT_EQ(root.ChildCount(), 2);
    EXPECT_EQ(root.Child(1), c);
    EXPECT_EQ(c->indexInParent, 1);
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_FALSE(root.ReplaceChild(b, nullptr));

    // A replacement takes the old node's place and position.
    ASSERT_TRUE(root.ReplaceChild(a, b));
    EXPECT_EQ(root.Child(0), b);
    EXPECT_EQ(b->parent, &root);
    EXPECT_EQ(b->position.line, 1);
    // Once b has taken its place, a is outside the tree and root no longer deletes it.
    delete a;
}

TEST_F(AstNodeTest, LeafWithoutOwnBindingNeverResolves)
{
    ScriptProgram program(false);
    CompileContext context(program);
    AstNode* leaf = Leaf(AST_IDENT);
    EXPECT_EQ(leaf->Resolve(context), Resolve_NoChange);
    EXPECT_FALSE(leaf->nodeFlags & kNodeResolved);

    // A parent whose children are all resolved becomes resolved once.
    AstNode parent(AST_EXPR);
    AstNode* child = parent.AddChild(Leaf(AST_CONST_INT));
    // Set by hand, as Resolve on a plain leaf reports no change.
    child->nodeFlags |= kNodeResolved;
    EXPECT_EQ(parent.Resolve(context), Resolve_Progress);
    EXPECT_TRUE(parent.IsSubtreeResolved());
    EXPECT_EQ(parent.Resolve(context), Resolve_NoChange);
    delete leaf;
}

TEST(AstNode, CloneCopiesFieldsAndKeepsTargets)
{
    AstNode declaration(AST_VAR_DECL);
    AstNode root(AST_OP_ADD);
    AstNode* ident = root.AddChild(Leaf(AST_IDENT, 4));
    ident->target = &declaration;
    ident->modifiers = kModEnumContext;
    root.AddChild(Leaf(AST_CONST_INT))->value = 9;
    AstNode* copy = root.Clone();
    ASSERT_EQ(copy->ChildCount(), 2);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->indexInParent, -1);
    // The target is a link out of the tree, so the copy points at the same declaration instead of
    // cloning it.
    EXPECT_EQ(copy->Child(0)->target, &declaration);
    EXPECT_EQ(copy->Child(0)->modifiers, kModEnumContext);
    EXPECT_EQ(copy->Child(0)->position.line, 4);
    EXPECT_EQ(copy->Child(1)->value, 9u);
    EXPECT_NE(copy->Child(0), ident);
    delete copy;
}

TEST(AstNode, IteratorWalksBreadthFirstAndSkipsKinds)
{
    AstNode root(AST_BLOCK);
    AstNode* a = root.AddChild(Leaf(AST_EXPR, 1));
    a->AddChild(Leaf(AST_IDENT, 3));
    root.AddChild(Leaf(AST_EMPTY, 2));
    std::vector<int32_t> lines;
    AstIterator all(&root);
    while (AstNode* node = all.Next())
        lines.push_back(node->position.line);
    // A depth-first walk would give 0, 1, 3, 2.
    EXPECT_EQ(lines, (std::vector<int32_t>{0, 1, 2, 3}));
    AstIterator skipping(&root);
    int32_t count = 0;
    // Four nodes less the one AST_EXPR leaves three: the skipped node's AST_IDENT child is still
    // visited.
    while (skipping.Next(AST_EXPR))
        count++;
    EXPECT_EQ(count, 3);
}

TEST(AstNode, DeletesVeryDeepTreesWithoutRecursion)
{
    AstNode* root = Leaf(AST_UOP_MINUS);
    AstNode* tail = root;
    // AddChild returns the child, so each step goes one level down. A destructor that called
    // itself for each level would need a million nested calls here and could exhaust the stack.
    for (int32_t i = 0; i < 1000000; i++)
        tail = tail->AddChild(Leaf(AST_UOP_MINUS));
    delete root;
}

TEST(AstNode, KindPredicatesAndValueKinds)
{
    EXPECT_TRUE(AstNode::IsLiteralKind(AST_STRING_LIT));
    EXPECT_FALSE(AstNode::IsLiteralKind(AST_THIS));
    EXPECT_TRUE(AstNode::IsAssignmentKind(AST_OP_TERNARY));
    EXPECT_TRUE(AstNode::IsAssignmentKind(AST_OP_SWAP_NULL));
    EXPECT_FALSE(AstNode::IsAssignmentKind(AST_OP_COMMA));
    AstNode type(AST_TYPE_STRING);
    EXPECT_TRUE(type.IsTypeNode());
    EXPECT_EQ(type.GetTypeNode(), &type);
    EXPECT_EQ(type.ValueKindOfTypeKeyword(), 17);
    AstNode auto_(AST_TYPE_AUTO);
    EXPECT_FALSE(auto_.IsTypeNode());
}

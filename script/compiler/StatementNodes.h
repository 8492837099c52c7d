// Syntax-tree nodes of statements that carry fields of their own: blocks
// and function bodies (the position of their closing token) and labels
// (their name). The statement parser builds them; the other statement kinds
// (if, loops, switch, return, break, defer, goto) are plain AstNode or
// AstText nodes. Pools "AstBlock" and "AstLabel". Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// AST_BLOCK and AST_FUNC_BODY: the statements, in order. The end position
// stays empty for the blocks that loops and conditions wrap around
// themselves, which have no closing token.
class AstBlock : public AstNode {
public:
    explicit AstBlock(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    static void* operator new(size_t size);
    static void operator delete(void* item);
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;

    SourcePosition endPosition;
};

// AST_LABEL: a jump target inside a block, resolved when made.
class AstLabel : public AstNode {
public:
    AstLabel(const String& labelName, const SourcePosition& where = SourcePosition())
        : AstNode(AST_LABEL, where), name(labelName)
    {
        nodeFlags |= kNodeResolved;
    }
    static void* operator new(size_t size);
    static void operator delete(void* item);
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    String* Describe(String& out) const override;

    String name;
};

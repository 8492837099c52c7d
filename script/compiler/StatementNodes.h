// The label node of statements, with its name. Blocks are AstBlock and
// AstFuncBody (AstNodes.h); the other statement kinds (if, loops, switch,
// return, break, defer, goto) are plain AstNode or AstText nodes. Pool
// "AstLabel". Compiling thread only.
#pragma once

#include "script/compiler/AstNodes.h"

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

// Names relative to an object or a scope: `this`, and qualified names
// A::B::name (with `super` as a path part and a leading `::` for the
// outermost scope). Member access itself (AstDotOp) is declared with the
// other expression nodes in AstNodes.h; all three have their code in
// MemberNodes.cpp. A qualified name, once its declaration is found, turns
// itself into a plain resolved name (kind AST_IDENT) and from then on
// behaves as an identifier. Compiling thread only.
#pragma once

#include "script/compiler/IdentifierNodes.h"

// AST_THIS: the object of the enclosing struct or class method.
class AstThis : public AstNode {
public:
    explicit AstThis(int16_t nodeKind = AST_THIS, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool ResolveSelf(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// AST_OP_SCOPE_RES: the name parts, each an AST_IDENT; a first part of kind
// AST_NONE stands for a leading "::". From the pool "AstText".
class AstScopeRes : public AstIdentifier {
public:
    explicit AstScopeRes(const SourcePosition& where = SourcePosition());
    AstNode* Clone() const override;
    bool ResolveSelf(CompileContext& context) override;
    int32_t Resolve(CompileContext& context) override;
    // The declaration the parts from index part on name, starting in scope;
    // a type node carrying one of the mask's modifier bits ends the walk.
    AstNode* Lookup(NamedScope* scope, int32_t part, uint64_t mask) const;
    // Starts the lookup where the path says: the outermost scope after a
    // leading "::", else memberScope when given, else the node's scope.
    AstNode* LookupFrom(int32_t mask, NamedScope* memberScope) const;
};

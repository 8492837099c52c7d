// Object creation, explicit casts and compile-time type queries of Orlim
// expressions. `new` makes an object of a class named in the source (static)
// or of a class named by a name or string value (dynamic); `cast<T>(e)`
// converts explicitly, `cast<void>` discards; sizeof, alignof, offsetof,
// bitsizeof, bitoffsetof and typeid fold into constants in the driver's
// final folding round (CompileContext::lateFolding), once layouts are final.
// Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// AST_NEW: one child, the class (a type name) or an expression whose value
// names the class.
class AstNew : public AstNode {
public:
    explicit AstNew(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTarget() const override;
    AstNode* GetTypeNode() override { return target; }
    bool IsSideEffectFree() const override { return false; }
    // The class declaration a static new creates, through type aliases;
    // null for a dynamic new.
    AstNode* ClassOperand() const;
};

// AST_CAST: the target type node, then the expression.
class AstCast : public AstNode {
public:
    explicit AstCast(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// AST_SIZEOF, AST_ALIGNOF, AST_TYPEID (a type node or an expression) and
// AST_OFFSETOF, AST_BITSIZEOF, AST_BITOFFSETOF (a member name).
class AstTypeQuery : public AstNode {
public:
    explicit AstTypeQuery(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    // True when node exists and its declaration and type checks pass.
    static bool IsTypeReady(AstNode* node, CompileContext& context);
};

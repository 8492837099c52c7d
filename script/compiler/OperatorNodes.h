// The operator nodes of one operand (+, -, ~, !, the move-out <-, prefix and
// postfix ++ and --), the conditional operator, the short-circuit && and ||
// and the comma operator. Each folds constant operands in the folding rounds
// (Fold replaces the node in its parent and deletes it) and generates its
// code through the program's bound compile context (CodeGenBinding), keeping
// the compile-time type stack in step with the values it leaves. None adds a
// field; all come from the "AstNode" pool. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// Clone for an operator class whose constructor takes the node kind.
#define DEFINE_OPERATOR_CLONE(Class)                                                  \
    AstNode* Class::Clone() const                                                     \
    {                                                                                 \
        AstNode* fresh = new Class(kind);                                             \
        CopyTo(fresh);                                                                \
        return fresh;                                                                 \
    }

// AST_UOP_PLUS, AST_UOP_MINUS, AST_UOP_NOT (~), AST_UOP_LNOT (!) and
// AST_OP_SWAP_NULL (<-): one operand.
class AstUnaryOp : public AstNode {
public:
    explicit AstUnaryOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool Fold(CompileContext& context) override;
    AstNode* GetTarget() const override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// AST_UOP_PREINC, AST_UOP_PREDEC: ++x may be assigned to.
class AstPreIncDec : public AstNode {
public:
    explicit AstPreIncDec(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsAddressable() const override { return true; }
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    AstNode* GetTarget() const override;
    bool IsSideEffectFree() const override { return false; }
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// AST_UOP_POSTINC, AST_UOP_POSTDEC: the value before the change.
class AstPostIncDec : public AstNode {
public:
    explicit AstPostIncDec(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    AstNode* GetTarget() const override;
    bool IsSideEffectFree() const override { return false; }
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// AST_OP_TERNARY: condition, true expression, false expression.
class AstTernaryOp : public AstNode {
public:
    explicit AstTernaryOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsAddressable() const override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetStorageNode(bool flag) override;
};

// AST_OP_LAND, AST_OP_LOR: a bool that evaluates the right operand only
// when the left one does not decide.
class AstLogicalOp : public AstNode {
public:
    explicit AstLogicalOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
};

// AST_OP_COMMA: a list a, b, c nests to the left, ((a, b), c).
class AstCommaOp : public AstNode {
public:
    explicit AstCommaOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// The operand of the last emitted word when it is opcode with an operand
// below limit and no jump targets its position (it lies at or above the
// fusion barrier), so the word may be rewritten; else -1.
int32_t RewritableLastOperand(const ScriptProgram& program, uint32_t opcode, uint32_t limit);

// The operator nodes of two operands: arithmetic, bitwise, shift and
// comparison operators (AST_OP_MUL .. AST_OP_OR), the assignment, the
// compound assignments and the swap (AST_OP_ADD_ASSIGN .. AST_OP_SWAP), and
// the statement-level expression statement and static_assert. Operators
// fold literal operands in the folding rounds (32-bit kinds wrap with an
// "arithmetic overflow" warning, 64-bit kinds wrap silently, division by
// zero and the quotient of the most negative value by -1 stay unfolded for
// the VM to trap) and generate code through the program's bound compile
// context, keeping the type stack in step. GenerateStore is the store of
// every assignment by target type, shared with the declarations. None adds
// a field; all come from the "AstNode" pool. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

class AstBinaryOp : public AstNode {
public:
    explicit AstBinaryOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

// "=": the store of the right value into the left operand.
class AstAssignOp : public AstNode {
public:
    explicit AstAssignOp(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    bool IsSideEffectFree() const override { return false; }
    // A literal right side is converted to a plain scalar left side's kind.
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetTarget() const override;
};

// "+=" .. "|=" and the swap "<->".
class AstCompoundAssignOp : public AstNode {
public:
    explicit AstCompoundAssignOp(int16_t nodeKind, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsSideEffectFree() const override { return false; }
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetTarget() const override;
};

// An expression evaluated for its effect: every value it leaves is dropped.
class AstExprStmt : public AstNode {
public:
    explicit AstExprStmt(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetTarget() const override;
};

// static_assert(condition [, "message"]), checked after folding.
class AstStaticAssert : public AstNode {
public:
    explicit AstStaticAssert(int16_t nodeKind, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool Check(CompileContext& context) override;
    bool GenerateCode(ScriptProgram&) override { return true; }
};

// The operator's text in messages and overload lookup ("+", "<<=");
// null for kinds that are not binary operators.
const char* BinaryOperatorSymbol(int32_t kind, bool compoundForm);

// Stores the value on top of the VM stack into target. With addressOnStack
// the target's address lies just below the value; initializing allows
// writing constants. keepValue leaves the stored value (and one type entry).
bool GenerateStore(AstNode* target, CompileContext& context, bool addressOnStack, bool initializing, bool keepValue);

// Subscripts a[i] of strings, static arrays, dynamic arrays, array
// references, structs whose members all have one type, and structs with an
// "[]" operator; and the reference operator &x, which makes a one-element
// array reference {pointer, count} of an lvalue. Dynamic arrays and array
// references are 16-byte headers {data pointer, 32-bit count at byte 8};
// with bounds checks (unless the array's type is nobounds or the program
// compiles without them) an index known only at run time traps through the
// range opcodes. The code lives in SubscriptNodes.cpp; the nodes add no
// fields and come from the "AstNode" pool. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

// AST_OP_SUBSCRIPT: the array expression, the index expression.
class AstSubscript : public AstNode {
public:
    explicit AstSubscript(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsAddressable() const override { return true; }
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    // The element type node of the array's declared type.
    AstNode* GetTypeNode() override;
    AstNode* GetStorageNode(bool flag) override;
    // A write to a string's character is refused before the store reads
    // the character type's const flag.
    bool Check(CompileContext& context) override;
    // The value form (no address, const allowed, no dereference) and the
    // address form share this; false after an error.
    bool Generate(CompileContext& context, bool wantAddress, bool constAllowed, bool dereference);
};

// AST_UOP_REF: &operand, an array reference of one element.
class AstUnaryRef : public AstNode {
public:
    explicit AstUnaryRef(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    // The operand stays an lvalue: only its own children are folded.
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
};

// The literal constants of the Orlim syntax tree (bool, char, int, uint,
// long, ulong, float, double, null; name and string literals are AstText
// nodes) and the compile-time conversion of a constant to another basic
// kind. Folding (unary operators, casts, names of constants), declarations,
// switches and calls ask a constant to convert itself; a conversion builds a
// new node in the old one's place, deletes the old one and warns (level 2)
// when the value does not survive, unless the explicit-cast mark is set.
// Constants are created resolved; their value sits in the node's value word:
// 32 bits for bool, char, int and uint (zero-extended), 64 bits for long and
// ulong, the float's bits in the low half, the double's bits.
// Compiling thread only; the shared type nodes are made once, thread-safely.
#pragma once

#include "script/compiler/AstNode.h"

// Set by a cast on its operand constant: the conversion is meant, so it
// does not warn about lost precision.
constexpr uint64_t kModExplicitCast = 0x80000000000ull;

// Integer-like constants: bool, char, int, uint, long, ulong. enumType, when
// set, is the constant's type in place of the builtin one: an enum, or an
// integer type that belongs to an enum. From the pool "AstConstEnumBase".
class AstConstEnumBase : public AstNode {
public:
    explicit AstConstEnumBase(int16_t nodeKind, const SourcePosition& where = SourcePosition(),
                              DataType* enumDataType = nullptr)
        : AstNode(nodeKind, where), enumType(enumDataType)
    {
        nodeFlags |= kNodeResolved;
    }
    static void* operator new(size_t size);
    static void operator delete(void* item);

    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool GenerateCode(ScriptProgram& program) override;
    int32_t GetIntValue(CompileContext& context) const override;
    bool IsZeroValue(CompileContext& context) const override;
    AstNode* GetConstant(CompileContext& context) override;
    AstNode* ConvertConstant(int32_t valueKind, CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    String* Describe(String& out) const override;
    AstNode* GetTypeNode() override;

    DataType* enumType = nullptr;
};

// Float and double constants.
class AstConstFloating : public AstNode {
public:
    explicit AstConstFloating(int16_t nodeKind, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where)
    {
        nodeFlags |= kNodeResolved;
    }
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    int32_t GetIntValue(CompileContext& context) const override;
    bool IsZeroValue(CompileContext& context) const override;
    AstNode* GetConstant(CompileContext& context) override;
    AstNode* ConvertConstant(int32_t valueKind, CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    String* Describe(String& out) const override;
    AstNode* GetTypeNode() override;
    double Value() const;
};

class AstConstNull : public AstNode {
public:
    explicit AstConstNull(const SourcePosition& where = SourcePosition()) : AstNode(AST_CONST_NULL, where)
    {
        nodeFlags |= kNodeResolved;
    }
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsZeroValue(CompileContext& context) const override;
    AstNode* GetConstant(CompileContext& context) override;
    AstNode* ConvertConstant(int32_t valueKind, CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
};

inline bool IsConstantNode(const AstNode* node) { return node && AstNode::IsLiteralKind(node->kind); }

// The value kind a constant node's kind stands for (AST_CONST_INT: int);
// Kind_Void for other nodes.
int32_t ConstantValueKind(int32_t nodeKind);

// The conversion core: a new resolved constant of targetKind at node's
// position holding node's value read as source, or null when targetKind has
// no constant form (outside bool .. string, name, raw and function
// pointers). A conversion to the enum kind keeps the source's own kind.
// Warns "conversion loses precision" (level 2) at node when the value does
// not convert back unchanged, unless node carries kModExplicitCast.
AstNode* ConvertConstantTo(AstNode* node, const DataType* source, int32_t targetKind, CompileContext& context);

// The converting half shared by every constant class: node itself when no
// conversion is needed, else the replacement (already in node's place; node
// is deleted), or null after "cannot convert constant from %s to %s".
AstNode* ConvertConstantNode(AstNode* node, int32_t targetKind, CompileContext& context);

// One resolved type node per builtin type keyword kind (AST_TYPE_VOID ..
// AST_TYPE_STRING), shared by every user and kept until exit; null for other
// kinds. Never attach it under a parent.
AstNode* SharedTypeNode(int16_t typeKind);

// The node classes the parser makes. Most are shells here: a kind, a pool
// and Clone/CopyTo; resolution and code generation of each class come with
// the passes that need them. Constants carry their value in the node's value
// slot and answer GetIntValue and Describe. Classes that add no field come
// from the "AstNode" pool; the others from the pool named after them.
#pragma once

#include "script/compiler/AstNode.h"
#include "script/compiler/ConstantNodes.h"
#include "script/compiler/OperatorNodes.h"

#include "Core/Containers/Pool.h"

// A class adding no field: the base pool, Clone makes the same class.
// Pool of a node class that adds fields.
#define DECLARE_AST_POOL()                                                            \
public:                                                                               \
    static void* operator new(size_t size);                                           \
    static void operator delete(void* item) { Pool::FreeAny(item); }                  \
                                                                                      \
private:

#define AST_SHELL_CLASS(Class, Base)                                                  \
    class Class : public Base {                                                       \
    public:                                                                           \
        explicit Class(int16_t nodeKind, const SourcePosition& where = SourcePosition()) \
            : Base(nodeKind, where) {}                                                \
        AstNode* Clone() const override                                               \
        {                                                                             \
            AstNode* fresh = new Class(kind);                                         \
            CopyTo(fresh);                                                            \
            return fresh;                                                             \
        }                                                                             \
    };

// A node with an interned text: identifiers, literals, names of namespaces.
class AstText : public AstNode {
    DECLARE_AST_POOL()
public:
    AstText(int16_t nodeKind, const String& nodeText, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where), text(nodeText) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    String* Describe(String& out) const override;
    bool IsZeroValue(CompileContext& context) const override;
    bool IsAddressable() const override;
    // Name and string literals (ConstantNodes.cpp); other kinds keep the base.
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    AstNode* GetConstant(CompileContext& context) override;
    AstNode* ConvertConstant(int32_t valueKind, CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;

    String text;
};

class AstDotOp : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstDotOp(const SourcePosition& where = SourcePosition()) : AstNode(AST_OP_DOT, where) {}
    AstNode* Clone() const override;
    bool IsAddressable() const override;
    AstNode* member = nullptr; // bound by resolution
};

// A call: the callee, then the arguments; names of named arguments sit at
// their argument's index (the array is as long as the last named one).
class AstCall : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstCall(const SourcePosition& where = SourcePosition()) : AstNode(AST_CALL, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    Array<String> argumentNames;
};

// A brace list; designator names sit at their element's index.
class AstInitializerList : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstInitializerList(const SourcePosition& where = SourcePosition())
        : AstNode(AST_INITIALIZER_LIST, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    Array<String> designators;
};

AST_SHELL_CLASS(AstThis, AstNode)
AST_SHELL_CLASS(AstSubscript, AstNode)
AST_SHELL_CLASS(AstUnaryRef, AstNode)
AST_SHELL_CLASS(AstBinaryOp, AstNode)
AST_SHELL_CLASS(AstAssignOp, AstNode)
AST_SHELL_CLASS(AstCompoundAssignOp, AstNode)
AST_SHELL_CLASS(AstNew, AstNode)
AST_SHELL_CLASS(AstCast, AstNode)
AST_SHELL_CLASS(AstTypeQuery, AstNode)
AST_SHELL_CLASS(AstStructLiteral, AstNode)
AST_SHELL_CLASS(AstBuiltinType, AstNode)
AST_SHELL_CLASS(AstStaticAssert, AstNode)

// The node class the parser uses for a kind of operator or literal.
AstNode* NewExpressionNode(int16_t kind, const SourcePosition& position);

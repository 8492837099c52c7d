#include "script/compiler/AstNodes.h"

#include "Core/Text/StringBuilder.h"

#include <cstring>

#define DEFINE_AST_POOL(Class, poolName)                                              \
    void* Class::operator new(size_t size)                                            \
    {                                                                                 \
        static Pool pool(poolName, sizeof(Class), 256, 8, 0);                         \
        return PoolNew(pool, size);                                                   \
    }

DEFINE_AST_POOL(AstText, "AstText")
DEFINE_AST_POOL(AstDotOp, "AstDotOp")
DEFINE_AST_POOL(AstCall, "AstCall")
DEFINE_AST_POOL(AstInitializerList, "AstInitializerList")

// ---------------------------------------------------------------------------
// Text nodes

AstNode* AstText::Clone() const
{
    AstNode* fresh = new AstText(kind, text);
    CopyTo(fresh);
    return fresh;
}

void AstText::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstText*>(fresh)->text = text;
}

// Names print with quotes and control bytes escaped, so a description is
// always one readable line.
String* AstText::Describe(String& out) const
{
    StringBuilder line;
    line.AppendFormat("[%s] ", AstKindName(kind));
    const char* chars = text.CStr();
    for (int32_t i = 0; i < text.Length(); i++) {
        unsigned char c = (unsigned char)chars[i];
        if (c == '\\' || c == '"')
            line.AppendChar('\\').AppendChar(char(c));
        else if (c < 32 || c == 127)
            line.AppendFormat("\\x%02x", c);
        else
            line.AppendChar(char(c));
    }
    out = line.ToString();
    return &out;
}

bool AstText::IsZeroValue(CompileContext&) const { return kind == AST_STRING_LIT && text.Length() == 0; }
bool AstText::IsAddressable() const { return kind == AST_IDENT && !(modifiers & kModVirtualProperty); }

AstNode* AstDotOp::Clone() const
{
    AstNode* fresh = new AstDotOp();
    CopyTo(fresh);
    return fresh;
}

bool AstDotOp::IsAddressable() const { return children.count > 1 && children[1] && children[1]->IsAddressable(); }

AstNode* AstCall::Clone() const
{
    AstNode* fresh = new AstCall();
    CopyTo(fresh);
    return fresh;
}

void AstCall::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstCall*>(fresh)->argumentNames = argumentNames;
}

AstNode* AstInitializerList::Clone() const
{
    AstNode* fresh = new AstInitializerList();
    CopyTo(fresh);
    return fresh;
}

void AstInitializerList::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstInitializerList*>(fresh)->designators = designators;
}

// ---------------------------------------------------------------------------

AstNode* NewExpressionNode(int16_t kind, const SourcePosition& position)
{
    switch (kind) {
    case AST_OP_DOT: return new AstDotOp(position);
    case AST_OP_SUBSCRIPT: return new AstSubscript(kind, position);
    case AST_OP_TERNARY: return new AstTernaryOp(kind, position);
    case AST_UOP_PLUS: case AST_UOP_MINUS: case AST_UOP_NOT: case AST_UOP_LNOT: case AST_OP_SWAP_NULL:
        return new AstUnaryOp(kind, position);
    case AST_UOP_PREINC: case AST_UOP_PREDEC: return new AstPreIncDec(kind, position);
    case AST_UOP_POSTINC: case AST_UOP_POSTDEC: return new AstPostIncDec(kind, position);
    case AST_UOP_REF: return new AstUnaryRef(kind, position);
    case AST_OP_LAND: case AST_OP_LOR: return new AstLogicalOp(kind, position);
    case AST_OP_ASSIGN: return new AstAssignOp(kind, position);
    case AST_OP_COMMA: return new AstCommaOp(kind, position);
    case AST_NEW: return new AstNew(kind, position);
    case AST_CAST: return new AstCast(kind, position);
    case AST_SIZEOF: case AST_OFFSETOF: case AST_ALIGNOF: case AST_TYPEID: case AST_BITSIZEOF:
    case AST_BITOFFSETOF:
        return new AstTypeQuery(kind, position);
    case AST_CALL: return new AstCall(position);
    case AST_STRUCT_LITERAL: return new AstStructLiteral(kind, position);
    case AST_THIS: return new AstThis(kind, position);
    default: break;
    }
    if (kind >= AST_OP_MUL && kind <= AST_OP_OR)
        return new AstBinaryOp(kind, position);
    if (kind >= AST_OP_ADD_ASSIGN && kind <= AST_OP_SWAP)
        return new AstCompoundAssignOp(kind, position);
    if (AstNode::IsBuiltinTypeKind(kind))
        return new AstBuiltinType(kind, position);
    return new AstNode(kind, position);
}

/*
 * Gives syntax tree nodes their pool allocation, copying and printed forms, and chooses the node
 * class for a kind. A copy takes two steps: Clone creates an object of the same class, then CopyTo
 * fills in the base part and the fields that came from the source text. Type spelling is
 * recursive, with nodes appending to one shared builder and passing a child's failure straight up.
 * False means the type has no spelling, and the builder may then hold a partial one, so the caller
 * must discard it. NewTypeNode handles one kind itself and leaves the others to NewExpressionNode.
 */
#include "script/compiler/AstNodes.h"
#include "script/compiler/MemberNodes.h"

#include "Core/Text/StringBuilder.h"

#include <cstring>

// The pool is a function-local static, so it is built at the class's first allocation. A derived
// class without its own pool inherits this operator, as AstFuncBody does from AstBlock; size is
// then that of the derived class, while the pool was set up with sizeof(Class).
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

// The cast is unchecked: fresh must already be an AstText, which Clone guarantees. The same rule
// holds for the other CopyTo overrides here.
void AstText::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstText*>(fresh)->text = text;
}

// The name a message shows: what the user wrote, where the node has a name.
String WrittenName(const AstNode* node)
{
    // The cast yields null for nodes of other classes, and an AstText with empty text also falls
    // through to the cases below. The node itself must not be null.
    const AstText* name = dynamic_cast<const AstText*>(node);
    if (name && name->text.Length() > 0)
        return name->text;
    if (node->kind == AST_OP_SCOPE_RES && node->ChildCount() > 0) {
        StringBuilder path;
        for (int32_t i = 0; i < node->ChildCount(); i++) {
            const AstText* part = dynamic_cast<const AstText*>(node->Child(i));
            // A component that is not a text node adds nothing but keeps its separator, so an
            // empty first part followed by Color gives "::Color".
            path.Append(i > 0 ? "::" : "").Append(part ? part->text.CStr() : "");
        }
        return path.ToString();
    }
    String described;
    node->Describe(described);
    return described;
}

// Names print with quotes and control bytes escaped, so a description is
// always one readable line.
String* AstText::Describe(String& out) const
{
    StringBuilder line;
    line.AppendFormat("[%s] ", AstKindName(kind));
    const char* chars = text.CStr();
    // The loop runs to Length() rather than to a terminator, so a zero byte inside the text is
    // printed as \x00 instead of ending the line.
    for (int32_t i = 0; i < text.Length(); i++) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass the c < 32
        // test. As it stands, 0xC3 is 195 and is copied unchanged, while a newline (10) becomes
        // \x0a.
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

bool AstText::WriteTypeText(StringBuilder& out) const
{
    // A bound identifier is spelled by its declaration. The comparison with this stops a node that
    // is its own target from recursing forever.
    if (kind == AST_IDENT && target && target != this)
        return target->WriteTypeText(out);
    if (kind == AST_OP_SCOPE_RES) {
        WriteQualifiers(out);
        for (int32_t i = 0; i < children.count; i++) {
            if (i > 0)
                out.Append("::");
            // An AST_NONE component is skipped but the separator after it is still written, which
            // gives a leading "::" when it comes first.
            if (children[i]->kind != AST_NONE && !children[i]->WriteTypeText(out))
                return false;
        }
        return true;
    }
    if (kind != AST_IDENT)
        return false;
    WriteQualifiers(out);
    out.Append(text.CStr());
    // Children count as template arguments only under this flag. With it, a name Map with
    // arguments A and B is written "Map<A, B>"; without it, just "Map".
    if (!(nodeFlags & kNodeTemplateUse))
        return true;
    out.Append("<");
    for (int32_t i = 0; i < children.count; i++) {
        if (i > 0)
            out.Append(", ");
        if (!children[i]->WriteTypeText(out))
            return false;
    }
    out.Append(">");
    return true;
}

bool AstText::IsZeroValue(CompileContext&) const { return kind == AST_STRING_LIT && text.Length() == 0; }
bool AstText::IsAddressable() const { return kind == AST_IDENT && !(modifiers & kModVirtualProperty); }

// CopyTo is not overridden for this class, so member, accessorDepth and objectResult keep their
// initial values in the copy, which has to be resolved again.
AstNode* AstDotOp::Clone() const
{
    AstNode* fresh = new AstDotOp();
    CopyTo(fresh);
    return fresh;
}

// Child 0 is the object and child 1 the member. Only the member is asked, and a node still lacking
// it answers false.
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

// listType is left out because Check sets it; the copy gets its own when it is checked.
void AstInitializerList::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstInitializerList*>(fresh)->designators = designators;
}

// ---------------------------------------------------------------------------

AstNode* NewExpressionNode(int16_t kind, const SourcePosition& position)
{
    // Exact kinds are tested before the ranges below, so a kind with its own class gets that class
    // even if its number lies inside a range.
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
    case AST_EXPR: return new AstExprStmt(kind, position);
    default: break;
    }
    // This and the next test depend on the order of the kind constants: a kind inserted between
    // the two bounds becomes an AstBinaryOp without any change here.
    if (kind >= AST_OP_MUL && kind <= AST_OP_OR)
        return new AstBinaryOp(kind, position);
    if (kind >= AST_OP_ADD_ASSIGN && kind <= AST_OP_SWAP)
        return new AstCompoundAssignOp(kind, position);
    // Tested ahead of the general builtin check, because AstStringType is a builtin type with its
    // own Check that a plain AstBuiltinType would lack.
    if (kind == AST_TYPE_STRING)
        return new AstStringType(position);
    if (AstNode::IsBuiltinTypeKind(kind))
        return new AstBuiltinType(kind, position);
    // An unlisted kind is not an error: it gets a plain node that carries just the kind and
    // position.
    return new AstNode(kind, position);
}

// ---------------------------------------------------------------------------
// Types, declarations and statements

DEFINE_AST_POOL(AstTypeAuto, "AstTypeAuto")
DEFINE_AST_POOL(AstCustomType, "AstCustomType")
DEFINE_AST_POOL(AstTypeDynamicArray, "AstTypeDynamicArray")
DEFINE_AST_POOL(AstTypeFuncPtr, "AstTypeFuncPtr")
DEFINE_AST_POOL(AstBlock, "AstBlock")
DEFINE_AST_POOL(AstVarDeclList, "AstVarDeclList")
DEFINE_AST_POOL(AstVarDecl, "AstVarDecl")
DEFINE_AST_POOL(AstTypeStruct, "AstTypeStruct")
DEFINE_AST_POOL(AstTypeClass, "AstTypeClass")
DEFINE_AST_POOL(AstTypeEnum, "AstTypeEnum")
DEFINE_AST_POOL(AstEnumItem, "AstEnumItem")

// Clone for a class whose constructor takes the kind (or nothing more).
#define DEFINE_AST_CLONE(Class, ...)                                                  \
    AstNode* Class::Clone() const                                                     \
    {                                                                                 \
        AstNode* fresh = new Class(__VA_ARGS__);                                      \
        CopyTo(fresh);                                                                \
        return fresh;                                                                 \
    }

DEFINE_AST_CLONE(AstTypeAuto)
DEFINE_AST_CLONE(AstCustomType, kind)
DEFINE_AST_CLONE(AstTypeDynamicArray)
DEFINE_AST_CLONE(AstTypeFuncPtr, kind)
DEFINE_AST_CLONE(AstTypedef)
DEFINE_AST_CLONE(AstBlock, kind)
DEFINE_AST_CLONE(AstFuncBody)
DEFINE_AST_CLONE(AstVarDeclList)
DEFINE_AST_CLONE(AstVarDecl)
DEFINE_AST_CLONE(AstTypeStruct, kind)
DEFINE_AST_CLONE(AstTypeClass)
DEFINE_AST_CLONE(AstTypeEnum)

void AstVarDeclList::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstVarDeclList*>(fresh)->attributes = attributes;
}

// The descriptor and resultModifiers are not copied, so a cloned enum starts out unregistered.
void AstTypeEnum::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstTypeEnum*>(fresh)->attributes = attributes;
}

// Answers false for an index past the end, a null child or a child without a spelling, so callers
// need a single test. A negative index is not checked.
static bool WriteChildType(const AstNode* node, int32_t index, StringBuilder& out)
{
    return index < node->ChildCount() && node->Child(index) && node->Child(index)->WriteTypeText(out);
}

bool AstTypeAuto::WriteTypeText(StringBuilder& out) const
{
    WriteQualifiers(out);
    out.Append("auto");
    return true;
}

// An array reference spells "[](element)"; a static array has no spelling,
// so callers that need one fall back to the registered descriptor's name.
bool AstCustomType::WriteTypeText(StringBuilder& out) const
{
    // Refusing here, before the first Append, leaves the builder untouched for an array that has
    // both element and size.
    if (kind != AST_TYPE_ARRAY_REF && ChildCount() != 1)
        return false;
    out.Append(kind == AST_TYPE_ARRAY_REF ? "[](" : "array<");
    if (!WriteChildType(this, 0, out))
        return false;
    out.Append(kind == AST_TYPE_ARRAY_REF ? ")" : ">");
    return true;
}

bool AstTypeDynamicArray::WriteTypeText(StringBuilder& out) const
{
    WriteQualifiers(out);
    out.Append("array<");
    if (!WriteChildType(this, 0, out))
        return false;
    out.Append(">");
    return true;
}

bool AstTypeFuncPtr::WriteTypeText(StringBuilder& out) const
{
    if (!WriteChildType(this, 0, out))
        return false;
    out.Append(kind == AST_TYPE_DELEGATE ? " delegate(" : " function(");
    const AstNode* parameters = ParameterList();
    // A missing parameter list prints as empty parentheses. For each parameter only child 0, the
    // type, is written, so names and default values stay out; an ellipsis has no type to write.
    // Returning int and taking a float and an ellipsis gives "int function(float,...)".
    for (int32_t i = 0; parameters && i < parameters->ChildCount(); i++) {
        const AstNode* parameter = parameters->Child(i);
        // The spelling joins parameters without a blank; the registered
        // name (MakeFunctionType) uses ", ".
        if (i > 0)
            out.Append(",");
        if (parameter->kind == AST_ARG_ELLIPSIS)
            out.Append("...");
        else if (!WriteChildType(parameter, 0, out))
            return false;
    }
    out.Append(")");
    return true;
}

// An identifier bound to a typedef arrives here through its target, so the aliased type is printed
// and not the alias name.
bool AstTypedef::WriteTypeText(StringBuilder& out) const { return WriteChildType(this, 0, out); }

AstNode* NewTypeNode(int16_t kind, const SourcePosition& position)
{
    // NewExpressionNode has no case for auto, and the node it would return lacks the source lookup
    // that AstTypeAuto uses to find its type.
    if (kind == AST_TYPE_AUTO)
        return new AstTypeAuto(position);
    return NewExpressionNode(kind, position);
}

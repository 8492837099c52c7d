// Enums and their items: the enum's descriptor (kind enum over an integer
// type), one shared enumerator type per enum ("int in E"), the typed
// constant of every item and the member records that name the values.
// Order of the phases: Declare makes the descriptors; Fold turns each
// item's value into a constant of the enumerator type as soon as it is a
// literal, so names of items fold into typed constants; Check reports the
// values that never became one and records the members after the items
// have their final values.
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ConstantNodes.h"
#include "script/compiler/NamedScope.h"

#include "Core/Text/StringBuilder.h"

// ---------------------------------------------------------------------------
// AstTypeEnum

static const AstNode* EnumName(const AstNode* node) { return node->ChildCount() > 0 ? node->Child(0) : nullptr; }

bool AstTypeEnum::WriteTypeText(StringBuilder& out) const
{
    out.Append("enum ");
    const AstNode* name = EnumName(this);
    if (name && name->kind == AST_IDENT)
        out.Append(static_cast<const AstText*>(name)->text.CStr());
    return true;
}

bool AstTypeEnum::Declare(CompileContext& context)
{
    if (!registered) {
        AstNode* underlying = children.count > 1 ? children[1] : nullptr;
        if (!underlying)
            return context.Error(this, "underlying type must be an integer");
        DataType* type = DataType::New();
        type->kind = Kind_Enum;
        registered = context.program.AddType(type);
        TypeRef element;
        underlying->GetType(element, context);
        if (!IsIntegralKind(element.Kind()))
            return context.Error(underlying, "underlying type must be an integer");
        if (element.Kind() == Kind_Enum)
            return context.Error(underlying, "underlying type cannot be another enum");
        registered->element = TypeRef(element.type);
        registered->size = element.Size();
        registered->alignment = element.Align();
        const AstNode* name = EnumName(this);
        if (name && name->kind == AST_IDENT)
            registered->name = static_cast<const AstText*>(name)->text;
        registered->attributes = attributes;
        registered->sourceFile = position.file;
        registered->sourceLine = position.line;
        registered->sourceColumn = position.column;
    }
    return AstNode::Declare(context);
}

// The 64-bit value of an integer constant: 32-bit signed constants are
// kept zero-extended in the node and widen by their sign here.
static int64_t ConstantValue64(const AstNode* constant)
{
    if (constant->kind == AST_CONST_INT || constant->kind == AST_CONST_CHAR)
        return int64_t(int32_t(uint32_t(constant->value)));
    return int64_t(constant->value);
}

// The scope of a scoped enum's items. A plain enum shares none: its items
// live in the scope around it, which must not outlive the compiler.
static NamedScope* ItemScope(const AstTypeEnum* node, const String& name)
{
    if (!(node->modifiers & kModScopedEnum))
        return nullptr;
    const RefPtr<NamedScope>* own = node->scope ? node->scope->subScopes.FindValue(name) : nullptr;
    return own ? own->Get() : nullptr;
}

// Members are recorded after the items' own phase, so each record holds the
// value converted to the underlying type (300 in a byte enum records 44).
bool AstTypeEnum::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    const AstNode* name = EnumName(this);
    if (!registered || (nodeFlags & kNodeExcluded) || !name || name->kind != AST_IDENT)
        return true;
    resultModifiers = modifiers;
    for (int32_t i = 2; i < children.count; i++) {
        AstEnumItem* item = dynamic_cast<AstEnumItem*>(children[i]);
        AstNode* constant = item ? item->Constant() : nullptr;
        if (!constant)
            continue;
        TypeMember member;
        member.name = item->name;
        member.type = item->itemType;
        member.offset = ConstantValue64(constant);
        registered->members.Add(member);
    }
    // Tools holding only the descriptor find the items by name through it.
    registered->sharedObject = ItemScope(this, static_cast<const AstText*>(name)->text);
    nodeFlags |= kNodeExcluded;
    return true;
}

TypeRef* AstTypeEnum::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeRef(registered ? registered : context.program.BuiltinType(Kind_Int));
    return &out;
}

// ---------------------------------------------------------------------------
// AstEnumItem

AstNode* AstEnumItem::Clone() const
{
    AstNode* fresh = new AstEnumItem();
    CopyTo(fresh);
    return fresh;
}

void AstEnumItem::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstEnumItem*>(fresh)->name = name;
    static_cast<AstEnumItem*>(fresh)->itemType = itemType;
}

static AstTypeEnum* OwningEnum(const AstNode* item)
{
    return item->parent && item->parent->kind == AST_ENUM ? static_cast<AstTypeEnum*>(item->parent) : nullptr;
}

bool AstEnumItem::Declare(CompileContext& context)
{
    AstTypeEnum* owner = OwningEnum(this);
    if (!itemType.type && owner && owner->registered) {
        DataType* type = DataType::New();
        const TypeRef& underlying = owner->registered->element;
        type->kind = underlying.type ? underlying.BaseKind() : Kind_Int;
        type->base = TypeRef(owner->registered);
        type->size = underlying.type ? underlying.Size() : 4;
        type->alignment = underlying.type ? underlying.Align() : 4;
        itemType = TypeRef(context.program.AddType(type), kTypeConst);
    }
    return AstNode::Declare(context);
}

static bool IsIntegerConstantKind(int32_t kind)
{
    return kind == AST_CONST_BOOL || kind == AST_CONST_CHAR || (kind >= AST_CONST_INT && kind <= AST_CONST_ULONG);
}

AstNode* AstEnumItem::Constant() const
{
    AstNode* value = children.count > 0 ? children[0] : nullptr;
    return value && IsIntegerConstantKind(value->kind) ? value : nullptr;
}

// Converts a literal value to the enumerator's kind and gives it the
// enumerator type; true when the value is now that typed constant.
static bool TypeValue(AstEnumItem* item, CompileContext& context)
{
    AstNode* value = item->Constant();
    if (!value || !item->itemType.type)
        return false;
    AstConstEnumBase* typed = static_cast<AstConstEnumBase*>(value);
    if (typed->enumType == item->itemType.type)
        return true;
    AstNode* converted = value->ConvertConstant(item->itemType.Kind(), context);
    if (!converted || !IsIntegerConstantKind(converted->kind))
        return false;
    static_cast<AstConstEnumBase*>(converted)->enumType = item->itemType.type;
    return true;
}

bool AstEnumItem::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    AstNode* value = Constant();
    if (value && itemType.type && static_cast<AstConstEnumBase*>(value)->enumType != itemType.type &&
        TypeValue(this, context))
        changed = true;
    return changed;
}

bool AstEnumItem::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    AstNode* value = children.count > 0 ? children[0] : nullptr;
    if (!value)
        return context.Error(this, "enum item must be a constant integer expression");
    if (Constant())
        return TypeValue(this, context) || context.Error(this, "enum item must be convertible to const integer");
    // Texts and null have no integer value, though the constant
    // conversion would read a text as a number.
    if (value->kind == AST_STRING_LIT || value->kind == AST_NAME_LIT || value->kind == AST_CONST_NULL)
        return context.Error(this, "enum item must be convertible to const integer");
    AstNode* converted = value->ConvertConstant(itemType.type ? itemType.Kind() : Kind_Int, context);
    if (!converted)
        return context.Error(this, "enum item must be convertible to const integer");
    if (!TypeValue(this, context))
        return context.Error(this, "enum item must be a constant integer expression");
    return true;
}

TypeRef* AstEnumItem::GetType(TypeRef& out, CompileContext& context)
{
    out = itemType.type ? itemType : TypeRef(context.program.BuiltinType(Kind_Int), kTypeConst);
    return &out;
}

String* AstEnumItem::Describe(String& out) const
{
    StringBuilder text;
    text.AppendFormat("[%s] %s", AstKindName(kind), name.CStr());
    out = text.ToString();
    return &out;
}

// Braced initializer lists that initialise a struct or a static array
// variable, positionally or with member designators. Check gives every list
// its type (from the declaration, or from the member a nested list fills)
// and converts constant elements to their members' kinds; InitializeAt
// stores the elements: constants of globals straight into the global data,
// everything else by generated code through the element's address.
#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/BinaryOperatorNodes.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Opcodes.h"

#include "Core/Text/StringBuilder.h"

// Where one element goes: its type and its byte offset in the variable.
struct ElementSlot {
    TypeRef type;
    int32_t offset;
    bool bitfield;
};

// The data members of a struct along its base chain, the most basic
// struct's first. A base reached through an "__intrinsic" reference ends the
// chain and is not part of it.
static void MemberSequence(const DataType* type, Array<const TypeMember*>& out, bool* intrinsicBase)
{
    Array<const DataType*> chain;
    *intrinsicBase = false;
    for (int32_t guard = 0; type && type->kind == Kind_Struct && guard < 256; guard++) {
        chain.Add(type);
        if (type->base.type && (type->base.flags & kModIntrinsic)) {
            *intrinsicBase = true;
            break;
        }
        type = type->base.type;
    }
    for (int32_t i = chain.count - 1; i >= 0; i--)
        for (const TypeMember& member : chain[i]->members)
            out.Add(&member);
}

static const String& DesignatorOf(const AstInitializerList* list, int32_t index)
{
    static const String none;
    return index < list->designators.count ? list->designators[index] : none;
}

static bool HasDesignators(const AstInitializerList* list)
{
    for (const String& name : list->designators)
        if (name.Length() > 0)
            return true;
    return false;
}

// Reports through context when it is given; the const queries plan silently.
static bool Refuse(CompileContext* context, const AstNode* node, const char* message)
{
    if (context)
        context->Error(node, message);
    return false;
}

static bool PlanArray(const AstInitializerList* list, const TypeRef& type, CompileContext* context,
                      Array<ElementSlot>& out)
{
    if (HasDesignators(list))
        return Refuse(context, list, "designators not allowed for arrays");
    const TypeRef& element = type.type->element;
    for (int32_t i = 0; i < list->ChildCount(); i++) {
        if (i >= type.type->elementCount)
            return Refuse(context, list->Child(i), "too many initializers");
        out.Add(ElementSlot{element, i * element.Size(), false});
    }
    return true;
}

static const TypeMember* FindMemberNamed(const Array<const TypeMember*>& members, const String& name)
{
    for (const TypeMember* member : members)
        if (member->name == name)
            return member;
    return nullptr;
}

static bool PlanStruct(const AstInitializerList* list, const TypeRef& type, CompileContext* context,
                       Array<ElementSlot>& out)
{
    Array<const TypeMember*> members;
    bool intrinsicBase = false;
    MemberSequence(type.type, members, &intrinsicBase);
    int32_t count = list->ChildCount();
    if (HasDesignators(list)) {
        for (int32_t i = 0; i < count; i++)
            if (DesignatorOf(list, i).Length() == 0 || list->designators.count != count)
                return Refuse(context, list, "mixed designators not allowed");
        int64_t previous = -1;
        for (int32_t i = 0; i < count; i++) {
            const String& name = DesignatorOf(list, i);
            const TypeMember* member = FindMemberNamed(members, name);
            if (!member) {
                StringBuilder message;
                message.AppendFormat("member `%s' not found", name.CStr());
                return Refuse(context, list->Child(i), message.CStr());
            }
            if (member->offset < previous && context) {
                StringBuilder message;
                message.AppendFormat("out of order designated initialization of `%s'", name.CStr());
                context->Warn(list->Child(i), message.CStr(), 13);
            }
            previous = member->offset;
            out.Add(ElementSlot{member->type, int32_t(member->offset), member->bitWidth != 0});
        }
        return true;
    }
    for (int32_t i = 0; i < count; i++) {
        if (i >= members.count)
            return Refuse(context, list->Child(i), "too many initializers");
        out.Add(ElementSlot{members[i]->type, int32_t(members[i]->offset), members[i]->bitWidth != 0});
    }
    return true;
}

// The target of every element; false (reported when context is given)
// when the list does not fit its type.
static bool PlanElements(const AstInitializerList* list, const TypeRef& type, CompileContext* context,
                         Array<ElementSlot>& out)
{
    int32_t kind = type.type ? type.Kind() : Kind_Void;
    if (kind == Kind_StaticArray)
        return PlanArray(list, type, context, out);
    if (kind == Kind_Struct)
        return PlanStruct(list, type, context, out);
    return Refuse(context, list, "initializer list invalid for this type");
}

static AstNode* DeclarationOf(const AstInitializerList* list)
{
    return list->parent && list->parent->kind == AST_VAR_DECL ? list->parent : nullptr;
}

// ---------------------------------------------------------------------------
// Check

// The struct a type node names, laid out. A template instance is made
// where it is first used and laid out when its own declaration is checked,
// which may come after a list that fills it: without its members the list
// would not fit.
static bool LayOutNamedStruct(AstNode* typeNode, CompileContext& context)
{
    AstNode* named = StructDeclaration(typeNode);
    if (!named)
        return true;
    AstTypeStruct* declaration = static_cast<AstTypeStruct*>(named);
    return declaration->laidOut || declaration->layoutInProgress || LayOutDeclaration(declaration, context);
}

bool AstInitializerList::Check(CompileContext& context)
{
    if (AstNode* declaration = DeclarationOf(this)) {
        if (!LayOutNamedStruct(declaration->GetTypeNode(), context))
            return false;
        listType = DeclaredType(declaration, context);
        listType.flags &= ~(kTypeReference | kTypeConst);
    }
    if (!listType.type)
        return AstNode::Check(context);
    Array<ElementSlot> slots;
    if (!PlanElements(this, listType, &context, slots))
        return false;
    for (int32_t i = 0; i < children.count && i < slots.count; i++) {
        AstNode* element = children[i];
        if (slots[i].bitfield)
            return context.Error(element, "bitfields cannot be used in initializer lists");
        if (element->kind == AST_INITIALIZER_LIST)
            static_cast<AstInitializerList*>(element)->listType = slots[i].type;
        else if (IsConstantNode(element) && !element->ConvertConstant(slots[i].type.Kind(), context))
            return false;
    }
    return AstNode::Check(context);
}

// ---------------------------------------------------------------------------
// Storing the elements

// Where the elements go: the global data, or a value on the VM stack that
// started at the stack top when the type stack was anchor bytes deep.
struct ListTarget {
    bool global;
    int32_t anchor;
};

// The store target of one element: its address in the global data or in
// the local value the list initialises.
class ListElementTarget : public AstNode {
public:
    ListElementTarget(const TypeRef& elementType, int32_t byteOffset, const ListTarget& where, const SourcePosition& at)
        : AstNode(AST_NONE, at), type(elementType), offset(byteOffset), global(where.global), anchor(where.anchor) {}
    TypeRef* GetType(TypeRef& out, CompileContext&) override
    {
        out = type;
        return &out;
    }
    bool GenerateAddress(CompileContext& context, bool, bool) override
    {
        ScriptProgram& program = context.program;
        if (global) {
            program.EmitOp(Op_gloadadr, offset);
        } else {
            int32_t bytes = context.TempDepth() - anchor + offset;
            program.EmitOp(Op_lpushadr, bytes / 8);
            if (bytes % 8 != 0)
                program.EmitOp(Op_aadd_iconst, bytes % 8);
        }
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
        return true;
    }

    TypeRef type;
    int32_t offset;
    bool global;
    int32_t anchor;
};

static bool StoreList(AstInitializerList* list, CompileContext& context, int32_t offset, const ListTarget& target);

static bool StoreElement(AstNode* element, const ElementSlot& slot, CompileContext& context, int32_t offset,
                         const ListTarget& where)
{
    if (element->kind == AST_INITIALIZER_LIST)
        return StoreList(static_cast<AstInitializerList*>(element), context, offset + slot.offset, where);
    if (IsConstantNode(element)) {
        element = element->ConvertConstant(slot.type.Kind(), context);
        if (!element)
            return false;
        if (where.global)
            return AstNode::StoreConstantDirect(element, slot.type.Kind(), offset + slot.offset, context);
    }
    int32_t before = context.TempCount();
    context.program.AddLineInfo(element->position);
    if (!element->GenerateCode(context.program))
        return false;
    if (context.TempCount() <= before)
        return context.Error(element, "initializer expression must return a value");
    TypeRef value = context.TopTemp();
    if (value.IsReference()) {
        context.PopTemp(true);
        if (!AstNode::LoadValue(element, value.RemoveReference(), context))
            return false;
        value = context.TopTemp();
    }
    TypeRef target(slot.type.type, slot.type.flags & ~(kTypeReference | kTypeConst));
    if (value.type != target.type && !EmitConvert(context, element, value, target, true))
        return false;
    if (!TypeRef::CanAssign(target, context.TopTemp(), false, false))
        return context.Error(element, "invalid type");
    ListElementTarget store(target, offset + slot.offset, where, element->position);
    return GenerateStore(&store, context, false, true, false);
}

static bool StoreList(AstInitializerList* list, CompileContext& context, int32_t offset, const ListTarget& where)
{
    // Check planned the list and reported its faults already.
    Array<ElementSlot> slots;
    if (!PlanElements(list, list->listType, nullptr, slots))
        return context.Error(list, "initializer list invalid for this type");
    for (int32_t i = 0; i < list->ChildCount() && i < slots.count; i++)
        if (!StoreElement(list->Child(i), slots[i], context, offset, where))
            return false;
    return true;
}

bool AstInitializerList::InitializeAt(CompileContext& context, int32_t offset)
{
    AstNode* declaration = DeclarationOf(this);
    // A local variable lies just beyond the values on the stack now.
    ListTarget where{declaration && StorageOf(declaration) == Storage_Global, context.TempDepth()};
    return StoreList(this, context, offset, where);
}

// ---------------------------------------------------------------------------
// Questions of the declaration

static bool NeedsLifetime(const TypeRef& type)
{
    return DataType::NeedsConstructor(type) || DataType::NeedsDestructor(type);
}

// A designated list covers every member only when it names each of them.
bool AstInitializerList::CoversAllMembers() const
{
    Array<ElementSlot> slots;
    if (!listType.type || !PlanElements(this, listType, nullptr, slots))
        return false;
    int32_t needed = 0;
    if (listType.Kind() == Kind_StaticArray) {
        needed = listType.type->elementCount;
    } else {
        Array<const TypeMember*> members;
        bool intrinsicBase = false;
        MemberSequence(listType.type, members, &intrinsicBase);
        if (intrinsicBase)
            return false;
        needed = members.count;
        for (int32_t i = 0; i < slots.count; i++)
            for (int32_t j = 0; j < i; j++)
                if (slots[j].offset == slots[i].offset && slots[j].type.type == slots[i].type.type)
                    return false;
    }
    if (slots.count != needed)
        return false;
    for (int32_t i = 0; i < slots.count; i++) {
        const AstNode* element = children[i];
        if (NeedsLifetime(slots[i].type))
            return false;
        if (element->kind == AST_INITIALIZER_LIST && !element->CoversAllMembers())
            return false;
    }
    return true;
}

bool AstInitializerList::IsConstantInitializer() const
{
    Array<ElementSlot> slots;
    if (!listType.type || !PlanElements(this, listType, nullptr, slots))
        return false;
    for (int32_t i = 0; i < slots.count; i++) {
        const AstNode* element = children[i];
        if (slots[i].type.Kind() != Kind_String && NeedsLifetime(slots[i].type))
            return false;
        if (element->kind == AST_INITIALIZER_LIST ? !element->IsConstantInitializer() : !IsConstantNode(element))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Struct literals: Name{...} as a value

static TypeRef LiteralType(AstNode* literal, CompileContext& context)
{
    TypeRef type(context.program.BuiltinType(Kind_Void));
    AstNode* name = literal->ChildCount() > 0 ? literal->Child(0) : nullptr;
    if (name)
        name->GetType(type, context);
    type.flags &= ~(kTypeReference | kTypeConst);
    return type;
}

static AstInitializerList* LiteralList(AstNode* literal)
{
    AstNode* list = literal->ChildCount() > 1 ? literal->Child(1) : nullptr;
    return list && list->kind == AST_INITIALIZER_LIST ? static_cast<AstInitializerList*>(list) : nullptr;
}

bool AstStructLiteral::Check(CompileContext& context)
{
    AstInitializerList* list = LiteralList(this);
    if (!LayOutNamedStruct(GetTypeNode(), context))
        return false;
    TypeRef type = LiteralType(this, context);
    if (!list || type.Kind() != Kind_Struct)
        return context.Error(this, "initializer list invalid for this type");
    list->listType = type;
    return AstNode::Check(context);
}

TypeRef* AstStructLiteral::GetType(TypeRef& out, CompileContext& context)
{
    out = LiteralType(this, context);
    return &out;
}

AstNode* AstStructLiteral::GetTypeNode()
{
    AstNode* name = children.count > 0 ? children[0] : nullptr;
    return name ? name->GetTypeNode() : nullptr;
}

// A returned literal is built in the function's result area, below the
// frame. The caller zero-fills that area for a type that is constructed or
// destroyed; a plain one is zeroed here when the list leaves members or
// padding unwritten.
static bool GenerateInResult(AstStructLiteral* literal, AstInitializerList* list, CompileContext& context)
{
    AstNode* returned = static_cast<AstFunc*>(literal->target)->ReturnType();
    NamedScope* scope = context.CurrentScope();
    if (!returned || returned->slot < 0 || !scope)
        return context.Error(literal, "invalid return type");
    ListTarget where{false, returned->slot - scope->frameSize};
    const TypeRef& type = list->listType;
    bool zeroedByCaller = DataType::NeedsConstructor(type) || DataType::NeedsDestructor(type);
    if (!zeroedByCaller && (!list->CoversAllMembers() || NeedsZeroInit(type))) {
        context.program.EmitOpZeroInit(Op_pushz_raw, (type.Size() + 7) / 8);
        context.PushTemp(type);
        ListElementTarget whole(type, 0, where, literal->position);
        if (!GenerateStore(&whole, context, false, true, false))
            return false;
    }
    return StoreList(list, context, 0, where);
}

// A zeroed struct value on the stack, then each element stored into it.
bool AstStructLiteral::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    AstInitializerList* list = LiteralList(this);
    if (!context || !list || !list->listType.type)
        return context && context->Error(this, "initializer list invalid for this type");
    if ((nodeFlags & kNodeInPlaceResult) && target && target->kind == AST_FUNC)
        return GenerateInResult(this, list, *context);
    program.EmitOpZeroInit(Op_pushz_raw, (list->listType.Size() + 7) / 8);
    context->PushTemp(list->listType);
    ListTarget where{false, context->TempDepth()};
    return StoreList(list, *context, 0, where);
}

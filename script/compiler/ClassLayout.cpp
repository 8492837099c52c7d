// Layout of struct and class declarations into their type descriptors
// (members with offsets, bitfield packing, size, alignment, the has-padding
// mark), the virtual-table slots of classes with their override rules, the
// special functions (constructor, destructor, copy, "__copy") and the
// virtual table in the globals block. Runs in the compiler's type phase
// (Check), the helper phase (GenerateSpecialFunctions) and the table phase
// (GenerateTables).
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/BitFields.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/LifetimeFunctions.h"
#include "script/compiler/NamedScope.h"

#include <cstring>

// A base can be missing in two ways, as a null pointer or as the shared empty type; walks up the
// base chain must stop at both.
static bool HasBase(const DataType* type) { return type->base.type && type->base.type != DataType::Empty(); }

// The format must hold exactly one %s. The result of Error is passed on so that callers can return
// it directly as their failure.
static bool Fail(CompileContext& context, const AstNode* node, const char* format, const char* text)
{
    StringBuilder message;
    message.AppendFormat(format, text);
    return context.Error(node, message.CStr());
}

// With alignment 8, 13 becomes (13 + 7) / 8 * 8 = 16 and 16 stays 16. An alignment of 0 or 1
// returns the value as it is, which also avoids dividing by zero.
static int32_t RoundUp(int32_t value, int32_t alignment)
{
    return alignment > 1 ? (value + alignment - 1) / alignment * alignment : value;
}

// ---------------------------------------------------------------------------
// Alignment

// "alignas": folded to an integer literal that is a power of two.
static bool FoldAlignment(AstTypeStruct* node, CompileContext& context)
{
    if (!node->alignment)
        return true;
    // Folding can replace a node inside its parent, as AstCast::Fold does, so the top of the
    // expression needs a temporary parent to be replaced in.
    AstNode holder(AST_EXPR);
    holder.AddChild(node->alignment);
    holder.Resolve(context);
    // The child is fetched again in each round because the previous one may have put a different
    // node there. The loop ends when nothing changes, or after 64 rounds.
    for (int32_t rounds = 0; rounds < 64 && holder.Child(0)->Fold(context); rounds++) {
    }
    // The result may be another node than the one that went in. It must leave the holder and lose
    // its parent pointer, since the holder lives on the stack and ends with this function.
    node->alignment = holder.DetachChild(0);
    holder.children.Clear();
    node->alignment->parent = nullptr;
    int32_t kind = node->alignment->kind;
    if (kind < AST_CONST_INT || kind > AST_CONST_ULONG)
        return context.Error(node->alignment, "alignas requires constant integer expression");
    uint64_t value = node->alignment->value;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8. Zero
    // would pass that test and is refused separately. The upper limit is 2^30, the largest power
    // of two that an int32_t holds.
    if (value == 0 || (value & (value - 1)) != 0 || value > 0x40000000)
        return context.Error(node->alignment, "alignment specifier must be power of two");
    node->alignValue = int32_t(value);
    return true;
}

// ---------------------------------------------------------------------------
// Base

static bool LayOutBase(AstTypeStruct* node, DataType* type, CompileContext& context, AstTypeStruct** baseOut)
{
    AstTypeStruct* base = node->BaseDeclaration();
    *baseOut = base;
    AstNode* clause = node->ChildCount() > 1 ? node->Child(1) : nullptr;
    if (!base) {
        if (clause && clause->kind == AST_BASE)
            return context.Error(clause, "invalid base type");
        type->size = node->kind == AST_CLASS ? 24 : 0;
        type->alignment = node->kind == AST_CLASS ? 8 : 1;
        return true;
    }
    if (base->kind != node->kind)
        return context.Error(clause, "invalid base type");
    if (clause->modifiers & (kModPrivate | kModProtected))
        context.Warn(clause, "private/protected inheritance not supported", 4);
    if ((node->modifiers & kModNative) && !(base->modifiers & kModNative) && !(base->DeclaredName() == "object"))
        return context.Error(clause, "native struct/class cannot derive from script struct/class");
    if (base->modifiers & kModFinal)
        return context.Error(clause, "cannot derive from final base");
    // The base must be complete first, because its final size is where the derived members begin.
    // Its tail padding is not reused: after a base of an int and a byte, 8 bytes in size, the
    // first new member goes at offset 8 or later.
    if (!LayOutDeclaration(base, context))
        return false;
    type->base = TypeRef(base->declared, 0);
    type->size = base->declared->size;
    type->alignment = base->declared->alignment;
    // These marks pass down the chain, so a type that declares no members of its own still holds
    // references or refuses copying when its base does.
    type->declarationFlags |= base->declared->declarationFlags & (kModState | kModNoCopy | kDeclHoldsReferences);
    node->modifiers |= base->modifiers & kModNoCopy;
    return true;
}

// A native declaration takes its size, alignment and hooks from the registry.
static bool ApplyNativeRecord(AstTypeStruct* node, DataType* type, CompileContext& context)
{
    if (!(node->modifiers & kModNative))
        return true;
    ProgramData& data = context.program.data;
    bool isClass = node->kind == AST_CLASS;
    int32_t index = isClass ? context.program.FindNativeClass(type->name) : context.program.FindNativeStruct(type->name);
    if (index < 0) {
        StringBuilder message;
        message.AppendFormat("native %s not found: %s", isClass ? "class" : "struct", type->name.CStr());
        return context.Error(node, message.CStr());
    }
    const NativeClassRecord& record = data.nativeClasses[index];
    // A class takes the larger of the inherited and the registered figures, so script members
    // start behind the native part. A struct is instead laid out from its members and compared
    // with the registry in FinishLayout.
    if (isClass) {
        type->size = type->size > record.size ? type->size : record.size;
        type->alignment = type->alignment > record.alignment ? type->alignment : record.alignment;
    }
    type->nativeConstructor = reinterpret_cast<void*>(record.create);
    type->nativeDestructor = reinterpret_cast<void*>(record.destroy);
    type->declarationFlags |= kDeclNative;
    return true;
}

// ---------------------------------------------------------------------------
// Members

struct LayoutState {
    int32_t memberAlignment = 1;
    BitFieldUnit unit;
    bool sawNative = false;
    bool sawScript = false;
    bool hasBitField = false;
};

// Static and constexpr variables take no room in an object. The modifiers are read from child 0,
// the type node, which speaks for the whole list.
static bool IsMemberList(const AstNode* child)
{
    return child && child->kind == AST_VAR_DECL_LIST && child->ChildCount() > 0 &&
           !(child->Child(0)->modifiers & (kModStatic | kModConstexpr));
}

// The member's type, with the declaration it names laid out first.
static bool MemberType(AstTypeStruct* owner, AstNode* list, CompileContext& context, TypeRef* out)
{
    AstNode* typeNode = list->Child(0);
    typeNode->GetType(*out, context);
    if (out->Kind() == Kind_Void || out->Size() == 0) {
        AstNode* named = typeNode->GetTarget();
        for (int32_t steps = 0; named && named->kind == AST_TYPEDEF && steps < 256; steps++)
            named = named->GetTarget();
        // The type names its own owner, whose layout is still under way; laying it out here would
        // fail as recursive, so CheckMemberType is left to judge the member.
        if (named == owner)
            return true;
        if (named && (named->kind == AST_STRUCT || named->kind == AST_CLASS)) {
            if (!LayOutDeclaration(static_cast<AstTypeStruct*>(named), context))
                return false;
            typeNode->GetType(*out, context);
        }
    }
    return true;
}

// Pointers, delegates and array references, directly, as the elements of
// a static array or inside a member struct.
static bool HoldsReferences(const TypeRef& member)
{
    if (member.flags & kTypeVirtualProperty)
        return false;
    if (member.flags & kTypeReference)
        return true;
    const DataType* type = member.type;
    // Nested static arrays are peeled down to their element type, so an array of arrays of
    // pointers counts as pointers.
    for (int32_t depth = 0; type && type->kind == Kind_StaticArray && depth < 64; depth++)
        type = type->element.type;
    if (!type)
        return false;
    int32_t kind = type->kind;
    // A class is always held through a pointer.
    if (IsPointerKind(kind) || kind == Kind_Class || kind == Kind_Delegate || kind == Kind_ArrayRef)
        return true;
    return kind == Kind_Struct && type->HoldsReferences();
}

static bool CheckMemberType(AstTypeStruct* node, AstNode* list, const TypeRef& member, CompileContext& context)
{
    DataType* type = node->declared;
    // Catches a type that contains itself by a detour, such as a static array of itself; the
    // direct case follows below. Such a type would have no finite size.
    if (member.type && member.type != type && ContainsType(member, type))
        return context.Error(list, "recursive member");
    if (member.type == type)
        return context.Error(list, "recursive member");
    // LayOutBase copies this mark from the base, so the rule also holds for classes derived from a
    // state class.
    if (type->declarationFlags & kModState)
        return context.Error(list, "state class cannot define new members");
    // A zero size passes when the type names a struct, a class or an alias, because an empty
    // struct is a legal member; PlaceMember gives it one byte.
    if ((member.Kind() == Kind_Void || member.Size() == 0) && !(member.flags & kTypeVirtualProperty)) {
        AstNode* named = list->Child(0)->GetTarget();
        if (!named || (named->kind != AST_STRUCT && named->kind != AST_CLASS && named->kind != AST_TYPEDEF))
            return context.Error(list, "invalid member type");
    }
    if ((member.flags & kTypeReference) && !(list->Child(0)->modifiers & kModNative))
        return context.Error(list, "non-native members cannot be references");
    return true;
}

// Places one declared name; a native member takes the registry's offset.
static bool PlaceMember(AstTypeStruct* node, AstNode* declaration, const TypeRef& member, LayoutState& state,
                        CompileContext& context)
{
    DataType* type = node->declared;
    const AstText* name = static_cast<const AstText*>(declaration->Child(0));
    TypeMember record;
    record.name = name->text;
    record.type = member;
    // A property is recorded by name but gets no storage. Leaving early also keeps an open
    // bitfield unit open across it.
    if (declaration->modifiers & kModVirtualProperty) {
        record.type.flags |= kTypeVirtualProperty;
        declaration->slot = 0;
        type->members.Add(record);
        return true;
    }
    int32_t size = member.Size();
    int32_t alignment = member.Align();
    if (size == 0 && member.Kind() == Kind_Struct) {
        size = 1;
        alignment = 1;
    } else if (size == 0) {
        return context.Error(declaration, "illegal member type");
    }
    // This comes before the bitfield branch, so the declared type of a bitfield raises the
    // alignment of the owner as well.
    if (alignment > state.memberAlignment)
        state.memberAlignment = alignment;
    if (declaration->modifiers & kModBitfield) {
        state.hasBitField = true;
        if (!PackBitField(context, declaration, member, &state.unit, &type->size))
            return false;
        // The slot and the bit figures are read after packing, which may also have grown the
        // type's size.
        record.offset = declaration->slot;
        record.bitOffset = int16_t(BitFieldOffset(declaration));
        record.bitWidth = int16_t(BitFieldWidth(declaration));
        type->members.Add(record);
        return true;
    }
    // An ordinary member closes the open unit, so the next bitfield starts a new one instead of
    // sharing storage in front of this member.
    state.unit = BitFieldUnit();
    if (declaration->modifiers & kModNative) {
        const int32_t* offset = nullptr;
        int32_t index = node->kind == AST_CLASS ? context.program.FindNativeClass(type->name)
                                                : context.program.FindNativeStruct(type->name);
        if (!(node->modifiers & kModNative) || index < 0)
            return context.Error(declaration, "native member without native struct/class");
        // The registry decides the offset, and the size does not grow here; for a class it already
        // covers the registered size.
        offset = context.program.data.nativeClasses[index].members.FindValue(name->text);
        if (!offset)
            return Fail(context, declaration, "native member not found: %s", name->text.CStr());
        declaration->slot = *offset;
    } else {
        // With 5 bytes used so far, an int aligned to 4 goes at offset 8 and the size becomes 12;
        // the 3 bytes between are padding.
        declaration->slot = RoundUp(type->size, alignment);
        type->size = declaration->slot + size;
    }
    record.offset = declaration->slot;
    type->members.Add(record);
    return true;
}

static bool LayOutMemberList(AstTypeStruct* node, AstNode* list, LayoutState& state, CompileContext& context)
{
    AstNode* typeNode = list->Child(0);
    bool property = (typeNode->modifiers & kModVirtualProperty) != 0;
    bool native = (typeNode->modifiers & kModNative) != 0;
    // Properties have no storage, so they may stand beside both kinds of members. The two marks
    // last for the whole declaration, which makes the rule hold across lists.
    if (!property) {
        if ((native && state.sawScript) || (!native && state.sawNative))
            return context.Error(list, "cannot mix native and non-native members");
        (native ? state.sawNative : state.sawScript) = true;
    }
    // Has to happen before the loop below, which records the editable mark from the type node for
    // reflection.
    if (node->modifiers & kModEditable)
        typeNode->modifiers |= kModEditable;
    TypeRef member;
    if (!MemberType(node, list, context, &member))
        return false;
    if (property)
        member.flags |= kTypeVirtualProperty;
    if (!CheckMemberType(node, list, member, context))
        return false;
    if (member.flags & kModNoCopy)
        node->declared->declarationFlags |= kModNoCopy;
    if (HoldsReferences(member))
        node->declared->declarationFlags |= kDeclHoldsReferences;
    for (int32_t i = 1; i < list->ChildCount(); i++) {
        AstNode* declaration = list->Child(i);
        // PlaceMember looks at the declaration's own modifiers, so the native mark is copied down
        // from the type node first.
        declaration->modifiers |= typeNode->modifiers & kModNative;
        if (!PlaceMember(node, declaration, member, state, context))
            return false;
        node->declared->members.Last().attributes = static_cast<AstVarDeclList*>(list)->attributes;
        // The member's storage modifiers, for the reflection of script classes.
        node->declared->members.Last().compilerData0 = int32_t(typeNode->modifiers & (kModTransient | kModEditable));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Special members and the padding mark

static AstNode* FirstFunction(AstTypeStruct* node, uint64_t bit)
{
    for (AstNode* child : node->children)
        if (child && child->kind == AST_FUNC && (child->modifiers & bit) && !(child->modifiers & kModStatic))
            return child;
    return nullptr;
}

static void FindSpecialMembers(AstTypeStruct* node)
{
    DataType* type = node->declared;
    // Just the first constructor is looked at, and it becomes the initialiser body if its
    // parameter list, child 2, is present and empty.
    AstNode* constructor = FirstFunction(node, kModConstructor);
    AstNode* parameters = constructor && constructor->ChildCount() > 2 ? constructor->Child(2) : nullptr;
    type->initialiserBody = parameters && parameters->ChildCount() == 0 ? constructor : nullptr;
    type->destructorBody = FirstFunction(node, kModDestructor);
}

// Bitfields anywhere in the chain, or member sizes that do not add up to
// the size: values of the type are zero-filled, so padding is deterministic.
static void MarkPadding(AstTypeStruct* node, bool hasBitField)
{
    DataType* type = node->declared;
    int64_t used = node->kind == AST_CLASS ? 24 : 0;
    for (const DataType* at = type; at; at = HasBase(at) ? at->base.type : nullptr) {
        for (const TypeMember& member : at->members) {
            if (member.bitWidth > 0)
                hasBitField = true;
            else if (!(member.type.flags & kTypeVirtualProperty))
                used += member.type.Size() == 0 ? 1 : member.type.Size();
        }
        // A base that needs zero-filling passes the need on to the types derived from it.
        if ((at->declarationFlags & kTypeZeroInitStruct) && at != type)
            hasBitField = true;
    }
    if (hasBitField || used != type->size)
        type->declarationFlags |= kTypeZeroInitStruct;
}

// ---------------------------------------------------------------------------
// The layout driver

static bool LayOutMembers(AstTypeStruct* node, LayoutState& state, CompileContext& context)
{
    for (AstNode* child : node->children) {
        if (!child || child->kind == AST_STRUCT || child->kind == AST_CLASS || child->kind == AST_FUNC)
            continue;
        if (child->kind == AST_VAR_DECL_LIST && !child->Child(0)->Check(context))
            return false;
    }
    for (AstNode* child : node->children)
        if (IsMemberList(child) && !LayOutMemberList(node, child, state, context))
            return false;
    return true;
}

static bool FinishLayout(AstTypeStruct* node, const LayoutState& state, CompileContext& context)
{
    DataType* type = node->declared;
    // The strictest of the base or registry, the members and alignas wins, so alignas can raise
    // the alignment but not lower it.
    int32_t alignment = state.memberAlignment > type->alignment ? state.memberAlignment : type->alignment;
    if (node->alignValue > alignment)
        alignment = node->alignValue;
    type->alignment = alignment;
    // Rounding keeps the elements of an array aligned: 12 bytes at alignment 8 become 16.
    type->size = RoundUp(type->size, alignment);
    FindSpecialMembers(node);
    type->attributes = node->attributes;
    type->sourceFile = node->position.file;
    type->sourceLine = node->position.line;
    type->sourceColumn = node->position.column;
    if (node->kind == AST_CLASS && type->alignment > 16)
        return context.Error(node, "classes cannot be aligned to more than 16 bytes");
    if (node->kind == AST_STRUCT && (node->modifiers & kModNative)) {
        // The index needs no test here, because ApplyNativeRecord has already failed for a struct
        // that is not registered.
        int32_t index = context.program.FindNativeStruct(type->name);
        const NativeClassRecord& record = context.program.data.nativeClasses[index];
        // Script and native code share the same memory, so both figures must match exactly. The
        // comparison has to wait until the size is rounded.
        if (record.size != type->size || record.alignment != type->alignment) {
            StringBuilder message;
            message.AppendFormat("native struct size/alignment mismatch: %s (script: %d/%d native: %d/%d)",
                                 type->name.CStr(), type->size, type->alignment, record.size, record.alignment);
            return context.Error(node, message.CStr());
        }
    }
    MarkPadding(node, state.hasBitField);
    return true;
}

// Can be called from several places and in any order: bases and member types are laid out on
// demand, and a finished declaration returns at once. Templates and declarations without a type
// descriptor have nothing to lay out and count as success.
bool LayOutDeclaration(AstTypeStruct* node, CompileContext& context)
{
    if (node->laidOut || (node->modifiers & kModTemplate) || !node->declared)
        return true;
    // Coming back to a declaration that is still being laid out means it contains itself or
    // derives from itself. If A has a member of struct B and B one of struct A, laying out A
    // starts B, which asks for A again and ends here.
    if (node->layoutInProgress)
        return Fail(context, node, "recursive type definition for struct/class %s", node->DeclaredName().CStr());
    node->layoutInProgress = true;
    DataType* type = node->declared;
    // A failed attempt leaves laidOut unset, so a later call starts over and must not add to the
    // members of the earlier one.
    type->members.Clear();
    LayoutState state;
    AstTypeStruct* base = nullptr;
    // The order matters: the base sets the starting size, the registry may raise it, the members
    // are placed after that, and the end result is rounded and checked. The first failure stops
    // the chain.
    bool ok = FoldAlignment(node, context) && LayOutBase(node, type, context, &base) && ApplyNativeRecord(node, type, context) &&
              LayOutMembers(node, state, context) && FinishLayout(node, state, context);
    if (ok && node->kind == AST_CLASS)
        ok = AssignTableSlots(static_cast<AstTypeClass*>(node), base, context);
    node->layoutInProgress = false;
    if (!ok)
        return false;
    // Set before the nested types are visited, so a nested type with a member of the outer type
    // finds it finished and not recursive.
    node->laidOut = true;
    if (node->kind == AST_CLASS)
        type->BuildAncestorList();
    // A nested type that a member already uses was laid out on the way; this reaches the remaining
    // ones.
    for (AstNode* nested : node->children)
        if (nested && (nested->kind == AST_STRUCT || nested->kind == AST_CLASS) &&
            !LayOutDeclaration(static_cast<AstTypeStruct*>(nested), context))
            return false;
    return true;
}

bool AstTypeStruct::Check(CompileContext& context)
{
    if ((modifiers & kModTemplate) || (nodeFlags & kNodeExcluded))
        return true;
    if (!LayOutDeclaration(this, context))
        return false;
    if (checked)
        return true;
    // Set before the children are visited, so a child that leads back to this type does not start
    // the same walk again.
    checked = true;
    // Functions, nested types and static lists are checked here as whole nodes. For member lists
    // the second loop goes straight to the declarations from child 1 on, because LayOutMembers has
    // already checked the type node.
    for (AstNode* child : children)
        if (child && !IsMemberList(child) && !child->Check(context))
            return false;
    for (AstNode* child : children)
        if (IsMemberList(child))
            for (int32_t i = 1; i < child->ChildCount(); i++)
                if (!child->Child(i)->Check(context))
                    return false;
    return true;
}

bool AstTypeStruct::Fold(CompileContext& context)
{
    // A template declaration is left as written, and false reports that nothing changed.
    if (modifiers & kModTemplate)
        return false;
    return AstNode::Fold(context);
}

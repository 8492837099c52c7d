// Types phase of the composite type nodes: array, array-reference,
// function-pointer and delegate descriptors built and registered with the
// program (which reuses an equal one by name), the typedef alias chain, and
// the type an "auto" takes from its source node.
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/LifetimeFunctions.h"
#include "script/compiler/NamedScope.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Arrays

// The element's type; when it is not built yet (kind 0, or size 0 when the
// size matters), its declaration (or the element itself) is generated first.
static TypeRef ElementType(AstNode* element, CompileContext& context, bool needSize)
{
    TypeRef type;
    element->GetType(type, context);
    if (type.Kind() == Kind_Void || (needSize && type.Size() == 0)) {
        AstNode* declared = element->GetTarget();
        if ((declared ? declared : element)->Check(context))
            element->GetType(type, context);
    }
    return type;
}

// Builds the array-reference descriptor of element; null after an error.
static DataType* BuildArrayRef(AstNode* node, AstNode* element, CompileContext& context)
{
    TypeRef elementType = ElementType(element, context, false);
    if (elementType.Kind() == Kind_Void) {
        context.Error(node, "couldn't generate array ref elem type!");
        return nullptr;
    }
    DataType* type = DataType::New();
    type->kind = Kind_ArrayRef;
    type->element = elementType;
    type->alignment = 8;
    type->size = 16; // pointer and count
    type->name = type->ToString();
    return context.program.AddType(type);
}

// The dimension of a static array: a folded int constant of at least 1.
static bool ReadDimension(AstNode* node, AstNode* dimension, CompileContext& context, int32_t* count)
{
    AstNode* folded = dimension->GetConstant(context);
    if (!folded)
        folded = dimension;
    if (folded->kind != AST_CONST_INT)
        return context.Error(dimension, "static array dims must be constant integer");
    int32_t value = int32_t(uint32_t(folded->value));
    if (value < 1)
        return context.Error(node, "invalid array dims (must be > 0)");
    *count = value;
    return true;
}

// Static (dimension given) and dynamic arrays. The size is computed in 64
// bits so that a product past the 32-bit size field is reported instead of
// wrapping into a small or negative size.
static DataType* BuildArray(AstNode* node, AstNode* element, AstNode* dimension, CompileContext& context)
{
    int32_t count = 0;
    if (dimension && !ReadDimension(node, dimension, context, &count))
        return nullptr;
    if (!BuildArrayRef(node, element, context))
        return nullptr;
    TypeRef elementType = ElementType(element, context, true);
    if (elementType.Kind() == Kind_Void) {
        context.Error(node, "couldn't generate array elem type!");
        return nullptr;
    }
    elementType.flags &= ~(kModLocal | kTypeBorrowed);
    DataType* type = DataType::New();
    type->element = elementType;
    if (!dimension) {
        if (elementType.Kind() == Kind_StaticArray) {
            DataType::Delete(type);
            context.Error(node, "dynamic arrays of static arrays not allowed");
            return nullptr;
        }
        type->kind = Kind_DynamicArray;
        type->alignment = 8;
        type->size = 16;
    } else {
        int64_t size = int64_t(elementType.Size()) * count;
        if (size > INT32_MAX) {
            DataType::Delete(type);
            context.Error(node, "invalid type size (overflow)");
            return nullptr;
        }
        type->kind = Kind_StaticArray;
        type->elementCount = count;
        type->alignment = elementType.Align();
        type->size = int32_t(size);
    }
    type->name = type->ToString();
    return context.program.AddType(type);
}

// The shared types phase of the array nodes.
static bool GenerateArrayType(AstNode* node, AstNode* dimension, DataType*& registered, uint64_t& resultModifiers,
                              CompileContext& context)
{
    if (!node->AstNode::Check(context))
        return false;
    int32_t wanted = node->kind == AST_TYPE_ARRAY_REF ? Kind_ArrayRef : dimension ? Kind_StaticArray : Kind_DynamicArray;
    if (registered && registered->kind == wanted)
        return true;
    AstNode* element = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    if (!element)
        return context.Error(node, "couldn't generate array elem type!");
    if (wanted == Kind_ArrayRef) {
        registered = BuildArrayRef(node, element, context);
        resultModifiers = node->modifiers & ~kModDestructor;
        return registered != nullptr;
    }
    registered = BuildArray(node, element, dimension, context);
    if (!registered)
        return false;
    resultModifiers = node->modifiers | (wanted == Kind_DynamicArray ? kModDestructor : 0);
    if (DataType::NeedsConstructor(registered->element))
        resultModifiers |= kModConstructor;
    if (DataType::NeedsDestructor(registered->element))
        resultModifiers |= kModDestructor;
    return true;
}

// Constructor and destructor helpers of an array type, after the children's.
static bool GenerateArrayHelpers(AstNode* node, DataType* registered, uint64_t resultModifiers,
                                 CompileContext& context)
{
    if (!node->AstNode::GenerateSpecialFunctions(context))
        return false;
    if (!registered)
        return true;
    TypeRef type(registered, resultModifiers);
    if (DataType::NeedsDestructor(type) && !GenerateDestructorAndCopy(registered, context.program))
        return context.Error(node, "failed to generate destructors");
    if (DataType::NeedsConstructor(type) && !GenerateConstructor(registered, context.program))
        return context.Error(node, "failed to generate constructors");
    return true;
}

static TypeRef* RegisteredType(AstNode* node, DataType* registered, TypeRef& out, CompileContext& context)
{
    if (!registered)
        return node->AstNode::GetType(out, context);
    out = TypeRef(registered, node->modifiers & (kTypeConst | kTypeReference));
    return &out;
}

bool AstCustomType::Check(CompileContext& context)
{
    AstNode* dimension = kind == AST_TYPE_ARRAY && ChildCount() > 1 ? Child(1) : nullptr;
    return GenerateArrayType(this, dimension, registered, resultModifiers, context);
}

bool AstCustomType::GenerateSpecialFunctions(CompileContext& context)
{
    if (kind == AST_TYPE_ARRAY_REF)
        return AstNode::GenerateSpecialFunctions(context);
    return GenerateArrayHelpers(this, registered, resultModifiers, context);
}

TypeRef* AstCustomType::GetType(TypeRef& out, CompileContext& context)
{
    return RegisteredType(this, registered, out, context);
}

bool AstTypeDynamicArray::Check(CompileContext& context)
{
    return GenerateArrayType(this, nullptr, registered, resultModifiers, context);
}

bool AstTypeDynamicArray::GenerateSpecialFunctions(CompileContext& context)
{
    return GenerateArrayHelpers(this, registered, resultModifiers, context);
}

TypeRef* AstTypeDynamicArray::GetType(TypeRef& out, CompileContext& context)
{
    return RegisteredType(this, registered, out, context);
}

// ---------------------------------------------------------------------------
// Function pointers and delegates

// A delegate registers the function-pointer type of its signature first.
bool AstTypeFuncPtr::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    resultModifiers = modifiers;
    AstNode* returned = ChildCount() > 0 ? Child(0) : nullptr;
    if (kind == AST_TYPE_DELEGATE && !MakeFunctionType(this, context, returned, ParameterList(), false))
        return false;
    registered = MakeFunctionType(this, context, returned, ParameterList(), kind == AST_TYPE_DELEGATE);
    return registered != nullptr;
}

TypeRef* AstTypeFuncPtr::GetType(TypeRef& out, CompileContext& context)
{
    return RegisteredType(this, registered, out, context);
}

// ---------------------------------------------------------------------------
// Typedefs

// A chain of typedefs is at most as long as the program has typedefs; the
// bound only stops a cycle that does not pass through this one, which its
// own members report.
static const int32_t kMaxAliasSteps = 4096;

bool AstTypedef::Declare(CompileContext& context)
{
    AstNode* node = Aliased();
    for (int32_t step = 0; node && step < kMaxAliasSteps; step++) {
        AstNode* typeNode = node->GetTypeNode();
        AstNode* declared = (typeNode ? typeNode : node)->target;
        if (!declared || declared->kind != AST_TYPEDEF)
            break;
        AstTypedef* alias = static_cast<AstTypedef*>(declared);
        if (alias == this || (alias->Aliased() && alias->Aliased()->target == this))
            return context.Error(this, "typedef recursion");
        node = alias->Aliased();
    }
    return AstNode::Declare(context);
}

AstNode* AstTypedef::GetTarget() const
{
    AstNode* aliased = Aliased();
    if (!aliased || (modifiers & kModTypedefGuard))
        return nullptr;
    AstTypedef* self = const_cast<AstTypedef*>(this);
    self->modifiers |= kModTypedefGuard;
    AstNode* found = aliased->GetTarget();
    if (found && found->kind == AST_TYPEDEF)
        found = found->GetTarget();
    self->modifiers &= ~kModTypedefGuard;
    return found;
}

AstNode* AstTypedef::GetTypeNode()
{
    AstNode* aliased = Aliased();
    if (!aliased || (modifiers & kModTypedefGuard))
        return nullptr;
    modifiers |= kModTypedefGuard;
    AstNode* found = aliased->GetTypeNode();
    modifiers &= ~kModTypedefGuard;
    return found;
}

bool AstTypedef::IsTypeNode() const { return Aliased() && Aliased()->IsTypeNode(); }

// A name bound to an alias has the type the alias names.
TypeRef* AstTypedef::GetType(TypeRef& out, CompileContext& context)
{
    AstNode* aliased = Aliased();
    if (!aliased || (modifiers & kModTypedefGuard)) {
        out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
        return &out;
    }
    modifiers |= kModTypedefGuard;
    aliased->GetType(out, context);
    modifiers &= ~kModTypedefGuard;
    out.flags |= modifiers & kTypeConst;
    return &out;
}

// Aliased structs and classes exist before anything that names them through
// the alias.
static bool GenerateAliasedDeclaration(AstTypedef* alias, CompileContext& context)
{
    AstNode* declared = alias->Aliased() ? alias->Aliased()->GetTarget() : nullptr;
    return !declared || declared == alias || declared->Check(context);
}

bool AstTypedef::CheckDeclarations(CompileContext& context)
{
    return GenerateAliasedDeclaration(this, context) && AstNode::CheckDeclarations(context);
}

bool AstTypedef::Check(CompileContext& context)
{
    return GenerateAliasedDeclaration(this, context) && AstNode::Check(context);
}

// ---------------------------------------------------------------------------
// auto

// Nested type-node lookups beyond this answer none: two autos that take
// their types from each other would otherwise never end.
static const int32_t kMaxAutoLookups = 100;

// An enumerator stands for its enum; a node with a type node for that node.
static AstNode* SourceTypeNode(AstNode* node)
{
    if (!node)
        return nullptr;
    if (node->kind == AST_ENUM_ITEM)
        return node->parent;
    AstNode* typeNode = node->GetTypeNode();
    return typeNode ? typeNode : node;
}

// The first variable's initializer: a declaration list holds the type,
// then the variables, each its name and optional initializer.
static AstNode* FirstInitializer(const AstNode* list)
{
    for (int32_t i = 0; i < list->ChildCount(); i++) {
        const AstNode* variable = list->Child(i);
        if (variable && variable->kind == AST_VAR_DECL)
            return variable->ChildCount() > 1 ? variable->Child(variable->ChildCount() - 1) : nullptr;
    }
    return nullptr;
}

AstNode* AstTypeAuto::FindSource() const
{
    AstNode* owner = parent;
    if (!owner)
        return nullptr;
    if (owner->kind == AST_ARG)
        return owner->ChildCount() > 2 ? owner->Child(2) : nullptr;
    if (owner->kind != AST_VAR_DECL_LIST)
        return nullptr;
    // A range-for element takes its type from the container (the right
    // operand of the loop condition) while the rewrite has not run yet.
    if ((modifiers & kModRangeForElement) && owner->parent && owner->parent->kind == AST_FOR_RANGE) {
        AstNode* loop = owner->parent;
        for (int32_t i = 0; i < loop->ChildCount(); i++) {
            AstNode* condition = loop->Child(i);
            if (condition && condition != owner && condition->ChildCount() == 2) {
                AstNode* container = condition->Child(1);
                AstNode* typeNode = container ? container->GetTypeNode() : nullptr;
                if (typeNode && typeNode->IsTypeNode())
                    return container;
            }
        }
    }
    return FirstInitializer(owner);
}

void AstTypeAuto::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstTypeAuto*>(fresh)->source = source;
}

// The pointer descriptor of a class with the flavour the modifiers ask for.
static TypeRef PointerTo(const TypeRef& pointee, uint64_t modifiers, CompileContext& context)
{
    DataType* pointer = DataType::New();
    pointer->kind = (modifiers & kModRaw) ? Kind_RawPointer : (modifiers & kModWeak) ? Kind_WeakPointer : Kind_StrongPointer;
    pointer->element = TypeRef(pointee.type, 0);
    pointer->alignment = 8;
    pointer->size = 8;
    pointer->name = pointer->ToString();
    return TypeRef(context.program.AddType(pointer), pointee.flags);
}

// A reference "auto" in a const member function bound to a member of the
// enclosing class (or a base) must not allow writes through it.
static bool DesignatesConstMember(const AstNode* automatic, AstNode* source)
{
    NamedScope* at = nullptr;
    for (const AstNode* node = automatic; node && !at; node = node->parent)
        at = node->scope;
    if (!at || !NamedScope::IsInsideConstMethod(at))
        return false;
    NamedScope* enclosing = NamedScope::FindClassScope(at, false);
    AstNode* designated = source;
    for (int32_t steps = 0; designated && steps < 256; steps++) {
        int32_t kind = designated->kind;
        if (kind == AST_OP_SUBSCRIPT || kind == AST_OP_DOT)
            designated = designated->ChildCount() > 0 ? designated->Child(0) : nullptr;
        else if (kind == AST_OP_SCOPE_RES)
            designated = designated->ChildCount() > 0 ? designated->Child(designated->ChildCount() - 1) : nullptr;
        else
            break;
    }
    AstNode* declaration = designated && designated->kind == AST_IDENT ? designated->target : nullptr;
    NamedScope* declaring = declaration && declaration->kind == AST_VAR_DECL ? declaration->scope : nullptr;
    return enclosing && declaring && declaring->IsClassLevel() && NamedScope::IsSameOrDerived(declaring, enclosing);
}

TypeRef* AstTypeAuto::GetType(TypeRef& out, CompileContext& context)
{
    if (computing) {
        if (!recursionReported) {
            recursionReported = true;
            context.Error(this, "recursive auto declaration");
        }
        out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
        return &out;
    }
    AstNode* from = source ? source : FindSource();
    if (!from) {
        out = TypeRef(context.program.BuiltinType(Kind_Void), modifiers & (kTypeConst | kTypeReference));
        return &out;
    }
    computing = true;
    TypeRef type;
    from->GetType(type, context);
    uint64_t keep = (modifiers & kModReference) ? (type.flags & kTypeConst) : 0;
    if ((modifiers & kModReference) && parent && parent->kind == AST_VAR_DECL_LIST &&
        DesignatesConstMember(this, FirstInitializer(parent)))
        keep |= kTypeConst;
    type.flags = (type.flags & ~kTypeConst) | keep;
    if (type.Kind() == Kind_Class)
        type = PointerTo(type, 0, context);
    type.flags &= ~kTypeReference;
    if (IsPointerKind(type.Kind())) {
        TypeRef pointee = type.type->element;
        uint64_t flags = type.flags;
        if (pointee.type && (modifiers & (kModRaw | kModWeak)))
            type = PointerTo(pointee, modifiers, context);
        type.flags = flags | kTypeBorrowed;
        AstNode* initializer = parent && parent->kind == AST_VAR_DECL_LIST ? FirstInitializer(parent) : nullptr;
        if (initializer) {
            TypeRef initial;
            initializer->GetType(initial, context);
            type.flags |= initial.flags & kTypeConst;
        }
    }
    type.flags |= modifiers;
    computing = false;
    out = type;
    return &out;
}

AstNode* AstTypeAuto::GetTypeNode()
{
    if (lookupDepth >= kMaxAutoLookups)
        return nullptr;
    AstNode* from = source ? source : FindSource();
    if (!from)
        return nullptr;
    if (from->kind == AST_ENUM_ITEM) {
        source = from->parent;
        return source;
    }
    lookupDepth++;
    AstNode* typeNode = from->GetTypeNode();
    lookupDepth--;
    return typeNode ? typeNode : this;
}

int32_t AstTypeAuto::Resolve(CompileContext& context)
{
    int32_t result = AstNode::Resolve(context);
    if (result == Resolve_Error || (nodeFlags & kNodeResolved))
        return result;
    AstNode* from = SourceTypeNode(source ? source : FindSource());
    if (from && ((from->nodeFlags & kNodeResolved) || from->kind == AST_CLASS || from->kind == AST_STRUCT)) {
        target = from;
        nodeFlags |= kNodeResolved;
        return Resolve_Progress;
    }
    return result;
}

bool AstTypeAuto::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    if (source && source->kind != AST_ENUM)
        source = nullptr;
    return changed;
}

bool AstTypeAuto::Check(CompileContext&)
{
    if (!source)
        source = FindSource();
    return true;
}

// ---------------------------------------------------------------------------
// The string keyword

bool AstStringType::Check(CompileContext& context)
{
    ScriptProgram& program = context.program;
    DataType* builtin = program.BuiltinType(Kind_String);
    if (builtin->destructorEntry < 0) {
        builtin->name = String::StringFromCStr("string");
        if (!GenerateDestructorAndCopy(builtin, program, nullptr))
            return false;
        // The type list holds the builtin itself or a copy of it.
        if (builtin->typeIndex >= 0 && builtin->typeIndex < program.types.count && program.types[builtin->typeIndex] != builtin)
            *program.types[builtin->typeIndex] = *builtin;
    }
    return AstNode::Check(context);
}

/*
 * Binds each identifier in the syntax tree to the declaration it names, checks that the use is
 * allowed, and emits the stack code that loads its value or pushes its address. Resolving sets
 * `target`; the checks, type queries, folding and code generation work from it and so come
 * afterwards. DeclaredType says what a declaration holds and StorageOf says where it lives, and
 * together they select the opcodes. Locals are addressed from the stack top, so code that leaves a
 * value must also record its type with PushTemp, or later slots come out wrong.
 */
#include "script/compiler/IdentifierNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstFunc.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

AstNode* AstIdentifier::Clone() const
{
    AstNode* fresh = new AstIdentifier(text);
    CopyTo(fresh);
    return fresh;
}

// ---------------------------------------------------------------------------
// Declarations

AstNode* DeclaredTypeNode(AstNode* declaration)
{
    if (!declaration)
        return nullptr;
    // A variable's type is child 0 of its declaration list, so in `int a, b;` both names share one
    // type node. An argument carries its own. Any other declaration comes back unchanged and
    // serves as its own type node.
    switch (declaration->kind) {
    case AST_VAR_DECL:
        return declaration->parent && declaration->parent->ChildCount() > 0 ? declaration->parent->Child(0) : nullptr;
    case AST_ARG:
        return declaration->ChildCount() > 0 ? declaration->Child(0) : nullptr;
    default:
        return declaration;
    }
}

// Declarations typed through other names, followed at most this deep: a
// name that leads back to its own declaration (u u; a b; b a;) would be
// followed for ever, and such a chain has no type.
static constexpr int32_t kMaxTypeChain = 256;

TypeRef DeclaredType(AstNode* declaration, CompileContext& context)
{
    // Counts nested calls on this thread: the type node may itself be a name bound to a variable,
    // whose GetType comes back here. At the limit the type stays void, as it does when there is no
    // type node.
    static thread_local int32_t depth = 0;
    TypeRef type(context.program.BuiltinType(Kind_Void));
    AstNode* typeNode = DeclaredTypeNode(declaration);
    if (typeNode && depth < kMaxTypeChain) {
        depth++;
        typeNode->GetType(type, context);
        depth--;
    }
    // Modifier bits are used directly as type flags, so the two sets must keep const and reference
    // at the same positions. A declaration that is its own type node adds none of its modifiers.
    if (declaration && declaration != typeNode)
        type.flags |= declaration->modifiers & (kTypeConst | kTypeReference);
    return type;
}

// A variable's qualifiers: "const", "constexpr" and "static" are read onto
// the list's type node.
static uint64_t Qualifiers(const AstNode* declaration)
{
    uint64_t qualifiers = declaration->modifiers;
    const AstNode* list = declaration->parent;
    if (list && list->kind == AST_VAR_DECL_LIST && list->ChildCount() > 0 && list->Child(0))
        qualifiers |= list->Child(0)->modifiers;
    return qualifiers;
}

// The answer decides how GenerateCode and GenerateAddress read the declaration's `slot`: as an
// offset into the global data, an offset from `this`, or an offset in the stack frame. Both turn
// Storage_None into an error.
StorageClass StorageOf(const AstNode* declaration)
{
    if (!declaration || (declaration->kind != AST_VAR_DECL && declaration->kind != AST_ARG) || !declaration->scope)
        return Storage_None;
    const NamedScope* scope = declaration->scope;
    if (scope->IsGlobalLevel() || (scope->IsClassLevel() && (declaration->modifiers & kModStatic)))
        return Storage_Global;
    // Static members were taken out by the test above, so a class-level variable reaching this
    // point belongs to an object.
    if (scope->IsClassLevel())
        return Storage_Member;
    if (!scope->IsLocal())
        return Storage_None;
    // A static local lives in the global data.
    return (Qualifiers(declaration) & kModStatic) ? Storage_Global : Storage_Local;
}

// Gives the literal a declaration stands for, or null. `const int a = 3;` gives the node of 3,
// while a const variable whose initializer is a call gives null and is loaded like any other
// variable. The node still belongs to the declaration, so Fold clones it before putting it
// elsewhere.
AstNode* ConstantOfDeclaration(AstNode* declaration)
{
    // An enum item holds its name in a field and its value as its child.
    if (declaration && declaration->kind == AST_ENUM_ITEM)
        return static_cast<AstEnumItem*>(declaration)->Constant();
    if (!declaration || declaration->kind != AST_VAR_DECL)
        return nullptr;
    if (!(Qualifiers(declaration) & kModConst))
        return nullptr;
    // Child 0 is the name, so a variable with a single child has no initializer.
    AstNode* initializer = declaration->ChildCount() > 1 ? declaration->Child(declaration->ChildCount() - 1) : nullptr;
    return initializer && AstNode::IsLiteralKind(initializer->kind) ? initializer : nullptr;
}

// Follows a type node through names and typedefs to the struct or class behind it. The guard ends
// cycles that run over several nodes, and the self test ends a node that targets itself; both give
// null.
AstNode* StructDeclaration(AstNode* typeNode)
{
    for (int32_t guard = 0; typeNode && guard < 64; guard++) {
        if (typeNode->kind == AST_STRUCT || typeNode->kind == AST_CLASS)
            return typeNode;
        AstNode* next = typeNode->kind == AST_TYPEDEF ? typeNode->GetTarget() : typeNode->target;
        if (next == typeNode)
            return nullptr;
        typeNode = next;
    }
    return nullptr;
}

// A node counts as inside itself.
static bool IsInside(const AstNode* node, const AstNode* ancestor)
{
    for (; node; node = node->parent)
        if (node == ancestor)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Lookup

static NamedScope* LookupScope(const AstNode* node)
{
    // Most nodes need no scope of their own: the nearest one on the way up to the root applies,
    // starting with the node itself.
    for (const AstNode* at = node; at; at = at->parent)
        if (at->scope)
            return at->scope;
    return nullptr;
}

// The name child of a declaration names what is declared; it is no use
// of a name and binds to its declaration.
static bool IsDeclaredName(const AstNode* node)
{
    const AstNode* parent = node->parent;
    if (!parent)
        return false;
    switch (parent->kind) {
    case AST_VAR_DECL: case AST_STRUCT: case AST_CLASS: case AST_ENUM: case AST_NAMESPACE:
    case AST_LABEL: case AST_GOTO:
        return node->indexInParent == 0;
    // An argument has its type as child 0, which moves the name to child 1; functions and typedefs
    // keep their name at the same index.
    case AST_ARG: case AST_FUNC: case AST_TYPEDEF:
        return node->indexInParent == 1;
    default:
        return false;
    }
}

// The name after a dot depends on the type of the left side, not on the enclosing scopes.
// ResolveSelf therefore does no lookup for it, and Check does not report it as missing.
static bool IsDotMember(const AstNode* node)
{
    return node->parent && node->parent->kind == AST_OP_DOT && node->indexInParent == 1;
}

// A brace list written without a type has an empty identifier as the first child of its literal.
// Null and nodes of other kinds are accepted and give false.
bool IsUntypedLiteralName(const AstNode* node)
{
    const AstText* name = node && node->kind == AST_IDENT ? dynamic_cast<const AstText*>(node) : nullptr;
    return name && name->text.Length() == 0 && node->indexInParent == 0 && node->parent &&
           node->parent->kind == AST_STRUCT_LITERAL;
}

// The type node a brace literal without a type takes from where it stands:
// the left side of the assignment (or compound assignment) it is stored
// by, the parameter it is passed to (by position, or by name for a named
// argument), the parameter whose default value it is, or the result of the
// function it is returned from. Null while that is not known yet, and
// where the literal has no such context.
static AstNode* BraceLiteralContext(AstNode* literal)
{
    AstNode* parent = literal->parent;
    if ((literal->nodeFlags & kNodeInPlaceResult) && literal->target && literal->target->kind == AST_FUNC)
        return literal->target->GetTypeNode();
    if (!parent)
        return nullptr;
    // Only the right side, child 1, takes its type from the left side. A ternary is excluded
    // although it would pass the kind test, because its child 0 is not a place the literal is
    // stored in.
    if (AstNode::IsAssignmentKind(parent->kind) && parent->kind != AST_OP_TERNARY)
        return literal->indexInParent == 1 && parent->Child(0) ? parent->Child(0)->GetTypeNode() : nullptr;
    switch (parent->kind) {
    case AST_CALL:
        // Child 0 of a call is not an argument, so a literal there has no parameter to take a type
        // from.
        return literal->indexInParent > 0 ? parent->GetContextType(literal) : nullptr;
    case AST_ARG: {
        // An argument's children are type, name and default value, in that order, so index 2 is
        // the default.
        AstNode* type = literal->indexInParent == 2 ? DeclaredTypeNode(parent) : nullptr;
        return type ? type->GetTypeNode() : nullptr;
    }
    default:
        return nullptr;
    }
}

// A brace literal's type name binds to the struct its context expects.
// A context that expects something else leaves the name without a target,
// and the literal's check refuses the list at its position.
static void ResolveBraceLiteralName(AstIdentifier* node)
{
    AstNode* context = BraceLiteralContext(node->parent);
    // Returning without the resolved flag keeps the name open, so that a later pass can try again
    // once the context is known.
    if (!context)
        return;
    if (AstNode* named = StructDeclaration(context)) {
        node->target = named;
        named->nodeFlags |= kNodeReferenced;
    }
    // Set even when no struct was found: the context is known by now, and another pass would get
    // the same answer.
    node->nodeFlags |= kNodeResolved;
}

// Binds the name. A name not found yet stays unbound without an error: a
// later pass may find it (templates, class replacement); Check reports it.
bool AstIdentifier::ResolveSelf(CompileContext& context)
{
    // A result name is not looked up. Its target is the function itself, which ResultSlotType and
    // GenerateResultAddress rely on when they cast it.
    if (IsResultName(this))
        nodeFlags |= kNodeResolved;
    // Must come before the test for empty text below, which would return and leave the literal's
    // name unbound.
    if (!(nodeFlags & kNodeResolved) && IsUntypedLiteralName(this)) {
        ResolveBraceLiteralName(this);
        return true;
    }
    if ((nodeFlags & kNodeResolved) || text.Length() == 0 || IsDotMember(this))
        return true;
    if (IsDeclaredName(this)) {
        // Only the flag is set, with no target. Without this branch the name would be looked up as
        // if it were a use.
        nodeFlags |= kNodeResolved;
        return true;
    }
    NamedScope* found = nullptr;
    AstNode* declaration = NamedScope::Lookup(LookupScope(this), text, &found, false);
    if (!declaration)
        return true;
    // Catches `int x = x + 1;`, where the use lies within the declaration it found. In `u u;` the
    // type name hangs on the list and not on the variable, so it passes here and is stopped by
    // kMaxTypeChain instead.
    if (declaration->kind == AST_VAR_DECL && IsInside(this, declaration)) {
        context.Error(this, "var decl recursion");
        return false;
    }
    target = declaration;
    // FindSymbol starts its own lookup from this scope.
    foundScope = found;
    declaration->nodeFlags |= kNodeReferenced;
    // GenerateCode and GenerateAddress test these two bits on the identifier, not on the
    // declaration, so they have to be copied when the name is bound.
    modifiers |= declaration->modifiers & (kModBitfield | kModVirtualProperty);
    nodeFlags |= kNodeResolved;
    return true;
}

int32_t AstIdentifier::Resolve(CompileContext& context)
{
    bool wasResolved = (nodeFlags & kNodeResolved) != 0;
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve node");
        return Resolve_Error;
    }
    int32_t children = ResolveChildren(context, 0);
    if (children == Resolve_Error)
        return Resolve_Error;
    // Progress is reported only in the pass that binds the name. A name bound earlier, or one
    // still unbound, passes on what its children report; otherwise repeated passes would count the
    // same binding again.
    return !wasResolved && (nodeFlags & kNodeResolved) ? Resolve_Progress : children;
}

AstNode* AstIdentifier::FindSymbol(String& outName, NamedScope*& outScope)
{
    outName = text;
    // Looks the name up afresh instead of returning `target`. A bound name starts at the scope it
    // was found in, an unbound one at its nearest enclosing scope, and the result is null when
    // nothing is found.
    NamedScope* start = foundScope ? foundScope : LookupScope(this);
    NamedScope* found = start;
    AstNode* symbol = NamedScope::Lookup(start, text, &found, false);
    outScope = found;
    return symbol;
}

// ---------------------------------------------------------------------------
// Checks

static const NamedScope* ClassScopeOfDeclaration(const AstNode* declaration)
{
    return declaration && declaration->scope && declaration->scope->IsClassLevel() ? declaration->scope : nullptr;
}

// Private targets are reached only from their class or a class nested with
// it; protected ones also from classes derived from the declaring class.
static bool CheckVisibility(AstIdentifier* node, CompileContext& context)
{
    // The target must not be null here; Check reports unbound names before calling this.
    AstNode* declaration = node->target;
    if (!(declaration->modifiers & (kModPrivate | kModProtected)))
        return true;
    const NamedScope* declaring = ClassScopeOfDeclaration(declaration);
    const NamedScope* accessing = NamedScope::FindClassScope(LookupScope(node), true);
    // Nesting counts in both directions: a nested class reaches the private names of the class
    // around it, and the outer class those of the nested one. A target that is not declared at
    // class level is not restricted.
    if (!declaring || declaring == accessing || NamedScope::IsInside(accessing, declaring) ||
        NamedScope::IsInside(declaring, accessing))
        return true;
    if ((declaration->modifiers & kModProtected) && accessing) {
        const NamedScope* owner = declaring;
        // Enclosing classes of the declaring class count as well. If B is nested in A and C
        // derives from A, then C reaches a protected member of B: the test fails for B and
        // succeeds for A.
        for (; owner; owner = owner->parent)
            if (owner->IsClassLevel() && NamedScope::IsSameOrDerived(owner, accessing))
                return true;
    }
    StringBuilder message;
    message.AppendFormat("`%s' not accessible", node->text.CStr());
    return context.Error(node, message.CStr());
}

// Follows typedefs only, unlike StructDeclaration. A variable of class type thus gives null and is
// not mistaken for the name of its class.
static AstNode* StructOrClassOf(AstNode* declaration)
{
    for (int32_t steps = 0; declaration && declaration->kind == AST_TYPEDEF && steps < 256; steps++)
        declaration = declaration->GetTarget();
    return declaration && (declaration->kind == AST_STRUCT || declaration->kind == AST_CLASS) ? declaration : nullptr;
}

static bool WantsTypeName(const AstNode* node)
{
    const AstNode* parent = node->parent;
    return parent && (parent->kind == AST_CALL || parent->kind == AST_OP_EQ || parent->kind == AST_OP_NEQ);
}

// A class name passed to a call or compared becomes a name literal of the
// class's name.
static bool ReplaceByTypeName(AstIdentifier* node, AstNode* type, CompileContext& context)
{
    AstNode* nameNode = type->ChildCount() > 0 ? type->Child(0) : nullptr;
    // The name comes from the declaration, so a class passed through a typedef yields the class's
    // own name and not the alias. The written text is used only when the declaration has no name
    // node.
    String typeName = nameNode && nameNode->kind == AST_IDENT ? static_cast<AstText*>(nameNode)->text : node->text;
    AstText* literal = new AstText(AST_NAME_LIT, context.InternString(typeName), node->position);
    literal->value = Name::FromCStr(typeName.CStr()).value;
    literal->nodeFlags |= kNodeResolved;
    literal->scope = node->scope;
    AstNode* parent = node->parent;
    if (!parent->ReplaceChild(node, literal)) {
        // Nothing in the tree holds the literal if the replacement failed, so it is released here.
        delete literal;
        return false;
    }
    // The identifier's own Check is still running further up the call stack, so it is handed to
    // the context and not deleted here.
    context.AddDetachedNode(node);
    return literal->Check(context);
}

bool AstIdentifier::Check(CompileContext& context)
{
    // These names may have no target, so they have to leave before the error for unbound symbols.
    if (IsDeclaredName(this) || IsDotMember(this))
        return AstNode::Check(context);
    if (!target) {
        // In a scope resolution with an empty left side, such as `::x`, this node has no text to
        // show. The message then names the last child and is placed at it.
        const AstNode* named = this;
        if (text.Length() == 0 && parent && parent->kind == AST_OP_SCOPE_RES && parent->ChildCount() > 0)
            named = parent->Child(parent->ChildCount() - 1);
        StringBuilder message;
        message.AppendFormat("symbol not found: `%s'",
                             named->kind == AST_IDENT ? static_cast<const AstText*>(named)->text.CStr() : "");
        return context.Error(named, message.CStr());
    }
    if (!CheckVisibility(this, context))
        return false;
    modifiers |= target->modifiers & kModStatic;
    if (AstNode* type = StructOrClassOf(target))
        if (WantsTypeName(this))
            return ReplaceByTypeName(this, type, context);
    // A function's own result slot is no use of the function.
    if (target->kind == AST_FUNC && !(parent == target) && !IsResultName(this))
        target->modifiers |= kModUsed;
    return AstNode::Check(context);
}

// ---------------------------------------------------------------------------
// Constants

AstNode* AstIdentifier::GetConstant(CompileContext&) { return ConstantOfDeclaration(target); }

int32_t AstIdentifier::GetIntValue(CompileContext& context) const
{
    AstNode* constant = ConstantOfDeclaration(target);
    // A result of -1 means either that there is no constant or that its value is -1; GetConstant
    // tells the two apart.
    return constant ? constant->GetIntValue(context) : -1;
}

bool AstIdentifier::Fold(CompileContext& context)
{
    AstNode* constant = ConstantOfDeclaration(target);
    // The name is replaced inside its parent, so a node without one cannot be folded.
    if (!constant || !parent)
        return false;
    // The declared type decides what the literal becomes: with `const float x = 1;` the copy of
    // the integer 1 is converted to float. An enum converts to its base kind.
    TypeRef own;
    GetType(own, context);
    AstNode* copy = constant->Clone();
    // The clone carries the position of the declaration's initializer; errors should point at the
    // use.
    copy->position = position;
    AstNode* holder = parent;
    if (!holder->ReplaceChild(this, copy)) {
        delete copy;
        return false;
    }
    // The copy converts in its place; a failed conversion has reported.
    copy->ConvertConstant(own.Kind() == Kind_Enum ? own.BaseKind() : own.Kind(), context);
    context.AddDetachedNode(this);
    return true;
}

// ---------------------------------------------------------------------------
// Types

TypeRef* AstIdentifier::GetType(TypeRef& out, CompileContext& context)
{
    if (IsResultName(this))
        return ResultSlotType(this, out, context);
    // An unbound name reads as void without an error, since types may be asked for before the name
    // is found. Check is the place that reports it.
    if (!target) {
        out = TypeRef(context.program.BuiltinType(Kind_Void));
        return &out;
    }
    if (target->kind == AST_NPROP) {
        out = TypeRef(context.program.BuiltinType(Kind_Int));
        return &out;
    }
    out = DeclaredType(target, context);
    out.flags |= modifiers & (kModConst | kModRaw | kModWeak);
    // A type name written with `&` (a struct or class parameter taken by
    // reference) keeps the reference.
    if (target->kind == AST_STRUCT || target->kind == AST_CLASS || target->kind == AST_TYPEDEF || target->kind == AST_ENUM)
        out.flags |= modifiers & kModReference;
    // A class is used through one of its pointer types.
    AstNode* named = target;
    for (int32_t steps = 0; named && named->kind == AST_TYPEDEF && steps < 256; steps++)
        named = named->GetTarget();
    // Two cases need a pointer type picked here: the bare class, and a pointer whose use is marked
    // raw or weak. A variable of class type keeps its declared pointer type, because its target is
    // no class declaration and the next test fails.
    bool rederive = out.Kind() == Kind_Class || (IsPointerKind(out.Kind()) && (modifiers & (kModRaw | kModWeak)));
    if (rederive && named && named->kind == AST_CLASS) {
        // Raw wins over weak, and with neither the class name means its strong pointer.
        int32_t pointer = (modifiers & kModRaw) ? Kind_RawPointer : (modifiers & kModWeak) ? Kind_WeakPointer : Kind_StrongPointer;
        TypeRef variant = static_cast<AstTypeClass*>(named)->PointerType(pointer);
        // The chosen pointer type now expresses raw or weak, so those two flags are dropped and
        // the others are kept.
        if (variant.type)
            out = TypeRef(variant.type, out.flags & ~(kModRaw | kModWeak));
    }
    return &out;
}

AstNode* AstIdentifier::GetTypeNode()
{
    if (!target)
        return nullptr;
    if (IsResultName(this))
        return target->GetTypeNode();
    if (target->kind == AST_NPROP)
        return SharedTypeNode(AST_TYPE_INT);
    if (target->kind == AST_VAR_DECL || target->kind == AST_ARG || target->kind == AST_TYPEDEF) {
        // A variable whose type is another name can lead back here, so this walk keeps its own
        // count. At the limit it gives null, where DeclaredType gives void.
        static thread_local int32_t depth = 0;
        if (depth >= kMaxTypeChain)
            return nullptr;
        depth++;
        AstNode* typeNode = DeclaredTypeNode(target)->GetTypeNode();
        depth--;
        return typeNode;
    }
    return target;
}

// ---------------------------------------------------------------------------
// Access rules

bool AstIdentifier::CheckAccess(CompileContext& context)
{
    if ((nodeFlags & kNodeGenerated) || !target || (target->modifiers & kModStatic))
        return true;
    const NamedScope* declaring = ClassScopeOfDeclaration(target);
    const NamedScope* accessing = NamedScope::FindClassScope(LookupScope(this), true);
    // Code in a nested class has a `this` of the nested class, which is no object of the outer
    // one. Members of the outer class are therefore refused unless the nested class also derives
    // from it.
    if (declaring && accessing && declaring != accessing && NamedScope::IsInside(accessing, declaring) &&
        !NamedScope::IsSameOrDerived(declaring, accessing))
        return context.Error(this, "foreign member not accessible from here");
    // Only references can go stale, so other variables are done here.
    if (!(DeclaredType(target, context).flags & kTypeReference))
        return true;
    Array<const AstNode*> stale;
    // GenerateAddress counts writes in the same record. Each modified variable found here gets its
    // own error, so one use can report several.
    context.writes.StaleBindings(target, stale);
    for (const AstNode* variable : stale) {
        const AstNode* name = variable->ChildCount() > 0 ? variable->Child(0) : nullptr;
        StringBuilder message;
        message.AppendFormat("reference accessed after `%s` was modified",
                             name && name->kind == AST_IDENT ? static_cast<const AstText*>(name)->text.CStr() : "");
        context.Error(this, message.CStr());
    }
    return stale.count == 0;
}

// ---------------------------------------------------------------------------
// Loads

static int32_t SlotsOf(const TypeRef& type) { return (type.Size() + 7) / 8; }

// The array-reference view a dynamic array reads as.
static TypeRef ArrayViewOf(const TypeRef& type, CompileContext& context)
{
    if (type.Kind() != Kind_DynamicArray)
        return type;
    DataType* view = DataType::New();
    // The view is a pointer in the first 8 bytes and a 32-bit word at offset 8, which is also the
    // order in which the loaders lay it on the stack.
    view->kind = Kind_ArrayRef;
    view->element = type.type->element;
    view->size = 16;
    view->alignment = 8;
    return TypeRef(context.program.AddType(view), type.flags & ~(kTypeReference | kTypeBorrowed));
}

// Reserves the slots of a struct copy, zeroed when the value must be
// destroyed later, and constructs it when its type asks for that.
static void ReserveStruct(CompileContext& context, const TypeRef& type)
{
    ScriptProgram& program = context.program;
    // Stack slots hold 8 bytes and sizes round up: a struct of 20 bytes takes (20 + 7) / 8 = 3
    // slots.
    int32_t slots = SlotsOf(type);
    program.EmitOp(DataType::NeedsDestructor(type) ? Op_pushz_raw : Op_push_raw, slots);
    if (DataType::NeedsConstructor(type) && (type.flags & kModNonTrivial) && type.type->constructorEntry >= 0) {
        // The reserved slots are on top at this point, so slot 0 is the address of the new struct.
        // The pop removes that address after the call and leaves the struct on top again.
        program.Emit(MakeWord(Op_lpushadr, 0));
        program.EmitBranch(Op_call, type.type->constructorEntry);
        program.EmitOp(Op_pop, 1);
    }
}

// Copies the struct whose address is on top into the slots reserved below
// it; the address slot is consumed.
static void CopyStruct(CompileContext& context, const TypeRef& type)
{
    ScriptProgram& program = context.program;
    // The source address occupies slot 0, so the reserved struct starts at slot 1. Pushing its
    // address puts the destination above the source.
    program.Emit(MakeWord(Op_lpushadr, 1));
    if (DataType::NeedsDestructor(type) && type.type->copyEntry >= 0) {
        program.EmitBranch(Op_call, type.type->copyEntry);
        // The called copy code leaves both addresses on the stack, so they are popped here. The
        // plain copy in the other branch takes them off itself.
        program.EmitOp(Op_pop, 2);
    } else {
        program.EmitOp(Op_pcopy, type.Size());
    }
}

static bool IsMethodValue(const TypeRef& type) { return type.Kind() == Kind_FunctionPointer && IsMethodPointer(type); }

// Gives the type of a value read straight out of a variable. A strong pointer is marked as
// borrowed because the load copies just the pointer while the variable goes on owning it.
static TypeRef Borrowed(TypeRef type)
{
    if (type.Kind() == Kind_StrongPointer)
        type.flags |= kTypeBorrowed;
    type.flags &= ~kTypeReference;
    return type;
}

// The load through the address just pushed (its type is consumed; with
// typed, its entry is on the type stack and is dropped first).
static bool LoadThrough(AstNode* node, const TypeRef& type, CompileContext& context, bool typed = false)
{
    TypeRef value(type.type, type.flags & ~kTypeReference);
    // GenerateResultAddress records a type for its address, while the loaders emit the bare opcode
    // and leave `typed` false. A wrong choice would unbalance the type stack and shift the slots
    // of locals loaded later.
    if (typed)
        context.PopTemp(true);
    return AstNode::LoadValue(node, value, context);
}

static bool LoadGlobal(AstIdentifier* node, const TypeRef& type, int32_t offset, CompileContext& context)
{
    ScriptProgram& program = context.program;
    int32_t kind = type.Kind();
    if (type.flags & kTypeReference)
        return context.Error(node, "global references not supported");
    if (kind == Kind_StaticArray) {
        // Static arrays are not copied to the stack. Their address stands for them, and the type
        // is marked as a reference to say so.
        program.EmitOp(Op_gloadadr, offset);
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
    } else if (kind == Kind_ArrayRef || kind == Kind_DynamicArray) {
        // The word at offset 8 goes first so that the pointer ends up on top, as in the other
        // array loads.
        program.EmitOp(Op_gload32, offset + 8);
        program.EmitOp(Op_gloadptr, offset);
        context.PushTemp(ArrayViewOf(type, context));
    } else if (kind == Kind_Struct) {
        // The destination is reserved before the source address is pushed, because CopyStruct
        // expects the address directly above the reserved slots.
        ReserveStruct(context, type);
        program.EmitOp(Op_gloadadr, offset);
        CopyStruct(context, type);
        context.PushTemp(type);
    } else if (kind == Kind_Delegate || kind == Kind_WeakPointer) {
        program.EmitOp(Op_gloadadr, offset);
        return LoadThrough(node, type, context);
    } else if (IsMethodValue(type)) {
        return context.Error(node, "cannot load method");
    } else if (kind == Kind_String) {
        program.EmitPushInt(offset);
        program.Emit(MakeWord(Op_bcall, Builtin_GSTRLOAD));
        context.PushTemp(type);
    } else {
        // An enum is loaded with the opcode of its base kind.
        program.EmitOp(AccessOpcode(type.BaseKind(), Access_GlobalLoad), offset);
        context.PushTemp(Borrowed(type));
    }
    return true;
}

static bool IsDereferenceable(int32_t kind)
{
    // The range relies on the order of the kind constants: a kind inserted between Kind_Bool and
    // Kind_Delegate becomes dereferenceable without further change.
    return (kind >= Kind_Bool && kind < Kind_Delegate) || kind == Kind_Delegate || kind == Kind_Struct ||
           IsPointerKind(kind);
}

static bool LoadLocal(AstIdentifier* node, const TypeRef& type, int32_t slot, CompileContext& context)
{
    ScriptProgram& program = context.program;
    int32_t kind = type.Kind();
    bool reference = (type.flags & kTypeReference) != 0;
    if (kind == Kind_StaticArray) {
        // The slot of a reference already holds the array's address, so it is loaded; for an array
        // in the frame the address is computed.
        program.EmitOp(reference ? Op_lpushptr : Op_lpushadr, slot);
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
    } else if ((kind == Kind_ArrayRef || kind == Kind_DynamicArray) && reference) {
        program.EmitOp(Op_lpushptr, slot);
        return LoadThrough(node, ArrayViewOf(type, context), context);
    } else if (kind == Kind_ArrayRef || kind == Kind_DynamicArray) {
        // Both lines use slot + 1 for different words. With the array at slot 3, the word at
        // offset 8 is in slot 4; pushing it moves everything down by one, so the pointer that was
        // in slot 3 is now in slot 4.
        program.EmitOp(Op_lpush32, slot + 1);
        program.EmitOp(Op_lpushptr, slot + 1);
        context.PushTemp(ArrayViewOf(type, context));
    } else if (reference) {
        if (!IsDereferenceable(kind))
            return context.Error(node, "cannot dereference this type");
        program.EmitOp(Op_lpushptr, slot);
        return LoadThrough(node, type, context);
    } else if (kind == Kind_Struct) {
        int32_t slots = SlotsOf(type);
        ReserveStruct(context, type);
        // Reserving the copy has moved the source down by its own size: a struct of 24 bytes at
        // slot 2 is found at slot 5 afterwards.
        program.EmitOp(Op_lpushadr, slot + slots);
        CopyStruct(context, type);
        context.PushTemp(type);
    } else if (kind == Kind_Delegate || kind == Kind_WeakPointer) {
        program.EmitOp(Op_lpushadr, slot);
        return LoadThrough(node, type, context);
    } else if (IsMethodValue(type)) {
        return context.Error(node, "cannot load method");
    } else if (kind == Kind_String) {
        program.EmitPushInt(slot);
        program.Emit(MakeWord(Op_bcall, Builtin_LPUSHSTR));
        context.PushTemp(type);
    } else {
        program.EmitOp(AccessOpcode(type.BaseKind(), Access_LocalLoad), slot);
        context.PushTemp(Borrowed(type));
    }
    return true;
}

static bool LoadMember(AstIdentifier* node, const TypeRef& type, int32_t offset, CompileContext& context)
{
    ScriptProgram& program = context.program;
    // Member access goes through `this`, so the use must stand within a class scope.
    if (!NamedScope::FindClassScope(LookupScope(node), false))
        return context.Error(node, "this not accessible from here");
    int32_t kind = type.Kind();
    if (kind == Kind_ArrayRef || kind == Kind_DynamicArray) {
        // `this` is pushed twice because each half of the array is read through an address of its
        // own.
        program.Emit(MakeWord(Op_pushthis_adr, 0));
        program.EmitOp(Op_aadd_iconst, offset + 8);
        program.EmitOp(Op_pload32_imm, 0);
        program.Emit(MakeWord(Op_pushthis_adr, 0));
        if (offset != 0)
            program.EmitOp(Op_aadd_iconst, offset);
        program.EmitOp(Op_ploadptr_imm, 0);
        context.PushTemp(ArrayViewOf(type, context));
        return true;
    }
    program.Emit(MakeWord(Op_pushthis_adr, 0));
    if (offset != 0)
        program.EmitOp(Op_aadd_iconst, offset);
    // A struct member held by reference stores a pointer, so one more load turns the address of
    // the member into the address of the struct.
    if (kind == Kind_Struct && (type.flags & kTypeReference))
        program.EmitOp(Op_ploadptr_imm, 0);
    if (kind == Kind_StaticArray) {
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
        return true;
    }
    return LoadThrough(node, type, context);
}

// The slot of a local at frame offset, counted from the stack top.
static bool LocalSlot(AstIdentifier* node, int32_t offset, CompileContext& context, int32_t* slot)
{
    NamedScope* scope = context.CurrentScope();
    // Temporaries lie above the frame and push its variables further from the top. With a frame of
    // 32 bytes, a local at offset 8 and 16 bytes of temporaries, the distance is 32 - 8 + 16 = 40
    // bytes, which is slot 5.
    int32_t bytes = (scope ? scope->frameSize : 0) - offset + context.TempDepth();
    if (bytes < 0)
        return context.Error(node, "negative stack frame offset");
    *slot = bytes / 8;
    return true;
}

// A negative slot means that no storage has been assigned yet, so code reading it would address
// the wrong place.
static bool VariableAllocated(AstIdentifier* node, CompileContext& context)
{
    if (node->target->slot >= 0)
        return true;
    StringBuilder message;
    message.AppendFormat("variable used before allocated: %s", node->text.CStr());
    return context.Error(node, message.CStr());
}

static bool LoadFunction(AstIdentifier* node, CompileContext& context)
{
    if (node->target->modifiers & kModIntrinsic)
        return context.Error(node, "can't create function pointers to intrinsic functions");
    return GenerateFunctionValue(context, node, static_cast<AstFunc*>(node->target));
}

bool AstIdentifier::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    // A node already marked as generated emits nothing and counts as success; only a missing
    // context makes this a failure.
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    if (!target)
        return AstNode::GenerateCode(program);
    if (modifiers & kModVirtualProperty)
        return GenerateVirtualPropertyGet(*context, this, this);
    // The result slot is read in two steps: its address is pushed with a type entry, and the load
    // then consumes both, hence the `true`.
    if (IsResultName(this))
        return GenerateResultAddress(*context, this) && LoadThrough(this, context->TopTemp(), *context, true);
    if (target->kind == AST_FUNC)
        return LoadFunction(this, *context);
    // Constants come before the access and storage tests: the literal is emitted directly, so the
    // declaration needs no allocated slot.
    if (AstNode* constant = ConstantOfDeclaration(target))
        return constant->GenerateCode(program);
    if (!CheckAccess(*context))
        return false;
    StorageClass storage = StorageOf(target);
    if (storage == Storage_None)
        return context->Error(this, "unsupported symbol scope type");
    if (!VariableAllocated(this, *context))
        return false;
    TypeRef type = DeclaredType(target, *context);
    int32_t offset = target->slot;
    bool loaded = false;
    if (storage == Storage_Global) {
        loaded = LoadGlobal(this, type, offset, *context);
    } else if (storage == Storage_Member) {
        loaded = LoadMember(this, type, offset, *context);
    } else {
        int32_t slot = 0;
        loaded = LocalSlot(this, offset, *context, &slot) && LoadLocal(this, type, slot, *context);
    }
    // The loaders fetch the whole value that holds the field, and the field is extracted from it
    // afterwards.
    if (loaded && (modifiers & kModBitfield))
        loaded = ExtractBitField(*context, this);
    return loaded;
}

// ---------------------------------------------------------------------------
// Addresses

static bool IsSubscriptBase(const AstNode* node)
{
    return node->parent && node->parent->kind == AST_OP_SUBSCRIPT && node->indexInParent == 0;
}

// A false `constAccess` announces a write, which is checked against const and counted.
// `dereference` asks for the address a pointer variable points to, in place of the address of the
// variable.
bool AstIdentifier::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    CodeGenBinding binding(context);
    if (!target)
        return context.Error(this, "not an lvalue");
    if (IsResultName(this))
        return GenerateResultAddress(context, this);
    if (!CheckAccess(context))
        return false;
    if (modifiers & kModBitfield)
        return context.Error(this, "can't generate reference to a bitfield");
    if (modifiers & kModVirtualProperty)
        return context.Error(this, "can't generate reference to a virtual property");
    TypeRef type = DeclaredType(target, context);
    if (!constAccess) {
        if (type.flags & kTypeConst)
            return context.Error(this, "cannot modify a constant");
        // Writing `a[i]` changes an element and not `a` itself, so it is not counted, except for
        // dynamic arrays. Counting a write is what lets CheckAccess find references bound before
        // it.
        if (!IsSubscriptBase(this) || type.Kind() == Kind_DynamicArray)
            context.writes.Increment(target);
    }
    StorageClass storage = StorageOf(target);
    if (storage == Storage_None)
        return context.Error(this, "unsupported symbol scope type");
    if (!VariableAllocated(this, context))
        return false;
    bool reference = (type.flags & kTypeReference) != 0;
    // The request is ignored for anything but a pointer with a known element type; the address of
    // the variable is pushed then.
    bool pointer = dereference && IsPointerKind(type.Kind()) && type.type->element.type;
    dereference = pointer;
    TypeRef result = pointer ? type.type->element : type;
    result.flags |= kTypeReference;
    ScriptProgram& program = context.program;
    int32_t offset = target->slot;
    if (storage == Storage_Global) {
        // A plain variable needs its address. A reference or a dereferenced pointer needs the
        // pointer stored in it, and a reference to a pointer needs one more load. The member and
        // local branches follow the same three cases.
        program.EmitOp(reference || dereference ? Op_gloadptr : Op_gloadadr, offset);
        if (reference && dereference)
            program.EmitOp(Op_ploadptr_imm, 0);
    } else if (storage == Storage_Member) {
        if (!NamedScope::FindClassScope(LookupScope(this), false))
            return context.Error(this, "this not accessible from here");
        // Only writes are refused: inside a const method the address of a member can still be
        // taken for reading.
        if (!constAccess && NamedScope::IsInsideConstMethod(LookupScope(this)))
            return context.Error(this, "this is const");
        program.Emit(MakeWord(Op_pushthis_adr, 0));
        // The load takes the offset as its operand, so the separate addition is needed only when
        // the address itself is wanted.
        if (reference || dereference)
            program.EmitOp(Op_ploadptr_imm, offset);
        else if (offset != 0)
            program.EmitOp(Op_aadd_iconst, offset);
        if (reference && dereference)
            program.EmitOp(Op_ploadptr_imm, 0);
    } else {
        int32_t slot = 0;
        if (!LocalSlot(this, offset, context, &slot))
            return false;
        program.EmitOp(reference || dereference ? Op_lpushptr : Op_lpushadr, slot);
        if (reference && dereference)
            program.EmitOp(Op_ploadptr_imm, 0);
    }
    context.PushTemp(result);
    return true;
}

// ---------------------------------------------------------------------------
// The result slot and function values

TypeRef* ResultSlotType(AstNode* node, TypeRef& out, CompileContext& context)
{
    // The target must be a function, since the cast is unchecked. A function without a return type
    // gives void.
    AstFunc* function = static_cast<AstFunc*>(node->target);
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (function->ReturnType())
        function->ReturnType()->GetType(out, context);
    // The type describes the value in the slot. GenerateResultAddress puts the reference flag back
    // on for the address it pushes.
    out.flags &= ~kTypeReference;
    return &out;
}

bool GenerateResultAddress(CompileContext& context, AstNode* node)
{
    AstFunc* function = static_cast<AstFunc*>(node->target);
    AstNode* returned = function->ReturnType();
    if (!returned || returned->slot < 0)
        return context.Error(node, "invalid return type");
    NamedScope* scope = context.CurrentScope();
    // The same count from the stack top as in LocalSlot, but with the offset kept on the
    // function's return type node.
    int32_t bytes = (scope ? scope->frameSize : 0) - returned->slot + context.TempDepth();
    if (bytes < 0)
        return context.Error(node, "negative stack frame offset");
    context.program.EmitOp(Op_lpushadr, bytes / 8);
    TypeRef type;
    ResultSlotType(node, type, context);
    type.flags |= kTypeReference;
    context.PushTemp(type);
    return true;
}

// push_func of the function's entry, through a fix-up while it is not placed.
static bool PushFunctionWord(CompileContext& context, AstFunc* function, AstNode* node)
{
    ScriptProgram& program = context.program;
    // The position is negative until the function's code is placed. The jump recorded here gets
    // its destination later.
    if (function->codePosition < 0) {
        function->AddCallFixup(program.EmitForwardJump(Op_push_func));
        return true;
    }
    if (!program.EmitBranch(Op_push_func, function->codePosition))
        return context.Error(node, "function too far from its calls");
    return true;
}

bool GenerateFunctionValue(CompileContext& context, AstNode* node, AstFunc* function)
{
    ScriptProgram& program = context.program;
    TypeRef type;
    function->GetType(type, context);
    // A plain function is its entry alone. A method value is the function word with `this` pushed
    // above it, which is why the rest needs a class scope.
    if (!function->IsMethod()) {
        if (!PushFunctionWord(context, function, node))
            return false;
        context.PushTemp(type);
        return true;
    }
    NamedScope* classScope = NamedScope::FindClassScope(LookupScope(node), false);
    if (!classScope)
        return context.Error(node, "this not accessible - can't create delegate");
    // `super::F` and `Base::F` name that class's version, not the table slot.
    if (function->virtualSlot >= 0 && !(node->modifiers & kModQualifiedName)) {
        // The store writes only 32 bits, so the slot is zeroed first to clear the other half.
        // Virtual slot 3 is stored as 3 * 4 + 1 = 13, one slot below the pushed integer.
        program.EmitOp(Op_pushz_raw, 1);
        program.EmitPushInt(function->virtualSlot * 4 + 1);
        program.EmitOp(Op_lstore32, 1);
    } else {
        NamedScope* declaring = function->scope ? function->scope->parent : nullptr;
        // The value will carry the current `this`, so the method must belong to the current class
        // or to one it derives from.
        if (declaring && !NamedScope::IsSameOrDerived(declaring, classScope))
            return context.Error(node, "foreign method not accessible from here");
        if (!PushFunctionWord(context, function, node))
            return false;
    }
    program.Emit(MakeWord(Op_pushthis_adr, 0));
    if (classScope->kind == Scope_Struct)
        program.Emit(MakeWord(Op_bcall, Builtin_MARK_STR_DG));
    context.PushTemp(type);
    return true;
}

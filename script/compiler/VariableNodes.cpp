// Declarations: what a variable declaration emits (locals reserved on the
// VM stack or made from their initializer's value, globals written straight
// into the global data or stored by the global constructor), the types of
// parameters and the "__init" call of structs.
#include "script/compiler/VariableNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/LifetimeFunctions.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Opcodes.h"

// Variables of a namespace live in the global data like those of the outermost scope. A null scope
// counts as neither global nor class level.
static bool IsGlobalLevel(const NamedScope* scope) { return scope && (scope->kind == Scope_Global || scope->kind == Scope_Namespace); }
static bool IsClassLevel(const NamedScope* scope) { return scope && (scope->kind == Scope_Struct || scope->kind == Scope_Class); }

// Raw pointers are left out because they hold no reference that would have to be added or
// released.
static bool IsOwningPointer(int32_t kind) { return kind == Kind_WeakPointer || kind == Kind_StrongPointer; }

// ---------------------------------------------------------------------------
// Types

AstNode* AstVarDecl::GetTarget() const
{
    // The declaration's own children are its name and its initializer, so the type has to come
    // from ListType.
    AstNode* type = ListType();
    return type ? type->GetTarget() : nullptr;
}

TypeRef* AstVarDecl::GetType(TypeRef& out, CompileContext& context)
{
    AstNode* type = ListType();
    // Without a type node the declaration reads as void instead of handing back null.
    if (!type) {
        out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
        return &out;
    }
    return type->GetType(out, context);
}

AstNode* AstVarDecl::GetTypeNode()
{
    AstNode* type = ListType();
    if (!type)
        return nullptr;
    // A type node that names no further node falls back to its target, so the result can still be
    // null.
    AstNode* node = type->GetTypeNode();
    return node ? node : type->GetTarget();
}

AstNode* AstVarDecl::GetContextType(AstNode*)
{
    AstNode* type = ListType();
    // An auto declaration has no type of its own to offer as context, since its type comes from
    // the initializer.
    if (!type || type->kind == AST_TYPE_AUTO)
        return nullptr;
    return type->GetTypeNode();
}

void AstVarDecl::CopyTo(AstNode* fresh) const
{
    // The fresh node must be an AstVarDecl, as the cast is unchecked. The designated entries are
    // copied as they are, so the copy refers to the same declarations as the original.
    CopyBaseTo(fresh);
    static_cast<AstVarDecl*>(fresh)->designated = designated;
}

AstNode* AstArg::Clone() const
{
    AstNode* fresh = new AstArg(kind);
    CopyTo(fresh);
    return fresh;
}

// A weak or strong pointer taken by value belongs to the caller: the
// function must not copy it.
TypeRef* AstArg::GetType(TypeRef& out, CompileContext& context)
{
    // An argument keeps its type in child 0, where a variable declaration keeps its name. An
    // argument without one reads as void.
    if (children.count == 0 || !children[0]) {
        out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
        return &out;
    }
    children[0]->GetType(out, context);
    // CheckInitializer looks for this flag when a writable reference is bound to a pointer.
    // Reference parameters and types marked raw do not get it.
    if (IsOwningPointer(out.Kind()) && !out.IsReference() && !(children[0]->modifiers & kModRaw))
        out.flags |= kModNoCopy;
    return &out;
}

AstNode* AstArg::GetTypeNode()
{
    if (children.count == 0 || !children[0])
        return nullptr;
    AstNode* type = children[0]->GetTarget();
    if (!type)
        type = children[0];
    // A typedef is followed to the type it names; if that leads nowhere, the typedef node itself
    // is returned.
    AstNode* followed = type->kind == AST_TYPEDEF ? type->GetTypeNode() : type;
    return followed ? followed : type;
}

// The children besides the type and the default value, which are
// generated where they are used. The declared name has no target and
// stands for no value, so it emits nothing.
bool AstArg::GenerateCode(ScriptProgram& program)
{
    if (nodeFlags & kNodeGenerated)
        return true;
    // Child 0 is the type, and the bound of 2 keeps the default value out, so at most child 1 is
    // generated.
    for (int32_t i = 1; i < children.count && i < 2; i++) {
        AstNode* child = children[i];
        if (child && !(child->kind == AST_IDENT && !child->target) && !child->GenerateCode(program))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Helpers phase

static NamedScope* EnclosingGlobalScope(NamedScope* scope)
{
    // Stops at the nearest namespace or global scope, and gives null when the chain ends without
    // one.
    while (scope && !IsGlobalLevel(scope))
        scope = scope->parent;
    return scope;
}

// A const local aggregate initialised from constants is made once, in the
// global data, instead of on every entry.
bool AstVarDecl::GenerateSpecialFunctions(CompileContext& context)
{
    AstNode* type = ListType();
    AstNode* initializer = children.count > 1 ? children[1] : nullptr;
    // A qualifier may sit on the type or on the declaration itself, so both sets are merged before
    // testing.
    uint64_t qualifiers = (type ? type->modifiers : 0) | modifiers;
    if (initializer && initializer->kind == AST_INITIALIZER_LIST && (qualifiers & kModConst) &&
        !(qualifiers & kModStatic) && scope && scope->HoldsStackLocals() && initializer->IsConstantInitializer()) {
        NamedScope* global = EnclosingGlobalScope(scope);
        if (global) {
            // Both changes are needed: the static flag makes GenerateCode choose GenerateGlobal,
            // and the new scope no longer holds stack locals, so nothing is frozen there. They
            // have to be in place before GenerateCode runs.
            modifiers |= kModStatic;
            scope = global;
        }
    }
    return AstNode::GenerateSpecialFunctions(context);
}

// ---------------------------------------------------------------------------
// Declarations

// What every form of declaration shares: its type, qualifiers and initializer.
struct Declared {
    AstVarDecl* node;
    AstNode* typeNode;
    // Null when absent. Constant conversion may replace this node, so it has to be read again
    // after GenerateInitialValue.
    AstNode* initializer;
    TypeRef type;
    // The modifiers of the type node and of the declaration, or-ed together.
    uint64_t qualifiers;
    bool isList;
    // Set by CheckInitializer when the list covers all members. GenerateLocal may then skip the
    // zero fill.
    bool full;
};

// Returns a reference, so a declaration without an identifier gets a static empty string that
// outlives the call.
static const String& DeclaredName(const AstVarDecl* node)
{
    static const String empty;
    const AstNode* name = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    return name && name->kind == AST_IDENT ? static_cast<const AstText*>(name)->text : empty;
}

// The unreferenced-variable rule shared by locals and globals.
static bool WarnsUnreferenced(const Declared& d)
{
    // Const and maybe-unused declarations stay silent, as do types flagged with a constructor or
    // destructor, whose creation may itself do work. An owning pointer with an initializer is also
    // exempt, because holding the reference is a use.
    if (d.node->ChildCount() == 0 || d.node->Child(0)->kind != AST_IDENT || (d.node->nodeFlags & kNodeReferenced))
        return false;
    if (d.typeNode->modifiers & (kModConst | kModMaybeUnused))
        return false;
    if ((d.type.flags | d.typeNode->modifiers) & (kModConstructor | kModDestructor))
        return false;
    return !(IsOwningPointer(d.type.Kind()) && d.initializer);
}

// The format must contain exactly one %s, which receives the declared name.
static void WarnUnreferenced(CompileContext& context, const Declared& d, const char* format)
{
    StringBuilder message;
    message.AppendFormat(format, DeclaredName(d.node).CStr());
    context.Warn(d.node, message.CStr(), 1);
}

// The checks every declaration with an initializer passes first.
static bool CheckInitializer(CompileContext& context, Declared& d)
{
    bool reference = d.type.IsReference();
    // A reference binds to the existing object without copying it, so it is exempt from the nocopy
    // rule.
    if ((d.qualifiers & kModNoCopy) && d.initializer && !reference)
        return context.Error(d.node, "cannot initialize nocopy variable");
    if (d.type.Kind() == Kind_StaticArray && d.initializer && !d.isList && !reference)
        return context.Error(d.node, "static arrays must be initialized via initializer list");
    // AstArg::GetType marks weak and strong pointers taken by value as nocopy. A writable
    // reference to such an argument is refused, while a const one is let through.
    if (reference && !d.type.IsConst() && IsPointerKind(d.type.Kind()) && d.initializer && !d.isList) {
        TypeRef value;
        d.initializer->GetType(value, context);
        if (IsPointerKind(value.Kind()) && (value.flags & kModNoCopy))
            return context.Error(d.initializer, "cannot create lvalue ref to nocopy arg pointer");
    }
    d.full = d.isList && d.initializer->CoversAllMembers();
    return true;
}

// The locals an expression designates: through subscripts to their array,
// through scope resolutions to their right side, through member accesses
// to their object, and through everything else to every child.
static void CollectDesignated(AstNode* expression, AstVarDecl* reference)
{
    // An explicit worklist replaces recursion. Null children may be pushed and are skipped when
    // they are taken off.
    Array<AstNode*> pending;
    pending.Add(expression);
    while (pending.count > 0) {
        AstNode* node = pending.Last();
        pending.RemoveAt(pending.count - 1);
        if (!node)
            continue;
        if (node->kind == AST_IDENT && node->target && node->target->kind == AST_VAR_DECL) {
            // The slot is recorded along with the declaration, as it stands at this moment.
            reference->designated.Add(AstVarDecl::DesignatedLocal{node->target, node->target->slot});
            continue;
        }
        // Only the object side is followed: for a[i].b the walk goes from the dot to the subscript
        // to a, and i is not recorded.
        if (node->kind == AST_OP_SUBSCRIPT || node->kind == AST_OP_DOT) {
            if (node->ChildCount() > 0)
                pending.Add(node->Child(0));
            continue;
        }
        if (node->kind == AST_OP_SCOPE_RES) {
            if (node->ChildCount() > 0)
                pending.Add(node->children.Last());
            continue;
        }
        for (AstNode* child : node->children)
            pending.Add(child);
    }
}

// The initializer's value (or address, for a reference) on top of the
// stack, converted to the variable's type; the type entry stays for the
// caller. Null initializer after conversion stops with false.
static bool GenerateInitialValue(CompileContext& context, Declared& d, bool local)
{
    bool reference = d.type.IsReference();
    if (reference) {
        TypeRef value;
        d.initializer->GetType(value, context);
        // A reference gets no conversion, so the types have to match in both directions; a match
        // one way is not enough.
        if (!value.type || !d.type.type || !value.type->Matches(d.type.type) || !d.type.type->Matches(value.type))
            return context.Error(d.initializer, "incompatible types");
    }
    // The returned node replaces the initializer, and every later step has to use the replacement.
    d.initializer = d.initializer->ConvertConstant(d.type.Kind(), context);
    if (!d.initializer)
        return false;
    // A writable reference or array view lets a local change under another name, so for the JIT
    // the local behind it is marked as aliased.
    if (local && context.program.jitTarget && ((reference && !d.type.IsConst()) || HasWritableArrayView(d.type))) {
        AstNode* designated = d.initializer->GetStorageNode(false);
        if (designated && designated->kind == AST_VAR_DECL && d.initializer->scope &&
            d.initializer->scope->HoldsStackLocals())
            designated->modifiers |= kModAliased;
    }
    // The count is kept to find out whether the initializer left a value at all; a call to a void
    // function, for example, leaves the count unchanged and is reported below.
    int32_t before = context.TempCount();
    bool generated = reference ? d.initializer->GenerateAddress(context, d.type.IsConst(), false)
                               : d.initializer->GenerateCode(context.program);
    if (!generated)
        return false;
    if (reference && local)
        CollectDesignated(d.initializer, d.node);
    if (context.TempCount() <= before)
        return context.Error(d.initializer, "initializer expression must return a value");
    // A global stores a value, not an address, so a reference on top is replaced by what it points
    // to. The address entry is popped first because LoadValue takes its type as an argument.
    if (!local && context.TopTemp().IsReference()) {
        TypeRef address = context.TopTemp();
        context.PopTemp(true);
        if (!AstNode::LoadValue(d.initializer, address.RemoveReference(), context))
            return false;
    }
    TypeRef value = context.TopTemp();
    // The conversion is passed as implicit, so a loss of precision is warned about here.
    if (!reference && value.type != d.type.type && !EmitConvert(context, d.initializer, value, d.type, true))
        return false;
    value = context.TopTemp();
    // The variable needs a reference of its own. This comes after EmitConvert because a pointer
    // cast can itself turn the value into a borrowed one.
    if (!reference && IsOwningPointer(d.type.Kind()) && (value.flags & kTypeBorrowed)) {
        context.program.EmitAddRef(d.type);
        context.TopTemp().flags &= ~kTypeBorrowed;
        value = context.TopTemp();
    }
    if (!TypeRef::CanAssign(d.type, value, false, false))
        return context.Error(d.initializer, "incompatible types");
    if (value.Kind() == Kind_ArrayRef && d.type.Kind() == Kind_DynamicArray)
        EmitArrayRefToDynamicArray(context, d.type);
    return true;
}

// The struct a declaration's type names, for its "__init" call.
static AstNode* DeclaredStruct(AstVarDecl* node)
{
    AstNode* type = node->GetTypeNode();
    return type && type->kind == AST_STRUCT ? type : nullptr;
}

static bool GenerateLocal(CompileContext& context, Declared& d)
{
    NamedScope* scope = context.CurrentScope();
    if (!scope)
        return context.Error(d.node, "local declaration outside a scope");
    if (WarnsUnreferenced(d)) {
        WarnUnreferenced(context, d, "unreferenced local variable: %s");
        // Setting the flag keeps the warning from being given again for the same declaration.
        d.node->nodeFlags |= kNodeReferenced;
    }
    int32_t size = d.type.Size();
    // A struct may have size 0, so only for the other kinds does a size below 1 mean an overflow.
    if (size < 1 && d.type.Kind() != Kind_Struct)
        return context.Error(d.typeNode, "invalid type size (overflow)");
    if (size > kMaxLocalBytes)
        return context.Error(d.node, "variable too big to fit on stack (>512kb)");
    // An expression is generated before any space is reserved because its value on the stack
    // becomes the variable. A list instead fills space that is reserved first.
    bool expression = d.initializer && !d.isList;
    if (expression) {
        if (!GenerateInitialValue(context, d, true))
            return false;
        // Only the compile-time entry goes. The value stays on the VM stack, and AllocLocal below
        // gives that place to the variable.
        context.PopTemp(true);
    } else if (d.type.IsReference()) {
        return context.Error(d.node, "local references must be initialized");
    }
    // An in-place result already has its slot, so it gets no new allocation and the frame does not
    // grow for it.
    bool preassigned = (d.node->nodeFlags & kNodeInPlaceResult) && d.node->slot >= 0;
    int32_t grownFrom = scope->frameSize;
    if (!preassigned)
        d.node->slot = scope->AllocLocal(d.type, true);
    if (!expression) {
        // The frame is counted in bytes and the stack in 8-byte words: growth from 16 to 40 gives
        // 3 words. A preassigned slot gives 0, and nothing is reserved.
        int32_t words = (scope->frameSize - grownFrom) / 8;
        TypeRef reserved = d.type;
        reserved.flags |= d.qualifiers & kTypeNoInit;
        // A value that is destroyed later must not start as stack garbage,
        // whatever noinit says.
        bool zeroed = NeedsZeroInit(reserved) || DataType::NeedsDestructor(d.type) ||
                      !((d.qualifiers & kModNoInit) || d.full);
        if (words > 0)
            context.program.EmitOpZeroInit(zeroed ? Op_pushz_raw : Op_push_raw, words);
        // Construction works on the top of the stack, where a preassigned result does not lie.
        if (!preassigned)
            context.program.EmitConstructTop(d.type);
        // A named result built in place lies in the caller's return area,
        // not on top of the stack.
        int32_t distance = preassigned ? scope->frameSize - d.node->slot : 0;
        // A fresh local is at distance 0. For a preassigned one with a frame size of 48 and a slot
        // of 16, the distance is 32.
        if (d.isList && !d.initializer->InitializeAt(context, distance))
            return false;
    }
    if (!context.program.jitTarget && (d.type.Kind() == Kind_Float || d.type.Kind() == Kind_Double))
        d.node->modifiers |= kModNoCombine;
    // The call is made only for structs that have an initializer. The offset -1 tells
    // CallInitMethod to take the object from the stack.
    AstNode* structNode = d.initializer ? DeclaredStruct(d.node) : nullptr;
    if (structNode && !CallInitMethod(context, structNode, -1, 0))
        return false;
    context.AddLocalDebugInfo(d.type, d.node->slot, DeclaredName(d.node));
    return true;
}

// The name a host or a debugger finds a global by: a static member is
// named through its class ("Counter::made"), so that classes may each have
// one of the same name.
static String GlobalName(const AstVarDecl* node)
{
    // An empty name stays empty even inside a class, which makes GenerateGlobal allocate the
    // variable without a name.
    const String& name = DeclaredName(node);
    if (name.Length() == 0 || !node->scope || !node->scope->IsClassLevel())
        return name;
    StringBuilder qualified;
    node->scope->WriteQualifiedName(qualified);
    qualified.Append("::").Append(name.CStr());
    return qualified.ToString();
}

static bool GenerateGlobal(CompileContext& context, Declared& d)
{
    ScriptProgram& program = context.program;
    if (WarnsUnreferenced(d))
        WarnUnreferenced(context, d, "unreferenced global variable: %s");
    if (d.type.IsReference())
        return context.Error(d.node, "global references not allowed");
    int32_t size = d.type.Size();
    if (size < 1 && d.type.Kind() != Kind_Struct)
        return context.Error(d.typeNode, "invalid type size (overflow)");
    // The sum is formed in 64 bits so that a large size cannot wrap around and pass the limit.
    if (int64_t(program.data.globals.count) + size > kMaxGlobalBytes)
        return context.Error(d.node, "too many globals (256M limit reached)");
    String name = GlobalName(d.node);
    int32_t offset = name.Length() > 0 ? program.AllocNamedGlobal(d.type, name) : program.AllocGlobal(d.type);
    // For a global the slot is its offset in the global data, and it is set before the initializer
    // is generated.
    d.node->slot = offset;
    bool needsDestructor = DataType::NeedsDestructor(d.type);
    if (d.initializer && !d.isList) {
        // Conversion may return a node that is no longer constant, so the test is repeated before
        // the direct store.
        if (IsConstantNode(d.initializer)) {
            d.initializer = d.initializer->ConvertConstant(d.type.Kind(), context);
            if (!d.initializer)
                return false;
        }
        if (IsConstantNode(d.initializer)) {
            if (needsDestructor && !AddGlobalDestructor(program, d.type.type, offset))
                return false;
            // The bytes go straight into the global data and no store is emitted. This path
            // returns early, so the destructor had to be registered just before.
            return AstNode::StoreConstantDirect(d.initializer, d.type.Kind(), offset, context);
        }
        // GenerateInitialValue runs first and may replace d.initializer, which EmitStoreGlobal
        // then reads. The type entry is left for the pop below.
        if (!GenerateInitialValue(context, d, false) || !EmitStoreGlobal(context, d.initializer, d.type.type, offset))
            return false;
        context.PopTemp(true);
    }
    if (needsDestructor && !AddGlobalDestructor(program, d.type.type, offset))
        return false;
    // An expression has already supplied the whole value. Without one, or with a list, the object
    // is constructed first and the list is then applied to it.
    if (!d.initializer || d.isList)
        program.EmitConstructGlobal(d.type, offset);
    // The position passed here is the global offset, where GenerateLocal passes a distance from
    // the top of the stack.
    if (d.isList && !d.initializer->InitializeAt(context, offset))
        return false;
    AstNode* structNode = d.initializer ? DeclaredStruct(d.node) : nullptr;
    return !structNode || CallInitMethod(context, structNode, offset, 0);
}

// Sorts declarations into those that emit nothing, stack locals and globals. Success without code
// is normal for virtual properties, constexpr variables and non-static members; a missing context
// or type node is a failure.
bool AstVarDecl::GenerateCode(ScriptProgram& program)
{
    if (nodeFlags & kNodeGenerated)
        return true;
    CompileContext* context = BoundContext(program);
    AstNode* typeNode = ListType();
    if (!context || !typeNode)
        return false;
    Declared d{this, typeNode, children.count > 1 ? children[1] : nullptr, TypeRef(), 0, false, false};
    d.qualifiers = typeNode->modifiers | modifiers;
    if (d.qualifiers & kModVirtualProperty)
        return true;
    GetType(d.type, *context);
    // The variable owns what it holds, so the borrowed flag is dropped from its type.
    // GenerateInitialValue adds the reference when the value was borrowed.
    d.type.flags &= ~kTypeBorrowed;
    if (d.qualifiers & kModConstexpr)
        return true;
    d.isList = d.initializer && d.initializer->kind == AST_INITIALIZER_LIST;
    // The checks come before members are passed over, so a bad initializer on a member is reported
    // too.
    if (!CheckInitializer(*context, d))
        return false;
    bool isStatic = (d.qualifiers & kModStatic) != 0;
    // Members live in their object; a static member is a global.
    if (IsClassLevel(scope) && !isStatic)
        return true;
    if (scope && scope->HoldsStackLocals() && !isStatic)
        return GenerateLocal(*context, d);
    // A static local is generated as a global: no enclosing class (no
    // "this") is visible from its initializer meanwhile.
    bool staticLocal = scope && scope->HoldsStackLocals();
    // A counter rather than a flag, so nested static locals can overlap. The result is kept in a
    // variable so that the count is restored on failure as well.
    if (staticLocal)
        scope->frozen++;
    bool generated = GenerateGlobal(*context, d);
    if (staticLocal)
        scope->frozen--;
    return generated;
}

// ---------------------------------------------------------------------------
// Conditions and "__init"

void AstVarDeclList::GenerateDeclaredValue(CompileContext& context)
{
    // When the list holds several declarations, the last one supplies the value.
    AstNode* declaration = nullptr;
    for (AstNode* child : children)
        if (child && child->kind == AST_VAR_DECL)
            declaration = child;
    if (!declaration || declaration->ChildCount() == 0 || declaration->Child(0)->kind != AST_IDENT)
        return;
    // Being tested as a condition counts as a use of the variable.
    declaration->nodeFlags |= kNodeReferenced;
    AstText* name = new AstIdentifier(static_cast<AstText*>(declaration->Child(0))->text, declaration->position);
    // The identifier is built here and not by the parser, so its scope, target and resolved flag
    // have to be set by hand before it can generate code.
    name->scope = scope;
    name->target = declaration;
    name->nodeFlags |= kNodeResolved;
    name->GenerateCode(context.program);
    // The node belongs to no tree, so it is registered with the context instead.
    context.AddDetachedNode(name);
}

// The node's scope may be its own body or the scope around it. In the second case the body is
// looked up by name, so a struct without a name gives null.
NamedScope* StructBodyScope(const AstNode* structNode)
{
    if (!structNode->scope)
        return nullptr;
    if (structNode->scope->owner == structNode)
        return structNode->scope;
    const AstText* name = structNode->ChildCount() > 0 ? dynamic_cast<const AstText*>(structNode->Child(0)) : nullptr;
    RefPtr<NamedScope>* found = name ? structNode->scope->subScopes.FindValue(name->text) : nullptr;
    return found ? found->Get() : nullptr;
}

bool CallInitMethod(CompileContext& context, AstNode* structNode, int32_t globalOffset, int32_t stackSlot)
{
    static const String kInit = String::StringFromCStr("__init");
    AstNode* found = nullptr;
    // The walk goes from the struct to its bases and stops at the first entry found, so a derived
    // __init hides the one in a base.
    for (NamedScope* scope = StructBodyScope(structNode); scope && !found; scope = scope->base)
        if (AstNode** entry = scope->symbols.FindValue(kInit))
            found = *entry;
    // No entry, or a symbol of that name that is not a function, means there is nothing to call,
    // and that counts as success.
    AstFunc* function = dynamic_cast<AstFunc*>(found);
    if (!function)
        return true;
    if (function->modifiers & (kModStatic | kModNative))
        return context.Error(function, "__init must be nonstatic, non-native member function");
    AstNode* parameters = function->ParameterList();
    if (parameters && parameters->ChildCount() > 0)
        return context.Error(function, "__init must have 0 arguments");
    // Child 0 of a function node is its return type.
    if (function->ChildCount() == 0 || function->Child(0)->kind != AST_TYPE_VOID)
        return context.Error(function, "__init must return void");
    ScriptProgram& program = context.program;
    // Offset 0 is a valid global, so only a negative offset selects the stack slot.
    if (globalOffset >= 0)
        program.EmitOp(Op_gloadadr, globalOffset);
    else
        program.Emit(MakeWord(Op_lpushadr, stackSlot));
    // The address just pushed becomes this for the call, and Op_popthis ends that after the call.
    program.Emit(MakeWord(Op_loadthis, 0));
    // A negative code position means the function has no code yet. The call is then emitted as a
    // forward jump and recorded on the function to be filled in later; a branch that cannot be
    // emitted directly takes the same way.
    if (function->codePosition < 0 || !program.EmitBranch(Op_call, function->codePosition))
        function->AddCallFixup(program.EmitForwardJump(Op_call));
    program.Emit(MakeWord(Op_popthis, 0));
    return true;
}

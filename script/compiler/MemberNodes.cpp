/*
 * Resolves, types and generates code for member access through a dot, for `this` and for qualified
 * names. Resolving binds names to declarations over repeated passes: a name that cannot be bound
 * yet is left without kNodeResolved and without an error, and a bound path turns into a plain name
 * in place. Generation relies on those bindings: the object's address goes on the VM stack, the
 * member's offset is added, and the value is loaded or the address kept. The type stack of
 * CompileContext mirrors the VM stack, so the helpers must agree on who pops the object's entry
 * and who pushes the member's.
 */
#include "script/compiler/MemberNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/TemporaryObjects.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

// The class or struct descriptor a type designates: through pointers.
static const DataType* CompositeOf(const TypeRef& type)
{
    const DataType* t = type.type;
    // One pointer level is followed: a pointer to a struct gives the struct, a pointer to a
    // pointer gives null, like a null type or a kind other than struct or class.
    if (t && IsPointerKind(t->kind))
        t = t->element.type;
    return t && (t->kind == Kind_Struct || t->kind == Kind_Class) ? t : nullptr;
}

// The nearest scope on the way from the node itself up to the root, or null when no node on that
// way has one.
static NamedScope* NodeScope(const AstNode* node)
{
    for (const AstNode* at = node; at; at = at->parent)
        if (at->scope)
            return at->scope;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Member access: resolution

static AstNode* Object(const AstDotOp* node) { return node->ChildCount() > 0 ? node->Child(0) : nullptr; }
static AstNode* Member(const AstDotOp* node) { return node->ChildCount() > 1 ? node->Child(1) : nullptr; }

// Strings and the array kinds take their members from scopes kept in the context; a struct or
// class prefers its ownScope and falls back on the scope of its node. The result can be null, and
// AstDotOp::ResolveSelf then waits.
static NamedScope* MemberScopeOf(AstNode* typeNode, CompileContext& context)
{
    switch (typeNode->kind) {
    case AST_TYPE_STRING: return context.stringMembers;
    case AST_TYPE_ARRAY: return context.staticArrayMembers;
    case AST_TYPE_DYNAMIC_ARRAY: return context.dynamicArrayMembers;
    case AST_TYPE_ARRAY_REF: return context.arrayViewMembers;
    case AST_STRUCT: case AST_CLASS: {
        NamedScope* own = static_cast<AstTypeStruct*>(typeNode)->ownScope;
        return own ? own : typeNode->scope;
    }
    default: return typeNode->scope;
    }
}

// Binds a plain member name in the member scope; a name not found waits.
static void BindMemberName(AstNode* member, NamedScope* lookup)
{
    // The cast needs an AST_IDENT member, which the caller has tested. On a miss nothing in the
    // member is changed, so a later pass can repeat the lookup.
    NamedScope* found = nullptr;
    AstNode* declaration = NamedScope::Lookup(lookup, static_cast<AstText*>(member)->text, &found, true);
    if (!declaration)
        return;
    member->target = declaration;
    member->foundScope = found;
    // Copied to the name so that code generation can choose the bitfield or property path from the
    // name's modifiers, without going back to the declaration.
    member->modifiers |= declaration->modifiers & (kModBitfield | kModVirtualProperty);
    declaration->nodeFlags |= kNodeReferenced;
    member->nodeFlags |= kNodeResolved;
}

// The declaration of the object's type. An `auto` type stands for the type
// it was deduced as; an element of an array answers the element's type
// expression, a type name that still has to be followed to its declaration.
static AstNode* ObjectTypeNode(AstNode* object)
{
    AstNode* typeNode = object->GetTypeNode();
    if (typeNode && typeNode->kind == AST_TYPE_AUTO) {
        // An `auto` that answers itself has no deduced type to offer; null makes the caller wait
        // instead of searching the wrong scope.
        AstNode* stands = typeNode->GetTypeNode();
        typeNode = stands == typeNode ? nullptr : stands;
    }
    // The limit of 64 steps ends the walk when names refer to each other in a circle.
    for (int32_t steps = 0; typeNode && typeNode->kind == AST_IDENT && steps < 64; steps++) {
        AstNode* named = typeNode->GetTypeNode();
        // A name without a type node gives null; one that answers itself is the end of the chain
        // and is returned as it is.
        if (!named || named == typeNode)
            return named;
        typeNode = named;
    }
    return typeNode;
}

// False is returned for an error only. True also covers "not yet": the caller must look at
// kNodeResolved to learn whether the member was bound.
bool AstDotOp::ResolveSelf(CompileContext& context)
{
    AstNode* object = Object(this);
    AstNode* name = Member(this);
    if (!object || !name)
        return true;
    // The result is kept in a field because Resolve needs it afterwards to count the object as
    // visited.
    objectResult = object->Resolve(context);
    if (objectResult == Resolve_Error)
        return false;
    // Without a resolved object there is no type to search, and a name bound in an earlier pass
    // must not be bound again.
    if (!(object->nodeFlags & kNodeResolved) || (name->nodeFlags & kNodeResolved))
        return true;
    AstNode* typeNode = ObjectTypeNode(object);
    if (!typeNode)
        return true;
    NamedScope* lookup = MemberScopeOf(typeNode, context);
    if (!lookup)
        return true;
    // Must be set before the name is resolved: a qualified name such as Base::f reads its parent's
    // foundScope as the scope to start from, and waits while that is null.
    foundScope = lookup;
    if (name->kind == AST_IDENT) {
        BindMemberName(name, lookup);
    } else if (name->Resolve(context) == Resolve_Error) {
        context.Error(name, "failed to resolve node");
        return false;
    }
    // target receives the declaration of the object's type, not the member's. Fold reads the
    // dimension of a static array from it; the member's declaration is reached through GetTarget.
    if (name->nodeFlags & kNodeResolved) {
        member = name;
        target = typeNode;
        nodeFlags |= kNodeResolved;
        // An assignment, an increment or an address-of sees what it stores
        // to through the access: a bitfield or a property needs its own code.
        modifiers |= name->modifiers & (kModBitfield | kModVirtualProperty);
    }
    return true;
}

// The default resolution, except that the object, which the resolve step has
// just visited, is not visited a second time: in a chain a.b.c... the second
// visit doubled the work at every level.
int32_t AstDotOp::Resolve(CompileContext& context)
{
    // -1 means that the object was not visited. It remains only when the object or the name is
    // absent, and then ResolveChildren below starts at child 0.
    objectResult = -1;
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve node");
        return Resolve_Error;
    }
    AstNode* name = Member(this);
    // The member is bound by this node once the object is known. The name's
    // own subtree is asked first: it is small, and the whole subtree cannot
    // be resolved while the name's is not.
    if (name && !name->IsSubtreeResolved() && !IsSubtreeResolved())
        return Resolve_NoChange;
    if (objectResult < 0)
        return ResolveChildren(context, 0);
    // Starts at the name and hands over what the object's visit would have contributed: whether it
    // made progress and whether it is resolved.
    return ResolveChildren(context, 1, objectResult == Resolve_Progress,
                           (Object(this)->nodeFlags & kNodeResolved) != 0);
}

// Answers the member's declaration, which differs from the node's own target field, the
// declaration of the object's type.
AstNode* AstDotOp::GetTarget() const
{
    AstNode* name = Member(this);
    return name ? name->GetTarget() : nullptr;
}

AstNode* AstDotOp::GetTypeNode()
{
    AstNode* name = Member(this);
    return name ? name->GetTypeNode() : nullptr;
}

// A qualified path that has not yet become a plain name gives null. For an unbound plain name the
// outputs are still filled, with the object's member scope as the scope, although the result is
// null.
AstNode* AstDotOp::FindSymbol(String& outName, NamedScope*& outScope)
{
    AstNode* name = Member(this);
    if (!name || name->kind != AST_IDENT)
        return nullptr;
    outName = static_cast<AstText*>(name)->text;
    outScope = name->foundScope ? name->foundScope : foundScope;
    return name->target;
}

static bool IsConstVariable(const AstNode* declaration, CompileContext& context)
{
    return declaration && declaration->kind == AST_VAR_DECL &&
           DeclaredType(const_cast<AstNode*>(declaration), context).IsConst();
}

// Constness comes from either side: with a const variable p, p.x is const even if x is declared
// without it. A node without a name has type void.
TypeRef* AstDotOp::GetType(TypeRef& out, CompileContext& context)
{
    AstNode* name = Member(this);
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (!name)
        return &out;
    name->GetType(out, context);
    AstNode* object = Object(this);
    if (IsConstVariable(name->GetTarget(), context) || (object && IsConstVariable(object->GetTarget(), context)))
        out.flags |= kTypeConst;
    return &out;
}

bool AstDotOp::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    AstNode* object = Object(this);
    if (!object)
        return true;
    TypeRef type;
    object->GetType(type, context);
    if (type.Kind() == Kind_WeakPointer)
        return context.Error(this, "cannot dereference weak pointer directly");
    return true;
}

// The length of a static array is its dimension: a constant once the
// dimension folds.
bool AstDotOp::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    AstNode* name = Member(this);
    // The node replaces itself in its parent, so a parent is required. If folding the children
    // changed something, that is reported first and the length is left for a later call.
    if (changed || !parent || !target || !name || !name->target || name->target->kind != AST_NPROP)
        return changed;
    if (target->kind != AST_TYPE_ARRAY || target->ChildCount() < 2 || !target->Child(1))
        return false;
    // Child 1 is fetched again in each round because folding can replace the node. A dimension
    // written 4 * 2 becomes the constant 8, and the access then becomes a constant 8 too; 64
    // rounds bound the loop.
    for (int32_t rounds = 0; rounds < 64 && target->Child(1)->Fold(context); rounds++) {
    }
    AstNode* dimension = target->Child(1);
    if (dimension->kind != AST_CONST_INT)
        return false;
    AstNode* length = new AstConstEnumBase(AST_CONST_INT, position);
    length->value = dimension->value;
    length->scope = scope;
    // After a successful replacement the tree owns the constant; after a failed one it is still
    // owned here and must be deleted.
    if (!parent->ReplaceChild(this, length)) {
        delete length;
        return false;
    }
    // The node is out of the tree but its method is still running, so it is handed to the context
    // instead of being deleted here.
    context.AddDetachedNode(this);
    return true;
}

// ---------------------------------------------------------------------------
// Member access: code

// The object's address with the member's offset added; composite is the
// object's struct or class. Pops the object's type entry.
static bool AddMemberOffset(AstNode* name, CompileContext& context, TypeRef* memberType)
{
    // Needs the object's type entry on top of the type stack. On failure that entry is left in
    // place.
    const DataType* composite = CompositeOf(context.TopTemp().RemoveReference());
    const TypeMember* record = composite ? composite->FindMember(static_cast<AstText*>(name)->text) : nullptr;
    if (!record)
        return context.Error(name, "symbol not found in composite type");
    // The address on the stack is advanced in place: offset 12 costs one instruction, offset 0
    // none.
    if (record->offset != 0)
        context.program.EmitOp(Op_aadd_iconst, int32_t(record->offset));
    // A reference member stores the address of what it refers to, so loading it leaves the
    // referent's address on the stack; later code can treat the member like a plain one.
    if (record->type.IsReference())
        context.program.EmitOp(Op_ploadptr_imm, 0);
    // The address stays on the VM stack with no type entry until the caller's next step supplies
    // one for the member, as GenerateAddress does with PushTemp.
    context.PopTemp(true);
    *memberType = record->type;
    return true;
}

// A method named through an object: a function pointer for a static one,
// else a delegate {function, object}.
static bool GenerateMethodValue(AstDotOp* node, AstNode* name, CompileContext& context)
{
    ScriptProgram& program = context.program;
    AstFunc* function = static_cast<AstFunc*>(name->target);
    auto pushFunction = [&]() {
        // A function without a position yet, or one too far for the branch, gets a forward jump
        // whose label is recorded with the function as a call fixup.
        if (function->codePosition < 0 || !program.EmitBranch(Op_push_func, function->codePosition))
            function->AddCallFixup(program.EmitForwardJump(Op_push_func));
    };
    TypeRef type;
    name->GetType(type, context);
    // A static method needs no object, so the object expression generates no code.
    if (function->modifiers & kModStatic) {
        pushFunction();
        context.PushTemp(type);
        return true;
    }
    int32_t vtableIndex = function->virtualSlot;
    // A name written with its class, as in Base::f, carries kModQualifiedName from BecomeName and
    // binds to that very function, bypassing the virtual slot.
    if (vtableIndex < 0 || (name->modifiers & kModQualifiedName)) {
        pushFunction();
    } else {
        program.EmitOp(Op_pushz_raw, 1);
        // The function half of the delegate then holds the slot as a number instead of a function:
        // slot 3 gives 3 * 4 + 1 = 13, so the lowest bit is set.
        program.EmitPushInt(vtableIndex * 4 + 1);
        program.EmitOp(Op_lstore32, 1);
    }
    // Stands for the function half while the object's address is generated, which keeps the type
    // stack in step with the VM stack. Both entries are popped afterwards and replaced by a single
    // one for the delegate.
    context.PushTemp(TypeRef(program.BuiltinType(Kind_FunctionPointer), kTypeConst));
    if (!Object(node)->GenerateAddress(context, true, true))
        return false;
    context.PopTemp(true);
    context.PopTemp(true);
    NamedScope* owner = function->scope;
    if (owner && owner->kind == Scope_Struct)
        program.Emit(MakeWord(Op_bcall, Builtin_MARK_STR_DG));
    context.PushTemp(type);
    return true;
}

static bool LoadAddressedMember(AstDotOp* node, CompileContext& context);

// A member of an object that lives only on the stack (P{1, 2}.y, F().y):
// the value is generated, the member read through the object's address,
// and the value dropped from under the member's.
static bool GenerateTemporaryMember(AstDotOp* node, CompileContext& context)
{
    if (!GenerateTemporary(Object(node), context))
        return false;
    // The address lies above the value and gets its own type entry, because LoadAddressedMember
    // expects the object's entry on top and consumes it. The value's entry below stays until the
    // drop.
    context.PushTemp(EmitTemporaryAddress(context, context.TopTemp(), 0));
    if (!LoadAddressedMember(node, context))
        return false;
    DropTemporaryBelow(context);
    return true;
}

bool AstDotOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    AstNode* object = Object(this);
    AstNode* name = Member(this);
    if (!context || !object || !name)
        return false;
    // The cases are tested in order: a property is a getter call and a method becomes a function
    // value, so neither reads storage. Only then does it matter whether the object has an address
    // or must first be built on the stack.
    if (name->modifiers & kModVirtualProperty) {
        if (name->kind != AST_IDENT)
            return context->Error(name, "doesn't resolve to virtual property");
        EnterAccessor();
        // GenerateAddress accepts a property name only while accessorDepth is above 0, hence the
        // enter and leave calls around the getter. The result is held in ok so that the leave call
        // also runs after a failure.
        bool ok = GenerateVirtualPropertyGet(*context, name, this);
        LeaveAccessor();
        return ok;
    }
    if (name->target && name->target->kind == AST_FUNC)
        return GenerateMethodValue(this, name, *context);
    if (IsTemporaryObject(object, *context))
        return GenerateTemporaryMember(this, *context);
    if (!object->GenerateAddress(*context, true, true))
        return false;
    return LoadAddressedMember(this, *context);
}

// The member read through the object's address on the stack (the object's
// type entry on top of the type stack).
static bool LoadAddressedMember(AstDotOp* node, CompileContext& context)
{
    ScriptProgram& program = context.program;
    AstNode* name = Member(node);
    program.AddLineInfo(name->position);
    if (name->kind != AST_IDENT)
        return context.Error(name, "unexpected node after `.'");
    bool ok;
    // For a native property the declaration's slot is the byte offset added to the object's
    // address; the value is read as a const int.
    if (name->target && name->target->kind == AST_NPROP) {
        if (node->parent && node->parent->kind == AST_EXPR)
            context.Warn(node, "discarding result of a native property", 10);
        if (name->target->slot < 0)
            return context.Error(name, "symbol not found in composite type");
        if (name->target->slot != 0)
            program.EmitOp(Op_aadd_iconst, name->target->slot);
        // Matches the pop inside AddMemberOffset: in both branches LoadValue starts with a bare
        // address and no type entry for it.
        context.PopTemp(true);
        ok = AstNode::LoadValue(node, TypeRef(program.BuiltinType(Kind_Int), kTypeConst), context);
    } else {
        TypeRef memberType;
        // AddMemberOffset has already followed a reference member, so the load must use the
        // referent's type.
        ok = AddMemberOffset(name, context, &memberType) &&
             AstNode::LoadValue(node, memberType.RemoveReference(), context);
    }
    // The load fetches the whole storage value; the field's bits are taken out of it afterwards.
    if (ok && (name->modifiers & kModBitfield))
        ok = ExtractBitField(context, name);
    return ok;
}

bool AstDotOp::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    AstNode* object = Object(this);
    AstNode* name = Member(this);
    if (!object || !name)
        return false;
    // The object is asked for the address it points to, so in a.b.c a pointer b is loaded before
    // the offset of c is added. constAccess is passed down unchanged, so a write through the chain
    // is also seen by the inner accesses.
    if (!object->GenerateAddress(context, constAccess, true))
        return false;
    context.program.AddLineInfo(name->position);
    if (name->kind != AST_IDENT)
        return context.Error(name, "unexpected node after `.'");
    if (name->modifiers & kModBitfield)
        return context.Error(name, "cannot generate reference to a bitfield");
    // Inside an accessor the object's address, already on the stack with its type entry, is all
    // that is needed; no offset is added.
    if (name->modifiers & kModVirtualProperty)
        return accessorDepth > 0 || context.Error(name, "cannot generate reference to a virtual property");
    AstNode* declaration = name->target;
    if (!declaration)
        return context.Error(name, "symbol not found in composite type");
    // All bits of the mask must be set. The object's address and its type entry are then the
    // result, unchanged.
    if (declaration->kind == AST_NPROP_METHOD || (declaration->modifiers & 0x200204) == 0x200204)
        return true;
    TypeRef type;
    name->GetType(type, context);
    // No code is emitted for a method: the object's address stays and only its type entry is
    // exchanged for the function's type, marked as a reference.
    if (declaration->kind == AST_FUNC) {
        context.PopTemp(true);
        context.PushTemp(TypeRef(type.type, type.flags | kTypeReference));
        return true;
    }
    if (declaration->kind == AST_NPROP) {
        // A native property is readable only, so an address meant for writing is refused.
        if (!constAccess)
            return context.Error(name, "cannot pass as non-const ref");
        if (declaration->slot > 0)
            context.program.EmitOp(Op_aadd_iconst, declaration->slot);
        context.PopTemp(true);
        context.PushTemp(TypeRef(context.program.BuiltinType(Kind_Int), kTypeConst | kTypeReference));
        return true;
    }
    TypeRef memberType;
    if (!AddMemberOffset(name, context, &memberType))
        return false;
    // The type entry pushed below still names the pointer type although the pointer has been
    // loaded. The next AddMemberOffset copes with that, since CompositeOf looks through one
    // pointer level.
    if (dereference && IsPointerKind(memberType.Kind()))
        context.program.EmitOp(Op_ploadptr_imm, 0);
    // Counts a write against the member's declaration whenever a writable address is handed out,
    // whether or not a store follows.
    if (!constAccess)
        context.writes.Increment(declaration);
    context.PushTemp(TypeRef(memberType.type, memberType.flags | kTypeReference));
    return true;
}

// ---------------------------------------------------------------------------
// this

AstNode* AstThis::Clone() const
{
    AstNode* fresh = new AstThis(kind);
    CopyTo(fresh);
    return fresh;
}

static NamedScope* ThisScope(const AstNode* node) { return NamedScope::FindClassScope(NodeScope(node), false); }

// Outside a class or struct the node stays unresolved without an error here; GenerateCode reports
// it.
bool AstThis::ResolveSelf(CompileContext&)
{
    NamedScope* owner = ThisScope(this);
    if (owner && owner->owner) {
        target = owner->owner;
        nodeFlags |= kNodeResolved;
    }
    return true;
}

AstNode* AstThis::GetTypeNode()
{
    NamedScope* owner = ThisScope(this);
    return owner ? owner->owner : nullptr;
}

// A raw pointer to the class: the same descriptor for every user.
static TypeRef RawPointerTo(DataType* pointee, CompileContext& context)
{
    DataType* pointer = DataType::New();
    pointer->kind = Kind_RawPointer;
    pointer->element = TypeRef(pointee);
    pointer->size = 8;
    pointer->alignment = 8;
    pointer->name = pointer->ToString();
    // Callers must use the descriptor that AddType returns, not the one built here. Kind and
    // element are filled in before ToString is asked for the name.
    return TypeRef(context.program.AddType(pointer));
}

// In a class `this` is a raw pointer, in a struct a reference to the struct, and without an
// enclosing type it is void. A const method adds const to the result.
TypeRef* AstThis::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    NamedScope* owner = ThisScope(this);
    if (!owner || !owner->owner)
        return &out;
    TypeRef own;
    owner->owner->GetType(own, context);
    // The declaration's own type may already be a pointer; it is unwrapped first, so that `this`
    // does not become a pointer to a pointer.
    DataType* composite = own.type && IsPointerKind(own.Kind()) ? own.type->element.type : own.type;
    uint64_t constness = NamedScope::IsInsideConstMethod(NodeScope(this)) ? kTypeConst : 0;
    if (owner->kind == Scope_Class && composite)
        out = RawPointerTo(composite, context);
    else if (composite)
        out = TypeRef(composite, kTypeReference);
    out.flags |= constness;
    return &out;
}

bool AstThis::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    NamedScope* owner = ThisScope(this);
    if (!owner)
        return context->Error(this, "this not found");
    if (owner->kind != Scope_Class && owner->kind != Scope_Struct)
        return context->Error(this, "this ptr only available for classes/structs");
    TypeRef type;
    GetType(type, *context);
    program.Emit(MakeWord(Op_pushthis, 0));
    // In a class the pushed pointer is itself the value. In a struct it is only the address, and
    // the struct's contents are loaded through it.
    if (owner->kind == Scope_Class) {
        context->PushTemp(type);
        return true;
    }
    return AstNode::LoadValue(this, type.RemoveReference(), *context);
}

// The dereference argument is ignored: what is pushed is already the object's address for both
// kinds. A writable address is refused inside a const method.
bool AstThis::GenerateAddress(CompileContext& context, bool constAccess, bool)
{
    NamedScope* owner = ThisScope(this);
    if (!constAccess && NamedScope::IsInsideConstMethod(NodeScope(this)))
        return context.Error(this, "this is const");
    if (!owner)
        return context.Error(this, "this not accessible from here");
    TypeRef type;
    GetType(type, context);
    context.program.Emit(MakeWord(Op_pushthis, 0));
    context.PushTemp(type);
    return true;
}

// ---------------------------------------------------------------------------
// Qualified names

AstScopeRes::AstScopeRes(const SourcePosition& where) : AstIdentifier(String(), where) { kind = AST_OP_SCOPE_RES; }

AstNode* AstScopeRes::Clone() const
{
    AstScopeRes* fresh = new AstScopeRes();
    CopyTo(fresh);
    return fresh;
}

// A part that is not a plain name answers the empty string. It is static so that the returned
// reference stays valid.
static const String& PartName(const AstNode* part)
{
    static const String empty;
    return part && part->kind == AST_IDENT ? static_cast<const AstText*>(part)->text : empty;
}

// The type node of a scope entered on the path answers when it carries a
// bit of mask; otherwise the walk goes on inside the scope.
static AstNode* EnterScope(const AstScopeRes* node, NamedScope* scope, int32_t part, uint64_t mask)
{
    // With a mask of 0 the test never succeeds and the path is followed to its last part; with a
    // mask the first matching owner on the way ends the search.
    if (scope->owner && (scope->owner->modifiers & mask))
        return scope->owner;
    return node->Lookup(scope, part + 1, mask);
}

static AstNode* LookupLastPart(NamedScope* scope, const String& name)
{
    // Derived levels are searched before their bases, and at each level a member comes before a
    // nested scope of the same name. Enclosing scopes are not searched for the last part.
    for (NamedScope* at = scope; at; at = at->base) {
        if (AstNode* hit = NamedScope::LookupMember(at, name, false, false))
            return hit;
        const RefPtr<NamedScope>* sub = at->subScopes.FindValue(name);
        if (sub && (*sub)->owner)
            return (*sub)->owner;
    }
    return nullptr;
}

AstNode* AstScopeRes::Lookup(NamedScope* scope, int32_t part, uint64_t mask) const
{
    if (!scope || part >= children.count)
        return nullptr;
    const String& name = PartName(children[part]);
    if (part == children.count - 1)
        return LookupLastPart(scope, name);
    // The search starts at the base of the enclosing class, not at the class itself, and tries
    // each further base until the rest of the path is found.
    if (name == "super") {
        NamedScope* owner = NamedScope::FindClassScope(scope, true);
        for (NamedScope* base = owner ? owner->base : nullptr; base; base = base->base)
            if (AstNode* hit = EnterScope(this, base, part, mask))
                return hit;
        return nullptr;
    }
    // Walks outwards from the starting scope. For A::B::x the first part matches a scope called A
    // or one nested in a scope on the way; B and x are then looked up from there. If the rest of
    // the path fails, the walk continues, so an inner A without B does not hide an outer one.
    for (NamedScope* at = scope; at; at = at->parent) {
        if ((at->name.Length() > 0 && at->name == name) || (at->selfName.Length() > 0 && at->selfName == name))
            if (AstNode* hit = EnterScope(this, at, part, mask))
                return hit;
        const RefPtr<NamedScope>* sub = at->subScopes.FindValue(name);
        if (sub)
            if (AstNode* hit = EnterScope(this, sub->Get(), part, mask))
                return hit;
        // A typedef can stand for a scope as well: the path goes on in the scope of the aliased
        // type.
        AstNode* const* alias = at->symbols.FindValue(name);
        if (alias && *alias && (*alias)->kind == AST_TYPEDEF) {
            AstNode* aliased = (*alias)->GetTypeNode();
            if (aliased && (aliased->modifiers & mask))
                return aliased;
            if (aliased && aliased->scope)
                if (AstNode* hit = Lookup(aliased->scope, part + 1, mask))
                    return hit;
        }
    }
    return nullptr;
}

AstNode* AstScopeRes::LookupFrom(int32_t mask, NamedScope* memberScope) const
{
    NamedScope* start = memberScope ? memberScope : NodeScope(this);
    int32_t first = 0;
    // An AST_NONE first part is a leading `::`. The search then starts at the outermost scope,
    // ignores memberScope and skips that part.
    if (children.count > 0 && children[0] && children[0]->kind == AST_NONE) {
        start = NodeScope(this);
        while (start && start->parent)
            start = start->parent;
        first = 1;
    }
    return Lookup(start, first, mask == 1 ? kModTemplate : 0);
}

// Lives with the qualified-name lookup it runs; declared on every name.
AstNode* AstIdentifier::LookupQualified(AstNode*& outermost)
{
    // Climbs to the outermost path around the name, since only that one holds all the parts. A
    // name outside any path gives null for both results.
    AstScopeRes* path = nullptr;
    for (AstNode* at = parent; at && at->kind == AST_OP_SCOPE_RES; at = at->parent)
        path = static_cast<AstScopeRes*>(at);
    outermost = path;
    return path ? path->LookupFrom(1, nullptr) : nullptr;
}

static NamedScope* EnclosingClassLevel(NamedScope* scope)
{
    while (scope && !scope->IsClassLevel())
        scope = scope->parent;
    return scope;
}

// The node becomes the plain name of declaration: it takes over the last
// part and releases the others.
static void BecomeName(AstScopeRes* node, AstNode* declaration, CompileContext& context)
{
    declaration->nodeFlags |= kNodeReferenced;
    AstNode* last = node->children.Last();
    // Set on the last part and merged into the node below; GenerateMethodValue later uses it to
    // bypass the virtual slot.
    last->modifiers |= kModQualifiedName;
    last->nodeFlags |= kNodeResolved;
    last->target = declaration;
    node->text = static_cast<AstText*>(last)->text;
    // The node changes kind in place, so pointers to it remain valid; from here on the overrides
    // in AstScopeRes defer to AstIdentifier.
    node->kind = AST_IDENT;
    node->position = last->position;
    node->modifiers |= last->modifiers | (declaration->modifiers & (kModVirtualProperty | kModNoBounds));
    node->nodeFlags |= last->nodeFlags;
    node->target = declaration;
    node->foundScope = declaration->scope;
    Array<AstNode*> parts;
    for (int32_t i = 0; i < node->ChildCount(); i++)
        if (AstNode* part = node->DetachChild(i))
            parts.Add(part);
    node->children.Clear();
    // The last part is about to be released together with its children, so the node takes clones.
    // They are made after the clear, which leaves them as its only children, and before the parts
    // are given up.
    for (AstNode* child : last->children)
        if (child)
            node->AddChild(child->Clone());
    for (AstNode* part : parts)
        context.AddDetachedNode(part);
}

bool AstScopeRes::ResolveSelf(CompileContext& context)
{
    // Once it has become a plain name the node behaves as one in later passes.
    if (kind != AST_OP_SCOPE_RES)
        return AstIdentifier::ResolveSelf(context);
    NamedScope* memberScope = nullptr;
    bool inMember = parent && parent->kind == AST_OP_DOT && indexInParent == 1;
    if (inMember) {
        AstNode* object = parent->ChildCount() > 0 ? parent->Child(0) : nullptr;
        memberScope = parent->foundScope;
        // After a dot the path depends on the object's class: it waits until AstDotOp::ResolveSelf
        // has set the parent's foundScope.
        if (!object || !(object->nodeFlags & kNodeResolved) || !memberScope || !memberScope->IsClassLevel())
            return true;
    }
    AstNode* declaration = nullptr;
    // With a target already set, the leading parts are settled and only the last name is looked
    // up, in the target's scope.
    if (target && target->scope)
        declaration = LookupLastPart(target->scope, PartName(children.count > 0 ? children.Last() : nullptr));
    else
        declaration = LookupFrom(0, memberScope);
    if (!declaration || children.count == 0)
        return true;
    // The class that declares the member must be related to the object's class; otherwise the path
    // stays unresolved.
    if (inMember && !NamedScope::IsSameOrDerived(EnclosingClassLevel(declaration->scope), memberScope))
        return true;
    BecomeName(this, declaration, context);
    return true;
}

int32_t AstScopeRes::Resolve(CompileContext& context)
{
    if (kind != AST_OP_SCOPE_RES)
        return AstIdentifier::Resolve(context);
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve node");
        return Resolve_Error;
    }
    // The kind tells whether ResolveSelf succeeded: an unchanged kind means the path is still
    // waiting.
    if (kind == AST_OP_SCOPE_RES)
        return Resolve_NoChange;
    int32_t children = ResolveChildren(context, 0);
    // Turning into a plain name is a change in itself, so progress is reported even when the
    // cloned children made none.
    return children == Resolve_Error ? Resolve_Error : Resolve_Progress;
}

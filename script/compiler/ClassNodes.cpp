// Struct and class declaration nodes: copying, the type they declare and
// its registration (with a class's three pointer types "^N", "w^N" and
// "r^N"), and resolution, which binds the base clause before anything else
// and links the struct or class scope to the base's scope. Layout, special
// functions and virtual tables are in ClassLayout.cpp.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"

AstTypeStruct::~AstTypeStruct() { delete alignment; }

// CopyBaseTo comes first because the parameter loop below looks its typedefs up among the copy's
// children. The alignment expression is cloned, since each node deletes its own in the destructor
// and a shared one would be deleted twice. The scope is shared, so original and copy refer to the
// same ownScope.
void AstTypeStruct::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    AstTypeStruct* copy = static_cast<AstTypeStruct*>(fresh);
    copy->attributes = attributes;
    copy->instanceName = instanceName;
    copy->alignment = alignment ? alignment->Clone() : nullptr;
    copy->ownScope = ownScope;
    // The copy's parameter typedefs are its own children at the same places.
    for (const TemplateParameter& parameter : templateParameters) {
        // A parameter without a typedef node gives index -1 and so a null typedef in the copy, as
        // does an index beyond the copy's children.
        int32_t index = parameter.typedefNode ? parameter.typedefNode->indexInParent : -1;
        AstNode* copied = index >= 0 && index < copy->ChildCount() ? copy->Child(index) : nullptr;
        copy->templateParameters.Add(TemplateParameter{parameter.name, copied});
    }
}

void AstTypeClass::CopyTo(AstNode* fresh) const
{
    AstTypeStruct::CopyTo(fresh);
    static_cast<AstTypeClass*>(fresh)->ignores = ignores;
}

String AstTypeStruct::DeclaredName() const
{
    // An instance name is returned as it stands, with no scope prefix added.
    if (instanceName.Length() > 0)
        return instanceName;
    AstNode* name = ChildCount() > 0 ? Child(0) : nullptr;
    if (!name || name->kind != AST_IDENT)
        return String();
    // Nested and namespaced declarations carry their enclosing names.
    StringBuilder qualified;
    // A declaration Inner in a named, non-local scope Outer yields "Outer::Inner"; in a local or
    // unnamed scope it yields plain "Inner".
    if (scope && !scope->IsLocal() && scope->name.Length() > 0) {
        scope->WriteQualifiedName(qualified);
        if (qualified.Length() > 0)
            qualified.Append("::");
    }
    qualified.Append(static_cast<AstText*>(name)->text.CStr());
    return qualified.ToString();
}

bool AstTypeStruct::WriteTypeText(StringBuilder& out) const
{
    if (kind == AST_STRUCT)
        out.Append("struct ");
    out.Append(DeclaredName().CStr());
    return true;
}

// A struct's type carries its constructor and destructor marks, so that
// values and members of it are constructed and destroyed.
TypeRef* AstTypeStruct::GetType(TypeRef& out, CompileContext& context)
{
    // Before Declare has run, and for templates, which Declare skips, there is no descriptor; the
    // answer is then void rather than null, so callers still get a usable TypeRef.
    if (!declared) {
        out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
        return &out;
    }
    uint64_t flags = modifiers & (kTypeConst | kModNoCopy);
    for (const AstNode* child : children)
        if (child && child->kind == AST_FUNC && !(child->modifiers & kModStatic)) {
            // Child 2 is the parameter list, so only a constructor without parameters sets the
            // mark; a struct that has just a one-argument constructor does not get it here.
            if ((child->modifiers & kModConstructor) && child->ChildCount() > 2 && child->Child(2)->ChildCount() == 0)
                flags |= kModConstructor;
            if (child->modifiers & kModDestructor)
                flags |= kModDestructor;
        }
    out = TypeRef(declared, flags);
    return &out;
}

TypeRef AstTypeClass::PointerType(int32_t pointerKind) const
{
    // The indices follow the order in which DeclareClassPointerTypes fills the array: 0 raw, 1
    // strong, 2 weak. Any kind other than raw or strong selects the weak type.
    int32_t index = pointerKind == Kind_RawPointer ? 0 : pointerKind == Kind_StrongPointer ? 1 : 2;
    return TypeRef(pointers[index], 0);
}

// ---------------------------------------------------------------------------
// Declaration

static DataType* MakePointerType(CompileContext& context, DataType* target, int32_t pointerKind, const char* prefix)
{
    DataType* pointer = DataType::New();
    pointer->kind = pointerKind;
    pointer->size = 8;
    pointer->alignment = 8;
    pointer->element = TypeRef(target, 0);
    StringBuilder name;
    name.Append(prefix);
    name.Append(target->name.CStr());
    pointer->name = name.ToString();
    return context.program.AddType(pointer);
}

// The class's name entry and its pointer types, each knowing the other two.
static void DeclareClassTypes(AstTypeClass* node, CompileContext& context)
{
    // The pointer types take their names from the descriptor's name, so this runs only after
    // Declare has named and registered the class type.
    DataType* type = node->declared;
    node->className = Name::FromCStr(type->name.CStr());
    type->className = node->className;
    context.program.BindClassName(node->className, type);
    DeclareClassPointerTypes(type, node->pointers, context);
}

void DeclareClassPointerTypes(DataType* type, DataType* pointers[3], CompileContext& context)
{
    pointers[0] = MakePointerType(context, type, Kind_RawPointer, "r^");
    pointers[1] = MakePointerType(context, type, Kind_StrongPointer, "^");
    pointers[2] = MakePointerType(context, type, Kind_WeakPointer, "w^");
    for (int32_t i = 0; i < 3; i++) {
        // The variants rotate through the array: raw (0) gets strong and weak, strong (1) gets
        // weak and raw, weak (2) gets raw and strong. All three types must exist before this loop
        // starts.
        pointers[i]->pointerVariants[0] = pointers[(i + 1) % 3];
        pointers[i]->pointerVariants[1] = pointers[(i + 2) % 3];
    }
}

bool AstTypeStruct::Declare(CompileContext& context)
{
    // A template itself declares nothing, and its children are not visited either, because they
    // depend on parameters that have no types yet.
    if (modifiers & kModTemplate)
        return true;
    // The guard makes repeated calls harmless: the type is registered once, while the children are
    // passed through AstNode::Declare on each call.
    if (!declared) {
        DataType* type = DataType::New();
        type->kind = kind == AST_CLASS ? Kind_Class : Kind_Struct;
        type->name = DeclaredName();
        type->declarationFlags = modifiers;
        declared = context.program.AddType(type);
        if (kind == AST_CLASS)
            DeclareClassTypes(static_cast<AstTypeClass*>(this), context);
    }
    return AstNode::Declare(context);
}

// ---------------------------------------------------------------------------
// Resolution

AstTypeStruct* AstTypeStruct::BaseDeclaration() const
{
    AstNode* base = ChildCount() > 1 ? Child(1) : nullptr;
    AstNode* name = base && base->kind == AST_BASE && base->ChildCount() > 0 ? base->Child(0) : nullptr;
    AstNode* target = name ? name->GetTarget() : nullptr;
    // A base may be named through typedefs, which are followed to the declaration behind them. The
    // step limit ends a typedef loop; the target is then still a typedef and the result is null,
    // just as for an unbound name.
    for (int32_t steps = 0; target && target->kind == AST_TYPEDEF && steps < 256; steps++)
        target = target->GetTarget();
    if (!target || (target->kind != AST_STRUCT && target->kind != AST_CLASS))
        return nullptr;
    return static_cast<AstTypeStruct*>(target);
}

// A qualified base name (::N::Outer, A::B) is found scope by scope: the
// marker of a leading "::" starts at the outermost scope.
static AstNode* FindQualified(AstNode* name)
{
    NamedScope* at = name->scope;
    int32_t first = 0;
    // With "::N::Outer" child 0 is the marker, so the search climbs to the outermost scope and
    // starts at child 1.
    if (name->ChildCount() > 0 && name->Child(0)->kind == AST_NONE) {
        while (at && at->parent)
            at = at->parent;
        first = 1;
    }
    AstNode* found = nullptr;
    for (int32_t i = first; i < name->ChildCount(); i++) {
        AstNode* component = name->Child(i);
        if (!at || !component || component->kind != AST_IDENT)
            return nullptr;
        const String& text = static_cast<AstText*>(component)->text;
        NamedScope* foundScope = nullptr;
        // Only the first component of a name without the marker uses the general Lookup. For
        // "A::B", A is found that way and B is then looked up as a member of the scope A led to.
        found = i == first && first == 0 ? NamedScope::Lookup(at, text, &foundScope, false)
                                         : NamedScope::LookupMember(at, text, false, false);
        const RefPtr<NamedScope>* sub = at->subScopes.FindValue(text);
        if (!found && !sub)
            return nullptr;
        // A component may be a scope, a declaration or both. With only a scope, the scope's owner
        // node stands for it; with only a struct or class, the search goes on in that
        // declaration's own scope.
        NamedScope* next = sub ? sub->Get() : nullptr;
        if (!found)
            found = next->owner;
        if (!next && found && (found->kind == AST_STRUCT || found->kind == AST_CLASS))
            next = static_cast<AstTypeStruct*>(found)->ownScope;
        component->target = found;
        component->nodeFlags |= kNodeResolved;
        at = next;
    }
    return found;
}

// Binds the base name; a qualified one is bound here with its components.
static void BindBaseName(AstNode* name, CompileContext& context)
{
    if (name->kind != AST_OP_SCOPE_RES) {
        name->Resolve(context);
        return;
    }
    // A name that is already bound is left alone. When FindQualified fails, the target stays null
    // and nothing is reported, so a later Resolve pass tries again.
    if (name->target)
        return;
    if (AstNode* found = FindQualified(name)) {
        name->target = found;
        AstIterator walk(name);
        while (AstNode* node = walk.Next())
            node->nodeFlags |= kNodeResolved;
    }
}

static bool FormsCycle(NamedScope* own, NamedScope* base)
{
    // If own appears anywhere on the proposed base's chain, the base included, linking would close
    // a loop. The step limit keeps the walk finite.
    for (int32_t steps = 0; base && steps < 4096; base = base->base, steps++)
        if (base == own)
            return true;
    return false;
}

bool AstTypeStruct::ResolveSelf(CompileContext&)
{
    // The scope is linked once; later passes return here. An unbound base also returns true,
    // leaving the link to a later pass.
    if (!ownScope || ownScope->base)
        return true;
    AstTypeStruct* base = BaseDeclaration();
    if (!base || !base->ownScope)
        return true;
    // A class that reaches itself through its bases is not linked, since scope lookups would then
    // run round the loop. Setting layoutInProgress instead makes it look like a declaration met
    // again during its own layout, which counts as a recursive type.
    if (FormsCycle(ownScope, base->ownScope))
        layoutInProgress = true;
    else
        ownScope->SetBase(base->ownScope);
    return true;
}

int32_t AstTypeStruct::Resolve(CompileContext& context)
{
    // Nothing inside a template is bound; its whole subtree is just marked resolved. The first
    // call reports progress and later ones no change, so repeated passes can come to rest.
    if (modifiers & kModTemplate) {
        bool was = (nodeFlags & kNodeResolved) != 0;
        AstIterator walk(this);
        while (AstNode* node = walk.Next())
            node->nodeFlags |= kNodeResolved;
        return was ? Resolve_NoChange : Resolve_Progress;
    }
    bool wasResolved = (nodeFlags & kNodeResolved) != 0;
    AstNode* base = ChildCount() > 1 ? Child(1) : nullptr;
    if (base && base->kind == AST_BASE && base->ChildCount() > 0) {
        // The base name has to be bound before ResolveSelf, which reads its target, and the scope
        // link has to exist before the children, whose names may be members of the base.
        BindBaseName(base->Child(0), context);
        if (base->Child(0)->nodeFlags & kNodeResolved)
            base->nodeFlags |= kNodeResolved;
    }
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve struct node");
        return Resolve_Error;
    }
    int32_t result = ResolveChildren(context, 0);
    if (result == Resolve_Error)
        return Resolve_Error;
    // The node becoming resolved in this call counts as progress even if the children's result
    // alone would not say so.
    return !wasResolved && (nodeFlags & kNodeResolved) ? Resolve_Progress : result;
}

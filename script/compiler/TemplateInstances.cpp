// Template instantiation, run once before the resolution passes: every
// distinct use of a struct or class template with arguments becomes a copy
// of the template named by its qualified name and the arguments' texts
// ("Box<int>", "Outer::Map<const int,raw Node>"), with its parameter
// typedefs bound to the arguments, its scopes copied, and placed after the
// template's other declarations. Uses inside a template that depend on its
// parameters are instantiated with it. The templates themselves are
// excluded from checks and code afterwards.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ClassLayout.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ScriptCompiler.h"

#include <cstring>

// Instances made while making an instance nest; past this depth the
// template grows without end (struct A<T> { A<array<T>> n; }).
static constexpr int32_t kMaxInstanceNesting = 64;

namespace {

struct PendingInstance {
    AstTypeStruct* declaration;
    AstNode* use;
    int32_t nesting;
};

struct InstanceRun {
    HashMap<AstNode*, String> useNames;
    Array<AstNode*> uses;
    Array<String> order;
    HashMap<String, PendingInstance> pending;
    HashMap<String, AstNode*> instances;
    // Each instance's template: inside an instance its plain name denotes
    // the instance, and a use there names the template again.
    HashMap<AstNode*, AstNode*> templateOf;
    // Per instance: template node to copy, template scope to copy.
    HashMap<AstNode*, AstNode*> copies;
    HashMap<NamedScope*, NamedScope*> scopes;
};

} // namespace

static bool Fail(CompileContext& context, const AstNode* node, const char* format, const char* text)
{
    StringBuilder message;
    message.AppendFormat(format, text);
    return context.Error(node, message.CStr());
}

static NamedScope* ScopeOf(const AstNode* node)
{
    for (; node; node = node->parent)
        if (node->scope)
            return node->scope;
    return nullptr;
}

static AstNode* FollowTypedefs(AstNode* node)
{
    for (int32_t steps = 0; node && node->kind == AST_TYPEDEF && steps < 256; steps++) {
        AstNode* next = node->GetTarget();
        if (!next)
            return node;
        node = next;
    }
    return node;
}

static AstNode* LookupName(AstNode* use)
{
    if (use->kind != AST_IDENT)
        return nullptr;
    NamedScope* found = nullptr;
    return NamedScope::Lookup(ScopeOf(use), static_cast<AstText*>(use)->text, &found, false);
}

// The parameter typedef a name binds to, and whether it is one of a
// template (still open) or of an instance (bound).
static AstNode* ParameterTypedef(AstNode* argument, bool* ofTemplate)
{
    AstNode* found = LookupName(argument);
    if (!found || found->kind != AST_TYPEDEF || !found->parent ||
        (found->parent->kind != AST_STRUCT && found->parent->kind != AST_CLASS))
        return nullptr;
    const AstTypeStruct* owner = static_cast<const AstTypeStruct*>(found->parent);
    for (const AstTypeStruct::TemplateParameter& parameter : owner->templateParameters)
        if (parameter.typedefNode == found) {
            *ofTemplate = (owner->modifiers & kModTemplate) != 0;
            return found;
        }
    return nullptr;
}

static bool WriteName(const String& baseName, StringBuilder& out, AstNode* use, bool* dependent, AstNode** failed);

// One argument's text: qualifiers, then its type spelling; a parameter of
// an instance spells the argument it is bound to, a nested use its own
// instance name.
static bool WriteArgument(AstNode* argument, StringBuilder& out, bool* dependent, AstNode** failed)
{
    argument->WriteQualifiers(out);
    uint64_t saved = argument->modifiers;
    argument->modifiers &= ~(kModConst | kModRaw | kModWeak);
    bool ofTemplate = false;
    bool plain = argument->kind == AST_IDENT && !argument->target;
    AstNode* parameter = plain ? ParameterTypedef(argument, &ofTemplate) : nullptr;
    const String& text = argument->kind == AST_IDENT ? static_cast<AstText*>(argument)->text : String();
    bool ok = true;
    if (parameter && ofTemplate) {
        *dependent = true;
        out.Append(text.CStr());
    } else if (parameter) {
        ok = parameter->WriteTypeText(out);
    } else if (plain && (argument->nodeFlags & kNodeTemplateUse)) {
        if (strchr(text.CStr(), '<'))
            out.Append(text.CStr());
        else
            ok = WriteName(text, out, argument, dependent, failed);
    } else {
        ok = argument->WriteTypeText(out);
    }
    argument->modifiers = saved;
    if (!ok && !*failed)
        *failed = argument;
    return ok;
}

static bool WriteName(const String& baseName, StringBuilder& out, AstNode* use, bool* dependent, AstNode** failed)
{
    out.Append(baseName.CStr());
    out.Append("<");
    for (int32_t i = 0; i < use->ChildCount(); i++) {
        if (i > 0)
            out.Append(",");
        if (!WriteArgument(use->Child(i), out, dependent, failed))
            return false;
    }
    out.Append(">");
    return true;
}

bool ScriptCompiler::MakeTemplateName(CompileContext& context, const String& baseName, StringBuilder& out, AstNode* use,
                                      bool* dependent)
{
    if (baseName.Length() == 0)
        return context.Error(use, "couldn't generate template name");
    AstNode* failed = nullptr;
    if (!WriteName(baseName, out, use, dependent, &failed))
        return context.Error(failed ? failed : use, "cannot get template type text (unsupported)");
    return true;
}

// ---------------------------------------------------------------------------
// Uses

static AstNode* TemplateOf(InstanceRun& run, AstNode* found)
{
    AstNode** original = found ? run.templateOf.FindValue(found) : nullptr;
    return original ? *original : found;
}

static AstTypeStruct* TemplateTarget(InstanceRun& run, AstNode* use, CompileContext& context)
{
    // A use written with a path (Outer::Box<int>) is looked up along it.
    AstNode* path = nullptr;
    bool qualified = use->parent && use->parent->kind == AST_OP_SCOPE_RES;
    AstNode* found = qualified ? use->LookupQualified(path) : LookupName(use);
    AstNode* target = TemplateOf(run, FollowTypedefs(found));
    const String described = WrittenName(use);
    if (!target) {
        Fail(context, use, "couldn't find template target for %s", described.CStr());
        return nullptr;
    }
    if ((target->kind != AST_STRUCT && target->kind != AST_CLASS) || !(target->modifiers & kModTemplate)) {
        Fail(context, use, "target not a template for %s", described.CStr());
        return nullptr;
    }
    AstTypeStruct* declaration = static_cast<AstTypeStruct*>(target);
    if (declaration->templateParameters.count != use->ChildCount()) {
        StringBuilder message;
        message.AppendFormat("invalid number of template arguments, expected %d got %d",
                             declaration->templateParameters.count, use->ChildCount());
        context.Error(use, message.CStr());
        return nullptr;
    }
    return declaration;
}

// Names a use and lists its instance; dependent uses are left for later.
static bool RecordUse(ScriptCompiler& compiler, InstanceRun& run, AstNode* use, int32_t nesting, CompileContext& context)
{
    AstTypeStruct* declaration = TemplateTarget(run, use, context);
    if (!declaration)
        return false;
    // The base is the template's qualified name, so that a global Box<int>
    // and Outer::Box<int> are two instances (and two types).
    StringBuilder name;
    bool dependent = false;
    if (!compiler.MakeTemplateName(context, declaration->DeclaredName(), name, use, &dependent))
        return false;
    if (dependent)
        return true;
    String interned = compiler.Intern(name.ToString());
    static_cast<AstText*>(use)->text = interned;
    run.useNames.ValueAt(run.useNames.FindOrAdd(use)) = interned;
    run.uses.Add(use);
    int32_t count = run.pending.Count();
    int32_t at = run.pending.FindOrAdd(interned);
    if (run.pending.Count() != count)
        run.order.Add(interned);
    else
        nesting = run.pending.ValueAt(at).nesting;
    run.pending.ValueAt(at) = PendingInstance{declaration, use, nesting};
    return true;
}

// ---------------------------------------------------------------------------
// One instance

static bool InsideTemplate(const NamedScope* scope, const NamedScope* templateScope)
{
    return scope && templateScope && (scope == templateScope || NamedScope::IsInside(scope, templateScope));
}

// The instance's copy of a template scope (and of its parents inside the
// template); the instance scope itself is entered under the instance name.
static NamedScope* CopyScope(InstanceRun& run, NamedScope* scope, NamedScope* templateScope, const String& name,
                             CompileContext& context, bool* failed)
{
    if (NamedScope** copied = run.scopes.FindValue(scope))
        return *copied;
    NamedScope* parent = scope == templateScope ? scope->parent
                                                : CopyScope(run, scope->parent, templateScope, name, context, failed);
    RefPtr<NamedScope> copy(new NamedScope(parent, scope->kind));
    NamedScope* made = copy.Get();
    made->base = scope->base;
    made->symbols = scope->symbols;
    made->labels = scope->labels;
    made->name = scope == templateScope ? name : scope->name;
    made->owner = scope->owner;
    made->hasConstructor = scope->hasConstructor;
    made->selfName = scope->selfName;
    made->operators = scope->operators;
    made->ownerFunction = scope->ownerFunction;
    made->transparent = scope->transparent;
    made->statements = scope->statements;
    run.scopes.ValueAt(run.scopes.FindOrAdd(scope)) = made;
    // Whether the template's scope was entered by name in its own parent
    // (the copied parent starts with no sub-scopes).
    const RefPtr<NamedScope>* entered = scope->parent ? scope->parent->subScopes.FindValue(scope->name) : nullptr;
    bool named = scope == templateScope || (entered && entered->Get() == scope);
    if (!parent)
        return made;
    if (!named) {
        parent->children.Add(copy);
        return made;
    }
    if (parent->subScopes.FindValue(made->name)) {
        Fail(context, scope->owner, "named scope already found (during template instantiation) name=`%s'", made->name.CStr());
        *failed = true;
        parent->children.Add(copy);
        return made;
    }
    parent->subScopes.ValueAt(parent->subScopes.FindOrAdd(made->name)) = copy;
    return made;
}

template <typename T>
static T* Mapped(HashMap<T*, T*>& map, T* value)
{
    if (!value)
        return value;
    T** found = map.FindValue(value);
    return found ? *found : value;
}

// Walks template and copy side by side: the node map, the uses of the copy.
static void MapCopies(InstanceRun& run, AstNode* original, AstNode* copy, Array<AstNode*>& dependentUses)
{
    Array<AstNode*> from;
    Array<AstNode*> to;
    from.Add(original);
    to.Add(copy);
    for (int32_t at = 0; at < from.count; at++) {
        AstNode* a = from[at];
        AstNode* b = to[at];
        run.copies.ValueAt(run.copies.FindOrAdd(a)) = b;
        if (a->nodeFlags & kNodeTemplateUse) {
            if (const String* name = run.useNames.FindValue(a)) {
                String text = *name;
                run.useNames.ValueAt(run.useNames.FindOrAdd(b)) = text;
                run.uses.Add(b);
            } else {
                dependentUses.Add(b);
            }
        }
        for (int32_t i = 0; i < a->ChildCount() && i < b->ChildCount(); i++)
            if (a->Child(i) && b->Child(i)) {
                from.Add(a->Child(i));
                to.Add(b->Child(i));
            }
    }
}

static bool BindParameters(AstTypeStruct* instance, AstNode* use, CompileContext& context)
{
    for (int32_t i = 0; i < instance->templateParameters.count; i++) {
        AstNode* alias = instance->templateParameters[i].typedefNode;
        if (!alias || alias->ChildCount() < 1)
            return context.Error(use, "template arg without type (script limitation)");
        if (i >= use->ChildCount())
            return context.Error(use, "instpoint without a corresponding node");
        AstNode* argument = use->Child(i);
        if (argument->kind == AST_OP_SCOPE_RES)
            argument->Resolve(context);
        AstNode* bound = argument->Clone();
        // A nested use already named is now the plain name of its instance.
        if (bound->kind == AST_IDENT && (bound->nodeFlags & kNodeTemplateUse) &&
            strchr(static_cast<AstText*>(bound)->text.CStr(), '<')) {
            bound->DeleteChildren();
            bound->nodeFlags &= ~kNodeTemplateUse;
        }
        delete alias->DetachChild(0);
        alias->SetChild(0, bound);
    }
    return true;
}

static bool CopyScopes(InstanceRun& run, AstTypeStruct* original, AstTypeStruct* instance, CompileContext& context)
{
    bool failed = false;
    NamedScope* templateScope = original->ownScope;
    instance->ownScope = CopyScope(run, templateScope, templateScope, instance->instanceName, context, &failed);
    AstIterator walk(instance);
    while (AstNode* node = walk.Next())
        for (NamedScope* scope : {node->scope, node->foundScope})
            if (InsideTemplate(scope, templateScope))
                CopyScope(run, scope, templateScope, instance->instanceName, context, &failed);
    return !failed;
}

// Targets, scopes and the scopes' own tables point into the instance.
static void Repoint(InstanceRun& run, AstTypeStruct* original, AstTypeStruct* instance)
{
    AstIterator walk(instance);
    while (AstNode* node = walk.Next()) {
        node->target = Mapped(run.copies, node->target);
        node->scope = Mapped(run.scopes, node->scope);
        node->foundScope = Mapped(run.scopes, node->foundScope);
        // A struct or class nested in the template opens the instance's
        // copy of its scope, where its members see the bound parameters.
        if (node != instance && (node->kind == AST_STRUCT || node->kind == AST_CLASS)) {
            AstTypeStruct* nested = static_cast<AstTypeStruct*>(node);
            nested->ownScope = Mapped(run.scopes, nested->ownScope);
        }
    }
    for (int32_t i = 0; i < run.scopes.Count(); i++) {
        NamedScope* scope = run.scopes.ValueAt(i);
        for (int32_t s = 0; s < scope->symbols.Count(); s++)
            scope->symbols.ValueAt(s) = Mapped(run.copies, scope->symbols.ValueAt(s));
        for (AstNode*& function : scope->operators)
            function = Mapped(run.copies, function);
        for (AstNode*& statement : scope->statements)
            statement = Mapped(run.copies, statement);
        scope->ownerFunction = Mapped(run.copies, scope->ownerFunction);
        scope->owner = Mapped(run.copies, scope->owner);
        scope->base = Mapped(run.scopes, scope->base);
    }
    instance->ownScope->selfName = static_cast<AstText*>(original->Child(0))->text;
}

// Dependent uses of the copy are named now, from the bound parameters.
static bool NameDependentUses(ScriptCompiler& compiler, InstanceRun& run, Array<AstNode*>& dependentUses, int32_t nesting,
                              CompileContext& context)
{
    for (int32_t i = dependentUses.count - 1; i >= 0; i--) {
        AstNode* use = dependentUses[i];
        AstNode* found = TemplateOf(run, FollowTypedefs(LookupName(use)));
        if (!found || (found->kind != AST_STRUCT && found->kind != AST_CLASS) || !(found->modifiers & kModTemplate))
            return Fail(context, use, "couldn't find outer template `%s'",
                        use->kind == AST_IDENT ? static_cast<AstText*>(use)->text.CStr() : "");
        if (!RecordUse(compiler, run, use, nesting + 1, context))
            return false;
    }
    return true;
}

static bool MakeInstance(ScriptCompiler& compiler, InstanceRun& run, const String& name, CompileContext& context)
{
    PendingInstance entry = run.pending.ValueAt(run.pending.FindOrAdd(name));
    if (entry.nesting > kMaxInstanceNesting)
        return Fail(context, entry.use, "template instantiation too deep: %s", name.CStr());
    AstTypeStruct* original = entry.declaration;
    AstTypeStruct* instance = static_cast<AstTypeStruct*>(original->Clone());
    run.instances.ValueAt(run.instances.FindOrAdd(name)) = instance;
    run.templateOf.ValueAt(run.templateOf.FindOrAdd(instance)) = original;
    run.copies.Clear();
    run.scopes.Clear();
    Array<AstNode*> dependentUses;
    MapCopies(run, original, instance, dependentUses);
    instance->instanceName = name;
    instance->Child(0)->DeleteChildren();
    instance->modifiers = (instance->modifiers & ~kModTemplate) | kModTemplateInstance;
    original->parent->AddChild(instance);
    if (!BindParameters(instance, entry.use, context) || !CopyScopes(run, original, instance, context))
        return false;
    Repoint(run, original, instance);
    return NameDependentUses(compiler, run, dependentUses, entry.nesting, context);
}

// ---------------------------------------------------------------------------
// The pass

bool ScriptCompiler::InstantiateTemplates(CompileContext& context)
{
    InstanceRun run;
    Array<AstNode*> uses;
    Array<AstNode*> templates;
    AstIterator walk(root);
    while (AstNode* node = walk.Next()) {
        if ((node->nodeFlags & kNodeTemplateUse) && node->kind == AST_IDENT && !node->FindEnclosingTemplateClass())
            uses.Add(node);
        if ((node->kind == AST_STRUCT || node->kind == AST_CLASS) && (node->modifiers & kModTemplate))
            templates.Add(node);
    }
    for (AstNode* use : uses)
        if (!RecordUse(*this, run, use, 0, context))
            return false;
    for (int32_t i = 0; i < run.order.count; i++) {
        String name = run.order[i];
        if (!MakeInstance(*this, run, name, context))
            return false;
    }
    for (AstNode* use : run.uses) {
        AstNode** instance = run.instances.FindValue(run.useNames.ValueAt(run.useNames.FindOrAdd(use)));
        if (!instance)
            continue;
        use->target = *instance;
        use->nodeFlags |= kNodeResolved;
        for (AstNode* at = use; at->parent && at->parent->kind == AST_OP_SCOPE_RES && at == at->parent->children.Last();
             at = at->parent)
            at->parent->target = *instance;
    }
    for (AstNode* declaration : templates)
        declaration->nodeFlags |= kNodeExcluded | kNodeGenerated;
    return true;
}

// ---------------------------------------------------------------------------
// Methods of instances that nothing uses

// Called by the compiler itself without a call in the source: lifetime
// functions, operators and the "__" hooks ("__copy", "__cmp", "__index",
// the property accessors).
static bool IsCalledImplicitly(const AstNode* function)
{
    constexpr uint64_t kImplicit = kModConstructor | kModDestructor;
    const AstNode* name = function->ChildCount() > 1 ? function->Child(1) : nullptr;
    if ((function->modifiers & kImplicit) || !name || name->kind != AST_IDENT || (name->modifiers & kModOverloadedName))
        return true;
    return strncmp(static_cast<const AstText*>(name)->text.CStr(), "__", 2) == 0;
}

// A template may declare methods that only some arguments can compile;
// an instance generates only the ones its program uses. A call that still
// reaches a skipped method is reported by the call's code generation.
void SkipUnreferencedInstanceMethods(AstTypeStruct* node)
{
    constexpr uint64_t kKept = kModNative | kModVirtual | kModUsed;
    if (!(node->modifiers & kModTemplateInstance))
        return;
    for (AstNode* child : node->children) {
        if (!child || child->kind != AST_FUNC || (child->modifiers & kKept) || (child->nodeFlags & kNodeReferenced) ||
            IsCalledImplicitly(child))
            continue;
        child->nodeFlags |= kNodeExcluded | kNodeGenerated;
    }
}

// The resolution driver: repeated passes over the tree until nothing more
// binds, retries of the nodes left over (shallowest first), the silent
// dropping of template methods that never resolve, and the report of what
// stays unresolved. The binding of each node kind lives with its class.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/ScriptCompiler.h"

#include <climits>
#include <cstring>

void ScriptCompiler::CopyBuiltinScopes(CompileContext& context) const
{
    context.stringMembers = stringMembers;
    context.arrayViewMembers = arrayViewMembers;
    context.staticArrayMembers = staticArrayMembers;
    context.dynamicArrayMembers = dynamicArrayMembers;
}

// Sweeps over the collected nodes while a sweep resolves another subtree;
// false when a node reported an error.
bool ScriptCompiler::RetryUnresolved(Array<AstNode::Unresolved>& pending, CompileContext& context, int32_t* passes,
                                     int32_t limit)
{
    for (bool progress = true; progress && *passes < limit;) {
        progress = false;
        (*passes)++;
        for (const AstNode::Unresolved& entry : pending) {
            if (entry.node->IsSubtreeResolved())
                continue;
            context.retrying = false;
            int32_t result = entry.node->Resolve(context);
            if (result != Resolve_Error) {
                context.retrying = true;
                result = entry.node->Resolve(context);
                context.retrying = false;
            }
            if (result == Resolve_Error)
                return false;
            if (entry.node->IsSubtreeResolved())
                progress = true;
        }
    }
    return true;
}

// Methods of template classes that do not resolve for an instance are
// dropped silently: flagged excluded, generated and resolved with their
// subtree. Returns how many were dropped.
int32_t ScriptCompiler::DropUnresolvedTemplateMethods()
{
    constexpr uint64_t kKeep = kModNative | kModVirtual | kModConstructor | kModDestructor | kModUsed;
    int32_t dropped = 0;
    AstIterator walk(root);
    while (AstNode* node = walk.Next()) {
        if (node->kind != AST_FUNC || (node->modifiers & kKeep) || (node->nodeFlags & kNodeResolved) ||
            !node->FindEnclosingTemplateClass())
            continue;
        AstIterator below(node);
        while (AstNode* inner = below.Next())
            inner->nodeFlags |= kNodeExcluded | kNodeGenerated | kNodeResolved;
        dropped++;
    }
    return dropped;
}

void ScriptCompiler::ReportUnresolved()
{
    Array<AstNode*> pending;
    pending.Add(root);
    while (pending.count > 0) {
        AstNode* node = pending.Last();
        pending.RemoveAt(pending.count - 1);
        if (node->modifiers & kModTemplate)
            continue;
        bool childUnresolved = false;
        for (int32_t i = node->ChildCount() - 1; i >= 0; i--)
            if (AstNode* child = node->Child(i)) {
                pending.Add(child);
                childUnresolved |= !child->IsSubtreeResolved();
            }
        // The innermost names left over: a node without children, or one
        // whose children all resolved (a qualified name whose parts were
        // found but not the whole), so that a failed resolution always
        // says where.
        if (childUnresolved || (node->nodeFlags & kNodeResolved))
            continue;
        String described = WrittenName(node);
        String owner = node->EnclosingTemplateName();
        StringBuilder message;
        // A brace literal without a type where nothing around it expects
        // a struct.
        if (IsUntypedLiteralName(node))
            message.Append("initializer list invalid for this type");
        else if (owner.Length() > 0)
            message.AppendFormat("unresolved symbol [%s] in `%s'", described.CStr(), owner.CStr());
        else
            message.AppendFormat("unresolved symbol [%s]", described.CStr());
        Report(message.CStr(), node->position);
    }
}

// ---------------------------------------------------------------------------
// Class replacement

static const char* const kBaseSuffix = "/base";

static AstText* DeclaredName(AstNode* declaration)
{
    AstNode* name = declaration->ChildCount() > 0 ? declaration->Child(0) : nullptr;
    return name && name->kind == AST_IDENT ? static_cast<AstText*>(name) : nullptr;
}

// The scope a struct or class declaration opened: its name's sub-scope in
// the scope it was declared in.
static NamedScope* OwnScopeOf(AstNode* declaration)
{
    AstText* name = DeclaredName(declaration);
    if (!name || !declaration->scope)
        return nullptr;
    const RefPtr<NamedScope>* sub = declaration->scope->subScopes.FindValue(name->text);
    return sub ? sub->Get() : nullptr;
}

static AstNode* BaseNameOf(AstNode* declaration)
{
    AstNode* base = declaration->ChildCount() > 1 ? declaration->Child(1) : nullptr;
    if (!base || base->kind != AST_BASE || base->ChildCount() < 1)
        return nullptr;
    return base->Child(0);
}

static bool EndsWithBaseSuffix(const String& text)
{
    int32_t length = text.Length();
    return length >= 5 && strcmp(text.CStr() + length - 5, kBaseSuffix) == 0;
}

static String WithBaseSuffix(ScriptCompiler& compiler, const String& text)
{
    StringBuilder named;
    named.Append(text.CStr());
    named.Append(kBaseSuffix);
    return compiler.Intern(named.ToString());
}

// Steps 1-4 for one replacing declaration: its replaced class, or null
// after an error.
static AstNode* ReplacedClassOf(AstNode* replacing, CompileContext& context)
{
    AstNode* baseName = BaseNameOf(replacing);
    if (!baseName) {
        context.Error(replacing, "replace_class needs base");
        return nullptr;
    }
    if (baseName->kind != AST_IDENT && baseName->kind != AST_OP_SCOPE_RES) {
        context.Error(baseName, "couldn't resolve ident");
        return nullptr;
    }
    // A name that binds now reports progress; only an error or a name
    // left unbound fails here.
    if (baseName->Resolve(context) == Resolve_Error || !(baseName->nodeFlags & kNodeResolved)) {
        context.Error(baseName, "failed to resolve base");
        return nullptr;
    }
    AstNode* replaced = baseName->GetTarget();
    if (!replaced || (replaced->kind != AST_CLASS && replaced->kind != AST_STRUCT)) {
        context.Error(baseName, "couldn't resolve ident");
        return nullptr;
    }
    if (replaced->modifiers & (kModNative | kModIntrinsic)) {
        context.Error(baseName, "cannot replace native/intrinsic struct/class");
        return nullptr;
    }
    AstIterator nested(replaced);
    while (AstNode* inner = nested.Next())
        if (inner != replaced && (inner->kind == AST_CLASS || inner->kind == AST_STRUCT) && BaseNameOf(inner))
            BaseNameOf(inner)->Resolve(context);
    return replaced;
}

// Makes the class that takes the replaced class's name: no members of its
// own, derived from the last replacement.
static bool InstallReplacement(ScriptCompiler& compiler, AstNode* replaced, AstNode* replacing, CompileContext& context)
{
    AstText* name = DeclaredName(replaced);
    NamedScope* owner = replaced->scope;
    NamedScope* replacingScope = OwnScopeOf(replacing);
    if (!name || !owner || !replaced->parent)
        return context.Error(replaced, "couldn't resolve ident");
    // The declaration already carries the "/base" name; its scope is still
    // entered under the plain one.
    String plain = compiler.Intern(String::StringFromChars(name->text.CStr(), name->text.Length() - 5));
    const RefPtr<NamedScope>* entered = owner->subScopes.FindValue(plain);
    NamedScope* moved = entered ? entered->Get() : nullptr;
    if (moved) {
        RefPtr<NamedScope> keep(moved);
        owner->subScopes.Remove(plain);
        moved->name = name->text;
        owner->subScopes.ValueAt(owner->subScopes.FindOrAdd(name->text)) = keep;
    }
    if (!owner->IsNameFree(plain)) {
        StringBuilder message;
        message.AppendFormat("illegal redefinition of `%s'", plain.CStr());
        return context.Error(replacing, message.CStr());
    }
    RefPtr<NamedScope> fresh(new NamedScope(owner, replacingScope ? replacingScope->kind : Scope_Class));
    fresh->name = plain;
    fresh->selfName = plain;
    fresh->base = replacingScope;
    owner->subScopes.ValueAt(owner->subScopes.FindOrAdd(plain)) = fresh;
    AstNode* made = replacing->kind == AST_STRUCT ? new AstTypeStruct(AST_STRUCT, replacing->position)
                                                  : new AstTypeClass(replacing->position);
    made->scope = owner;
    fresh->owner = made;
    AstNode* madeName = made->AddChild(new AstIdentifier(plain, replacing->position));
    AstNode* base = made->AddChild(new AstNode(AST_BASE, replacing->position));
    AstNode* dummy = base->AddChild(new AstIdentifier(compiler.Intern(String::StringFromCStr("//dummy")),
                                                replacing->position));
    dummy->target = replacing;
    for (AstNode* node : {made, madeName, base, dummy}) {
        node->scope = node == made ? owner : fresh.Get();
        node->nodeFlags |= kNodeResolved | kNodeGenerated;
    }
    replaced->parent->AddChild(made);
    return true;
}

bool ScriptCompiler::ReplaceClasses(CompileContext& context)
{
    Array<AstNode*> replacedList;
    Array<AstNode*> replacingList;
    for (AstNode* replacing : replaceClasses) {
        AstNode* replaced = ReplacedClassOf(replacing, context);
        if (!replaced)
            return false;
        AstText* name = DeclaredName(replaced);
        if (name && !EndsWithBaseSuffix(name->text))
            name->text = WithBaseSuffix(*this, name->text);
        int32_t earlier = -1;
        for (int32_t i = 0; i < replacedList.count; i++)
            if (replacedList[i] == replaced)
                earlier = i;
        if (earlier >= 0) {
            // Replacements chain: the later one derives from the earlier.
            BaseNameOf(replacing)->target = replacingList[earlier];
            replacingList[earlier] = replacing;
        } else {
            replacedList.Add(replaced);
            replacingList.Add(replacing);
        }
    }
    for (int32_t i = 0; i < replacedList.count; i++)
        if (!InstallReplacement(*this, replacedList[i], replacingList[i], context))
            return false;
    return true;
}

// A pass can keep reporting progress for ever (a call put back to
// unresolved, a method body that loses its resolved mark, a fold that
// keeps replacing a node), so passes and sweeps stop after as many rounds
// as the tree has nodes, plus a margin; what is left then is reported like
// any other left-over.
int32_t ScriptCompiler::PassLimit(AstNode* root)
{
    int32_t count = 0;
    AstIterator walk(root);
    while (walk.Next() && count < INT32_MAX - 64)
        count++;
    return count + 16;
}

bool ScriptCompiler::Resolve(bool silent)
{
    if (!root)
        return false;
    if (!resolutionProgram.Get())
        resolutionProgram.Reset(new ScriptProgram(false));
    CompileContext context(*resolutionProgram.Get());
    CopyBuiltinScopes(context);
    if (!silent)
        context.SetReporters(&ForwardCodeError, &ForwardCodeWarning, this);
    if (!ReplaceClasses(context) || !BindOutOfClassMethods(context) || !InstantiateTemplates(context))
        return false;
    int32_t limit = PassLimit(root);
    int32_t passes = 1;
    int32_t result;
    while ((result = root->Resolve(context)) == Resolve_Progress && passes < limit)
        passes++;
    bool failed = result == Resolve_Error;
    Array<AstNode::Unresolved> pending;
    AstNode::CollectUnresolved(root, pending);
    if (!failed)
        failed = !RetryUnresolved(pending, context, &passes, passes + limit);
    int32_t dropped = root->IsSubtreeResolved() ? 0 : DropUnresolvedTemplateMethods();
    context.FreeDetachedNodes();
    if (dropped > 0) {
        passes++;
        if (root->Resolve(context) == Resolve_Error)
            failed = true;
    }
    resolvedDelegate(passes);
    if (!failed && root->IsSubtreeResolved())
        return true;
    if (!silent && !failed)
        ReportUnresolved();
    return false;
}

// The resolution driver: repeated passes over the tree until nothing more
// binds, retries of the nodes left over (shallowest first), the silent
// dropping of template methods that never resolve, and the report of what
// stays unresolved. The binding of each node kind lives with its class.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"

static void ForwardError(void* user, const String& message, const SourcePosition* position, int32_t)
{
    static_cast<ScriptCompiler*>(user)->errorDelegate(message, position ? *position : SourcePosition());
}

static void ForwardWarning(void* user, const String& message, const SourcePosition* position, int32_t number)
{
    static_cast<ScriptCompiler*>(user)->warningDelegate(message, position ? *position : SourcePosition(), number);
}

void ScriptCompiler::CopyBuiltinScopes(CompileContext& context) const
{
    context.stringMembers = stringMembers;
    context.arrayViewMembers = arrayViewMembers;
    context.staticArrayMembers = staticArrayMembers;
    context.dynamicArrayMembers = dynamicArrayMembers;
}

// Sweeps over the collected nodes while a sweep resolves another subtree;
// false when a node reported an error.
bool ScriptCompiler::RetryUnresolved(Array<AstNode::Unresolved>& pending, CompileContext& context, int32_t* passes)
{
    for (bool progress = true; progress;) {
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
        for (int32_t i = node->ChildCount() - 1; i >= 0; i--)
            if (node->Child(i))
                pending.Add(node->Child(i));
        if (node->ChildCount() > 0 || (node->nodeFlags & kNodeResolved))
            continue;
        String described;
        node->Describe(described);
        String owner = node->EnclosingTemplateName();
        StringBuilder message;
        if (owner.Length() > 0)
            message.AppendFormat("unresolved symbol [%s] in `%s'", described.CStr(), owner.CStr());
        else
            message.AppendFormat("unresolved symbol [%s]", described.CStr());
        Report(message.CStr(), node->position);
    }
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
        context.SetReporters(&ForwardError, &ForwardWarning, this);
    int32_t passes = 1;
    int32_t result;
    while ((result = root->Resolve(context)) == Resolve_Progress)
        passes++;
    bool failed = result == Resolve_Error;
    Array<AstNode::Unresolved> pending;
    AstNode::CollectUnresolved(root, pending);
    if (!failed)
        failed = !RetryUnresolved(pending, context, &passes);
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

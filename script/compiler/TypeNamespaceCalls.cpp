/*
 * Binds a plain-name call that is still unbound to a function from the namespaces of its
 * arguments' types. The entry point screens the call, climbs to the outermost scope and asks
 * there, argument by argument, for a function that fits the whole call. The callee node is written
 * only after the arguments have been searched, so an ambiguous call leaves it unbound.
 */
#include "script/compiler/TypeNamespaceCalls.h"

#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"

// The namespace of the built-in type of a value kind; null for other kinds.
static const char* TypeNamespaceName(int32_t kind)
{
    switch (kind) {
    case Kind_Int: return "__int";
    case Kind_UInt: return "__uint";
    case Kind_Long: return "__long";
    case Kind_ULong: return "__ulong";
    case Kind_Float: return "__float";
    case Kind_Double: return "__double";
    case Kind_Name: return "__name";
    case Kind_String: return "__string";
    default: return nullptr;
    }
}

// Takes the nearest scope on the way up the parents, then follows that scope's own parents to the
// root; null when no ancestor carries a scope.
static NamedScope* OutermostScope(const AstNode* node)
{
    NamedScope* scope = nullptr;
    for (const AstNode* at = node; at && !scope; at = at->parent)
        scope = at->scope;
    while (scope && scope->parent)
        scope = scope->parent;
    return scope;
}

// Child 0 is the callee, so arguments start at 1. A null argument counts as unresolved; a call
// without arguments passes.
static bool ArgumentsResolved(const AstCall* call)
{
    for (int32_t i = 1; i < call->ChildCount(); i++)
        if (!call->Child(i) || !call->Child(i)->IsSubtreeResolved())
            return false;
    return true;
}

// The function of that name in the type namespace of argument's type, when
// its parameters take the call's arguments.
static AstFunc* FindInTypeNamespace(AstCall* call, AstNode* argument, const String& name, NamedScope* root,
                                    NamedScope** found, CompileContext& context)
{
    TypeRef type;
    argument->GetType(type, context);
    // The reference is stripped first, so an int reference also looks in __int.
    const char* space = TypeNamespaceName(type.RemoveReference().Kind());
    const RefPtr<NamedScope>* sub = space ? root->subScopes.FindValue(String::StringFromCStr(space)) : nullptr;
    if (!sub)
        return nullptr;
    AstNode* const* symbol = (*sub)->symbols.FindValue(name);
    if (!symbol || !*symbol || (*symbol)->kind != AST_FUNC)
        return nullptr;
    AstFunc* function = static_cast<AstFunc*>(*symbol);
    if (!function->MatchesCallArguments(call, context))
        return nullptr;
    *found = sub->Get();
    return function;
}

int32_t ResolveInTypeNamespaces(AstCall* call, CompileContext& context)
{
    AstNode* callee = call->ChildCount() > 0 ? call->Child(0) : nullptr;
    if (!context.retrying || !callee || callee->kind != AST_IDENT || (callee->nodeFlags & kNodeResolved) ||
        callee->target || !ArgumentsResolved(call))
        return Resolve_NoChange;
    NamedScope* root = OutermostScope(call);
    if (!root)
        return Resolve_NoChange;
    const String& name = static_cast<AstText*>(callee)->text;
    AstFunc* chosen = nullptr;
    NamedScope* chosenScope = nullptr;
    for (int32_t i = 1; i < call->ChildCount(); i++) {
        NamedScope* scope = nullptr;
        AstFunc* function = FindInTypeNamespace(call, call->Child(i), name, root, &scope, context);
        // In add(1, 2) both arguments find the same __int function, which is no ambiguity.
        if (!function || function == chosen)
            continue;
        // Candidates are not ranked: if __int and __float each hold a fitting f, f(1, 2.0f) is an
        // error.
        if (chosen) {
            String message = String::Printf("ambiguous call to `%s'", name.CStr());
            context.Error(call, message.CStr());
            return Resolve_Error;
        }
        chosen = function;
        chosenScope = scope;
    }
    if (!chosen)
        return Resolve_NoChange;
    callee->target = chosen;
    callee->foundScope = chosenScope;
    // With this flag set, a later retry leaves the call alone.
    callee->nodeFlags |= kNodeResolved;
    chosen->nodeFlags |= kNodeReferenced;
    return Resolve_Progress;
}

// The resolution step that binds method definitions written outside their
// class or namespace (void A::f() { }) to the declarations inside it, and
// the merge of a definition's body into its declaration. It runs once,
// before the resolution passes.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"

// Function definitions named through "::" that carry a body, found breadth
// first without entering statement blocks.
static void CollectDefinitions(AstNode* root, Array<AstFunc*>& out)
{
    AstIterator walk(root);
    while (AstNode* node = walk.Next(AST_BLOCK)) {
        if (node->kind != AST_FUNC || node->ChildCount() < 4 || !node->Child(1) ||
            node->Child(1)->kind != AST_OP_SCOPE_RES)
            continue;
        if (AstFunc* function = dynamic_cast<AstFunc*>(node))
            out.Add(function);
    }
}

// The named scope of a component: a sub-scope of the scope or of one of its
// parents (outward), or only of the scope itself.
static NamedScope* FindSubScope(NamedScope* scope, const String& name, bool outward)
{
    for (; scope; scope = outward ? scope->parent : nullptr) {
        for (NamedScope* searched = scope; searched; searched = searched->base)
            if (RefPtr<NamedScope>* found = searched->subScopes.FindValue(name))
                return found->Get();
    }
    return nullptr;
}

static AstNode* FindMember(NamedScope* scope, const String& name)
{
    for (; scope; scope = scope->base)
        if (AstNode** found = scope->symbols.FindValue(name))
            return *found;
    return nullptr;
}

// The declaration the qualified name of a definition designates: the
// leading components name scopes (the first found outward from the
// function's scope, a leading "::" starting at the global scope), the last
// names a member of the last scope. Null when a component is not found.
static AstNode* FindDeclared(const AstFunc* definition, NamedScope* global)
{
    const AstNode* name = definition->Child(1);
    NamedScope* scope = definition->scope ? definition->scope->parent : nullptr;
    bool outward = true;
    int32_t last = name->ChildCount() - 1;
    for (int32_t i = 0; i <= last && scope; i++) {
        const AstNode* component = name->Child(i);
        if (component->kind == AST_NONE) {
            scope = global;
            outward = false;
            continue;
        }
        if (component->kind != AST_IDENT)
            return nullptr;
        const String& text = static_cast<const AstText*>(component)->text;
        if (i == last)
            return FindMember(scope, text);
        scope = FindSubScope(scope, text, outward);
        outward = false;
    }
    return nullptr;
}

bool ScriptCompiler::BindOutOfClassMethods(CompileContext& context)
{
    if (!root)
        return true;
    Array<AstFunc*> definitions;
    CollectDefinitions(root, definitions);
    for (AstFunc* definition : definitions) {
        AstNode* found = FindDeclared(definition, globalScope.Get());
        if (!found || found == definition)
            continue;
        AstFunc* declaration = dynamic_cast<AstFunc*>(found);
        if (!declaration)
            return context.Error(definition->NameNode(), "invalid method name");
        if (!declaration->BindBody(definition, context))
            return false;
    }
    return true;
}

// Parameters of the definition and the declaration pair by position; the
// body's names follow the definition's spelling of them.
static void RebindParameters(AstFunc* declaration, AstFunc* definition)
{
    AstNode* mine = declaration->ParameterList();
    AstNode* theirs = definition->ParameterList();
    int32_t count = mine && theirs && mine->ChildCount() == theirs->ChildCount() ? mine->ChildCount() : 0;
    for (int32_t i = 0; i < count; i++) {
        AstNode* parameter = mine->Child(i);
        const AstText* name = theirs->Child(i)->ChildCount() > 1 ? dynamic_cast<const AstText*>(theirs->Child(i)->Child(1))
                                                                 : nullptr;
        if (parameter->kind != AST_ARG || !name || name->text.Length() == 0 || !declaration->scope)
            continue;
        NamedScope* scope = declaration->scope;
        scope->symbols.ValueAt(scope->symbols.FindOrAdd(name->text)) = parameter;
    }
    AstIterator walk(definition->Body());
    while (AstNode* node = walk.Next()) {
        if (node->target == definition)
            node->target = declaration;
        for (int32_t i = 0; i < count; i++)
            if (node->target && node->target == theirs->Child(i))
                node->target = mine->Child(i);
    }
}

bool AstFunc::BindBody(AstFunc* definition, CompileContext& context)
{
    AstNode* at = definition->NameNode() ? definition->NameNode() : definition;
    if (!definition->Body())
        return context.Error(at, "function body missing");
    if ((definition->modifiers & kModConst) != (modifiers & kModConst))
        return context.Error(at, "qualifiers don't match");
    if (Body())
        return context.Error(at, "method already has a body");
    if (NameNode())
        NameNode()->position = at->position;
    position = definition->position;
    RebindParameters(this, definition);
    AstNode* body = definition->Body();
    definition->DetachChild(3);
    if (body->scope) {
        body->scope->parent = scope;
        body->scope->owner = this;
    }
    AddChild(body);
    nodeFlags &= uint16_t(~kNodeResolved);
    AstNode* holder = definition->parent;
    AstNode* empty = new AstNode(AST_NONE, definition->position);
    empty->nodeFlags |= kNodeResolved;
    empty->scope = definition->scope;
    if (!holder || !holder->ReplaceChild(definition, empty)) {
        delete empty;
        return context.Error(at, "invalid method name");
    }
    context.AddDetachedNode(definition);
    return true;
}

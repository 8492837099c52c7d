// The resolution steps that bind method definitions written outside their
// class (void A::f() { }) to the declarations inside it, and the template
// instantiation step. Both run once, before the resolution passes.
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
        AstFunc* declaration = dynamic_cast<AstFunc*>(FindDeclared(definition, globalScope.Get()));
        if (declaration && declaration != definition && !declaration->BindBody(definition, context))
            return false;
    }
    return true;
}

// Merging a definition into its declaration comes with the function code
// generation; until then definitions stay where they are and compile as
// they stand.
bool AstFunc::BindBody(AstFunc*, CompileContext&) { return true; }

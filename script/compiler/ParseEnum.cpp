// The body of an enum declaration, after the keyword "enum": plain or
// scoped ("enum class"/"enum struct"), an optional underlying type, then the
// items. Items before the first explicit value get their value at once, as
// resolved ulong constants counting from 0; an item without a value after an
// explicit one is the previous item plus 1, an expression the later passes
// fold. Items of a scoped enum live in a scope named after the enum.
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

// The enum's name: declared in the current scope; an anonymous enum gets an
// AST_EMPTY node. False after an error.
static bool ParseEnumName(ScriptCompiler& compiler, AstNode* node, bool scoped, int32_t depth, String* name)
{
    if (compiler.PeekKind() == Tok_Ident) {
        AstNode* identifier = compiler.ParseIdentifier(depth + 1);
        if (!identifier)
            return false;
        identifier->nodeFlags |= kNodeResolved;
        node->AddChild(identifier);
        *name = static_cast<AstText*>(identifier)->text;
        return compiler.DeclareSymbol(*name, node, false);
    }
    if (scoped) {
        compiler.Next();
        return compiler.ExpectPrevious(false, "enum class must have a name");
    }
    AstNode* empty = compiler.NewNode(AST_EMPTY, compiler.CurrentPosition());
    empty->nodeFlags |= kNodeResolved;
    node->AddChild(empty);
    return true;
}

// The scope that receives the items of a scoped enum: a sub-scope of the
// current one under the enum's name, so that E::Item finds them.
static NamedScope* OpenEnumScope(ScriptCompiler& compiler, AstNode* node, const String& name)
{
    NamedScope* outer = compiler.currentScope;
    RefPtr<NamedScope> scope(new NamedScope(outer, Scope_Unset));
    scope->name = name;
    scope->owner = node;
    outer->subScopes.ValueAt(outer->subScopes.FindOrAdd(name)) = scope;
    return scope.Get();
}

// The value of an item without "=": the counter while no explicit value was
// seen, else the previous item plus 1.
static AstNode* ImplicitValue(ScriptCompiler& compiler, AstEnumItem* item, const AstEnumItem* previous,
                              bool explicitSeen, uint64_t* counter)
{
    if (!explicitSeen || !previous) {
        AstNode* constant = new AstConstEnumBase(AST_CONST_ULONG, item->position);
        constant->scope = compiler.currentScope;
        constant->value = *counter;
        item->value = *counter;
        item->nodeFlags |= kNodeResolved;
        (*counter)++;
        return constant;
    }
    AstNode* sum = NewExpressionNode(AST_OP_ADD, item->position);
    sum->scope = compiler.currentScope;
    sum->AddChild(compiler.NewIdentifier(previous->name, item->position));
    AstNode* one = compiler.MakeZeroIndex(item->position);
    one->value = 1;
    sum->AddChild(one);
    return sum;
}

// The items up to and including "}"; false after an error.
static bool ParseEnumItems(ScriptCompiler& compiler, AstNode* node, int32_t depth)
{
    uint64_t counter = 0;
    bool explicitSeen = false;
    const AstEnumItem* previous = nullptr;
    while (!compiler.SkipIf(Tok_CloseBrace)) {
        if (compiler.PeekKind() == Tok_Hash) {
            if (!compiler.ParseLineDirective(compiler.Next()->line))
                return false;
            continue;
        }
        const Token* token = compiler.Peek();
        if (!compiler.Expect(token->kind == Tok_Ident, "expected identifier"))
            return false;
        AstEnumItem* item = new AstEnumItem(ScriptCompiler::PositionOf(token));
        item->scope = compiler.currentScope;
        item->name = compiler.Intern(token->text, token->textLength);
        item->nodeFlags |= kNodeGenerated;
        node->AddChild(item);
        if (!compiler.DeclareSymbol(item->name, item, false))
            return false;
        compiler.Next();
        AstNode* value = nullptr;
        if (compiler.SkipIf(Tok_Assign)) {
            explicitSeen = true;
            value = compiler.ParseAssignment(depth + 1);
            if (!value)
                return false;
        } else {
            value = ImplicitValue(compiler, item, previous, explicitSeen, &counter);
        }
        item->AddChild(value);
        previous = item;
        int32_t next = compiler.PeekKind();
        if (!compiler.Expect(next == Tok_Comma || next == Tok_CloseBrace, "unexpected token"))
            return false;
        compiler.SkipIf(Tok_Comma);
    }
    return true;
}

bool ScriptCompiler::ParseEnum(AstNode* node, int32_t depth)
{
    if (!CheckDepth(depth)) {
        delete node;
        return false;
    }
    bool scoped = PeekKind() == Tok_Class || PeekKind() == Tok_Struct;
    if (scoped) {
        Next();
        node->modifiers |= kModScopedEnum;
    }
    NamedScope* previousScope = currentScope;
    String name;
    bool ok = ParseEnumName(*this, node, scoped, depth, &name);
    if (ok && scoped)
        currentScope = OpenEnumScope(*this, node, name);
    AstNode* underlying = nullptr;
    if (ok && SkipIf(Tok_Colon)) {
        underlying = ParseType(depth + 1, 0, true);
        ok = underlying != nullptr;
    } else if (ok) {
        underlying = NewTypeNode(AST_TYPE_INT, CurrentPosition());
        underlying->scope = currentScope;
        underlying->nodeFlags |= kNodeResolved;
    }
    if (ok) {
        node->AddChild(underlying);
        ok = ExpectPrevious(Next()->kind == Tok_OpenBrace, "expected `{`");
    }
    ok = ok && ParseEnumItems(*this, node, depth);
    currentScope = previousScope;
    if (!ok)
        delete node;
    return ok;
}

// The top level of a source: declarations, namespaces, imports, static
// assertions, attribute lists and line directives.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

#include <cstring>

// Turns the tokens of one source into a program tree. ParseTopLevel resets the per-source state,
// then calls ParseTopLevelItem until the end token or the first error. Open namespaces sit on an
// explicit stack instead of in recursion, so the container and currentScope have to change and be
// restored together. A failure travels up as false or null, and ParseTopLevel then deletes the
// partial tree. An import is only queued in pendingImports, and its file is not read here.
AstNode* ScriptCompiler::ParseStaticAssert(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* node = new AstStaticAssert(AST_STATIC_ASSERT, PositionOf(Next()));
    node->scope = currentScope;
    bool ok = ExpectPrevious(Next()->kind == Tok_OpenParen, "expected `('");
    AstNode* condition = ok ? ParseAssignment(depth + 1) : nullptr;
    ok = condition != nullptr;
    if (ok)
        node->AddChild(condition);
    // The message is optional, but a comma commits to it: anything other than a string literal
    // after the comma is an error. The finished node has the condition as its first child and the
    // text, if given, as its second.
    if (ok && SkipIf(Tok_Comma)) {
        const Token* message = Next();
        ok = ExpectPrevious(message->kind == Tok_String, "expected a string literal");
        if (ok) {
            AstNode* text = new AstText(AST_STRING_LIT, Intern(message->text, message->textLength), PositionOf(message));
            text->scope = currentScope;
            text->nodeFlags |= kNodeResolved;
            node->AddChild(text);
        }
    }
    if (ok)
        ok = ExpectPrevious(Next()->kind == Tok_CloseParen, "expected `)'");
    // The condition and the text already belong to the node here, so this one delete releases them
    // too.
    if (!ok) {
        delete node;
        return nullptr;
    }
    return node;
}

// ---------------------------------------------------------------------------
// Top level

void ScriptCompiler::QueueToken(int32_t kind, const char* text)
{
    Token token;
    token.kind = kind;
    token.SetText(text, int32_t(strlen(text)));
    macroStream->Inject(token);
}

void ScriptCompiler::DropQueuedToken() { macroStream->DropInjected(); }

// What to restore when one namespace component closes: the container and the scope that were
// current before it opened. The count matters on the top entry, where it tells how many entries a
// single closing brace pops.
struct NamespaceEntry {
    AstNode* container;
    NamedScope* scope;
    int32_t count;
};

// Opens one "namespace a::b" clause; false after an error.
bool ScriptCompiler::ParseNamespace(AstNode*& container, Array<NamespaceEntry>& stack)
{
    SourcePosition position = PositionOf(Next());
    int32_t components = 0;
    do {
        const Token* name = Next();
        if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
            return false;
        String text = Intern(name->text, name->textLength);
        // A symbol of the same name in the current scope is a clash, while an existing sub-scope
        // of that name is reopened below.
        if (currentScope->symbols.FindValue(text)) {
            StringBuilder message;
            message.AppendFormat("illegal redefinition of `%s'", text.CStr());
            ReportAtCurrent(message.CStr());
            return false;
        }
        RefPtr<NamedScope>* existing = currentScope->subScopes.FindValue(text);
        NamedScope* scope = existing ? existing->Get() : DeclareNamedScope(text);
        if (!scope)
            return false;
        AstText* node = new AstText(AST_NAMESPACE, text, position);
        node->scope = scope;
        scope->kind = Scope_Namespace;
        // A reopened namespace keeps its scope and its earlier symbols but gets a new tree node,
        // so the owner moves to the newest node.
        scope->owner = node;
        container->AddChild(node);
        stack.Add(NamespaceEntry{container, currentScope, 1});
        currentScope = scope;
        container = node;
        components++;
    } while (SkipIf(Tok_Scope));
    // One brace closes the whole clause. For "namespace a::b" the stack holds the state before a
    // with count 1 and the state before b with count 2, so the closing brace pops both.
    stack.Last().count = components;
    // The form "namespace a;" has no closing brace in the source. One is queued so that the
    // Tok_CloseBrace case can unwind the stack; otherwise ParseTopLevel would report an unclosed
    // namespace.
    if (SkipIf(Tok_Semicolon)) {
        macroStream->EnterScope();
        QueueToken(Tok_CloseBrace, "}");
        return true;
    }
    return ExpectPrevious(Next()->kind == Tok_OpenBrace, "expected `{`");
}

bool ScriptCompiler::ParseImport(AstNode* container)
{
    Next();
    const Token* literal = Next();
    if (!ExpectPrevious(literal->kind == Tok_String || literal->kind == Tok_NameLit, "expected string or name literal"))
        return false;
    StringBuilder joined;
    joined.Append(currentFile->position.file.GetNormalizedPath().CStr());
    // The "/../" cancels the importing file's own name, so the literal is relative to its
    // directory: "x/a" importing "b" gives "x/a/../b", which normalizes to "x/b".
    joined.Append("/../");
    joined.AppendView(literal->text, literal->textLength);
    String path = Intern(joined.ToString().GetNormalizedPath());
    AstText* node = new AstText(AST_IMPORT, path, PositionOf(literal));
    node->scope = currentScope;
    node->nodeFlags |= kNodeResolved;
    SourcePosition start;
    start.column = 1;
    start.line = 1;
    start.file = path;
    AstNode* marker = NewNode(AST_NONE, start);
    marker->nodeFlags |= kNodeResolved;
    node->AddChild(marker);
    container->AddChild(node);
    // The path is recorded before the file is parsed, so repeated or circular imports queue it
    // once. The import node is added to the tree every time.
    if (!parsedFiles.Contains(path)) {
        parsedFiles.Insert(path);
        pendingImports.Add(path);
    }
    return true;
}

// One top-level item into the container; false after an error.
bool ScriptCompiler::ParseTopLevelItem(AstNode*& container, Array<NamespaceEntry>& stack, int32_t depth)
{
    switch (PeekKind()) {
    case Tok_Semicolon:
        // An empty item. This also absorbs the semicolon after items that do not consume their
        // own, such as imports and static assertions.
        Next();
        return true;
    case Tok_StaticAssert: {
        AstNode* node = ParseStaticAssert(depth + 1);
        return node && container->AddChild(node);
    }
    case Tok_Namespace:
        return ParseNamespace(container, stack);
    case Tok_Import:
        return ParseImport(container);
    case Tok_OpenBracket:
        return ParseAttributeList();
    case Tok_Hash:
        return ParseLineDirective(Next()->line);
    case Tok_CloseBrace:
        if (stack.count == 0)
            return ReportAtCurrent("unexpected token");
        Next();
        // Entries are popped innermost first, so the last one restored is the state before the
        // clause's first component.
        for (int32_t count = stack.Last().count; count > 0; count--) {
            container = stack.Last().container;
            currentScope = stack.Last().scope;
            stack.RemoveAt(stack.count - 1);
        }
        return true;
    case Tok_Typedef:
    case Tok_Using: {
        AstNode* node = PeekKind() == Tok_Typedef ? ParseTypedef(depth + 1) : ParseUsing(depth + 1);
        return node && container->AddChild(node);
    }
    default:
        break;
    }
    uint64_t modifiers = 0;
    // Leading modifiers already commit to a declaration; without them the token itself must be
    // able to start one.
    if (ModifierBits(PeekKind()))
        modifiers = ParseModifiers(false);
    else if (!StartsDeclaration(*Peek()))
        return ReportAtCurrent("unexpected token");
    AstNode* node = ParseDeclaration(modifiers, depth + 1);
    return node && container->AddChild(node);
}

// A file or namespace without declarations has nothing to bind; the
// default resolution never flags a node without children, so it is flagged
// here, or an empty source could never resolve.
static void MarkEmptyContainersResolved(AstNode* program)
{
    AstIterator walk(program);
    while (AstNode* node = walk.Next())
        if ((node->kind == AST_PROGRAM || node->kind == AST_NAMESPACE) && node->ChildCount() == 0)
            node->nodeFlags |= kNodeResolved;
}

AstNode* ScriptCompiler::ParseTopLevel(int32_t depth, const String& fileName)
{
    openClassCount = 0;
    compilingDelegate(fileName);
    currentScope = globalScope.Get();
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* program = NewNode(AST_PROGRAM, CurrentPosition());
    // Has to be set before the first item, because ParseImport takes the directory for relative
    // paths from currentFile.
    currentFile = program;
    AstNode* container = program;
    Array<NamespaceEntry> stack;
    bool ok = true;
    while (ok && PeekKind() != Tok_End)
        ok = ParseTopLevelItem(container, stack, depth);
    if (ok && stack.count > 0)
        ok = Expect(false, "expected `}` to close namespace");
    // An error inside a namespace leaves currentScope pointing at the inner scope, so it is reset
    // on both outcomes.
    currentScope = globalScope.Get();
    if (!ok) {
        delete program;
        return nullptr;
    }
    MarkEmptyContainersResolved(program);
    return program;
}

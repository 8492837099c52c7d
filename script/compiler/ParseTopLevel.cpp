// The top level of a source (namespaces, imports, static assertions),
// qualified names, builtin types and modifier runs.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

struct ModifierKeyword {
    int32_t token;
    uint64_t bits;
};

static const ModifierKeyword kModifierKeywords[] = {
    {Tok_Const, kModConst}, {Tok_Constexpr, kModConst | kModConstexpr}, {Tok_Static, kModStatic},
    {Tok_Native, kModNative}, {Tok_Weak, kModWeak}, {Tok_Final, kModFinal}, {Tok_Public, kModPublic},
    {Tok_Protected, kModProtected}, {Tok_Private, kModPrivate}, {Tok_Override, kModOverride},
    {Tok_Transient, kModTransient}, {Tok_Format, kModFormat}, {Tok_NoBounds, kModNoBounds},
    {Tok_NoTemp, kModNoTemp}, {Tok_ThreadUnsafe, kModThreadUnsafe}, {Tok_Inline, kModInline},
    {Tok_NoCopy, kModNoCopy}, {Tok_Intrinsic, kModIntrinsic}, {Tok_NoInit, kModNoInit},
    {Tok_AssertMod, kModAssert}, {Tok_Editable, kModEditable}, {Tok_Placeable, kModPlaceable},
    {Tok_Latent, kModLatent}, {Tok_State, kModState}, {Tok_StateBreak, kModStateBreak}, {Tok_Raw, kModRaw},
    {Tok_NonTrivial, kModNonTrivial}, {Tok_NoDiscard, kModNoDiscard}, {Tok_MaybeUnused, kModMaybeUnused},
    {Tok_ThreadCall, kModThreadCall},
};

static uint64_t ModifierBits(int32_t token)
{
    for (const ModifierKeyword& keyword : kModifierKeywords)
        if (keyword.token == token)
            return keyword.bits;
    return 0;
}

uint64_t ScriptCompiler::ParseModifiers(bool allowReference)
{
    uint64_t modifiers = 0;
    for (;;) {
        int32_t kind = PeekKind();
        uint64_t bits = ModifierBits(kind);
        if (bits) {
            modifiers |= bits;
            Next();
        } else if (kind == Tok_Amp) {
            Next();
            if (allowReference)
                modifiers |= kModReference;
            return modifiers;
        } else {
            return modifiers;
        }
    }
}

AstNode* ScriptCompiler::ParseQualifiedName(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* result = nullptr;
    if (PeekKind() == Tok_Scope) {
        result = NewNode(AST_NONE, PositionOf(Peek()));
        result->nodeFlags |= kNodeResolved;
        if (PeekKind(1) != Tok_Ident) {
            Next();
            delete result;
            return ExpectPrevious(false, "expected identifier"), nullptr;
        }
    } else {
        const Token* name = Next();
        if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
            return nullptr;
        result = NewIdentifier(Intern(name->text, name->textLength), PositionOf(name));
        if (PeekKind() == Tok_Lt && !TryTemplateArgs(result, depth)) {
            delete result;
            return nullptr;
        }
    }
    while (PeekKind() == Tok_Scope && PeekKind(1) == Tok_Ident) {
        SourcePosition position = PositionOf(Next());
        const Token* name = Next();
        AstText* scoped = new AstText(AST_OP_SCOPE_RES, Intern(name->text, name->textLength), position);
        scoped->scope = currentScope;
        scoped->AddChild(result);
        AstNode* component = scoped->AddChild(NewIdentifier(scoped->text, PositionOf(name)));
        result = scoped;
        if (PeekKind() == Tok_Lt && !TryTemplateArgs(component, depth)) {
            delete result;
            return nullptr;
        }
    }
    return result;
}

AstNode* ScriptCompiler::ParseType(int32_t depth, bool resetAngles)
{
    if (!CheckDepth(depth))
        return nullptr;
    if (resetAngles)
        pendingClosingAngles = 0;
    uint64_t modifiers = ParseModifiers(false);
    int32_t kind = PeekKind();
    AstNode* type = nullptr;
    if (kind >= Tok_Void && kind <= Tok_StringType && kind != 103) {
        static const int16_t kTypeKinds[] = {
            AST_TYPE_VOID, AST_TYPE_BOOL, AST_TYPE_BYTE, AST_TYPE_SBYTE, AST_TYPE_SHORT, AST_TYPE_USHORT,
            AST_TYPE_CHAR, AST_TYPE_INT, AST_TYPE_UINT, AST_TYPE_LONG, AST_TYPE_ULONG, AST_TYPE_FLOAT,
            AST_TYPE_DOUBLE, AST_TYPE_NAME, AST_TYPE_STRING,
        };
        type = NewExpressionNode(kTypeKinds[kind - Tok_Void], PositionOf(Next()));
        type->scope = currentScope;
        type->nodeFlags |= kNodeResolved;
    } else if (kind == Tok_Ident && Peek()->TextEquals("name")) {
        type = NewExpressionNode(AST_TYPE_NAME, PositionOf(Next()));
        type->scope = currentScope;
        type->nodeFlags |= kNodeResolved;
    } else if (kind == Tok_Ident || kind == Tok_Scope) {
        type = ParseQualifiedName(depth + 1);
    } else {
        Expect(false, "unexpected token");
        return nullptr;
    }
    if (!type)
        return nullptr;
    if (SkipIf(Tok_Amp))
        modifiers |= kModReference;
    type->modifiers |= modifiers;
    return type;
}

// A "<" after a name is first tried as a template argument list; when that
// fails the stream steps back and the "<" is read again as an operator.
// False only when the step back itself failed (an error was reported).
bool ScriptCompiler::TryTemplateArgs(AstNode* name, int32_t depth)
{
    // An outermost list owes nothing to enclosing lists: a count left over
    // by an earlier "a<b>> c" must not close this one.
    if (speculationDepth == 0)
        pendingClosingAngles = 0;
    int64_t start = macroStream->GetConsumedCount();
    int64_t key = start * 8 + (pendingClosingAngles & 7);
    if (failedTemplateAttempts.Contains(key))
        return true;
    speculationDepth++;
    bool parsed = ParseTemplateArgs(name, depth + 1, pendingClosingAngles == 0);
    speculationDepth--;
    if (parsed)
        return true;
    if (sourceFailed)
        return false;
    failedTemplateAttempts.Insert(key);
    return StepBack(int32_t(macroStream->GetConsumedCount() - start));
}

static void RemoveChildrenFrom(AstNode* node, int32_t first)
{
    while (node->ChildCount() > first) {
        AstNode* child = node->DetachChild(node->ChildCount() - 1);
        node->children.RemoveAt(node->ChildCount() - 1);
        delete child;
    }
}

bool ScriptCompiler::ParseTemplateArgs(AstNode* name, int32_t depth, bool resetAngles)
{
    if (!CheckDepth(depth))
        return false;
    Next();
    AstNode* ident = name;
    while (ident->ChildCount() > 0)
        ident = ident->children.Last();
    if (ident->kind != AST_IDENT)
        return false;
    int32_t base = ident->ChildCount();
    bool first = true;
    int32_t closing;
    for (;;) {
        AstNode* type = ParseType(depth + 1, first && resetAngles);
        first = false;
        if (!type) {
            RemoveChildrenFrom(ident, base);
            return false;
        }
        ident->AddChild(type);
        closing = Next()->kind;
        if (closing == Tok_Gt) {
            ident->nodeFlags |= kNodeTemplateUse;
            return true;
        }
        if (closing == Tok_Shr || closing == Tok_Shr3)
            break;
        if (closing != Tok_Comma) {
            RemoveChildrenFrom(ident, base);
            ExpectPrevious(false, "unexpected token");
            return false;
        }
    }
    // A ">>" or ">>>" closes enclosing lists too: the innermost list leaves
    // it in place with the count of ">" still owed; the list that takes the
    // last one consumes the token.
    if (!StepBack(1))
        return false;
    if (pendingClosingAngles == 0) {
        pendingClosingAngles = closing == Tok_Shr ? 1 : 2;
    } else if (pendingClosingAngles-- == 1) {
        Next();
    }
    ident->nodeFlags |= kNodeTemplateUse;
    return true;
}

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
    if (!ok) {
        delete node;
        return nullptr;
    }
    return node;
}

// ---------------------------------------------------------------------------
// Top level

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
        scope->owner = node;
        container->AddChild(node);
        stack.Add(NamespaceEntry{container, currentScope, 1});
        currentScope = scope;
        container = node;
        components++;
    } while (SkipIf(Tok_Scope));
    stack.Last().count = components;
    if (SkipIf(Tok_Semicolon)) {
        macroStream->EnterScope();
        Token close;
        close.kind = Tok_CloseBrace;
        close.SetText("}", 1);
        macroStream->Inject(close);
        return true;
    }
    return ExpectPrevious(Next()->kind == Tok_OpenBrace, "expected `{'");
}

bool ScriptCompiler::ParseImport(AstNode* container)
{
    Next();
    const Token* literal = Next();
    if (!ExpectPrevious(literal->kind == Tok_String || literal->kind == Tok_NameLit, "expected string or name literal"))
        return false;
    StringBuilder joined;
    joined.Append(currentFile->position.file.GetNormalizedPath().CStr());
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
        for (int32_t count = stack.Last().count; count > 0; count--) {
            container = stack.Last().container;
            currentScope = stack.Last().scope;
            stack.RemoveAt(stack.count - 1);
        }
        return true;
    default:
        return ReportAtCurrent("unexpected token");
    }
}

AstNode* ScriptCompiler::ParseTopLevel(int32_t depth, const String& fileName)
{
    openClassCount = 0;
    compilingDelegate(fileName);
    currentScope = globalScope.Get();
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* program = NewNode(AST_PROGRAM, CurrentPosition());
    currentFile = program;
    AstNode* container = program;
    Array<NamespaceEntry> stack;
    bool ok = true;
    while (ok && PeekKind() != Tok_End)
        ok = ParseTopLevelItem(container, stack, depth);
    if (ok && stack.count > 0)
        ok = Expect(false, "expected `}' to close namespace");
    currentScope = globalScope.Get();
    if (!ok) {
        delete program;
        return nullptr;
    }
    return program;
}

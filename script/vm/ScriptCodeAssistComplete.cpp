// Completion lists. The text before the cursor is cut to its last fragment
// (after the last ";", "=", "{" or "}"), tokenized as script, and walked
// token by token to find the scope whose names are wanted (S), the name
// typed so far (M) and whether a call's argument is being typed. The scopes
// are then visited breadth-first from S and their names filtered into items.
// Everything here runs under the assistant's read lock and never changes
// the tree: parallel queries share it.
#include "script/vm/ScriptCodeAssist.h"

#include "Core/Containers/HashSet.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

// Aliases and deductions followed before giving up on a type; a chain this
// long is a cycle the compiler reported already.
static constexpr int32_t kMaxTypeSteps = 64;

// The type node a declaration or name stands for: a variable or argument its
// declared type, a name its target, a typedef what it aliases, "auto" the
// type resolution deduced. Only reads the tree: the compiler's GetTypeNode
// caches and marks nodes while it follows them, which parallel queries must
// not do.
static AstNode* FollowToType(AstNode* node)
{
    for (int32_t steps = 0; node && steps < kMaxTypeSteps; steps++) {
        switch (node->kind) {
        case AST_VAR_DECL:
            node = static_cast<AstVarDecl*>(node)->ListType();
            break;
        case AST_ARG:
            node = node->ChildCount() > 0 ? node->Child(0) : nullptr;
            break;
        case AST_TYPEDEF:
            node = static_cast<AstTypedef*>(node)->Aliased();
            break;
        case AST_TYPE_AUTO:
        case AST_IDENT:
        case AST_OP_SCOPE_RES:
            node = node->target;
            break;
        default:
            return node;
        }
    }
    return nullptr;
}

// The keyword "default" ends a name like an operator does.
static constexpr int32_t kDefaultKeyword = 70;

static bool IsArrayTypeKind(int32_t kind)
{
    return kind == AST_TYPE_ARRAY || kind == AST_TYPE_ARRAY_REF || kind == AST_TYPE_DYNAMIC_ARRAY;
}

static bool IsBuiltinTypeToken(int32_t kind) { return kind >= Tok_Void && kind <= Tok_StringType; }

static String LastFragment(const String& text)
{
    // The cut characters are ASCII, which never occurs inside a multi-byte
    // UTF-8 sequence, so a byte scan cuts where a code-point scan would.
    const char* chars = text.CStr();
    int32_t start = 0;
    for (int32_t i = 0; i < text.Length(); i++)
        if (chars[i] == ';' || chars[i] == '=' || chars[i] == '{' || chars[i] == '}')
            start = i + 1;
    return String::StringFromChars(chars + start, text.Length() - start);
}

// The state of the walk over the fragment's tokens.
struct CompletionWalk {
    const ScriptCodeAssist& assist;
    NamedScope* scope;          // S: where names are looked up and listed
    String pending;             // M: the name typed last
    int32_t depth = 0;          // D: open brackets skipped
    int32_t last = kTokenNone;  // L: the last token seen at depth 0
    bool memberMode = false;
    bool callMode = false;
    int32_t argument = -1;      // A: the argument being typed in a call
    bool reset = false;         // R: the last name cannot be completed
    bool first = true;
    // S was set by the token itself ("this", an array element), so a "."
    // right after it has no name to look up and keeps S.
    bool scopeFromToken = false;

    CompletionWalk(const ScriptCodeAssist& owner, NamedScope* start) : assist(owner), scope(start) {}

    AstNode* LookupPending() const
    {
        if (!scope || pending.IsEmpty())
            return nullptr;
        NamedScope* found = nullptr;
        return NamedScope::Lookup(scope, pending, &found, memberMode);
    }

    void SetScope(NamedScope* next, bool fromToken)
    {
        scope = next;
        scopeFromToken = fromToken && next;
    }

    void Read(const String& fragment);
    void Step(const Token& token);
    void StepInBrackets(const Token& token);
    void OnDot();
    void OnScopeOperator();
    void OnOpenBracket();
    void OnOpenParen();
    bool WantsItems() const;
    void Collect(NamedScope* globalScope, Array<CompletionItem>& items) const;
    void CollectScope(NamedScope* from, HashSet<String>& listed, Array<CompletionItem>& items) const;
    bool Passes(const String& name) const;
};

void CompletionWalk::Read(const String& fragment)
{
    MemoryStream stream(fragment.CStr(), fragment.Length());
    TokenStream tokens(1);
    if (!tokens.SetSource(&stream, String::StringFromCStr("completion")))
        return;
    Token token;
    // Every token consumes at least one byte, so the fragment bounds the walk.
    for (int32_t guard = 0; guard <= fragment.Length(); guard++) {
        if (tokens.GetToken(token) == kTokenEnd)
            break;
        if (depth > 0)
            StepInBrackets(token);
        else
            Step(token);
        first = false;
    }
}

void CompletionWalk::Step(const Token& token)
{
    reset = false;
    int32_t kind = token.kind;
    last = kind;
    if (kind == Tok_Ident || IsBuiltinTypeToken(kind)) {
        if (!pending.IsEmpty() && !callMode)
            reset = true;
        pending = String::StringFromChars(token.text, token.textLength);
        return;
    }
    switch (kind) {
    case Tok_Dot:
        OnDot();
        return;
    case Tok_Scope:
        OnScopeOperator();
        return;
    case Tok_OpenBracket:
        OnOpenBracket();
        return;
    case Tok_OpenParen:
        OnOpenParen();
        return;
    case Tok_This:
        SetScope(NamedScope::FindClassScope(scope, true), true);
        pending = String();
        return;
    case Tok_CloseBracket:
        // The index of an element whose scope is already S names nothing
        // to look up.
        if (scopeFromToken)
            pending = String();
        return;
    default:
        break;
    }
    if (kind == Tok_Comma)
        reset = true;
    if ((kind >= kTokenReserved && kind <= kTokenLastOperator) || kind == kDefaultKeyword) {
        memberMode = false;
        pending = String();
        scopeFromToken = false;
    }
}

void CompletionWalk::StepInBrackets(const Token& token)
{
    if (token.kind == Tok_OpenParen || token.kind == Tok_OpenBracket) {
        depth++;
    } else if (token.kind == Tok_CloseParen || token.kind == Tok_CloseBracket) {
        depth--;
        if (depth == 0 && callMode) {
            scope = nullptr;
            pending = String();
        }
    } else if (token.kind == Tok_Comma && depth == 1) {
        argument++;
    }
}

// "name." lists the members of the name's type; "this." and "a[i]." the
// scope those tokens chose.
void CompletionWalk::OnDot()
{
    bool keep = pending.IsEmpty() && scopeFromToken;
    AstNode* type = keep ? nullptr : FollowToType(LookupPending());
    memberMode = true;
    SetScope(keep ? scope : assist.MemberScopeOfType(type), false);
    pending = String();
}

void CompletionWalk::OnScopeOperator()
{
    // The name before "::" is looked up as typed, before member mode holds.
    AstNode* named = pending.IsEmpty() || pending == "super" ? nullptr : LookupPending();
    if (!first)
        memberMode = true;
    if (pending == "super") {
        NamedScope* enclosing = NamedScope::FindClassScope(scope, true);
        SetScope(enclosing ? enclosing->base : nullptr, false);
    } else if (pending.IsEmpty()) {
        NamedScope* outermost = scope;
        for (int32_t steps = 0; outermost && outermost->parent && steps < 65536; steps++)
            outermost = outermost->parent;
        SetScope(outermost, false);
    } else {
        SetScope(assist.MemberScopeOfType(FollowToType(named)), false);
    }
    pending = String();
}

// An element of an array variable: its members follow at depth 0. Any
// other bracket is skipped.
void CompletionWalk::OnOpenBracket()
{
    AstNode* declaration = LookupPending();
    bool variable = declaration && (declaration->kind == AST_VAR_DECL || declaration->kind == AST_ARG);
    AstNode* type = variable ? FollowToType(declaration) : nullptr;
    pending = String();
    if (type && IsArrayTypeKind(type->kind) && type->ChildCount() > 0) {
        SetScope(assist.MemberScopeOfType(FollowToType(type->Child(0))), true);
        return;
    }
    depth++;
}

void CompletionWalk::OnOpenParen()
{
    AstNode* declaration = LookupPending();
    if (declaration && (declaration->kind == AST_FUNC || declaration->kind == AST_NPROP_METHOD)) {
        callMode = true;
        argument = 0;
        depth++;
        return;
    }
    pending = String();
}

bool CompletionWalk::WantsItems() const
{
    if (!callMode && last == Tok_OpenParen)
        return false;
    bool significant = last == Tok_Ident || last == Tok_Dot || last == Tok_Scope || last == Tok_OpenParen;
    return significant && !reset && scope;
}

bool CompletionWalk::Passes(const String& name) const
{
    if (callMode)
        return name == pending;
    return pending.IsEmpty() || name.StartsWith(pending);
}

// ---------------------------------------------------------------------------
// Items

static int32_t KindOfDeclaration(const AstNode* node)
{
    if (!node)
        return Completion_Other;
    switch (node->kind) {
    case AST_ARG:
        return Completion_Argument;
    case AST_FUNC:
    case AST_NPROP_METHOD:
        return Completion_Function;
    case AST_VAR_DECL: {
        const AstNode* type = static_cast<const AstVarDecl*>(node)->ListType();
        uint64_t modifiers = node->modifiers | (type ? type->modifiers : 0);
        return (modifiers & (kModConst | kModConstexpr)) ? Completion_Constant : Completion_Variable;
    }
    case AST_NPROP:
        return Completion_Variable;
    case AST_ENUM_ITEM:
        return Completion_Constant;
    case AST_CLASS:
    case AST_STRUCT:
    case AST_ENUM:
    case AST_TYPEDEF:
        return Completion_Type;
    default:
        return AstNode::IsLiteralKind(node->kind) ? Completion_Constant : Completion_Other;
    }
}

static void AppendSignature(StringBuilder& out, AstNode* node, int32_t highlight, const String& symbolName);

static void AppendArgumentList(StringBuilder& out, AstNode* list, int32_t highlight, const String& symbolName)
{
    int32_t index = 0;
    for (int32_t i = 0; list && i < list->ChildCount(); i++) {
        AstNode* argument = list->Child(i);
        if (!argument || (argument->kind != AST_ARG && argument->kind != AST_ARG_ELLIPSIS))
            continue;
        if (index > 0)
            out.Append(", ");
        out.Append(index == highlight ? ScriptCodeAssist::kCurrentArgumentColour : ScriptCodeAssist::kArgumentColour);
        AppendSignature(out, argument, -1, symbolName);
        out.Append(ScriptCodeAssist::kPlainColour);
        index++;
    }
}

// Functions print as name(arguments) with the argument being typed marked;
// a native property method prints the native function it stands for.
static void AppendSignature(StringBuilder& out, AstNode* node, int32_t highlight, const String& symbolName)
{
    if (!node)
        return;
    switch (node->kind) {
    case AST_IDENT:
    case AST_OP_SCOPE_RES:
        out.Append(static_cast<AstText*>(node)->text.CStr());
        return;
    case AST_ARG_LIST:
        AppendArgumentList(out, node, highlight, symbolName);
        return;
    case AST_ARG:
        if (node->ChildCount() > 1)
            AppendSignature(out, node->Child(1), -1, symbolName);
        return;
    case AST_ARG_ELLIPSIS:
        out.Append("...");
        return;
    case AST_FUNC:
        AppendSignature(out, static_cast<AstFunc*>(node)->NameNode(), -1, symbolName);
        out.Append("(");
        AppendArgumentList(out, static_cast<AstFunc*>(node)->ParameterList(), highlight, symbolName);
        out.Append(")");
        return;
    case AST_NPROP_METHOD: {
        out.Append(symbolName.CStr());
        NamedScope* found = nullptr;
        AstNode* function = NamedScope::Lookup(node->scope, static_cast<AstText*>(node)->text, &found, false);
        if (!function || function->kind != AST_FUNC) {
            out.Append("(?)");
            return;
        }
        out.Append("(");
        AppendArgumentList(out, static_cast<AstFunc*>(function)->ParameterList(), highlight, symbolName);
        out.Append(")");
        return;
    }
    default:
        return;
    }
}

static void AddItem(Array<CompletionItem>& items, int32_t kind, const String& name, const String& text, int32_t argument)
{
    CompletionItem item;
    item.kind = kind;
    item.name = name;
    item.text = text.IsEmpty() ? name : text;
    item.argumentIndex = argument;
    items.Add(item);
}

void CompletionWalk::CollectScope(NamedScope* from, HashSet<String>& listed, Array<CompletionItem>& items) const
{
    for (int32_t i = 0; i < from->symbols.Count(); i++) {
        const String& name = from->symbols.KeyAt(i);
        if (!Passes(name) || listed.Contains(name))
            continue;
        listed.Insert(name);
        AstNode* declaration = from->symbols.ValueAt(i);
        StringBuilder text;
        AppendSignature(text, declaration, argument, name);
        AddItem(items, KindOfDeclaration(declaration), name, text.ToString(), argument);
    }
    for (int32_t i = 0; i < from->subScopes.Count(); i++) {
        const String& name = from->subScopes.KeyAt(i);
        const NamedScope* child = from->subScopes.ValueAt(i).Get();
        if (!child || !Passes(name) || listed.Contains(name))
            continue;
        listed.Insert(name);
        int32_t kind = child->kind == Scope_Namespace ? Completion_Namespace
                       : child->IsClassLevel()         ? Completion_Type
                                                       : Completion_Other;
        AddItem(items, kind, name, name, argument);
    }
}

// Breadth-first from S: bases always, enclosing scopes outside member mode;
// the global scope lists nothing after a "." or "::".
void CompletionWalk::Collect(NamedScope* globalScope, Array<CompletionItem>& items) const
{
    Array<NamedScope*> queue;
    queue.Add(scope);
    HashSet<String> listed;
    for (int32_t head = 0; head < queue.Count(); head++) {
        if (items.Count() >= ScriptCodeAssist::kItemLimit)
            break;
        NamedScope* visit = queue[head];
        if (visit->base)
            queue.AddUnique(visit->base);
        if (!memberMode && visit->parent)
            queue.AddUnique(visit->parent);
        if (memberMode && visit == globalScope)
            continue;
        CollectScope(visit, listed, items);
    }
}

Array<CompletionItem> ScriptCodeAssist::Complete(int32_t, int32_t line, const String& file, const String& text)
{
    Array<CompletionItem> items;
    if (text.IsEmpty())
        return items;
    // One read lock for the whole query: the scope search below must not
    // take it again (see the header).
    ReadMutexLock held(&lock);
    CodeAssistScope at = FindScopeAtLocked(line, file);
    if (!at.scope)
        return items;
    String fragment = LastFragment(text);
    if (fragment.IsEmpty())
        return items;
    CompletionWalk walk(*this, at.scope);
    walk.Read(fragment);
    if (!walk.WantsItems())
        return items;
    ScriptCompiler* compiler = module->Compiler();
    walk.Collect(compiler ? compiler->globalScope.Get() : nullptr, items);
    return items;
}

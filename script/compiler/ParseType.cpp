// Names and type expressions: identifiers and qualified names with template
// argument lists, builtin and named types, "array" and "array_view",
// array suffixes, function and delegate types, parameter lists, typedef and
// using, and the modifier runs around types.
//
// Closing angles: a ">>" or ">>>" closes two or three nested lists at once.
// The innermost list leaves the token in place and records in
// pendingClosingAngles how many ">" the enclosing lists still owe; the list
// that takes the last one consumes the token.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/MemberNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

// Builds the tree nodes for names and types by recursive descent. ParseType gathers the leading
// modifiers and chooses between a container type and a basic type; ParseTypeSuffixes then wraps
// the result in arrays and adds trailing modifiers. Parameters, typedefs and usings attach what
// ParseType returns to nodes of their own. Functions that are handed a type to wrap own it from
// then on and delete it on failure, so the caller must use only the returned pointer. Template
// argument lists are tried speculatively, share pendingClosingAngles, and are undone by stepping
// the stream back.
struct ModifierKeyword {
    int32_t token;
    uint64_t bits;
};

// Maps each modifier token to the bits it sets. An entry may set several bits, as constexpr does
// by implying const, but must never be zero, since ModifierBits returns zero for a token that is
// no modifier.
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

uint64_t ScriptCompiler::ModifierBits(int32_t token)
{
    for (const ModifierKeyword& keyword : kModifierKeywords)
        if (keyword.token == token)
            return keyword.bits;
    return 0;
}

uint64_t ScriptCompiler::ParseModifiers(bool allowReference)
{
    // Collects modifiers in any order, and a repeated one has no further effect because the bits
    // are merged with OR. A "&" ends the run, so modifiers written after it are not read here.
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

// A "<" after a name is first tried as a template argument list; when that
// fails the stream steps back and the "<" is read again as an operator.
// False only when the step back itself failed (an error was reported).
bool ScriptCompiler::TryTemplateArgs(AstNode* name, int32_t depth)
{
    // An outermost list owes nothing to enclosing lists: a count left over
    // by an earlier "a<b>> c" must not close this one.
    if (speculationDepth == 0)
        pendingClosingAngles = 0;
    // The position at the "<", used both to step back after a failure and to remember that
    // failure.
    int64_t start = macroStream->GetConsumedCount();
    // The owed count is part of the key because the same "<" can fail under one count and succeed
    // under another. At position 100 with one angle owed the key is 801; with none owed it is 800.
    int64_t key = start * 8 + (pendingClosingAngles & 7);
    // Nested attempts can reach the same "<" repeatedly. A remembered failure returns at once with
    // the "<" still unread, which the caller sees as a name without arguments.
    if (failedTemplateAttempts.Contains(key))
        return true;
    speculationDepth++;
    bool parsed = ParseTemplateArgs(name, depth + 1, pendingClosingAngles == 0);
    speculationDepth--;
    if (parsed)
        return true;
    // Once the source itself has failed, stepping back cannot help, so the failure goes up to the
    // caller instead of being treated as a wrong guess.
    if (sourceFailed)
        return false;
    failedTemplateAttempts.Insert(key);
    return StepBack(int32_t(macroStream->GetConsumedCount() - start));
}


// Undoes a failed argument list, so the name can still serve as a plain identifier when the "<" is
// read again as an operator.
static void RemoveChildrenFrom(AstNode* node, int32_t first)
{
    while (node->ChildCount() > first) {
        // Detaching hands over the child but leaves its slot in the array, so the slot is removed
        // in a separate step.
        AstNode* child = node->DetachChild(node->ChildCount() - 1);
        node->children.RemoveAt(node->ChildCount() - 1);
        delete child;
    }
}

// The current token is ">", ">>" or ">>>": takes the share of it that
// closes one list.
void ScriptCompiler::TakeClosingAngle()
{
    int32_t close = PeekKind();
    if (close == Tok_Gt) {
        Next();
    } else if (pendingClosingAngles == 0) {
        // For ">>" the innermost list records 1 and the next list lowers it to 0 and consumes the
        // token. For ">>>" the count goes 2, 1, 0, and again only the last list moves the stream
        // on.
        pendingClosingAngles = close == Tok_Shr ? 1 : 2;
    } else if (pendingClosingAngles-- == 1) {
        Next();
    }
}

static bool IsClosingAngle(int32_t kind) { return kind == Tok_Gt || kind == Tok_Shr || kind == Tok_Shr3; }

bool ScriptCompiler::ParseTemplateArgs(AstNode* name, int32_t depth, bool resetAngles)
{
    if (!CheckDepth(depth))
        return false;
    Next();
    AstNode* ident = name;
    // Arguments belong to the last component of a name, so this walks down the last children to
    // reach it.
    while (ident->ChildCount() > 0)
        ident = ident->children.Last();
    if (ident->kind != AST_IDENT)
        return false;
    int32_t base = ident->ChildCount();
    for (bool first = true;; first = false) {
        AstNode* type = ParseType(depth + 1, 0, first && resetAngles);
        if (!type) {
            RemoveChildrenFrom(ident, base);
            return false;
        }
        ident->AddChild(type);
        if (IsClosingAngle(PeekKind())) {
            TakeClosingAngle();
            // Set only once the list is closed, so a name whose attempt failed does not carry the
            // flag.
            ident->nodeFlags |= kNodeTemplateUse;
            return true;
        }
        if (Next()->kind != Tok_Comma) {
            RemoveChildrenFrom(ident, base);
            ExpectPrevious(false, "unexpected token");
            return false;
        }
    }
}

AstNode* ScriptCompiler::ParseIdentifier(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    const Token* name = Next();
    if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
        return nullptr;
    return NewIdentifier(Intern(name->text, name->textLength), PositionOf(name));
}

// The struct or class scope that "this" names: outward from the current
// scope, never across the body of a static function.
NamedScope* ScriptCompiler::EnclosingClassScope() const
{
    // Each scope is tested for being a class before its owner is tested for being a static
    // function. A struct declared inside a static function is therefore still found from within
    // that struct, while the function's own body yields null.
    for (NamedScope* scope = currentScope; scope; scope = scope->parent) {
        if (scope->kind == Scope_Struct || scope->kind == Scope_Class)
            return scope;
        if (scope->owner && scope->owner->kind == AST_FUNC && (scope->owner->modifiers & kModStatic))
            return nullptr;
    }
    return nullptr;
}

// One "::" component of a qualified name: an identifier, "~" making it a
// destructor name; template arguments are tried on it.
bool ScriptCompiler::ParseNameComponent(AstNode*& result, int32_t depth)
{
    // The caller has already seen the "::", so it is skipped unchecked.
    Next();
    bool destructor = SkipIf(Tok_Tilde);
    const Token* name = Next();
    if (!ExpectPrevious(name->kind == Tok_Ident, "expected identifier"))
        return false;
    SourcePosition position = PositionOf(name);
    StringBuilder text;
    // The tilde becomes part of the identifier's text, so "a::~b" has the component "~b".
    if (destructor)
        text.AppendChar('~');
    text.AppendView(name->text, name->textLength);
    // Only the first "::" creates a scope node; later components are appended to it. Thus
    // "a::b::c" is one node with three children, not a nested pair. The result is passed by
    // reference so that the caller holds, and on failure deletes, the new wrapper.
    if (result->kind != AST_OP_SCOPE_RES) {
        AstNode* scoped = new AstScopeRes(result->position);
        scoped->scope = currentScope;
        scoped->AddChild(result);
        result = scoped;
    }
    AstNode* component = result->AddChild(NewIdentifier(text.ToString(), position));
    return PeekKind() != Tok_Lt || TryTemplateArgs(component, depth);
}

AstNode* ScriptCompiler::ParseQualifiedName(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    const Token* first = Next();
    SourcePosition position = PositionOf(first);
    // "this" is replaced by the name of the enclosing class and returned at once, without trying a
    // "::" or "<" after it.
    if (first->kind == Tok_This) {
        NamedScope* owner = EnclosingClassScope();
        if (!ExpectPrevious(owner != nullptr, "couldn't find this"))
            return nullptr;
        return NewIdentifier(owner->name, position);
    }
    if (!ExpectPrevious(first->kind == Tok_Ident || first->kind == Tok_Scope, "expected identifier or `::`"))
        return nullptr;
    AstNode* result = nullptr;
    if (first->kind == Tok_Scope) {
        // A leading "::" is put back so that the loop below reads it like any other separator. The
        // empty node stands in for the missing left side: "::a" becomes a scope node holding that
        // node and a.
        if (!StepBack(1))
            return nullptr;
        result = NewNode(AST_NONE, position);
        result->nodeFlags |= kNodeResolved;
    } else {
        result = NewIdentifier(Intern(first->text, first->textLength), position);
        if (PeekKind() == Tok_Lt && !TryTemplateArgs(result, depth)) {
            delete result;
            return nullptr;
        }
    }
    while (PeekKind() == Tok_Scope) {
        if (!ParseNameComponent(result, depth)) {
            delete result;
            return nullptr;
        }
    }
    return result;
}

AstNode* ScriptCompiler::ParseTemplateParams(int32_t depth)
{
    // Reads a declared name with an optional list such as "Name<T, U>". The parameters become
    // children of the name and must be plain identifiers, at least one of them, so "<>" is an
    // error. Without a "<" the bare name is returned.
    AstNode* name = ParseIdentifier(depth + 1);
    if (!name || !SkipIf(Tok_Lt))
        return name;
    for (;;) {
        AstNode* parameter = ParseIdentifier(depth + 1);
        if (!parameter)
            break;
        // A parameter declares a name instead of referring to one, so there is nothing to look up.
        parameter->nodeFlags |= kNodeResolved | kNodeGenerated;
        name->AddChild(parameter);
        int32_t separator = Next()->kind;
        if (separator == Tok_Gt)
            return name;
        if (separator != Tok_Comma) {
            ExpectPrevious(false, "unexpected token");
            break;
        }
    }
    delete name;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Types

// The type node kind of a builtin type word ("name" is an identifier, not a
// keyword), or -1.
static int16_t BuiltinTypeKind(const Token& token)
{
    // Indexed by the distance from Tok_Void, so the order must match the token kinds up to
    // Tok_StringType. A token kind inserted in that range needs an entry here; -1 marks one that
    // is not a builtin type.
    static const int16_t kTypeKinds[] = {
        AST_TYPE_VOID, AST_TYPE_BOOL, AST_TYPE_BYTE, AST_TYPE_SBYTE, AST_TYPE_SHORT, AST_TYPE_USHORT,
        AST_TYPE_CHAR, AST_TYPE_INT, AST_TYPE_UINT, AST_TYPE_LONG, AST_TYPE_ULONG, AST_TYPE_FLOAT,
        AST_TYPE_DOUBLE, -1, AST_TYPE_STRING,
    };
    if (token.kind >= Tok_Void && token.kind <= Tok_StringType)
        return kTypeKinds[token.kind - Tok_Void];
    if (token.kind == Tok_Auto)
        return AST_TYPE_AUTO;
    if (token.kind == Tok_Ident && token.TextEquals("name"))
        return AST_TYPE_NAME;
    return -1;
}

AstNode* ScriptCompiler::MakeBuiltinType(const Token& token)
{
    int16_t kind = BuiltinTypeKind(token);
    if (kind < 0)
        return nullptr;
    AstNode* type = NewTypeNode(kind, PositionOf(&token));
    bool stringLike = kind == AST_TYPE_STRING || kind == AST_TYPE_AUTO;
    type->scope = stringLike ? stringMembers : scalarMembers;
    // For "auto" the token alone does not tell the actual type, so it stays unresolved.
    if (kind != AST_TYPE_AUTO)
        type->nodeFlags |= kNodeResolved;
    return type;
}

AstNode* ScriptCompiler::ParseArraySuffix(AstNode* type, int32_t depth)
{
    // Without a suffix the type comes back unchanged, which also ends the recursion over several
    // suffixes.
    int32_t open = PeekKind();
    if (open != Tok_OpenBracket && !(open == Tok_Star && pointerSyntax))
        return type;
    if (!CheckDepth(depth)) {
        delete type;
        return nullptr;
    }
    Next();
    AstNode* size = nullptr;
    bool ok = ExpectPrevious(type->kind != AST_TYPE_AUTO, "auto[] not allowed");
    // "T[]", and "T*" where pointer syntax is enabled, make a view without a size. Any other
    // bracket must hold a size expression.
    bool view = ok && (open == Tok_Star || SkipIf(Tok_CloseBracket));
    if (ok && !view) {
        size = ParseExpression(depth + 1);
        ok = size && ExpectPrevious(Next()->kind == Tok_CloseBracket, "expected `]`");
    }
    // Later suffixes wrap the base first: T[2][3] holds 2 arrays of 3 T.
    if (ok)
        type = ParseArraySuffix(type, depth + 1);
    // When the recursive call fails it has already deleted the type and returned null, so the
    // delete below does nothing in that case. The size may exist even though its "]" was missing.
    if (!ok || !type) {
        delete size;
        delete type;
        return nullptr;
    }
    AstNode* array = new AstCustomType(view ? AST_TYPE_ARRAY_REF : AST_TYPE_ARRAY, type->position);
    array->scope = view ? arrayViewMembers : staticArrayMembers;
    // The wrapper copies the modifiers of what it wraps, so in "const int[4]" both the array and
    // its element are const.
    array->modifiers = type->modifiers;
    array->nodeFlags |= kNodeGenerated;
    array->AddChild(type);
    if (size)
        array->AddChild(size);
    return array;
}

// Trailing modifiers and array suffixes that every form of type may carry.
AstNode* ScriptCompiler::ParseTypeSuffixes(AstNode* type, int32_t depth)
{
    // Array suffixes come before the trailing modifiers, so a "&" after "T[2]" marks the array as
    // the reference and not its element.
    type = ParseArraySuffix(type, depth);
    if (type)
        type->modifiers |= ParseModifiers(true);
    return type;
}

AstNode* ScriptCompiler::ParseBasicType(int32_t depth, uint64_t inherited)
{
    if (!CheckDepth(depth))
        return nullptr;
    uint64_t flags = inherited | ParseModifiers(false);
    AstNode* type = nullptr;
    // Builtin types have to be tested first: the word "name" is an identifier token and would
    // otherwise be read as a qualified name.
    if (BuiltinTypeKind(*Peek()) >= 0)
        type = MakeBuiltinType(*Next());
    else if (PeekKind() == Tok_Ident || PeekKind() == Tok_Scope)
        type = ParseQualifiedName(depth + 1);
    else
        Expect(false, "unexpected token");
    if (!type)
        return nullptr;
    type->modifiers |= flags;
    return ParseTypeSuffixes(type, depth + 1);
}

// "array" < T > and "array_view" < T >, at the word.
AstNode* ScriptCompiler::ParseContainerType(int32_t depth, uint64_t flags)
{
    bool dynamic = Peek()->TextEquals("array");
    SourcePosition position = PositionOf(Next());
    if (!ExpectPrevious(Next()->kind == Tok_Lt, "expected `<' after array"))
        return nullptr;
    // Passes false because this list may sit inside others, whose owed angles must survive the
    // parsing of the element.
    AstNode* element = ParseType(depth + 1, 0, false);
    if (!element)
        return nullptr;
    if (!ExpectPrevious(!(element->modifiers & kModReference), "arrays of references not allowed") ||
        !Expect(IsClosingAngle(PeekKind()), "expected `>' to close array")) {
        delete element;
        return nullptr;
    }
    // True when this list takes the last share of the closing token. It must be computed before
    // TakeClosingAngle, which changes both the stream and the count. Otherwise the current token
    // is still the ">>" or ">>>" that an outer list has to finish.
    bool closedHere = PeekKind() == Tok_Gt || pendingClosingAngles == 1;
    TakeClosingAngle();
    AstNode* array = dynamic ? static_cast<AstNode*>(new AstTypeDynamicArray(position))
                             : new AstCustomType(AST_TYPE_ARRAY_REF, position);
    array->scope = dynamic ? dynamicArrayMembers : arrayViewMembers;
    // Only the dynamic array gets the destructor flag; a view does not.
    array->modifiers = flags | (dynamic ? kModDestructor : 0);
    array->nodeFlags |= kNodeGenerated;
    array->AddChild(element);
    if (closedHere && SkipIf(Tok_Amp))
        array->modifiers |= kModReference;
    return ParseTypeSuffixes(array, depth + 1);
}

// After the basic type, at the word "function" or "delegate".
AstNode* ScriptCompiler::ParseFunctionType(AstNode* type, int32_t depth)
{
    bool isDelegate = Next()->TextEquals("delegate");
    if (PeekKind() != Tok_OpenParen) {
        // The word was a variable's name.
        if (StepBack(1))
            return type;
        delete type;
        return nullptr;
    }
    Next();
    AstNode* parameters = ParseParameterList(depth + 1);
    // A trailing "-> T" is accepted only after "auto". T then replaces the auto node and takes
    // over its modifiers.
    if (parameters && type->kind == AST_TYPE_AUTO && SkipIf(Tok_Arrow)) {
        AstNode* returned = ParseType(depth + 1, 0, true);
        if (returned) {
            returned->modifiers |= type->modifiers;
            // A named return type keeps the scope its name is looked up from.
            if (returned->kind != AST_IDENT && returned->kind != AST_OP_SCOPE_RES)
                returned->scope = type->scope;
        }
        delete type;
        type = returned;
    }
    // Either part can be null here, including a trailing return type that failed to parse;
    // whichever exists is released.
    if (!parameters || !type) {
        delete parameters;
        delete type;
        return nullptr;
    }
    AstTypeFuncPtr* function = new AstTypeFuncPtr(isDelegate ? AST_TYPE_DELEGATE : AST_TYPE_FUNC_PTR, type->position);
    function->scope = currentScope;
    function->modifiers = type->modifiers & kFunctionTypeKeeps;
    function->AddChild(type);
    function->AddChild(parameters);
    return ParseTypeSuffixes(function, depth + 1);
}

AstNode* ScriptCompiler::ParseType(int32_t depth, uint64_t inherited, bool resetAngles)
{
    if (!CheckDepth(depth))
        return nullptr;
    // A caller that starts a type outside any open list passes true, so that a count left by
    // earlier text cannot close a list in this one. Nested lists pass false.
    if (resetAngles)
        pendingClosingAngles = 0;
    uint64_t flags = inherited | ParseModifiers(false);
    // Inherited modifiers count as well. Either flag alone passes; only both together are
    // rejected.
    if (!ExpectPrevious((flags & (kModRaw | kModWeak)) != (kModRaw | kModWeak), "raw and weak are mutually exclusive"))
        return nullptr;
    const Token* token = Peek();
    // These words are identifiers, not keywords, so they must be caught before ParseBasicType
    // would take them for named types.
    if (token->kind == Tok_Ident && (token->TextEquals("array") || token->TextEquals("array_view")))
        return ParseContainerType(depth + 1, flags);
    AstNode* type = ParseBasicType(depth + 1, flags);
    token = Peek();
    if (type && token->kind == Tok_Ident && (token->TextEquals("function") || token->TextEquals("delegate")))
        type = ParseFunctionType(type, depth + 1);
    return type;
}

// ---------------------------------------------------------------------------
// Parameter lists, typedef and using

// One parameter: type, name, optional array suffix and default value.
AstNode* ScriptCompiler::ParseParameter(int32_t depth)
{
    AstNode* type = ParseType(depth + 1, 0, true);
    if (!type)
        return nullptr;
    AstNode* argument = new AstArg(AST_ARG, type->position);
    argument->scope = currentScope;
    argument->AddChild(type);
    // The type already belongs to the argument, so deleting the argument is enough. The "(void)"
    // form never gets here, since ParseParameterList handles it first.
    if (!Expect(type->kind != AST_TYPE_VOID, "invalid void type")) {
        delete argument;
        return nullptr;
    }
    AstNode* name = ParseIdentifier(depth + 1);
    if (name)
        name->nodeFlags |= kNodeResolved;
    if (name && PeekKind() == Tok_OpenBracket) {
        // ParseArraySuffix may wrap or delete the type, so the argument must give it up first. For
        // "int a[3]" the slot is refilled with an array of 3 int; after an error it is refilled
        // with null, which keeps the type from being deleted twice.
        argument->DetachChild(0);
        if (Expect(!(type->modifiers & kModReference), "arrays of references not allowed"))
            type = ParseArraySuffix(type, depth + 1);
        else {
            delete type;
            type = nullptr;
        }
        argument->SetChild(0, type);
    }
    AstNode* value = nullptr;
    if (name && type && SkipIf(Tok_Assign)) {
        value = PeekKind() == Tok_OpenBrace ? ParseBraceLiteral(depth + 1) : ParseAssignment(depth + 1);
        if (!value) {
            // A failed default value is signalled by clearing the name, which sends it through the
            // shared cleanup below.
            delete name;
            name = nullptr;
        }
    }
    // The name is not yet a child of the argument and needs its own delete.
    if (!name || !type) {
        delete name;
        delete argument;
        return nullptr;
    }
    // Fixed arrays are passed by reference.
    if (type->kind == AST_TYPE_ARRAY)
        type->modifiers |= kModReference;
    type->modifiers |= kModLocal;
    argument->AddChild(name);
    if (value)
        argument->AddChild(value);
    return argument;
}

AstNode* ScriptCompiler::ParseParameterList(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    // The caller has consumed the "("; this function consumes the ")". An empty list is flagged
    // resolved because it has no children to bind.
    AstNode* list = NewNode(AST_ARG_LIST, CurrentPosition());
    // The second token is checked so that only a lone "void" means an empty list; "void
    // function(...)" as a parameter type still goes to ParseParameter.
    if (PeekKind() == Tok_Void && PeekKind(1) == Tok_CloseParen) {
        Next();
        Next();
        list->nodeFlags |= kNodeResolved;
        return list;
    }
    bool afterComma = false;
    for (;;) {
        int32_t kind = PeekKind();
        if (kind == Tok_CloseParen) {
            // "()" is accepted, but "(int a,)" is not, because a comma promises another parameter.
            if (!Expect(!afterComma, "expected argument"))
                break;
            Next();
            if (list->ChildCount() == 0)
                list->nodeFlags |= kNodeResolved;
            return list;
        }
        if (kind == Tok_Ellipsis) {
            AstNode* ellipsis = new AstLeaf(AST_ARG_ELLIPSIS, PositionOf(Next()));
            ellipsis->scope = currentScope;
            ellipsis->nodeFlags |= kNodeResolved;
            if (SkipIf(Tok_Amp))
                ellipsis->modifiers |= kModReference;
            list->AddChild(ellipsis);
            // An ellipsis must be the last entry, so nothing but the ")" may follow it.
            if (!ExpectPrevious(Next()->kind == Tok_CloseParen, "expected `)`"))
                break;
            return list;
        }
        AstNode* argument = ParseParameter(depth + 1);
        if (!argument)
            break;
        list->AddChild(argument);
        afterComma = SkipIf(Tok_Comma);
        if (!afterComma && !Expect(PeekKind() == Tok_CloseParen, "expected `,` or `)`"))
            break;
    }
    delete list;
    return nullptr;
}

// Inside a struct or class body types take the current access section.
uint64_t ScriptCompiler::MemberModifiers() const
{
    // Only the innermost scope counts, so a typedef inside a method body does not take the class's
    // access modifiers.
    bool inBody = currentScope->kind == Scope_Struct || currentScope->kind == Scope_Class;
    return inBody ? currentMemberModifiers : 0;
}

// Ends a typedef or using: optional ";", the name declared bound to the node.
AstNode* ScriptCompiler::FinishTypedef(AstNode* node, AstNode* type, AstNode* name)
{
    // Takes ownership of all three nodes. Callers may pass a null type or name after an error and
    // leave the cleanup to this function.
    if (!type || !name) {
        delete type;
        delete name;
        delete node;
        return nullptr;
    }
    type->modifiers |= MemberModifiers();
    name->nodeFlags |= kNodeResolved;
    // The children are stored as type, then name, for both forms, although a using reads its name
    // first.
    node->AddChild(type);
    node->AddChild(name);
    node->nodeFlags |= kNodeGenerated;
    SkipIf(Tok_Semicolon);
    // By now the type and the name belong to the node, so a rejected declaration needs only the
    // one delete.
    if (!DeclareSymbol(static_cast<AstText*>(name)->text, node, false)) {
        delete node;
        return nullptr;
    }
    return node;
}

AstNode* ScriptCompiler::ParseTypedef(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* node = new AstTypedef(PositionOf(Next()));
    node->scope = currentScope;
    AstNode* type = ParseType(depth + 1, 0, true);
    // The name is read only if the type succeeded; a null for either makes FinishTypedef clean up
    // and return null.
    AstNode* name = type ? ParseIdentifier(depth + 1) : nullptr;
    return FinishTypedef(node, type, name);
}

AstNode* ScriptCompiler::ParseUsing(int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    AstNode* node = new AstTypedef(PositionOf(Next()));
    node->scope = currentScope;
    AstNode* name = ParseIdentifier(depth + 1);
    AstNode* type = nullptr;
    // A missing name or "=" leaves the type null, which FinishTypedef treats as a failure.
    if (name && ExpectPrevious(Next()->kind == Tok_Assign, "expected `='"))
        type = ParseType(depth + 1, 0, true);
    return FinishTypedef(node, type, name);
}

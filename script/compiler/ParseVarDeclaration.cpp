// Variable declarations after their type and first name: declarator lists
// with initialisers, "x := e", array declarators after the name, bitfields,
// virtual properties with their get and set functions, and "state"
// variables of state functions hoisted into their class. Also the decision,
// at statement level, between a declaration and an expression: both are
// tried speculatively, and when both fail only the error found furthest
// into the source is reported.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

#include <algorithm>
#include <vector>

static bool IsLocalScope(const NamedScope* scope) { return scope->kind >= Scope_Parameters && scope->kind <= Scope_Switch; }
static bool IsStructBody(const NamedScope* scope) { return scope->kind == Scope_Struct || scope->kind == Scope_Class; }

static const String& NameText(const AstNode* name) { return static_cast<const AstText*>(name)->text; }

// Frees a failed list and answers null.
static AstNode* DropList(AstNode* list)
{
    delete list;
    return nullptr;
}

// int a[] = {1, 2, 3}: an array view initialised from a brace list becomes
// an array of as many elements as the list holds.
static void SizeArrayFromList(ScriptCompiler& compiler, AstNode* list, const AstNode* initializer)
{
    AstNode* view = list->Child(0);
    if (view->kind != AST_TYPE_ARRAY_REF || initializer->kind != AST_INITIALIZER_LIST)
        return;
    AstNode* sized = new AstCustomType(AST_TYPE_ARRAY, view->position);
    sized->scope = compiler.staticArrayMembers;
    sized->modifiers = view->modifiers;
    sized->nodeFlags = view->nodeFlags;
    sized->AddChild(view->DetachChild(0));
    AstNode* count = compiler.MakeZeroIndex(initializer->position);
    count->value = uint64_t(uint32_t(initializer->ChildCount()));
    sized->AddChild(count);
    list->SetChild(0, sized);
    delete view;
}

// "= e", ":= e" or "= { ... }" after a declarator; *initializer stays null
// without one. False after an error.
static bool ParseInitializer(ScriptCompiler& compiler, AstNode** initializer, int32_t depth)
{
    *initializer = nullptr;
    if (!compiler.SkipIf(Tok_Assign) && !compiler.SkipIf(Tok_ColonAssign))
        return true;
    *initializer = compiler.PeekKind() == Tok_OpenBrace ? compiler.ParseInitializerList(depth + 1)
                                                        : compiler.ParseAssignment(depth + 1);
    return *initializer != nullptr;
}

// Bitfield after ":": "int flags : 3 [= e]". The list ends after it.
bool ScriptCompiler::ParseBitfield(AstNode* list, AstNode* declaration, int32_t depth)
{
    const Token* size = Next();
    if (!ExpectPrevious(list->ChildCount() == 2, "bitfields can only be defined for a single variable (parsing restriction)"))
        return false;
    AstNode* literal = MakeLiteral(*size);
    uint64_t bits = literal ? literal->value : UINT64_MAX;
    delete literal;
    if (!ExpectPrevious(bits <= 64, "expected bit size or too large"))
        return false;
    AstNode* type = list->Child(0);
    if (!ExpectPrevious(!(type->modifiers & kModStatic), "bitfield cannot be static"))
        return false;
    type->modifiers |= kModBitfield;
    declaration->modifiers |= kModBitfield;
    declaration->Child(0)->modifiers |= kModBitfield;
    type->value = bits;
    declaration->value = bits;
    if (!SkipIf(Tok_Assign))
        return true;
    AstNode* initializer = ParseAssignment(depth + 1);
    if (!initializer)
        return false;
    declaration->AddChild(initializer);
    return true;
}

// One get or set function of a virtual property; false after an error.
bool ScriptCompiler::ParseAccessor(const String& property, int32_t depth)
{
    if (PeekKind() == Tok_OpenBracket && !ParseAttributeList())
        return false;
    AstNode* returnType = ParseType(depth + 1, 0, true);
    AstNode* name = returnType ? ParseIdentifier(depth + 1) : nullptr;
    bool ok = name != nullptr;
    bool getter = ok && NameText(name) == "get";
    ok = ok && ExpectPrevious(getter || NameText(name) == "set", "virtual property functions must be `set' or `get'");
    ok = ok && Expect(PeekKind() == Tok_OpenParen, "expected `('");
    if (!ok) {
        delete returnType;
        delete name;
        return false;
    }
    name->nodeFlags |= kNodeResolved;
    StringBuilder text;
    text.AppendFormat("__%s_%s", getter ? "get" : "set", property.CStr());
    static_cast<AstText*>(name)->text = Intern(text.ToString());
    AstNode* function = ParseFunction(returnType, name, depth + 1);
    if (!function)
        return false;
    function->modifiers |= kModUsed;
    AstNode* parameters = function->ChildCount() > 2 ? function->Child(2) : nullptr;
    int32_t count = parameters ? parameters->ChildCount() : 0;
    if (!ExpectPrevious(count == (getter ? 0 : 1), "invalid argument count for virtual property get/set")) {
        delete function;
        return false;
    }
    if (IsStructBody(currentScope) && !(function->modifiers & kModStatic)) {
        function->modifiers |= kModMethod;
        if (currentScope->kind == Scope_Class && !(function->modifiers & kModFinal))
            function->modifiers |= kModVirtual;
    }
    DeclareSymbol(NameText(function->Child(1)), function, false);
    AstNode* container = currentScope->owner ? currentScope->owner : currentFile;
    if (container)
        container->AddChild(function);
    else
        delete function;
    return true;
}

// Virtual property after ":": "int hp : { int get() ... void set(int v) ... }".
bool ScriptCompiler::ParseVirtualProperty(AstNode* list, AstNode* declaration, int32_t depth)
{
    if (!Expect(PeekKind() == Tok_OpenBrace, "`{' expected to start a virtual property block"))
        return false;
    Next();
    if (!ExpectPrevious(list->ChildCount() == 2, "virtual properties can only be defined for a single variable (parsing restriction)") ||
        !ExpectPrevious(declaration->ChildCount() == 1, "virtual properties cannot be initialized"))
        return false;
    String property = NameText(declaration->Child(0));
    while (!SkipIf(Tok_CloseBrace)) {
        if (PeekKind() == Tok_End)
            return Expect(false, "unexpected token");
        if (!ParseAccessor(property, depth))
            return false;
    }
    declaration->modifiers |= kModVirtualProperty;
    list->Child(0)->modifiers |= kModVirtualProperty;
    return true;
}

AstNode* ScriptCompiler::ParseVarDeclarators(AstNode* type, AstNode* name, int32_t depth, bool inCondition,
                                             bool initializerRequired)
{
    if (!CheckDepth(depth)) {
        delete type;
        delete name;
        return nullptr;
    }
    bool stateMode = (type->modifiers & kModState) != 0;
    if (IsLocalScope(currentScope))
        type->modifiers |= kModLocal;
    else if (IsStructBody(currentScope))
        type->modifiers |= currentMemberModifiers;
    uint64_t kept = type->modifiers & (kModStatic | kModProtected | kModPrivate);
    AstVarDeclList* list = new AstVarDeclList(name->position);
    list->scope = currentScope;
    list->attributes = static_cast<Array<Token>&&>(pendingAttributes);
    pendingAttributes.Clear();
    type->nodeFlags |= kNodeGenerated;
    list->AddChild(type);
    bool first = true;
    bool arrayAfterName = false;
    for (;;) {
        if (name->kind != AST_IDENT) {
            delete name;
            Expect(false, "var name must be an identifier");
            return DropList(list);
        }
        if (first && PeekKind() == Tok_OpenBracket) {
            if (!Expect(!(list->Child(0)->modifiers & kModReference), "arrays of references not allowed")) {
                delete name;
                return DropList(list);
            }
            AstNode* sized = ParseArraySuffix(list->DetachChild(0), depth + 1);
            list->SetChild(0, sized);
            if (!sized) {
                delete name;
                return DropList(list);
            }
            arrayAfterName = true;
            first = false;
        }
        int32_t next = PeekKind();
        if (first && initializerRequired &&
            !Expect(next == Tok_Assign || next == Tok_ColonAssign || next == Tok_Colon, "expected `='")) {
            delete name;
            return DropList(list);
        }
        AstNode* initializer = nullptr;
        if (!ParseInitializer(*this, &initializer, depth)) {
            delete name;
            return DropList(list);
        }
        if (initializer)
            SizeArrayFromList(*this, list, initializer);
        AstVarDecl* declaration = new AstVarDecl(name->position);
        declaration->scope = currentScope;
        name->nodeFlags |= kNodeResolved;
        declaration->AddChild(name);
        if (initializer)
            declaration->AddChild(initializer);
        if (!stateMode && !DeclareSymbol(NameText(name), declaration, false)) {
            delete declaration;
            return DropList(list);
        }
        if (inCondition && first && initializer)
            declaration->nodeFlags |= kNodeReferenced;
        declaration->modifiers |= kept;
        list->AddChild(declaration);
        first = false;
        if (PeekKind() == Tok_Colon) {
            if (IsLocalScope(currentScope))
                break;
            Next();
            bool ok = PeekKind() == Tok_Integer ? ParseBitfield(list, declaration, depth)
                                                : ParseVirtualProperty(list, declaration, depth);
            if (!ok)
                return DropList(list);
            break;
        }
        if (!SkipIf(Tok_Comma))
            break;
        if (!ExpectPrevious(!arrayAfterName, "cannot chain c-style array decl due to parsing restriction"))
            return DropList(list);
        name = ParseIdentifier(depth + 1);
        if (!name)
            return DropList(list);
    }
    return stateMode ? HoistStateVariables(list) : list;
}

AstNode* ScriptCompiler::ParseVarDeclList(AstNode* type, AstNode* name, int32_t depth, bool inCondition,
                                          bool initializerRequired)
{
    AstNode* result = ParseVarDeclarators(type, name, depth, inCondition, initializerRequired);
    if (!result || result->kind != AST_VAR_DECL_LIST)
        return result;
    for (const Token& token : static_cast<AstVarDeclList*>(result)->attributes)
        if (token.kind == Tok_Ident && token.TextEquals("readonly")) {
            for (AstNode* child : result->children)
                if (child && child->kind == AST_VAR_DECL)
                    child->modifiers |= kModConst;
            break;
        }
    return result;
}

// ---------------------------------------------------------------------------
// State variables

// The class a state variable list moves to: the list must stand directly in
// the body of a method; "state" classes are skipped outward. Null when the
// list stays where it is.
static NamedScope* StateVariableClass(const NamedScope* current)
{
    if (current->kind != Scope_FunctionBody || !current->parent || current->parent->kind != Scope_Parameters)
        return nullptr;
    NamedScope* owner = current->parent->parent;
    while (owner && IsStructBody(owner) && owner->owner && (owner->owner->modifiers & kModState))
        owner = owner->parent;
    return owner && IsStructBody(owner) && owner->owner ? owner : nullptr;
}

static AstNode* NewNamed(ScriptCompiler& compiler, const String& text, const SourcePosition& position)
{
    AstNode* name = compiler.NewIdentifier(text, position);
    name->nodeFlags |= kNodeResolved;
    return name;
}

// One variable of a hoisted list: its member name, the alias inside the
// function, and the assignment that stands for its initialiser.
bool ScriptCompiler::HoistStateVariable(AstNode* declaration, NamedScope* target, const String& function, AstNode* block)
{
    AstNode* name = declaration->Child(0);
    String variable = NameText(name);
    StringBuilder text;
    text.AppendFormat("%s$%s", variable.CStr(), function.CStr());
    String member = Intern(text.ToString());
    AstNode* alias = new AstTypedef(block->position);
    alias->scope = currentScope;
    alias->modifiers |= kModStateAlias;
    alias->nodeFlags |= kNodeGenerated;
    alias->AddChild(NewNamed(*this, member, block->position));
    alias->AddChild(NewNamed(*this, variable, name->position));
    if (!DeclareSymbol(variable, alias, false)) {
        delete alias;
        return false;
    }
    NamedScope* previous = currentScope;
    currentScope = target;
    bool declared = DeclareSymbol(member, declaration, false);
    currentScope = previous;
    if (!declared) {
        currentScope->symbols.Remove(variable);
        delete alias;
        return false;
    }
    static_cast<AstText*>(name)->text = member;
    if (declaration->ChildCount() > 1) {
        AstNode* initializer = declaration->DetachChild(1);
        declaration->children.RemoveAt(1);
        AstNode* assign = NewExpressionNode(AST_OP_ASSIGN, initializer->position);
        assign->scope = currentScope;
        assign->AddChild(NewNamed(*this, member, initializer->position));
        assign->AddChild(initializer);
        AstNode* statement = NewNode(AST_EXPR, initializer->position);
        statement->AddChild(assign);
        block->AddChild(statement);
    }
    block->AddChild(alias);
    return true;
}

AstNode* ScriptCompiler::HoistStateVariables(AstNode* list)
{
    NamedScope* target = StateVariableClass(currentScope);
    if (!target)
        return list;
    if (!ExpectPrevious(list->Child(0)->kind != AST_TYPE_AUTO, "auto not allowed for state vars"))
        return DropList(list);
    AstBlock* block = new AstBlock(AST_BLOCK, list->position);
    block->scope = currentScope;
    block->nodeFlags |= kNodeResolved;
    String function = currentScope->name;
    for (AstNode* declaration : list->children) {
        if (declaration->kind == AST_VAR_DECL && !HoistStateVariable(declaration, target, function, block)) {
            delete block;
            return DropList(list);
        }
    }
    AstIterator walk(list);
    while (AstNode* node = walk.Next())
        if (node->scope == currentScope)
            node->scope = target;
    target->owner->AddChild(list);
    return block;
}

// ---------------------------------------------------------------------------
// Declaration or expression

// Forgets the names the current scope gained since it held count of them.
static void ForgetNamesSince(NamedScope* scope, int32_t count)
{
    while (scope->symbols.Count() > count)
        scope->symbols.RemoveAt(scope->symbols.Count() - 1);
}

// Takes the compiler's error messages over while it lives. Some parse
// routines report even while speculating; those reports are kept here so
// that a failed attempt leaves no trace. The two messages that end a
// source whatever is tried (the nesting limit, a statement too long to step
// back over) go through to the real delegate at once.
class CollectedErrors {
public:
    explicit CollectedErrors(ScriptCompiler& owner) : compiler(owner), saved(owner.errorDelegate), wasFailed(owner.sourceFailed)
    {
        compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                if (message == "maximum recursion depth reached" || message == "statement too long") {
                    fatal = true;
                    saved(message, position);
                } else {
                    messages.emplace_back(position, message);
                }
            });
    }
    ~CollectedErrors()
    {
        compiler.errorDelegate = saved;
        if (!fatal)
            compiler.sourceFailed = wasFailed;
    }
    CollectedErrors(const CollectedErrors&) = delete;
    CollectedErrors& operator=(const CollectedErrors&) = delete;

    // Lets the next attempt report its own first error.
    void NextAttempt()
    {
        if (!fatal)
            compiler.sourceFailed = wasFailed;
    }
    // The message with the greatest line and, on it, the greatest column.
    const std::pair<SourcePosition, String>* Furthest() const
    {
        auto furthest = std::max_element(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
            return a.first.line != b.first.line ? a.first.line < b.first.line : a.first.column < b.first.column;
        });
        return furthest == messages.end() ? nullptr : &*furthest;
    }

    ScriptCompiler& compiler;
    Delegate<void(const String&, const SourcePosition&)> saved;
    std::vector<std::pair<SourcePosition, String>> messages;
    bool wasFailed;
    bool fatal = false;
};

// Both attempts failed: they run again with their messages collected, and
// only the one furthest into the source is reported.
void ScriptCompiler::ReportFurthestError(int64_t start, int32_t depth, bool inCondition, bool initializerRequired)
{
    if (speculationDepth > 0 || sourceFailed)
        return;
    const std::pair<SourcePosition, String>* furthest = nullptr;
    SourcePosition position;
    String message;
    {
        CollectedErrors errors(*this);
        for (int32_t attempt = 0; attempt < 2 && !errors.fatal; attempt++) {
            if (!StepBack(int32_t(macroStream->GetConsumedCount() - start)))
                break;
            errors.NextAttempt();
            bool implicitBlock = false;
            delete (attempt == 0 ? ParseExpression(depth + 1)
                                 : TryDeclarationFirst(depth, inCondition, initializerRequired, &implicitBlock));
        }
        if (errors.fatal)
            return;
        furthest = errors.Furthest();
        if (furthest) {
            position = furthest->first;
            message = furthest->second;
        }
    }
    if (!furthest)
        return;
    sourceFailed = true;
    Report(message.CStr(), position);
}

// x := e: the type just read was the variable's name.
AstNode* ScriptCompiler::ParseAutoDeclaration(AstNode* name, int32_t depth, bool inCondition, bool initializerRequired)
{
    AstNode* automatic = NewTypeNode(AST_TYPE_AUTO, name->position);
    automatic->scope = stringMembers;
    automatic->modifiers = name->modifiers;
    name->modifiers = 0;
    return ParseVarDeclList(automatic, name, depth + 1, inCondition, initializerRequired);
}

AstNode* ScriptCompiler::ParseDeclarationOrExpression(int32_t depth, bool inCondition, bool initializerRequired)
{
    if (!CheckDepth(depth))
        return nullptr;
    int64_t start = macroStream->GetConsumedCount();
    AstNode* result = nullptr;
    bool implicitBlock = false;
    {
        CollectedErrors errors(*this);
        speculationDepth++;
        result = TryDeclarationFirst(depth, inCondition, initializerRequired, &implicitBlock);
        if (!result && !errors.fatal && StepBack(int32_t(macroStream->GetConsumedCount() - start))) {
            errors.NextAttempt();
            result = ParseExpression(depth + 1);
        }
        speculationDepth--;
        if (errors.fatal) {
            delete result;
            return nullptr;
        }
    }
    if (implicitBlock) {
        // The expression read while speculating is thrown away: the text is
        // read again as the nested block.
        delete result;
        if (!StepBack(int32_t(macroStream->GetConsumedCount() - start)))
            return nullptr;
        AstNode* block = ParseImplicitBlock(depth + 1);
        if (block && !StepBack(1)) {
            delete block;
            return nullptr;
        }
        return block;
    }
    if (!result && !sourceFailed)
        ReportFurthestError(start, depth, inCondition, initializerRequired);
    return result;
}

// The declaration side of ParseDeclarationOrExpression, speculating: the
// list, or null with *implicitBlock set when the declaration follows
// statements of the current block and must open a nested block.
AstNode* ScriptCompiler::TryDeclarationFirst(int32_t depth, bool inCondition, bool initializerRequired, bool* implicitBlock)
{
    AstNode* type = ParseType(depth + 1, 0, true);
    if (type && PeekKind() == Tok_ColonAssign && type->kind == AST_IDENT && type->ChildCount() == 0)
        return ParseAutoDeclaration(type, depth, inCondition, initializerRequired);
    AstNode* name = type ? ParseIdentifier(depth + 1) : nullptr;
    if (!name) {
        delete type;
        return nullptr;
    }
    if (BlockHasStatements() && openBlocks.Last().scope == currentScope) {
        delete type;
        delete name;
        *implicitBlock = true;
        return nullptr;
    }
    int32_t count = currentScope->symbols.Count();
    AstNode* list = ParseVarDeclList(type, name, depth + 1, inCondition, initializerRequired);
    if (!list)
        ForgetNamesSince(currentScope, count);
    return list;
}

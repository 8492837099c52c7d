// Declarations that start with a type or with "class", "struct" or "enum":
// the dispatch, the type that leads them, the declarator after the type
// (constructor, destructor, operator, function or variable list) and whole
// functions with their parameters, trailing modifiers and bodies. Variable
// lists continue in ParseVarDeclaration.cpp, struct and class bodies in
// ParseClass.cpp, enum bodies in ParseEnum.cpp.
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

#include "Core/Text/StringBuilder.h"

// The keyword "operator" of the script keyword table.
static constexpr int32_t Tok_Operator = 81;


// The built-in type tokens are tested as one range, so the token numbering must keep them together
// between Tok_Void and Tok_StringType. "~" and "this" are not covered; ParseDeclaration tests for
// them itself.
bool ScriptCompiler::StartsDeclaration(const Token& token)
{
    switch (token.kind) {
    case Tok_Ident: case Tok_Scope: case Tok_Class: case Tok_Struct: case Tok_Enum: case Tok_Auto:
        return true;
    default: return token.kind >= Tok_Void && token.kind <= Tok_StringType;
    }
}

// The void type that stands in the return slot of a constructor ("this")
// or a destructor ("~").
AstNode* ScriptCompiler::MakeLifetimeType(uint64_t bit)
{
    AstNode* type = NewTypeNode(AST_TYPE_VOID, CurrentPosition());
    type->scope = scalarMembers;
    type->nodeFlags |= kNodeResolved;
    type->modifiers |= bit;
    return type;
}

// Supplies the type that ParseDeclarator expects in front of a name, making up a void one where
// the source has none. Ownership of the type passes to ParseDeclarator.
AstNode* ScriptCompiler::ParseTypeLedDeclaration(uint64_t modifiers, int32_t depth)
{
    AstNode* type = nullptr;
    if (PeekKind() == Tok_This) {
        type = MakeLifetimeType(kModConstructor);
        Next();
    } else if (PeekKind() == Tok_Tilde) {
        // Unlike "this", the "~" is left in the stream, because ParseDeclarator recognises a
        // destructor by consuming it.
        type = MakeLifetimeType(kModDestructor);
    } else {
        type = ParseType(depth + 1, modifiers, true);
    }
    if (!type)
        return nullptr;
    type->modifiers |= modifiers;
    // For function pointer and delegate types a leading const is also recorded on their first
    // child.
    if (type->kind == AST_TYPE_FUNC_PTR || type->kind == AST_TYPE_DELEGATE)
        type->Child(0)->modifiers |= modifiers & kModConst;
    return ParseDeclarator(type, depth + 1);
}

// Returns a node the caller owns, or null after an error, when there is nothing left for the
// caller to free.
AstNode* ScriptCompiler::ParseDeclaration(uint64_t modifiers, int32_t depth)
{
    if (!CheckDepth(depth))
        return nullptr;
    int32_t kind = PeekKind();
    if (kind == Tok_Class || kind == Tok_Struct || kind == Tok_Enum) {
        SourcePosition position = PositionOf(Next());
        AstNode* node = nullptr;
        Array<Token>* attributes = nullptr;
        if (kind == Tok_Enum) {
            AstTypeEnum* enumeration = new AstTypeEnum(position);
            attributes = &enumeration->attributes;
            node = enumeration;
        } else {
            AstTypeStruct* type = kind == Tok_Class ? new AstTypeClass(position) : new AstTypeStruct(AST_STRUCT, position);
            attributes = &type->attributes;
            node = type;
        }
        node->scope = currentScope;
        node->modifiers = modifiers;
        *attributes = static_cast<Array<Token>&&>(pendingAttributes);
        // The attributes move to the node before its body is read. Otherwise the first function
        // inside would take them, since ParseFunction claims whatever is pending.
        pendingAttributes.Clear();
        bool parsed = kind == Tok_Enum ? ParseEnum(node, depth + 1) : ParseStructOrClass(node, depth + 1);
        // No delete here: ParseStructOrClass has already freed the node it failed on.
        if (!parsed)
            return nullptr;
        // On a struct or class the constructor bit marks a declaration
        // written in source.
        if (kind != Tok_Enum)
            node->modifiers |= kModConstructor;
        return node;
    }
    if (StartsDeclaration(*Peek()) || kind == Tok_Tilde || kind == Tok_This)
        return ParseTypeLedDeclaration(modifiers, depth);
    Expect(false, "unexpected token");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Declarators

struct OperatorToken {
    int32_t token;
    const char* text;
};

// The operators a struct may overload, by the token that names them ("[]"
// takes two tokens and is handled apart).
static const OperatorToken kOperatorTokens[] = {
    {Tok_Plus, "+"}, {Tok_PlusAssign, "+="}, {Tok_Increment, "++"}, {Tok_Minus, "-"}, {Tok_MinusAssign, "-="},
    {Tok_Decrement, "--"}, {Tok_Star, "*"}, {Tok_StarAssign, "*="}, {Tok_Slash, "/"}, {Tok_SlashAssign, "/="},
    {Tok_Percent, "%"}, {Tok_PercentAssign, "%="}, {Tok_Shl, "<<"}, {Tok_ShlAssign, "<<="}, {Tok_Shr, ">>"},
    {Tok_ShrAssign, ">>="}, {Tok_Amp, "&"}, {Tok_AmpAssign, "&="}, {Tok_Pipe, "|"}, {Tok_PipeAssign, "|="},
    {Tok_Caret, "^"}, {Tok_CaretAssign, "^="}, {Tok_Bang, "!"}, {Tok_Tilde, "~"}, {Tok_Assign, "="},
    {Tok_Eq, "=="}, {Tok_Neq, "!="}, {Tok_Lt, "<"}, {Tok_Leq, "<="}, {Tok_Gt, ">"}, {Tok_Geq, ">="},
};

// Null means the token names no operator that can be overloaded, which ParseOperatorName reports
// as an error.
static const char* OperatorText(int32_t token)
{
    for (const OperatorToken& entry : kOperatorTokens)
        if (entry.token == token)
            return entry.text;
    return nullptr;
}

static bool IsStructBody(const NamedScope* scope) { return scope->kind == Scope_Struct || scope->kind == Scope_Class; }

// After "operator": the name node of the operator, null after an error;
// *plainName is set when "[" without "]" turns the declarator back into a
// plain function name.
AstNode* ScriptCompiler::ParseOperatorName(int32_t depth, bool* plainName)
{
    *plainName = false;
    const Token* token = Peek();
    SourcePosition position = PositionOf(token);
    const char* text = nullptr;
    if (token->kind == Tok_OpenBracket) {
        // "operator" followed by "[" but not by "]" is read as an ordinary name; the caller then
        // drops its operator flag.
        if (PeekKind(1) != Tok_CloseBracket) {
            *plainName = true;
            return ParseQualifiedName(depth + 1);
        }
        // Takes the "[", so that the shared call below takes the "]". For a one-token operator
        // that call takes the operator itself.
        Next();
        text = "[]";
    } else {
        text = OperatorText(token->kind);
        if (!Expect(text != nullptr, "invalid operator"))
            return nullptr;
    }
    Next();
    // Classes are refused as well as global scope, since only Scope_Struct passes. The name node
    // is made after this check, so a failure has nothing to free.
    if (!ExpectPrevious(currentScope->kind == Scope_Struct, "operators only allowed inside structs"))
        return nullptr;
    AstNode* name = NewIdentifier(Intern(text, -1), position);
    name->modifiers |= kModOverloadedName;
    name->nodeFlags |= kNodeResolved;
    return name;
}

// The void type of a constructor or destructor in place of the type read.
static AstNode* MakeLifetimeReturn(ScriptCompiler& compiler, AstNode* type, uint64_t bit)
{
    // Keeps the modifiers read so far and frees the old type, so the caller must go on with the
    // returned node.
    AstNode* replacement = NewTypeNode(AST_TYPE_VOID, type->position);
    replacement->scope = compiler.scalarMembers;
    replacement->nodeFlags |= kNodeResolved;
    replacement->modifiers = type->modifiers | bit;
    delete type;
    return replacement;
}

// At global or namespace level "__init" and "__exit" get a running number,
// so that any number of module initialisers and finalisers coexist.
void ScriptCompiler::NumberModuleFunction(AstNode* name)
{
    // Methods named __init or __exit and qualified names are left as they are.
    if (name->kind != AST_IDENT || (currentScope->kind != Scope_Global && currentScope->kind != Scope_Namespace))
        return;
    AstText* text = static_cast<AstText*>(name);
    if (!(text->text == "__init") && !(text->text == "__exit"))
        return;
    StringBuilder numbered;
    // Both names draw on one counter: if it stands at 4, the next __init becomes "__init$5" and an
    // __exit after it "__exit$6". The change must come before RegisterFunction, where a second
    // plain __init would clash.
    numbered.AppendFormat("%s$%d", text->text.CStr(), int32_t(++*specialFunctionCounterInUse));
    text->text = Intern(numbered.ToString());
}

// Registers a parsed function in the current scope; false (function freed)
// on a clash.
bool ScriptCompiler::RegisterFunction(AstNode* function, bool isOperator, bool constructor)
{
    // A qualified name declares nothing in the current scope; BindOutOfClassMethods later looks up
    // the declaration it belongs to.
    AstNode* name = function->Child(1);
    if (name->kind == AST_OP_SCOPE_RES && !isOperator)
        return true;
    // Operators go into a list of their own without a clash check, so several with the same text
    // can stand side by side.
    if (isOperator) {
        currentScope->operators.Add(function);
        return true;
    }
    if (DeclareSymbol(static_cast<AstText*>(name)->text, function, constructor))
        return true;
    delete function;
    return false;
}

// The function after its declarator's name; "(" is the current token.
AstNode* ScriptCompiler::ParseFunctionDeclarator(AstNode* type, AstNode* name, bool constructor, bool destructor,
                                                bool isOperator, int32_t depth)
{
    // Looks one token past the "(" to make sure the parameter list is empty, then steps back,
    // because ParseFunction expects to consume the "(" itself.
    if (constructor || destructor) {
        Next();
        bool empty = Expect(PeekKind() == Tok_CloseParen, constructor ? "unexpected args for ctor" : "unexpected args for dtor");
        if (!empty || !StepBack(1)) {
            delete type;
            delete name;
            return nullptr;
        }
    }
    NumberModuleFunction(name);
    // ParseFunction takes over type and name, also when it fails, so neither may be freed after
    // this call.
    AstNode* function = ParseFunction(type, name, depth + 1);
    if (!function)
        return nullptr;
    // Tested after parsing because "static" may also follow the parameter list, where
    // ParseFunction collects it.
    if (isOperator && !ExpectPrevious((function->modifiers & kModStatic) != 0, "operators can only be static member functions")) {
        delete function;
        return nullptr;
    }
    // The two bits may have come in with the modifiers of the type; what the declarator itself
    // showed decides.
    function->modifiers &= ~(kModConstructor | kModDestructor);
    function->modifiers |= (constructor ? kModConstructor : 0) | (destructor ? kModDestructor : 0);
    // RegisterFunction has freed the function when it returns false.
    if (!RegisterFunction(function, isOperator, constructor))
        return nullptr;
    return function;
}

// Sorts out what follows the type: a constructor, a destructor, a ":=" variable, an operator, a
// function or a variable list. It owns the type from the first line on, so each error exit frees
// it, along with the name once there is one.
AstNode* ScriptCompiler::ParseDeclarator(AstNode* type, int32_t depth)
{
    if (!CheckDepth(depth)) {
        delete type;
        return nullptr;
    }
    // In "Foo() { }" Foo has been read as the type, so a "(" straight after the type means that it
    // was really a constructor's name.
    bool constructor = PeekKind() == Tok_OpenParen;
    bool destructor = SkipIf(Tok_Tilde);
    type->modifiers |= ParseModifiers(true);
    // The "~" may stand before or after the modifiers that follow the type, but not in both
    // places.
    if (PeekKind() == Tok_Tilde) {
        if (!Expect(!destructor, "unexpected token")) {
            delete type;
            return nullptr;
        }
        Next();
        destructor = true;
    }
    if (constructor) {
        // The type read from "Foo" is replaced by void, and the step back lets Foo be read a
        // second time, now as the name.
        type = MakeLifetimeReturn(*this, type, kModConstructor);
        if (!StepBack(1)) {
            delete type;
            return nullptr;
        }
    }
    // In "x := 5" x was read as the type. It becomes the name, and a new auto type takes its
    // modifiers. A name with children, such as one with several components, does not qualify.
    if (PeekKind() == Tok_ColonAssign && type->kind == AST_IDENT && type->ChildCount() == 0) {
        AstNode* automatic = NewTypeNode(AST_TYPE_AUTO, type->position);
        automatic->scope = stringMembers;
        automatic->modifiers = type->modifiers;
        type->modifiers = 0;
        type->nodeFlags |= kNodeResolved;
        return ParseVarDeclList(automatic, type, depth + 1, false, false);
    }
    bool isOperator = SkipIf(Tok_Operator);
    bool plainName = false;
    AstNode* name = isOperator ? ParseOperatorName(depth, &plainName) : ParseQualifiedName(depth + 1);
    isOperator = isOperator && !plainName;
    if (!name) {
        delete type;
        return nullptr;
    }
    // A plain declared name needs no lookup. A qualified one does, and operator names were marked
    // when they were made.
    if (!isOperator && name->kind != AST_OP_SCOPE_RES)
        name->nodeFlags |= kNodeResolved;
    if (!ExpectPrevious(!((constructor || destructor) && (type->modifiers & kModStatic)), "static ctor/dtor not supoorted")) {
        delete type;
        delete name;
        return nullptr;
    }
    // Foo becomes "~Foo", which is the text CheckMemberFunction compares and which keeps the
    // destructor's symbol apart from the constructor's. Qualified names are not changed.
    if (destructor && name->kind == AST_IDENT) {
        AstText* text = static_cast<AstText*>(name);
        StringBuilder full;
        full.AppendChar('~');
        full.Append(text->text.CStr());
        text->text = Intern(full.ToString());
    }
    // The "(" alone separates a function from a variable list, and it stays current for
    // ParseFunctionDeclarator.
    if (PeekKind() == Tok_OpenParen)
        return ParseFunctionDeclarator(type, name, constructor, destructor, isOperator, depth);
    if (isOperator) {
        ExpectPrevious(false, "operators can only be functions");
        delete type;
        delete name;
        return nullptr;
    }
    return ParseVarDeclList(type, name, depth + 1, false, false);
}

// ---------------------------------------------------------------------------
// Functions

// The text "__func" names while a body is read: the plain name, or for an
// out-of-class definition the enclosing namespaces and the name's
// components joined with "::".
static String FunctionNameText(ScriptCompiler& compiler, const AstNode* name)
{
    if (name->kind != AST_OP_SCOPE_RES)
        return static_cast<const AstText*>(name)->text;
    // Namespaces are met from the inside out and written in reverse: A::f defined in namespace N
    // gives "N::A::f".
    Array<String> namespaces;
    for (const NamedScope* scope = compiler.currentScope; scope; scope = scope->parent)
        if (scope->kind == Scope_Namespace)
            namespaces.Add(scope->name);
    StringBuilder text;
    for (int32_t i = namespaces.count - 1; i >= 0; i--) {
        text.Append(namespaces[i].CStr());
        text.Append("::");
    }
    bool first = true;
    for (const AstNode* component : name->children) {
        const AstText* part = dynamic_cast<const AstText*>(component);
        // Skips components that are not identifiers, such as the marker of a leading "::", so the
        // text does not start with a separator.
        if (!part || component->kind != AST_IDENT)
            continue;
        if (!first)
            text.Append("::");
        text.Append(part->text.CStr());
        first = false;
    }
    return compiler.Intern(text.ToString());
}

// "auto f() -> T": the trailing return type replaces the auto node.
static AstNode* ParseTrailingReturn(ScriptCompiler& compiler, AstNode* automatic, int32_t depth)
{
    AstNode* returned = compiler.ParseType(depth + 1, 0, true);
    if (!returned)
        return nullptr;
    // Modifiers written around "auto" carry over to the real type. The auto node is left for the
    // caller to delete.
    returned->modifiers |= automatic->modifiers;
    returned->scope = automatic->scope;
    return returned;
}

// Declares every parameter name in the function scope (the current one).
bool ScriptCompiler::DeclareParameters(AstNode* parameters)
{
    // Parameters without a name have one child and are passed over. A clash between two names
    // makes the function fail.
    for (AstNode* argument : parameters->children)
        if (argument && argument->kind == AST_ARG && argument->ChildCount() > 1 &&
            !DeclareSymbol(static_cast<AstText*>(argument->Child(1))->text, argument, false))
            return false;
    return true;
}

// Reads the body of a function that has one; "{" or "=>" is current.
AstNode* ScriptCompiler::ParseFunctionBodyOf(AstNode* returnType, AstNode* name, uint64_t modifiers, int32_t depth)
{
    // The text is set only while the body is read and cleared afterwards even if the body fails,
    // so it does not leak into later declarations.
    String text = FunctionNameText(*this, name);
    macroStream->SetFunctionName(text);
    AstNode* body = PeekKind() == Tok_FatArrow ? ParseArrowBody(depth + 1, returnType, text)
                                               : ParseFunctionBody(depth, (modifiers & kModState) != 0, text);
    macroStream->SetFunctionName(String());
    return body;
}

// Takes ownership of returnType and name and returns a function with the children return type,
// name, parameters and, if there is one, body, in that order. The "(" must be the current token.
// The scope made here holds the parameters, and the body's scope lies inside it.
AstNode* ScriptCompiler::ParseFunction(AstNode* returnType, AstNode* name, int32_t depth)
{
    NamedScope* previous = currentScope;
    // The access of the current class section travels on the return type until the function's own
    // bits are split off below.
    if (IsStructBody(previous))
        returnType->modifiers |= currentMemberModifiers;
    RefPtr<NamedScope> scope(new NamedScope(previous, Scope_Parameters));
    previous->children.Add(scope);
    AstFunc* function = new AstFunc(CurrentPosition());
    function->scope = scope.Get();
    scope->owner = function;
    // Built-in types keep the scope they came with; a named return type is looked up from the
    // function's own scope.
    if (!AstNode::IsBuiltinTypeKind(returnType->kind))
        returnType->scope = scope.Get();
    currentScope = scope.Get();
    AstNode* body = nullptr;
    uint64_t modifiers = 0;
    Next();
    AstNode* parameters = ParseParameterList(depth + 1);
    bool ok = parameters != nullptr;
    if (ok) {
        function->position = parameters->position;
        modifiers = ParseModifiers(false);
        // Only "auto" may be followed by "->". The auto node is deleted once the new type has been
        // read; after an error it stays in returnType and is freed with the function.
        if (returnType->kind == AST_TYPE_AUTO && SkipIf(Tok_Arrow)) {
            AstNode* returned = ParseTrailingReturn(*this, returnType, depth);
            ok = returned != nullptr;
            if (ok) {
                delete returnType;
                returnType = returned;
            }
        }
    }
    if (ok) {
        // Modifiers written before the type land on the type node. Those that concern the function
        // move over to it, and the type retains just the bits in kReturnTypeKeeps.
        modifiers |= returnType->modifiers & kFunctionBits;
        returnType->modifiers &= kReturnTypeKeeps;
        // A native function must end in ";" in any scope. Otherwise ";" is accepted only inside a
        // struct or class, where the body can come from a definition outside; elsewhere a body is
        // required.
        if (modifiers & kModNative)
            ok = ExpectPrevious(Next()->kind == Tok_Semicolon, "expected `;'");
        else if (!(IsStructBody(previous) && SkipIf(Tok_Semicolon))) {
            // Parameter names are declared only when a body follows. For a method declared with
            // ";" RebindParameters enters the definition's names when its body is bound.
            ok = Expect(PeekKind() == Tok_OpenBrace || PeekKind() == Tok_FatArrow, "expected `{' or `=>'") &&
                 DeclareParameters(parameters);
            body = ok ? ParseFunctionBodyOf(returnType, name, modifiers, depth) : nullptr;
            ok = body != nullptr;
        }
    }
    currentScope = previous;
    // The children are attached before the error check, so deleting the function on failure also
    // disposes of the type, name and parameters.
    function->AddChild(returnType);
    function->AddChild(name);
    if (parameters)
        function->AddChild(parameters);
    if (!ok) {
        delete function;
        return nullptr;
    }
    for (const Token& token : pendingAttributes)
        if (token.kind == Tok_Ident && token.TextEquals("deprecated"))
            modifiers |= kModDeprecated;
    function->attributes = static_cast<Array<Token>&&>(pendingAttributes);
    // Emptied so that the next declaration does not inherit these attributes.
    pendingAttributes.Clear();
    function->modifiers |= modifiers;
    if (body) {
        function->AddChild(body);
        // ParseArrowBody leaves the body node as the scope's owner; in a finished function the
        // owner is the function.
        body->scope->owner = function;
    }
    return function;
}

// Builds the same kind of body as braces would: "int f() => 5;" gets a body holding one return
// statement for 5.
AstNode* ScriptCompiler::ParseArrowBody(int32_t depth, AstNode* returnType, const String& functionName)
{
    if (!CheckDepth(depth))
        return nullptr;
    SourcePosition position = PositionOf(Next());
    NamedScope* previous = currentScope;
    RefPtr<NamedScope> scope(new NamedScope(previous, Scope_FunctionBody));
    previous->children.Add(scope);
    scope->name = Intern(functionName);
    currentScope = scope.Get();
    AstFuncBody* body = new AstFuncBody(position);
    body->scope = scope.Get();
    scope->owner = body;
    AstNode* content = nullptr;
    // With a void return type, which constructors and destructors have too, the part after "=>" is
    // a statement. With other types, auto included, it is a value to return.
    if (returnType->kind == AST_TYPE_VOID) {
        content = ParseStatement(depth + 1);
    } else {
        content = new AstReturnValue(AST_RETURN_VALUE, CurrentPosition());
        content->scope = currentScope;
        if (!ParseReturnValue(depth + 1, content)) {
            delete content;
            content = nullptr;
        }
    }
    // Restored ahead of the error check, so that both exits leave the caller's scope current.
    currentScope = previous;
    if (!content) {
        delete body;
        return nullptr;
    }
    body->AddChild(content);
    return body;
}


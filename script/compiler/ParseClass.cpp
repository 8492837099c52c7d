// Struct and class declarations after their keyword: the header (alignment,
// modifiers, name with template parameters, base clause, brace-less form)
// and the body (access sections, "ignores" lists, "default" blocks, member
// declarations), then the synthesised default constructor. ParseDeclaration
// made the node and took the keyword; what the declaration means (layout,
// virtual tables) belongs to the node classes in ClassNodes.cpp and
// ClassLayout.cpp.
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstFunc.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"

#include <cstring>

// Turns the tokens after a struct or class keyword into children of a node the caller made: the
// name first, the base second, then template aliases and members in source order.
// ParseStructOrClass drives the work: ParseHeader opens the class scope and leaves it current,
// ParseBodyItem takes one item per call until it reports the end or an error, and
// SynthesiseConstructor may then add a constructor. BodyState carries what the items found to that
// last step. The steps share the compiler's current scope, access modifiers and self name, which
// ParseStructOrClass saves and puts back on success and failure alike.
static constexpr int32_t Tok_Default = 70;
static constexpr int32_t Tok_Ignores = 151;
static constexpr int32_t Tok_EndClass = 152;

static bool IsClassLevel(const NamedScope* scope) { return scope->kind == Scope_Struct || scope->kind == Scope_Class; }

static bool HasAttribute(const Array<Token>& attributes, const char* word)
{
    for (const Token& token : attributes)
        if (token.kind == Tok_Ident && token.TextEquals(word))
            return true;
    return false;
}

// The implicit base of a class without ":": ::object, or for a state class
// the nearest enclosing class, qualified by the class and namespace scopes
// around it (::N::Outer).
static AstNode* ImplicitBase(ScriptCompiler& compiler, bool stateClass, const SourcePosition& position)
{
    AstNode* scoped = new AstText(AST_OP_SCOPE_RES, String(), position);
    scoped->scope = compiler.currentScope;
    // The AST_NONE component in first place stands for the leading "::", so the name is looked up
    // from the global scope and not from the scope around the class.
    AstNode* marker = scoped->AddChild(compiler.NewNode(AST_NONE, position));
    marker->nodeFlags |= kNodeResolved;
    NamedScope* owner = nullptr;
    // The walk passes over structs, since it accepts Scope_Class alone. A state class with no
    // class around it leaves owner null and gets ::object like any other class.
    if (stateClass)
        for (NamedScope* scope = compiler.currentScope; scope && !owner; scope = scope->parent)
            if (scope->kind == Scope_Class)
                owner = scope;
    if (!owner) {
        scoped->AddChild(compiler.NewIdentifier(compiler.Intern("object", -1), position));
        return scoped;
    }
    // The path is collected from the inside out and then added back to front: for Outer in
    // namespace N it holds Outer, N and gives ::N::Outer. Scopes of other kinds, such as the
    // global one, add no component.
    Array<NamedScope*> path;
    for (NamedScope* scope = owner; scope; scope = scope->parent)
        if (scope->kind == Scope_Namespace || IsClassLevel(scope))
            path.Add(scope);
    for (int32_t i = path.count - 1; i >= 0; i--)
        scoped->AddChild(compiler.NewIdentifier(path[i]->name, position));
    return scoped;
}

// The base clause: ":" and a qualified name, none for structs and
// intrinsic classes, else the implicit base.
static AstNode* ParseBaseClause(ScriptCompiler& compiler, AstNode* node, int32_t depth)
{
    SourcePosition position = compiler.CurrentPosition();
    AstNode* base = nullptr;
    if (compiler.SkipIf(Tok_Colon)) {
        base = compiler.NewNode(AST_BASE, position);
        base->modifiers = compiler.ParseModifiers(false);
        AstNode* name = compiler.ParseQualifiedName(depth + 1);
        // The name is not yet a child of anything, so only the base node has to be freed here; the
        // class node stays with ParseStructOrClass.
        if (!name) {
            delete base;
            return nullptr;
        }
        base->AddChild(name);
    } else if (node->kind == AST_STRUCT || (node->modifiers & kModIntrinsic)) {
        // "No base" needs a node of its own, because null means an error to ParseHeader, and
        // because the base must fill the second child slot before aliases and members follow.
        base = compiler.NewNode(AST_BASE_NONE, position);
        base->nodeFlags |= kNodeResolved;
    } else {
        base = compiler.NewNode(AST_BASE, position);
        base->AddChild(ImplicitBase(compiler, (node->modifiers & kModState) != 0, position));
    }
    base->nodeFlags |= kNodeGenerated;
    return base;
}

// One typedef per template parameter standing for the argument; a base
// name component spelled like the parameter resolves in the class scope.
static bool DeclareTemplateParameters(ScriptCompiler& compiler, AstTypeStruct* node, AstNode* name, AstNode* base)
{
    // Stays null for AST_BASE_NONE, in which case there are no name components to redirect.
    AstNode* baseName = base->kind == AST_BASE && base->ChildCount() > 0 ? base->Child(0) : nullptr;
    for (AstNode* parameter : name->children) {
        const String& text = static_cast<AstText*>(parameter)->text;
        AstNode* alias = new AstTypedef(parameter->position);
        alias->scope = compiler.currentScope;
        // The alias starts out as void, already marked resolved, and is recorded with its
        // parameter's name in templateParameters below.
        AstNode* placeholder = alias->AddChild(NewTypeNode(AST_TYPE_VOID, parameter->position));
        placeholder->nodeFlags |= kNodeResolved;
        placeholder->scope = compiler.scalarMembers;
        alias->AddChild(compiler.NewIdentifier(text, parameter->position))->nodeFlags |= kNodeResolved;
        alias->nodeFlags |= kNodeGenerated;
        if (baseName)
            for (AstNode* component : baseName->children)
                if (component && component->kind == AST_IDENT && static_cast<AstText*>(component)->text == text) {
                    // In "class D<T> : B::T" the component T would otherwise keep the scope
                    // outside the class, where the alias just made is not declared. The search
                    // stops at the first component that matches.
                    component->scope = compiler.currentScope;
                    break;
                }
        // The class node takes the alias before its name is declared, so a clash leaves nothing to
        // free here: the alias goes with the node.
        node->AddChild(alias);
        node->templateParameters.Add(AstTypeStruct::TemplateParameter{text, alias});
        if (!compiler.DeclareSymbol(text, alias, false))
            return false;
    }
    return true;
}

// The header up to the opened scope; false after an error.
static bool ParseHeader(ScriptCompiler& compiler, AstTypeStruct* node, int32_t depth, bool* braceless)
{
    // "alignas" has no token kind of its own here; it arrives as an identifier and is told apart
    // by its text.
    if (compiler.PeekKind() == Tok_Ident && compiler.Peek()->TextEquals("alignas")) {
        compiler.Next();
        node->alignment = compiler.ParseExpression(depth + 1);
        if (!node->alignment)
            return false;
        // The expression hangs on the alignment field and not in the child list, so the name
        // remains Child(0), which later steps read.
        node->alignment->parent = nullptr;
    }
    // Added to the bits ParseDeclaration stored from in front of the keyword, so modifiers may
    // stand on either side of it.
    node->modifiers |= compiler.ParseModifiers(false);
    AstNode* name = compiler.ParseTemplateParams(depth + 1);
    if (!name)
        return false;
    name->nodeFlags |= kNodeResolved;
    if (name->ChildCount() > 0)
        node->modifiers |= kModTemplate;
    node->AddChild(name);
    // Set ahead of the base clause, so the new name is already in force while the base is read.
    // ParseStructOrClass restores the outer name afterwards.
    compiler.SetSelfClassName(static_cast<AstText*>(name)->text);
    AstNode* base = ParseBaseClause(compiler, node, depth);
    if (!base)
        return false;
    node->AddChild(base);
    if (compiler.SkipIf(Tok_Semicolon)) {
        *braceless = true;
        // The queued "}" ends the body if no "endclass" arrives first. CloseBraceless undoes these
        // steps: it drops the token, leaves the macro scope and lowers the count. Only classes are
        // counted, so a brace-less struct does not by itself allow an "endclass".
        compiler.macroStream->EnterScope();
        compiler.QueueToken(Tok_CloseBrace, "}");
        if (node->kind == AST_CLASS)
            compiler.openClassCount++;
    } else if (!compiler.ExpectPrevious(compiler.Next()->kind == Tok_OpenBrace, "expected `{`")) {
        return false;
    }
    // The scope opens after the base clause, so names in the alignment and the base are read in
    // the surrounding scope. From here the class scope stays current until ParseStructOrClass
    // restores the old one.
    NamedScope* scope = compiler.DeclareNamedScope(static_cast<AstText*>(name)->text);
    if (!scope)
        return false;
    scope->owner = node;
    scope->kind = node->kind == AST_CLASS ? Scope_Class : Scope_Struct;
    scope->selfName = scope->name;
    node->ownScope = scope;
    compiler.currentScope = scope;
    return DeclareTemplateParameters(compiler, node, name, base);
}

// The checks and marks of a member function declared in the body.
static bool CheckMemberFunction(ScriptCompiler& compiler, AstTypeStruct* node, AstNode* function, bool* constructor)
{
    const String& className = static_cast<AstText*>(node->Child(0))->text;
    AstNode* returnType = function->Child(0);
    AstNode* name = function->Child(1);
    // A name that is not a plain identifier becomes the empty text, which then fails both the
    // constructor and the destructor comparison below.
    const char* text = name->kind == AST_IDENT ? static_cast<AstText*>(name)->text.CStr() : "";
    bool isConstructor = (function->modifiers & kModConstructor) != 0;
    bool isDestructor = (function->modifiers & kModDestructor) != 0;
    if ((isConstructor || isDestructor) &&
        !compiler.ExpectPrevious(returnType->kind == AST_TYPE_VOID, "invalid ctor/dtor return type"))
        return false;
    if (isConstructor && !compiler.ExpectPrevious(strcmp(text, className.CStr()) == 0, "invalid constructor name"))
        return false;
    // The test for '~' comes first, so text + 1 is not read past the end of an empty name. For
    // class Foo the name must be "~Foo", the form ParseDeclarator builds.
    if (isDestructor &&
        !compiler.ExpectPrevious(text[0] == '~' && strcmp(text + 1, className.CStr()) == 0, "invalid destructor name"))
        return false;
    if (!(function->modifiers & kModStatic)) {
        function->modifiers |= kModMethod;
        // Class methods are virtual unless marked final, and a destructor is virtual even then.
        // Struct methods get the method bit alone.
        if (node->kind == AST_CLASS && (!(function->modifiers & kModFinal) || isDestructor))
            function->modifiers |= kModVirtual;
    }
    if (isConstructor)
        *constructor = true;
    return true;
}

// A "default" block: one statement run by the default constructor.
static AstNode* ParseDefaultBlock(ScriptCompiler& compiler, int32_t depth)
{
    AstNode* block = new AstBlockHolder(AST_DEFAULT_INIT, compiler.PositionOf(compiler.Next()));
    block->scope = compiler.currentScope;
    block->nodeFlags |= kNodeGenerated;
    AstNode* statement = compiler.ParseStatement(depth + 1);
    if (!statement) {
        delete block;
        return nullptr;
    }
    block->AddChild(statement);
    compiler.SkipIf(Tok_Semicolon);
    return block;
}

// A member initialiser of a non-static, non-constexpr list asks for a
// default constructor.
static bool NeedsInitialisation(const AstNode* list)
{
    // Child 0 of the list is the type and the variables follow it; a variable with more than one
    // child has an initialiser. In "int a, b = 2;" a has none and b answers true.
    if (list->kind != AST_VAR_DECL_LIST || list->Child(0)->modifiers & (kModStatic | kModConstexpr))
        return false;
    for (int32_t i = 1; i < list->ChildCount(); i++)
        if (list->Child(i)->ChildCount() > 1)
            return true;
    return false;
}

// "ignores a, b;": names appended to the class's list.
static void ParseIgnores(ScriptCompiler& compiler, AstTypeClass* node)
{
    compiler.Next();
    for (;;) {
        const Token* token = compiler.Next();
        if (token->kind == Tok_Ident) {
            // The comma is optional, so "ignores a b;" gives the same list as "ignores a, b;".
            node->ignores.Add(compiler.Intern(token->text, token->textLength));
            compiler.SkipIf(Tok_Comma);
            continue;
        }
        // A token that is neither a name nor ";" ends the list without an error and is put back,
        // to be read as the next body item.
        if (token->kind != Tok_Semicolon)
            compiler.StepBack(1);
        return;
    }
}

// Filled in while header and body are parsed and read by ParseStructOrClass afterwards.
// needsDefault comes from "default" blocks and member initialisers, and hasConstructor overrules
// it.
struct BodyState {
    bool braceless;
    bool needsDefault;
    bool hasConstructor;
    bool closedByEndclass;
};

// One member declaration; false after an error.
static bool ParseMember(ScriptCompiler& compiler, AstTypeStruct* node, BodyState& state, int32_t depth)
{
    uint64_t modifiers = compiler.ParseModifiers(false);
    AstNode* member = compiler.ParseDeclaration(modifiers, depth + 1);
    if (!member)
        return false;
    // The member is not yet a child of the class, so a failed check has to free it here.
    if (member->kind == AST_FUNC && !CheckMemberFunction(compiler, node, member, &state.hasConstructor)) {
        delete member;
        return false;
    }
    if (member->kind == AST_VAR_DECL_LIST) {
        AstNode* type = member->Child(0);
        // A member variable is not a local, whatever the type's modifiers say, and it takes over
        // the no-bounds setting of its class.
        type->modifiers = (type->modifiers & ~kModLocal) | (node->modifiers & kModNoBounds);
        if (NeedsInitialisation(member))
            state.needsDefault = true;
    }
    node->AddChild(member);
    return true;
}

// The end of a brace-less class at "endclass"; false with "no class open".
static bool CloseBraceless(ScriptCompiler& compiler)
{
    if (compiler.openClassCount < 1) {
        compiler.Next();
        return compiler.ExpectPrevious(false, "no class open");
    }
    compiler.openClassCount--;
    // The queued "}" must go before "endclass" is consumed; left in place it would later close a
    // body that encloses this one.
    compiler.DropQueuedToken();
    compiler.Next();
    compiler.SkipIf(Tok_Semicolon);
    compiler.macroStream->LeaveScope();
    return true;
}

// One item of the body; *done is set at its end.
static bool ParseBodyItem(ScriptCompiler& compiler, AstTypeStruct* node, BodyState& state, int32_t depth, bool* done)
{
    int32_t kind = compiler.PeekKind();
    switch (kind) {
    case Tok_OpenBracket: return compiler.ParseAttributeList();
    case Tok_Hash: return compiler.ParseLineDirective(compiler.Next()->line);
    case Tok_EndClass:
        *done = true;
        state.closedByEndclass = true;
        return CloseBraceless(compiler);
    case Tok_Semicolon: compiler.Next(); return true;
    // Reached both by a brace in the source and by the one ParseHeader queues for a brace-less
    // class.
    case Tok_CloseBrace: compiler.Next(); *done = true; return true;
    case Tok_Typedef: case Tok_Using: case Tok_StaticAssert: {
        AstNode* item = kind == Tok_Typedef ? compiler.ParseTypedef(depth + 1)
                        : kind == Tok_Using ? compiler.ParseUsing(depth + 1)
                                            : compiler.ParseStaticAssert(depth + 1);
        return item && node->AddChild(item);
    }
    case Tok_Default: {
        AstNode* block = ParseDefaultBlock(compiler, depth);
        state.needsDefault = true;
        return block && node->AddChild(block);
    }
    case Tok_Public: case Tok_Protected: case Tok_Private:
        // Only "private:" with its colon opens a section. In "private int x;" the word is a
        // modifier of that one member and is left for ParseMember to read.
        if (compiler.PeekKind(1) == Tok_Colon) {
            compiler.Next();
            compiler.Next();
            // Applies until the next section: ParseFunction adds it to return types, and
            // ParseStructOrClass to nested classes.
            compiler.currentMemberModifiers = kind == Tok_Public ? 0 : kind == Tok_Protected ? kModProtected : kModPrivate;
            return true;
        }
        break;
    default:
        if (kind == Tok_Ignores && node->kind == AST_CLASS) {
            ParseIgnores(compiler, static_cast<AstTypeClass*>(node));
            return true;
        }
        break;
    }
    return ParseMember(compiler, node, state, depth);
}

// The default constructor a class gets when it needs one and declares none.
static void SynthesiseConstructor(ScriptCompiler& compiler, AstTypeStruct* node)
{
    // Relies on the class scope still being current, so it has to run before ParseStructOrClass
    // restores the outer scope.
    NamedScope* classScope = compiler.currentScope;
    RefPtr<NamedScope> parameters(new NamedScope(classScope, Scope_Parameters));
    // The class scope's list holds the reference that keeps the new scope alive once the local
    // RefPtr ends; the function has a plain pointer to it.
    classScope->children.Add(parameters);
    classScope->hasConstructor = true;
    AstFunc* function = new AstFunc(node->position);
    function->scope = parameters.Get();
    parameters->owner = function;
    parameters->ownerFunction = function;
    // The children must come in the order ParseFunction uses: return type, name, parameters, body.
    // Each is marked resolved, as there is no source name left to look up.
    AstNode* returnType = function->AddChild(NewTypeNode(AST_TYPE_VOID, node->position));
    returnType->scope = compiler.scalarMembers;
    returnType->nodeFlags |= kNodeResolved;
    AstNode* name = function->AddChild(new AstText(AST_IDENT, static_cast<AstText*>(node->Child(0))->text, node->position));
    name->scope = parameters.Get();
    name->nodeFlags |= kNodeResolved;
    AstNode* arguments = function->AddChild(new AstNode(AST_ARG_LIST, node->position));
    arguments->scope = parameters.Get();
    arguments->nodeFlags |= kNodeResolved;
    RefPtr<NamedScope> bodyScope(new NamedScope(parameters.Get(), Scope_FunctionBody));
    parameters->children.Add(bodyScope);
    bodyScope->name = static_cast<AstText*>(name)->text;
    // The body starts without statements; "default" blocks and initialised members remain children
    // of the class node.
    AstFuncBody* body = new AstFuncBody(node->position);
    body->nodeFlags |= kNodeResolved;
    body->scope = bodyScope.Get();
    bodyScope->owner = function;
    function->AddChild(body);
    // This function does not pass through CheckMemberFunction, so the bits that a written
    // constructor gets on the way are set by hand.
    function->modifiers |= kModConstructor | kModMethod;
    node->AddChild(function);
}

// Owns the node on failure: it is deleted here, and the caller must not touch it after a false
// result.
bool ScriptCompiler::ParseStructOrClass(AstNode* declared, int32_t depth)
{
    AstTypeStruct* node = static_cast<AstTypeStruct*>(declared);
    bool replacing = HasAttribute(node->attributes, "replace_class");
    // A nested class takes the access of the section it stands in. This must happen before the
    // modifiers are reset for its own body.
    if (IsClassLevel(currentScope))
        node->modifiers |= currentMemberModifiers;
    uint64_t savedMembers = currentMemberModifiers;
    NamedScope* savedScope = currentScope;
    String savedSelf = selfClassName;
    BodyState state = {false, false, false, false};
    bool ok = CheckDepth(depth) && ParseHeader(*this, node, depth, &state.braceless);
    // The body starts out public, whatever section the class itself was declared in.
    currentMemberModifiers = 0;
    for (bool done = false; ok && !done;)
        ok = ParseBodyItem(*this, node, state, depth, &done);
    if (ok) {
        // Listed only after the whole body has parsed, so a node deleted below does not end up in
        // the list.
        if (replacing)
            replaceClasses.Add(node);
        if (state.needsDefault && !state.hasConstructor)
            SynthesiseConstructor(*this, node);
    }
    // A brace-less class closed by the end of the source is no longer open.
    if (ok && state.braceless && node->kind == AST_CLASS && !state.closedByEndclass && openClassCount > 0)
        openClassCount--;
    currentMemberModifiers = savedMembers;
    currentScope = savedScope;
    SetSelfClassName(savedSelf);
    if (!ok)
        delete node;
    return ok;
}

// Use this and not a plain assignment to selfClassName, as the macro stream holds the name too.
// The stream may be absent.
void ScriptCompiler::SetSelfClassName(const String& name)
{
    selfClassName = name;
    if (macroStream.Get())
        macroStream->SetSelfName(name);
}

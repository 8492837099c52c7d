// The function node's fields, names and checks: parameter counts, the names
// the function table and messages use, the check phase (latent, const and
// state rules, the function type, constructor prologues, unreferenced
// parameters), the match of call arguments for type-method lookup and the
// override check. Code generation lives in FunctionCode.cpp.
#include "script/compiler/AstFunc.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"

void* AstFunc::operator new(size_t size)
{
    // The pool is built at the first allocation. Its cells are sized for AstFunc itself, while
    // PoolNew is also given the size asked for, which is larger for a derived class with fields of
    // its own.
    static Pool pool("AstFunc", sizeof(AstFunc), 256, 8, 0);
    return PoolNew(pool, size);
}

AstNode* AstFunc::Clone() const
{
    AstNode* fresh = new AstFunc();
    CopyTo(fresh);
    return fresh;
}

// Children are cloned deeply through CopyBaseTo. fresh must really be an AstFunc, as the cast is
// unchecked. codePosition, checkedModifiers and latentLabelCount are not copied, so a clone starts
// without a code entry or checked modifiers.
void AstFunc::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    AstFunc* copy = static_cast<AstFunc*>(fresh);
    copy->attributes = attributes;
    copy->virtualSlot = virtualSlot;
    copy->overridden = overridden;
    copy->callFixups = callFixups;
    copy->functionType = functionType;
}

// ---------------------------------------------------------------------------
// Parameter counts

bool AstFunc::HasEllipsis(const AstNode* argList)
{
    // An ellipsis counts in the last place alone. A null list, an empty one or a null last child
    // gives false.
    int32_t count = argList ? argList->ChildCount() : 0;
    return count > 0 && argList->Child(count - 1) && argList->Child(count - 1)->kind == AST_ARG_ELLIPSIS;
}

int32_t AstFunc::ParamCount(const AstNode* argList, bool all)
{
    if (argList == nullptr)
        return 0;
    // For `(int a, int b = 2, ...)` the list has three children. The ellipsis comes off first and
    // leaves 2, the answer for all; the loop below then drops b and gives 1 as the required count.
    int32_t count = argList->ChildCount() - (HasEllipsis(argList) ? 1 : 0);
    if (count == 1 && argList->Child(0)->kind == AST_TYPE_VOID)
        return 0;
    if (all)
        return count;
    // A parameter with a default value has a third child.
    while (count > 0 && argList->Child(count - 1)->ChildCount() > 2)
        count--;
    // The walk stops at the last parameter without a default, so a default further left still
    // counts as required: `(int a = 1, int b)` gives 2.
    return count;
}

// ---------------------------------------------------------------------------
// Names

bool AstFunc::ReturnsValue() const
{
    const AstNode* returned = ReturnType();
    return returned && returned->kind != AST_TYPE_VOID;
}

String AstFunc::PlainName() const
{
    // An out-of-class name such as `A::f` is a scope resolution whose last child is the plain
    // name. A missing name, or one that is no text node, ends as an empty string because the cast
    // gives null.
    const AstNode* name = NameNode();
    if (name && name->kind == AST_OP_SCOPE_RES && name->ChildCount() > 0)
        name = name->Child(name->ChildCount() - 1);
    const AstText* text = dynamic_cast<const AstText*>(name);
    return text ? text->text : String();
}

String AstFunc::QualifiedName() const
{
    StringBuilder out;
    // The function's own scope holds its parameters; the declaring scope
    // is its parent.
    const NamedScope* declaring = scope ? scope->parent : nullptr;
    if (declaring)
        declaring->WriteQualifiedName(out);
    // The "::" follows a non-empty prefix only, so a function whose declaring scope writes nothing
    // keeps its bare name: "f", against "A::f" for a member of A.
    String plain = PlainName();
    if (out.Length() > 0)
        out.Append("::");
    out.Append(plain.CStr());
    return out.ToString();
}

String AstFunc::TableName(CompileContext& context)
{
    StringBuilder out;
    out.Append(QualifiedName().CStr());
    // The constructor mark is tested first, so a constructor gets "$ctor" and no signature even
    // when its name is marked overloaded.
    if (modifiers & kModConstructor) {
        out.Append("$ctor");
    } else if (NameNode() && (NameNode()->modifiers & kModOverloadedName)) {
        TypeRef type;
        // Asking for the type makes and caches it when there is none yet, which is why this method
        // cannot be const.
        GetType(type, context);
        out.Append(" ");
        out.Append(type.type ? type.type->name.CStr() : "");
    }
    return out.ToString();
}

// ---------------------------------------------------------------------------
// Types

TypeRef* AstFunc::GetType(TypeRef& out, CompileContext& context)
{
    // Made on first demand and kept, so the type can be asked for before the check phase. Once it
    // is cached, a change of return type, parameters or modifiers is not seen until functionType
    // is cleared, as Check does. A static method gets no kTypeMethod, since IsMethod excludes it.
    if (!functionType.type) {
        DataType* made = MakeFunctionType(nullptr, context, ReturnType(), ParameterList(), false);
        functionType = TypeRef(made, IsMethod() ? kTypeMethod : 0);
    }
    out = functionType;
    return &out;
}

AstNode* AstFunc::GetTypeNode()
{
    AstNode* returned = ReturnType();
    return returned ? returned->GetTypeNode() : nullptr;
}

bool IsResultName(const AstNode* node)
{
    if (!node || node->kind != AST_IDENT || !node->target || node->target->kind != AST_FUNC)
        return false;
    // The empty text tells the result name from an ordinary mention of the function, such as the
    // `f` of a recursive call, which is bound to a function node too but has text.
    const AstText* text = dynamic_cast<const AstText*>(node);
    return text && text->text.Length() == 0;
}

AstFunc* EnclosingFunction(const AstNode* node)
{
    // The search starts at the parent, so a function node asked about itself gives the function
    // around it, or null.
    for (const AstNode* at = node ? node->parent : nullptr; at; at = at->parent)
        if (at->kind == AST_FUNC)
            return dynamic_cast<AstFunc*>(const_cast<AstNode*>(at));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Resolution

int32_t AstFunc::Resolve(CompileContext& context)
{
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve function node");
        return Resolve_Error;
    }
    // A constructor's body knows the constructor as its declaring node.
    if ((modifiers & kModConstructor) && Body() && Body()->scope)
        Body()->scope->ownerFunction = this;
    // An empty body has nothing left to bind.
    if (Body() && Body()->ChildCount() == 0)
        Body()->nodeFlags |= kNodeResolved;
    // The base class calls ResolveSelf again before it visits the children, so an overriding
    // ResolveSelf runs twice in one pass and must bear that.
    return AstNode::Resolve(context);
}

// ---------------------------------------------------------------------------
// Check phase

static bool CheckQualifiers(AstFunc* function, CompileContext& context)
{
    // The order of the tests decides the message: a free function marked both static and const
    // gets the text about mutual exclusion, not the one about methods.
    uint64_t modifiers = function->modifiers;
    bool method = (modifiers & kModMethod) != 0;
    if (modifiers & kModLatent) {
        if (!method || (modifiers & kModStatic))
            return context.Error(function, "latent function must be non-static method");
        // The test reads the kind of the return node itself, so the bool keyword by value is what
        // passes; `bool&` is refused through its reference mark.
        const AstNode* returned = function->ReturnType();
        if (!returned || returned->kind != AST_TYPE_BOOL || (returned->modifiers & kModReference))
            return context.Error(function, "latent functions must return bool");
    }
    if ((modifiers & kModStatic) && (modifiers & kModConst))
        return context.Error(function, "static and const funcs are mutually exclusive");
    if ((modifiers & kModConst) && !method)
        return context.Error(function, "only methods can be marked as const");
    return true;
}

// Gives the node whose children are the members of the function's class, or null when the function
// is not declared at class level. The scope decides whether there is a class; the parent chain
// then finds its node.
static AstNode* ClassBodyOf(AstFunc* function)
{
    NamedScope* declaring = function->scope ? function->scope->parent : nullptr;
    if (!declaring || !declaring->IsClassLevel())
        return nullptr;
    for (AstNode* at = function->parent; at; at = at->parent)
        if (at->kind == AST_STRUCT || at->kind == AST_CLASS)
            return at;
    return function->parent;
}

// A member statement scoped to the class (or a scope right under it) moves
// into the constructor's body scope.
static void Rescope(AstNode* statement, NamedScope* classScope, NamedScope* bodyScope)
{
    // The walk covers the statement itself and the nodes nested in it. Scopes two or more levels
    // below the class stay as they are, and so do parameter scopes right under it.
    AstIterator walk(statement);
    while (AstNode* node = walk.Next())
        if (node->scope == classScope || (node->scope && node->scope->parent == classScope && node->scope != bodyScope &&
                                          node->scope->kind != Scope_Parameters))
            node->scope = bodyScope;
}

// Member initialisers and `default` blocks of the class run first in every
// constructor, in member order, through a prologue at the body's start.
static void BuildConstructorPrologue(AstFunc* function, CompileContext& context)
{
    AstNode* body = function->Body();
    AstNode* classBody = ClassBodyOf(function);
    if (!body || !classBody)
        return;
    // An AST_NONE node marked kModConstructor in first place is the sign of an existing prologue.
    // Without this test a second Check of the same constructor would insert another one.
    if (body->ChildCount() > 0 && body->Child(0) && body->Child(0)->kind == AST_NONE &&
        (body->Child(0)->modifiers & kModConstructor))
        return;
    AstNode* prologue = new AstNode(AST_NONE, body->position);
    // Set by hand because the node is made in the check phase; IsSubtreeResolved over the body
    // would otherwise answer false.
    prologue->nodeFlags |= kNodeResolved;
    prologue->modifiers |= kModConstructor;
    prologue->scope = body->scope;
    // AddChild makes room at the end and sets the parent, then the loop shifts the rest right:
    // [s0, s1, P] becomes [s0, s0, s1], and P goes into place 0. The shifted children get new
    // indexes because ReplaceChild tries indexInParent first.
    body->AddChild(prologue);
    for (int32_t i = body->ChildCount() - 1; i > 0; i--) {
        body->children[i] = body->children[i - 1];
        if (body->children[i])
            body->children[i]->indexInParent = i;
    }
    body->children[0] = prologue;
    prologue->indexInParent = 0;
    NamedScope* classScope = function->scope ? function->scope->parent : nullptr;
    for (AstNode* member : classBody->children) {
        if (!member)
            continue;
        if (member->kind == AST_DEFAULT_INIT) {
            // The holder's statement moves whole: an expression statement
            // keeps its wrapper, so its value is discarded.
            AstNode* block = member;
            while (block->ChildCount() > 0) {
                AstNode* statement = block->Child(0);
                // The statement must leave the block before it joins the prologue: parents delete
                // their children, so a node in two lists would be deleted twice. Removing the slot
                // brings the next statement to index 0, which lets the loop end. A null slot is
                // found by the scan in ReplaceChild and removed too.
                block->ReplaceChild(statement, nullptr);
                if (!statement)
                    continue;
                Rescope(statement, classScope, body->scope);
                prologue->AddChild(statement);
            }
            continue;
        }
        if (member->kind != AST_VAR_DECL_LIST)
            continue;
        for (int32_t i = 1; i < member->ChildCount(); i++) {
            AstNode* declaration = member->Child(i);
            if (!declaration || declaration->kind != AST_VAR_DECL || declaration->ChildCount() < 2)
                continue;
            // `const int N = 4` keeps its initialiser at the declaration, while `const int N =
            // f()` is assigned in the prologue like an ordinary member. Static members are passed
            // over because they do not belong to a single object.
            bool literalConst = (declaration->modifiers & kModConst) &&
                                AstNode::IsLiteralKind(declaration->Child(1)->kind);
            if ((declaration->modifiers & kModStatic) || literalConst)
                continue;
            RelocateInitializer(context, prologue, declaration, 0);
        }
    }
}

void RelocateInitializer(CompileContext& context, AstNode* prologue, AstNode* declaration, int32_t index)
{
    AstNode* name = declaration->Child(index);
    AstNode* initializer = declaration->ChildCount() > index + 1 ? declaration->Child(index + 1) : nullptr;
    if (!name || !initializer)
        return;
    // A zero initialiser is dropped without an assignment, which relies on the variable's memory
    // starting out zeroed. The node is handed to the context because it no longer has a parent
    // that would delete it.
    if (declaration->kind == AST_VAR_DECL && initializer->IsZeroValue(context)) {
        declaration->DetachChild(index + 1);
        // DetachChild leaves a null slot behind. It is cut off because the default phase walks of
        // AstNode call into their children without a null test.
        declaration->children.Resize(index + 1);
        context.AddDetachedNode(initializer);
        return;
    }
    const AstText* nameText = dynamic_cast<const AstText*>(name);
    // The name is bound by hand to the declaration instead of being looked up: from the
    // constructor's body, a parameter of the same name could be met first.
    AstIdentifier* target = new AstIdentifier(nameText ? nameText->text : String(), name->position);
    target->target = declaration;
    target->scope = prologue->scope;
    target->foundScope = declaration->scope;
    target->modifiers |= name->modifiers & kModBitfield;
    target->nodeFlags |= kNodeResolved;
    declaration->DetachChild(index + 1);
    declaration->children.Resize(index + 1);
    TypeRef type = DeclaredType(declaration, context);
    // For a struct variable such as `V v = { 1, 2 }` the list is wrapped in a struct literal whose
    // first child names the type, through an identifier without text that is already bound. A list
    // for another kind of type goes into the assignment as it is.
    if (initializer->kind == AST_INITIALIZER_LIST && type.Kind() == Kind_Struct) {
        AstNode* literal = new AstStructLiteral(AST_STRUCT_LITERAL, initializer->position);
        literal->scope = prologue->scope;
        AstIdentifier* typeName = new AstIdentifier(String(), initializer->position);
        typeName->target = DeclaredTypeNode(declaration);
        typeName->nodeFlags |= kNodeResolved;
        literal->AddChild(typeName);
        literal->AddChild(initializer);
        literal->nodeFlags |= kNodeResolved;
        initializer = literal;
    }
    AstNode* assign = NewExpressionNode(AST_OP_ASSIGN, name->position);
    assign->scope = prologue->scope;
    assign->AddChild(target);
    assign->AddChild(initializer);
    assign->nodeFlags |= kNodeResolved;
    // The finished shape is AST_EXPR over AST_OP_ASSIGN over target and initialiser. The AST_EXPR
    // parent is what makes ResultIsDiscarded true for the assignment.
    AstNode* statement = NewExpressionNode(AST_EXPR, name->position);
    statement->scope = prologue->scope;
    statement->AddChild(assign);
    statement->nodeFlags |= kNodeResolved;
    prologue->AddChild(statement);
}

static void WarnUnreferencedParameters(AstFunc* function, CompileContext& context)
{
    AstNode* parameters = function->ParameterList();
    // A function without a body has no place to use its parameters, so a mere declaration gives no
    // warnings.
    if (!function->Body() || !parameters)
        return;
    for (AstNode* parameter : parameters->children) {
        if (!parameter || parameter->kind != AST_ARG || (parameter->nodeFlags & kNodeReferenced) ||
            (parameter->modifiers & kModMaybeUnused) || parameter->ChildCount() < 2)
            continue;
        const AstText* name = dynamic_cast<const AstText*>(parameter->Child(1));
        if (!name || name->text.Length() == 0)
            continue;
        String message = String::Printf("unreferenced parameter: %s", name->text.CStr());
        context.Warn(parameter->Child(1), message.CStr(), 1);
    }
}

bool AstFunc::Check(CompileContext& context)
{
    constexpr uint64_t kAlwaysChecked = kModNative | kModVirtual | kModConstructor | kModDestructor | kModUsed;
    if ((nodeFlags & kNodeExcluded) && !(modifiers & kAlwaysChecked))
        return true;
    if (modifiers & kModTemplate)
        return true;
    if (!AstNode::Check(context) || !CheckQualifiers(this, context))
        return false;
    // An earlier GetType may have cached a type, so it is thrown away and built again from the
    // return type, parameters and modifiers as they stand now.
    checkedModifiers = modifiers;
    functionType = TypeRef();
    TypeRef made;
    GetType(made, context);
    if ((modifiers & kModConstructor) && !(modifiers & kModNative)) {
        if (!Body())
            return context.Error(NameNode() ? NameNode() : this, "function body not defined");
        // AstNode::Check has already gone through the body at this point, so the statements put
        // into the prologue are not visited by this call.
        BuildConstructorPrologue(this, context);
    }
    AstNode* returned = ReturnType();
    if (returned && (returned->modifiers & kModNoInit)) {
        TypeRef type;
        returned->GetType(type, context);
        // In the numbering of ValueKindOfTypeKeyword, bool to char are 1 to 6 and int is 8, so the
        // range ends just below int. This is a warning; the check still succeeds.
        if (type.Kind() >= Kind_Bool && type.Kind() <= 7)
            context.Warn(returned, "noinit ignored for elementary types smaller than int", 5);
    }
    WarnUnreferencedParameters(this, context);
    return true;
}

// ---------------------------------------------------------------------------
// Matching and overriding

// bool, byte, sbyte, short and ushort count as int.
static int32_t MatchKind(int32_t kind) { return AstNode::IsSmallIntegerTypeKind(kind) ? AST_TYPE_INT : kind; }

static bool SameElement(AstNode* a, AstNode* b)
{
    // Element types other than builtin ones match as the same node only, so an array of a derived
    // class does not fit an array of its base. Builtin elements match by folded kind: byte and int
    // agree, float and int do not.
    if (a == b)
        return true;
    return a && b && AstNode::IsBuiltinTypeKind(a->kind) && MatchKind(a->kind) == MatchKind(b->kind);
}

static AstNode* ScopeOwnerType(AstNode* node)
{
    // Follows typedef after typedef until another kind of node or null turns up. The limit of 256
    // steps ends a chain that leads back into itself.
    for (int32_t steps = 0; node && node->kind == AST_TYPEDEF && steps < 256; steps++)
        node = node->GetTarget();
    return node;
}

static bool ArgumentFits(AstNode* parameter, AstNode* argument, CompileContext& context)
{
    AstNode* declared = DeclaredTypeNode(parameter);
    // The lookup may reach a function whose parameter types have not been resolved yet, so the
    // type is resolved on demand.
    if (declared && !(declared->nodeFlags & kNodeResolved))
        declared->Resolve(context);
    AstNode* expected = declared ? ScopeOwnerType(declared->GetTypeNode()) : nullptr;
    AstNode* offered = argument ? ScopeOwnerType(argument->GetTypeNode()) : nullptr;
    if (!expected || !offered)
        return false;
    // A reference needs the very same kind, before any folding: an int argument fits a `short`
    // parameter below, but not a `short&`.
    if ((parameter->modifiers & kModReference) && expected->kind != offered->kind)
        return false;
    // Once one side is builtin, the folded kinds must agree. An int is therefore refused for a
    // float parameter, although the small integers pass for int.
    if (AstNode::IsBuiltinTypeKind(expected->kind) || AstNode::IsBuiltinTypeKind(offered->kind))
        return MatchKind(expected->kind) == MatchKind(offered->kind);
    // A dynamic array and an array reference may stand for each other when passed by value; their
    // element types then decide.
    bool arrays = (expected->kind == AST_TYPE_DYNAMIC_ARRAY || expected->kind == AST_TYPE_ARRAY_REF) &&
                  (offered->kind == AST_TYPE_DYNAMIC_ARRAY || offered->kind == AST_TYPE_ARRAY_REF);
    if (arrays)
        return SameElement(expected->ChildCount() > 0 ? expected->Child(0)->GetTypeNode() : nullptr,
                           offered->ChildCount() > 0 ? offered->Child(0)->GetTypeNode() : nullptr);
    if (expected == offered)
        return true;
    bool records = (expected->kind == AST_STRUCT || expected->kind == AST_CLASS) && expected->kind == offered->kind;
    return records && NamedScope::IsSameOrDerived(expected->scope, offered->scope);
}

bool AstFunc::MatchesCallArguments(AstNode* call, CompileContext& context)
{
    AstNode* parameters = ParameterList();
    // Child 0 of the call is the callee, so arguments start at child 1. For `f(int a, int b = 2)`
    // required is 1 and all is 2: one or two arguments go on to the type test, none or three fail
    // here.
    int32_t given = call->ChildCount() - 1;
    int32_t all = ParamCount(parameters, true);
    int32_t required = ParamCount(parameters, false);
    if (given != all && (given < required || given > all))
        return false;
    for (int32_t i = 0; i < given; i++)
        if (!ArgumentFits(parameters->Child(i), call->Child(i + 1), context))
            return false;
    return true;
}

bool AstFunc::CheckOverride(AstFunc* overridden, CompileContext& context)
{
    AstNode* mine = ParameterList();
    AstNode* theirs = overridden->ParameterList();
    int32_t count = ParamCount(mine, true);
    // Parameters with default values are counted like the others, and the defaults themselves are
    // not compared.
    if (count != ParamCount(theirs, true) || HasEllipsis(mine) != HasEllipsis(theirs))
        return context.Error(this, "argument count mismatch for virtual method");
    TypeRef a;
    TypeRef b;
    if (ReturnType() && overridden->ReturnType()) {
        ReturnType()->GetType(a, context);
        overridden->ReturnType()->GetType(b, context);
        // The reference mark is read from the node as well, so `int&` against `int` is a mismatch
        // even where GetType leaves the mark out. The mask relies on modifiers and type flags
        // sharing this bit.
        a.flags |= ReturnType()->modifiers & kTypeReference;
        b.flags |= overridden->ReturnType()->modifiers & kTypeReference;
        if (!TypeRef::Equals(a, b))
            return context.Error(ReturnType(), "result type mismatch for virtual method");
    }
    for (int32_t i = 0; i < count; i++) {
        // The types must be equal; the folding of small integers and the inheritance that
        // ArgumentFits accepts for calls do not apply to overrides.
        TypeRef p = DeclaredType(mine->Child(i), context);
        TypeRef q = DeclaredType(theirs->Child(i), context);
        if (!TypeRef::Equals(p, q))
            return context.Error(mine->Child(i), "argument type mismatch for virtual method");
    }
    return true;
}

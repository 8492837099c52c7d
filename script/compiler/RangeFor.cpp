/*
 * Turns a range loop over a string, array or struct into a counted loop while the tree is being
 * resolved. AstLoop::ResolveSelf enters through ResolveRangeFor, which looks at the type on the
 * right of the condition, and RewriteRangeFor then changes the loop node in place. An element "int
 * x" with condition "x < a" and step "++x" becomes "int x_index = 0", "x_index < a.size",
 * "++x_index" and a block holding "int x = a[x_index]" followed by the old body. The index lives
 * in the loop scope and the element in a new scope inside it, so names are moved and unbound
 * before the children are resolved again.
 */
#include "script/compiler/RangeFor.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/LoopNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/SwitchNodes.h"

bool AstLoop::ResolveSelf(CompileContext& context) { return ResolveRangeFor(this, context); }

AstNode* NewStatementClassNode(int16_t kind, const SourcePosition& position) { return NewSwitchNode(kind, position); }

static bool IsRewrittenKind(int32_t kind)
{
    return kind == AST_TYPE_STRING || kind == AST_TYPE_ARRAY || kind == AST_TYPE_DYNAMIC_ARRAY ||
           kind == AST_TYPE_ARRAY_REF || kind == AST_STRUCT;
}

// True means no error, not that a rewrite took place. A loop of another kind, one with missing
// parts, or one whose right side has no type yet or a type outside IsRewrittenKind passes through
// unchanged.
bool ResolveRangeFor(AstNode* loop, CompileContext& context)
{
    if (loop->kind != AST_FOR_RANGE || loop->ChildCount() < 4)
        return true;
    AstNode* condition = loop->Child(1);
    if (!condition || condition->kind != AST_OP_LT || condition->ChildCount() < 2 || !condition->Child(1))
        return true;
    AstNode* typeNode = condition->Child(1)->GetTypeNode();
    if (!typeNode || !IsRewrittenKind(typeNode->kind))
        return true;
    return RewriteRangeFor(loop, context, typeNode->kind);
}

// ---------------------------------------------------------------------------
// The rewrite's steps

static AstIdentifier* MakeName(const String& text, NamedScope* scope, const SourcePosition& position)
{
    AstIdentifier* name = new AstIdentifier(text, position);
    name->scope = scope;
    return name;
}

// Renames an identifier and drops what it was bound to. Without clearing the target, the scope and
// the resolved flag, the condition and the step would still point at the element declaration
// instead of being looked up as the index.
static void Unbind(AstNode* identifier, const String& text)
{
    static_cast<AstText*>(identifier)->text = text;
    identifier->target = nullptr;
    identifier->foundScope = nullptr;
    identifier->nodeFlags &= uint16_t(~kNodeResolved);
}

// int <x>_index = 0, in the loop scope and bound there under its name.
static AstNode* MakeIndexDeclaration(const String& indexName, NamedScope* loopScope, const SourcePosition& position)
{
    AstNode* list = new AstVarDeclList(position);
    list->scope = loopScope;
    AstNode* type = list->AddChild(NewTypeNode(AST_TYPE_INT, position));
    type->scope = loopScope;
    type->nodeFlags |= kNodeResolved;
    AstNode* declaration = list->AddChild(new AstVarDecl(position));
    declaration->scope = loopScope;
    declaration->nodeFlags |= kNodeReferenced;
    AstNode* name = declaration->AddChild(MakeName(indexName, loopScope, position));
    name->nodeFlags |= kNodeResolved;
    AstNode* zero = declaration->AddChild(new AstConstEnumBase(AST_CONST_INT, position));
    zero->scope = loopScope;
    loopScope->AddSymbol(indexName, declaration);
    return list;
}

// container.size, or container.length() for a string.
static AstNode* MakeLengthQuery(AstNode* container, int32_t containerKind, NamedScope* scope, const SourcePosition& position)
{
    bool isString = containerKind == AST_TYPE_STRING;
    AstNode* member = NewExpressionNode(AST_OP_DOT, position);
    member->scope = scope;
    // The query takes the container node itself as its child, so a caller that needs the
    // expression elsewhere must clone it first.
    member->AddChild(container);
    member->AddChild(MakeName(String::StringFromCStr(isString ? "length" : "size"), scope, position));
    if (!isString)
        return member;
    AstCall* call = new AstCall(position);
    call->scope = scope;
    call->AddChild(member);
    return call;
}

// container[index], or __index(container, index) for a struct.
static AstNode* MakeElementAccess(AstNode* container, const String& indexName, int32_t containerKind, NamedScope* scope,
                                  const SourcePosition& position)
{
    AstNode* access;
    if (containerKind == AST_STRUCT) {
        // The callee goes in as the first child; the container and the index added below then
        // follow it as the two arguments.
        access = new AstCall(position);
        access->AddChild(MakeName(String::StringFromCStr("__index"), scope, position));
    } else {
        access = NewExpressionNode(AST_OP_SUBSCRIPT, position);
    }
    access->scope = scope;
    access->AddChild(container);
    access->AddChild(MakeName(indexName, scope, position));
    return access;
}

// Puts the new block scope in place: under the loop scope when the body
// lived there, else between the body's scope and its parent.
static NamedScope* OpenElementScope(AstNode* body, NamedScope* loopScope)
{
    RefPtr<NamedScope> fresh(new NamedScope(Scope_Block));
    NamedScope* bodyScope = body->scope;
    NamedScope* parent = loopScope;
    // A body with its own scope keeps it, and the new scope is slipped in above it, so a lookup
    // from the body passes the element before it reaches the loop scope.
    if (bodyScope && bodyScope != loopScope) {
        parent = bodyScope->parent;
        bodyScope->parent = fresh.Get();
    }
    // The local reference ends on return, so the pointer handed back relies on the parent holding
    // the new scope as its child.
    NamedScope::AddChild(parent, fresh.Get());
    return fresh.Get();
}

// Retargets only nodes tied directly to the old scope. Nodes in nested scopes keep theirs and
// reach the new one through the parent chain.
static void MoveScope(AstNode* subtree, NamedScope* from, NamedScope* to)
{
    AstIterator walk(subtree);
    while (AstNode* node = walk.Next()) {
        if (node->scope == from)
            node->scope = to;
        if (node->foundScope == from)
            node->foundScope = to;
    }
}

// Gives the element part the element access as its value and declares the
// element in the new scope; false when nothing took the access. The value
// it replaces is freed only after the walk, whose queue still holds it.
static bool PlaceElementAccess(AstNode* element, AstNode* access, const String& elementName, NamedScope* elementScope)
{
    AstNode* replaced = nullptr;
    bool placed = false;
    AstIterator walk(element);
    while (AstNode* node = walk.Next()) {
        if (node->kind == AST_VAR_DECL)
            elementScope->AddSymbol(elementName, node);
        if ((node->kind != AST_VAR_DECL && node->kind != AST_OP_ASSIGN) || placed)
            continue;
        // Child 0 is the name or the assigned variable and child 1 the value. "int x" gains the
        // access as child 1, while an existing value is swapped out for it.
        if (node->ChildCount() > 1) {
            replaced = node->Child(1);
            node->ReplaceChild(replaced, access);
        } else {
            node->AddChild(access);
        }
        placed = true;
    }
    delete replaced;
    return placed;
}

// Whether a name in the nobreak statement reaches the element.
static bool NamesElement(AstNode* statement, const String& elementName, NamedScope* loopScope)
{
    AstIterator walk(statement);
    while (AstNode* node = walk.Next()) {
        if (node->kind != AST_IDENT || static_cast<AstText*>(node)->text != elementName)
            continue;
        if (node->foundScope == loopScope)
            return true;
        // An unbound name is searched for outward from its own scope. A nearer declaration of the
        // same name ends the search without a hit. The loop scope is tested before its symbols
        // because the element's name has already been removed from there, so arriving at it is
        // enough.
        if (!node->target)
            for (NamedScope* scope = node->scope; scope; scope = scope->parent) {
                if (scope == loopScope)
                    return true;
                if (scope->symbols.FindValue(elementName))
                    break;
            }
    }
    return false;
}

static String ElementName(AstNode* step)
{
    return static_cast<AstText*>(step->Child(0)->Child(0))->text;
}

// Accepts a step of the form "++x" and a condition with a plain name on its left. ElementName
// follows the same path without tests, so this must succeed first. The condition itself must not
// be null, which ResolveRangeFor has checked.
static bool HasRewritableShape(AstNode* loop)
{
    AstNode* step = loop->Child(2);
    AstNode* condition = loop->Child(1);
    return step && step->kind == AST_EXPR && step->ChildCount() > 0 && step->Child(0) &&
           step->Child(0)->kind == AST_UOP_PREINC && step->Child(0)->ChildCount() > 0 && step->Child(0)->Child(0) &&
           step->Child(0)->Child(0)->kind == AST_IDENT && condition->Child(0) && condition->Child(0)->kind == AST_IDENT;
}

bool RewriteRangeFor(AstNode* loop, CompileContext& context, int32_t containerKind)
{
    if (!HasRewritableShape(loop))
        return true;
    AstNode* step = loop->Child(2);
    AstNode* condition = loop->Child(1);
    // The name is copied before Unbind overwrites the text of the identifier it comes from. For
    // "x" the index is called "x_index".
    String elementName = ElementName(step);
    String indexName = context.InternString(String::Printf("%s_index", elementName.CStr()));
    AstNode* element = loop->DetachChild(0);
    NamedScope* loopScope = element->scope ? element->scope : loop->scope;
    Unbind(step->Child(0)->Child(0), indexName);
    loop->SetChild(0, MakeIndexDeclaration(indexName, loopScope, element->position));
    // From here the loop scope knows the index but not the element, which PlaceElementAccess
    // declares in the inner scope.
    loopScope->symbols.Remove(elementName);
    Unbind(condition->Child(0), indexName);
    AstNode* container = condition->DetachChild(1);
    // The container is needed in two places and a node has one owner: the original goes into the
    // length query, the clone into the element access.
    AstNode* copy = container->Clone();
    condition->SetChild(1, MakeLengthQuery(container, containerKind, condition->scope, condition->position));

    AstNode* body = loop->DetachChild(3);
    NamedScope* elementScope = OpenElementScope(body, loopScope);
    AstNode* block = new AstBlock(AST_BLOCK, body->position);
    block->scope = elementScope;
    AstNode* access = MakeElementAccess(copy, indexName, containerKind, elementScope, body->position);
    loop->SetChild(3, block);
    // This runs before the access is attached, so it touches the element's own nodes and not those
    // of the container's clone.
    MoveScope(element, loopScope, elementScope);
    bool placed = PlaceElementAccess(element, access, elementName, elementScope);
    if (element->kind != AST_VAR_DECL_LIST) {
        AstNode* statement = NewExpressionNode(AST_EXPR, element->position);
        statement->scope = elementScope;
        statement->AddChild(element);
        element = statement;
    }
    // The element comes first so that it has its value when the body starts. Both are attached
    // before the failure test, which leaves the access as the one node without an owner to free
    // there.
    block->AddChild(element);
    block->AddChild(body);
    if (!placed) {
        delete access;
        return context.Error(loop, "failed to rewrite range based for");
    }
    // The nobreak statement stays outside the element's block, so a use of the element there is
    // reported before resolving starts.
    AstNode* nobreak = loop->ChildCount() > 4 ? loop->Child(4) : nullptr;
    if (nobreak && NamesElement(nobreak, elementName, loopScope))
        return context.Error(nobreak, "range based for cannot access control variable in nobreak statement");
    MoveScope(body, loopScope, elementScope);
    loop->nodeFlags &= uint16_t(~kNodeResolved);
    int32_t result;
    int32_t rounds = 0;
    // Resolving repeats while a pass reports progress, since one pass may enable the next. The
    // counter allows at most 65 passes, and a loop still progressing after the last one is
    // returned as success.
    while ((result = loop->ResolveChildren(context, 0)) == Resolve_Progress && rounds++ < 64) {
    }
    return result != Resolve_Error;
}

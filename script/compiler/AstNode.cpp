/*
 * Gives syntax tree nodes their common behaviour: allocation, cloning, editing and deletion, and a
 * default for the compile phases. The phase defaults mostly hand the call down to the children and
 * stop at the first failure, so a node class overrides the phases where it has work of its own.
 * Resolve is built to be repeated: it answers progress, no change or error, while kNodeResolved
 * rises from the children to their parent. A parent owns its children, and their parent and
 * indexInParent mirror its child list. AstIterator walks a subtree breadth first from a queue
 * instead of recursing.
 */
#include "script/compiler/AstNode.h"

#include "Core/Containers/Pool.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/CompileContext.h"

// Indexed by node kind, so the order must follow the enumeration of kinds exactly.
static const char* const kKindNames[] = {
    "AST_NONE", "AST_CONST_BOOL", "AST_CONST_CHAR", "AST_CONST_INT", "AST_CONST_UINT", "AST_CONST_LONG",
    "AST_CONST_ULONG", "AST_CONST_FLOAT", "AST_CONST_DOUBLE", "AST_CONST_NULL", "AST_NAME_LIT",
    "AST_STRING_LIT", "AST_THIS", "AST_SUPER", "AST_IDENT", "AST_OP_SCOPE_RES", "AST_OP_DOT",
    "AST_OP_SUBSCRIPT", "AST_OP_TERNARY", "AST_UOP_PLUS", "AST_UOP_MINUS", "AST_UOP_NOT", "AST_UOP_LNOT",
    "AST_UOP_PREINC", "AST_UOP_PREDEC", "AST_UOP_POSTINC", "AST_UOP_POSTDEC", "AST_UOP_REF", "AST_OP_MUL",
    "AST_OP_DIV", "AST_OP_MOD", "AST_OP_ADD", "AST_OP_SUB", "AST_OP_SHL", "AST_OP_SHR", "AST_OP_LT",
    "AST_OP_LEQ", "AST_OP_GT", "AST_OP_GEQ", "AST_OP_EQ", "AST_OP_NEQ", "AST_OP_AND", "AST_OP_XOR",
    "AST_OP_OR", "AST_OP_LAND", "AST_OP_LOR", "AST_OP_THROW", "AST_OP_ASSIGN", "AST_OP_ADD_ASSIGN",
    "AST_OP_SUB_ASSIGN", "AST_OP_MUL_ASSIGN", "AST_OP_DIV_ASSIGN", "AST_OP_MOD_ASSIGN",
    "AST_OP_SHL_ASSIGN", "AST_OP_SHR_ASSIGN", "AST_OP_AND_ASSIGN", "AST_OP_XOR_ASSIGN",
    "AST_OP_OR_ASSIGN", "AST_OP_SWAP", "AST_OP_SWAP_NULL", "AST_OP_COMMA", "AST_NEW", "AST_CAST_OR_CALL",
    "AST_CAST", "AST_SIZEOF", "AST_OFFSETOF", "AST_ALIGNOF", "AST_TYPEID", "AST_CALL", "AST_TYPE_VOID",
    "AST_TYPE_BOOL", "AST_TYPE_BYTE", "AST_TYPE_SBYTE", "AST_TYPE_SHORT", "AST_TYPE_USHORT",
    "AST_TYPE_CHAR", "AST_TYPE_INT", "AST_TYPE_UINT", "AST_TYPE_LONG", "AST_TYPE_ULONG", "AST_TYPE_FLOAT",
    "AST_TYPE_DOUBLE", "AST_TYPE_NAME", "AST_TYPE_STRING", "AST_TYPE_AUTO", "AST_TYPE_ARRAY",
    "AST_TYPE_DYNAMIC_ARRAY", "AST_TYPE_ARRAY_REF", "AST_ARG_LIST", "AST_ARG", "AST_ARG_ELLIPSIS",
    "AST_FUNC", "AST_BLOCK", "AST_PROGRAM", "AST_VAR_DECL_LIST", "AST_VAR_DECL", "AST_EXPR", "AST_RETURN",
    "AST_RETURN_VALUE", "AST_BREAK", "AST_CONTINUE", "AST_IF", "AST_WHILE", "AST_DO", "AST_FOR",
    "AST_FOR_RANGE", "AST_SWITCH", "AST_SWITCH_BODY", "AST_CASE", "AST_CASE_DEFAULT", "AST_EMPTY",
    "AST_CLASS", "AST_STRUCT", "AST_ENUM", "AST_ENUM_ITEM", "AST_TYPEDEF", "AST_BASE", "AST_BASE_NONE",
    "AST_PROGRAM_LIST", "AST_FUNC_BODY", "AST_INITIALIZER_LIST", "AST_TYPE_FUNC_PTR",
    "AST_TYPE_DELEGATE", "AST_NAMESPACE", "AST_IMPORT", "AST_DEFER", "AST_DEFAULT_INIT",
    "AST_STRUCT_LITERAL", "AST_NPROP", "AST_NPROP_METHOD", "AST_LABEL", "AST_GOTO", "AST_STATIC_ASSERT",
    "AST_BITSIZEOF", "AST_BITOFFSETOF",
};
// Stops the build on a missing or extra name, but cannot notice two names in the wrong order.
static_assert(sizeof kKindNames / sizeof kKindNames[0] == AST_KIND_COUNT);

const char* AstKindName(int32_t kind)
{
    if (kind < 0 || kind >= AST_KIND_COUNT)
        return "?";
    return kKindNames[kind];
}

static Pool& NodePool()
{
    static Pool pool("AstNode", sizeof(AstNode), 256, 8, 0);
    return pool;
}

void* AstNode::operator new(size_t size) { return PoolNew(NodePool(), size); }
// FreeAny gets the cell without its pool, so the caller need not know which pool a node came from.
void AstNode::operator delete(void* item) { Pool::FreeAny(item); }

// Children are moved onto one explicit stack and deleted once their own
// children were taken off them, so no destructor ever recurses.
AstNode::~AstNode()
{
    // Leaves return here without building a stack. Nodes deleted by the loop below also end here,
    // because their children were cleared beforehand.
    if (children.count == 0)
        return;
    Array<AstNode*> pending;
    for (AstNode* child : children)
        if (child)
            pending.Add(child);
    children.Clear();
    while (pending.count > 0) {
        AstNode* node = pending.Last();
        pending.RemoveAt(pending.count - 1);
        for (AstNode* child : node->children)
            if (child)
                pending.Add(child);
        node->children.Clear();
        node->parent = nullptr;
        delete node;
    }
}

// ---------------------------------------------------------------------------
// Defaults of the virtual operations.

void AstNode::CopyBaseTo(AstNode* fresh) const
{
    // target, scope and foundScope are copied as pointers, so a reference to a node inside the
    // cloned subtree still leads to the original's node, not to its clone. The flags come along
    // too, so a clone of a resolved node counts as resolved. The parent is left unset for the
    // caller.
    fresh->target = target;
    fresh->kind = kind;
    fresh->nodeFlags = nodeFlags;
    fresh->slot = slot;
    fresh->scope = scope;
    fresh->foundScope = foundScope;
    fresh->modifiers = modifiers;
    fresh->value = value;
    fresh->position = position;
    // A null slot is copied as a null slot, because nodes find their children by position:
    // dropping one would shift the later children. Clone is virtual, so a child keeps its own
    // class.
    for (AstNode* child : children)
        fresh->AddChild(child ? child->Clone() : nullptr);
}

AstNode* AstNode::Clone() const
{
    AstNode* fresh = new AstNode(kind);
    CopyTo(fresh);
    return fresh;
}

void AstNode::CopyTo(AstNode* fresh) const { CopyBaseTo(fresh); }
static const char* const kTypeKeywords[] = {
    "void", "bool", "byte", "sbyte", "short", "ushort", "char", "int", "uint", "long", "ulong", "float", "double",
    "name", "string",
};
// Holds the table to the run of kinds from AST_TYPE_VOID to AST_TYPE_STRING, which must stay
// consecutive: WriteTypeText subtracts the first from the kind, so AST_TYPE_INT gives index 7,
// "int".
static_assert(sizeof kTypeKeywords / sizeof kTypeKeywords[0] == AST_TYPE_STRING - AST_TYPE_VOID + 1);

// Builtin type keywords print their spelling; other nodes have no type text
// unless their class says so.
bool AstNode::WriteTypeText(StringBuilder& out) const
{
    if (!IsBuiltinTypeKind(kind))
        return false;
    WriteQualifiers(out);
    out.Append(kTypeKeywords[kind - AST_TYPE_VOID]);
    return true;
}
bool AstNode::ResolveSelf(CompileContext&) { return true; }

bool AstNode::GenerateCode(ScriptProgram& program)
{
    // GenerateStaticInit sets this flag on static variable lists it has already generated, so the
    // ordinary pass does not emit them a second time.
    if (nodeFlags & kNodeGenerated)
        return true;
    // Children are used without a null test here and in the similar walks below. A slot emptied by
    // DetachChild must therefore be filled or removed before the next phase runs.
    for (AstNode* child : children) {
        program.AddLineInfo(child->position);
        if (!child->GenerateCode(program))
            return false;
    }
    return true;
}

bool AstNode::InitializeAt(CompileContext&, int32_t) { return false; }
bool AstNode::CoversAllMembers() const { return false; }
bool AstNode::IsConstantInitializer() const { return false; }

bool AstNode::GenerateSpecialFunctions(CompileContext& context)
{
    for (AstNode* child : children)
        if (!child->GenerateSpecialFunctions(context))
            return false;
    return true;
}

bool AstNode::IsAddressable() const { return false; }

bool AstNode::GenerateAddress(CompileContext& context, bool, bool) { return context.Error(this, "not an lvalue"); }

bool AstNode::Check(CompileContext& context)
{
    // The first failing child ends the walk, so its later siblings are not checked and report
    // nothing in this run.
    for (AstNode* child : children)
        if (!child->Check(context))
            return false;
    return true;
}

bool AstNode::CheckDeclarations(CompileContext& context)
{
    for (AstNode* child : children)
        if (!child->CheckDeclarations(context))
            return false;
    return true;
}

bool AstNode::GenerateTables(CompileContext& context)
{
    for (AstNode* child : children)
        if (!child->GenerateTables(context))
            return false;
    return true;
}

bool AstNode::Declare(CompileContext& context)
{
    for (AstNode* child : children)
        if (!child->Declare(context))
            return false;
    return true;
}

bool AstNode::Fold(CompileContext& context)
{
    // The result tells whether anything changed, not whether folding succeeded. A change does not
    // stop the loop, so the remaining children are still folded in the same pass.
    bool changed = false;
    for (AstNode* child : children)
        if (child->Fold(context))
            changed = true;
    return changed;
}

// Kinds that never have children (type keywords, empty and jump
// statements) count as resolved at once.
static bool IsChildlessKind(int32_t kind)
{
    return AstNode::IsBuiltinTypeKind(kind) || kind == AST_EMPTY || kind == AST_BREAK || kind == AST_CONTINUE ||
           kind == AST_ARG_ELLIPSIS || kind == AST_BASE_NONE;
}

int32_t AstNode::Resolve(CompileContext& context)
{
    // Such a node reports progress once, when its flag is set. In a later pass it falls through to
    // ResolveChildren, which has nothing to visit and answers no change.
    if (children.count == 0 && IsChildlessKind(kind) && !(nodeFlags & kNodeResolved)) {
        nodeFlags |= kNodeResolved;
        return Resolve_Progress;
    }
    if (!ResolveSelf(context)) {
        context.Error(this, "cannot resolve node");
        return Resolve_Error;
    }
    // The second child's subtree is asked first: it is part of the whole, so
    // while it is unresolved the whole is too, and it is the smaller walk.
    if ((kind == AST_OP_SCOPE_RES || kind == AST_OP_DOT) && children.count >= 2 &&
        !children[1]->IsSubtreeResolved() && !IsSubtreeResolved())
        return Resolve_NoChange;
    return ResolveChildren(context, 0);
}

int32_t AstNode::ResolveChildren(CompileContext& context, int32_t first)
{
    // The last argument is the starting value of allResolved. With no children from first onward
    // it is false, so a leaf is not marked resolved just for being empty; its own class has to set
    // the flag, as AstFunc does for an empty body.
    return ResolveChildren(context, first, false, children.count > first);
}

// progress and allResolved come in as starting values, so a caller that has dealt with the
// children before first itself can pass on what it found there.
int32_t AstNode::ResolveChildren(CompileContext& context, int32_t first, bool progress, bool allResolved)
{
    for (int32_t i = first; i < children.count; i++) {
        int32_t result = children[i]->Resolve(context);
        if (result == Resolve_Error)
            return Resolve_Error;
        if (result == Resolve_Progress)
            progress = true;
        // The flag is read instead of the result, because the two differ: a child finished in an
        // earlier pass answers no change, and one that merely came closer answers progress.
        if (!(children[i]->nodeFlags & kNodeResolved))
            allResolved = false;
    }
    // Becoming resolved counts as progress once. Later passes over the same finished node answer
    // no change, so repeated passes can come to rest.
    if (allResolved && !(nodeFlags & kNodeResolved)) {
        nodeFlags |= kNodeResolved;
        return Resolve_Progress;
    }
    return progress ? Resolve_Progress : Resolve_NoChange;
}

bool AstNode::IsTypeNode() const { return IsBuiltinTypeKind(kind); }
AstNode* AstNode::GetTarget() const { return target; }

bool AstNode::IsSideEffectFree() const
{
    // A node without children answers true, so a node class with an effect of its own has to
    // override this.
    for (AstNode* child : children)
        if (!child->IsSideEffectFree())
            return false;
    return true;
}

int32_t AstNode::GetIntValue(CompileContext&) const { return -1; }
bool AstNode::IsZeroValue(CompileContext&) const { return false; }
AstNode* AstNode::GetConstant(CompileContext&) { return nullptr; }
// Hands back the node itself, so by default no new node is made and ownership does not change.
AstNode* AstNode::ConvertConstant(int32_t, CompileContext&) { return this; }

// Builtin type keywords answer their type with their const and reference
// marks; other nodes answer void until their class says more.
TypeRef* AstNode::GetType(TypeRef& out, CompileContext& context)
{
    if (IsBuiltinTypeKind(kind)) {
        // Void is chosen apart because ValueKindOfTypeKeyword has no case for it and would answer
        // 0, the same as for a node that is no type.
        int32_t valueKind = kind == AST_TYPE_VOID ? Kind_Void : ValueKindOfTypeKeyword();
        // The mask works because the const and reference bits have the same values in modifiers
        // and in type flags. Other modifiers are kept out of the type.
        out = TypeRef(context.program.BuiltinType(valueKind), modifiers & (kTypeConst | kTypeReference));
        return &out;
    }
    out = TypeRef(context.program.BuiltinType(Kind_Void), 0);
    return &out;
}

String* AstNode::Describe(String& out) const
{
    StringBuilder text;
    text.AppendFormat("[%s]", AstKindName(kind));
    // Shows the low 32 bits as a signed number: a value of 5 gives "[AST_CONST_INT] 5", and
    // 0xffffffff gives -1.
    if (kind == AST_CONST_INT)
        text.AppendFormat(" %d", int32_t(uint32_t(value)));
    out = text.ToString();
    return &out;
}

AstNode* AstNode::GetTypeNode() { return IsTypeNode() ? this : nullptr; }
AstNode* AstNode::GetContextType(AstNode*) { return nullptr; }
AstNode* AstNode::FindSymbol(String&, NamedScope*&) { return nullptr; }
AstNode* AstNode::GetStorageNode(bool) { return nullptr; }
void AstNode::GenerateDeclaredValue(CompileContext&) {}
AstNode* AstNode::LookupQualified(AstNode*& outermost)
{
    // The output is cleared too, so a caller does not go on with a stale node after a failed
    // lookup.
    outermost = nullptr;
    return nullptr;
}

bool AstNode::GenerateStaticInit(ScriptProgram& program)
{
    if (modifiers & kModTemplate)
        return true;
    // The static mark is read from the list's first child. Such a list is generated here as a
    // whole and flagged afterwards, so GenerateCode later passes over it; for other nodes the
    // search goes on into the children.
    if (kind == AST_VAR_DECL_LIST && children.count > 0 && (children[0]->modifiers & kModStatic)) {
        if (!GenerateCode(program))
            return false;
        nodeFlags |= kNodeGenerated;
        return true;
    }
    for (AstNode* child : children)
        if (!child->GenerateStaticInit(program))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Tree operations.

AstNode* AstNode::AddChild(AstNode* child)
{
    // A null child still takes a slot, which keeps the positions of fixed children. The former
    // parent is not told, so a node must be taken out of its old list first or both parents will
    // delete it.
    int32_t index = children.Add(child);
    if (child) {
        child->parent = this;
        child->indexInParent = index;
    }
    return child;
}

void AstNode::SetChild(int32_t index, AstNode* child)
{
    // The slot must already exist. The node that was in it is neither deleted nor unlinked; that
    // is left to the caller.
    children[index] = child;
    if (child) {
        child->parent = this;
        child->indexInParent = index;
    }
}

bool AstNode::ReplaceChild(AstNode* old, AstNode* replacement)
{
    int32_t index = -1;
    // The remembered index is tried first and trusted only if the slot really holds the node;
    // otherwise the loop below scans the list. A null old goes straight to the scan, which finds
    // the first empty slot.
    if (old && old->indexInParent >= 0 && old->indexInParent < children.count && children[old->indexInParent] == old)
        index = old->indexInParent;
    for (int32_t i = 0; index < 0 && i < children.count; i++)
        if (children[i] == old)
            index = i;
    if (index < 0)
        return false;
    if (replacement) {
        // The replacement takes over the slot and the source position, so later messages point at
        // the text that the old node came from.
        SetChild(index, replacement);
        if (old)
            replacement->position = old->position;
    } else {
        // Without a replacement the slot itself goes and the later siblings are renumbered:
        // removing child 1 of three turns child 2 into child 1. DetachChild, in contrast, keeps
        // the slot.
        children.RemoveAt(index);
        for (int32_t i = index; i < children.count; i++)
            if (children[i])
                children[i]->indexInParent = i;
    }
    if (old) {
        // The old node is unlinked but not deleted; it now belongs to the caller. As this comes
        // last, wrapping the old node in its replacement has to wait until after the call, or the
        // parent link set by the wrapping would be wiped out here.
        old->parent = nullptr;
        old->indexInParent = -1;
    }
    return true;
}

AstNode* AstNode::DetachChild(int32_t index)
{
    AstNode* child = children[index];
    // The slot stays as null, so the siblings keep their indexes. The caller owns the returned
    // node.
    children[index] = nullptr;
    if (child) {
        child->parent = nullptr;
        child->indexInParent = -1;
    }
    return child;
}

void AstNode::DeleteChildren()
{
    for (AstNode* child : children)
        if (child) {
            child->parent = nullptr;
            delete child;
        }
    children.Clear();
}

// A template declaration counts as resolved with everything below it.
bool AstNode::IsSubtreeResolved() const
{
    // An explicit stack keeps deeply nested code from using up the call stack. The order of visits
    // does not matter, since one unresolved node settles the answer.
    Array<const AstNode*> pending;
    pending.Add(this);
    while (pending.count > 0) {
        const AstNode* node = pending.Last();
        pending.RemoveAt(pending.count - 1);
        if (node->modifiers & kModTemplate)
            continue;
        if (!(node->nodeFlags & kNodeResolved))
            return false;
        for (const AstNode* child : node->children)
            if (child)
                pending.Add(child);
    }
    return true;
}

bool AstNode::ResultIsDiscarded() const
{
    if (!parent)
        return false;
    if (parent->kind == AST_EXPR)
        return true;
    // In `a, b, c`, grouped as `(a, b), c`, both a and b sit in a comma that itself sits in a
    // comma, so their results are discarded. In a lone `a, b` neither operand passes this test.
    return parent->kind == AST_OP_COMMA && parent->parent && parent->parent->kind == AST_OP_COMMA;
}

void AstNode::WriteQualifiers(StringBuilder& out) const
{
    // The words come in a fixed order, each with its own trailing blank, so the type's name can be
    // appended directly. A reference mark is not written here.
    if (modifiers & kModConst)
        out.Append("const ");
    if (modifiers & kModRaw)
        out.Append("raw ");
    if (modifiers & kModWeak)
        out.Append("weak ");
}

AstNode* AstNode::FindEnclosingTemplateClass() const
{
    // The nearest template or template instance above the node decides. If that is a function, the
    // answer is null even when a template class lies further out.
    for (AstNode* node = parent; node; node = node->parent)
        if (node->modifiers & (kModTemplate | kModTemplateInstance))
            return (node->kind == AST_CLASS || node->kind == AST_STRUCT) ? node : nullptr;
    return nullptr;
}

int32_t AstNode::ValueKindOfTypeKeyword() const
{
    // The results are the value kinds that GetType passes to BuiltinType, so they must agree with
    // that numbering. 0 means the node has no value kind, which includes void.
    switch (kind) {
    case AST_TYPE_BOOL: return 1;
    case AST_TYPE_BYTE: return 2;
    case AST_TYPE_SBYTE: return 3;
    case AST_TYPE_SHORT: return 4;
    case AST_TYPE_USHORT: return 5;
    case AST_TYPE_CHAR: return 6;
    case AST_TYPE_INT: return 8;
    case AST_TYPE_UINT: return 9;
    case AST_TYPE_LONG: return 10;
    case AST_TYPE_ULONG: return 11;
    case AST_TYPE_FLOAT: return 12;
    case AST_TYPE_DOUBLE: return 13;
    case AST_TYPE_NAME: return 14;
    case AST_TYPE_STRING: return 17;
    case AST_TYPE_ARRAY_REF: return 26;
    case AST_ENUM_ITEM: {
        // An enumeration holds its name, its underlying type, then its items.
        const AstNode* enumeration = parent;
        if (!enumeration || enumeration->children.count < 2 || !enumeration->children[1])
            return 0;
        // An item has the value kind of its enumeration's underlying type: 2 for an item of an
        // enumeration over byte. Without an underlying type the answer is 0.
        return enumeration->children[1]->ValueKindOfTypeKeyword();
    }
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// AstIterator

AstIterator::AstIterator(AstNode* start)
{
    // A null start leaves the queue empty, so the first Next returns null.
    if (start)
        Push(start);
}

void AstIterator::Push(AstNode* node)
{
    // The queue is a ring that grows when full, by half but at least by one: 0, 1, 2, 3, 4, 6, 9.
    // Growing first also makes sure that the modulo below never divides by zero.
    if (size == queue.count) {
        int32_t grown = queue.count + (queue.count / 2 > 1 ? queue.count / 2 : 1);
        Array<AstNode*> larger;
        larger.Resize(grown);
        // Copying starts at head and so unrolls the ring: with four slots and head at 3, slots 3,
        // 0, 1, 2 become 0, 1, 2, 3. head can then restart at 0.
        for (int32_t i = 0; i < size; i++)
            larger[i] = queue[(head + i) % queue.count];
        queue = static_cast<Array<AstNode*>&&>(larger);
        head = 0;
    }
    queue[(head + size) % queue.count] = node;
    size++;
}

AstNode* AstIterator::Next(int32_t skipKind)
{
    while (size > 0) {
        AstNode* node = queue[head];
        head = (head + 1) % queue.count;
        size--;
        // Children are queued before the node is handed out, so replacing its children afterwards
        // does not change the walk, and a queued child must not be deleted meanwhile. A node of
        // skipKind is still offered, but nothing below it is visited.
        if (node->kind != skipKind)
            for (AstNode* child : node->children)
                if (child)
                    Push(child);
        // A node refused by Accept is merely not returned; its children are already in the queue
        // and get their turn.
        if (Accept(node))
            return node;
    }
    return nullptr;
}

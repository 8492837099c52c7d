// Services of AstNode that the node classes and the tools share: finding the
// node under a source position, direct stores of constants into globals,
// function types, loading a value through an address, owned-pointer marks,
// foreign method access, enum-context lookup scopes, arithmetic result type
// nodes, and the list of unresolved nodes that the resolution driver retries.
// Whole-tree walks here use explicit stacks: trees may be thousands deep.
#include "script/compiler/AstNode.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <algorithm>
#include <cstring>

// The instance name wins over the declared one, so code inside an instance gets that instance's
// name. The cast also yields null when no enclosing template class is found, so that case returns
// an empty string. Without an instance name, the text comes from child 0, and again is empty if
// that child is absent or not a text node.
String AstNode::EnclosingTemplateName() const
{
    const AstTypeStruct* owner = dynamic_cast<const AstTypeStruct*>(FindEnclosingTemplateClass());
    if (!owner)
        return String();
    if (owner->instanceName.Length() > 0)
        return owner->instanceName;
    const AstText* name = owner->ChildCount() > 0 ? dynamic_cast<const AstText*>(owner->Child(0)) : nullptr;
    return name ? name->text : String();
}

bool AstNode::NeedsTemporary() const
{
    if (IsLiteralKind(kind))
        return false;
    // An identifier that is still unbound or has children is treated as needing a temporary, so
    // the answer can change once resolution sets target.
    if (kind != AST_IDENT || children.count > 0 || !target)
        return true;
    if (target->kind == AST_ARG)
        return false;
    // A virtual property is declared like a variable but is excepted here; a name bound to
    // anything other than a parameter or variable also gives true.
    return !(target->kind == AST_VAR_DECL && !(target->modifiers & kModVirtualProperty));
}

static bool ColumnWithin(const AstNode* node, int32_t column, int32_t length)
{
    // The range is half open: a name of length 3 at column 5 matches columns 5, 6 and 7, but not
    // 8.
    return column >= node->position.column && column < node->position.column + length;
}

// Depth-first, parent before children, using a stack on the heap. A node on another line is still
// expanded, because its children may lie on the wanted line. The first match ends the search, even
// when the node it hands back is null.
AstNode* AstNode::FindNodeAt(int32_t column, int32_t line, const String& file)
{
    Array<AstNode*> pending;
    pending.Add(this);
    while (pending.count > 0) {
        AstNode* node = pending.Last();
        pending.RemoveAt(pending.count - 1);
        if (node->position.line == line && node->position.file == file) {
            if (node->kind == AST_TYPE_AUTO && ColumnWithin(node, column, 4))
                return node->GetTypeNode();
            if (node->kind == AST_IDENT && ColumnWithin(node, column, static_cast<AstText*>(node)->text.Length()))
                return node->target ? node->target : node;
            // The column is not tested, so an import reached by the walk matches anywhere on its
            // line.
            if (node->kind == AST_IMPORT && node->children.count > 0)
                return node->children[0];
        }
        // Children go on in reverse so the first child is visited first.
        for (int32_t i = node->children.count - 1; i >= 0; i--)
            if (node->children[i])
                pending.Add(node->children[i]);
    }
    return nullptr;
}

bool AstNode::GenerateInBlockScope(CompileContext& context)
{
    // The pointer is taken once, before generation, so the same scope gets both marks whatever the
    // current scope is afterwards.
    NamedScope* scope = context.CurrentScope();
    if (scope)
        scope->kind = Scope_Block;
    bool ok = GenerateCode(context.program);
    // Set even when generation failed. The kind the scope had on entry is not restored, so callers
    // must expect Scope_Loop.
    if (scope)
        scope->kind = Scope_Loop;
    return ok;
}

// With the enum-context bit the name may be an item of the enumeration its
// parent expects (from the type of the other operand or of the target);
// without it, names are looked up where a lookup of the parent (or of the
// node and its ancestors) last succeeded.
NamedScope* AstNode::EnumContextScope(bool parentOnly)
{
    if (modifiers & kModEnumContext) {
        AstNode* expected = parent ? parent->GetContextType(this) : nullptr;
        // The context may be given as one item of the enumeration; its parent is then the
        // enumeration node itself.
        if (expected && expected->kind == AST_ENUM_ITEM)
            expected = expected->parent;
        if (expected && expected->kind == AST_ENUM && expected->children.count > 1 && expected->children[1])
            return expected->children[1]->scope;
        // There is no fallback to the ordinary scopes: a name with the enum-context bit gets null
        // when the expected type is not an enumeration with a body in child 1. This branch also
        // ignores parentOnly.
        return nullptr;
    }
    if (parentOnly)
        return parent ? parent->foundScope : nullptr;
    // The walk starts at the node itself, so its own foundScope beats that of an ancestor; the
    // scope it was created in is the last resort.
    for (AstNode* node = this; node; node = node->parent)
        if (node->foundScope)
            return node->foundScope;
    return scope;
}

// Copies the value as it stands, apart from normalising bool, so the constant must already have
// been converted to valueKind. Kinds without a size below are reported as errors.
bool AstNode::StoreConstantDirect(const AstNode* constant, int32_t valueKind, int32_t offset, CompileContext& context)
{
    if (!constant || valueKind == Kind_Null)
        return true;
    int32_t size = 0;
    switch (valueKind) {
    case Kind_Bool: case Kind_Byte: case Kind_SByte: size = 1; break;
    case Kind_Short: case Kind_UShort: size = 2; break;
    case Kind_Char: case Kind_Enum: case Kind_Int: case Kind_UInt: case Kind_Float: size = 4; break;
    case Kind_Long: case Kind_ULong: case Kind_Double: case Kind_Name: size = 8; break;
    case Kind_String: size = int32_t(sizeof(String)); break;
    default: return context.Error(constant, "invalid type for direct global init");
    }
    Array<uint8_t>& globals = context.program.data.globals;
    // The sum is made in 64 bits so that a large offset cannot wrap past the check. With 16 bytes
    // of globals, an 8-byte value fits at offset 8 (8 + 8 = 16) but is rejected at offset 12 (20 >
    // 16).
    if (offset < 0 || int64_t(offset) + size > globals.count)
        return context.Error(constant, "invalid type for direct global init");
    if (valueKind == Kind_String) {
        // This is an assignment, not a construction, so the bytes at offset must already form a
        // valid String. A constant that is not a text node stores an empty string.
        const AstText* text = dynamic_cast<const AstText*>(constant);
        *reinterpret_cast<String*>(&globals[offset]) = text ? text->text : String();
        context.program.AddStringGlobal(offset);
        return true;
    }
    uint64_t value = constant->value;
    // Any nonzero value becomes 1 first; otherwise 256 would be stored as 0, since only the low
    // byte is copied.
    if (valueKind == Kind_Bool)
        value = value != 0;
    // Little-endian: the low bytes of the value slot are the stored value.
    memcpy(&globals[offset], &value, size_t(size));
    return true;
}

DataType* AstNode::MakeFunctionType(const AstNode* functionType, CompileContext& context, AstNode* returnType,
                                    AstNode* parameters, bool isDelegate)
{
    DataType* type = DataType::New();
    type->kind = isDelegate ? Kind_Delegate : Kind_FunctionPointer;
    // A delegate takes two 8-byte words, the same two that LoadValue pushes for one.
    type->size = isDelegate ? 16 : 8;
    type->alignment = 8;
    TypeRef returned;
    if (returnType)
        returnType->GetType(returned, context);
    type->element = returned;
    StringBuilder name;
    name.Append(returned.ToString().CStr());
    // The word before the parenthesis keeps the three forms apart by name: a delegate, a
    // function-pointer type, and the bare signature of a declared function.
    name.Append(isDelegate ? " delegate(" : functionType ? " function(" : "(");
    for (int32_t i = 0; parameters && i < parameters->ChildCount(); i++) {
        AstNode* parameter = parameters->Child(i);
        if (i > 0)
            name.Append(", ");
        // An ellipsis appears only in the name and adds no entry to arguments, so the argument
        // count covers just the declared parameters.
        if (parameter->kind == AST_ARG_ELLIPSIS) {
            name.Append("...");
            continue;
        }
        TypeRef argument;
        if (parameter->ChildCount() > 0)
            parameter->Child(0)->GetType(argument, context);
        type->arguments.Add(argument);
        name.Append(argument.ToString().CStr());
    }
    name.Append(")");
    type->name = name.ToString();
    // Callers should use the pointer AddType returns, not the object built here.
    return context.program.AddType(type);
}

static void EmitWord(CompileContext& context, uint32_t opcode, int32_t operand)
{
    context.program.Emit(MakeWord(opcode, operand));
}

// A struct value of n slots: the reserved slots below the address receive
// a copy through the struct's copy function, or a byte copy.
static void LoadStruct(CompileContext& context, const DataType* type)
{
    // Rounds up to whole 8-byte slots: size 12 gives (12 + 7) / 8 = 2. The slot holding the
    // address becomes part of the result, so only slots - 1 more are reserved. For 3 slots, two
    // are pushed and the address is then duplicated from index 2.
    int32_t slots = (type->size + 7) / 8;
    bool copies = type->copyEntry >= 0;
    if (slots > 1)
        context.program.EmitOpZeroInit(copies ? Op_pushz_raw : Op_push_raw, slots - 1);
    EmitWord(context, Op_lpushptr, slots - 1);
    if (copies) {
        EmitWord(context, Op_pushz_raw, 1);
        // Clears the slot that held the original address, so the copy function finds the whole
        // destination zeroed. With 3 slots the stack holds, from the top, the zero, the address
        // copy, two reserved slots and the original address at index 4, which is slots + 1.
        EmitWord(context, Op_lstoreptr, slots + 1);
    }
    EmitWord(context, Op_lpushadr, 1);
    if (copies) {
        context.program.EmitBranch(Op_call, type->copyEntry);
        // Drops the two addresses passed to the copy function, leaving just the struct value.
        EmitWord(context, Op_pop, 2);
    } else {
        EmitWord(context, Op_pcopy, type->size);
    }
}

// The load-through-pointer instruction of a scalar kind; 0 for void.
static uint32_t ScalarLoadOpcode(int32_t kind)
{
    switch (kind) {
    case Kind_Bool: case Kind_Byte: return Op_pload8u;
    case Kind_SByte: return Op_pload8;
    case Kind_Short: return Op_pload16;
    case Kind_UShort: return Op_pload16u;
    case Kind_Char: case Kind_Enum: case Kind_Int: case Kind_UInt: return Op_pload32;
    case Kind_Float: return Op_pload32f;
    case Kind_Double: return Op_pload64d;
    case Kind_RawPointer: case Kind_FunctionPointer: return Op_ploadptr;
    default: return 0;
    }
}

// Emits the load and then records its type with PushTemp, keeping the compiler's record in step
// with the VM stack. The order of the tests matters: pointers, structs and the two-word kinds are
// taken before the scalar table, whose 0 result selects the final branch.
bool AstNode::LoadValue(const AstNode* node, const TypeRef& type, CompileContext& context)
{
    int32_t kind = type.Kind();
    TypeRef loaded = type;
    if (kind == Kind_RawPointer || IsCountedKind(kind)) {
        // Must run while the address is still on top, before the next instruction replaces it with
        // the pointer.
        if (kind == Kind_WeakPointer)
            EmitWord(context, Op_bcall, Builtin_FIX_WEAK_REF);
        EmitWord(context, Op_ploadptr_imm, 0);
        // A pointer read from storage is only borrowed, as the storage keeps its own reference;
        // MarkOwnedPointer clears this flag for fresh results.
        loaded.flags |= kTypeBorrowed;
    } else if (kind == Kind_Struct) {
        LoadStruct(context, type.type);
    } else if (kind == Kind_Delegate || kind == Kind_DynamicArray || kind == Kind_ArrayRef) {
        // Duplicates the address, loads the word at offset 0, then fetches the field at offset 8
        // through the original address and stores it over that address. The result is two slots
        // with the first word on top.
        EmitWord(context, Op_lpushptr, 0);
        EmitWord(context, Op_ploadptr_imm, 0);
        EmitWord(context, Op_lpushptr, 1);
        EmitWord(context, kind == Kind_Delegate ? Op_ploadptr_imm : Op_pload32_imm, 8);
        EmitWord(context, kind == Kind_Delegate ? Op_lstoreptr : Op_lstore32, 2);
        if (kind == Kind_DynamicArray) {
            // The loaded value is a pointer and a 32-bit field, not the array object, so its type
            // becomes an array reference with the same element type.
            DataType* view = DataType::New();
            view->kind = Kind_ArrayRef;
            view->element = type.type->element;
            view->size = 16;
            view->alignment = 8;
            loaded.type = context.program.AddType(view);
        }
    } else if (kind == Kind_String) {
        context.program.EmitPushInt(0);
        EmitWord(context, Op_bcall, Builtin_PLOADSTR);
    } else if (kind == Kind_FunctionPointer && IsMethodPointer(type)) {
        // Returns before PushTemp, so no temporary is recorded for the failed load.
        return context.Error(node, "cannot load method");
    } else if (kind == Kind_Long || kind == Kind_ULong || kind == Kind_Name) {
        // *PLOAD64 reads pointer + index * scale: index 0, scale 1.
        context.program.EmitPushInt(0);
        context.program.EmitOp(AccessOpcode(Kind_Long, Access_PointerLoad), 1);
    } else if (kind == Kind_Void) {
        context.program.EmitPushInt(0);
        EmitWord(context, Op_halt, 1);
    } else if (uint32_t opcode = ScalarLoadOpcode(kind)) {
        context.program.EmitPushInt(0);
        EmitWord(context, opcode, 1);
    } else {
        // Classes and static arrays stay addresses.
        loaded.flags |= kTypeReference;
    }
    context.PushTemp(loaded);
    return true;
}

void AstNode::MarkOwnedPointer(CompileContext&, TypeRef& type, const AstNode* node)
{
    if (!IsPointerKind(type.Kind()) || !node)
        return;
    // Only clears the borrowed flag and never sets it, so other nodes leave the type as the caller
    // passed it.
    bool owned = node->kind == AST_NEW;
    if (node->kind == AST_CALL) {
        const AstNode* function = node->target;
        if (!function && node->ChildCount() > 0 && node->Child(0))
            function = node->Child(0)->target;
        const AstNode* returned = function && function->ChildCount() > 0 ? function->Child(0) : nullptr;
        // Child 0 of the called declaration is read as its return type; a reference return stays
        // borrowed. When no return type can be found, the result counts as owned.
        owned = !returned || !(returned->modifiers & kModReference);
    }
    if (owned)
        type.flags &= ~kTypeBorrowed;
}

static NamedScope* EnclosingClass(NamedScope* scope)
{
    for (; scope; scope = scope->parent)
        if (scope->kind == Scope_Struct || scope->kind == Scope_Class)
            return scope;
    return nullptr;
}

// A state class reaches its methods through its base, which the base chain
// covers as well.
bool AstNode::CheckForeignMethodAccess(NamedScope* methodClass, CompileContext& context, const AstNode* node)
{
    int32_t guard = 0;
    // Starts at the nearest struct or class around the node and climbs its bases, so a method is
    // reachable from its own class and from derived ones. The counter ends the walk if the base
    // chain is circular.
    for (NamedScope* scope = EnclosingClass(node ? node->scope : nullptr); scope && guard < 65536;
         scope = scope->base, guard++)
        if (scope == methodClass)
            return true;
    return context.Error(node, "foreign method not accessible from here");
}

AstNode* AstNode::CommonArithmeticType(AstNode* a, AstNode* b)
{
    if (!a || !b || !IsBuiltinTypeKind(a->kind) || !IsBuiltinTypeKind(b->kind))
        return nullptr;
    int32_t left = a->ValueKindOfTypeKeyword();
    int32_t right = b->ValueKindOfTypeKeyword();
    int32_t result = PromoteKinds(left, right);
    // Reuses an operand's node where possible, preferring the left one. If two shorts promote to
    // int, neither matches and the shared int node is used.
    if (result == left)
        return a;
    if (result == right)
        return b;
    if (result != Kind_Int)
        return nullptr;
    // This node has static storage and belongs to no tree. It must never be attached as an owned
    // child or deleted; clone it if a tree needs one.
    static AstNode shared(AST_TYPE_INT);
    return &shared;
}

// One post-order walk: a node's subtree is resolved when the node and all
// its children's subtrees are; template declarations count as resolved.
void AstNode::CollectUnresolved(AstNode* root, Array<Unresolved>& out)
{
    struct Frame {
        AstNode* node;
        int32_t depth;
        int32_t next;
        bool resolved;
    };
    Array<Frame> stack;
    stack.Add(Frame{root, 0, 0, true});
    while (stack.count > 0) {
        Frame& frame = stack.Last();
        AstNode* node = frame.node;
        bool skip = (node->modifiers & kModTemplate) != 0;
        // Template declarations are not entered, so nothing below them is listed.
        if (!skip && frame.next < node->children.count) {
            AstNode* child = node->children[frame.next++];
            // Adding may move the stack's storage and leave frame dangling, so nothing may use
            // frame after this; the loop fetches it again.
            if (child)
                stack.Add(Frame{child, frame.depth + 1, 0, true});
            continue;
        }
        // Copied before the removal, since frame refers to the element being removed.
        Frame done = frame;
        stack.RemoveAt(stack.count - 1);
        bool subtreeResolved = skip || (done.resolved && (node->nodeFlags & kNodeResolved));
        // A resolved node above an unresolved one is normally left out, as the inner node is
        // listed itself. Variable declarations and calls are listed too: a resolved declaration at
        // depth 1 over an unresolved name at depth 2 gives both.
        bool wanted = node->kind == AST_VAR_DECL || node->kind == AST_CALL || !(node->nodeFlags & kNodeResolved);
        if (!subtreeResolved && wanted)
            out.Add(Unresolved{node, done.depth});
        if (stack.count > 0 && !subtreeResolved)
            stack.Last().resolved = false;
    }
    // The walk adds children before parents, so sorting is needed to put the shallowest first;
    // stability keeps walk order within a depth. Entries already in out on entry are sorted along
    // with the new ones.
    std::stable_sort(out.Data(), out.Data() + out.count,
                     [](const Unresolved& a, const Unresolved& b) { return a.depth < b.depth; });
}

/*
 * Generates code for a[i] and &x. AstSubscript::Generate sorts the array expression by type:
 * strings go to a builtin call, structs to their operator or to a view as a static array, and the
 * rest to GenerateElement, which pushes the data address, then the index, and then loads the
 * element or adds up its address. The compile context keeps a list of temporaries that has to
 * mirror the run-time stack, so the emitting helpers pop their operands and push their result
 * there too. An error is reported once through the context and travels up as false.
 */
#include "script/compiler/SubscriptNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/TemporaryObjects.h"
#include "script/compiler/ValueConversion.h"
#include "script/compiler/VariableNodes.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

// Element sizes travel in a 24-bit operand.
static constexpr int32_t kMaxElementSize = 0xFFFFFF;
// Static arrays from this many elements check indexes against a pooled bound.
static constexpr int32_t kPooledBoundCount = 1 << 24;

AstNode* AstSubscript::Clone() const
{
    AstNode* fresh = new AstSubscript(kind);
    CopyTo(fresh);
    return fresh;
}

AstNode* AstUnaryRef::Clone() const
{
    AstNode* fresh = new AstUnaryRef(kind);
    CopyTo(fresh);
    return fresh;
}

static TypeRef TypeOfNode(AstNode* node, CompileContext& context)
{
    TypeRef type;
    node->GetType(type, context);
    return type;
}

// Whether the scope declares an operator function of the name: operators
// are kept in the scope's operator list, not entered by name.
static bool DeclaresOperator(const NamedScope* scope, const String& name)
{
    for (const AstNode* function : scope->operators) {
        // Child 1 of a function node is its name. The kind tests come before the cast to AstText,
        // and null entries in the list are skipped.
        bool named = function && function->kind == AST_FUNC && function->ChildCount() > 1;
        const AstNode* nameNode = named ? function->Child(1) : nullptr;
        if (nameNode && nameNode->kind == AST_IDENT && static_cast<const AstText*>(nameNode)->text == name)
            return true;
    }
    // A symbol entered under the operator's name counts as well.
    return scope->symbols.FindValue(name) != nullptr;
}

// The "[]" operator function of the array expression's struct, or null.
static AstNode* IndexOperator(AstNode* array, AstNode* index, CompileContext& context, bool* declared)
{
    // Two results matter here. Null with declared false lets the caller fall back to the
    // homogeneous view; null with declared true means that operators exist but none fits the
    // operand types, which Generate reports as an error.
    static const String kIndexOperator = String::StringFromCStr("[]");
    *declared = false;
    AstNode* structNode = StructDeclaration(array->GetTypeNode());
    NamedScope* scope = structNode ? StructBodyScope(structNode) : nullptr;
    if (!scope)
        return nullptr;
    // The walk up the base scopes only answers whether the operator exists; the overload is then
    // looked up from the struct's own scope.
    for (NamedScope* at = scope; at && !*declared; at = at->base)
        *declared = DeclaresOperator(at, kIndexOperator);
    if (!*declared)
        return nullptr;
    return scope->FindBinaryOperator(context, kIndexOperator, TypeOfNode(array, context), TypeOfNode(index, context));
}

// A struct without base whose members all share type, const and reference
// flags reads as a static array of them (count members).
static bool HomogeneousView(const TypeRef& structType, DataType* view)
{
    const DataType* type = structType.type;
    if (!type || type->base.type || type->members.count == 0)
        return false;
    const TypeRef& first = type->members[0].type;
    const uint64_t flags = kTypeConst | kTypeReference;
    // Bit-fields are refused because an element is reached at data + index * size, in whole bytes.
    // The view is written only after each member has passed, so a failed call leaves it untouched.
    for (const TypeMember& member : type->members)
        if (member.type.type != first.type || (member.type.flags & flags) != (first.flags & flags) || member.bitWidth)
            return false;
    // Three members of a 4-byte type give an elementCount of 3 and a size of 12, with the
    // alignment of the first member.
    view->kind = Kind_StaticArray;
    view->element = first;
    view->elementCount = type->members.count;
    view->size = type->members.count * first.Size();
    view->alignment = first.Align();
    return true;
}

TypeRef* AstSubscript::GetType(TypeRef& out, CompileContext& context)
{
    // Void is the answer for whatever can't be subscripted; no error is raised here, that is left
    // to Generate.
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (children.count != 2)
        return &out;
    TypeRef array = TypeOfNode(children[0], context);
    if (array.Kind() == Kind_Struct) {
        bool declared;
        if (AstNode* function = IndexOperator(children[0], children[1], context, &declared)) {
            // Child 0 of a function node is its return type.
            if (function->ChildCount() > 0)
                function->Child(0)->GetType(out, context);
        } else {
            DataType view;
            // With an operator declared but not matching, the type stays void and the members are
            // not used, in line with the error Generate gives.
            if (!declared && HomogeneousView(array, &view))
                out = view.element;
        }
    } else if (array.type && (IsArrayKind(array.Kind()) || array.Kind() == Kind_String) && array.type->element.type) {
        out = array.type->element;
    } else if (array.Kind() == Kind_String) {
        out = TypeRef(context.program.BuiltinType(Kind_Char));
    }
    // Runs after all the branches, so a strong pointer returned by value from an operator is
    // marked as borrowed just like an array element.
    if (out.Kind() == Kind_StrongPointer && !out.IsReference())
        out.flags |= kTypeBorrowed;
    return &out;
}

AstNode* AstSubscript::GetTypeNode()
{
    AstNode* typeNode = children.count == 2 ? children[0]->GetTypeNode() : nullptr;
    // Typedefs are followed to the type they name; the limit of 64 steps ends the loop if the
    // chain is circular.
    for (int32_t guard = 0; typeNode && typeNode->kind == AST_TYPEDEF && guard < 64; guard++)
        typeNode = typeNode->GetTarget();
    if (!typeNode)
        return nullptr;
    if (typeNode->kind == AST_TYPE_ARRAY || typeNode->kind == AST_TYPE_DYNAMIC_ARRAY || typeNode->kind == AST_TYPE_ARRAY_REF)
        return typeNode->ChildCount() > 0 ? typeNode->Child(0) : nullptr;
    return nullptr;
}

AstNode* AstSubscript::GetStorageNode(bool flag)
{
    // An element lives in the storage of its array, so for a[i][j] the question passes through
    // a[i] down to a.
    return children.count == 2 ? children[0]->GetStorageNode(flag) : nullptr;
}

// The node is what an assignment, increment or decrement writes.
static bool IsWritten(const AstNode* node)
{
    const AstNode* parent = node->parent;
    if (!parent)
        return false;
    // Both kind tests are range tests and depend on the order of the AST_ constants: a kind
    // inserted between the two ends counts as a write.
    if (parent->kind >= AST_UOP_PREINC && parent->kind <= AST_UOP_POSTDEC)
        return true;
    // Only the left operand is written: in s[0] = t[1] the node s[0] has index 0 and counts, while
    // t[1] doesn't.
    return parent->kind >= AST_OP_ASSIGN && parent->kind <= AST_OP_SWAP_NULL && node->indexInParent == 0;
}

bool AstSubscript::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    if (children.count == 2 && IsWritten(this) && TypeOfNode(children[0], context).Kind() == Kind_String)
        return context.Error(this, "cannot modify string characters");
    return true;
}

bool AstSubscript::GenerateCode(ScriptProgram& program)
{
    // A node already marked as generated succeeds without emitting anything; a missing context is
    // a failure.
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    return Generate(*context, false, true, false);
}

bool AstSubscript::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    // The index expression is generated through GenerateCode, which receives only the program and
    // has to find its context by BoundContext, so the context is bound for the length of this
    // call.
    CodeGenBinding binding(context);
    return Generate(context, true, constAccess, dereference);
}

// Generates node's address and checks that it pushed one.
static bool GenerateArrayAddress(AstNode* node, CompileContext& context, bool constAllowed)
{
    // A node may report success and still push nothing, so the temporaries are counted before and
    // after.
    int32_t before = context.TempCount();
    if (!node->GenerateAddress(context, constAllowed, false))
        return false;
    return context.TempCount() > before || context.Error(node, "not an lvalue");
}

// Generates node's value converted to type; false after an error.
static bool GenerateIndexValue(AstNode* node, CompileContext& context, const TypeRef& type)
{
    // The same count test catches an index expression without a value, such as a call of a void
    // function, before TopTemp would pick up an unrelated temporary.
    int32_t before = context.TempCount();
    if (!node->GenerateCode(context.program))
        return false;
    if (context.TempCount() <= before)
        return context.Error(node, "subscript must return a value");
    if (!EmitConvert(context, node, context.TopTemp(), type, true))
        return false;
    return true;
}

// s[i]: the byte at i, -1 outside the string (a trap with bounds checks).
static bool GenerateStringChar(AstSubscript* node, CompileContext& context, bool wantAddress, bool constAllowed,
                               bool bounds, bool addressReady)
{
    // Refused in both write forms, the request for an address and the access that doesn't allow
    // const.
    if (wantAddress || !constAllowed)
        return context.Error(node, "cannot modify string characters");
    ScriptProgram& program = context.program;
    // With addressReady the string's address is already on the stack from GenerateTemporaryArray,
    // and only the index is still to be generated.
    if ((!addressReady && !GenerateArrayAddress(node->Child(0), context, constAllowed)) ||
        !GenerateIndexValue(node->Child(1), context, TypeRef(program.BuiltinType(Kind_Int), kTypeConst)))
        return false;
    program.Emit(MakeWord(Op_bcall, Builtin_GETSTRCHAR));
    // The bytes 0 to 255 pass a bound of 256, while the -1 for an index outside the string fails
    // it and traps.
    if (bounds)
        program.EmitOp(Op_range_iconst, 256);
    // The string address and the index are gone after the call; one character takes their place.
    context.PopTemp(true);
    context.PopTemp(true);
    TypeRef type;
    node->GetType(type, context);
    context.PushTemp(type);
    return true;
}

// The data pointer of a dynamic array or array reference whose header
// address is on top; with bounds checks the element count above it.
static void LoadArrayHeader(CompileContext& context, bool bounds)
{
    ScriptProgram& program = context.program;
    if (bounds) {
        // The stack from bottom to top: the header address is duplicated, the upper copy becomes
        // the data pointer, the two swap, and the remaining address becomes the count. So [header]
        // turns into [header, header], [header, data], [data, header] and at last [data, count].
        program.Emit(MakeWord(Op_lpushptr, 0));
    } else {
        // A local header's pointer loads straight from the local. Only a
        // word at or above the fusion barrier may be rewritten: a jump may
        // land on an earlier one and expect the address.
        int32_t last = program.CodeLength() - 1;
        if (last >= 0 && last >= program.fusionBarrier && WordOpcode(program.code[last]) == Op_lpushadr) {
            // The operand, the local's offset, is kept; only the opcode changes, which saves the
            // separate load.
            program.code[last] = MakeWord(Op_lpushptr, WordSigned(program.code[last]));
            return;
        }
    }
    program.Emit(MakeWord(Op_ploadptr_imm, 0));
    if (bounds) {
        program.Emit(MakeWord(Op_lswapptr, 0));
        program.Emit(MakeWord(Op_pload32_imm, 8));
        // The count is a temporary of its own. The index functions must remove it once the range
        // check has used it up.
        context.PushTemp(TypeRef(program.BuiltinType(Kind_Int)));
    }
}

struct ArrayShape {
    const DataType* type; // the array, or the view of a homogeneous struct
    bool dynamic;         // dynamic array or array reference
    bool bounds;
    // Bytes per index step. GenerateConstantIndex sets it to 1 when it has pushed a byte offset
    // instead of an index, so it must be read after the index is generated.
    int32_t elementSize;
};

static bool ConstantIndexError(AstNode* node, CompileContext& context)
{
    return context.Error(node, "constant array index out of range");
}

// A constant index: checked against a static array's count now; a dynamic
// one is checked at run time. On return the (maybe scaled) index is on top.
static bool GenerateConstantIndex(AstSubscript* node, CompileContext& context, ArrayShape& shape)
{
    ScriptProgram& program = context.program;
    AstNode* constant = node->Child(1)->ConvertConstant(Kind_Int, context);
    if (!constant || !IsConstantNode(constant))
        return context.Error(node->Child(1), "cannot convert constant");
    // Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1.
    int64_t index = int32_t(uint32_t(constant->value));
    // This test costs nothing at run time and therefore applies with bounds checks off too.
    if (!shape.dynamic && (index < 0 || index >= shape.type->elementCount))
        return ConstantIndexError(node, context);
    if (shape.dynamic && shape.bounds) {
        // Takes the count off the list. The range opcode consumes it together with the index and
        // leaves the index, for which a temporary is pushed at the end.
        context.PopTemp(true);
        program.EmitPushInt(int32_t(index));
        program.Emit(MakeWord(Op_range, 0));
    } else {
        // Multiplied in 64 bits, so that a product too big for the 32-bit push is seen and refused
        // rather than wrapped.
        int64_t offset = index * shape.elementSize;
        if (offset > INT32_MAX || offset < INT32_MIN)
            return ConstantIndexError(node, context);
        program.EmitPushInt(int32_t(offset));
        // Index 3 of 8-byte elements was pushed as 24, so the later opcodes must scale by 1. This
        // also lets a constant index pass the element size limit in GenerateElement, since the
        // real size no longer has to fit an operand.
        shape.elementSize = 1;
    }
    context.PushTemp(TypeRef(program.BuiltinType(Kind_Int)));
    return true;
}

// An index known at run time, as an unsigned int, with its range check.
static bool GenerateVariableIndex(AstSubscript* node, CompileContext& context, const ArrayShape& shape)
{
    ScriptProgram& program = context.program;
    if (!GenerateIndexValue(node->Child(1), context, TypeRef(program.BuiltinType(Kind_UInt), kTypeConst)))
        return false;
    if (shape.dynamic && shape.bounds) {
        program.Emit(MakeWord(Op_range, 0));
        // The list holds data, count and index, but the range opcode has left data and index. The
        // index type is saved, both upper entries are dropped and the index is put back.
        TypeRef index = context.TopTemp();
        context.PopTemp(true);
        context.PopTemp(true);
        context.PushTemp(index);
    }
    // A dynamic array has no count known to the compiler, so the static checks below don't apply.
    if (shape.dynamic)
        return true;
    int32_t last = program.CodeLength() - 1;
    // An index that converted to a single constant push is checked now and needs no range opcode.
    // The barrier matters again: a last word below it may not be the only source of the index, as
    // jumps can join there.
    if (last >= program.fusionBarrier && WordOpcode(program.code[last]) == Op_push_iconst) {
        int64_t index = WordSigned(program.code[last]);
        return (index >= 0 && index < shape.type->elementCount) || ConstantIndexError(node, context);
    }
    if (!shape.bounds)
        return true;
    int32_t count = shape.type->elementCount;
    // A count of 16777215 still fits the 24-bit operand; from 16777216 on, the operand holds the
    // place of the count in the constant pool.
    if (count >= kPooledBoundCount)
        program.EmitOp(Op_range_ciconst, program.AddIntConstant(count));
    else
        program.EmitOp(Op_range_iconst, count);
    return true;
}

// Reads the element at data + index * size: by an indexed load of its kind,
// or from its address for the kinds that load through one.
static bool LoadElement(AstSubscript* node, CompileContext& context, const TypeRef& element, int32_t size)
{
    ScriptProgram& program = context.program;
    int32_t kind = element.Kind();
    switch (kind) {
    case Kind_RawPointer: case Kind_Delegate: case Kind_WeakPointer: case Kind_StrongPointer: case Kind_Struct:
    case Kind_DynamicArray: case Kind_ArrayRef:
        // These kinds are read through their address, so the sum is formed first. No temporary is
        // pushed here, unlike in the other cases: LoadValue takes over from the address.
        program.EmitOp(Op_aadd, size);
        context.PopTemp(true);
        context.PopTemp(true);
        return AstNode::LoadValue(node, element, context);
    case Kind_String:
        // The builtin takes no element size, so the index is turned into a byte offset beforehand:
        // index 3 of 8-byte elements becomes 24. A size of 1 needs no scaling, as after a constant
        // index that was pushed as an offset.
        if (size != 1)
            program.EmitOp(Op_imul_iconst, size);
        program.Emit(MakeWord(Op_bcall, Builtin_PLOADSTR));
        context.PopTemp(true);
        context.PopTemp(true);
        context.PushTemp(element);
        return true;
    default:
        break;
    }
    if (kind == Kind_FunctionPointer && IsMethodPointer(element))
        return context.Error(node, "cannot load method");
    // Depends on the order of the Kind_ constants: a kind placed after Kind_FunctionPointer is
    // refused unless the switch above handles it.
    if (kind > Kind_FunctionPointer || kind == Kind_Void)
        return context.Error(node, "unsupported subscript elem type");
    // The indexed load scales and adds in one opcode, with the size as its operand.
    program.EmitOp(AccessOpcode(element.BaseKind(), Access_PointerLoad), size);
    context.PopTemp(true);
    context.PopTemp(true);
    TypeRef loaded = element;
    // The stack now holds the value itself, so the result must not be typed as a reference.
    loaded.flags &= ~kTypeReference;
    context.PushTemp(loaded);
    return true;
}

// Static arrays, dynamic arrays and array references (and struct views).
static bool GenerateElement(AstSubscript* node, CompileContext& context, const TypeRef& arrayType, ArrayShape& shape,
                            bool wantAddress, bool constAllowed, bool dereference, bool addressReady)
{
    ScriptProgram& program = context.program;
    if (!constAllowed && arrayType.IsConst())
        return context.Error(node, "cannot modify a constant");
    if (!addressReady && !GenerateArrayAddress(node->Child(0), context, constAllowed))
        return false;
    // Has to come before the index: the range opcode expects the count directly under the index.
    if (shape.dynamic)
        LoadArrayHeader(context, shape.bounds);
    bool indexed = IsConstantNode(node->Child(1)) ? GenerateConstantIndex(node, context, shape)
                                                  : GenerateVariableIndex(node, context, shape);
    if (!indexed)
        return false;
    // Tested after the index, because a scaled constant index has already reduced the size to 1.
    if (shape.elementSize > kMaxElementSize)
        return context.Error(node, "array element size too big");
    TypeRef element = shape.type->element;
    // A nested static array is not loaded as a value. Its address is left on the stack and typed
    // as a reference, even when no address was asked for.
    bool elementIsArray = element.Kind() == Kind_StaticArray;
    if (!wantAddress && !elementIsArray)
        return LoadElement(node, context, element, shape.elementSize);
    program.EmitOp(Op_aadd, shape.elementSize);
    TypeRef result = element;
    // For a pointer element the caller wants the object pointed to: the pointer stored in the
    // element is loaded, and the result takes the pointee's type.
    if (dereference && IsPointerKind(element.Kind()) && element.type && element.type->element.type) {
        program.Emit(MakeWord(Op_ploadptr_imm, 0));
        result = element.type->element;
    }
    context.PopTemp(true);
    context.PopTemp(true);
    if (wantAddress || elementIsArray)
        result.flags |= kTypeReference;
    context.PushTemp(result);
    return true;
}

// A struct's "[]" operator, called with the array and the index.
static bool GenerateIndexOperatorCall(AstSubscript* node, CompileContext& context, AstNode* function, bool wantAddress)
{
    int32_t before = context.TempCount();
    if (!ScriptCompiler::GenerateOperatorCall(2, context, node, function, false))
        return false;
    if (context.TempCount() <= before)
        return context.Error(node, "subscript op must return a value");
    // A value returned by the operator has no storage that an assignment could reach, so the
    // address form insists on a reference.
    if (wantAddress && !context.TopTemp().IsReference())
        return context.Error(node, "subscript op must return a reference for store");
    return true;
}

// A string or array a call returns is indexed where it lies, then freed
// from under the element read from it.
static bool GenerateTemporaryArray(AstSubscript* node, CompileContext& context, bool* ready)
{
    *ready = false;
    // A true result with ready still false means that the array is no temporary and nothing was
    // emitted; the caller then goes the normal way.
    AstNode* array = node->Child(0);
    if (!IsTemporaryObject(array, context))
        return true;
    if (!GenerateTemporary(array, context))
        return false;
    // The address goes on top of the temporary object, which stays on the stack below it until the
    // element has been read.
    context.PushTemp(EmitTemporaryAddress(context, context.TopTemp(), 0));
    *ready = true;
    return true;
}

bool AstSubscript::Generate(CompileContext& context, bool wantAddress, bool constAllowed, bool dereference)
{
    if (children.count != 2)
        return false;
    TypeRef arrayType = TypeOfNode(children[0], context);
    bool bounds = !(arrayType.flags & kModNoBounds) && !context.program.boundsChecksOff;
    int32_t kind = arrayType.Kind();
    bool temporary = false;
    // Only the value form takes this way: an address into the temporary would dangle once the
    // object is dropped.
    if (!wantAddress && (kind == Kind_String || kind == Kind_DynamicArray) &&
        !GenerateTemporaryArray(this, context, &temporary))
        return false;
    if (temporary) {
        ArrayShape shape{arrayType.type, true, bounds, arrayType.type->element.Size()};
        bool ok = kind == Kind_String
                      ? GenerateStringChar(this, context, false, constAllowed, bounds, true)
                      : GenerateElement(this, context, arrayType, shape, false, constAllowed, dereference, true);
        // The element is on top by now, with the temporary below it. After an error nothing more
        // is emitted.
        if (ok)
            DropTemporaryBelow(context);
        return ok;
    }
    if (kind == Kind_String)
        return GenerateStringChar(this, context, wantAddress, constAllowed, bounds, false);
    DataType view;
    ArrayShape shape{arrayType.type, kind == Kind_DynamicArray || kind == Kind_ArrayRef, bounds, 0};
    if (kind == Kind_Struct) {
        bool declared;
        AstNode* function = IndexOperator(children[0], children[1], context, &declared);
        // A declared operator rules out the view even if the members are homogeneous, so a wrong
        // index type is an error and doesn't silently select a member.
        if (declared && !function)
            return context.Error(this, "matching operator not found!");
        if (function)
            return GenerateIndexOperatorCall(this, context, function, wantAddress);
        if (!HomogeneousView(arrayType, &view))
            return context.Error(this, "cannot subscript non-array types");
        // The view is a local of this call, so the shape must not outlive it.
        shape.type = &view;
    } else if (!IsArrayKind(kind) || !arrayType.type) {
        return context.Error(this, "cannot subscript non-array types");
    }
    // Set only here, because the element type is known once a struct has been replaced by its
    // view.
    shape.elementSize = shape.type->element.Size();
    return GenerateElement(this, context, arrayType, shape, wantAddress, constAllowed, dereference, false);
}

// ---------------------------------------------------------------------------
// &x

// The one-element array reference type of the operand's type.
static DataType* ReferenceType(AstNode* operand, CompileContext& context)
{
    TypeRef element = TypeOfNode(operand, context);
    // With the flag removed, a variable and a reference to the same type give the same array
    // reference type.
    element.flags &= ~kTypeReference;
    DataType* type = DataType::New();
    type->kind = Kind_ArrayRef;
    type->element = element;
    type->alignment = 8;
    type->size = 16;
    // The name is derived from the kind and the element, so both must be set before it.
    type->name = type->ToString();
    // Callers get the type AddType returns, which need not be the one built here.
    return context.program.AddType(type);
}

TypeRef* AstUnaryRef::GetType(TypeRef& out, CompileContext& context)
{
    if (children.count != 1)
        return AstNode::GetType(out, context);
    out = TypeRef(ReferenceType(children[0], context));
    return &out;
}

bool AstUnaryRef::Fold(CompileContext& context)
{
    if (children.count != 1)
        return AstNode::Fold(context);
    bool changed = false;
    // In &a[1 + 2] the index may fold to 3, but a[3] itself isn't folded: a constant in its place
    // would have no address.
    for (AstNode* child : children[0]->children)
        if (child && child->Fold(context))
            changed = true;
    return changed;
}

bool AstUnaryRef::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    if (children.count != 1)
        return false;
    AstNode* operand = children[0];
    // this in a class is a pointer: no storage holds the object's address.
    NamedScope* owner = operand->kind == AST_THIS ? NamedScope::FindClassScope(operand->scope, true) : nullptr;
    // In a struct, this passes the test and is handled like other operands.
    if (owner && owner->kind == Scope_Class)
        return context->Error(this, "cannot construct ref from this inside a class");
    // The count goes first and the pointer on top, so that the two together form the array
    // reference header with the pointer at byte 0.
    program.EmitPushInt(1);
    context->PushTemp(TypeRef(program.BuiltinType(Kind_Int), kTypeConst));
    if (!GenerateArrayAddress(operand, *context, true))
        return false;
    // Count and pointer are tracked as two temporaries up to here; from now on they are a single
    // array reference.
    context->PopTemp(true);
    context->PopTemp(true);
    TypeRef type;
    GetType(type, *context);
    context->PushTemp(type);
    return true;
}

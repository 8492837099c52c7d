/*
 * Types and folds the script language's unary, increment, conditional, logical and comma operators
 * and generates stack-machine code for them. Fold works on the tree and may put a child in an
 * operator's place, deleting the operator. Code generation emits words into the ScriptProgram
 * while the CompileContext keeps a type stack that has to match what those words leave at run
 * time: a step that produces a value or address pushes an entry, and the step that consumes it
 * pops the entry. GenerateCode obtains the context through BoundContext and gives up without one,
 * whereas GenerateAddress receives it as an argument.
 */
#include "script/compiler/OperatorNodes.h"

#include "script/compiler/CallNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ConditionCode.h"
#include "script/compiler/ConstantNodes.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

DEFINE_OPERATOR_CLONE(AstUnaryOp)
DEFINE_OPERATOR_CLONE(AstPreIncDec)
DEFINE_OPERATOR_CLONE(AstPostIncDec)
DEFINE_OPERATOR_CLONE(AstTernaryOp)
DEFINE_OPERATOR_CLONE(AstLogicalOp)
DEFINE_OPERATOR_CLONE(AstCommaOp)

// ---------------------------------------------------------------------------
// Shared steps

// Puts replacement (detached) in node's place and deletes node. A node
// without a parent cannot be replaced and stays.
static bool ReplaceNode(AstNode* node, AstNode* replacement)
{
    if (!node->parent || !node->parent->ReplaceChild(node, replacement))
        return false;
    // Runs only after the parent has accepted the replacement. Once this answers true, node is
    // gone, so a caller working on itself must not touch its members again.
    delete node;
    return true;
}

// Replaces node by its child at index; false (the tree unchanged) when
// node has no parent to take the child.
static bool ReplaceByChild(AstNode* node, int32_t index)
{
    // The child is detached before the replacement so that node no longer holds it when node is
    // deleted.
    AstNode* child = node->DetachChild(index);
    if (ReplaceNode(node, child))
        return true;
    // The failed case puts the child back at the index it came from, which leaves the operator
    // with all its operands.
    node->SetChild(index, child);
    return false;
}

// Answers null for an index past the last child, so an incomplete operator node can be tested like
// one with an empty operand.
static AstNode* Operand(const AstNode* node, int32_t index)
{
    return index < node->ChildCount() ? node->Child(index) : nullptr;
}

// A null node gives a default TypeRef, and callers detect that by testing its type pointer before
// they rely on the kind.
static TypeRef TypeOf(AstNode* node, CompileContext& context)
{
    TypeRef type;
    if (node)
        node->GetType(type, context);
    return type;
}

// Void doubles as the answer for operands that give no usable result type, so callers test for
// Kind_Void instead of a null type.
static TypeRef VoidType(CompileContext& context) { return TypeRef(context.program.BuiltinType(Kind_Void)); }

// bool, byte, sbyte, short and ushort compute as int.
static TypeRef Promoted(const TypeRef& type, CompileContext& context)
{
    // The size test picks the one- and two-byte kinds out of the range from bool to enum: a short
    // of 2 bytes becomes int, a 4-byte kind stays as it is. The flags are carried over, so a const
    // short promotes to a const int.
    int32_t kind = type.Kind();
    if (kind >= Kind_Bool && kind <= Kind_Enum && type.Size() <= 3)
        return TypeRef(context.program.BuiltinType(Kind_Int), type.flags);
    return type;
}

// Generates node and answers the type it left, or an error at messageNode.
static bool GenerateValue(AstNode* node, CompileContext& context, const char* message, TypeRef* type)
{
    int32_t before = context.TempCount();
    if (!node || !node->GenerateCode(context.program))
        return false;
    // Code that generated without trouble may still leave nothing, as a call of a void function
    // does. Comparing the depth of the type stack before and after tells this apart; without the
    // test TopTemp would answer an entry that belongs to an earlier value.
    if (context.TempCount() <= before)
        return context.Error(node, message);
    *type = context.TopTemp();
    return true;
}

// Answers the operand of the last emitted word if that word has the given opcode and an operand
// below limit, else -1. Callers overwrite the word afterwards, so a word before fusionBarrier is
// refused: with 10 words and a barrier of 10, the last index is 9 and the answer is -1; with a
// barrier of 9 the word may be rewritten.
int32_t RewritableLastOperand(const ScriptProgram& program, uint32_t opcode, uint32_t limit)
{
    int32_t last = program.code.count - 1;
    if (last < 0 || last < program.fusionBarrier)
        return -1;
    uint32_t word = program.code[last];
    if (WordOpcode(word) != opcode || WordUnsigned(word) >= limit)
        return -1;
    return int32_t(WordUnsigned(word));
}

// The slot of a local whose address was pushed by the very last word. Any word emitted in between
// makes this answer -1, so it has to be asked directly after the address is generated.
static int32_t RewritableLocalAddress(const ScriptProgram& program, uint32_t limit)
{
    return RewritableLastOperand(program, Op_lpushadr, limit);
}

// Replaces the array reference's address on top with the 16-byte
// reference it designates (pointer, then count).
static void LoadArrayReference(ScriptProgram& program)
{
    // Slots count from the top of the stack. After the first two words the pointer lies in slot 0
    // and the address in slot 1; the next two load the count from offset 8, which moves the
    // address to slot 2. The final store overwrites the address with the count, leaving the
    // pointer on top and the count beneath it.
    program.Emit(MakeWord(Op_lpushptr, 0));
    program.Emit(MakeWord(Op_ploadptr_imm, 0));
    program.Emit(MakeWord(Op_lpushptr, 1));
    program.Emit(MakeWord(Op_pload32_imm, 8));
    program.Emit(MakeWord(Op_lstore32, 2));
}

// Advances the array reference whose address is on top by one element and
// leaves the address.
static void AdvanceArrayReference(ScriptProgram& program, const TypeRef& reference)
{
    // The builtin takes the step of one element and the element size in bytes on top of the
    // address. The reference must be an array type here, because its element type is read without
    // a test.
    program.EmitPushInt(1);
    program.EmitPushInt(reference.type->element.Size());
    program.Emit(MakeWord(Op_bcall, Builtin_SLICEFWD_INPLACE));
}

// Entries for addresses carry the type of the value plus kTypeReference. Clearing that one flag
// gives the entry for the value itself, while the other flags, such as const, stay.
static TypeRef ValueTypeOf(const TypeRef& address)
{
    return TypeRef(address.type, address.flags & ~kTypeReference);
}

// ---------------------------------------------------------------------------
// Unary operators

static bool IsStructType(const TypeRef& type) { return type.Kind() == Kind_Struct; }

// An operator passes on the target of its operand, so code that looks for the variable behind ++x
// finds x. An operator without an operand has no target.
AstNode* AstUnaryOp::GetTarget() const { return children.count > 0 && children[0] ? children[0]->GetTarget() : nullptr; }
AstNode* AstPreIncDec::GetTarget() const { return children.count > 0 && children[0] ? children[0]->GetTarget() : nullptr; }
AstNode* AstPostIncDec::GetTarget() const { return children.count > 0 && children[0] ? children[0]->GetTarget() : nullptr; }

// The result type of the one-operand operators.
static TypeRef UnaryType(const AstNode* node, CompileContext& context)
{
    // Logical not is a bool whatever its operand is, so this is decided before the operand's type
    // is asked for; a struct operand would otherwise give void.
    if (node->kind == AST_UOP_LNOT)
        return TypeRef(context.program.BuiltinType(Kind_Bool));
    TypeRef operand = TypeOf(Operand(node, 0), context);
    if (!operand.type || IsStructType(operand))
        return VoidType(context);
    // Moving a value out keeps its own type without promotion, because the operand's bytes are
    // swapped unchanged into a temporary of that type.
    if (node->kind == AST_OP_SWAP_NULL)
        return ValueTypeOf(operand);
    return Promoted(operand, context);
}

// The counterpart of UnaryType for type nodes. Null stands for a missing or struct operand type.
// Plus and minus on the small integer types answer the shared int node, and the other operators
// answer the operand's own type node.
static AstNode* UnaryTypeNode(const AstNode* node)
{
    if (node->kind == AST_UOP_LNOT)
        return SharedTypeNode(AST_TYPE_BOOL);
    AstNode* operand = Operand(node, 0);
    AstNode* typeNode = operand ? operand->GetTypeNode() : nullptr;
    if (!typeNode || typeNode->kind == AST_STRUCT)
        return nullptr;
    if ((node->kind == AST_UOP_PLUS || node->kind == AST_UOP_MINUS) && typeNode->kind >= AST_TYPE_BOOL &&
        typeNode->kind <= AST_TYPE_CHAR)
        return SharedTypeNode(AST_TYPE_INT);
    return typeNode;
}

TypeRef* AstUnaryOp::GetType(TypeRef& out, CompileContext& context)
{
    out = UnaryType(this, context);
    return &out;
}

TypeRef* AstPreIncDec::GetType(TypeRef& out, CompileContext& context)
{
    out = UnaryType(this, context);
    return &out;
}

TypeRef* AstPostIncDec::GetType(TypeRef& out, CompileContext& context)
{
    out = UnaryType(this, context);
    return &out;
}

AstNode* AstUnaryOp::GetTypeNode() { return UnaryTypeNode(this); }
AstNode* AstPreIncDec::GetTypeNode() { return UnaryTypeNode(this); }
AstNode* AstPostIncDec::GetTypeNode() { return UnaryTypeNode(this); }

// Negation and complement in the constant's own width; the arithmetic runs
// unsigned, so the most negative values wrap instead of overflowing.
static void NegateConstant(AstNode* constant)
{
    // Floating constants are held as bit patterns, so flipping the sign bit negates them; this
    // also turns 0.0 into -0.0, which a subtraction from zero would not. The 32-bit results are
    // cut to uint32_t before they are stored, so the upper half of value is zero: 5 becomes
    // 0xFFFFFFFB.
    switch (constant->kind) {
    case AST_CONST_DOUBLE: constant->value ^= 1ull << 63; break;
    case AST_CONST_FLOAT: constant->value = uint32_t(constant->value) ^ 0x80000000u; break;
    case AST_CONST_LONG: case AST_CONST_ULONG: constant->value = 0 - constant->value; break;
    default: constant->value = uint32_t(0u - uint32_t(constant->value)); break;
    }
}

static void ComplementConstant(AstNode* constant)
{
    // The long kinds flip all 64 bits. The others flip 32 and leave the upper half zero, so the
    // complement of 1 is stored as 0xFFFFFFFE.
    if (constant->kind == AST_CONST_LONG || constant->kind == AST_CONST_ULONG)
        constant->value = ~constant->value;
    else
        constant->value = uint32_t(~uint32_t(constant->value));
}

// The folded operand (left at index 0) that replaces node, or null when
// the node does not fold.
static AstNode* FoldUnary(AstNode* node, CompileContext& context)
{
    // Works on the constant in place, and ConvertConstant may answer a different node than it was
    // called on, which is why operand is assigned again after each conversion.
    AstNode* operand = Operand(node, 0);
    if (!IsConstantNode(operand))
        return nullptr;
    int32_t kind = TypeOf(operand, context).Kind();
    switch (node->kind) {
    case AST_UOP_PLUS:
        return kind >= Kind_Bool && kind <= Kind_Double ? operand : nullptr;
    case AST_UOP_MINUS:
    case AST_UOP_NOT:
        // Minus accepts the arithmetic kinds up to double, but complement stops at ulong since it
        // has no meaning for floating values. An operand outside the range does not fold, and
        // EmitUnaryOperator later reports the error with the same limits.
        if (kind < Kind_Bool || kind > (node->kind == AST_UOP_MINUS ? Kind_Double : Kind_ULong))
            return nullptr;
        // The small kinds widen to int first, as they do at run time: the complement of true is
        // that of the int 1, hence -2.
        if (kind <= Kind_Enum && !(operand = operand->ConvertConstant(Kind_Int, context)))
            return nullptr;
        if (node->kind == AST_UOP_MINUS)
            NegateConstant(operand);
        else
            ComplementConstant(operand);
        return operand;
    case AST_UOP_LNOT:
        if (!(operand = operand->ConvertConstant(Kind_Bool, context)))
            return nullptr;
        // The operand has been converted to a bool constant by now, so swapping 0 and 1 is enough
        // for every kind that converts.
        operand->value = uint32_t(operand->value) ? 0 : 1;
        return operand;
    default:
        return nullptr;
    }
}

// Operands fold first, so in -(-5) the inner node is already the constant -5 when the outer one is
// looked at. The parent test must stay ahead of FoldUnary, which changes the constant in place: if
// the operator then remained above it, the negation would be applied twice. After a successful
// ReplaceByChild this object is deleted, so only the local changed may still be read.
bool AstUnaryOp::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    if (!parent)
        return changed;
    if (!FoldUnary(this, context))
        return changed;
    return ReplaceByChild(this, 0) || changed;
}

// The moved-out value: a zeroed (and constructed) temporary swaps places
// with the operand, which keeps the fresh value.
static bool GenerateMoveOut(AstNode* node, CompileContext& context)
{
    ScriptProgram& program = context.program;
    TypeRef type = ValueTypeOf(TypeOf(Operand(node, 0), context));
    int32_t size = type.Size();
    if (!type.type || size <= 0)
        return context.Error(node, "not an lvalue");
    // The temporary is rounded up to whole 8-byte stack slots: a 12-byte value takes (12 + 7) / 8
    // = 2 slots. The next word pushes the address of this temporary, which both the constructor
    // and the swap work on.
    program.EmitOp(Op_pushz_raw, (size + 7) / 8);
    program.Emit(MakeWord(Op_lpushadr, 0));
    if (DataType::NeedsConstructor(type) && type.type->constructorEntry >= 0)
        program.EmitBranch(Op_call, type.type->constructorEntry);
    // The reference held by the operand moves into the temporary along with the bytes. The result
    // owns it, so the borrowed flag must go.
    if (IsPointerKind(type.Kind()))
        type.flags &= ~kTypeBorrowed;
    // Both entries are pushed before the operand's address is generated, so the type stack already
    // accounts for the temporary and its address while that code is emitted.
    context.PushTemp(type);
    context.PushTemp(TypeRef(program.BuiltinType(Kind_RawPointer), kTypeConst));
    if (!Operand(node, 0)->GenerateAddress(context, false, false))
        return false;
    // The swap consumes the two addresses, which the two pops mirror. The entry of the temporary
    // stays behind as the result.
    program.EmitOp(Op_pswap, size);
    context.PopTemp(true);
    context.PopTemp(true);
    return true;
}

// Struct operands call the struct's operator function of one operand.
static bool GenerateStructOperator(AstNode* node, CompileContext& context)
{
    const char* symbol = nullptr;
    switch (node->kind) {
    case AST_UOP_PLUS: symbol = "+"; break;
    case AST_UOP_MINUS: symbol = "-"; break;
    case AST_UOP_NOT: symbol = "~"; break;
    case AST_UOP_LNOT: symbol = "!"; break;
    case AST_UOP_PREINC: case AST_UOP_POSTINC: symbol = "++"; break;
    case AST_UOP_PREDEC: case AST_UOP_POSTDEC: symbol = "--"; break;
    default: break;
    }
    return GenerateStructOperatorCall(context, node, symbol, 1, false);
}

// Expects the operand's value on top of the stack and its entry on top of the type stack. The
// opcode is chosen by the base kind, so an enum uses the one for its underlying integer, and
// 64-bit integers go through builtins.
static bool EmitUnaryOperator(AstNode* node, CompileContext& context, TypeRef operand)
{
    ScriptProgram& program = context.program;
    int32_t kind = operand.Kind();
    int32_t base = operand.BaseKind();
    bool wide = base == Kind_Long || base == Kind_ULong;
    switch (node->kind) {
    case AST_UOP_PLUS:
        if (kind < Kind_Bool || kind > Kind_Double)
            return context.Error(node, "illegal type for unary +");
        break;
    case AST_UOP_MINUS:
        if (kind < Kind_Bool || kind > Kind_Double)
            return context.Error(node, "illegal type for unary -");
        program.Emit(base == Kind_Float ? MakeWord(Op_fneg, 0)
                     : base == Kind_Double ? MakeWord(Op_dneg, 0)
                     : wide ? MakeWord(Op_bcall, Builtin_LNEG) : MakeWord(Op_ineg, 0));
        break;
    case AST_UOP_NOT:
        if (kind < Kind_Bool || kind > Kind_ULong)
            return context.Error(node, "illegal type for unary ~");
        program.Emit(wide ? MakeWord(Op_bcall, Builtin_LNOT) : MakeWord(Op_inot, 0));
        break;
    default: // AST_UOP_LNOT
        // Pointers and other values that are not numbers become a bool first. Base and wide are
        // then set anew, since the comparison with zero has to suit the converted value and not
        // the original one.
        if (!IsArithmeticKind(kind)) {
            if (!EmitConvert(context, node, operand, TypeRef(program.BuiltinType(Kind_Bool)), false))
                return false;
            operand = context.TopTemp();
            base = operand.BaseKind();
            wide = false;
        }
        program.Emit(base == Kind_Float ? MakeWord(Op_fcmpz, 0)
                     : base == Kind_Double ? MakeWord(Op_dcmpz, 0)
                     : wide ? MakeWord(Op_bcall, Builtin_LCMPZ) : MakeWord(Op_icmpz, 0));
        context.PopTemp(true);
        context.PushTemp(TypeRef(program.BuiltinType(Kind_Bool), kTypeConst));
        return true;
    }
    // The result lies where the operand was, so only the entry changes: minus on a short leaves an
    // int. Plus emits no word at all and still needs this promotion.
    context.PopTemp(true);
    context.PushTemp(Promoted(operand, context));
    return true;
}

bool AstUnaryOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || !Operand(this, 0))
        return false;
    // Tested before the struct case because structs can be moved out as well; in the other order
    // they would be sent to an operator function.
    if (kind == AST_OP_SWAP_NULL)
        return GenerateMoveOut(this, *context);
    if (IsStructType(TypeOf(Operand(this, 0), *context)))
        return GenerateStructOperator(this, *context);
    TypeRef operand;
    // The message is used when the operand leaves no value at all. An operand of the wrong kind is
    // reported by EmitUnaryOperator.
    const char* message = kind == AST_UOP_PLUS ? "illegal type for unary +"
                          : kind == AST_UOP_MINUS ? "illegal type for unary -"
                          : kind == AST_UOP_NOT ? "illegal type for unary ~" : "illegal type for unary !";
    if (!GenerateValue(Operand(this, 0), *context, message, &operand))
        return false;
    return EmitUnaryOperator(this, *context, operand);
}

// ---------------------------------------------------------------------------
// Prefix and postfix increments

static int32_t StepOf(const AstNode* node)
{
    // Increments and decrements share all their code and differ only in this signed step.
    return node->kind == AST_UOP_PREINC || node->kind == AST_UOP_POSTINC ? 1 : -1;
}

// Bool lies below this range and float and double lie above it, so these kinds are refused by both
// the prefix and the postfix form.
static bool IsIncrementable(int32_t kind) { return kind >= Kind_Byte && kind <= Kind_ULong; }

// The operand's address, generated once: an operand with side effects
// (a[i++], ++x, an assignment) must run them exactly once.
static bool GenerateOperandAddress(AstNode* node, CompileContext& context, TypeRef* address)
{
    AstNode* operand = Operand(node, 0);
    int32_t before = context.TempCount();
    if (!operand || !operand->GenerateAddress(context, false, false))
        return false;
    // An operand can generate without error and still leave no address, and the depth comparison
    // catches that before TopTemp is read.
    if (context.TempCount() <= before)
        return context.Error(node, "not an lvalue");
    *address = context.TopTemp();
    return true;
}

// An operand the increment can work on: structs call their operator, and
// an expression with effects must designate storage.
static bool CheckPrefixOperand(AstNode* node, AstNode* operand, CompileContext& context)
{
    if (!operand)
        return false;
    if (IsStructType(TypeOf(operand, context)))
        return GenerateStructOperator(node, context);
    if (!operand->IsSideEffectFree() && !operand->IsAddressable())
        return context.Error(node, "unary preop must return a reference value");
    return true;
}

// The increment through the address on top (its entry is consumed). The
// new value stays unless discarded; an int local whose lpushadr was the
// last word becomes one liadd_iconst.
static bool IncrementAtAddress(AstNode* node, CompileContext& context, const TypeRef& address, bool discarded)
{
    ScriptProgram& program = context.program;
    TypeRef value = ValueTypeOf(address);
    if (value.Kind() == Kind_ArrayRef) {
        // The address survives the advance, so it either has to be popped or is turned into the
        // advanced reference by LoadArrayReference. In the popped case no entry is pushed, which
        // keeps the type stack in step.
        AdvanceArrayReference(program, value);
        context.PopTemp(true);
        if (discarded) {
            program.EmitOp(Op_pop, 1);
        } else {
            LoadArrayReference(program);
            context.PushTemp(value);
        }
        return true;
    }
    if (!IsIncrementable(value.Kind()))
        return context.Error(node, "invalid type for pre-op");
    // Slots 0 to 255 qualify. The question is asked while the word that pushed the address is
    // still the last one, since that is the word to be overwritten.
    int32_t slot = value.Kind() == Kind_Int || value.Kind() == Kind_UInt ? RewritableLocalAddress(program, 256) : -1;
    context.PopTemp(true);
    if (slot >= 0) {
        // Overwriting the lpushadr means the address is never pushed, so the slot number stays
        // valid. With x in slot 3, ++x becomes liadd_iconst 3, 3, 1, followed by lpush32 3 when
        // the value is wanted.
        program.code[program.code.count - 1] = MakeWord3(Op_liadd_iconst, uint32_t(slot), uint32_t(slot), StepOf(node));
        if (discarded)
            return true;
        program.EmitOp(Op_lpush32, slot);
    } else {
        // This path leaves the new value and its entry even when discarded is true. A caller that
        // needs a clean stack has to drop them itself, as GenerateAddress does with
        // DropValuesAbove.
        program.EmitOp(AccessOpcode(value.BaseKind(), Access_Increment), StepOf(node));
    }
    context.PushTemp(value);
    return true;
}

static bool GeneratePrefix(AstNode* node, CompileContext& context)
{
    TypeRef address;
    // The short circuit keeps the order: the operand is checked, then its address is generated,
    // and the increment runs directly on that address while its last word can still be rewritten.
    return CheckPrefixOperand(node, Operand(node, 0), context) && GenerateOperandAddress(node, context, &address) &&
           IncrementAtAddress(node, context, address, node->ResultIsDiscarded());
}

bool AstPreIncDec::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    return context && GeneratePrefix(this, *context);
}

// Drops what lies above count on the type stack, with its stack words.
static void DropValuesAbove(CompileContext& context, int32_t count)
{
    while (context.TempCount() > count) {
        // The size is read before the entry is popped. A 16-byte reference gives two slots, and a
        // type of size zero still counts as one, because an entry stands for at least one stack
        // slot here.
        int32_t slots = (context.TopTemp().Size() + 7) / 8;
        context.PopTemp(false);
        context.program.EmitOp(Op_pop, slots > 0 ? slots : 1);
    }
}

// ++x as an lvalue: the increment, then the address of x. An operand with
// effects yields its address once, kept below the copy the increment uses.
bool AstPreIncDec::GenerateAddress(CompileContext& context, bool, bool dereference)
{
    CodeGenBinding binding(context);
    AstNode* operand = Operand(this, 0);
    int32_t before = context.TempCount();
    // An operand without effects may be generated twice, so the increment runs first, whatever
    // value it left is dropped, and a plain address of the operand follows.
    if (operand && operand->IsSideEffectFree()) {
        if (!GeneratePrefix(this, context))
            return false;
        DropValuesAbove(context, before);
        return operand->GenerateAddress(context, false, dereference);
    }
    TypeRef address;
    if (!CheckPrefixOperand(this, operand, context) || !GenerateOperandAddress(this, context, &address))
        return false;
    // Duplicates the address, with an entry of its own, because the increment consumes the one on
    // top. Dropping down to before + 1 then removes a leftover value but keeps the first address
    // as the result.
    context.program.Emit(MakeWord(Op_lpushptr, 0));
    context.PushTemp(address);
    if (!IncrementAtAddress(this, context, address, true))
        return false;
    DropValuesAbove(context, before + 1);
    return true;
}

// x++ of an array reference: the old reference is copied into a fresh
// temporary below the address before the referenced slice advances.
static bool GeneratePostfixArrayReference(AstNode* node, CompileContext& context, const TypeRef& value)
{
    ScriptProgram& program = context.program;
    context.PopTemp(true);
    if (!node->ResultIsDiscarded()) {
        // The new slot lies above the original address and will hold the pointer half. The address
        // is copied on top to work with, the old pointer goes into the new slot, and the old count
        // overwrites the original address. From the top the stack then holds address, pointer,
        // count, so the last two form the old reference.
        program.EmitOp(Op_push_raw, 1);
        program.Emit(MakeWord(Op_lpushptr, 1));
        program.Emit(MakeWord(Op_lpushptr, 0));
        program.Emit(MakeWord(Op_ploadptr_imm, 0));
        program.Emit(MakeWord(Op_lstoreptr, 2));
        program.Emit(MakeWord(Op_lpushptr, 0));
        program.Emit(MakeWord(Op_pload32_imm, 8));
        program.Emit(MakeWord(Op_lstore32, 3));
        context.PushTemp(value);
    }
    // Runs after the copy, or the result would be the advanced reference instead of the old one.
    // The pop removes the working address, which no longer has an entry.
    AdvanceArrayReference(program, value);
    program.EmitOp(Op_pop, 1);
    return true;
}

bool AstPostIncDec::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    TypeRef address;
    if (!GenerateOperandAddress(this, *context, &address))
        return false;
    TypeRef value = ValueTypeOf(address);
    if (value.Kind() == Kind_ArrayRef)
        return GeneratePostfixArrayReference(this, *context, value);
    if (!IsIncrementable(value.Kind()))
        return context->Error(this, "invalid type for post-op");
    // 255, not 256: the old value pushed first moves the local one slot further.
    int32_t slot = value.Kind() == Kind_Int || value.Kind() == Kind_UInt ? RewritableLocalAddress(program, 255) : -1;
    context->PopTemp(true);
    // When nobody wants the old value, the postfix form reduces to the same single word as the
    // prefix form and pushes no entry.
    if (slot >= 0 && ResultIsDiscarded()) {
        program.code[program.code.count - 1] = MakeWord3(Op_liadd_iconst, uint32_t(slot), uint32_t(slot), StepOf(this));
        return true;
    }
    if (slot >= 0) {
        // The old value is pushed first, which shifts the local by one slot. With x in slot 3, x++
        // becomes lpush32 3 and then liadd_iconst 4, 4, 1.
        program.code[program.code.count - 1] = MakeWord(Op_lpush32, slot);
        program.Emit(MakeWord3(Op_liadd_iconst, uint32_t(slot + 1), uint32_t(slot + 1), StepOf(this)));
    } else {
        // Reached for other integer kinds and for storage that is not a rewritable local. The
        // opcode steps the value through the address and leaves the old one in its place.
        program.EmitOp(AccessOpcode(value.BaseKind(), Access_IncrementPost), StepOf(this));
    }
    context->PushTemp(value);
    return true;
}

// ---------------------------------------------------------------------------
// Conditional operator

static bool IsBasicKind(int32_t kind)
{
    // The kinds that two branches may have in common. Other kinds, such as array references, give
    // the conditional a void type unless the other branch is null.
    return (kind >= Kind_Bool && kind <= Kind_RawPointer) || kind == Kind_String || kind == Kind_WeakPointer ||
           kind == Kind_StrongPointer || kind == Kind_Struct;
}

TypeRef* AstTernaryOp::GetType(TypeRef& out, CompileContext& context)
{
    TypeRef a = TypeOf(Operand(this, 1), context);
    TypeRef b = TypeOf(Operand(this, 2), context);
    out = VoidType(context);
    if (!a.type || !b.type)
        return &out;
    // A null branch has no type of its own to offer, so the other branch decides: in c ? p : null
    // the result has the type of p.
    if (a.Kind() == Kind_Null || b.Kind() == Kind_Null) {
        out = a.Kind() == Kind_Null ? b : a;
        return &out;
    }
    if (!IsBasicKind(a.Kind()) || !IsBasicKind(b.Kind()))
        return &out;
    // The result is const as soon as one branch is, since either of them may be the one that is
    // delivered.
    uint64_t constFlag = (a.flags | b.flags) & kTypeConst;
    if (a.Kind() == b.Kind())
        out = TypeRef(a.type, (a.flags & ~kTypeConst) | constFlag);
    else if (a.Kind() != Kind_Struct && b.Kind() != Kind_Struct && PromoteKinds(a.Kind(), b.Kind()) != Kind_Void)
        out = TypeRef(context.CommonArithmeticType(a.type, b.type), constFlag);
    return &out;
}

AstNode* AstTernaryOp::GetTypeNode()
{
    AstNode* a = Operand(this, 1);
    AstNode* b = Operand(this, 2);
    if (!a || !b)
        return nullptr;
    if (a->kind == AST_CONST_NULL || b->kind == AST_CONST_NULL)
        return (a->kind == AST_CONST_NULL ? b : a)->GetTypeNode();
    AstNode* typeA = a->GetTypeNode();
    AstNode* typeB = b->GetTypeNode();
    if (typeA && typeB && IsBuiltinTypeKind(typeA->kind) && IsBuiltinTypeKind(typeB->kind)) {
        int32_t kindA = typeA->ValueKindOfTypeKeyword();
        int32_t kindB = typeB->ValueKindOfTypeKeyword();
        int32_t common = PromoteKinds(kindA, kindB);
        // Prefers the node of the branch whose kind is already the common one, so an int with a
        // long answers the long's node. The shared int node covers two small kinds that promote to
        // int without either being int.
        if (common == kindA)
            return typeA;
        if (common == kindB)
            return typeB;
        if (common == Kind_Int)
            return SharedTypeNode(AST_TYPE_INT);
    }
    return typeA;
}

static bool DesignatesParameter(const AstNode* node)
{
    return node && (node->kind == AST_ARG || (node->target && node->target->kind == AST_ARG));
}

AstNode* AstTernaryOp::GetStorageNode(bool flag)
{
    // The true branch is the usual answer. With flag set, the false branch wins only if it leads
    // to a parameter and the true branch does not, so a parameter in either branch is found.
    AstNode* whenTrue = Operand(this, 1) ? Operand(this, 1)->GetStorageNode(flag) : nullptr;
    if (flag && Operand(this, 2)) {
        AstNode* whenFalse = Operand(this, 2)->GetStorageNode(true);
        if (DesignatesParameter(whenFalse) && !DesignatesParameter(whenTrue))
            return whenFalse;
    }
    return whenTrue;
}

bool AstTernaryOp::Fold(CompileContext& context)
{
    if (children.count == 3 && IsConstantNode(children[0]) && IsConstantNode(children[1]) &&
        IsConstantNode(children[2])) {
        // Only a value of exactly 0 or 1 selects a branch. The parent is tested here too, because
        // the chosen constant needs a place to go.
        int32_t truth = children[0]->GetIntValue(context);
        if ((truth != 0 && truth != 1) || !parent)
            return false;
        return ReplaceByChild(this, truth == 1 ? 1 : 2);
    }
    return AstNode::Fold(context);
}

// One branch of a conditional with a value: its value converted to the
// result type, the entry then popped (the end of the node pushes it once).
// An object pointer result always owns its reference, whichever branch
// ran: a borrowed branch value (a variable) takes one.
static bool GenerateBranchValue(AstNode* branch, CompileContext& context, const TypeRef& result, const char* message)
{
    TypeRef type;
    if (!GenerateValue(branch, context, message, &type))
        return false;
    if (!EmitConvert(context, branch, type, result, true))
        return false;
    // Both branches must hand over the same ownership, because the code after the join cannot tell
    // which one ran. A value that is already owned must not be counted a second time.
    if (IsCountedKind(result.Kind()) && !result.IsReference() && (context.TopTemp().flags & kTypeBorrowed))
        context.program.EmitAddRef(result);
    context.PopTemp(true);
    return true;
}

static bool GenerateBranchAddress(AstNode* branch, CompileContext& context, bool constAccess, bool dereference,
                                  TypeRef* address)
{
    int32_t before = context.TempCount();
    if (!branch->GenerateAddress(context, constAccess, dereference))
        return false;
    if (context.TempCount() <= before)
        return context.Error(branch, "not an lvalue");
    *address = context.TopTemp();
    context.PopTemp(true);
    return true;
}

// Generates the condition and its jump on false; the fixup id, or -1.
static int32_t GenerateFalseJump(AstNode* condition, CompileContext& context)
{
    // The popped entry matches the jump, which consumes the condition. Callers treat any negative
    // result as failure, so a fixup id has to be zero or more.
    if (!GenerateCondition(condition, context.program, false))
        return -1;
    int32_t kind = context.TopTemp().BaseKind();
    int32_t jump = context.program.EmitForwardJump(ScriptProgram::BranchOpcodeForKind(kind, Op_ibz_p));
    context.PopTemp(true);
    return jump;
}

bool AstTernaryOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || children.count != 3)
        return false;
    TypeRef result;
    GetType(result, *context);
    bool value = result.Kind() != Kind_Void;
    // Two void branches are allowed, as in c ? f() : g() with void functions. A void result from
    // any other pair means that no common type was found.
    if (!value && (TypeOf(children[1], *context).Kind() != Kind_Void || TypeOf(children[2], *context).Kind() != Kind_Void))
        return context->Error(this, "incompatible types for ternary op");
    // A condition already known as 0 or 1 needs no jump, and only the branch it selects is
    // generated. Any other answer leads to the test at run time.
    int32_t truth = children[0]->GetIntValue(*context);
    if (truth == 0 || truth == 1)
        return children[truth == 1 ? 1 : 2]->GenerateCode(program);
    int32_t falseJump = GenerateFalseJump(children[0], *context);
    if (falseJump < 0)
        return false;
    int32_t before = context->TempCount();
    if (value ? !GenerateBranchValue(children[1], *context, result, "true expression must return a value")
              : !children[1]->GenerateCode(program))
        return false;
    // The type stack returns to the depth at the condition, so the false branch is generated from
    // the same starting state as the true one although only one of them runs.
    context->PopTempsTo(before);
    int32_t endJump = program.EmitForwardJump(Op_br);
    if (!program.ResolveLabel(falseJump))
        return false;
    if (value ? !GenerateBranchValue(children[2], *context, result, "false expression must return a value")
              : !children[2]->GenerateCode(program))
        return false;
    context->PopTempsTo(before);
    if (!program.ResolveLabel(endJump))
        return false;
    // GenerateBranchValue took a reference wherever a branch had only borrowed one, so the joined
    // value is marked as owned.
    if (IsCountedKind(result.Kind()) && !result.IsReference())
        result.flags &= ~kTypeBorrowed;
    if (value)
        context->PushTemp(result);
    return true;
}

bool AstTernaryOp::IsAddressable() const
{
    // Either branch may be chosen at run time, so one that has no storage is enough to rule out an
    // address.
    return children.count == 3 && children[1]->IsAddressable() && children[2]->IsAddressable();
}

// Both branches must designate storage of one type: an address of one type
// read as another would misread the memory.
bool AstTernaryOp::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    CodeGenBinding binding(context);
    if (children.count != 3)
        return false;
    int32_t truth = children[0]->GetIntValue(context);
    if (truth == 0 || truth == 1)
        return children[truth == 1 ? 1 : 2]->GenerateAddress(context, constAccess, dereference);
    if (TypeOf(children[1], context).type != TypeOf(children[2], context).type)
        return context.Error(this, "incompatible types for ternary op");
    ScriptProgram& program = context.program;
    int32_t falseJump = GenerateFalseJump(children[0], context);
    TypeRef whenTrue;
    TypeRef whenFalse;
    if (falseJump < 0 || !GenerateBranchAddress(children[1], context, constAccess, dereference, &whenTrue))
        return false;
    int32_t endJump = program.EmitForwardJump(Op_br);
    if (!program.ResolveLabel(falseJump) ||
        !GenerateBranchAddress(children[2], context, constAccess, dereference, &whenFalse) ||
        !program.ResolveLabel(endJump))
        return false;
    // The types are equal at this point but the flags may differ. If one branch designates const
    // storage, the joined address is const too.
    uint64_t constFlag = (whenTrue.flags | whenFalse.flags) & kTypeConst;
    context.PushTemp(TypeRef(whenTrue.type, (whenTrue.flags & ~kTypeConst) | constFlag));
    return true;
}

// ---------------------------------------------------------------------------
// Logical operators

TypeRef* AstLogicalOp::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeRef(context.program.BuiltinType(Kind_Bool));
    return &out;
}

// The operand that replaces a logical node whose left side is the constant
// truth, converted to bool: a constant converts, any other operand must
// already be a bool, else null (the node stays).
static AstNode* BoolReplacement(AstNode* operand, CompileContext& context)
{
    if (IsConstantNode(operand))
        return operand->ConvertConstant(Kind_Bool, context);
    return TypeOf(operand, context).Kind() == Kind_Bool ? operand : nullptr;
}

bool AstLogicalOp::Fold(CompileContext& context)
{
    if (children.count != 2)
        return AstNode::Fold(context);
    // The right side is folded only when the left reported no change, so one call does not
    // necessarily fold both operands.
    bool changed = children[0]->Fold(context);
    if (!changed)
        changed = children[1]->Fold(context);
    if (!parent || !IsConstantNode(children[0]))
        return changed;
    AstNode* left = children[0]->ConvertConstant(Kind_Bool, context);
    if (!left)
        return changed;
    bool leftTrue = left->GetIntValue(context) == 1;
    // For && a true left side leaves the result to the right operand, while a false one is the
    // result itself; || is the mirror image. So false && f() becomes false and the call disappears
    // with the node, just as it would not have run.
    bool takeRight = kind == AST_OP_LAND ? leftTrue : !leftTrue;
    // With an int n, true && n stays as it is: putting n in its place would deliver 5 where the
    // operator delivers 1.
    if (takeRight && !BoolReplacement(children[1], context))
        return changed;
    return ReplaceByChild(this, takeRight ? 1 : 0) || changed;
}

// (a && b) && c becomes a && (b && c): each operand then needs one jump.
static void RotateRight(AstNode* node)
{
    // Works on the tree without allocating, as the inner node is reused on the right side. The
    // order of the operands is kept, and only equal operators rotate, so (a || b) && c is left
    // alone. For ((a && b) && c) && d the first pass gives (a && b) && (c && d) and the second a
    // && (b && (c && d)).
    while (node->ChildCount() == 2 && node->Child(0) && node->Child(0)->kind == node->kind &&
           node->Child(0)->ChildCount() == 2) {
        AstNode* inner = node->DetachChild(0);
        AstNode* right = node->DetachChild(1);
        AstNode* a = inner->DetachChild(0);
        AstNode* b = inner->DetachChild(1);
        inner->SetChild(0, b);
        inner->SetChild(1, right);
        node->SetChild(0, a);
        node->SetChild(1, inner);
    }
}

// Normalises the operand on top to a 32-bit, float or double truth word;
// the opcode offset of its float (2) or double (4) variant comes back.
static bool PrepareTruth(AstNode* operand, CompileContext& context, const TypeRef& type, int32_t* variant)
{
    int32_t base = type.BaseKind();
    *variant = 0;
    // Values that are not numbers, and 64-bit integers, are converted to bool and then use the
    // 32-bit opcodes, so variant stays 0 for them.
    if (!IsArithmeticKind(type.Kind()) || base == Kind_Long || base == Kind_ULong)
        return EmitConvert(context, operand, type, TypeRef(context.program.BuiltinType(Kind_Bool)), false);
    *variant = base == Kind_Float ? 2 : base == Kind_Double ? 4 : 0;
    return true;
}

bool AstLogicalOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || children.count != 2)
        return false;
    RotateRight(this);
    TypeRef type;
    int32_t variant;
    if (!GenerateValue(children[0], *context, "lhs must return a value", &type) ||
        !PrepareTruth(children[0], *context, type, &variant))
        return false;
    // After a word that already made 0 or 1 (a comparison), the emitter
    // turns this into ibz or ibnz unless a jump targets the position.
    uint32_t opcode = (kind == AST_OP_LAND ? Op_icmpnz_bz : Op_icmpnz_bnz) + uint32_t(variant);
    // When the jump is taken, the left side's truth word remains as the result, 0 for && and 1 for
    // ||. On the way to the right side it is gone, which is why its entry is popped here.
    int32_t jump = program.EmitForwardJump(opcode);
    context->PopTemp(true);
    if (!GenerateValue(children[1], *context, "rhs must return a value", &type))
        return false;
    // PrepareTruth makes a bool of exactly these types, so they already hold 0 or 1. The rest
    // still need the icmpnz below, without which 1 && 5 would leave 5.
    bool converts = !IsArithmeticKind(type.Kind()) || type.BaseKind() == Kind_Long || type.BaseKind() == Kind_ULong;
    if (!PrepareTruth(children[1], *context, type, &variant))
        return false;
    if (!converts)
        program.Emit(MakeWord(Op_icmpnz + uint32_t(variant), 0));
    context->PopTemp(true);
    // One entry stands for both ways to the label, since the jump and the right side each leave a
    // single truth word in the same slot.
    context->PushTemp(TypeRef(program.BuiltinType(Kind_Bool)));
    return program.ResolveLabel(jump);
}

// ---------------------------------------------------------------------------
// Comma operator

// Constants and plain names of parameters and variables do nothing when
// evaluated for their effect.
static bool CanHaveEffect(const AstNode* node)
{
    // A false answer lets the comma operator leave the operand out. Anything not recognised here
    // counts as having an effect, so a missed case costs some code but loses no behaviour.
    if (IsConstantNode(node))
        return false;
    return !(node->kind == AST_IDENT && node->ChildCount() == 0 && node->target &&
             (node->target->kind == AST_ARG || node->target->kind == AST_VAR_DECL));
}

static bool IsValueUnused(const AstNode* node)
{
    const AstNode* parent = node->parent;
    return parent && (parent->kind == AST_OP_COMMA ||
                      (parent->kind == AST_CAST && parent->ChildCount() > 0 && parent->Child(0) &&
                       parent->Child(0)->kind == AST_TYPE_VOID));
}

bool AstCommaOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context || children.count != 2)
        return false;
    if (CanHaveEffect(children[0])) {
        int32_t before = context->TempCount();
        if (!children[0]->GenerateCode(program))
            return false;
        // Drops whatever the left side left before the right side is generated, so the result of
        // the right side lies where the whole expression's value is expected.
        context->PopTempsTo(before);
    }
    if (CanHaveEffect(children[1]) || !IsValueUnused(this))
        return children[1]->GenerateCode(program);
    return true;
}

TypeRef* AstCommaOp::GetType(TypeRef& out, CompileContext& context)
{
    if (children.count < 2)
        return AstNode::GetType(out, context);
    // The value of a comma expression is that of its right operand, so the type comes from there
    // and the left operand has no say.
    return children[1]->GetType(out, context);
}

AstNode* AstCommaOp::GetTypeNode() { return children.count < 2 ? nullptr : children[1]->GetTypeNode(); }

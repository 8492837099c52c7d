/*
 * Turns two-operand expressions, assignments, expression statements and static assertions into
 * constants or VM code. Folding runs on literal operands: Fold converts both to one kind,
 * FoldLiterals computes the result and the new literal replaces the operation in the tree. What
 * remains goes through GenerateBinary, which settles an operation type, generates and converts the
 * left value, then the right, and emits one instruction or builtin call. Assignments put the value
 * on the stack first and let GenerateStore add the target's address and pick the store. The temp
 * list in CompileContext describes the run-time stack during all this, so each emitted push or pop
 * needs its matching change there.
 */
#include "script/compiler/BinaryOperatorNodes.h"

#include "script/compiler/CallNodes.h"

#include "Core/Text/Name.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CallNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/OperatorNodes.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <climits>
#include <cstring>

DEFINE_OPERATOR_CLONE(AstBinaryOp)
DEFINE_OPERATOR_CLONE(AstAssignOp)
DEFINE_OPERATOR_CLONE(AstCompoundAssignOp)
DEFINE_OPERATOR_CLONE(AstExprStmt)
DEFINE_OPERATOR_CLONE(AstStaticAssert)

// ---------------------------------------------------------------------------
// Operator kinds

// The plain operator a compound assignment applies.
static int32_t PlainKind(int32_t kind)
{
    // Kinds without a case here come back unchanged, so callers may pass a kind that is already
    // plain, as BinaryOperatorSymbol does.
    switch (kind) {
    case AST_OP_ADD_ASSIGN: return AST_OP_ADD;
    case AST_OP_SUB_ASSIGN: return AST_OP_SUB;
    case AST_OP_MUL_ASSIGN: return AST_OP_MUL;
    case AST_OP_DIV_ASSIGN: return AST_OP_DIV;
    case AST_OP_MOD_ASSIGN: return AST_OP_MOD;
    case AST_OP_SHL_ASSIGN: return AST_OP_SHL;
    case AST_OP_SHR_ASSIGN: return AST_OP_SHR;
    case AST_OP_AND_ASSIGN: return AST_OP_AND;
    case AST_OP_XOR_ASSIGN: return AST_OP_XOR;
    case AST_OP_OR_ASSIGN: return AST_OP_OR;
    default: return kind;
    }
}

// Gives the operator's spelling, or null for a kind outside AST_OP_MUL to AST_OP_OR once reduced
// to its plain form. With compoundForm set, AST_OP_ADD_ASSIGN gives "+=", otherwise "+"; a plain
// kind gives "+" either way. GenerateBinary also uses the null result as its test for an invalid
// kind.
const char* BinaryOperatorSymbol(int32_t kind, bool compoundForm)
{
    // Indexed by kind - AST_OP_MUL, so the entries must stand in the order of the AST_OP_
    // enumerators. The assertion below catches a wrong count but not a wrong order.
    static const char* const kPlain[] = {"*", "/", "%", "+", "-", "<<", ">>", "<", "<=", ">", ">=", "==", "!=",
                                         "&", "^", "|"};
    static_assert(sizeof kPlain / sizeof kPlain[0] == AST_OP_OR - AST_OP_MUL + 1);
    bool compound = kind >= AST_OP_ADD_ASSIGN && kind <= AST_OP_OR_ASSIGN;
    int32_t plain = PlainKind(kind);
    if (plain < AST_OP_MUL || plain > AST_OP_OR)
        return nullptr;
    if (!compound || !compoundForm)
        return kPlain[plain - AST_OP_MUL];
    // The first seven plain operators, "*" to ">>", keep their index here. In the enumeration the
    // six comparisons stand between the shifts and the bit operators, so the remaining three
    // compound forms are picked by name instead of by index.
    static const char* const kCompound[] = {"*=", "/=", "%=", "+=", "-=", "<<=", ">>="};
    if (plain <= AST_OP_SHR)
        return kCompound[plain - AST_OP_MUL];
    return plain == AST_OP_AND ? "&=" : plain == AST_OP_XOR ? "^=" : "|=";
}

// Relies on the six comparison kinds being consecutive, from AST_OP_LT to AST_OP_NEQ.
static bool IsComparison(int32_t kind) { return kind >= AST_OP_LT && kind <= AST_OP_NEQ; }
static bool IsShift(int32_t kind) { return kind == AST_OP_SHL || kind == AST_OP_SHR; }
static bool IsDivision(int32_t kind) { return kind == AST_OP_DIV || kind == AST_OP_MOD; }

// A missing child gives null, so callers can test the result instead of the child count.
static AstNode* Operand(const AstNode* node, int32_t index)
{
    return index < node->ChildCount() ? node->Child(index) : nullptr;
}

// A null node has type void, which lets the type queries below run on incomplete operations
// without checking each operand first.
static TypeRef TypeOf(AstNode* node, CompileContext& context)
{
    TypeRef type(context.program.BuiltinType(Kind_Void));
    if (node)
        node->GetType(type, context);
    return type;
}

static bool IsWideKind(int32_t baseKind) { return baseKind == Kind_Long || baseKind == Kind_ULong; }

// ---------------------------------------------------------------------------
// Types

static bool IsPointerLike(int32_t kind)
{
    // Null and the callable kinds count too, so null can be paired with a pointer, a function
    // pointer or a delegate in OperationType.
    return IsPointerKind(kind) || kind == Kind_Null || IsCallableKind(kind);
}

// The type the operation computes in: the common type of the two operand
// kinds; an array reference plus a number stays the array reference.
static TypeRef OperationType(int32_t op, const TypeRef& left, const TypeRef& right, CompileContext& context)
{
    // Flags are dropped: the result of an operation is a fresh value, not a reference to the left
    // operand or a constant.
    TypeRef plainLeft(left.type, 0);
    if (left.Kind() == Kind_ArrayRef && op == AST_OP_ADD && IsArithmeticKind(right.Kind()))
        return plainLeft;
    // Two operands of one non-arithmetic type, such as two strings, compute in that type and need
    // no promotion.
    if (left.type && left.type == right.type && !IsArithmeticKind(left.Kind()))
        return plainLeft;
    // With null on the left the right side's type is taken, so null == p compares in p's type just
    // as p == null does. For two pointers of different types the left one decides.
    if (IsPointerLike(left.Kind()) && IsPointerLike(right.Kind()))
        return left.Kind() == Kind_Null ? TypeRef(right.type, 0) : plainLeft;
    int32_t common = PromoteKinds(left.BaseKind(), right.BaseKind());
    return TypeRef(context.program.BuiltinType(common));
}

// A comparison is bool whatever its operands are; their common type matters only inside code
// generation, where GenerateBinary works it out again.
TypeRef* AstBinaryOp::GetType(TypeRef& out, CompileContext& context)
{
    if (IsComparison(kind)) {
        out = TypeRef(context.program.BuiltinType(Kind_Bool));
        return &out;
    }
    out = OperationType(kind, TypeOf(Operand(this, 0), context), TypeOf(Operand(this, 1), context), context);
    return &out;
}

// The counterpart of GetType on type nodes. Operands without a common arithmetic type give the
// left one's node, which is null when the left operand is missing or has none.
AstNode* AstBinaryOp::GetTypeNode()
{
    if (IsComparison(kind))
        return SharedTypeNode(AST_TYPE_BOOL);
    AstNode* left = Operand(this, 0) ? Operand(this, 0)->GetTypeNode() : nullptr;
    AstNode* right = Operand(this, 1) ? Operand(this, 1)->GetTypeNode() : nullptr;
    AstNode* common = AstNode::CommonArithmeticType(left, right);
    return common ? common : left;
}

// ---------------------------------------------------------------------------
// Folding

// A literal's value as a signed 64-bit number, for the sign tests.
static int64_t LiteralSigned(const AstNode* literal)
{
    // The value word holds narrower literals in its low 32 bits, so the literal's kind decides how
    // they widen. A low half of 0xFFFFFFFF reads as -1 for an int and as 4294967295 for a uint. A
    // ulong above INT64_MAX comes out negative.
    if (literal->kind == AST_CONST_LONG || literal->kind == AST_CONST_ULONG)
        return int64_t(literal->value);
    if (literal->kind == AST_CONST_INT)
        return int32_t(uint32_t(literal->value));
    return int64_t(uint32_t(literal->value));
}

// int/uint, int/ulong and long/ulong compare wrongly; byte, ushort and
// bool never do, the other small kinds count as int. A literal signed
// side that is not negative is safe.
static bool SignedUnsignedMismatch(AstNode* left, int32_t leftKind, AstNode* right, int32_t rightKind)
{
    auto classOf = [](int32_t kind) {
        if (kind == Kind_Bool || kind == Kind_Byte || kind == Kind_UShort)
            return 0;
        return kind < Kind_Int && kind >= Kind_SByte ? int32_t(Kind_Int) : kind;
    };
    int32_t a = classOf(leftKind);
    int32_t b = classOf(rightKind);
    // Written out for both orders of the operands. A long against a uint is no mismatch, because
    // long can hold each uint value.
    bool mismatch = (a == Kind_Int && (b == Kind_UInt || b == Kind_ULong)) || (a == Kind_Long && b == Kind_ULong) ||
                    (b == Kind_Int && (a == Kind_UInt || a == Kind_ULong)) || (b == Kind_Long && a == Kind_ULong);
    if (!mismatch)
        return false;
    // Each mismatching pair has one signed and one unsigned side, so testing a alone tells which
    // operand is the signed one. For a uint u, comparing it with the literal 5 gives no warning,
    // while comparing it with the literal -1 does.
    AstNode* signedSide = a == Kind_Int || a == Kind_Long ? left : right;
    return !(IsConstantNode(signedSide) && LiteralSigned(signedSide) >= 0);
}

// What the Fold functions below report. While folded is false the operation has no compile-time
// result and the other fields must be ignored; the node then stays in the tree for code
// generation.
struct FoldOutcome {
    bool folded = false;
    bool truth = false;    // comparisons
    uint64_t bits = 0;     // other results, in the value word's layout
    // Set by the 32-bit integer folds only. It leads to a warning; the truncated result is still
    // used.
    bool overflow = false; // "arithmetic overflow"
    // The shift count lay outside the operand's width. The fold goes ahead with the masked count,
    // and FoldLiterals warns.
    bool shiftRange = false;
};

// The six comparisons on two values of one type.
template<class T>
static bool Compare(int32_t op, T a, T b)
{
    // T decides the signedness: the bits 0xFFFFFFFF are below 0 as int32_t, but the largest value
    // as uint32_t. The default case is !=, written as the negation of == so that the two stay
    // opposites for NaN as well.
    switch (op) {
    case AST_OP_LT: return a < b;
    case AST_OP_LEQ: return a <= b;
    case AST_OP_GT: return a > b;
    case AST_OP_GEQ: return a >= b;
    case AST_OP_EQ: return a == b;
    default: return !(a == b);
    }
}

// int: computed in 64 bits from the signed values; a result outside 32
// bits keeps its low half. Shift counts use their low 5 bits.
static FoldOutcome FoldInt32(int32_t op, int32_t a, int32_t b)
{
    FoldOutcome out;
    if (IsComparison(op)) {
        out.truth = Compare<int32_t>(op, a, b);
        out.folded = true;
        return out;
    }
    // Both cases are undefined in C++, the second because 2147483648 does not fit an int.
    // Computing them here could crash the compiler, so the division stays in the tree.
    if (IsDivision(op) && (b == 0 || (a == INT32_MIN && b == -1)))
        return out;
    int64_t r = 0;
    if (IsShift(op)) {
        // The range is tested on the full count before masking. 1 << 33 sets shiftRange, then
        // shifts by 33 & 31 = 1 and folds to 2.
        out.shiftRange = b < 0 || b > 31;
        int32_t n = b & 31;
        // The left shift goes through uint64_t because shifting a negative signed value left is
        // not defined in older C++ standards. Widening first keeps the bits above bit 31, which
        // the overflow test needs: 1 << 31 gives 2147483648 and counts as overflow.
        r = op == AST_OP_SHL ? int64_t(uint64_t(int64_t(a)) << n) : int64_t(a) >> n;
    } else {
        switch (op) {
        case AST_OP_MUL: r = int64_t(a) * b; break;
        case AST_OP_DIV: r = a / b; break;
        case AST_OP_MOD: r = a % b; break;
        case AST_OP_ADD: r = int64_t(a) + b; break;
        case AST_OP_SUB: r = int64_t(a) - b; break;
        case AST_OP_AND: r = a & b; break;
        case AST_OP_XOR: r = a ^ b; break;
        default: r = a | b; break;
        }
    }
    // 2147483647 + 1 gives r = 2147483648, so overflow is set and the bits become 0x80000000,
    // which reads back as -2147483648.
    out.overflow = r < INT32_MIN || r > INT32_MAX;
    // The cast to uint32_t leaves the upper half of the value word zero for negative results too,
    // the same layout FoldUInt32 produces.
    out.bits = uint32_t(uint64_t(r));
    out.folded = true;
    return out;
}

static FoldOutcome FoldUInt32(int32_t op, uint32_t a, uint32_t b)
{
    FoldOutcome out;
    if (IsComparison(op)) {
        out.truth = Compare<uint32_t>(op, a, b);
        out.folded = true;
        return out;
    }
    // Unsigned division has no overflowing quotient, so the zero divisor is the only case left
    // unfolded.
    if (IsDivision(op) && b == 0)
        return out;
    uint64_t r = 0;
    switch (op) {
    case AST_OP_MUL: r = uint64_t(a) * b; break;
    case AST_OP_DIV: r = a / b; break;
    case AST_OP_MOD: r = a % b; break;
    case AST_OP_ADD: r = uint64_t(a) + b; break;
    // Computed in 64 bits so that a borrow shows up: 0 - 1 gives 0xFFFFFFFFFFFFFFFF, which is
    // above UINT32_MAX. That sets overflow, and the kept low half is 0xFFFFFFFF.
    case AST_OP_SUB: r = uint64_t(a) - b; break;
    // The widened shift keeps the bits pushed out of the low half. 0x80000000 << 1 gives
    // 0x100000000, so overflow is set and the result is 0.
    case AST_OP_SHL: r = uint64_t(a) << (b & 31); break;
    case AST_OP_SHR: r = a >> (b & 31); break;
    case AST_OP_AND: r = a & b; break;
    case AST_OP_XOR: r = a ^ b; break;
    default: r = a | b; break;
    }
    out.shiftRange = IsShift(op) && b > 31;
    out.overflow = r > UINT32_MAX;
    out.bits = uint32_t(r);
    out.folded = true;
    return out;
}

// long and ulong wrap in unsigned 64-bit arithmetic, so folding itself
// never overflows; shift counts use their low 6 bits.
static FoldOutcome FoldWide(int32_t op, uint64_t a, uint64_t b, bool isSigned)
{
    FoldOutcome out;
    int64_t sa = int64_t(a);
    int64_t sb = int64_t(b);
    if (IsComparison(op)) {
        out.truth = isSigned ? Compare<int64_t>(op, sa, sb) : Compare<uint64_t>(op, a, b);
        out.folded = true;
        return out;
    }
    // As in FoldInt32, a zero divisor and the smallest long divided by -1 stay unfolded; the
    // latter is a problem for signed operands only.
    if (IsDivision(op) && (b == 0 || (isSigned && sa == INT64_MIN && sb == -1)))
        return out;
    uint32_t n = uint32_t(b & 63);
    // Addition, subtraction, multiplication, left shift and the bit operators give the same 64
    // bits for either signedness. Division, remainder and right shift do not, so these consult
    // isSigned.
    switch (op) {
    case AST_OP_MUL: out.bits = a * b; break;
    case AST_OP_DIV: out.bits = isSigned ? uint64_t(sa / sb) : a / b; break;
    case AST_OP_MOD: out.bits = isSigned ? uint64_t(sa % sb) : a % b; break;
    case AST_OP_ADD: out.bits = a + b; break;
    case AST_OP_SUB: out.bits = a - b; break;
    case AST_OP_SHL: out.bits = a << n; break;
    case AST_OP_SHR: out.bits = isSigned ? uint64_t(sa >> n) : a >> n; break;
    case AST_OP_AND: out.bits = a & b; break;
    case AST_OP_XOR: out.bits = a ^ b; break;
    default: out.bits = a | b; break;
    }
    // Tests the whole count, not the masked n. A count of 64 is masked to 0 and leaves the value
    // as it was, but it still sets shiftRange.
    out.shiftRange = IsShift(op) && (isSigned ? (sb < 0 || sb > 63) : b > 63);
    out.folded = true;
    return out;
}

// Folds the comparisons and * / + - for float and double. Other operators, and a divisor equal to
// zero (-0.0 included), come back unfolded. Overflow is not reported here; the result follows the
// host's floating-point arithmetic.
template<class T>
static FoldOutcome FoldFloating(int32_t op, T a, T b)
{
    FoldOutcome out;
    T r = 0;
    if (IsComparison(op)) {
        // != is true for unordered operands.
        out.truth = Compare<T>(op, a, b);
        out.folded = true;
        return out;
    }
    switch (op) {
    case AST_OP_MUL: r = a * b; break;
    case AST_OP_DIV:
        if (b == 0)
            return out;
        r = a / b;
        break;
    case AST_OP_ADD: r = a + b; break;
    case AST_OP_SUB: r = a - b; break;
    default: return out;
    }
    // A float's bit pattern goes into the low 32 bits and the upper half stays zero, which is
    // where FloatOf looks for it. 1.5f is stored as 0x3FC00000. Copying with memcpy avoids an
    // aliasing violation.
    if constexpr (sizeof(T) == 4) {
        uint32_t word;
        memcpy(&word, &r, 4);
        out.bits = word;
    } else {
        memcpy(&out.bits, &r, 8);
    }
    out.folded = true;
    return out;
}

static float FloatOf(uint64_t bits)
{
    uint32_t word = uint32_t(bits);
    float value;
    memcpy(&value, &word, 4);
    return value;
}

static double DoubleOf(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, 8);
    return value;
}

// Builds an unattached literal with the position and scope of the node it stands for, so later
// messages point at the original expression. The caller owns it until it is placed in the tree.
// bits must already be in the value word's layout for valueKind.
static AstNode* NewNumber(int32_t valueKind, uint64_t bits, const AstNode* at)
{
    // Entry 0 is bool; the others follow the order of the kinds from Kind_Int to Kind_Double, so
    // Kind_Int maps to index 1 and Kind_Double to 6. valueKind must be one of these seven, since
    // the index is not checked.
    static const int16_t kNodeKinds[] = {AST_CONST_BOOL, AST_CONST_INT, AST_CONST_UINT, AST_CONST_LONG,
                                         AST_CONST_ULONG, AST_CONST_FLOAT, AST_CONST_DOUBLE};
    int16_t nodeKind = valueKind == Kind_Bool ? kNodeKinds[0] : kNodeKinds[valueKind - Kind_Int + 1];
    AstNode* constant = nodeKind == AST_CONST_FLOAT || nodeKind == AST_CONST_DOUBLE
                            ? static_cast<AstNode*>(new AstConstFloating(nodeKind, at->position))
                            : new AstConstEnumBase(nodeKind, at->position);
    constant->value = bits;
    constant->scope = at->scope;
    return constant;
}

// Names and strings: == and != compare the texts, + joins them.
static AstNode* FoldText(int32_t op, AstNode* left, AstNode* right, CompileContext& context, const AstNode* at)
{
    // The casts require both operands to be text literals. Fold makes sure of it by refusing pairs
    // that mix text with another kind.
    const String& a = static_cast<AstText*>(left)->text;
    const String& b = static_cast<AstText*>(right)->text;
    // Equality of the texts is compared with whether the operator is ==. For "a" != "a" that is
    // true == false, giving 0.
    if (op == AST_OP_EQ || op == AST_OP_NEQ)
        return NewNumber(Kind_Bool, (a == b) == (op == AST_OP_EQ) ? 1 : 0, at);
    if (op != AST_OP_ADD)
        return nullptr;
    StringBuilder joined;
    joined.Append(a.CStr());
    joined.Append(b.CStr());
    // The result keeps the left literal's kind, so two names join into a name. A name literal also
    // carries a numeric value, which has to be computed again from the joined text.
    AstText* literal = new AstText(left->kind, context.InternString(joined.ToString()), at->position);
    if (left->kind == AST_NAME_LIT)
        literal->value = Name::FromCStr(literal->text.CStr()).value;
    literal->nodeFlags |= kNodeResolved;
    literal->scope = at->scope;
    return literal;
}

// Meant for the promoted kind of an operation, not for an operand's own kind. Relies on the
// foldable kinds from Kind_Int to Kind_Name being consecutive, with string checked apart.
static bool IsFoldableKind(int32_t kind) { return (kind >= Kind_Int && kind <= Kind_Name) || kind == Kind_String; }

// The folded constant for two literals already converted to kind; null
// when the combination does not fold.
static AstNode* FoldLiterals(AstNode* node, AstNode* left, AstNode* right, int32_t kind, CompileContext& context)
{
    int32_t op = node->kind;
    if (kind == Kind_Name || kind == Kind_String)
        return FoldText(op, left, right, context, node);
    FoldOutcome outcome;
    switch (kind) {
    case Kind_Int: outcome = FoldInt32(op, int32_t(uint32_t(left->value)), int32_t(uint32_t(right->value))); break;
    case Kind_UInt: outcome = FoldUInt32(op, uint32_t(left->value), uint32_t(right->value)); break;
    case Kind_Long: case Kind_ULong: outcome = FoldWide(op, left->value, right->value, kind == Kind_Long); break;
    case Kind_Float: outcome = FoldFloating<float>(op, FloatOf(left->value), FloatOf(right->value)); break;
    default: outcome = FoldFloating<double>(op, DoubleOf(left->value), DoubleOf(right->value)); break;
    }
    // Returns before the warnings, so an operation that could not be computed reports nothing
    // here.
    if (!outcome.folded)
        return nullptr;
    if (outcome.shiftRange)
        context.Warn(node, "shift operand out of range", 7);
    if (outcome.overflow)
        context.Warn(node, "arithmetic overflow", 7);
    // A comparison yields a bool literal whatever kind its operands were compared in; other
    // results keep the operation's kind.
    if (IsComparison(op))
        return NewNumber(Kind_Bool, outcome.truth ? 1 : 0, node);
    return NewNumber(kind, outcome.bits, node);
}

// Replaces this node by a literal when both operands are constants. On that path the node deletes
// itself, so after a true result the caller must not use its old pointer to it. True can also mean
// that only something below the node changed.
bool AstBinaryOp::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    // The operands are read after the base class has folded, because an operation that folds
    // replaces itself in its parent and an earlier pointer to it would dangle.
    AstNode* left = Operand(this, 0);
    AstNode* right = Operand(this, 1);
    // A parent is required because the replacement is made through its ReplaceChild.
    if (!parent || !IsConstantNode(left) || !IsConstantNode(right))
        return changed;
    int32_t leftKind = TypeOf(left, context).BaseKind();
    int32_t rightKind = TypeOf(right, context).BaseKind();
    int32_t kind = PromoteKinds(leftKind, rightKind);
    if (!IsFoldableKind(kind) || leftKind == Kind_Null || rightKind == Kind_Null)
        return changed;
    // Text folds with text only. If one operand is a name or string and the other a number, one of
    // the two tests fails whichever way the pair is promoted, and the node is left as it is.
    if ((kind == Kind_Name || kind == Kind_String) != (leftKind == Kind_Name || leftKind == Kind_String) ||
        (kind == Kind_Name || kind == Kind_String) != (rightKind == Kind_Name || rightKind == Kind_String))
        return changed;
    // Uses the kinds as written. It has to come before the conversion below, after which both
    // literals have one kind and the difference in sign is gone.
    if (IsComparison(this->kind))
        if (SignedUnsignedMismatch(left, leftKind, right, rightKind))
            context.Warn(this, "signed-unsigned comparison", 12);
    // ConvertConstant may return another node than the one it was called on. The old pointers are
    // therefore kept for identity tests only and must not be dereferenced after the conversion.
    AstNode* oldLeft = left;
    AstNode* oldRight = right;
    left = left->ConvertConstant(kind, context);
    right = Operand(this, 1)->ConvertConstant(kind, context);
    if (!left || !right)
        return changed || (left && left != oldLeft);
    // An unfoldable pair (a zero divisor) reports a change only when its
    // operands were converted, so the folding rounds come to an end.
    changed = changed || left != oldLeft || right != oldRight;
    AstNode* folded = FoldLiterals(this, left, right, kind, context);
    if (!folded)
        return changed;
    // The tree must accept the literal before this node is deleted. If it refuses, the literal
    // still belongs to this function and is freed here, and the operation stays in place.
    if (!parent->ReplaceChild(this, folded)) {
        delete folded;
        return changed;
    }
    delete this;
    return true;
}

// ---------------------------------------------------------------------------
// Code generation of the operators

// Columns of the instruction table: bool to int, uint, long, ulong, float,
// double, string. An entry is an opcode, or kBuiltin plus a builtin index
// (kTrap: called with bcall_trap); 0 is "invalid operator".
constexpr uint32_t kBuiltin = 0x100;
constexpr uint32_t kTrap = 0x10000;
#define B(name) (kBuiltin + Builtin_##name)
#define T(name) (kBuiltin + kTrap + Builtin_##name)

// Rows follow the AST_OP_ order from AST_OP_MUL, as in BinaryOperatorSymbol. Int and uint share an
// instruction where the resulting bits do not depend on the sign, as for + and ==, and differ for
// division, remainder, right shift and ordering. The 64-bit integer columns consist of builtin
// calls.
static const uint32_t kOperatorTable[AST_OP_OR - AST_OP_MUL + 1][7] = {
    /* *  */ {Op_imul, Op_imul, B(LMUL), B(LMUL), Op_fmul, Op_dmul, 0},
    /* /  */ {Op_idiv, Op_uidiv, T(LDIV), T(ULDIV), Op_fdiv, Op_ddiv, 0},
    /* %  */ {Op_imod, Op_uimod, T(LMOD), T(ULMOD), B(FMOD), B(DMOD), 0},
    /* +  */ {Op_iadd, Op_iadd, B(LADD), B(LADD), Op_fadd, Op_dadd, T(LSTRADD)},
    /* -  */ {Op_isub, Op_isub, B(LSUB), B(LSUB), Op_fsub, Op_dsub, 0},
    /* << */ {Op_ishl, Op_ishl, B(LSHL), B(LSHL), 0, 0, 0},
    /* >> */ {Op_isar, Op_ishr, B(LSAR), B(LSHR), 0, 0, 0},
    /* <  */ {Op_icmplt, Op_uicmplt, B(LCMPLT), B(ULCMPLT), Op_fcmplt, Op_dcmplt, B(SCMPLT)},
    /* <= */ {Op_icmple, Op_uicmple, B(LCMPLE), B(ULCMPLE), Op_fcmple, Op_dcmple, B(SCMPLE)},
    /* >  */ {Op_icmpgt, Op_uicmpgt, B(LCMPGT), B(ULCMPGT), Op_fcmpgt, Op_dcmpgt, B(SCMPGT)},
    /* >= */ {Op_icmpge, Op_uicmpge, B(LCMPGE), B(ULCMPGE), Op_fcmpge, Op_dcmpge, B(SCMPGE)},
    /* == */ {Op_icmpeq, Op_icmpeq, B(LCMPEQ), B(LCMPEQ), Op_fcmpeq, Op_dcmpeq, B(SCMPEQ)},
    /* != */ {Op_icmpne, Op_icmpne, B(LCMPNE), B(LCMPNE), Op_fcmpne, Op_dcmpne, B(SCMPNE)},
    /* &  */ {Op_iand, Op_iand, B(LAND), B(LAND), 0, 0, 0},
    /* ^  */ {Op_ixor, Op_ixor, B(LXOR), B(LXOR), 0, 0, 0},
    /* |  */ {Op_ior, Op_ior, B(LOR), B(LOR), 0, 0, 0},
};
#undef B
#undef T

// The table entry for op on the operation type; 0 when there is none.
static uint32_t OperatorEntry(int32_t op, int32_t baseKind)
{
    // Bool and the kinds up to int share column 0. From Kind_UInt to Kind_Double the column is the
    // distance plus one, so long lands in column 2 and double in 5. Names have comparisons only
    // and borrow the ulong column, so < orders them by their number, not by their spelling. op
    // must be a plain kind, because the row index is not checked.
    int32_t column = -1;
    if (baseKind >= Kind_Bool && baseKind <= Kind_Int)
        column = 0;
    else if (baseKind >= Kind_UInt && baseKind <= Kind_Double)
        column = baseKind - Kind_UInt + 1;
    else if (baseKind == Kind_String)
        column = 6;
    else if (baseKind == Kind_Name && IsComparison(op))
        column = 3;
    return column < 0 ? 0 : kOperatorTable[op - AST_OP_MUL][column];
}

static void EmitOperatorEntry(ScriptProgram& program, uint32_t entry)
{
    // Opcodes lie below kBuiltin, which makes the value itself tell the two forms apart. An entry
    // of 0x10105 has the trap bit set and becomes bcall_trap with operand 5, after kBuiltin and
    // the bit are removed.
    if (entry < kBuiltin)
        program.Emit(MakeWord(entry, 0));
    else
        program.Emit(MakeWord(entry & kTrap ? Op_bcall_trap : Op_bcall, (entry - kBuiltin) & ~kTrap));
}

// Generates an expression that must leave a value and reports that value's type. Growth of the
// temp list is the proof that it did: a call returning nothing succeeds but adds no entry, and
// gets the message.
static bool GenerateValue(AstNode* node, CompileContext& context, const char* message, TypeRef* type)
{
    int32_t before = context.TempCount();
    if (!node || !node->GenerateCode(context.program))
        return false;
    if (context.TempCount() <= before)
        return context.Error(node ? node : nullptr, message);
    *type = context.TopTemp();
    return true;
}

// Struct operands call the struct's operator function.
static bool GenerateStructOperator(AstNode* node, CompileContext& context, bool byAddress = false)
{
    // Takes the spelling from the node's own kind rather than the plain one, so a += b on structs
    // looks for the operator named "+=" and not "+".
    return GenerateStructOperatorCall(context, node, BinaryOperatorSymbol(node->kind, true), 2, byAddress);
}

// Walks up the parents until a node's scope leads to an enclosing function, then tests that
// function's kModAssert flag. A node outside a function gives false.
static bool InsideAssertFunction(const AstNode* node)
{
    NamedScope* body = nullptr;
    for (const AstNode* at = node; at && !body; at = at->parent)
        if (at->scope)
            body = NamedScope::FindFunctionScope(at->scope);
    return body && body->owner && (body->owner->modifiers & kModAssert);
}

// Converts a literal operand in place to kind; false after an error.
static bool ConvertLiteral(AstNode* node, int32_t index, int32_t kind, CompileContext& context)
{
    // True also covers the cases with nothing to do: the operand is no literal, the target kind is
    // not foldable, or the kinds already agree. Such operands are converted by emitted code later.
    // The conversion may replace the child, so callers must fetch their operands again.
    AstNode* operand = Operand(node, index);
    if (!IsConstantNode(operand) || !IsFoldableKind(kind) || TypeOf(operand, context).Kind() == kind)
        return true;
    return operand->ConvertConstant(kind, context) != nullptr;
}

// Warnings on constant right operands: shift counts and zero divisors.
static void WarnConstantRight(AstNode* node, int32_t op, const TypeRef& operation, CompileContext& context)
{
    // Warns without stopping code generation. It expects the literal in its converted form, so
    // GenerateBinary calls it after ConvertLiteral.
    AstNode* right = Operand(node, 1);
    if (!IsConstantNode(right))
        return;
    if (IsShift(op) && IsIntegralKind(operation.BaseKind())) {
        int64_t count = LiteralSigned(right);
        // The limit follows the operation, not the count's own type: a shift by 40 is in range for
        // a long and gets a warning for an int.
        int32_t bits = IsWideKind(operation.BaseKind()) ? 64 : 32;
        if (count < 0 || count >= bits)
            context.Warn(node, "shift operand out of range", 7);
    }
    if (IsDivision(op) && right->IsZeroValue(context) && !InsideAssertFunction(node))
        context.Warn(node, "division by zero", 11);
}

// Generates the left operand, by address (the address stays below the
// loaded value) for compound assignments.
static bool GenerateLeft(AstNode* node, AstNode* left, CompileContext& context, bool byAddress, TypeRef* type)
{
    if (!byAddress)
        return GenerateValue(left, context, "lhs must return a value", type);
    int32_t before = context.TempCount();
    if (!left->GenerateAddress(context, false, false))
        return false;
    if (context.TempCount() <= before)
        return context.Error(node, "lhs must return a value");
    TypeRef address = context.TopTemp();
    // Copies the address so that the load uses up the copy and the original stays for the store.
    // The target is evaluated once this way: in a[f()] += 1, f runs a single time. The original's
    // temp entry also stays, until GenerateStore pops it.
    context.program.Emit(MakeWord(Op_lpushptr, 0));
    if (!AstNode::LoadValue(left, address.RemoveReference(), context))
        return false;
    *type = context.TopTemp();
    return true;
}

static bool EmitPointerComparison(int32_t op, CompileContext& context, const TypeRef& left, const TypeRef& right)
{
    ScriptProgram& program = context.program;
    // The comparison leaves both operands on the stack, with its result above them. Slot 0 is then
    // the result, slot 1 the right operand and slot 2 the left, which the operands below depend
    // on.
    program.Emit(MakeWord(op == AST_OP_EQ ? Op_pcmpeq : Op_pcmpne, 0));
    const TypeRef* operands[2] = {&left, &right};
    for (int32_t i = 0; i < 2; i++) {
        const TypeRef& type = *operands[i];
        // Operands that hold nothing to release are skipped: types without a destructor,
        // references, and types with no destructor entry. For the others the slot's address is
        // passed to the destructor and popped afterwards.
        if (!DataType::NeedsDestructor(type) || type.IsReference() || type.type->destructorEntry < 0)
            continue;
        program.Emit(MakeWord(Op_lpushadr, i == 0 ? 2 : 1));
        program.EmitBranch(Op_call, type.type->destructorEntry);
        program.EmitOp(Op_pop, 1);
    }
    // Moves the result down over the left operand and drops the two slots above, so one slot
    // remains where there were two operands.
    program.Emit(MakeWord(Op_lmoveptr, 2));
    program.EmitOp(Op_pop, 2);
    return true;
}

// The instruction of op on the two values on top; both type entries are
// replaced by the result's.
static bool EmitOperator(AstNode* node, int32_t op, CompileContext& context, const TypeRef& operation,
                         const TypeRef& left, const TypeRef& right, bool signMismatch)
{
    ScriptProgram& program = context.program;
    int32_t kind = operation.Kind();
    TypeRef result = IsComparison(op) ? TypeRef(program.BuiltinType(Kind_Bool)) : operation;
    if (kind == Kind_ArrayRef && op == AST_OP_ADD) {
        // The element size is an extra argument that lets the builtin step by whole elements. It
        // has no temp entry because the call right after uses it up.
        program.EmitPushInt(operation.type->element.Size());
        program.Emit(MakeWord(Op_bcall, Builtin_SLICEFWD));
    } else if ((op == AST_OP_EQ || op == AST_OP_NEQ) && kind == Kind_Delegate) {
        program.Emit(MakeWord(Op_bcall, op == AST_OP_EQ ? Builtin_CMPDG_EQ : Builtin_CMPDG_NE));
    } else if ((op == AST_OP_EQ || op == AST_OP_NEQ) && (IsPointerKind(kind) || kind == Kind_FunctionPointer ||
                                                         kind == Kind_Null)) {
        EmitPointerComparison(op, context, left, right);
    } else {
        // An entry of 0 rejects combinations such as % on strings or << on floats, before the temp
        // list has been touched.
        uint32_t entry = OperatorEntry(op, operation.BaseKind());
        if (!entry)
            return context.Error(node, "invalid operator for specified type");
        if (signMismatch)
            context.Warn(node, "signed-unsigned comparison", 12);
        EmitOperatorEntry(program, entry);
    }
    // Brings the temp list in line with the stack: the emitted code has replaced both operands by
    // one result. Leaving an entry behind would make later slot offsets wrong.
    context.PopTemp(true);
    context.PopTemp(true);
    context.PushTemp(result);
    return true;
}

// Pointers compare as they are; a null compared with a delegate still
// becomes a null delegate, two slots like the other side.
static bool IsComparisonOfPointers(int32_t op, const TypeRef& operation, const TypeRef& operand)
{
    if (operation.Kind() == Kind_Delegate && operand.Kind() == Kind_Null)
        return false;
    return (op == AST_OP_EQ || op == AST_OP_NEQ) && IsPointerLike(operation.Kind());
}

// Rejects two different enum types only. An enum with a number, or two values of the same enum,
// passes.
static bool CheckEnums(AstNode* node, const TypeRef& left, const TypeRef& right, CompileContext& context)
{
    if (left.Kind() == Kind_Enum && right.Kind() == Kind_Enum && left.type != right.type)
        return context.Error(node, "incompatible enum types");
    return true;
}

// The core of every two-operand operation; op is the plain operator kind.
static bool GenerateBinary(AstNode* node, int32_t op, CompileContext& context, bool byAddress)
{
    // With byAddress set, the target's address stays below the result for the store that follows;
    // this is the form for compound assignments. Otherwise the result alone is left. On failure
    // the code and temps produced so far remain, so the caller has to give up as well.
    AstNode* left = Operand(node, 0);
    AstNode* right = Operand(node, 1);
    if (!left || !right)
        return false;
    TypeRef leftType = TypeOf(left, context);
    TypeRef rightType = TypeOf(right, context);
    // Comes before the other checks because a struct on either side hands the whole operation to
    // an operator function, which brings its own argument types.
    if (leftType.Kind() == Kind_Struct || rightType.Kind() == Kind_Struct)
        return GenerateStructOperator(node, context, byAddress);
    // Doubles as the range check for the unchecked row index in OperatorEntry.
    if (!BinaryOperatorSymbol(op, false))
        return context.Error(node, "invalid operator type");
    if (IsComparison(op) && (leftType.Kind() == Kind_Bool) != (rightType.Kind() == Kind_Bool) &&
        IsArithmeticKind(leftType.Kind()) && IsArithmeticKind(rightType.Kind()))
        context.Warn(leftType.Kind() == Kind_Bool ? left : right, "bool and number comparison", 14);
    // The operand kinds as written decide the sign check; literals are
    // converted to the operation type below.
    bool signMismatch =
        IsComparison(op) && SignedUnsignedMismatch(left, leftType.BaseKind(), right, rightType.BaseKind());
    // A compound assignment computes in the target's type, so its result can go straight back. For
    // an int i, i += 1.5 converts the 1.5 to int before adding, while i + 1.5 computes in the
    // promoted type.
    TypeRef operation = byAddress ? TypeRef(leftType.type, 0) : OperationType(op, leftType, rightType, context);
    // The count of a 64-bit shift and the offset added to an array reference are uint instead of
    // the operation's type. For a long x, the 3 in x << 3 becomes a uint literal.
    bool countRight = (IsShift(op) && IsWideKind(operation.BaseKind())) || operation.Kind() == Kind_ArrayRef;
    TypeRef rightTarget = countRight ? TypeRef(context.program.BuiltinType(Kind_UInt)) : operation;
    if (!ConvertLiteral(node, 0, operation.Kind(), context) || !ConvertLiteral(node, 1, rightTarget.Kind(), context))
        return false;
    // Fetched again because ConvertLiteral may have put new nodes in place of the old ones.
    left = Operand(node, 0);
    right = Operand(node, 1);
    WarnConstantRight(node, op, operation, context);
    TypeRef leftValue;
    if (!GenerateLeft(node, left, context, byAddress, &leftValue) || !CheckEnums(node, leftType, rightType, context))
        return false;
    // The left value has to be converted now, while it is on top of the stack; once the right one
    // is generated it lies beneath. Pointers being tested for equality keep their own types.
    if (leftValue.Kind() != operation.Kind() && leftValue.Kind() != Kind_ArrayRef &&
        !IsComparisonOfPointers(op, operation, leftValue)) {
        if (!EmitConvert(context, left, leftValue, operation, true))
            return false;
        leftValue = context.TopTemp();
    }
    TypeRef rightValue;
    if (!GenerateValue(right, context, "rhs must return a value", &rightValue))
        return false;
    if (rightValue.Kind() != rightTarget.Kind() && !IsComparisonOfPointers(op, operation, rightValue)) {
        if (!EmitConvert(context, right, rightValue, rightTarget, true))
            return false;
        // Read back from the temp list because the conversion may change ownership flags too.
        // EmitPointerComparison decides from these types which operands to destroy.
        rightValue = context.TopTemp();
    }
    return EmitOperator(node, op, context, operation, leftValue, rightValue, signMismatch);
}

bool AstBinaryOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    return context && GenerateBinary(this, kind, *context, false);
}

// ---------------------------------------------------------------------------
// Stores

static int32_t SlotsOf(const TypeRef& type) { return (type.Size() + 7) / 8; }

// Matches a plain this node only; a member reached through this is not affected. A this whose
// enclosing scope is not of kind Scope_Class passes and can be assigned as a whole.
static bool IsClassThis(const AstNode* target)
{
    if (!target || target->kind != AST_THIS)
        return false;
    NamedScope* owner = NamedScope::FindClassScope(target->scope, true);
    return owner && owner->kind == Scope_Class;
}

// Converts the value on top to the target's type; false with a message
// when the two cannot meet.
static bool ConvertForStore(AstNode* target, const TypeRef& targetType, CompileContext& context)
{
    TypeRef value = context.TopTemp();
    // The conversion aims at the bare type. Whether the target is const or reached through a
    // reference does not matter for the value.
    TypeRef plain(targetType.type, targetType.flags & ~(kTypeReference | kTypeConst));
    // An array reference may be stored into a dynamic array without conversion;
    // EmitDynamicArrayStore passes it to the array's copy function.
    bool viewIntoArray = targetType.Kind() == Kind_DynamicArray && value.Kind() == Kind_ArrayRef;
    if (value.Kind() != targetType.Kind() && !viewIntoArray) {
        if (!EmitConvert(context, target, value, plain, true))
            return false;
        // The top entry is changed in place, because its ownership flags decide later whether the
        // value is released. After a conversion to a non-pointer type the borrowed mark is
        // cleared.
        if (!IsPointerKind(targetType.Kind()))
            context.TopTemp() = TypeRef(plain.type, context.TopTemp().flags & ~kTypeBorrowed);
        else if (value.Kind() == Kind_Null)
            context.TopTemp() = TypeRef(plain.type, kTypeBorrowed); // null holds no reference
        value = context.TopTemp();
    }
    // For structs an equal kind is not enough, since all of them share Kind_Struct; both sides
    // must be the very same type.
    bool sameComposite = value.Kind() != Kind_Struct || value.type == targetType.type;
    if ((value.Kind() != targetType.Kind() && !viewIntoArray) || !sameComposite)
        return context.Error(target, "incompatible types");
    return true;
}

// The scalar store: a just-emitted local or global address folds into the
// store instruction; otherwise the store goes through the pointer on top.
static void EmitScalarStore(ScriptProgram& program, int32_t baseKind, bool keepValue)
{
    // Looks at the instruction emitted last. A result of zero or more is the slot or offset it
    // addresses, and a negative one means it cannot be merged. The global form is tried only after
    // the local one has failed.
    int32_t slot = RewritableLastOperand(program, Op_lpushadr, kUnsignedOperandMax + 1);
    int32_t global = slot < 0 ? RewritableLastOperand(program, Op_gloadadr, kUnsignedOperandMax + 1) : -1;
    if (slot >= 0 || global >= 0) {
        AccessColumn column = slot >= 0 ? (keepValue ? Access_LocalStoreNoPop : Access_LocalStore)
                                        : (keepValue ? Access_GlobalStoreNoPop : Access_GlobalStore);
        uint32_t entry = AccessOpcode(baseKind, column);
        // The address word goes; the store is emitted in its place through
        // the emitter, which applies its rewrites to it.
        program.code.Resize(program.code.count - 1);
        program.EmitOp(entry, slot >= 0 ? slot : global);
        return;
    }
    // For some kinds the access is a builtin call whose entry is already a complete instruction
    // word. Plain opcodes still have to be packed with MakeWord.
    uint32_t entry = AccessOpcode(baseKind, keepValue ? Access_PointerStoreNoPop : Access_PointerStore);
    program.Emit(IsAccessBuiltin(entry) ? entry : MakeWord(entry, 0));
}

// Delegates and array references: copied as their 16 bytes.
static void EmitPairStore(ScriptProgram& program, const TypeRef& value, bool keepValue)
{
    // On entry the target address is in slot 0 and the value starts at slot 1. A reference holds a
    // pointer there, which is pushed as the source; a value lies there itself, so its address is
    // pushed. The copy uses up both addresses, leaving one slot for a reference or two for the
    // 16-byte value.
    bool reference = value.IsReference();
    program.Emit(MakeWord(reference ? Op_lpushptr : Op_lpushadr, 1));
    program.EmitOp(Op_pcopy_rev, value.Size());
    if (!keepValue)
        program.EmitOp(Op_pop, reference ? 1 : 2);
}

static bool EmitStructStore(ScriptProgram& program, const TypeRef& target, bool fromReference, bool keepValue)
{
    DataType* type = target.type;
    // True when copying has to run the type's own copy function; otherwise copying the bytes is
    // enough.
    bool copies = DataType::NeedsDestructor(TypeRef(type, 0)) && type->copyEntry >= 0;
    // Here the stack holds the source's address with the target's address on top. The copy
    // function leaves both in place, so one pop keeps the source reference as the expression's
    // value and two pops drop everything.
    if (fromReference) {
        if (!copies) {
            program.EmitOp(keepValue ? Op_pcopy_np : Op_pcopy, type->size);
        } else {
            program.EmitBranch(Op_call, type->copyEntry);
            program.EmitOp(Op_pop, keepValue ? 1 : 2);
        }
        return true;
    }
    // The value lies on the stack below its own address and the target's. If nobody needs it
    // afterwards it is moved: the target's old content is destroyed, the bytes are copied, and the
    // slots are dropped without a destructor call, since the target now owns what they held.
    // Running the copy function instead would leave a second owner to clean up.
    if (!keepValue) {
        if (copies && type->destructorEntry >= 0) {
            program.Emit(MakeWord(Op_lpushptr, 0));
            program.EmitBranch(Op_call, type->destructorEntry);
            program.EmitOp(Op_pop, 1);
        }
        program.EmitOp(Op_pcopy, type->size);
        program.EmitOp(Op_pop, SlotsOf(TypeRef(type, 0)));
    } else if (!copies) {
        program.EmitOp(Op_pcopy, type->size);
    } else {
        program.EmitBranch(Op_call, type->copyEntry);
        program.EmitOp(Op_pop, 2);
    }
    return true;
}

static bool EmitDynamicArrayStore(ScriptProgram& program, const TypeRef& target, const TypeRef& value,
                                  bool madeAddress, bool keepValue)
{
    // An array held by value is laid out like a struct temporary here, so it shares the move and
    // copy paths above.
    if (value.Kind() == Kind_DynamicArray && madeAddress)
        return EmitStructStore(program, target, false, keepValue);
    // A view held by value takes two slots and needs its address passed. Pushing it and swapping
    // puts it below the target's address, the order the copy function gets for a reference too.
    bool swapped = !value.IsReference();
    if (swapped) {
        program.Emit(MakeWord(Op_lpushadr, 1));
        program.Emit(MakeWord(Op_lswapptr, 0));
    }
    program.EmitBranch(Op_call, target.type->copyEntry);
    // With a view by value, four slots are in play: two for the view and two addresses. Dropping
    // everything pops 2 * 2 = 4, and keeping the value pops 1 * 2 = 2, so the view remains. For a
    // reference the numbers are 2 and 1.
    program.EmitOp(Op_pop, (keepValue ? 1 : 2) * (swapped ? 2 : 1));
    return true;
}

// The store by the target's kind, with the value and the address on top.
static bool EmitStore(AstNode* target, CompileContext& context, const TypeRef& targetType, const TypeRef& value,
                      bool madeAddress, bool keepValue)
{
    ScriptProgram& program = context.program;
    int32_t kind = targetType.Kind();
    if (kind == Kind_Null || kind == Kind_Class || kind == Kind_StaticArray)
        return context.Error(target, "cannot assign to this type");
    if (value.Kind() == Kind_FunctionPointer && IsMethodPointer(value))
        return context.Error(target, "cannot store method");
    switch (kind) {
    case Kind_DynamicArray:
        return EmitDynamicArrayStore(program, targetType, value, madeAddress, keepValue);
    case Kind_Delegate: case Kind_ArrayRef:
        EmitPairStore(program, value, keepValue);
        return true;
    case Kind_Struct:
        return EmitStructStore(program, targetType, value.IsReference() && !madeAddress, keepValue);
    case Kind_String:
        program.EmitPushInt(0);
        program.Emit(MakeWord(Op_bcall, keepValue ? Builtin_PSTRSTORE_IMM_NP : Builtin_PSTRSTORE_IMM));
        return true;
    case Kind_WeakPointer: case Kind_StrongPointer:
        // Only the target's address is popped after the copy. The pointer value stays in its slot,
        // either as the result or to be released below.
        program.EmitBranch(Op_call, targetType.type->copyEntry);
        program.EmitOp(Op_pop, 1);
        if (!keepValue) {
            // The target took its own reference: a value that owned one (a
            // new object, a call's result) gives it back. A kept value
            // keeps it for the expression around.
            context.DestroyTop(value);
            program.EmitOp(Op_pop, 1);
        }
        return true;
    default:
        EmitScalarStore(program, targetType.BaseKind(), keepValue);
        return true;
    }
}

// Expects the value on top with its temp entry; with addressOnStack the target's address lies
// beneath it. On success both are gone, except that keepValue leaves the value. Set initializing
// to allow the first write to a constant. Without addressOnStack the target's address is generated
// here, after the value, so in a[i()] = f() the call to f comes first.
bool GenerateStore(AstNode* target, CompileContext& context, bool addressOnStack, bool initializing, bool keepValue)
{
    if (IsClassThis(target))
        return context.Error(target, "cannot assign to this inside a class");
    TypeRef targetType = TypeOf(target, context);
    if (targetType.flags & kModNoCopy)
        return context.Error(target, "cannot assign to nocopy variable");
    if ((targetType.flags & kTypeConst) && !initializing)
        return context.Error(target, "cannot modify a constant");
    if (!ConvertForStore(target, targetType, context))
        return false;
    ScriptProgram& program = context.program;
    // Copied only now, because ConvertForStore may have changed the top entry. The copy also
    // outlives the pops below, where it serves as the type of a kept value.
    TypeRef value = context.TopTemp();
    bool madeAddress = false;
    // A struct or array held by value is stored through its address, so one is pushed for the
    // temporary itself. It gets a temp entry because generating the target's address can push more
    // on top.
    if ((value.Kind() == Kind_Struct || value.Kind() == Kind_DynamicArray) && !value.IsReference()) {
        program.Emit(MakeWord(Op_lpushadr, 0));
        context.PushTemp(TypeRef(value.type, value.flags | kTypeReference));
        madeAddress = true;
    }
    if (addressOnStack) {
        // The address lies below a one-slot value: swapped on top, the
        // pointer store consumes it with the value.
        if (madeAddress)
            program.Emit(MakeWord(Op_lpushptr, SlotsOf(value) + 1));
        else
            program.Emit(MakeWord(Op_lswapptr, 0));
    } else if (!target->GenerateAddress(context, initializing, false)) {
        return false;
    }
    if (!EmitStore(target, context, TypeRef(targetType.type, targetType.flags & ~kTypeReference), value, madeAddress,
                   keepValue))
        return false;
    // Takes the entries off from the top down, in the reverse order of their pushes: the generated
    // target address, the temporary's address, the value, and an address that was there
    // beforehand.
    if (!addressOnStack)
        context.PopTemp(true);
    if (madeAddress)
        context.PopTemp(true);
    context.PopTemp(true);
    if (addressOnStack)
        context.PopTemp(true);
    if (keepValue)
        context.PushTemp(value);
    return true;
}

// ---------------------------------------------------------------------------
// Assignments

AstNode* AstAssignOp::GetTarget() const { return Operand(this, 0) ? Operand(this, 0)->GetTarget() : nullptr; }
AstNode* AstCompoundAssignOp::GetTarget() const { return Operand(this, 0) ? Operand(this, 0)->GetTarget() : nullptr; }

// The result is the stored value, not the variable, so the reference is removed. This agrees with
// GenerateAddress, which refuses to give an address for an assignment.
TypeRef* AstAssignOp::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeOf(Operand(this, 0), context).RemoveReference();
    return &out;
}

AstNode* AstAssignOp::GetTypeNode() { return Operand(this, 0) ? Operand(this, 0)->GetTypeNode() : nullptr; }

TypeRef* AstCompoundAssignOp::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeOf(Operand(this, 0), context).RemoveReference();
    return &out;
}

AstNode* AstCompoundAssignOp::GetTypeNode() { return Operand(this, 0) ? Operand(this, 0)->GetTypeNode() : nullptr; }

// Converts a literal on the right to the target's kind at compile time, so storing an int literal
// in a float needs no conversion in the generated code. The assignment itself stays in the tree.
bool AstAssignOp::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    AstNode* left = Operand(this, 0);
    AstNode* right = Operand(this, 1);
    if (!left || !IsConstantNode(right))
        return changed;
    int32_t kind = TypeOf(left, context).Kind();
    int32_t from = TypeOf(right, context).Kind();
    // An enum target takes its items only; a number stored into one is
    // converted (or refused) by the store.
    if (!IsArithmeticKind(kind) || kind == Kind_Enum || from == kind || !IsArithmeticKind(from))
        return changed;
    return right->ConvertConstant(kind, context) != right || changed;
}

bool AstAssignOp::GenerateAddress(CompileContext& context, bool, bool)
{
    return context.Error(this, "refs for assignment not supported");
}

// The right side of a plain assignment: a struct lvalue held by value is
// copied from its address. A call returning a struct by value has no
// address: its value is moved from where the call left it.
static bool GenerateAssignedValue(AstNode* node, AstNode* right, CompileContext& context)
{
    TypeRef type = TypeOf(right, context);
    int32_t before = context.TempCount();
    // With an address on the stack, EmitStructStore takes its fromReference branch and copies from
    // the source. Loading the bytes instead would make them look like a temporary to be moved
    // from, although the source variable still owns them.
    bool ok = type.Kind() == Kind_Struct && !type.IsReference() && right->IsAddressable() && right->kind != AST_CALL
                  ? right->GenerateAddress(context, true, false)
                  : right->GenerateCode(context.program);
    if (!ok)
        return false;
    if (context.TempCount() <= before)
        return context.Error(node, "rhs for assigment must return a value");
    return true;
}

// The value a bitfield store merges: the right-hand side as a value.
static bool GenerateBitFieldValue(AstNode* right, CompileContext& context)
{
    return right->GenerateCode(context.program);
}

bool AstAssignOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    AstNode* left = Operand(this, 0);
    AstNode* right = Operand(this, 1);
    if (!context || !left || !right)
        return false;
    // In a = b = c the inner assignment has to leave its value for the outer one; as a statement
    // of its own it leaves nothing.
    bool keep = !ResultIsDiscarded();
    // Virtual properties and bitfields are handled first because neither is written by the plain
    // store through an address that GenerateStore performs.
    if (left->modifiers & kModVirtualProperty)
        return GenerateVirtualPropertySet(*context, left, right, keep);
    if (left->modifiers & kModBitfield)
        return StoreBitField(*context, left, right, &GenerateBitFieldValue);
    if (!GenerateAssignedValue(this, right, *context))
        return false;
    return GenerateStore(left, *context, false, false, keep);
}

static bool GenerateSwap(AstNode* node, CompileContext& context)
{
    AstNode* left = Operand(node, 0);
    AstNode* right = Operand(node, 1);
    TypeRef a = TypeOf(left, context);
    TypeRef b = TypeOf(right, context);
    // Both sides must have the identical type, so the size of a serves for both. The swap emits no
    // copy or destructor call: what each side owns changes place together with its bytes.
    if (a.type != b.type)
        return context.Error(node, "invalid type for swap operator");
    if (!node->ResultIsDiscarded())
        return context.Error(node, "swap operator must be a standalone expression");
    if (!left->GenerateAddress(context, false, false) || !right->GenerateAddress(context, false, false))
        return false;
    context.program.EmitOp(Op_pswap, a.Size());
    context.PopTemp(true);
    context.PopTemp(true);
    return true;
}

// Generates the right operand converted to type.
static bool GenerateConverted(AstNode* right, CompileContext& context, const TypeRef& type)
{
    TypeRef value;
    if (!GenerateValue(right, context, "rhs must return a value", &value))
        return false;
    return value.Kind() == type.Kind() || EmitConvert(context, right, value, type, true);
}

// Advances an array reference in place. The builtin gets the reference's address, the count as a
// uint and the element size. Afterwards one slot remains, which is popped for a statement and
// otherwise stands as the result under the entry of the address.
static bool GenerateSliceAssign(AstNode* node, CompileContext& context, const TypeRef& reference)
{
    ScriptProgram& program = context.program;
    if (!Operand(node, 0)->GenerateAddress(context, false, false) ||
        !GenerateConverted(Operand(node, 1), context, TypeRef(program.BuiltinType(Kind_UInt))))
        return false;
    program.EmitPushInt(reference.type->element.Size());
    program.Emit(MakeWord(Op_bcall, Builtin_SLICEFWD_INPLACE));
    context.PopTemp(true);
    if (node->ResultIsDiscarded()) {
        program.EmitOp(Op_pop, 1);
        context.PopTemp(true);
    }
    return true;
}

static bool GenerateStringAppend(AstNode* node, CompileContext& context, const TypeRef& text)
{
    ScriptProgram& program = context.program;
    if (!Operand(node, 0)->GenerateAddress(context, false, false) ||
        !GenerateConverted(Operand(node, 1), context, TypeRef(text.type, 0)))
        return false;
    // The two builtins differ in what they leave: one leaves nothing, the other the new string.
    // The temp entry is pushed for the second only.
    bool discarded = node->ResultIsDiscarded();
    program.Emit(MakeWord(Op_bcall_trap, discarded ? Builtin_PSTRADD_ASSIGN : Builtin_PSTRADD_ASSIGN_LOAD));
    context.PopTemp(true);
    context.PopTemp(true);
    if (!discarded)
        context.PushTemp(TypeRef(text.type, 0));
    return true;
}

// A compound assignment to a bitfield merges the whole operation's value.
static bool GenerateBitFieldOperation(AstNode* node, CompileContext& context)
{
    // StoreBitField receives the compound node itself as its right side, so both operands can be
    // reached from here. The target is read as a value, because the storing is left to
    // StoreBitField.
    return GenerateBinary(node, PlainKind(node->kind), context, false);
}

bool AstCompoundAssignOp::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    AstNode* left = Operand(this, 0);
    if (!context || !left || !Operand(this, 1))
        return false;
    bool keep = !ResultIsDiscarded();
    // Passes this node as the value to set, since the new value depends on the old one.
    if (left->modifiers & kModVirtualProperty)
        return GenerateVirtualPropertySet(*context, left, this, keep);
    TypeRef type = TypeOf(left, *context);
    // Tested before the struct case, so structs are swapped as raw memory and no operator function
    // is looked up for them.
    if (kind == AST_OP_SWAP)
        return GenerateSwap(this, *context);
    if (type.Kind() == Kind_Struct)
        return GenerateStructOperator(this, *context);
    if (left->modifiers & kModBitfield)
        return StoreBitField(*context, left, this, &GenerateBitFieldOperation);
    if (kind == AST_OP_ADD_ASSIGN && type.Kind() == Kind_ArrayRef)
        return GenerateSliceAssign(this, *context, type);
    if (kind == AST_OP_ADD_ASSIGN && type.Kind() == Kind_String)
        return GenerateStringAppend(this, *context, type);
    // For x += 2, GenerateBinary leaves x's address with the sum above it, and GenerateStore is
    // told that the address is already there. It uses up both and leaves the sum only when an
    // outer expression needs it.
    return GenerateBinary(this, PlainKind(kind), *context, true) && GenerateStore(left, *context, true, false, keep);
}

// ---------------------------------------------------------------------------
// Statements

TypeRef* AstExprStmt::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeOf(Operand(this, 0), context);
    return &out;
}

AstNode* AstExprStmt::GetTypeNode() { return Operand(this, 0) ? Operand(this, 0)->GetTypeNode() : nullptr; }
AstNode* AstExprStmt::GetTarget() const { return Operand(this, 0) ? Operand(this, 0)->GetTarget() : nullptr; }

bool AstExprStmt::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    // A node already marked as generated counts as success and emits nothing, so its code does not
    // appear twice.
    if (!context || (nodeFlags & kNodeGenerated))
        return context != nullptr;
    int32_t before = context->TempCount();
    for (AstNode* child : children) {
        program.AddLineInfo(child->position);
        if (!child->GenerateCode(program))
            return false;
    }
    // Drops the values the expressions left behind, so the temp list is back at its earlier size
    // when the statement ends. The entries of all children stay until this point.
    context->PopTempsTo(before);
    return true;
}

// Returns true only for a constant condition that is not zero. A negative result from GetIntValue
// is taken to mean that there is no constant value, as is a missing condition.
bool AstStaticAssert::Check(CompileContext& context)
{
    AstNode* condition = Operand(this, 0);
    int32_t truth = condition ? condition->GetIntValue(context) : -1;
    if (truth < 0)
        return context.Error(condition ? condition : this, "doesn't evaluate to a constant value");
    if (truth != 0)
        return true;
    // The message is optional. Only a string literal is added to the error text; anything else
    // gives the short form.
    AstNode* message = Operand(this, 1);
    if (!message || message->kind != AST_STRING_LIT)
        return context.Error(this, "static assertion failed");
    StringBuilder text;
    text.AppendFormat("static assertion failed: %s", static_cast<AstText*>(message)->text.CStr());
    return context.Error(this, text.CStr());
}

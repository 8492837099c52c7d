/*
 * Evaluates literal constants at compile time: reads the raw value word of a node, converts it
 * between kinds, and emits the code that pushes it. A conversion enters through a class's
 * ConvertConstant, passes to ConvertConstantNode, which decides whether any work is needed and
 * swaps the node in the tree, and ends in ConvertConstantTo, which computes the value. Numbers go
 * from word to word through ReadNumber, ConvertNumber and ValueWord. Code generation needs a
 * compile context bound to the program, and each successful push also records one type entry, so
 * the compiler's type stack keeps step with the emitted code.
 */
#include "script/compiler/ConstantNodes.h"

#include "Core/Containers/Pool.h"
#include "Core/Text/Name.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <cmath>
#include <cstring>

void* AstConstEnumBase::operator new(size_t size)
{
    // Made on first use and shared by every later allocation; its item size is that of this class,
    // so a derived class with more fields would not fit.
    static Pool pool("AstConstEnumBase", sizeof(AstConstEnumBase), 256, 8, 0);
    return PoolNew(pool, size);
}

void AstConstEnumBase::operator delete(void* item) { Pool::FreeAny(item); }

int32_t ConstantValueKind(int32_t nodeKind)
{
    // Indexed directly by node kind, so the order here must follow the AST_ constants from
    // AST_NONE to AST_STRING_LIT; inserting a literal kind there means inserting its entry here.
    static const int32_t kKinds[] = {Kind_Void, Kind_Bool, Kind_Char, Kind_Int, Kind_UInt, Kind_Long, Kind_ULong,
                                     Kind_Float, Kind_Double, Kind_Null, Kind_Name, Kind_String};
    return nodeKind >= AST_NONE && nodeKind <= AST_STRING_LIT ? kKinds[nodeKind] : Kind_Void;
}

// ---------------------------------------------------------------------------
// Numbers. An integer value travels as 64 bits extended the way its kind
// widens (signed kinds sign-extend); a floating value as a double, which
// holds every float exactly. Every cast below is range-checked first.

struct Number {
    // Which of the two fields counts depends on the kind that is passed along with the Number; the
    // other one stays zero.
    uint64_t bits = 0;
    double real = 0.0;
};

static bool IsUnsignedKind(int32_t kind)
{
    // Char and enum are absent on purpose: ExtendToKind sign-extends them like int, and both
    // functions must agree or IntegerToReal would misread the bits.
    return kind == Kind_Bool || kind == Kind_Byte || kind == Kind_UShort || kind == Kind_UInt || kind == Kind_ULong;
}

// x truncated to the kind's width and widened again by its signedness.
static uint64_t ExtendToKind(int32_t kind, uint64_t x)
{
    // The narrowing cast keeps the low bits, the signed cast reinterprets them and the widening
    // copies the sign upward. As a byte 0x1FF becomes 255; as a signed byte 0xFF becomes 64
    // one-bits, which is -1.
    switch (kind) {
    case Kind_Bool: case Kind_Byte: return uint8_t(x);
    case Kind_SByte: return uint64_t(int64_t(int8_t(uint8_t(x))));
    case Kind_Short: return uint64_t(int64_t(int16_t(uint16_t(x))));
    case Kind_UShort: return uint16_t(x);
    case Kind_Char: case Kind_Enum: case Kind_Int: return uint64_t(int64_t(int32_t(uint32_t(x))));
    case Kind_UInt: return uint32_t(x);
    // Long and ulong already fill the 64 bits.
    default: return x;
    }
}

// Decodes a node's value word. It is the inverse of ValueWord, which drops the upper half of
// narrow integers, so the sign has to be rebuilt here: an int stored as 0x00000000FFFFFFFF comes
// back as 64 one-bits, -1.
static Number ReadNumber(int32_t kind, uint64_t word)
{
    Number n;
    if (kind == Kind_Float) {
        uint32_t bits = uint32_t(word);
        float f;
        memcpy(&f, &bits, sizeof f);
        n.real = f;
    } else if (kind == Kind_Double) {
        memcpy(&n.real, &word, sizeof n.real);
    } else if (kind == Kind_Bool) {
        // Tests the low 32 bits as a whole and normalizes to 0 or 1; ExtendToKind would look at
        // the lowest byte alone and turn 0x100 into false.
        n.bits = uint32_t(word) != 0;
    } else {
        n.bits = ExtendToKind(kind, word);
    }
    return n;
}

// Truncation toward zero; out of range or NaN gives the lowest value.
static int32_t RealToInt32(double v)
{
    // The upper bound is exclusive because 2147483648 itself does not fit. A NaN fails both
    // comparisons and so takes the fallback, which keeps the cast from being undefined.
    return v >= -2147483648.0 && v < 2147483648.0 ? int32_t(v) : INT32_MIN;
}

static int64_t RealToInt64(double v)
{
    // The largest int64 has no exact double, so the limit is the next power of two, compared with
    // a strict less-than.
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? int64_t(v) : INT64_MIN;
}

static uint64_t RealToUInt64(double v)
{
    // Values from 2^63 up to 2^64 exceed the signed range, so 2^63 is taken off before the cast
    // and added back as an integer: 2^63 + 2048 converts 2048 and restores the top bit. Negative
    // values go through the signed cast and wrap, -1.0 giving 64 one-bits. NaN and values too
    // large or too small all end as 2^63.
    const double high = 9223372036854775808.0;
    if (v >= 18446744073709551616.0)
        return 1ull << 63;
    if (v >= high)
        return uint64_t(RealToInt64(v - high)) + (1ull << 63);
    return uint64_t(RealToInt64(v));
}

static double IntegerToReal(int32_t from, uint64_t bits)
{
    return IsUnsignedKind(from) ? double(bits) : double(int64_t(bits));
}

// Rounds once, straight from the integer, as a single conversion must.
static double IntegerToFloat(int32_t from, uint64_t bits)
{
    // Passing through double first could round twice. For 2^60 + 2^36 + 1 the direct cast rounds
    // up to 2^60 + 2^37, while a double would drop the 1, leave an exact tie and round down to
    // 2^60.
    return IsUnsignedKind(from) ? double(float(bits)) : double(float(int64_t(bits)));
}

static Number ConvertNumber(int32_t from, const Number& n, int32_t to)
{
    Number out;
    // A source without a numeric value, such as null, converts to zero of the target kind.
    if (!IsArithmeticKind(from))
        return out;
    bool floating = IsFloatingKind(from);
    switch (to) {
    // A NaN is true and negative zero is false, the same rule Truth applies.
    case Kind_Bool: out.bits = floating ? !(n.real == 0.0) : n.bits != 0; break;
    case Kind_Double: out.real = floating ? n.real : IntegerToReal(from, n.bits); break;
    case Kind_Float: out.real = floating ? double(float(n.real)) : IntegerToFloat(from, n.bits); break;
    case Kind_UInt: case Kind_Long:
        // Uint goes through 64 bits because its upper half lies outside int32: 3000000000.0 stays
        // 3000000000 here, where the int32 path would give the lowest int. -1.0 wraps to
        // 4294967295.
        out.bits = ExtendToKind(to, floating ? uint64_t(RealToInt64(n.real)) : n.bits);
        break;
    case Kind_ULong: out.bits = floating ? RealToUInt64(n.real) : n.bits; break;
    default:
        // Narrow kinds are cut to 32 bits first and then to their own width, so 300.7 as a byte
        // becomes 300 and then 44.
        out.bits = ExtendToKind(to, floating ? uint64_t(int64_t(RealToInt32(n.real))) : n.bits);
        break;
    }
    return out;
}

static bool SameNumber(int32_t kind, const Number& a, const Number& b)
{
    // Floating values compare as numbers, not as bits: negative zero equals zero, and a NaN equals
    // nothing, so a NaN does not count as surviving a conversion.
    return IsFloatingKind(kind) ? a.real == b.real : a.bits == b.bits;
}

// The value word of a new constant of kind to; integer kinds narrower than
// long are held as 32 bits.
static uint64_t ValueWord(int32_t to, const Number& n)
{
    if (to == Kind_Double) {
        uint64_t word;
        memcpy(&word, &n.real, sizeof word);
        return word;
    }
    if (to == Kind_Float) {
        // Loses nothing, since ConvertNumber has already rounded the value to a float.
        float f = float(n.real);
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    if (to == Kind_Long || to == Kind_ULong)
        return n.bits;
    // The upper half is cleared, not sign-filled: -1 is stored as 0x00000000FFFFFFFF, and
    // ReadNumber restores the sign from the kind.
    return uint32_t(n.bits);
}

static int16_t NodeKindForTarget(int32_t to)
{
    switch (to) {
    case Kind_Bool: return AST_CONST_BOOL;
    case Kind_Char: return AST_CONST_CHAR;
    case Kind_UInt: return AST_CONST_UINT;
    case Kind_Long: return AST_CONST_LONG;
    case Kind_ULong: return AST_CONST_ULONG;
    case Kind_Float: return AST_CONST_FLOAT;
    case Kind_Double: return AST_CONST_DOUBLE;
    // Integer kinds narrower than int have no node kind of their own; their value, already cut to
    // width, is held in an int constant.
    default: return AST_CONST_INT;
    }
}

static void AppendCodePoint(StringBuilder& out, uint32_t c)
{
    // Zero and anything beyond the Unicode range append nothing, so such a char becomes an empty
    // string. A negative char arrives as a huge unsigned number and is dropped here too.
    if (c == 0 || c > 0x10FFFF)
        return;
    // UTF-8: the lead byte carries the length mark and the top bits, each following byte six more.
    // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    if (c < 0x80) {
        out.AppendChar(char(c));
    } else if (c < 0x800) {
        out.AppendChar(char(0xC0 | (c >> 6))).AppendChar(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.AppendChar(char(0xE0 | (c >> 12))).AppendChar(char(0x80 | ((c >> 6) & 0x3F)));
        out.AppendChar(char(0x80 | (c & 0x3F)));
    } else {
        out.AppendChar(char(0xF0 | (c >> 18))).AppendChar(char(0x80 | ((c >> 12) & 0x3F)));
        out.AppendChar(char(0x80 | ((c >> 6) & 0x3F))).AppendChar(char(0x80 | (c & 0x3F)));
    }
}

// The text a constant of kind from becomes as a string.
static String ConstantText(const AstNode* node, int32_t from)
{
    // The cast relies on from describing the node itself: a caller that passes a name or string
    // source must pass an AstText node.
    if (from == Kind_Name || from == Kind_String)
        return static_cast<const AstText*>(node)->text;
    StringBuilder text;
    Number n = ReadNumber(from, node->value);
    switch (from) {
    case Kind_Bool: case Kind_Byte: case Kind_SByte: case Kind_Short: case Kind_UShort: case Kind_Int:
        text.AppendFormat("%d", int32_t(uint32_t(n.bits)));
        break;
    case Kind_UInt: text.AppendFormat("%u", uint32_t(n.bits)); break;
    case Kind_Long: text.AppendFormat("%lld", (long long)n.bits); break;
    case Kind_ULong: text.AppendFormat("%llu", (unsigned long long)n.bits); break;
    // Prints six decimals whatever the magnitude, so 0.5 becomes "0.500000".
    case Kind_Float: case Kind_Double: text.AppendFormat("%f", n.real); break;
    case Kind_Char: AppendCodePoint(text, uint32_t(n.bits)); break;
    // Null has no text and gives an empty string.
    default: break;
    }
    return text.ToString();
}

// Leaves node untouched and in its place; the new node has no parent yet and belongs to the
// caller.
AstNode* ConvertConstantTo(AstNode* node, const DataType* source, int32_t targetKind, CompileContext& context)
{
    int32_t from = source->kind;
    // An enum constant's word is read by the enum's underlying kind, which decides its width and
    // sign.
    if (from == Kind_Enum)
        from = TypeRef(const_cast<DataType*>(source)).BaseKind();
    if (targetKind == Kind_Enum)
        targetKind = from;
    // Refused before anything is allocated or warned about, so a null result has no side effects.
    // The range test depends on the order of the Kind_ constants.
    if (targetKind < Kind_Bool || targetKind > Kind_String || targetKind == Kind_Name ||
        targetKind == Kind_RawPointer || targetKind == Kind_FunctionPointer)
        return nullptr;
    AstNode* fresh;
    if (targetKind == Kind_String) {
        fresh = new AstText(AST_STRING_LIT, context.InternString(ConstantText(node, from)), node->position);
    } else {
        Number value = IsArithmeticKind(from) ? ReadNumber(from, node->value) : Number();
        Number result = ConvertNumber(from, value, targetKind);
        if (IsFloatingKind(targetKind)) {
            fresh = new AstConstFloating(NodeKindForTarget(targetKind), node->position);
        } else {
            // An integer type that belongs to an enum is carried over to the new constant, whose
            // GetType then reports it. A source of the enum kind itself is not carried over.
            DataType* association = source->kind != Kind_Enum && source->EnumOf() ? const_cast<DataType*>(source) : nullptr;
            fresh = new AstConstEnumBase(NodeKindForTarget(targetKind), node->position, association);
        }
        fresh->value = ValueWord(targetKind, result);
        // Loss is judged by converting back. Int 16777217 becomes float 16777216 and differs, so
        // it warns; -1 to uint and back is -1 again, so a mere change of sign reading passes.
        bool survives = SameNumber(from, ConvertNumber(targetKind, result, from), value);
        // Bool is exempt because 5 becomes true and returns as 1, which would make ordinary truth
        // tests warn.
        if (targetKind != Kind_Bool && IsArithmeticKind(from) && !survives && !(node->modifiers & kModExplicitCast))
            context.Warn(node, "conversion loses precision", 2);
    }
    fresh->nodeFlags |= kNodeResolved;
    fresh->scope = node->scope;
    return fresh;
}

// May delete node, so callers must go on with the returned pointer. On a null result the old node
// is still alive and in its place.
AstNode* ConvertConstantNode(AstNode* node, int32_t targetKind, CompileContext& context)
{
    TypeRef type;
    node->GetType(type, context);
    DataType* source = type.type;
    // An enum counts as its element type, so asking for that very integer kind returns the node
    // unchanged.
    if (source && source->kind == Kind_Enum && source->element.type)
        source = source->element.type;
    // A node that is not a constant also comes back as it is, without an error.
    if (!source || !IsConstantNode(node) || targetKind == source->kind)
        return node;
    // Null is already a valid value for pointers and callables and keeps its own node.
    if (node->kind == AST_CONST_NULL && (IsPointerKind(targetKind) || IsCallableKind(targetKind)))
        return node;
    AstNode* fresh = ConvertConstantTo(node, source, targetKind, context);
    if (!fresh) {
        String message = String::Printf("cannot convert constant from %s to %s", source->ToString().CStr(),
                                        KindName(targetKind));
        context.Error(node, message.CStr());
        return nullptr;
    }
    // The parent must receive the replacement before the old node is deleted, or it would be left
    // holding a dangling pointer.
    if (node->parent)
        node->parent->ReplaceChild(node, fresh);
    delete node;
    return fresh;
}

// ---------------------------------------------------------------------------
// Shared type nodes

namespace {
struct SharedTypeNodes {
    SharedTypeNodes()
    {
        for (int32_t i = 0; i < kCount; i++) {
            // Counts upward from AST_TYPE_VOID, so the type keyword kinds must stay consecutive up
            // to AST_TYPE_STRING.
            nodes[i].kind = int16_t(AST_TYPE_VOID + i);
            nodes[i].nodeFlags = kNodeResolved;
        }
    }
    static constexpr int32_t kCount = AST_TYPE_STRING - AST_TYPE_VOID + 1;
    AstNode nodes[kCount];
};
} // namespace

AstNode* SharedTypeNode(int16_t typeKind)
{
    static SharedTypeNodes shared;
    if (typeKind < AST_TYPE_VOID || typeKind > AST_TYPE_STRING)
        return nullptr;
    // Points into the static array, not at a heap object, so the node must not be deleted.
    return &shared.nodes[typeKind - AST_TYPE_VOID];
}

// The shared type node of a constant's builtin kind.
static AstNode* ConstantTypeNode(int32_t nodeKind)
{
    switch (nodeKind) {
    case AST_CONST_BOOL: return SharedTypeNode(AST_TYPE_BOOL);
    case AST_CONST_CHAR: return SharedTypeNode(AST_TYPE_CHAR);
    case AST_CONST_INT: return SharedTypeNode(AST_TYPE_INT);
    case AST_CONST_UINT: return SharedTypeNode(AST_TYPE_UINT);
    case AST_CONST_LONG: return SharedTypeNode(AST_TYPE_LONG);
    case AST_CONST_ULONG: return SharedTypeNode(AST_TYPE_ULONG);
    case AST_CONST_FLOAT: return SharedTypeNode(AST_TYPE_FLOAT);
    case AST_CONST_DOUBLE: return SharedTypeNode(AST_TYPE_DOUBLE);
    case AST_NAME_LIT: return SharedTypeNode(AST_TYPE_NAME);
    case AST_STRING_LIT: return SharedTypeNode(AST_TYPE_STRING);
    // The null constant ends here: it has no type keyword and so no type node.
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Truth: numbers of the kinds bool .. double only; chars, enums, names,
// strings and null are no truth constants.

static int32_t Truth(int32_t kind, uint64_t word)
{
    // The result is 1 for true, 0 for false and -1 for not known at compile time.
    // AstIf::GenerateCode drops a branch on 0 or 1 and generates the test on -1.
    if (kind == Kind_Char || kind == Kind_Enum || !IsArithmeticKind(kind))
        return -1;
    Number n = ReadNumber(kind, word);
    return IsFloatingKind(kind) ? !(n.real == 0.0) : n.bits != 0;
}

static TypeRef ConstantType(CompileContext& context, int32_t nodeKind, DataType* enumType)
{
    // Null carries the borrowed flag besides const, and an enum type is not considered for it.
    if (nodeKind == AST_CONST_NULL)
        return TypeRef(context.program.BuiltinType(Kind_Null), kTypeConst | kTypeBorrowed);
    return TypeRef(enumType ? enumType : context.program.BuiltinType(ConstantValueKind(nodeKind)), kTypeConst);
}

// Pushes a number constant's value and its type.
static bool PushConstant(ScriptProgram& program, AstNode* node, DataType* enumType)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    switch (node->kind) {
    case AST_CONST_LONG: program.EmitPushLong(int64_t(node->value)); break;
    case AST_CONST_ULONG: program.EmitPushULong(node->value, false); break;
    case AST_CONST_FLOAT: program.EmitPushFloat(float(ReadNumber(Kind_Float, node->value).real)); break;
    case AST_CONST_DOUBLE: program.EmitPushDouble(ReadNumber(Kind_Double, node->value).real); break;
    case AST_CONST_NULL: program.EmitOp(Op_pushz_raw, 1); break;
    // Bool, char, int and uint share one 32-bit push. Uint 4000000000 goes out as -294967296, the
    // same bits; the type entry below tells later code how to read them.
    default: program.EmitPushInt(int32_t(uint32_t(node->value))); break;
    }
    // Must follow every push: GenerateCondition, for one, takes an unchanged entry count to mean
    // that no value was produced.
    context->PushTemp(ConstantType(*context, node->kind, enumType));
    return true;
}

// ---------------------------------------------------------------------------
// AstConstEnumBase

AstNode* AstConstEnumBase::Clone() const
{
    AstNode* fresh = new AstConstEnumBase(kind);
    CopyTo(fresh);
    return fresh;
}

void AstConstEnumBase::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    // Fresh must be of this class, as the one made by Clone is. The type pointer is shared between
    // both nodes.
    static_cast<AstConstEnumBase*>(fresh)->enumType = enumType;
}

bool AstConstEnumBase::GenerateCode(ScriptProgram& program) { return PushConstant(program, this, enumType); }

int32_t AstConstEnumBase::GetIntValue(CompileContext&) const
{
    // With an enum as its type the constant has no truth value and gives -1, even if its number is
    // zero; an integer type belonging to an enum is judged like any integer.
    int32_t typeKind = enumType ? enumType->kind : ConstantValueKind(kind);
    return Truth(typeKind, value);
}

bool AstConstEnumBase::IsZeroValue(CompileContext&) const
{
    // Unlike GetIntValue this also answers for chars and enums. For the 32-bit kinds the upper
    // half of the word is ignored.
    return (kind == AST_CONST_LONG || kind == AST_CONST_ULONG) ? value == 0 : uint32_t(value) == 0;
}

AstNode* AstConstEnumBase::GetConstant(CompileContext&) { return this; }

AstNode* AstConstEnumBase::ConvertConstant(int32_t valueKind, CompileContext& context)
{
    // The call can delete this object, so nothing here may touch a member afterwards.
    return ConvertConstantNode(this, valueKind, context);
}

TypeRef* AstConstEnumBase::GetType(TypeRef& out, CompileContext& context)
{
    out = ConstantType(context, kind, enumType);
    return &out;
}

String* AstConstEnumBase::Describe(String& out) const
{
    StringBuilder text;
    switch (kind) {
    case AST_CONST_UINT: text.AppendFormat("[%s] %u", AstKindName(kind), uint32_t(value)); break;
    case AST_CONST_LONG: text.AppendFormat("[%s] %lld", AstKindName(kind), (long long)value); break;
    case AST_CONST_ULONG: text.AppendFormat("[%s] %llu", AstKindName(kind), (unsigned long long)value); break;
    // Chars are shown as their number, not as text.
    default: text.AppendFormat("[%s] %d", AstKindName(kind), int32_t(uint32_t(value))); break;
    }
    out = text.ToString();
    return &out;
}

AstNode* AstConstEnumBase::GetTypeNode() { return ConstantTypeNode(kind); }

// ---------------------------------------------------------------------------
// AstConstFloating

AstNode* AstConstFloating::Clone() const
{
    // CopyTo is not overridden in this class, since it adds no fields to the base node.
    AstNode* fresh = new AstConstFloating(kind);
    CopyTo(fresh);
    return fresh;
}

double AstConstFloating::Value() const
{
    // Any kind but double is read as a float from the low half of the word.
    return ReadNumber(kind == AST_CONST_DOUBLE ? Kind_Double : Kind_Float, value).real;
}

bool AstConstFloating::GenerateCode(ScriptProgram& program) { return PushConstant(program, this, nullptr); }

int32_t AstConstFloating::GetIntValue(CompileContext&) const { return Truth(ConstantValueKind(kind), value); }
bool AstConstFloating::IsZeroValue(CompileContext&) const { return Value() == 0.0; }
AstNode* AstConstFloating::GetConstant(CompileContext&) { return this; }

AstNode* AstConstFloating::ConvertConstant(int32_t valueKind, CompileContext& context)
{
    return ConvertConstantNode(this, valueKind, context);
}

TypeRef* AstConstFloating::GetType(TypeRef& out, CompileContext& context)
{
    out = ConstantType(context, kind, nullptr);
    return &out;
}

String* AstConstFloating::Describe(String& out) const
{
    StringBuilder text;
    text.AppendFormat("[%s] %g", AstKindName(kind), Value());
    out = text.ToString();
    return &out;
}

AstNode* AstConstFloating::GetTypeNode() { return ConstantTypeNode(kind); }

// ---------------------------------------------------------------------------
// AstConstNull

AstNode* AstConstNull::Clone() const
{
    AstNode* fresh = new AstConstNull();
    CopyTo(fresh);
    return fresh;
}

bool AstConstNull::GenerateCode(ScriptProgram& program) { return PushConstant(program, this, nullptr); }
bool AstConstNull::IsZeroValue(CompileContext&) const { return true; }
AstNode* AstConstNull::GetConstant(CompileContext&) { return this; }

AstNode* AstConstNull::ConvertConstant(int32_t valueKind, CompileContext& context)
{
    return ConvertConstantNode(this, valueKind, context);
}

TypeRef* AstConstNull::GetType(TypeRef& out, CompileContext& context)
{
    out = ConstantType(context, kind, nullptr);
    return &out;
}

// ---------------------------------------------------------------------------
// Name and string literals: the literal kinds of AstText. Identifiers and
// the other text nodes keep the base behaviour.

bool AstText::GenerateCode(ScriptProgram& program)
{
    // The node kind, not the class, marks a literal, so each override here first hands other text
    // nodes to the base.
    if (kind != AST_NAME_LIT && kind != AST_STRING_LIT)
        return AstNode::GenerateCode(program);
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    if (kind == AST_NAME_LIT) {
        // The name is turned into its value during compilation, and the code carries that value as
        // a 64-bit word.
        program.EmitPushULong(Name::FromCStr(text.CStr()).value, false);
    } else {
        // The code carries the index of the text among the program's string constants, and the
        // builtin call works from that index. Both words together count as one value on the type
        // stack.
        program.EmitPushInt(program.AddStringConstant(text));
        program.Emit(MakeWord(Op_bcall, Builtin_LPUSHSTR_CONST));
    }
    context->PushTemp(ConstantType(*context, kind, nullptr));
    return true;
}

bool AstText::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    // A string literal can be addressed for const access only; names and writable access go to the
    // base. The type entry is marked as a const reference, unlike the plain value GenerateCode
    // records.
    if (kind != AST_STRING_LIT || !constAccess)
        return AstNode::GenerateAddress(context, constAccess, dereference);
    context.program.EmitPushInt(context.program.AddStringConstant(text));
    context.program.Emit(MakeWord(Op_bcall, Builtin_APUSHSTR_CONST));
    context.PushTemp(TypeRef(context.program.BuiltinType(Kind_String), kTypeConst | kTypeReference));
    return true;
}

AstNode* AstText::GetConstant(CompileContext& context)
{
    return kind == AST_NAME_LIT || kind == AST_STRING_LIT ? this : AstNode::GetConstant(context);
}

AstNode* AstText::ConvertConstant(int32_t valueKind, CompileContext& context)
{
    if (kind != AST_NAME_LIT && kind != AST_STRING_LIT)
        return AstNode::ConvertConstant(valueKind, context);
    // As with the number constants, this node may be gone once the call returns.
    return ConvertConstantNode(this, valueKind, context);
}

TypeRef* AstText::GetType(TypeRef& out, CompileContext& context)
{
    if (kind != AST_NAME_LIT && kind != AST_STRING_LIT)
        return AstNode::GetType(out, context);
    out = ConstantType(context, kind, nullptr);
    return &out;
}

AstNode* AstText::GetTypeNode()
{
    if (kind != AST_NAME_LIT && kind != AST_STRING_LIT)
        return AstNode::GetTypeNode();
    return ConstantTypeNode(kind);
}

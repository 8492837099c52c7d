/*
 * Checks EmitConvert, which emits the VM code that turns a value of one type into another and
 * updates the compiler's type stack to match. Tests built on ConvertRig push a source type,
 * convert it, then compare the listing of the emitted words, the entry left on the type stack and
 * the collected messages. The last test goes further: it runs the emitted words in the interpreter
 * on boundary bit patterns and compares the result slot with what a Python script computes from
 * the same bits. That comparison pairs cases with output lines purely by position, so both sides
 * must keep the same order.
 */
#include "script/compiler/ValueConversion.h"

#include "script/compiler/CompileContext.h"
#include "script/compiler/LifetimeFunctions.h"
#include "script/vm/Builtins.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/compiler/CompilerTestTypes.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

using ValueConversionTest = ScriptVmTest;

// A program with a context whose messages are collected.
struct ConvertRig {
    explicit ConvertRig(bool jit = false) : program(jit), context(program), kit(program) { log.Attach(context); }

    // Converts a value of source pushed on the type stack; the listing of
    // the emitted code comes back in *listing.
    bool Convert(const TypeRef& source, const TypeRef& target, bool implicit, std::string* listing = nullptr)
    {
        // The start offset is read after the label is marked, so the listing covers just the words
        // of this conversion even when one rig converts several values in a row.
        program.MarkLabel(false);
        int32_t start = program.CodeLength();
        // EmitConvert expects the source on top of the type stack. Nothing here pops the result,
        // so tests that reuse a rig look at TopTemp and not at the number of entries.
        context.PushTemp(source);
        bool done = EmitConvert(context, nullptr, source, target, implicit);
        // Filled in for a refused conversion too, since the result is returned only afterwards.
        if (listing)
            *listing = ListCode(program, start);
        return done;
    }

    // Members are constructed in this order whatever the initializer list says; context and kit
    // take program, so it has to stay first.
    ScriptProgram program;
    CompileContext context;
    TypeKit kit;
    MessageLog log;
};

TEST_F(ValueConversionTest, ArithmeticTableWordsAndPrecisionWarnings)
{
    struct Case {
        int32_t from;
        int32_t to;
        bool implicit;
        // Empty when the conversion changes only the type and emits no word.
        const char* listing;
        // Null when no warning may appear.
        const char* warning;
    };
    // Implicit and explicit rows share the instruction and differ in the warning: int to float is
    // conv_itof either way, but only the implicit form warns. Int to double stays silent because a
    // double holds every 32-bit integer exactly. Uint to int emits nothing, as the 32 bits stay as
    // they are, yet warns because 4294967295 would read as -1.
    for (const Case& c : {
             Case{Kind_Int, Kind_Float, true, "conv_itof\n", "conversion may lose precision (int to float)"},
             {Kind_Int, Kind_Float, false, "conv_itof\n", nullptr},
             {Kind_Int, Kind_Double, true, "conv_itod\n", nullptr},
             {Kind_UInt, Kind_Int, true, "", "conversion may lose precision (uint to int)"},
             {Kind_Long, Kind_Int, true, "bcall 105 (*CONV_LTOI)\n", "conversion may lose precision (long to int)"},
             {Kind_Long, Kind_Int, false, "bcall 105 (*CONV_LTOI)\n", nullptr},
             {Kind_ULong, Kind_Char, false, "bcall 105 (*CONV_LTOI)\n", nullptr},
             {Kind_Double, Kind_Long, true, "bcall 114 (*CONV_DTOL)\n", "conversion may lose precision (double to long)"},
             {Kind_Int, Kind_Long, true, "bcall 106 (*CONV_ITOL)\n", nullptr},
             {Kind_UInt, Kind_ULong, true, "bcall 107 (*CONV_UITOL)\n", nullptr},
             {Kind_Long, Kind_ULong, true, "", nullptr},
             {Kind_ULong, Kind_Long, true, "", "conversion may lose precision (ulong to long)"},
             {Kind_String, Kind_Bool, true, "bcall 34 (*CONV_STOBOOL)\n", nullptr},
             {Kind_Float, Kind_Bool, true, "fcmpnz\n", nullptr},
             {Kind_Name, Kind_String, true, "bcall 32 (*CONV_NTOS)\n", nullptr},
             {Kind_String, Kind_Name, true, "bcall 33 (*CONV_STON)\n", nullptr},
             {Kind_Byte, Kind_String, true, "bcall 26 (*CONV_ITOS)\n", nullptr},
         }) {
        // A new rig for each row, so the warning count and the type stack depth below belong to
        // this row alone.
        ConvertRig rig;
        std::string listing;
        ASSERT_TRUE(rig.Convert(TypeRef(rig.kit.Kind(c.from)), TypeRef(rig.kit.Kind(c.to)), c.implicit, &listing))
            << KindName(c.from) << " to " << KindName(c.to);
        EXPECT_EQ(listing, c.listing) << KindName(c.from) << " to " << KindName(c.to);
        // Asserted rather than expected, because the code below reads element 0.
        ASSERT_EQ(rig.log.warnings.size(), c.warning ? 1u : 0u) << KindName(c.from) << " to " << KindName(c.to);
        if (c.warning) {
            EXPECT_EQ(rig.log.warnings[0], c.warning);
            EXPECT_EQ(rig.log.warningNumbers[0], 2);
        }
        // The converted type replaces the source entry; a second entry would mean the type stack
        // no longer matches the VM stack.
        ASSERT_EQ(rig.context.TempCount(), 1);
        EXPECT_EQ(rig.context.TopTemp().type, rig.kit.Kind(c.to));
        // The source was pushed without the const flag, so the flag comes from the conversion,
        // even in rows that emit no code.
        EXPECT_TRUE(rig.context.TopTemp().IsConst());
    }
}

TEST_F(ValueConversionTest, StoredEntriesCarryTheMarkButEmittedWordsDoNot)
{
    // The target comes first and the source second, so this entry is long to int, as the CONV_LTOI
    // word below shows. The precision mark is an extra bit in the stored word and has to be masked
    // off before the word can be emitted.
    uint32_t entry = ConversionEntry(Conv_Int, Conv_Long);
    EXPECT_EQ(entry & kConversionPrecisionMark, kConversionPrecisionMark);
    EXPECT_EQ(entry & ~kConversionPrecisionMark, MakeWord(Op_bcall, Builtin_CONV_LTOI));
    // Uint to int needs no instruction but still has to warn, so a nop can carry the mark as well.
    EXPECT_EQ(ConversionEntry(Conv_Int, Conv_UInt), kNopWord | kConversionPrecisionMark);
    // A halt word is the table's answer for a pair it cannot convert, here int to name.
    EXPECT_EQ(ConversionEntry(Conv_Name, Conv_Int), uint32_t(Op_halt));
    EXPECT_EQ(ConversionEntry(Conv_Null, Conv_Null), kNopWord);
    EXPECT_EQ(ConversionEntry(11, 0), uint32_t(Op_halt));
}

TEST_F(ValueConversionTest, RefusedConversionsReportTheirMessage)
{
    ConvertRig rig;
    struct Case { int32_t from; int32_t to; const char* message; };
    for (const Case& c : {Case{Kind_Name, Kind_Int, "cannot convert from name to int"},
                          {Kind_Float, Kind_Name, "cannot convert from float to name"},
                          {Kind_Bool, Kind_String, "cannot convert from bool to string"},
                          {Kind_Int, Kind_Null, "cannot convert from int to null"}}) {
        // The rig is shared by all rows, and each row must add exactly one error of its own.
        rig.log.errors.clear();
        // Asked for explicitly, so these pairs are refused even as a cast.
        EXPECT_FALSE(rig.Convert(TypeRef(rig.kit.Kind(c.from)), TypeRef(rig.kit.Kind(c.to)), false));
        ASSERT_EQ(rig.log.errors.size(), 1u) << c.message;
        EXPECT_EQ(rig.log.errors[0], c.message);
    }
}

TEST_F(ValueConversionTest, PointerRules)
{
    ConvertRig rig;
    rig.program.data.globals.Resize(64);
    DataType* base = rig.kit.Class("Base", nullptr, 8);
    DataType* derived = rig.kit.Class("Derived", base, 24);
    DataType* weakBase = rig.kit.Pointer(Kind_WeakPointer, base);
    DataType* strongBase = rig.kit.Pointer(Kind_StrongPointer, base);
    DataType* strongDerived = rig.kit.Pointer(Kind_StrongPointer, derived);

    // The pointer types are the same on both sides; dropping the const is enough for a refusal.
    EXPECT_FALSE(rig.Convert(TypeRef(weakBase, kTypeConst), TypeRef(weakBase), true));
    ASSERT_EQ(rig.log.errors.size(), 1u);
    EXPECT_EQ(rig.log.errors[0], "cannot convert from const weak Base to (non-const) weak Base");

    std::string listing;
    // Derived to base changes only the static type, so no word is emitted. The source owns its
    // reference and the result takes that over, which is why the borrowed flag must stay clear.
    ASSERT_TRUE(rig.Convert(TypeRef(strongDerived), TypeRef(strongBase), true, &listing));
    EXPECT_EQ(listing, "");
    EXPECT_EQ(rig.context.TopTemp().type, strongBase);
    EXPECT_FALSE(rig.context.TopTemp().flags & kTypeBorrowed);

    // Base to derived needs a check at run time. The source is borrowed here, so there is nothing
    // to release and the result stays borrowed.
    ASSERT_TRUE(rig.Convert(TypeRef(strongBase, kTypeBorrowed), TypeRef(strongDerived), false, &listing));
    EXPECT_NE(listing.find("bcall 54 (*FIX_STRONG)"), std::string::npos) << listing;
    EXPECT_TRUE(rig.context.TopTemp().flags & kTypeBorrowed);
    EXPECT_EQ(rig.program.data.wideIndex.Count(), 1);

    // An owning source with a destructor: a failed check releases it.
    ASSERT_TRUE(GenerateDestructorAndCopy(strongBase, rig.program));
    // Same cast as the borrowed one above, but the listing now has ISA_NOPOP and a pushz_raw 1,
    // because the path where the check fails has a reference to release before it can leave a
    // null.
    ASSERT_TRUE(rig.Convert(TypeRef(strongBase), TypeRef(strongDerived), false, &listing));
    EXPECT_NE(listing.find("bcall 51 (*ISA_NOPOP)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("pushz_raw 1"), std::string::npos) << listing;
    EXPECT_FALSE(rig.context.TopTemp().flags & kTypeBorrowed);

    // Testing an owning pointer leaves a bool, which holds no reference; the result is therefore
    // marked borrowed although the source was not.
    ASSERT_TRUE(rig.Convert(TypeRef(strongBase), TypeRef(rig.kit.Kind(Kind_Bool)), true, &listing));
    EXPECT_NE(listing.find("pcmpnz"), std::string::npos) << listing;
    EXPECT_NE(listing.find("lmove32 1, 0"), std::string::npos) << listing;
    EXPECT_TRUE(rig.context.TopTemp().flags & kTypeBorrowed);
}

TEST_F(ValueConversionTest, NullEnumAndCallableRules)
{
    ConvertRig rig;
    std::string listing;
    // A delegate takes one slot more than null, so a zero slot is added; a raw pointer takes the
    // same space as null and needs no code.
    ASSERT_TRUE(rig.Convert(TypeRef(rig.kit.Kind(Kind_Null)), TypeRef(rig.kit.Kind(Kind_Delegate)), true, &listing));
    EXPECT_EQ(listing, "pushz_raw 1\n");
    ASSERT_TRUE(rig.Convert(TypeRef(rig.kit.Kind(Kind_Null)), TypeRef(rig.kit.Kind(Kind_RawPointer)), true, &listing));
    EXPECT_EQ(listing, "");

    DataType* color = rig.kit.Record(Kind_Enum, "Color", {}, 4, 4);
    color->element = TypeRef(rig.kit.Kind(Kind_Int));
    DataType* shape = rig.kit.Record(Kind_Enum, "Shape", {}, 4, 4);
    shape->element = TypeRef(rig.kit.Kind(Kind_Int));
    // An enumerator's type is modelled as a copy of int whose base is the enum. That base is what
    // lets it become Color implicitly, while a plain int is refused below.
    DataType* red = DataType::NewCopy(*rig.kit.Kind(Kind_Int));
    red->base = TypeRef(color);
    red = rig.program.AddType(red);

    ASSERT_TRUE(rig.Convert(TypeRef(red), TypeRef(color), true, &listing));
    EXPECT_EQ(listing, "");
    EXPECT_TRUE(rig.log.errors.empty());
    // One enum never becomes another, not even explicitly, whereas int to enum is refused only in
    // the implicit form.
    EXPECT_FALSE(rig.Convert(TypeRef(shape), TypeRef(color), false));
    EXPECT_FALSE(rig.Convert(TypeRef(rig.kit.Kind(Kind_Int)), TypeRef(color), true));
    ASSERT_EQ(rig.log.errors.size(), 2u);
    EXPECT_EQ(rig.log.errors[0], "cannot convert from Shape to Color");
    EXPECT_EQ(rig.log.errors[1], "cannot convert from int to Color");
    // Explicitly, a plain integer becomes the enum through the table.
    ASSERT_TRUE(rig.Convert(TypeRef(rig.kit.Kind(Kind_Int)), TypeRef(color), false, &listing));
    EXPECT_EQ(listing, "");

    // The mirror image of null to delegate: one of the two slots is dropped and the remaining
    // pointer is tested.
    ASSERT_TRUE(rig.Convert(TypeRef(rig.kit.Kind(Kind_Delegate)), TypeRef(rig.kit.Kind(Kind_Bool)), true, &listing));
    EXPECT_EQ(listing, "pop 1\nconv_ptob\n");
}

// Empty because the test below only lists the call and never runs it; registering it gives the
// name an index that bcall can use.
static void VM_CALL StandInFromAref(NativeFrame*) {}

TEST_F(ValueConversionTest, StaticArraysBecomeArrayRefsAndDynamicArrays)
{
    ConvertRig rig;
    int32_t native = rig.program.RegisterNative(String::StringFromCStr("__da_fromaref"), &StandInFromAref);
    TypeRef integer(rig.kit.Kind(Kind_Int));
    DataType* four = rig.kit.Array(Kind_StaticArray, integer, 4);
    DataType* constRef = rig.kit.Array(Kind_ArrayRef, TypeRef(integer.type, kTypeConst));
    DataType* dynamic = rig.kit.Array(Kind_DynamicArray, integer);

    std::string listing;
    // An array ref needs a length beside its address. The length of a static array is part of its
    // type, so it is pushed as the constant 4. The target is requested as a reference, yet the
    // result must be a plain array ref value.
    ASSERT_TRUE(rig.Convert(TypeRef(four), TypeRef(constRef, kTypeReference), true, &listing));
    EXPECT_EQ(listing.find("pcopy"), std::string::npos) << listing;
    EXPECT_NE(listing.find("push_iconst 4"), std::string::npos) << listing;
    EXPECT_EQ(rig.context.TopTemp().type, constRef);
    EXPECT_FALSE(rig.context.TopTemp().IsReference());

    ASSERT_TRUE(rig.Convert(TypeRef(four), TypeRef(dynamic), true, &listing));
    // Built from the index RegisterNative returned, so the test does not depend on how many
    // builtins come before it.
    std::string call = "bcall " + std::to_string(native) + " (__da_fromaref)";
    EXPECT_NE(listing.find(call), std::string::npos) << listing;
    EXPECT_EQ(rig.context.TopTemp().type, dynamic);

    // A const element cannot lose its const through an array ref.
    DataType* mutableRef = rig.kit.Array(Kind_ArrayRef, integer);
    EXPECT_FALSE(rig.Convert(TypeRef(constRef), TypeRef(mutableRef), true));
}

// ---- Numeric conversions in the interpreter against Python ----

struct NumericCase {
    int32_t from;
    int32_t to;
    uint64_t bits; // the source value's bits in its slot
};

static uint64_t DoubleBits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return bits;
}

// Gives the 32-bit pattern with the upper half of the slot zero: 1.0f becomes 0x000000003F800000.
static uint64_t FloatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

// Lists source bit patterns around the points where conversions change behaviour: zero, sign
// changes, range limits and the first integers a float (16777217) or a double (2^53 + 1) cannot
// hold. A kind without a case yields an empty list, so a pair with such a source would silently
// test nothing.
static std::vector<uint64_t> BoundaryValues(int32_t kind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // As a double literal, 9007199254740993.0 already rounds to 9007199254740992; the exact odd
    // value is only tested through the 64-bit integer kinds.
    std::vector<double> reals = {0.0, -1.0, 3.9, -3.9, 2147483648.0, -2147483648.0, 4294967296.0, 9007199254740993.0,
                                 9223372036854775808.0, nan, inf, -inf, 1e300};
    std::vector<uint64_t> values;
    switch (kind) {
    case Kind_Int:
        // Going through uint32_t keeps the upper half of the slot zero: -1 is stored as
        // 0x00000000FFFFFFFF and is not sign-extended to 64 bits.
        for (int32_t v : {0, -1, INT32_MIN, INT32_MAX, 16777217})
            values.push_back(uint32_t(v));
        break;
    case Kind_UInt:
        for (uint32_t v : {0u, 0xFFFFFFFFu, 0x80000000u, 16777217u})
            values.push_back(v);
        break;
    case Kind_Long:
    case Kind_ULong:
        // Both kinds share these patterns: all ones is -1 as a long and the largest value as a
        // ulong.
        for (uint64_t v : {uint64_t(0), ~uint64_t(0), uint64_t(1) << 63, (uint64_t(1) << 53) + 1, (uint64_t(1) << 63) - 1,
                           uint64_t(0) - ((uint64_t(1) << 53) + 1), uint64_t(1) << 31})
            values.push_back(v);
        break;
    case Kind_Float:
        // Drops 1e300, since casting a finite double beyond the float range is undefined in C++.
        // Infinities and NaN fail the first comparison and are let in by the second.
        for (double v : reals)
            if (std::fabs(v) < 1e38 || !std::isfinite(v))
                values.push_back(FloatBits(float(v)));
        break;
    case Kind_Double:
        for (double v : reals)
            values.push_back(DoubleBits(v));
        break;
    }
    return values;
}

// The VM's conversion rules written in Python; "open" where the result is
// left open (NaN and out-of-range values to 64 bits).
static const char* kNumericOracle = R"PY(
import math, struct, sys
def real(kind, bits):
    if kind == 'float': return struct.unpack('<f', struct.pack('<I', bits & 0xFFFFFFFF))[0]
    if kind == 'double': return struct.unpack('<d', struct.pack('<Q', bits))[0]
    if kind == 'int': return (bits & 0xFFFFFFFF) - ((bits & 0x80000000) << 1)
    if kind == 'uint': return bits & 0xFFFFFFFF
    if kind == 'long': return bits - ((bits & (1 << 63)) << 1)
    return bits
def to_float(x):
    try: return struct.unpack('<I', struct.pack('<f', x))[0]
    except OverflowError: return 0x7F800000 if x > 0 else 0xFF800000
def convert(src, dst, x):
    if dst in ('float', 'double'):
        x = float(x)
        return to_float(x) if dst == 'float' else struct.unpack('<Q', struct.pack('<d', x))[0]
    if src in ('float', 'double'):
        if dst == 'int':
            if math.isnan(x) or math.isinf(x) or not (-2**31 <= math.trunc(x) < 2**31): return 0x80000000
            return math.trunc(x) & 0xFFFFFFFF
        if dst == 'uint':
            if math.isnan(x) or math.isinf(x) or abs(x) >= 2**63: return 0
            return math.trunc(x) & 0xFFFFFFFF
        if math.isnan(x) or math.isinf(x): return 'open'
        if dst == 'long' and not (-2**63 <= math.trunc(x) < 2**63): return 'open'
        if dst == 'ulong' and abs(x) >= 2**64: return 'open'
        return math.trunc(x) & 0xFFFFFFFFFFFFFFFF
    if dst in ('int', 'uint'): return x & 0xFFFFFFFF
    return x & 0xFFFFFFFFFFFFFFFF
for line in open(sys.argv[1]):
    src, dst, bits = line.split()
    r = convert(src, dst, real(src, int(bits, 16)))
    print(r if r == 'open' else '%x' % r)
)PY";

// For 32-bit kinds only the low half of the slot is compared, so whatever a conversion leaves in
// the upper half does not matter.
static uint64_t ResultMask(int32_t kind) { return kind == Kind_Int || kind == Kind_UInt || kind == Kind_Float ? 0xFFFFFFFFu : ~uint64_t(0); }

TEST_F(ValueConversionTest, NumericConversionsMatchPythonAtBoundaries)
{
    const int32_t pairs[][2] = {
        {Kind_Int, Kind_Float}, {Kind_Int, Kind_Double}, {Kind_UInt, Kind_Float}, {Kind_UInt, Kind_Double},
        {Kind_Float, Kind_Int}, {Kind_Double, Kind_Int}, {Kind_Float, Kind_UInt}, {Kind_Double, Kind_UInt},
        {Kind_Int, Kind_Long}, {Kind_UInt, Kind_Long}, {Kind_Long, Kind_Int}, {Kind_Long, Kind_Double},
        {Kind_ULong, Kind_Double}, {Kind_Long, Kind_Float}, {Kind_ULong, Kind_Float}, {Kind_Double, Kind_Long},
        {Kind_Double, Kind_ULong}, {Kind_Float, Kind_Long}, {Kind_Float, Kind_Double}, {Kind_Double, Kind_Float},
    };
    std::vector<NumericCase> cases;
    std::ostringstream input;
    // The case list and the oracle's input grow together, which gives case n its answer on output
    // line n.
    for (const auto& pair : pairs)
        for (uint64_t bits : BoundaryValues(pair[0])) {
            cases.push_back(NumericCase{pair[0], pair[1], bits});
            input << KindName(pair[0]) << " " << KindName(pair[1]) << " " << std::hex << bits << std::dec << "\n";
        }
    // Each input line yields one output line: "double uint bff0000000000000" is -1.0, truncated to
    // -1 and masked to ffffffff.
    std::string output = OracleProcess::RunPythonOnInput("conversions.py", kNumericOracle, input.str());
    std::istringstream expected(output);
    ASSERT_FALSE(output.empty()) << "python oracle failed";

    for (const NumericCase& c : cases) {
        std::string want;
        ASSERT_TRUE(std::getline(expected, want));
        // Skipped only after its line has been read, so the following cases stay aligned.
        if (want == "open")
            continue;
        VmRig rig;
        CompileContext context(rig.program);
        // Defined before anything is emitted, so the function begins at the first word of the
        // conversion.
        rig.program.DefineFunction(String::StringFromCStr("convert"), nullptr, String());
        context.PushTemp(TypeRef(rig.program.BuiltinType(c.from)));
        ASSERT_TRUE(EmitConvert(context, nullptr, TypeRef(rig.program.BuiltinType(c.from)),
                                TypeRef(rig.program.BuiltinType(c.to)), false));
        // Stops the run with the converted value still on the stack, hence the expected halt
        // result and depth of 1.
        rig.program.Emit(MakeWord(Op_halt, 0));
        // PushTemp above only told the compiler about the type; this supplies the actual value the
        // code works on.
        rig.stack.PushWord(c.bits);
        ASSERT_EQ(rig.RunFrom("convert", kCheckedMode), VmResult_Halt);
        EXPECT_EQ(rig.Depth(), 1);
        EXPECT_EQ(rig.Word(0) & ResultMask(c.to), std::stoull(want, nullptr, 16))
            << KindName(c.from) << " to " << KindName(c.to) << " of 0x" << std::hex << c.bits;
    }
}

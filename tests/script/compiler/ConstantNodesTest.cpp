/*
 * Checks how constant nodes convert between kinds, what truth value they report, and what code and
 * types they push. The broad conversion test builds value words for each number kind, sends them
 * in one batch to a Python script that states the rules, and compares node values and warning
 * counts line by line. Smaller tables pin down what that comparison leaves out: replacement of the
 * node under its parent, the silence of an explicit cast, refused kinds and message texts. Tests
 * work through a rig that joins program, context, binding and message log; the log gathers
 * messages until it is cleared or a new rig is made.
 */
#include "script/compiler/ConstantNodes.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/compiler/CompilerTestTypes.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

using ConstantNodesTest = ScriptVmTest;

// A program with a bound context whose messages are collected.
struct ConstantRig {
    // The log can be attached here because members are all built before the constructor's body
    // runs. The context keeps the log's address, so a rig has to stay where it was built.
    ConstantRig() : program(false), context(program), binding(context) { log.Attach(context); }

    // Code emitted by generating node, from a fresh label on.
    std::string Listing(AstNode* node, bool address = false)
    {
        program.MarkLabel(false);
        int32_t start = program.CodeLength();
        // The true asks for const access, the only kind of address a string literal gives;
        // PushCodeAndTypes also tries the refused kind.
        bool done = address ? node->GenerateAddress(context, true, false) : node->GenerateCode(program);
        // A failed generation shows up as a first line "failed" in the text, so comparing listings
        // also checks success.
        return (done ? "" : "failed\n") + ListCode(program, start);
    }

    // The order of these members matters: the context is built from the program and the binding
    // from the context, and members are constructed in the order they are declared.
    ScriptProgram program;
    CompileContext context;
    CodeGenBinding binding;
    MessageLog log;
};

// Serves as both the source and the target list of the Python comparison. A kind added here also
// needs an entry in the script's tables and a suitable case in MakeConstant and SourceWords.
static const int32_t kNumberKinds[] = {Kind_Bool, Kind_Byte, Kind_SByte, Kind_Short, Kind_UShort, Kind_Char,
                                       Kind_Int, Kind_UInt, Kind_Long, Kind_ULong, Kind_Float, Kind_Double};

static uint64_t DoubleBits(double value)
{
    uint64_t bits;
    // Copies the representation instead of converting the number, so 2.0 becomes
    // 0x4000000000000000 and not 2. The signs of zero and NaN survive as well.
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static uint64_t FloatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    // Widening from uint32_t leaves the upper half zero: 1.0f gives 0x3F800000. The value
    // comparisons print all 64 bits, so stray high bits would count as a difference.
    return bits;
}

// A constant node of the node kind that holds values of kind.
static AstNode* MakeConstant(int32_t kind, uint64_t word)
{
    AstNode* node;
    // Byte, sbyte, short and ushort have no case of their own and share AST_CONST_INT with int.
    // The node alone therefore can't tell them apart, and a caller who cares passes the source
    // type separately.
    switch (kind) {
    case Kind_Float: node = new AstConstFloating(AST_CONST_FLOAT); break;
    case Kind_Double: node = new AstConstFloating(AST_CONST_DOUBLE); break;
    case Kind_Bool: node = new AstConstEnumBase(AST_CONST_BOOL); break;
    case Kind_Char: node = new AstConstEnumBase(AST_CONST_CHAR); break;
    case Kind_UInt: node = new AstConstEnumBase(AST_CONST_UINT); break;
    case Kind_Long: node = new AstConstEnumBase(AST_CONST_LONG); break;
    case Kind_ULong: node = new AstConstEnumBase(AST_CONST_ULONG); break;
    default: node = new AstConstEnumBase(AST_CONST_INT); break;
    }
    // The word is stored as given. The caller has to bring it into the form its kind uses, as
    // SourceWords does at its end.
    node->value = word;
    return node;
}

// Value words of every source kind: the edges of each range and random bits.
static std::vector<uint64_t> SourceWords(int32_t kind, std::mt19937_64& random)
{
    std::vector<uint64_t> words;
    // Values around the limits of the 32-bit and 64-bit integers, where truncation starts to fail,
    // plus signed zeros, infinities and NaNs. 16777217 is 2^24 + 1, the first whole number a float
    // cannot hold.
    const double reals[] = {0.0, -0.0, 3.7, -3.7, 0.5, -0.5, 2.5, 1e10, -1e10, 2147483647.5, 2147483648.0,
                            -2147483648.0, -2147483649.0, 4294967296.0, 9223372036854775808.0,
                            -9223372036854775808.0, 18446744073709551615.0, 18446744073709551616.0, 16777217.0,
                            1e300, -1e300, 3.4028235677973366e38, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""), 1e-40};
    if (kind == Kind_Float || kind == Kind_Double) {
        for (double value : reals)
            words.push_back(kind == Kind_Float ? FloatBits(float(value)) : DoubleBits(value));
        for (int32_t i = 0; i < 40; i++) {
            // Odd rounds keep these raw bits, so any pattern can occur, including NaNs and very
            // small or huge numbers.
            uint64_t bits = random();
            if (kind == Kind_Float)
                bits &= 0xFFFFFFFF;
            // Half of them small integers and halves, where rounding shows.
            if (i % 2 == 0) {
                // Gives a multiple of a quarter between -250000 and 250000, scaled by a power of
                // two from the top six bits: a remainder of 1000014 gives 14 / 4 = 3.5 before
                // scaling. For a float the mask above has cleared those six bits, so the factor is
                // 1.
                double value = double(int64_t(bits % 2000001) - 1000000) / 4.0 * double(uint64_t(1) << (bits >> 58));
                bits = kind == Kind_Float ? FloatBits(float(value)) : DoubleBits(value);
            }
            words.push_back(bits);
        }
        return words;
    }
    const uint64_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                              0x80000000, 0xFFFFFFFF, 0x100000000, 16777217, 0x7FFFFFFFFFFFFFFF,
                              0x8000000000000000, 0xFFFFFFFFFFFFFFFF, 0x20000000000001, 44, 300};
    for (uint64_t edge : edges)
        words.push_back(edge);
    // The random shift of 0 to 63 bits varies the magnitude; unshifted 64-bit words would almost
    // all be huge.
    for (int32_t i = 0; i < 40; i++)
        words.push_back(random() >> (random() % 64));
    // Words as the nodes hold them: 32 bits for the narrow kinds, extended
    // for byte .. short the way a constant of that type would hold it.
    for (uint64_t& word : words) {
        // Signed narrow kinds are sign-extended to 32 bits and then zero-extended to 64: 0x80 as
        // sbyte is -128 and is held as 0xFFFFFF80. As byte it stays 0x80. Long and ulong keep all
        // 64 bits.
        switch (kind) {
        case Kind_Bool: word = word & 1; break;
        case Kind_Byte: word = uint8_t(word); break;
        case Kind_SByte: word = uint32_t(int32_t(int8_t(word))); break;
        case Kind_Short: word = uint32_t(int32_t(int16_t(word))); break;
        case Kind_UShort: word = uint16_t(word); break;
        case Kind_Long: case Kind_ULong: break;
        default: word = uint32_t(word); break;
        }
    }
    return words;
}

// The conversion rules of constants written in Python: value words and
// whether the value fails to convert back unchanged.
static const char* kConstantOracle = R"PY(
import math, struct, sys
WIDTH = {'bool': 32, 'byte': 8, 'sbyte': 8, 'short': 16, 'ushort': 16, 'char': 32, 'int': 32, 'uint': 32,
         'long': 64, 'ulong': 64}
SIGNED = ('sbyte', 'short', 'char', 'int', 'long')
def extend(kind, x):
    w = WIDTH[kind]
    x &= (1 << w) - 1
    return x - (1 << w) if kind in SIGNED and x >> (w - 1) else x
def read(kind, word):
    if kind == 'float': return struct.unpack('<f', struct.pack('<I', word & 0xFFFFFFFF))[0]
    if kind == 'double': return struct.unpack('<d', struct.pack('<Q', word))[0]
    if kind == 'bool': return 1 if word & 0xFFFFFFFF else 0
    return extend(kind, word)
def f32(x):
    try: return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError: return math.copysign(math.inf, x)
def int_to_f32(n):
    a = abs(n)
    if a.bit_length() <= 24: return float(n)
    shift = a.bit_length() - 24
    q, r = divmod(a, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1): q += 1
    return math.copysign(float(q) * 2.0 ** shift, n)
def trunc(x, lo, hi):
    return math.trunc(x) if not math.isnan(x) and lo <= x < hi else lo
def convert(src, dst, v):
    real = src in ('float', 'double')
    if dst == 'bool': return 1 if v != 0 else 0
    if dst == 'double': return float(v)
    if dst == 'float': return f32(v) if real else int_to_f32(v)
    if dst in ('uint', 'long'): return extend(dst, trunc(v, -2**63, 2**63) if real else v)
    if dst == 'ulong':
        if not real: return v & (2**64 - 1)
        if v >= 2**64: return 2**63
        if v >= 2**63: return trunc(v - 2**63, -2**63, 2**63) + 2**63
        return trunc(v, -2**63, 2**63) & (2**64 - 1)
    return extend(dst, trunc(v, -2**31, 2**31) if real else v)
def word(kind, v):
    if kind == 'float': return struct.unpack('<I', struct.pack('<f', v))[0]
    if kind == 'double': return struct.unpack('<Q', struct.pack('<d', v))[0]
    return v & (0xFFFFFFFFFFFFFFFF if kind in ('long', 'ulong') else 0xFFFFFFFF)
def text(kind, v):
    if kind in ('float', 'double'):
        if math.isnan(v): return '-nan' if math.copysign(1, v) < 0 else 'nan'
        return '%f' % v
    if kind == 'char':
        return chr(v).encode('utf-8', 'surrogatepass').decode('latin-1') if 0 < v <= 0x10FFFF else ''
    return '%d' % v
for line in open(sys.argv[1]):
    src, dst, bits = line.split()
    v = read(src, int(bits, 16))
    if dst == 'string':
        t = text(src, v).encode('latin-1')
        print(t.hex() if t else '-', 0)
        continue
    r = convert(src, dst, v)
    back = convert(dst, src, r)
    lost = dst != 'bool' and not (back == v)
    print('%x' % word(dst, r), 1 if lost else 0)
)PY";

// One question for the script: the word is read as a value of kind from and converted to kind to.
struct ConversionCase {
    int32_t from;
    int32_t to;
    uint64_t word;
};

// The script calls a conversion lossy when converting the result back does not give the original
// value. A NaN never equals itself, so it warns for each number target except bool; conversions to
// bool and string never warn.
TEST_F(ConstantNodesTest, ConversionsOfEveryKindPairMatchPython)
{
    // The fixed seed gives the same words on each run, so a failing case can be repeated. The
    // generator is passed by reference and moves on from kind to kind, so reordering kNumberKinds
    // changes the words.
    std::mt19937_64 random(20261213);
    std::vector<ConversionCase> cases;
    std::ostringstream input;
    // Each word is tried against thirteen targets: the twelve number kinds and string.
    for (int32_t from : kNumberKinds) {
        std::vector<uint64_t> words = SourceWords(from, random);
        for (int32_t to : kNumberKinds)
            for (uint64_t word : words)
                cases.push_back(ConversionCase{from, to, word});
        for (uint64_t word : words)
            cases.push_back(ConversionCase{from, Kind_String, word});
    }
    // The script looks these names up in its own tables, so KindName has to spell them the same
    // way. The word is written in hex without a prefix, as int(bits, 16) reads it.
    for (const ConversionCase& c : cases)
        input << KindName(c.from) << " " << KindName(c.to) << " " << std::hex << c.word << std::dec << "\n";
    // One Python run answers the whole batch, with one output line for each input line in the same
    // order. The loop below depends on that to pair answers with cases.
    std::string output = OracleProcess::RunPythonOnInput("constants.py", kConstantOracle, input.str());
    ASSERT_FALSE(output.empty()) << "python oracle failed";
    std::istringstream expected(output);

    ConstantRig rig;
    for (const ConversionCase& c : cases) {
        std::string wantValue;
        int32_t wantWarning = -1;
        // A missing or malformed line stops the test here, before later cases could be compared
        // with the wrong answers.
        ASSERT_TRUE(expected >> wantValue >> wantWarning);
        AstNode* source = MakeConstant(c.from, c.word);
        // The rig is shared by all cases, so old warnings have to go before this case's are
        // counted.
        rig.log.warnings.clear();
        // The source type is passed along because a byte or short constant sits in a plain int
        // node.
        AstNode* converted = ConvertConstantTo(source, rig.program.BuiltinType(c.from), c.to, rig.context);
        ASSERT_NE(converted, nullptr);
        std::string got;
        if (c.to == Kind_String) {
            ASSERT_EQ(converted->kind, AST_STRING_LIT);
            // An empty text, such as that of char 0, is written as "-" on both sides, because
            // reading with >> would skip an empty field. Hex keeps spaces and control characters
            // from splitting the line.
            const String& text = static_cast<AstText*>(converted)->text;
            got = text.Length() ? OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(text.CStr()),
                                                       size_t(text.Length()))
                                : "-";
        } else {
            std::ostringstream hex;
            hex << std::hex << converted->value;
            got = hex.str();
        }
        EXPECT_EQ(got, wantValue) << KindName(c.from) << " to " << KindName(c.to) << " of 0x" << std::hex << c.word;
        EXPECT_EQ(int32_t(rig.log.warnings.size()), wantWarning)
            << KindName(c.from) << " to " << KindName(c.to) << " of 0x" << std::hex << c.word;
        // Source and result are both deleted, so the conversion has to return a separate node even
        // when from and to are the same kind.
        delete source;
        delete converted;
    }
}

// A constant under a parent, converted in place.
struct Holder {
    explicit Holder(AstNode* constant) { parent.AddChild(constant); }
    // Asks the parent each time, since a conversion puts a different node into the slot.
    AstNode* Child() { return parent.Child(0); }
    AstNode parent{AST_EXPR};
};

TEST_F(ConstantNodesTest, ConversionReplacesTheNodeAndWarnsUnlessCast)
{
    struct Case {
        int32_t from;
        uint64_t word;
        uint64_t modifiers;
        int32_t to;
        const char* described;
        int32_t warnings;
    };
    for (const Case& c : {
             // The expected warnings follow from converting back. Double -1.0 becomes ulong
             // 18446744073709551615, which does not return to -1.0, so it warns; int -1 becomes
             // uint 4294967295, which does return to -1, so it doesn't. For byte, 300 wraps to 300
             // - 256 = 44 and is held in an int node.
             Case{Kind_Double, DoubleBits(3.7), 0, Kind_Int, "[AST_CONST_INT] 3", 1},
             {Kind_Double, DoubleBits(3.7), kModExplicitCast, Kind_Int, "[AST_CONST_INT] 3", 0},
             {Kind_Float, FloatBits(1e10f), 0, Kind_Int, "[AST_CONST_INT] -2147483648", 1},
             {Kind_Float, FloatBits(1e10f), 0, Kind_Long, "[AST_CONST_LONG] 10000000000", 0},
             {Kind_Double, DoubleBits(-1.0), 0, Kind_ULong, "[AST_CONST_ULONG] 18446744073709551615", 1},
             {Kind_Int, 0xFFFFFFFF, 0, Kind_UInt, "[AST_CONST_UINT] 4294967295", 0},
             {Kind_Long, 4294967296, 0, Kind_Int, "[AST_CONST_INT] 0", 1},
             {Kind_Int, 300, 0, Kind_Byte, "[AST_CONST_INT] 44", 1},
             {Kind_Int, 16777217, 0, Kind_Float, "[AST_CONST_FLOAT] 1.67772e+07", 1},
             {Kind_Double, DoubleBits(std::nan("")), 0, Kind_Float, "[AST_CONST_FLOAT] nan", 1},
             {Kind_Bool, 1, 0, Kind_String, "[AST_STRING_LIT] 1", 0},
             {Kind_Double, DoubleBits(2.5), 0, Kind_String, "[AST_STRING_LIT] 2.500000", 0},
             {Kind_Int, 7, 0, Kind_Enum, "[AST_CONST_INT] 7", 0},
             {Kind_Long, 5, 0, Kind_Enum, "[AST_CONST_LONG] 5", 0},
         }) {
        // A new rig for each case keeps the warning count exact and makes warnings[0] belong to
        // this case.
        ConstantRig rig;
        AstNode* constant = MakeConstant(c.from, c.word);
        constant->modifiers = c.modifiers;
        Holder holder(constant);
        AstNode* converted = constant->ConvertConstant(c.to, rig.context);
        ASSERT_NE(converted, nullptr);
        EXPECT_EQ(holder.Child(), converted);
        String text;
        // Describe shows few digits: 16777217 appears as 1.67772e+07, so the loss in that case
        // shows only through the warning.
        EXPECT_STREQ(converted->Describe(text)->CStr(), c.described);
        EXPECT_EQ(int32_t(rig.log.warnings.size()), c.warnings) << c.described;
        if (c.warnings) {
            EXPECT_EQ(rig.log.warnings[0], "conversion loses precision");
            EXPECT_EQ(rig.log.warningNumbers[0], 2);
        }
    }
}

TEST_F(ConstantNodesTest, NullStaysForPointersAndRefusedKindsReport)
{
    ConstantRig rig;
    Holder pointer(new AstConstNull());
    AstNode* null = pointer.Child();
    // A null constant already suits these kinds, so the same node comes back and nothing is
    // replaced.
    for (int32_t kind : {Kind_RawPointer, Kind_FunctionPointer, Kind_Delegate, Kind_WeakPointer, Kind_StrongPointer})
        EXPECT_EQ(null->ConvertConstant(kind, rig.context), null);
    // This conversion puts an int node in the null's place, so the checks that reuse the null node
    // have to come before it.
    AstNode* zero = null->ConvertConstant(Kind_Int, rig.context);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->kind, AST_CONST_INT);
    EXPECT_EQ(zero->value, 0u);
    EXPECT_TRUE(rig.log.errors.empty());
    EXPECT_TRUE(rig.log.warnings.empty());

    // Both refusals report into the same log, in call order, which is why the messages are checked
    // by index.
    Holder name(MakeConstant(Kind_Int, 5));
    EXPECT_EQ(name.Child()->ConvertConstant(Kind_Name, rig.context), nullptr);
    EXPECT_EQ(name.Child()->ConvertConstant(Kind_Struct, rig.context), nullptr);
    ASSERT_EQ(rig.log.errors.size(), 2u);
    EXPECT_EQ(rig.log.errors[0], "cannot convert constant from int to name");
    EXPECT_EQ(rig.log.errors[1], "cannot convert constant from int to struct");
    // A failed conversion leaves the old node in place.
    EXPECT_EQ(name.Child()->kind, AST_CONST_INT);
}

// GetIntValue answers 1 for true, 0 for false and -1 when it gives no truth value, as for chars,
// enum items, strings, names of no number kind and null.
TEST_F(ConstantNodesTest, TruthOfConstants)
{
    ConstantRig rig;
    struct Case {
        int32_t kind;
        uint64_t word;
        int32_t truth;
    };
    for (const Case& c : {
             // The ulong 2^40 has only zeros in its low 32 bits, so it is true only if the whole
             // word is tested. NaN counts as true and -0.0 as false, as in a comparison with zero.
             Case{Kind_Char, 'a', -1}, {Kind_Double, DoubleBits(0.0), 0}, {Kind_Float, FloatBits(std::nanf("")), 1},
             {Kind_Int, 0, 0}, {Kind_Int, 5, 1}, {Kind_ULong, uint64_t(1) << 40, 1}, {Kind_UInt, 0, 0},
             {Kind_Bool, 1, 1}, {Kind_Double, DoubleBits(-0.0), 0},
         }) {
        AstNode* constant = MakeConstant(c.kind, c.word);
        EXPECT_EQ(constant->GetIntValue(rig.context), c.truth) << KindName(c.kind) << " " << c.word;
        delete constant;
    }
    DataType* enumType = rig.program.AddType(DataType::New());
    enumType->kind = Kind_Enum;
    enumType->name = String::StringFromCStr("Color");
    enumType->element = TypeRef(rig.program.BuiltinType(Kind_Int));
    // The node kind is the same as for a plain int, yet the enum type given to it turns the answer
    // from 1 into -1.
    AstConstEnumBase item(AST_CONST_INT, SourcePosition(), enumType);
    item.value = 1;
    EXPECT_EQ(item.GetIntValue(rig.context), -1);
    TypeRef type;
    EXPECT_EQ(item.GetType(type, rig.context)->type, enumType);
    AstText text(AST_STRING_LIT, String::StringFromCStr("x"));
    EXPECT_EQ(text.GetIntValue(rig.context), -1);
    AstConstNull null;
    EXPECT_EQ(null.GetIntValue(rig.context), -1);
}

TEST_F(ConstantNodesTest, PushCodeAndTypes)
{
    struct Case {
        AstNode* node;
        const char* listing;
        int32_t kind;
    };
    ConstantRig rig;
    // These two nodes are made outside the table because they are used again after the loop, and
    // so are deleted at the end.
    AstText* name = new AstText(AST_NAME_LIT, String::StringFromCStr("door"));
    AstText* text = new AstText(AST_STRING_LIT, String::StringFromCStr("hello"));
    for (const Case& c : {
             // The listing prints the 32-bit operand as signed, so the uint 0xFFFFFFFF appears as
             // -1. Its type is still uint, which the check of the temp's kind confirms.
             Case{MakeConstant(Kind_Int, uint32_t(-5)), "push_iconst -5\n", Kind_Int},
             {MakeConstant(Kind_Bool, 1), "push_iconst 1\n", Kind_Bool},
             {MakeConstant(Kind_UInt, 0xFFFFFFFF), "push_iconst -1\n", Kind_UInt},
             {MakeConstant(Kind_Long, 7), "push_iconst 7\nbcall 65 (*PUSH_LCONST)\n", Kind_Long},
             {MakeConstant(Kind_Double, DoubleBits(2.0)), "push_dconst 2\n", Kind_Double},
             {new AstConstNull(), "pushz_raw 1\n", Kind_Null},
             {text, "push_iconst 0\nbcall 10 (*LPUSHSTR_CONST \"hello\")\n", Kind_String},
         }) {
        EXPECT_EQ(rig.Listing(c.node), c.listing) << c.listing;
        // Each constant leaves exactly one temp. It is popped at the end of each round, or the
        // count would be 2 for the next case.
        ASSERT_EQ(rig.context.TempCount(), 1);
        EXPECT_EQ(rig.context.TopTemp().Kind(), c.kind);
        EXPECT_TRUE(rig.context.TopTemp().IsConst());
        if (c.kind == Kind_Null) {
            EXPECT_TRUE(rig.context.TopTemp().flags & kTypeBorrowed);
        }
        rig.context.PopTemp(true);
        if (c.node != text)
            delete c.node;
    }
    EXPECT_NE(rig.Listing(name).find("bcall 65 (*PUSH_LCONST)"), std::string::npos);
    rig.context.PopTemp(true);
    // Generated as an address, the same literal calls a different builtin, and the temp it leaves
    // is a reference.
    EXPECT_EQ(rig.Listing(text, true), "push_iconst 0\nbcall 11 (*APUSHSTR_CONST)\n");
    EXPECT_TRUE(rig.context.TopTemp().IsReference());
    rig.context.PopTemp(true);
    // Only a const access takes a literal's address.
    EXPECT_FALSE(text->GenerateAddress(rig.context, false, false));
    EXPECT_EQ(rig.log.errors.back(), "not an lvalue");
    EXPECT_EQ(text->GetTypeNode()->kind, AST_TYPE_STRING);
    AstNode* one = MakeConstant(Kind_Int, 1);
    // Compares pointers: the int constant hands out the shared type node instead of building one
    // of its own.
    EXPECT_EQ(one->GetTypeNode(), SharedTypeNode(AST_TYPE_INT));
    delete one;
    delete name;
    delete text;
}

/*
 * Checks the binary operators from folding to running code. Random expressions from a fixed seed
 * are evaluated by a Python script and compared, bit for bit, with three runs: literals that can
 * fold, globals that the VM must compute, and the globals again through the whole compiler driver.
 * The other tests are mostly tables of short sources with the folded tree, warnings, errors or
 * bytecode each should give. Table entries start from cleared messages or a reset fixture, so what
 * one entry reports does not leak into the next.
 */
#include "script/compiler/BinaryOperatorNodes.h"

#include "Core/IO/MemoryStream.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/VmState.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/compiler/ExpressionFixture.h"

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>

using BinaryOperatorNodesTest = ExpressionTest;

// ---------------------------------------------------------------------------
// Random expressions: folded, run on the VM, and evaluated by Python

// The evaluator, written from the operator table: int and uint wrap at 32
// bits, long and ulong at 64, division truncates, float rounds to single
// precision after every operation, shift counts use their low 5 or 6 bits.
// Division or remainder by zero and the most negative value divided by -1
// print "skip".
static const char kExpressionOracle[] = R"PY(
import sys, struct, math
WIDTH = {'int': (32, True), 'uint': (32, False), 'long': (64, True), 'ulong': (64, False)}
class Skip(Exception): pass
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
def wrap(v, kind):
    bits, signed = WIDTH[kind]
    v &= (1 << bits) - 1
    return v - (1 << bits) if signed and v >= 1 << (bits - 1) else v
def compare(op, a, b):
    return {'<': a < b, '<=': a <= b, '>': a > b, '>=': a >= b, '==': a == b, '!=': a != b}[op]
def apply(op, a, b, kind):
    if op in ('<', '<=', '>', '>=', '==', '!='): return compare(op, a, b)
    if kind in WIDTH:
        bits, signed = WIDTH[kind]
        if op in '/%':
            if b == 0 or (signed and a == -(1 << (bits - 1)) and b == -1): raise Skip()
            q = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1)
            return wrap(q if op == '/' else a - b * q, kind)
        if op == '<<': return wrap(a << (b & (bits - 1)), kind)
        if op == '>>': return wrap(a >> (b & (bits - 1)), kind)
        return wrap({'*': a * b, '+': a + b, '-': a - b, '&': a & b, '^': a ^ b, '|': a | b}[op], kind)
    if op in '/%' and b == 0: raise Skip()
    r = {'*': lambda: a * b, '/': lambda: a / b, '+': lambda: a + b, '-': lambda: a - b,
         '%': lambda: math.fmod(a, b)}[op]()
    return f32(r) if kind == 'float' else r
def evaluate(tokens, kind):
    t = tokens.pop()
    if t != '(':
        return f32(float(t)) if kind == 'float' else float(t) if kind == 'double' else int(t)
    op = tokens.pop()
    a = evaluate(tokens, kind)
    b = evaluate(tokens, kind)
    tokens.pop()
    return apply(op, a, b, kind)
for line in open(sys.argv[1]):
    kind, expression = line.split(' ', 1)
    try:
        r = evaluate(expression.split()[::-1], kind)
    except Skip:
        print('skip')
        continue
    if isinstance(r, bool): print('%x' % int(r))
    elif kind == 'float': print('%x' % struct.unpack('<I', struct.pack('<f', r))[0])
    elif kind == 'double': print('%x' % struct.unpack('<Q', struct.pack('<d', r))[0])
    else: print('%x' % (r & ((1 << WIDTH[kind][0]) - 1)))
)PY";

// One expression in several spellings that ExpressionMaker extends in step, so they have the same
// shape and operand order. The kind is that of the operands; when comparison is set the result is
// a bool instead. Operand i holds the raw bits of global gi, with the upper half zero for 32-bit
// kinds.
struct RandomExpression {
    int32_t kind = Kind_Int;
    bool comparison = false;
    std::string literals; // the source with literal operands
    std::string globals;  // the same over globals g0, g1, ...
    std::string prefix;   // for the evaluator
    std::vector<uint64_t> operands;
};

// Draws come straight from the engine with a remainder, not through a library distribution, so a
// seed gives the same expressions with every standard library. Adding, removing or reordering a
// draw changes all expressions made after it.
class ExpressionMaker {
public:
    explicit ExpressionMaker(uint64_t seed) : random(seed) {}

    // Depth is 1 to 3. About one expression in five gets a comparison at its root, with both sides
    // one level shallower. Node picks arithmetic, shift and bitwise operators alone, so a
    // comparison's bool never becomes an operand of another operator.
    RandomExpression Make(int32_t kind)
    {
        RandomExpression made;
        made.kind = kind;
        int32_t depth = int32_t(random() % 3) + 1;
        if (random() % 5 == 0) {
            static const char* const kComparisons[] = {"<", "<=", ">", ">=", "==", "!="};
            const char* op = kComparisons[random() % 6];
            made.comparison = true;
            Open(made, op);
            Node(made, kind, depth - 1, false);
            Join(made, op);
            Node(made, kind, depth - 1, false);
            Close(made);
        } else {
            Node(made, kind, depth, false);
        }
        return made;
    }

private:
    // Relies on the four integer kinds being consecutive, from Kind_Int to Kind_ULong.
    static bool IsInteger(int32_t kind) { return kind >= Kind_Int && kind <= Kind_ULong; }

    // Writes a subtree of at most depth operators in height, ending early in a leaf one time in
    // four. The shiftCount flag matters just when the node becomes a leaf: a count that is itself
    // an expression, as in a << (b * c), can take any value.
    void Node(RandomExpression& made, int32_t kind, int32_t depth, bool shiftCount)
    {
        if (depth <= 0 || random() % 4 == 0) {
            Leaf(made, kind, shiftCount);
            return;
        }
        static const char* const kIntegerOps[] = {"*", "/", "%", "+", "-", "<<", ">>", "&", "^", "|"};
        static const char* const kRealOps[] = {"*", "/", "%", "+", "-"};
        const char* op = IsInteger(kind) ? kIntegerOps[random() % 10] : kRealOps[random() % 5];
        // The first character is enough to spot a shift, because neither table holds a comparison
        // operator.
        bool shift = op[0] == '<' || op[0] == '>';
        Open(made, op);
        Node(made, kind, depth - 1, false);
        Join(made, op);
        Node(made, kind, depth - 1, shift);
        Close(made);
    }

    // Open, Join and Close keep the infix and prefix texts in step. For a + b the prefix form is
    // "( + a b ) ", with a space after each token because the evaluator splits on blanks; Join
    // adds nothing to it, as the operator has already been written.
    void Open(RandomExpression& made, const char* op)
    {
        made.literals += "(";
        made.globals += "(";
        made.prefix += std::string("( ") + op + " ";
    }
    void Join(RandomExpression& made, const char* op)
    {
        made.literals += std::string(" ") + op + " ";
        made.globals += std::string(" ") + op + " ";
    }
    void Close(RandomExpression& made)
    {
        made.literals += ")";
        made.globals += ")";
        made.prefix += ") ";
    }

    // Returns the value in a signed 64-bit carrier. The largest ulong therefore comes back as -1,
    // and Leaf turns it into unsigned again before printing.
    int64_t IntegerValue(int32_t kind, bool shiftCount)
    {
        int32_t bits = kind == Kind_Int || kind == Kind_UInt ? 32 : 64;
        bool isSigned = kind == Kind_Int || kind == Kind_Long;
        // Counts run a little past the width to exercise masking: -4 to 39 for int, 0 to 39 for
        // uint, -4 to 71 for long and 0 to 71 for ulong.
        if (shiftCount)
            return isSigned ? int64_t(random() % (bits + 12)) - 4 : int64_t(random() % (bits + 8));
        // Four of the six outcomes favour small numbers and the edges of the range, where wrapping
        // and the skipped divisions occur; the other two take a full random word.
        switch (random() % 6) {
        case 0: return int64_t(random() % 41) - (isSigned ? 20 : 0);
        case 1: return isSigned ? (bits == 32 ? INT32_MIN : INT64_MIN) : 0;
        case 2: return isSigned ? (bits == 32 ? INT32_MAX : INT64_MAX) : int64_t(bits == 32 ? UINT32_MAX : UINT64_MAX);
        case 3: return isSigned ? -1 : 1;
        default: {
            uint64_t word = random();
            if (bits == 32)
                return isSigned ? int64_t(int32_t(uint32_t(word))) : int64_t(uint32_t(word));
            return int64_t(word);
        }
        }
    }

    // Writes one operand in all its forms: a typed literal, a global's name, a plain number for
    // the evaluator and the raw bits. Negative literals get parentheses, so that a minus after an
    // operator reads as a sign, as in 3 - (-2).
    void Leaf(RandomExpression& made, int32_t kind, bool shiftCount)
    {
        char text[96];
        char number[64];
        uint64_t bits = 0;
        if (IsInteger(kind)) {
            int64_t value = IntegerValue(kind, shiftCount);
            bits = uint64_t(value);
            bool isSigned = kind == Kind_Int || kind == Kind_Long;
            const char* suffix = kind == Kind_UInt ? "u" : kind == Kind_Long ? "l" : kind == Kind_ULong ? "ul" : "";
            if (isSigned)
                snprintf(number, sizeof number, "%lld", (long long)value);
            else
                snprintf(number, sizeof number, "%llu", (unsigned long long)(kind == Kind_UInt ? uint32_t(bits) : bits));
            // The magnitude 9223372036854775808 is one more than a signed 64-bit number can hold,
            // so the lowest long is spelled as a subtraction. The evaluator still gets the plain
            // number.
            if (kind == Kind_Long && value == INT64_MIN)
                snprintf(text, sizeof text, "(-9223372036854775807l - 1l)");
            else if (value < 0 && isSigned)
                snprintf(text, sizeof text, "(-%llu%s)", (unsigned long long)(0 - uint64_t(value)), suffix);
            else
                snprintf(text, sizeof text, "%s%s", number, suffix);
            // Drops the sign extension: an int -1 is kept as ffffffff, not as sixteen f digits.
            if (kind == Kind_Int || kind == Kind_UInt)
                bits &= 0xFFFFFFFFu;
        } else {
            // Gives -1000 to 1000 in steps of 0.125. Such values are exact in float and in double
            // and need no more than three decimals, so the printed text and the stored bits
            // describe the same number.
            double value = (double(int64_t(random() % 16001)) - 8000.0) / 8.0;
            snprintf(number, sizeof number, "%.3f", value);
            snprintf(text, sizeof text, value < 0 ? "(-%.3f%s)" : "%.3f%s", value < 0 ? -value : value,
                     kind == Kind_Float ? "f" : "d");
            if (kind == Kind_Float) {
                float single = float(value);
                uint32_t word;
                memcpy(&word, &single, 4);
                bits = word;
            } else {
                memcpy(&bits, &value, 8);
            }
        }
        made.literals += text;
        // The name uses the count before the push below, so the first operand is g0 and matches
        // operands[0]. Pushing first would shift all names by one.
        made.globals += "g" + std::to_string(made.operands.size());
        made.prefix += std::string(number) + " ";
        made.operands.push_back(bits);
    }

    std::mt19937_64 random;
};

// Kinds without a case fall back to int. TypeName below gives the same mapping as source text, so
// a new kind needs an entry in both.
static int16_t TypeKeyword(int32_t kind)
{
    switch (kind) {
    case Kind_Bool: return AST_TYPE_BOOL;
    case Kind_UInt: return AST_TYPE_UINT;
    case Kind_Long: return AST_TYPE_LONG;
    case Kind_ULong: return AST_TYPE_ULONG;
    case Kind_Float: return AST_TYPE_FLOAT;
    case Kind_Double: return AST_TYPE_DOUBLE;
    default: return AST_TYPE_INT;
    }
}

// Compiles "r = source" in a fresh fixture state and runs it; the result's
// bits in hex, or a note of what failed.
class RandomExpressionRun : public ExpressionTest {
public:
    // The base class leaves TestBody pure virtual; an empty body lets a test create this fixture
    // as an ordinary object.
    void TestBody() override {}

    // The folded flag is written once code generation has succeeded. The earlier returns leave it
    // alone, so the caller must initialise it.
    std::string Evaluate(const RandomExpression& expression, bool viaGlobals, bool* folded)
    {
        // GoogleTest calls SetUp for the fixtures it creates itself, not for an object made inside
        // a test, so it is called here.
        SetUp();
        int32_t resultKind = expression.comparison ? Kind_Bool : expression.kind;
        AstNode* result = Global("r", TypeKeyword(resultKind));
        if (viaGlobals)
            for (size_t i = 0; i < expression.operands.size(); i++)
                Global(("g" + std::to_string(i)).c_str(), TypeKeyword(expression.kind), expression.operands[i]);
        AstNode* statement = Statement("r = " + (viaGlobals ? expression.globals : expression.literals));
        if (!statement)
            return "parse error";
        std::string listing = Generate(statement);
        // Negative numbers mark errors, the others warnings. Looking here before testing for
        // "failed" lets the returned note carry the error's own text, while an overflow warning
        // does not stop the run.
        for (const CompileMessage& message : messages)
            if (message.number < 0)
                return "error: " + message.text;
        if (listing == "failed")
            return "generation failed";
        AstNode* assignment = statement->Child(0);
        *folded = assignment->ChildCount() == 2 && IsConstantNode(assignment->Child(1));
        if (!Run())
            return "run failed";
        // Hex without leading zeros or a prefix, as the evaluator's %x prints it, so the two can
        // be compared as strings.
        std::ostringstream hex;
        hex << std::hex << ReadGlobal(result);
        return hex.str();
    }
};

static const char* TypeName(int32_t kind)
{
    switch (kind) {
    case Kind_Bool: return "bool";
    case Kind_UInt: return "uint";
    case Kind_Long: return "long";
    case Kind_ULong: return "ulong";
    case Kind_Float: return "float";
    case Kind_Double: return "double";
    default: return "int";
    }
}

// The whole way a program takes: a source of global declarations whose last
// initialiser is the expression over the others, compiled by the driver;
// the global constructor runs on the VM and r's bits come back in hex.
static std::string EvaluateFromSource(const RandomExpression& expression)
{
    const char* operandType = TypeName(expression.kind);
    std::string source;
    // Global gi is declared on its own line from operand i, ahead of r, so that its initialiser
    // has run when r's expression reads it.
    for (size_t i = 0; i < expression.operands.size(); i++) {
        uint64_t bits = expression.operands[i];
        std::string value;
        if (expression.kind == Kind_Float || expression.kind == Kind_Double) {
            double number;
            if (expression.kind == Kind_Float) {
                float single;
                uint32_t word = uint32_t(bits);
                memcpy(&single, &word, 4);
                number = single;
            } else {
                memcpy(&number, &bits, 8);
            }
            char text[64];
            // Three decimals restore the operand exactly, since Leaf draws multiples of 0.125. The
            // sign is added separately, and the text has no f or d suffix, unlike Leaf's.
            snprintf(text, sizeof text, "%.3f", number < 0 ? -number : number);
            value = std::string(number < 0 ? "-" : "") + text;
        } else if (expression.kind == Kind_Int || expression.kind == Kind_Long) {
            // An int's bits are stored without sign extension, so they pass through int32_t first:
            // ffffffff becomes -1, not 4294967295.
            int64_t signedValue = expression.kind == Kind_Int ? int64_t(int32_t(uint32_t(bits))) : int64_t(bits);
            value = signedValue == INT64_MIN ? "(-9223372036854775807l - 1l)" : std::to_string(signedValue);
        } else {
            value = std::to_string(bits) + (expression.kind == Kind_UInt ? "u" : "ul");
        }
        source += std::string(operandType) + " g" + std::to_string(i) + " = " + value + ";\n";
    }
    int32_t resultKind = expression.comparison ? Kind_Bool : expression.kind;
    source += std::string(TypeName(resultKind)) + " r = " + expression.globals + ";\n";
    ScriptCompiler compiler;
    std::string firstError;
    // Keeps the first message alone, since later errors may just follow from it. The lambda refers
    // to the local firstError, which outlives the compile calls below.
    compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
        [&firstError](const String& message, const SourcePosition&) {
            if (firstError.empty())
                firstError = message.CStr();
        });
    ScriptProgram program(false);
    RefPtr<MemoryStream> stream(new MemoryStream(source.data(), int32_t(source.size())));
    AstNode* file = compiler.AddSource(*stream, String::StringFromCStr("expression.orl"), nullptr);
    // The steps depend on each other and the chain stops at the first that fails: parse the
    // source, hang its tree under the root, resolve, then generate code into program.
    if (!file || !compiler.AppendToRoot(file) || !compiler.Resolve(false) || !compiler.GenerateCode(program))
        return "compile failed: " + firstError;
    VmStack stack(1024);
    VmState state;
    state.BindStack(&stack);
    state.BindProgram(&program);
    stack.PushPointer(program.code.data);
    // The entry is an offset into the code, so it is added to the start of the code. A result
    // other than 0 counts as a failed run.
    if (state.Run(program.code.data + program.globalCtorEntry) != 0)
        return "run failed";
    NamedGlobal* result = program.data.namedGlobals.FindValue(String::StringFromCStr("r"));
    // A negative offset must be caught here, before it is used as an index into the globals.
    if (!result || result->offset < 0)
        return "no r";
    // Copies the result's own width and no more, so bytes of neighbouring globals stay out. The
    // rest of bits remains zero, and on a little-endian machine the copied bytes are its low ones.
    int32_t size = resultKind == Kind_Bool ? 1 : (resultKind == Kind_Int || resultKind == Kind_UInt || resultKind == Kind_Float) ? 4 : 8;
    uint64_t bits = 0;
    memcpy(&bits, &program.data.globals[result->offset], size_t(size));
    std::ostringstream hex;
    hex << std::hex << bits;
    return hex.str();
}

TEST_F(BinaryOperatorNodesTest, RandomExpressionsFoldRunAndMatchPython)
{
    // The fixed seed makes a failure repeatable.
    ExpressionMaker maker(20261214);
    std::vector<RandomExpression> expressions;
    std::ostringstream input;
    static const char* const kKindNames[] = {"int", "uint", "long", "ulong", "float", "double"};
    for (int32_t round = 0; round < 150; round++)
        for (int32_t k = 0; k < 6; k++) {
            // Follows the order of kKindNames: k from 0 to 3 counts up from Kind_Int to
            // Kind_ULong, then come float and double. With 150 rounds this makes 900 expressions.
            int32_t kind = k < 4 ? Kind_Int + k : k == 4 ? Kind_Float : Kind_Double;
            expressions.push_back(maker.Make(kind));
            input << kKindNames[k] << " " << expressions.back().prefix << "\n";
        }
    // One process handles the whole batch and prints one word for each input line. Results are bit
    // patterns, so an int -1 is ffffffff and a true comparison is 1.
    std::string output = OracleProcess::RunPythonOnInput("expressions.py", kExpressionOracle, input.str());
    ASSERT_FALSE(output.empty()) << "python oracle failed";
    std::istringstream expected(output);
    int32_t checked = 0;
    int32_t foldedCount = 0;
    for (const RandomExpression& expression : expressions) {
        std::string want;
        // Expressions and output lines pair up by order alone. The word must be read before a
        // skipped expression is passed over, or all later pairs would be off by one.
        ASSERT_TRUE(expected >> want);
        if (want == "skip")
            continue;
        bool folded = false;
        bool unused = false;
        RandomExpressionRun literal;
        RandomExpressionRun global;
        std::string fromLiterals = literal.Evaluate(expression, false, &folded);
        // Here the operands are variables, so whether the tree folded is of no interest and goes
        // to a dummy.
        std::string fromGlobals = global.Evaluate(expression, true, &unused);
        EXPECT_EQ(fromLiterals, want) << expression.literals;
        EXPECT_EQ(fromGlobals, want) << expression.globals << " with " << expression.literals;
        EXPECT_EQ(EvaluateFromSource(expression), want) << expression.globals << " with " << expression.literals;
        checked++;
        foldedCount += folded ? 1 : 0;
    }
    // Most expressions survive the oracle, and the integer ones fold away.
    EXPECT_GT(checked, 600);
    // With 700 checked expressions more than 233 must have folded. Without such a bound the
    // literal runs could all be computed by the VM and still match, leaving the folder untested.
    EXPECT_GT(foldedCount, checked / 3);
}

// ---------------------------------------------------------------------------
// Folding warnings, unfoldable cases and code generation

// Parses and folds source inside a statement; the folded tree and the
// warnings with their numbers.
class BinaryFoldTest : public ExpressionTest {
protected:
    // Clears the messages first, so Warnings afterwards covers this source alone. Fold is repeated
    // until it returns false, because an operator may become foldable once its operands have
    // turned into constants. No code is generated.
    std::string Fold(const char* source)
    {
        messages.clear();
        AstNode* statement = Statement(source);
        if (!statement)
            return "<parse error>";
        while (statement->Fold(context)) {
        }
        return Dump(statement->Child(0));
    }
    // Joins the messages in the order they were raised, so a test also pins that order.
    std::string Warnings() const
    {
        std::string all;
        for (const CompileMessage& message : messages)
            all += message.text + " (" + std::to_string(message.number) + ");";
        return all;
    }
};

TEST_F(BinaryFoldTest, FoldsWithTheirWarnings)
{
    struct Case {
        const char* source;
        const char* folded;
        const char* warnings;
    };
    // The first entry alone names Case. That gives the braced list its element type, and the
    // entries after it convert to it.
    for (const Case& c : {
             // An int sum past 2147483647 wraps to the lowest int, and 1 << 33 shifts by 33 & 31 =
             // 1, giving 2. Division truncates toward zero: 7 / -2 is -3, so 7 % -2 is 7 - 6 = 1.
             // In -1 < 1u the left side becomes 4294967295, so the result is 0. The long sum wraps
             // too, but without a warning.
             Case{"2147483647 + 1", "[AST_CONST_INT] -2147483648", "arithmetic overflow (7);"},
             {"1 << 33", "[AST_CONST_INT] 2", "shift operand out of range (7);"},
             // A negative count takes its low 5 bits: 1 << 31.
             {"1 << -1", "[AST_CONST_INT] -2147483648",
              "shift operand out of range (7);arithmetic overflow (7);"},
             {"-16 >> 2", "[AST_CONST_INT] -4", ""},
             {"7 / -2", "[AST_CONST_INT] -3", ""},
             {"7 % -2", "[AST_CONST_INT] 1", ""},
             {"3u - 4u", "[AST_CONST_UINT] 4294967295", "arithmetic overflow (7);"},
             {"1l << 65", "[AST_CONST_LONG] 2", "shift operand out of range (7);"},
             {"9223372036854775807l + 1l", "[AST_CONST_LONG] -9223372036854775808", ""},
             {"-1 < 1u", "[AST_CONST_BOOL] 0", "signed-unsigned comparison (12);"},
             {"1 < 1u", "[AST_CONST_BOOL] 0", ""},
             {"1.5f + 2", "[AST_CONST_FLOAT] 3.5", ""},
             {"\"ab\" + \"cd\"", "[AST_STRING_LIT] abcd", ""},
             {"\"ab\" == \"ab\"", "[AST_CONST_BOOL] 1", ""},
             // Left for the VM: division by zero, the most negative value
             // divided by -1, and float remainders.
             {"5 / 0", "([AST_CONST_INT] 5 / [AST_CONST_INT] 0)", ""},
             {"(-2147483647 - 1) / -1", "([AST_CONST_INT] -2147483648 / [AST_CONST_INT] -1)", ""},
             {"(-2147483647 - 1) % -1", "([AST_CONST_INT] -2147483648 % [AST_CONST_INT] -1)", ""},
             {"2.5f % 1.0f", "([AST_CONST_FLOAT] 2.5 % [AST_CONST_FLOAT] 1)", ""},
         }) {
        // Fold has to run before Warnings is read, as it fills the messages.
        std::string folded = Fold(c.source);
        EXPECT_EQ(folded, c.folded) << c.source;
        EXPECT_EQ(Warnings(), c.warnings) << c.source;
    }
    // The most negative long divided by -1 stays too.
    AstNode* statement = Statement("(-9223372036854775807l - 1l) / -1l");
    while (statement->Fold(context)) {
    }
    // The inner subtraction folds, but the division remains: its quotient, 9223372036854775808,
    // does not fit a long.
    EXPECT_EQ(statement->Child(0)->kind, AST_OP_DIV);
}

// Variables on one side keep these expressions from folding, so the warnings come from code
// generation. Columns count from 1 and point at the operator, as in "i = i / 0" where the slash is
// at 7; for bool and number comparisons they point at the bool operand.
TEST_F(BinaryOperatorNodesTest, CodeGenerationWarnings)
{
    struct Case {
        const char* source;
        const char* message;
        int32_t number;
        int32_t column;
    };
    for (const Case& c : {
             Case{"i = i / 0", "division by zero", 11, 7},
             {"i = i % 0", "division by zero", 11, 7},
             {"i = i << 40", "shift operand out of range", 7, 7},
             {"l = l >> 64", "shift operand out of range", 7, 7},
             {"t = -1 < u", "signed-unsigned comparison", 12, 8},
             {"t = i < u", "signed-unsigned comparison", 12, 7},
             {"t = l >= ul", "signed-unsigned comparison", 12, 7},
             {"t = t == 1", "bool and number comparison", 14, 5},
             {"t = 2 != t", "bool and number comparison", 14, 10},
         }) {
        Reset();
        Global("i", AST_TYPE_INT);
        Global("u", AST_TYPE_UINT);
        Global("l", AST_TYPE_LONG);
        Global("ul", AST_TYPE_ULONG);
        Global("t", AST_TYPE_BOOL);
        // A warning must not stop generation; the source still compiles.
        EXPECT_NE(Generate(Statement(c.source)), "failed") << c.source;
        ASSERT_EQ(messages.size(), 1u) << c.source;
        EXPECT_EQ(messages[0].text, c.message) << c.source;
        EXPECT_EQ(messages[0].number, c.number) << c.source;
        EXPECT_EQ(messages[0].line, 1) << c.source;
        EXPECT_EQ(messages[0].column, c.column) << c.source;
    }
    // A non-negative literal on the signed side is safe.
    Global("w", AST_TYPE_UINT);
    Global("b", AST_TYPE_BOOL);
    // The fixture was not reset after the loop, so the last entry's warning has to be cleared
    // before checking that none is raised.
    messages.clear();
    EXPECT_NE(Generate(Statement("b = 1 < w")), "failed");
    EXPECT_TRUE(messages.empty());
}

TEST_F(BinaryOperatorNodesTest, OperatorAndStoreListings)
{
    struct Case {
        const char* source;
        const char* listing;
    };
    // Operand types pick the instruction: a right shift is ishr for uint but isar for int, which
    // keeps the sign. Long, string and float remainder operations go through bcall or bcall_trap.
    for (const Case& c : {
             // The division by zero still divides: the VM reports it.
             Case{"i = i / 0", "gload32 64\npush_iconst 0\nidiv\ngstore32 64\n"},
             {"i = i + j", "gload32 64\ngload32 72\niadd\ngstore32 64\n"},
             {"u = u >> j", "gload32 80\ngload32 72\nishr\ngstore32 80\n"},
             {"i = i >> j", "gload32 64\ngload32 72\nisar\ngstore32 64\n"},
             // A 64-bit shift count is a uint.
             {"l = l << j", "push_iconst 88\nbcall 68 (*GLOAD64)\ngload32 72\nbcall 90 (*LSHL)\npush_iconst 88\n"
                            "bcall 72 (*GSTORE64)\n"},
             {"l = l / l", "push_iconst 88\nbcall 68 (*GLOAD64)\npush_iconst 88\nbcall 68 (*GLOAD64)\n"
                           "bcall_trap 83 (*LDIV)\npush_iconst 88\nbcall 72 (*GSTORE64)\n"},
             {"f = f % f", "gload32 96\ngload32 96\nbcall 0 (*FMOD)\ngstore32 96\n"},
             {"b = (f < f) == b", "gload32 96\ngload32 96\nfcmplt\ngload8u 112\nicmpeq\ngstore8 112\n"},
             // The int operand converts to the common float type.
             {"f = i * f", "gload32 64\nconv_itof\ngload32 96\nfmul\ngstore32 96\n"},
             {"b = s < s", "push_iconst 104\nbcall 13 (*GSTRLOAD)\npush_iconst 104\nbcall 13 (*GSTRLOAD)\n"
                           "bcall 21 (*SCMPLT)\ngstore8 112\n"},
             // Compound assignments address the target once.
             {"i += 2", "gloadadr 64\nlpushptr 0\npload32_imm 0\niadd_iconst 2\nlswapptr\npstore32_imm 0\n"},
             {"s += \"x\"", "gloadadr 104\npush_iconst 0\nbcall 10 (*LPUSHSTR_CONST \"x\")\n"
                          "bcall_trap 57 (*PSTRADD_ASSIGN)\n"},
             // Used as a value, the appended string stays.
             {"t = (s += \"x\") == s", "gloadadr 104\npush_iconst 0\nbcall 10 (*LPUSHSTR_CONST \"x\")\n"
                                    "bcall_trap 58 (*PSTRADD_ASSIGN_LOAD)\npush_iconst 104\nbcall 13 (*GSTRLOAD)\n"
                                    "bcall 19 (*SCMPEQ)\ngstore8 120\n"},
             {"i <-> j", "gloadadr 64\ngloadadr 72\npswap 4\n"},
         }) {
        // The listings contain global offsets, so the declaration order is part of the expected
        // text. Each global takes 8 bytes from 64 on: i at 64, j at 72, u at 80, l at 88, f at 96,
        // s at 104, b at 112 and t at 120.
        Reset();
        Global("i", AST_TYPE_INT);
        Global("j", AST_TYPE_INT);
        Global("u", AST_TYPE_UINT);
        Global("l", AST_TYPE_LONG);
        Global("f", AST_TYPE_FLOAT);
        Global("s", AST_TYPE_STRING);
        Global("b", AST_TYPE_BOOL);
        Global("t", AST_TYPE_BOOL);
        EXPECT_EQ(Generate(Statement(c.source)), c.listing) << c.source;
        // Warnings are allowed, as "i / 0" raises one; errors have negative numbers and fail the
        // test.
        for (const CompileMessage& message : messages)
            EXPECT_GE(message.number, 0) << c.source << ": " << message.text;
    }
}

// A swap yields no value and needs matching types on both sides, shifts and bitwise operators
// reject floats, and strings have no minus.
TEST_F(BinaryOperatorNodesTest, ReportsBadOperations)
{
    struct Case {
        const char* source;
        const char* message;
        int32_t column;
    };
    for (const Case& c : {
             Case{"i = (i <-> j)", "swap operator must be a standalone expression", 8},
             {"i <-> f", "invalid type for swap operator", 3},
             {"f = f << 1", "invalid operator for specified type", 7},
             {"f = f & f", "invalid operator for specified type", 7},
             {"s = s - s", "invalid operator for specified type", 7},
         }) {
        Reset();
        Global("i", AST_TYPE_INT);
        Global("j", AST_TYPE_INT);
        Global("f", AST_TYPE_FLOAT);
        Global("s", AST_TYPE_STRING);
        EXPECT_EQ(Generate(Statement(c.source)), "failed") << c.source;
        ASSERT_FALSE(messages.empty()) << c.source;
        // The first message is the one that matters; others may follow it.
        EXPECT_EQ(messages[0].text, c.message) << c.source;
        EXPECT_EQ(messages[0].column, c.column) << c.source;
    }
}

TEST_F(BinaryOperatorNodesTest, StaticAssertAfterFolding)
{
    struct Case {
        const char* source;
        const char* message; // null: passes
    };
    // The second entry folds to 4 > 5, which is false, and its optional text is appended after a
    // colon. The last one names a variable, so it cannot fold to a constant.
    for (const Case& c : {
             Case{"static_assert(2 * 3 == 6);", nullptr},
             {"static_assert(1 << 2 > 5, \"too small\");", "static assertion failed: too small"},
             {"static_assert(0);", "static assertion failed"},
             {"static_assert(x);", "doesn't evaluate to a constant value"},
         }) {
        Reset();
        Global("x", AST_TYPE_INT);
        AstNode* program = ParseTop(c.source);
        ASSERT_NE(program, nullptr) << c.source;
        holder.AddChild(program);
        // Folding must finish before Check, which needs a single constant: 2 * 3 == 6 becomes 6 ==
        // 6 and then true.
        while (program->Fold(context)) {
        }
        program->Resolve(context);
        bool passed = program->Check(context);
        EXPECT_EQ(passed, c.message == nullptr) << c.source;
        if (c.message) {
            ASSERT_FALSE(messages.empty()) << c.source;
            // The verdict is read from the last message, so messages from earlier steps do not
            // matter.
            EXPECT_EQ(messages.back().text, c.message) << c.source;
        }
    }
}

// Stores keep their value when it is used: a chain assigns right to left.
TEST_F(BinaryOperatorNodesTest, ChainedAndCompoundAssignmentsRun)
{
    AstNode* a = Global("a", AST_TYPE_INT);
    AstNode* b = Global("b", AST_TYPE_INT, 7);
    AstNode* l = Global("l", AST_TYPE_LONG, 5);
    AstNode* d = Global("d", AST_TYPE_DOUBLE);
    Local("x", AST_TYPE_INT);
    // The comma parts run left to right: x is 3, a and b become 12, b drops to 10, l becomes 5 <<
    // 12 = 20480, then a becomes 11 and d 11.0. The shift must see a as 12, before the later store
    // changes it.
    ASSERT_NE(Generate(Statement("x = 3, a = b = x * 4, b -= 2, l <<= a, d = a = b + 1, x += x")), "failed");
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(Run());
    EXPECT_EQ(int32_t(ReadGlobal(a)), 11);
    EXPECT_EQ(int32_t(ReadGlobal(b)), 10);
    EXPECT_EQ(ReadGlobal(l), 5u << 12);
    double value;
    uint64_t bits = ReadGlobal(d);
    // ReadGlobal returns raw bits, so the double is copied out bytewise; a cast would convert the
    // bit pattern as a number.
    memcpy(&value, &bits, 8);
    EXPECT_EQ(value, 11.0);
}

/*
 * Feeds source text to the compiler and compares the outcome with literals: a textual dump of the
 * tree, or the message, line and column of a diagnostic. Expressions go through ParseExpr, other
 * forms through Begin and one parse method, and whole sources through AddSource. A failed parse
 * returns null and leaves its messages in `collected`, which has to be cleared between sources
 * when messages are counted. A tree that is not handed to the compiler's root belongs to the test,
 * which deletes it. Random expressions cross-check the precedence rules, and one test goes on to
 * generate code and run it.
 */
#include "script/compiler/ScriptCompiler.h"

#include "Core/IO/MemoryStream.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmState.h"
#include "tests/script/compiler/ParserFixture.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// The dump puts parentheses around each operator, so the grouping the parser chose can be read
// directly.
TEST_F(ParserTest, GroupsByPrecedenceAndAssociativity)
{
    struct Case { const char* in; const char* out; };
    for (const Case& c : {
             // Binary operators of one level group to the left, assignments and `?:` to the right.
             // In `x ? y : z = 0` the assignment therefore belongs to the last arm. The words
             // `and`, `or` and `not` dump as their symbols.
             Case{"a - b - c", "((a - b) - c)"},
             {"a = b += c", "(a = (b += c))"},
             {"x ? y : z = 0", "(x ? y : (z = [AST_CONST_INT] 0))"},
             {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
             {"a = b ? c : d", "(a = (b ? c : d))"},
             {"(a = b) = c", "((a = b) = c)"},
             {"a || b && c | d ^ e & f == g < h << i + j * k",
              "(a || (b && (c | (d ^ (e & (f == (g < (h << (i + (j * k))))))))))"},
             {"-a * !b", "((- a) * (! b))"},
             {"a and b or not c", "((a && b) || (! c))"},
             {"a, b = c", "(a , (b = c))"},
             {"a++ + ++b", "((post++ a) + (++ b))"},
         })
        EXPECT_EQ(DumpExpr(c.in), c.out) << c.in;
}

TEST_F(ParserTest, TypesLiteralsLikeTheSourceSays)
{
    struct Case { const char* in; const char* out; };
    for (const Case& c : {
             // After a minus, 2147483648 is still an int constant, holding the wrapped value
             // -2147483648 below the minus node, while 2147483649 becomes a long. With `u` the
             // step to 64 bits comes after 4294967295.
             Case{"-2147483648", "(- [AST_CONST_INT] -2147483648)"},
             {"2147483649", "[AST_CONST_LONG] 2147483649"},
             {"4294967295u", "[AST_CONST_UINT] 4294967295"},
             {"4294967296u", "[AST_CONST_ULONG] 4294967296"},
             {"1l", "[AST_CONST_LONG] 1"},
             {"1ul", "[AST_CONST_ULONG] 1"},
             {"1.5", "[AST_CONST_FLOAT] 1.5"},
             {"1.5d", "[AST_CONST_DOUBLE] 1.5"},
             {"true", "[AST_CONST_BOOL] 1"},
             {"\"ab\" \"cd\"", "[AST_STRING_LIT] abcd"},
             {"null", "[AST_CONST_NULL]"},
             {"nullptr", "[AST_CONST_NULL]"},
         })
        EXPECT_EQ(DumpExpr(c.in), c.out) << c.in;
}

TEST_F(ParserTest, BuildsPostfixAndPointerForms)
{
    // `p->x` and `*p` have no node kinds of their own here: both build the same tree as a
    // subscript with 0, so later passes see one form.
    EXPECT_EQ(DumpExpr("p->x"), DumpExpr("p[0].x"));
    EXPECT_EQ(DumpExpr("*p"), DumpExpr("p[0]"));
    EXPECT_EQ(DumpExpr("\"abc\"[1]"), "[AST_OP_SUBSCRIPT]{[AST_STRING_LIT] abc, [AST_CONST_INT] 1}");
    EXPECT_EQ(DumpExpr("sizeof(int)"), "[AST_SIZEOF]{[AST_TYPE_INT]}");
    EXPECT_EQ(DumpExpr("sizeof int"), "[AST_SIZEOF]{[AST_TYPE_INT]}");
    EXPECT_EQ(DumpExpr("typeid((a + b))"), "[AST_TYPEID]{(a + b)}");
    EXPECT_EQ(DumpExpr("alignof(array<int>)"), "[AST_ALIGNOF]{[AST_TYPE_DYNAMIC_ARRAY]{[AST_TYPE_INT]}}");
    EXPECT_EQ(DumpExpr("cast<int> a"), "[AST_CAST]{[AST_TYPE_INT], a}");
    // The parser cannot tell whether `a` is a type or a function, so the node kind keeps both
    // readings open.
    EXPECT_EQ(DumpExpr("(a)(b)"), "[AST_CAST_OR_CALL]{a, b}");
    EXPECT_EQ(DumpExpr("a >>> b"), "<error>");
    EXPECT_EQ(DumpExpr("a::b"), "[AST_OP_SCOPE_RES] {a, b}");

    AstNode* call = ParseExpr("f(x: 1, 2)");
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(call->kind, AST_CALL);
    // The callee is child 0, followed by the two arguments.
    EXPECT_EQ(call->ChildCount(), 3);
    // The name list may be shorter than the argument list: it ends after `x`, though a second,
    // unnamed argument follows. An index must be checked against its count.
    ASSERT_EQ(static_cast<AstCall*>(call)->argumentNames.count, 1);
    EXPECT_STREQ(static_cast<AstCall*>(call)->argumentNames[0].CStr(), "x");
    delete call;
}

TEST_F(ParserTest, ReadsTemplateUsesBeforeComparisons)
{
    // This comes out as a shift whose left side is the name `a` carrying the template argument
    // `b`, not as a comparison.
    AstNode* node = ParseExpr("a < b >> c");
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->kind, AST_OP_SHR);
    AstNode* name = node->Child(0);
    EXPECT_EQ(name->kind, AST_IDENT);
    EXPECT_TRUE(name->nodeFlags & kNodeTemplateUse);
    ASSERT_EQ(name->ChildCount(), 1);
    EXPECT_EQ(Dump(name->Child(0)), "b");
    delete node;

    // No closing bracket follows, so the attempt at a template argument list is given up and `<`
    // is read as a comparison.
    EXPECT_EQ(DumpExpr("a < b"), "(a < b)");
    EXPECT_EQ(DumpExpr("a < b + c"), "(a < (b + c))");
    // Here `>>` has to close two argument lists at once. The path below goes from the call to `f`,
    // to `g`, to int.
    node = ParseExpr("f<g<int>>(x)");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, AST_CALL);
    EXPECT_EQ(node->Child(0)->Child(0)->Child(0)->kind, AST_TYPE_INT);
    delete node;

    // Nested failing attempts stay linear: each start is tried once.
    std::string nested;
    // Each `a <` starts an attempt that fails, with the next one nested inside it. If the inner
    // text were parsed anew both in the attempt and after it, the work would double per level, and
    // 100 levels would never finish.
    for (int32_t i = 0; i < 100; i++)
        nested += "a < b[";
    nested += "c";
    for (int32_t i = 0; i < 100; i++)
        nested += "]";
    node = ParseExpr(nested);
    EXPECT_NE(node, nullptr);
    delete node;
}

TEST_F(ParserTest, ReadsBraceListsWithDesignators)
{
    ASSERT_TRUE(Begin("{1 2 3}"));
    AstNode* list = compiler.ParseBraceLiteral(0);
    ASSERT_NE(list, nullptr);
    // The elements hang under child 1 of the literal, and the commas between them may be left out.
    EXPECT_EQ(list->Child(1)->ChildCount(), 3);
    delete list;

    // A designator may be written with or without its dot. The last element, `.z`, has no `=` and
    // is kept as a value marked with kModEnumContext.
    ASSERT_TRUE(Begin("{x = 1, .y = 2, .z}"));
    list = compiler.ParseBraceLiteral(0);
    ASSERT_NE(list, nullptr);
    AstInitializerList* elements = static_cast<AstInitializerList*>(list->Child(1));
    ASSERT_EQ(elements->ChildCount(), 3);
    EXPECT_STREQ(elements->designators[0].CStr(), "x");
    EXPECT_STREQ(elements->designators[1].CStr(), "y");
    EXPECT_EQ(elements->Child(2)->modifiers & kModEnumContext, kModEnumContext);
    delete list;
}

// Random trees printed with the fewest parentheses the precedence table
// needs, parsed back and compared fully parenthesised. "<" is left out: after
// a name it is first read as a template argument list.
struct GenNode {
    // The level is also the index of the node's row in kLevelOps, and a higher level binds
    // tighter.
    int32_t level; // 2 assignment or ternary, 3..12 binary, 13 unary, 14 leaf
    std::string op;
    std::vector<GenNode> children;
};

// Rows 0 and 1 are empty so that the index equals the level. Leaves, at level 14, have no row and
// keep their letter in `op`.
static const std::vector<std::vector<const char*>> kLevelOps = {
    {}, {}, {"=", "+=", "<<=", "<->", "?"}, {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="},
    {"<=", ">", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}, {"-", "!", "~"},
};

// Each child gets one unit of budget less, so a budget of 6 allows at most six operators on a path
// down to a leaf. One draw in four ends a path early.
static GenNode Generate(std::mt19937& random, int32_t budget)
{
    if (budget <= 0 || random() % 4 == 0)
        return GenNode{14, std::string(1, char('a' + random() % 6)), {}};
    // Gives 2 to 13, exactly the rows of kLevelOps that hold operators.
    int32_t level = 2 + int32_t(random() % 12);
    const std::vector<const char*>& ops = kLevelOps[level];
    GenNode node{level, ops[random() % ops.size()], {}};
    int32_t arity = level == 13 ? 1 : node.op == "?" ? 3 : 2;
    for (int32_t i = 0; i < arity; i++)
        node.children.push_back(Generate(random, budget - 1));
    return node;
}

static std::string Wrap(const std::string& text, bool parens) { return parens ? "( " + text + " )" : text; }

// A child gets parentheses only where the parser would otherwise group it differently, so the text
// leans on precedence and associativity as far as it can.
static std::string PrintMinimal(const GenNode& node)
{
    if (node.level == 14)
        return node.op;
    const std::vector<GenNode>& c = node.children;
    // An operand that is itself unary stays bare. The blank after the operator keeps two minuses
    // apart, since `- - a` without it would read as a decrement.
    if (node.level == 13)
        return node.op + " " + Wrap(PrintMinimal(c[0]), c[0].level < 13);
    // Only the condition can need parentheses. The other two arms accept an assignment or another
    // `?:` as they are.
    if (node.op == "?")
        return Wrap(PrintMinimal(c[0]), c[0].level <= 2) + " ? " + PrintMinimal(c[1]) + " : " +
               PrintMinimal(c[2]);
    // Assignment groups to the right: `a = b = c` needs nothing for its right side, but an
    // assignment on the left does, as in `( a = b ) = c`.
    if (node.level == 2)
        return Wrap(PrintMinimal(c[0]), c[0].level <= 2) + " " + node.op + " " + PrintMinimal(c[1]);
    // Binary operators group to the left, so an equal level is wrapped only on the right: `a - b -
    // c` against `a - ( b - c )`. Hence `<` on one side and `<=` on the other.
    return Wrap(PrintMinimal(c[0]), c[0].level < node.level) + " " + node.op + " " +
           Wrap(PrintMinimal(c[1]), c[1].level <= node.level);
}

// Has to match the compiler's dump character for character, blanks included. It can do so simply
// because the leaves are plain names, which dump without a kind tag.
static std::string PrintFull(const GenNode& node)
{
    if (node.level == 14)
        return node.op;
    const std::vector<GenNode>& c = node.children;
    if (node.level == 13)
        return "(" + node.op + " " + PrintFull(c[0]) + ")";
    if (node.op == "?")
        return "(" + PrintFull(c[0]) + " ? " + PrintFull(c[1]) + " : " + PrintFull(c[2]) + ")";
    return "(" + PrintFull(c[0]) + " " + node.op + " " + PrintFull(c[1]) + ")";
}

TEST_F(ParserTest, RoundTripsRandomExpressions)
{
    // The seed is fixed and the C++ standard defines the generator's sequence, so a failing tree
    // turns up again on the next run.
    std::mt19937 random(12345);
    for (int32_t i = 0; i < 2000; i++) {
        GenNode tree = Generate(random, 6);
        std::string text = PrintMinimal(tree);
        // Stops at the first mismatch and prints the minimal text, which can be fed to the parser
        // by itself.
        ASSERT_EQ(DumpExpr(text), PrintFull(tree)) << text;
    }
}

TEST_F(ParserTest, ReportsEachMessageAtItsToken)
{
    using Case = MessageCase;
    for (const Case& c : {
             // Columns count from 1, and a message about something absent stands at the token
             // found instead: `c` in column 7 here. For `cast(int)`, nine characters long, that is
             // column 10, the end of the source.
             Case{"a ? b c", "expected `:`", 1, 7},
             {"a[1 b", "expected `]`", 1, 5},
             {"(a b", "expected `)`", 1, 4},
             {"f(a b", "expected `)`", 1, 5},
             {". 5", "expected identifier", 1, 3},
             {"cast(int&) a", "cannot cast to reference type", 1, 10},
             {"cast<int) a", "expected cast close token", 1, 9},
             {"-)", "expected unary op target", 1, 2},
             {"cast(int)", "expected unary op target", 1, 10},
             {")", "unexpected token", 1, 1},
             {"sizeof(void)", "unexpected token", 1, 8},
             {"bitsizeof(int)", "unexpected token", 1, 11},
             {"\n  a + ]", "unexpected token", 2, 7},
         }) {
        collected.clear();
        EXPECT_EQ(ParseExpr(c.source), nullptr) << c.source;
        // Exactly one message per source: after the first error the parser must not add others
        // that merely follow from it.
        EXPECT_EQ(collected.size(), 1u) << c.source;
        ExpectFirstError(c.source, c.message, c.line, c.column);
    }
    collected.clear();
    ASSERT_TRUE(Begin("{x = 1, x = 2}"));
    EXPECT_EQ(compiler.ParseBraceLiteral(0), nullptr);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "designator redefinition");
    // The message stands at the second `x`, in column 9.
    EXPECT_EQ(collected[0].column, 9);
}

TEST_F(ParserTest, ReportsTopLevelMessages)
{
    using Case = MessageCase;
    for (const Case& c : {
             Case{"namespace a {\n", "expected `}` to close namespace", 2, 1},
             {"namespace 5 {}", "expected identifier", 1, 11},
             {"namespace a (", "expected `{`", 1, 13},
             {"import 5;", "expected string or name literal", 1, 8},
             {"}", "unexpected token", 1, 1},
             {"static_assert 1;", "expected `('", 1, 15},
             {"static_assert(1, 2);", "expected a string literal", 1, 18},
             {"static_assert(1;", "expected `)'", 1, 16},
         })
        ExpectTopLevelError(c);
}

TEST_F(ParserTest, OpensAndReopensNamespaces)
{
    ASSERT_TRUE(Begin("namespace a::b { } namespace a { } namespace c; static_assert(1, \"x\");"));
    AstNode* program = compiler.ParseTopLevel(0, String::StringFromCStr("test.orl"));
    ASSERT_NE(program, nullptr) << (collected.empty() ? "" : collected[0].message);
    // There are three children, one per namespace, because the static assertion goes into the
    // brace-less `c`.
    ASSERT_EQ(program->ChildCount(), 3);
    EXPECT_EQ(program->Child(0)->Child(0)->kind, AST_NAMESPACE);
    // Reopening `a` gives the very scope object that `a::b` created, so names from both blocks
    // meet in one place.
    EXPECT_EQ(program->Child(0)->scope, program->Child(1)->scope);
    // The brace-less namespace holds the rest of the source.
    ASSERT_EQ(program->Child(2)->ChildCount(), 1);
    EXPECT_EQ(program->Child(2)->Child(0)->kind, AST_STATIC_ASSERT);
    delete program;
}

TEST_F(ParserTest, SurvivesHostileSources)
{
    // These strain recursion depth, token length, number range and missing closers. No particular
    // result is asked for: the parser may refuse a source, but not without a message.
    std::vector<std::string> sources = {
        std::string(100000, '('), std::string(100000, '-'), std::string(200000, 'a').replace(0, 0, ""),
        "1e999", "namespace a { namespace b {",
    };
    std::string sum;
    // The sum is tried twice, once ending in a dangling `+` and once completed by a last `a`.
    for (int32_t i = 0; i < 100000; i++)
        sum += "a+";
    sources.push_back(sum);
    sources.push_back(sum + "a");
    std::string big = "\"" + std::string(10 * 1024 * 1024, 'x') + "\"";
    sources.push_back(big);
    for (const std::string& text : sources) {
        collected.clear();
        AstNode* node = ParseExpr(text);
        if (!node) {
            EXPECT_FALSE(collected.empty()) << text.substr(0, 40);
        }
        // Freeing the tree belongs to the test as well, since it may be very deep. For a refused
        // source the pointer is null and this does nothing.
        delete node;
    }
    // Every prefix of a small corpus either parses or reports.
    const std::string corpus = "a = b ? f(x: 1, {2, 3}) : -c[4] * (d + e) << 2";
    // Runs from the empty source at n = 0 to the whole corpus, hence `<=`.
    for (size_t n = 0; n <= corpus.size(); n++) {
        collected.clear();
        AstNode* node = ParseExpr(corpus.substr(0, n));
        if (!node) {
            EXPECT_FALSE(collected.empty()) << corpus.substr(0, n);
        }
        delete node;
    }
}

TEST_F(ParserTest, DeepestAcceptedTreeSurvivesEveryPass)
{
    std::string text;
    // Additions group to the left, so this gives kMaxTreeDepth - 2 nested operators and, with the
    // innermost leaf, kMaxTreeDepth - 1 levels.
    for (int32_t i = 0; i < ScriptCompiler::kMaxTreeDepth - 2; i++)
        text += "a+";
    text += "a";
    AstNode* node = ParseExpr(text);
    ASSERT_NE(node, nullptr);
    ScriptProgram program(false);
    CompileContext context(program);
    AstNode* copy = node->Clone();
    // What the passes return is ignored, as `a` is not declared. The point is only that walking a
    // tree of this depth does not exhaust the native stack.
    node->Fold(context);
    node->Resolve(context);
    node->Check(context);
    node->GenerateCode(program);
    delete copy;
    delete node;
    // Two more additions bring the count to kMaxTreeDepth operators, which the parser must refuse
    // with a single message.
    text += "+a+a";
    collected.clear();
    EXPECT_EQ(ParseExpr(text), nullptr);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "maximum recursion depth reached");
}

TEST_F(ParserTest, EmptySourceCompilesToALoneReturn)
{
    ScriptProgram program(false);
    // With no source added there is no root yet, and generating code reports failure.
    EXPECT_FALSE(compiler.GenerateCode(program));
    RefPtr<MemoryStream> empty(new MemoryStream("", 0));
    AstNode* file = compiler.AddSource(*empty, String::StringFromCStr("empty.orl"), nullptr);
    ASSERT_NE(file, nullptr);
    // From here the file hangs under the compiler's root, so unlike the other trees it is not
    // deleted by the test.
    ASSERT_TRUE(compiler.AppendToRoot(file));
    ASSERT_TRUE(compiler.GenerateCode(program));
    EXPECT_EQ(ListCode(program, program.globalCtorEntry), "ret 0\n");
    // The stack is declared before the state that is bound to it, so it is also destroyed after
    // it.
    VmStack stack(1024);
    VmState state;
    state.BindStack(&stack);
    state.BindProgram(&program);
    stack.PushPointer(program.code.data);
    EXPECT_EQ(state.Run(program.code.data + program.globalCtorEntry), 0);
}

TEST_F(ParserTest, ImportsQueueEachFileOnceAndMissingOnesFailTheImporter)
{
    // The file imports itself twice, once with each kind of quote. Adding it must neither recurse
    // nor fail.
    std::string text = "import \"self.orl\"; import 'self.orl';";
    RefPtr<MemoryStream> self(new MemoryStream(text.data(), int32_t(text.size())));
    AstNode* file = compiler.AddSource(*self, String::StringFromCStr("dir/self.orl"), nullptr);
    ASSERT_NE(file, nullptr) << (collected.empty() ? "" : collected[0].message);
    ASSERT_EQ(file->ChildCount(), 2);
    // The import is taken relative to the importing file's directory: "self.orl" named in
    // "dir/self.orl" becomes "dir/self.orl".
    EXPECT_STREQ(static_cast<AstText*>(file->Child(0))->text.CStr(), "dir/self.orl");
    // AddSource only returns the tree and does not append it to the root, so the test still has to
    // delete it.
    EXPECT_EQ(compiler.root, nullptr);
    delete file;

    text = "import \"no_such_file.orl\";";
    RefPtr<MemoryStream> missing(new MemoryStream(text.data(), int32_t(text.size())));
    // One import that cannot be opened makes the whole importing source fail, even though its own
    // syntax is fine.
    EXPECT_EQ(compiler.AddSource(*missing, String::StringFromCStr("main.orl"), nullptr), nullptr);
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "Stream not open: no_such_file.orl");
}

TEST_F(ParserTest, SpeculationSilencesExpectButNotTheDepthLimit)
{
    ASSERT_TRUE(Begin("a b"));
    // A depth above zero marks a trial parse, whose failures are expected and must stay silent.
    // Both checks still return false, so the attempt can be given up.
    compiler.speculationDepth = 1;
    EXPECT_FALSE(compiler.Expect(false, "quiet"));
    EXPECT_FALSE(compiler.ExpectPrevious(false, "quiet"));
    EXPECT_TRUE(collected.empty());
    // The depth limit is reported even during a trial.
    EXPECT_FALSE(compiler.CheckDepth(ScriptCompiler::kMaxParseDepth));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].message, "maximum recursion depth reached");

    // Outside speculation the message stands at the token just taken.
    ASSERT_TRUE(Begin("a b"));
    compiler.speculationDepth = 0;
    collected.clear();
    // Two tokens are taken, so the message has to stand at `b`, in column 3.
    compiler.Next();
    compiler.Next();
    EXPECT_FALSE(compiler.ExpectPrevious(false, "loud"));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].column, 3);
}

// Parses a source at the top level and returns its static assertions'
// condition values, in order ("E" after an error).
static std::string AssertedValues(ScriptCompiler& compiler, const std::string& text, const char* name = "pp.orl")
{
    // The values are joined without a separator, so assertions on 6 and 9 give "69". A source
    // without assertions gives an empty string, which stays distinct from the "E" of a failed one.
    RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
    AstNode* program = compiler.AddSource(*stream, String::StringFromCStr(name), nullptr);
    if (!program)
        return "E";
    std::string values;
    AstIterator walk(program);
    while (AstNode* node = walk.Next())
        if (node->kind == AST_STATIC_ASSERT)
            values += std::to_string(node->Child(0)->value);
    delete program;
    return values;
}

TEST_F(ParserTest, ConditionalsSelectBranches)
{
    struct Case { const char* source; const char* values; };
    for (const Case& c : {
             // Any non-zero condition counts as true. In the fourth case the inner `else` and
             // `endif` must pair with the inner `if` although both are being skipped, so only 5 is
             // left. In the fifth, the skipped definition of M must not clash with the later one.
             Case{"macro if (2) static_assert(1); macro else static_assert(2); macro endif", "1"},
             {"macro if (0) static_assert(1); macro else if (2) static_assert(2); macro endif", "2"},
             {"macro if (0) static_assert(1); macro endif static_assert(3);", "3"},
             {"macro if (0) macro if (1) static_assert(1); macro else static_assert(2); macro endif "
              "static_assert(4); macro else static_assert(5); macro endif",
              "5"},
             {"macro if (0) macro M = 7; macro endif macro M = 8; static_assert(M);", "8"},
             {"macro N = 6; static_assert(N); macro O(x) x endmacro static_assert(O(9));", "69"},
         }) {
        // Macros outlive a source, so each case gets its own compiler. It borrows the fixture's
        // error delegate so that messages still land in `collected`.
        ScriptCompiler fresh;
        fresh.errorDelegate = compiler.errorDelegate;
        collected.clear();
        EXPECT_EQ(AssertedValues(fresh, c.source), c.values) << c.source;
        EXPECT_TRUE(collected.empty()) << c.source << ": " << collected[0].message;
    }
}

TEST_F(ParserTest, ReportsPreprocessorMessages)
{
    using Case = MessageCase;
    for (const Case& c : {
             // Messages about a misplaced `endif` or `else` stand at the token after the
             // directive: column 12 is the end of "macro endif". A redefinition is reported at the
             // macro's name instead.
             Case{"macro endif", "unexpected conditional endif", 1, 12},
             {"macro else", "unexpected conditional else", 1, 11},
             {"macro if (1) macro else macro else macro endif", "else after else", 1, 36},
             {"macro if 1", "expected `('", 1, 10},
             {"macro if (1", "expected `)'", 1, 12},
             {"macro F(a, ) a endmacro", "expected argument", 1, 10},
             {"macro F(... a) endmacro", "expected `)'", 1, 13},
             {"macro F(a", "expected `)'", 1, 10},
             {"macro 5", "expected identifier", 1, 7},
             {"macro M = 1; macro M = 2;", "illegal macro redefinition: `M'", 1, 20},
             {"# 5", "directive must start with an identifier", 1, 3},
             {"# pragma 5", "unknown directive: `pragma'", 1, 3},
             {"# line x", "line number expected", 1, 8},
             {"[a [b]", "unexpected end of attribute list", 1, 7},
         }) {
        ScriptCompiler fresh;
        fresh.errorDelegate = compiler.errorDelegate;
        collected.clear();
        EXPECT_EQ(AssertedValues(fresh, c.source), "E") << c.source;
        ExpectFirstError(c.source, c.message, c.line, c.column);
    }
}

TEST_F(ParserTest, UnclosedConditionalDoesNotReachTheNextSource)
{
    // The open `if (0)` swallows the rest of the source without an error, so the result is empty
    // and not "E".
    EXPECT_EQ(AssertedValues(compiler, "macro if (0) static_assert(1);", "first.orl"), "");
    // A leftover entry here would make the next source start out skipped, and its assertion would
    // be lost.
    EXPECT_EQ(compiler.conditionalStack.count, 0);
    EXPECT_EQ(AssertedValues(compiler, "static_assert(2);", "second.orl"), "2");
    // Macros do stay defined from one source to the next.
    EXPECT_EQ(AssertedValues(compiler, "macro M = 3;", "third.orl"), "");
    collected.clear();
    EXPECT_EQ(AssertedValues(compiler, "macro M = 4;", "fourth.orl"), "E");
    ASSERT_FALSE(collected.empty());
    EXPECT_EQ(collected[0].message, "illegal macro redefinition: `M'");
}

TEST_F(ParserTest, LineDirectiveRenumbersTheNextLine)
{
    collected.clear();
    // The line after the directive counts as 40. It is empty, so the stray `)` one line further
    // down is reported at 41.
    EXPECT_EQ(AssertedValues(compiler, "# line 40 \"other.orl\"\n\n)"), "E");
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].line, 41);
}

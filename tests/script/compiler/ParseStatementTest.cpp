/*
 * Checks how function bodies are parsed: which tree comes out, which scopes and deferred
 * statements are recorded, and which message appears at which position. ParseBody binds a text to
 * the fixture's compiler, parses it and checks that the parser left no scope or block open;
 * DumpBody and StatementTree turn the result into one line of text that the tables compare. A
 * failed parse is judged by the messages gathered in collected, so these must be cleared before a
 * new source. The tree returned by ParseBody belongs to the test, which deletes it.
 */
#include "script/compiler/ScriptCompiler.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptTokens.h"
#include "script/compiler/StatementNodes.h"
#include "tests/script/compiler/ParserFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The parser fixture reading function bodies.
class StatementParserTest : public ParserTest {
protected:
    // Parses text as a function body; null after an error. The parser must
    // leave the scopes as it found them either way.
    AstNode* ParseBody(const std::string& text, bool stateFunction = false, const char* name = "f")
    {
        // Cleared first so that collected[0] is the first message of this text and not one left by
        // an earlier table row.
        collected.clear();
        if (!Begin(text))
            return nullptr;
        // Remembered because a body opens scopes of its own. If a failed parse left one of them
        // current, the next source would start inside it.
        NamedScope* before = compiler.currentScope;
        AstNode* body = compiler.ParseFunctionBody(0, stateFunction, String::StringFromCStr(name));
        EXPECT_EQ(compiler.currentScope, before) << text;
        EXPECT_EQ(compiler.openBlocks.count, 0) << text;
        return body;
    }

    std::string DumpBody(const std::string& text)
    {
        AstNode* body = ParseBody(text);
        // A failure comes back as text too, such as "<error: illegal break>", so a row that does
        // not parse shows its reason in the comparison.
        if (!body)
            return collected.empty() ? "<error>" : "<error: " + collected[0].message + ">";
        std::string dumped = StatementTree(body);
        delete body;
        return dumped;
    }

    // Each node as its description without the "[AST_" decoration, its
    // children in braces.
    static std::string StatementTree(const AstNode* node)
    {
        if (!node)
            return "<null>";
        String text;
        std::string described = node->Describe(text)->CStr();
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test. "[AST_IDENT] a" becomes "IDENT] a" here and "IDENT a" once the bracket is
        // erased below.
        if (described.rfind("[AST_", 0) == 0)
            described = described.substr(5);
        // Only the first "]" closes the decoration; a later one is part of the node's own text and
        // stays.
        size_t close = described.find(']');
        if (close != std::string::npos)
            described.erase(close, 1);
        // A node without children gets no braces, so an empty block reads "BLOCK" and one with a
        // statement "BLOCK{...}".
        if (node->ChildCount() > 0) {
            described += "{";
            for (int32_t i = 0; i < node->ChildCount(); i++)
                described += (i ? ", " : "") + StatementTree(node->Child(i));
            described += "}";
        }
        return described;
    }

};

// The trees show what the parser rewrites on the way. A string statement becomes a printf call, a
// returned value an assignment to an unnamed identifier, and "for i : list" a counter from 0
// compared with the list. Loops, ifs and switches sit in a block of their own, and a nobreak part
// is the last child of its loop. "case 1, 2, 3:" gives three CASE nodes with the statements under
// the last. A stray ";" between statements vanishes, but as a loop body it is kept as EMPTY.
TEST_F(StatementParserTest, BuildsTheStatementTrees)
{
    struct Case {
        const char* source;
        const char* tree;
    };
    // The first row has to name Case, because that is what gives the braced list its element type;
    // the other rows are converted to it.
    for (const Case& c : {
             Case{"{ a(); b() }", "FUNC_BODY{EXPR{CALL{IDENT a}}, EXPR{CALL{IDENT b}}}"},
             {"{ ;; x = 1; }", "FUNC_BODY{EXPR{OP_ASSIGN{IDENT x, CONST_INT 1}}}"},
             {"{ \"x=%d %d\", x, 2; }", "FUNC_BODY{EXPR{CALL{IDENT printf, STRING_LIT x=%d %d, IDENT x, CONST_INT 2}}}"},
             {"{ if x > 0 { y(); } }", "FUNC_BODY{BLOCK{IF{OP_GT{IDENT x, CONST_INT 0}, BLOCK{EXPR{CALL{IDENT y}}}}}}"},
             {"{ if (x > 0) { y(); } }", "FUNC_BODY{BLOCK{IF{OP_GT{IDENT x, CONST_INT 0}, BLOCK{EXPR{CALL{IDENT y}}}}}}"},
             {"{ if (a) b(); else c(); }",
              "FUNC_BODY{BLOCK{IF{IDENT a, EXPR{CALL{IDENT b}}, EXPR{CALL{IDENT c}}}}}"},
             {"{ while i < n { ++i; } }",
              "FUNC_BODY{BLOCK{WHILE{OP_LT{IDENT i, IDENT n}, BLOCK{EXPR{UOP_PREINC{IDENT i}}}}}}"},
             {"{ if p { } else { } }", "FUNC_BODY{BLOCK{IF{IDENT p, BLOCK, BLOCK}}}"},
             {"{ if (p == Point{1}) { } }",
              "FUNC_BODY{BLOCK{IF{OP_EQ{IDENT p, STRUCT_LITERAL{IDENT Point, INITIALIZER_LIST{CONST_INT 1}}}, BLOCK}}}"},
             {"{ for i = 0; i < n; ++i { f(i); } }",
              "FUNC_BODY{BLOCK{FOR{OP_ASSIGN{IDENT i, CONST_INT 0}, OP_LT{IDENT i, IDENT n}, EXPR{UOP_PREINC{IDENT i}}, "
              "BLOCK{EXPR{CALL{IDENT f, IDENT i}}}}}}"},
             {"{ for i : list { } }",
              "FUNC_BODY{BLOCK{FOR_RANGE{OP_ASSIGN{IDENT i, CONST_INT 0}, OP_LT{IDENT i, IDENT list}, "
              "EXPR{UOP_PREINC{IDENT i}}, BLOCK}}}"},
             {"{ while (1) {} nobreak z(); }", "FUNC_BODY{BLOCK{WHILE{CONST_INT 1, BLOCK, EXPR{CALL{IDENT z}}}}}"},
             {"{ do x++; while x < 3 }",
              "FUNC_BODY{BLOCK{DO{EXPR{UOP_POSTINC{IDENT x}}, OP_LT{IDENT x, CONST_INT 3}}}}"},
             {"{ do {} while (1); nobreak y(); }", "FUNC_BODY{BLOCK{DO{BLOCK, CONST_INT 1, EXPR{CALL{IDENT y}}}}}"},
             {"{ for (i = 0; i < n; ++i) f(i); }",
              "FUNC_BODY{BLOCK{FOR{OP_ASSIGN{IDENT i, CONST_INT 0}, OP_LT{IDENT i, IDENT n}, EXPR{UOP_PREINC{IDENT i}}, "
              "EXPR{CALL{IDENT f, IDENT i}}}}}"},
             {"{ for (;;) break; }", "FUNC_BODY{BLOCK{FOR{EMPTY, EMPTY, EMPTY, BREAK}}}"},
             {"{ for ;; { continue; } }", "FUNC_BODY{BLOCK{FOR{EMPTY, EMPTY, EMPTY, BLOCK{CONTINUE}}}}"},
             {"{ for (i : list) f(i); }",
              "FUNC_BODY{BLOCK{FOR_RANGE{OP_ASSIGN{IDENT i, CONST_INT 0}, OP_LT{IDENT i, IDENT list}, "
              "EXPR{UOP_PREINC{IDENT i}}, EXPR{CALL{IDENT f, IDENT i}}}}}"},
             {"{ for (i = 2 : list) ; }",
              "FUNC_BODY{BLOCK{FOR_RANGE{OP_ASSIGN{IDENT i, CONST_INT 2}, OP_LT{IDENT i, IDENT list}, "
              "EXPR{UOP_PREINC{IDENT i}}, EMPTY}}}"},
             {"{ goto end; end: ; }", "FUNC_BODY{GOTO end, LABEL end}"},
             {"{ defer f(); return; }", "FUNC_BODY{DEFER{EXPR{CALL{IDENT f}}}, RETURN}"},
             {"{ return x + 1; }", "FUNC_BODY{RETURN{EXPR{OP_ASSIGN{IDENT , OP_ADD{IDENT x, CONST_INT 1}}}}}"},
             {"{ return {1, 2} }", "FUNC_BODY{RETURN{STRUCT_LITERAL{IDENT , INITIALIZER_LIST{CONST_INT 1, CONST_INT 2}}}}"},
             {"{ { a(); } }", "FUNC_BODY{BLOCK{EXPR{CALL{IDENT a}}}}"},
             {"{ static_assert(1, \"ok\"); }", "FUNC_BODY{STATIC_ASSERT{CONST_INT 1, STRING_LIT ok}}"},
             {"{ typedef int T; using U = T; }", "FUNC_BODY{TYPEDEF{TYPE_INT, IDENT T}, TYPEDEF{IDENT T, IDENT U}}"},
             {"{ switch (x) { case 1, 2, 3: f(); default: g(); } }",
              "FUNC_BODY{BLOCK{SWITCH{IDENT x, SWITCH_BODY{CASE{CONST_INT 1}, CASE{CONST_INT 2}, "
              "CASE{CONST_INT 3, EXPR{CALL{IDENT f}}}, CASE_DEFAULT{EXPR{CALL{IDENT g}}}}}}}"},
             {"{ switch (x) { case 1: a(); b(); default: } }",
              "FUNC_BODY{BLOCK{SWITCH{IDENT x, SWITCH_BODY{CASE{CONST_INT 1, EXPR{CALL{IDENT a}}, EXPR{CALL{IDENT b}}}, "
              "CASE_DEFAULT}}}}"},
         }) {
        EXPECT_EQ(DumpBody(c.source), c.tree) << c.source;
    }
}

// In break mode a case that has statements gets them wrapped in a block, with a BREAK added when
// another case follows. The BREAK is left out of the last case and of a case followed by one
// marked fallthrough. A case with no statements, like "case 1:" in the last row, gets neither
// block nor BREAK and so shares the statements of the next.
TEST_F(StatementParserTest, BreakModeSwitchesEndCasesWithBreaks)
{
    struct Case {
        const char* source;
        const char* body;
    };
    for (const Case& c : {
             Case{"{ switch break (x) { case 1: a(); b(); case 2: c(); } }",
                  "SWITCH_BODY{CASE{CONST_INT 1, BLOCK{EXPR{CALL{IDENT a}}, EXPR{CALL{IDENT b}}, BREAK}}, "
                  "CASE{CONST_INT 2, BLOCK{EXPR{CALL{IDENT c}}}}}"},
             {"{ switch break x { case 1: a(); case fallthrough 2: c(); } }",
              "SWITCH_BODY{CASE{CONST_INT 1, BLOCK{EXPR{CALL{IDENT a}}}}, CASE{CONST_INT 2, BLOCK{EXPR{CALL{IDENT c}}}}}"},
             {"{ switch break (x) { case 1: a(); default fallthrough: b(); } }",
              "SWITCH_BODY{CASE{CONST_INT 1, BLOCK{EXPR{CALL{IDENT a}}}}, CASE_DEFAULT{BLOCK{EXPR{CALL{IDENT b}}}}}"},
             {"{ switch break (x) { case 1: case 2: a(); default: b(); } }",
              "SWITCH_BODY{CASE{CONST_INT 1}, CASE{CONST_INT 2, BLOCK{EXPR{CALL{IDENT a}}, BREAK}}, "
              "CASE_DEFAULT{BLOCK{EXPR{CALL{IDENT b}}}}}"},
         }) {
        AstNode* body = ParseBody(c.source);
        ASSERT_NE(body, nullptr) << c.source << (collected.empty() ? "" : collected[0].message);
        // The first step leads to the block that wraps the switch, the second to the switch
        // itself. Its children are the tested value and then the SWITCH_BODY.
        AstNode* statement = body->Child(0)->Child(0);
        ASSERT_EQ(statement->kind, AST_SWITCH) << c.source;
        EXPECT_EQ(StatementTree(statement->Child(1)), c.body) << c.source;
        // Each case block has its own scope under the switch's.
        AstNode* block = statement->Child(1)->Child(0)->ChildCount() > 1 ? statement->Child(1)->Child(0)->Child(1) : nullptr;
        // Null when the first case holds only its value, as in the last row, where there is no
        // block whose scope could be checked.
        if (block) {
            EXPECT_EQ(block->scope->kind, Scope_Block);
            EXPECT_EQ(block->scope->parent->kind, Scope_Switch);
        }
        delete body;
    }
}

// Lines and columns count from 1. A missing token is reported at the token found in its place: in
// "{ if (a b(); }" the ")" is missed at the "b" in column 9. When the text ends too early the
// position is one past its last character, which is why the 13 characters of "{ if (a) b();" give
// column 14.
TEST_F(StatementParserTest, ReportsEachMessageAtItsToken)
{
    using Case = MessageCase;
    for (const Case& c : {
             Case{"{ break; }", "illegal break", 1, 3},
             {"{ if (a) continue; }", "illegal continue", 1, 10},
             {"{ switch (x) { case 1: continue; } }", "illegal continue", 1, 24},
             {"{ do x();\n y(); }", "expected `while'", 2, 2},
             {"{ for (i = 0 i < n; ++i) ; }", "expected `;`", 1, 14},
             {"{ for (i = 0; i < n i) ; }", "expected `;`", 1, 21},
             {"{ if (a b(); }", "expected `)`", 1, 9},
             {"{ while (a b(); }", "expected `)`", 1, 12},
             {"{ for (a, b : list) ; }", "invalid range based for", 1, 13},
             {"{ for (f() : list) ; }", "invalid range based for", 1, 12},
             {"{ goto 5; }", "identifier expected", 1, 8},
             {"{ switch (x) f(); }", "expected `{`", 1, 14},
             {"{ switch (x) { } }", "empty switch body", 1, 16},
             {"{ switch (x) { case 1 f(); } }", "expected `:`", 1, 23},
             {"{ switch (x) { default: default: } }", "default case already specified", 1, 25},
             {"{ switch (x) { f(); } }", "no case specified", 1, 16},
             {"{ a: b();\n a: c(); }", "illegal redefinition of `a'", 2, 2},
             {"{ if (a) b();", "unexpected token", 1, 14},
             {"{ else b(); }", "unexpected token", 1, 3},
         }) {
        AstNode* body = ParseBody(c.source);
        EXPECT_EQ(body, nullptr) << c.source;
        // Does nothing after the expected failure, and frees the tree if the source parsed against
        // expectation.
        delete body;
        // Exactly one message: the parser must stop at the first error and not add others while it
        // unwinds.
        EXPECT_EQ(collected.size(), 1u) << c.source;
        ExpectFirstError(c.source, c.message, c.line, c.column);
    }
}

TEST_F(StatementParserTest, OpensScopesAndKeepsDeferredStatements)
{
    // The name matters here: for a state function the part after "::" becomes the argument of the
    // end_state call checked below. That call is an extra first child, so the three statements of
    // the source are children 1 to 3.
    AstNode* body = ParseBody("{ defer a(); { defer b(); defer c(); } for (;;) { x(); } }", true, "Actor::Idle");
    ASSERT_NE(body, nullptr);
    NamedScope* scope = body->scope;
    EXPECT_EQ(scope->kind, Scope_FunctionBody);
    EXPECT_STREQ(scope->name.CStr(), "Actor::Idle");
    // The state epilogue comes first and is deferred like any other statement.
    EXPECT_EQ(StatementTree(body->Child(0)), "DEFER{EXPR{CALL{IDENT end_state, IDENT Idle}}}");
    EXPECT_TRUE(body->Child(0)->Child(0)->modifiers & kModifierStateBreakSafe);
    // The scope lists the very nodes that hang under the DEFER nodes, not copies, in source order.
    // The count is 2 and not 4 because b() and c() are kept by the inner block's own scope.
    ASSERT_EQ(scope->statements.count, 2);
    EXPECT_EQ(scope->statements[0], body->Child(0)->Child(0));
    EXPECT_EQ(scope->statements[1], body->Child(1)->Child(0));
    AstNode* inner = body->Child(2);
    EXPECT_EQ(inner->scope->statements.count, 2);
    EXPECT_EQ(inner->scope->parent, scope);
    // This is the block wrapped around the loop, and it carries the loop scope. The FOR node is
    // its only child, and the body "{ x(); }" is child 3 of that, after the initializer, condition
    // and step.
    AstNode* loop = body->Child(3);
    EXPECT_EQ(loop->scope->kind, Scope_Loop);
    EXPECT_EQ(loop->Child(0)->Child(3)->scope->parent, loop->scope);
    // The end position is that of the closing "}", the 58th and last character of the source.
    EXPECT_EQ(static_cast<AstBlock*>(body)->endPosition.column, 58);
    delete body;

    // An implicit block runs from the current token to the enclosing "}".
    collected.clear();
    // The text has no opening brace, as the caller of ParseImplicitBlock is already inside the
    // block. The trailing "z" is there to show where reading stopped.
    ASSERT_TRUE(Begin("a(); b(); } z"));
    AstNode* block = compiler.ParseImplicitBlock(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(StatementTree(block), "BLOCK{EXPR{CALL{IDENT a}}, EXPR{CALL{IDENT b}}}");
    // Finding the identifier next means the closing "}" was consumed with the block.
    EXPECT_EQ(compiler.PeekKind(), Tok_Ident);
    delete block;
}

TEST_F(StatementParserTest, ReturnValuesStoreIntoTheFunctionResult)
{
    // The function that owns the parameter scope is the target of the result name.
    AstNode function(AST_FUNC);
    RefPtr<NamedScope> parameters(new NamedScope(compiler.globalScope.Get(), Scope_Parameters));
    parameters->owner = &function;
    // Must be set before the parse, since the result's target is found through the current scope.
    // ParseBody then also checks that the parser comes back to this scope and not to the global
    // one.
    compiler.currentScope = parameters.Get();
    AstNode* body = ParseBody("{ return 1; return {2}; return; }");
    ASSERT_NE(body, nullptr);
    // The path runs through RETURN, EXPR and OP_ASSIGN to the unnamed identifier on the left side,
    // which stands for the function's result.
    EXPECT_EQ(body->Child(0)->Child(0)->Child(0)->Child(0)->target, &function);
    // A braced value needs no assignment: the literal itself is directly under RETURN, carries the
    // target and is flagged as built in place.
    EXPECT_EQ(body->Child(1)->Child(0)->target, &function);
    EXPECT_TRUE(body->Child(1)->Child(0)->nodeFlags & kNodeInPlaceResult);
    // A return without a value has nothing left to look up, so it is already marked resolved.
    EXPECT_TRUE(body->Child(2)->nodeFlags & kNodeResolved);
    delete body;
    // The parameter scope and its owner are locals of this test, so the compiler must not keep
    // pointing at them when they go away.
    compiler.currentScope = compiler.globalScope.Get();
}

TEST_F(StatementParserTest, HostileSourcesReportAndNeverHang)
{
    // Nesting past the limit stops at the limit.
    for (const char* open : {"{", "if (1) ", "while (1) ", "for (;;) ", "do "}) {
        // The text is never closed. A parser without a depth limit would run to its end and
        // complain about that instead, so the message checked below shows that the limit was what
        // stopped it.
        std::string text = "{";
        for (int32_t i = 0; i < 1100; i++)
            text += open;
        AstNode* body = ParseBody(text);
        EXPECT_EQ(body, nullptr) << open;
        delete body;
        ASSERT_FALSE(collected.empty()) << open;
        EXPECT_EQ(collected[0].message, "maximum recursion depth reached") << open;
    }
    // Every prefix of a body either parses or reports.
    const std::string corpus =
        "{ a: for (i = 0; i < n; ++i) { if (x) continue; else { defer f(); break; } } "
        "switch break (x) { case 1, 2: \"v %d\", x; case fallthrough 3: y(); default: goto a; } "
        "do { z--; } while (z > 0) nobreak w(); for (k : list) ; return k ? 1 : 2; }";
    // The bound is inclusive, so the last round parses the whole corpus and the first one an empty
    // text.
    for (size_t n = 0; n <= corpus.size(); n++) {
        AstNode* body = ParseBody(corpus.substr(0, n));
        // Only the whole corpus has to parse. A shorter prefix may succeed or fail, but a null
        // result without any message is an error.
        if (n == corpus.size())
            EXPECT_NE(body, nullptr) << (collected.empty() ? "" : collected[0].message);
        else
            EXPECT_TRUE(body == nullptr ? !collected.empty() : true) << corpus.substr(0, n);
        delete body;
    }
}

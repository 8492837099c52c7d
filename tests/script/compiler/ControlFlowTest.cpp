// Code of blocks, if, return, break, continue, defer, labels and goto:
// golden listings of each form, their messages with positions, and runs of
// the generated code beside Python twins of the same statements.
#include "tests/script/compiler/StatementFixture.h"

#include "script/compiler/StatementNodes.h"

#include <gtest/gtest.h>

TEST_F(StatementTest, IfChoosesTheBranchForTheConditionsKind)
{
    ExpectListings({
        {"{ if (c > 2) g = 5; else g = 7; }",
         "gload32 80\npush_iconst 2\nible 3\npush_iconst 5\ngstore32 64\nbr 2\npush_iconst 7\ngstore32 64\nret 0\n"},
        // A comparison against 0 needs no icmpnz before the branch.
        {"{ if (c != 0) g = 1; }", "gload32 80\nibz_p 2\npush_iconst 1\ngstore32 64\nret 0\n"},
        // A long is made a truth value first; a float branches as a float.
        {"{ if (l) g = 1; }",
         "push_iconst 88\nbcall 68 (*GLOAD64)\nbcall 104 (*LCMPNZ)\nibz_p 2\npush_iconst 1\ngstore32 64\nret 0\n"},
        {"{ if (x) g = 1; }", "gload32 96\nfbz_p 2\npush_iconst 1\ngstore32 64\nret 0\n"},
        // Three operands joined by && jump to one end, without and code.
        {"{ if (c && g && x) g = 1; }",
         "gload32 80\nibz_p 6\ngload32 64\nibz_p 4\ngload32 96\nfbz_p 2\npush_iconst 1\ngstore32 64\nret 0\n"},
        // Constant conditions keep one branch or none.
        {"{ if (true) g = 1; else g = 2; }", "push_iconst 1\ngstore32 64\nret 0\n"},
        {"{ if (0) g = 1; }", "ret 0\n"},
        {"{ if (0) g = 1; else g = 2; }", "push_iconst 2\ngstore32 64\nret 0\n"},
        // A then-branch that ends in ret needs no jump over the else.
        {"{ if (c > 1) { g = 1; return; } else { g = 2; return; } }",
         "gload32 80\npush_iconst 1\nible 3\npush_iconst 1\ngstore32 64\nret 0\npush_iconst 2\ngstore32 64\nret 0\n"},
    });
}

TEST_F(StatementTest, IfRunsTheRightBranch)
{
    struct Case {
        const char* source;
        const char* python;
    };
    for (const Case& c : {
             Case{"{ if (c > 2) g = 5; else g = 7; }", "g = 5 if c > 2 else 7"},
             {"{ if (c && x) g = 1; else g = 2; }", "g = 1 if c and x else 2"},
             {"{ if (c && c > 2 && !x) g = 1; h = 4; }", "g = 1 if c and c > 2 and not x else 0; h = 4"},
             {"{ if (c < 0) g = 1; else if (c < 3) g = 2; else if (c < 4) g = 3; else g = 4; }",
              "g = 1 if c < 0 else 2 if c < 3 else 3 if c < 4 else 4"},
             {"{ if (int k = c - 3) g = 1; else g = 2; }", "k = c - 3; g = 1 if k else 2"},
         }) {
        std::string twin = PythonOutput(std::string("g = h = 0; c = 3; x = 0.0; ") + c.python + "; print(g, h)");
        EXPECT_EQ(RunBody(c.source), twin) << c.source << Messages();
    }
}

TEST_F(StatementTest, CodeAfterAJumpIsUnreachableUntilALabel)
{
    Reset();
    DeclareGlobals();
    EXPECT_EQ(Compile("{ return;\n g = 1;\n g = 2; }"), "ret 0\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "unreachable code");
    EXPECT_EQ(messages[0].number, 0);
    EXPECT_EQ(messages[0].line, 2);
    EXPECT_EQ(messages[0].column, 4);

    // The labelled statement is reachable again and generated, also after
    // skipped statements, so that a forward goto finds its label.
    ExpectListings({
        {"{ goto L; g = 1; L: h = 2; }", "nop\npush_iconst 2\ngstore32 72\nret 0\n"},
        {"{ return; L: g = 1; goto L; }", "ret 0\npush_iconst 1\ngstore32 64\nbr -3\nret 0\n"},
        {"{ while (c) { break; g = 1; } }", "br 1\nbr 2\ngload32 80\nibnz_p -3\nret 0\n"},
    });
}

TEST_F(StatementTest, DefersRunLastFirstAtEveryExit)
{
    struct Case {
        const char* source;
        const char* python;
    };
    for (const Case& c : {
             // Block end: reverse order of declaration.
             Case{"{ { defer g = g * 10 + 1; defer g = g * 10 + 2; g = 5; } h = g; }",
                  "g = 5; g = g * 10 + 2; g = g * 10 + 1; h = g"},
             // Every break out of the scope runs its defers.
             {"{ for (int i = 0; i < 4; i++) { defer g = g * 10 + 1; defer g = g * 10 + 2; if (i == 2) break; h++; } }",
              "\nfor i in range(4):\n  if i == 2:\n    g = g * 10 + 2; g = g * 10 + 1; break\n  h += 1; g = g * 10 + 2; "
              "g = g * 10 + 1"},
             // A return runs them before it leaves; a defer after the return does not run.
             {"{ { defer g = 7; if (c > 1) { h = 1; return; } defer g = 8; } h = 2; }", "h = 1; g = 7"},
             {"{ { defer g = 7; if (c > 5) { h = 1; return; } defer g = 8; } h = 2; }", "g = 7; h = 2"},
             // Defers of the function body itself run at its single end.
             {"{ defer g = g + 1; if (c > 1) { h = 3; return; } h = 4; }", "h = 3; g = g + 1"},
             // continue runs the defers of the body it leaves.
             {"{ for (int i = 0; i < 3; i++) { defer h++; if (i == 1) continue; g += 10; } }", "g = 20; h = 3"},
         }) {
        std::string twin = PythonOutput(std::string("g = h = 0; c = 3") + (c.python[0] == '\n' ? "" : "; ") +
                                        c.python + "\nprint(g, h)");
        EXPECT_EQ(RunBody(c.source), twin) << c.source << Messages();
    }
}

TEST_F(StatementTest, GotoUnwindsToTheLabel)
{
    ExpectListings({
        // A forward goto in the same scope is only the branch.
        {"{ if (c > 1) goto L; g = 1; L: h = 2; }",
         "gload32 80\npush_iconst 1\nibgt 3\nnop\npush_iconst 1\ngstore32 64\npush_iconst 2\ngstore32 72\nret 0\n"},
        // A backward goto out of a nested block pops its local.
        {"{ L: g++; { int a = g; if (a < 3) goto L; } }",
         "gloadadr 64\npinc32_post 1\npop 1\ngload32 64\nlpush32 0\npush_iconst 3\nibge 2\npop 1\nbr f\nret 1\n"},
    });
    struct Case {
        const char* source;
        const char* python;
    };
    for (const Case& c : {
             Case{"{ int i = 0; L: i++; if (i < 5) goto L; g = i; }", "g = 5"},
             {"{ L: g++; { int a = g; defer h += a; if (a < 3) goto L; } }", "g = 3; h = 1 + 2 + 3"},
             {"{ if (c > 1) goto Skip; g = 1; Skip: h = 1; }", "h = 1"},
             // Leaving a loop by goto runs the loop body's defers.
             {"{ for (int i = 0; ; i++) { defer h++; if (i == 3) goto Out; g += i; } Out: g = g * 100; }",
              "g = (0 + 1 + 2) * 100; h = 4"},
         }) {
        std::string twin = PythonOutput(std::string("g = h = 0; ") + c.python + "; print(g, h)");
        EXPECT_EQ(RunBody(c.source), twin) << c.source << Messages();
    }
}

TEST_F(StatementTest, ReportsStatementMessages)
{
    struct Case {
        const char* source;
        const char* message;
        int32_t line;
        int32_t column;
    };
    for (const Case& c : {
             Case{"{\n  goto Nowhere;\n}", "target label not found: `Nowhere' (maybe trying to jump over var decl)", 2, 3},
             // A label after a declaration lies in the declaration's block.
             {"{ goto L;\n  int a = 1;\n  L: g = a; }",
              "target label not found: `L' (maybe trying to jump over var decl)", 1, 3},
             {"{ if (f2()) g = 1; }", "symbol not found: `f2'", 1, 7},
         }) {
        Reset();
        DeclareGlobals();
        EXPECT_EQ(Compile(c.source), "failed") << c.source;
        ASSERT_FALSE(messages.empty()) << c.source;
        EXPECT_EQ(messages[0].text, c.message) << c.source;
        EXPECT_EQ(messages[0].line, c.line) << c.source;
        EXPECT_EQ(messages[0].column, c.column) << c.source;
    }
}

TEST_F(StatementTest, WarnsAboutUnreferencedLabelsOnce)
{
    Reset();
    DeclareGlobals();
    EXPECT_NE(Compile("{ g = 1;\n Unused: g = 2; Used: h = 1; if (h < 1) goto Used; }"), "failed");
    ASSERT_EQ(messages.size(), 1u) << Messages();
    EXPECT_EQ(messages[0].text, "unreferenced label `Unused'");
    EXPECT_EQ(messages[0].number, 0);
    EXPECT_EQ(messages[0].line, 2);

    // maybe_unused silences the warning.
    Reset();
    DeclareGlobals();
    AstNode* body = ParseBody("{ Quiet: g = 1; }");
    ASSERT_NE(body, nullptr);
    body->Child(0)->modifiers |= kModMaybeUnused;
    EXPECT_TRUE(PrepareBody(body));
    EXPECT_TRUE(messages.empty()) << Messages();
}

TEST_F(StatementTest, DeferIsRefusedInAnInlineFunctionBody)
{
    Reset();
    DeclareGlobals();
    AstNode* body = ParseBody("{\n  defer g = 1; }");
    ASSERT_NE(body, nullptr);
    AstFunc* function = new AstFunc();
    function->modifiers = kModInline;
    holder.AddChild(function)->AddChild(holder.DetachChild(body->indexInParent));
    ASSERT_TRUE(PrepareBody(body));
    CodeGenBinding binding(context);
    EXPECT_FALSE(body->GenerateCode(rig.program));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].text, "defer statement cannot be used in inline functions");
    EXPECT_EQ(messages[0].line, 2);

    // In a nested block of the same function a defer is fine.
    Reset();
    DeclareGlobals();
    body = ParseBody("{ { defer g = 1; } }");
    function = new AstFunc();
    function->modifiers = kModInline;
    holder.AddChild(function)->AddChild(holder.DetachChild(body->indexInParent));
    ASSERT_TRUE(PrepareBody(body));
    EXPECT_TRUE(body->GenerateCode(rig.program)) << Messages();
}

TEST_F(StatementTest, ReturnWithAValueOutsideAFunctionIsAnError)
{
    Reset();
    DeclareGlobals();
    AstNode* body = ParseBody("{\n  return 5; }");
    ASSERT_NE(body, nullptr);
    CodeGenBinding binding(context);
    EXPECT_FALSE(body->GenerateCode(rig.program));
    ASSERT_EQ(messages.size(), 1u) << Messages();
    EXPECT_EQ(messages[0].text, "return outside of a function");
    EXPECT_EQ(messages[0].line, 2);
}

TEST_F(StatementTest, JumpWithoutItsLoopFailsCleanly)
{
    // The parser refuses these; a tree that lost its loop still fails with
    // the parser's message instead of emitting a dangling jump.
    for (int16_t kind : {int16_t(AST_BREAK), int16_t(AST_CONTINUE)}) {
        Reset();
        DeclareGlobals();
        AstNode* body = ParseBody("{ g = 1; }");
        ASSERT_NE(body, nullptr);
        body->AddChild(NewStatementNode(kind, body->scope, SourcePosition{4, 2, String()}))->nodeFlags |= kNodeResolved;
        ASSERT_TRUE(PrepareBody(body));
        CodeGenBinding binding(context);
        EXPECT_FALSE(body->GenerateCode(rig.program));
        ASSERT_EQ(messages.size(), 1u) << Messages();
        EXPECT_EQ(messages[0].text, kind == AST_BREAK ? "illegal break" : "illegal continue");
        EXPECT_EQ(messages[0].line, 2);
    }
}

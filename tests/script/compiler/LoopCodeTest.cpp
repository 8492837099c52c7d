// Code of while, do-while and for loops with their nobreak statement:
// listings with and without the JIT flag (entry jump or inversion, the
// unrolled copies within their budget) and runs of both forms beside Python
// twins.
#include "tests/script/compiler/StatementFixture.h"

#include <gtest/gtest.h>

// How often text occurs in listing.
static int32_t Occurrences(const std::string& listing, const std::string& text)
{
    int32_t count = 0;
    for (size_t at = listing.find(text); at != std::string::npos; at = listing.find(text, at + 1))
        count++;
    return count;
}

// n statements "h = 1;" (two words each).
static std::string Stores(int32_t n)
{
    std::string text;
    for (int32_t i = 0; i < n; i++)
        text += "h = 1; ";
    return text;
}

TEST_F(StatementTest, LoopListingsWithoutTheJitFlag)
{
    ExpectListings({
        // Entry at the test at the bottom.
        {"{ while (g < 10) g++; }",
         "br 3\ngloadadr 64\npinc32_post 1\npop 1\ngload32 64\npush_iconst 10\niblt -6\nret 0\n"},
        {"{ for (int i = 0; i < 3; i++) h = i; }",
         "push_iconst 0\nbr 3\nlpush32 0\ngstore32 72\nliadd_iconst 0, 0, 1\nlpush32 0\npush_iconst 3\niblt -6\nret 1\n"},
        // Without a condition: no entry jump and no test.
        {"{ for (;;) { g++; if (g > 3) break; } }",
         "gloadadr 64\npinc32_post 1\npop 1\ngload32 64\npush_iconst 3\nibgt 2\nnop\nbr f\nret 0\n"},
        {"{ do g++; while (g < 10); }",
         "gloadadr 64\npinc32_post 1\npop 1\ngload32 64\npush_iconst 10\niblt f\nret 0\n"},
        // Constant false: nothing, or only the initialiser; never nobreak.
        {"{ while (false) g = 1; nobreak h = 1; }", "ret 0\n"},
        {"{ for (g = 5; false; ) g = 1; nobreak h = 1; }", "push_iconst 5\ngstore32_np 64\nret 1\n"},
        {"{ do g = 1; while (0); nobreak h = 1; }", "push_iconst 1\ngstore32 64\nret 0\n"},
        // nobreak runs where the test fails, before the breaks land.
        {"{ while (c > 100) { if (g) break; g = 1; } nobreak h = 2; }",
         "br 5\ngload32 64\nibnz_p 8\nnop\npush_iconst 1\ngstore32 64\ngload32 80\npush_iconst 100\nibgt -8\n"
         "push_iconst 2\ngstore32 72\nret 0\n"},
    });
}

TEST_F(StatementTest, LoopListingsWithTheJitFlag)
{
    ExpectListings({
        // Inverted: a leaving test first, the repeating test at the bottom;
        // a two-word body fits 8 copies, each after its own test.
        {"{ while (g < 10) h = 1; }",
         "gload32 64\npush_iconst 10\nibge 40\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 35\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 30\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 25\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 20\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 15\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 10\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\nibge 5\npush_iconst 1\ngstore32 72\n"
         "gload32 64\npush_iconst 10\niblt -40\nret 0\n"},
        {"{ while (false) g = 1; }", "ret 0\n"},
    }, true);
    struct Case {
        int32_t bodyWords;
        int32_t copies;
    };
    for (const Case& c : {Case{10, 8}, {16, 8}, {18, 7}, {42, 3}, {64, 2}, {66, 1}, {70, 1}, {200, 1}}) {
        std::string body = Stores(c.bodyWords / 2);
        for (const char* shape : {"{ while (g < 10) { %s} }", "{ for (int i = 0; i < 10; i++) { %s} }",
                                  "{ do { %s} while (g < 10); }", "{ for (;;) { %s} }"}) {
            char text[4096];
            snprintf(text, sizeof text, shape, body.c_str());
            Reset();
            DeclareGlobals();
            int32_t tops = rig.program.loopTops.count;
            std::string listing = Compile(text, true);
            EXPECT_EQ(Occurrences(listing, "gstore32 72"), c.bodyWords / 2 * c.copies) << text;
            // One leaving test per copy (the do-while's first copy has
            // none), none when the loop is infinite.
            int32_t tests = std::string(shape).find("for (;;)") != std::string::npos ? 0
                          : std::string(shape).find("do") != std::string::npos ? c.copies - 1 : c.copies;
            EXPECT_EQ(Occurrences(listing, "ibge"), tests) << text;
            EXPECT_EQ(rig.program.loopTops.count, tops + 1) << text;
        }
    }
}

TEST_F(StatementTest, LoopsRunLikeTheirPythonTwins)
{
    struct Case {
        const char* source;
        const char* python;
    };
    for (const Case& c : {
             Case{"{ for (int i = 0; i < 100; i++) g += i; }", "g = sum(range(100))"},
             {"{ int i = 0; while (i < 37) { g += i * i; i++; } }", "g = sum(i * i for i in range(37))"},
             {"{ do { g += 3; h++; } while (g < 50); }", "\nwhile True:\n  g += 3; h += 1\n  if g >= 50: break"},
             // continue reaches the step and test from every copy.
             {"{ for (int i = 0; i < 53; i++) { if (i % 3 == 0) continue; g += i; } }",
              "g = sum(i for i in range(53) if i % 3)"},
             {"{ int i = 0; do { i++; if (i % 4 == 0) continue; g += i; } while (i < 30); }",
              "g = sum(i for i in range(1, 31) if i % 4)"},
             // Nested breaks leave only their own loop.
             {"{ for (int i = 0; i < 10; i++) { for (int j = 0; j < 10; j++) { if (j > i) break; g++; } if (i == 6) "
              "break; h++; } }",
              "\nfor i in range(10):\n  for j in range(10):\n    if j > i: break\n    g += 1\n  if i == 6: break\n  h += 1"},
             // A constant-true do-while loops until its break; a false one runs once.
             {"{ do { g++; if (g == 23) break; } while (true); }", "g = 23"},
             {"{ do { g++; } while (false); }", "g = 1"},
             {"{ for (;;) { g += 2; if (g > 40) break; } }", "g = 42"},
             // nobreak runs only when the condition fails.
             {"{ for (int i = 0; i < 5; i++) { if (i == c) break; } nobreak g = 1; h = 2; }", "h = 2"},
             {"{ for (int i = 0; i < 5; i++) { if (i == 9) break; } nobreak g = 1; h = 2; }", "g = 1; h = 2"},
             {"{ int i = 0; do { i++; } while (i < 5); nobreak g = i; }", "g = 5"},
             // break inside nobreak leaves the enclosing loop.
             {"{ for (int k = 0; k < 4; k++) { h++; int i = 0; while (i < 2) i++; nobreak { if (k == 1) break; } "
              "g++; } }",
              "g = 1; h = 2"},
             // Empty bodies, the work done in the step.
             {"{ int i; for (i = 0; i < 7; i++, g += 2) { } while (h < 3) { h++; if (h > 100) { } } }", "g = 14; h = 3"},
             // A declaration as while condition is declared once, as a for's.
             {"{ int n = 5; while (int m = n) { g += m; m--; h = n; } }", "g = 5 + 4 + 3 + 2 + 1; h = 5"},
         }) {
        std::string twin = PythonOutput(std::string("g = h = 0") + (c.python[0] == '\n' ? "" : "; ") + c.python +
                                        "\nprint(g, h)");
        EXPECT_EQ(RunBody(c.source, false), twin) << c.source << Messages();
        EXPECT_EQ(RunBody(c.source, true), twin) << "jit: " << c.source << Messages();
    }
}

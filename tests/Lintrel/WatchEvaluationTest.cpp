#include <gtest/gtest.h>

#include "Lintrel/WatchEvaluation.h"

#include <initializer_list>
#include <string>

namespace {

String S(const char* text)
{
    return String::StringFromCStr(text);
}

Array<String> Lines(std::initializer_list<const char*> lines)
{
    Array<String> out;
    for (const char* line : lines)
        out.Add(S(line));
    return out;
}

TEST(WatchEvaluation, ResolvesMemberPaths)
{
    const char* vector = "pos = { x = 1, y = { z = 7, w = 8 }, xx = 3 }";
    struct Case { const char* path; const char* line; const char* text; int32_t score; };
    for (const Case& c : {
             Case{"pos", vector, vector, 1},
             {"po", vector, vector, 0},                          // a prefix of the name, no blank after it
             {"pos.x", vector, "1", 2},
             {"pos.xx", vector, "3", 2},
             {"pos.y", vector, "{ z = 7, w = 8 }", 2},
             {"pos.y.z", vector, "7", 3},
             {"pos.y.w", vector, "8", 3},
             {"pos.z", vector, vector, 1},                       // only inside y: not a member of pos
             {"pos.q", vector, vector, 1},                       // no member: the text stays
             {"pos.q.x", vector, vector, 1},                     // later passes skip pos's braced value
             {"pos.w", "pos = { width = 4, height = 2 }", "width = 4", 1},  // only begins with it
             {"pos..x", vector, "1", 2},                         // empty components are dropped
             {"other", vector, "", 0},
             {"", vector, "", 0},
             {".", vector, "", 0},
             {"a.b", "a = { s = \"x, y\", b = 2 }", "2", 2},     // a comma inside a string is no separator
             {"a.b", "a = { c = { b = 1 }, b = 2 }", "2", 2},    // a braced value is skipped whole
             {"a.b", "a = { b = 5", "5", 2},                     // unclosed: the value runs to the end
             {"a.b", "a = { b = }", "", 2},
             {"a.b", "a = \x01\x02 b = 3", "3", 2},                   // unreadable bytes are stepped over
         }) {
        int32_t score = -5;
        String text = ResolveWatchPath(S(c.path), S(c.line), &score);
        EXPECT_STREQ(text.CStr(), c.text) << c.path << " in " << c.line;
        EXPECT_EQ(score, c.score) << c.path << " in " << c.line;
    }
}

TEST(WatchEvaluation, EvaluatesAgainstThePanels)
{
    WatchSources sources;
    sources.locals = Lines({"count = 3", "pos = { x = 1, y = 2 }", "shared = 1"});
    sources.self = Lines({"health = 100", "shared = 2", "title = [5] { 72, 101, 108, 108, 111 }"});
    sources.globals = Lines({"g_score = 42", "shared = 3", "countdown = 9"});
    struct Case { const char* expression; bool withName; const char* result; };
    for (const Case& c : {
             Case{"count", true, "count = 3"},               // a whole line starts with the label already
             {"count", false, "count = 3"},
             {" c o u n t\t", true, "count = 3"},            // blanks and tabs are dropped
             {"pos.x", true, "pos.x = 1"},
             {"pos.x", false, "1"},
             {"shared", true, "shared = 1"},                 // equal scores keep the first line: locals
             {"this.shared", true, "this.shared = shared = 2"},  // the line does not begin with the label
             {"::shared", true, "::shared = shared = 3"},
             {"this.g_score", true, "this.g_score = g_score = 42"},  // This then the globals
             {"this.pos.x", true, "this.pos.x = ?"},
             {"::count", true, "::count = countdown = 9"},   // globals only
             {"this.count", true, "this.count = countdown = 9"},
             {"::nothing", true, "::nothing = ?"},
             {"missing", true, "missing = ?"},
             {"missing", false, "?"},
             {"countd", true, "countd = countdown = 9"},      // a partial name matches with score 0
             {"$title", true, "title = \"Hello\""},
             {"$title", false, "title = \"Hello\""},
             {"$count", true, "count = 3"},                   // not a bracketed list: unchanged
             {"$missing", true, "missing = ?"},
             {"$", true, ""},
             {"", true, ""},
         }) {
        EXPECT_STREQ(EvaluateWatchExpression(S(c.expression), c.withName, sources).CStr(), c.result) << c.expression;
    }
}

// Character codes become a quoted, escaped text; codes no UTF-8 text can hold
// show as U+FFFD, so the result is always valid.
TEST(WatchEvaluation, CharacterListsAreEscaped)
{
    struct Case { const char* line; const char* result; };
    for (const Case& c : {
             Case{"s = [3] { 72, 105, 33 }", "s = \"Hi!\""},
             {"s = [2] { 34, 92 }", "s = \"\\\"\\\\\""},
             {"s = [2] { 10, 9 }", "s = \"\\n\\t\""},
             {"s = [1] { 233 }", "s = \"\\xc3\\xa9\""},
             {"s = [1] { 1114112 }", "s = \"\\xef\\xbf\\xbd\""},
             {"s = [1] { 55296 }", "s = \"\\xef\\xbf\\xbd\""},
             {"s = [1] { 4294967296 }", "s = \"\\xef\\xbf\\xbd\""},
             {"s = [2] { 99999999999999999999, 65 }", "s = \"\""},   // no number: a token error ends the list
             {"s = [0] { }", "s = \"\""},
             {"s = [2] { 72, \x01 105 }", "s = \"H\""},           // a token error ends the list
             {"s = 5", "s = 5"},
         }) {
        WatchSources sources;
        sources.locals = Lines({c.line});
        EXPECT_STREQ(EvaluateWatchExpression(S("$s"), true, sources).CStr(), c.result) << c.line;
    }
}

TEST(WatchEvaluation, SplitsPanelTextAtCrAndLf)
{
    Array<String> kept = SplitPanelLines(S("a\r\n\nb\rc"), true);
    ASSERT_EQ(kept.Count(), 5);
    EXPECT_STREQ(kept[1].CStr(), "");
    EXPECT_STREQ(kept[4].CStr(), "c");
    Array<String> dropped = SplitPanelLines(S("a\r\n\nb\rc"), false);
    ASSERT_EQ(dropped.Count(), 3);
    EXPECT_STREQ(dropped[1].CStr(), "b");
}

} // namespace

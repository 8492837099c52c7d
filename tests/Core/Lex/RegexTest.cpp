#include "Core/Lex/Regex.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

StringView View(const std::string& text) { return StringView(text.data(), int32_t(text.size()), 0); }

// Every match as "start:end" per capture, captures separated by ",", matches by ";".
std::string FormatMatches(const RegexMatches& found)
{
    std::string text;
    for (const RegexMatch& match : found.matches) {
        for (int32_t i = 0; i < match.captureCount; i++) {
            const RegexSpan& span = found.captures[match.firstCapture + i];
            text += std::to_string(span.start) + ":" + std::to_string(span.end) + (i + 1 < match.captureCount ? "," : "");
        }
        text += ";";
    }
    return text;
}

// Compiles and runs with the global flag added; "ERR <message>" when the
// pattern does not compile.
std::string MatchAll(const std::string& pattern, const std::string& subject, const std::string& flags = "",
                bool beginsLine = true)
{
    Regex regex;
    if (!regex.Compile(View(pattern), (flags + "g").c_str())) {
        const char* message = regex.TakeError();
        return std::string("ERR ") + (message ? message : "(none)");
    }
    RegexMatches found;
    regex.Match(View(subject), found, beginsLine);
    return FormatMatches(found);
}

// The first match only (no global flag): its whole span, or "none".
std::string First(const std::string& pattern, const std::string& subject, const std::string& flags = "",
                  bool beginsLine = true)
{
    Regex regex;
    if (!regex.Compile(View(pattern), flags.c_str())) {
        const char* message = regex.TakeError();
        return std::string("ERR ") + (message ? message : "(none)");
    }
    RegexMatches found;
    if (!regex.Match(View(subject), found, beginsLine))
        return "none";
    return std::to_string(found.captures[0].start) + ":" + std::to_string(found.captures[0].end);
}

std::string CompileError(const std::string& pattern, const std::string& flags = "")
{
    Regex regex;
    if (regex.Compile(View(pattern), flags.c_str()))
        return "ok";
    const char* message = regex.TakeError();
    return message ? message : "(none)";
}

std::string Hex(const std::string& text)
{
    return OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

struct OracleCase {
    const char* pattern;
    const char* subject;
    const char* flags;
};

// Python's re with re.ASCII over the same cases: every match of finditer
// with its groups, character offsets turned into UTF-8 byte offsets.
const char* const kOracleScript = R"PY(
import re, sys
out = []
for line in open(sys.argv[1]):
    p, s, f = line.rstrip('\n').split(' ')
    pattern = bytes.fromhex(p).decode('utf-8')
    subject = bytes.fromhex(s).decode('utf-8')
    flags = re.ASCII
    for letter, bit in (('i', re.I), ('m', re.M), ('s', re.S), ('x', re.X)):
        if letter in bytes.fromhex(f).decode():
            flags |= bit
    offsets = [len(subject[:i].encode('utf-8')) for i in range(len(subject) + 1)]
    try:
        text = ''
        for m in re.finditer(pattern, subject, flags):
            spans = []
            for g in range(len(m.groups()) + 1):
                a, b = m.span(g)
                spans.append('%d:%d' % ((offsets[a], offsets[b]) if a >= 0 else (-1, -1)))
            text += ','.join(spans) + ';'
        out.append(text)
    except re.error as e:
        out.append('ERR')
print('\n'.join(out))
)PY";

const OracleCase kOracleCases[] = {
    // Literals, classes and dots.
    {"abc", "xxabcabc", ""},
    {"a.c", "abc a\tc a c", ""},
    {"[a-c]+", "xxabcbax", ""},
    {"[^a-c]+", "abxyzc", ""},
    {"\\d+\\s*\\w+", "12  ab 7x", ""},
    {"\\D\\W\\S", "a!b", ""},
    {"[\\d.]+", "v1.25 x", ""},
    {"[-a]+", "x-a-", ""},
    {"[a\\-z]+", "a-zb", ""},
    {"\\x41\\u0042\\t", "AB\t", ""},
    {"\\0101", "A", ""},
    {"[\\n\\t]", "a\tb", ""},
    {"caf\xc3\xa9.", "un caf\xc3\xa9! caf\xc3\xa9\xc3\xa9", ""},
    {".", "\xe2\x82\xac\xc3\xa9", ""},
    {"[^a]", "\xc3\xa9" "a\xe2\x82\xac", ""},
    {"\\w+", "na\xc3\xafve word", ""},
    // Case.
    {"abc", "ABC aBc", "i"},
    {"[a-c]+", "ABCd", "i"},
    {"[^a]", "A", "i"},
    {"[^a-z]+", "ABC12", "i"},
    {"\\W", "Ab_", "i"},
    // Anchors.
    {"^a", "aa", ""},
    {"a$", "aa", ""},
    {"^\\w+", "one\ntwo", "m"},
    {"\\w+$", "one\ntwo", "m"},
    {"\\bfoo\\b", "foo food foo", ""},
    {"\\Bo\\B", "foo boot", ""},
    {"\\Aab", "abab", ""},
    {"^", "ab", ""},
    {"\\b^a", "aa", ""},
    {"^a|b", "bab", ""},
    {"(?:^)?a", "aa", ""},
    {"(^a)+", "aaa", ""},
    {"(?:^a|^b)c", "bcac", ""},
    {"\\s*^a", "a a", ""},
    {"^\\s*return\\b.*;$", "  return x; y;", ""},
    {"^\\s*return\\b.*;$", "returned x;", ""},
    {"^\\s*return\\b.*;$", " return;", "m"},
    // Alternation and groups.
    {"cat|dog", "hotdog cat", ""},
    {"a|ab|abc", "abc", ""},
    {"(a|ab)(c|bcd)(d*)", "abcd", ""},
    {"(a)|b", "ba", ""},
    {"(a)?ab", "ab", ""},
    {"(a)*ab", "aaab", ""},
    {"(?:(a)|b)*", "ab", ""},
    {"(?:(a)|b){2}", "ab", ""},
    {"(?:b|(a)){2}", "ab", ""},
    {"(a|b){3}", "abb", ""},
    {"(?:(a)|b){2}c", "abc bac", ""},
    {"((a)|b)+", "ab", ""},
    {"(a*)+", "aab", ""},
    {"(a*)*", "b", ""},
    {"(x)?(y)?z", "yz", ""},
    {"((x)|(y))+", "xy", ""},
    {"(?:(\\w)\\s)+", "a b c ", ""},
    {"(a)(?:x|(b))", "abax", ""},
    {"()", "ab", ""},
    {"(|a)+b", "aab", ""},
    // Repetition.
    {"a*", "baa", ""},
    {"a+", "baaac", ""},
    {"a?b", "abb", ""},
    {"a{2,4}", "aaaaa", ""},
    {"a{0,2}", "aaaaa", ""},
    {"a{3}", "aaaaaaa", ""},
    {"a{2,}", "a aa aaaa", ""},
    {"a{0}b", "ab", ""},
    {"(ab){2}", "ababab", ""},
    {"a*?b", "aab", ""},
    {"a+?", "aaa", ""},
    {"<.+?>", "<a><b>", ""},
    {"<.+>", "<a><b>", ""},
    {"a{2,3}?", "aaaa", ""},
    {"(a+?)(a*)", "aaa", ""},
    {"x*y*z*", "xyzzy", ""},
    {"(?:ab)*c", "ababc abc c", ""},
    {"(?:a|b)*?c", "abac", ""},
    // Atomic groups, possessive repetition, lookahead.
    {"(?>a*)a", "aaa", ""},
    {"a*+a", "aaa", ""},
    {"a*+b", "aab", ""},
    {"(?>ab|a)c", "abc ac", ""},
    {"(?>a|ab)c", "abc ac", ""},
    {"(?:a|b)++c", "abac", ""},
    {"a{1,2}+a", "aaaa", ""},
    {"x(?=y)", "xy xz", ""},
    {"(?!a)\\w", "ab", ""},
    {"(?!a)b", "b", ""},
    {"\\w+(?=,)", "ab,cd", ""},
    {"(?=(a+))a", "aaa", ""},
    {"(?!abc)\\w+", "abc abd", ""},
    {"(?:(?!ab).)+", "xxabyy", ""},
    // Back-references and named groups.
    {"(a)\\1", "aa Aa", ""},
    {"(\\w)\\1", "hello", ""},
    {"(\\w+) \\1", "the the cat", ""},
    {"(a)|\\1b", "b", ""},
    {"(a*)b\\1", "aabaa aba", ""},
    // Flags.
    {"a b # comment\n c", "abc", "x"},
    {"[ ]a", " a", "x"},
    {"a.b", "a\nb", "s"},
    {"a.b", "a\nb", ""},
    {"(?i)ab", "AB", ""},
    {"(?s:a.b)", "a\nb", ""},
    {"(?x) a b ", "ab", ""},
    // Subjects with non-ASCII text.
    {"\xc3\xa9+", "\xc3\xa9\xc3\xa9x\xc3\xa9", ""},
    {"\\s+", "a \t b", ""},
    {"(\xe2\x82\xac)(\\d+)", "\xe2\x82\xac" "12 \xe2\x82\xac" "3", ""},
    {"\\b\\w", "\xc3\xa9t\xc3\xa9 ok", ""},
};

// Python's answer for each case, one line per case; empty when it did not run.
std::vector<std::string> PythonMatches(const std::vector<OracleCase>& oracleCases)
{
    std::string cases;
    for (const OracleCase& c : oracleCases)
        cases += Hex(c.pattern) + " " + Hex(c.subject) + " " + Hex(std::string(c.flags) + "-") + "\n";
    std::vector<std::string> expected;
    std::string casesPath = OracleProcess::TempPath("regex_cases.txt");
    if (!OracleProcess::WriteFile(casesPath, cases.data(), cases.size()))
        return expected;
    std::string output = OracleProcess::RunPython("regex_oracle.py", kOracleScript, casesPath);
    std::remove(casesPath.c_str());
    if (output.empty())
        return expected;
    std::istringstream lines(output);
    for (size_t i = 0; i < oracleCases.size(); i++) {
        std::string line;
        std::getline(lines, line);
        expected.push_back(line);
    }
    return expected;
}

} // namespace

TEST(Regex, MatchesLikePythonRe)
{
    std::vector<OracleCase> cases(std::begin(kOracleCases), std::end(kOracleCases));
    std::vector<std::string> expected = PythonMatches(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 did not run";
    for (size_t i = 0; i < cases.size(); i++) {
        const OracleCase& c = cases[i];
        EXPECT_EQ(MatchAll(c.pattern, c.subject, c.flags), expected[i]) << "/" << c.pattern << "/" << c.flags << " on \"" << c.subject << "\"";
    }
}

// Where this engine reads a pattern differently from Python's re.
TEST(Regex, OwnAnchorAndLineRules)
{
    struct Case {
        const char* pattern;
        const char* subject;
        const char* flags;
        const char* expected;
    };
    for (const Case& c : {
             Case{"a$", "a\n", "", ""},        // $ without m: only at the end of the text
             Case{"a\\Z", "a\n", "", "0:1;"},  // \Z: before a final line break
             Case{"a\\Z", "a\r\n", "", "0:1;"},
             Case{"a\\Z", "a\n\n", "", ""},
             Case{"a\\z", "a\n", "", ""},
             Case{"^", "a\n\nb", "m", "0:0;3:3;"}, // not between the two line feeds
             Case{"$", "a\r\nb", "m", "1:1;4:4;"},   // not between CR and LF
             Case{"$", "a\r\n", "m", "1:1;3:3;"},
             Case{"^", "a\n", "m", "0:0;2:2;"},
             Case{"a.", "a\r", "", ""}, // . leaves CR out as well as LF
             Case{"a.", "a\r", "s", "0:2;"},
             Case{"\\N+", "a\r\nb", "", "1:3;"},
             Case{"a\\Rb", "a\r\nb a\rb a\nb", "", "0:4;5:8;9:12;"},
             Case{"(a)\\1", "aa AA Aa aA", "i", "0:2,0:1;3:5,3:4;"}, // exact bytes under i
             Case{"\\e\\a\\f\\v", "\x1b\x07\x0c\x0b", "", "0:4;"},
             Case{"\\cA\\cz", "\x01\x1a", "", "0:2;"},
             Case{"\\o{101}\\o12", "A\n", "", "0:2;"},
             Case{"\\101", "\x08" "1", "", "0:2;"},       // no groups: \10 is octal, then 1
             Case{"(a)(b)(c)\\12", "abc\n", "", "0:4,0:1,1:2,2:3;"}, // \12 is octal with three groups
             Case{"\\x4G", "\x04G", "", "0:2;"},
             Case{"[z-a]+", "amz", "", "0:3;"},
             Case{"ab\\z", "abab", "", "2:4;"},
             Case{"[[:alpha:]]+", "ab12cd", "", "0:2;4:6;"},
             Case{"[[:digit:][:upper:]]+", "aB12cd", "", "1:4;"},
             Case{"[[:foo:]]+", "[:fo]", "", "3:5;"},
             Case{"\\x{41}\\u{20AC}", "A\xe2\x82\xac", "", "0:4;"},
             Case{"\\Qa.b*\\E+", "a.b**", "", "0:5;"},
             Case{"\\Qa.b", "a.b", "", "ERR unclosed literal sequence"},
             Case{"a{2,101}", "aa a{2,101}", "", "3:11;"},
             Case{"a{5,2}", "a{5,2}", "", "0:6;"},
             Case{"a{,2}", "a{,2}", "", "0:5;"},
             Case{"a{2", "a{2", "", "0:3;"},
             Case{"a{2}{3}", "aa{3}", "", "0:5;"},
             Case{"(?i:a)b", "Ab AB", "", "0:2;3:5;"}, // the letters stay in force after the group
             Case{"(?i)a|b", "AB", "", "0:1;1:2;"},
             Case{"a b", "ab", "x", "0:2;"},
             Case{"[\\b\\A\\8]+", "bA8", "", "0:3;"},
             Case{"[^]", "\n\xc3\xa9", "", "0:1;1:3;"},
             Case{"\\p{Latin}+", "ab1C", "", "0:2;3:4;"},
             Case{"\\p{L}+", "ab1C", "", "0:2;3:4;"},
             Case{"\\pL\\PL", "a1", "", "0:2;"},
             Case{"\\p{Common}", "!a", "", "0:1;"},
             Case{"\\p{Pd}\\p{Sc}\\p{Ps}\\p{Pe}", "-$()", "", "0:4;"},
             Case{"[[:punct:]]+", "a!-~b", "", "1:4;"},
             Case{"\\s", "\xc2\xa0", "", ""},
             Case{"\\s", "\xc2\xa0 ", "u", "0:2;2:3;"},
             Case{"(?<y>\\d+)-\\k<y>-\\k'y'-\\g{y}-\\g{1}-\\g{-1}", "7-7-7-7-7-7", "", "0:11,0:1;"},
             Case{"(?'w'a)\\k<w>", "aa", "", "0:2,0:1;"},
         }) {
        EXPECT_EQ(MatchAll(c.pattern, c.subject, c.flags), c.expected) << "/" << c.pattern << "/" << c.flags;
    }
}

TEST(Regex, OctalZeroIsTheNulCharacter)
{
    EXPECT_EQ(MatchAll("\\0|\\01", std::string("a\0b\1", 4)), "1:2;3:4;");
}

TEST(Regex, CompileErrors)
{
    struct Case {
        const char* pattern;
        const char* flags;
        const char* message;
    };
    std::string deep(512, '(');
    deep += std::string(512, ')');
    std::string tooDeep = "(" + deep + ")";
    EXPECT_EQ(CompileError(deep), "ok");
    EXPECT_EQ(CompileError(tooDeep), "expression nesting too deep");
    for (const Case& c : {
             Case{"(?<=a)b", "", "lookbehind not supported"},
             Case{"(?<!a)b", "", "lookbehind not supported"},
             Case{"(ab", "", "expected `)`"},
             Case{"ab)", "", "unparsed tokens"},
             Case{"*a", "", "unexpected symbol"},
             Case{"a|*", "", "unexpected symbol"},
             Case{"a**", "", "unexpected symbol"},
             Case{"a*?+", "", "unexpected symbol"},
             Case{"a *", "x", "unexpected symbol"},
             Case{"(?z)", "", "invalid group modifier"},
             Case{"(?i", "", "invalid group modifier"},
             Case{"(?<>a)", "", "empty name"},
             Case{"(?<n>a)(?<n>b)", "", "redefinition of named group"},
             Case{"\\k<n>", "", "named group not found"},
             Case{"(a)\\g{2}", "", "invalid group index"},
             Case{"(a)\\g{-2}", "", "invalid group index"},
             Case{"(a)(b)(c)\\8", "", "invalid capturing group"},
             Case{"\\x{41", "", "unclosed brace"},
             Case{"\\x{}", "", "no digits"},
             Case{"\\xZ", "", "no digits"},
             Case{"\\p{Greek}", "", "property not found"},
             Case{"[]", "", "empty charset"},
             Case{"[a-]", "", "char range open"},
             Case{"[a", "", "unexpected end of charset"},
             Case{"[a-\\d]", "", "can't combine charset with char range"},
             Case{"[\\x{41]", "", "unclosed brace"},
             Case{"[\\c\xc3\xa9]", "", "can't parse escape"},
             Case{"\\c\xc3\xa9", "", "unparsed tokens"},
             Case{"a\\", "", "unparsed tokens"},
         }) {
        EXPECT_EQ(CompileError(c.pattern, c.flags), c.message) << c.pattern;
    }
}

// A failed compile leaves an empty expression, and a successful one no
// message for the next pattern to show.
TEST(Regex, ErrorTextBelongsToItsPattern)
{
    Regex regex;
    EXPECT_FALSE(regex.Compile(View("(a"), ""));
    EXPECT_TRUE(regex.IsEmpty());
    RegexMatches found;
    EXPECT_FALSE(regex.Match(View("a"), found, true));

    EXPECT_TRUE(regex.Compile(View("a{5,2}"), ""));
    EXPECT_EQ(regex.TakeError(), nullptr);
    EXPECT_FALSE(regex.Compile(View("[b"), ""));
    EXPECT_STREQ(regex.TakeError(), "unexpected end of charset");
    EXPECT_EQ(regex.TakeError(), nullptr);
    EXPECT_FALSE(regex.Compile(View("x)"), ""));
    EXPECT_STREQ(regex.TakeError(), "unparsed tokens");
}

// Escapes above the code-point range are literals no text contains; they
// never stand for tests or back-references.
TEST(Regex, HugeBracedEscapesNeverMatch)
{
    for (const char* pattern : {"\\x{FFFFFFFF}", "(a)\\x{FFFFFFF3}", "a\\x{FFFFFFFE}", "\\x{FFFFFFFB}a",
                                "[\\x{FFFFFFFF}]", "\\u{80000000}"}) {
        EXPECT_EQ(MatchAll(pattern, "aa a"), "") << pattern;
    }
    EXPECT_EQ(MatchAll("[^\\x{FFFFFFFF}]", "a"), "0:1;");
    EXPECT_EQ(MatchAll("\\x{7FFFFFFF}|b", "b"), "0:1;");
}

// Counts that would copy an atom without bound fail with their own message.
TEST(Regex, HugeRepetitionsFail)
{
    EXPECT_EQ(CompileError("a{2000000000,}"), "expression too large");
    EXPECT_EQ(CompileError("a{99999999999999999999,}"), "expression too large");
    EXPECT_EQ(CompileError("(?:(?:a{100}){100}){100}"), "expression too large");
    EXPECT_EQ(CompileError("((a{100}){100}){3}"), "expression too large");
    // A large but bounded graph still compiles, and its long walks need no deep recursion.
    std::string big = "(a)(?:b{100}){100}(c)";
    std::string subject(10002, 'b');
    subject.front() = 'a';
    subject.back() = 'c';
    EXPECT_EQ(MatchAll(big, subject), "0:10002,0:1,10001:10002;");
    EXPECT_EQ(MatchAll("^(?:x{100}){100}", std::string(9999, 'x')), "");
}

TEST(Regex, PathologicalPatternsHitTheLimits)
{
    Regex regex;
    ASSERT_TRUE(regex.Compile(View("(a*)*b"), ""));
    RegexMatches found;
    std::string subject(30, 'a');
    EXPECT_FALSE(regex.Match(View(subject), found, true));
    EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking");

    // The search goes on after a start position that gave up.
    ASSERT_TRUE(regex.Compile(View("(?:a|aa)*c|b"), "g"));
    subject = std::string(40, 'a') + "b";
    EXPECT_TRUE(regex.Match(View(subject), found, true));
    EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking");
    ASSERT_EQ(found.matches.Count(), 1);
    EXPECT_EQ(found.captures[0].start, 40);

    // Every loop iteration leaves a choice point behind.
    ASSERT_TRUE(regex.Compile(View("^(?:ab|a)*c"), ""));
    std::string pairs;
    for (int i = 0; i < 110000; i++)
        pairs += "ab";
    EXPECT_FALSE(regex.Match(View(pairs), found, true));
    EXPECT_STREQ(regex.TakeError(), "stack overflow");
}

// Loops whose body can match empty: an iteration that consumed nothing
// ends its loop, so these searches neither repeat empty turns nor hit a limit.
TEST(Regex, EmptyIterationsEndTheirLoop)
{
    const char* patterns[] = {"(a*)*b", "(a*)*a", "(a*)*$", "(a*)+$", "(a?)*b", "(a*?)*b", "(a*)*?b",
                              "(?:a*)*b", "(a*)*(b)", "(a{0,2})*b", "(a*){2,}b", "(?:a?b?)*c", "(?:(a*)(b*))*c",
                              "((a)|b?)*c", "(?:(a)|())*b", "(?:a*|b)*c", "(a|b*)*c", "(\\b|a)*b", "(?:^|a)*b",
                              "(?:(?=a)|a)*b", "(x*)*y"};
    const char* subjects[] = {"", "a", "aab", "ba ab", "aabaac", "aaaaaaaaaaaa"};
    std::vector<OracleCase> cases;
    for (const char* pattern : patterns)
        for (const char* subject : subjects)
            cases.push_back(OracleCase{pattern, subject, ""});
    std::vector<std::string> expected = PythonMatches(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 did not run";
    Regex regex;
    RegexMatches found;
    for (size_t i = 0; i < cases.size(); i++) {
        const OracleCase& c = cases[i];
        ASSERT_TRUE(regex.Compile(View(c.pattern), "g")) << c.pattern;
        regex.Match(View(c.subject), found, true);
        EXPECT_EQ(FormatMatches(found), expected[i]) << "/" << c.pattern << "/ on \"" << c.subject << "\"";
        EXPECT_EQ(regex.TakeError(), nullptr) << "/" << c.pattern << "/ on \"" << c.subject << "\"";
    }
}

// Only loops that can repeat without consuming keep where they were
// entered; a loop over single characters still runs on one stack entry
// however long its run.
TEST(Regex, LongRunsTakeOneStackEntry)
{
    std::string run(150000, 'a');
    EXPECT_EQ(MatchAll("a*b", run + "b"), "0:150001;");
    EXPECT_EQ(MatchAll("x?[^x]*b", run + "b"), "0:150001;");
}

// Patterns that explode at every start position: the work of the whole
// search is bounded, so it stops with the message instead of giving up one
// start position after another over the whole text.
TEST(Regex, SearchStopsAtItsStepBound)
{
    std::string run(10240, 'a');
    Regex regex;
    RegexMatches found;
    for (const char* pattern : {"(a*)*b", "(a|a)*b"}) {
        ASSERT_TRUE(regex.Compile(View(pattern), "g"));
        EXPECT_FALSE(regex.Match(View(run), found, true)) << pattern;
        EXPECT_EQ(found.matches.Count(), 0) << pattern;
        EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking") << pattern;
    }
    // The empty match at the end of the text lies behind every start
    // position that explodes: the search stops before it gets there.
    ASSERT_TRUE(regex.Compile(View("(a*)*$"), ""));
    EXPECT_FALSE(regex.Match(View(run + "!"), found, true));
    EXPECT_EQ(found.matches.Count(), 0);
    EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking");

    // Matches found before the bound stay in the result and the search says
    // it found some; the x after the run is never reached.
    ASSERT_TRUE(regex.Compile(View("x|(a*)*b"), "g"));
    EXPECT_TRUE(regex.Match(View("x x" + run + "x"), found, true));
    EXPECT_EQ(FormatMatches(found), "0:1,-1:-1;2:3,-1:-1;");
    EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking");
    // Without the global flag a search that stops has found nothing.
    ASSERT_TRUE(regex.Compile(View("(a*)*b|x"), ""));
    EXPECT_FALSE(regex.Match(View(run + "x"), found, true));
    EXPECT_EQ(found.matches.Count(), 0);
    EXPECT_STREQ(regex.TakeError(), "catastrophic backtracking");
}

// Ordinary searches over a 10 KB line of code stay far inside the bound.
TEST(Regex, LongLineOfCodeSearchesLikePythonRe)
{
    std::string line;
    for (int i = 0; line.size() < 10240; i++) {
        line += "for (int i" + std::to_string(i) + " = 0; i < count; i++) { total += values[i] * " + std::to_string(i % 7) +
                "; Call(a, b,c); } // \"sum\" ";
    }
    std::vector<OracleCase> cases;
    for (const char* pattern : {"\\w+", "\\b[A-Za-z_]\\w*\\s*\\(", "\"[^\"]*\"", "(\\w+)\\s*[-+*/]?=\\s*(\\w+)",
                                "\\s+$", "[a-z]+\\[\\w+\\]", "//.*?;", "(?:\\w+\\s*,\\s*)+\\w+\\)", "\\w+\\d",
                                "(\\w+) \\1", "\\b(?:for|if|while)\\s*\\(", "(?i)TOTAL\\b.*?;"})
        cases.push_back(OracleCase{pattern, line.c_str(), ""});
    std::vector<std::string> expected = PythonMatches(cases);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 did not run";
    Regex regex;
    RegexMatches found;
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(regex.Compile(View(cases[i].pattern), "g")) << cases[i].pattern;
        regex.Match(View(line), found, true);
        EXPECT_EQ(FormatMatches(found), expected[i]) << cases[i].pattern;
        EXPECT_EQ(regex.TakeError(), nullptr) << cases[i].pattern;
    }
}

TEST(Regex, TextNotBeginningALine)
{
    EXPECT_EQ(MatchAll("^a", "aa", "", false), "");
    EXPECT_EQ(MatchAll("\\Aa", "aa", "", false), "");
    EXPECT_EQ(MatchAll("^a", "a\na", "m", false), "2:3;");
    // A start anchor under multi-line, even in part of the pattern, still
    // lets later lines of the text match.
    EXPECT_EQ(MatchAll("^b|(?m:^)a", "b\na\nb", "", true), "0:1;2:3;");
    EXPECT_EQ(MatchAll("^b|(?m:^)a", "b\na\nb", "", false), "2:3;");
    EXPECT_EQ(MatchAll("^a|(?=b)", "ab", "", false), "1:1;");
    EXPECT_EQ(First("a", "ba", "", false), "1:2");
}

TEST(Regex, FirstMatchOnly)
{
    EXPECT_EQ(First("a+", "baaab"), "1:4");
    EXPECT_EQ(First("x", "abc"), "none");
    EXPECT_EQ(First("", ""), "0:0");
}

// Positions a state was entered at belong to one attempt: an earlier text
// must not cut the first turn of a loop in the next one.
TEST(Regex, ReusedExpressionForgetsEarlierTexts)
{
    Regex regex;
    ASSERT_TRUE(regex.Compile(View("yx*d"), ""));
    RegexMatches found;
    EXPECT_FALSE(regex.Match(View("yxx"), found, true));
    EXPECT_TRUE(regex.Match(View("yxxd"), found, true));
    EXPECT_EQ(FormatMatches(found), "0:4;");
}

// A repeated group is copied; every copy's opening state keeps the group's
// capture alive in the states it reaches.
TEST(Regex, RepeatedGroupKeepsCaptureAcrossCopies)
{
    EXPECT_EQ(MatchAll("(?:(a)|b){2}", "ab"), "0:2,0:1;");
    EXPECT_EQ(MatchAll("(?:(a)|b){3}", "abb"), "0:3,0:1;");
    EXPECT_EQ(MatchAll("(?:(a)|b){2,3}x", "abx"), "0:3,0:1;");
    Regex regex;
    ASSERT_TRUE(regex.Compile(View("(?:(a)|b){2}"), ""));
    int32_t openings = 0;
    for (const RegexState& state : regex.States())
        openings += state.capture == -1;
    EXPECT_EQ(openings, 2);
}

TEST(Regex, NamedGroupLookup)
{
    Regex regex;
    ASSERT_TRUE(regex.Compile(View("(a)(?<second>b)(?'third'c)"), ""));
    EXPECT_EQ(regex.GroupCount(), 3);
    EXPECT_EQ(regex.FindNamedGroup(View("second")), 2);
    EXPECT_EQ(regex.FindNamedGroup(View("third")), 3);
    EXPECT_EQ(regex.FindNamedGroup(View("first")), -1);
}

// Loops that can repeat without consuming end; lookaheads inside loops too.
TEST(Regex, EmptyLoopsTerminate)
{
    EXPECT_EQ(MatchAll("(?:)*a", "a"), "0:1;");
    EXPECT_EQ(MatchAll("(?:a*)*b", "aab"), "0:3;");
    EXPECT_EQ(MatchAll("(?:(?=a))*a", "a"), "0:1;");
    EXPECT_EQ(MatchAll("(?:^|$)*x", "x"), "0:1;");
    EXPECT_EQ(MatchAll("(?:a?)+?b", "ab"), "0:2;");
    EXPECT_EQ(MatchAll("(?:(?!b))+a", "a"), "0:1;");
}

TEST(Regex, IdenticalRangeRunsAreStoredOnce)
{
    Regex regex;
    ASSERT_TRUE(regex.Compile(View("[a-f0-9]x[a-f0-9]x[0-9a-f]"), ""));
    int32_t runs = 0;
    for (const RegexRange& range : regex.Ranges())
        runs += range.low == '0' && range.high == '9';
    EXPECT_EQ(runs, 1);
}

// The code scanner through the line protocol: each case is a document and the
// expected class of every byte, one digit or letter per byte (0-9, then a-e
// for classes 10 to 14), lines separated by "|".
#include "Gui/CodeEdit/CodeLanguages.h"
#include "Gui/CodeEdit/CodeLineHighlight.h"
#include "Gui/CodeEdit/SyntaxHighlighter.h"

#include "Core/Containers/RefCounted.h"
#include "Core/Lex/Keywords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Highlight(SyntaxHighlighter* highlighter, const std::string& document)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string result;
    HighlighterState state;
    size_t start = 0;
    for (;;) {
        size_t end = document.find('|', start);
        std::string line = document.substr(start, end == std::string::npos ? std::string::npos : end - start);
        Array<uint8_t> classes;
        HighlightLineClasses(highlighter, state, line.data(), int32_t(line.size()), classes);
        for (uint8_t c : classes)
            result += kDigits[c & 15];
        if (highlighter != nullptr)
            ScanLineState(highlighter, state, line.data(), int32_t(line.size()), state);
        if (end == std::string::npos)
            return result;
        result += '|';
        start = end + 1;
    }
}

std::string HighlightAs(int32_t language, const std::string& document)
{
    RefPtr<CodeHighlighter> highlighter = CreateCodeHighlighter(language);
    return Highlight(highlighter.Get(), document);
}

struct Case {
    int32_t language;
    const char* text;
    const char* classes;
};

void CheckCases(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(HighlightAs(cases[i].language, cases[i].text), cases[i].classes)
            << CodeLanguageName(cases[i].language) << ": " << cases[i].text;
}

TEST(CodeHighlighter, ClassesPerByteAcrossLanguages)
{
    const Case cases[] = {
        // Block comments and strings run on over line ends.
        {kLanguageCpp, "a /* x|y|z */ b", "402222|2|222204"},
        {kLanguageCpp, "s = \"abc|def\" x", "40306666|666604"},
        {kLanguageCpp, "\"a\\\"b\" c", "66666604"},
        // An operator run stops at "/".
        {kLanguageCpp, "+/* c */", "32222222"},
        // One blank before "(" makes a call, two do not.
        {kLanguageCpp, "f (x)", "d0343"},
        {kLanguageCpp, "f  (x)", "400343"},
        // Global functions at depth 0, plain ones in a body; an initializer
        // list keeps its identifiers plain.
        {kLanguageCpp, "void f() { g(); }", "88880d33030a33303"},
        {kLanguageCpp, "A::A() : m(1), n(2) {}", "d33d330304373304373033"},
        {kLanguageScript, "struct S { void f(); };", "8888880d03088880d333033"},
        {kLanguageScript, "enum E { A }; void g() {}", "88880d0304033088880d33033"},
        // Digit separators join groups where the language has them.
        {kLanguageCpp, "1'000 1'a", "777770766"},
        {kLanguageC, "1'000 1'a", "766666664"},
        {kLanguageCpp, "0x1Fu 1.5f 1e+5 .5 0x", "777770777707777077074"},
        // Include paths are strings in C; Orlim knows only the "line" directive.
        {kLanguageC, "#include <stdio.h>", "9ccccccc0666666666"},
        {kLanguageScript, "#include <stdio.h>", "944444440344444343"},
        // A directive line ending in whitespace carries its flags over.
        {kLanguageC, "#if X |defined", "9cc040|ccccccc"},
        {kLanguageC, "#if X|defined", "9cc04|4444444"},
        // "define" declares a name in GLSL only.
        {kLanguageGlsl, "#define foo 1", "9cccccc0ddd07"},
        {kLanguageC, "#define foo 1", "9cccccc044407"},
        // A word of lists 1 and 2 takes the later class.
        {kLanguageC, "int x;", "888043"},
        {kLanguageGlsl, "int x;", "555043"},
        // Raw strings end only at their own delimiter.
        {kLanguageCpp, "R\"xy(a)b)xy\" z", "66666666666604"},
        {kLanguageCpp, "u8R\"(x)\"", "66666666"},
        {kLanguageC, "R\"(x)\"", "466666"},
        {kLanguageScript, "x = \"\"\"a\"b\"\"\" y", "403066666666604"},
        {kLanguageCpp, "// c \\|d", "222222|2"},
        {kLanguageCpp, "a||b", "4||4"},
        {kLanguageCpp, "a\x80" "b", "414"},
        {kLanguageText, "a1 22 b_3 0b1", "0007700000700"},
    };
    CheckCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(CodeHighlighter, RawStringWithParenthesesInsideEnds)
{
    // ")" followed by ")" must still close: the second ")" starts the match.
    EXPECT_EQ(HighlightAs(kLanguageCpp, "R\"(f(x))\" z|int y;"), "66666666604|888043");
    EXPECT_EQ(HighlightAs(kLanguageCpp, "R\"ab(x)a)ab\" z"), "66666666666604");
}

TEST(CodeHighlighter, RawStringDelimiterStaysBounded)
{
    // An opening prefix without "(" must not make every following line store
    // a longer delimiter.
    RefPtr<CodeHighlighter> highlighter = CreateCodeHighlighter(kLanguageCpp);
    HighlighterState state;
    std::string first = "x = R\"" + std::string(100, 'q');
    ScanLineState(highlighter.Get(), state, first.data(), int32_t(first.size()), state);
    std::string filler(100, 'w');
    for (int i = 0; i < 50; i++) {
        ScanLineState(highlighter.Get(), state, filler.data(), int32_t(filler.size()), state);
        EXPECT_LE(state.delimiter.Length(), CodeHighlighter::kMaxDelimiterLength);
    }
    EXPECT_TRUE(state.delimiter.IsEmpty());
    EXPECT_EQ(HighlightAs(kLanguageCpp, "R\"" + std::string(300, 'q') + "|int"),
              std::string(258, '1') + std::string(44, '4') + "|888");
}

TEST(CodeHighlighter, PlainAndMissingHighlighter)
{
    RefPtr<PlainHighlighter> plain = new PlainHighlighter();
    EXPECT_EQ(Highlight(plain.Get(), "int x;||/* a"), "000000||0000");
    EXPECT_EQ(Highlight(nullptr, "abc|d"), "000|0");
    // An empty line still advances the state.
    EXPECT_EQ(HighlightAs(kLanguageCpp, "/*||*/ x"), "22||2204");
}

TEST(CodeLanguages, ExtensionsCompareExactly)
{
    struct Ext {
        const char* path;
        CodeLanguage language;
    };
    const Ext cases[] = {
        {"a/b.c", kLanguageC},          {"b.C", kLanguageCpp},       {"x.h", kLanguageCpp},
        {"x.H", kLanguageCpp},          {"x.CPP", kLanguageText},    {"x.cpp", kLanguageCpp},
        {"x.frag", kLanguageGlsl},      {"x.hlsl", kLanguageGlsl},   {"m.orlim", kLanguageScript},
        {"m.script", kLanguageScript},  {"readme", kLanguageText},   {"dir.c/.c", kLanguageText},
        {"notes.txt", kLanguageText},   {"x.h++", kLanguageCpp},
    };
    for (const Ext& c : cases)
        EXPECT_EQ(CodeLanguageOfPath(String::StringFromCStr(c.path)), c.language) << c.path;
    EXPECT_STREQ(CodeLanguageName(kLanguageScript), "Script");
    EXPECT_EQ(CreateCodeHighlighter(kLanguageCount), nullptr);
}

TEST(CodeLanguages, KeywordListsHoldEveryWordSorted)
{
    struct Sizes {
        int32_t language;
        int32_t counts[5];
    };
    const Sizes cases[] = {
        {kLanguageGlsl, {91, 0, 5, 0, 15}},
        {kLanguageC, {44, 31, 0, 14, 12}},
        {kLanguageCpp, {96, 52, 0, 14, 12}},
        {kLanguageText, {0, 0, 0, 0, 0}},
    };
    for (const Sizes& c : cases) {
        RefPtr<CodeHighlighter> highlighter = CreateCodeHighlighter(c.language);
        for (int32_t list = 0; list < CodeHighlighter::kListCount; list++) {
            const Array<String>& words = highlighter->GetKeywordList(list);
            EXPECT_EQ(words.Count(), c.counts[list]) << c.language << " list " << list + 1;
            for (int32_t i = 1; i < words.Count(); i++)
                EXPECT_LT(String::Compare(words[i - 1], words[i]), 0) << words[i].CStr();
        }
    }
    // Orlim's first list is the tokenizer's script table: 94 words in
    // Lintrel's numbering.
    KeywordNumbering saved = GetKeywordNumbering();
    SetKeywordNumbering(kKeywordNumberingLintrel);
    RefPtr<CodeHighlighter> orlim = CreateCodeHighlighter(kLanguageScript);
    SetKeywordNumbering(saved);
    EXPECT_EQ(orlim->GetKeywordList(0).Count(), 94);
    EXPECT_EQ(orlim->GetKeywordList(1).Count(), 47);
    EXPECT_EQ(orlim->GetKeywordList(2).Count(), 4);
    EXPECT_EQ(orlim->GetKeywordList(4).Count(), 1);
}

} // namespace

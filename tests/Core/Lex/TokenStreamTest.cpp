/*
 * Checks the tokenizer by feeding it short texts and comparing what comes out. Where just the
 * tokens matter, Kinds runs a text through a TokenStream over a MemoryStream and flattens the
 * result into one string, which CheckCases compares with the expected one. Tests of positions,
 * peeking and line reading drive a TokenStream themselves and look at the Token it fills. The mode
 * given to the constructor picks the keyword table and also affects comments, strings and number
 * suffixes, so one text can have different answers. Keyword numbering is a setting outside the
 * streams, so the test that switches it has to switch it back.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/Keywords.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Text/StringBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Tokenizes a whole text; each token is written as its kind, and for words,
// strings and numbers also its text or value: "4:abc 23 2=1".
std::string Kinds(int32_t mode, const std::string& text, int32_t limit = 100)
{
    // The length goes along with the pointer, so a zero byte inside the text is handed over as
    // input instead of cutting it short.
    RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
    TokenStream tokens(mode);
    tokens.SetSource(stream.Get(), String::StringFromCStr("test"));
    std::string out;
    Token token;
    // The limit bounds a stream that fails to report its end: the result is cut off after 100
    // tokens and the comparison fails, where an open loop would hang the run.
    for (int32_t i = 0; i < limit; i++) {
        int32_t kind = tokens.GetToken(token);
        if (kind == kTokenEnd)
            break;
        if (!out.empty())
            out += ' ';
        out += std::to_string(kind);
        if (kind == kTokenIdentifier || kind == kTokenString || kind == kTokenSingleString)
            out += ":" + std::string(token.text, size_t(token.textLength));
        else if (kind == kTokenInteger || kind == kTokenCharacter)
            out += "=" + std::to_string(token.value);
        else if (kind == kTokenFloat)
            out += "=" + std::to_string(token.FloatValue());
        else if (kind == kTokenError && token.error)
            out += std::string("(") + token.error + ")";
        // The suffix is shown just when it is nonzero, so "7" gives "2=7" while "7ul" in mode 1
        // gives "2=7/3".
        if ((kind == kTokenInteger || kind == kTokenFloat) && token.suffix)
            out += "/" + std::to_string(token.suffix);
    }
    return out;
}

// One row of a table: the input and the exact string Kinds must return for it. Since the input is
// a C string, it ends at its first zero byte.
struct Case {
    int32_t mode;
    const char* in;
    const char* out;
};

void CheckCases(std::initializer_list<Case> cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(Kinds(c.mode, c.in), c.out) << "mode " << c.mode << ": " << c.in;
}

} // namespace

TEST(TokenStream, OperatorsAndPunctuation)
{
    // The longest operator wins at each point: ">>>=" is 41, ">>>" 40, ">>=" 39 and ">>" 38. Where
    // no longer operator exists the text splits, so "<-x" is "<" (58), "-" (25) and a word, while
    // "<->" is a single token (63).
    CheckCases({
        {4, "a.b", "4:a 7 4:b"},
        {4, "a..b", "4:a 8 4:b"},
        {4, "a...b .* ->* ::", "4:a 10 4:b 9 29 12"},
        {4, "x+=1", "4:x 23 2=1"},
        {4, "a>>>=b", "4:a 41 4:b"},
        {4, "<-x", "58 25 4:x"},
        {4, "<->=>", "63 66"},
        {4, "a>>>b >>= >> > >=", "4:a 40 4:b 39 38 60 61"},
        {4, "!==!=!", "57 55 50"},
        {4, "===<=><<=", "56 62 37"},
        {4, "{}[](),;:?~%=%:=", "14 15 16 17 18 19 21 13 11 52 51 35 34 65"},
        {4, "++--+-&&&=&|||=|^^=*=*/=", "24 27 22 25 44 43 42 47 46 45 48 49 31 30 33"},
        {4, "a/b", "4:a 32 4:b"},
    });
}

TEST(TokenStream, NumbersAndSuffixes)
{
    // Mode 4 knows no suffixes, so "7ul" is a number followed by the word "ul". In mode 1 u adds 1
    // and l adds 2, each accepted once: "7uu" leaves a "u" behind. A plain 1.5 counts as 4 in mode
    // 1 and as 8 in mode 2. "0x" without a hex digit falls back to 0, and "08" stops at the 8
    // because a leading zero means octal. The last row is 2 to the power 64, one more than 64 bits
    // hold; reading goes on after the error.
    CheckCases({
        {4, "1.5 .5 7", "3=1.500000 3=0.500000 2=7"},
        {4, "7ul", "2=7 4:ul"},
        {1, "1.5 1.5d 1.5f 1.5lf 1.5l", "3=1.500000/4 3=1.500000/8 3=1.500000/4 3=1.500000/8 3=1.500000/4 4:l"},
        {2, "1.5 2.5F", "3=1.500000/8 3=2.500000/4"},
        {1, "7ul 7LU 7u 7l 7uu 7ll", "2=7/3 2=7/3 2=7/1 2=7/2 2=7/1 4:u 2=7/2 4:l"},
        {1, "0x10u", "2=16/1"},
        {4, "0xg", "2=0 4:xg"},
        {4, "08", "2=0 2=8"},
        {4, "18446744073709551616 3", "-2(integer overflow) 2=3"},
    });
}

TEST(TokenStream, KeywordsPerMode)
{
    // Keywords match whole words in exact case, so "YES" and "whilex" stay identifiers. Several
    // spellings may share a kind: "yes" and "true" are both 175, and in mode 1 "and" is 44, the
    // same kind as "&&".
    CheckCases({
        {4, "yes YES no true false", "175 4:YES 176 175 176"},
        {4, "v f", "4:v 4:f"},
        {5, "v vn f usemtl off", "190 191 194 200 198"},
        {6, "if else", "77 4:else"},
        {0, "if yes", "4:if 4:yes"},
        {1, "if macro endmacro static_assert thread_call", "77 159 160 162 158"},
        {1, "and or not xor_eq compl nullptr null", "44 47 50 49 51 109 109"},
        {2, "while whilex _while", "86 4:whilex 4:_while"},
    });
}

TEST(TokenStream, KeywordTablesHaveTheirSizes)
{
    struct Size {
        int32_t mode;
        int32_t count;
    };
    // Modes 0 and 3 have no keywords, and asking for their tables must give an empty array.
    for (const Size& s : {Size{1, 97}, {2, 97}, {4, 28}, {5, 11}, {6, 1}, {0, 0}, {3, 0}}) {
        Array<KeywordEntry> table;
        GetKeywordTable(s.mode, table);
        EXPECT_EQ(table.Count(), s.count) << s.mode;
    }
}

TEST(TokenStream, LintrelNumberingIsASettingOfTheSameTables)
{
    // The results are gathered while this numbering is in force and the strings compared after it
    // is restored. Without the restore, later tests that expect "macro" as 159 would see 156.
    SetKeywordNumbering(kKeywordNumberingLintrel);
    Array<KeywordEntry> script;
    GetKeywordTable(1, script);
    EXPECT_EQ(script.Count(), 94);
    std::string lintrel = Kinds(1, "macro endmacro endif static_assert maybe_unused nodiscard");
    std::string data = Kinds(4, "atlas nofilter");
    std::string obj = Kinds(5, "v usemtl");
    // KeywordKind translates a current number into the numbering in force: 159 becomes 156, and -1
    // means there is no counterpart. Under the current numbering a kind maps to itself, as the
    // last check shows.
    EXPECT_EQ(KeywordKind(159), 156);
    EXPECT_EQ(KeywordKind(157), -1);
    SetKeywordNumbering(kKeywordNumberingCurrent);
    EXPECT_EQ(lintrel, "156 157 158 159 4:maybe_unused 155");
    EXPECT_EQ(data, "160 186");
    EXPECT_EQ(obj, "187 197");
    EXPECT_EQ(KeywordKind(159), 159);
}

TEST(TokenStream, StringsAndEscapes)
{
    CheckCases({
        {4, R"("\x41\101\u00e9")", "5:AA\xC3\xA9"},
        {4, R"("\a\b\f\n\r\t\v\q\"")", "5:\a\b\f\n\r\t\vq\""},
        {4, R"("\x" "\x4g" "\u" "\u0000" "\U0001F600")", "5:x 5:\x04g 5:\\ 5:\\ 5:\xF0\x9F\x98\x80"},
        {4, R"('it''s' "a'b")", "6:it 6:s 5:a'b"},
        {4, "\"open", "5:open"},
        {4, "\"a\\\nb\" x", "5:ab 4:x"},
        {4, "\"a\nb\"", "-2(newline in string constant) 4:b 5:"},
        {3, "\"a\r\nb\" x", "5:a\nb 4:x"},
        {4, R"("""a "b" ""c"" 
d""" x)", "5:a \"b\" \"\"c\"\" \nd 4:x"},
        {4, "\"\"x", "5: 4:x"},
        {4, "u'a' u'\\u00e9' u'ab' u'' ux", "1=97 1=233 -2(invalid character literal) -2(invalid character literal) 4:ux"},
    });
}

TEST(TokenStream, CommentsHashesAndInvalidBytes)
{
    // A backslash before the line end carries a // comment onto the next line, and an unclosed
    // block comment runs to the end of the text. Mode 5 comments with # instead, so "//" is two
    // division tokens there. Each invalid byte gives one error token and reading continues behind
    // it.
    CheckCases({
        {4, "a // comment \\\n still comment\nb", "4:a 4:b"},
        {4, "a /* x \n y */ b /* open", "4:a 4:b"},
        {5, "a // b", "4:a 32 32 4:b"},
        {5, "v 1 # comment\nf", "190 2=1 194"},
        {1, "#x", "64 4:x"},
        {2, "#x", "-2 4:x"},
        {4, "a$b@`\\\x80", "4:a -2(invalid character) 4:b -2(invalid character) -2(invalid character) -2(invalid character) -2(invalid character)"},
        {4, "", ""},
        {4, "a\0b", "4:a"},
    });
    // Built with an explicit length of 3, so the tokenizer really meets the zero byte, and must
    // take it for the end of the text.
    std::string withZero("a\0b", 3);
    EXPECT_EQ(Kinds(4, withZero), "4:a");
}

TEST(TokenStream, LinesAndColumns)
{
    std::string text = "a /* one\ntwo\nthree */ b\r\n  c\r d \"x\\\ny\" e";
    RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
    TokenStream tokens(4);
    tokens.SetSource(stream.Get(), String::StringFromCStr("file.txt"));
    struct Expect {
        int32_t line, column;
    };
    Token token;
    for (Expect e : {Expect{1, 1}, {3, 10}, {4, 3}, {5, 2}, {5, 4}, {6, 4}}) {
        tokens.GetToken(token);
        EXPECT_EQ(token.line, e.line) << token.text;
        EXPECT_EQ(token.column, e.column) << token.text;
        EXPECT_STREQ(token.file.CStr(), "file.txt");
    }
    EXPECT_EQ(tokens.GetToken(token), kTokenEnd);
    EXPECT_EQ(tokens.GetToken(token), kTokenEnd);
}

// Every way of passing a line end moves the next token to its own line:
// tokens, comments, the rest of a line and skipped blanks alike.
TEST(TokenStream, EveryLineEndIsCounted)
{
    // skipFirst chooses the route to x: skipping blanks from the start, or reading the rest of the
    // first line and then skipping. A tab counts as one column, hence column 2 in the last case.
    struct Case { const char* text; bool skipFirst; int32_t line, column; };
    for (const Case& c : { Case{ "\n\n  x", true, 3, 3 },
                           { "\r\n\r\nx", true, 3, 1 },
                           { "\r\rx", true, 3, 1 },
                           { " \t\v\n x", true, 2, 2 },
                           { "a b\nx", false, 2, 1 },
                           { "// note\n\n\tx", false, 3, 2 } }) {
        RefPtr<MemoryStream> stream = new MemoryStream(c.text);
        TokenStream tokens(6);
        tokens.SetSource(stream.Get(), String());
        Token token;
        if (c.skipFirst) {
            tokens.SkipSpaces();
        } else {
            tokens.ReadRestOfLine(token, 0);
            tokens.SkipSpaces();
        }
        EXPECT_EQ(tokens.GetToken(token), kTokenIdentifier) << c.text;
        EXPECT_EQ(token.line, c.line) << c.text;
        EXPECT_EQ(token.column, c.column) << c.text;
    }
}

TEST(TokenStream, PeekKeepsThePendingTokenAndPositionMovesIt)
{
    RefPtr<MemoryStream> stream = new MemoryStream("a b\nc");
    TokenStream tokens(4);
    tokens.SetSource(stream.Get(), String::StringFromCStr("f"));
    Token token;
    EXPECT_EQ(tokens.PeekToken(token), kTokenIdentifier);
    EXPECT_STREQ(token.text, "a");
    EXPECT_EQ(tokens.PeekToken(token), kTokenIdentifier);
    EXPECT_STREQ(token.text, "a");
    tokens.SkipToken();
    tokens.PeekToken(token);
    EXPECT_STREQ(token.text, "b");
    tokens.SetPosition(40, String::StringFromCStr("g"));
    tokens.GetToken(token);
    EXPECT_EQ(token.line, 40);
    EXPECT_STREQ(token.file.CStr(), "g");
    tokens.GetToken(token);
    EXPECT_STREQ(token.text, "c");
    EXPECT_EQ(token.line, 41);
    EXPECT_EQ(tokens.GetPosition().line, 41);
}

TEST(TokenStream, RestOfLine)
{
    struct RestCase {
        int32_t mode;
        int32_t flags;
        const char* in;
        int32_t kind;
        const char* text;
    };
    // Mode 6 keeps # as text, while mode 5 cuts the line there and leaves the blank before it.
    // Flags 3 drop the blanks and keep the #. A control character gives an error token that still
    // holds the text read so far.
    for (const RestCase& c : {RestCase{6, 0, " a b\t# c\nnext", 4, " a b\t# c"},
                              {5, 0, "name # comment", 4, "name "},
                              {5, 3, " my name #1\n", 4, "myname#1"},
                              {6, 0, "a\x01", -2, "a"}}) {
        RefPtr<MemoryStream> stream = new MemoryStream(c.in);
        TokenStream tokens(c.mode);
        tokens.SetSource(stream.Get(), String());
        Token token;
        EXPECT_EQ(tokens.ReadRestOfLine(token, c.flags), c.kind) << c.in;
        EXPECT_EQ(std::string(token.text, size_t(token.textLength)), c.text) << c.in;
    }
    RefPtr<MemoryStream> stream = new MemoryStream("  \t x");
    TokenStream tokens(4);
    tokens.SetSource(stream.Get(), String());
    tokens.SkipSpaces();
    // SkipSpaces must leave the first other character in the stream, so whoever reads the stream
    // directly next gets the x.
    EXPECT_EQ(stream->GetByte(), 'x');
}

TEST(TokenStream, AppendTokenTextSpellsTokensBack)
{
    std::string text = "a += 12 .. ... 2.5 and \"s\" u'c' if";
    RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
    TokenStream tokens(1);
    tokens.SetSource(stream.Get(), String());
    StringBuilder builder;
    Token token;
    std::vector<bool> appended;
    while (tokens.GetToken(token) != kTokenEnd)
        appended.push_back(TokenStream::AppendTokenText(token, builder));
    // Tokens are joined without blanks except around ".." and "...", which bring their own on both
    // sides; that explains the two blanks between them. "and" comes back as "&&" because its kind
    // is the operator's. The string and the character literal add nothing and return false.
    EXPECT_STREQ(builder.CStr(), "a+=12 ..  ... 2.5&&if");
    EXPECT_EQ(appended, (std::vector<bool>{true, true, true, true, true, true, true, false, false, true}));
    token.Reset();
    EXPECT_FALSE(TokenStream::AppendTokenText(token, builder));
}

TEST(TokenStream, TokenOperations)
{
    Token token;
    token.FromString("hello", 5);
    EXPECT_EQ(token.kind, kTokenString);
    token.WordToIdentifier();
    EXPECT_EQ(token.kind, kTokenIdentifier);
    Token copy(token);
    EXPECT_STREQ(copy.text, "hello");
    // A copy has its own text buffer, so changing the original afterwards cannot alter it.
    EXPECT_NE(copy.text, token.text);
    token.FromInteger(9);
    EXPECT_EQ(token.kind, kTokenInteger);
    EXPECT_EQ(token.textLength, 0);
    std::string longText(1000, 'z');
    token.SetText(longText.data(), 1000);
    copy = token;
    EXPECT_EQ(std::string(copy.text), longText);
    copy.kind = 159;
    copy.KeywordToIdentifier();
    EXPECT_EQ(copy.kind, kTokenIdentifier);
}

// Random byte soups: every mode must reach the end, consuming at least one
// byte per token.
TEST(TokenStream, RandomBytesAlwaysTerminate)
{
    std::mt19937 random(3);
    const char* alphabet = "\"'\\/*#.0123456789abexuU_+-<>=!&|\n\r\t $\x80\x01{}()";
    size_t alphabetSize = std::strlen(alphabet);
    for (int round = 0; round < 2000; round++) {
        std::string text;
        int length = int(random() % 200);
        // Three out of four bytes come from the alphabet, to hit quotes, escapes and comments
        // often. The others range from 1 to 255, leaving out zero, which would end the text early.
        for (int i = 0; i < length; i++)
            text += random() % 4 ? alphabet[random() % alphabetSize] : char(random() % 255 + 1);
        for (int32_t mode = 0; mode <= 6; mode++) {
            RefPtr<MemoryStream> stream = new MemoryStream(text.data(), int32_t(text.size()));
            TokenStream tokens(mode);
            tokens.SetSource(stream.Get(), String());
            Token token;
            int32_t count = 0;
            // A stream that never ends leaves this loop with count at length + 1, which the check
            // below reports. An empty text must give no token at all.
            while (tokens.GetToken(token) != kTokenEnd && count <= length)
                count++;
            EXPECT_LE(count, length) << "mode " << mode;
        }
    }
}

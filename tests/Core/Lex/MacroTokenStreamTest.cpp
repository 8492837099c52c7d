/*
 * Runs source text through a macro-expanding token stream laid over a plain token stream and
 * compares the tokens that come out. The fixture plays the compiler's part: when the stream meets
 * the `macro` keyword it calls HandleMacro, which reads the definition from that same stream and
 * stores it with DefineMacro, so that later uses expand. Other tests cover lookahead and rewinding
 * in the ring buffer, injected tokens, line numbers, block scopes and the limits that stop runaway
 * expansion.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/MacroTokenStream.h"
#include "Core/Text/StringBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

constexpr int32_t kEndMacro = 160;

// A source text in a script-mode token stream under a macro stream, with a
// small handler of `macro` statements in the shape the compiler gives them:
//   macro NAME = body ;            macro NAME(params) = body ;
//   macro NAME(params) body endmacro
struct Fixture {
    // Members are initialized in the order of their declaration, so text exists before the source
    // that points into it, and tokens before the stream that gets its address. Reordering the
    // fields would break this.
    explicit Fixture(const std::string& sourceText, int32_t ringSize = 128)
        : text(sourceText), source(new MemoryStream(text.data(), int32_t(text.size()))), tokens(1),
          stream(&tokens, ringSize)
    {
        tokens.SetSource(source.Get(), String::StringFromCStr("main.orl"));
        stream.SetDefaultSpecialNames();
        stream.SetMacroTable(&table);
        stream.SetDirectiveKind(kTokenKeywordMacro);
        // The handler captures this, so a Fixture has to stay at the address where it was built.
        stream.directiveHandler = Delegate<bool()>::FromLambda([this] { return HandleMacro(); });
    }

    bool HandleMacro()
    {
        handled++;
        stream.AdjustSuspension(false);
        // The two calls around this line form a pair. ReadDefinition can return early in several
        // places, so its result is kept until the second call has run; returning it directly would
        // leave the stream in the adjusted state.
        bool ok = ReadDefinition();
        stream.AdjustSuspension(true);
        return ok;
    }

    bool ReadDefinition()
    {
        // The `macro` keyword has already been consumed, so the first token here is the name.
        const Token* name = stream.GetToken();
        if (name->kind != kTokenIdentifier)
            return false;
        // Copies the name before more tokens are read, since the pointer refers to a token that
        // the stream owns.
        String macroName = String::StringFromChars(name->text, name->textLength);
        Array<Token> parameters;
        Array<Token> body;
        if (stream.SkipIf(kTokenOpenParen)) {
            for (;;) {
                const Token* parameter = stream.GetToken();
                if (parameter->kind == kTokenCloseParen) {
                    // Empty parentheses are stored as a single end token. This keeps E(), which
                    // must be called with parentheses, apart from a macro without a parameter
                    // list, whose array stays empty.
                    if (parameters.Count() == 0) {
                        Token empty;
                        empty.kind = kTokenEnd;
                        parameters.Add(empty);
                    }
                    break;
                }
                if (parameter->kind == kTokenEnd)
                    return false;
                // Commas only separate and are dropped; other tokens are stored as they come,
                // `...` included.
                if (parameter->kind != kTokenComma)
                    parameters.Add(*parameter);
            }
        }
        // The "=" decides what ends the body: a semicolon with it, endmacro without it. A body
        // without "=" can therefore contain semicolons.
        bool untilSemicolon = stream.SkipIf(53); // "="
        for (;;) {
            const Token* token = stream.GetToken();
            // The source ran out inside the body. Without this test the loop would never meet its
            // closing token.
            if (token->kind == kTokenEnd)
                return false;
            if (untilSemicolon ? token->kind == kTokenSemicolon : token->kind == kEndMacro)
                break;
            body.Add(*token);
        }
        return stream.DefineMacro(macroName, parameters, body);
    }

    // The tokens of the whole text, spelled back with single spaces.
    std::string All(int32_t limit = 100000)
    {
        std::string out;
        for (int32_t i = 0; i < limit; i++) {
            const Token* token = stream.GetToken();
            if (token->kind == kTokenEnd)
                break;
            if (!out.empty())
                out += ' ';
            out += Spell(*token);
        }
        return out;
    }

    static std::string Spell(const Token& token)
    {
        // An error token without a message prints as <error>; with one, the message follows a
        // colon, which the nesting test searches for.
        if (token.kind == kTokenError)
            return std::string("<error") + (token.error ? std::string(":") + token.error : "") + ">";
        if (token.kind == kTokenString)
            return "\"" + std::string(token.text, size_t(token.textLength)) + "\"";
        StringBuilder builder;
        TokenStream::AppendTokenText(token, builder);
        return builder.CStr();
    }

    std::string text; // the memory stream reads it in place
    RefPtr<MemoryStream> source;
    TokenStream tokens;
    MacroTable table;
    MacroTokenStream stream;
    int32_t handled = 0;
};

std::string Expand(const std::string& text)
{
    Fixture fixture(text);
    return fixture.All();
}

struct Case {
    const char* in;
    const char* out;
};

} // namespace

// Each row gets a new fixture, so definitions and counters don't carry over. Bodies are inserted
// as plain tokens without grouping: with A = 1 + 2, A * A gives 1 + 2 * 1 + 2. A macro is not
// expanded again inside its own expansion, so A = A + 1 stops at A + 1. __COUNTER moves on once
// per outermost use: C takes 0, and both uses of C within D see 1.
TEST(MacroTokenStream, Expansions)
{
    // A wrong number of arguments puts one error token in place of the call. Commas inside nested
    // parentheses don't split, so F((1, 2), 3) has two arguments, and an empty last argument
    // counts, so V(1,) has a count of 1. A macro lasts until the block that defined it closes.
    // Names such as __LINE are special in macro bodies and pass through unchanged elsewhere. A
    // join that makes no single token, such as + with _, is an error.
    for (const Case& c : {
             Case{"macro A = 1 + 2; A * A", "1 + 2 * 1 + 2"},
             {"macro A = A + 1; A", "A + 1"},
             {"macro A(x) = [x]; A(A(1))", "[ A ( 1 ) ]"},
             {"macro F(x) = x; F + F(2)", "<error> + 2"},
             {"macro F(x, y) = y x; F(1) F(1, 2) F(1, 2, 3) F((1, 2), 3)", "<error> 2 1 <error> 3 ( 1 , 2 )"},
             {"macro E() = e; E() E(1)", "e <error>"},
             {"macro A(x) = x __concat 1; A(foo) A(1)", "foo1 11"},
             {"macro J(a, b) = a __concat _ __concat b; J(x, 7) J(+, 1)", "x_7 <error>"},
             {"macro V(x, ...) = __VA_COUNT __VA_OPT(,) __VA_ARGS; V(1) V(1, 2, 3) V(1,)", "0 2 , 2 , 3 1 ,"},
             {"macro W(...) = [__VA_COUNT]; W() W(a) W(a, (b, c))", "[ 0 ] [ 1 ] [ 2 ]"},
             {"macro O(...) = __VA_OPT x; O(1)", "<error> x"},
             {"macro C = __COUNTER; C C C", "0 1 2"},
             {"macro C = __COUNTER; macro D = C C; C D", "0 1 1"},
             {"macro S(x) = __stringize x; S(a && b + 1) S(\"q\" c)", "\"a && b+1\" \"c\""},
             {"macro S(x) = __stringize y; S(1)", "<error> y"},
             {"{ macro L = 5; L } L", "{ 5 } L"},
             {"{ { macro L = 5; } L } L", "{ { } L } L"},
             {"macro E = ; a E b", "a b"},
             {"__LINE __concat x", "__LINE __concat x"},
             {"macro A(x) = x; macro B(y) = A(y y); B(3)", "3 3"},
             {"macro N(x) = x; N(N)(4)", "N ( 4 )"},
         })
        EXPECT_EQ(Expand(c.in), c.out) << c.in;
}

TEST(MacroTokenStream, LocationNames)
{
    Fixture fixture("macro L = __LINE __FILE __func; \n\n L\n__self __LINE");
    fixture.stream.SetFunctionName(String::StringFromCStr("Tick"));
    EXPECT_EQ(fixture.All(), "3 \"main.orl\" \"Tick\" __self __LINE");
    // __self is an error in an expansion until SetSelfName has given it a name.
    Fixture self("macro S = __self; S");
    EXPECT_EQ(self.All(), "<error>");
    Fixture named("macro S = __self; S");
    named.stream.SetSelfName(String::StringFromCStr("Door"));
    EXPECT_EQ(named.All(), "Door");
}

TEST(MacroTokenStream, DirectiveHandling)
{
    Fixture fixture("macro A = 1; macro B = 2; macro C(x) x x endmacro A B C(3) macro ;");
    // The last directive fails because a semicolon is no name. It was consumed as the name, so the
    // error token is all that remains of it, and the handler ran four times.
    EXPECT_EQ(fixture.All(), "1 2 3 3 <error>");
    EXPECT_EQ(fixture.handled, 4);

    // An unbound handler turns every directive into an error token.
    RefPtr<MemoryStream> source = new MemoryStream("macro A = 1; A");
    TokenStream tokens(1);
    tokens.SetSource(source.Get(), String());
    MacroTable table;
    MacroTokenStream stream(&tokens, 128);
    stream.SetMacroTable(&table);
    stream.SetDirectiveKind(kTokenKeywordMacro);
    // The error replaces just the keyword. The rest of the definition then comes through as
    // ordinary tokens, beginning with the identifier A.
    EXPECT_EQ(stream.GetToken()->kind, kTokenError);
    EXPECT_EQ(stream.GetToken()->kind, kTokenIdentifier);

    // Redefinition is refused.
    Fixture twice("macro A = 1; macro A = 2; A");
    // The refused definition was read up to its semicolon, so one error stands for all of it, and
    // A keeps its first value.
    EXPECT_EQ(twice.All(), "<error> 1");
}

TEST(MacroTokenStream, LongDefinitionsPassThroughTheRing)
{
    std::string body;
    for (int i = 0; i < 300; i++)
        body += std::to_string(i) + " ";
    // The handler reads the 300 body tokens through the same ring of 128, so a definition may be
    // longer than the ring.
    Fixture fixture("before macro LONG " + body + "endmacro LONG after", 128);
    const Token* first = fixture.stream.GetToken();
    EXPECT_STREQ(first->text, "before");
    std::string expanded = fixture.All();
    EXPECT_EQ(expanded, body + "after");
    // Only what the ring still holds can be stepped back over.
    EXPECT_FALSE(fixture.stream.Rewind(129));
    // The last 127 consumed tokens are the end token, "after" and 125 numbers. These numbers are
    // 175 to 299, so reading resumes at 175.
    EXPECT_TRUE(fixture.stream.Rewind(127));
    EXPECT_EQ(fixture.stream.GetToken()->value, 175u); // the end token was consumed too
}

TEST(MacroTokenStream, RingNeverOverwritesUnreadOrRewindableTokens)
{
    std::string text;
    for (int i = 0; i < 400; i++)
        text += std::to_string(i) + " ";
    Fixture fixture(text, 16);
    MacroTokenStream& stream = fixture.stream;
    // Lookahead up to the ring size works; one more is an error, and the
    // tokens already buffered stay intact.
    EXPECT_EQ(stream.PeekToken(15)->value, 15u);
    const Token* overflow = stream.PeekToken(16);
    EXPECT_EQ(overflow->kind, kTokenError);
    EXPECT_STREQ(overflow->error, kMacroTooManyBuffered);
    for (uint64_t i = 0; i < 16; i++)
        EXPECT_EQ(stream.GetToken()->value, i);
    // The failed lookahead left no trace: its error token was neither buffered nor counted.
    EXPECT_EQ(stream.GetConsumedCount(), 16);
    for (uint64_t i = 16; i < 40; i++)
        EXPECT_EQ(stream.GetToken()->value, i);
    // 40 tokens have been consumed and the ring holds the last 16. Going back 16 leads to token 24
    // and fills the ring with unread tokens 24 to 39, so one more of lookahead fails, and so does
    // stepping back to token 23.
    EXPECT_FALSE(stream.Rewind(17));
    ASSERT_TRUE(stream.Rewind(16));
    EXPECT_EQ(stream.GetConsumedCount(), 24);
    EXPECT_EQ(stream.PeekToken(15)->value, 39u);
    EXPECT_EQ(stream.PeekToken(16)->kind, kTokenError);
    EXPECT_FALSE(stream.Rewind(1));
    for (uint64_t i = 24; i < 100; i++)
        EXPECT_EQ(stream.GetToken()->value, i);
    // Rewinding to the ring's limit and reading forward again.
    for (int round = 0; round < 20; round++) {
        // Each round goes back 16 and reads 17, a net step of one, so 20 rounds move the next
        // token from 100 to 120.
        ASSERT_TRUE(stream.Rewind(16));
        for (int i = 0; i < 16; i++)
            stream.GetToken();
        stream.GetToken();
    }
    EXPECT_EQ(stream.PeekToken()->value, 120u);
}

TEST(MacroTokenStream, DirectiveBehindLookahead)
{
    Fixture fixture("a b macro M = m; M c", 8);
    MacroTokenStream& stream = fixture.stream;
    EXPECT_STREQ(stream.PeekToken(0)->text, "a");
    // Looking two ahead has to run the definition and expand M while a and b are still unread. The
    // handler's own reads must not disturb those two.
    EXPECT_STREQ(stream.PeekToken(2)->text, "m");
    EXPECT_STREQ(stream.GetToken()->text, "a");
    EXPECT_STREQ(stream.GetToken()->text, "b");
    EXPECT_STREQ(stream.GetToken()->text, "m");
    EXPECT_STREQ(stream.GetToken()->text, "c");
}

TEST(MacroTokenStream, InjectionAndLines)
{
    Fixture fixture("x");
    Token extra;
    extra.kind = kTokenIdentifier;
    extra.SetText("y", 1);
    fixture.stream.Inject(extra);
    fixture.stream.Inject(extra);
    // Removes one of the two injected tokens; the one that is left comes out behind x.
    fixture.stream.DropInjected();
    EXPECT_EQ(fixture.All(), "x y");

    Fixture lines("a\n\nb\nc");
    const Token* a = lines.stream.GetToken();
    EXPECT_EQ(a->line, 1);
    lines.stream.PeekToken();
    // The line of the last consumed token, a, becomes 100, so b, two lines below, is on 102 and c
    // on 103. Since b was already peeked, tokens waiting in the ring have to be renumbered too.
    lines.stream.SetLine(100, String::StringFromCStr("other.orl"));
    const Token* b = lines.stream.GetToken();
    EXPECT_EQ(b->line, 102);
    EXPECT_STREQ(b->file.CStr(), "other.orl");
    EXPECT_EQ(lines.stream.GetToken()->line, 103);
}

TEST(MacroTokenStream, RunawayMacrosStop)
{
    // Each level uses the one below twice: 2^40 tokens unless stopped.
    std::string text = "macro M0 = x;";
    for (int i = 1; i <= 40; i++)
        text += " macro M" + std::to_string(i) + " = M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + ";";
    text += " M40 done";
    Fixture fixture(text);
    int64_t count = 0;
    bool sawLimit = false;
    for (const Token* token = fixture.stream.GetToken(); token->kind != kTokenEnd; token = fixture.stream.GetToken()) {
        count++;
        // Compares pointers, not text, so the token must carry the shared constant itself.
        if (token->kind == kTokenError && token->error == kMacroExpansionTooLong)
            sawLimit = true;
    }
    EXPECT_TRUE(sawLimit);
    // The two extra tokens leave room for the error token and for "done".
    EXPECT_LE(count, MacroTokenStream::kMaxExpansionTokens + 2);

    // Calls nested in arguments deeper than the limit.
    std::string nested;
    for (int i = 0; i < 300; i++)
        nested += "macro F" + std::to_string(i) + "(x) = x; ";
    for (int i = 0; i < 300; i++)
        nested += "F" + std::to_string(i) + "(";
    nested += "1";
    for (int i = 0; i < 300; i++)
        nested += ")";
    Fixture deep(nested);
    std::string all = deep.All();
    EXPECT_NE(all.find("<error:macro nesting too deep>"), std::string::npos);
    // The expansion broke off at the limit, yet each macro's active mark must be back to 0.
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(deep.table.ValueAt(i)->active, 0);
}

TEST(MacroTokenStream, ScopeEndInsideAnExpansion)
{
    // The closing brace comes out of the macro's own body and removes it
    // while it expands.
    EXPECT_EQ(Expand("{ macro B = } 1 2; B 3 B"), "{ } 1 2 3 B");
    // Here the brace comes from an argument. The expansion still runs to its end, and the F behind
    // it is an ordinary name again.
    EXPECT_EQ(Expand("{ macro F(x) = x; F(1 } 2) F(3)"), "{ 1 } 2 F ( 3 )");
}

TEST(MacroTokenStream, RandomSourcesTerminate)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(5);
    const char* pieces[] = {"macro", "A", "B", "C", "(", ")", ",", "=", ";", "{", "}", "endmacro", "__concat",
                            "__VA_OPT", "__VA_ARGS", "__stringize", "__LINE", "...", "x", "1", "\"s\"", "&&"};
    for (int round = 0; round < 1500; round++) {
        std::string text;
        int length = int(random() % 80);
        for (int i = 0; i < length; i++) {
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            text += ' ';
        }
        // The ring has 8 to 127 entries, so the longest lookahead below, index 7, needs all of the
        // smallest one.
        Fixture fixture(text, 8 + int32_t(random() % 120));
        int32_t count = 0;
        // The cap turns an endless expansion into a failed check instead of a test that hangs.
        for (const Token* token = fixture.stream.GetToken(); token->kind != kTokenEnd && count < 2000000;
             token = fixture.stream.GetToken()) {
            count++;
            // Goes back at most 3 tokens, on about one read in 16, so reading still moves forward
            // overall. A refused rewind is fine here, so the result is ignored.
            if (random() % 16 == 0)
                fixture.stream.Rewind(int32_t(random() % 4));
            if (random() % 16 == 0)
                fixture.stream.PeekToken(int32_t(random() % 8));
        }
        EXPECT_LT(count, 2000000) << text;
    }
}

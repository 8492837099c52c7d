/*
 * Splits text into coloured runs one byte at a time, as a state machine whose memory between lines
 * is a HighlighterState. ScanChar hands each byte to Step, which picks a handler by state number;
 * the handler consumes the byte or sets another state and asks to see it again. A token's class is
 * mostly reported late, when StartToken opens the next token and hands back the class that was in
 * progress. Words gather in token until EndWord looks them up, while TrackScope keeps brace depth
 * and flags from punctuation, which decide whether a plain identifier counts as a function name.
 */
#include "Gui/CodeEdit/SyntaxHighlighter.h"

#include "Core/Lex/Keywords.h"
#include "Core/Text/StringSort.h"
#include "Gui/CodeEdit/SyntaxTheme.h"

#include <cstring>

// Step result: handle the same byte again in the state just set.
static constexpr int32_t kReexamine = -1;
// Re-examination always lands in a state that consumes the byte within a few
// steps; the bound only guards against a loop.
static constexpr int32_t kMaxReexamine = 8;
// No keyword is this long, so a longer word needs no more of its bytes.
static constexpr int32_t kMaxWordBytes = 256;

static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool IsHexDigit(uint8_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static bool IsBinaryDigit(uint8_t c) { return c == '0' || c == '1'; }
static bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

static bool IsOperator(uint8_t c)
{
    // strchr also finds the terminating zero, so byte 0 has to be ruled out first. The characters
    // "." "/" "<" "#" "$" "@" are left out of the set because StepStartSpecial treats them one by
    // one.
    return c != 0 && std::strchr("!%&()*+,-:;=>?[]^{|}~", c) != nullptr;
}

static bool IsWhitespace(uint8_t c)
{
    // The range covers tab, line feed, vertical tab, form feed and carriage return, so line ends
    // count as whitespace too.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void PlainHighlighter::SetState(const HighlighterState& state)
{
    line = state;
}

void PlainHighlighter::GetState(HighlighterState& state) const
{
    state = line;
}

int32_t PlainHighlighter::ScanChar(uint8_t, uint8_t next, uint8_t)
{
    // A zero look-ahead marks the last byte of the line, so the class is reported once there and
    // the whole line becomes one segment.
    return next != 0 ? kSyntaxNoToken : kSyntaxDefault;
}

void PlainHighlighter::TrackScope(uint8_t) {}

CodeHighlighter::CodeHighlighter() : digitSeparator('\'')
{
    InitOrlimKeywords();
}

void CodeHighlighter::SetState(const HighlighterState& state)
{
    line = state;
    // The partly read word is not in the stored state. If that state is 5, bytes left over from
    // another line would be joined to the next word.
    token.Resize(0);
}

// Repeats Step until the byte is consumed. For the "+" of "x+", state 5 ends the word and moves to
// state 0, then state 0 opens the punctuation and returns the class of "x": two steps for one
// byte.
int32_t CodeHighlighter::ScanChar(uint8_t c, uint8_t next, uint8_t after)
{
    for (int32_t i = 0; i < kMaxReexamine; i++) {
        int32_t result = Step(c, next, after);
        if (result != kReexamine)
            return result;
    }
    return kSyntaxNoToken;
}

// Opens a token at the current byte and returns the class of the one before it. A handler that
// closes a token by setting state 0 therefore leaves classInProgress alone: the next call here
// reads it.
int32_t CodeHighlighter::StartToken(int32_t syntaxClass, uint16_t state)
{
    int32_t finished = line.classInProgress;
    line.classInProgress = syntaxClass;
    line.state = state;
    return finished;
}

// State 6 takes in the operators that follow without coming back here, so it calls TrackScope
// itself; in "){" both bytes share one segment yet both are tracked.
int32_t CodeHighlighter::Punctuation(uint8_t c)
{
    TrackScope(c);
    return StartToken(kSyntaxPunct, 6);
}

// Leaves the state at 0, so the next byte is judged afresh. In markup the bytes that land here are
// ordinary text between tags, so they get the identifier class and not the invalid one.
int32_t CodeHighlighter::Invalid()
{
    int32_t finished = line.classInProgress;
    if (options.markup) {
        line.classInProgress = kSyntaxIdent;
        return kSyntaxIdent;
    }
    line.classInProgress = kSyntaxInvalid;
    return finished;
}

// Leaves classInProgress as it is, so the open token carries on in the new state unless that state
// is 0, where a new token starts and the old class is returned.
int32_t CodeHighlighter::Reexamine(uint16_t state)
{
    line.state = state;
    return kReexamine;
}

int32_t CodeHighlighter::Step(uint8_t c, uint8_t next, uint8_t after)
{
    switch (line.state) {
    case 0:
        return StepStart(c, next, after);
    case 1: case 3: case 4: case 15: case 16: case 17: case 33: case 34: case 35: case 36:
    case 44: case 45: case 46: case 47: case 48: case 49: case 50:
        return StepComment(c, next, after);
    case 5:
        // In markup a digit continues a word only inside a tag: in text between tags "a1" ends the
        // word at "1", which then starts a number.
        if (IsLetter(c) || c == '_' || (IsDigit(c) && (!options.markup || (line.scopeFlags & kScopeMarkupTag)))) {
            // Bytes past the limit are dropped but still consumed, so the end of an overlong word
            // is found all the same.
            if (token.Count() < kMaxWordBytes)
                token.Add(char(c));
            return kSyntaxNoToken;
        }
        return EndWord(c, next);
    case 6:
        // "." and "<" are missing from IsOperator and are added here. "/" is not, so in "+//" the
        // slash goes back to state 0 and can open a comment.
        if (IsOperator(c) || c == '.' || c == '<') {
            TrackScope(c);
            return kSyntaxNoToken;
        }
        return Reexamine(0);
    case 7:
        return IsWhitespace(c) ? kSyntaxNoToken : Reexamine(0);
    case 8: case 9: case 10: case 11: case 12: case 13: case 14:
        return StepLiteral(c, next);
    case 2: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26:
        return StepNumber(c, next, after);
    default:
        return StepDelimited(c, next, after);
    }
}

// State 0: the byte starts a token.
int32_t CodeHighlighter::StepStart(uint8_t c, uint8_t next, uint8_t after)
{
    // A directive lasts until its line ends, so both flags go when a line end starts a token; the
    // byte then carries on as whitespace.
    if (IsLineEnd(c))
        line.scopeFlags &= uint16_t(~(kScopeDirective | kScopeInclude));
    // A form feed does not start a whitespace run; it falls through to Invalid(). State 7 still
    // takes one in the middle of a run.
    if (IsWhitespace(c) && c != '\f')
        return StartToken(kSyntaxDefault, 7);
    // The comment openers are operators as well, so they are tested before Punctuation. A "{" that
    // opens a comment thus never reaches TrackScope and leaves the brace depth alone.
    if (IsOperator(c)) {
        if (options.markup && c == '>')
            line.scopeFlags &= uint16_t(~kScopeMarkupTag);
        if (options.semicolonComments && c == ';')
            return StartToken(kSyntaxComment, 3);
        if (options.braceComments && c == '{')
            return StartToken(kSyntaxComment, 47);
        if (options.braceComments && c == '(' && next == '*')
            return StartToken(kSyntaxComment, 48);
        // Two bytes of look-ahead cannot show all of "--[[" from the first dash, so state 34
        // settles it from the second dash.
        if (options.dashComments && c == '-' && next == '-')
            return StartToken(kSyntaxComment, after == '[' ? 34 : 33);
        return Punctuation(c);
    }
    if (IsLetter(c) || c == '_')
        return StepStartWord(c);
    return StepStartSpecial(c, next, after);
}

int32_t CodeHighlighter::StepStartWord(uint8_t c)
{
    token.Resize(0);
    token.Add(char(c));
    // These letters may prefix a literal, so one more byte is awaited. In L"x" state 11 sees the
    // quote and turns the open token into a string; in "Lo" it passes "o" to state 5, with "L"
    // already in token.
    if (c == 'L' || c == 'U' || (c == 'b' && options.lifetimes))
        return StartToken(kSyntaxIdent, 11);
    return StartToken(kSyntaxIdent, c == 'u' ? 8 : 5);
}

// State 0 for quotes, digits and the bytes whose meaning depends on options.
int32_t CodeHighlighter::StepStartSpecial(uint8_t c, uint8_t next, uint8_t after)
{
    // Between markup tags quotes are text; without this test the apostrophe in "don't" would open
    // a string.
    bool outsideTag = options.markup && !(line.scopeFlags & kScopeMarkupTag);
    switch (c) {
    case '"':
        if (outsideTag)
            return Invalid();
        if (options.tripleQuotes && next == '"' && after == '"') {
            // Counts the two quotes of the opening that are still to come, so that state 32 does
            // not take them for the closing ones.
            line.counter = 2;
            return StartToken(kSyntaxString, 32);
        }
        return StartToken(kSyntaxString, 12);
    case '\'':
        if (outsideTag)
            return Invalid();
        // With lifetimes on, an apostrophe may begin a character or a name such as 'a, and state
        // 10 decides which.
        return StartToken(kSyntaxString, options.lifetimes ? 10 : 9);
    case '#':
        if (options.dashComments || options.braceComments || options.assembly)
            return Punctuation(c);
        if (!options.directives)
            return Invalid();
        // State 3 never sets the class, so it serves here too: the rest of the line, with
        // backslash continuations, keeps the directive class.
        if (!options.directiveKeywords)
            return StartToken(kSyntaxDirective, 3);
        // The state stays 0, so the next word is scanned like any other and the flag lets
        // LookUpWord try the directive list. If that finds "include", a following "<" opens a path
        // string.
        line.scopeFlags |= kScopeDirective;
        return StartToken(kSyntaxDirective, 0);
    case '$':
        if (options.braceComments && IsHexDigit(next))
            return StartToken(kSyntaxNumber, 20);
        if (options.lifetimes || options.verbatimStrings || options.assembly)
            return Punctuation(c);
        return Invalid();
    case '.':
        return StartToken(kSyntaxPunct, 2);
    case '/':
        return StartToken(kSyntaxPunct, options.slashComments ? 1 : 0);
    case '<':
        if (line.scopeFlags & kScopeInclude)
            return StartToken(kSyntaxString, 31);
        if (options.markup) {
            line.scopeFlags |= kScopeMarkupTag;
            // Whether this is a tag or a comment is known only from the next bytes, so state 44
            // sets the class.
            line.state = 44;
            return kSyntaxNoToken;
        }
        return Punctuation(c);
    case '@':
        if (options.braceComments)
            return Punctuation(c);
        if (!options.verbatimStrings)
            return Invalid();
        if (next == '"')
            return StartToken(kSyntaxString, 41);
        token.Resize(0);
        // The "@" is kept as part of the word, so "@if" does not match the list entry "if".
        token.Add('@');
        return StartToken(kSyntaxIdent, 5);
    case '\\':
        return StartToken(kSyntaxDefault, 27);
    case '`':
        return options.backtickStrings ? StartToken(kSyntaxString, 43) : Invalid();
    default:
        if (c == '0')
            return StartToken(kSyntaxNumber, 18);
        if (IsDigit(c))
            return StartToken(kSyntaxNumber, 19);
        return Invalid();
    }
}

// Comments, directive lines and the markup and brace comment states.
int32_t CodeHighlighter::StepComment(uint8_t c, uint8_t next, uint8_t after)
{
    switch (line.state) {
    case 1:
        // The first slash was opened as punctuation. Changing the class in progress, without
        // starting a token, makes both bytes of the opener part of the comment.
        if (c == '*' || c == '/') {
            line.classInProgress = kSyntaxComment;
            line.state = c == '*' ? 4 : 3;
            return kSyntaxNoToken;
        }
        return Reexamine(6);
    case 3:
        // The line end is handed to state 0 so that the segment closes before it and the directive
        // flags are cleared.
        if (IsLineEnd(c))
            return Reexamine(0);
        // State 15 swallows the byte after a backslash, even a line end, so the comment goes on to
        // the next line. For "\r\n" it moves to 16, which swallows the "\n" as well.
        if (c == '\\')
            line.state = 15;
        return kSyntaxNoToken;
    case 4:
        if (options.nestedComments && c == '/' && next == '*')
            line.commentNesting++;
        else if (c == '*')
            line.state = 17;
        return kSyntaxNoToken;
    case 15:
        line.state = c == '\r' ? 16 : 3;
        return kSyntaxNoToken;
    case 16:
        line.state = 3;
        return c == '\n' ? kSyntaxNoToken : kReexamine;
    case 17:
        if (c == '/' && line.commentNesting > 0) {
            line.commentNesting--;
            line.state = 4;
        } else if (c == '/') {
            line.state = 0;
        } else if (c != '*') {
            line.state = 4;
        }
        return kSyntaxNoToken;
    case 33:
        line.classInProgress = kSyntaxComment;
        return IsLineEnd(c) ? Reexamine(0) : kSyntaxNoToken;
    case 34:
        // "--[[" opens a long comment; "--[" with anything else is a line comment.
        line.classInProgress = kSyntaxComment;
        line.state = after == '[' ? 35 : 33;
        return kSyntaxNoToken;
    case 35:
        // Looks ahead for the second bracket, which state 36 then consumes as part of the comment.
        if (c == ']' && next == ']')
            line.state = 36;
        return kSyntaxNoToken;
    case 36:
        line.state = 0;
        return kSyntaxNoToken;
    case 44:
        if (c == '!' && next == '-' && after == '-') {
            line.classInProgress = kSyntaxComment;
            line.state = 45;
            // StepStartSpecial set the tag flag on "<", but a comment is no tag, and the text
            // after it must not be scanned as if inside one.
            line.scopeFlags = 0;
            line.counter = 0;
            return kSyntaxNoToken;
        }
        line.classInProgress = kSyntaxPunct;
        return Reexamine(0);
    case 45:
        // The counter keeps the opening dashes from closing the comment. In "<!-->" the first dash
        // already sees "-" and ">" ahead, but the counter is 0, so the comment stays open.
        if (c == '-' && next == '-' && after == '>' && line.counter >= 2)
            line.state = 46;
        line.counter++;
        return kSyntaxNoToken;
    case 46:
        line.counter = 0;
        if (c != '>')
            return kSyntaxNoToken;
        line.state = 0;
        return kSyntaxComment;
    case 47:
        if (c != '}')
            return kSyntaxNoToken;
        // The return ends the text before the brace. The brace itself is still in progress as a
        // comment and is reported when the next token starts.
        line.state = 0;
        return kSyntaxComment;
    case 48:
        // Consumes the "*" of "(*" unseen by state 49, which would otherwise take the "*)" in
        // "(*)" for the closing pair.
        line.state = 49;
        return kSyntaxNoToken;
    case 49:
        if (c == '*' && next == ')') {
            line.counter = 0;
            line.state = 50;
        }
        return kSyntaxNoToken;
    default: // 50
        line.state = 0;
        line.counter = 0;
        return kSyntaxComment;
    }
}

// Character and string literals with their prefixes and escapes.
int32_t CodeHighlighter::StepLiteral(uint8_t c, uint8_t)
{
    switch (line.state) {
    case 8:
        if (c != '\'')
            return Reexamine(5);
        token.Resize(0);
        // Reclassing the open token makes the prefix letter part of the literal; token is emptied
        // because that letter is no longer a word.
        line.classInProgress = kSyntaxString;
        line.state = options.lifetimes ? 10 : 9;
        return kSyntaxNoToken;
    case 9:
        if (c == '\'')
            line.state = 0;
        else if (c == '\\')
            line.state = 13;
        return kSyntaxNoToken;
    case 10:
        if (c == '\'') {
            line.state = 0;
            return kSyntaxNoToken;
        }
        // From 65 up lie letters, "_", the backslash and all non-ASCII bytes. In "'a>" the ">" is
        // 62, so the token becomes an identifier; in "'a'" the quote closes it as a string first.
        if (IsDigit(c) || c >= 65)
            return kSyntaxNoToken;
        line.classInProgress = kSyntaxIdent;
        return Reexamine(0);
    case 11:
        if (c != '\'' && c != '"')
            return Reexamine(5);
        token.Resize(0);
        line.classInProgress = kSyntaxString;
        // After a prefix the quote can only open a literal, so this is state 9 even when lifetimes
        // are on.
        line.state = c == '\'' ? 9 : 12;
        return kSyntaxNoToken;
    // The byte after a backslash is swallowed by state 14, so an escaped quote does not close the
    // string. A line end is not special here: an unclosed string runs on into the next line.
    case 12:
        if (c == '"')
            line.state = 0;
        else if (c == '\\')
            line.state = 14;
        return kSyntaxNoToken;
    case 13:
        line.state = 9;
        return kSyntaxNoToken;
    default: // 14
        line.state = 12;
        return kSyntaxNoToken;
    }
}

// A separator belongs to the number only if a digit of the same base follows: "1'000" is one
// number, while in "1'x" the number ends at the apostrophe.
bool CodeHighlighter::IsSeparatorBefore(uint8_t c, uint8_t next, bool (*digit)(uint8_t)) const
{
    return digitSeparator >= 0 && c == digitSeparator && digit(next);
}

// The digit rule of integer and fraction digits, ending in endState.
int32_t CodeHighlighter::StepDigits(uint8_t c, uint8_t next, uint8_t after, uint16_t endState)
{
    if (IsDigit(c) || IsSeparatorBefore(c, next, IsDigit))
        return kSyntaxNoToken;
    // The "e" counts as an exponent only if digits surely follow. "1e+5" goes through state 23 for
    // the sign to 24 for the digits; in "1em" the number ends at "e" and a word begins.
    if (c == 'e' || c == 'E') {
        if (IsDigit(next)) {
            line.state = 24;
            return kSyntaxNoToken;
        }
        if ((next == '+' || next == '-') && IsDigit(after)) {
            line.state = 23;
            return kSyntaxNoToken;
        }
    }
    // Assembly numbers may hold bare hex digits and end in "h", as in 0FFh, so a to h stay in the
    // number.
    if (options.assembly && ((c >= 'a' && c <= 'h') || (c >= 'A' && c <= 'H')))
        return kSyntaxNoToken;
    return Reexamine(endState);
}

int32_t CodeHighlighter::StepNumber(uint8_t c, uint8_t next, uint8_t after)
{
    switch (line.state) {
    case 2:
        // The dot was opened as punctuation; reclassing it makes ".5" one number.
        if (IsDigit(c)) {
            line.classInProgress = kSyntaxNumber;
            line.state = 22;
            return kSyntaxNoToken;
        }
        if (options.assembly && IsLetter(c)) {
            line.classInProgress = kSyntaxDefault;
            token.Resize(0);
            // The dot goes into token before the letter is seen again in state 5, so the word is
            // looked up with its dot, as in ".data".
            token.Add('.');
            return Reexamine(5);
        }
        return Reexamine(6);
    case 18:
        if ((c == 'b' || c == 'B') && !options.assembly) {
            // The prefix needs a digit of its base after it. In "0b2" the "0" stands alone as a
            // number and "b2" is scanned as a word.
            if (!IsBinaryDigit(next))
                return Reexamine(0);
            line.state = 21;
            return kSyntaxNoToken;
        }
        if (c == 'x' || c == 'X') {
            if (!IsHexDigit(next))
                return Reexamine(0);
            line.state = 20;
            return kSyntaxNoToken;
        }
        [[fallthrough]];
    case 19:
        if (c != '.')
            return StepDigits(c, next, after, 25);
        // Keeps a range apart from a fraction: in "0..10" the number ends before the first dot.
        if (options.lifetimes && next == '.')
            return Reexamine(0);
        // State 22 expects fraction digits or an exponent. With neither, as in "1.f", state 26
        // allows just the suffix.
        line.state = (IsDigit(next) || next == 'e' || next == 'E') ? 22 : 26;
        return kSyntaxNoToken;
    case 20:
        return IsHexDigit(c) || IsSeparatorBefore(c, next, IsHexDigit) ? kSyntaxNoToken : Reexamine(25);
    case 21:
        return IsBinaryDigit(c) || IsSeparatorBefore(c, next, IsBinaryDigit) ? kSyntaxNoToken : Reexamine(25);
    case 22:
        return StepDigits(c, next, after, 26);
    case 23:
        if ((c == '+' || c == '-') && IsDigit(next)) {
            line.state = 24;
            return kSyntaxNoToken;
        }
        return Reexamine(0);
    case 24:
        return IsDigit(c) || IsSeparatorBefore(c, next, IsDigit) ? kSyntaxNoToken : Reexamine(26);
    // Stays in this state, so a run of suffix letters such as "ull" is taken whole.
    case 25:
        if (!options.lifetimes && (c == 'l' || c == 'L' || c == 'u' || c == 'U'))
            return kSyntaxNoToken;
        return Reexamine(0);
    default: // 26
        // Set first because the number ends either way: an "f" is still consumed as its last byte,
        // any other byte is seen again in state 0.
        line.state = 0;
        if (!options.lifetimes && (c == 'f' || c == 'F'))
            return kSyntaxNoToken;
        return kReexamine;
    }
}

// Appends to a raw-string delimiter; a delimiter past the bound ends the
// string as invalid text, so a stray prefix cannot grow every line's stored
// state for the rest of the file.
int32_t CodeHighlighter::AppendDelimiterByte(uint8_t c)
{
    if (line.delimiter.Length() < kMaxDelimiterLength) {
        line.delimiter.AppendChar(char16_t(c));
        return kSyntaxNoToken;
    }
    line.delimiter.Clear();
    line.counter = 0;
    line.state = 0;
    line.classInProgress = kSyntaxInvalid;
    return kSyntaxInvalid;
}

// Backslash tokens, raw, include-path, triple-quoted, verbatim and backtick
// strings: the states that wait for a closing sequence.
int32_t CodeHighlighter::StepDelimited(uint8_t c, uint8_t next, uint8_t)
{
    switch (line.state) {
    case 27:
        // The byte after the backslash is swallowed here, so an escaped line end never reaches
        // StepStart and a directive keeps its flags on the next line.
        line.state = c == '\r' ? 28 : 0;
        return kSyntaxNoToken;
    case 28:
        line.state = 0;
        return c == '\n' ? kSyntaxNoToken : kReexamine;
    case 29:
        line.classInProgress = kSyntaxString;
        if (c != '(')
            return AppendDelimiterByte(c);
        // EndWord started the delimiter with ")", and the bytes before "(" were appended to it.
        // For R"ab(x)ab" this completes the closing text )ab".
        line.delimiter.AppendChar('"');
        line.counter = 0;
        line.state = 30;
        return kSyntaxNoToken;
    case 30: {
        // A mismatching byte may itself start the closing sequence, as the
        // ")" of "f(x))" does.
        const String& closing = line.delimiter;
        if (line.counter >= closing.Length() || uint8_t(closing.At(line.counter)) != c)
            line.counter = closing.Length() > 0 && uint8_t(closing.At(0)) == c ? 1 : 0;
        else
            line.counter++;
        // An empty delimiter passes this test on the first byte, so the state cannot wait for a
        // closing text that does not exist.
        if (line.counter >= closing.Length()) {
            // closing refers to line.delimiter, so it must not be read after this.
            line.delimiter.Clear();
            line.counter = 0;
            line.state = 0;
        }
        return kSyntaxNoToken;
    }
    case 31:
        line.classInProgress = kSyntaxString;
        if (c == '>')
            line.state = 0;
        return kSyntaxNoToken;
    case 32:
        // The counter reads 2 at the second quote and 1 at the third, and is left at 0, which
        // state 30 needs as its count of matched bytes.
        if (line.counter-- <= 1) {
            line.delimiter = String::StringFromCStr("\"\"\"");
            line.state = 30;
        }
        return kSyntaxNoToken;
    case 37:
    case 38:
        if (c == '#') {
            // Set before the append, which puts the state back to 0 once the delimiter is full.
            line.state = 38;
            return AppendDelimiterByte(c);
        }
        if (line.state == 37) {
            line.state = 38;
            return kSyntaxNoToken;
        }
        line.state = c == '"' ? 39 : 0;
        return c == '"' ? kSyntaxNoToken : kSyntaxInvalid;
    case 39:
        if (c != '"')
            return kSyntaxNoToken;
        // With no "#" in the prefix the first quote ends the string; backslashes have no meaning
        // here.
        if (line.delimiter.IsEmpty()) {
            line.state = 0;
            return kSyntaxString;
        }
        line.counter = 0;
        line.state = 40;
        return kSyntaxNoToken;
    case 40:
        if (c == '#' && !line.delimiter.IsEmpty()) {
            // As many "#" are needed as the prefix had. In r##"a"#b"## the first quote gets only
            // one, so "b" returns to state 39; the next quote restarts the count at 0 and finds
            // two.
            if (++line.counter < line.delimiter.Length())
                return kSyntaxNoToken;
            line.delimiter.Clear();
            line.counter = 0;
            line.state = 0;
            return kSyntaxString;
        }
        return Reexamine(39);
    case 41:
        line.state = 42;
        return kSyntaxNoToken;
    case 42:
        // A doubled quote stands for one inside the string. State 41 swallows the second, as it
        // does the opening quote after "@", and comes back here.
        if (c == '"' && next == '"') {
            line.state = 41;
            return kSyntaxNoToken;
        }
        if (c != '"')
            return kSyntaxNoToken;
        line.state = 0;
        return kSyntaxString;
    case 43:
        if (c != '`')
            return kSyntaxNoToken;
        line.state = 0;
        return kSyntaxString;
    default:
        // Not a state this scanner writes; start over rather than stall.
        line.state = 0;
        return kReexamine;
    }
}

static bool TokenEquals(const StackArray<char, 64>& token, const char* word, int32_t length)
{
    // token has no terminator, so the lengths are compared first; length must be that of word.
    return token.Count() == length && std::memcmp(token.Data(), word, size_t(length)) == 0;
}

// The longer prefixes get here because states 8 and 11 pass any byte but a quote they accept to
// state 5, which goes on collecting the word.
static bool IsRawStringPrefix(const StackArray<char, 64>& token)
{
    return TokenEquals(token, "R", 1) || TokenEquals(token, "uR", 2) || TokenEquals(token, "u8R", 3) ||
           TokenEquals(token, "LR", 2) || TokenEquals(token, "UR", 2);
}

// Binary search with unsigned byte comparison, a proper prefix first.
bool CodeHighlighter::InList(int32_t list) const
{
    const Array<String>& words = lists[list];
    int32_t low = 0;
    int32_t high = words.Count() - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        const String& word = words[middle];
        int32_t common = word.Length() < token.Count() ? word.Length() : token.Count();
        int order = std::memcmp(word.CStr(), token.Data(), size_t(common));
        // With an equal common part the shorter one sorts first: "const" against "const_int" gives
        // 5 - 9 = -4, so the search moves up. SortStrings has to order the lists the same way, or
        // words are missed.
        if (order == 0)
            order = word.Length() - token.Count();
        if (order == 0)
            return true;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return false;
}

// Each list found overrides the class set by the one before. The words of index 2 give no class of
// their own: they only mark the next identifier as a declared name, and only if another list has
// made the word a keyword.
void CodeHighlighter::LookUpWord()
{
    if (InList(0))
        line.classInProgress = kSyntaxKeyword;
    if (InList(1))
        line.classInProgress = kSyntaxKeyword2;
    if (InList(3))
        line.classInProgress = kSyntaxKeyword3;
    if ((line.scopeFlags & kScopeDirective) && InList(4)) {
        line.classInProgress = kSyntaxDirKeyword;
        if (TokenEquals(token, "include", 7))
            line.scopeFlags |= kScopeInclude;
    }
    if (line.classInProgress != kSyntaxIdent && InList(2)) {
        line.scopeFlags |= kScopeDeclName;
        if (TokenEquals(token, "enum", 4))
            line.scopeFlags |= kScopeEnum;
    }
}

// An identifier becomes a function name when declared or when a call follows.
void CodeHighlighter::ApplyFunctionRule(uint8_t c, uint8_t next)
{
    line.scopeFlags &= uint16_t(~kScopeGlobalFunc);
    if (!(line.scopeFlags & kScopeInitList)) {
        // A call is a "(" right after the word or behind a single blank; "::" counts as well.
        bool call = c == '(' || (c <= ' ' && next == '(') || (c == ':' && next == ':');
        if ((line.scopeFlags & kScopeDeclName) || call) {
            if (line.braceDepth <= 0) {
                line.classInProgress = kSyntaxFunctionGlobal;
                line.scopeFlags |= kScopeGlobalFunc;
            } else {
                line.classInProgress = kSyntaxFunction;
            }
        }
    }
    // The mark is good for one identifier, whether or not it was coloured.
    line.scopeFlags &= uint16_t(~kScopeDeclName);
}

// State 5 meets the first byte that cannot continue the word.
int32_t CodeHighlighter::EndWord(uint8_t c, uint8_t next)
{
    // Words are lowered before lookup, so the lists of these languages must be in lower case to
    // match.
    if (options.braceComments || options.assembly) {
        for (char& b : token) {
            if (b >= 'A' && b <= 'Z')
                b = char(b - 'A' + 'a');
        }
    }
    if (options.lifetimes && TokenEquals(token, "r", 1) && (c == '"' || c == '#')) {
        // In r#type the "#" is dropped and state 5 goes on with "r" in token, so the word becomes
        // "rtype" and does not match the keyword "type".
        if (c == '#' && next != '"' && next != '#')
            return kSyntaxNoToken;
        line.classInProgress = kSyntaxString;
        line.delimiter.Clear();
        token.Resize(0);
        if (c == '"') {
            line.state = 39;
            return kSyntaxNoToken;
        }
        return Reexamine(37);
    }
    if (options.rawStrings && c == '"' && IsRawStringPrefix(token)) {
        line.classInProgress = kSyntaxString;
        line.delimiter = String::StringFromCStr(")");
        line.counter = 0;
        token.Resize(0);
        line.state = 29;
        return kSyntaxNoToken;
    }
    LookUpWord();
    // Must run before the byte is examined again, since TrackScope then changes the flags and the
    // depth this rule reads.
    if (line.classInProgress == kSyntaxIdent && !options.markup)
        ApplyFunctionRule(c, next);
    token.Resize(0);
    return Reexamine(0);
}

void CodeHighlighter::TrackScope(uint8_t c)
{
    uint16_t& flags = line.scopeFlags;
    if (c == ':') {
        bool afterParen = flags & kScopeAfterParen;
        bool wasGlobal = flags & kScopeGlobalFunc;
        flags &= uint16_t(~(kScopeAfterParen | kScopeGlobalFunc | kScopeInclude | kScopeDeclName));
        // In "class Foo : Base" at depth 0, Foo leaves the global flag set, and the colon turns it
        // into a declared-name mark for Base.
        if (wasGlobal)
            flags |= kScopeDeclName;
        // In "Foo() : a(1), b(2) {" the colon after ")" starts the initializer list, so a and b
        // are not coloured as functions. The flag lasts until a brace or a semicolon.
        if (afterParen && line.braceDepth <= 0)
            flags |= kScopeInitList;
        return;
    }
    flags &= uint16_t(~(kScopeDeclName | kScopeGlobalFunc | kScopeInclude));
    if (c == ')') {
        flags |= kScopeAfterParen;
        return;
    }
    const uint16_t kBodyBits = kScopeAfterParen | kScopeDeclName | kScopeInitList | kScopeGlobalFunc | kScopeEnum | kScopeInclude;
    if (c == '}') {
        // Stops at 0 because the braces of namespaces and classes were not counted when they
        // opened, yet their closing braces arrive here.
        if (line.braceDepth > 0)
            line.braceDepth--;
    } else if (c == '{') {
        // Namespace, class and struct bodies at depth 0 do not count; function
        // bodies (after ")") and enum bodies do.
        if (line.braceDepth > 0 || (flags & (kScopeAfterParen | kScopeEnum)))
            line.braceDepth++;
        flags &= uint16_t(~kBodyBits);
    } else if (c == ';') {
        flags &= uint16_t(~kBodyBits);
    } else {
        // The initializer-list and enum flags survive other punctuation, such as the comma between
        // two initializers.
        flags &= uint16_t(~(kScopeAfterParen | kScopeDeclName | kScopeGlobalFunc | kScopeInclude));
    }
}

static void FillList(Array<String>& list, const char* const* words)
{
    list.Clear();
    for (int32_t i = 0; words != nullptr && words[i] != nullptr; i++)
        list.Add(String::StringFromCStr(words[i]));
    // InList searches by halves, so a list must be sorted again after every change.
    SortStrings(list);
}

void CodeHighlighter::SetKeywords(const char* const* list1, const char* const* list2, const char* const* list3,
                                  const char* const* list4, const char* const* list5)
{
    const char* const* given[kListCount] = {list1, list2, list3, list4, list5};
    for (int32_t i = 0; i < kListCount; i++)
        FillList(lists[i], given[i]);
}

// The order here is free, since FillList sorts; the closing nullptr ends the copy loop.
static const char* const kOrlimKeywords2[] = {
    "auto", "bool", "byte", "char", "class", "endclass", "const", "constexpr", "enum", "float", "double", "int",
    "long", "private", "protected", "public", "sbyte", "short", "static", "struct", "uint", "ulong", "ushort",
    "void", "string", "name", "override", "final", "array", "array_view", "string_view", "alignas", "const_bool",
    "const_byte", "const_sbyte", "const_short", "const_ushort", "const_char", "const_int", "const_uint",
    "const_long", "const_ulong", "const_float", "const_double", "const_name", "const_string", "fallthrough",
    nullptr,
};
static const char* const kOrlimDeclarationWords[] = {"namespace", "struct", "class", "enum", nullptr};
static const char* const kOrlimDirectiveWords[] = {"line", nullptr};

void CodeHighlighter::InitOrlimKeywords()
{
    // Has to come first because it empties all the lists; the table words are then added to the
    // first list, which is sorted once more.
    SetKeywords(nullptr, kOrlimKeywords2, kOrlimDeclarationWords, nullptr, kOrlimDirectiveWords);
    Array<KeywordEntry> table;
    GetKeywordTable(1, table);
    for (const KeywordEntry& entry : table)
        lists[0].Add(String::StringFromCStr(entry.text));
    SortStrings(lists[0]);
}

/*
 * Splits the bytes of a stream into tokens for several language modes, with one token of
 * lookahead. ReadToken skips blanks, line ends and comments, then picks a reader by the first
 * byte; PeekToken keeps its result in pending, and GetToken empties that slot before reading on.
 * The readers look ahead by taking bytes and putting them back, so the stream has to accept up to
 * three returned in a row. The stream's byte counter serves as the column, and CountLineEnd
 * restarts it and advances the line. SetSource has to come first: without a stream, ReadToken
 * yields end tokens.
 */
#include "Core/Lex/TokenStream.h"

#include "Core/IO/Stream.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Text/StringBuilder.h"
#include "Core/Text/Utf8.h"

#include <climits>
#include <cstring>

const char* const kTokenInvalidCharacter = "invalid character";
const char* const kTokenInvalidCharacterLiteral = "invalid character literal";
const char* const kTokenNewlineInString = "newline in string constant";

// ---------------------------------------------------------------------------
// Token

void Token::Reset()
{
    column = 0;
    line = 0;
    file.Clear();
    kind = kTokenNone;
    textLength = 0;
    text = "";
    error = nullptr;
    value = 0;
    suffix = 0;
    marker = 0;
    // Only the count is cleared; text already points at the literal "", so nothing refers to the
    // old bytes.
    buffer.count = 0;
}

// Copies the bytes into this token's own buffer through SetText, since taking over the text
// pointer would tie this token to the other one's buffer.
void Token::Assign(const Token& other)
{
    // SetText empties the buffer before it appends, so a token must not be copied onto itself.
    if (this == &other)
        return;
    column = other.column;
    line = other.line;
    file = other.file;
    kind = other.kind;
    error = other.error;
    value = other.value;
    suffix = other.suffix;
    marker = other.marker;
    SetText(other.text, other.textLength);
}

// Closes the text gathered in buffer. It has to run after the last append, because an append may
// move the storage that text points to.
void Token::Terminate()
{
    textLength = buffer.Count();
    if (textLength == 0) {
        text = "";
        return;
    }
    // The zero lies behind the counted bytes: three bytes of text leave a count of 3 and the zero
    // at index 3, so textLength excludes it and a later append overwrites it.
    buffer.Add(0);
    buffer.count--;
    text = buffer.Data();
}

void Token::SetText(const char* bytes, int32_t length)
{
    buffer.count = 0;
    if (length > 0)
        buffer.Append(bytes, length);
    Terminate();
}

// Makes a string token but leaves line, column, file and marker alone, so a token rewritten in
// place keeps its position.
void Token::FromString(const char* bytes, int32_t length)
{
    kind = kTokenString;
    error = nullptr;
    value = 0;
    suffix = 0;
    SetText(bytes, length);
}

void Token::FromInteger(uint64_t integer)
{
    kind = kTokenInteger;
    error = nullptr;
    value = integer;
    suffix = 0;
    // Integer tokens carry their number in value alone; AppendTokenText formats it from there.
    SetText(nullptr, 0);
}

void Token::KeywordToIdentifier()
{
    // Relies on the order of the kinds: those above kTokenLastOperator are the keywords. The text
    // already holds the spelling, so changing the kind is enough.
    if (kind > kTokenLastOperator)
        kind = kTokenIdentifier;
}

void Token::WordToIdentifier()
{
    // The two string kinds are named one by one because the keyword range does not cover them.
    // Their text has no quotes, so it can serve as a name unchanged.
    if (kind == kTokenString || kind == kTokenSingleString || kind > kTokenLastOperator)
        kind = kTokenIdentifier;
}

// For float tokens value holds the bits of a double, not a converted number; memcpy reads them
// back without breaking the aliasing rules.
double Token::FloatValue() const
{
    double result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

bool Token::TextEquals(const char* other) const
{
    size_t length = std::strlen(other);
    // The lengths are compared first because token text may contain zero bytes, for example from
    // an escape, which a plain string comparison would take for the end.
    return size_t(textLength) == length && std::memcmp(text, other, length) == 0;
}

// ---------------------------------------------------------------------------
// Construction and position

// Byte-wise order, a prefix before the longer text.
static int32_t CompareBytes(const char* a, int32_t aLength, const char* b)
{
    int32_t i = 0;
    for (; i < aLength && b[i]; i++) {
        // Compared as unsigned bytes, so bytes from 128 up sort after ASCII whether or not char is
        // signed.
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < aLength)
        return 1;
    // Here a is used up: "in" against "int" stops at index 2, where b still has a byte, and gives
    // -1; "in" against "in" gives 0.
    return b[i] ? -1 : 0;
}

TokenStream::TokenStream(int32_t tokenMode)
    : lastError(nullptr), column(0), line(0), input(nullptr), mode(tokenMode), shortestKeyword(INT32_MAX),
      scriptMode(tokenMode == 1 || tokenMode == 2), singlePrecision(tokenMode == 1), raw(false)
{
    // FindKeyword searches by halves, so the table has to be in CompareBytes order before the
    // first word is read.
    GetKeywordTable(mode, keywords);
    // Insertion sort: the tables hold at most a hundred entries.
    for (int32_t i = 1; i < keywords.Count(); i++) {
        KeywordEntry entry = keywords[i];
        int32_t j = i;
        int32_t length = int32_t(std::strlen(entry.text));
        while (j > 0 && CompareBytes(entry.text, length, keywords[j - 1].text) < 0) {
            keywords[j] = keywords[j - 1];
            j--;
        }
        keywords[j] = entry;
    }
    // The shortest length lets ReadWord skip the search for shorter words. With an empty table it
    // stays INT32_MAX and no word is looked up.
    for (const KeywordEntry& entry : keywords) {
        int32_t length = int32_t(std::strlen(entry.text));
        if (length < shortestKeyword)
            shortestKeyword = length;
    }
}

bool TokenStream::SetSource(Stream* stream, const String& name)
{
    input = stream;
    sourceName = name;
    line = 1;
    column = 1;
    pending.Reset();
    if (input)
        input->byteCount = 1;
    return true;
}

TokenPosition TokenStream::GetPosition() const
{
    return TokenPosition{column, line, sourceName};
}

void TokenStream::SetPosition(int32_t newLine, const String& name)
{
    if (!name.IsEmpty())
        sourceName = name;
    if (pending.kind == kTokenNone) {
        line = newLine;
        return;
    }
    // The pending token moves to the new line; the counter keeps the line
    // ends that the pending token spans after it.
    line = newLine + (line - pending.line);
    pending.line = newLine;
    if (!name.IsEmpty())
        pending.file = name;
}

// ---------------------------------------------------------------------------
// Reading

int32_t TokenStream::PeekToken(Token& token)
{
    if (pending.kind != kTokenNone) {
        token.Assign(pending);
        return token.kind;
    }
    ReadToken(token);
    // With raw set the token is not kept, so the next call reads on behind it.
    if (!raw)
        pending.Assign(token);
    return token.kind;
}

int32_t TokenStream::GetToken(Token& token)
{
    if (pending.kind != kTokenNone) {
        token.Assign(pending);
        // The kind alone marks the slot as full, so nothing else needs clearing.
        pending.kind = kTokenNone;
        return token.kind;
    }
    ReadToken(token);
    return token.kind;
}

// The message is kept as a pointer and has to outlive the token. It may be null, so callers
// recognize an error by the kind, not by the message.
void TokenStream::SetError(Token& token, const char* message)
{
    token.kind = kTokenError;
    token.error = message;
    lastError = message;
}

// Expects c to be taken already. A carriage return swallows a line feed right after it, so the
// pair counts once.
void TokenStream::CountLineEnd(int32_t c)
{
    if (c == '\r') {
        int32_t next = input->GetByte();
        if (next != '\n')
            input->UngetByte(next);
    }
    line++;
    // Set after the look at the next byte, so the new line starts at column 1 whatever that look
    // did to the counter.
    input->byteCount = 1;
}

static bool IsWordStart(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

static bool IsWordByte(int32_t c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

static bool IsDigit(int32_t c) { return c >= '0' && c <= '9'; }

// Zero is ruled out first because strchr would find the terminator of the list and report a match.
static bool IsOperatorStart(int32_t c) { return c > 0 && c < 128 && std::strchr(".:;{}[](),+-*/%<>&|^!~?=", c); }

void TokenStream::ReadToken(Token& token)
{
    token.Reset();
    // Cleared with each token read from the stream, so an earlier error does not linger; handing
    // out a pending token leaves it as it is.
    lastError = nullptr;
    token.line = line;
    token.file = sourceName;
    if (!input) {
        token.kind = kTokenEnd;
        return;
    }
    for (;;) {
        // Taken anew in each round, since the blanks, line ends and comments skipped before have
        // moved the position.
        token.line = line;
        token.column = input->byteCount;
        int32_t c = input->GetByte();
        // A zero byte gives the end token just as the end of input does.
        if (c <= 0) {
            token.kind = kTokenEnd;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\v')
            continue;
        if (c == '\n' || c == '\r') {
            CountLineEnd(c);
            continue;
        }
        if (IsWordStart(c)) {
            if (ReadWord(token, c))
                return;
            continue;
        }
        if (IsDigit(c)) {
            ReadNumber(token, c);
            return;
        }
        // A point starts a number only before a digit: .5 goes to ReadNumber, while .x and .. go
        // on to the operators. The byte behind goes back first, because ReadNumber then returns
        // the point in front of it.
        if (c == '.') {
            int32_t next = input->GetByte();
            input->UngetByte(next);
            if (IsDigit(next)) {
                ReadNumber(token, c);
                return;
            }
        }
        if (c == '"' || c == '\'') {
            ReadQuoted(token, c);
            return;
        }
        // In mode 5 a slash is a plain operator and # opens comments; in the other modes it may
        // open either kind of comment.
        if (c == '/' && mode != 5) {
            int32_t next = input->GetByte();
            if (next == '/') {
                SkipLineComment();
                continue;
            }
            if (next == '*') {
                SkipBlockComment();
                continue;
            }
            input->UngetByte(next);
        }
        if (c == '#') {
            if (mode == 5) {
                SkipLineComment();
                continue;
            }
            if (mode == 1) {
                token.kind = kTokenHash;
                token.SetText("#", 1);
            } else {
                // The error has no message here, only the kind.
                SetError(token, nullptr);
            }
            return;
        }
        if (IsOperatorStart(c)) {
            ReadOperator(token, c);
            return;
        }
        SetError(token, kTokenInvalidCharacter);
        return;
    }
}

// Binary search over the sorted table; gives the keyword's kind, or -1 for an ordinary word.
int32_t TokenStream::FindKeyword(const char* text, int32_t length) const
{
    int32_t low = 0, high = keywords.Count() - 1;
    while (low <= high) {
        int32_t middle = (low + high) / 2;
        int32_t order = CompareBytes(text, length, keywords[middle].text);
        if (order == 0)
            return keywords[middle].kind;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

// An identifier or keyword; "u" and a single quote start a character
// literal instead. Always produces a token (returns true).
bool TokenStream::ReadWord(Token& token, int32_t first)
{
    if (first == 'u') {
        int32_t next = input->GetByte();
        if (next == '\'') {
            ReadCharacterLiteral(token);
            return true;
        }
        // Not a literal: the byte goes back and the u becomes the first byte of a word such as
        // "uint".
        input->UngetByte(next);
    }
    token.AppendByte(char(first));
    for (;;) {
        int32_t c = input->GetByte();
        if (!IsWordByte(c)) {
            input->UngetByte(c);
            break;
        }
        token.AppendByte(char(c));
    }
    // The lookup below reads text and textLength, which are set only here.
    token.Terminate();
    token.kind = kTokenIdentifier;
    if (token.textLength >= shortestKeyword) {
        int32_t keyword = FindKeyword(token.text, token.textLength);
        if (keyword >= 0)
            token.kind = keyword;
    }
    return true;
}

void TokenStream::ReadNumber(Token& token, int32_t first)
{
    // LexNumber reads the number from its first byte, so the one ReadToken took goes back.
    input->UngetByte(first);
    const char* message = nullptr;
    bool isFloat = false;
    // Receives either the integer or the bits of a double; isFloat decides how value is to be
    // read.
    token.value = LexNumber(input, &message, &isFloat);
    if (message) {
        token.value = 0;
        SetError(token, message);
        return;
    }
    token.kind = isFloat ? kTokenFloat : kTokenInteger;
    if (scriptMode)
        ReadSuffix(token);
}

static bool IsLetter(int32_t c, char lower) { return c == lower || c == lower - ('a' - 'A'); }

// Codes an integer suffix as 1 for u, 2 for l and 3 for both in either order, in upper or lower
// case. A float gets 4 for f and 8 for d or lf; without a suffix the mode decides.
void TokenStream::ReadSuffix(Token& token)
{
    int32_t c = input->GetByte();
    if (token.kind == kTokenInteger) {
        if (IsLetter(c, 'u') || IsLetter(c, 'l')) {
            // The second letter has to be the other one: 10UL gives 3, while in 10uu the second u
            // goes back and the suffix is 1.
            char other = IsLetter(c, 'u') ? 'l' : 'u';
            int32_t next = input->GetByte();
            if (IsLetter(next, other)) {
                token.suffix = 3;
                return;
            }
            input->UngetByte(next);
            token.suffix = IsLetter(c, 'u') ? 1 : 2;
            return;
        }
        input->UngetByte(c);
        token.suffix = 0;
        return;
    }
    if (IsLetter(c, 'f')) {
        token.suffix = 4;
        return;
    }
    if (IsLetter(c, 'd')) {
        token.suffix = 8;
        return;
    }
    if (IsLetter(c, 'l')) {
        int32_t next = input->GetByte();
        if (IsLetter(next, 'f')) {
            token.suffix = 8;
            return;
        }
        // Neither byte belongs to the number. The later one goes back first, so that the l is read
        // again before it.
        input->UngetByte(next);
    }
    input->UngetByte(c);
    token.suffix = singlePrecision ? 4 : 8;
}

// Reads up to maxDigits digits of the base; count says how many came.
static uint32_t ReadDigits(Stream* input, int32_t base, int32_t maxDigits, int32_t* count)
{
    uint32_t result = 0;
    *count = 0;
    while (*count < maxDigits) {
        int32_t c = input->GetByte();
        int32_t digit = HexDigitValue(c);
        if (digit < 0 || digit >= base) {
            input->UngetByte(c);
            break;
        }
        // Eight hexadecimal digits just fill the 32 bits, the largest request made here. For octal
        // 101 the steps are 1, 8 and 65.
        result = result * uint32_t(base) + uint32_t(digit);
        (*count)++;
    }
    return result;
}

// The escape after a backslash; false at the end of input.
bool TokenStream::ReadEscape(Token& token)
{
    int32_t c = input->GetByte();
    int32_t count;
    switch (c) {
    case -1:
        return false;
    case 'a': token.AppendByte(7); return true;
    case 'b': token.AppendByte(8); return true;
    case 'f': token.AppendByte(12); return true;
    case 'n': token.AppendByte(10); return true;
    case 'r': token.AppendByte(13); return true;
    case 't': token.AppendByte(9); return true;
    case 'v': token.AppendByte(11); return true;
    case '\n':
    case '\r':
        CountLineEnd(c); // a backslash joins the lines
        return true;
    case 'x': {
        uint32_t byte = ReadDigits(input, 16, 2, &count);
        // Without a digit the x stands for itself; \x41 gives 4 * 16 + 1 = 65, the letter A.
        token.AppendByte(count ? char(byte) : 'x');
        return true;
    }
    case 'u':
    case 'U': {
        uint32_t codePoint = ReadDigits(input, 16, c == 'u' ? 4 : 8, &count);
        if (count == 0 || codePoint == 0) {
            token.AppendByte('\\');
            return true;
        }
        char bytes[8];
        int32_t length = Utf8Encode(int32_t(codePoint), bytes, bytes + sizeof bytes);
        token.AppendBytes(bytes, length);
        return true;
    }
    default:
        if (c >= '0' && c <= '7') {
            // The digit goes back so that ReadDigits counts it among its three.
            input->UngetByte(c);
            token.AppendByte(char(ReadDigits(input, 8, 3, &count)));
            return true;
        }
        // Other bytes stand for themselves, which is how a quote or a backslash gets into a
        // string.
        token.AppendByte(char(c));
        return true;
    }
}

// Reads on behind the opening quote, up to the same quote or the end of input; the other kind of
// quote is ordinary text.
void TokenStream::ReadQuoted(Token& token, int32_t quote)
{
    token.kind = quote == '"' ? kTokenString : kTokenSingleString;
    if (quote == '"') {
        int32_t second = input->GetByte();
        // Two double quotes are an empty string unless a third follows, which opens a long string.
        // Single quotes have no long form.
        if (second == '"') {
            int32_t third = input->GetByte();
            if (third == '"') {
                ReadLongString(token);
                return;
            }
            input->UngetByte(third);
            token.Terminate();
            return;
        }
        input->UngetByte(second);
    }
    for (;;) {
        // Noted before each byte, because the newline error is reported where the line breaks, not
        // where the string starts.
        int32_t column = input->byteCount;
        int32_t c = input->GetByte();
        if (c < 0 || c == quote)
            break;
        if (c == '\\') {
            if (!ReadEscape(token))
                break;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // Mode 3 lets a string run over lines and stores each line end as one line feed,
            // however the source writes it.
            if (mode == 3) {
                CountLineEnd(c);
                token.AppendByte('\n');
                continue;
            }
            // Has to come before CountLineEnd, which moves the counter to the next line.
            token.line = line;
            token.column = column;
            CountLineEnd(c);
            token.Terminate();
            SetError(token, kTokenNewlineInString);
            return;
        }
        token.AppendByte(char(c));
    }
    token.Terminate();
}

// Three double quotes open it and three close it; the bytes in between are
// taken as they are, each line end stored as one line feed.
void TokenStream::ReadLongString(Token& token)
{
    // Length of the current run of quotes, held back until it is known whether it closes the
    // string.
    int32_t quotes = 0;
    for (;;) {
        int32_t c = input->GetByte();
        if (c < 0)
            break;
        if (c == '"') {
            if (++quotes == 3)
                break;
            continue;
        }
        // The run was too short to close, so it is content: in a""b the two quotes are stored when
        // b arrives.
        for (; quotes > 0; quotes--)
            token.AppendByte('"');
        if (c == '\n' || c == '\r') {
            CountLineEnd(c);
            token.AppendByte('\n');
            continue;
        }
        token.AppendByte(char(c));
    }
    // At the end of input a run of one or two is still content; a run of three was the closing
    // mark and is not stored.
    for (; quotes > 0 && quotes < 3; quotes--)
        token.AppendByte('"');
    token.Terminate();
}

// Lets ReadQuoted handle escapes and the closing quote, then requires exactly one code point. The
// text keeps its UTF-8 bytes and value gets the number.
void TokenStream::ReadCharacterLiteral(Token& token)
{
    ReadQuoted(token, '\'');
    // Keeps the newline error and its position instead of replacing them.
    if (token.kind == kTokenError)
        return;
    const char* position = token.text;
    const char* end = token.text + token.textLength;
    int32_t codePoint = Utf8Decode(&position, end);
    // Bytes left behind the first code point mean that the quotes hold more than one character.
    if (token.textLength == 0 || codePoint < 0 || position != end) {
        SetError(token, kTokenInvalidCharacterLiteral);
        return;
    }
    token.kind = kTokenCharacter;
    token.value = uint64_t(codePoint);
    token.suffix = 0;
}

// Operator kinds grouped by their first byte, so a lookup compares only the
// few operators that can match instead of the whole table.
struct OperatorIndex {
    // A kind is stored in a signed byte, so kTokenLastOperator must not exceed 127.
    int8_t kinds[256][16]; // at most six operators share a first byte today
    int8_t counts[256];
};

static OperatorIndex BuildOperatorIndex()
{
    OperatorIndex index = {};
    for (int32_t k = kTokenDot; k <= kTokenLastOperator; k++) {
        const char* text = GetOperatorText(k);
        if (!text || !text[0])
            continue;
        uint8_t first = uint8_t(text[0]);
        if (index.counts[first] < 16)
            index.kinds[first][index.counts[first]++] = int8_t(k);
    }
    return index;
}

// Kind of an operator text, -1 when it is none; *isPrefix tells whether a
// longer operator starts with it.
static int32_t MatchOperator(const char* text, int32_t length, bool* isPrefix)
{
    // Built on the first call and kept for all streams.
    static const OperatorIndex index = BuildOperatorIndex();
    int32_t kind = -1;
    *isPrefix = false;
    uint8_t first = uint8_t(text[0]);
    for (int32_t i = 0; i < index.counts[first]; i++) {
        int32_t k = index.kinds[first][i];
        const char* candidate = GetOperatorText(k);
        // An operator shorter than the text differs at its terminating zero, so the access to
        // candidate[length] below stays inside the string.
        if (std::strncmp(candidate, text, size_t(length)) != 0)
            continue;
        if (candidate[length] == 0)
            kind = k;
        else
            *isPrefix = true;
    }
    return kind;
}

// The longest operator that the next bytes make, read greedily: each byte
// that continues an operator text is taken, and bytes behind the longest
// complete operator go back.
void TokenStream::ReadOperator(Token& token, int32_t first)
{
    char text[5] = {char(first)};
    int32_t length = 1;
    bool isPrefix;
    int32_t best = MatchOperator(text, 1, &isPrefix);
    int32_t bestLength = 1;
    while (isPrefix && length < 4) {
        int32_t c = input->GetByte();
        // A zero byte must not reach MatchOperator: strncmp stops at it, so a shorter operator
        // would seem to match and be read past its end.
        if (c <= 0) {
            input->UngetByte(c);
            break;
        }
        text[length] = char(c);
        bool longer;
        int32_t kind = MatchOperator(text, length + 1, &longer);
        if (kind < 0 && !longer) {
            input->UngetByte(c);
            break;
        }
        length++;
        isPrefix = longer;
        if (kind >= 0) {
            best = kind;
            bestLength = length;
        }
    }
    // Bytes taken in the hope of a longer operator go back last first, so the stream yields them
    // in their old order. With length 3 and bestLength 1, text[2] goes back, then text[1].
    while (length > bestLength)
        input->UngetByte(uint8_t(text[--length]));
    token.kind = best;
    token.SetText(text, bestLength);
}

// Up to the line end, which is read next; a backslash right before the line
// end carries the comment on.
void TokenStream::SkipLineComment()
{
    int32_t previous = 0;
    for (;;) {
        int32_t c = input->GetByte();
        if (c < 0)
            return;
        if (c == '\n' || c == '\r') {
            if (previous != '\\') {
                input->UngetByte(c);
                return;
            }
            CountLineEnd(c);
            // Forgets the backslash, so an empty line right after it ends the comment.
            previous = 0;
            continue;
        }
        previous = c;
    }
}

void TokenStream::SkipBlockComment()
{
    int32_t previous = 0;
    for (;;) {
        int32_t c = input->GetByte();
        if (c < 0)
            return;
        if (c == '/' && previous == '*')
            return;
        if (c == '\n' || c == '\r') {
            CountLineEnd(c);
            // A star at the end of a line and a slash at the start of the next do not close the
            // comment.
            previous = 0;
            continue;
        }
        previous = c;
    }
}

// Takes the raw rest of the line as one identifier token, even when it is empty. It reads from the
// stream directly, so a token still pending from a peek is not part of the result.
int32_t TokenStream::ReadRestOfLine(Token& token, int32_t flags)
{
    token.Reset();
    token.line = line;
    token.file = sourceName;
    token.kind = kTokenIdentifier;
    if (!input) {
        token.Terminate();
        return token.kind;
    }
    token.column = input->byteCount;
    for (;;) {
        int32_t c = input->GetByte();
        if (c < 0)
            break;
        // The stopping byte stays in the stream: ReadToken then counts the line end, or skips the
        // comment that # opens in mode 5.
        if (c == '\n' || c == '\r' || (mode == 5 && c == '#' && !(flags & kRestOfLineKeepHash))) {
            input->UngetByte(c);
            break;
        }
        if (c == ' ' || c == '\t' || c == '\v') {
            // The flag drops blanks inside the text too: "a b" becomes "ab".
            if (!(flags & kRestOfLineDropBlanks))
                token.AppendByte(char(c));
            continue;
        }
        if (c < 32) {
            token.Terminate();
            SetError(token, kTokenInvalidCharacter);
            return token.kind;
        }
        token.AppendByte(char(c));
    }
    token.Terminate();
    return token.kind;
}

void TokenStream::SkipSpaces()
{
    if (!input)
        return;
    for (;;) {
        int32_t c = input->GetByte();
        if (c < 0)
            return;
        // Takes every byte from 1 to 32, more than the blanks ReadToken accepts, and leaves a zero
        // byte in the stream.
        if (c < 1 || c > 32) {
            input->UngetByte(c);
            return;
        }
        if (c == '\n' || c == '\r')
            CountLineEnd(c);
    }
}

// Writes a token back as source text. False means that its kind has no operator text and nothing
// was added.
bool TokenStream::AppendTokenText(const Token& token, StringBuilder& builder)
{
    switch (token.kind) {
    case kTokenInteger:
        // Written from value in decimal, so 0x10 comes out as 16 and a suffix is lost.
        builder.AppendFormat("%llu", static_cast<unsigned long long>(token.value));
        return true;
    case kTokenFloat:
        // %lg keeps six significant digits: 0.1234567 comes out as 0.123457.
        builder.AppendFormat("%lg", token.FloatValue());
        return true;
    case kTokenIdentifier:
        builder.AppendView(token.text, token.textLength);
        return true;
    case kTokenDotDot:
        // The blanks keep the dots apart from numbers beside them: 1, .. and 5 give "1 .. 5".
        builder.Append(" .. ");
        return true;
    case kTokenEllipsis:
        builder.Append(" ... ");
        return true;
    default:
        break;
    }
    // Keywords are written with the spelling kept in their text.
    if (token.kind > kTokenLastOperator) {
        builder.AppendView(token.text, token.textLength);
        return true;
    }
    const char* text = GetOperatorText(token.kind);
    if (!text)
        return false;
    builder.Append(text);
    return true;
}

// TokenStream: the one tokenizer of the system. It reads bytes from a Stream
// and hands out Token records with one token of lookahead, tracking the line
// and the column for messages. The mode chosen at construction selects the
// keyword table and a few lexical rules:
//   1, 2  Orlim script sources (mode 1: "#" is a token and float literals
//         default to single precision; both read type suffixes)
//   4     data files: configuration, GUI skin, definitions, property values
//   5     Wavefront OBJ ("#" starts a comment, "/" never does)
//   6     short texts and Quake-family map files
//   0, 3  no keywords; mode 3 allows line ends inside quoted strings
// Errors never stop the stream: they come back as tokens of kind -2 with a
// static message, and reading goes on after the offending bytes. The column
// is the input stream's byte counter, which the tokenizer sets to 1 at the
// start and after every line end. A stream belongs to one thread at a time.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Lex/Keywords.h"
#include "Core/Text/String.h"

#include <cstdint>

class Stream;
class StringBuilder;

// Token kinds. The numbers are fixed; kinds above 66 are keywords.
enum TokenKind : int32_t {
    kTokenNone = -1,
    kTokenError = -2,
    kTokenEnd = 0,
    kTokenCharacter = 1,
    kTokenInteger = 2,
    kTokenFloat = 3,
    kTokenIdentifier = 4,
    kTokenString = 5,
    kTokenSingleString = 6,
    kTokenDot = 7,
    kTokenDotDot = 8,
    kTokenDotStar = 9,
    kTokenEllipsis = 10,
    kTokenColon = 11,
    kTokenScope = 12,
    kTokenSemicolon = 13,
    kTokenOpenBrace = 14,
    kTokenCloseBrace = 15,
    kTokenOpenBracket = 16,
    kTokenCloseBracket = 17,
    kTokenOpenParen = 18,
    kTokenCloseParen = 19,
    kTokenReserved = 20,
    kTokenComma = 21,
    kTokenPlus = 22,
    kTokenMinus = 25,
    kTokenAndAnd = 44,
    kTokenOrOr = 47,
    kTokenHash = 64,
    kTokenLastOperator = 66,
    kTokenKeywordIf = 77,
    kTokenKeywordMacro = 159,
    kTokenKeywordYes = 175,
    kTokenKeywordNo = 176,
};

// Messages of the tokenizer itself; numbers have their own (NumberLexer.h).
extern const char* const kTokenInvalidCharacter;        // "invalid character"
extern const char* const kTokenInvalidCharacterLiteral; // "invalid character literal"
extern const char* const kTokenNewlineInString;         // "newline in string constant"

// Flags of TokenStream::ReadRestOfLine.
enum RestOfLineFlags : int32_t {
    kRestOfLineKeepHash = 1,   // in mode 5, "#" does not end the text
    kRestOfLineDropBlanks = 2, // spaces, tabs and vertical tabs are left out
};

// One token; a value that copies its text into its own buffer. The text
// lives in 256 inline bytes and goes to the heap only when longer.
struct Token {
    int32_t column; // 1-based, of the first byte
    int32_t line;   // 1-based
    String file;
    int32_t kind;
    int32_t textLength;
    const char* text;  // zero-terminated; a static "" while empty
    const char* error; // static message or null
    uint64_t value;    // integer value, bits of a double, or code point
    // Script modes: integers 0 none, 1 u, 2 l, 3 ul; floats 4 single, 8 double.
    int32_t suffix;
    int32_t marker; // bits used by the macro-expanding stream
    StackArray<char, 256> buffer;

    Token() { Reset(); }
    Token(const Token& other) { Assign(other); }
    Token& operator=(const Token& other)
    {
        Assign(other);
        return *this;
    }

    // Empty text, kind -1, column and line 0, no file.
    void Reset();
    void Assign(const Token& other);
    // Appending leaves the text pointer behind until Terminate.
    void AppendByte(char c) { buffer.Add(c); }
    void AppendBytes(const char* bytes, int32_t length) { buffer.Append(bytes, length); }
    void ClearText() { buffer.count = 0; }
    void Terminate();
    void SetText(const char* bytes, int32_t length);

    // A double-quoted string token (kind 5) with the given text.
    void FromString(const char* bytes, int32_t length);
    // An integer token (kind 2) with the given value.
    void FromInteger(uint64_t integer);
    // Kinds above 66 become identifiers; the text stays.
    void KeywordToIdentifier();
    // Kinds 5, 6 and above 66 become identifiers.
    void WordToIdentifier();

    double FloatValue() const;
    bool TextEquals(const char* other) const;
};

struct TokenPosition {
    int32_t column;
    int32_t line;
    String file;
};

class TokenStream {
public:
    explicit TokenStream(int32_t mode);

    // Binds the input (not owned), names the source and starts at line 1.
    bool SetSource(Stream* stream, const String& name);
    void DetachSource() { input = nullptr; }

    // The next token, kept as pending (unless raw); returns its kind.
    int32_t PeekToken(Token& token);
    // The next token, consumed; returns its kind.
    int32_t GetToken(Token& token);
    // Drops the pending token (after a peek that the caller accepts).
    void SkipToken() { pending.kind = kTokenNone; }
    // Raw text up to the line end as an identifier token (kind 4), or an
    // error token at a control byte; never pending. Returns the kind.
    int32_t ReadRestOfLine(Token& token, int32_t flags);
    // Drops bytes 1 to 32 and puts the next one back, counting the line ends
    // it passes so that the next token reports its own line.
    void SkipSpaces();

    TokenPosition GetPosition() const;
    // Moves the line counter (and, for a non-empty name, the source name) so
    // that the next token, or the pending one, is on the given line.
    void SetPosition(int32_t newLine, const String& name);

    // Tokens that are read are not held as pending (macro-expanding stream).
    void SetRaw(bool on) { raw = on; }
    int32_t GetMode() const { return mode; }
    const char* GetLastError() const { return lastError; }

    // Appends the text that spells the token back: integers in decimal,
    // floats with "%lg", words and operators by their text (".." and "..."
    // with a space on both sides). False, appending nothing, for the end,
    // errors, character literals, strings and kind 20.
    static bool AppendTokenText(const Token& token, StringBuilder& builder);

private:
    void ReadToken(Token& token);
    bool ReadWord(Token& token, int32_t first);
    void ReadNumber(Token& token, int32_t first);
    void ReadSuffix(Token& token);
    void ReadQuoted(Token& token, int32_t quote);
    void ReadLongString(Token& token);
    bool ReadEscape(Token& token);
    void ReadCharacterLiteral(Token& token);
    void ReadOperator(Token& token, int32_t first);
    void SkipLineComment();
    void SkipBlockComment();
    // After a line end byte: eats the line feed of a CR LF pair, counts the
    // line and restarts the column.
    void CountLineEnd(int32_t c);
    void SetError(Token& token, const char* message);
    int32_t FindKeyword(const char* text, int32_t length) const;

    const char* lastError;
    int32_t column; // set to 1 by SetSource; token columns come from the byte counter
    int32_t line;
    String sourceName;
    Stream* input;
    Token pending;
    int32_t mode;
    Array<KeywordEntry> keywords; // sorted by byte-wise comparison
    int32_t shortestKeyword;
    bool scriptMode;
    bool singlePrecision;
    bool raw;
};

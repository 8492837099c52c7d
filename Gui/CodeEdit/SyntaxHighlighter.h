// The code editor's scanners. A SyntaxHighlighter reads a document one byte
// at a time and says, for each run of bytes, which syntax class it belongs to
// (SyntaxClass in SyntaxTheme.h). Its state at a line's end is stored on the
// line (HighlighterState), so any line can be scanned from its predecessor's
// state alone (CodeLineHighlight.h drives the per-line protocol).
//
// PlainHighlighter makes every line one default segment. CodeHighlighter is
// the configurable code scanner (Orlim settings by default); the language
// subclasses (CodeLanguages.h) change its options and keyword lists.
// Reference-counted: the document and whoever installs it share it. Main
// thread only. Scanning allocates nothing per byte: words up to 64 bytes stay
// in the inline token buffer.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

// What carries from the end of one line to the start of the next.
struct HighlighterState {
    String delimiter;        // closing text a raw or triple-quoted string waits for
    uint16_t state = 0;      // scanner state, 0 to 50
    uint16_t scopeFlags = 0; // kScope* bits
    int32_t braceDepth = 0;
    int32_t counter = 0;         // delimiter bytes matched, quote count, comment length
    int32_t commentNesting = 0;  // open nested block comments beyond the first
    int32_t classInProgress = 0; // class of the token still open at the line's end
};

enum ScopeFlags : uint16_t {
    kScopeAfterParen = 0x01,  // the last punctuation was ")"
    kScopeDeclName = 0x02,    // the next identifier is a declared name
    kScopeInitList = 0x04,    // inside a constructor initializer list
    kScopeGlobalFunc = 0x08,  // the last identifier was a global function name
    kScopeEnum = 0x10,        // an "enum" word was seen
    kScopeDirective = 0x20,   // the line is a preprocessor directive
    kScopeInclude = 0x40,     // the directive is "include"
    kScopeMarkupTag = 0x80,   // inside a markup tag
};

class SyntaxHighlighter : public RefCounted {
public:
    // Continues from a stored line state (the code scanner also empties its
    // token buffer).
    virtual void SetState(const HighlighterState& state) = 0;
    // Consumes byte c with the next two bytes of the line as look-ahead (0
    // past the end); returns the class of the bytes before c when a token
    // ended there, else kSyntaxNoToken.
    virtual int32_t ScanChar(uint8_t c, uint8_t next, uint8_t after) = 0;
    // Told every punctuation byte: keeps the brace depth and scope flags.
    virtual void TrackScope(uint8_t c) = 0;

    virtual void GetState(HighlighterState& state) const = 0;
};

class PlainHighlighter : public SyntaxHighlighter {
public:
    void SetState(const HighlighterState& state) override;
    int32_t ScanChar(uint8_t c, uint8_t next, uint8_t after) override;
    void TrackScope(uint8_t c) override;
    void GetState(HighlighterState& state) const override;

protected:
    HighlighterState line;
};

// Option bytes of the code scanner (1 = on).
struct CodeScanOptions {
    uint8_t slashComments = 1;
    uint8_t directives = 1;
    uint8_t semicolonComments = 0;
    uint8_t nestedComments = 0;
    uint8_t directiveKeywords = 1;
    uint8_t rawStrings = 0;
    uint8_t tripleQuotes = 1;
    uint8_t dashComments = 0;
    uint8_t lifetimes = 0;
    uint8_t verbatimStrings = 0;
    uint8_t backtickStrings = 0;
    uint8_t markup = 0;
    uint8_t braceComments = 0;
    uint8_t assembly = 0;
};

class CodeHighlighter : public PlainHighlighter {
public:
    static constexpr int32_t kListCount = 5;
    // Raw-string and "r#" delimiters longer than this end the string as invalid.
    static constexpr int32_t kMaxDelimiterLength = 256;

    // Orlim settings: options above, apostrophe digit separator, Orlim lists.
    CodeHighlighter();

    void SetState(const HighlighterState& state) override;
    int32_t ScanChar(uint8_t c, uint8_t next, uint8_t after) override;
    void TrackScope(uint8_t c) override;

    // Empties all lists, then copies each null-terminated word list (a null
    // list stays empty) and sorts it by bytes.
    void SetKeywords(const char* const* list1, const char* const* list2, const char* const* list3,
                     const char* const* list4, const char* const* list5);
    // Lists 1, 2, 3 and 5 from the Orlim words (list 1: the tokenizer's
    // script keyword table in the selected numbering); list 4 stays empty.
    void InitOrlimKeywords();

    const Array<String>& GetKeywordList(int32_t index) const { return lists[index]; }

protected:
    CodeScanOptions options;
    int32_t digitSeparator; // -1 for none

private:
    int32_t Step(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepStart(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepStartSpecial(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepStartWord(uint8_t c);
    int32_t StepComment(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepLiteral(uint8_t c, uint8_t next);
    int32_t StepNumber(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepDelimited(uint8_t c, uint8_t next, uint8_t after);
    int32_t StepDigits(uint8_t c, uint8_t next, uint8_t after, uint16_t endState);
    int32_t EndWord(uint8_t c, uint8_t next);
    void LookUpWord();
    void ApplyFunctionRule(uint8_t c, uint8_t next);
    int32_t StartToken(int32_t syntaxClass, uint16_t state);
    int32_t Punctuation(uint8_t c);
    int32_t Invalid();
    int32_t Reexamine(uint16_t state);
    int32_t AppendDelimiterByte(uint8_t c);
    bool IsSeparatorBefore(uint8_t c, uint8_t next, bool (*digit)(uint8_t)) const;
    bool InList(int32_t list) const;

    Array<String> lists[kListCount];
    StackArray<char, 64> token; // the word being scanned
};

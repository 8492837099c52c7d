// Regex: the system's own regular-expression engine. The find-and-replace
// dialog and the code editor compile the user's search pattern once and run
// it line by line, saying whether each text they pass begins a line.
//
// A compiled expression is a graph of states whose edges carry code-point
// ranges; matching is a backtracking walk over it (RegexMatch.cpp), parsing
// and building are in RegexCompile.cpp. Patterns and subjects are UTF-8;
// classes, properties and case folding cover ASCII only. Two limits stop a
// pattern that explodes at one start position ("stack overflow",
// "catastrophic backtracking"); the search then goes on at the next one. A
// third bounds the work of a whole search: reaching it stops the search
// ("catastrophic backtracking") with the matches found so far. The caller
// reads the message with TakeError.
//
// Not thread-safe: matching writes into the expression (entry positions,
// capture slots, the stack). One thread per Regex.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// Pattern flags, given to Regex::Compile as letters and changeable inside
// the pattern with (?letters) and (?letters:...).
enum RegexFlag : uint16_t {
    RegexGlobal = 0x01,        // g: collect every match, not only the first
    RegexIgnoreCase = 0x02,    // i: ASCII letters match their other case
    RegexMultiLine = 0x04,     // m: ^ and $ also match at line breaks
    RegexDotAll = 0x08,        // s: . also matches CR and LF
    RegexExtended = 0x10,      // x: blanks ignored, # comments to the end of the line
    RegexUnicodeSpace = 0x20,  // u: \s also covers the Unicode spaces
};

// Inclusive code-point range. A low value below 0 is a special test, see
// RegexTest; capture-reset runs use the same record for group numbers.
struct RegexRange {
    int32_t low;
    int32_t high;

    bool operator==(const RegexRange& other) const { return low == other.low && high == other.high; }
};

// Range low values that stand for tests instead of code points.
enum RegexTest : int32_t {
    RegexTestLineEnd = -2,      // $
    RegexTestTextEnd = -3,      // \z
    RegexTestFinalEnd = -4,     // \Z
    RegexTestLineStart = -5,    // ^
    RegexTestTextStart = -6,    // \A
    RegexTestWordBoundary = -9, // \b
    RegexTestNotBoundary = -10, // \B
    RegexTestLineBreak = -11,   // \R
    RegexTestBackRef = -12,     // -(12 + n): back-reference to group n
};

// An edge without ranges is an empty move.
struct RegexEdge {
    int32_t firstRange;
    int32_t rangeCount;
    int32_t target;
};

enum RegexStateKind : uint8_t {
    RegexKindAccept = 1,
    RegexKindKeep = 2,        // start of a lookahead, atomic group or possessive repetition
    RegexKindLookahead = 4,   // ends a positive lookahead
    RegexKindNegative = 8,    // ends a negative lookahead
};

struct RegexState {
    int32_t firstEdge;
    int32_t edgeCount;    // -1 marks a removed state while compiling
    int32_t capture;      // -n opens group n, +n closes it, 0 none
    int32_t link;         // for the end of a lookahead, atomic group or possessive repetition: its start state
    uint16_t flags;       // pattern flags in force where the state was made
    uint8_t kind;         // RegexStateKind bits
    uint8_t mark;         // scratch
    int32_t lastEntered;  // position at which the state was last entered, -1 none
    int32_t firstReset;   // capture-reset runs: group-number ranges in the range list
    int32_t resetCount;
};

struct RegexCaptureSlot {
    int32_t start;
    int32_t end;          // -1: the group took no part
    int32_t openState;
    int32_t tentativeStart;
    int32_t tentativeOpenState;
};

struct RegexNamedGroup {
    int32_t nameOffset;   // into the pattern copy
    int32_t nameLength;
    int32_t group;
};

// One backtracking entry: the positions first, first + stride, ..., last of
// one state. captureLog is the length of the capture log when it was pushed:
// backtracking to it undoes every capture change made since.
struct RegexStackEntry {
    int32_t state;
    int32_t first;
    int32_t last;
    int32_t stride;
    int32_t captureLog;
};

struct RegexMatch {
    int32_t firstCapture;  // index into RegexMatches::captures
    int32_t captureCount;  // group count + 1; capture 0 is the whole match
};

// Byte offsets into the subject; end -1 when the group took no part.
struct RegexSpan {
    int32_t start;
    int32_t end;
};

struct RegexMatches {
    Array<RegexMatch> matches;
    Array<RegexSpan> captures;
};

class Regex {
public:
    // Both limits hold per start position.
    static constexpr int32_t kMaxStackEntries = 100000;
    static constexpr int32_t kMaxDeadEnds = 100000;
    // The work of one Match call over all its start positions, counted in
    // states entered: kSearchStepsPerByte for each byte of the text, and at
    // least kMinSearchSteps (around a tenth of a second of matching).
    // Ordinary searches over code take under 20 steps per byte. A start
    // position given up at the dead-end limit has taken some 300000, so a
    // short text can give up a dozen and still be searched to its end. A
    // search whose work grows with the square of the text, such as ".*x"
    // over a line without an x, reaches the bound from about 2.5 KB on.
    static constexpr int64_t kSearchStepsPerByte = 1000;
    static constexpr int64_t kMinSearchSteps = 10000000;
    static constexpr int32_t kMaxNesting = 512;
    // Counted repetitions copy their atom; this bounds what a pattern can build.
    static constexpr int32_t kMaxStates = 50000;
    static constexpr int32_t kMaxEdges = 200000;

    Regex();

    // Parses the pattern with the flags given as letters (g i m s x u; other
    // letters are ignored). On failure the expression is empty and the error
    // text says why; after a success no message is left.
    bool Compile(StringView pattern, const char* flags);
    // Runs the expression over the text. Without the global flag the first
    // match is collected; with it every match. False for an empty
    // expression or when nothing matched. A start position that reaches
    // one of the per-position limits is given up and the error text set.
    // When the search's step bound is reached the error text is set and the
    // search ends: the matches collected before stay in the result, and the
    // return value says whether there was any.
    bool Match(StringView text, RegexMatches& out, bool textBeginsLine);
    // The error text (one of the fixed messages) or null; it is cleared.
    const char* TakeError();
    void Reset();

    bool IsEmpty() const { return states.Count() == 0; }
    int32_t GroupCount() const { return groupCount; }
    // The number of the group with that name, or -1.
    int32_t FindNamedGroup(StringView name) const;

    // The compiled form, for tests and diagnostics.
    const Array<RegexState>& States() const { return states; }
    const Array<RegexEdge>& Edges() const { return edges; }
    const Array<RegexRange>& Ranges() const { return ranges; }

private:
    friend struct RegexCompiler;

    struct CaptureChange {
        int32_t group;
        RegexCaptureSlot old;
    };

    // MatchAt's result when the search's step bound is reached.
    static constexpr int32_t kSearchStopped = -2;

    void SetError(const char* message);
    int32_t MatchAt(const char* text, int32_t length, int32_t start);
    void EnterState(int32_t state, int32_t position);
    bool PushEntry(int32_t from, int32_t target, int32_t position);
    int32_t TestRange(const RegexRange& range, const char* text, int32_t length, int32_t position, int32_t stateFlags) const;
    void ChangeCapture(int32_t group, const RegexCaptureSlot& slot);
    void UndoCaptures(int32_t logLength);
    void ComputeFirstBytes();
    void ComputeStartAnchor();
    void ComputeLoopSlots();

    Array<RegexRange> ranges;
    Array<RegexEdge> edges;
    Array<RegexState> states;
    Array<RegexCaptureSlot> captures;
    Array<RegexNamedGroup> namedGroups;
    String pattern;
    const char* error;
    int32_t groupCount;
    uint16_t compileFlags;
    uint16_t parseFlags;
    Array<RegexStackEntry> stack;
    int32_t lineStart;

    // Matching scratch: which start position each state's lastEntered
    // belongs to, and the capture changes that backtracking undoes.
    Array<int32_t> enteredAttempt;
    Array<CaptureChange> captureLog;
    int32_t attempt;
    int64_t stepsLeft;

    // Per state: 0, or for the first state of a loop whose body can match
    // without consuming, a slot in captures past the groups. Its start holds
    // where the current path last entered the state (-1 not yet), undone by
    // backtracking like a capture: a loop back to that same position is an
    // iteration that consumed nothing, and the loop ends.
    Array<int32_t> loopSlots;

    // Bytes a match can start with, when the first state's moves (through
    // empty moves and zero-width tests) must consume one of a known set:
    // start positions at other bytes are skipped without an attempt.
    bool hasFirstBytes;
    uint8_t firstBytes[32];

    // Every path from the first state passes a test that holds only at the
    // line-start position ("^" without multi-line, "\A") before it consumes
    // or accepts: no other start position can match, and none is tried.
    bool anchoredAtLineStart;
};

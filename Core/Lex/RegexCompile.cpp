// Regex compilation: the pattern is parsed one code point at a time into a
// graph of states. Each parse level starts with a state of its own (the
// tail); every atom is built as a run of consecutive new states, attached
// behind the tail and becomes the new tail. Counted repetitions copy their
// atom. Afterwards the graph is simplified (states with one empty edge are
// bypassed, unreachable ones dropped), its edges laid out state by state,
// and for every group the states its opening states cannot reach are
// recorded: entering them unsets the group.
//
// While building, each state keeps its edges in a linked list so that edges
// can be appended and put in front; the final lists are contiguous.
#include "Core/Lex/NumberLexer.h"
#include "Core/Lex/Regex.h"

#include "Core/Containers/Sort.h"
#include "Core/Text/Utf8.h"

#include <cstring>

namespace {

const char* const kErrNesting = "expression nesting too deep";
const char* const kErrTooLarge = "expression too large";
const char* const kErrUnexpected = "unexpected symbol";
const char* const kErrParen = "expected `)`";
const char* const kErrModifier = "invalid group modifier";

const int32_t kMaxCodePoint = 0x7FFFFFFF;
// A literal above the code-point range: stored as a range no code point is in.
const RegexRange kNeverRange = {1, 0};

// Sets as (low, high) pairs ending in -1.
const int32_t kSetDigit[] = {'0', '9', -1};
const int32_t kSetWord[] = {'0', '9', 'A', 'Z', '_', '_', 'a', 'z', -1};
const int32_t kSetSpace[] = {9, 13, 32, 32, -1};
const int32_t kSetUnicodeSpace[] = {0xA0, 0xA0, 0x1680, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                                    0x202F, 0x202F, 0x205F, 0x205F, 0x3000, 0x3000, 0xFEFF, 0xFEFF, -1};
const int32_t kSetLineBreak[] = {10, 10, 13, 13, -1};
const int32_t kSetAlpha[] = {'A', 'Z', 'a', 'z', -1};
const int32_t kSetAlnum[] = {'0', '9', 'A', 'Z', 'a', 'z', -1};
const int32_t kSetXDigit[] = {'0', '9', 'A', 'F', 'a', 'f', -1};
const int32_t kSetUpper[] = {'A', 'Z', -1};
const int32_t kSetLower[] = {'a', 'z', -1};
const int32_t kSetBlank[] = {9, 9, 32, 32, -1};
const int32_t kSetAscii[] = {0, 127, -1};
const int32_t kSetControl[] = {0, 31, 127, 127, -1};
const int32_t kSetPrint[] = {32, 126, -1};
const int32_t kSetPunct[] = {33, 47, 58, 64, 91, 96, 123, 126, -1};
const int32_t kSetGraph[] = {33, 126, -1};
const int32_t kSetSpaceChar[] = {32, 32, -1};
const int32_t kSetPunctAll[] = {'!', '#', '%', '*', ',', '/', ':', ';', '?', '@', '[', ']', '_', '_', '{', '{', '}', '}', -1};
const int32_t kSetPunctOther[] = {'!', '#', '%', '\'', '*', '*', ',', ',', '.', '/', ':', ';', '?', '@', '\\', '\\', -1};
const int32_t kSetOpen[] = {'(', '(', '[', '[', '{', '{', -1};
const int32_t kSetClose[] = {')', ')', ']', ']', '}', '}', -1};
const int32_t kSetDash[] = {'-', '-', -1};
const int32_t kSetUnderscore[] = {'_', '_', -1};
const int32_t kSetSymbol[] = {'$', '$', '+', '+', '<', '>', '^', '^', '`', '`', '|', '|', '~', '~', -1};
const int32_t kSetCurrency[] = {'$', '$', -1};
const int32_t kSetMath[] = {'+', '+', '<', '>', '|', '|', '~', '~', -1};
const int32_t kSetModifier[] = {'^', '^', '`', '`', -1};
const int32_t kSetCommon[] = {0, 0x40, 0x5B, 0x60, 0x7B, 0x7F, -1};

struct NamedSet {
    const char* name;
    const int32_t* pairs;
};

// "space" and "word" are resolved by the caller (flag u widens \s).
const NamedSet kPosixClasses[] = {
    {"alpha", kSetAlpha}, {"alnum", kSetAlnum}, {"digit", kSetDigit}, {"xdigit", kSetXDigit},
    {"upper", kSetUpper}, {"lower", kSetLower}, {"blank", kSetBlank}, {"space", nullptr},
    {"ascii", kSetAscii}, {"word", kSetWord}, {"cntrl", kSetControl}, {"print", kSetPrint},
    {"punct", kSetPunct}, {"graph", kSetGraph},
};

const NamedSet kProperties[] = {
    {"C", kSetControl}, {"Cc", kSetControl}, {"Z", kSetSpaceChar}, {"Zs", kSetSpaceChar},
    {"P", kSetPunctAll}, {"Po", kSetPunctOther}, {"Ps", kSetOpen}, {"Pe", kSetClose},
    {"Pd", kSetDash}, {"Pc", kSetUnderscore}, {"S", kSetSymbol}, {"Sc", kSetCurrency},
    {"Sm", kSetMath}, {"Sk", kSetModifier}, {"N", kSetDigit}, {"Nd", kSetDigit},
    {"L", kSetAlpha}, {"Lu", kSetUpper}, {"Ll", kSetLower}, {"Common", kSetCommon},
    {"Latin", kSetAlpha},
};

bool IsDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool IsOctal(int32_t c) { return c >= '0' && c <= '7'; }
bool IsWordChar(int32_t c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool RangeLess(const RegexRange& a, const RegexRange& b)
{
    return a.low < b.low || (a.low == b.low && a.high < b.high);
}

void AddPairs(Array<RegexRange>& set, const int32_t* pairs)
{
    for (; *pairs >= 0; pairs += 2)
        set.Add(RegexRange{pairs[0], pairs[1]});
}

// Adds the other case of every ASCII letter in the set.
void FoldCase(Array<RegexRange>& set)
{
    int32_t count = set.Count();
    for (int32_t i = 0; i < count; i++) {
        RegexRange r = set[i];
        for (int32_t from = 'A'; from <= 'a'; from += 'a' - 'A') {
            int32_t low = r.low > from ? r.low : from;
            int32_t high = r.high < from + 25 ? r.high : from + 25;
            int32_t shift = from == 'A' ? 32 : -32;
            if (low <= high)
                set.Add(RegexRange{low + shift, high + shift});
        }
    }
}

// Sorts, merges overlapping and adjacent ranges and, for a complemented set,
// keeps the gaps instead. Under case folding a complemented set first takes
// in the other case of its letters, so that [^a] matches neither a nor A.
void NormalizeSet(Array<RegexRange>& set, bool complement, bool foldCase)
{
    if (complement && foldCase)
        FoldCase(set);
    // Ranges below 8 are sorted by insertion alone.
    Sort<7>(set.Data(), 0, set.Count() - 1, RangeLess);
    int32_t kept = 0;
    for (int32_t i = 0; i < set.Count(); i++) {
        RegexRange r = set[i];
        if (kept > 0 && int64_t(r.low) <= int64_t(set[kept - 1].high) + 1) {
            if (r.high > set[kept - 1].high)
                set[kept - 1].high = r.high;
        } else {
            set[kept++] = r;
        }
    }
    set.Resize(kept);
    if (complement) {
        StackArray<RegexRange, 16> gaps;
        int64_t next = 0;
        for (const RegexRange& r : set) {
            if (r.low > next)
                gaps.Add(RegexRange{int32_t(next), r.low - 1});
            next = int64_t(r.high) + 1;
        }
        if (next <= kMaxCodePoint)
            gaps.Add(RegexRange{int32_t(next), kMaxCodePoint});
        set = static_cast<Array<RegexRange>&&>(gaps);
    }
    if (set.Count() == 0)
        set.Add(kNeverRange);
}

struct BuildEdge {
    int32_t firstRange;
    int32_t rangeCount;
    int32_t target;
    int32_t next;
};

struct BuildState {
    int32_t firstEdge; // linked through BuildEdge::next, -1 none
    int32_t lastEdge;
    int32_t edgeCount;
    int32_t capture;
    int32_t link;
    uint16_t flags;
    uint8_t kind;
    bool removed;
};

// States first..last, made one after another.
struct Fragment {
    int32_t first;
    int32_t last;
};

struct Repetition {
    int32_t min;
    int32_t max; // -1 unbounded
    bool lazy;
    bool possessive;
};

// What an escape stands for.
enum EscapeKind { EscapeChar, EscapeSet, EscapeTest };

struct Escape {
    EscapeKind kind;
    int64_t value; // the code point, or the test's range value
    StackArray<RegexRange, 16> set;
};

} // namespace

struct RegexCompiler {
    Regex& rx;
    const char* begin;
    const char* at;
    const char* end;
    // Small patterns build without touching the heap.
    StackArray<BuildState, 64> states;
    StackArray<BuildEdge, 128> edges;
    // Interning of range runs: open addressing over (first, count) pairs.
    StackArray<int32_t, 64> runSlots;
    int32_t runCount = 0;
    int32_t groupsOpened = 0;
    bool failed = false;

    explicit RegexCompiler(Regex& regex) : rx(regex)
    {
        begin = rx.pattern.CStr();
        at = begin;
        end = begin + rx.pattern.Length();
    }

    bool Fail(const char* message)
    {
        if (message)
            rx.SetError(message);
        failed = true;
        return false;
    }

    // Reading the pattern.
    bool AtEnd() const { return at >= end; }
    int32_t Peek() const
    {
        const char* p = at;
        return p < end ? Utf8Decode(&p, end) : -1;
    }
    int32_t PeekAt(int32_t bytes) const { return at + bytes < end ? uint8_t(at[bytes]) : -1; }
    int32_t Next()
    {
        if (at >= end)
            return -1;
        const char* p = at;
        int32_t c = Utf8Decode(&p, end);
        at = p > at ? p : at + 1;
        return c;
    }
    bool Accept(char c)
    {
        if (at < end && *at == c) {
            at++;
            return true;
        }
        return false;
    }

    // Building.
    int32_t NewState()
    {
        if (states.Count() >= Regex::kMaxStates) {
            Fail(kErrTooLarge);
            return 0;
        }
        return states.Add(BuildState{-1, -1, 0, 0, 0, rx.parseFlags, 0, false});
    }

    // Appends (or, with front, puts first) an edge from one state to another.
    void AddEdge(int32_t from, int32_t target, int32_t firstRange = 0, int32_t rangeCount = 0, bool front = false)
    {
        if (edges.Count() >= Regex::kMaxEdges) {
            Fail(kErrTooLarge);
            return;
        }
        int32_t e = edges.Add(BuildEdge{firstRange, rangeCount, target, -1});
        BuildState& s = states[from];
        if (s.firstEdge < 0) {
            s.firstEdge = s.lastEdge = e;
        } else if (front) {
            edges[e].next = s.firstEdge;
            s.firstEdge = e;
        } else {
            edges[s.lastEdge].next = e;
            s.lastEdge = e;
        }
        s.edgeCount++;
    }

    // The tail takes over a copy of the atom's first edges, unless the
    // atom's first state does something on entry or tests under other flags.
    void Join(int32_t tail, int32_t first)
    {
        const BuildState& f = states[first];
        if (f.capture != 0 || f.link != 0 || f.kind != 0 || f.flags != states[tail].flags) {
            AddEdge(tail, first);
            return;
        }
        for (int32_t e = states[first].firstEdge; e >= 0 && !failed; e = edges[e].next) {
            BuildEdge copy = edges[e];
            AddEdge(tail, copy.target, copy.firstRange, copy.rangeCount);
        }
    }

    int32_t InternRun(const RegexRange* run, int32_t count);
    Fragment RangeAtom(const RegexRange* run, int32_t count);
    Fragment CopyFragment(Fragment atom);

    bool ParseLevel(int32_t depth, Fragment* out);
    bool ParseAlternation(int32_t depth, int32_t first, int32_t tail, Fragment* out);
    int32_t ParseAtom(int32_t depth, Fragment* atom);
    int32_t ParseGroup(int32_t depth, Fragment* atom);
    bool ParseGroupName(char terminator, int32_t group);
    bool ParseFlagLetters();
    bool ParseCharset(Fragment* atom);
    bool ParsePosixClass(Array<RegexRange>& set);
    bool ParseEscape(bool inCharset, Escape* escape);
    bool ParseDigits(int32_t maxDigits, int32_t base, bool braced, int64_t* value);
    bool ParseProperty(Array<RegexRange>& set);
    bool ParseNamedReference(char terminator, int64_t* group);
    bool ParseGroupReference(int64_t* group);
    bool ParseRepetition(Repetition* rep);
    bool AttachAtom(int32_t* tail, Fragment atom, const Repetition* rep);
    void SkipExtended();

    bool Run();
    void Simplify();
    void Flatten();
    void ComputeResets();
};

int32_t RegexCompiler::InternRun(const RegexRange* run, int32_t count)
{
    uint32_t hash = HashBytes(run, size_t(count) * sizeof(RegexRange));
    if (runSlots.Count() == 0 || (runCount + 1) * 2 > runSlots.Count() / 2) {
        // Rebuild at twice the size; each slot holds a (first, count) pair.
        StackArray<int32_t, 64> old;
        old.Assign(runSlots);
        runSlots.Resize(0);
        int32_t size = old.Count() == 0 ? 64 : old.Count() * 2;
        runSlots.ResizeFill(size, -1);
        int32_t mask = size / 2 - 1;
        for (int32_t i = 0; i < old.Count(); i += 2) {
            if (old[i] < 0)
                continue;
            uint32_t h = HashBytes(&rx.ranges[old[i]], size_t(old[i + 1]) * sizeof(RegexRange));
            int32_t slot = int32_t(h) & mask;
            while (runSlots[slot * 2] >= 0)
                slot = (slot + 1) & mask;
            runSlots[slot * 2] = old[i];
            runSlots[slot * 2 + 1] = old[i + 1];
        }
    }
    int32_t mask = runSlots.Count() / 2 - 1;
    int32_t slot = int32_t(hash) & mask;
    for (; runSlots[slot * 2] >= 0; slot = (slot + 1) & mask) {
        if (runSlots[slot * 2 + 1] == count &&
            std::memcmp(&rx.ranges[runSlots[slot * 2]], run, size_t(count) * sizeof(RegexRange)) == 0)
            return runSlots[slot * 2];
    }
    int32_t first = rx.ranges.Count();
    for (int32_t i = 0; i < count; i++)
        rx.ranges.Add(run[i]);
    runSlots[slot * 2] = first;
    runSlots[slot * 2 + 1] = count;
    runCount++;
    return first;
}

// A character, charset or test: two states and one edge carrying the ranges.
Fragment RegexCompiler::RangeAtom(const RegexRange* run, int32_t count)
{
    int32_t first = InternRun(run, count);
    int32_t from = NewState();
    int32_t to = NewState();
    if (!failed)
        AddEdge(from, to, first, count);
    return Fragment{from, to};
}

// Copies an atom's states behind the last state; edges and links inside the
// atom follow the copy.
Fragment RegexCompiler::CopyFragment(Fragment atom)
{
    int32_t offset = states.Count() - atom.first;
    for (int32_t s = atom.first; s <= atom.last && !failed; s++) {
        BuildState source = states[s];
        int32_t copy = NewState();
        if (failed)
            break;
        states[copy].capture = source.capture;
        states[copy].flags = source.flags;
        states[copy].kind = source.kind;
        bool linkInside = source.link >= atom.first && source.link <= atom.last;
        states[copy].link = source.link != 0 && linkInside ? source.link + offset : source.link;
        for (int32_t e = source.firstEdge; e >= 0 && !failed; e = edges[e].next) {
            BuildEdge edge = edges[e];
            bool inside = edge.target >= atom.first && edge.target <= atom.last;
            AddEdge(copy, inside ? edge.target + offset : edge.target, edge.firstRange, edge.rangeCount);
        }
    }
    return Fragment{atom.first + offset, atom.last + offset};
}

void RegexCompiler::SkipExtended()
{
    if (!(rx.parseFlags & RegexExtended))
        return;
    while (at < end) {
        char c = *at;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            at++;
        } else if (c == '#') {
            while (at < end && *at != '\n' && *at != '\r')
                at++;
        } else {
            break;
        }
    }
}

// One level: a sequence of atoms up to ")" or the end; "|" hands the rest
// to a deeper level.
bool RegexCompiler::ParseLevel(int32_t depth, Fragment* out)
{
    if (depth > Regex::kMaxNesting)
        return Fail(kErrNesting);
    int32_t first = NewState();
    int32_t tail = first;
    while (!failed) {
        SkipExtended();
        if (AtEnd() || *at == ')')
            break;
        char c = *at;
        if (c == '|') {
            at++;
            return ParseAlternation(depth, first, tail, out);
        }
        if (c == '*' || c == '+' || c == '?')
            return Fail(kErrUnexpected);
        Fragment atom = {0, 0};
        int32_t got;
        if (c == '\\' && PeekAt(1) == 'Q') {
            // Every character up to \E is a literal; the last one can repeat.
            at += 2;
            got = 0;
            for (;;) {
                if (AtEnd())
                    return Fail("unclosed literal sequence");
                if (*at == '\\' && PeekAt(1) == 'E') {
                    at += 2;
                    break;
                }
                if (got && !AttachAtom(&tail, atom, nullptr))
                    return false;
                int64_t literal = Next();
                RegexRange r = literal < 0 ? kNeverRange : RegexRange{int32_t(literal), int32_t(literal)};
                atom = RangeAtom(&r, 1);
                got = 1;
            }
        } else {
            got = ParseAtom(depth, &atom);
        }
        if (got < 0 || failed)
            return Fail(nullptr);
        if (got == 0)
            continue;
        Repetition rep;
        bool repeated = ParseRepetition(&rep);
        if (!AttachAtom(&tail, atom, repeated ? &rep : nullptr))
            return false;
    }
    if (failed)
        return false;
    *out = Fragment{first, tail};
    return true;
}

// Left side a (first..tail), "|", right side b: a is tried first, and a new
// state joins the ends of both.
bool RegexCompiler::ParseAlternation(int32_t depth, int32_t first, int32_t tail, Fragment* out)
{
    int32_t leftEnd = NewState();
    if (failed)
        return false;
    AddEdge(tail, leftEnd);
    Fragment right;
    if (!ParseLevel(depth + 1, &right))
        return false;
    Join(first, right.first);
    int32_t join = NewState();
    if (failed)
        return false;
    AddEdge(leftEnd, join);
    AddEdge(right.last, join);
    *out = Fragment{first, join};
    return !failed;
}

// Returns 1 with an atom, 0 when the construct built none (a comment or a
// flag change), -1 on failure.
int32_t RegexCompiler::ParseAtom(int32_t depth, Fragment* atom)
{
    int32_t c = Peek();
    if (c < 0)
        return -1;
    RegexRange r;
    switch (c) {
    case '(':
        at++;
        return ParseGroup(depth, atom);
    case '[':
        at++;
        return ParseCharset(atom) ? 1 : -1;
    case '.': {
        at++;
        static const RegexRange kAny[] = {{0, kMaxCodePoint}};
        static const RegexRange kAnyButBreaks[] = {{0, 9}, {11, 12}, {14, kMaxCodePoint}};
        if (rx.parseFlags & RegexDotAll)
            *atom = RangeAtom(kAny, 1);
        else
            *atom = RangeAtom(kAnyButBreaks, 3);
        return 1;
    }
    case '^':
        at++;
        r = RegexRange{RegexTestLineStart, RegexTestLineStart};
        *atom = RangeAtom(&r, 1);
        return 1;
    case '$':
        at++;
        r = RegexRange{RegexTestLineEnd, RegexTestLineEnd};
        *atom = RangeAtom(&r, 1);
        return 1;
    case '\\': {
        at++;
        Escape escape;
        if (!ParseEscape(false, &escape))
            return -1;
        if (escape.kind == EscapeSet) {
            *atom = RangeAtom(escape.set.Data(), escape.set.Count());
            return 1;
        }
        if (escape.kind == EscapeTest)
            r = RegexRange{int32_t(escape.value), int32_t(escape.value)};
        else
            r = escape.value > kMaxCodePoint ? kNeverRange : RegexRange{int32_t(escape.value), int32_t(escape.value)};
        *atom = RangeAtom(&r, 1);
        return 1;
    }
    default:
        Next();
        r = RegexRange{c, c};
        *atom = RangeAtom(&r, 1);
        return 1;
    }
}

bool RegexCompiler::ParseFlagLetters()
{
    bool on = true;
    for (;;) {
        int32_t c = Next();
        uint16_t bit = 0;
        switch (c) {
        case 'g': bit = RegexGlobal; break;
        case 'i': bit = RegexIgnoreCase; break;
        case 'm': bit = RegexMultiLine; break;
        case 's': bit = RegexDotAll; break;
        case 'x': bit = RegexExtended; break;
        case 'u': bit = RegexUnicodeSpace; break;
        case '-': on = false; continue;
        case ')':
        case ':': at--; return true;
        default: return Fail(kErrModifier);
        }
        rx.parseFlags = on ? uint16_t(rx.parseFlags | bit) : uint16_t(rx.parseFlags & ~bit);
    }
}

bool RegexCompiler::ParseGroupName(char terminator, int32_t group)
{
    const char* name = at;
    while (at < end && IsWordChar(uint8_t(*at)))
        at++;
    int32_t length = int32_t(at - name);
    if (!Accept(terminator))
        return Fail(kErrModifier);
    if (length == 0)
        return Fail("empty name");
    if (rx.FindNamedGroup(StringView(name, length, 0)) >= 0)
        return Fail("redefinition of named group");
    rx.namedGroups.Add(RegexNamedGroup{int32_t(name - begin), length, group});
    return true;
}

// After "(": groups, lookaheads, atomic groups, comments and flag changes.
int32_t RegexCompiler::ParseGroup(int32_t depth, Fragment* atom)
{
    enum { Capture, Plain, Atomic, Ahead, NotAhead } kind = Capture;
    if (Accept('?')) {
        int32_t c = Peek();
        if (c == ':') {
            at++;
            kind = Plain;
        } else if (c == '=') {
            at++;
            kind = Ahead;
        } else if (c == '!') {
            at++;
            kind = NotAhead;
        } else if (c == '>') {
            at++;
            kind = Atomic;
        } else if (c == '#') {
            while (at < end && *at != ')')
                at++;
            return Accept(')') ? 0 : (Fail(kErrParen), -1);
        } else if (c == '<' && (PeekAt(1) == '=' || PeekAt(1) == '!')) {
            Fail("lookbehind not supported");
            return -1;
        } else if (c == '<' || c == '\'') {
            at++;
            if (!ParseGroupName(c == '<' ? '>' : '\'', groupsOpened + 1))
                return -1;
        } else {
            if (!ParseFlagLetters())
                return -1;
            if (Accept(')'))
                return 0;
            at++; // ':' : the changed flags are in force when the group is entered
            kind = Plain;
        }
    }
    uint16_t flagsAtEntry = rx.parseFlags;
    int32_t group = kind == Capture ? ++groupsOpened : 0;
    int32_t open = -1;
    int32_t before = -1;
    if (kind == NotAhead)
        before = NewState();
    if (kind != Plain) {
        open = NewState();
        if (failed)
            return -1;
        if (kind == Capture)
            states[open].capture = -group;
        else
            states[open].kind = RegexKindKeep;
    }
    Fragment body;
    if (!ParseLevel(depth + 1, &body))
        return -1;
    if (!Accept(')')) {
        Fail(kErrParen);
        return -1;
    }
    rx.parseFlags = flagsAtEntry;
    if (kind == Plain) {
        *atom = body;
        return 1;
    }
    int32_t close = NewState();
    if (failed)
        return -1;
    AddEdge(open, body.first);
    AddEdge(body.last, close);
    if (kind == Capture) {
        states[close].capture = group;
    } else {
        states[close].link = open;
        states[close].kind = kind == Ahead ? RegexKindLookahead : kind == NotAhead ? RegexKindNegative : 0;
    }
    *atom = Fragment{open, close};
    if (kind == NotAhead) {
        // The path around the lookahead is tried after its body; the state
        // right after the lookahead's end is where it continues.
        int32_t after = NewState();
        if (failed)
            return -1;
        states[after].kind = RegexKindKeep;
        AddEdge(before, open);
        AddEdge(before, after);
        *atom = Fragment{before, after};
    }
    return failed ? -1 : 1;
}

bool RegexCompiler::ParsePosixClass(Array<RegexRange>& set)
{
    // at points behind "[:"
    for (const NamedSet& posix : kPosixClasses) {
        size_t length = std::strlen(posix.name);
        if (size_t(end - at) >= length + 2 && std::memcmp(at, posix.name, length) == 0 && at[length] == ':' &&
            at[length + 1] == ']') {
            at += length + 2;
            if (posix.pairs) {
                AddPairs(set, posix.pairs);
            } else {
                AddPairs(set, kSetSpace);
                if (rx.parseFlags & RegexUnicodeSpace)
                    AddPairs(set, kSetUnicodeSpace);
            }
            return true;
        }
    }
    return false;
}

// After "[": ranges, classes and escapes up to "]".
bool RegexCompiler::ParseCharset(Fragment* atom)
{
    bool complement = Accept('^');
    if (!complement && at < end && *at == ']')
        return Fail("empty charset");
    StackArray<RegexRange, 16> set;
    bool haveLow = false;
    bool rangeOpen = false;
    int64_t low = 0;
    for (;;) {
        if (AtEnd())
            return Fail("unexpected end of charset");
        if (*at == ']') {
            if (rangeOpen)
                return Fail("char range open");
            at++;
            break;
        }
        StackArray<RegexRange, 16> classSet;
        bool isClass = false;
        bool isDash = false;
        int64_t c;
        if (*at == '[' && PeekAt(1) == ':') {
            at += 2;
            isClass = ParsePosixClass(classSet);
            if (!isClass)
                at -= 1; // a plain "[", the ":" follows as a character of its own
            c = '[';
        } else if (*at == '\\') {
            at++;
            Escape escape;
            if (!ParseEscape(true, &escape))
                return Fail("can't parse escape");
            isClass = escape.kind == EscapeSet;
            if (isClass)
                classSet.Assign(escape.set);
            c = escape.value;
        } else {
            c = Next();
            if (c < 0)
                return Fail(nullptr);
            isDash = c == '-';
        }
        if (rangeOpen) {
            if (isClass)
                return Fail("can't combine charset with char range");
            int64_t a = low < c ? low : c;
            int64_t b = low < c ? c : low;
            if (a <= kMaxCodePoint)
                set.Add(RegexRange{int32_t(a), int32_t(b > kMaxCodePoint ? kMaxCodePoint : b)});
            rangeOpen = false;
            haveLow = false;
        } else if (isDash && haveLow) {
            rangeOpen = true;
        } else if (isClass) {
            for (const RegexRange& r : classSet)
                set.Add(r);
            haveLow = false;
        } else {
            if (c <= kMaxCodePoint)
                set.Add(RegexRange{int32_t(c), int32_t(c)});
            low = c;
            haveLow = true;
        }
    }
    NormalizeSet(set, complement, (rx.parseFlags & RegexIgnoreCase) != 0);
    *atom = RangeAtom(set.Data(), set.Count());
    return !failed;
}

// Up to maxDigits digits, or up to 8 inside braces, which must close.
bool RegexCompiler::ParseDigits(int32_t maxDigits, int32_t base, bool braced, int64_t* value)
{
    if (braced)
        maxDigits = 8;
    int32_t count = 0;
    int64_t v = 0;
    while (count < maxDigits && at < end) {
        int32_t d = HexDigitValue(uint8_t(*at));
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        at++;
        count++;
    }
    if (count == 0)
        return Fail("no digits");
    if (braced && !Accept('}'))
        return Fail("unclosed brace");
    *value = v;
    return true;
}

bool RegexCompiler::ParseProperty(Array<RegexRange>& set)
{
    const char* name = at;
    int32_t length = 1;
    if (Accept('{')) {
        name = at;
        while (at < end && *at != '}')
            at++;
        if (AtEnd())
            return Fail("unclosed brace");
        length = int32_t(at - name);
        at++;
    } else {
        if (AtEnd())
            return Fail("property not found");
        at++;
    }
    for (const NamedSet& property : kProperties) {
        if (std::strlen(property.name) == size_t(length) && std::memcmp(property.name, name, size_t(length)) == 0) {
            AddPairs(set, property.pairs);
            return true;
        }
    }
    return Fail("property not found");
}

bool RegexCompiler::ParseNamedReference(char terminator, int64_t* group)
{
    const char* name = at;
    while (at < end && *at != terminator)
        at++;
    int32_t length = int32_t(at - name);
    if (!Accept(terminator))
        return Fail("named group not found");
    int32_t found = rx.FindNamedGroup(StringView(name, length, 0));
    if (found < 0)
        return Fail("named group not found");
    *group = found;
    return true;
}

// \g{name}, \g{number} or \g{-number}, behind the "\g".
bool RegexCompiler::ParseGroupReference(int64_t* group)
{
    if (!Accept('{'))
        return Fail(nullptr);
    if (at < end && (*at == '-' || IsDigit(uint8_t(*at)))) {
        bool relative = Accept('-');
        int64_t n = 0;
        int32_t digits = 0;
        while (at < end && IsDigit(uint8_t(*at))) {
            n = n * 10 + (*at++ - '0');
            if (n > INT32_MAX)
                n = INT32_MAX;
            digits++;
        }
        if (!Accept('}'))
            return Fail(digits ? "unclosed brace" : "invalid group index");
        if (relative)
            n = groupsOpened - n + 1;
        if (digits == 0 || n < 1 || n > groupsOpened)
            return Fail("invalid group index");
        *group = n;
        return true;
    }
    return ParseNamedReference('}', group);
}

// Behind a "\": a character, a set or a test. A failure without a message of
// its own (a "\c" with no ASCII character) leaves the caller to report.
bool RegexCompiler::ParseEscape(bool inCharset, Escape* escape)
{
    escape->kind = EscapeChar;
    int32_t c = Next();
    if (c < 0)
        return Fail(nullptr);
    escape->value = c;
    auto setOf = [&](const int32_t* pairs, bool complement) {
        escape->kind = EscapeSet;
        AddPairs(escape->set, pairs);
        if (pairs == kSetSpace && (rx.parseFlags & RegexUnicodeSpace))
            AddPairs(escape->set, kSetUnicodeSpace);
        NormalizeSet(escape->set, complement, (rx.parseFlags & RegexIgnoreCase) != 0);
        return true;
    };
    auto test = [&](int32_t value) {
        if (inCharset)
            return true; // the letter itself
        escape->kind = EscapeTest;
        escape->value = value;
        return true;
    };
    switch (c) {
    case '0': {
        int64_t v = 0;
        for (int32_t i = 0; i < 2 && at < end && IsOctal(uint8_t(*at)); i++)
            v = v * 8 + (*at++ - '0');
        escape->value = v;
        return true;
    }
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        if (inCharset) {
            if (c >= '8')
                return true;
        } else {
            int32_t number = c - '0';
            bool twoDigits = at < end && IsDigit(uint8_t(*at));
            if (twoDigits)
                number = number * 10 + (*at - '0');
            if (number <= groupsOpened) {
                if (twoDigits)
                    at++;
                escape->kind = EscapeTest;
                escape->value = RegexTestBackRef - number;
                return true;
            }
            if (c >= '8')
                return Fail("invalid capturing group");
        }
        int64_t v = c - '0';
        if (at < end && IsOctal(uint8_t(*at)))
            v = v * 8 + (*at++ - '0');
        escape->value = v;
        return true;
    }
    case 'a': escape->value = 7; return true;
    case 'e': escape->value = 27; return true;
    case 'f': escape->value = 12; return true;
    case 'n': escape->value = 10; return true;
    case 'r': escape->value = 13; return true;
    case 't': escape->value = 9; return true;
    case 'v': escape->value = 11; return true;
    case 'c': {
        int32_t x = Next();
        if (x < 0 || x > 127)
            return Fail(nullptr);
        if (x >= 'a' && x <= 'z')
            x -= 32;
        escape->value = x ^ 0x40;
        return true;
    }
    case 'x': return ParseDigits(2, 16, Accept('{'), &escape->value);
    case 'u': return ParseDigits(4, 16, Accept('{'), &escape->value);
    case 'o': return ParseDigits(2, 8, Accept('{'), &escape->value);
    case 'd': return setOf(kSetDigit, false);
    case 'D': return setOf(kSetDigit, true);
    case 'w': return setOf(kSetWord, false);
    case 'W': return setOf(kSetWord, true);
    case 's': return setOf(kSetSpace, false);
    case 'S': return setOf(kSetSpace, true);
    case 'N': return setOf(kSetLineBreak, false);
    case 'p':
    case 'P':
        escape->kind = EscapeSet;
        if (!ParseProperty(escape->set))
            return false;
        NormalizeSet(escape->set, c == 'P', (rx.parseFlags & RegexIgnoreCase) != 0);
        return true;
    case 'R': return test(RegexTestLineBreak);
    case 'b': return test(RegexTestWordBoundary);
    case 'B': return test(RegexTestNotBoundary);
    case 'A': return test(RegexTestTextStart);
    case 'z': return test(RegexTestTextEnd);
    case 'Z': return test(RegexTestFinalEnd);
    case 'k':
    case 'g': {
        if (inCharset)
            return true;
        int64_t group;
        bool ok;
        if (c == 'g')
            ok = ParseGroupReference(&group);
        else if (Accept('<'))
            ok = ParseNamedReference('>', &group);
        else if (Accept('\''))
            ok = ParseNamedReference('\'', &group);
        else
            ok = Fail(nullptr);
        if (!ok)
            return false;
        escape->kind = EscapeTest;
        escape->value = RegexTestBackRef - group;
        return true;
    }
    default:
        return true;
    }
}

// Right behind an atom: *, +, ?, or counts in braces, then a lazy "?" or a
// possessive "+". A "{" that does not form a valid count is left in place
// and read as a character.
bool RegexCompiler::ParseRepetition(Repetition* rep)
{
    if (AtEnd())
        return false;
    char c = *at;
    if (c == '*') {
        rep->min = 0;
        rep->max = -1;
    } else if (c == '+') {
        rep->min = 1;
        rep->max = -1;
    } else if (c == '?') {
        rep->min = 0;
        rep->max = 1;
    } else if (c == '{') {
        const char* p = at + 1;
        auto readNumber = [&](int64_t* value) {
            const char* start = p;
            int64_t v = 0;
            while (p < end && IsDigit(uint8_t(*p))) {
                v = v * 10 + (*p++ - '0');
                if (v > INT32_MAX)
                    v = INT32_MAX;
            }
            *value = v;
            return p > start;
        };
        int64_t low;
        int64_t high;
        if (!readNumber(&low))
            return false;
        if (p < end && *p == '}') {
            high = low;
        } else if (p < end && *p == ',') {
            p++;
            if (!readNumber(&high))
                high = -1;
            if (p >= end || *p != '}')
                return false;
        } else {
            return false;
        }
        if (high >= 0 && (high < low || high > 100))
            return false;
        rep->min = int32_t(low);
        rep->max = int32_t(high);
        at = p;
    } else {
        return false;
    }
    at++;
    rep->lazy = Accept('?');
    rep->possessive = !rep->lazy && Accept('+');
    return true;
}

// Attaches an atom behind the tail, as a chain of copies when it repeats.
bool RegexCompiler::AttachAtom(int32_t* tail, Fragment atom, const Repetition* rep)
{
    if (failed)
        return false;
    if (rep == nullptr) {
        Join(*tail, atom.first);
        *tail = atom.last;
        return !failed;
    }
    int32_t count = rep->min > 1 ? rep->min : 1;
    if (rep->max > count)
        count = rep->max;
    int64_t atomStates = atom.last - atom.first + 1;
    int64_t atomEdges = 0;
    for (int32_t s = atom.first; s <= atom.last; s++)
        atomEdges += states[s].edgeCount;
    if (int64_t(states.Count()) + atomStates * (count - 1) + 1 > Regex::kMaxStates ||
        int64_t(edges.Count()) + (atomEdges + 4) * count + 4 > Regex::kMaxEdges)
        return Fail(kErrTooLarge);

    StackArray<Fragment, 16> chain;
    chain.Add(atom);
    for (int32_t k = 1; k < count && !failed; k++)
        chain.Add(CopyFragment(atom));
    if (rep->possessive)
        states[atom.first].kind |= RegexKindKeep;
    int32_t next = NewState();
    if (failed)
        return false;
    if (rep->max == 0) {
        // The atom is built (its groups keep their numbers) but never entered.
        AddEdge(*tail, next);
        *tail = next;
        return !failed;
    }
    Join(*tail, chain[0].first);
    for (int32_t k = 0; k + 1 < count; k++)
        Join(chain[k].last, chain[k + 1].first);
    int32_t firstExit = (rep->min > 1 ? rep->min : 1) - 1;
    for (int32_t k = firstExit; k < count; k++) {
        if (k == count - 1 && rep->max < 0)
            AddEdge(chain[k].last, chain[k].first);
        AddEdge(chain[k].last, next, 0, 0, rep->lazy);
    }
    if (rep->min == 0)
        AddEdge(*tail, next, 0, 0, rep->lazy);
    if (rep->possessive)
        states[next].link = atom.first;
    *tail = next;
    return !failed;
}

// Bypasses states that only pass on (one empty edge, nothing done on
// entry) and drops states no edge reaches. One pass reaches the state where
// nothing changes any more: every edge is sent to the end of its chain of
// pass-on states at once, and dropping a state that no edge reaches changes
// no other state's edges. Order is kept: matching tells loops from forward
// moves by state order.
void RegexCompiler::Simplify()
{
    int32_t n = states.Count();
    StackArray<int32_t, 64> resolved;
    StackArray<int32_t, 64> path;
    StackArray<int32_t, 64> work;
    StackArray<uint8_t, 64> mark;
    auto passOn = [&](int32_t s) {
        const BuildState& st = states[s];
        if (s == 0 || st.removed || st.edgeCount != 1 || st.capture || st.link || st.kind)
            return -1;
        const BuildEdge& e = edges[st.firstEdge];
        return e.rangeCount == 0 ? e.target : -1;
    };
    // Where each state finally leads; a cycle of pass-on states stops at
    // the state where it closes.
    resolved.ResizeFill(n, -1);
    mark.ResizeFill(n, 0);
    for (int32_t s = 0; s < n; s++) {
        if (resolved[s] >= 0)
            continue;
        path.Resize(0);
        int32_t at = s;
        int32_t result;
        for (;;) {
            if (resolved[at] >= 0) {
                result = resolved[at];
                break;
            }
            int32_t next = mark[at] ? -1 : passOn(at);
            if (next < 0) {
                result = at;
                break;
            }
            mark[at] = 1;
            path.Add(at);
            at = next;
        }
        for (int32_t p : path)
            resolved[p] = result;
        resolved[at] = resolved[at] >= 0 ? resolved[at] : result;
    }
    for (int32_t s = 0; s < n; s++)
        for (int32_t e = states[s].firstEdge; e >= 0; e = edges[e].next)
            edges[e].target = resolved[edges[e].target];
    // Reachability from the first state.
    for (int32_t s = 0; s < n; s++)
        mark[s] = 0;
    work.Add(0);
    mark[0] = 1;
    while (work.Count() > 0) {
        int32_t s = work.Last();
        work.Resize(work.Count() - 1);
        for (int32_t e = states[s].firstEdge; e >= 0; e = edges[e].next) {
            int32_t t = edges[e].target;
            if (!mark[t]) {
                mark[t] = 1;
                work.Add(t);
            }
        }
    }
    for (int32_t s = 0; s < n; s++)
        if (!mark[s])
            states[s].removed = true;
}

// Lays the kept states and their edges out in order.
void RegexCompiler::Flatten()
{
    int32_t n = states.Count();
    StackArray<int32_t, 64> index;
    index.ResizeFill(n, -1);
    int32_t kept = 0;
    int32_t keptEdges = 0;
    for (int32_t s = 0; s < n; s++) {
        if (!states[s].removed) {
            index[s] = kept++;
            keptEdges += states[s].edgeCount;
        }
    }
    rx.states.Resize(0);
    rx.edges.Resize(0);
    rx.states.Reserve(kept);
    rx.edges.Reserve(keptEdges);
    for (int32_t s = 0; s < n; s++) {
        const BuildState& b = states[s];
        if (b.removed)
            continue;
        RegexState st;
        st.firstEdge = rx.edges.Count();
        st.edgeCount = b.edgeCount;
        st.capture = b.capture;
        st.link = b.link != 0 ? index[b.link] : 0;
        st.flags = b.flags;
        st.kind = b.kind;
        st.mark = 0;
        st.lastEntered = -1;
        st.firstReset = 0;
        st.resetCount = 0;
        rx.states.Add(st);
        for (int32_t e = b.firstEdge; e >= 0; e = edges[e].next)
            rx.edges.Add(RegexEdge{edges[e].firstRange, edges[e].rangeCount, index[edges[e].target]});
    }
}

// For every group, the states that none of its opening states reaches (a
// repeated group has one per copy) record it; each state's groups are stored
// as runs of consecutive numbers in the range list.
void RegexCompiler::ComputeResets()
{
    int32_t n = rx.states.Count();
    struct Run {
        int32_t state;
        int32_t low;
        int32_t high;
    };
    StackArray<Run, 32> runs;
    StackArray<int32_t, 64> open; // per state: index into runs of its open run, -1 none
    open.ResizeFill(n, -1);
    StackArray<int32_t, 64> seen;
    seen.ResizeFill(n, 0);
    StackArray<int32_t, 64> work;
    for (int32_t g = 1; g <= groupsOpened; g++) {
        work.Resize(0);
        for (int32_t s = 0; s < n; s++) {
            if (rx.states[s].capture == -g) {
                seen[s] = g;
                work.Add(s);
            }
        }
        while (work.Count() > 0) {
            int32_t s = work.Last();
            work.Resize(work.Count() - 1);
            const RegexState& st = rx.states[s];
            for (int32_t e = 0; e < st.edgeCount; e++) {
                int32_t t = rx.edges[st.firstEdge + e].target;
                if (seen[t] != g) {
                    seen[t] = g;
                    work.Add(t);
                }
            }
        }
        for (int32_t s = 0; s < n; s++) {
            if (seen[s] == g)
                continue;
            if (open[s] >= 0 && runs[open[s]].high == g - 1)
                runs[open[s]].high = g;
            else
                open[s] = runs.Add(Run{s, g, g});
        }
    }
    // Group the runs by state (they are in ascending group order per state).
    StackArray<int32_t, 64> start;
    start.ResizeFill(n + 1, 0);
    for (const Run& r : runs)
        start[r.state + 1]++;
    for (int32_t s = 0; s < n; s++)
        start[s + 1] += start[s];
    StackArray<RegexRange, 32> sorted;
    sorted.Resize(runs.Count());
    StackArray<int32_t, 64> fill;
    fill.Assign(start);
    for (const Run& r : runs)
        sorted[fill[r.state]++] = RegexRange{r.low, r.high};
    for (int32_t s = 0; s < n; s++) {
        int32_t count = start[s + 1] - start[s];
        if (count > 0) {
            rx.states[s].firstReset = InternRun(&sorted[start[s]], count);
            rx.states[s].resetCount = count;
        }
    }
}

bool RegexCompiler::Run()
{
    Fragment whole;
    // Room for the ranges of a small pattern, so that interning rarely grows the list.
    rx.ranges.Reserve(16);
    if (!ParseLevel(0, &whole) || failed || !AtEnd())
        return false;
    states[whole.last].kind |= RegexKindAccept;
    Simplify();
    Flatten();
    rx.groupCount = groupsOpened;
    ComputeResets();
    rx.ComputeLoopSlots();
    rx.ComputeFirstBytes();
    rx.ComputeStartAnchor();
    return true;
}

// A loop is a move back to an earlier state (or the same one). Its body can
// match without consuming when the state moved from is reached from the
// state moved to over empty moves, zero-width tests, back-references (which
// may match empty) and positive lookaheads (which give back what they
// consume), without leaving the states between the two: a loop's body is a
// run of consecutive states. Such loops get a slot in which matching keeps
// where their first state was entered; a loop whose body always consumes
// needs none, and its runs over single characters stay one stack entry.
void Regex::ComputeLoopSlots()
{
    int32_t n = states.Count();
    loopSlots.ResizeFill(n, 0);
    StackArray<int32_t, 64> lookaheadEnd; // per lookahead start: the state that ends it, 0 none
    lookaheadEnd.ResizeFill(n, 0);
    for (int32_t s = 0; s < n; s++)
        if (states[s].kind & RegexKindLookahead)
            lookaheadEnd[states[s].link] = s;
    StackArray<int32_t, 64> seen; // per state: the last walk that reached it
    seen.ResizeFill(n, 0);
    int32_t walk = 0;
    StackArray<int32_t, 64> work;
    auto bodyCanBeEmpty = [&](int32_t first, int32_t last) {
        walk++;
        work.Resize(0);
        auto visit = [&](int32_t t) {
            if (t >= first && t <= last && seen[t] != walk) {
                seen[t] = walk;
                work.Add(t);
            }
        };
        visit(first);
        while (work.Count() > 0) {
            int32_t s = work.Last();
            work.Resize(work.Count() - 1);
            if (s == last)
                return true;
            const RegexState& st = states[s];
            if (st.kind & RegexKindNegative)
                continue; // every path ends at the end of a negative lookahead
            if (lookaheadEnd[s] != 0)
                visit(lookaheadEnd[s]);
            for (int32_t e = 0; e < st.edgeCount; e++) {
                const RegexEdge& edge = edges[st.firstEdge + e];
                int32_t test = edge.rangeCount > 0 ? ranges[edge.firstRange].low : 0;
                if (edge.rangeCount == 0 || (test < 0 && test != RegexTestLineBreak))
                    visit(edge.target);
            }
        }
        return false;
    };
    int32_t slots = groupCount + 1;
    for (int32_t s = 0; s < n; s++) {
        const RegexState& st = states[s];
        for (int32_t e = 0; e < st.edgeCount; e++) {
            int32_t first = edges[st.firstEdge + e].target;
            if (first <= s && loopSlots[first] == 0 && bodyCanBeEmpty(first, s))
                loopSlots[first] = slots++;
        }
    }
    captures.Resize(slots);
}

namespace {

enum WalkStep { WalkFollow, WalkStop, WalkGiveUp };

// Walks the graph from the first state, each state once. A state that begins
// or ends a lookahead, atomic group or possessive repetition, or accepts,
// gives up the walk; otherwise step says for each edge whether the walk
// follows it, stops there or gives up. True when the walk was not given up.
template <class EdgeStep>
bool WalkFromFirstState(const Array<RegexState>& states, const Array<RegexEdge>& edges, EdgeStep step)
{
    StackArray<int32_t, 64> work;
    StackArray<uint8_t, 64> seen;
    seen.ResizeFill(states.Count(), 0);
    work.Add(0);
    seen[0] = 1;
    while (work.Count() > 0) {
        int32_t s = work.Last();
        work.Resize(work.Count() - 1);
        const RegexState& st = states[s];
        if (st.link != 0 || st.kind != 0)
            return false;
        for (int32_t e = 0; e < st.edgeCount; e++) {
            const RegexEdge& edge = edges[st.firstEdge + e];
            WalkStep next = step(st, edge);
            if (next == WalkGiveUp)
                return false;
            if (next == WalkFollow && !seen[edge.target]) {
                seen[edge.target] = 1;
                work.Add(edge.target);
            }
        }
    }
    return true;
}

} // namespace

// Walks from the first state over empty moves and zero-width tests to the
// edges that consume; gives up where a path could match without consuming or
// does something on the way that a byte cannot predict.
void Regex::ComputeFirstBytes()
{
    std::memset(firstBytes, 0, sizeof firstBytes);
    auto addByte = [&](int32_t b) { firstBytes[b >> 3] |= uint8_t(1 << (b & 7)); };
    hasFirstBytes = WalkFromFirstState(states, edges, [&](const RegexState& st, const RegexEdge& edge) {
        if (edge.rangeCount == 0)
            return WalkFollow;
        int32_t test = ranges[edge.firstRange].low;
        if (test == RegexTestLineBreak) {
            addByte('\r');
            addByte('\n');
            return WalkStop;
        }
        if (test <= RegexTestBackRef)
            return WalkGiveUp;
        if (test < 0)
            return WalkFollow;
        bool fold = (st.flags & RegexIgnoreCase) != 0;
        for (int32_t r = 0; r < edge.rangeCount; r++) {
            const RegexRange& range = ranges[edge.firstRange + r];
            if (range.high >= 0x80)
                for (int32_t b = 0x80; b < 0x100; b++)
                    addByte(b);
            for (int32_t c = range.low; c <= range.high && c < 0x80; c++) {
                addByte(c);
                if (fold && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
                    addByte(c ^ 0x20);
            }
        }
        return WalkStop;
    });
}

// Walks from the first state over empty moves and the zero-width tests that
// can pass anywhere; the walk stops at a line-start test. Anything else met
// on the way (a consuming edge, an accepting state, a lookahead or atomic
// group, a back-reference) could start a match elsewhere.
void Regex::ComputeStartAnchor()
{
    anchoredAtLineStart = WalkFromFirstState(states, edges, [&](const RegexState& st, const RegexEdge& edge) {
        if (edge.rangeCount == 0)
            return WalkFollow;
        int32_t test = ranges[edge.firstRange].low;
        if (test == RegexTestTextStart || (test == RegexTestLineStart && !(st.flags & RegexMultiLine)))
            return WalkStop;
        if (test >= 0 || test == RegexTestLineBreak || test <= RegexTestBackRef)
            return WalkGiveUp;
        return WalkFollow;
    });
}

Regex::Regex()
    : error(nullptr), groupCount(0), compileFlags(0), parseFlags(0), lineStart(0), attempt(0), stepsLeft(0),
      hasFirstBytes(false), anchoredAtLineStart(false)
{
    std::memset(firstBytes, 0, sizeof firstBytes);
}

void Regex::SetError(const char* message)
{
    if (error == nullptr)
        error = message;
}

const char* Regex::TakeError()
{
    const char* message = error;
    error = nullptr;
    return message;
}

void Regex::Reset()
{
    // Move-assigning empty arrays frees the storage.
    ranges = Array<RegexRange>();
    edges = Array<RegexEdge>();
    states = Array<RegexState>();
    captures = Array<RegexCaptureSlot>();
    namedGroups = Array<RegexNamedGroup>();
    pattern.Clear();
    groupCount = 0;
    compileFlags = 0;
    parseFlags = 0;
    hasFirstBytes = false;
    anchoredAtLineStart = false;
    loopSlots = Array<int32_t>();
    // Matching scratch keeps its storage for the next pattern.
    stack.Resize(0);
    enteredAttempt.Resize(0);
    captureLog.Resize(0);
}

int32_t Regex::FindNamedGroup(StringView name) const
{
    for (const RegexNamedGroup& named : namedGroups)
        if (named.nameLength == name.length && std::memcmp(pattern.CStr() + named.nameOffset, name.chars, size_t(name.length)) == 0)
            return named.group;
    return -1;
}

bool Regex::Compile(StringView patternText, const char* flags)
{
    Reset();
    // A new pattern is a new question: an old message would be taken for its answer.
    error = nullptr;
    pattern = String::StringFromView(patternText);
    for (const char* f = flags ? flags : ""; *f; f++) {
        switch (*f) {
        case 'g': compileFlags |= RegexGlobal; break;
        case 'i': compileFlags |= RegexIgnoreCase; break;
        case 'm': compileFlags |= RegexMultiLine; break;
        case 's': compileFlags |= RegexDotAll; break;
        case 'x': compileFlags |= RegexExtended; break;
        case 'u': compileFlags |= RegexUnicodeSpace; break;
        default: break;
        }
    }
    parseFlags = compileFlags;
    RegexCompiler compiler(*this);
    if (!compiler.Run()) {
        const char* message = error;
        Reset();
        error = message ? message : "unparsed tokens";
        return false;
    }
    error = nullptr;
    return true;
}

// Regex matching: a backtracking walk over the compiled states, one start
// position after another. The stack holds the untried alternatives; a run
// of one state over evenly spaced positions (a loop over single characters)
// is one entry. Captures are changed through a log, and backtracking to an
// entry undoes the changes made after it was pushed, so an abandoned path
// leaves no capture behind. Every state entered counts against the step
// bound of the whole search, so that no pattern can take unbounded time.
#include "Core/Lex/Regex.h"

#include "Core/Text/Utf8.h"

#include <cstring>

namespace {

bool IsWordByte(int32_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsBreak(int32_t c) { return c == '\n' || c == '\r'; }

// The byte before and at a position, -1 outside the text. Only ASCII is
// asked about (line breaks, word characters), and a byte of a multi-byte
// sequence is none of those.
int32_t ByteAt(const char* text, int32_t length, int32_t position)
{
    return position >= 0 && position < length ? uint8_t(text[position]) : -1;
}

// The code point at a position and its size; -1 at the end or for invalid
// UTF-8.
int32_t DecodeAt(const char* text, int32_t length, int32_t position, int32_t* size)
{
    if (position >= length) {
        *size = 0;
        return -1;
    }
    uint8_t lead = uint8_t(text[position]);
    if (lead < 0x80) {
        *size = 1;
        return lead;
    }
    const char* p = text + position;
    int32_t c = Utf8Decode(&p, text + length);
    *size = int32_t(p - (text + position));
    return c;
}

} // namespace

// The log record and the stack entry below are filled in place: a record
// built aside and copied in stalls on every change, the hottest path of
// matching.
void Regex::ChangeCapture(int32_t group, const RegexCaptureSlot& slot)
{
    captureLog.Resize(captureLog.Count() + 1);
    CaptureChange& change = captureLog.Last();
    change.group = group;
    change.old = captures[group];
    captures[group] = slot;
}

void Regex::UndoCaptures(int32_t logLength)
{
    while (captureLog.Count() > logLength) {
        const CaptureChange& change = captureLog.Last();
        captures[change.group] = change.old;
        captureLog.Resize(captureLog.Count() - 1);
    }
}

// Consumed bytes when the special test passes at the position, else -1.
int32_t Regex::TestRange(const RegexRange& range, const char* text, int32_t length, int32_t position,
                         int32_t stateFlags) const
{
    int32_t before = ByteAt(text, length, position - 1);
    int32_t here = ByteAt(text, length, position);
    bool multiLine = (stateFlags & RegexMultiLine) != 0;
    switch (range.low) {
    case RegexTestLineEnd:
        return position == length || (multiLine && IsBreak(here) && !IsBreak(before)) ? 0 : -1;
    case RegexTestTextEnd:
        return position == length ? 0 : -1;
    case RegexTestFinalEnd: {
        int32_t rest = length - position;
        bool finalBreak = (rest == 1 && IsBreak(here)) || (rest == 2 && here == '\r' && text[position + 1] == '\n');
        return rest == 0 || finalBreak ? 0 : -1;
    }
    case RegexTestLineStart:
        return position == lineStart || (multiLine && IsBreak(before) && !IsBreak(here)) ? 0 : -1;
    case RegexTestTextStart:
        return position == lineStart ? 0 : -1;
    case RegexTestWordBoundary:
        return IsWordByte(before) != IsWordByte(here) ? 0 : -1;
    case RegexTestNotBoundary:
        return IsWordByte(before) == IsWordByte(here) ? 0 : -1;
    case RegexTestLineBreak:
        if (here == '\r' && ByteAt(text, length, position + 1) == '\n')
            return 2;
        return IsBreak(here) ? 1 : -1;
    default:
        break;
    }
    int32_t group = RegexTestBackRef - range.low;
    if (group < 1 || group > groupCount)
        return -1;
    const RegexCaptureSlot& slot = captures[group];
    if (slot.end < 0 || slot.end < slot.start)
        return -1;
    int32_t size = slot.end - slot.start;
    if (size > length - position || std::memcmp(text + slot.start, text + position, size_t(size)) != 0)
        return -1;
    return size;
}

// Pushes (target, position) when leaving a state. A loop back to a state
// already entered at this position is cut: a repetition must consume to
// repeat. The state's last entry is the last one of the whole attempt, which
// an abandoned path may have moved elsewhere; for loops that can repeat
// without consuming, the entry on the current path decides too, so an
// iteration that consumed nothing always ends its loop. A push continuing
// the top entry's stride grows that entry. Inlined into the matching loop,
// which calls it for nearly every state it enters.
__attribute__((always_inline)) inline bool Regex::PushEntry(int32_t from, int32_t target, int32_t position)
{
    RegexState& t = states[target];
    if (target <= from) {
        if (enteredAttempt[target] == attempt && t.lastEntered == position)
            return false;
        int32_t loop = loopSlots[target];
        if (loop != 0 && captures[loop].start == position)
            return false;
    } else {
        t.lastEntered = -1;
    }
    int32_t log = captureLog.Count();
    if (stack.Count() > 0) {
        RegexStackEntry& top = stack.Last();
        if (top.state == target && top.captureLog == log) {
            if (top.first == top.last && position != top.first) {
                top.stride = position - top.first;
                top.last = position;
                return true;
            }
            if (top.first != top.last && position == top.last + top.stride) {
                top.last = position;
                return true;
            }
        }
    }
    stack.Resize(stack.Count() + 1);
    RegexStackEntry& entry = stack.Last();
    entry.state = target;
    entry.first = position;
    entry.last = position;
    entry.stride = 0;
    entry.captureLog = log;
    return true;
}

// One attempt at a start position: the end of the match, -1 when there is
// none, or kSearchStopped when the search's steps ran out.
int32_t Regex::MatchAt(const char* text, int32_t length, int32_t start)
{
    if (++attempt == 0) {
        // The counter wrapped: no stored attempt number may look current.
        for (int32_t& a : enteredAttempt)
            a = -1;
        attempt = 1;
    }
    stack.Resize(0);
    captureLog.Resize(0);
    for (int32_t g = 0; g < captures.Count(); g++)
        captures[g] = RegexCaptureSlot{g <= groupCount ? 0 : -1, -1, -1, 0, -1};
    int32_t deadEnds = 0;
    stack.Add(RegexStackEntry{0, start, start, 0, 0});
    while (stack.Count() > 0) {
        if (stack.Count() > kMaxStackEntries) {
            SetError("stack overflow");
            return -1;
        }
        if (deadEnds > kMaxDeadEnds) {
            SetError("catastrophic backtracking");
            return -1;
        }
        if (--stepsLeft < 0) {
            SetError("catastrophic backtracking");
            return kSearchStopped;
        }
        RegexStackEntry& top = stack.Last();
        int32_t state = top.state;
        int32_t position = top.last;
        int32_t log = top.captureLog;
        if (top.first == top.last)
            stack.Resize(stack.Count() - 1);
        else
            top.last -= top.stride;
        UndoCaptures(log);

        RegexState& st = states[state];
        // Groups whose opening states cannot reach this state took no part.
        for (int32_t r = 0; r < st.resetCount; r++) {
            const RegexRange& run = ranges[st.firstReset + r];
            for (int32_t g = run.low; g <= run.high; g++) {
                if (captures[g].end != -1) {
                    RegexCaptureSlot slot = captures[g];
                    slot.end = -1;
                    ChangeCapture(g, slot);
                }
            }
        }
        if (st.link != 0) {
            // The end of a lookahead, atomic group or possessive repetition:
            // its inner alternatives are forgotten.
            bool negative = (st.kind & RegexKindNegative) != 0;
            while (stack.Count() > 0) {
                int32_t s = stack.Last().state;
                if ((s >= st.link && s <= state) || (negative && s == state + 1))
                    stack.Resize(stack.Count() - 1);
                else
                    break;
            }
            if (negative) {
                deadEnds++;
                continue;
            }
            if ((st.kind & RegexKindLookahead) && enteredAttempt[st.link] == attempt &&
                states[st.link].lastEntered >= 0)
                position = states[st.link].lastEntered;
        }
        st.lastEntered = position;
        enteredAttempt[state] = attempt;
        int32_t loop = loopSlots[state];
        if (loop != 0 && captures[loop].start != position) {
            RegexCaptureSlot slot = captures[loop];
            slot.start = position;
            ChangeCapture(loop, slot);
        }
        if (st.capture < 0) {
            RegexCaptureSlot slot = captures[-st.capture];
            slot.tentativeStart = position;
            slot.tentativeOpenState = state;
            ChangeCapture(-st.capture, slot);
        } else if (st.capture > 0) {
            RegexCaptureSlot slot = captures[st.capture];
            slot.start = slot.tentativeStart;
            slot.openState = slot.tentativeOpenState;
            slot.end = position;
            ChangeCapture(st.capture, slot);
        }
        if (st.kind & RegexKindAccept) {
            captures[0] = RegexCaptureSlot{start, position, 0, start, 0};
            return position;
        }

        int32_t size;
        int32_t c = DecodeAt(text, length, position, &size);
        int32_t other = -1;
        if ((st.flags & RegexIgnoreCase) && c >= 'A' && c <= 'z') {
            if (c <= 'Z')
                other = c + 32;
            else if (c >= 'a')
                other = c - 32;
        }
        bool pushed = false;
        for (int32_t e = st.edgeCount - 1; e >= 0; e--) {
            const RegexEdge& edge = edges[st.firstEdge + e];
            if (edge.rangeCount == 0) {
                pushed |= PushEntry(state, edge.target, position);
                continue;
            }
            const RegexRange* range = &ranges[edge.firstRange];
            if (range->low < 0) {
                int32_t consumed = TestRange(*range, text, length, position, st.flags);
                if (consumed >= 0)
                    pushed |= PushEntry(state, edge.target, position + consumed);
                continue;
            }
            if (c < 0)
                continue;
            for (int32_t r = 0; r < edge.rangeCount; r++, range++) {
                if ((c >= range->low && c <= range->high) || (other >= range->low && other <= range->high)) {
                    pushed |= PushEntry(state, edge.target, position + size);
                    break;
                }
            }
        }
        if (!pushed)
            deadEnds++;
    }
    return -1;
}

bool Regex::Match(StringView text, RegexMatches& out, bool textBeginsLine)
{
    out.matches.Resize(0);
    out.captures.Resize(0);
    if (states.Count() == 0)
        return false;
    lineStart = textBeginsLine ? 0 : -1;
    if (enteredAttempt.Count() != states.Count()) {
        enteredAttempt.ResizeFill(states.Count(), -1);
        attempt = 0;
    }
    stepsLeft = kSearchStepsPerByte * (int64_t(text.length) + 1);
    if (stepsLeft < kMinSearchSteps)
        stepsLeft = kMinSearchSteps;
    bool found = false;
    int32_t position = 0;
    for (;;) {
        if (hasFirstBytes) {
            // A start whose byte no first move takes would be a dead end at once.
            while (position < text.length) {
                uint8_t b = uint8_t(text.chars[position]);
                if (firstBytes[b >> 3] & (1 << (b & 7)))
                    break;
                position++;
            }
            if (position >= text.length)
                break;
        }
        if (anchoredAtLineStart && position != lineStart)
            break;
        int32_t matchEnd = MatchAt(text.chars, text.length, position);
        if (matchEnd == kSearchStopped)
            break;
        if (matchEnd >= 0) {
            out.matches.Add(RegexMatch{out.captures.Count(), groupCount + 1});
            for (int32_t g = 0; g <= groupCount; g++) {
                const RegexCaptureSlot& slot = captures[g];
                bool took = slot.end >= 0 && slot.end >= slot.start;
                out.captures.Add(took ? RegexSpan{slot.start, slot.end} : RegexSpan{-1, -1});
            }
            if (!(compileFlags & RegexGlobal))
                return true;
            found = true;
            if (matchEnd > position) {
                position = matchEnd;
                continue;
            }
        }
        if (position >= text.length)
            break;
        int32_t size;
        DecodeAt(text.chars, text.length, position, &size);
        position += size > 0 ? size : 1;
    }
    return found;
}

// Background highlighting of CodeEdit: the stored per-line states and the
// bounded cache of class bytes the drawing and the brace trim read.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Core/Time/Timer.h"
#include "Gui/CodeEdit/CodeLineHighlight.h"

#include <algorithm>

// When the cache holds this many lines it is emptied as a whole, not entry by entry, so an array
// handed out earlier may be gone after the next request.
static constexpr int32_t kClassCacheLimit = 1000;
// A frame spends at most about this long on background highlighting.
static constexpr uint32_t kHighlightSliceMs = 9;
static constexpr float kBlinkSeconds = 0.75f;

void CodeEdit::SetHighlighter(SyntaxHighlighter* newHighlighter)
{
    // The stored states came from the previous highlighter, so every line counts as dirty again. A
    // null highlighter may stay here until HighlightUpTo or GetLineClasses puts a PlainHighlighter
    // in its place.
    highlighter = newHighlighter;
    InvalidateFrom(0);
}

void CodeEdit::SetTheme(const SyntaxTheme& newTheme)
{
    // A redraw is enough, because line states and cached class bytes are worked out without the
    // theme.
    theme = newTheme;
    FillThemeFallbacks(theme);
    Invalidate();
}

static const HighlighterState& EmptyState()
{
    static const HighlighterState empty;
    return empty;
}

void CodeEdit::HighlightUpTo(int32_t line)
{
    int32_t last = line < lines.Count() - 1 ? line : lines.Count() - 1;
    if (firstDirtyLine > last)
        return;
    if (highlighter.Get() == nullptr)
        highlighter = new PlainHighlighter();
    for (int32_t i = firstDirtyLine; i <= last; i++) {
        const HighlighterState& previous = i > 0 ? lines[i - 1].state : EmptyState();
        HighlighterState result;
        ScanLineState(highlighter.Get(), previous, lines[i].text.CStr(), lines[i].text.Length(), result);
        lines[i].state = result;
    }
    firstDirtyLine = last + 1;
}

// The result refers to a cache entry or to scratchClasses, which the next uncached request
// overwrites, so use it up before asking for another line.
const Array<uint8_t>& CodeEdit::GetLineClasses(int32_t line)
{
    if (highlighter.Get() == nullptr)
        highlighter = new PlainHighlighter();
    bool valid = line >= 0 && line < lines.Count();
    const char* text = valid ? lines[line].text.CStr() : "";
    int32_t length = valid ? lines[line].text.Length() : 0;
    const HighlighterState& previous = line > 0 && line <= lines.Count() ? lines[line - 1].state : EmptyState();
    // From firstDirtyLine on, states may be out of date. Such a result serves the current draw but
    // must not stay in the cache.
    if (!valid || line >= firstDirtyLine) {
        HighlightLineClasses(highlighter.Get(), previous, text, length, scratchClasses);
        return scratchClasses;
    }
    int32_t index = classCache.Find(line);
    if (index >= 0)
        return classCache.ValueAt(index);
    // Clearing has to come before FindOrAdd, or the new index would point into an emptied cache.
    if (classCache.Count() >= kClassCacheLimit)
        classCache.Clear();
    index = classCache.FindOrAdd(line);
    HighlightLineClasses(highlighter.Get(), previous, text, length, classCache.ValueAt(index));
    return classCache.ValueAt(index);
}

void CodeEdit::ArmCursorRest()
{
    if (!OnCursorRest.IsBound())
        return;
    bool listShown = completionList && completionList->IsVisible();
    cursorRestTimer = listShown ? kCompletionRestDelay : kCursorRestDelay;
}

void CodeEdit::OnUpdate(float seconds)
{
    // The exchange reads and clears in one atomic step, so a report from the worker is delivered
    // once and none is lost in between.
    int32_t state = fileState.exchange(0);
    if (state != 0 && OnFileChanged.IsBound())
        OnFileChanged(this, state > 1, state);
    if (cursorRestTimer >= 0.0f) {
        cursorRestTimer -= seconds;
        if (cursorRestTimer <= 0.0f) {
            // Disarmed before the callback, so that a handler may arm the timer again.
            cursorRestTimer = -1.0f;
            if (IsVisible() && HasFocus() && OnCursorRest.IsBound())
                OnCursorRest(this, cursor.column + 1, cursor.line + 1);
        }
    }
    if (hoverTimer >= 0.0f) {
        hoverTimer -= seconds;
        if (hoverTimer <= 0.0f) {
            int32_t x = 0, y = 0;
            if (IsVisible() && (flags & kWidgetHovered) && OnHover.IsBound() && GetLocalMousePos(&x, &y)) {
                CodePosition at = PositionAt(x, y);
                OnHover(this, at.column + 1, at.line + 1);
            }
            hoverTimer = -1.0f;
        }
    }
    if (doubleClickTimer > 0.0f)
        doubleClickTimer -= seconds;
    UpdateFileWatch(seconds);
    if (flags & kWidgetFocused) {
        if (firstDirtyLine < lines.Count()) {
            uint32_t started = GetMilliseconds();
            for (int32_t step = 0; step < 10000000 && firstDirtyLine < lines.Count(); step++) {
                // Scans exactly one line, so the clock is checked after each and every frame gets
                // at least one line done.
                HighlightUpTo(firstDirtyLine);
                if (GetMilliseconds() - started > kHighlightSliceMs)
                    break;
            }
            redrawThrottle -= seconds;
            if (redrawThrottle <= 0.0f) {
                redrawThrottle = 1.0f;
                Invalidate();
            }
            if (firstDirtyLine >= lines.Count())
                Invalidate();
        }
        blinkPhase += seconds;
        if (blinkPhase >= kBlinkSeconds) {
            // Keeps the remainder, so the blink rate does not drift: a phase of 0.80 carries on at
            // 0.05.
            blinkPhase -= kBlinkSeconds;
            cursorVisible = !cursorVisible;
            Invalidate();
        }
    }
    Widget::OnUpdate(seconds);
}

// Seconds until OnUpdate next has work, as the smallest of all pending waits; 0 asks for an update
// at once.
float CodeEdit::NextUpdateDue()
{
    // A file job reports through fileState from its worker: it is looked
    // for a few times a second while one runs.
    static constexpr float kFileJobPoll = 0.1f;
    float due = kNoUpdateDue;
    if (fileState.load() != 0)
        return 0.0f;
    if (fileTimeJobs.load() != 0 || fileCheckJobs.load() != 0)
        due = kFileJobPoll;
    float interval = watchInterval.load();
    // A hidden editor waits twice as long: interval 2 at phase 0.5 gives 1.5 when visible and 3
    // when hidden.
    if (interval != 0.0f && fileWatchEnabled)
        due = std::min(due, std::max(interval - watchPhase, 0.0f) * (IsVisible() ? 1.0f : 2.0f));
    if (cursorRestTimer >= 0.0f)
        due = std::min(due, cursorRestTimer);
    if (hoverTimer >= 0.0f)
        due = std::min(due, hoverTimer);
    if (flags & kWidgetFocused) {
        if (firstDirtyLine < lines.Count())
            return 0.0f;
        due = std::min(due, std::max(kBlinkSeconds - blinkPhase, 0.0f));
    }
    return due;
}

/*
 * Holds a code editor's document as an array of lines and keeps the cursor, selection, markers,
 * caches and undo state in step with it. Replacing the whole text runs in a fixed order:
 * ResetForWholeText, the change of lines under documentMutex, then FinishWholeText, which drops
 * caches and sets the save point. At least one line is present after each such change. Columns
 * count characters; ColumnToVisual turns them into screen columns with tabs expanded.
 */
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/CodeEdit/CodeText.h"
#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"

#include <utility>

CodeEdit::CodeEdit(JobSystem* jobSystem)
    : Widget(nullptr), selectionMode(0), firstDirtyLine(0), lineEnding(kLineEndingLf), encoding(kEncodingUtf8),
      tabSize(4), indentMode(0), showWhitespace(false), filterAllowed(false), modified(false), typingGroupOpen(false), cursorVisible(false), blinkPhase(0.0f),
      redrawThrottle(1.0f), textScrollX(0), textScrollY(0), charWidth(8), lineHeight(8), visibleLines(1),
      scrollBar(nullptr), ensureVisiblePending(false), visualCacheLine(-1), doubleClickTimer(0.0f),
      hoverTimer(-1.0f), currentLine(-1), jobs(jobSystem), fileTimeJobs(0), fileCheckJobs(0), fileState(0), fileTime(0),
      watchInterval(0.0f), watchPhase(0.0f), fileWatchEnabled(true)
{
    className = Name::FromCStr("CodeEdit");
    flags |= kWidgetFocusable;
    // Recursive, so a method that holds the lock may call another that takes it again.
    documentMutex.InitRecursive(true);
    pathMutex.InitRecursive(true);
    SetLimit(kUndoGroupLimit);
    lines.Resize(1);
    ClearSelection();
    scrollBar = new ScrollBar();
    scrollBar->flags &= ~uint32_t(kWidgetVisible);
    scrollBar->OnScroll.BindMethod(this, &CodeEdit::OnScrollBarMoved);
    AddChild(scrollBar, 0.0f, -1);
}

CodeEdit::~CodeEdit()
{
    // File jobs must have ended before the mutexes are destroyed.
    WaitForFileJobs();
    pathMutex.Destroy();
    documentMutex.Destroy();
}

// Whole-text operations -------------------------------------------------------------------

void CodeEdit::ResetForWholeText()
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    Clear(false);
    ClearSelection();
    cursor = CodePosition();
    textScrollX = 0;
    textScrollY = 0;
}

// Moves the strings out of texts, so the caller's array is used up. An empty array still yields
// one empty line.
void CodeEdit::ReplaceLines(Array<String>& texts)
{
    MutexLock lock(&documentMutex);
    lines.Clear();
    lines.Resize(texts.Count() > 0 ? texts.Count() : 1);
    for (int32_t i = 0; i < texts.Count(); i++)
        lines[i].text = std::move(texts[i]);
}

// Caches, markers and the save point after the lines were replaced.
void CodeEdit::FinishWholeText()
{
    InvalidateFrom(0);
    ClearMarkers();
    if (OnChanged.IsBound())
        OnChanged(this);
    // The OnChanged handler may have opened a typing group; it is closed so that the save point
    // lies after it. OnModifiedChanged comes last and therefore reports the settled state.
    CloseTypingGroup();
    UndoHistory::MarkSaved();
    if (OnModifiedChanged.IsBound())
        OnModifiedChanged(this);
}

void CodeEdit::SetText(const String& text)
{
    ResetForWholeText();
    Array<String> texts;
    // The line ending is taken over from the text; SetLines, in contrast, leaves the current one
    // in place.
    lineEnding = SplitLines(text.CStr(), text.Length(), texts);
    ReplaceLines(texts);
    FinishWholeText();
}

void CodeEdit::SetLines(const Array<String>& texts)
{
    ResetForWholeText();
    // ReplaceLines empties its argument, and the caller's array is const.
    Array<String> copy(texts);
    ReplaceLines(copy);
    FinishWholeText();
    // The cursor goes to the end of the last line. This has to follow FinishWholeText, which
    // discards the visual columns cached for the old lines.
    cursor.line = lines.Count() - 1;
    cursor.column = lines.Last().text.CharCount();
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
}

void CodeEdit::SwapDocument(CodeEdit* other)
{
    ResetForWholeText();
    {
        MutexLock lock(&documentMutex);
        MutexLock otherLock(&other->documentMutex);
        std::swap(lines, other->lines);
        std::swap(lineEnding, other->lineEnding);
        std::swap(encoding, other->encoding);
    }
    // The other editor may have handed over an empty list, while the cursor code here expects a
    // line to stand on.
    if (lines.Count() == 0)
        lines.Resize(1);
    FinishWholeText();
}

void CodeEdit::AppendLine(const String& text)
{
    // An untouched document consists of one empty line. The first appended text replaces it;
    // otherwise the document would begin with a blank line.
    bool pristine = lines.Count() == 1 && lines[0].text.IsEmpty() && !modified && !typingGroupOpen &&
                    IsAtSavePoint();
    {
        MutexLock lock(&documentMutex);
        if (pristine)
            lines.Clear();
        lines.Resize(lines.Count() + 1);
        lines.Last().text = text;
    }
    Clear(false);
    InvalidateFrom(lines.Count() - 1);
    cursor.column = 0;
    cursor.line = lines.Count() - 1;
    ClampCursor(false);
    ClearMarkers();
    if (OnChanged.IsBound())
        OnChanged(this);
    if (OnModifiedChanged.IsBound())
        OnModifiedChanged(this);
}

String CodeEdit::JoinLines()
{
    MutexLock lock(&documentMutex);
    String result;
    const char* terminator = LineEndingText(lineEnding);
    // The terminator goes between lines, not after the last: "a" and "b" with LF give "a\nb". A
    // final newline therefore exists only as an empty last line.
    for (int32_t i = 0; i < lines.Count(); i++) {
        if (i > 0)
            result.AppendCStr(terminator);
        result.Append(lines[i].text);
    }
    return result;
}

String CodeEdit::GetLine(int32_t index)
{
    MutexLock lock(&documentMutex);
    if (index < 0 || index >= lines.Count())
        return String();
    return lines[index].text;
}

// Lines of the selection past the document's end read as empty lines.
String CodeEdit::GetSelectedText()
{
    String result;
    const CodePosition& s = selectionStart;
    const CodePosition& e = selectionEnd;
    // A cleared selection has end line -2 before start line -1 and returns here.
    if (e.line < s.line)
        return result;
    const char* terminator = LineEndingText(lineEnding);
    for (int32_t line = s.line; line <= e.line; line++) {
        String text = line >= 0 && line < lines.Count() ? lines[line].text : String();
        int32_t from = line == s.line ? text.ByteOffsetOfChar(s.column < 0 ? 0 : s.column) : 0;
        int32_t to = line == e.line ? text.ByteOffsetOfChar(e.column < 0 ? 0 : e.column) : text.Length();
        if (line > s.line)
            result.AppendCStr(terminator);
        if (to > from)
            result.Append(text.Mid(from, to - from));
    }
    return result;
}

bool CodeEdit::IsEmpty() const
{
    return lines.Count() == 0 || (lines.Count() == 1 && lines[0].text.IsEmpty());
}

// Settings and state ----------------------------------------------------------------------

void CodeEdit::SetTabSize(int32_t size)
{
    tabSize = size;
    // The cached columns were computed with the old tab size and must go before the cursor's
    // column is worked out again.
    visualCacheLine = -1;
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    Invalidate();
}

void CodeEdit::SetIndentMode(int32_t mode)
{
    indentMode = mode;
    Invalidate();
}

void CodeEdit::SetShowWhitespace(bool on)
{
    showWhitespace = on;
    Invalidate();
}

void CodeEdit::SetFont(const String& name)
{
    fontName = name;
    Invalidate();
}

void CodeEdit::SetModified(bool on)
{
    if (flags & kWidgetReadOnly)
        return;
    modified = on;
}

bool CodeEdit::IsModified()
{
    // An open typing group counts as a change by itself, before it is closed.
    return modified || typingGroupOpen || !IsAtSavePoint();
}

void CodeEdit::MarkSaved()
{
    if (HasCapture())
        ReleaseCapture();
    // Typing still in progress has to be closed first, so that the save point includes it.
    CloseTypingGroup();
    // The qualifier matters: the plain name would call this method again without end.
    UndoHistory::MarkSaved();
    if (OnModifiedChanged.IsBound())
        OnModifiedChanged(this);
}

void CodeEdit::ClearMarkers()
{
    MutexLock lock(&documentMutex);
    markers.Clear();
    Invalidate();
}

void CodeEdit::InvalidateFrom(int32_t line)
{
    classCache.Clear();
    visualCacheLine = -1;
    if (line < firstDirtyLine)
        firstDirtyLine = line < 0 ? 0 : line;
    Invalidate();
}

// After every edit: markers go, the owner hears of the change.
void CodeEdit::NotifyEdited()
{
    ClearMarkers();
    if (OnChanged.IsBound())
        OnChanged(this);
    if (OnModifiedChanged.IsBound())
        OnModifiedChanged(this);
}

void CodeEdit::ClampCursor(bool center)
{
    int32_t count = lines.Count();
    if (cursor.line < 0 || cursor.line >= count) {
        // A line outside the document puts the cursor at the start of the last line, not at its
        // end.
        cursor.line = (count > 1 ? count : 1) - 1;
        cursor.column = 0;
    } else {
        int32_t length = lines[cursor.line].text.CharCount();
        cursor.column = cursor.column < 0 ? 0 : (cursor.column > length ? length : cursor.column);
    }
    int32_t end = cursor.line + cursor.blockExtent;
    if (end < 0)
        cursor.blockExtent = -cursor.line;
    else if (end > count)
        cursor.blockExtent = count - cursor.line;
    cursorVisible = (flags & kWidgetFocused) != 0;
    blinkPhase = 0.0f;
    EnsureCursorVisible(center);
    Invalidate();
}

void CodeEdit::OpenTypingGroup()
{
    // The flag pairs each BeginUnnamedGroup with one EndGroup, however often either method is
    // called.
    if (typingGroupOpen)
        return;
    BeginUnnamedGroup();
    typingGroupOpen = true;
}

void CodeEdit::CloseTypingGroup()
{
    if (!typingGroupOpen)
        return;
    EndGroup();
    typingGroupOpen = false;
}

bool CodeEdit::HasSelection() const
{
    if (selectionEnd.line != selectionStart.line)
        return selectionEnd.line > selectionStart.line;
    // In a non-zero selection mode an empty column range on one line still counts as selected.
    return selectionEnd.column > selectionStart.column ||
           (selectionMode != 0 && selectionEnd.column == selectionStart.column);
}

void CodeEdit::ClearSelection()
{
    selectionStart = CodePosition();
    // The end lies before the start on purpose: HasSelection and GetSelectedText both read that as
    // no selection.
    selectionStart.line = -1;
    selectionEnd = CodePosition();
    selectionEnd.line = -2;
    selectionMode = 0;
}

int32_t CodeEdit::ColumnToVisual(int32_t line, int32_t column) const
{
    if (line < 0 || line >= lines.Count())
        return column;
    const String& text = lines[line].text;
    // Holds the visual column of each character of one line. Any change to that line's text must
    // reset visualCacheLine, as InvalidateFrom does, or old columns are returned.
    if (visualCacheLine != line) {
        int32_t tab = tabSize > 0 ? tabSize : 1;
        int32_t visual = 0;
        visualCache.Resize(0);
        for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next()) {
            visualCache.Add(visual);
            // A tab advances to the next multiple of the tab size: with 4, column 5 goes to 5 + 4
            // - 1 = 8, and column 4 also to 8.
            visual = text.At(it.byteOffset) == '\t' ? visual + tab - (visual + tab) % tab : visual + 1;
        }
        // One more entry for the position after the last character, which is why count below is
        // one less than the size.
        visualCache.Add(visual);
        visualCacheLine = line;
    }
    int32_t count = visualCache.Count() - 1;
    if (column <= 0)
        return 0;
    // Columns past the end continue one by one: a tab and "a" with tab size 4 cache 0, 4, 5, so
    // column 4 is 5 + 4 - 2 = 7.
    return column <= count ? visualCache[column] : visualCache[count] + column - count;
}

void CodeEdit::MaskPercent(String& text)
{
    // One byte replaces one byte, so offsets into the text stay valid.
    if (text.FindChar('%') >= 0)
        text.ReplaceChar('%', ' ');
}

int32_t CodeTrimmedLength(const String& text)
{
    int32_t length = text.Length();
    // Returns a byte length and leaves the text alone: "ab" followed by a space and a tab gives 2,
    // blanks alone give 0. The bytes skipped are all ASCII, so a multi-byte UTF-8 character is not
    // cut.
    while (length > 0) {
        char c = text.At(length - 1);
        if (c != ' ' && c != '\b' && c != '\t' && c != '\n' && c != '\v' && c != '\r')
            break;
        length--;
    }
    return length;
}

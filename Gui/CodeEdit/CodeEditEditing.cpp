// The editing primitives of CodeEdit that the undo records call, and the
// trailing-whitespace trim whose records they are.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/CodeEdit/CodeEditUndo.h"

#include "Gui/CodeEdit/SyntaxTheme.h"

#include <utility>

// Edits the line array at character positions and collects whitespace clean-ups into undo groups.
// Columns count characters while strings are cut by bytes, so positions pass through
// ByteOffsetOfChar before a cut. Range deletion, text insertion and line splitting change the line
// count through InsertLineAt and RemoveLineAt, which take the document mutex, then place and clamp
// the cursor. The two trims never touch the text themselves: they describe each removal as a
// record and pass it to Add between BeginUnnamedGroup and EndGroup.
void CodeEdit::InsertLineAt(int32_t index, const String& text)
{
    MutexLock lock(&documentMutex);
    // The new slot starts at the end and is swapped down to index: inserting at 1 into A, B, C
    // gives A, new, B, C. An index equal to the old count appends without a swap.
    lines.Resize(lines.Count() + 1);
    // Whole records move, so each line keeps its highlighter state.
    for (int32_t i = lines.Count() - 1; i > index; i--)
        std::swap(lines[i], lines[i - 1]);
    lines[index] = CodeLine();
    lines[index].text = text;
}

void CodeEdit::RemoveLineAt(int32_t index)
{
    MutexLock lock(&documentMutex);
    lines.RemoveAt(index);
}

Array<String> CodeEdit::DeleteRange(const CodePosition& start, const CodePosition& end, bool discard)
{
    Array<String> removed;
    int32_t count = lines.Count();
    if (!discard)
        for (int32_t line = start.line; line <= end.line; line++)
            if (line >= 0 && line < count)
                removed.Add(lines[line].text);
    if (start.line >= 0 && start.line < count) {
        String& head = lines[start.line].text;
        int32_t from = head.ByteOffsetOfChar(start.column < 0 ? 0 : start.column);
        if (end.line == start.line) {
            int32_t to = head.ByteOffsetOfChar(end.column < 0 ? 0 : end.column);
            if (to > from)
                head.Erase(from, to - from);
        } else if (end.line > start.line) {
            // The rest of the last line is copied out first, because the loop below removes that
            // line. It stays empty when the range ends past the document.
            String tail;
            if (end.line < count) {
                const String& last = lines[end.line].text;
                int32_t at = last.ByteOffsetOfChar(end.column < 0 ? 0 : end.column);
                tail = last.Mid(at, last.Length() - at);
            }
            int32_t lastRemoved = end.line < count ? end.line : count - 1;
            // Going upwards keeps the indexes still to be removed valid.
            for (int32_t line = lastRemoved; line > start.line; line--)
                RemoveLineAt(line);
            // Looked up again, since removing lines may move the array's elements; the byte offset
            // still fits because the start line is unchanged.
            String& merged = lines[start.line].text;
            merged.Erase(from, merged.Length() - from);
            merged.Append(tail);
        }
    }
    cursor = start;
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    InvalidateFrom(start.line);
    ClampCursor(false);
    return removed;
}

// Inserts at the cursor and returns the position just after the new text. With the cursor between
// "ab" and "cd", inserting "X", "Y" gives "abX", "Ycd" and a result of column 1 on the second
// line.
CodePosition CodeEdit::InsertLines(const Array<String>& texts)
{
    int32_t n = texts.Count();
    if (n == 0)
        return cursor;
    CodePosition endAt = cursor;
    if (cursor.line >= 0 && cursor.line < lines.Count()) {
        InvalidateFrom(cursor.line);
        String& text = lines[cursor.line].text;
        int32_t at = text.ByteOffsetOfChar(cursor.column < 0 ? 0 : cursor.column);
        String tail = text.Mid(at, text.Length() - at);
        text.Erase(at, text.Length() - at);
        text.Append(texts[0]);
        if (n == 1) {
            // Measured before the tail is appended, so the cursor lands between the two.
            endAt.column = text.CharCount();
            text.Append(tail);
        } else {
            for (int32_t i = 1; i < n; i++)
                InsertLineAt(cursor.line + i, texts[i]);
            String& last = lines[cursor.line + n - 1].text;
            endAt.column = last.CharCount();
            endAt.line = cursor.line + n - 1;
            last.Append(tail);
        }
    } else {
        InvalidateFrom(lines.Count());
        for (int32_t i = 0; i < n; i++)
            InsertLineAt(lines.Count(), texts[i]);
    }
    cursor = endAt;
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
    return endAt;
}

// Returns the line's text from before the split, or an empty string when the cursor is outside the
// document. Splitting "  foo bar" at column 6 leaves "  foo", then "  bar" with the cursor at
// column 2.
String CodeEdit::SplitLine()
{
    String former;
    if (cursor.line >= 0 && cursor.line < lines.Count()) {
        String& text = lines[cursor.line].text;
        former = text;
        int32_t indentLength = 0;
        // At column 0 the whole line moves down with its own indent, so copying the indent would
        // double it.
        if (cursor.column > 0)
            while (indentLength < text.Length() && uint8_t(text.At(indentLength)) <= 32)
                indentLength++;
        String indent = text.Mid(0, indentLength);
        int32_t at = text.ByteOffsetOfChar(cursor.column);
        String head = text.Mid(0, at);
        head.Erase(CodeTrimmedLength(head), head.Length() - CodeTrimmedLength(head));
        if (head.Equals(indent))
            head.Clear();
        String tail = text.Mid(at, text.Length() - at);
        text = head;
        InvalidateFrom(cursor.line);
        indent.Append(tail);
        InsertLineAt(cursor.line + 1, indent);
        cursor.line++;
        cursor.column = String::StringFromChars(indent.CStr(), indentLength).CharCount();
    } else {
        InsertLineAt(lines.Count(), String());
        InvalidateFrom(lines.Count() - 1);
        cursor.line++;
    }
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
    return former;
}

void CodeEdit::MoveLineBlock(int32_t first, int32_t count, int32_t step)
{
    if (count <= 0 || step == 0)
        return;
    if (step < 0) {
        if (first <= 0 || first + count > lines.Count())
            return;
        InvalidateFrom(first - 1);
        for (int32_t k = 0; k < count; k++)
            std::swap(lines[first - 1 + k], lines[first + k]);
    } else {
        if (first < 0 || first + count >= lines.Count())
            return;
        InvalidateFrom(first);
        for (int32_t k = count - 1; k >= 0; k--)
            std::swap(lines[first + k], lines[first + k + 1]);
    }
    int32_t move = step < 0 ? -1 : 1;
    // The selection follows only when its end lies after its start; an empty one also counts if
    // selectionMode is nonzero.
    bool inOrder = selectionEnd.line > selectionStart.line ||
                   (selectionEnd.line == selectionStart.line &&
                    (selectionStart.column < selectionEnd.column ||
                     (selectionMode != 0 && selectionStart.column == selectionEnd.column)));
    if (inOrder) {
        selectionStart.line += move;
        selectionEnd.line += move;
    }
    cursor.line += move;
    ClampCursor(false);
}

bool CodeEdit::TrimTrailingWhitespace()
{
    if (flags & kWidgetReadOnly)
        return false;
    CloseTypingGroup();
    bool changed = false;
    for (int32_t line = 0; line < lines.Count(); line++) {
        const String& text = lines[line].text;
        int32_t trimmed = CodeTrimmedLength(text);
        if (trimmed == text.Length())
            continue;
        // The group opens at the first find, so a document with nothing to trim gets no empty undo
        // step.
        if (!changed)
            BeginUnnamedGroup();
        changed = true;
        // The trimmed length is in bytes but positions need characters: "é" plus two spaces trims
        // to 2 bytes, giving the range 1 to 3.
        int32_t from = String::StringFromChars(text.CStr(), trimmed).CharCount();
        Add(new ReplaceLinesUndo(cursor, CodePositionAt(from, line), CodePositionAt(text.CharCount(), line)));
    }
    if (!changed)
        return false;
    EndGroup();
    NotifyEdited();
    return true;
}

// Only brackets the highlighter calls punctuation count, so brackets inside
// strings and comments stay as they are. Records are added last-found first,
// so the columns of earlier finds on the same line stay valid.
bool CodeEdit::TrimSpaceBraces()
{
    if (flags & kWidgetReadOnly)
        return false;
    CloseTypingGroup();
    Array<ReplaceLinesUndo*> found;
    for (int32_t line = 0; line < lines.Count(); line++) {
        HighlightUpTo(line);
        Array<uint8_t> classes = GetLineClasses(line);
        const String& text = lines[line].text;
        int32_t length = text.Length();
        int32_t firstBlank = 0;
        while (firstBlank < length && uint8_t(text.At(firstBlank)) <= 32)
            firstBlank++;
        for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next()) {
            int32_t b = it.byteOffset;
            int32_t j = it.charIndex;
            if (b >= classes.Count() || classes[b] != kSyntaxPunct)
                continue;
            char c = text.At(b);
            int32_t from = -1;
            // A closing bracket that is the first non-blank on its line has firstBlank equal to j
            // and is skipped, which keeps its indentation.
            if ((c == ')' || c == ']') && b >= 1 && uint8_t(text.At(b - 1)) <= 32 && j >= 1 && firstBlank < j)
                from = j - 1;
            else if ((c == '(' || c == '[') && b + 1 < length && uint8_t(text.At(b + 1)) <= 32)
                from = j + 1;
            if (from < 0)
                continue;
            if (found.Count() == 0)
                BeginUnnamedGroup();
            // Records are only collected here, so the text and its classes stay in step during the
            // scan. "f( a )" yields the ranges 2 to 3 and 4 to 5.
            found.Add(new ReplaceLinesUndo(cursor, CodePositionAt(from, line), CodePositionAt(from + 1, line)));
        }
    }
    if (found.Count() == 0)
        return false;
    for (int32_t i = found.Count() - 1; i >= 0; i--)
        Add(found[i]);
    EndGroup();
    NotifyEdited();
    return true;
}

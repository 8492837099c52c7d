// Typed characters of the code editor: inserting and overwriting with undo
// grouped by words, Tab by indent mode, the column cursor, Enter, Backspace
// and Escape, block indent and outdent, separator lines and the line indent.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/CodeEdit/CodeEditUndo.h"

enum TypedCharacter : int32_t {
    kCharBackspace = 8,
    kCharTab = 9,
    kCharLineFeed = 10,
    kCharEnter = 13,
    kCharEscape = 27,
    kCharDelete = 127,
};

// GUI key codes of the modifiers.
static const int32_t kKeyShift = 1, kKeyControl = 2;

// The code point of the character before `column`, 32 at the line start.
static int32_t CharBefore(const String& text, int32_t column)
{
    if (column <= 0)
        return 32;
    return text.GetCodePointAt(text.ByteOffsetOfChar(column - 1));
}

// Mixed indent mode keeps a tab while only tabs, blanks and '#' precede it.
static bool OnlyIndentBefore(const String& text, int32_t column)
{
    int32_t end = text.ByteOffsetOfChar(column);
    for (int32_t i = 0; i < end; i++) {
        char c = text.At(i);
        if (c != '\t' && c != ' ' && c != '#')
            return false;
    }
    return true;
}

void CodeEdit::SetOverwrite(bool on)
{
    overwrite = on;
    Invalidate();
}

void CodeEdit::OnChar(int32_t character)
{
    ArmCursorRest();
    if (flags & kWidgetReadOnly)
        return;
    if (character == kCharDelete)
        character = kCharBackspace;
    if (OnCharTyped.IsBound())
        OnCharTyped(this, character);
    if (character >= 32 || character == kCharTab) {
        if (character == kCharTab && HasSelection() && selectionEnd.line > selectionStart.line) {
            IndentBlock(IsKeyDown(kKeyShift));
        } else {
            if (HasSelection()) {
                CloseTypingGroup();
                DeleteSelection();
            }
            InsertChar(cursor, character, false);
        }
    } else if (character == kCharEscape) {
        ClearSelection();
        ClampCursor(false);
    } else if (character == kCharEnter) {
        if (HasCapture())
            ReleaseCapture();
        CloseTypingGroup();
        DeleteSelection();
        InsertNewline();
        NotifyEdited();
        if (OnEnterPressed.IsBound())
            OnEnterPressed(this);
        return;
    } else if (character == kCharBackspace) {
        DeleteBackward(IsKeyDown(kKeyControl));
    } else {
        return;
    }
    NotifyEdited();
}

// Backspace: the selection, a line join at column 0, a word with Control,
// else the character before the cursor on every line of the block.
void CodeEdit::DeleteBackward(bool control)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    if (cursor.column == 0) {
        if (cursor.line <= 0 || cursor.line >= lines.Count())
            return;
        int32_t previous = cursor.line - 1;
        DeleteRangeStep(CodePositionAt(lines[previous].text.CharCount(), previous), CodePositionAt(0, cursor.line));
        ClampCursor(false);
        return;
    }
    if (control && cursor.line < lines.Count()) {
        int32_t from = WordBoundary(cursor.line, cursor.column, -1);
        DeleteRangeStep(CodePositionAt(from, cursor.line), CodePositionAt(cursor.column, cursor.line));
        ClampCursor(false);
        return;
    }
    DeleteChar(cursor, false);
}

int32_t CodeEdit::InsertChar(const CodePosition& where, int32_t c, bool continuing)
{
    // Callers pass the cursor itself, which the records below move.
    const CodePosition position = where;
    // Only Unicode scalar values have a UTF-8 form the lines can hold.
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    if (HasCapture())
        ReleaseCapture();
    if (c == kCharEnter || c == kCharLineFeed) {
        cursor.blockExtent = 0;
    } else if (position.blockExtent != 0 && !HasSelection()) {
        // Column cursor: the same column on every line of the block, the
        // cursor's own line last, so the cursor column is the one reached there.
        CodePosition kept = cursor;
        int32_t step = position.blockExtent < 0 ? 1 : -1;
        int32_t inserted = 0;
        bool first = true;
        for (int32_t line = position.line + position.blockExtent;; line += step) {
            if (line >= 0 && line < lines.Count()) {
                CodePosition at = CodePositionAt(position.column, line);
                at.visualColumn = position.visualColumn;
                inserted = InsertChar(at, c, !first || continuing);
                first = false;
                if (line == position.line)
                    kept.column = cursor.column;
            }
            if (line == position.line)
                break;
        }
        cursor = kept;
        ClampCursor(false);
        return inserted;
    }
    if (lines.Count() == 0) {
        OpenTypingGroup();
        Add(new SplitLineUndo(position));
    }
    const String empty;
    const String& text = position.line >= 0 && position.line < lines.Count() ? lines[position.line].text : empty;
    if (c == kCharTab && (indentMode == 1 || (indentMode == 2 && !OnlyIndentBefore(text, position.column)))) {
        int32_t size = tabSize > 0 ? tabSize : 1;
        int32_t v = ColumnToVisual(position.line, position.column);
        int32_t n = size - ((v + size) % size);
        CodePosition at = position;
        for (int32_t i = 0; i < n; i++) {
            InsertChar(at, ' ', continuing);
            at.column++;
        }
        return n;
    }
    if (!continuing && position.column > 0 && (CharBefore(text, position.column) <= 32) != (c <= 32))
        CloseTypingGroup();
    OpenTypingGroup();
    if (overwrite && !HasSelection() && position.line >= 0 && position.line < lines.Count() &&
        position.column < lines[position.line].text.CharCount())
        Add(new DeleteCharUndo(position, 1));
    Add(new InsertCharUndo(position, c));
    // The record keeps the position's preferred column; vertical movement
    // after typing should aim at where the cursor now is.
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    return 1;
}

void CodeEdit::DeleteChar(const CodePosition& where, bool forward)
{
    const CodePosition position = where;
    CodePosition kept = cursor;
    int32_t step = position.blockExtent < 0 ? 1 : -1;
    BeginUnnamedGroup();
    for (int32_t line = position.line + position.blockExtent;; line += step) {
        if (line >= 0 && line < lines.Count()) {
            int32_t length = lines[line].text.CharCount();
            bool hasChar = forward ? position.column < length : position.column > 0 && position.column <= length;
            if (hasChar) {
                Add(new DeleteCharUndo(CodePositionAt(position.column, line), forward ? 1 : 0));
                if (line == position.line)
                    kept.column = cursor.column;
            }
        }
        if (line == position.line)
            break;
    }
    EndGroup();
    if (kept.blockExtent == 0)
        kept.visualColumn = ColumnToVisual(kept.line, kept.column);
    cursor = kept;
    ClampCursor(false);
}

void CodeEdit::InsertNewline()
{
    cursor.blockExtent = 0;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    BeginUnnamedGroup();
    if (lines.Count() == 0)
        Add(new SplitLineUndo(cursor));
    Add(new SplitLineUndo(cursor));
    EndGroup();
}

void CodeEdit::DeleteSelection()
{
    if (!HasSelection())
        return;
    DeleteRangeStep(selectionStart, selectionEnd);
    ClearSelection();
}

// One undo step that removes the text from `from` to `to`.
void CodeEdit::DeleteRangeStep(const CodePosition& from, const CodePosition& to)
{
    BeginUnnamedGroup();
    Add(new ReplaceLinesUndo(cursor, from, to));
    EndGroup();
}

// Tab or Shift+Tab over a selection of several lines. The last line is left
// out when the selection ends at its column 0.
void CodeEdit::IndentBlock(bool outdent)
{
    int32_t first = selectionStart.line;
    int32_t last = selectionEnd.column == 0 ? selectionEnd.line - 1 : selectionEnd.line;
    if (last < first)
        last = first;
    CodePosition kept = cursor;
    CodePosition start = selectionStart;
    CodePosition end = selectionEnd;
    if (outdent) {
        CloseTypingGroup();
        BeginUnnamedGroup();
    }
    for (int32_t line = first; line <= last && line < lines.Count(); line++) {
        const String& text = lines[line].text;
        if (text.IsEmpty() || (outdent && uint8_t(text.At(0)) > 32))
            continue;
        int32_t shift = -1;
        if (outdent)
            Add(new ReplaceLinesUndo(cursor, CodePositionAt(0, line), CodePositionAt(1, line)));
        else
            shift = InsertChar(CodePositionAt(0, line), kCharTab, false);
        if (line == start.line)
            start.column += shift;
        if (line == end.line)
            end.column += shift;
        if (line == kept.line)
            kept.column += shift;
    }
    if (outdent)
        EndGroup();
    start.column = start.column < 0 ? 0 : start.column;
    end.column = end.column < 0 ? 0 : end.column;
    kept.column = kept.column < 0 ? 0 : kept.column;
    selectionStart = start;
    selectionEnd = end;
    cursor = kept;
    ClampCursor(false);
}

void CodeEdit::InsertSeparatorLine(int32_t character)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    DeleteSelection();
    InsertChar(cursor, '/', false);
    InsertChar(cursor, '/', false);
    for (int32_t i = 0; i < rightMargin - 2; i++)
        InsertChar(cursor, character, false);
    OpenTypingGroup();
    Add(new SplitLineUndo(cursor));
    NotifyEdited();
}

String CodeEdit::GetLineIndent(int32_t line)
{
    if (line < 0 || line >= lines.Count())
        return String();
    const String& text = lines[line].text;
    int32_t length = 0;
    while (length < text.Length() && uint8_t(text.At(length)) <= 32)
        length++;
    return text.Mid(0, length);
}

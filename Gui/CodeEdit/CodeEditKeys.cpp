// Key presses of the code editor: dialogs, search repetition, undo and redo,
// cursor movement with selection, the column cursor, moving and duplicating
// lines, and the clipboard. Tab, Enter, Backspace and Escape arrive as
// characters (CodeEditTyping.cpp).
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/CodeEdit/CodeEditUndo.h"
#include "Gui/CodeEdit/CodeText.h"
#include "Gui/ScrollBar.h"
#include "Gui/TextWordBoundary.h"

// GUI key codes (the key-name table) that the editor handles.
enum CodeEditKey : int32_t {
    kKeyShift = 1,
    kKeyControl = 2,
    kKeyAlt = 3,
    kKeyUp = 14,
    kKeyDown = 15,
    kKeyLeft = 16,
    kKeyRight = 17,
    // From here through kKeyZ the values equal the ASCII codes of the characters, letters in upper
    // case: '-' is 45 and 'A' is 65.
    kKeyMinus = 45,
    kKeySlash = 47,
    kKey8 = 56,
    kKeyEquals = 61,
    kKeyA = 65,
    kKeyC = 67,
    kKeyD = 68,
    kKeyF = 70,
    kKeyG = 71,
    kKeyH = 72,
    kKeyV = 86,
    kKeyW = 87,
    kKeyX = 88,
    kKeyY = 89,
    kKeyZ = 90,
    kKeyHome = 96,
    kKeyEnd = 97,
    kKeyInsert = 98,
    kKeyDelete = 99,
    kKeyPageUp = 100,
    kKeyPageDown = 101,
    kKeyF3 = 114,
    kKeyF4 = 115,
    kKeyF12 = 123,
    kKeyNumPlus = 135,
    kKeyNumMinus = 136,
    kKeyNumMul = 137,
    kKeyNumDiv = 138,
};

// Document order: the line decides first, then the column. The visual column and the block extent
// play no part.
static bool Before(const CodePosition& a, const CodePosition& b)
{
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

static bool SamePlace(const CodePosition& a, const CodePosition& b)
{
    return a.line == b.line && a.column == b.column;
}

// A press is offered to the command table first, then to cursor movement, then to the edit table;
// the first taker ends it. A command refused because the editor is read-only falls through to the
// later tables.
void CodeEdit::OnKey(int32_t key, bool down)
{
    ArmCursorRest();
    if (!down)
        return;
    SetTooltip(String());
    bool control = IsKeyDown(kKeyControl);
    bool shift = IsKeyDown(kKeyShift);
    bool alt = IsKeyDown(kKeyAlt);
    if (HandleCommandKey(key, control, shift))
        return;
    switch (key) {
    case kKeyUp:
    case kKeyDown:
        if (alt && !control && !shift) {
            // A read-only editor still swallows Alt+Up and Alt+Down, so they do not turn into
            // cursor movement.
            if ((flags & kWidgetReadOnly) == 0)
                MoveLines(key == kKeyUp ? -1 : 1);
            return;
        }
        // With any other modifiers, Up and Down are ordinary movement; Alt+Shift grows the column
        // cursor.
        [[fallthrough]];
    case kKeyLeft:
    case kKeyRight:
    case kKeyHome:
    case kKeyEnd:
    case kKeyPageUp:
    case kKeyPageDown:
        MoveCursorByKey(key, control, alt, shift);
        return;
    default:
        break;
    }
    if (HandleEditKey(key, control, shift)) {
        // Edits change the column directly, so the visual column that Up and Down aim for is
        // refreshed here. MoveCursorByKey looks after its own.
        cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
        ClampCursor(false);
    }
}

// The first table: dialogs, search, goto definition, overwrite, separator
// lines, undo and redo. "ctrl" is Control without Shift.
bool CodeEdit::HandleCommandKey(int32_t key, bool control, bool shift)
{
    // Commands tested with ctrl ignore the key while Shift is also held, which leaves that
    // combination to the later tables.
    bool ctrl = control && !shift;
    bool writable = (flags & kWidgetReadOnly) == 0;
    if (key == kKeyF3 && !control) {
        // Shift selects the backward direction. Passing false for the second argument gives a
        // replacement made by this step an undo group of its own.
        FindNext(shift, false);
    } else if ((key == kKeyF4 || key == kKeyW) && ctrl) {
        if (OnCloseRequest.IsBound())
            OnCloseRequest(this);
    } else if (key == kKeyH && ctrl && writable) {
        OpenFindDialog(true);
    } else if (key == kKeyF && ctrl) {
        OpenFindDialog(false);
    } else if (key == kKeyG && ctrl) {
        OpenGotoLineDialog();
    } else if (key == kKeyF12 && !control && !shift) {
        RequestGotoDefinition();
    } else if (key == kKeyInsert && !control && !shift) {
        SetOverwrite(!overwrite);
    } else if ((key == kKeyMinus || key == kKeyNumMinus) && ctrl && writable) {
        InsertSeparatorLine('-');
    } else if ((key == kKeySlash || key == kKeyNumDiv) && ctrl && writable) {
        InsertSeparatorLine('/');
    } else if ((key == kKey8 || key == kKeyNumMul) && ctrl && writable) {
        InsertSeparatorLine('*');
    } else if (key == kKeyEquals && ctrl && writable) {
        InsertSeparatorLine('=');
    } else if (key == kKeyNumPlus && ctrl && writable) {
        InsertSeparatorLine('+');
    } else if (key == kKeyY && ctrl && writable) {
        Redo();
    } else if (key == kKeyZ && ctrl && writable) {
        Undo();
    } else {
        return false;
    }
    return true;
}

// Column on `line` nearest to the preferred visual column, reached by single
// steps from the current column while the distance keeps shrinking.
static int32_t ColumnTowards(const CodeEdit& edit, int32_t line, int32_t column, int32_t preferred)
{
    int32_t length = edit.Line(line).text.CharCount();
    int32_t distance = edit.ColumnToVisual(line, column) - preferred;
    int32_t step = distance < 0 ? 1 : -1;
    distance = distance < 0 ? -distance : distance;
    for (;;) {
        int32_t next = column + step;
        if (next < 0 || next > length)
            break;
        int32_t d = edit.ColumnToVisual(line, next) - preferred;
        d = d < 0 ? -d : d;
        // Stops as soon as a step brings no gain, so a tie keeps the column reached first. If
        // columns 0, 1 and 2 lie at visual 0, 4 and 5 and 3 is preferred, the distances from
        // column 0 are 3, 1 and 2, and column 1 wins.
        if (d >= distance)
            break;
        column = next;
        distance = d;
    }
    return column;
}

// The switch moves the cursor without regard to the document's bounds; the clamping after it
// brings line and column back into range. Only then is the column fitted to the preferred visual
// column and the selection updated, since both need a valid position.
void CodeEdit::MoveCursorByKey(int32_t key, bool control, bool alt, bool shift)
{
    CodePosition old = cursor;
    int32_t count = lines.Count();
    const String empty;
    const String& text = cursor.line >= 0 && cursor.line < count ? lines[cursor.line].text : empty;
    int32_t length = text.CharCount();
    bool blockKeys = alt && shift;
    switch (key) {
    case kKeyUp:
        cursor.line--;
        cursor.blockExtent = !blockKeys ? 0 : (old.line > 0 ? cursor.blockExtent + 1 : cursor.blockExtent);
        break;
    case kKeyDown:
        cursor.line++;
        cursor.blockExtent = !blockKeys ? 0 : (cursor.line < count ? cursor.blockExtent - 1 : cursor.blockExtent);
        break;
    case kKeyLeft: {
        int32_t to = control ? WordBoundary(cursor.line, cursor.column, -1) : cursor.column;
        // When Control is up or the word search found no further boundary, `to` equals the column
        // and the cursor goes one character. From column 0 that yields -1, which means the end of
        // the previous line, or is clamped to 0 on the first line.
        cursor.column = to == cursor.column ? cursor.column - 1 : to;
        if (cursor.column < 0 && cursor.line > 0) {
            cursor.line--;
            cursor.column = lines[cursor.line].text.CharCount();
        }
        break;
    }
    case kKeyRight: {
        int32_t to = control ? WordBoundary(cursor.line, cursor.column, 1) : cursor.column;
        cursor.column = to == cursor.column ? cursor.column + 1 : to;
        // One past the end of the line leads to the start of the next. On the last line the
        // clamping below pulls the column back instead.
        if (cursor.column > length && cursor.line + 1 < count) {
            cursor.line++;
            cursor.column = 0;
        }
        break;
    }
    case kKeyHome:
        if (control) {
            cursor.line = 0;
            cursor.column = 0;
        } else {
            // Finds the first character above the space code. The unsigned cast makes bytes of
            // non-ASCII characters count as text. With four leading spaces, Home goes from column
            // 7 to 4, then to 0, then to 4 again; on an all-blank line `first` is the line's
            // length.
            int32_t first = 0;
            for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next(), first++)
                if (uint8_t(text.At(it.byteOffset)) > 32)
                    break;
            cursor.column = cursor.column == first ? 0 : first;
        }
        break;
    case kKeyEnd:
        if (control)
            cursor.line = count - 1;
        cursor.column = cursor.line >= 0 && cursor.line < count ? lines[cursor.line].text.CharCount() : 0;
        break;
    default:
        ScrollPage(key == kKeyPageUp ? -1 : 1);
        break;
    }

    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    cursor.line = cursor.line < 0 ? 0 : (cursor.line >= count ? count - 1 : cursor.line);
    // With no lines at all, the clamp above yields count - 1, which is -1.
    if (cursor.line < 0)
        cursor.line = 0;
    int32_t lineLength = cursor.line < count ? lines[cursor.line].text.CharCount() : 0;
    cursor.column = cursor.column < 0 ? 0 : (cursor.column > lineLength ? lineLength : cursor.column);
    bool horizontal = key == kKeyLeft || key == kKeyRight || key == kKeyHome || key == kKeyEnd;
    // Vertical moves leave visualColumn alone in this method, so crossing a short line does not
    // forget the column the user started from.
    if (!horizontal && cursor.line != old.line && cursor.line < count)
        cursor.column = ColumnTowards(*this, cursor.line, cursor.column, cursor.visualColumn);

    if (shift && !alt) {
        SetSelection(old, cursor);
    } else {
        if ((key == kKeyLeft || key == kKeyRight) && HasSelection()) {
            // Without Shift, Left and Right collapse a selection to one of its ends. With columns
            // 2 to 6 selected and the cursor at 6, Left lands on 2 and Right on 6. The second test
            // covers the end of the document, where the clamped cursor did not move although the
            // key was Right.
            bool forward = Before(old, cursor) || (SamePlace(old, cursor) && SamePlace(old, selectionEnd));
            CodePosition landing = forward ? selectionEnd : selectionStart;
            cursor.line = landing.line;
            cursor.column = landing.column;
        }
        ClearSelection();
    }
    if (horizontal)
        cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
}

// The clipboard and deletion rows of the second table.
bool CodeEdit::HandleEditKey(int32_t key, bool control, bool shift)
{
    bool writable = (flags & kWidgetReadOnly) == 0;
    if (key == kKeyA && control) {
        SuppressNextChar();
        int32_t last = lines.Count() - 1;
        selectionStart = CodePositionAt(0, 0);
        selectionEnd = CodePositionAt(last >= 0 ? lines[last].text.CharCount() : 0, last >= 0 ? last : 0);
        selectionMode = 0;
        cursor = selectionEnd;
    } else if ((key == kKeyC || key == kKeyInsert) && control) {
        SuppressNextChar();
        Copy();
    } else if (((key == kKeyInsert && shift) || (key == kKeyV && control)) && writable) {
        SuppressNextChar();
        Paste(GetClipboardText());
    } else if (key == kKeyX && control && writable) {
        SuppressNextChar();
        Cut();
    } else if (key == kKeyD && control && writable) {
        Duplicate();
    } else if (key == kKeyDelete && control && writable) {
        // The three Delete tests go from strict to loose, so their order matters: the plain one
        // would also accept Control or Shift.
        DeleteForward(true);
    } else if (key == kKeyDelete && shift && writable) {
        Cut();
    } else if (key == kKeyDelete && writable) {
        DeleteForward(false);
    } else {
        return false;
    }
    return true;
}

// Copy also releases the capture and closes the typing group, and it returns false without a
// selection, so none of that is repeated here.
void CodeEdit::Cut()
{
    // Text the clipboard did not take stays in the document.
    if (!Copy())
        return;
    DeleteSelection();
    NotifyEdited();
}

// Deletes from the end of the cursor line to column 0 of the next, which is just the line break.
// The caller must make sure that a next line exists, as DeleteForward does.
void CodeEdit::JoinWithNextLine()
{
    DeleteRangeStep(CodePositionAt(lines[cursor.line].text.CharCount(), cursor.line), CodePositionAt(0, cursor.line + 1));
}

// Delete, and with Control up to the next word boundary.
void CodeEdit::DeleteForward(bool control)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    if (HasSelection()) {
        DeleteSelection();
    } else {
        int32_t count = lines.Count();
        bool onLine = cursor.line >= 0 && cursor.line < count;
        // Equal to the current column when Control is up or no boundary lies ahead; the branches
        // below then join lines at the end of a line or delete a single character.
        int32_t to = control && onLine ? WordBoundary(cursor.line, cursor.column, 1) : cursor.column;
        if (to != cursor.column) {
            DeleteRangeStep(CodePositionAt(cursor.column, cursor.line), CodePositionAt(to, cursor.line));
        } else if (onLine && cursor.column >= lines[cursor.line].text.CharCount() && cursor.line + 1 < count) {
            JoinWithNextLine();
        } else {
            DeleteChar(cursor, true);
        }
    }
    NotifyEdited();
}

// Copies by way of Paste, so the clipboard is not touched and the undo group is the one Paste
// opens.
void CodeEdit::Duplicate()
{
    CloseTypingGroup();
    SuppressNextChar();
    bool hadSelection = HasSelection();
    CodePosition keptCursor = cursor;
    CodePosition keptStart = selectionStart;
    CodePosition keptEnd = selectionEnd;
    uint8_t keptMode = selectionMode;
    // Without a selection the cursor line and its line break are taken. Column 0 makes the copy go
    // in front of the line instead of splitting it.
    if (!hadSelection) {
        selectionStart = CodePositionAt(0, cursor.line);
        selectionEnd = CodePositionAt(0, cursor.line + 1);
        cursor.column = 0;
    }
    String text = GetSelectedText();
    // Must happen before Paste, which would otherwise replace the selected text with itself
    // instead of adding a copy.
    ClearSelection();
    Paste(text);
    if (hadSelection) {
        selectionStart = keptStart;
        selectionEnd = keptEnd;
        selectionMode = keptMode;
        cursor = keptCursor;
    } else {
        // Only the column is put back; the line stays where Paste left the cursor.
        cursor.column = keptCursor.column;
    }
    ClampCursor(false);
}

// Moves the selected lines, the lines of the column cursor or the cursor line by one. At the edge
// of the document nothing happens, and no undo step is recorded.
void CodeEdit::MoveLines(int32_t direction)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    int32_t first, last;
    if (HasSelection()) {
        first = selectionStart.line;
        last = selectionEnd.line;
        if (selectionEnd.column == 0 && last > first)
            last--;
    } else {
        first = cursor.blockExtent < 0 ? cursor.line + cursor.blockExtent : cursor.line;
        last = cursor.blockExtent > 0 ? cursor.line + cursor.blockExtent : cursor.line;
    }
    // Lines never move below a trailing empty line.
    int32_t count = lines.Count();
    if (count > 0 && lines[count - 1].text.IsEmpty())
        count--;
    if (last >= lines.Count())
        last = lines.Count() - 1;
    if (first < 0 || last < first)
        return;
    if ((direction < 0 && first == 0) || (direction > 0 && last + 1 >= count))
        return;
    BeginUnnamedGroup();
    Add(new MoveLinesUndo(first, last - first + 1, direction < 0 ? -1 : 1));
    EndGroup();
    NotifyEdited();
}

// The anchor is the cursor's place before the move. The end of the selection lying there follows
// to the new point, and the other end stays.
void CodeEdit::SetSelection(const CodePosition& anchor, const CodePosition& point)
{
    if (!HasSelection()) {
        selectionStart = anchor;
        selectionEnd = point;
    } else if (SamePlace(anchor, selectionEnd)) {
        selectionEnd = point;
    } else {
        selectionStart = point;
    }
    // The moving end may have crossed the fixed one. With 2 to 6 selected and the cursor at 2,
    // Shift+End to column 9 sets the start to 9, and the swap makes it 6 to 9.
    if (Before(selectionEnd, selectionStart)) {
        CodePosition t = selectionStart;
        selectionStart = selectionEnd;
        selectionEnd = t;
    }
}

// False means that the clipboard did not get the text, and Cut relies on this to keep the
// selection.
bool CodeEdit::Copy()
{
    if (!HasSelection())
        return false;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    return SetClipboardText(GetSelectedText());
}

void CodeEdit::Paste(const String& text)
{
    if (flags & kWidgetReadOnly)
        return;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    // Removing the selection and inserting the text share one undo group, so a single Undo takes
    // back both. The flag makes sure the group is opened once and closed only if it was opened.
    bool groupOpen = false;
    if (HasSelection()) {
        // Pasting empty text over a selection just deletes the selection.
        if (text.IsEmpty()) {
            DeleteSelection();
            NotifyEdited();
            return;
        }
        BeginUnnamedGroup();
        groupOpen = true;
        Add(new ReplaceLinesUndo(cursor, selectionStart, selectionEnd));
        ClearSelection();
    }
    Array<String> parts;
    SplitLines(text.CStr(), text.Length(), parts);
    if (parts.Count() > 0) {
        if (!groupOpen)
            BeginUnnamedGroup();
        groupOpen = true;
        CodePosition kept = cursor;
        int32_t top = cursor.blockExtent < 0 ? cursor.line + cursor.blockExtent : cursor.line;
        int32_t bottom = cursor.blockExtent > 0 ? cursor.line + cursor.blockExtent : cursor.line;
        // Goes from bottom to top, because inserted lines shift those below them while the numbers
        // of the lines still to do stay right. The cursor's own line is accepted even if it is out
        // of range; other lines of the column cursor must exist.
        for (int32_t line = bottom; line >= top; line--)
            if (line == kept.line || (line >= 0 && line < lines.Count()))
                Add(new InsertLinesUndo(CodePositionAt(kept.column, line), parts));
        if (parts.Count() == 1) {
            // A one-line paste keeps a column cursor in place.
            cursor.line = kept.line;
            cursor.blockExtent = kept.blockExtent;
            // The column counts characters, not bytes: pasting "abc" at column 4 leaves the cursor
            // at 7.
            cursor.column = kept.column + parts[0].CharCount();
        }
    }
    if (groupOpen)
        EndGroup();
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
    NotifyEdited();
}

bool CodeEdit::Undo()
{
    return StepHistory(false);
}

bool CodeEdit::Redo()
{
    return StepHistory(true);
}

// The records restore text and cursor; the widget's own state follows.
bool CodeEdit::StepHistory(bool redo)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    ClearSelection();
    // With nothing to undo or redo this is false, but the steps after it still run.
    bool done = redo ? CanRedo() && UndoHistory::Redo() : CanUndo() && UndoHistory::Undo();
    // Has to follow the history step, since the records have set the cursor by then.
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    NotifyEdited();
    SetFocus();
    cursor.blockExtent = 0;
    return done;
}

void CodeEdit::RequestGotoDefinition()
{
    // The cursor counts from 0, the callback from 1.
    if (OnGotoDefinition.IsBound())
        OnGotoDefinition(this, cursor.column + 1, cursor.line + 1);
}

int32_t CodeEdit::WordBoundary(int32_t line, int32_t column, int32_t direction)
{
    // An invalid line gives 0, not the column passed in, which is why DeleteForward checks the
    // line before it asks.
    if (line < 0 || line >= lines.Count())
        return 0;
    return TextWordBoundary(lines[line].text, column, direction);
}

// With 20 visible lines of height 16 a page is 320: going up from 100 would give -220 and so
// scrolls to 0. The cursor moves 20 lines without a bounds check, which MoveCursorByKey makes up
// for afterwards.
void CodeEdit::ScrollPage(int32_t direction)
{
    int32_t page = visibleLines * lineHeight;
    int32_t y = textScrollY + direction * page;
    SetScroll(textScrollX, y > 0 ? y : 0);
    // The bar clamps the value to its range and reports it back.
    if (scrollBar)
        scrollBar->SetValue(double(textScrollY));
    cursor.line += direction * visibleLines;
}

// Edit: keys, characters, mouse, focus and drawing.
#include "Gui/Edit.h"
#include "Gui/EditUndo.h"
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Gui/TextWordBoundary.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>
#include <cmath>

// Runs a text field: keys, characters and mouse presses move a caret and a selection, and edits
// enter an undo history as commands. Positions are character indices, turned into byte offsets
// where the string is cut. OnKey handles caret movement and shortcuts, while OnChar handles
// printable characters, Backspace, Tab, Enter and Escape. Consecutive typing shares one open undo
// group, which other edits close first. Draw fits the scroll to the caret and records the screen x
// of the characters; the mouse handlers use that table to turn a pointer position back into an
// index.
enum EditKeys {
    kKeyBackspace = 8, kKeyTab = 9, kKeyEnter = 13, kKeyLeft = 16, kKeyRight = 17, kKeyEscape = 27,
    kKeyA = 65, kKeyC = 67, kKeyV = 86, kKeyX = 88, kKeyY = 89, kKeyZ = 90,
    kKeyHome = 96, kKeyEnd = 97, kKeyInsert = 98, kKeyDelete = 99,
};
// GetModifierKeys bits.
static const uint32_t kModShift = 1, kModControl = 2;

// Code points from 128 up count as word characters only when wideIsWord is set.
static bool IsWordChar(int32_t c, bool wideIsWord)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           (wideIsWord && c >= 128);
}

static int32_t CodePointAtChar(const String& text, int32_t index)
{
    return text.GetCodePointAt(text.ByteOffsetOfChar(index));
}

Edit::Edit() : Widget(nullptr)
{
    className = Name::FromCStr("Edit");
    SetCursorShape(2);
    flags |= kWidgetFocusable | kWidgetAlignCentreY;
}

Edit::~Edit() {}

void Edit::ShowCaret()
{
    // The caret may lie outside the text after a change, so it is clamped to 0..count here.
    // Restarting the blink keeps it visible for a full 0.75 seconds after each action.
    const int32_t count = text.CharCount();
    cursor = cursor < 0 ? 0 : (cursor > count ? count : cursor);
    caretVisible = true;
    blinkTime = 0.0f;
    Invalidate();
}

// Also ends a mouse selection by giving up the capture, so a caller that wants the capture must
// take it afterwards.
void Edit::CloseTypingGroup()
{
    if (HasCapture())
        ReleaseCapture();
    if (typingGroupOpen) {
        EndGroup();
        typingGroupOpen = false;
    }
}

// Makes the command an undo step of its own. Callers close the typing group first, or the command
// would be added inside the open run.
void Edit::AddInOwnGroup(UndoCommand* command)
{
    BeginUnnamedGroup();
    Add(command);
    EndGroup();
}

// Expects a selection. The deletion is its own undo group, so typing or pasting over a selection
// leaves two groups: the removal and the insertion.
void Edit::DeleteSelection()
{
    CloseTypingGroup();
    const int32_t a = text.ByteOffsetOfChar(selectionStart);
    const int32_t b = text.ByteOffsetOfChar(selectionEnd);
    AddInOwnGroup(new EditDeleteRangeUndo(cursor, a, b));
    selectionStart = selectionEnd = 0;
}

// False when nothing is selected, the field is masked or the clipboard refuses; the cut shortcut
// relies on this before it deletes.
bool Edit::CopySelection()
{
    if (!HasSelection() || masked)
        return false;
    const int32_t a = text.ByteOffsetOfChar(selectionStart);
    const int32_t b = text.ByteOffsetOfChar(selectionEnd);
    String part;
    part.Insert(text.CStr() + a, text.CStr() + b, 0);
    return SetClipboardText(part);
}

// Does not repaint; callers follow it with ShowCaret.
void Edit::SelectAll()
{
    selectionStart = 0;
    selectionEnd = cursor = text.CharCount();
}

// Replaces the text outside the undo history. The typing group is closed before Clear so that
// typingGroupOpen does not outlive its group. As committedText is set too, losing focus afterwards
// does not fire OnAccept for this text. OnChange fires even when the text is the same, so a
// handler that calls SetText on this edit re-enters it.
void Edit::SetText(const String& newText)
{
    scroll = 0;
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    Clear(false);
    text = newText;
    committedText = newText;
    selectionStart = 0;
    cursor = text.CharCount();
    // A focused field ends up with everything selected, an unfocused one with no selection, which
    // is written as 0, 0.
    selectionEnd = (flags & kWidgetFocused) ? cursor : 0;
    Invalidate();
    OnChange(this);
}

void Edit::SetMasked(bool on)
{
    masked = on;
    Invalidate();
}

void Edit::MoveCaretByKey(int32_t key)
{
    const int32_t old = cursor;
    const bool control = (GetModifierKeys() & kModControl) != 0;
    CloseTypingGroup();
    if (key == kKeyLeft || key == kKeyRight) {
        const int32_t direction = key == kKeyLeft ? -1 : 1;
        // In a masked field Control is ignored, since word jumps would show where the words lie.
        cursor = (!control || masked) ? cursor + direction : TextWordBoundary(text, cursor, direction);
    } else {
        cursor = key == kKeyHome ? 0 : text.CharCount();
    }
    const int32_t count = text.CharCount();
    cursor = cursor < 0 ? 0 : (cursor > count ? count : cursor);
    // With Shift the end where the caret stood moves and the other stays: with 2..5 selected and
    // the caret at 5, Left gives 2..4; with the caret at 2 it gives 1..5.
    if ((GetModifierKeys() & kModShift) != 0) {
        if (!HasSelection()) {
            selectionStart = old;
            selectionEnd = cursor;
        } else if (old == selectionEnd) {
            selectionEnd = cursor;
        } else {
            selectionStart = cursor;
        }
        // The moving end can cross the fixed one: 5..8 with the caret at 8 becomes 5..0 on Home
        // and is swapped to 0..5. Other code relies on start not exceeding end.
        if (selectionStart > selectionEnd) {
            const int32_t t = selectionStart;
            selectionStart = selectionEnd;
            selectionEnd = t;
        }
    } else {
        if ((key == kKeyLeft || key == kKeyRight) && HasSelection())
            cursor = old < cursor ? selectionEnd : selectionStart;
        selectionStart = selectionEnd = 0;
    }
    ShowCaret();
}

void Edit::OnKey(int32_t key, bool down)
{
    if (!down || IsReadOnly())
        return;
    const bool control = (GetModifierKeys() & kModControl) != 0;
    const bool shift = (GetModifierKeys() & kModShift) != 0;
    if (key == kKeyLeft || key == kKeyRight || key == kKeyHome || key == kKeyEnd) {
        MoveCaretByKey(key);
    } else if (key == kKeyA && control) {
        CloseTypingGroup();
        SuppressNextChar();
        SelectAll();
        ShowCaret();
    } else if ((key == kKeyC || key == kKeyInsert) && control) {
        // Tested before paste, so Insert with both Control and Shift copies.
        CloseTypingGroup();
        SuppressNextChar();
        CopySelection();
    } else if ((key == kKeyV && control) || (key == kKeyInsert && shift)) {
        CloseTypingGroup();
        SuppressNextChar();
        const String pasted = GetClipboardText();
        if (masked)
            return;
        // The selection goes first, and cursor is read for the insertion only after that.
        if (HasSelection())
            DeleteSelection();
        AddInOwnGroup(new EditInsertTextUndo(cursor, pasted));
    } else if (key == kKeyDelete && !shift) {
        // Delete with Shift is left for the cut branch below. The true passed to the command
        // removes the character after the caret; Backspace passes false for the one before it.
        CloseTypingGroup();
        if (HasSelection())
            DeleteSelection();
        else if (cursor < text.CharCount())
            AddInOwnGroup(new EditDeleteCharUndo(cursor, true));
    } else if ((key == kKeyX && control) || (key == kKeyDelete && shift)) {
        CloseTypingGroup();
        SuppressNextChar();
        // A masked field's text never reaches the clipboard and is cut
        // all the same; any other text the clipboard refused stays.
        if (HasSelection() && (CopySelection() || masked))
            DeleteSelection();
    } else if ((key == kKeyY || key == kKeyZ) && control) {
        // Closing the group first makes the run typed so far a complete step that Undo can take
        // back.
        CloseTypingGroup();
        SuppressNextChar();
        if (key == kKeyY)
            Redo();
        else
            Undo();
    }
}

void Edit::OnChar(int32_t character)
{
    if (IsReadOnly())
        return;
    if (character > 31) {
        if (HasSelection())
            DeleteSelection();
        // A run breaks where blanks and other characters meet: typing "ab cd" gives the groups
        // "ab", " " and "cd". The start of the text counts as a blank.
        if (typingGroupOpen) {
            const int32_t before = cursor > 0 ? CodePointAtChar(text, cursor - 1) : 32;
            if ((before < 33) != (character < 33))
                CloseTypingGroup();
        }
        if (!typingGroupOpen) {
            BeginUnnamedGroup();
            typingGroupOpen = true;
        }
        Add(new EditInsertCharUndo(cursor, character));
        return;
    }
    CloseTypingGroup();
    switch (character) {
    case kKeyBackspace:
        if (cursor <= 0)
            break;
        if (HasSelection())
            DeleteSelection();
        else
            AddInOwnGroup(new EditDeleteCharUndo(cursor, false));
        break;
    case kKeyTab:
        OnTab(this);
        break;
    case kKeyEnter:
        // Committed before OnAccept fires, so losing focus later does not accept the same text
        // again.
        committedText = text;
        SelectAll();
        ShowCaret();
        OnAccept(this);
        break;
    case kKeyEscape:
        // The text is replaced without a command, so the history that described the old text is
        // cleared first. Both handlers then see the restored text.
        Clear(false);
        text = committedText;
        SelectAll();
        ShowCaret();
        OnChange(this);
        OnCancel(this);
        break;
    default:
        break;
    }
}

int32_t Edit::CharUnderMouse() const
{
    int32_t mx = 0, my = 0;
    GetLocalMousePos(&mx, &my);
    const Image::Rect screen = GetScreenRect();
    mx += screen.x;
    const int32_t count = text.CharCount();
    const int32_t n = charX.Count();
    // The table is empty until the first Draw has found a font.
    if (n == 0)
        return 0;
    int32_t spanStart = screen.x;
    // Each character owns the span between the midpoints around its left edge, so a click picks
    // the nearer gap. With edges 10, 20, 30 and the field starting at 8, x 14 gives 0, 16 gives 1,
    // and 27 falls through to the end, 2. The table dates from the last Draw, hence the clamp to
    // count.
    for (int32_t i = 0; i + 1 < n; i++) {
        const int32_t mid = (charX[i] + charX[i + 1]) / 2;
        if (mx >= spanStart && mx < mid)
            return i < count ? i : count;
        spanStart = mid;
    }
    return mx < (charX[0] + charX[n - 1]) / 2 ? 0 : count;
}

void Edit::SelectWordAtCursor()
{
    CloseTypingGroup();
    selectionStart = selectionEnd = 0;
    const int32_t count = text.CharCount();
    int32_t runStart = -1;
    // Remembers each finished run of word characters until the scan has passed the caret. In "foo
    // bar" with the caret at 5, 0..3 is stored first and then replaced by 4..7. The extra step at
    // i == count acts as a separator and closes a run that reaches the end of the text.
    for (int32_t i = 0; i <= count; i++) {
        const bool word = i < count && IsWordChar(CodePointAtChar(text, i), false);
        if (word) {
            if (runStart < 0)
                runStart = i;
            continue;
        }
        if (runStart >= 0) {
            selectionStart = runStart;
            selectionEnd = i;
            runStart = -1;
        }
        if (i > cursor)
            break;
    }
    if (HasSelection()) {
        cursor = selectionEnd;
        ShowCaret();
    }
}

void Edit::OnMouseButton(int32_t button, bool down)
{
    GuiContext* context = GetGuiContext();
    // The press that gave the field its focus is ignored; otherwise it would undo the SelectAll
    // done in OnFocusGained.
    if (context && context->inputSerial == focusSerial)
        return;
    // Presses are still reported for a read-only field, which is how ComboBox opens its popup from
    // the edit.
    if (IsReadOnly() || button != 1) {
        if (down)
            OnMouseDown(this, button);
        return;
    }
    if (!down) {
        ReleaseCapture();
        return;
    }
    // Must come before SetCapture, because it releases a held capture.
    CloseTypingGroup();
    SetCapture(false);
    selectionStart = selectionEnd = 0;
    cursor = dragAnchor = CharUnderMouse();
    ShowCaret();
    OnMouseDown(this, 1);
    // The first press starts a half-second window. A second one inside it at the same caret
    // position selects the word; one elsewhere ends the window, so the press after that counts as
    // a first again.
    if (doubleClickTimer <= 0.0f) {
        doubleClickTimer = 0.5f;
        lastClickPos = cursor;
    } else if (cursor == lastClickPos) {
        SelectWordAtCursor();
    } else {
        doubleClickTimer = 0.0f;
    }
}

void Edit::OnMouseMove(int32_t, int32_t)
{
    if (!HasCapture())
        return;
    cursor = CharUnderMouse();
    // The anchor stays where the press was and the ends are kept in order: anchor 5 dragged to 2
    // selects 2..5 with the caret at 2.
    selectionStart = cursor < dragAnchor ? cursor : dragAnchor;
    selectionEnd = cursor < dragAnchor ? dragAnchor : cursor;
    ShowCaret();
}

void Edit::OnFocusGained()
{
    GuiContext* context = GetGuiContext();
    focusSerial = context ? context->inputSerial : -1;
    if (!IsReadOnly()) {
        committedText = text;
        SelectAll();
        ShowCaret();
    }
    Widget::OnFocusGained();
}

void Edit::OnFocusLost()
{
    selectionStart = selectionEnd = 0;
    // OnAccept runs while committedText still holds the previous value. The character count is
    // taken afterwards because the handler may have changed the text.
    if (commitOnFocusLoss && text.NotEquals(committedText)) {
        OnAccept(this);
        committedText = text;
    }
    const int32_t count = text.CharCount();
    cursor = cursor < 0 ? 0 : (cursor > count ? count : cursor);
    Invalidate();
    caretVisible = false;
    Widget::OnFocusLost();
}

void Edit::OnUpdate(float seconds)
{
    // Counted before the focus check, so the double-click window also runs out in an unfocused
    // field.
    if (doubleClickTimer > 0.0f)
        doubleClickTimer -= seconds;
    if (!HasFocus())
        return;
    blinkTime += seconds;
    if (blinkTime >= 0.75f) {
        caretVisible = !caretVisible;
        // Subtracting keeps the remainder, so the blink does not drift: 0.79 carries on from 0.04.
        blinkTime -= 0.75f;
        Invalidate();
    }
}

float Edit::NextUpdateDue()
{
    // The time left to the next blink, for example 0.15 when blinkTime is 0.6.
    return HasFocus() ? std::max(0.75f - blinkTime, 0.0f) : kNoUpdateDue;
}

// The bytes [from, to) of the text as a String of their own.
static String Slice(const String& text, int32_t from, int32_t to)
{
    String part;
    part.Insert(text.CStr() + from, text.CStr() + to, 0);
    return part;
}

// Width of the first `chars` characters, kerned with the one that follows.
static int32_t WidthBefore(Font* font, const String& display, int32_t chars)
{
    // For "AV" and one character, the width of "A" is measured with "V" as its successor, so it
    // ends where "V" is really drawn. At the end of the text -1 stands for no successor.
    const int32_t offset = display.ByteOffsetOfChar(chars);
    const int32_t next = offset < display.Length() ? display.GetCodePointAt(offset) : -1;
    return font->MeasureText(Slice(display, 0, offset), 1.0f, next);
}

static void DrawBox(CommandBuffer* cb, const Image::Rect& r, uint32_t fill, uint32_t border)
{
    // The sides leave out the top and bottom rows, so no pixel is drawn twice and a translucent
    // border keeps even corners.
    FillRect(cb, Image::Rect{r.x + 1, r.y + 1, r.width - 2, r.height - 2}, fill);
    FillRect(cb, Image::Rect{r.x, r.y, r.width, 1}, border);
    FillRect(cb, Image::Rect{r.x, r.y + 1, 1, r.height - 2}, border);
    FillRect(cb, Image::Rect{r.x + r.width - 1, r.y + 1, 1, r.height - 2}, border);
    FillRect(cb, Image::Rect{r.x, r.y + r.height - 1, r.width, 1}, border);
}

void Edit::UpdateScroll(Font* font, const String& display, int32_t left, int32_t right, int32_t width)
{
    // With insets of 2, v is 8. In a field 100 wide, a caret at 200 with scroll 0 exceeds 92, so
    // scroll becomes 8 + 1 + 200 - 100 = 109. Moving back to 112 leaves 3, less than 8, so scroll
    // drops to 112 minus the width of "W", which keeps some text visible before the caret. Text
    // that fits entirely resets scroll to 0.
    const int32_t o = WidthBefore(font, display, cursor);
    const int32_t wW = font->MeasureText("W", 1.0f, -1);
    const int32_t v = left + right + 4;
    if (o - scroll < v)
        scroll = o - wW > 0 ? o - wW : 0;
    if (width - v < o - scroll)
        scroll = v + 1 + o - width > 0 ? v + 1 + o - width : 0;
    if (width - v >= font->MeasureText(display, 1.0f, -1))
        scroll = 0;
}

void Edit::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const int32_t count = text.CharCount();
    String display = text;
    if (masked) {
        // One star per character keeps character indices valid for both strings. Byte offsets can
        // differ, so below they are taken from display, not text.
        display = String();
        for (int32_t i = 0; i < count; i++)
            display.AppendCStr("*");
    }
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    const EditStyle& style = context->styles.edit[(flags & kWidgetDisabled) ? 1 : 0];
    const GuiSkin::Frame* frame = context->DrawFrame(style.element, screen, flags & kWidgetJoinMask, 0xffffffffu);
    if (!frame)
        DrawBox(cb, screen, style.fillColor, style.borderColor);
    Font* font = FindWidgetFont(context, style.element, style.font, style.textColor);
    if (!font)
        return;
    // Used when the skin has no frame; otherwise the frame's own insets apply.
    int32_t insets[4] = {2, 2, 2, 2};
    if (frame)
        for (int32_t i = 0; i < 4; i++)
            insets[i] = frame->clipOfs[i];
    const int32_t left = insets[0], top = insets[1], right = insets[2], bottom = insets[3];
    // Must run before x is computed, which uses the new scroll. Horizontally centred text ignores
    // scroll.
    UpdateScroll(font, display, left, right, screen.width);
    const int32_t textWidth = font->MeasureText(display, 1.0f, -1);
    const int32_t x = (flags & kWidgetAlignCentreX) ? screen.x + (screen.width - textWidth) / 2
                                                     : screen.x + left + 2 - scroll;
    const int32_t y = (flags & kWidgetAlignCentreY) ? screen.y + (screen.height - font->GetHeight()) / 2 : screen.y + top;
    const int32_t innerHeight = screen.height - top - bottom;
    const Geom::Vec2 unit{1.0f, 1.0f};
    // Colour codes in the text are drawn as plain characters; the font's previous setting is put
    // back afterwards.
    const bool previous = font->EnableColorCodes(false);
    if (!HasSelection()) {
        font->DrawText(cb, display, Geom::Vec2{float(x), float(y)}, unit);
    } else {
        const int32_t a = display.ByteOffsetOfChar(selectionStart), b = display.ByteOffsetOfChar(selectionEnd);
        const uint32_t textColor = font->GetColorRGBA8();
        const int32_t before = WidthBefore(font, display, selectionStart);
        const String selected = Slice(display, a, b);
        // Taken as a difference of prefix widths rather than by measuring the slice alone, so
        // kerning across the cuts is kept and the three pieces line up like undivided text.
        const int32_t selectedWidth = WidthBefore(font, display, selectionEnd) - before;
        font->DrawText(cb, Slice(display, 0, a), Geom::Vec2{float(x), float(y)}, unit);
        // DrawText came in between, so the GUI program is bound again before the rectangle is
        // filled.
        context->BindGuiProgram(cb);
        FillRect(cb, Image::Rect{x + before, screen.y + top, selectedWidth, innerHeight}, style.selectionColor);
        font->SetColorRGBA8(style.selectedTextColor);
        font->DrawText(cb, selected, Geom::Vec2{float(x + before), float(y)}, unit);
        font->SetColorRGBA8(textColor);
        font->DrawText(cb, Slice(display, b, display.Length()), Geom::Vec2{float(x + before + selectedWidth), float(y)}, unit);
    }
    font->EnableColorCodes(previous);
    if (caretVisible) {
        context->BindGuiProgram(cb);
        cb->SetBlendMode(8);
        FillRect(cb, Image::Rect{x + WidthBefore(font, display, cursor), screen.y + top, 1, innerHeight}, 0xffffffffu);
        cb->SetBlendMode(1);
    }
    // One entry per character plus the end of the text, in screen coordinates with the scroll
    // included, so CharUnderMouse needs no font.
    charX.Clear();
    for (int32_t i = 0; i < display.CharCount(); i++)
        charX.Add(x + WidthBefore(font, display, i));
    charX.Add(x + textWidth);
}

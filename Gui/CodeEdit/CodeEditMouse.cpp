// CodeEdit mouse input and focus: clicks place the cursor, a drag with the
// left button selects (the start always the earlier point), a second click
// at the same place within half a second selects the word, the wheel
// scrolls. Positions come from the glyph cells the last draw left
// (PositionAt). Main thread only, like every widget input.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"

static constexpr float kDoubleClickSeconds = 0.5f;
static constexpr float kHoverDelaySeconds = 1.0f / 30.0f;
static constexpr int32_t kKeyShift = 1;

static bool IsBefore(const CodePosition& a, const CodePosition& b)
{
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

void CodeEdit::StartDrag(int32_t x, int32_t y)
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    ClearSelection();
    CodePosition at = PositionAt(x, y);
    cursor.column = at.column;
    cursor.line = at.line;
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
    SetCapture(false);
    dragAnchor = cursor;
    if (doubleClickTimer <= 0.0f) {
        doubleClickTimer = kDoubleClickSeconds;
        lastClick = cursor;
    } else if (cursor.column == lastClick.column && cursor.line == lastClick.line) {
        // The timer keeps running: a third quick click selects the word again.
        SelectWordAtCursor();
    } else {
        doubleClickTimer = 0.0f;
    }
}

void CodeEdit::DragTo(int32_t x, int32_t y)
{
    CodePosition at = PositionAt(x, y);
    at.visualColumn = ColumnToVisual(at.line, at.column);
    selectionStart = dragAnchor;
    selectionEnd = at;
    if (IsBefore(at, dragAnchor)) {
        selectionStart = at;
        selectionEnd = dragAnchor;
    }
    cursor = at;
    ClampCursor(false);
}

void CodeEdit::OnMouseButton(int32_t button, bool down)
{
    ArmCursorRest();
    if (button == 1) {
        if (down) {
            int32_t x = 0, y = 0;
            GetLocalMousePos(&x, &y);
            StartDrag(x, y);
            if (OnMouseButtonEvent.IsBound())
                OnMouseButtonEvent(this, 1);
        } else if (HasCapture()) {
            ReleaseCapture();
        }
    } else if (down && OnMouseButtonEvent.IsBound()) {
        OnMouseButtonEvent(this, button);
    }
    Widget::OnMouseButton(button, down);
}

void CodeEdit::OnMouseMove(int32_t x, int32_t y)
{
    if (HasCapture()) {
        DragTo(x, y);
    } else if (x != 0 || y != 0) {
        hoverTimer = kHoverDelaySeconds;
        if (OnMouseMoveEvent.IsBound())
            OnMouseMoveEvent(this, x, y);
    }
    Widget::OnMouseMove(x, y);
}

void CodeEdit::OnMouseWheel(float notches)
{
    SetTooltip(String());
    if (IsKeyDown(kKeyShift)) {
        const int32_t x = textScrollX - RoundGui(double(charWidth) * 6.0 * notches);
        textScrollX = x > 0 ? x : 0;
    } else {
        const int32_t maxY = (lines.Count() - 1) * lineHeight;
        int32_t y = textScrollY - RoundGui(double(lineHeight) * 3.0 * notches);
        y = y > maxY ? maxY : y;
        textScrollY = y > 0 ? y : 0;
        if (scrollBar)
            scrollBar->SetValue(double(textScrollY));
    }
    Invalidate();
    Widget::OnMouseWheel(notches);
}

void CodeEdit::OnFocusGained()
{
    if (!(flags & kWidgetReadOnly)) {
        cursorVisible = true;
        blinkPhase = 0.0f;
    }
    Widget::OnFocusGained();
    Invalidate();
}

void CodeEdit::OnFocusLost()
{
    if (HasCapture())
        ReleaseCapture();
    CloseTypingGroup();
    cursorVisible = false;
    Invalidate();
    Widget::OnFocusLost();
}

static bool IsIdentifierChar(int32_t code)
{
    return code == '_' || (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
}

// Each run of identifier characters becomes the selection as the walk
// reaches it; the walk ends at the first other character at or after the
// cursor column, so the run touching the cursor wins.
void CodeEdit::SelectWordAtCursor()
{
    ClearSelection();
    if (cursor.line < 0 || cursor.line >= lines.Count())
        return;
    const String& text = lines[cursor.line].text;
    int32_t start = -1, end = -1, runStart = -1;
    for (Utf8Iterator it = text.Utf8Begin(); !it.AtEnd(); it.Next()) {
        if (!IsIdentifierChar(it.codePoint)) {
            runStart = -1;
            if (it.charIndex >= cursor.column)
                break;
            continue;
        }
        if (runStart < 0)
            runStart = it.charIndex;
        start = runStart;
        end = it.charIndex + 1;
    }
    if (start < 0)
        return;
    selectionStart.line = selectionEnd.line = cursor.line;
    selectionStart.column = start;
    selectionEnd.column = end;
    cursor.column = end;
    cursor.visualColumn = ColumnToVisual(cursor.line, cursor.column);
    ClampCursor(false);
}

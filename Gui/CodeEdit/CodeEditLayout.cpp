// CodeEdit geometry: visual columns are in CodeEdit.cpp; here the text
// layout (insets, gutter, visible lines), the font metrics the draw stores,
// keeping the cursor in view and the vertical scroll bar.
#include "Gui/CodeEdit/CodeEdit.h"

#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"
#include "Render/Font.h"

// Inset on every side when the skin has no edit-box frame.
static constexpr int32_t kPlainInset = 2;
static constexpr int32_t kScrollBarWidth = 16;

static int32_t DigitCount(int32_t value)
{
    int32_t digits = 1;
    for (; value >= 10; value /= 10)
        digits++;
    return digits;
}

// The skin frame that gives the insets and is drawn as the background.
static const GuiSkin::Frame* FindEditFrame(const GuiContext* context)
{
    return context ? context->FindSkinFrame(context->styles.edit[0].element) : nullptr;
}

Font* CodeEdit::FindCodeFont() const
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return nullptr;
    Font* font = context->GetFont(fontName.IsEmpty() ? context->styles.edit[0].element : fontName);
    if (!font) {
        font = context->defaultFont;
        if (font)
            font->SetTransform(context->projection);
    }
    return font;
}

void CodeEdit::RefreshMetrics(Font* font)
{
    if (font) {
        const int32_t oldHeight = lineHeight;
        charWidth = font->MeasureText("W", 1.0f, -1);
        int32_t height = font->GetHeight();
        lineHeight = height > 1 ? height : 1;
        // The bar's range is counted in lines of the old height.
        if (lineHeight != oldHeight)
            PlaceScrollBar();
    }
    CodeTextLayout layout;
    GetTextLayout(layout, false);
    int32_t visible = (rect.height - layout.top - layout.bottom) / lineHeight;
    visibleLines = visible > 1 ? visible : 1;
}

void CodeEdit::GetTextLayout(CodeTextLayout& layout, bool withoutScrollBar) const
{
    layout.left = layout.top = layout.right = layout.bottom = kPlainInset;
    if (const GuiSkin::Frame* frame = FindEditFrame(GetGuiContext())) {
        layout.left = frame->clipOfs[0];
        layout.top = frame->clipOfs[1];
        layout.right = frame->clipOfs[2];
        layout.bottom = frame->clipOfs[3];
    }
    if (!withoutScrollBar && scrollBar && (scrollBar->flags & kWidgetVisible))
        layout.right += scrollBar->rect.width;
    int32_t height = lineHeight > 0 ? lineHeight : 1;
    int32_t textHeight = rect.height - layout.top - layout.bottom;
    int32_t first = textScrollY / height;
    layout.firstLine = first > 0 ? first : 0;
    int32_t end = layout.firstLine + (textHeight + height - 1) / height + 1;
    layout.endLine = end < lines.Count() ? end : lines.Count();
    int32_t numbered = layout.endLine + 1 > 1000 ? layout.endLine + 1 : 1000;
    layout.gutterWidth = (DigitCount(numbered) + 1) * charWidth;
    layout.left += layout.gutterWidth;
    layout.originX = layout.left - textScrollX;
    layout.originY = layout.top - textScrollY;
}

void CodeEdit::SetScroll(int32_t x, int32_t y)
{
    textScrollX = x;
    textScrollY = y;
    Invalidate();
}

void CodeEdit::EnsureCursorVisible(bool center)
{
    // A widget that was never laid out has no text area to scroll into yet.
    if (rect.width <= 0 || rect.height <= 0) {
        ensureVisiblePending = true;
        return;
    }
    // A widget not drawn yet still has the default line height: the text
    // it was given before its first frame would scroll by the wrong lines.
    RefreshMetrics(FindCodeFont());
    CodeTextLayout layout;
    GetTextLayout(layout, false);
    const int32_t oldX = textScrollX, oldY = textScrollY;
    const int32_t textLeft = layout.left, textRight = rect.width - layout.right;
    const int32_t cursorOffset = ColumnToVisual(cursor.line, cursor.column) * charWidth;
    const int32_t x = cursorOffset + layout.originX;
    if (x < textLeft)
        textScrollX = cursorOffset < textRight - textLeft ? 0 : cursorOffset;
    else if (x >= textRight)
        textScrollX += x - textRight + 1;
    const int32_t y = cursor.line * lineHeight + layout.originY;
    int32_t bottom = rect.height - layout.bottom;
    if (center)
        bottom -= rect.height / 3;
    if (y < layout.top)
        textScrollY -= layout.top - y;
    else if (y + lineHeight > bottom)
        textScrollY += y + lineHeight - bottom;
    if (textScrollX != oldX || textScrollY != oldY)
        Invalidate();
    if (scrollBar)
        scrollBar->SetValue(double(textScrollY));
}

void CodeEdit::OnScrollBarMoved(ScrollBar* bar)
{
    textScrollY = RoundGui(bar->value);
    Invalidate();
}

// The bar shows exactly while the document is taller than the text area.
void CodeEdit::PlaceScrollBar()
{
    if (!scrollBar)
        return;
    CodeTextLayout layout;
    GetTextLayout(layout, true);
    const int32_t areaHeight = rect.height - layout.top - layout.bottom;
    const int32_t areaWidth = rect.width - layout.left - layout.right;
    const bool taller = int64_t(lineHeight) * lines.Count() > areaHeight;
    if (taller) {
        int32_t width = areaWidth < kScrollBarWidth ? areaWidth : kScrollBarWidth;
        width = width > 0 ? width : 0;
        scrollBar->rect = Image::Rect{rect.width - layout.right - width, layout.top, width, areaHeight};
    }
    // Kept current while hidden too: the wheel scrolls through the bar.
    int32_t range = lineHeight * (lines.Count() - 1);
    scrollBar->SetRange(0.0, double(range > 0 ? range : 0));
    const bool shown = (scrollBar->flags & kWidgetVisible) != 0;
    if (shown != taller) {
        if (taller)
            scrollBar->flags |= kWidgetVisible;
        else
            scrollBar->flags &= ~uint32_t(kWidgetVisible);
    }
}

void CodeEdit::Invalidate()
{
    PlaceScrollBar();
    Widget::Invalidate();
}

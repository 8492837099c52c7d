// Row and column layouts: the shared length split and the row's wrap pass.
#include "Gui/BoxLayout.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"

#include <cmath>

// Lays out visible children in a row or a column and, for a row in wrap mode, breaks the overflow
// into further rows. Both Layout methods call LayoutLine, which first measures fixed children,
// then splits what is left by weight, then sizes and places each child. A wrapping row afterwards
// runs WrapRows, which moves children and changes the row's own layoutWeight; rowHeight keeps the
// weight as set, so each pass can start from it again.
BoxLayout::BoxLayout(int32_t spacingPixels, int32_t marginPixels)
    : Widget(nullptr), spacing(spacingPixels), margin(marginPixels), backgroundColor(0)
{
}

BoxLayout::~BoxLayout() {}

void BoxLayout::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    const Image::Rect screen = GetScreenRect();
    if (!context || (backgroundColor >> 24) == 0 || screen.width <= 0 || screen.height <= 0)
        return;
    context->BindGuiProgram(cb);
    FillRect(cb, screen, backgroundColor);
}

int32_t BoxLayout::LayoutLine(bool horizontal, int32_t crossSize)
{
    Array<Widget*> line;
    for (Widget* child : children)
        if (child->IsVisible())
            line.Add(child);
    const int32_t n = line.Count();
    Array<int32_t> lengths;
    lengths.Resize(n);
    // Worked example for a row: width 200, margin 5, spacing 4, weights -50, 1, 1. free starts at
    // 190 and falls by 50 + 4 to 136. Each weighted child gets 68, less its trailing gap: 64 and
    // 68. The children start at 5, 59 and 127, and the returned end is 195.
    int32_t free = (horizontal ? rect.width : rect.height) - 2 * margin;
    float weightSum = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        const int32_t gap = i < n - 1 ? spacing : 0;
        const float weight = line[i]->layoutWeight;
        lengths[i] = 0;
        if (weight > 0.0f) {
            weightSum += weight;
            continue;
        }
        if (weight < 0.0f) {
            lengths[i] = -RoundGui(weight);
        } else {
            const Image::Rect minimum = line[i]->GetMinSize();
            lengths[i] = horizontal ? minimum.width : minimum.height;
        }
        free -= lengths[i] + gap;
    }
    // Each weighted child's trailing gap comes out of its own share.
    int32_t remainder = free;
    for (int32_t i = 0; i < n; i++) {
        if (line[i]->layoutWeight <= 0.0f)
            continue;
        const int32_t gap = i < n - 1 ? spacing : 0;
        // When the fixed children use up more than the length, free is negative and the share is
        // held at 0. weightSum is above 0 here, since this child added to it.
        lengths[i] = std::max(RoundGui(double(free) * line[i]->layoutWeight / weightSum) - gap, 0);
        remainder -= lengths[i] + gap;
    }
    int32_t longest = -1;
    for (int32_t i = 0; i < n; i++)
        if (longest < 0 || lengths[i] > lengths[longest])
            longest = i;
    // With no weighted child the remainder is the whole unused length, not just a few pixels of
    // rounding. A negative one is not taken back, so children may run past the rect.
    if (longest >= 0 && remainder > 0) {
        const float weight = line[longest]->layoutWeight;
        if (horizontal ? weight > 0.0f : weight >= 0.0f)
            lengths[longest] += remainder;
    }
    int32_t position = margin;
    for (int32_t i = 0; i < n; i++) {
        const int32_t gap = i < n - 1 ? spacing : 0;
        if (horizontal) {
            // SetSize is virtual: a nested HorzLayout wraps its own children during this call.
            line[i]->SetSize(lengths[i], crossSize);
            line[i]->SetPosition(position, 0);
        } else {
            line[i]->SetSize(crossSize, lengths[i]);
            line[i]->SetPosition(0, position);
        }
        position += lengths[i] + gap;
    }
    return position;
}

HorzLayout::HorzLayout(int32_t spacingPixels, int32_t marginPixels)
    : BoxLayout(spacingPixels, marginPixels), rowHeight(0.0f), wrap(false)
{
    className = Name::FromCStr("HorzLayout");
    flags |= kWidgetNoDraw;
    rect = Image::Rect{0, 0, 1, 1};
}

HorzLayout::~HorzLayout() {}

void HorzLayout::Layout()
{
    // In wrap mode rect.height may span several rows, so children get the height of one row
    // instead.
    const int32_t end = LayoutLine(true, wrap ? RoundGui(std::fabs(rowHeight)) : rect.height);
    if (wrap)
        WrapRows(rect.width);
    else
        rect.width = end + margin;
    Invalidate();
    Widget::Layout();
}

void HorzLayout::SetSize(int32_t w, int32_t h)
{
    if (w == rect.width && h == rect.height)
        return;
    Widget::SetSize(w, h);
    WrapRows(w);
}

void HorzLayout::SetLayoutWeight(float weight)
{
    // WrapRows overwrites layoutWeight, so the requested weight is kept separately.
    rowHeight = weight;
    Widget::SetLayoutWeight(weight);
}

// Children whose right edge lies beyond the width move to further rows; the
// layout's weight becomes the larger fixed height of all rows. The weight is
// lowered directly: SetLayoutWeight would overwrite the row height.
void HorzLayout::WrapRows(int32_t width)
{
    if (!wrap)
        return;
    // Starting again from rowHeight keeps the added rows of earlier passes from piling up.
    layoutWeight = rowHeight;
    const int32_t step = RoundGui(std::fabs(rowHeight));
    // Starting beyond the width forces the first moved child to open a new row.
    int32_t x = width + 1, y = 0;
    bool moved = false;
    for (Widget* child : children) {
        const Image::Rect r = child->GetScrolledRect();
        // Example: width 100, rowHeight -20, margin 2, spacing 4, children 40 wide at 2, 46, 90
        // and 134. The third ends at 130 and moves to (2, 20), and the weight becomes -40. The
        // fourth fits beside it at (46, 20).
        if (r.x + r.width <= width)
            continue;
        if (x + r.width > width) {
            y += step;
            x = margin;
            layoutWeight -= float(step);
        }
        child->SetPosition(x, y);
        x += spacing + r.width;
        moved = true;
    }
    GuiContext* context = GetGuiContext();
    // Once the parent has given the height that the weight asks for, no further relayout is
    // requested; this ends the cycle.
    if (moved && context && rect.height != RoundGui(std::fabs(layoutWeight)))
        context->RequestRelayout();
}

VertLayout::VertLayout(int32_t spacingPixels, int32_t marginPixels) : BoxLayout(spacingPixels, marginPixels)
{
    className = Name::FromCStr("VertLayout");
    flags |= kWidgetNoDraw;
    rect = Image::Rect{0, 0, 1, 1};
}

VertLayout::~VertLayout() {}

void VertLayout::Layout()
{
    // The height becomes what the children really occupy, which may differ from the height given
    // by the parent.
    rect.height = LayoutLine(false, rect.width) + margin;
    Invalidate();
    Widget::Layout();
}

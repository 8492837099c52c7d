// Splitter: press and drag.
#include "Gui/Splitter.h"

#include <algorithm>

// A press records both neighbours, their weights and rectangles and the mouse position, and takes
// the capture last, so a drag starts only with complete data. Each captured move works out both
// weights afresh from these press-time values, so rounding does not add up, and then lays out the
// parent. The parent's class name selects the axis.
Splitter::Splitter()
    : Widget(nullptr), anchorX(-1), anchorY(-1), prev(nullptr), next(nullptr), prevWeight(1.0f), nextWeight(1.0f),
      weightSum(2.0f), prevRect{0, 0, 0, 0}, nextRect{0, 0, 0, 0}, horzLayoutName(Name::FromCStr("HorzLayout")),
      vertLayoutName(Name::FromCStr("VertLayout"))
{
}

Splitter::~Splitter() {}

bool Splitter::GetWindowMousePos(int32_t* x, int32_t* y) const
{
    if (!GetLocalMousePos(x, y))
        return false;
    // The splitter itself moves during the drag, so local coordinates would shift with it; adding
    // its own position gives a steady reference for the anchor.
    const Image::Rect screen = GetScreenRect();
    *x += screen.x;
    *y += screen.y;
    return true;
}

void Splitter::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (!down) {
        ReleaseCapture();
        return;
    }
    if (!parent)
        return;
    Widget* before = parent->GetSibling(this, false);
    Widget* after = parent->GetSibling(this, true);
    if (!before || !after)
        return;
    prev = before;
    next = after;
    prevWeight = before->layoutWeight;
    nextWeight = after->layoutWeight;
    if (prevWeight <= 0.0f || nextWeight <= 0.0f)
        return;
    weightSum = prevWeight + nextWeight;
    prevRect = before->rect;
    nextRect = after->rect;
    if (!GetWindowMousePos(&anchorX, &anchorY))
        return;
    SetCapture(false);
}

void Splitter::OnMouseMove(int32_t x, int32_t y)
{
    Widget::OnMouseMove(x, y);
    if (!parent)
        return;
    const bool horizontal = parent->className == horzLayoutName;
    if (horizontal)
        SetCursorShape(4);
    else if (parent->className == vertLayoutName)
        SetCursorShape(5);
    else
        return;
    if (!HasCapture() || !prev || !next)
        return;
    // The neighbours may have left the parent since the press.
    if (prev->GetParent() != parent || next->GetParent() != parent)
        return;
    int32_t mx = 0, my = 0;
    if (!GetWindowMousePos(&mx, &my))
        return;
    const float delta = float(horizontal ? mx - anchorX : my - anchorY);
    // At least 1, since a collapsed neighbour would cause a division by zero.
    const float sp = float(std::max(1, horizontal ? prevRect.width : prevRect.height));
    const float sn = float(std::max(1, horizontal ? nextRect.width : nextRect.height));
    float newPrev, newNext;
    // The larger neighbour is scaled and the other gets the rest of the sum. Sizes 100 and 300
    // with weights 1 and 3, dragged by 20, give 3 * 280 / 300 = 2.8 and 4 - 2.8 = 1.2.
    if (sp < sn) {
        newNext = nextWeight * (sn - delta) / sn;
        newPrev = weightSum - newNext;
    } else {
        newPrev = prevWeight * (sp + delta) / sp;
        newNext = weightSum - newPrev;
    }
    // The lower bound keeps weights above 0; at 0 or below, the next press would be refused.
    prev->SetLayoutWeight(std::clamp(newPrev, 0.001f, weightSum));
    next->SetLayoutWeight(std::clamp(newNext, 0.001f, weightSum));
    parent->Layout();
}

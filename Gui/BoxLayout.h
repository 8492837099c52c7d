// Row and column layouts: every window is built from a HorzLayout (one row)
// and a VertLayout (one column) that share their length among their visible
// children by layout weight: a positive weight takes a proportional share
// of the free length, a negative weight is a fixed length of that many
// pixels, weight 0 the child's minimum size. Spacing lies between
// neighbours, the margin before the first and after the last child along
// the direction only. A HorzLayout in wrap mode breaks children that do not
// fit into further rows of |row height| pixels and asks the GuiContext for
// a relayout so that its parent gives it the taller height. Main thread only.
#pragma once

#include "Gui/Widget.h"

#include <cstdint>

class BoxLayout : public Widget {
public:
    BoxLayout(int32_t spacingPixels, int32_t marginPixels);

    ~BoxLayout() override;
    // Fills the rect with the background colour when its alpha is not 0.
    void Draw(CommandBuffer* cb) override;

    int32_t spacing;
    int32_t margin;
    uint32_t backgroundColor;  // 0xAABBGGRR

protected:
    // Sizes and places the visible children along one axis; the cross size
    // is given to every child. Returns the end of the last child plus its
    // gap (the position the next child would take). The rounding remainder
    // goes to the first longest child when its weight is above 0 (a row)
    // or at least 0 (a column), and is dropped otherwise.
    int32_t LayoutLine(bool horizontal, int32_t crossSize);
};

class HorzLayout : public BoxLayout {
public:
    HorzLayout(int32_t spacingPixels, int32_t marginPixels);

    ~HorzLayout() override;
    void Layout() override;
    void SetSize(int32_t w, int32_t h) override;
    void SetLayoutWeight(float weight) override;

    void SetWrap(bool on) { wrap = on; }

    float rowHeight;  // the layout weight as last set
    bool wrap;

private:
    void WrapRows(int32_t width);
};

class VertLayout : public BoxLayout {
public:
    VertLayout(int32_t spacingPixels, int32_t marginPixels);

    ~VertLayout() override;
    void Layout() override;
};

// ScrollBar: the scroll bar of list boxes, the code editor and the editor's
// panels. Horizontal when its height is smaller than its width, else
// vertical. Dragging with button 1 puts the thumb centre under the mouse;
// an owner that writes only `target` gets a smooth scroll, since OnUpdate
// moves the value towards it every frame. OnScroll fires on every change of
// the value except through SetRange. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Gui/Widget.h"

class ScrollBar : public Widget {
public:
    ScrollBar();

    ~ScrollBar() override;
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    // Orders a and b; clamps value and target into the new range; fires nothing.
    void SetRange(double a, double b);
    // Clamps v into the range; returns the previous value.
    double SetValue(double v);
    bool IsHorizontal() const { return rect.height < rect.width; }
    // [Units: pixels]
    double TrackLength() const;
    double ThumbLength() const;

    Delegate<void(ScrollBar*)> OnScroll;
    double min, max;
    double value;
    double target;
    double page;
    double minThumbLength;  // [Units: pixels]
};

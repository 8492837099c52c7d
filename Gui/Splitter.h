// Splitter: a drag handle placed between two children of a HorzLayout or
// VertLayout (as a rule with the fixed weight -4, four pixels). Dragging it
// moves layout weight between its two neighbours, scaling the smaller one so
// the border follows the mouse. Neighbours with a fixed or minimum size
// (weight <= 0) cannot be resized: the press is ignored. Draws nothing.
// Main thread only.
#pragma once

#include "Core/Text/Name.h"
#include "Gui/Widget.h"

class Splitter : public Widget {
public:
    Splitter();

    ~Splitter() override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    int32_t anchorX, anchorY;  // mouse in window coordinates at the press
    Widget* prev;
    Widget* next;
    float prevWeight, nextWeight, weightSum;
    Image::Rect prevRect, nextRect;
    Name horzLayoutName, vertLayoutName;

private:
    bool GetWindowMousePos(int32_t* x, int32_t* y) const;
};

// ColorPicker: the small widget that shows a colour (packed 0xAABBGGRR) as a
// black-edged box and, when clicked, opens a modal ColorPickerDialog on the
// root at (100, 100), 640 x 480. "Ok" in the dialog copies its colour into
// the picker and fires OnChange; "Cancel" leaves the picker untouched. The
// dialog holds a counted reference to the picker, and "Ok" does nothing
// once the picker has left the tree (its owner rebuilt its rows while the
// dialog was open). The property view uses it for colour properties.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Gui/Widget.h"

#include <cstdint>

class ColorPickerDialog;

class ColorPicker : public Widget {
public:
    ColorPicker();
    ~ColorPicker() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;

    uint32_t GetColor() const { return color; }
    // Stores the colour without firing OnChange.
    void SetColor(uint32_t newColor);
    // The dialog a click opens, added to the root and shown modal; null
    // without a context.
    ColorPickerDialog* OpenDialog();

    Delegate<void(ColorPicker*)> OnChange;
    uint32_t color;
};

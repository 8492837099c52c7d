// ColorPickerDialog: the modal colour dialog the ColorPicker opens. The
// colour is edited as six channels (hue / 360, saturation, value or
// lightness, red, green, blue; sRGB, 0..1) through a square gradient field,
// a slider of the selected channel, an alpha slider and ten text rows (H, S,
// V or L, R, G, B, A, hexadecimal, sRGB and linear triples); "max" scales the
// colour so that its brightest linear channel is 1. "Ok" fires OnOk and
// "Cancel" restores the opening colour; both close the dialog, which deletes
// itself as it leaves the modal stack (flag 0x200). Colours are packed
// 0xAABBGGRR. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Gui/ColorPickerParts.h"
#include "Gui/Dialog.h"

#include <cstdint>

class Button;
class Edit;
class Label;
class VertLayout;

class ColorPickerDialog : public Dialog {
public:
    static constexpr int32_t kRowCount = 10;

    ColorPickerDialog();
    ~ColorPickerDialog() override;
    // The dialog's sizing, then the content fills the body.
    void SetSize(int32_t w, int32_t h) override;

    // Old colour = the current one, then the colour is shown everywhere.
    void SetColor(uint32_t newColor);

    // Channels, alpha slider and swatch from the colour.
    void UpdateChannels();
    // Colour from the channels, then every row's text; fires OnChange.
    void UpdateFields();
    // Channel 0-5 drives the slider and the field; rebuilds both gradients.
    void SelectChannel(int32_t channel);
    void SetMode(uint8_t newMode);
    // What Enter (or leaving a changed row) does with row's text.
    void ApplyRowText(int32_t row);
    // Scales red, green, blue and alpha by the largest linear channel.
    void Maximize();
    void RestoreOldColor();
    void Accept();
    void Cancel();

    Delegate<void(ColorPickerDialog*)> OnOk;
    Delegate<void(ColorPickerDialog*)> OnCancel;
    Delegate<void(ColorPickerDialog*)> OnChange;

    float channels[6];
    uint32_t color;
    uint32_t oldColor;
    uint8_t mode;
    int32_t selectedChannel;

    VertLayout* content;
    ColorField* field;
    ColorSlider* slider;
    AlphaSlider* alphaSlider;
    ColorSwatch* newSwatch;
    ColorSwatch* oldSwatch;
    Button* hsvButton;
    Button* hslButton;
    Label* labels[kRowCount];
    Edit* edits[kRowCount];

private:
    void Build();
    void RebuildGradients();
    // The colour's red, green and blue from hue, saturation and value or
    // lightness (fromHue) or from red, green and blue; alpha stays.
    void ColorFromChannels(bool fromHue);
    // Channels from the colour, the selected channel again, the rows.
    void Refresh();
    void ApplyTriple(const String& text, bool linear);
};

// CheckBox: a small square with a check mark and a caption. A click (press
// and release over the box, with button 1, while enabled) toggles it and
// fires OnChange; SetChecked only stores the state. Looks come from the
// check-box style records (disabled, checked, normal); an own colour with a
// non-zero alpha byte overrides the record's. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class CheckBox : public Widget {
public:
    CheckBox();

    ~CheckBox() override;
    Image::Rect GetMinSize() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void UpdateText() override;

    void SetText(const String& newText);
    void SetText(const char* newText);
    // Returns the previous state; fires nothing and does not redraw.
    bool SetChecked(bool state);
    // 0xAABBGGRR; alpha 0 leaves the style record's colour in force.
    void SetColor(uint32_t newColor);

    Delegate<void(CheckBox*, bool)> OnChange;
    String text;
    String displayText;
    uint32_t color;
    bool checked;

private:
    void DrawCheckMark(CommandBuffer* cb, const Image::Rect& inner, uint32_t c);
};

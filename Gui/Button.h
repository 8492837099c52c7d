// Button: the push button of every dialog and panel. Shows a caption in the
// skin frame of its state (pushed, disabled, hovered, normal) or, without a
// skin frame, a bevelled box in the style record's colours. A press takes
// the mouse capture; the release over the button plays "button_click" and
// fires OnClick. The disabled flag only changes the look: a disabled button
// that gets the click still fires. The pushed look shows while the owner
// sets the checked flag (Widget::SetChecked). Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

struct ButtonStyle;

class Button : public Widget {
public:
    Button();

    ~Button() override;
    Image::Rect GetMinSize() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseEnter() override;
    void UpdateText() override;

    void SetText(const String& newText);
    void SetText(const char* newText);

    Delegate<void(Button*)> OnClick;
    String text;
    String displayText;  // text after translation; measured and drawn

private:
    // The record for drawing: pushed, disabled, hovered, normal.
    const ButtonStyle* DrawStyle() const;
};

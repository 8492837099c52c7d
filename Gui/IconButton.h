// IconButton: a clickable skin icon, centred in its rect (the expander of
// the tree view). Clicks work like a Button's: a press takes the mouse
// capture; the release over the widget plays "button_click" and fires
// OnClick. Without the icon in the skin it draws nothing. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class IconButton : public Widget {
public:
    IconButton();

    ~IconButton() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;

    void SetIcon(const String& name);

    Delegate<void(Widget*)> OnClick;
    String iconName;
};

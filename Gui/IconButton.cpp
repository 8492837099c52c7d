// IconButton: drawing and clicks.
#include "Gui/IconButton.h"

#include "Gui/GuiContext.h"

// Keeps only the icon's name and looks it up in the skin on every draw, while button 1 goes
// through TrackClick, whose true result plays the sound and then fires OnClick.
IconButton::IconButton() : Widget(nullptr) {}

IconButton::~IconButton() {}

void IconButton::SetIcon(const String& name)
{
    iconName = name;
    Invalidate();
}

void IconButton::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const GuiSkin::Icon* icon = context->FindSkinIcon(iconName);
    if (!icon)
        return;
    const Image::Rect screen = GetScreenRect();
    const int32_t dx = (screen.width - icon->tile.w) / 2, dy = (screen.height - icon->tile.h) / 2;
    context->BindGuiProgram(cb);
    // The size comes from the halved margins, so odd differences widen it: a width of 21 and a
    // tile of 16 give dx 2 and a drawn width of 17.
    context->DrawIcon(icon, Image::Rect{screen.x + dx, screen.y + dy, screen.width - 2 * dx, screen.height - 2 * dy},
                      0.0f, false, false);
}

void IconButton::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (TrackClick(down)) {
        PlaySkinSound(kElementButtonClick);
        OnClick(this);
    }
}

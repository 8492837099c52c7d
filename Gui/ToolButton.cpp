// ToolButton and ToolBar: drawing and clicks.
#include "Gui/ToolButton.h"

#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"

// A press of button 1 takes the mouse capture, and the release fires the bound action and then
// OnClick if the pointer is still over the widget. Draw settles the enabled and checked state,
// from the action if one is found, else from the delegates, and keeps it in the widget's flags.
// The release reads the disabled flag there, so a click is judged by the state of the last draw.
ToolButton::ToolButton()
    : Widget(nullptr), IsEnabled(Delegate<bool()>::FromLambda([] { return true; })),
      IsChecked(Delegate<bool()>::FromLambda([] { return false; }))
{
}

ToolButton::~ToolButton() {}

void ToolButton::SetActionName(const String& name)
{
    actionName = name;
    Invalidate();
}

void ToolButton::SetIcon(const String& name)
{
    iconName = name;
    Invalidate();
}

void ToolButton::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (down) {
        SetCapture(false);
        return;
    }
    if (!HasCapture())
        return;
    // Let go before the tests below, so a release away from the button ends the capture too.
    ReleaseCapture();
    if (!(flags & kWidgetHovered) || (flags & kWidgetDisabled))
        return;
    if (!actionName.IsEmpty()) {
        Action* action = FindAction(actionName);
        if (action)
            action->OnTrigger();
    }
    OnClick();
}

// Indices of GuiStyles::toolButton: normal, disabled, pushed, over.
void ToolButton::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    bool enabled = IsEnabled();
    bool checked = IsChecked();
    Action* action = actionName.IsEmpty() ? nullptr : FindAction(actionName);
    if (action) {
        enabled = action->enabled;
        checked = action->checked;
        SetTooltip(action->tooltip);
    }
    flags = enabled ? (flags & ~uint32_t(kWidgetDisabled)) : (flags | kWidgetDisabled);
    flags = checked ? (flags | kWidgetChecked) : (flags & ~uint32_t(kWidgetChecked));
    // Checked wins over disabled and disabled over hovered: a checked button that is also disabled
    // gets 2.
    const int32_t state = checked ? 2 : !enabled ? 1 : (flags & kWidgetHovered) ? 3 : 0;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    context->DrawFrame(ResolveElementName(context->styles.toolButton[state].element), screen,
                       flags & kWidgetJoinMask, 0xFFFFFFFFu);
    const String& name = (iconName.IsEmpty() && action) ? action->icon : iconName;
    const GuiSkin::Icon* icon = context->FindSkinIcon(name);
    if (!icon)
        return;
    // A checked button's icon moves one pixel right and down: 16 wide in a button 24 wide at x 10,
    // it goes from 14 to 15.
    const int32_t shift = checked ? 1 : 0;
    const Image::Rect place{screen.x + (screen.width - icon->tile.w) / 2 + shift,
                            screen.y + (screen.height - icon->tile.h) / 2 + shift, icon->tile.w, icon->tile.h};
    context->DrawIcon(icon, place, 0.0f, !enabled, false);
}

ToolBar::ToolBar() : HorzLayout(0, 0)
{
    // With this flag clear, FindWidgetAt can also return the bar itself between its buttons.
    flags &= ~uint32_t(kWidgetNoDraw);
}

ToolBar::~ToolBar() {}

void ToolBar::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    context->BindGuiProgram(cb);
    FillRect(cb, GetScreenRect(), 0xffe0e0e0u);
}

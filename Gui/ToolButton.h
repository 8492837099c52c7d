// ToolButton and ToolBar: the tool-bar strip of Lintrel and the level
// editor and its buttons. A ToolButton bound to an Action (by name, found
// through Widget::FindAction) re-reads the action's enabled and checked
// state and its tooltip on every draw, so it follows the action without
// notification; unbound, its IsEnabled and IsChecked delegates decide. A
// click fires the action's OnTrigger, then OnClick. ToolBar is a HorzLayout
// without spacing or margin that fills its rect before its children draw.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/BoxLayout.h"
#include "Gui/Widget.h"

class ToolButton : public Widget {
public:
    ToolButton();

    ~ToolButton() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;

    void SetActionName(const String& name);
    void SetIcon(const String& name);

    Delegate<bool()> IsEnabled;
    Delegate<bool()> IsChecked;
    Delegate<void()> OnClick;
    String iconName;    // empty: the action's icon
    String actionName;  // empty: not bound
};

class ToolBar : public HorzLayout {
public:
    ToolBar();

    ~ToolBar() override;
    void Draw(CommandBuffer* cb) override;
};

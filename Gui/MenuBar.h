// MenuBar: the strip of menu titles at the top of a window that drops its
// menus down. A press on a title opens its menu (and suppresses the rest of
// that click, so the new menu's items stay untouched); a press on the open
// title closes it; while a menu is open, moving over another title switches
// to its menu. The dropped menu hangs below its title as a child of the
// GUI's root, joined to it by a one-pixel strip the bar draws into the
// menu. Each entry keeps a counted reference to its menu. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"

#include <cstdint>

class Menu;

struct MenuBarEntry {
    String label;
    String translatedLabel;
    RefPtr<Menu> menu;
};

class MenuBar : public Widget {
public:
    MenuBar();

    ~MenuBar() override;
    // (0, item height): the bar's width comes from its layout.
    Image::Rect GetLayoutSize() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnMouseLeave() override;
    // Clears the hover, and forgets the open menu once it has been hidden
    // (an item ran, or a click elsewhere closed it).
    void OnOutsideClick() override;
    void UpdateText() override;

    void AddMenu(const String& label, Menu* menu);
    void OpenMenu(int32_t index);
    void CloseOpen();
    // Opens the next (+1) or previous (-1) menu, wrapping; nothing on a bar
    // without menus.
    void MoveOpen(int32_t step);
    // Called by a dropped menu's Draw: joins the open title to that menu.
    void DrawOpenJoin(CommandBuffer* cb, Menu* menu);

    Array<MenuBarEntry> menus;
    Array<Image::Rect> itemRects;  // relative to the bar
    int32_t hover;
    int32_t open;
    bool needsMeasure;

private:
    int32_t ItemAt(int32_t x, int32_t y) const;
    void MeasureIfNeeded();
};

// Menu: the toolkit's popup menu, a column (or several) of items, each with
// an optional icon or check mark, a label, a shortcut text and an optional
// submenu, running a registered Action found by name or its own delegate.
// The menu bar drops menus down; applications show context menus. Where an
// item leaves something empty, its action fills it in: icon, text, shortcut
// display and enabled state.
//
// A shown menu is a child of the GUI's root, above everything else; the
// context tells an open menu by the class name "Menu" and closes menus on
// clicks elsewhere (OnOutsideClick). Opening a submenu or dropping a menu
// down adds it to the root, closing removes it again; the item or bar entry
// that owns it keeps a counted reference. A menu made with the one-shot
// constructor deletes itself when hidden (context menus).
//
// Keyboard: Up and Down move the highlight past separators and disabled
// items, Enter runs it, Right opens a submenu or moves the bar on, Left and
// Escape close the innermost menu first. Submenus open half a second after
// their item is highlighted and close half a second after the highlight
// leaves it. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"

#include <cstdint>

class Menu;
class MenuBar;

class MenuItem : public RefCounted {
public:
    MenuItem();
    ~MenuItem() override;

    String icon;             // skin icon name; empty: the action's
    String label;
    String translatedLabel;  // empty: the action's text
    String actionName;       // empty: no action
    RefPtr<Menu> submenu;
    Delegate<void(Menu*)> OnSelect;
    uint32_t textColor;      // 0xAABBGGRR; used when the alpha byte is not 0
    uint8_t separator;
    uint8_t enabled;
};

// What an item shows once its action has filled in the empty parts.
struct MenuItemView {
    RefPtr<Action> action;  // null without an action name or when not found
    String icon;
    String text;
    String shortcut;
    bool checkMark;         // icon is the check mark, drawn only when checked
    bool enabled;
    bool checked;
};

class Menu : public Widget {
public:
    static constexpr float kSubmenuDelay = 0.5f;  // [Units: seconds]

    Menu();
    // With deleteWhenHidden the menu deletes itself once hidden.
    explicit Menu(bool deleteWhenHidden);

    ~Menu() override;
    Image::Rect GetLayoutSize() override;
    void Draw(CommandBuffer* cb) override;
    void DrawShadow(CommandBuffer* cb) override;
    // Runs the submenu timer, only while the menu is hovered or focused.
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    void OnKey(int32_t key, bool down) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnMouseLeave() override;
    void SetSize(int32_t w, int32_t h) override;
    void OnOutsideClick() override;
    void SetVisible(bool visible) override;
    void UpdateText() override;

    // Each returns the new item's index.
    int32_t AddItem(const String& label, const String& actionName, const String& iconName, Menu* submenu);
    int32_t AddItem(const char* label, const char* actionName, const char* iconName = "", Menu* submenu = nullptr);
    // Label, icon and shortcut all come from the action.
    int32_t AddItem(const String& actionName);
    int32_t AddItem(const char* actionName);
    int32_t AddSeparator();
    void Clear();
    // Both ignore an index that names no item.
    void SetItemDelegate(int32_t index, const Delegate<void(Menu*)>& handler);
    void SetItemColor(int32_t index, uint32_t color);
    void SetRowsPerColumn(int32_t rows);
    void SetAttachedEdge(int32_t edge);
    void SetMenuBar(MenuBar* bar) { owner = bar; }

    MenuItemView ResolveItem(int32_t index);
    // step +1 or -1; no selectable item leaves no highlight.
    void MoveHighlight(int32_t step);
    void ActivateItem(int32_t index);
    void CloseSubmenus();
    void Escape();

    MenuBar* owner;
    Menu* parentMenu;
    Array<RefPtr<MenuItem>> items;
    Array<Image::Rect> hitRects;  // relative to the menu; empty for separators and disabled items
    int32_t highlight;
    String checkMarkIcon;
    // The measured layout. [Units: pixels]
    int32_t columnWidth;
    int32_t iconColumn, textColumn, shortcutColumn, arrowColumn;
    int32_t largestRowHeight;
    Array<int32_t> rowHeights;
    float submenuTimer;  // [Units: seconds]
    int32_t attachedEdge;
    int32_t rowsPerColumn;  // 0 or less: one column
    // The item whose submenu the keyboard closed: it stays closed while that
    // item keeps the highlight, instead of reopening after the delay.
    int32_t escapedSubmenu;
    bool needsMeasure;

private:
    struct ItemMetrics {
        int32_t icon, text, shortcut, arrow, width, height;
    };
    ItemMetrics MeasureItem(int32_t index);
    bool IsSelectable(int32_t index);
    // Row rects relative to the menu, in item order, for the current size.
    void PlaceRows(Array<Image::Rect>& rows);
    void DrawRow(CommandBuffer* cb, int32_t index, const Image::Rect& row);
    void OpenSubmenuTick(float seconds);
    void OpenSubmenu(int32_t index);
    void SetHighlight(int32_t index);
};

// ListBox: the scrolling list of one-line items that the file dialog, the
// editor's browsers, the script editor's lists and the combo box's popup
// are made of. Each item has a text, an optional skin icon, an optional
// right-aligned second text, its own selection delegate and a value for the
// owner. The list shows only the items whose text contains the filter
// (case-sensitive), selects with the mouse and the keyboard, detects double
// clicks and reports through its delegates; keyboard moves are silent.
//
// The vertical ScrollBar is a child, shown only while the shown items do not
// fit; the vertical offset is always minus its value. Rows are as high as the
// line of the "listbox_item" font. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/GuiSkin.h"
#include "Gui/ScrollBar.h"
#include "Gui/Widget.h"

class ListBox;
struct ListItemStyle;

struct ListBoxItem {
    String icon;       // skin icon name, empty = none
    String text;       // shown, filtered, searched and sorted on
    String rightText;  // drawn right-aligned, empty = none
    Delegate<void(ListBox*)> OnSelect;  // fires first on a notified selection
    int32_t value = 0;                  // for the owner
};

class ListBox : public Widget {
public:
    ListBox();

    ~ListBox() override;
    void Draw(CommandBuffer* cb) override;
    // Places, sizes and shows or hides the scroll bar, then marks the list dirty.
    void Invalidate() override;
    void OnUpdate(float seconds) override;
    void OnKey(int32_t key, bool down) override;
    void OnChar(int32_t character) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnMouseLeave() override;
    void OnModalClosed() override;
    Image::Rect GetContentRect() override;
    // Selects index (-1 or any index outside the list clears the selection)
    // and scrolls it into view; unless silent, fires the item's OnSelect,
    // OnOwnerSelect, OnSelect and, for the same index again within 0.5 s,
    // OnDoubleClick. True when the index was inside the list.
    virtual bool SetSelected(int32_t index, bool silent);

    int32_t AddItem(const String& text, const String& icon, const String& rightText, int32_t value);
    void Clear();
    int32_t FindItem(const String& text) const;
    String GetItemText(int32_t index) const;
    int32_t GetSelected() const { return selected; }
    int32_t GetItemCount() const { return items.Count(); }
    void SetFilter(const String& text);
    void SetColorCodes(bool on);
    // Byte-wise ascending; the selected and hovered indices stay as numbers.
    void Sort();
    // [Units: pixels, list coordinates] Empty for an index outside the list
    // or an item the filter hides.
    Image::Rect GetItemRect(int32_t index);
    // The item whose visible row holds local y (x is not tested); -1 for none.
    int32_t GetItemAt(int32_t x, int32_t y);
    // [Units: pixels] The line height of the "listbox_item" font; 0 without
    // a context or a font.
    int32_t GetItemHeight() const;
    bool PassesFilter(int32_t index) const;

    Delegate<void(ListBox*, int32_t)> OnSelect;
    Delegate<void(ListBox*, int32_t)> OnRightClick;
    Delegate<void(ListBox*, int32_t)> OnDoubleClick;
    Delegate<void(ListBox*, int32_t)> OnActivate;
    Delegate<void(ListBox*)> OnEscape;
    Delegate<void(ListBox*, int32_t)> OnCharTyped;
    Delegate<void(ListBox*)> OnClickOutside;
    // Fired by OnModalClosed, when the list leaves the modal stack.
    Delegate<void(ListBox*)> OnModalClose;
    // Fires just before OnSelect; reserved for the widget that owns the list.
    Delegate<void(ListBox*, int32_t)> OnOwnerSelect;

    Array<ListBoxItem> items;
    int32_t hovered;
    int32_t selected;
    float verticalOffset;   // [Units: pixels] 0 or negative
    // A child, created hidden; also held here, so that a list taken out of
    // its tree (which deletes the children) still has its bar.
    RefPtr<ScrollBar> scrollBar;
    float doubleClickTimer; // [Units: seconds]
    String filter;
    int32_t shownCount;
    bool colorCodes;

private:
    // One row's text waiting for the text pass, one icon for the icon pass.
    struct QueuedText {
        int32_t item;
        int32_t x, y;
        const ListItemStyle* style;
    };
    struct QueuedIcon {
        const GuiSkin::Icon* icon;
        int32_t x, y;
    };

    void OnBarScrolled(ScrollBar* bar);
    void UpdateFilterState();
    void ScrollIntoView(int32_t index);
    // The list's rect less the border and the visible scroll bar, in list
    // coordinates.
    Image::Rect InnerRect() const;
    int32_t VisibleBarWidth() const;
    void DrawRows(CommandBuffer* cb, const Image::Rect& inner);
    void DrawQueuedTexts(CommandBuffer* cb, const Image::Rect& screen);

    Array<QueuedText> queuedTexts;
    Array<QueuedIcon> queuedIcons;
};

// ComboBox: the drop-down choice of dialogs and the property view: a
// read-only Edit that shows the chosen text, a "v" Button beside it and a
// popup ListBox that opens below the box (above it when there is no room)
// as a modal on the root. Owners read the chosen text from the edit and the
// index from the list.
//
// Ownership: the popup list is not a child; the combo box holds a counted
// reference to it, so it lives while the box lives, also while it is
// attached to the root. Destroying the box closes an open popup first.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

class Button;
class Edit;
class ListBox;

class ComboBox : public Widget {
public:
    static constexpr int32_t kButtonWidth = 16;

    ComboBox();

    ~ComboBox() override;
    // The box keeps the bits; the edit also joins right, the button left.
    uint32_t SetJoinedEdges(uint32_t bits) override;
    // The edit is w - 15 wide, the button 16 at the right: they overlap by
    // the one pixel where their joined edges meet.
    void SetSize(int32_t w, int32_t h) override;
    // On the edit and the button, not on the box itself.
    void SetTooltip(const String& text) override;

    int32_t AddItem(const String& text, const String& icon, const String& rightText, int32_t value);
    int32_t AddItem(const char* text, const char* icon, const char* rightText, int32_t value);
    void Clear();
    int32_t FindItem(const String& text) const;
    int32_t GetItemCount() const;
    void Sort();
    // Selects on the list; quiet copies the item's text into the edit without
    // firing, otherwise the list's notification does that and fires OnSelect.
    // False when the index is outside the list (the selection is cleared).
    bool SelectItem(int32_t index, bool quiet);
    // Opens a closed popup, closes an open one; nothing without a context.
    void TogglePopup();
    bool IsOpen() const { return open; }

    // Its first argument is the popup list, not the combo box.
    Delegate<void(ListBox*, int32_t)> OnSelect;

    Edit* edit;
    Button* button;
    RefPtr<ListBox> list;
    bool open;

private:
    void OpenPopup();
    void OnEditMouseDown(Edit* from, int32_t mouseButton);
    void OnButtonClick(Button* from);
    void OnPicked(ListBox* from, int32_t index);
    void OnListClickOutside(ListBox* from);
    void OnListModalClosed(ListBox* from);
};

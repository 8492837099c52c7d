// TreeView: a two-column tree. The left column holds one row per item
// (indentation by depth, an expander icon, the item's text); the right
// column holds one widget per item that the owner supplies, often an editor
// of a value. Items collapse and expand, filter by text and scroll with the
// mouse wheel. The property view derives from it; the editor's object and
// tool panels use it directly.
//
// The tree is built from ordinary widgets: the rows and value widgets are
// children of two VertLayouts separated by a Splitter, so the layout code
// places them and row i of the name column lines up with entry i of the
// value column. An item's index is its place in the item array and stays
// valid until Clear, which releases every item but leaves the rows in the
// columns (a derived view decides how they are rebuilt).
//
// Ownership: an item holds counted references to its row and value widget
// besides the columns' own, so a widget is freed only when both let go.
// Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"

#include <cstdint>

class HorzLayout;
class IconButton;
class Label;
class Splitter;
class TreeView;
class VertLayout;

// Bits of TreeViewItem::state.
enum TreeItemState : int32_t {
    kTreeItemCollapsed = 0x1,
};

class TreeViewItem : public RefCounted {
public:
    TreeViewItem();
    ~TreeViewItem() override;

    // With toggle set flips the collapsed state, else only collapses. A
    // hidden item (filtered, or under a collapsed ancestor) is revealed
    // with its subtree first.
    void Toggle(TreeView* tree, bool toggle);
    // Adds delta to the hidden count and shows or hides the row by it; goes
    // on into the children unless an expansion took the count below 0.
    void PropagateHidden(TreeView* tree, int32_t delta);
    // Shows or hides the row and the value widget together.
    void ShowRow(bool visible);
    bool IsCollapsed() const { return (state & kTreeItemCollapsed) != 0; }

    String text;
    int32_t state;
    int32_t hiddenCount;  // collapsed ancestors in effect; visible below 1
    int32_t parentIndex;  // -1 for a top-level item
    RefPtr<HorzLayout> row;
    IconButton* expander;  // held by the row
    Label* label;          // held by the row
    RefPtr<Widget> value;
    Array<int32_t> children;  // child indices in insertion order
    void* userData;
    int32_t ownerValue;
    int32_t index;
    int32_t level;  // 0 top level, -1 the root item
};

class TreeView : public Widget {
public:
    TreeView();

    ~TreeView() override;
    void Draw(CommandBuffer* cb) override;
    // Scrolls both columns by 64 pixels per notch, never past the content.
    void OnMouseWheel(float notches) override;
    void SetSize(int32_t w, int32_t h) override;

    // Releases every item; the rows stay in the columns.
    virtual void Clear();
    virtual void OnItemRightClick(TreeViewItem* item);
    virtual void OnItemClick(TreeViewItem* item);
    virtual void DrawBackground(CommandBuffer* cb);

    // The new item's index; -1 when parent names no item. A null value
    // gets an empty plain widget.
    int32_t AddItem(const String& text, Widget* value, int32_t parent, const String& tooltip);
    // Null for an index outside [0, count).
    TreeViewItem* GetItem(int32_t index) const;
    int32_t GetItemCount() const { return items.Count(); }
    // Null, or nothing, for an index outside [0, count).
    void* GetItemData(int32_t index) const;
    void SetItemData(int32_t index, void* data);
    // Children, grandchildren and so on of item index.
    int32_t CountDescendants(int32_t index) const;
    // Lower-case substring test on the item texts; a match also shows its
    // ancestors. An empty filter restores the collapse state.
    void SetFilter(const String& text);
    void HideValueColumn();
    // Lays the columns out again after a change of visible rows.
    void LayoutColumns();
    // The name column's width that shows the widest shown row's text whole
    // (expander and indentation included); 0 before there is a font.
    int32_t NameColumnNeed() const;

    float rowHeight;       // [Units: pixels]
    float indent;          // per level [Units: pixels]
    float expanderWidth;   // [Units: pixels]
    uint32_t backgroundColor;  // 0xAABBGGRR
    HorzLayout* columnsRow;
    VertLayout* nameColumn;
    Splitter* splitter;
    VertLayout* valueColumn;
    RefPtr<TreeViewItem> rootItem;
    Array<RefPtr<TreeViewItem>> items;
    String expandedIcon;   // what a click on an expanded item does: close
    String collapsedIcon;  // and on a collapsed one: open
    int32_t scrollOffset;  // 0 or negative [Units: pixels]
    String filter;
    // The column weights the last fit gave; a splitter moved since then
    // leaves them to the user.
    float fittedWeights[2];

private:
    // Gives the name column what NameColumnNeed asks, up to two thirds of
    // the tree; the values take the rest.
    void FitNameColumn();
    void BindRowClicks(TreeViewItem* item);
};

// TreeView: items, rows, collapse state, filter and scrolling.
#include "Gui/TreeView.h"

#include "Gui/BoxLayout.h"
#include "Gui/GuiContext.h"
#include "Gui/IconButton.h"
#include "Gui/Label.h"
#include "Gui/ScreenRect.h"
#include "Gui/Splitter.h"
#include "Render/CommandBuffer.h"

#include <algorithm>
#include <cmath>

// TreeViewItem ------------------------------------------------------------------------------

TreeViewItem::TreeViewItem()
    : state(0), hiddenCount(0), parentIndex(-1), expander(nullptr), label(nullptr), userData(nullptr),
      ownerValue(-1), index(-1), level(0)
{
}

TreeViewItem::~TreeViewItem() {}

// Leaves hiddenCount alone, which lets the filter override what is shown and later restore it from
// the counts. The root item has neither row nor value.
void TreeViewItem::ShowRow(bool visible)
{
    if (row)
        row->SetVisible(visible);
    if (value)
        value->SetVisible(visible);
}

void TreeViewItem::PropagateHidden(TreeView* tree, int32_t delta)
{
    hiddenCount += delta;
    ShowRow(hiddenCount < 1);
    // A count that was already 0 is put back to 0 and the descent ends, so an expansion cannot
    // leave a negative count that a later collapse would fail to lift to 1.
    if (delta < 0 && hiddenCount < 0) {
        hiddenCount = 0;
        return;
    }
    for (int32_t child : children)
        if (TreeViewItem* item = tree->GetItem(child))
            item->PropagateHidden(tree, delta);
}

void TreeViewItem::Toggle(TreeView* tree, bool toggle)
{
    // A filter can show a row whose count is still above 0. Each pass takes one level off this
    // item and its whole subtree, so a count of 2 needs two passes before the state changes below.
    while (hiddenCount > 0) {
        hiddenCount--;
        ShowRow(hiddenCount < 1);
        for (int32_t child : children)
            if (TreeViewItem* item = tree->GetItem(child))
                item->PropagateHidden(tree, -1);
    }
    // False only for a collapsed item with toggle set. Without toggle an item that is already
    // collapsed leaves at the next test.
    const bool collapse = !(IsCollapsed() && toggle);
    if (collapse == IsCollapsed())
        return;
    state = collapse ? (state | kTreeItemCollapsed) : (state & ~int32_t(kTreeItemCollapsed));
    // A childless item changes its state too but keeps its icon; AddItem reads that state when the
    // first child arrives.
    if (children.Count() > 0 && expander)
        expander->SetIcon(collapse ? tree->collapsedIcon : tree->expandedIcon);
    // Counts add up over nested collapses. With A over B over C and both A and B collapsed, C
    // stands at 2; expanding A brings B to 0 and C to 1, so C stays hidden until B expands.
    const int32_t delta = collapse ? 1 : -1;
    for (int32_t child : children) {
        TreeViewItem* item = tree->GetItem(child);
        if (!item)
            continue;
        item->hiddenCount += delta;
        item->ShowRow(item->hiddenCount < 1);
        if (collapse || item->hiddenCount >= 0) {
            for (int32_t grandChild : item->children)
                if (TreeViewItem* below = tree->GetItem(grandChild))
                    below->PropagateHidden(tree, delta);
        } else {
            item->hiddenCount = 0;
        }
    }
}

// TreeView ----------------------------------------------------------------------------------

TreeView::TreeView()
    : Widget(nullptr), rowHeight(20.0f), indent(16.0f), expanderWidth(16.0f), backgroundColor(0xffe0e0e0),
      columnsRow(nullptr), nameColumn(nullptr), splitter(nullptr), valueColumn(nullptr),
      expandedIcon(String::StringFromCStr("tree_close")), collapsedIcon(String::StringFromCStr("tree_open")),
      scrollOffset(0), fittedWeights{1.0f, 1.0f}
{
    className = Name::FromCStr("TreeView");
    flags |= kWidgetWheelStop;
    // The columns are kept as plain pointers; the references AddChild takes keep them alive. A
    // negative weight is a fixed size in pixels, here 4 for the splitter, and a positive one is a
    // share of what remains.
    columnsRow = new HorzLayout(1, 2);
    AddChild(columnsRow, 0.0f, -1);
    nameColumn = new VertLayout(1, 2);
    columnsRow->AddChild(nameColumn, 1.0f, -1);
    splitter = new Splitter();
    columnsRow->AddChild(splitter, -4.0f, -1);
    valueColumn = new VertLayout(1, 2);
    columnsRow->AddChild(valueColumn, 1.0f, -1);
    // The root item is not in the item array and has no index there; it just collects the indices
    // of the top-level items.
    rootItem = new TreeViewItem();
    rootItem->level = -1;
}

TreeView::~TreeView()
{
    // The item array is destroyed before the Widget destructor releases the columns, so the click
    // closures have to be unbound here.
    TreeView::Clear();
}

void TreeView::Draw(CommandBuffer* cb)
{
    DrawBackground(cb);
}

void TreeView::DrawBackground(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    context->BindGuiProgram(cb);
    FillRect(cb, GetScreenRect(), backgroundColor);
}

void TreeView::OnMouseWheel(float notches)
{
    scrollOffset += RoundGui(double(notches) * 64.0);
    const int32_t content = std::max(nameColumn->rect.height, valueColumn->rect.height);
    // The columns may scroll until their end stands 32 pixels above the tree's bottom. In a tree
    // 232 high with content of 500, room is 200 and the offset runs from -300 to 0.
    const int32_t room = rect.height - 32;
    if (room < content)
        scrollOffset = std::clamp(scrollOffset, std::max(room, 0) - content, 0);
    else
        scrollOffset = 0;
    // Both columns get the same offset, or the values would no longer stand beside their rows.
    nameColumn->SetScrollOffset(0, scrollOffset);
    valueColumn->SetScrollOffset(0, scrollOffset);
    Invalidate();
}

void TreeView::SetSize(int32_t w, int32_t h)
{
    Widget::SetSize(w, h);
    LayoutColumns();
}

// Adds up the same parts AddItem puts into a row, so a change to the row's make-up has to be made
// in both. With margin and spacing 2, expander and indent 16 and a text of 50, a top-level row
// needs 72 and a row at level 1 needs 90.
int32_t TreeView::NameColumnNeed() const
{
    int32_t need = 0;
    for (const RefPtr<TreeViewItem>& item : items) {
        if (!item || !item->label || !item->row || !item->row->IsVisible())
            continue;
        const int32_t text = item->label->GetMinSize().width;
        if (text <= 0)
            continue;
        // The row's margins, its indentation and expander with their gaps.
        const HorzLayout* row = item->row.Get();
        int32_t width = 2 * row->margin + RoundGui(std::fabs(expanderWidth)) + row->spacing + text;
        if (item->level > 0)
            width += RoundGui(std::fabs(double(item->level) * indent)) + row->spacing;
        need = std::max(need, width);
    }
    return need;
}

void TreeView::FitNameColumn()
{
    // The constructor gives the columns and fittedWeights the same values, so the first fit goes
    // through. Later fits compare against the weights stored by the one before.
    const bool moved = nameColumn->layoutWeight != fittedWeights[0] || valueColumn->layoutWeight != fittedWeights[1];
    if (moved || !valueColumn->IsVisible())
        return;
    const int32_t need = NameColumnNeed();
    // What the columns row shares out: its width less its margins and the
    // splitter with its gap.
    const int32_t free = rect.width - 2 * columnsRow->margin - RoundGui(std::fabs(splitter->layoutWeight)) -
                         columnsRow->spacing;
    // Nothing is stored in this case, so a later layout can still make the fit.
    if (need <= 0 || free <= 0)
        return;
    const int32_t name = std::min(need, free * 2 / 3);
    // A share takes its own trailing gap, so the name column's share is one
    // gap more than its width.
    fittedWeights[0] = float(name + columnsRow->spacing);
    // With 300 free, a need of 250 and spacing 2, the name column is held to 200 and the weights
    // become 202 and 98. The floor of 1 keeps the second weight a share, since a negative one
    // would mean fixed pixels.
    fittedWeights[1] = float(std::max(free - name - columnsRow->spacing, 1));
    nameColumn->SetLayoutWeight(fittedWeights[0]);
    valueColumn->SetLayoutWeight(fittedWeights[1]);
}

// A row layout sets its width to what its children took, which rounding
// can make a pixel wider than the tree: the tree's size is given again first.
void TreeView::LayoutColumns()
{
    // Has to come first, because Layout places the columns by the weights set here.
    FitNameColumn();
    columnsRow->SetSize(rect.width, rect.height);
    columnsRow->Layout();
}

// The closures name the item by pointer: Clear unbinds them before it lets
// the items go, so a row left in the columns never reaches a freed item.
void TreeView::BindRowClicks(TreeViewItem* item)
{
    // The closures hold plain pointers. A counted one to the item would close a ring from item to
    // row to label and back, and none of them would be freed.
    TreeView* tree = this;
    item->label->OnClick = Delegate<void(Label*)>::FromLambda([tree, item](Label*) { tree->OnItemClick(item); });
    item->label->OnRightClick =
        Delegate<void(Label*)>::FromLambda([tree, item](Label*) { tree->OnItemRightClick(item); });
    item->expander->OnClick = Delegate<void(Widget*)>::FromLambda([tree, item](Widget*) { tree->OnItemClick(item); });
}

void TreeView::Clear()
{
    for (RefPtr<TreeViewItem>& item : items) {
        if (item->label) {
            item->label->OnClick.Reset();
            item->label->OnRightClick.Reset();
        }
        if (item->expander)
            item->expander->OnClick.Reset();
    }
    items.Clear();
    // The indices kept here would otherwise name whatever items are added next.
    rootItem->children.Clear();
}

int32_t TreeView::AddItem(const String& text, Widget* value, int32_t parent, const String& tooltip)
{
    if (parent >= items.Count())
        return -1;
    TreeViewItem* parentItem = parent >= 0 ? items[parent].Get() : nullptr;
    int32_t after = -1;
    // The new row goes below the parent's last descendant. With the parent at row 3 and three
    // descendants, after is 6 and the row lands at 7. The count is taken before the new item joins
    // its parent's children.
    if (parentItem)
        after = nameColumn->IndexOfChild(parentItem->row.Get()) + CountDescendants(parent);

    RefPtr<TreeViewItem> item = new TreeViewItem();
    item->parentIndex = parentItem ? parent : -1;
    item->index = items.Count();
    item->text = text;
    item->value = value ? value : new Widget(nullptr);
    items.Add(item);
    if (parentItem) {
        item->level = parentItem->level + 1;
        // Below a collapsed or hidden parent the new row starts hidden, as
        // its siblings are.
        item->hiddenCount = parentItem->hiddenCount + (parentItem->IsCollapsed() ? 1 : 0);
        parentItem->children.Add(item->index);
        // The first child replaces the "null" icon that every item starts with.
        if (parentItem->expander)
            parentItem->expander->SetIcon(parentItem->IsCollapsed() ? collapsedIcon : expandedIcon);
    } else {
        rootItem->children.Add(item->index);
    }

    Label* label = new Label();
    label->SetTextAlign(kWidgetAlignCentreY);
    label->SetText(text);
    label->SetColor(0xff000000);
    label->SetTooltip(tooltip);
    item->label = label;
    IconButton* expander = new IconButton();
    expander->SetIcon(String::StringFromCStr("null"));
    item->expander = expander;
    BindRowClicks(item.Get());

    const float rowWeight = -std::fabs(rowHeight);
    item->row = new HorzLayout(2, 2);
    // The name and value columns take the same weight and the same place, which keeps entry i of
    // one beside entry i of the other.
    nameColumn->AddChild(item->row.Get(), rowWeight, after);
    if (item->level > 0)
        item->row->AddChild(new Widget(nullptr), -std::fabs(float(item->level) * indent), -1);
    item->row->AddChild(expander, -std::fabs(expanderWidth), -1);
    item->row->AddChild(label, 4.0f, -1);
    valueColumn->AddChild(item->value.Get(), rowWeight, after);
    // Waits until both row and value exist, as ShowRow hides the two together.
    if (item->hiddenCount > 0)
        item->ShowRow(false);
    return item->index;
}

TreeViewItem* TreeView::GetItem(int32_t index) const
{
    return index >= 0 && index < items.Count() ? items[index].Get() : nullptr;
}

void* TreeView::GetItemData(int32_t index) const
{
    TreeViewItem* item = GetItem(index);
    return item ? item->userData : nullptr;
}

void TreeView::SetItemData(int32_t index, void* data)
{
    if (TreeViewItem* item = GetItem(index))
        item->userData = data;
}

// Collapsed rows count as well, since they keep their place in the column; AddItem relies on this
// for the insert position.
int32_t TreeView::CountDescendants(int32_t index) const
{
    TreeViewItem* item = GetItem(index);
    if (!item)
        return 0;
    int32_t count = item->children.Count();
    for (int32_t child : item->children)
        count += CountDescendants(child);
    return count;
}

void TreeView::OnItemClick(TreeViewItem* item)
{
    item->Toggle(this, true);
    // The set of visible rows has changed, and with it perhaps the width the name column needs.
    LayoutColumns();
}

void TreeView::OnItemRightClick(TreeViewItem*) {}

void TreeView::SetFilter(const String& text)
{
    if (text.Equals(filter))
        return;
    filter = text;
    String lowered = text;
    lowered.ToLower();
    Array<int32_t> matches;
    for (RefPtr<TreeViewItem>& item : items) {
        // The counts were never touched by filtering, so they still say which rows the collapse
        // state leaves visible.
        if (lowered.IsEmpty()) {
            item->ShowRow(item->hiddenCount < 1);
            for (int32_t child : item->children)
                if (TreeViewItem* below = GetItem(child))
                    below->PropagateHidden(this, 0);
            continue;
        }
        String itemText = item->text;
        itemText.ToLower();
        const bool found = itemText.FindString(lowered, 0) >= 0;
        item->ShowRow(found);
        if (found)
            matches.Add(item->index);
    }
    // Each item has had its own test by now, so an ancestor shown here stays shown. It may still
    // be collapsed; its state is not changed.
    for (int32_t match : matches)
        for (TreeViewItem* up = GetItem(GetItem(match)->parentIndex); up; up = GetItem(up->parentIndex))
            up->ShowRow(true);
    LayoutColumns();
    Invalidate();
    // The old offset may lie beyond the shorter list, so the view returns to the top.
    scrollOffset = 0;
    nameColumn->SetScrollOffset(0, 0);
    valueColumn->SetScrollOffset(0, 0);
}

// FitNameColumn leaves the weights alone while this column is hidden.
void TreeView::HideValueColumn()
{
    valueColumn->SetVisible(false);
    LayoutColumns();
}

// ListBox: items and filter, selection, mouse and keyboard, scroll bar and
// drawing.
#include "Gui/ListBox.h"

#include "Core/Containers/Sort.h"
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Gui/ScrollBar.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// Keeps an array of items, a filter over their text and one selected index, and draws the rows
// that fall inside the list. The scroll bar's value is the source of the scroll position: the
// bar's callback and Invalidate copy it, negated, into verticalOffset, from which hit testing and
// drawing both start. The methods that change items or filter go through UpdateFilterState, which
// recounts the shown rows and has Invalidate resize the bar. Indices are positions in the full
// array, not among the shown rows. Selections by mouse or key end in SetSelected, which scrolls to
// the item.
enum ListBoxKeys {
    kKeyEnter = 13, kKeyUp = 14, kKeyDown = 15, kKeyEscape = 27,
    kKeyHome = 96, kKeyEnd = 97, kKeyPageUp = 100, kKeyPageDown = 101,
};

// The time in which a second selection of the same item counts as a double click; SetSelected arms
// it and OnUpdate runs it down.
static const float kDoubleClickSeconds = 0.5f;
// An upper bound: Invalidate narrows the bar when the list's inner width is smaller.
static const int32_t kBarWidth = 16;
// The wheel scrolls four rows per notch.
static const int32_t kRowsPerNotch = 4;

// The bytes are copied unchanged, so Image::Color must hold its four channels in the packed
// value's memory order.
static Image::Color UnpackColor(uint32_t packed)
{
    Image::Color color;
    std::memcpy(&color, &packed, 4);
    return color;
}

ListBox::ListBox()
    : Widget(nullptr), hovered(-1), selected(-1), verticalOffset(0.0f), doubleClickTimer(0.0f),
      shownCount(0), colorCodes(false)
{
    className = Name::FromCStr("ListBox");
    scrollBar = new ScrollBar();
    // A fresh bar's range is 0..100; the list owns the range from the start.
    scrollBar->SetRange(0.0, 0.0);
    scrollBar->OnScroll.BindMethod(this, &ListBox::OnBarScrolled);
    AddChild(scrollBar.Get(), 0.0f, -1);
    scrollBar->SetVisible(false);
}

ListBox::~ListBox() {}

void ListBox::OnBarScrolled(ScrollBar* bar)
{
    // A bar value of 40 moves the rows up by 40 pixels, hence the minus sign.
    verticalOffset = float(-bar->value);
    Invalidate();
}

// Items and filter ------------------------------------------------------------------------

int32_t ListBox::AddItem(const String& text, const String& icon, const String& rightText, int32_t value)
{
    ListBoxItem item;
    item.text = text;
    item.icon = icon;
    item.rightText = rightText;
    item.value = value;
    items.Add(std::move(item));
    // With a filter set this tests every item again and returns the bar to the top, so a long list
    // is cheaper to fill before the filter is set.
    UpdateFilterState();
    Invalidate();
    return items.Count() - 1;
}

void ListBox::Clear()
{
    items.Clear();
    // Old indices would point at unrelated items once the list is refilled. No delegate reports
    // this change.
    hovered = selected = -1;
    scrollBar->SetValue(0.0);
    UpdateFilterState();
    Invalidate();
}

// Compares whole texts and searches hidden items too; among duplicates the lowest index wins.
int32_t ListBox::FindItem(const String& text) const
{
    for (int32_t i = 0; i < items.Count(); i++)
        if (items[i].text.Equals(text))
            return i;
    return -1;
}

String ListBox::GetItemText(int32_t index) const
{
    return index >= 0 && index < items.Count() ? items[index].text : String();
}

// The index is not checked here, so with a filter set it must be inside the list.
bool ListBox::PassesFilter(int32_t index) const
{
    return filter.IsEmpty() || items[index].text.FindString(filter, 0) >= 0;
}

void ListBox::SetFilter(const String& text)
{
    filter = text;
    UpdateFilterState();
    Invalidate();
}

void ListBox::SetColorCodes(bool on)
{
    colorCodes = on;
    Invalidate();
}

void ListBox::Sort()
{
    ::Sort(items, [](const ListBoxItem& a, const ListBoxItem& b) { return a.text.Less(b.text); });
    // The selected index may now stand for another item; this scrolls to that one if the filter
    // shows it.
    UpdateFilterState();
    Invalidate();
}

// The bar is sized to the new shown count before the selection is scrolled
// to, so that the scroll value is clamped to the new range, not the old.
void ListBox::UpdateFilterState()
{
    if (filter.IsEmpty()) {
        shownCount = items.Count();
    } else {
        shownCount = 0;
        for (int32_t i = 0; i < items.Count(); i++)
            if (PassesFilter(i))
                shownCount++;
        // A filtered list starts from the top again; with an empty filter the position is kept.
        scrollBar->SetValue(0.0);
    }
    Invalidate();
    if (selected >= 0 && selected < items.Count() && PassesFilter(selected))
        ScrollIntoView(selected);
}

// Geometry --------------------------------------------------------------------------------

int32_t ListBox::GetItemHeight() const
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return 0;
    // Style 0 sets the height of all rows, whatever style a row is drawn in, so that positions can
    // be found by multiplication.
    const ListItemStyle& style = context->styles.listItem[0];
    return WidgetLineHeight(FindWidgetFont(context, ResolveElementName(style.element), style.font, style.textColor));
}

int32_t ListBox::VisibleBarWidth() const
{
    return (scrollBar->flags & kWidgetVisible) ? scrollBar->rect.width : 0;
}

Image::Rect ListBox::InnerRect() const
{
    // The border takes one pixel on each side: a list of 200 by 100 with a 16 pixel bar showing
    // gives 1, 1, 182, 98.
    return Image::Rect{1, 1, rect.width - 2 - VisibleBarWidth(), rect.height - 2};
}

Image::Rect ListBox::GetItemRect(int32_t index)
{
    if (index < 0 || index >= items.Count() || !PassesFilter(index))
        return Image::Rect{0, 0, 0, 0};
    // The rect ignores scrolling. Item 5 with two hidden items before it and rows of 20 lies at y
    // 1 + 3 * 20 = 61; callers add verticalOffset to get its present place.
    int32_t before = 0;
    for (int32_t i = 0; i < index; i++)
        if (PassesFilter(i))
            before++;
    const int32_t itemHeight = GetItemHeight();
    return Image::Rect{1, 1 + before * itemHeight, InnerRect().width, itemHeight};
}

// Rows are laid out from the inner top plus the rounded offset, as drawn.
int32_t ListBox::GetItemAt(int32_t, int32_t y)
{
    const int32_t itemHeight = GetItemHeight();
    if (itemHeight <= 0)
        return -1;
    const Image::Rect inner = InnerRect();
    int32_t rowY = int32_t(std::floor(double(inner.y) + verticalOffset + 0.5));
    for (int32_t i = 0; i < items.Count(); i++) {
        if (!PassesFilter(i))
            continue;
        if (rowY >= inner.y + inner.height)
            break;
        // A row wholly above the inner rect is passed over. With an offset of -30 and rows of 20
        // the first spans -29 to -10 and cannot be hit, while the second, from -9 to 10, can.
        if (rowY + itemHeight > inner.y && y >= rowY && y < rowY + itemHeight)
            return i;
        rowY += itemHeight;
    }
    return -1;
}

void ListBox::ScrollIntoView(int32_t index)
{
    const Image::Rect row = GetItemRect(index);
    if (row.IsEmpty())
        return;
    // The row's top as scrolled now; a row already in view changes nothing. In a list 100 high
    // with rows of 20 and no offset, item 5 runs from 101 to 121, so the value becomes 101 - 80 =
    // 21 and the row ends at 100.
    const int32_t top = row.y + RoundGui(verticalOffset);
    if (top < 0)
        scrollBar->SetValue(row.y);
    else if (top + row.height > rect.height)
        scrollBar->SetValue(row.y - (rect.height - row.height));
}

void ListBox::Invalidate()
{
    // Without a context there is no font to measure rows with, so the bar is left as it is.
    if (GetGuiContext() && scrollBar) {
        // Not taken from InnerRect, which subtracts a visible bar: the bar would then shift left
        // by its own width once it showed. A list 200 wide puts a 16 pixel bar at x 183, just
        // inside the right border.
        const Image::Rect inner{1, 1, rect.width - 2, rect.height - 2};
        const int32_t content = GetItemHeight() * shownCount;
        const bool needed = inner.height < content;
        if (needed) {
            const int32_t width = std::min(inner.width, kBarWidth);
            scrollBar->SetSize(width, inner.height);
            scrollBar->SetPosition(inner.width - width + 1, 1);
            // Ten rows of 20 in an inner height of 98 give a range of 0 to 102; at 102 the last
            // row touches the bottom.
            scrollBar->SetRange(0.0, double(content - inner.height));
        } else {
            // Everything fits: nothing may stay scrolled out of sight.
            scrollBar->SetRange(0.0, 0.0);
        }
        // SetRange clamps the value without telling anyone.
        verticalOffset = float(-scrollBar->value);
        scrollBar->SetVisible(needed);
    }
    Widget::Invalidate();
}

Image::Rect ListBox::GetContentRect()
{
    if (!GetGuiContext())
        return rect;
    // Counts hidden items too, so the reported height does not change with the filter.
    Image::Rect content{0, 0, InnerRect().width, items.Count() * GetItemHeight()};
    if (items.Count() == 0)
        content = Image::Rect{0, 0, 20, 20};
    content.Inflate(2, 2);
    return content;
}

// Selection -------------------------------------------------------------------------------

// Handlers may change the list (a file list opens a folder from its own
// owner handler), so each reads what it needs when it runs: the item's
// delegate is copied before it fires, and OnSelect reports the selection as
// it stands after the handlers before it. A selection a handler moved
// elsewhere is no double click.
bool ListBox::SetSelected(int32_t index, bool silent)
{
    const bool valid = index >= 0 && index < items.Count();
    // Read before the change, because a double click needs the item to have been selected already.
    const int32_t previous = selected;
    selected = valid ? index : -1;
    Invalidate();
    // Clearing the selection fires no delegate, even when the call is not silent.
    if (selected < 0)
        return valid;
    ScrollIntoView(selected);
    // A silent selection neither arms nor uses up the double click timer.
    if (silent)
        return valid;
    const Delegate<void(ListBox*)> itemSelect = items[index].OnSelect;
    itemSelect(this);
    OnOwnerSelect(this, index);
    OnSelect(this, selected);
    // A first click on item 3 arms the timer; a second within half a second finds both indices at
    // 3 and fires OnDoubleClick. The timer is zeroed before that, so a third quick click begins a
    // new pair.
    if (previous == index && selected == index && doubleClickTimer > 0.0f) {
        doubleClickTimer = 0.0f;
        OnDoubleClick(this, index);
    } else {
        doubleClickTimer = kDoubleClickSeconds;
    }
    return valid;
}

void ListBox::OnUpdate(float seconds)
{
    Widget::OnUpdate(seconds);
    if (doubleClickTimer > 0.0f)
        doubleClickTimer -= seconds;
}

// Mouse -----------------------------------------------------------------------------------

void ListBox::OnMouseButton(int32_t button, bool down)
{
    int32_t x = 0, y = 0;
    if (!GetLocalMousePos(&x, &y))
        return;
    const bool inside = x >= 0 && x <= rect.width && y >= 0 && y <= rect.height;
    if (!inside) {
        // With the capture held, a press outside reaches the list too. The capture goes first, so
        // the handler finds it already released.
        if (down && HasCapture()) {
            ReleaseCapture();
            OnClickOutside(this);
        }
        return;
    }
    if (button == 2 && down) {
        const int32_t index = GetItemAt(x, y);
        if (index >= 0)
            OnRightClick(this, index);
    } else if (button == 1 && !down) {
        // The focus is taken before the delegates fire, so a handler can still move it elsewhere.
        SetFocus();
        // A release below the last row gives -1, which clears the selection.
        SetSelected(GetItemAt(x, y), false);
    }
}

void ListBox::OnMouseMove(int32_t x, int32_t y)
{
    const int32_t index = GetItemAt(x, y);
    // Redrawing is limited to a change of row, since the mouse moves far more often than that.
    if (index != hovered) {
        hovered = index;
        Invalidate();
    }
}

void ListBox::OnMouseLeave()
{
    if (hovered != -1) {
        hovered = -1;
        Invalidate();
    }
    Widget::OnMouseLeave();
}

void ListBox::OnMouseWheel(float notches)
{
    // With rows of 20 a notch of +1 takes 80 off the value, towards the top of the list.
    if (scrollBar->flags & kWidgetVisible)
        scrollBar->SetValue(scrollBar->value - double(GetItemHeight()) * notches * kRowsPerNotch);
    // The rows may have moved under a still mouse, so the hovered row is worked out again.
    int32_t x = 0, y = 0;
    if (GetLocalMousePos(&x, &y))
        OnMouseMove(x, y);
}

// Keyboard --------------------------------------------------------------------------------

void ListBox::OnKey(int32_t key, bool down)
{
    if (!down)
        return;
    // Handled before the focus test, so Escape works on a list that does not have the focus.
    if (key == kKeyEscape) {
        OnEscape(this);
        if ((flags & (kWidgetModal | kWidgetPopup)) == (kWidgetModal | kWidgetPopup))
            CloseModal();
        return;
    }
    if (!(flags & kWidgetFocused))
        return;
    // In an empty list this is -1. Down, End and Page Down then ask for -1 and the other keys for
    // 0, all outside the list, so the selection stays cleared.
    const int32_t last = items.Count() - 1;
    // A font without glyph data has no height: a page is then one row.
    const int32_t itemHeight = GetItemHeight();
    const int32_t page = std::max(1, itemHeight > 0 ? rect.height / itemHeight : 1);
    int32_t next;
    switch (key) {
    // With nothing selected, -1, Up and Down both land on the first item.
    case kKeyUp: next = std::max(0, selected - 1); break;
    case kKeyDown: next = std::min(selected + 1, last); break;
    case kKeyHome: next = 0; break;
    case kKeyEnd: next = last; break;
    case kKeyPageUp: next = std::max(0, selected - page); break;
    case kKeyPageDown: next = std::min(selected + page, last); break;
    default: return;
    }
    SetSelected(next, true);
}

void ListBox::OnChar(int32_t character)
{
    if (!(flags & kWidgetFocused))
        return;
    if (character == kKeyEnter && selected >= 0) {
        // Enter repeats the selection with its delegates, so soon after a click on the same item
        // it can also complete a double click.
        SetSelected(selected, false);
        // The handlers may have cleared the selection, so it is tested again before it is
        // activated.
        if (selected >= 0)
            OnActivate(this, selected);
        return;
    }
    OnCharTyped(this, character);
}

void ListBox::OnModalClosed()
{
    OnModalClose(this);
}

// Drawing ---------------------------------------------------------------------------------

void ListBox::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    Image::Rect inner = InnerRect();
    inner.Offset(screen.x, screen.y);
    const ListBoxStyle& style = context->styles.listBox[0];
    FillRect(cb, inner, style.fillColor);
    const Image::Color light = UnpackColor(style.borderColor), dark = UnpackColor(style.borderColor2);
    DrawFrameRect(cb, screen, light, dark, light, dark, UnpackColor(0), 0);
    if (inner.IsEmpty())
        return;
    // Scrolling can leave a partial row at the top or bottom; the clip keeps it inside the border.
    // The empty case returns earlier, so each push has its pop.
    cb->PushClipRect(inner, false);
    // The queues are refilled by each draw, as they hold bare pointers to styles and icons that
    // are meant for this call alone.
    queuedTexts.Clear();
    queuedIcons.Clear();
    DrawRows(cb, inner);
    DrawQueuedTexts(cb, screen);
    for (int32_t i = 0; i < queuedIcons.Count(); i++) {
        const QueuedIcon& queued = queuedIcons[i];
        context->DrawIcon(queued.icon, Image::Rect{queued.x, queued.y, 0, 0}, 0.0f, false, false);
    }
    cb->PopClipRect();
}

// Row fills now; texts and icons are queued so that each pass binds its
// program once.
void ListBox::DrawRows(CommandBuffer* cb, const Image::Rect& inner)
{
    GuiContext* context = GetGuiContext();
    const GuiStyles& styles = context->styles;
    const int32_t itemHeight = GetItemHeight();
    // With a height of 0, y would not advance and all items would be queued on one line.
    if (itemHeight <= 0)
        return;
    const int32_t x0 = int32_t(std::floor(double(inner.x) + 3.0 + 0.5));
    int32_t y = int32_t(std::floor(double(inner.y) + verticalOffset + 0.5));
    const int32_t bottom = inner.y + inner.height;
    const bool shade = styles.listBox[0].fillColor != styles.listBox[0].altFillColor;
    // Counts shown rows from the start of the list, those scrolled off the top included, so the
    // stripes move with their rows.
    int32_t shown = 0;
    for (int32_t i = 0; i < items.Count() && y < bottom; i++) {
        if (!PassesFilter(i))
            continue;
        if (y + itemHeight <= inner.y) {
            shown++;
            y += itemHeight;
            continue;
        }
        const Image::Rect row{inner.x, y, inner.width, itemHeight};
        if ((shown & 1) && shade)
            FillRect(cb, row, styles.listItem[1].fillColor);
        const ListItemStyle* textStyle = &styles.listItem[0];
        // Painted over the stripe; a row both selected and hovered looks selected.
        if (i == selected) {
            textStyle = &styles.listItem[3];
            FillRect(cb, row, textStyle->fillColor);
        } else if (i == hovered) {
            textStyle = &styles.listItem[2];
            FillRect(cb, row, textStyle->fillColor);
        }
        int32_t textX = x0;
        const GuiSkin::Icon* icon =
            items[i].icon.IsEmpty() ? nullptr : context->FindSkinIcon(ResolveElementName(items[i].icon));
        if (icon) {
            queuedIcons.Add(QueuedIcon{icon, x0, y + (itemHeight - icon->tile.h) / 2});
            // The text moves right only when the skin has the icon, so a missing icon leaves no
            // gap.
            textX += icon->tile.w + icon->spacing;
        }
        queuedTexts.Add(QueuedText{i, textX, y, textStyle});
        shown++;
        y += itemHeight;
    }
}

void ListBox::DrawQueuedTexts(CommandBuffer* cb, const Image::Rect& screen)
{
    GuiContext* context = GetGuiContext();
    const int32_t barWidth = VisibleBarWidth();
    for (int32_t q = 0; q < queuedTexts.Count(); q++) {
        const QueuedText& queued = queuedTexts[q];
        const ListItemStyle& style = *queued.style;
        Font* font = FindWidgetFont(context, ResolveElementName(style.element), style.font, style.textColor);
        if (!font)
            continue;
        const ListBoxItem& item = items[queued.item];
        const bool previous = font->EnableColorCodes(colorCodes);
        if (!item.rightText.IsEmpty()) {
            const int32_t rightWidth = font->MeasureText(item.rightText, 1.0f, -1);
            const int32_t u = screen.x + screen.width - rightWidth - barWidth - 4;
            // The right text is dropped when it would come within 4 pixels of the item's own text.
            // In a list 200 wide at x 0 with a 16 pixel bar, a right text of 40 starts at 140: an
            // item text from 4 to 134 leaves room, one from 4 to 144 does not.
            if (u > queued.x + font->MeasureText(item.text, 1.0f, -1) + 4)
                font->DrawText(cb, item.rightText, Geom::Vec2{float(u), float(queued.y)}, Geom::Vec2{1.0f, 1.0f});
        }
        font->DrawText(cb, item.text, Geom::Vec2{float(queued.x), float(queued.y)}, Geom::Vec2{1.0f, 1.0f});
        font->EnableColorCodes(previous);
    }
}

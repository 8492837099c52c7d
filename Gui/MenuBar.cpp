// MenuBar: measuring and drawing the titles, opening and closing menus.
#include "Gui/MenuBar.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiStringTable.h"
#include "Gui/Menu.h"
#include "Gui/ScreenRect.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>

// The frame's content insets, else left 1, top 0, right 1, bottom 0.
static void ItemMargins(GuiContext* context, const String& element, int32_t margins[4])
{
    const GuiSkin::Frame* frame = context ? context->FindSkinFrame(element) : nullptr;
    // The order is left, top, right, bottom, so an even i is a side inset and falls back to 1, an
    // odd one to 0.
    for (int32_t i = 0; i < 4; i++)
        margins[i] = frame ? frame->clipOfs[i] : ((i & 1) ? 0 : 1);
}

// An index of -1 in hover or open means no title.
MenuBar::MenuBar() : Widget(nullptr), hover(-1), open(-1), needsMeasure(true)
{
    className = Name::FromCStr("MenuBar");
}

MenuBar::~MenuBar() {}

void MenuBar::AddMenu(const String& label, Menu* menu)
{
    MenuBarEntry entry;
    entry.label = label;
    entry.translatedLabel = TranslateText(GetTranslationTable(), label);
    entry.menu = menu;
    // A null menu is accepted: its title is measured and drawn like the others, but OpenMenu
    // refuses it.
    if (menu) {
        menu->SetVisible(false);
        // The menu stores a plain pointer back to the bar, not a counted one, so bar and menu
        // don't keep each other alive.
        menu->SetMenuBar(this);
    }
    menus.Add(entry);
    needsMeasure = true;
    Invalidate();
}

// Also rebuilds itemRects, which hit testing, drawing and menu placement rely on. Without a
// context the old rects and needsMeasure stay as they are, so a later call measures again.
Image::Rect MenuBar::GetLayoutSize()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return Image::Rect{0, 0, 0, 0};
    // Titles are measured in the open style whatever their state, so hovering or opening one
    // doesn't shift its neighbours.
    const MenuItemStyle& style = context->styles.menuBarItem[2];
    Font* font = FindWidgetFont(context, style.element, style.font, style.textColor);
    const int32_t W = MeasureWidgetText(font, String::StringFromCStr("W"));
    int32_t margin[4];
    ItemMargins(context, style.element, margin);
    const int32_t height = WidgetLineHeight(font) + margin[1] + margin[3];
    itemRects.Clear();
    int32_t x = 0;
    for (int32_t i = 0; i < menus.Count(); i++) {
        // One W of space goes on each side of the text. With W 10, text 40 and side margins of 1,
        // the title is 20 + 40 + 2 = 62 wide and the next one starts at x 62.
        const int32_t width = 2 * W + MeasureWidgetText(font, menus[i].translatedLabel) + margin[0] + margin[2];
        itemRects.Add(Image::Rect{x, 0, width, height});
        x += width;
    }
    needsMeasure = false;
    return Image::Rect{0, 0, 0, height};
}

void MenuBar::MeasureIfNeeded()
{
    // The count check also catches entries changed directly in the public menus array without
    // setting the flag.
    if (needsMeasure || itemRects.Count() != menus.Count())
        GetLayoutSize();
}

int32_t MenuBar::ItemAt(int32_t x, int32_t y) const
{
    for (int32_t i = 0; i < itemRects.Count(); i++)
        if (itemRects[i].Contains(x, y))
            return i;
    return -1;
}

void MenuBar::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    MeasureIfNeeded();
    const Image::Rect screen = GetScreenRect();
    const MenuItemStyle* styles = context->styles.menuBarItem;
    context->BindGuiProgram(cb);
    FillRect(cb, screen, styles[0].fillColor);
    int32_t overMargin[4];
    // The hover style's margins serve as the minimum text offset in all three states.
    ItemMargins(context, styles[1].element, overMargin);
    for (int32_t i = 0; i < itemRects.Count(); i++) {
        const Image::Rect item{screen.x + itemRects[i].x, screen.y + itemRects[i].y, itemRects[i].width,
                               itemRects[i].height};
        // Open wins over hover when both name the same title.
        const int32_t kind = i == open ? 2 : i == hover ? 1 : 0;
        // A plain title gets no frame, leaving the strip's fill behind it. A fill stands in when
        // DrawFrame reports false.
        if (kind != 0 &&
            !context->DrawFrame(styles[kind].element, item, kind == 2 ? uint32_t(kWidgetJoinBottom) : 0u, 0xFFFFFFFFu))
            FillRect(cb, item, styles[kind].fillColor);
        Font* font = FindWidgetFont(context, styles[kind].element, styles[kind].font, styles[kind].textColor);
        if (!font)
            continue;
        const String& text = menus[i].translatedLabel;
        // Centres the text but never starts it left of the margin: width 62 and text 40 give an
        // offset of 11.
        const int32_t x = item.x + std::max(overMargin[0], (item.width - MeasureWidgetText(font, text)) / 2);
        const int32_t y = item.y + std::max(overMargin[1], (item.height - WidgetLineHeight(font)) / 2);
        // Labels are drawn literally, and the font's earlier setting is put back for its other
        // users.
        const bool previous = font->EnableColorCodes(false);
        font->DrawText(cb, text, Geom::Vec2{float(x), float(y)}, Geom::Vec2{1.0f, 1.0f});
        font->EnableColorCodes(previous);
    }
}

void MenuBar::DrawOpenJoin(CommandBuffer* cb, Menu* menu)
{
    GuiContext* context = GetGuiContext();
    // Only the menu dropped from the open title gets the join; for another menu nothing is drawn.
    if (!context || open < 0 || open >= menus.Count() || menus[open].menu.Get() != menu ||
        open >= itemRects.Count())
        return;
    const Image::Rect screen = GetScreenRect();
    const Image::Rect& r = itemRects[open];
    // The title's frame reaches one pixel further down, into the menu's top
    // edge, and only that pixel row is drawn.
    const Image::Rect item{screen.x + r.x, screen.y + r.y, r.width, r.height + 1};
    // For a title 20 high at y 0, the frame is 21 high and the clip keeps only row 20.
    cb->PushClipRect(Image::Rect{item.x, item.y + r.height, item.width, 1}, false);
    context->BindGuiProgram(cb);
    context->DrawFrame(context->styles.menuBarItem[2].element, item, kWidgetJoinMask, 0xFFFFFFFFu);
    cb->PopClipRect();
}

void MenuBar::OpenMenu(int32_t index)
{
    GuiContext* context = GetGuiContext();
    if (!context || index < 0 || index >= menus.Count() || !menus[index].menu || index == open)
        return;
    if (open >= 0)
        CloseOpen();
    MeasureIfNeeded();
    RefPtr<Menu> menu = menus[index].menu;
    context->GetRoot()->AddChild(menu.Get(), 0.0f, -1);
    const Image::Rect size = menu->GetLayoutSize();
    menu->SetSize(size.width, size.height);
    const Image::Rect screen = GetScreenRect();
    const Image::Rect& item = itemRects[index];
    menu->SetPosition(screen.x + item.x, screen.y + item.y + item.height);
    // Drops the highlight left from the last time the menu was open.
    menu->highlight = -1;
    menu->SetVisible(true);
    menu->SetAttachedEdge(1);
    // Set only after the menu is visible, because OnOutsideClick closes an open entry whose menu
    // is hidden.
    open = index;
    hover = -1;
    Invalidate();
}

void MenuBar::CloseOpen()
{
    const int32_t index = open;
    // Cleared first: hiding the menu calls back into OnOutsideClick.
    open = -1;
    Invalidate();
    if (index < 0 || index >= menus.Count() || !menus[index].menu)
        return;
    RefPtr<Menu> menu = menus[index].menu;
    menu->SetVisible(false);
    if (menu->GetParent())
        menu->GetParent()->RemoveChild(menu.Get());
}

void MenuBar::MoveOpen(int32_t step)
{
    const int32_t count = menus.Count();
    if (count == 0)
        return;
    // CloseOpen resets open to -1, so the starting index has to be saved first.
    const int32_t from = open;
    CloseOpen();
    // Adding count before the second remainder keeps the index from going negative: with 3 menus,
    // going back from 0 gives (-1 + 3) % 3 = 2. If that title has no menu, the bar is left with
    // none open.
    OpenMenu(((from + step) % count + count) % count);
}

void MenuBar::OnMouseButton(int32_t button, bool down)
{
    if (button != 1 || !down)
        return;
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    // Closing the menus may already forget the open one.
    const int32_t wasOpen = open;
    // Keeps the bar alive to the end of this method, even if closing the menus releases other
    // references to it.
    RefPtr<Widget> hold = this;
    context->CloseMenus();
    MeasureIfNeeded();
    int32_t x = 0, y = 0;
    GetLocalMousePos(&x, &y);
    const int32_t index = ItemAt(x, y);
    // Compared with the saved index, since open may be -1 by now and a press on the open title
    // would then reopen it.
    if (index < 0 || index == wasOpen) {
        CloseOpen();
        return;
    }
    OpenMenu(index);
    context->SuppressButton(1);
}

void MenuBar::OnMouseMove(int32_t x, int32_t y)
{
    MeasureIfNeeded();
    const int32_t index = ItemAt(x, y);
    if (open < 0) {
        if (index != hover) {
            hover = index;
            Invalidate();
        }
        return;
    }
    // Moving over the bar's empty part leaves the menu open. The explicit close matters for a
    // title without a menu, where OpenMenu returns before closing anything.
    if (index >= 0 && index != open) {
        CloseOpen();
        OpenMenu(index);
    }
}

void MenuBar::OnMouseLeave()
{
    Widget::OnMouseLeave();
    hover = -1;
    Invalidate();
}

void MenuBar::OnOutsideClick()
{
    hover = -1;
    Invalidate();
    // A menu that is still visible stays open. When CloseOpen hides the menu itself, open is
    // already -1, so this doesn't run it a second time.
    if (open >= 0 && open < menus.Count() && menus[open].menu && !menus[open].menu->IsVisible())
        CloseOpen();
}

void MenuBar::UpdateText()
{
    GuiStringTable* table = GetTranslationTable();
    // Translates from the original label each time, so repeated language changes don't build on an
    // earlier translation.
    for (int32_t i = 0; i < menus.Count(); i++)
        menus[i].translatedLabel = TranslateText(table, menus[i].label);
    // The number of titles hasn't changed, so only this flag makes the new text widths get
    // measured.
    needsMeasure = true;
    Invalidate();
}

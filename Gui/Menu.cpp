// Menu: items, measuring, drawing, keyboard and mouse, and the submenus.
#include "Gui/Menu.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiStringTable.h"
#include "Gui/MenuBar.h"
#include "Gui/ScreenRect.h"
#include "Gui/WidgetFont.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>

// Measures, draws and runs popup menus whose rows take text and icon from the item or, where it
// has none, from its named action. GetLayoutSize measures the items into shared column offsets and
// row heights, PlaceRows turns these into rects, and Draw stores the selectable ones in hitRects
// for the mouse handlers, so a menu must be drawn before the mouse can hit it. Keys and mouse move
// one highlight, from which OnUpdate opens and closes submenus through a timer. Hiding a menu
// closes its submenus first and hands its focus to the parent menu.
enum MenuKey : int32_t {
    kMenuKeyEnter = 13, kMenuKeyUp = 14, kMenuKeyDown = 15, kMenuKeyLeft = 16, kMenuKeyRight = 17,
    kMenuKeyEscape = 27, kMenuKeyNumEnter = 139,
};

static constexpr uint32_t kSeparatorColor = 0x40808080u;
// Shadow slices left out on the attached edge (slice bits 0x100 top-left
// to 0x01 bottom-right): the top row for a menu hanging from the bar
// (edge 1), the bottom row for edge 2.
static constexpr uint32_t kShadowMaskAttachedTop = 0xFFFFFE3Fu;
static constexpr uint32_t kShadowMaskAttachedBottom = 0xFFFFFFF8u;

static String S(const char* text) { return String::StringFromCStr(text); }

// The frame's content insets, or the fallback when the skin lacks the frame.
static void FrameMargins(GuiContext* context, const String& element, int32_t fallbackX, int32_t fallbackY,
                         int32_t margins[4])
{
    const GuiSkin::Frame* frame = context ? context->FindSkinFrame(element) : nullptr;
    // Even entries are the left and right insets, odd ones the top and bottom: fallbacks of 1 and
    // 0 give 1, 0, 1, 0.
    for (int32_t i = 0; i < 4; i++)
        margins[i] = frame ? frame->clipOfs[i] : ((i & 1) ? fallbackY : fallbackX);
}

MenuItem::MenuItem() : textColor(0), separator(0), enabled(1) {}
MenuItem::~MenuItem() {}

Menu::Menu() : Menu(false) {}

Menu::Menu(bool deleteWhenHidden)
    : Widget(nullptr), owner(nullptr), parentMenu(nullptr), highlight(-1), checkMarkIcon(S("menu_check_mark")),
      columnWidth(0), iconColumn(0), textColumn(0), shortcutColumn(0), arrowColumn(0), largestRowHeight(0),
      submenuTimer(0.0f), attachedEdge(0), rowsPerColumn(0), escapedSubmenu(-1), needsMeasure(true)
{
    className = Name::FromCStr("Menu");
    if (deleteWhenHidden)
        flags |= kWidgetDeleteWhenHidden;
}

Menu::~Menu()
{
    // A submenu someone else still holds must not keep pointing here.
    for (int32_t i = 0; i < items.Count(); i++)
        if (items[i]->submenu && items[i]->submenu->parentMenu == this)
            items[i]->submenu->parentMenu = nullptr;
}

// Items -------------------------------------------------------------------------------------

int32_t Menu::AddItem(const String& label, const String& actionName, const String& iconName, Menu* submenu)
{
    RefPtr<MenuItem> item = new MenuItem();
    item->icon = iconName;
    item->label = label;
    // Translated once and kept, so drawing needs no lookup; UpdateText renews it.
    item->translatedLabel = TranslateText(GetTranslationTable(), label);
    item->actionName = actionName;
    item->submenu = submenu;
    if (submenu) {
        // The link back is how a submenu returns the focus and reports an Escape. It stays hidden
        // until OpenSubmenu places it.
        submenu->parentMenu = this;
        submenu->SetVisible(false);
    }
    items.Add(item);
    needsMeasure = true;
    Invalidate();
    return items.Count() - 1;
}

int32_t Menu::AddItem(const char* label, const char* actionName, const char* iconName, Menu* submenu)
{
    return AddItem(S(label), S(actionName), S(iconName), submenu);
}

// An item made from an action alone shows the action's own text and icon, through ResolveItem.
int32_t Menu::AddItem(const String& actionName) { return AddItem(String(), actionName, String(), nullptr); }
int32_t Menu::AddItem(const char* actionName) { return AddItem(S(actionName)); }

int32_t Menu::AddSeparator()
{
    int32_t index = AddItem(String(), String(), String(), nullptr);
    // Marking it after AddItem is early enough, because that only flags the menu for measuring.
    items[index]->separator = 1;
    return index;
}

void Menu::Clear()
{
    // Submenus are found through the items, so they have to be closed while the items are still
    // there.
    CloseSubmenus();
    items.Clear();
    hitRects.Clear();
    highlight = -1;
    escapedSubmenu = -1;
    needsMeasure = true;
    Invalidate();
}

void Menu::SetItemDelegate(int32_t index, const Delegate<void(Menu*)>& handler)
{
    if (index >= 0 && index < items.Count())
        items[index]->OnSelect = handler;
}

void Menu::SetItemColor(int32_t index, uint32_t color)
{
    if (index >= 0 && index < items.Count()) {
        items[index]->textColor = color;
        Invalidate();
    }
}

void Menu::SetRowsPerColumn(int32_t rows)
{
    // Zero or less keeps all rows in one column.
    rowsPerColumn = rows;
    needsMeasure = true;
    Invalidate();
}

void Menu::SetAttachedEdge(int32_t edge)
{
    attachedEdge = edge;
    Invalidate();
}

// Worked out afresh on each call, so a change to the action's text, shortcut or state shows at the
// next draw without the menu being told.
MenuItemView Menu::ResolveItem(int32_t index)
{
    const MenuItem* item = items[index].Get();
    MenuItemView view;
    view.action = item->actionName.IsEmpty() ? nullptr : FindAction(item->actionName);
    Action* action = view.action.Get();
    view.icon = !item->icon.IsEmpty() ? item->icon : action ? action->icon : String();
    // An item without an icon gets the check mark's instead, so that measuring reserves room for
    // it; DrawRow paints it only when the item is checked.
    view.checkMark = view.icon.IsEmpty() && !item->separator;
    if (view.checkMark)
        view.icon = checkMarkIcon;
    view.text = !item->translatedLabel.IsEmpty() ? item->translatedLabel : action ? action->text : String();
    view.shortcut = action ? action->shortcutDisplay : String();
    // Item and action must both be enabled. An action that is not found has no say, so the item's
    // own flag decides.
    view.enabled = item->enabled && (!action || action->enabled);
    view.checked = action && action->checked;
    return view;
}

bool Menu::IsSelectable(int32_t index)
{
    return !items[index]->separator && ResolveItem(index).enabled;
}

// Measuring ---------------------------------------------------------------------------------

Menu::ItemMetrics Menu::MeasureItem(int32_t index)
{
    GuiContext* context = GetGuiContext();
    // Each item is measured in the highlighted style, whatever its state, so the layout stays put
    // when the highlight moves.
    const MenuItemStyle& over = context->styles.menuItem[1];
    Font* font = FindWidgetFont(context, over.element, over.font, over.textColor);
    const int32_t W = MeasureWidgetText(font, S("W"));
    int32_t margin[4];
    FrameMargins(context, over.element, 1, 0, margin);
    const MenuItemView view = ResolveItem(index);
    ItemMetrics m;
    m.height = items[index]->separator ? 1 : WidgetLineHeight(font) + margin[1] + margin[3];
    // Walks along the row, noting where each part starts. With a margin of 1, W 10, icon spacing 2
    // and a 16 pixel tile, the icon starts at 3 and the text at 3 + 2 + 16 + 10 = 31; a text 50
    // wide puts the shortcut at 31 + 50 + 60 = 141.
    int32_t x = margin[0];
    const GuiSkin::Icon* icon = view.icon.IsEmpty() ? nullptr : context->FindSkinIcon(view.icon);
    if (icon) {
        x += icon->spacing;
        m.icon = x;
        x += icon->spacing + icon->tile.w;
        // A separator keeps its height of 1 even if it has an icon.
        if (!items[index]->separator)
            m.height = std::max(m.height, margin[1] + margin[3] + icon->tile.h);
    } else {
        m.icon = -1;
        x += 2 * W;
    }
    x += W;
    m.text = x;
    x += MeasureWidgetText(font, view.text) + 6 * W;
    m.shortcut = x;
    x += MeasureWidgetText(font, view.shortcut);
    m.arrow = x;
    // Room for the arrow is kept whether or not the item has a submenu, so the arrow column suits
    // all rows.
    const GuiSkin::Icon* arrow = context->FindSkinIcon(S("sub_menu"));
    if (arrow) {
        m.arrow += arrow->spacing;
        x = m.arrow + arrow->tile.w + arrow->spacing;
    }
    m.width = x + margin[2];
    return m;
}

// Besides returning the size, this fills the column offsets and row heights that PlaceRows and
// DrawRow read, so it has to run before them when the items have changed.
Image::Rect Menu::GetLayoutSize()
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return Image::Rect{0, 0, 0, 0};
    int32_t margin[4];
    FrameMargins(context, context->styles.menu.element, 2, 2, margin);
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, rowsHeight = 0, shownItems = 0;
    largestRowHeight = 0;
    rowHeights.Clear();
    for (int32_t i = 0; i < items.Count(); i++) {
        const ItemMetrics m = MeasureItem(i);
        // The first item's value is taken as it is, since starting from 0 would lose the -1 of a
        // menu without icons.
        a = i == 0 ? m.icon : std::max(a, m.icon);
        d = std::max(d, m.text - m.icon);
        e = std::max(e, m.shortcut - m.text);
        b = std::max(b, m.arrow - m.shortcut);
        c = std::max(c, m.width - m.arrow);
        largestRowHeight = std::max(largestRowHeight, m.height);
        rowHeights.Add(m.height);
        rowsHeight += m.height;
        if (!items[i]->separator)
            shownItems++;
    }
    // Each gap is the widest found in any item, so the parts line up down the menu. Gaps of 3, 28,
    // 150 and 40 put the icon at 3, the text at 31, the shortcut at 181 and the arrow at 221.
    iconColumn = a;
    textColumn = a + d;
    shortcutColumn = a + d + e;
    arrowColumn = a + b + d + e;
    columnWidth = a + b + c + d + e + margin[0] + margin[2];
    Image::Rect size{0, 0, columnWidth, margin[1] + rowsHeight + margin[3]};
    const int32_t t = rowsPerColumn;
    if (t > 0) {
        // Rounded up: seven items at three per column need (7 + 2) / 3 = 3 columns. Separators do
        // not count as items here, as in PlaceRows.
        size.width = columnWidth * ((shownItems + t - 1) / t);
        if (t < shownItems)
            size.height = margin[1] + t * largestRowHeight + margin[3];
    }
    return size;
}

void Menu::PlaceRows(Array<Image::Rect>& rows)
{
    GuiContext* context = GetGuiContext();
    rows.Clear();
    if (!context)
        return;
    int32_t margin[4];
    FrameMargins(context, context->styles.menu.element, 2, 2, margin);
    // A menu set narrower than its measured column gets narrower rows instead of rows that stick
    // out.
    const int32_t rowWidth = std::min(columnWidth, rect.width - margin[0] - margin[2]);
    int32_t x = margin[0], y = margin[1], inColumn = 0;
    for (int32_t i = 0; i < items.Count(); i++) {
        const bool separator = items[i]->separator != 0;
        // Items added since the last measurement have no height yet and use the tallest one known.
        const int32_t h = separator ? 1 : (i < rowHeights.Count() ? rowHeights[i] : largestRowHeight);
        rows.Add(Image::Rect{x, y, rowWidth, h});
        y += h;
        // With three rows per column the third item that is no separator ends the column; a
        // separator right after it lands at the top of the next.
        if (!separator && rowsPerColumn > 0 && ++inColumn == rowsPerColumn) {
            x += columnWidth;
            y = margin[1];
            inColumn = 0;
        }
    }
}

// Drawing -----------------------------------------------------------------------------------

void Menu::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    // Emptied before the context test, so that a menu that cannot be drawn keeps no old places to
    // click.
    hitRects.Clear();
    if (!context)
        return;
    // Measuring waits until here, so a run of AddItem calls costs one measurement.
    if (needsMeasure) {
        GetLayoutSize();
        needsMeasure = false;
    }
    const Image::Rect screen = GetScreenRect();
    context->BindGuiProgram(cb);
    const MenuStyle& style = context->styles.menu;
    // When DrawFrame reports that it drew nothing, a plain fill and outline take its place.
    if (!context->DrawFrame(style.element, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu)) {
        FillRect(cb, Image::Rect{screen.x + 1, screen.y + 1, screen.width - 2, screen.height - 2}, style.fillColor);
        DrawRectOutline(cb, screen, style.borderColor);
    }
    Array<Image::Rect> rows;
    PlaceRows(rows);
    for (int32_t i = 0; i < items.Count(); i++) {
        const Image::Rect& row = rows[i];
        const bool hittable = !items[i]->separator && ResolveItem(i).enabled;
        // A row that cannot be chosen gets an empty rect instead of being left out, so that index
        // i in hitRects stays item i.
        hitRects.Add(hittable ? row : Image::Rect{0, 0, 0, 0});
        const Image::Rect onScreen{screen.x + row.x, screen.y + row.y, row.width, row.height};
        if (items[i]->separator) {
            // The rows before drew with the skin's textured program.
            context->BindGuiProgram(cb);
            FillRect(cb, Image::Rect{onScreen.x, onScreen.y, onScreen.width, 1}, kSeparatorColor);
        } else {
            DrawRow(cb, i, onScreen);
        }
    }
    // Comes after the frame and rows, so that the bar's join is drawn over them.
    if (owner)
        owner->DrawOpenJoin(cb, this);
}

void Menu::DrawRow(CommandBuffer* cb, int32_t index, const Image::Rect& row)
{
    GuiContext* context = GetGuiContext();
    const MenuItemView view = ResolveItem(index);
    // A disabled item is not drawn as highlighted, even if the highlight index points at it.
    const bool highlighted = index == highlight && view.enabled;
    const MenuItemStyle& style = context->styles.menuItem[highlighted ? 1 : view.enabled ? 0 : 2];
    const MenuItemStyle& over = context->styles.menuItem[1];
    if (highlighted && !context->DrawFrame(over.element, row, 0, 0xFFFFFFFFu))
        FillRect(cb, row, over.fillColor);
    const GuiSkin::Icon* icon = context->FindSkinIcon(view.icon);
    if (icon && (!view.checkMark || view.checked)) {
        const Image::Rect place{row.x + iconColumn, row.y + (row.height - icon->tile.h) / 2, icon->tile.w, icon->tile.h};
        if (view.checked && view.enabled) {
            // One pixel of the frame's fill above and below the icon: a check
            // mark whose ink reaches the icon's last row would otherwise run
            // into the frame's border (and through it once the GUI is scaled).
            const Image::Rect pushed{place.x - iconColumn, place.y - 1, place.width + 2 * iconColumn, place.height + 2};
            const ButtonStyle& pushedStyle = context->styles.toolButton[2];
            if (!context->DrawFrame(pushedStyle.element, pushed, 0, 0xFFFFFFFFu))
                FillRect(cb, pushed, pushedStyle.fillColor);
        }
        context->DrawIcon(icon, place, 0.0f, !view.enabled, false);
    }
    Font* font = FindWidgetFont(context, style.element, style.font, style.textColor);
    if (font) {
        int32_t margin[4];
        FrameMargins(context, over.element, 1, 0, margin);
        const uint32_t previousColor = font->GetColorRGBA8();
        if (items[index]->textColor >> 24)
            font->SetColorRGBA8(items[index]->textColor);
        // A line of 16 in a row of 30 starts 7 pixels down, unless the frame's top margin is
        // larger.
        const float y = float(row.y + std::max(margin[1], (row.height - WidgetLineHeight(font)) / 2));
        const bool previous = font->EnableColorCodes(false);
        font->DrawText(cb, view.text, Geom::Vec2{float(row.x + textColumn), y}, Geom::Vec2{1.0f, 1.0f});
        // The item's own colour is for its text alone: the shortcut is drawn after the font's
        // colour is restored, which also leaves the font unchanged for its next user.
        font->SetColorRGBA8(previousColor);
        font->DrawText(cb, view.shortcut, Geom::Vec2{float(row.x + shortcutColumn), y}, Geom::Vec2{1.0f, 1.0f});
        font->EnableColorCodes(previous);
    }
    if (items[index]->submenu) {
        const char* arrowName = highlighted ? "sub_menu_over" : view.enabled ? "sub_menu" : "sub_menu_disabled";
        const GuiSkin::Icon* arrow = context->FindSkinIcon(S(arrowName));
        if (arrow)
            context->DrawIcon(arrow,
                              Image::Rect{row.x + arrowColumn, row.y + (row.height - arrow->tile.h) / 2, arrow->tile.w,
                                          arrow->tile.h},
                              0.0f, false, false);
    }
}

void Menu::DrawShadow(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    const GuiSkin::Frame* frame = context ? context->FindSkinFrame(S("menu_shadow")) : nullptr;
    if (!frame)
        return;
    // Positive insets shrink the shadow's rect, negative ones let it reach past the menu.
    const int32_t* inset = frame->clipOfs;
    Image::Rect screen = GetScreenRect();
    screen.x += inset[0];
    screen.y += inset[1];
    screen.width -= inset[0] + inset[2];
    screen.height -= inset[1] + inset[3];
    const uint32_t mask = attachedEdge == 1   ? kShadowMaskAttachedTop
                          : attachedEdge == 2 ? kShadowMaskAttachedBottom
                                              : 0xFFFFFFFFu;
    context->BindGuiProgram(cb);
    context->DrawFrame(0xFFFFFFFFu, frame, screen, 0, mask);
}

// Highlight and activation ------------------------------------------------------------------

void Menu::SetHighlight(int32_t index)
{
    // Escape keeps a submenu shut only while the highlight stays on its item; moving away lifts
    // that.
    if (index != highlight)
        escapedSubmenu = -1;
    highlight = index;
    Invalidate();
}

void Menu::MoveHighlight(int32_t step)
{
    const int32_t n = items.Count();
    if (n == 0)
        return;
    // The second modulo keeps negative steps in range: with five items, going up from 0 gives (-1
    // + 5) % 5 = 4. With nothing highlighted the search starts at item 0 in both directions.
    int32_t candidate = highlight < 0 ? 0 : ((highlight + step) % n + n) % n;
    int32_t found = -1;
    // One round at most, so a menu with nothing selectable ends with no highlight instead of
    // looping for ever.
    for (int32_t tries = 0; tries < n; tries++) {
        if (IsSelectable(candidate)) {
            found = candidate;
            break;
        }
        candidate = ((candidate + step) % n + n) % n;
    }
    SetHighlight(found);
    // The delay starts over for the new item, so passing quickly over items with the keys opens
    // none of their submenus.
    submenuTimer = 0.0f;
}

void Menu::ActivateItem(int32_t index)
{
    if (index < 0 || index >= items.Count())
        return;
    // Held locally, since a handler below may clear the items.
    RefPtr<MenuItem> item = items[index];
    if (item->submenu) {
        // The next update opens it at once.
        submenuTimer = 1.0f;
        // Choosing the item outright overrides an earlier Escape from its submenu.
        escapedSubmenu = -1;
        return;
    }
    // A handler or the hiding below may drop the last other reference to this menu. The context is
    // fetched now too, as the menu may be out of the tree by the end.
    RefPtr<Widget> hold = this;
    GuiContext* context = GetGuiContext();
    if (HasFocus())
        ClearFocus();
    // An item can have both: the action is triggered before the item's own delegate.
    if (!item->actionName.IsEmpty()) {
        RefPtr<Action> action = FindAction(item->actionName);
        if (action && action->enabled)
            action->OnTrigger();
    }
    item->OnSelect(this);
    SetVisible(false);
    if (context)
        context->CloseMenus();
}

// Keyboard and mouse ------------------------------------------------------------------------

// The bar that owns this menu or its nearest ancestor menu.
static MenuBar* OwningBar(Menu* menu)
{
    for (Menu* m = menu; m; m = m->parentMenu)
        if (m->owner)
            return m->owner;
    return nullptr;
}

void Menu::OnKey(int32_t key, bool down)
{
    // Showing a menu gives it the focus, so with submenus open the keys normally act on the
    // innermost one.
    if (!down || !IsVisible() || !HasFocus())
        return;
    // Activation or Escape can release this menu while the switch still runs, and Enter calls
    // Invalidate afterwards.
    RefPtr<Widget> hold = this;
    switch (key) {
    case kMenuKeyUp:
        MoveHighlight(-1);
        break;
    case kMenuKeyDown:
        MoveHighlight(1);
        break;
    case kMenuKeyEnter:
    case kMenuKeyNumEnter:
        ActivateItem(highlight);
        Invalidate();
        break;
    case kMenuKeyRight:
        // Right opens the highlighted submenu if there is one; otherwise it moves along the bar,
        // which a submenu reaches through its ancestors.
        if (highlight >= 0 && highlight < items.Count() && items[highlight]->submenu) {
            ActivateItem(highlight);
        } else {
            MenuBar* bar = OwningBar(this);
            if (bar)
                bar->MoveOpen(1);
        }
        break;
    case kMenuKeyLeft:
        // In a submenu Left goes back one level; in a menu owned by the bar it moves along the
        // bar.
        if (parentMenu)
            Escape();
        else if (owner)
            owner->MoveOpen(-1);
        break;
    case kMenuKeyEscape:
        Escape();
        break;
    default:
        break;
    }
}

void Menu::Escape()
{
    // Passes the call down to the innermost open submenu, so one Escape closes one level. Menus on
    // the way lose their highlight.
    for (int32_t i = 0; i < items.Count(); i++) {
        Menu* submenu = items[i]->submenu.Get();
        if (submenu && submenu->IsVisible()) {
            highlight = -1;
            submenuTimer = 0.0f;
            Invalidate();
            submenu->Escape();
            return;
        }
    }
    // Remembers the parent's highlighted item, so that its timer does not reopen the submenu just
    // closed. If the call came down through the parent, its highlight is already -1 and nothing is
    // remembered.
    if (parentMenu) {
        parentMenu->submenuTimer = 0.0f;
        parentMenu->escapedSubmenu = parentMenu->highlight;
    }
    submenuTimer = 0.0f;
    highlight = -1;
    OnOutsideClick();
}

void Menu::OnMouseMove(int32_t x, int32_t y)
{
    int32_t found = -1;
    // The rects date from the last draw and items may have changed since, so both counts bound the
    // loop.
    for (int32_t i = 0; i < hitRects.Count() && i < items.Count(); i++)
        if (items[i]->enabled && hitRects[i].Contains(x, y)) {
            found = i;
            break;
        }
    // Unlike MoveHighlight this leaves the timer alone: over an item without a submenu it runs
    // down and then closes the open one.
    if (found != highlight)
        SetHighlight(found);
}

void Menu::OnMouseLeave()
{
    Widget::OnMouseLeave();
    SetHighlight(-1);
}

void Menu::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (down) {
        // The capture brings the release here even if the mouse has left the menu; a release
        // outside the selectable rows activates nothing.
        SetCapture(false);
        return;
    }
    // A release can arrive without a press on this menu, so the capture is given up only if held.
    if (HasCapture())
        ReleaseCapture();
    int32_t x = 0, y = 0;
    if (!GetLocalMousePos(&x, &y))
        return;
    for (int32_t i = 0; i < hitRects.Count() && i < items.Count(); i++)
        if (hitRects[i].Contains(x, y)) {
            ActivateItem(i);
            return;
        }
}

// Submenus ----------------------------------------------------------------------------------

void Menu::OnUpdate(float seconds)
{
    if (!(flags & kWidgetHovered) && !HasFocus())
        return;
    OpenSubmenuTick(seconds);
}

// Tells how long the timer can run before it next acts, so it has to follow the same conditions as
// OnUpdate and OpenSubmenuTick. With a delay of 0.4 and the timer at 0.1, opening is due in 0.3;
// on the way down the timer itself is the time left.
float Menu::NextUpdateDue()
{
    if (!(flags & kWidgetHovered) && !HasFocus())
        return kNoUpdateDue;
    Menu* submenu = highlight >= 0 && highlight < items.Count() ? items[highlight]->submenu.Get() : nullptr;
    if (submenu && IsVisible())
        return submenuTimer < kSubmenuDelay ? kSubmenuDelay - submenuTimer : kNoUpdateDue;
    return submenuTimer > 0.0f ? submenuTimer : kNoUpdateDue;
}

// One timer serves both ways: it climbs while an item with a submenu is highlighted and falls
// otherwise. The mouse can thus cross other rows on its way to an open submenu without closing it
// at once.
void Menu::OpenSubmenuTick(float seconds)
{
    Menu* submenu = highlight >= 0 && highlight < items.Count() ? items[highlight]->submenu.Get() : nullptr;
    if (submenu && IsVisible()) {
        submenuTimer += seconds;
        if (submenuTimer >= kSubmenuDelay) {
            // Held at the delay, so that the way down takes the same time however far the timer
            // overshot.
            submenuTimer = kSubmenuDelay;
            if (!submenu->IsVisible() && escapedSubmenu != highlight)
                OpenSubmenu(highlight);
        }
        return;
    }
    if (submenuTimer > 0.0f) {
        submenuTimer -= seconds;
        if (submenuTimer <= 0.0f) {
            submenuTimer = 0.0f;
            CloseSubmenus();
        }
    }
}

// The index must be that of an item with a submenu, which OpenSubmenuTick has checked.
void Menu::OpenSubmenu(int32_t index)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    // Held locally, since closing the submenus can take this one out of the tree.
    RefPtr<Menu> submenu = items[index]->submenu;
    CloseSubmenus();
    // PlaceRows needs current measurements, and the items may have changed since the last draw.
    if (needsMeasure) {
        GetLayoutSize();
        needsMeasure = false;
    }
    Array<Image::Rect> rows;
    PlaceRows(rows);
    const Image::Rect screen = GetScreenRect();
    const Image::Rect row = rows[index];
    Widget* root = context->GetRoot();
    // Under the root its position is in root coordinates. It has to be added before it is
    // measured, because GetLayoutSize gives an empty size without a context.
    root->AddChild(submenu.Get(), 0.0f, -1);
    const Image::Rect size = submenu->GetLayoutSize();
    submenu->SetSize(size.width, size.height);
    const Image::Rect rootRect = root->GetScreenRect();
    int32_t x = screen.x + row.x + row.width, y = screen.y + row.y;
    // Keeps 3 pixels free at the root's edge. With a root 800 wide, a row ending at 700 and a
    // submenu of 150, 850 exceeds 797, so x becomes 647 and the submenu overlaps this menu.
    if (x + size.width > rootRect.width - 3)
        x = rootRect.width - 3 - size.width;
    if (y + size.height > rootRect.height - 3)
        y = rootRect.height - 3 - size.height;
    submenu->SetPosition(x, y);
    submenu->highlight = -1;
    // Shown last, with size and place settled; this also moves the focus into it.
    submenu->SetVisible(true);
}

void Menu::CloseSubmenus()
{
    for (int32_t i = 0; i < items.Count(); i++) {
        // Held locally, because RemoveChild gives up the tree's reference. Hiding it closes its
        // own submenus in turn.
        RefPtr<Menu> submenu = items[i]->submenu;
        if (submenu && submenu->IsVisible()) {
            submenu->SetVisible(false);
            if (submenu->GetParent())
                submenu->GetParent()->RemoveChild(submenu.Get());
        }
    }
    // Runs even if no submenu was open, so a visible menu takes the focus on each call.
    if (IsVisible())
        SetFocus();
}

// Visibility and text -----------------------------------------------------------------------

void Menu::SetVisible(bool visible)
{
    if (visible) {
        Widget::SetVisible(true);
        SetFocus();
        return;
    }
    // A second call on a hidden menu must not move the focus or tell the owner again.
    if (!(flags & kWidgetVisible))
        return;
    // Hiding may release a menu flagged for deletion when hidden, yet the owner is still read
    // after it.
    RefPtr<Widget> hold = this;
    // Submenus first: one that holds the focus hands it to this menu, which
    // passes it on below instead of keeping it while hidden.
    CloseSubmenus();
    if (HasFocus()) {
        ClearFocus();
        if (parentMenu)
            parentMenu->SetFocus();
    }
    Widget::SetVisible(false);
    // After hiding, so that the bar sees its menu closed.
    if (owner)
        owner->OnOutsideClick();
}

void Menu::OnOutsideClick()
{
    SetVisible(false);
    // SetVisible returns early for a menu already hidden, so a focus left on it is cleared here.
    if (HasFocus())
        ClearFocus();
}

void Menu::SetSize(int32_t w, int32_t h)
{
    Widget::SetSize(w, h);
    needsMeasure = true;
}

void Menu::UpdateText()
{
    GuiStringTable* table = GetTranslationTable();
    // Passes the call on to the submenus itself, since closing one removes it from its parent in
    // the widget tree.
    for (int32_t i = 0; i < items.Count(); i++) {
        items[i]->translatedLabel = TranslateText(table, items[i]->label);
        if (items[i]->submenu)
            items[i]->submenu->UpdateText();
    }
    // Translated labels differ in width, so the columns have to be measured again.
    needsMeasure = true;
    Invalidate();
}

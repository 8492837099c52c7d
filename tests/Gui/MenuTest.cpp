// Popup menus and the menu bar without OpenGL: keyboard and mouse through
// the context, submenu timing, registered actions with their shortcuts,
// disabled and checked entries, the measured columns, and what is drawn,
// read back from the command buffer's staged vertices.
#include "Gui/GuiContext.h"
#include "Gui/Menu.h"
#include "Gui/MenuBar.h"
#include "Render/Font.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Gui/SkinFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Drives a menu bar with three drop-down menus through mouse, key and time events, then checks
// menu state, measured rects and drawn quads. The fixture loads a small skin, registers counted
// actions and builds the menus, so a test can tell from the shared counters which command ran and
// how often. Drawing rebuilds the hit rects the pointing helpers read, so a newly opened menu
// needs a frame before the pointer can be aimed at one of its rows. Submenus open and close as
// time advances through the context's update. The drawing tests split the staged vertices into
// groups of four and recognise each piece by its colour.
static String S(const char* text) { return String::StringFromCStr(text); }

enum : int32_t { kUp = 14, kDown = 15, kLeft = 16, kRight = 17, kEnter = 13, kEscape = 27, kNumEnter = 139 };

// One staged four-vertex fan: its bounds and the first vertex's colour.
struct MenuQuad {
    float x0, y0, x1, y1;
    uint32_t color;
};

// Relies on the staged vertices coming in consecutive groups of four, one group per quad. Quads
// stay in staging order, and the bounds are taken over all four corners, so the winding of a quad
// does not matter.
static std::vector<MenuQuad> StagedQuads(const CommandBufferBase& cb)
{
    std::vector<MenuQuad> quads;
    // Testing q + 4 rather than q drops an incomplete last group: with 10 vertices the quads at 0
    // and 4 are read, and 8 stops because 12 is past the end.
    for (int32_t q = 0; q + 4 <= cb.usedVertices; q += 4) {
        // The bounds start inside out, so the first vertex replaces both the minimum and the
        // maximum.
        MenuQuad m{1e9f, 1e9f, -1e9f, -1e9f, StagedVertex(cb, q).color};
        for (int32_t i = 0; i < 4; i++) {
            const CommandVertex v = StagedVertex(cb, q + i);
            m.x0 = std::min(m.x0, v.x);
            m.y0 = std::min(m.y0, v.y);
            m.x1 = std::max(m.x1, v.x);
            m.y1 = std::max(m.y1, v.y);
        }
        quads.push_back(m);
    }
    return quads;
}

// The match is exact and includes alpha, so a half-transparent shadow is not mistaken for an
// opaque piece of the same hue.
static std::vector<MenuQuad> QuadsOfColor(const std::vector<MenuQuad>& quads, uint32_t color)
{
    std::vector<MenuQuad> out;
    for (const MenuQuad& q : quads)
        if (q.color == color)
            out.push_back(q);
    return out;
}

// Colours the test skin gives its pieces (written there as 0xAARRGGBB), so
// that drawn quads name them.
static constexpr uint32_t kCheckColor = 0xFF0000C1u;
// The skin's 0xFFC20000 is staged as 0xFF0000C2: red and blue trade places while alpha and green
// stay put.
static constexpr uint32_t kPushedColor = 0xFF0000C2u;
static constexpr uint32_t kArrowColor = 0xFF0000C3u;
static constexpr uint32_t kShadowColor = 0x800000C4u;
static constexpr uint32_t kOpenTitleColor = 0xFF0000C5u;

// A skin with the menu font, the check mark on a pushed frame, submenu
// arrows, the shadow and the open title; the menu and row frames are
// missing, so their fallbacks (margins 2 and 1, 0, 1, 0; colour fills) apply.
// A bar with three menus sits at the top of a 400 x 300 root.
class Menus : public GuiHarness {
protected:
    // The order matters: the skin's files must exist before LoadSkin, the font is set before
    // anything is measured with it, and the actions are registered before the menus that name
    // them. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        GuiHarness::SetUp();
        folder.AddImage("a.png", 12, 12, 1);
        folder.AddImage("chk.png", 10, 8, 2);
        folder.AddImage("arr.png", 6, 6, 3);
        // Binary mode keeps the font's bytes exactly as stored, with no newline translation.
        std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
        folder.AddFile("sexy16.fnt", std::string(std::istreambuf_iterator<char>(in), {}));
        // Later expectations rest on these offsets. The open title's 3 1 3 1 adds 6 to a title's
        // width and 2 to its height; the shadow's 2 2 moves its top left corner in by 2, and -4 -4
        // pushes its right and bottom edges out by 4. The three arrow icons share one colour, so
        // an arrow is found whatever state its row is in.
        folder.AddFile("Skin.txt", R"(
image a { source "a.png" }
image chk { source "chk.png" }
image arr { source "arr.png" }
frame tool_button_pushed { image a slice_x 4 4 4 slice_y 4 4 4 color 0xFFC20000 }
frame menu_shadow { image a slice_x 4 4 4 slice_y 4 4 4 clip_ofs 2 2 -4 -4 color 0x80C40000 }
frame menubar_item_open { image a slice_x 4 4 4 slice_y 4 4 4 clip_ofs 3 1 3 1 color 0xFFC50000 }
icon menu_check_mark { image chk spacing 2 color 0xFFC10000 }
icon sub_menu { image arr spacing 1 color 0xFFC30000 }
icon sub_menu_over { image arr spacing 1 color 0xFFC30000 }
icon sub_menu_disabled { image arr spacing 1 color 0xFFC30000 }
icon save { image a spacing 3 }
font menu_item_over { source "sexy16.fnt" color 0xFF000000 }
atlas 256
)");
        ASSERT_TRUE(gui->LoadSkin(folder.SkinPath()));
        font = gui->GetFont(S("menu_item_over"));
        ASSERT_NE(font, nullptr);
        gui->defaultFont = font;

        AddCounted("open", "Ctrl+O");
        AddCounted("quit", "");
        AddCounted("undo", "Ctrl+Z");
        AddCounted("locked", "");
        AddCounted("grid", "");
        // One action reports itself disabled and another checked through delegates, so items
        // naming them show state that comes from the action and not from the item.
        gui->GetRoot()->actions.FindValue(S("locked"))->Get()->IsEnabled =
            Delegate<bool()>::FromLambda([] { return false; });
        gui->GetRoot()->actions.FindValue(S("grid"))->Get()->IsChecked =
            Delegate<bool()>::FromLambda([] { return true; });
        gui->Update(0.0f);  // refreshes the actions' enabled and checked flags

        recent = new Menu();
        recent->AddItem("a.txt", "");
        // This item has no action name and counts its runs through its own delegate, which covers
        // the other way an item can run something.
        recent->SetItemDelegate(0, Delegate<void(Menu*)>::FromLambda([this](Menu*) { runs["a.txt"]++; }));
        recent->AddItem("b.txt", "");
        file = new Menu();
        // With one argument the string names the action and the item has no text of its own; with
        // two, the text comes first. The indices noted on these lines are used as literals
        // throughout the tests.
        file->AddItem("open");                          // 0
        file->AddSeparator();                           // 1
        file->AddItem("Recent", "", "", recent.Get());  // 2
        file->AddItem("Locked", "locked");              // 3
        file->AddItem("Grid", "grid");                  // 4
        file->AddItem("Quit", "quit");                  // 5
        edit = new Menu();
        edit->AddItem("undo");
        view = new Menu();
        view->AddItem("Zoom", "");
        bar = new MenuBar();
        bar->AddMenu(S("File"), file.Get());
        bar->AddMenu(S("Edit"), edit.Get());
        bar->AddMenu(S("View"), view.Get());
        gui->GetRoot()->AddChild(bar.Get(), 0.0f, -1);
        barHeight = bar->GetLayoutSize().height;
        bar->SetSize(400, barHeight);
        Frame();
    }
    // These references are members and would otherwise outlast the base TearDown, releasing the
    // widgets only after it had run.
    void TearDown() override
    {
        bar = nullptr;
        file = edit = view = recent = nullptr;
        GuiHarness::TearDown();
    }
    // Registers an action whose trigger adds one to runs under its name. The text gets a " text"
    // suffix, so a test can tell a label taken from the action from one the item brought itself.
    void AddCounted(const char* name, const char* shortcut)
    {
        Action action;
        action.name = S(name);
        action.text = S((std::string(name) + " text").c_str());
        action.shortcut = S(shortcut);
        // The lambda keeps its own copy of the name, so the counter does not depend on how long
        // the caller's pointer lives.
        std::string key = name;
        action.OnTrigger = Delegate<void()>::FromLambda([this, key] { runs[key]++; });
        gui->AddAction(action);
    }
    // Draws a fresh frame, which also rebuilds the menus' hit rects.
    void Frame()
    {
        Restart();
        gui->Render();
    }
    void Tick(float seconds) { gui->Update(seconds); }
    // Moves the pointer to the centre of a row. Hit rects are relative to the menu, hence the
    // added screen position: a menu at x 50 with a row at x 2 and width 100 gives 50 + 2 + 50 =
    // 102. Separators and disabled rows have zero width and fail the check, as does a menu not yet
    // drawn, whose list is too short.
    void PointAt(Menu* menu, int32_t item)
    {
        Image::Rect screen = menu->GetScreenRect();
        ASSERT_LT(item, menu->hitRects.Count());
        Image::Rect r = menu->hitRects[item];
        ASSERT_GT(r.width, 0) << "item " << item << " has no hit rect";
        Send(MousePosition(screen.x + r.x + r.width / 2, screen.y + r.y + r.height / 2));
    }
    // The motion goes first because the highlight follows it; press and release then act on the
    // row already highlighted.
    void ClickItem(Menu* menu, int32_t item)
    {
        PointAt(menu, item);
        Send(MouseButton(1, true));
        Send(MouseButton(1, false));
    }
    // Title rects are used as screen coordinates without an offset, which holds because the bar
    // sits at the root's top left corner.
    void ClickTitle(int32_t index)
    {
        Image::Rect r = bar->itemRects[index];
        Click(r.x + r.width / 2, r.y + r.height / 2);
    }
    void Key(int32_t key)
    {
        Send(KeyEvent(key, true));
        Send(KeyEvent(key, false));
    }
    // Both halves count: a closed menu is hidden and also detached, and an open one hangs directly
    // from the root, not from the bar or its parent menu.
    bool Shown(Menu* menu) const { return menu->IsVisible() && menu->GetParent() == gui->GetRoot(); }
    // The lookup inserts a zero for a name that has not run, so the method cannot be const; the
    // extra entry leaves TotalRuns unchanged.
    int32_t Runs(const char* name) { return runs[name]; }
    // Lets a test show that nothing besides the expected command ran.
    int32_t TotalRuns() const
    {
        int32_t total = 0;
        for (const auto& entry : runs)
            total += entry.second;
        return total;
    }

    SkinFolder folder;
    Font* font = nullptr;
    RefPtr<MenuBar> bar;
    RefPtr<Menu> file, edit, view, recent;
    int32_t barHeight = 0;
    std::map<std::string, int32_t> runs;
};

// Mouse ---------------------------------------------------------------------------------------

TEST_F(Menus, ClickingATitleDropsItsMenuBelowIt)
{
    EXPECT_STREQ(bar->className.ToString().CStr(), "MenuBar");
    EXPECT_STREQ(file->className.ToString().CStr(), "Menu");
    EXPECT_FALSE(gui->IsMenuOpen());
    ClickTitle(1);
    EXPECT_EQ(bar->open, 1);
    EXPECT_TRUE(Shown(edit.Get()));
    EXPECT_TRUE(gui->IsMenuOpen());
    EXPECT_TRUE(edit->HasFocus());
    // Edge 1 is the top, where the menu touches the bar; the shadow test shows what the value
    // changes in the drawing.
    EXPECT_EQ(edit->attachedEdge, 1);
    EXPECT_EQ(edit->rect.x, bar->itemRects[1].x);
    EXPECT_EQ(edit->rect.y, barHeight);
    EXPECT_EQ(TotalRuns(), 0);
}

TEST_F(Menus, ClickingAnItemRunsItsActionOnceAndClosesEveryMenu)
{
    ClickTitle(0);
    // Without this frame the newly opened menu would have no hit rects for ClickItem to aim at.
    Frame();
    ClickItem(file.Get(), 0);
    EXPECT_EQ(Runs("open"), 1);
    EXPECT_EQ(TotalRuns(), 1);
    EXPECT_FALSE(gui->IsMenuOpen());
    EXPECT_EQ(bar->open, -1) << "the bar forgets a menu that an item closed";
    EXPECT_EQ(file->GetParent(), nullptr);

    ClickTitle(0);
    EXPECT_EQ(bar->open, 0) << "one click opens the title again";
    EXPECT_TRUE(Shown(file.Get()));
}

TEST_F(Menus, ClickingTheOpenTitleClosesAndAnotherTitleSwitches)
{
    ClickTitle(0);
    Frame();
    ClickTitle(0);
    EXPECT_EQ(bar->open, -1);
    EXPECT_FALSE(gui->IsMenuOpen());
    EXPECT_EQ(file->GetParent(), nullptr);

    // A press on another title whose motion the bar has not seen (moving
    // there first would already switch).
    ClickTitle(0);
    Frame();
    const Image::Rect r2 = bar->itemRects[2];
    // Writing the position straight into the context sends no motion event, so the press alone has
    // to close one menu and open the other.
    gui->mouseX = r2.x + r2.width / 2;
    gui->mouseY = r2.y + r2.height / 2;
    Send(MouseButton(1, true));
    EXPECT_EQ(bar->open, 2);
    EXPECT_TRUE(Shown(view.Get()));
    EXPECT_FALSE(file->IsVisible());
    EXPECT_EQ(file->GetParent(), nullptr);
    Send(MouseButton(1, false));
    EXPECT_TRUE(Shown(view.Get())) << "the press did not close the new menu";
    EXPECT_EQ(TotalRuns(), 0);

    Click(300, 250);  // elsewhere
    EXPECT_FALSE(gui->IsMenuOpen());
    EXPECT_EQ(bar->open, -1);
}

TEST_F(Menus, HoverFollowsTitlesAndSwitchesMenusWhileOneIsOpen)
{
    Image::Rect r1 = bar->itemRects[1], r2 = bar->itemRects[2];
    Send(MousePosition(r1.x + 2, r1.y + 2));
    EXPECT_EQ(bar->hover, 1);
    EXPECT_EQ(bar->open, -1) << "hovering alone opens nothing";
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_EQ(bar->open, 1);
    Send(MousePosition(r2.x + 2, r2.y + 2));
    EXPECT_EQ(bar->open, 2);
    EXPECT_TRUE(Shown(view.Get()));
    EXPECT_FALSE(edit->IsVisible());
    Send(MousePosition(390, 150));
    EXPECT_EQ(bar->open, 2) << "leaving the bar keeps the menu";
}

TEST_F(Menus, SubmenuOpensHalfASecondAfterHoverAndRunsItsItem)
{
    ClickTitle(0);
    Frame();
    // Highlighting the row starts the delay. The two ticks add up to 0.3 and then 0.55 seconds,
    // one on each side of the half second.
    PointAt(file.Get(), 2);
    EXPECT_EQ(file->highlight, 2);
    Tick(0.3f);
    EXPECT_FALSE(recent->IsVisible());
    Tick(0.25f);
    ASSERT_TRUE(Shown(recent.Get()));
    // The submenu starts at the row's right edge, level with its top. As a child of the root it is
    // placed in screen coordinates, so the row's rect needs the parent menu's position added.
    const Image::Rect screen = file->GetScreenRect(), row = file->hitRects[2];
    EXPECT_EQ(recent->rect.x, screen.x + row.x + row.width);
    EXPECT_EQ(recent->rect.y, screen.y + row.y);
    EXPECT_TRUE(recent->HasFocus());
    EXPECT_EQ(recent->parentMenu, file.Get());

    Frame();
    ClickItem(recent.Get(), 0);
    EXPECT_EQ(Runs("a.txt"), 1);
    EXPECT_FALSE(gui->IsMenuOpen());
    EXPECT_EQ(bar->open, -1);
    EXPECT_FALSE(recent->IsVisible());
}

TEST_F(Menus, SubmenuClosesHalfASecondAfterTheHighlightLeaves)
{
    ClickTitle(0);
    Frame();
    PointAt(file.Get(), 2);
    Tick(0.6f);
    ASSERT_TRUE(Shown(recent.Get()));
    // Moving to another row starts the closing delay, so the submenu survives 0.3 seconds and is
    // gone at 0.55.
    PointAt(file.Get(), 0);
    EXPECT_EQ(file->highlight, 0);
    Tick(0.3f);
    EXPECT_TRUE(Shown(recent.Get()));
    Tick(0.25f);
    EXPECT_FALSE(recent->IsVisible());
    EXPECT_EQ(recent->GetParent(), nullptr);
    EXPECT_TRUE(file->HasFocus()) << "the menu takes the focus back";
}

TEST_F(Menus, DisabledItemsCannotBeHighlightedOrClicked)
{
    ClickTitle(0);
    Frame();
    EXPECT_EQ(file->hitRects[3].width, 0) << "disabled through its action";
    EXPECT_EQ(file->hitRects[1].width, 0) << "separator";
    // The middle of the disabled row, worked out from its neighbours.
    const Image::Rect screen = file->GetScreenRect(), above = file->hitRects[2], below = file->hitRects[4];
    // A disabled row has no usable rect, so its centre is the midpoint of the gap: if row 2 ends
    // at y 60 and row 4 starts at 80, the pointer goes to 70.
    Send(MousePosition(screen.x + above.x + 10, screen.y + (above.y + above.height + below.y) / 2));
    EXPECT_EQ(file->highlight, -1);
    Send(MouseButton(1, true));
    Send(MouseButton(1, false));
    EXPECT_EQ(TotalRuns(), 0);
    EXPECT_TRUE(Shown(file.Get()));
}

TEST_F(Menus, ContextMenuNearTheCornerKeepsItsSubmenuThreePixelsInside)
{
    RefPtr<Menu> more = new Menu();
    more->AddItem("Deep one", "");
    more->AddItem("Deep two", "");
    // The true argument makes this a one-shot menu, which is why it leaves the tree by itself at
    // the end of the test.
    RefPtr<Menu> context = new Menu(true);
    context->AddItem("More", "", "", more.Get());
    gui->GetRoot()->AddChild(context.Get(), 0.0f, -1);
    const Image::Rect size = context->GetLayoutSize();
    context->SetSize(size.width, size.height);
    // The menu ends one pixel short of the root's right and bottom edges, at 399 and 299, so its
    // submenu has no room beside it and must be moved back to end at 397 and 297.
    context->SetPosition(400 - size.width - 1, 300 - size.height - 1);
    context->SetVisible(true);
    Frame();
    Key(kDown);
    Key(kRight);
    // A submenu asked for with the Right key opens on the next update, so even a very short tick
    // is enough.
    Tick(0.01f);
    ASSERT_TRUE(Shown(more.Get()));
    EXPECT_EQ(more->rect.x + more->rect.width, 397);
    EXPECT_EQ(more->rect.y + more->rect.height, 297);

    Frame();
    Key(kDown);
    Key(kEnter);
    EXPECT_FALSE(context->IsVisible());
    EXPECT_FALSE(more->IsVisible());
    // The deletion is queued when the menu hides and takes effect here; afterwards the test's own
    // reference is the only one left.
    Drain();
    EXPECT_EQ(context->GetParent(), nullptr) << "a one-shot menu deletes itself when hidden";
    EXPECT_EQ(context->counts.strong, 1);
}

// Keyboard ------------------------------------------------------------------------------------

TEST_F(Menus, ArrowKeysSkipSeparatorsAndDisabledItemsAndWrap)
{
    // S selectable, - separator, D disabled by its own byte, A by its action.
    struct Case {
        const char* items;
        std::vector<int32_t> keys;
        int32_t highlight;
    };
    // Down takes the next selectable row and wraps: in "S-S" three presses give 0, 2, 0. With
    // nothing highlighted, the Up results fit a walk that tries row 0 first and then goes
    // backwards from the end: "SSS" gives 0, while "-SS-" passes over 0 and 3 and gives 2. When no
    // row can be selected, or there are no rows, the highlight stays at -1.
    const Case cases[] = {
        {"SSS", {kDown}, 0},        {"SSS", {kDown, kDown}, 1},     {"SSS", {kUp}, 0},
        {"-SS-", {kDown}, 1},       {"-SS-", {kUp}, 2},             {"DSA", {kUp}, 1},
        {"S-S", {kDown, kDown}, 2}, {"S-S", {kDown, kDown, kDown}, 0}, {"S-S", {kDown, kUp}, 2},
        {"--DA", {kDown}, -1},      {"--DA", {kUp}, -1},            {"", {kDown}, -1},
    };
    for (const Case& c : cases) {
        RefPtr<Menu> menu = new Menu();
        for (const char* p = c.items; *p; p++) {
            if (*p == '-') {
                menu->AddSeparator();
                continue;
            }
            int32_t index = menu->AddItem("item", *p == 'A' ? "locked" : "");
            // An 'A' item keeps its own byte set, so only the "locked" action can be what disables
            // it.
            menu->items[index]->enabled = *p != 'D';
        }
        gui->GetRoot()->AddChild(menu.Get(), 0.0f, -1);
        // No frame is drawn in this test, since moving by keys does not need hit rects; the size
        // is arbitrary.
        menu->SetSize(100, 100);
        menu->SetVisible(true);
        ASSERT_TRUE(menu->HasFocus());
        for (int32_t key : c.keys)
            Key(key);
        EXPECT_EQ(menu->highlight, c.highlight) << c.items << " after " << c.keys.size() << " keys";
        menu->SetVisible(false);
        // Takes the menu out of the tree before the next case, so cases do not pile up under the
        // root.
        Widget::DeleteWidget(menu.Get());
    }
}

TEST_F(Menus, EnterAndNumEnterRunTheHighlightedAction)
{
    for (int32_t key : {kEnter, kNumEnter}) {
        // The second pass also shows that reopening clears the highlight: Down must land on row 0
        // again. Had row 0 stayed highlighted, Down would skip the separator to row 2 and "open"
        // would not run twice.
        bar->OpenMenu(0);
        Key(kDown);
        Key(key);
        EXPECT_FALSE(gui->IsMenuOpen());
        EXPECT_EQ(bar->open, -1);
    }
    EXPECT_EQ(Runs("open"), 2);
}

TEST_F(Menus, RightOpensASubmenuAtOnceAndEscapeClosesOnlyIt)
{
    bar->OpenMenu(0);
    // The first Down highlights row 0; the second skips the separator at 1 and reaches "Recent" at
    // 2.
    Key(kDown);
    Key(kDown);
    ASSERT_EQ(file->highlight, 2);
    Key(kRight);
    EXPECT_FALSE(recent->IsVisible()) << "opens on the next update";
    Tick(0.016f);
    ASSERT_TRUE(Shown(recent.Get()));
    EXPECT_TRUE(recent->HasFocus());

    Key(kEscape);
    EXPECT_FALSE(recent->IsVisible());
    EXPECT_TRUE(Shown(file.Get()));
    EXPECT_TRUE(file->HasFocus());
    EXPECT_EQ(file->highlight, 2);
    // The row with the submenu is still highlighted, and either tick is longer than the half
    // second hover delay, so this would reopen the submenu if closing it by key did not also stop
    // the timer.
    Tick(0.6f);
    Tick(0.6f);
    EXPECT_FALSE(recent->IsVisible()) << "a submenu closed by the keyboard stays closed";

    Key(kRight);
    Tick(0.016f);
    EXPECT_TRUE(Shown(recent.Get()));
    Key(kLeft);  // acts as Escape in a submenu
    EXPECT_FALSE(recent->IsVisible());
    EXPECT_TRUE(file->HasFocus());

    Key(kEscape);
    EXPECT_FALSE(gui->IsMenuOpen());
    EXPECT_EQ(bar->open, -1);
}

TEST_F(Menus, EscapeFromTheParentClosesTheInnermostMenuFirst)
{
    bar->OpenMenu(0);
    Key(kDown);
    Key(kDown);
    Key(kRight);
    Tick(0.016f);
    ASSERT_TRUE(recent->IsVisible());
    // With the focus on the parent, Escape still closes only the submenu but also clears the
    // parent's highlight. When the submenu itself has the focus, as in the test above, the
    // highlight stays on its row.
    file->SetFocus();  // the mouse went back to the parent
    Key(kEscape);
    EXPECT_FALSE(recent->IsVisible());
    EXPECT_TRUE(Shown(file.Get()));
    EXPECT_EQ(file->highlight, -1);
}

TEST_F(Menus, RightAndLeftMoveAlongTheBarAndWrap)
{
    bar->OpenMenu(2);
    // Highlights "Zoom", which has no submenu, so Right is free to move along the bar: from 2 past
    // the end to 0, and Left from 0 back to 2.
    Key(kDown);
    Key(kRight);
    EXPECT_EQ(bar->open, 0) << "from the last menu to the first";
    EXPECT_TRUE(file->HasFocus());
    Key(kLeft);
    EXPECT_EQ(bar->open, 2);
    EXPECT_TRUE(Shown(view.Get()));
    EXPECT_FALSE(file->IsVisible());

    // Right in a submenu on an item without one moves the bar too.
    bar->OpenMenu(0);
    EXPECT_EQ(bar->open, 0);
    // Setting the highlight directly stands in for two Down presses.
    file->highlight = 2;
    Key(kRight);
    Tick(0.016f);
    ASSERT_TRUE(recent->HasFocus());
    Key(kDown);
    Key(kRight);
    EXPECT_EQ(bar->open, 1);
    EXPECT_FALSE(recent->IsVisible());
}

TEST_F(Menus, AnEmptyBarIgnoresMoveOpen)
{
    // With no titles there is nothing to wrap to, so moving either way and opening index 0 must
    // all leave open at -1.
    RefPtr<MenuBar> empty = new MenuBar();
    gui->GetRoot()->AddChild(empty.Get(), 0.0f, -1);
    EXPECT_EQ(empty->hover, -1);
    EXPECT_EQ(empty->open, -1);
    empty->MoveOpen(1);
    empty->MoveOpen(-1);
    empty->OpenMenu(0);
    EXPECT_EQ(empty->open, -1);
}

// Content, measuring and drawing --------------------------------------------------------------

TEST_F(Menus, ItemsTakeWhatTheyLackFromTheirAction)
{
    struct Case {
        int32_t item;
        const char* text;
        const char* shortcut;
        bool enabled, checked, checkMark;
    };
    bar->OpenMenu(0);
    // The item's own text wins and the action fills the gaps: item 0 has none and shows "open
    // text", while "Locked" keeps its label but takes the disabled state. The checkMark field is
    // true for unchecked items too, so it is separate from checked.
    for (const Case& c : {Case{0, "open text", "Ctrl+O", true, false, true}, {3, "Locked", "", false, false, true},
                          {4, "Grid", "", true, true, true}, {5, "Quit", "", true, false, true}}) {
        const MenuItemView v = file->ResolveItem(c.item);
        EXPECT_STREQ(v.text.CStr(), c.text) << c.item;
        EXPECT_STREQ(v.shortcut.CStr(), c.shortcut) << c.item;
        EXPECT_EQ(v.enabled, c.enabled) << c.item;
        EXPECT_EQ(v.checked, c.checked) << c.item;
        EXPECT_EQ(v.checkMark, c.checkMark) << c.item;
    }
    RefPtr<Menu> loose = new Menu();
    loose->AddItem("Own", "no such action", "save", nullptr);
    gui->GetRoot()->AddChild(loose.Get(), 0.0f, -1);
    const MenuItemView v = loose->ResolveItem(0);
    EXPECT_STREQ(v.text.CStr(), "Own");
    EXPECT_STREQ(v.icon.CStr(), "save");
    EXPECT_FALSE(v.checkMark);
    EXPECT_TRUE(v.enabled) << "an action that is not found leaves the item's own state";
    EXPECT_EQ(v.action.Get(), nullptr);
}

TEST_F(Menus, ShortcutsGetTheirOwnAlignedColumn)
{
    RefPtr<Menu> with = new Menu(), without = new Menu();
    // Both menus show the same labels, one through the action and one as plain text, so their
    // widths may differ only by the shortcut "Ctrl+Z".
    with->AddItem("undo");
    with->AddItem("Longer label here", "");
    without->AddItem("undo text", "");
    without->AddItem("Longer label here", "");
    for (Menu* m : {with.Get(), without.Get()})
        gui->GetRoot()->AddChild(m, 0.0f, -1);
    const Image::Rect a = with->GetLayoutSize(), b = without->GetLayoutSize();
    const int32_t W = font->MeasureText("W", 1.0f, -1);
    EXPECT_EQ(a.width - b.width, font->MeasureText("Ctrl+Z", 1.0f, -1));
    EXPECT_EQ(with->shortcutColumn - with->textColumn, font->MeasureText("Longer label here", 1.0f, -1) + 6 * W);
    EXPECT_EQ(with->textColumn, without->textColumn);
}

TEST_F(Menus, RowsPerColumnSplitTheItemsIntoColumns)
{
    struct Case {
        int32_t items, rowsPerColumn, columns, rows;
    };
    // 25 items at 10 per column need 3 columns, and the last item, index 24, lands in the third
    // column at row 24 % 10 = 4. Five items make a column only five rows high, exactly ten do not
    // start a second column, and 0 means no splitting. The height adds a margin of 2 above and
    // below, while the width is columns times columnWidth with nothing added.
    for (const Case& c : {Case{25, 10, 3, 10}, {10, 10, 1, 10}, {5, 10, 1, 5}, {5, 0, 1, 5}}) {
        RefPtr<Menu> menu = new Menu();
        for (int32_t i = 0; i < c.items; i++)
            menu->AddItem(("item " + std::to_string(i)).c_str(), "");
        menu->SetRowsPerColumn(c.rowsPerColumn);
        gui->GetRoot()->AddChild(menu.Get(), 0.0f, -1);
        const Image::Rect size = menu->GetLayoutSize();
        EXPECT_EQ(size.width, c.columns * menu->columnWidth) << c.items;
        EXPECT_EQ(size.height, 2 + c.rows * menu->largestRowHeight + 2) << c.items;
        menu->SetSize(size.width, size.height);
        menu->SetPosition(0, 0);
        Frame();
        ASSERT_EQ(menu->hitRects.Count(), c.items);
        const Image::Rect last = menu->hitRects[c.items - 1];
        EXPECT_EQ(last.x, 2 + (c.columns - 1) * menu->columnWidth) << c.items;
        EXPECT_EQ(last.y, 2 + ((c.items - 1) % c.rows) * menu->largestRowHeight) << c.items;
        Widget::DeleteWidget(menu.Get());
    }
}

TEST_F(Menus, DrawsSeparatorsHighlightAndCheckMarkOnThePushedFrame)
{
    ClickTitle(0);
    Frame();
    PointAt(file.Get(), 5);
    // The first frame supplied the hit rects for pointing; the highlight it caused shows up only
    // in this second one.
    Frame();
    const std::vector<MenuQuad> quads = StagedQuads(*cb);
    const Image::Rect screen = file->GetScreenRect();

    std::vector<MenuQuad> separators = QuadsOfColor(quads, 0x40808080u);
    ASSERT_EQ(separators.size(), 1u);
    EXPECT_EQ(separators[0].y1 - separators[0].y0, 1.0f);
    EXPECT_EQ(separators[0].y0, float(screen.y + file->hitRects[0].y + file->hitRects[0].height));

    const Image::Rect row = file->hitRects[5];
    std::vector<MenuQuad> highlight = QuadsOfColor(quads, gui->styles.menuItem[1].fillColor);
    ASSERT_EQ(highlight.size(), 1u) << "only the hovered row is filled";
    EXPECT_EQ(highlight[0].x0, float(screen.x + row.x));
    EXPECT_EQ(highlight[0].y0, float(screen.y + row.y));
    EXPECT_EQ(highlight[0].y1, float(screen.y + row.y + row.height));

    // Only the checked action without an icon shows the mark, on the frame.
    std::vector<MenuQuad> marks = QuadsOfColor(quads, kCheckColor);
    ASSERT_EQ(marks.size(), 1u);
    const Image::Rect grid = file->hitRects[4];
    EXPECT_EQ(marks[0].x0, float(screen.x + grid.x + file->iconColumn));
    EXPECT_EQ(marks[0].x1 - marks[0].x0, 10.0f);
    EXPECT_GE(marks[0].y0, float(screen.y + grid.y));
    EXPECT_LE(marks[0].y1, float(screen.y + grid.y + grid.height));
    std::vector<MenuQuad> pushed = QuadsOfColor(quads, kPushedColor);
    ASSERT_FALSE(pushed.empty());
    // The pushed frame is cut into slices and arrives as several quads, so its extent is the union
    // of their bounds. It reaches iconColumn pixels past the mark on both sides, making it 10 + 2
    // * iconColumn wide and level with the row's left edge.
    float left = 1e9f, right = -1e9f;
    for (const MenuQuad& q : pushed) {
        left = std::min(left, q.x0);
        right = std::max(right, q.x1);
    }
    EXPECT_EQ(left, marks[0].x0 - file->iconColumn);
    EXPECT_EQ(right, marks[0].x1 + file->iconColumn);
    EXPECT_EQ(QuadsOfColor(quads, kArrowColor).size(), 1u) << "one item has a submenu";
}

TEST_F(Menus, ShadowLeavesOutTheRowOfTheAttachedEdge)
{
    RefPtr<Menu> menu = new Menu();
    menu->AddItem("x", "");
    gui->GetRoot()->AddChild(menu.Get(), 0.0f, -1);
    menu->SetSize(100, 60);
    menu->SetPosition(50, 50);
    struct Case {
        int32_t edge;
        size_t slices;
        bool top, bottom;
    };
    // A full frame is three rows of three slices. Edge 1 drops the top row and edge 2 the bottom
    // one, leaving 6, so no shadow quad starts at y 52 or ends at y 114 respectively.
    for (const Case& c : {Case{0, 9, true, true}, {1, 6, false, true}, {2, 6, true, false}}) {
        menu->SetAttachedEdge(c.edge);
        Frame();
        const std::vector<MenuQuad> shadow = QuadsOfColor(StagedQuads(*cb), kShadowColor);
        EXPECT_EQ(shadow.size(), c.slices) << c.edge;
        // The shadow rect: (52, 52) to (50 + 100 + 4, 50 + 60 + 4).
        bool top = false, bottom = false;
        for (const MenuQuad& q : shadow) {
            top |= q.y0 == 52.0f;
            bottom |= q.y1 == 114.0f;
        }
        EXPECT_EQ(top, c.top) << c.edge;
        EXPECT_EQ(bottom, c.bottom) << c.edge;
    }
}

TEST_F(Menus, BarItemsAreMeasuredFromTheirLabelsAndTheOpenOneIsFramed)
{
    const int32_t W = font->MeasureText("W", 1.0f, -1);
    // Running sum of the widths: the titles lie edge to edge, starting at 0.
    int32_t x = 0;
    for (int32_t i = 0; i < 3; i++) {
        const char* label = i == 0 ? "File" : i == 1 ? "Edit" : "View";
        EXPECT_EQ(bar->itemRects[i].x, x);
        EXPECT_EQ(bar->itemRects[i].width, 2 * W + font->MeasureText(label, 1.0f, -1) + 6) << label;
        EXPECT_EQ(bar->itemRects[i].height, font->GetHeight() + 2);
        x += bar->itemRects[i].width;
    }
    EXPECT_EQ(barHeight, font->GetHeight() + 2) << "margins of the open title's frame";

    ClickTitle(1);
    Frame();
    std::vector<MenuQuad> open = QuadsOfColor(StagedQuads(*cb), kOpenTitleColor);
    ASSERT_FALSE(open.empty());
    // The union of the slices must cover the title's rect exactly from left to right.
    float left = 1e9f, right = -1e9f;
    for (const MenuQuad& q : open) {
        left = std::min(left, q.x0);
        right = std::max(right, q.x1);
    }
    EXPECT_EQ(left, float(bar->itemRects[1].x));
    EXPECT_EQ(right, float(bar->itemRects[1].x + bar->itemRects[1].width));
}

// Actors placed from the orthographic views' Control + right-click menu,
// driven through the GUI's input path: the new actor's origin is the map's
// oracle. The view is the harness's Top view, 400 x 300 at the window's
// corner, so at the default zoom (1/32) pixel (200 + 32 x, 150 - 32 y)
// shows the world point (x, y).
#include "tests/Gui/GuiHarness.h"
#include "tests/Zembra2/views/MapViewHarness.h"

#include "Gui/Menu.h"

#include <cmath>
#include <string>

namespace {

constexpr int32_t kControlKey = 2;

class MapViewPlacementTest : public MapViewHarness {
protected:
    void SetUp() override
    {
        MapViewHarness::SetUp();
        map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    }
    void TearDown() override
    {
        app->OnKey(kControlKey, false);
        MapViewHarness::TearDown();
    }
    static int32_t Px(float x) { return int32_t(std::lround(200.0f + x * 32.0f)); }
    static int32_t Py(float y) { return int32_t(std::lround(150.0f - y * 32.0f)); }
    // Control + right click at the world point (x, y): the actor menu.
    Menu* OpenActorMenu(float x, float y)
    {
        gui->HandleInput(MousePosition(Px(x), Py(y)));
        app->OnKey(kControlKey, true);
        gui->HandleInput(MouseButton(2, true));
        app->OnKey(kControlKey, false);
        gui->HandleInput(MouseButton(2, false));
        Menu* menu = nullptr;
        for (Widget* child : gui->GetRoot()->children)
            if (Menu* m = dynamic_cast<Menu*>(child))
                menu = m->IsVisible() ? m : menu;
        return menu;
    }
    // Chooses the menu's item of that label; the newest actor it placed.
    Core::Object* Choose(Menu* menu, const char* label)
    {
        for (int32_t i = 0; i < menu->items.Count(); i++)
            if (menu->items[i]->label.EqualsCStr(label)) {
                menu->items[i]->OnSelect.Invoke(menu);
                const auto& children = map->mapContainer->children;
                return children.Count() > 0 ? children[children.Count() - 1].Get() : nullptr;
            }
        return nullptr;
    }
};

} // namespace

// Nothing selected: the actor lands at the clicked point, at the depth of the
// map's cursor point (where the last face was drawn). Something selected: at
// the clicked point, at the depth of the selection's centre.
TEST_F(MapViewPlacementTest, ActorsLandWhereClickedAtTheCursorOrSelectionDepth)
{
    map->settings.cursorPoint = {0, 0, 2.0f};
    Menu* menu = OpenActorMenu(1.0f, 3.0f);
    ASSERT_NE(menu, nullptr);
    Core::Object* first = Choose(menu, "PlayerStart");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MapActors::GetVec3(first, "origin"), (Geom::Vec3{1.0f, 3.0f, 2.0f}));

    Core::Object* light = AddActor("Engine::Light", {-2.0f, -2.0f, 7.0f});
    map->RefreshSelection();
    map->SelectActor(light, false, false);
    menu = OpenActorMenu(-1.0f, 2.0f);
    ASSERT_NE(menu, nullptr);
    Core::Object* second = Choose(menu, "PathNode");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(MapActors::GetVec3(second, "origin"), (Geom::Vec3{-1.0f, 2.0f, 7.0f}));
}

// A click on empty grid (no actor, no polygon under it, no drag) clears the
// selection as Escape does; a click on the selected actor, a drag from empty
// grid and a Shift click keep it.
TEST_F(MapViewPlacementTest, ClickOnEmptyGridDeselects)
{
    Core::Object* light = AddActor("Engine::Light", {1.0f, 1.0f, 0.0f});
    map->AddPoly(0, MakeSquare(-4.0f, -4.0f, 0.0f, 2.0f), false);
    auto click = [this](float x, float y, bool shift) {
        gui->HandleInput(MousePosition(Px(x), Py(y)));
        if (shift)
            app->OnKey(1, true);
        gui->HandleInput(MouseButton(1, true));
        gui->HandleInput(MouseButton(1, false));
        if (shift)
            app->OnKey(1, false);
    };
    auto selected = [&]() { return (light->flags & EdMap::kSelectedBit) != 0; };

    click(1.0f, 1.0f, false);
    ASSERT_TRUE(selected());
    click(1.0f, 1.0f, false);
    EXPECT_TRUE(selected()) << "a click on the actor keeps it";
    click(3.0f, -2.0f, true);
    EXPECT_TRUE(selected()) << "Shift adds; it never clears";
    click(-4.0f, -3.0f, false);
    EXPECT_TRUE(selected()) << "a click on a polygon's edge is not empty grid";

    // A drag from empty grid moves the actor and keeps it selected.
    gui->HandleInput(MousePosition(Px(3.0f), Py(-2.0f)));
    gui->HandleInput(MouseButton(1, true));
    gui->HandleInput(MousePosition(Px(4.0f), Py(-2.0f)));
    gui->HandleInput(MouseButton(1, false));
    EXPECT_TRUE(selected());
    EXPECT_EQ(MapActors::GetVec3(light, "origin"), (Geom::Vec3{2.0f, 1.0f, 0.0f}));

    click(3.0f, -2.0f, false);
    EXPECT_FALSE(selected());
    EXPECT_TRUE(map->GetSelectionBounds().IsEmpty());
}

// The map views' editing gestures on the X11 application's window under
// Xvfb, driven by XTest as a user would. The views draw on the recording
// device; the oracle is the map: selection, vertices and undo labels must be
// what the gestures predict from the pixels the pointer was moved to, and
// undo must restore the map.
// The reflection headers come before Xlib's, whose macros clash with them.
#include "tests/editor/map/EdMapFixture.h"

#include "Gui/Menu.h"
#include "Render/CommandBuffer.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/classes/EngineClasses.h"
#include "tests/Gui/GuiTestDevice.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include "tests/Zembra2/Linux/XTestPointer.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// A square in the plane z, corners (x, y) .. (x + size, y + size), facing up.
EdPoly Square(float x, float y, float size)
{
    Geom::Vec3 points[4] = {{x, y, 0}, {x, y + size, 0}, {x + size, y + size, 0}, {x + size, y, 0}};
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

class MapViewOnX11 : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        ASSERT_TRUE(OpenFocusedWindow(app, 0, kWidth, kHeight));
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        app.gui = new GuiContext(false);
        app.gui->Init(cb.Get(), nullptr, nullptr);
        app.gui->softwareCursor = false;
        app.gui->SetSize(kWidth, kHeight);
        map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    }
    void TearDown() override
    {
        app.gui = nullptr;
        cb = nullptr;
        EdMapTest::TearDown();
    }
    MapView2D* AddTopView()
    {
        MapView2D* v = new MapView2D(nullptr, nullptr);
        v->viewType = int32_t(MapViewType::Top);
        v->SetMap(map.Get());
        app.gui->GetRoot()->AddChild(v, 0.0f, -1);
        v->SetSize(kWidth, kHeight);
        v->UpdateView();
        return v;
    }
    void MoveTo(int32_t x, int32_t y) { XTestMoveTo(app, x, y); }
    void Button(unsigned int button, bool down) { XTestButton(app, button, down); }
    void Click(int32_t x, int32_t y)
    {
        MoveTo(x, y);
        Button(1, true);
        Button(1, false);
    }
    void Key(KeySym key, bool down)
    {
        FakeKey(app.GetDisplay(), key, down);
        SyncAndPump(app);
    }
    // The pixel of a world point in the top view at the default zoom.
    static int32_t Px(float x) { return int32_t(std::lround(float(kWidth) * 0.5f + x * 32.0f)); }
    static int32_t Py(float y) { return int32_t(std::lround(float(kHeight) * 0.5f - y * 32.0f)); }
    std::string UndoName() { return map->GetUndoName().CStr(); }

    static constexpr int32_t kWidth = 400, kHeight = 300;
    GuiX11TestApp app;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
};

TEST_F(MapViewOnX11, TopViewClicksPickWithinFourPixelsAndDragsBySnappedSteps)
{
    AddTopView();
    map->AddPoly(0, Square(0, 0, 1), true);
    struct Case { int32_t offset; bool picked; };
    for (const Case& c : {Case{3, true}, {5, false}}) {
        map->RefreshSelection();
        Click(Px(1) + c.offset, Py(0.5f));
        EXPECT_EQ(map->selection.Contains(PolyKey{0, 0}), c.picked) << c.offset;
    }
    map->SelectPoly(0, 0, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, 0));
    // A drag by (+41, -19) pixels from (0.5, 0.5): the mouse points snap
    // to the 0.5 grid, so the selection moves by the snapped difference.
    const int32_t x0 = Px(0.5f), y0 = Py(0.5f), x1 = x0 + 41, y1 = y0 - 19;
    auto snap = [](float v) { return std::floor(v / 0.5f + 0.5f) * 0.5f; };
    Geom::Vec3 expected{snap(float(x1 - kWidth / 2) / 32.0f) - snap(float(x0 - kWidth / 2) / 32.0f),
                        snap(float(kHeight / 2 - y1) / 32.0f) - snap(float(kHeight / 2 - y0) / 32.0f), 0};
    MoveTo(x0, y0);
    Button(1, true);
    MoveTo(x0 + 20, y0 - 9);
    MoveTo(x1, y1);
    Button(1, false);
    std::vector<Geom::Vec3> after = Positions(map->Poly(0, 0));
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(after[i], (before[i] + expected)) << i;
    EXPECT_EQ(UndoName(), "Move selection");
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Positions(map->Poly(0, 0)), before);
    EXPECT_EQ(UndoName(), "Add poly");
}

TEST_F(MapViewOnX11, ShiftRotationSnapsAndARectangleDragDrawsAFace)
{
    MapView2D* view = AddTopView();
    map->AddPoly(0, Square(0, 0, 1), true);
    map->SelectPoly(0, 0, false);
    // R with the pointer right of the pivot (0.5, 0.5), then 62 degrees
    // round at radius 3 with Shift held.
    MoveTo(Px(3.5f), Py(0.5f));
    Key(XK_r, true);
    Key(XK_r, false);
    ASSERT_EQ(view->dragMode, MapView2D::DragRotate);
    float r = 62.0f / 57.29577951308232f;
    Key(XK_Shift_L, true);
    MoveTo(Px(0.5f + 3.0f * std::cos(r)), Py(0.5f + 3.0f * std::sin(r)));
    EXPECT_EQ(view->rotateAngle, 60.0f);
    Button(1, true);
    Button(1, false);
    Key(XK_Shift_L, false);
    EXPECT_EQ(UndoName(), "Rotate polys");
    ASSERT_TRUE(map->Undo());

    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    map->settings.brushMode = false;
    map->RefreshSelection();
    MoveTo(Px(0), Py(0));
    Button(1, true);
    MoveTo(Px(0.5f), Py(0.5f));
    MoveTo(Px(1), Py(1));
    Button(1, false);
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    std::vector<Geom::Vec3> face{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(Positions(map->Poly(0, 1)), face);
    EXPECT_EQ(UndoName(), "Add poly");
}

TEST_F(MapViewOnX11, ControlRightClickNearTheCornerOpensTheMenuInsideAndPlacesALight)
{
    MapView2D* view = AddTopView();
    // Three pixels from the bottom-right corner: the menu would cross both
    // edges and is moved to end 3 pixels inside the window.
    const int32_t x = kWidth - 3, y = kHeight - 3;
    MoveTo(x, y);
    Key(XK_Control_L, true);
    Button(3, true);
    Key(XK_Control_L, false);
    Button(3, false);
    Menu* menu = nullptr;
    for (Widget* child : app.gui->GetRoot()->children)
        if (Menu* m = dynamic_cast<Menu*>(child); m && m->IsVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    Image::Rect r = menu->GetScreenRect();
    EXPECT_EQ(r.x + r.width, kWidth - 3);
    EXPECT_EQ(r.y + r.height, kHeight - 3);
    // The context point is the pointer's world point snapped to the grid.
    auto snap = [](float v) { return std::floor(v / 0.5f + 0.5f) * 0.5f; };
    Geom::Vec3 point{snap(float(x - kWidth / 2) / 32.0f), snap(float(kHeight / 2 - y) / 32.0f), 0};
    EXPECT_EQ(view->contextPoint, point);
    // "Light" from the keyboard: the first item.
    Key(XK_Down, true);
    Key(XK_Down, false);
    Key(XK_Return, true);
    Key(XK_Return, false);
    Core::Object* light = nullptr;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        if (child.Get() && child->GetClass()->classId == Name::FromCStr("Engine::Light"))
            light = child.Get();
    ASSERT_NE(light, nullptr);
    // Placed on the point with no surface normal: nothing lifts it.
    EXPECT_EQ(static_cast<Engine::Actor*>(light)->origin, point);
    EXPECT_EQ(UndoName(), "Add Engine::Light");
}

TEST_F(MapViewOnX11, GizmoDragsInThePerspectiveViewRoundToTheGrid)
{
    MapView3D* view = new MapView3D(nullptr, nullptr);
    view->SetMap(map.Get());
    app.gui->GetRoot()->AddChild(view, 0.0f, -1);
    view->SetSize(kWidth, kHeight);
    map->gridSize = 1.0f;
    view->SetCamera({-6, 0, 6}, {0, -45, 0});
    view->UpdateCamera();
    map->AddPoly(0, Square(-1, -1, 2), true);
    map->SelectPoly(0, 0, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, 0));
    auto moveToWorld = [&](const Geom::Vec3& p) {
        Geom::Vec2 s = view->WorldToScreen(p);
        MoveTo(int32_t(std::lround(s.x)), int32_t(std::lround(s.y)));
    };
    moveToWorld({0, 0.5f, 0});
    ASSERT_EQ(view->hoveredAxis, 2);
    Button(1, true);
    struct Step { float offset, moved; };
    for (const Step& s : {Step{0.4f, 0}, {0.6f, 1}, {1.2f, 1}, {1.6f, 2}}) {
        moveToWorld({0, 0.5f + s.offset, 0});
        EXPECT_EQ(Positions(map->Poly(0, 0))[0], (before[0] + Geom::Vec3{0, s.moved, 0})) << s.offset;
    }
    Button(1, false);
    EXPECT_EQ(UndoName(), "Move selection");
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Positions(map->Poly(0, 0)), before);
}

} // namespace

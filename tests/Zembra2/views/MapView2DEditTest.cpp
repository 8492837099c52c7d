// The orthographic view's editing tools driven through the GUI's input
// path: mouse positions, buttons and keys go through GuiContext::HandleInput
// and the map's state (selection, vertices, clip points, undo labels) is the
// oracle. The view is 400 x 300 at the window's corner, so at the default
// zoom (1/32) pixel (200 + 32 x, 150 - 32 y) shows the world point (x, y).
#include "tests/Gui/GuiHarness.h"
#include "tests/Zembra2/views/MapViewHarness.h"

#include "Gui/Menu.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <cmath>
#include <string>

namespace {

constexpr int32_t kShiftKey = 1, kControlKey = 2, kAltKey = 3;
constexpr int32_t kB = 66, kG = 71, kI = 73, kR = 82, kS = 83;
constexpr int32_t kUp = 14, kRight = 17, kPageUp = 100;

// A square standing in the plane y = 0: x and z from (x, z) to (x + size, z + size).
EdPoly MakeWall(float x, float z, float size)
{
    Geom::Vec3 points[4] = {{x, 0, z}, {x + size, 0, z}, {x + size, 0, z + size}, {x, 0, z + size}};
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

} // namespace

class MapViewEditTest : public MapViewHarness {
protected:
    void SetUp() override
    {
        MapViewHarness::SetUp();
        map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
    }
    void TearDown() override
    {
        for (int32_t key : {kShiftKey, kControlKey, kAltKey})
            app->OnKey(key, false);
        MapViewHarness::TearDown();
    }
    static int32_t Px(float x) { return int32_t(std::lround(200.0f + x * 32.0f)); }
    static int32_t Py(float y) { return int32_t(std::lround(150.0f - y * 32.0f)); }
    void Move(int32_t x, int32_t y) { gui->HandleInput(MousePosition(x, y)); }
    void Button(int32_t button, bool down) { gui->HandleInput(MouseButton(button, down)); }
    void Press(int32_t x, int32_t y)
    {
        Move(x, y);
        Button(1, true);
    }
    void Click(int32_t x, int32_t y)
    {
        Press(x, y);
        Button(1, false);
    }
    void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        Press(x0, y0);
        Move(x1, y1);
        Button(1, false);
    }
    void Key(int32_t key)
    {
        gui->HandleInput(KeyEvent(key, true));
        gui->HandleInput(KeyEvent(key, false));
    }
    void Hold(int32_t modifierKey, bool down) { app->OnKey(modifierKey, down); }
    // Takes the view out of the window and deletes it.
    void Drop(MapView2D* v)
    {
        if (gui->GetRoot()->RemoveChild(v))
            v->Release();
    }
    std::string UndoName() { return map->GetUndoName().CStr(); }
    bool Selected(int32_t brush, int32_t poly) { return map->selection.Contains(PolyKey{brush, poly}); }
    // Adds the square to brush 0 (one undo step) and returns its index.
    int32_t AddPoly(const EdPoly& poly)
    {
        map->AddPoly(0, poly, true);
        return map->Brush(0).polys.Count() - 1;
    }
};

TEST_F(MapViewEditTest, ClickPicksAPolyWithinFourPixelsOfAnEdge)
{
    int32_t square = AddPoly(MakeSquare(0, 0, 0, 1));
    EdPoly hidden = MakeSquare(0, 3, 0, 1);
    hidden.flags |= EdPoly::Hidden;
    int32_t hiddenIndex = AddPoly(hidden);
    struct Case { int32_t x, y; bool picked; };
    // The right edge x = 1 is at pixel 232; the click row is mid-edge.
    for (const Case& c : {Case{Px(1) + 3, Py(0.5f), true}, {Px(1) + 4, Py(0.5f), true}, {Px(1) + 5, Py(0.5f), false},
                          {Px(0.5f), Py(0.5f), false}, {Px(0.5f), Py(3), false}}) {
        map->RefreshSelection();
        Click(c.x, c.y);
        EXPECT_EQ(Selected(0, square), c.picked) << c.x << "," << c.y;
        EXPECT_FALSE(Selected(0, hiddenIndex));
        EXPECT_EQ(view->dragMode, MapView2D::DragNone);
    }
    // The same distances hold in the other views along their own axes.
    MapView2D* side = MakeView(int32_t(MapViewType::Side));
    int32_t wall = AddPoly(MakeWall(0, 0, 1));
    for (const Case& c : {Case{Px(1) + 3, Py(0.5f), true}, {Px(1) + 5, Py(0.5f), false}}) {
        map->RefreshSelection();
        Click(c.x, c.y);
        EXPECT_EQ(Selected(0, wall), c.picked) << c.x;
    }
    Drop(side);
}

TEST_F(MapViewEditTest, ShiftClickAddsWhilePlainClickOutsideTheSelectionResizes)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    int32_t b = AddPoly(MakeSquare(3, 0, 0, 1));
    Click(Px(1) + 2, Py(0.5f));
    ASSERT_TRUE(Selected(0, a));
    // Plain click on b: a resize of the selection starts, b stays unselected.
    Press(Px(4) + 2, Py(0.5f));
    EXPECT_EQ(view->dragMode, MapView2D::DragResize);
    Button(1, false);
    EXPECT_FALSE(Selected(0, b));
    EXPECT_EQ(UndoName(), "Add poly") << "a release without a snapped change records nothing";
    Hold(kShiftKey, true);
    Click(Px(4) + 2, Py(0.5f));
    Hold(kShiftKey, false);
    EXPECT_TRUE(Selected(0, a));
    EXPECT_TRUE(Selected(0, b));
}

TEST_F(MapViewEditTest, DragInsideTheSelectionMovesBySnappedStepsAsOneUndoStep)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    // Press at (0.5, 0.5), move by (0.72, -0.16): snapped (1, 0.5) - (0.5, 0.5).
    Press(Px(0.5f), Py(0.5f));
    EXPECT_EQ(view->dragMode, MapView2D::DragMove);
    Move(Px(0.5f) + 23, Py(0.5f) + 5);
    Button(1, false);
    std::vector<Geom::Vec3> after = Positions(map->Poly(0, a));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(after[i], (before[i] + Geom::Vec3{0.5f, 0, 0})) << i;
    EXPECT_EQ(UndoName(), "Move selection");
    EXPECT_EQ(view->dragMode, MapView2D::DragNone);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
    EXPECT_EQ(UndoName(), "Add poly");
}

TEST_F(MapViewEditTest, EdgeOnSelectionMovesFromAClickAnywhere)
{
    // A wall seen edge-on in the top view: zero extent along y.
    int32_t wall = AddPoly(MakeWall(0, 0, 1));
    map->SelectPoly(0, wall, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, wall));
    Press(Px(3), Py(2));
    EXPECT_EQ(view->dragMode, MapView2D::DragMove);
    Move(Px(3), Py(3));
    Button(1, false);
    std::vector<Geom::Vec3> after = Positions(map->Poly(0, wall));
    for (size_t i = 0; i < before.size(); i++)
        EXPECT_EQ(after[i], (before[i] + Geom::Vec3{0, 1, 0})) << i;
    EXPECT_EQ(UndoName(), "Move selection");
}

TEST_F(MapViewEditTest, PressesBesideTheSelectionResizeOrShearIt)
{
    struct Case {
        int32_t type;
        bool control;
        // Press point and mouse delta in world units of the view's axes.
        float h, v, dh, dv;
        // Expected moves of the corners (world) at the box's low and high
        // ends of the weighting axis.
        Geom::Vec3 lowMove, highMove;
        int32_t weightAxis;
    };
    const Case cases[] = {
        // Top, right of the box: resize x to 2.
        {int32_t(MapViewType::Top), false, 1.5f, 0.5f, 1, 0, {0, 0, 0}, {1, 0, 0}, 0},
        // Top, Control above the box: shear along x, weighted by y.
        {int32_t(MapViewType::Top), true, 0.5f, 1.5f, 1, 0, {0, 0, 0}, {1, 0, 0}, 1},
        // Top, Control right of the box: shear along y, weighted by x.
        {int32_t(MapViewType::Top), true, 1.5f, 0.5f, 0, 1, {0, 0, 0}, {0, 1, 0}, 0},
        // Side (x, z), Control above the box: the top edge slides along x.
        {int32_t(MapViewType::Side), true, 0.5f, 1.5f, 1, 0, {0, 0, 0}, {1, 0, 0}, 2},
        // Front (y, z), Control above the box: the top edge slides along y.
        {int32_t(MapViewType::Front), true, 0.5f, 1.5f, 1, 0, {0, 0, 0}, {0, 1, 0}, 2},
    };
    for (const Case& c : cases) {
        MapView2D* v = MakeView(c.type);
        MapViewAxes axes = v->Axes();
        // A unit cube's faces: the selection box is 0..1 on every axis.
        Geom::Vec3 corners[8];
        for (int32_t k = 0; k < 8; k++)
            corners[k] = {float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)};
        auto face = [&](int a, int b, int cc, int d) {
            Geom::Vec3 p[4] = {corners[a], corners[b], corners[cc], corners[d]};
            EdPoly poly;
            poly.Build(4, p, EdPoly::kPlaneEpsilon);
            poly.UpdateBounds();
            return poly;
        };
        map->RefreshSelection();
        int32_t first = map->Brush(0).polys.Count();
        for (const EdPoly& poly : {face(0, 2, 3, 1), face(4, 5, 7, 6), face(0, 1, 5, 4), face(2, 6, 7, 3),
                                   face(0, 4, 6, 2), face(1, 3, 7, 5)})
            AddPoly(poly);
        for (int32_t p = first; p < first + 6; p++)
            map->SelectPoly(0, p, false);
        std::vector<std::vector<Geom::Vec3>> before;
        for (int32_t p = first; p < first + 6; p++)
            before.push_back(Positions(map->Poly(0, p)));
        Hold(kControlKey, c.control);
        Press(Px(c.h), Py(c.v));
        EXPECT_EQ(v->dragMode, c.control ? MapView2D::DragShear : MapView2D::DragResize) << c.type;
        Move(Px(c.h + c.dh), Py(c.v + c.dv));
        Button(1, false);
        Hold(kControlKey, false);
        EXPECT_EQ(UndoName(), "Move selection") << c.type;
        for (int32_t p = 0; p < 6; p++) {
            std::vector<Geom::Vec3> now = Positions(map->Poly(0, first + p));
            ASSERT_EQ(now.size(), before[size_t(p)].size());
            for (size_t i = 0; i < now.size(); i++) {
                const Geom::Vec3& was = before[size_t(p)][i];
                Geom::Vec3 expected = was + (was[c.weightAxis] == 0.0f ? c.lowMove : c.highMove);
                for (int32_t k = 0; k < 3; k++)
                    EXPECT_NEAR(now[i][k], expected[k], 1e-5f) << "view " << c.type << " poly " << p << " axis " << k;
            }
        }
        (void)axes;
        ASSERT_TRUE(map->Undo());
        for (int32_t p = 0; p < 6; p++)
            EXPECT_EQ(Positions(map->Poly(0, first + p)), before[size_t(p)]) << c.type;
        Drop(v);
    }
}

TEST_F(MapViewEditTest, RotateSnapsToFiveDegreesWithShiftAndCommitsOnTheClick)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    const Geom::Vec3 pivot{0.5f, 0.5f, 0};
    // Start due right of the pivot, then go to 62 degrees at radius 3.
    Move(Px(2.5f), Py(0.5f));
    Key(kR);
    ASSERT_EQ(view->dragMode, MapView2D::DragRotate);
    EXPECT_EQ(view->rotatePivot, pivot);
    float r = 62.0f / 57.29577951308232f;
    Hold(kShiftKey, true);
    Move(Px(0.5f + 3.0f * std::cos(r)), Py(0.5f + 3.0f * std::sin(r)));
    EXPECT_EQ(view->rotateAngle, 60.0f);
    EXPECT_STREQ(view->FormatToolLine().CStr(), "angle: 60.00 deg");
    Click(Px(0.5f + 3.0f * std::cos(r)), Py(0.5f + 3.0f * std::sin(r)));
    Hold(kShiftKey, false);
    EXPECT_EQ(UndoName(), "Rotate polys");
    EXPECT_EQ(view->dragMode, MapView2D::DragNone);
    // Every corner turned by 60 degrees counter-clockwise about the pivot.
    std::vector<Geom::Vec3> after = Positions(map->Poly(0, a));
    for (size_t i = 0; i < before.size(); i++) {
        Geom::Vec3 d = before[i] - pivot;
        float c = 0.5f, s = std::sqrt(3.0f) * 0.5f;
        EXPECT_NEAR(after[i].x, pivot.x + d.x * c - d.y * s, 1e-5f) << i;
        EXPECT_NEAR(after[i].y, pivot.y + d.x * s + d.y * c, 1e-5f) << i;
    }
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Positions(map->Poly(0, a)), before);

    // R and a click without moving still records the step, with no change.
    Move(Px(2.5f), Py(0.5f));
    Key(kR);
    Click(Px(2.5f), Py(0.5f));
    EXPECT_EQ(UndoName(), "Rotate polys");
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
}

TEST_F(MapViewEditTest, ScaleFollowsTheDistanceRatioAndItsKeys)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    const Geom::Vec3 pivot{0.5f, 0.5f, 0};
    struct Case { float distance; bool shift; float factor; };
    // Started at distance 1 from the pivot.
    for (const Case& c : {Case{2.0f, false, 2.0f}, {1.5f, false, 1.5f}, {1.53125f, true, 1.5f}, {0.96875f, true, 1.0f}}) {
        Move(Px(1.5f), Py(0.5f));
        Key(kS);
        ASSERT_EQ(view->dragMode, MapView2D::DragScale);
        Hold(kShiftKey, c.shift);
        Move(Px(0.5f + c.distance), Py(0.5f));
        EXPECT_NEAR(view->scaleFactor, c.factor, 1e-6f) << c.distance;
        Click(Px(0.5f + c.distance), Py(0.5f));
        Hold(kShiftKey, false);
        EXPECT_EQ(UndoName(), "Scale polys");
        std::vector<Geom::Vec3> after = Positions(map->Poly(0, a));
        for (size_t i = 0; i < before.size(); i++) {
            Geom::Vec3 expected = pivot + (before[i] - pivot) * c.factor;
            for (int32_t k = 0; k < 3; k++)
                EXPECT_NEAR(after[i][k], expected[k], 1e-5f) << c.distance << " " << i;
        }
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(Positions(map->Poly(0, a)), before);
    }
    // S while scaling flips the depth axis (z in the top view), I the inset.
    Move(Px(1.5f), Py(0.5f));
    Key(kS);
    EXPECT_EQ(view->scaleAxisMask, 7);
    Key(kS);
    EXPECT_EQ(view->scaleAxisMask, 3);
    EXPECT_EQ(view->dragMode, MapView2D::DragScale);
    Key(kI);
    EXPECT_TRUE(view->scaleInset);
    EXPECT_STREQ(view->FormatToolLine().CStr(), "scale: 1.000x mask:xy [s to toggle] inside:1 [i to toggle]");
    Button(2, true); // a right press cancels the tool
    Button(2, false);
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
    EXPECT_FALSE(map->HasPendingEdits());

    // Started on the pivot: the factor stays 1, and the first position off
    // it becomes the reference distance.
    Move(Px(0.5f), Py(0.5f));
    Key(kS);
    EXPECT_EQ(view->scaleStartDistance, 0.0f);
    Move(Px(1.5f), Py(0.5f));
    EXPECT_EQ(view->scaleFactor, 1.0f);
    Move(Px(2.5f), Py(0.5f));
    EXPECT_EQ(view->scaleFactor, 2.0f);
    Click(Px(2.5f), Py(0.5f));
    for (const Geom::Vec3& p : Positions(map->Poly(0, a)))
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST_F(MapViewEditTest, ArrowKeysStepTheSelectionByItsOwnSize)
{
    // A 2 x 3 selection box.
    EdPoly rect = MakeSquare(0, 0, 0, 1);
    for (EdPolyVertex& v : rect.verts)
        v.pos = {v.pos.x * 2.0f, v.pos.y * 3.0f, 0};
    rect.UpdateBounds();
    int32_t a = AddPoly(rect);
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    struct Case { int32_t type; int32_t key; int32_t modifier; Geom::Vec3 step; bool recorded; };
    const Case cases[] = {
        {int32_t(MapViewType::Top), kRight, 0, {2, 0, 0}, true},
        {int32_t(MapViewType::Top), kUp, kShiftKey, {0, 3, 0}, true},
        {int32_t(MapViewType::Top), kRight, kAltKey, {0, 0, 0}, false}, // Alt+arrows shift the grid instead
        {int32_t(MapViewType::Side), kRight, 0, {0, 0, 0}, false},
        // A flat box steps by its zero height: a step with no change.
        {int32_t(MapViewType::Front), kPageUp, 0, {0, 0, 0}, true},
    };
    Drop(view);
    for (const Case& c : cases) {
        MapView2D* v = MakeView(c.type);
        if (c.modifier)
            Hold(c.modifier, true);
        Key(c.key);
        if (c.modifier)
            Hold(c.modifier, false);
        std::vector<Geom::Vec3> after = Positions(map->Poly(0, a));
        for (size_t i = 0; i < before.size(); i++)
            EXPECT_EQ(after[i], before[i] + c.step) << c.type << " key " << c.key;
        EXPECT_EQ(UndoName(), c.recorded ? "move selection" : "Add poly") << c.type << " key " << c.key;
        if (c.recorded) {
            ASSERT_TRUE(map->Undo());
        }
        Drop(v);
    }
}

TEST_F(MapViewEditTest, FacesAreDrawnAsRectanglesOrPointByPoint)
{
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    map->settings.brushMode = false;
    map->settings.cursorPoint = {0, 0, 2};
    // A drag from (0, 0) to (1, 1): the rectangle P0, A, C, B.
    Drag(Px(0), Py(0), Px(1), Py(1));
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    EXPECT_EQ(UndoName(), "Add poly");
    std::vector<Geom::Vec3> expected{{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}};
    EXPECT_EQ(Positions(map->Poly(0, 0)), expected);
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);

    // Clicks add points; clicking an existing one finishes the face.
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    Click(Px(3), Py(0));
    EXPECT_EQ(map->faceBuildPoints.Count(), 1);
    Click(Px(4), Py(0));
    Click(Px(4), Py(1) + 3); // snapped to (4, 1)
    EXPECT_EQ(map->faceBuildPoints.Count(), 3);
    Click(Px(3) + 2, Py(0) - 2); // snaps onto the first point
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    std::vector<Geom::Vec3> triangle{{3, 0, 2}, {4, 0, 2}, {4, 1, 2}};
    EXPECT_EQ(Positions(map->Poly(0, 1)), triangle);

    // A drag along one axis only makes no face and drops the point.
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    Drag(Px(6), Py(0), Px(8), Py(0));
    EXPECT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);
}

TEST_F(MapViewEditTest, ClipPointsArePlacedAndDraggedByTheirScreenPosition)
{
    struct Case { int32_t type; Geom::Vec3 second, third; };
    // Second click at world (h, v) = (2, 1), cursor depth 0, grid 0.5.
    const Case cases[] = {
        {int32_t(MapViewType::Top), {2, 1, 0}, {2, 1, 0.5f}},
        {int32_t(MapViewType::Side), {2, 0, 1}, {2, -0.5f, 1}},
        {int32_t(MapViewType::Front), {0, 2, 1}, {0.5f, 2, 1}},
    };
    Drop(view);
    for (const Case& c : cases) {
        MapView2D* v = MakeView(c.type);
        map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
        map->settings.SetEditMode(EdMapSettings::ModeClipManifold);
        ASSERT_EQ(map->settings.clipPointCount, -1);
        Click(Px(0), Py(0));
        EXPECT_EQ(map->settings.clipPointCount, 0) << c.type;
        EXPECT_FALSE(v->HasCapture());
        Press(Px(2) + 3, Py(1) - 2);
        EXPECT_EQ(map->settings.clipPointCount, 1);
        EXPECT_EQ(map->settings.clipPoints[1], c.second) << c.type;
        EXPECT_EQ(map->settings.clipPoints[2], c.third) << c.type;
        // Both points under the mouse are dragged together, keeping depth.
        EXPECT_EQ(map->settings.clipDragMask, 6);
        Move(Px(3), Py(1));
        Button(1, false);
        MapViewAxes axes = v->Axes();
        for (int32_t i : {1, 2}) {
            EXPECT_EQ(map->settings.clipPoints[i][axes.h], 3.0f) << c.type;
            EXPECT_EQ(map->settings.clipPoints[i][axes.d], (i == 1 ? c.second : c.third)[axes.d]) << c.type;
        }
        // A later click grabs the nearest point only.
        Press(Px(0) + 5, Py(0));
        EXPECT_EQ(map->settings.clipDragMask, 1) << c.type;
        Button(1, false);
        Drop(v);
    }
}

TEST_F(MapViewEditTest, BoxSelectionAndTheGKeyAndARightPressThatCancels)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    int32_t b = AddPoly(MakeSquare(3, 0, 0, 1));
    // B at (-1, -1), click at (2, 2): the box crosses a's edges only.
    Move(Px(-1), Py(-1));
    Key(kB);
    ASSERT_EQ(view->dragMode, MapView2D::DragBoxSelect);
    Click(Px(2), Py(2));
    EXPECT_TRUE(Selected(0, a));
    EXPECT_FALSE(Selected(0, b));
    EXPECT_EQ(view->dragMode, MapView2D::DragNone);

    // G follows the mouse until a click; a right press instead restores.
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    Move(Px(0.5f), Py(0.5f));
    Key(kG);
    Move(Px(2.5f), Py(0.5f));
    EXPECT_EQ(Positions(map->Poly(0, a))[0], (before[0] + Geom::Vec3{2, 0, 0}));
    Button(2, true);
    Button(2, false);
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
    EXPECT_EQ(UndoName(), "Add poly");
    EXPECT_EQ(view->dragMode, MapView2D::DragPan);

    Move(Px(0.5f), Py(0.5f));
    Key(kG);
    Move(Px(0.5f), Py(1.5f));
    Click(Px(0.5f), Py(1.5f));
    EXPECT_EQ(UndoName(), "Move selection");
    EXPECT_EQ(Positions(map->Poly(0, a))[0], (before[0] + Geom::Vec3{0, 1, 0}));

    // Without a selection G does nothing.
    map->RefreshSelection();
    Key(kG);
    EXPECT_EQ(view->dragMode, MapView2D::DragNone);
}

TEST_F(MapViewEditTest, VertexClicksPickDragOrInsertAVertex)
{
    int32_t a = AddPoly(MakeSquare(0, 0, 0, 1));
    map->SelectPoly(0, a, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    auto marked = [&]() {
        std::vector<Geom::Vec3> out;
        for (const EdPolyVertex& v : map->Poly(0, a).verts)
            if (v.flags & EdPolyVertex::VertexSelected)
                out.push_back(v.pos);
        return out;
    };
    // 4 pixels from the corner (1, 1): picked, then dragged by (0.5, 0).
    Press(Px(1) + 4, Py(1));
    EXPECT_EQ(marked(), (std::vector<Geom::Vec3>{{1, 1, 0}}));
    Move(Px(1.5f) + 4, Py(1));
    Button(1, false);
    EXPECT_EQ(marked(), (std::vector<Geom::Vec3>{{1.5f, 1, 0}}));
    EXPECT_EQ(UndoName(), "Move selection");
    ASSERT_TRUE(map->Undo());

    // Far from every vertex, on the middle of the bottom edge: a vertex is
    // inserted there and selected.
    int32_t count = map->Poly(0, a).verts.Count();
    Click(Px(0.5f), Py(0));
    EXPECT_EQ(map->Poly(0, a).verts.Count(), count + 1);
    EXPECT_EQ(marked(), (std::vector<Geom::Vec3>{{0.5f, 0, 0}}));
    EXPECT_EQ(UndoName(), "Insert vertex");

    // Shift adds a vertex to the selection without dragging.
    Hold(kShiftKey, true);
    Click(Px(0), Py(0) + 2);
    Hold(kShiftKey, false);
    EXPECT_EQ(marked().size(), 2u);
    EXPECT_FALSE(view->HasCapture());
}

TEST_F(MapViewEditTest, ControlRightClickOpensTheMenuAtASnappedPointWithoutNormal)
{
    map->settings.cursorPoint = {0, 0, 1.2f};
    view->contextNormal = {0, 0, 1};
    Move(Px(1.2f), Py(2.8f));
    Hold(kControlKey, true);
    Button(2, true);
    Hold(kControlKey, false);
    Button(2, false);
    EXPECT_EQ(view->contextPoint, (Geom::Vec3{1.0f, 3.0f, 1.0f}));
    EXPECT_EQ(view->contextNormal, (Geom::Vec3{0, 0, 0}));
    EXPECT_NE(view->dragMode, MapView2D::DragPan);
    Menu* menu = nullptr;
    for (Widget* child : gui->GetRoot()->children)
        if (Menu* m = dynamic_cast<Menu*>(child))
            menu = m->IsVisible() ? m : menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu->items[0]->label.CStr(), "Light");
}

TEST_F(MapViewEditTest, ControlRRevolvesAboutTheSnappedMousePoint)
{
    int32_t a = AddPoly(MakeSquare(1, 0, 0, 1));
    map->SelectPoly(0, a, false);
    int32_t before = map->Brush(0).polys.Count();
    Move(Px(0.1f), Py(0.1f));
    Hold(kControlKey, true);
    Key(kR);
    Hold(kControlKey, false);
    EXPECT_EQ(UndoName(), "Revolve");
    EXPECT_GT(map->Brush(0).polys.Count(), before);
    EXPECT_EQ(view->dragMode, MapView2D::DragNone);
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(map->Brush(0).polys.Count(), before);
}

TEST_F(MapViewEditTest, PatchesArePickedByTheirCurveOrTheirCells)
{
    // One-row patches bowing up through a control point 2 above their ends:
    // the curve's middle lies 1 above them.
    auto bow = [](float y0) {
        return [y0](int32_t, int32_t c) { return Geom::Vec3{-6 + 2.0f * float(c), y0 + (c == 1 ? 2.0f : 0.0f), 0}; };
    };
    EdPoly curve = MakePatch(3, 1, bow(0), EdPoly::PatchCurve);
    EdPoly plain = MakePatch(3, 1, bow(-4));
    // A flat 3 x 3 grid over (1, -4)-(5, 0).
    EdPoly grid = MakePatch(3, 3, [](int32_t r, int32_t c) { return Geom::Vec3{1 + 2.0f * float(c), 2.0f * float(r) - 4, 0}; });
    for (EdPoly* poly : {&curve, &plain, &grid})
        poly->BuildPatchTessellation();
    const int32_t curveIndex = AddPoly(curve), plainIndex = AddPoly(plain), gridIndex = AddPoly(grid);
    struct Case { const char* what; int32_t poly; float x, y; int32_t dx; bool picked; };
    const Case cases[] = {
        {"curve: on the curve", curveIndex, -4, 1, 0, true},
        {"curve: on a control edge", curveIndex, -5, 1, 0, true},
        {"curve: on the closing edge", curveIndex, -4, 0, 0, true},
        {"curve: between curve and control edges", curveIndex, -4, 1.5f, 0, false},
        // Without the curve flag a patch is picked by its cells only, and a
        // single row has none.
        {"plain row: on the curve", plainIndex, -4, -3, 0, false},
        {"plain row: on a control edge", plainIndex, -5, -3, 0, false},
        {"grid: 3 px off its outer edge", gridIndex, 5, -2, 3, true},
        {"grid: 6 px off its outer edge", gridIndex, 5, -2, 6, false},
    };
    for (const Case& c : cases) {
        map->RefreshSelection();
        Click(Px(c.x) + c.dx, Py(c.y));
        EXPECT_EQ(Selected(0, c.poly), c.picked) << c.what;
        EXPECT_EQ(map->selection.Count(), c.picked ? 1 : 0) << c.what;
    }
}

TEST_F(MapViewEditTest, PickingABrushTakesTheCsgPolysMadeFromIt)
{
    AddBrushesUpTo(4);
    auto linked = [](EdPoly poly, int32_t brush) {
        poly.linkBrush = brush;
        return poly;
    };
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(2, MakeSquare(0, 0, 0, 1), false);            // picked
    map->AddPoly(3, MakeSquare(3, 0, 0, 1), false);            // not under the mouse
    map->AddPoly(4, MakeSquare(4, 3, 0, 1), false);
    map->EndUndoGroup();
    map->Brush(4).polys[0].linkBrush = 2; // linked from another brush (adding clears links)
    // The CSG output as the CSG build leaves it in brush 1.
    EdBrush& output = map->Brush(1);
    output.polys.Clear();
    output.polys.Add(linked(MakeSquare(-4, 3, 0, 1), 2)); // output of brush 2
    output.polys.Add(linked(MakeSquare(-2, 3, 0, 1), 3)); // output of brush 3
    output.polys.Add(linked(MakeSquare(0, 0, 0, 1), 3));  // under the mouse, but linked
    struct Case { bool showCsg; std::vector<PolyKey> selected; };
    const Case cases[] = {
        {false, {{2, 0}, {1, 0}, {4, 0}}},
        // With CSG brushes shown only the world output goes with the pick.
        {true, {{2, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        map->settings.showCsgBrushes = c.showCsg;
        map->RefreshSelection();
        Click(Px(1) + 2, Py(0.5f));
        std::vector<PolyKey> selected;
        for (int32_t i = 0; i < map->selection.Count(); i++)
            selected.push_back(map->selection.KeyAt(i));
        EXPECT_EQ(selected, c.selected) << "show CSG " << c.showCsg;
    }
}

// The perspective view's picking and editing gestures through the GUI's
// input path, with the map as the oracle: gizmo drags rounded per axis to
// the grid, rectangle faces, rectangle selection of vertices, vertex picks
// in their pixel square, poly picks and their log lines, the right-button
// cancel, the actor menu and decal placement.
#include "tests/Zembra2/views/MapView3DHarness.h"

#include "Gui/Menu.h"
#include "engine/classes/EngineClasses.h"
#include "engine/resources/ModelCache.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"

#include <cmath>
#include <set>
#include <utility>
#include <string>

namespace {

constexpr int32_t kShiftKey = 1, kControlKey = 2, kAltKey = 3;

// A square in the plane z, corners (x0, y0)-(x1, y1), facing up.
EdPoly Floor(float x0, float y0, float x1, float y1, float z)
{
    Geom::Vec3 points[4] = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}};
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

} // namespace

class MapView3DEditTest : public MapView3DHarness {
protected:
    void SetUp() override
    {
        MapView3DHarness::SetUp();
        // Only the perspective view under the mouse.
        if (gui->GetRoot()->RemoveChild(view))
            view->Release();
        view = nullptr;
        map->settings.SetEditMode(EdMapSettings::ModeEditFaces);
        map->gridSize = 1.0f;
        // Looking down at the origin from the side and above.
        view3d->SetCamera({-6, 0, 6}, {0, -45, 0});
        view3d->UpdateCamera();
    }
    void TearDown() override
    {
        for (int32_t key : {kShiftKey, kControlKey, kAltKey})
            app->OnKey(key, false);
        MapView3DHarness::TearDown();
    }
    void MoveTo(const Geom::Vec3& world)
    {
        Geom::Vec2 s = view3d->WorldToScreen(world);
        gui->HandleInput(MousePosition(std::lround(s.x), std::lround(s.y)));
    }
    void Button(int32_t button, bool down) { gui->HandleInput(MouseButton(button, down)); }
    std::string UndoName() { return map->GetUndoName().CStr(); }
    int32_t AddPoly(const EdPoly& poly)
    {
        map->AddPoly(0, poly, true);
        return map->Brush(0).polys.Count() - 1;
    }
};

TEST_F(MapView3DEditTest, GizmoDragMovesByTheDeltaRoundedToTheGrid)
{
    int32_t a = AddPoly(Floor(-1, -1, 1, 1, 0));
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    // Hover the y arrow (gizmo size 1 until a render sets it) half-way.
    MoveTo({0, 0.5f, 0});
    ASSERT_EQ(view3d->hoveredAxis, 2);
    Button(1, true);
    ASSERT_EQ(view3d->dragAxes, 2);
    struct Step { float offset; float moved; };
    // Along y from the press point; moving back below half a step returns.
    for (const Step& s : {Step{0.4f, 0}, {0.6f, 1}, {1.2f, 1}, {1.6f, 2}, {0.3f, 0}, {-0.7f, -1}}) {
        MoveTo({0, 0.5f + s.offset, 0});
        std::vector<Geom::Vec3> now = Positions(map->Poly(0, a));
        for (size_t i = 0; i < now.size(); i++)
            EXPECT_EQ(now[i], (before[i] + Geom::Vec3{0, s.moved, 0})) << s.offset;
    }
    MoveTo({0, 2.1f, 0});
    Button(1, false);
    EXPECT_EQ(UndoName(), "Move selection");
    EXPECT_EQ(view3d->dragAxes, 0);
    EXPECT_EQ(Positions(map->Poly(0, a))[0], (before[0] + Geom::Vec3{0, 2, 0}));
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(Positions(map->Poly(0, a)), before);

    // A drag that never reaches half a step records nothing.
    MoveTo({0, 0.5f, 0});
    Button(1, true);
    MoveTo({0, 0.8f, 0});
    Button(1, false);
    EXPECT_EQ(UndoName(), "Add poly");
    EXPECT_FALSE(map->HasPendingEdits());

    // A right press during a drag restores the map without an undo step.
    Button(1, true);
    MoveTo({0, 2.5f, 0});
    EXPECT_NE(Positions(map->Poly(0, a)), before);
    Button(2, true);
    Button(2, false);
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
    EXPECT_EQ(view3d->dragAxes, 0);
    EXPECT_FALSE(view3d->HasCapture());
    EXPECT_EQ(UndoName(), "Add poly");
}

TEST_F(MapView3DEditTest, DragRectangleSpansTheSurfaceOrIsEmpty)
{
    const Geom::Vec3 up{0, 0, 1}, down{0, 0, -1}, north{0, 1, 0};
    struct Case { Geom::Vec3 s, ns, p, np; size_t count; };
    const Case cases[] = {
        {{0, 0, 0}, up, {2, 1, 0}, up, 4},
        {{0, 0, 0}, up, {2, 1, 0}, down, 0},       // facing apart
        {{0, 0, 0}, up, {0, 0, 0}, up, 0},         // one point
        {{0, 0, 0}, up, {2, 0, 0}, up, 0},         // no extent along y
        {{0, 0, 0}, up, {1e-4f, 1e-4f, 0}, up, 0}, // below 1/2304 on both sides
        {{0, 0, 0}, north, {2, 0, 3}, north, 4},   // a wall
    };
    for (const Case& c : cases) {
        Array<Geom::Vec3> r = MapView3D::BuildDragRectangle(c.s, c.ns, c.p, c.np);
        ASSERT_EQ(size_t(r.Count()), c.count) << c.p.x << "," << c.p.y << "," << c.p.z;
        if (c.count == 0)
            continue;
        // The start and end are opposite corners of a rectangle in the
        // surface: consecutive edges meet at right angles.
        EXPECT_TRUE((r[0] == c.s && r[2] == c.p) || (r[3] == c.s && r[1] == c.p) || (r[2] == c.s && r[0] == c.p) ||
                    (r[1] == c.s && r[3] == c.p));
        for (int32_t i = 0; i < 4; i++) {
            Geom::Vec3 e0 = r[(i + 1) % 4] - r[i], e1 = r[(i + 2) % 4] - r[(i + 1) % 4];
            EXPECT_NEAR(Geom::Dot(e0, e1), 0.0f, 1e-5f);
            EXPECT_NEAR(Geom::Dot(r[i] - c.s, c.ns), 0.0f, 1e-5f);
        }
    }
}

TEST_F(MapView3DEditTest, PressAndReleaseOnTheSurfaceDrawsARectangleFace)
{
    AddPoly(Floor(-8, -8, 8, 8, 0));
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    map->settings.brushMode = false;
    MoveTo({0, 0, 0});
    Button(1, true);
    EXPECT_TRUE(view3d->faceDrag);
    ASSERT_EQ(map->faceBuildPoints.Count(), 1);
    EXPECT_EQ(map->faceBuildPoints[0], (Geom::Vec3{0, 0, 0}));
    MoveTo({2, 1, 0});
    Button(1, false);
    ASSERT_EQ(map->Brush(0).polys.Count(), 2);
    EXPECT_EQ(UndoName(), "Add poly");
    std::vector<Geom::Vec3> face = Positions(map->Poly(0, 1));
    ASSERT_EQ(face.size(), 4u);
    for (const Geom::Vec3& corner : {Geom::Vec3{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}})
        EXPECT_NE(std::find(face.begin(), face.end(), corner), face.end()) << corner.x << "," << corner.y;
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);

    // Press and release on the same snapped point keeps just that point;
    // clicking a listed point closes the face.
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    for (const Geom::Vec3& p : {Geom::Vec3{3, 3, 0}, {5, 3, 0}, {5, 5, 0}}) {
        MoveTo(p);
        Button(1, true);
        Button(1, false);
    }
    EXPECT_EQ(map->faceBuildPoints.Count(), 3);
    MoveTo({5, 3, 0}); // not the first point: any listed point closes it
    Button(1, true);
    Button(1, false);
    ASSERT_EQ(map->Brush(0).polys.Count(), 3);
    EXPECT_EQ(map->Poly(0, 2).verts.Count(), 3);
}

TEST_F(MapView3DEditTest, RectangleSelectionTakesTheVerticesInsideAndAnEmptyOneNothing)
{
    int32_t a = AddPoly(Floor(-1, -1, 1, 1, 0));
    map->SelectPoly(0, a, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    auto marked = [&]() {
        int32_t n = 0;
        for (const EdPolyVertex& v : map->Poly(0, a).verts)
            n += (v.flags & EdPolyVertex::VertexSelected) ? 1 : 0;
        return n;
    };
    Geom::Vec2 corner = view3d->WorldToScreen({1, 1, 0});
    int32_t cx = int32_t(std::lround(corner.x)), cy = int32_t(std::lround(corner.y));
    struct Case { int32_t dx0, dy0, dx1, dy1; int32_t expected; };
    // An empty rectangle (a click without moving, a line) selects nothing,
    // not every vertex through the depth.
    for (const Case& c : {Case{-5, -5, 5, 5, 1}, {0, 0, 0, 0, 0}, {-5, 0, 5, 0, 0}, {0, -5, 0, 5, 0}}) {
        map->ClearVertexSelection();
        gui->HandleInput(MousePosition(cx + c.dx0, cy + c.dy0));
        gui->HandleInput(KeyEvent(66, true));
        gui->HandleInput(KeyEvent(66, false));
        ASSERT_EQ(view3d->boxSelectState, 1);
        gui->HandleInput(MousePosition(cx + c.dx1, cy + c.dy1));
        Button(1, true);
        Button(1, false);
        EXPECT_EQ(view3d->boxSelectState, 0);
        EXPECT_EQ(marked(), c.expected) << c.dx0 << "," << c.dy0 << " " << c.dx1 << "," << c.dy1;
    }
}

TEST_F(MapView3DEditTest, VertexPickNeedsTheMouseInTheSevenPixelSquare)
{
    int32_t a = AddPoly(Floor(-1, -1, 1, 1, 0));
    map->SelectPoly(0, a, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    // Close enough that the square's corner lies within 0.125 of the vertex
    // (a pixel is about 0.018 units there).
    view3d->SetCamera({-1.5f, 1, 2.5f}, {0, 0, 0});
    view3d->LookAt({1, 1, 0});
    view3d->UpdateCamera();
    Geom::Vec2 corner = view3d->WorldToScreen({1, 1, 0});
    int32_t cx = int32_t(std::lround(corner.x)), cy = int32_t(std::lround(corner.y));
    struct Case { int32_t dx, dy; bool picked; };
    for (const Case& c : {Case{0, 0, true}, {3, -3, true}, {-3, 3, true}, {4, 0, false}, {0, -4, false}}) {
        map->ClearVertexSelection();
        gui->HandleInput(MousePosition(cx + c.dx, cy + c.dy));
        Button(1, true);
        Button(1, false);
        bool picked = false;
        for (const EdPolyVertex& v : map->Poly(0, a).verts)
            picked = picked || ((v.flags & EdPolyVertex::VertexSelected) && v.pos == Geom::Vec3{1, 1, 0});
        EXPECT_EQ(picked, c.picked) << c.dx << "," << c.dy;
    }
}

TEST_F(MapView3DEditTest, PolyPickSelectsAndLogsTheTwoLines)
{
    int32_t a = AddPoly(Floor(-2, -2, 2, 2, 0));
    int32_t b = AddPoly(Floor(-2, 4, 2, 8, 0));
    MoveTo({0, 0, 0});
    s_log.clear();
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, a}));
    ASSERT_GE(s_log.size(), 2u);
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // After the log's time stamp.
    EXPECT_TRUE(endsWith(s_log[s_log.size() - 2], " picked_grpidx = 2 brush:0 verts: 4 plane: 0 0 1 -0 surf: 16\n"))
        << s_log[s_log.size() - 2];
    EXPECT_TRUE(endsWith(s_log.back(), " link: brush=-1 poly=-1 linked brush polys=0\n")) << s_log.back();
    // A plain click elsewhere replaces the selection; Control adds.
    MoveTo({0, 6, 0});
    Button(1, true);
    Button(1, false);
    EXPECT_FALSE(map->selection.Contains(PolyKey{0, a}));
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, b}));
    app->OnKey(kControlKey, true);
    MoveTo({0, 0, 0});
    Button(1, true);
    Button(1, false);
    app->OnKey(kControlKey, false);
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, a}));
    EXPECT_TRUE(map->selection.Contains(PolyKey{0, b}));
}

TEST_F(MapView3DEditTest, ModifiedRightClicksPickTheContextPointOrNavigate)
{
    AddPoly(Floor(-8, -8, 8, 8, 0));
    // Control: the actor menu at the hit with its normal.
    MoveTo({1, 2, 0});
    app->OnKey(kControlKey, true);
    Button(2, true);
    app->OnKey(kControlKey, false);
    Button(2, false);
    EXPECT_NEAR(view3d->contextPoint.x, 1.0f, 0.05f);
    EXPECT_NEAR(view3d->contextPoint.y, 2.0f, 0.05f);
    EXPECT_NEAR(view3d->contextPoint.z, 0.0f, 1e-4f);
    EXPECT_EQ(view3d->contextNormal, (Geom::Vec3{0, 0, 1}));
    EXPECT_FALSE(view3d->HasCapture());
    gui->CloseMenus();

    // Alt: a decal at the hit, material and angles drawn at random.
    EdDecalSettings& decal = map->settings.decal;
    decal.className = String::StringFromCStr(Engine::Actor::kClassName);
    decal.heightOffset = 0.5f;
    decal.yawRange = 30.0f;
    decal.pitchRange = 0.0f;
    decal.rollRange = 10.0f;
    decal.scaleMin = 2.0f;
    decal.scaleMax = 3.0f;
    decal.materials.Add(String::StringFromCStr("decals/a"));
    decal.materials.Add(String::StringFromCStr("decals/b"));
    int32_t actors = map->mapContainer->children.Count();
    app->OnKey(kAltKey, true);
    Button(2, true);
    app->OnKey(kAltKey, false);
    Button(2, false);
    ASSERT_EQ(map->mapContainer->children.Count(), actors + 1);
    auto* placed = static_cast<Engine::Actor*>(map->mapContainer->children.Last().Get());
    EXPECT_NEAR(placed->origin.z, 0.5f, 1e-4f);
    std::string model = placed->renderInfo->modelName.CStr();
    EXPECT_TRUE(model == "decals/a" || model == "decals/b") << model;
    EXPECT_LT(std::fabs(placed->angles.x), 30.0f);
    EXPECT_EQ(placed->angles.y, 0.0f);
    EXPECT_LT(std::fabs(placed->angles.z), 10.0f);
    EXPECT_GE(placed->scale, 2.0f);
    EXPECT_LT(placed->scale, 3.0f);

    // A class that cannot be made logs the error and adds nothing.
    decal.className = String::StringFromCStr("NoSuchDecalClass");
    s_log.clear();
    app->OnKey(kAltKey, true);
    Button(2, true);
    app->OnKey(kAltKey, false);
    Button(2, false);
    EXPECT_EQ(map->mapContainer->children.Count(), actors + 1);
    EXPECT_EQ(CountLogged("failed to spawn object of type NoSuchDecalClass"), 1);

    // Control with Shift is not exactly Control: the press navigates.
    app->OnKey(kControlKey, true);
    app->OnKey(kShiftKey, true);
    Button(2, true);
    Button(2, false);
    app->OnKey(kShiftKey, false);
    app->OnKey(kControlKey, false);
    EXPECT_TRUE(view3d->HasCapture());
    ASSERT_FALSE(cursorShown.empty());
    EXPECT_FALSE(cursorShown.back());
}

TEST_F(MapView3DEditTest, AltClickCopiesTheMaterialOfTheClickedPoly)
{
    int32_t a = AddPoly(Floor(-2, -2, 2, 2, 0));
    EdPoly source = Floor(-2, 4, 2, 8, 0);
    source.materialIndex = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    int32_t b = AddPoly(source);
    map->SelectPoly(0, a, false);
    MoveTo({0, 6, 0});
    app->OnKey(kAltKey, true);
    Button(1, true);
    app->OnKey(kAltKey, false);
    Button(1, false);
    EXPECT_EQ(map->Poly(0, a).materialIndex, map->Poly(0, b).materialIndex);
    EXPECT_EQ(UndoName(), "Copy material");
}

TEST_F(MapView3DEditTest, MarkersAreFiveByFiveSquaresAtTheProjectedPoints)
{
    int32_t a = AddPoly(Floor(-1, -1, 1, 1, 0));
    map->SelectPoly(0, a, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    map->Poly(0, a).verts[0].flags |= EdPolyVertex::VertexSelected;
    map->faceBuildPoints.Add(Geom::Vec3{0, 0, 0});
    map->faceBuildPoints.Add(Geom::Vec3{-100, 0, 0}); // behind the camera: skipped
    view3d->rect.x = 10;
    view3d->rect.y = 20;
    guiBuffer->BeginFrame(false);
    device.draws.clear();
    view3d->DrawEditMarkers(guiBuffer.Get());
    guiBuffer->EndFrame(false);
    // Every quad of the draws: top-left corner, size, colour.
    struct Quad { float x, y, w, h; uint32_t color; };
    std::vector<Quad> quads;
    for (const ReplayedDraw& d : device.draws)
        for (size_t k = 0; k + 6 <= d.vertices.size(); k += 6)
            quads.push_back({d.vertices[k].x, d.vertices[k].y, d.vertices[k + 2].x - d.vertices[k].x,
                             d.vertices[k + 2].y - d.vertices[k].y, d.vertices[k].color});
    auto expectMarker = [&](const Geom::Vec3& p, uint32_t color) {
        Geom::Vec2 s = view3d->WorldToScreen(p);
        float x = float(10 + std::lround(s.x) - 2), y = float(20 + std::lround(s.y) - 2);
        int32_t found = 0;
        for (const Quad& q : quads)
            found += (q.x == x && q.y == y && q.w == 5 && q.h == 5 && q.color == color) ? 1 : 0;
        EXPECT_EQ(found, 1) << p.x << "," << p.y << " colour " << std::hex << color;
    };
    expectMarker({0, 0, 0}, 0xff1010ffu);
    const EdPoly& poly = map->Poly(0, a);
    for (const EdPolyVertex& v : poly.verts)
        expectMarker(v.pos, (v.flags & EdPolyVertex::VertexSelected) ? Rgba(0, 0, 0, 255) : Rgba(0, 255, 0, 128));
    EXPECT_EQ(quads.size(), 1u + size_t(poly.verts.Count()));

    // Paint-mode colours of a vertex under the brush.
    EdPolyVertex v = poly.verts[1];
    v.weightG = 0x4000; // high byte 64
    v.flags = 0x8;      // bit 3
    struct Case { int32_t mode, channel; uint32_t color; };
    for (const Case& c : {Case{5, 1, Rgba(191, 0, 64, 255)}, {6, 0, Rgba(255, 0, 0, 255)}, {8, 0, Rgba(0, 0, 255, 255)},
                          {7, 0, Rgba(255, 0, 0, 255)}, {0, 0, Rgba(0, 255, 0, 128)}}) {
        map->settings.paintMode = c.mode;
        map->settings.paintChannel = c.channel;
        EXPECT_EQ(view3d->VertexMarkerColor(v, true), c.color) << c.mode;
    }
}

TEST_F(MapView3DEditTest, ActorModelsAreHitTriangleByTriangleAsPlaced)
{
    Engine::ModelCache models;
    RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
    def->name = String::StringFromCStr("crate");
    def->verticalOffset = 0.5f;
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    // A unit quad in the plane z = 0 from (0, 0) to (1, 1).
    for (const Geom::Vec3& p : {Geom::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) {
        Engine::ModelVertex v = {};
        v.position = p;
        model->vertices.Add(v);
    }
    model->triangles.Add(Engine::ModelTriangle{{0, 1, 2}, 0});
    model->triangles.Add(Engine::ModelTriangle{{0, 2, 3}, 0});
    model->triangles.Add(Engine::ModelTriangle{{0, 2, 99}, 0}); // a damaged index is skipped
    model->flags = 0;
    model->transform = Geom::Mat4::Identity;
    model->bounds.AddPoint({0, 0, 0});
    model->bounds.AddPoint({1, 1, 0});
    def->model = model;
    models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
    RefPtr<MapView3D> picker(new MapView3D(nullptr, &models));
    picker->SetMap(map.Get());

    auto* actor = static_cast<Engine::Actor*>(AddActor(Engine::Actor::kClassName, {10, 0, 1}));
    ASSERT_NE(actor, nullptr);
    ASSERT_TRUE(actor->renderInfo);
    actor->renderInfo->modelName = def->name;
    struct Case { float scale, yaw; uint32_t flags; Geom::Vec3 from; float distance; };
    // Straight down from z 11; the model's floor lies at 1 + scale x 0.5.
    const Case cases[] = {
        {2, 0, 0, {11, 1, 11}, 9.0f},     // inside the scaled quad (0..2)
        {2, 0, 0, {12.5f, 1, 11}, -1},    // beyond it
        {2, 90, 0, {9, 1, 11}, 9.0f},     // turned: the quad spans x -2..0
        {2, 90, 0, {11, 1, 11}, -1},
        {2, 0, 0x4, {11, 1, 11}, -1},     // not pickable
        {0, 0, 0, {10, 0, 11}, -1},       // no size
        {1, 0, 0, {10.5f, 0.5f, 11}, 9.5f},
    };
    for (const Case& c : cases) {
        actor->scale = c.scale;
        actor->angles = {c.yaw, 0, 0};
        model->flags = c.flags;
        float d = picker->RayHitActorModel(Geom::Ray3{c.from, {0, 0, -1}}, actor);
        if (c.distance < 0)
            EXPECT_EQ(d, MapView::kNoHit) << c.from.x << " yaw " << c.yaw;
        else
            EXPECT_NEAR(d, c.distance, 1e-4f) << c.from.x << " yaw " << c.yaw;
    }
    actor->renderInfo->modelName = String::StringFromCStr("no such model");
    EXPECT_EQ(picker->RayHitActorModel(Geom::Ray3{{11, 1, 11}, {0, 0, -1}}, actor), MapView::kNoHit);
}

TEST_F(MapView3DEditTest, PaintStrokeIsOneUndoStepAndARightPressDropsIt)
{
    int32_t a = AddPoly(Floor(-2, -2, 2, 2, 0));
    map->SelectPoly(0, a, false);
    map->settings.SetEditMode(EdMapSettings::ModeEditVertices);
    map->settings.vertexPaintEnabled = true;
    for (EdPolyVertex& v : map->Poly(0, a).verts)
        v.flags |= EdPolyVertex::VertexSelected;
    MoveTo({0, 0, 0});
    Button(1, true);
    EXPECT_EQ(view3d->paintState, 0);
    EXPECT_TRUE(view3d->HasCapture());
    MoveTo({0.5f, 0.5f, 0});
    Button(1, false);
    EXPECT_EQ(view3d->paintState, -1);
    EXPECT_EQ(UndoName(), "Vertex paint");
    EXPECT_FALSE(view3d->HasCapture());

    // Control starts the alternate stroke; a right press cancels it.
    app->OnKey(kControlKey, true);
    Button(1, true);
    app->OnKey(kControlKey, false);
    EXPECT_EQ(view3d->paintState, 1);
    Button(2, true);
    Button(2, false);
    EXPECT_EQ(view3d->paintState, -1);
    EXPECT_FALSE(map->HasPendingEdits());
    EXPECT_FALSE(view3d->HasCapture());
}

TEST_F(MapView3DEditTest, SkinnedModelsAreHitWhereTheirBonesPlaceThem)
{
    Engine::ModelCache models;
    RefPtr<Engine::ModelDef> def(new Engine::ModelDef());
    def->name = String::StringFromCStr("arm");
    RefPtr<Engine::ModelFile> model(new Engine::ModelFile());
    // The unit quad at z 0, every vertex wholly on bone 1.
    for (const Geom::Vec3& p : {Geom::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) {
        Engine::ModelVertex v = {};
        v.position = p;
        v.weights[0] = 255;
        v.bones[0] = 1;
        model->vertices.Add(v);
    }
    model->triangles.Add(Engine::ModelTriangle{{0, 1, 2}, 0});
    model->triangles.Add(Engine::ModelTriangle{{0, 2, 3}, 0});
    model->bounds.AddPoint({-4, -4, -4});
    model->bounds.AddPoint({4, 4, 4});
    // Bone 0 at (1, 0, 0); bone 1 its child, 3 up from it; both bound at the
    // origin, so the rest pose moves the skin by bone 1's place.
    for (int32_t b = 0; b < 2; b++) {
        Engine::ModelBone bone = {};
        bone.parent = int16_t(b - 1);
        bone.name = -1;
        bone.rotation = Geom::Quat{0, 0, 0, 1};
        bone.translation = b == 0 ? Geom::Vec3{1, 0, 0} : Geom::Vec3{0, 0, 3};
        bone.scale = 1;
        bone.inverseBind = Geom::Mat4::Identity;
        model->bones.Add(bone);
    }
    model->RebuildLookups();
    model->transform = Geom::Mat4::Identity;
    def->model = model;
    models.defs.ValueAt(models.defs.FindOrAdd(def->name)) = def;
    RefPtr<MapView3D> picker(new MapView3D(nullptr, &models));
    picker->SetMap(map.Get());
    auto* actor = static_cast<Engine::Actor*>(AddActor(Engine::Actor::kClassName, {10, 0, 1}));
    ASSERT_NE(actor, nullptr);
    actor->renderInfo->modelName = def->name;

    struct Case { float scale; Geom::Vec3 from; float distance; };
    // Straight down from z 20: the skinned quad spans x 11..12 (10 + scale
    // x 1 .. 2) at z 1 + scale x 3.
    const Case cases[] = {
        {1, {11.5f, 0.5f, 20}, 16},
        {1, {10.5f, 0.5f, 20}, -1}, // where the unskinned quad would be
        {2, {13.5f, 1.5f, 20}, 13},
        {2, {11.5f, 0.5f, 20}, -1},
    };
    for (const Case& c : cases) {
        actor->scale = c.scale;
        float d = picker->RayHitActorModel(Geom::Ray3{c.from, {0, 0, -1}}, actor);
        if (c.distance < 0)
            EXPECT_EQ(d, MapView::kNoHit) << c.from.x << " scale " << c.scale;
        else
            EXPECT_NEAR(d, c.distance, 1e-4f) << c.from.x << " scale " << c.scale;
    }
    // A weight naming a bone the skeleton lacks adds nothing: with all of
    // its weight there vertex 2 falls to the actor's origin (10, 0, 1), so
    // the far corner is no longer covered and triangle 0, 2, 3 slopes from
    // there up to x 11 (z = 1 + 3 (x - 10)).
    actor->scale = 1;
    model->vertices[2].bones[0] = 9;
    EXPECT_EQ(picker->RayHitActorModel(Geom::Ray3{{11.9f, 0.8f, 20}, {0, 0, -1}}, actor), MapView::kNoHit);
    EXPECT_NEAR(picker->RayHitActorModel(Geom::Ray3{{10.8f, 0.1f, 20}, {0, 0, -1}}, actor), 16.6f, 1e-3f);
}

TEST_F(MapView3DEditTest, DragAlongTheViewRayMovesNothing)
{
    int32_t a = AddPoly(Floor(-1, -1, 1, 1, 0));
    map->SelectPoly(0, a, false);
    std::vector<Geom::Vec3> before = Positions(map->Poly(0, a));
    MoveTo({0, 0.5f, 0});
    ASSERT_EQ(view3d->hoveredAxis, 2);
    Button(1, true);
    ASSERT_EQ(view3d->dragAxes, 2);
    // A ray running along the dragged axis lies in every plane through it:
    // there is no point to drag to.
    view3d->DragStep(Geom::Ray3{view3d->dragCentre - Geom::Vec3{0, 5, 0}, {0, 1, 0}});
    EXPECT_EQ(Positions(map->Poly(0, a)), before);
    // The drag goes on from the mouse as before.
    MoveTo({0, 1.6f, 0});
    EXPECT_EQ(Positions(map->Poly(0, a))[0], (before[0] + Geom::Vec3{0, 1, 0}));
    Button(1, false);
    EXPECT_EQ(UndoName(), "Move selection");
}

TEST_F(MapView3DEditTest, ARectangleBeingDraggedIsOutlinedAndClosed)
{
    AddPoly(Floor(-8, -8, 8, 8, 0));
    map->settings.SetEditMode(EdMapSettings::ModeCreateFaces);
    MoveTo({0, 0, 0});
    Button(1, true);
    ASSERT_TRUE(view3d->faceDrag);
    MoveTo({2, 1, 0});
    std::vector<EditorVertex> strip;
    for (const ReplayedDraw& d : Render3D())
        for (const EditorVertex& v : d.vertices)
            if (v.color == 0xff1010ffu || v.color == 0xc01010ffu)
                strip.push_back(v);
    // A line strip is replayed as segments: corner 0-1, 1-2, 2-3, then the
    // closing segment back to corner 0 in the closing colour.
    const Geom::Vec3 corners[5] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    ASSERT_EQ(strip.size(), 8u);
    for (size_t k = 0; k < 4; k++) {
        const EditorVertex& a = strip[2 * k];
        const EditorVertex& b = strip[2 * k + 1];
        std::set<std::pair<float, float>> drawn{{a.x, a.y}, {b.x, b.y}};
        bool matched = false;
        for (size_t i = 0; i < 4; i++)
            matched |= drawn == std::set<std::pair<float, float>>{{corners[i].x, corners[i].y},
                                                                  {corners[i + 1].x, corners[i + 1].y}};
        EXPECT_TRUE(matched) << k;
    }
    EXPECT_EQ(strip[7].color, 0xc01010ffu);
    Button(1, false);
}

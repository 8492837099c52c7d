// The orthographic map view without OpenGL: its scene replayed onto a
// device that decodes every draw, its camera under wheel and drag input,
// and the camera records it keeps in the maps.
#include "engine/map/NativeClassRegistration.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Zembra2/views/MapViewHarness.h"

#include <cmath>
#include <set>

namespace {

// Opaque grey: the same value in all three colour channels, with full alpha.
uint32_t Grey(uint32_t g) { return Rgba(g, g, g, 255); }

// The grid lines of a top view: opaque full-length lines across the world
// square (the world frame's edges are translucent).
std::vector<Segment> VerticalGridLines(const std::vector<Segment>& segments)
{
    // The float comparisons are exact, so a line counts only if it runs from y 10000 down to y
    // -10000 in that direction. The top byte of the colour is its alpha: grid lines have 255,
    // while the frame's edges have 63 and drop out.
    std::vector<Segment> out;
    for (const Segment& s : segments)
        if (s.a.x == s.b.x && s.a.y == 10000.0f && s.b.y == -10000.0f && (s.color >> 24) == 255)
            out.push_back(s);
    return out;
}

// The decal class the game's scripts declare: where it projects.
class StandInDecal : public Engine::Actor {
public:
    // The decal test asks AddActorAtContextPoint for this same name, so the two have to change
    // together.
    static constexpr const char* kClassName = "Decal";
    // This default is the value the zero-normal case of the decal test expects to find untouched.
    Geom::Vec3 decalDirection = {0, 1, 0};
};

// Passed by address as a template argument to both registration calls, which is why it has static
// storage and is not a local of the test.
ClassInfo* s_decalClass = nullptr;

// Publishes the direction as a property under the name "decalDirection", so that code without
// access to this C++ type can find it by name.
void DescribeDecal(StandInDecal* d, ClassInfo* c) { AddProperty(c, d, &d->decalDirection, "decalDirection", PropEditable); }

} // namespace

TEST_F(MapViewHarness, GridSpacingStaysAtLeastFourPixelsAndMajorsFallOnEveryEighthLine)
{
    struct Case { float wheel; float expectedSpacing; };
    // Grid 0.5: 16 pixels at the default zoom; zoomed out the spacing doubles
    // while it would fall below 4 pixels.
    for (const Case& c : {Case{0, 0.5f}, {-5, 0.5f}, {-8, 1.0f}, {-12, 2.0f}, {3, 0.5f}}) {
        // Every case starts from the default zoom; without the reset the wheel steps would add up
        // from case to case.
        view->ResetView();
        view->OnMouseWheel(c.wheel);
        std::vector<Segment> lines = VerticalGridLines(Segments(Render()));
        ASSERT_GE(lines.size(), 2u) << c.wheel;
        // The set sorts the positions and merges equal ones, so n entries without a gap span
        // exactly n - 1 spacings. One missing line would make the span longer than the count
        // allows.
        std::set<float> xs;
        for (const Segment& s : lines) {
            xs.insert(s.a.x);
            float step = s.a.x / c.expectedSpacing;
            // The spacings are powers of two, so the division is exact and the result can be
            // compared without a tolerance.
            ASSERT_EQ(step, std::round(step)) << c.wheel << " x=" << s.a.x;
            int64_t index = int64_t(step);
            // Zero is tested first because it is a multiple of 8 too, yet the line through the
            // origin has its own darker grey. Negative lines work the same way, as -8 % 8 is 0.
            uint32_t expected = index == 0 ? Grey(120) : index % 8 == 0 ? Grey(160) : Grey(192);
            EXPECT_EQ(s.color, expected) << c.wheel << " x=" << s.a.x;
        }
        // Consecutive lines, spanning the visible box.
        EXPECT_EQ(*xs.rbegin() - *xs.begin(), float(xs.size() - 1) * c.expectedSpacing) << c.wheel;
        EXPECT_LE(*xs.begin(), view->camera.visibleBox.minv.x) << c.wheel;
        EXPECT_GE(*xs.rbegin(), view->camera.visibleBox.maxv.x) << c.wheel;
        // The zoom is in world units per pixel, so the quotient is the gap in pixels: 0.5 / (1/32)
        // = 16 at the default.
        EXPECT_GE(c.expectedSpacing / view->camera.zoom, 4.0f) << c.wheel;
    }
}

TEST_F(MapViewHarness, MajorGridOffsetShiftsTheMajorLines)
{
    map->settings.majorGridOffset = {-1, 0, 0};
    for (const Segment& s : VerticalGridLines(Segments(Render()))) {
        // The default grid of 0.5 turns a position back into its line number; rounding keeps
        // negative lines right, where a cast would cut towards zero.
        int64_t index = std::llround(s.a.x / 0.5f);
        // The line through the origin keeps its own colour whatever the offset, so the major and
        // minor rule does not apply to it.
        if (index == 0)
            continue;
        // floor(c/g) + offset is a multiple of 8: index 1, 9, -7 ...
        bool major = ((index - 1) % 8) == 0;
        EXPECT_EQ(s.color, major ? Grey(160) : Grey(192)) << s.a.x;
    }
}

TEST_F(MapViewHarness, LinesBeyondTheWorldLimitAreNeverDrawn)
{
    // At the default zoom the 400 pixel view is 12.5 units wide, so from this centre it reaches to
    // about x = 10005. That puts the limit of 10000 inside the picture.
    view->camera.centre = {9999.0f, 0.0f, 0.0f};
    view->UpdateView();
    for (const Segment& s : VerticalGridLines(Segments(Render())))
        EXPECT_LE(std::fabs(s.a.x), 10000.0f);
}

TEST_F(MapViewHarness, DamagedGridSizeDrawsNoGridAndLeavesSnappingAlone)
{
    // Zero, negative, not-a-number and infinite sizes have no usable line spacing. Each must still
    // let the render finish, which the cleared request shows.
    for (float grid : {0.0f, -0.5f, std::nanf(""), INFINITY}) {
        map->gridSize = grid;
        EXPECT_TRUE(VerticalGridLines(Segments(Render())).empty()) << grid;
        EXPECT_FALSE(view->renderRequested) << grid;
    }
    // Placing an actor on the surface still works and keeps its coordinates.
    map->gridSize = 0.0f;
    view->contextPoint = {1.3f, 2.7f, 0.01f};
    view->contextNormal = {0, 0, 1};
    Core::Object* actor = view->AddActorAtContextPoint(Name::FromCStr(Engine::Actor::kClassName), true, {0, 0, 0});
    ASSERT_NE(actor, nullptr);
    Geom::Vec3 origin = static_cast<Engine::Actor*>(actor)->origin;
    EXPECT_FLOAT_EQ(origin.x, 1.3f);
    // The lift off the surface does not depend on the grid: 0.01 + 0.25 along the normal gives
    // 0.26. With no grid to snap to, that value and x = 1.3 stay as they are.
    EXPECT_FLOAT_EQ(origin.z, 0.26f);
}

TEST_F(MapViewHarness, PlacingOnASurfaceLiftsAndSnapsToTheGrid)
{
    map->gridSize = 0.5f;
    // No coordinate is on the grid, so each one shows the rounding: 1.3 / 0.5 = 2.6 goes to 3
    // steps, 2.7 / 0.5 = 5.4 to 5 steps. The lift must come before the snap: 0.26 rounds up to
    // 0.5, whereas the bare 0.01 would fall back to 0.
    view->contextPoint = {1.3f, 2.7f, 0.01f};
    view->contextNormal = {0, 0, 1};
    Core::Object* actor = view->AddActorAtContextPoint(Name::FromCStr(Engine::Actor::kClassName), true, {0, 0, 0});
    ASSERT_NE(actor, nullptr);
    Geom::Vec3 origin = static_cast<Engine::Actor*>(actor)->origin;
    // Lifted by 0.25 to z 0.26, then snapped: (1.5, 2.5, 0.5).
    EXPECT_EQ(origin.x, 1.5f);
    EXPECT_EQ(origin.y, 2.5f);
    EXPECT_EQ(origin.z, 0.5f);
}

TEST_F(MapViewHarness, WorldFrameColourFollowsTheMapsSolidity)
{
    Core::Object* info = map->FindMapInfo();
    ASSERT_NE(info, nullptr);
    struct Case { int64_t init; uint32_t color; };
    for (const Case& c : {Case{0, Rgba(205, 46, 46, 63)}, {1, Rgba(1, 89, 226, 63)}}) {
        // The value changes between two renders of the same view, so the colour has to follow the
        // current property and not one remembered from the first render.
        MapActors::SetInt(info, "csgWorldInit", c.init);
        int32_t frameSegments = 0;
        for (const Segment& s : Segments(Render())) {
            // Both ends must be corners of the world square, in either drawing direction. A grid
            // line near the origin has one coordinate inside the view, such as x = 3, and fails
            // the test.
            bool onFrame = std::fabs(s.a.x) == 10000.0f && std::fabs(s.a.y) == 10000.0f &&
                           std::fabs(s.b.x) == 10000.0f && std::fabs(s.b.y) == 10000.0f;
            if (!onFrame)
                continue;
            frameSegments++;
            EXPECT_EQ(s.color, c.color) << c.init;
        }
        EXPECT_EQ(frameSegments, 4) << c.init;
    }
}

TEST_F(MapViewHarness, BrushesDrawInTheirColoursAndTheWorldBrushNever)
{
    // Brushes 1 and 3 must exist before polys can be added to them below.
    AddBrushesUpTo(3);
    AddSquares(0, 2, 2.0f); // loose polys
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(1, MakeSquare(-3, -3, 0, 1), false); // the CSG world output
    map->AddPoly(3, MakeSquare(-3, 1, 0, 1), false);  // a CSG brush
    map->EndUndoGroup();
    map->Brush(3).flags |= EdBrush::CsgBrush;
    std::vector<Segment> segments = Segments(Render());
    int32_t plain = 0, csg = 0;
    for (const Segment& s : segments) {
        // Matches by position instead of colour, so the world brush's square is caught whatever
        // colour it might be drawn in. The CSG brush's square starts at y = 1 and stays outside
        // this range.
        if (s.a.x >= -3.0f && s.a.x <= -2.0f && s.a.y >= -3.0f && s.a.y <= -2.0f)
            ADD_FAILURE() << "the world brush was drawn";
        if (s.color == Rgba(104, 104, 168, 255))
            plain++;
        // CSG none, dimmed: 32, 160, 160 scaled by 224/256, alpha 255*224/256 + 32.
        if (s.color == Rgba(28, 140, 140, 255))
            csg++;
    }
    // Two loose squares with four edges each; the CSG brush adds one square, thus four edges in
    // its own colour.
    EXPECT_EQ(plain, 8);
    EXPECT_EQ(csg, 4);
    // The two loose squares and the CSG brush's one. The world brush's square is not counted.
    EXPECT_EQ(view->visiblePolyCount, 3);
    // Selected polys draw again, with their normal, and do not count as visible.
    map->SelectPoly(0, 0, false);
    Render();
    EXPECT_EQ(view->visiblePolyCount, 3);
    std::string status = view->FormatStatusLine().CStr();
    EXPECT_NE(status.find("(1 polys; 3 vis; )"), std::string::npos) << status;
    EXPECT_NE(status.find("sel=1.00m x 1.00m"), std::string::npos) << status;
}

TEST_F(MapViewHarness, EveryVertexLiesOnTheViewPlane)
{
    AddSquares(0, 1, 1.0f);
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    // At height 5 this square is off the top view's plane, so the check below fails there unless
    // the depth is flattened.
    map->AddPoly(0, MakeSquare(0, 0, 5, 1), false);
    map->EndUndoGroup();
    for (int32_t type : {1, 2, 3}) {
        MapView2D* v = MakeView(type);
        MapViewAxes axes = v->Axes();
        // Reads x, y and z as an array of three floats. The depth axis is z in the top view, y in
        // the side view and x in the front view.
        for (const ReplayedDraw& d : Render(v))
            for (const EditorVertex& vertex : d.vertices)
                EXPECT_EQ((&vertex.x)[axes.d], 0.0f) << type;
    }
}

TEST_F(MapViewHarness, WheelZoomsAboutTheCentreWithinLimits)
{
    // The reciprocal of the zoom is pixels per world unit. Steps multiply: one up gives 32 x 1.2 =
    // 38.4, and two down from there give 38.4 / 1.44 = 26.67.
    EXPECT_FLOAT_EQ(1.0f / view->camera.zoom, 32.0f);
    view->OnMouseWheel(1);
    EXPECT_FLOAT_EQ(1.0f / view->camera.zoom, 38.4f);
    view->OnMouseWheel(-2);
    EXPECT_NEAR(1.0f / view->camera.zoom, 26.6667f, 1e-3f);
    EXPECT_EQ(view->camera.centre.x, 0.0f);
    // 1.2^500 is about 4e39, more than a float can hold, so the result must be brought back to the
    // limit and the visible box must remain finite.
    view->OnMouseWheel(500);
    EXPECT_EQ(view->camera.zoom, MapView2D::kMinZoom);
    view->OnMouseWheel(-500);
    EXPECT_EQ(view->camera.zoom, MapView2D::kMaxZoom);
    EXPECT_TRUE(std::isfinite(view->camera.visibleBox.maxv.x));
}

TEST_F(MapViewHarness, RightDragPansTheWorldWithTheMouse)
{
    // h and v are the world axes shown across and up the screen: x and y in the top view, x and z
    // in the side view, y and z in the front view.
    struct Case { int32_t type; int32_t h, v; };
    for (const Case& c : {Case{1, 0, 1}, {2, 0, 2}, {3, 1, 2}}) {
        MapView2D* v = MakeView(c.type);
        gui->HandleInput(MousePosition(200, 150));
        v->OnMouseButton(2, true);
        gui->HandleInput(MousePosition(210, 145));
        v->OnMouseMove(210, 145);
        v->OnMouseButton(2, false);
        // The world follows the mouse, so the centre goes the other way. Ten pixels right is 10 /
        // 32 = 0.3125 units off the horizontal axis; five pixels up, where screen y shrinks, is 5
        // / 32 = 0.15625 off the vertical one.
        EXPECT_FLOAT_EQ((&v->camera.centre.x)[c.h], -0.3125f) << c.type;
        EXPECT_FLOAT_EQ((&v->camera.centre.x)[c.v], -0.15625f) << c.type;
        // Panning marks the view as changed, and the next OnUpdate turns that mark into a render
        // request.
        EXPECT_TRUE(v->viewChanged);
        v->OnUpdate(0.016f);
        EXPECT_TRUE(v->renderRequested);
        v->RemoveChild(v);
    }
}

TEST_F(MapViewHarness, EachMapKeepsTheCameraItLastHad)
{
    RefPtr<EdMap> second(new EdMap(nullptr, nullptr));
    view->camera.centre = {5, 6, 0};
    view->OnMouseWheel(2);
    view->OnUpdate(0.016f); // mirrored into the first map
    float firstZoom = view->camera.zoom;

    view->SetMap(second.Get());
    view->RestoreCamera();
    // Nothing has been stored in the second map yet, so its record gives the origin and the
    // default zoom, not the first map's camera.
    EXPECT_EQ(view->camera.centre.x, 0.0f);
    EXPECT_EQ(view->camera.zoom, MapView2D::kDefaultZoom);
    view->camera.centre = {-7, 1, 0};
    // Stores the camera in the second map before the switch back; the last check reads it from
    // there.
    view->OnUpdate(0.016f);

    view->SetMap(map.Get());
    view->RestoreCamera();
    EXPECT_EQ(view->camera.centre.x, 5.0f);
    EXPECT_EQ(view->camera.centre.y, 6.0f);
    EXPECT_EQ(view->camera.zoom, firstZoom);
    view->SetMap(second.Get());
    view->RestoreCamera();
    EXPECT_EQ(view->camera.centre.x, -7.0f);
}

TEST_F(MapViewHarness, CameraRecordsAreKeptByViewIndex)
{
    // View types 1 Top, 2 Side, 3 Front keep records 1, 3 and 2.
    struct Case { int32_t type; int32_t index; };
    for (const Case& c : {Case{1, 1}, {2, 3}, {3, 2}}) {
        MapView2D* v = MakeView(c.type);
        v->camera.centre = {float(c.type), 0, 0};
        v->OnUpdate(0.016f);
        EXPECT_EQ(map->settings.viewStates[c.index].centre.x, float(c.type)) << c.type;
        // Now the other direction: the record is overwritten with a value on another axis, so
        // RestoreCamera cannot pass by leaving the old camera in place.
        map->settings.viewStates[c.index].centre = {0, 0, float(10 * c.type)};
        v->RestoreCamera();
        EXPECT_EQ(v->camera.centre.z, float(10 * c.type)) << c.type;
        v->RemoveChild(v);
    }
}

TEST_F(MapViewHarness, ResizesRebuildTheFrameBufferOnceAfterTheDelay)
{
    // Empties the call log, so frame buffers created during set-up are not counted.
    device.Take();
    for (int32_t k = 1; k <= 5; k++) {
        view->SetSize(400 + k, 300);
        view->OnUpdate(0.02f);
    }
    auto rebuilds = [&] {
        int32_t n = 0;
        // Take also clears the log, so each count covers only the calls since the previous one.
        for (const std::string& call : device.Take())
            n += call == "CreateFrameBuffer()";
        return n;
    };
    EXPECT_EQ(rebuilds(), 0);
    view->OnUpdate(0.02f); // 0.12 s since the first resize
    EXPECT_EQ(rebuilds(), 0);
    // Brings the total to 0.13 s, which is past the delay. One rebuild serves all five resizes,
    // and it uses the last width, 405.
    view->OnUpdate(0.01f);
    EXPECT_EQ(rebuilds(), 1);
    EXPECT_EQ(view->colorTexture->GetWidth(), 405);
}

TEST_F(MapViewHarness, IncompleteFrameBufferIsLoggedAndKept)
{
    device.frameBufferComplete = false;
    view->RebuildFramebuffer();
    EXPECT_EQ(CountLogged("MapView::RebuildFramebuffer => incomplete framebuffer!"), 1);
    EXPECT_NE(view->colorTexture.Get(), nullptr);
    // With no texture to be had, the rebuild must leave the pointer null, and drawing must then
    // queue nothing at all.
    device.failTextures = true;
    view->RebuildFramebuffer();
    EXPECT_EQ(view->colorTexture.Get(), nullptr);
    device.draws.clear();
    // The qualified call runs the base class's blit alone, without what MapView2D's own Draw puts
    // over it.
    view->MapView::Draw(guiBuffer.Get());
    guiBuffer->Flush(true);
    EXPECT_TRUE(device.draws.empty());
}

TEST_F(MapViewHarness, BlitCoversTheViewWithFlippedRows)
{
    view->rect.x = 10;
    view->rect.y = 20;
    guiBuffer->BeginFrame(false);
    view->MapView::Draw(guiBuffer.Get());
    // The blit is still queued here and reaches the device in EndFrame, so clearing now removes
    // only earlier draws.
    device.draws.clear();
    guiBuffer->EndFrame(false);
    ASSERT_EQ(device.draws.size(), 1u);
    const std::vector<EditorVertex>& v = device.draws[0].vertices;
    ASSERT_EQ(v.size(), 6u); // the fan's two triangles
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].y, 20.0f);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    // The corner opposite the first one: 10 + 400 and 20 + 300. Its v is 0 and the top's is 1
    // because OpenGL texture rows start at the bottom while window rows start at the top.
    EXPECT_EQ(v[2].x, 410.0f);
    EXPECT_EQ(v[2].y, 320.0f);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[2].v, 0.0f);
}

TEST_F(MapViewHarness, StatusLineNamesTheViewAndListsXyzInOrder)
{
    view->camera.centre = {1, 2, 3};
    EXPECT_STREQ(view->FormatStatusLine().CStr(),
                 "Top (xy) origin=1.00 2.00 3.00 sel=0.00m x 0.00m (0 polys; 0 vis; )");
    MapView2D* side = MakeView(2);
    side->camera.centre = {1, 2, 3};
    // The caption fills the place after the last semicolon, which was empty in the first line. The
    // side view shows x and z but still lists all three coordinates.
    map->settings.selectionCaption = String::StringFromCStr("1 Engine::Light");
    EXPECT_STREQ(side->FormatStatusLine().CStr(),
                 "Side (xz) origin=1.00 2.00 3.00 sel=0.00m x 0.00m (0 polys; 0 vis; 1 Engine::Light)");
}

TEST_F(MapViewHarness, BusyMapKeepsTheRenderRequest)
{
    map->SetBusy();
    Render();
    EXPECT_TRUE(view->renderRequested);
    map->ClearBusy();
    // No new request is made here; the one that survived the busy period is enough to get the view
    // drawn.
    view->RenderIfDirty();
    EXPECT_FALSE(view->renderRequested);
}

TEST_F(MapViewHarness, FinishPolyBuildsFromThreePointsAndReversesInTheFrontView)
{
    // Without brush mode the face is not extruded, so a finished face adds exactly one poly.
    map->settings.brushMode = false;
    map->faceBuildPoints.Add({0, 0, 0});
    map->faceBuildPoints.Add({0, 1, 0});
    // Two points make no face, but they are still used up, so the next face starts from an empty
    // list.
    view->FinishPoly(false);
    EXPECT_EQ(map->Brush(0).polys.Count(), 0);
    EXPECT_EQ(map->faceBuildPoints.Count(), 0);

    MapView2D* front = MakeView(3);
    const Geom::Vec3 points[3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}};
    for (const Geom::Vec3& p : points)
        map->faceBuildPoints.Add(p);
    front->FinishPoly(false);
    ASSERT_EQ(map->Brush(0).polys.Count(), 1);
    const EdPoly& poly = map->Brush(0).polys[0];
    ASSERT_EQ(poly.verts.Count(), 3);
    // The point placed last, (0, 1, 1), has become the first vertex; in the order of placing, z
    // would be 0 here.
    EXPECT_EQ(poly.verts[0].pos.z, 1.0f); // reversed
    EXPECT_EQ(map->settings.editMode, EdMapSettings::ModeEditFaces);
    EXPECT_EQ(map->selection.Count(), 1);
    EXPECT_EQ(map->settings.cursorPoint.z, 1.0f);
}

TEST_F(MapViewHarness, SelectedMoversShowAGhostPerKeyframe)
{
    AddBrushesUpTo(3);
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(3, MakeSquare(0, 0, 0, 1), false);
    map->EndUndoGroup();
    Engine::Mover* mover = static_cast<Engine::Mover*>(map->AddActor(Name::FromCStr("Engine::Mover"), {0, 0, 0}, false));
    ASSERT_NE(mover, nullptr);
    // Ties the brush to the mover, whose keyframes then decide where its polys appear as ghosts.
    map->Brush(3).actor = mover;
    mover->numKeyframes = 3;
    // Chosen so that the three unit squares share no x value: -5 and -4, -3 and -2, 2 and 3. The
    // set then tells which keyframes were drawn.
    const float offsets[3] = {-5, -3, 2};
    for (int32_t k = 0; k < 3; k++)
        mover->keyframes[k].origin = {offsets[k], 0, 0};
    // The x of every ghost edge's left end: a unit square at x0 gives x0, x0 + 1.
    auto ghosts = [&] {
        std::set<float> xs;
        for (const Segment& s : Segments(Render()))
            if (s.color == Rgba(32, 160, 160, 128))
                xs.insert(std::min(s.a.x, s.b.x));
        return xs;
    };
    struct Case { bool selected; int32_t shown; std::set<float> lowestX; };
    // A shown keyframe of -1 means all of them; 1 leaves only the second, at offset -3. An
    // unselected mover has no ghosts even with -1.
    for (const Case& c : {Case{true, -1, {-5, -4, -3, -2, 2, 3}}, {true, 1, {-3, -2}}, {false, -1, {}}}) {
        if (c.selected)
            mover->flags |= EdMap::kSelectedBit;
        else
            mover->flags &= ~EdMap::kSelectedBit;
        map->settings.shownMoverKeyframe = c.shown;
        EXPECT_EQ(ghosts(), c.lowestX) << c.selected << " " << c.shown;
    }
}

TEST_F(MapViewHarness, OpenBoxSelectionIsFilledAndOutlinedOverTheBlit)
{
    view->rect.x = 10;
    view->rect.y = 20;
    view->dragMode = MapView2D::DragBoxSelect;
    // The last mouse position serves as the fixed corner of the box, in the view's own
    // coordinates. The mouse is to the left of it and below, so the corners must be sorted before
    // drawing.
    view->lastMouseX = 50;
    view->lastMouseY = 40;
    gui->HandleInput(MousePosition(10 + 30, 20 + 70)); // local (30, 70)
    guiBuffer->BeginFrame(false);
    device.draws.clear();
    view->Draw(guiBuffer.Get());
    guiBuffer->EndFrame(false);
    int32_t fills = 0, outlinePixels = 0;
    for (const ReplayedDraw& d : device.draws)
        for (size_t k = 0; k + 5 < d.vertices.size() + 1; k += 6) {
            // Each rectangle arrives as two triangles, six vertices in all, and the first and
            // third of them are opposite corners.
            const EditorVertex& a = d.vertices[k];
            const EditorVertex& c = d.vertices[k + 2];
            float w = c.x - a.x, h = c.y - a.y;
            if (a.color == Rgba(207, 207, 0, 128)) {
                fills++;
                EXPECT_EQ(a.x, 40.0f); // x 30 .. 50 local
                EXPECT_EQ(a.y, 60.0f); // y 40 .. 70 local
                EXPECT_EQ(w, 20.0f);
                EXPECT_EQ(h, 30.0f);
            } else if (a.color == Rgba(207, 207, 0, 255)) {
                // The strips are one pixel thick, so their area is their pixel count. The total is
                // 100 if the strips overlap at the corners and 96 if each corner is drawn once,
                // hence the range below.
                outlinePixels += int32_t(w * h);
            }
        }
    EXPECT_EQ(fills, 1);
    // Four one-pixel strips around a 20 x 30 box.
    EXPECT_GE(outlinePixels, 2 * 20 + 2 * 30 - 4);
    EXPECT_LE(outlinePixels, 2 * 20 + 2 * 30);
}

TEST_F(MapViewHarness, ClipPreviewKeepsTheOutlineOnThePlanesPositiveSide)
{
    AddSquares(0, 1, 1.0f); // (0, 0) .. (1, 1) at z 0
    map->SelectPoly(0, 0, false);
    map->settings.SetEditMode(EdMapSettings::ModeClipManifold);
    auto preview = [&] {
        std::vector<Segment> out;
        for (const Segment& s : Segments(Render()))
            if (s.color == Rgba(255, 32, 32, 175))
                out.push_back(s);
        return out;
    };
    map->settings.clipPointCount = 0; // no plane yet
    EXPECT_TRUE(preview().empty());

    // The plane x = 0.5; each case keeps the half the normal points to.
    struct Case { float topZ; };
    for (const Case& c : {Case{1.0f}, {-1.0f}}) {
        map->settings.clipPoints[0] = {0.5f, -1, 0};
        map->settings.clipPoints[1] = {0.5f, 2, 0};
        // All three points have x = 0.5, so only the third one's height sets the order of turning.
        // Changing its sign flips the normal between +x and -x, and with it the half that is kept.
        map->settings.clipPoints[2] = {0.5f, 0, c.topZ};
        map->settings.clipPointCount = 3;
        Geom::Plane3 plane = map->settings.GetClipPlane();
        ASSERT_NE(plane.n.x, 0.0f);
        // Sums the kept outline: 0.5 + 0.5 + 1 = 2. The cut itself is not outlined, as an edge
        // along it would make the sum 3.
        float length = 0.0f;
        for (const Segment& s : preview()) {
            EXPECT_EQ(s.width, 3.0f);
            EXPECT_GE(plane.Distance(s.a), -1e-5f) << c.topZ;
            EXPECT_GE(plane.Distance(s.b), -1e-5f) << c.topZ;
            length += (s.b - s.a).Length();
        }
        // Half of the top and bottom edges and one whole side.
        EXPECT_NEAR(length, 2.0f, 1e-5f) << c.topZ;
    }
}

TEST_F(MapViewHarness, DecalsPlacedOnASurfaceProjectIntoIt)
{
    Engine::RegisterNativeClass<StandInDecal, &s_decalClass>(true, Engine::Actor::kClassName, 0, &DescribeDecal);
    struct Case { Geom::Vec3 normal; Geom::Vec3 direction; };
    // A zero normal (a click in an orthographic view) keeps the default.
    const Case cases[] = {{{0, 0, 1}, {0, 0, -1}}, {{1, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}};
    for (const Case& c : cases) {
        view->contextPoint = {1, 1, 0};
        view->contextNormal = c.normal;
        auto* decal = static_cast<StandInDecal*>(view->AddActorAtContextPoint(Name::FromCStr("Decal"), true, {0, 0, 0}));
        ASSERT_NE(decal, nullptr);
        // The expected direction is the surface normal reversed, pointing into the surface.
        EXPECT_EQ(decal->decalDirection, c.direction) << c.normal.x << " " << c.normal.z;
    }
    // The map still holds decals of the test's class, so it is emptied before the class
    // registration is undone.
    map->Clear();
    Engine::RegisterNativeClass<StandInDecal, &s_decalClass>(false, nullptr, 0, nullptr);
}

TEST_F(MapViewHarness, BrushModeExtrudesTheNewFaceAShallowOneAQuarterAsDeep)
{
    map->settings.brushMode = true;
    // 8 x 0.5 = 4 units deep; a shallow face uses a quarter of that, 1 unit.
    map->settings.brushDepth = 8;
    map->gridSize = 0.5f;
    struct Case { bool shallow; float depth; };
    // Extruded by brush depth x grid size: 4 units, or 1 when shallow.
    for (const Case& c : {Case{false, 4}, {true, 1}}) {
        for (const Geom::Vec3& p : {Geom::Vec3{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}})
            map->faceBuildPoints.Add(p);
        view->FinishPoly(c.shallow);
        const EdBrush& brush = map->Brush(0);
        ASSERT_EQ(brush.polys.Count(), 6) << c.shallow; // the face, four sides and the cap
        Geom::Box3 box;
        for (const EdPoly& poly : brush.polys)
            for (const EdPolyVertex& v : poly.verts)
                box.AddPoint(v.pos);
        EXPECT_FLOAT_EQ(box.maxv.z - box.minv.z, c.depth) << c.shallow;
        EXPECT_EQ(map->selection.Count(), 6) << c.shallow;
        // The quarter depth applies to one face only and must not stay in the setting, or each
        // shallow face would make the next one thinner.
        EXPECT_EQ(map->settings.brushDepth, 8.0f) << c.shallow; // restored
        // One undo step takes the face and its extrusion away together.
        EXPECT_EQ(std::string(map->GetUndoName().CStr()), "Add poly");
        // Also returns the brush to empty, which lets the next case count its six polys from zero.
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(map->Brush(0).polys.Count(), 0) << c.shallow;
    }
}

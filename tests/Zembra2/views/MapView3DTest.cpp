// The perspective map view without OpenGL: its projection and the screen
// and world conversions, mouse look, movement, the wheel, the keyboard
// commands, the B key's rectangle start and the status line.
#include "Geom/Vector.h"
#include "tests/Zembra2/views/MapView3DHarness.h"

#include <cmath>

namespace {

// The division runs in double and only its result is narrowed, so the factor is rounded to float
// once.
constexpr float kDegrees = float(180.0 / M_PI);

// Takes vectors of any length except zero, because the dot product is divided by both lengths. The
// result is in degrees from 0 to 180 and has no sign, so swapping the arguments changes nothing.
float AngleBetween(const Geom::Vec3& a, const Geom::Vec3& b)
{
    float c = Geom::Dot(a, b) / (a.Length() * b.Length());
    // For nearly parallel vectors rounding can leave c just beyond 1 or -1, where acos returns
    // NaN, so it is clamped first.
    return std::acos(c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c) * kDegrees;
}

} // namespace

// Goes from a pixel to a ray, from the ray to a world point and back to a pixel. An error in only
// one of the two conversions shows up as a shifted pixel.
TEST_F(MapView3DHarness, WorldToScreenAndScreenToRayInvertEachOther)
{
    struct Pose { Geom::Vec3 position; float yaw, pitch; };
    // The poses cover a negative yaw, one beyond a half turn and a camera far from the origin.
    // Pitch 89 stays under the 89.9 limit that UpdateCamera applies, so no pose is altered before
    // it is tested.
    const Pose poses[] = {{{0, 0, 0}, 0, 0}, {{12, -7, 3}, 37, -20}, {{-100, 50, 8}, -135, 60}, {{1, 2, 3}, 270, 89}};
    // Points at least 4 units away: nearer ones meet the single-precision
    // step of coordinates near 100 before the 1/1000 pixel.
    const Geom::Vec2 pixels[] = {{0, 0}, {399, 0}, {200, 150}, {17.5f, 280.25f}, {399, 299}, {123, 45}};
    for (const Pose& p : poses) {
        view3d->SetCamera(p.position, {p.yaw, p.pitch, 0});
        view3d->UpdateCamera();
        for (const Geom::Vec2& px : pixels) {
            Geom::Vec3 ray = view3d->ScreenToRay(px.x, px.y);
            EXPECT_NEAR(ray.Length(), 1.0f, 1e-5f);
            // The ray has unit length, so distance is in world units. Each point along one ray
            // must land on the same pixel, whatever its depth.
            for (float distance : {4.0f, 40.0f, 900.0f}) {
                Geom::Vec2 back = view3d->WorldToScreen(p.position + ray * distance);
                EXPECT_NEAR(back.x, px.x, 1e-3f) << p.yaw << " " << px.x << "," << px.y << " d=" << distance;
                EXPECT_NEAR(back.y, px.y, 1e-3f) << p.yaw << " " << px.x << "," << px.y << " d=" << distance;
            }
        }
    }
}

TEST_F(MapView3DHarness, ProjectionPutsTheAxesWhereTheFieldOfViewSays)
{
    // At yaw 0 the view looks along +x with +y to the left and +z up; the
    // vertical half-angle has the tangent 0.75, the horizontal one
    // 0.75 x aspect (400 / 300).
    view3d->UpdateCamera();
    // For {4, 2, -1.5} the half width at depth 4 is 4 x 0.75 x 400 / 300 = 4 and the half height
    // is 4 x 0.75 = 3. So x = 200 - 200 x 2 / 4 = 100 and y = 150 + 150 x 1.5 / 3 = 225. Screen y
    // grows downwards, hence the plus sign for a negative z.
    struct Case { Geom::Vec3 world; float x, y; };
    for (const Case& c : {Case{{10, 0, 0}, 200, 150}, {{10, 10, 0}, 0, 150}, {{10, -10, 0}, 400, 150},
                          {{10, 0, 7.5f}, 200, 0}, {{10, 0, -7.5f}, 200, 300}, {{4, 4, -3}, 0, 300}, {{4, 2, -1.5f}, 100, 225}}) {
        Geom::Vec2 s = view3d->WorldToScreen(c.world);
        EXPECT_NEAR(s.x, c.x, 1e-3f) << c.world.x << "," << c.world.y << "," << c.world.z;
        EXPECT_NEAR(s.y, c.y, 1e-3f) << c.world.x << "," << c.world.y << "," << c.world.z;
    }
    // The near plane is 0.25 in front of the camera, the far one 3000.
    EXPECT_NEAR(view3d->frustum.planes[0].Distance({0.25f, 0, 0}), 0.0f, 1e-4f);
    // These points lie just within or beyond a limit: one unit either side of the far plane, then
    // 0.05 short of the near plane. In the last one the half width at depth 10 is 10, so y = 10.1
    // is just past the left side.
    EXPECT_TRUE(view3d->frustum.ContainsPoint({2999, 0, 0}));
    EXPECT_FALSE(view3d->frustum.ContainsPoint({3001, 0, 0}));
    EXPECT_FALSE(view3d->frustum.ContainsPoint({0.2f, 0, 0}));
    EXPECT_FALSE(view3d->frustum.ContainsPoint({10, 10.1f, 0}));
    // The map's camera record receives the forward direction.
    view3d->SetCamera({0, 0, 0}, {90, 0, 0});
    view3d->UpdateCamera();
    EXPECT_NEAR(map->settings.cameraDirection.y, 1.0f, 1e-6f);
}

TEST_F(MapView3DHarness, AWiderWindowWidensOnlyTheHorizontalAngle)
{
    // The tangent of the horizontal half-angle is 0.75 x width / 300. That gives 1 for width 400
    // (90 degrees in all), 2 for 800 (about 126.9) and 0.375 for 150 (about 41.1). The vertical
    // angle stays near 73.7 degrees throughout.
    for (int32_t width : {400, 800, 150}) {
        view3d->SetSize(width, 300);
        view3d->UpdateCamera();
        float w = float(width);
        // The rays go through 0 and w, the outer edges of the window, and not through the last
        // pixel w - 1. Measured between pixels, the angle would come out slightly too small. The
        // other coordinate stays at the middle, since the angle between two corner rays would mix
        // both axes.
        float horizontal = AngleBetween(view3d->ScreenToRay(0, 150), view3d->ScreenToRay(w, 150));
        float vertical = AngleBetween(view3d->ScreenToRay(w / 2, 0), view3d->ScreenToRay(w / 2, 300));
        EXPECT_NEAR(vertical, 2.0f * std::atan(0.75f) * kDegrees, 1e-2f) << width;
        EXPECT_NEAR(horizontal, 2.0f * std::atan(0.75f * w / 300.0f) * kDegrees, 1e-2f) << width;
    }
}

TEST_F(MapView3DHarness, FrustumContainsPointHonoursPlanesAndSphere)
{
    Geom::Frustum f;
    Geom::Box3 box;
    box.AddPoint({0, 0, 0});
    box.AddPoint({10, 10, 10});
    f.FromBox(box);
    EXPECT_TRUE(f.ContainsPoint({5, 5, 5}));
    EXPECT_TRUE(f.ContainsPoint({10, 10, 10})); // on the planes counts as inside
    EXPECT_FALSE(f.ContainsPoint({5, 5, 10.01f}));
    EXPECT_FALSE(f.ContainsPoint({-0.01f, 5, 5}));
    // The sphere is added to the box planes and does not replace them. (3, 3, 3) is about 5.2 from
    // the centre and passes both tests, while (5, 5, 5) is about 8.7 away and fails the radius of
    // 6.
    f.SetSphere({0, 0, 0}, 6.0f);
    EXPECT_TRUE(f.ContainsPoint({3, 3, 3}));
    EXPECT_FALSE(f.ContainsPoint({5, 5, 5})); // inside the planes, outside the sphere
}

TEST_F(MapView3DHarness, MouseLookTurnsOnlyWhileCapturedAndTheRenderClamps)
{
    // Motion before the capture must leave the yaw at 0, so the -10 further down comes from the
    // second motion alone.
    gui->HandleInput(MouseMotion(40, 0));
    EXPECT_EQ(view3d->yaw, 0.0f);
    StartMouseLook();
    ASSERT_TRUE(view3d->HasCapture());
    EXPECT_TRUE(view3d->HasFocus());
    EXPECT_EQ(cursorShown, std::vector<bool>{false});
    gui->HandleInput(MouseMotion(40, 0));
    // 40 counts to the right give -10 degrees, a quarter of a degree per count. Yaw grows to the
    // left, as +y is left at yaw 0, so turning right lowers it. In the same way -400 counts
    // vertically raise the pitch by 100.
    EXPECT_FLOAT_EQ(view3d->yaw, -10.0f);
    gui->HandleInput(MouseMotion(0, -400));
    EXPECT_FLOAT_EQ(view3d->pitch, 100.0f); // not clamped while turning
    // A time step of 0 rules out any movement, so the redraw and the angles copied to the map come
    // from the turn alone.
    view3d->OnUpdate(0.0f);
    EXPECT_EQ(redraws, std::vector<bool>{false});
    EXPECT_FLOAT_EQ(map->settings.cameraAngles.x, -10.0f);
    // -370 is more than a full turn below zero and must become -10, not 350. The same call brings
    // the pitch left at 100 down to its limit.
    view3d->yaw = -370.0f;
    view3d->UpdateCamera();
    EXPECT_FLOAT_EQ(view3d->pitch, 89.9f);
    EXPECT_FLOAT_EQ(view3d->yaw, -10.0f); // wrapped, keeping its sign
    // A second right press ends mouse look.
    gui->HandleInput(MouseButton(2, true));
    EXPECT_FALSE(view3d->HasCapture());
    EXPECT_FALSE(view3d->HasFocus());
    EXPECT_EQ(cursorShown, (std::vector<bool>{false, true}));
}

TEST_F(MapView3DHarness, RightPressWithExactlyControlOrAltDoesNotStartMouseLook)
{
    // The modifiers are pressed on the application and not on the view. Each is released before
    // the next round, since Control and Alt held together would no longer be exactly one of them.
    for (int32_t modifierKey : {2, 3}) { // Control, Alt
        app->OnKey(modifierKey, true);
        StartMouseLook();
        EXPECT_FALSE(view3d->HasCapture()) << modifierKey;
        app->OnKey(modifierKey, false);
    }
    // Control with Shift is not exactly Control.
    app->OnKey(1, true);
    // Shift is still down from the line before, so both modifiers are held when the right button
    // is pressed.
    app->OnKey(2, true);
    StartMouseLook();
    EXPECT_TRUE(view3d->HasCapture());
}

TEST_F(MapView3DHarness, MovementSpeedFollowsShiftAndControlAndNeedsTheCapture)
{
    // Speeds multiply and directions add up. W with Shift and Control gives 4 x 0.5 x 16 = 32
    // units, and W with A gives the full 2 units on both axes, so a diagonal is not shortened to
    // the length of a single step.
    struct Case { std::vector<int32_t> keys; Geom::Vec3 move; };
    // dt 0.5 s at 4 units per second: 2 units; Shift x2, Control x8, both x16.
    const Case cases[] = {
        {{MapView3D::kKeyW}, {2, 0, 0}},
        {{MapView3D::kKeyS}, {-2, 0, 0}},
        {{MapView3D::kKeyA}, {0, 2, 0}},
        {{MapView3D::kKeyD}, {0, -2, 0}},
        {{MapView3D::kKeyPageUp}, {0, 0, 2}},
        {{MapView3D::kKeyPageDown}, {0, 0, -2}},
        {{MapView3D::kKeyW, MapView3D::kKeyShift}, {4, 0, 0}},
        {{MapView3D::kKeyW, MapView3D::kKeyControl}, {16, 0, 0}},
        {{MapView3D::kKeyW, MapView3D::kKeyShift, MapView3D::kKeyControl}, {32, 0, 0}},
        {{MapView3D::kKeyW, MapView3D::kKeyA}, {2, 2, 0}},
    };
    StartMouseLook();
    for (const Case& c : cases) {
        view3d->SetCamera({1, 1, 1}, {0, 0, 0});
        // Keys pressed for one case are not released at its end, so their bits are cleared here.
        // Otherwise W from the first case would cancel S in the second.
        view3d->moveKeys = 0;
        for (int32_t key : c.keys)
            view3d->OnKey(key, true);
        view3d->OnUpdate(0.5f);
        Geom::Vec3 moved = view3d->cameraPosition - Geom::Vec3{1, 1, 1};
        EXPECT_NEAR(moved.x, c.move.x, 1e-5f) << c.keys.size() << " " << c.keys[0];
        EXPECT_NEAR(moved.y, c.move.y, 1e-5f) << c.keys.size() << " " << c.keys[0];
        EXPECT_NEAR(moved.z, c.move.z, 1e-5f) << c.keys.size() << " " << c.keys[0];
        EXPECT_EQ(map->settings.cameraPosition.x, view3d->cameraPosition.x);
    }
    // Releasing a key clears its bit.
    view3d->OnKey(MapView3D::kKeyW, false);
    EXPECT_EQ(view3d->moveKeys & MapView3D::kMoveForward, 0);
    // Forward follows the yaw: at 90 degrees it is +y.
    view3d->SetCamera({0, 0, 0}, {90, 0, 0});
    view3d->moveKeys = MapView3D::kMoveForward;
    // A quarter of a second at 4 units per second is 1 unit, which yaw 90 puts wholly on y.
    view3d->OnUpdate(0.25f);
    EXPECT_NEAR(view3d->cameraPosition.y, 1.0f, 1e-5f);
    EXPECT_NEAR(view3d->cameraPosition.x, 0.0f, 1e-5f);
    // Without the capture the bits stay set but nothing moves.
    view3d->EndMouseLook();
    // The bit is set after EndMouseLook and directly in the field, so a camera that stays put can
    // only be due to the missing capture and not to an empty key mask.
    view3d->moveKeys = MapView3D::kMoveForward;
    Geom::Vec3 before = view3d->cameraPosition;
    view3d->OnUpdate(1.0f);
    EXPECT_EQ(view3d->cameraPosition.y, before.y);
}

TEST_F(MapView3DHarness, EscapeEndsMouseLookAndClearsHeldKeys)
{
    StartMouseLook();
    gui->HandleInput(KeyEvent(MapView3D::kKeyW, true));
    EXPECT_EQ(view3d->moveKeys, MapView3D::kMoveForward);
    // Set by hand to stand for a rectangle in progress, so that one Escape has to reset this state
    // together with the mouse look and the held keys.
    view3d->boxSelectState = 1;
    // Drops the redraws recorded so far, so the comparison below sees only the one that Escape
    // causes. cursorShown is not cleared and therefore still holds the false from the start of
    // mouse look.
    redraws.clear();
    gui->HandleInput(KeyEvent(MapView3D::kKeyEscape, true));
    EXPECT_FALSE(view3d->HasCapture());
    EXPECT_FALSE(view3d->HasFocus());
    EXPECT_EQ(view3d->moveKeys, 0);
    EXPECT_EQ(view3d->boxSelectState, 0);
    EXPECT_EQ(cursorShown, (std::vector<bool>{false, true}));
    EXPECT_EQ(redraws, std::vector<bool>{true});
}

TEST_F(MapView3DHarness, WheelStepsForwardOrScalesThePaintRadius)
{
    // Without the capture the wheel moves the camera along forward.
    view3d->SetCamera({0, 0, 0}, {0, 90, 0});
    gui->HandleInput(MousePosition(200, 150));
    gui->HandleInput(MouseWheel(1));
    // At pitch 90 forward is +z, and one wheel step is one unit. The tolerance is tight enough to
    // notice a pitch limited to 89.9, which would lose about 1.5e-6 of the step.
    EXPECT_NEAR(view3d->cameraPosition.z, 1.0f, 1e-6f);
    EXPECT_NEAR(map->settings.cameraPosition.z, 1.0f, 1e-6f);
    EXPECT_EQ(redraws, std::vector<bool>{false});
    EXPECT_TRUE(view3d->renderRequested);

    // Vertex paint with Control: the radius scales by delta / 8 + 1 and the
    // map's paint-settings delegate fires; the camera stays.
    int32_t fired = 0;
    // The lambda holds a reference to the local counter, so the delegate is reset at the end of
    // the test, before the counter goes out of scope.
    map->paintSettingsChanged = Delegate<void()>::FromLambda([&fired]() { fired++; });
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    map->settings.vertexPaintEnabled = true;
    map->settings.paintRadius = 2.0f;
    app->OnKey(2, true);
    gui->HandleInput(MouseWheel(2));
    // A delta of 2 gives 2.0 x (2 / 8 + 1) = 2.5. A delta of -8 gives the factor 0, so the radius
    // becomes exactly 0 and can be compared without a tolerance.
    EXPECT_FLOAT_EQ(map->settings.paintRadius, 2.5f);
    gui->HandleInput(MouseWheel(-8));
    EXPECT_EQ(map->settings.paintRadius, 0.0f);
    EXPECT_EQ(fired, 2);
    EXPECT_NEAR(view3d->cameraPosition.z, 1.0f, 1e-6f);
    // Without Control, or with paint off, the wheel moves again.
    map->settings.vertexPaintEnabled = false;
    // Control is still down here, so the wheel moves the camera again because painting was
    // switched off.
    gui->HandleInput(MouseWheel(1));
    EXPECT_NEAR(view3d->cameraPosition.z, 2.0f, 1e-6f);
    map->paintSettingsChanged.Reset();
}

TEST_F(MapView3DHarness, EnterAddsNumberedWaypointsAndPAddsPrecachePoints)
{
    Engine::MapInfo* info = static_cast<Engine::MapInfo*>(map->FindMapInfo());
    ASSERT_NE(info, nullptr);
    // This is the number the next waypoint receives. Each Enter uses it and then raises it by one,
    // so two waypoints get 7 and 8 and leave 9 behind.
    info->editor.target->waypointIndex = 7;
    StartMouseLook();
    view3d->SetCamera({3, 4, 5}, {30, -10, 0});
    gui->HandleInput(KeyEvent(MapView3D::kKeyEnter, true));
    gui->HandleInput(KeyEvent(MapView3D::kKeyEnter, false));
    // The first waypoint was added before any tag was set here and is expected to carry "my_path".
    // From now on new waypoints take this tag, while the numbering goes on across the change.
    info->editor.target->waypointTag = Name::FromCStr("route");
    gui->HandleInput(KeyEvent(MapView3D::kKeyEnter, true));
    gui->HandleInput(KeyEvent(MapView3D::kKeyP, true));

    std::vector<StandInWaypoint*> waypoints;
    std::vector<Engine::Actor*> precache;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        if (child->IsAByName(Name::FromCStr("Waypoint")))
            waypoints.push_back(static_cast<StandInWaypoint*>(child.Get()));
        if (child->IsAByName(Name::FromCStr("PrecachePoint")))
            precache.push_back(static_cast<Engine::Actor*>(child.Get()));
    }
    ASSERT_EQ(waypoints.size(), 2u);
    EXPECT_STREQ(waypoints[0]->tag.ToString().CStr(), "my_path");
    EXPECT_EQ(waypoints[0]->waypointIndex, 7);
    EXPECT_STREQ(waypoints[1]->tag.ToString().CStr(), "route");
    EXPECT_EQ(waypoints[1]->waypointIndex, 8);
    EXPECT_EQ(info->editor.target->waypointIndex, 9);
    // Both kinds of point take over the pose of the camera: its position as origin, its yaw and
    // pitch as angles.
    for (Engine::Actor* a : {static_cast<Engine::Actor*>(waypoints[0]), precache.at(0)}) {
        EXPECT_EQ(a->origin.x, 3.0f);
        EXPECT_EQ(a->origin.z, 5.0f);
        EXPECT_EQ(a->angles.x, 30.0f);
        EXPECT_EQ(a->angles.y, -10.0f);
    }
    ASSERT_EQ(precache.size(), 1u);
    EXPECT_STREQ(EditorVarsOf(precache[0])->group.ToString().CStr(), "precache_point");
    // Two Enter presses and one P give three redraws. The release of Enter in between must add
    // neither a waypoint nor a redraw.
    EXPECT_EQ(redraws, (std::vector<bool>{true, true, true}));
}

TEST_F(MapView3DHarness, EnterWithoutMapInfoAddsAPlainWaypoint)
{
    // Leaves the map without a map info, which the next line confirms. There is then no tag or
    // counter to take, so the waypoint keeps a null tag and the index -1.
    map->RecreateActorContainers(true);
    ASSERT_EQ(map->FindMapInfo(), nullptr);
    StartMouseLook();
    gui->HandleInput(KeyEvent(MapView3D::kKeyEnter, true));
    int32_t found = 0;
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
        if (child->IsAByName(Name::FromCStr("Waypoint"))) {
            found++;
            EXPECT_TRUE(static_cast<StandInWaypoint*>(child.Get())->tag.IsNull());
            EXPECT_EQ(static_cast<StandInWaypoint*>(child.Get())->waypointIndex, -1);
        }
    // The checks inside the loop run only for a waypoint that was found, so without this count the
    // test would also pass when none was added.
    EXPECT_EQ(found, 1);
}

TEST_F(MapView3DHarness, BStartsARectangleOnlyUnfocusedInVertexModeWithoutModifiersInside)
{
    // Modifier keys: 1 Shift, 2 Control, 3 Alt.
    struct Case { int32_t modifierKey; int32_t mode; int32_t x, y; int32_t expected; };
    const Case cases[] = {
        {0, EdMapSettings::ModeEditVertices, 100, 80, 1},
        {1, EdMapSettings::ModeEditVertices, 100, 80, 0},
        {2, EdMapSettings::ModeEditVertices, 100, 80, 0},
        {3, EdMapSettings::ModeEditVertices, 100, 80, 0},
        {0, EdMapSettings::ModeEditFaces, 100, 80, 0},
        {0, EdMapSettings::ModeEditVertices, 450, 80, 0},
        {0, EdMapSettings::ModeEditVertices, 399, 299, 1},
    };
    for (const Case& c : cases) {
        view3d->boxSelectState = 0;
        // A case that starts a rectangle leaves the view with the capture, which would carry over
        // into the next case and falsify its HasCapture check.
        view3d->ReleaseCapture();
        map->settings.editMode = c.mode;
        gui->HandleInput(MousePosition(c.x, c.y));
        if (c.modifierKey)
            app->OnKey(c.modifierKey, true);
        // The key goes straight to the view, which has no focus in these cases. The pointer
        // position set above decides whether it is inside: x = 450 lies beyond the width of 400,
        // while (399, 299) is the last pixel within.
        view3d->OnKey(MapView3D::kKeyB, true);
        if (c.modifierKey)
            app->OnKey(c.modifierKey, false);
        EXPECT_EQ(view3d->boxSelectState, c.expected) << c.modifierKey << " " << c.mode << " " << c.x;
        EXPECT_EQ(view3d->HasCapture(), c.expected == 1) << c.modifierKey << " " << c.mode << " " << c.x;
        if (c.expected) {
            EXPECT_EQ(view3d->boxSelectStartX, c.x);
            EXPECT_EQ(view3d->boxSelectStartY, c.y);
        }
    }
    // With the focus (mouse look) B is not the rectangle key.
    view3d->boxSelectState = 0;
    view3d->ReleaseCapture();
    map->settings.editMode = EdMapSettings::ModeEditVertices;
    StartMouseLook();
    view3d->OnKey(MapView3D::kKeyB, true);
    EXPECT_EQ(view3d->boxSelectState, 0);
}

TEST_F(MapView3DHarness, StatusLineShowsTheCameraAndTheZoneOfItsLeaf)
{
    view3d->SetCamera({1.5f, -2, 3.25f}, {45, -12.5f, 0});
    EXPECT_STREQ(view3d->FormatStatusLine().CStr(),
                 "Perspective (3D) origin=1.50 -2.00 3.25 yaw=45.00 pitch=-12.50 [zone: -1]");
    // The camera is still at x = 1.5 and now finds zone 3. At x = -1 it finds none, which is
    // reported as -1 just as for a map without a world.
    AddHalfSpaceWorld(3);
    EXPECT_EQ(view3d->CameraZone(), 3);
    view3d->SetCamera({-1, 0, 0}, {0, 0, 0});
    EXPECT_EQ(view3d->CameraZone(), -1);
    view3d->SetCamera({1, 0, 0}, {0, 0, 0});
    // The camera is back on the side of zone 3, so the -1 comes from the busy map alone. The zone
    // returns as soon as the map is no longer busy.
    map->SetBusy();
    EXPECT_EQ(view3d->CameraZone(), -1);
    map->ClearBusy();
    EXPECT_EQ(view3d->CameraZone(), 3);
    map->world.Clear();
}

TEST_F(MapView3DHarness, RenderIsSkippedAndKeptPendingWithoutAnAreaOrWhileBusy)
{
    map->SetBusy();
    // A skipped render must leave the request standing, or the view would stay out of date once
    // the obstacle is gone. Only the last call, with an idle map and a height of 300, draws and
    // clears it.
    Render3D();
    EXPECT_TRUE(view3d->renderRequested);
    map->ClearBusy();
    view3d->rect.height = 0;
    Render3D();
    EXPECT_TRUE(view3d->renderRequested);
    view3d->rect.height = 300;
    Render3D();
    EXPECT_FALSE(view3d->renderRequested);
}

// Slide moves through a small map: clipping against walls, floors and the
// crease of two walls, the stop and walkable-ground modes, the touched
// list and the Bump/BumpInto pairs that run later on the main thread.
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <random>

using namespace Engine;
using namespace PhysTest;

namespace {

using MapTraceMoveTest = PhysTest::Fixture;

Box3 Cube(float half)
{
    Box3 box;
    box.minv = { -half, -half, -half };
    box.maxv = { half, half, half };
    return box;
}

} // namespace

TEST(ClipVelocity, RemovesTheIntoComponentAndNeverLengthens)
{
    struct Case {
        const char* what;
        Vec3 v, n, expected;
    };
    Vec3 slope = Vec3{ 0.6f, 0, 0.8f };
    const Case cases[] = {
        // A wall takes the whole normal component, 1.001 of it.
        { "wall", { 3, 4, 0 }, { -1, 0, 0 }, { -0.003f, 4, 0 } },
        // A floor changes only z: v.z - (v . n) 1.001 / n.z.
        { "floor", { 3, 0, -2 }, { 0, 0, 1 }, { 3, 0, 0.002f } },
        // The clip applies whichever way v points.
        { "moving away from a wall", { 1, 0, 0 }, { 1, 0, 0 }, { -0.001f, 0, 0 } },
    };
    for (const Case& c : cases) {
        Vec3 v = c.v;
        ClipVelocity(v, c.n, 0.708f);
        EXPECT_NEAR(v.x, c.expected.x, 1e-5f) << c.what;
        EXPECT_NEAR(v.y, c.expected.y, 1e-5f) << c.what;
        EXPECT_NEAR(v.z, c.expected.z, 1e-5f) << c.what;
    }
    // A floor-like slope clips only z, which would lengthen a fast
    // horizontal velocity: it is scaled back to its old length.
    std::mt19937 rng(1167);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int i = 0; i < 500; i++) {
        Vec3 v = { u(rng) * 20, u(rng) * 20, u(rng) * 20 };
        Vec3 n = i == 0 ? slope : Vec3{ u(rng), u(rng), u(rng) }.NormalizedSafe();
        float before = v.Length();
        ClipVelocity(v, n, 0.708f);
        EXPECT_LE(v.Length(), before * (1 + 1e-6f)) << i;
    }
}

TEST_F(MapTraceMoveTest, StraightMovesAndSlidesAlongWalls)
{
    World world;
    world.AddBox({ 5, -50, -50 }, { 6, 50, 50 });  // wall facing -x at x = 5
    world.Build();
    MapTrace& trace = world.Trace();
    Box3 box = Cube(0.5f);

    // No direction: the start, nothing touched.
    Array<TouchedActor> touched;
    Vec3 velocity = { 0, 0, 0 };
    Vec3 out;
    trace.Move(out, box, { { 0, 0, 0 }, { 0, 0, 0 } }, velocity, 1.0f, TRACE_WORLD, nullptr, nullptr, &touched);
    EXPECT_EQ(out, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(touched.count, 0);

    // Nothing in the way: origin + d x distance x |D|.
    velocity = { 0, 2, 0 };
    trace.Move(out, box, { { 0, 0, 0 }, { 0, 2, 0 } }, velocity, 1.5f, TRACE_WORLD, nullptr, nullptr, nullptr);
    EXPECT_NEAR(out.y, 3.0f, 1e-5f);
    EXPECT_EQ(velocity, (Vec3{ 0, 2, 0 }));

    // Diagonally into the wall: stops 0.0125 short of it in x and slides on
    // in y by what is left of the way times cos 45 degrees.
    velocity = { 4, 4, 0 };
    trace.Move(out, box, { { 0, 0, 0 }, { 4, 4, 0 } }, velocity, 2.0f, TRACE_WORLD, nullptr, nullptr, nullptr);
    EXPECT_LT(out.x, 4.5f);
    EXPECT_GT(out.x, 4.45f);
    float contact = out.x * std::sqrt(2.0f);
    EXPECT_NEAR(out.y, out.x + (2.0f * std::sqrt(32.0f) - contact) * std::sqrt(0.5f), 0.01f);
    EXPECT_NEAR(velocity.x, -0.004f, 1e-3f);
    EXPECT_NEAR(velocity.y, 4.0f, 1e-4f);
    EXPECT_FALSE(trace.BoxOverlaps(box, out, TRACE_WORLD, nullptr));

    // Stop on steep: a wall leaves the box at its start.
    velocity = { 4, 4, 0 };
    trace.Move(out, box, { { 0, 0, 0 }, { 4, 4, 0 } }, velocity, 2.0f, TRACE_WORLD | TRACE_STOP_ON_STEEP, nullptr,
               nullptr, nullptr);
    EXPECT_EQ(out, (Vec3{ 0, 0, 0 }));
}

// Two walls: at 90 degrees the box slides along each in turn into the
// corner; at an acute angle (normals facing each other) it follows their
// crease, here straight up, with the velocity along the crease only.
TEST_F(MapTraceMoveTest, CornersSlideAndAcuteCornersFollowTheirCrease)
{
    Box3 box = Cube(0.5f);
    {
        World world;
        world.AddBox({ 5, -50, -50 }, { 6, 50, 50 });   // faces -x
        world.AddBox({ -50, 5, -50 }, { 50, 6, 50 });   // faces -y
        world.Build();
        Vec3 direction = { 1, 1, 0.5f };
        Vec3 velocity = direction;
        Vec3 out;
        world.Trace().Move(out, box, { { 3.5f, 3.5f, 0 }, direction }, velocity, 6.0f, TRACE_WORLD, nullptr,
                           nullptr, nullptr);
        EXPECT_GT(out.z, 0.5f);
        EXPECT_NEAR(out.x, 4.5f, 0.02f);
        EXPECT_NEAR(out.y, 4.5f, 0.02f);
        EXPECT_NEAR(velocity.x, 0.0f, 2e-3f);
        EXPECT_NEAR(velocity.y, 0.0f, 2e-3f);
        EXPECT_FALSE(world.Trace().BoxOverlaps(box, out, TRACE_WORLD, nullptr));
    }
    World world;
    world.AddBox({ 5, -50, -50 }, { 6, 50, 50 });  // faces -x
    // A wall through (5, 5) along (0.8, 0.6), facing (0.6, -0.8).
    Vec3 along = { 0.8f, 0.6f, 0 };
    Vec3 p0 = Vec3{ 5, 5, -50 } - along * 40, p1 = Vec3{ 5, 5, -50 } + along * 40;
    world.AddQuad(p0, p1, p1 + Vec3{ 0, 0, 100 }, p0 + Vec3{ 0, 0, 100 }, { 0.6f, -0.8f, 0 });
    world.Build();
    Vec3 start = { 3, 1.5f, 0 };
    Vec3 direction = { 0.3f, 1, 0.5f };
    Vec3 velocity = direction * 4.0f;
    Vec3 out;
    world.Trace().Move(out, box, { start, direction }, velocity, 10.0f, TRACE_WORLD, nullptr, nullptr, nullptr);
    EXPECT_EQ(velocity.x, 0.0f);
    EXPECT_EQ(velocity.y, 0.0f);
    EXPECT_GT(velocity.z, 0.0f);
    EXPECT_GT(out.z, 1.0f);
    EXPECT_FALSE(world.Trace().BoxOverlaps(box, out, TRACE_WORLD, nullptr));

    // The crease with stop-on-steep leaves the box at its start.
    velocity = direction;
    world.Trace().Move(out, box, { start, direction }, velocity, 10.0f, TRACE_WORLD | TRACE_STOP_ON_STEEP, nullptr,
                       nullptr, nullptr);
    EXPECT_EQ(out, start);
}

// An upward velocity clipped on a steep slope, met at an angle so that it
// rises less steeply than 0.708: damped in z by default, cancelled with the
// walkable-ground mode.
TEST_F(MapTraceMoveTest, SteepSlopeCancelsUpwardSpeedOnlyWhenGroundMustBeWalkable)
{
    World world;
    // A slope rising along +x with normal (-0.8, 0, 0.6).
    world.AddQuad({ 0, -50, 0 }, { 30, -50, 40 }, { 30, 50, 40 }, { 0, 50, 0 }, { -0.8f, 0, 0.6f });
    world.Build();
    MapTrace& trace = world.Trace();
    Box3 box = Cube(0.5f);
    Vec3 start = { -2, 0, 1.0f };
    for (bool walkable : { false, true }) {
        Vec3 velocity = { 10, 10, 0 };
        Vec3 out;
        int32_t flags = TRACE_WORLD | (walkable ? TRACE_GROUND_ONLY_WALKABLE : 0);
        trace.Move(out, box, { start, { 10, 10, 0 } }, velocity, 0.5f, flags, nullptr, nullptr, nullptr);
        EXPECT_LE(velocity.Length(), std::sqrt(200.0f) + 1e-4f);
        if (walkable)
            EXPECT_EQ(velocity.z, 0.0f);
        else
            EXPECT_GT(velocity.z, 0.0f);
    }
}

// Actors in the path: the blocking one and a trigger passed through are
// listed once each; their events wait for the main thread and go to
// living actors only.
TEST_F(MapTraceMoveTest, TouchedActorsGetTheirEventsOnTheMainThread)
{
    World world;
    world.AddFloor(-100);
    world.Build();
    ObjectPtr<Recorder> mover = Spawn({ 0, 0, 0 });
    ObjectPtr<Recorder> wall = Spawn({ 6, 0, 0 });
    ObjectPtr<Recorder> trigger = Spawn({ 3, 0, 0 });
    trigger->collision->shape = PhysActor::CS_CAPSULE_TRIGGER;
    world.BuildActorTree({ mover.Get(), wall.Get(), trigger.Get() });
    Box3 box = Cube(0.5f);

    struct Case {
        const char* what;
        int32_t flags;
        bool destroyWall;
        int bumps;
    };
    const Case cases[] = {
        { "events", TRACE_ACTORS, false, 2 },
        { "no touch events", TRACE_ACTORS | TRACE_NO_TOUCH_EVENTS, false, 0 },
        { "wall destroyed before the queue runs", TRACE_ACTORS, true, 1 },
    };
    for (const Case& c : cases) {
        Events().clear();
        wall->sleeping = true;
        Array<TouchedActor> touched;
        Vec3 velocity = { 10, 0, 0 };
        Vec3 out;
        world.Trace().Move(out, box, { { 0, 0, 0 }, { 10, 0, 0 } }, velocity, 1.0f, c.flags, mover.Get(), nullptr,
                           &touched);
        EXPECT_LT(out.x, 5.0f) << c.what;  // the wall's capsule reaches x = 5.5
        ASSERT_EQ(touched.count, 2) << c.what;
        int walls = 0, triggers = 0;
        for (const TouchedActor& t : touched) {
            walls += t.actor.Get() == wall.Get();
            triggers += t.actor.Get() == trigger.Get();
        }
        EXPECT_EQ(walls, 1) << c.what;
        EXPECT_EQ(triggers, 1) << c.what;
        EXPECT_EQ(wall->sleeping, c.bumps == 0) << c.what;  // touched actors are woken
        EXPECT_TRUE(Events().empty()) << c.what;           // nothing before the queue runs
        if (c.destroyWall)
            wall->flags |= ObjectFlagPendingDestroy;
        queue.Drain();
        wall->flags &= ~ObjectFlagPendingDestroy;
        EXPECT_EQ(CountEvents("Bump", nullptr), c.bumps) << c.what;
        EXPECT_EQ(CountEvents("BumpInto", mover.Get()), c.bumps) << c.what;
        for (const Event& e : Events())
            EXPECT_TRUE(e.self == mover.Get() ? e.name == "BumpInto" : e.who == mover.Get()) << c.what;
    }
}

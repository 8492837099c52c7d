// The physics step on compiled maps built in the test: sleeping on flat
// ground, stairs of 0.1 and 0.2 against a step size of 0.145, ramps with
// ground normals of z 0.8 and 0.6, a ledge and the coyote jump, ghosts,
// ladders, water, flight and bouncing, with the events the step posts.
#include "tests/engine/actors/PhysActorTestWorld.h"

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorStepTest = PhysTest::Fixture;

constexpr float kDt = 1.0f / 55.0f;

// The driver of the world: one physics step per frame, then the main
// thread's queue.
void Steps(TaskQueue& queue, PhysActor* a, int steps, bool drain = true)
{
    for (int i = 0; i < steps; i++) {
        a->SendTickPhysicsAsync(kDt);
        if (drain)
            queue.Drain();
    }
}

// A ramp rising along +x from x = x0 with the given ground normal z.
void AddRamp(World& world, float x0, float normalZ)
{
    float rise = std::sqrt(1 - normalZ * normalZ) / normalZ;
    float length = 20;
    world.AddQuad({ x0, -50, 0 }, { x0 + length, -50, length * rise }, { x0 + length, 50, length * rise },
                  { x0, 50, 0 }, { -rise, 0, 1 });
}

} // namespace

// With no input and no speed on flat ground the walker falls asleep and
// stays asleep, costing no moves, until input wakes it.
TEST_F(PhysActorStepTest, WalkerFallsAsleepOnFlatGroundUntilInput)
{
    World world;
    world.AddFloor();
    world.Build();
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 1.2f });
    world.BuildActorTree({ a.Get() });
    int steps = 0;
    while (!a->sleeping && steps < 200) {
        Steps(queue, a.Get(), 1);
        steps++;
    }
    ASSERT_TRUE(a->sleeping);
    EXPECT_TRUE(a->movement->onGround);
    EXPECT_NEAR(a->movement->origin.z, 1.0f, 0.02f);
    EXPECT_GE(CountEvents("Landed", a.Get()), 1);
    Vec3 resting = a->movement->origin;
    Steps(queue, a.Get(), 20);
    EXPECT_TRUE(a->sleeping);
    EXPECT_EQ(a->movement->origin, resting);
    a->controller->forward = 1;
    Steps(queue, a.Get(), 10);
    EXPECT_FALSE(a->sleeping);
    EXPECT_GT(a->movement->origin.x, 0.3f);
    EXPECT_NEAR(a->movement->origin.z, resting.z, 0.02f);
}

// Walking +x into a stair: 0.1 is climbed, 0.2 stops the walker; a ramp
// of ground normal z 0.8 is walked up, one of 0.6 is not.
TEST_F(PhysActorStepTest, StairsAndRampsAgainstStepSizeAndSlopeLimit)
{
    struct Case {
        const char* what;
        float stair;     // height of a stair at x >= 3, or 0
        float rampZ;     // normal z of a ramp from x = 3, or 0
        bool climbs;
    };
    const Case cases[] = {
        { "stair 0.1", 0.1f, 0, true },
        { "stair 0.2", 0.2f, 0, false },
        { "ramp 0.8", 0, 0.8f, true },
        { "ramp 0.6", 0, 0.6f, false },
    };
    for (const Case& c : cases) {
        World world;
        world.AddFloor();
        if (c.stair > 0)
            world.AddBox({ 3, -50, -1 }, { 40, 50, c.stair });
        if (c.rampZ > 0)
            AddRamp(world, 3, c.rampZ);
        world.Build();
        ObjectPtr<Recorder> a = Spawn({ 0, 0, 1.01f });
        world.BuildActorTree({ a.Get() });
        Steps(queue, a.Get(), 5);
        a->controller->forward = 1;
        Steps(queue, a.Get(), 80);
        const Vec3& p = a->movement->origin;
        if (c.climbs) {
            EXPECT_GT(p.x, 5.0f) << c.what;
            EXPECT_GT(p.z, 1.0f + (c.stair > 0 ? c.stair - 0.02f : 0.5f)) << c.what;
        } else {
            // The box's front edge may rest on the ramp's foot.
            EXPECT_LT(p.x, 3.0f) << c.what;
            EXPECT_LT(p.z, 1.0f + (c.stair > 0 ? 0.02f : 0.5f)) << c.what;
        }
        EXPECT_FALSE(world.Trace().BoxOverlaps(Box3{ { -0.5f, -0.5f, -1 }, { 0.5f, 0.5f, 1 } }, p, TRACE_WORLD,
                                               a.Get()))
            << c.what;
    }
}

// Walking off a ledge: a jump within 0.1 s still works, a second jump in
// the air does not; after the grace time none does.
TEST_F(PhysActorStepTest, CoyoteJumpAfterLeavingALedge)
{
    for (int late : { 0, 1 }) {
        World world;
        world.AddBox({ -50, -50, -1 }, { 2, 50, 0 });  // a ledge ending at x = 2
        world.AddFloor(-30);
        world.Build();
        ObjectPtr<Recorder> a = Spawn({ 1.2f, 0, 1.01f });
        world.BuildActorTree({ a.Get() });
        Steps(queue, a.Get(), 5);
        ASSERT_TRUE(a->movement->onGround);
        a->controller->forward = 1;
        int air = 0;
        while (a->movement->onGround && air < 100) {
            Steps(queue, a.Get(), 1);
            air++;
        }
        ASSERT_FALSE(a->movement->onGround);
        Steps(queue, a.Get(), late ? 8 : 1);  // 8 steps: past 0.1 s
        a->Jump(5);
        if (late) {
            EXPECT_LT(a->velocity.z, 0.0f);
            continue;
        }
        EXPECT_EQ(a->velocity.z, 5.0f);
        Steps(queue, a.Get(), 2);
        float before = a->velocity.z;
        a->Jump(5);
        EXPECT_EQ(a->velocity.z, before);
    }
}

// A ghost (or a CS_NONE walker) moves exactly w x s x dt per step, through
// walls, without gravity.
TEST_F(PhysActorStepTest, GhostsMoveThroughWallsWithoutGravity)
{
    World world;
    world.AddBox({ 1, -50, -50 }, { 2, 50, 50 });
    world.Build();
    for (bool noShape : { false, true }) {
        ObjectPtr<Recorder> a = Spawn({ 0, 0, 5 }, noShape ? PhysActor::MT_WALKING : PhysActor::MT_GHOST);
        if (noShape)
            a->collision->shape = PhysActor::CS_NONE;
        a->controller->forward = 1;
        Steps(queue, a.Get(), 55);
        EXPECT_NEAR(a->movement->origin.x, 15.6f, 1e-3f);
        EXPECT_EQ(a->movement->origin.z, 5.0f);
        EXPECT_EQ(a->velocity, (Vec3{ 0, 0, 0 }));
    }
}

// Standing on ground, gravity is skipped only while it points down.
TEST_F(PhysActorStepTest, UpwardZoneGravityActsOnGround)
{
    World world;
    world.AddFloor();
    world.Build();
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 1.01f });
    world.BuildActorTree({ a.Get() });
    Steps(queue, a.Get(), 10);
    ASSERT_TRUE(a->movement->onGround);
    EXPECT_EQ(a->velocity.z, 0.0f);
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    zone->gravityVector = { 0, 0, 1 };
    a->renderInfo->zone = zone.Get();
    a->WakeUp();
    Steps(queue, a.Get(), 1);
    EXPECT_NEAR(a->velocity.z, 19.62f * kDt, 1e-5f);
    Steps(queue, a.Get(), 10);
    EXPECT_GT(a->movement->origin.z, 1.05f);
    a->renderInfo->zone = nullptr;
}

// A wall marked as ladder: a climber walks into it, climbs with an upward
// wish and leaves the ladder when no ladder is in front any more; a jump
// pushes off.
TEST_F(PhysActorStepTest, LaddersAreClimbedAndLeft)
{
    World world;
    world.AddFloor();
    world.AddBox({ 2, -50, 0 }, { 3, 50, 4 }, kSurfaceLadder);
    world.AddBox({ 2, -50, 4 }, { 60, 50, 5 });  // a landing on top
    world.Build();
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 1.01f });
    a->movement->canClimb = true;
    world.BuildActorTree({ a.Get() });
    Steps(queue, a.Get(), 3);
    a->controller->forward = 1;
    int steps = 0;
    while (a->movement->type != PhysActor::MT_CLIMBING && steps < 100) {
        Steps(queue, a.Get(), 1);
        steps++;
    }
    ASSERT_EQ(a->movement->type, PhysActor::MT_CLIMBING);
    EXPECT_NEAR(a->movement->ladderNormal.x, -1.0f, 1e-4f);
    a->controller->forward = 0;
    a->controller->direction = { 0, 0, 1 };
    float z = a->movement->origin.z;
    Steps(queue, a.Get(), 10);
    EXPECT_GT(a->movement->origin.z, z + 0.5f);
    EXPECT_GT(a->movement->ladderMoveDistance, 0.5f);
    EXPECT_EQ(a->velocity.z, 0.0f);  // no gravity on the ladder
    a->Jump(8);
    EXPECT_EQ(a->movement->type, PhysActor::MT_WALKING);
    EXPECT_NEAR(a->velocity.x, -2.0f, 0.01f);
    // Climbed past the top, nothing climbable is in front any more.
    a->movement->type = PhysActor::MT_CLIMBING;
    a->velocity = { 0, 0, 0 };
    steps = 0;
    while (a->movement->type == PhysActor::MT_CLIMBING && steps < 400) {
        Steps(queue, a.Get(), 1);
        steps++;
    }
    EXPECT_EQ(a->movement->type, PhysActor::MT_WALKING);
    EXPECT_GT(a->movement->origin.z, 3.0f);
}

// Entering water turns a walker into a swimmer only when the posted
// ToggleWater has run, and two steps before the queue runs post it once.
// A swimmer that cannot swim sinks slowly; one that can rises on jump; out
// of the water it walks again.
TEST_F(PhysActorStepTest, WaterTransitionsAndSwimming)
{
    World world;
    world.AddFloor(-20);
    world.Build();
    world.SetWater(0);
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 2 });
    world.BuildActorTree({ a.Get() });
    int steps = 0;
    while (queue.tasks.empty() && steps < 200) {
        Steps(queue, a.Get(), 1, false);
        steps++;
    }
    ASSERT_LT(a->movement->origin.z, 0.0f);
    Steps(queue, a.Get(), 1, false);  // a second step in the same frame
    EXPECT_EQ(a->movement->type, PhysActor::MT_WALKING);
    queue.Drain();
    EXPECT_EQ(CountEvents("ToggleWater", a.Get()), 1);
    EXPECT_EQ(a->movement->type, PhysActor::MT_SWIMMING);

    // Drifting: friction and an eighth of gravity; input does nothing.
    a->velocity = { 0, 0, 0 };
    a->controller->forward = 1;
    float z = a->movement->origin.z;
    Steps(queue, a.Get(), 55);
    EXPECT_LT(a->movement->origin.z, z - 0.05f);
    EXPECT_NEAR(a->movement->origin.x, 0.0f, 1e-4f);
    EXPECT_GT(a->velocity.z, -19.62f * 0.125f / 10.0f - 0.01f);  // terminal speed g/8 / 10

    // Rising on jump until out of the water, where it walks again.
    a->controller->forward = 0;
    a->movement->canSwim = true;
    a->controller->jump = true;
    Events().clear();
    steps = 0;
    while (a->movement->type == PhysActor::MT_SWIMMING && steps < 400) {
        Steps(queue, a.Get(), 1);
        steps++;
    }
    EXPECT_EQ(a->movement->type, PhysActor::MT_WALKING);
    EXPECT_GE(a->movement->origin.z, 0.0f);
    ASSERT_EQ(CountEvents("ToggleWater", a.Get()), 1);
    EXPECT_EQ(Events().back().value, 0.0f);
}

// Flying diagonally into a wall stops dead (no sliding); without input and
// speed the flyer falls asleep in that same step.
TEST_F(PhysActorStepTest, FlyersStopAtWallsAndSleep)
{
    World world;
    world.AddBox({ 2, -50, -50 }, { 3, 50, 50 });
    world.Build();
    ObjectPtr<Recorder> a = Spawn({ 0, 0, 0 }, PhysActor::MT_FLYING);
    world.BuildActorTree({ a.Get() });
    a->velocity = { 20, 20, 0 };
    a->movement->acceleration = 0;
    Steps(queue, a.Get(), 30);
    const Vec3& p = a->movement->origin;
    EXPECT_LT(p.x, 1.5f);
    EXPECT_GT(p.x, 1.4f);
    EXPECT_NEAR(p.y, p.x, 1e-4f);  // stopped on its line, not slid along y
    EXPECT_EQ(a->velocity, (Vec3{ 0, 0, 0 }));
    EXPECT_TRUE(a->sleeping);
    // A frozen flyer does not move at all.
    a->frozen = 1;
    a->velocity = { -5, 0, 0 };
    Vec3 before = a->movement->origin;
    Steps(queue, a.Get(), 5);
    EXPECT_EQ(a->movement->origin, before);
}

// A ball dropped on the floor with restitution 0.9: each bounce keeps 90 %
// of the speed, Bounce comes at most once per step and only at or above
// bounceVelocity; a ball hitting an actor exchanges both event pairs and
// pushes it.
TEST_F(PhysActorStepTest, BouncingBallsLoseSpeedAndTellWhatTheyHit)
{
    World world;
    world.AddFloor();
    world.Build();
    ObjectPtr<Recorder> ball = Spawn({ 0, 0, 3 }, PhysActor::MT_BOUNCING);
    ball->collision->radius = 0.25f;
    ball->collision->height = 0.25f;
    ball->movement->restitution = 0.9f;
    ObjectPtr<Recorder> target = Spawn({ 8, 0, 1.01f }, PhysActor::MT_NONE);
    world.BuildActorTree({ ball.Get(), target.Get() });
    float before = 0;
    for (int i = 0; i < 200 && CountEvents("Bounce", ball.Get()) == 0; i++) {
        before = ball->velocity.z;
        Steps(queue, ball.Get(), 1);
    }
    ASSERT_EQ(CountEvents("Bounce", ball.Get()), 1);
    EXPECT_GT(Events().back().value, 0.99f);
    // Reflected and scaled by 0.9, then one step of gravity.
    EXPECT_NEAR(ball->velocity.z, -0.9f * before - 19.62f * kDt, 1e-4f);
    // Slow hits raise no Bounce.
    ball->movement->bounceVelocity = 1000;
    int bounces = CountEvents("Bounce", ball.Get());
    Steps(queue, ball.Get(), 100);
    EXPECT_EQ(CountEvents("Bounce", ball.Get()), bounces);

    // Thrown at the target actor.
    Events().clear();
    ball->movement->origin = ball->movement->prevOrigin = { 5, 0, 1.01f };
    ball->velocity = { 30, 0, 0 };
    ball->movement->restitution = 1;
    ball->WakeUp();
    world.BuildActorTree({ ball.Get(), target.Get() });
    for (int i = 0; i < 20 && CountEvents("BumpInto", ball.Get()) == 0; i++)
        Steps(queue, ball.Get(), 1);
    ASSERT_EQ(CountEvents("Bump", target.Get()), 1);
    ASSERT_EQ(CountEvents("BumpInto", ball.Get()), 1);
    EXPECT_EQ(CountEvents("Bump", ball.Get()), 1);
    EXPECT_EQ(CountEvents("BumpInto", target.Get()), 1);
    EXPECT_EQ(Events()[0].name, "Bump");
    EXPECT_EQ(Events()[0].self, target.Get());
    EXPECT_EQ(Events()[0].who, ball.Get());
    EXPECT_LT(ball->velocity.x, 0.0f);
    EXPECT_GT(target->velocity.x, 0.0f);  // pushed: equal masses, half the speed
    EXPECT_NEAR(target->velocity.x, 15.0f, 0.01f);
}

// Jump: from the ground (or within the coyote time) it sets the upward
// speed and adds the velocity of a base that is a mover or no brush at
// all; swimmers do not jump.
TEST_F(PhysActorStepTest, JumpTakesTheBaseAlongUnlessItIsAPlainBrush)
{
    ObjectPtr<Mover> mover = CreateEngineObject<Mover>();
    ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
    ObjectPtr<Recorder> platform = Spawn({ 0, 0, 0 });
    struct Case {
        const char* what;
        PhysActor* base;
        PhysActor::MoveType type;
        Vec3 expected;
    };
    for (PhysActor* base : { static_cast<PhysActor*>(mover.Get()), static_cast<PhysActor*>(brush.Get()),
                             static_cast<PhysActor*>(platform.Get()) })
        base->velocity = { 2, 0, 1 };
    const Case cases[] = {
        { "mover", mover.Get(), PhysActor::MT_WALKING, { 2, 0, 6 } },
        { "plain brush", brush.Get(), PhysActor::MT_WALKING, { 0, 0, 5 } },
        { "actor", platform.Get(), PhysActor::MT_WALKING, { 2, 0, 6 } },
        { "no base", nullptr, PhysActor::MT_WALKING, { 0, 0, 5 } },
        { "swimming", nullptr, PhysActor::MT_SWIMMING, { 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        ObjectPtr<Recorder> a = Spawn({ 0, 0, 2 }, c.type);
        a->movement->onGround = true;
        a->SetBaseActor(c.base);
        a->sleeping = true;
        a->Jump(5);
        EXPECT_FALSE(a->sleeping) << c.what;
        EXPECT_EQ(a->velocity, c.expected) << c.what;
        a->SetBaseActor(nullptr);
    }
    queue.Drain();
}

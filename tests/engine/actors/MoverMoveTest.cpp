// The mover's physics step: the path position against a Python model of it,
// a door's whole cycle driven by physics ticks, a lift carrying a capsule
// and a rigid crate, a slab lift carrying settled crates and capsules that
// run their own steps, a rider turned about a rotating mover, loops, a
// target path position, and movers based on each other.
#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/actors/PhysActorTestWorld.h"
#include "tests/engine/actors/RigidBodies.h"

#include <cmath>
#include <fstream>
#include <sstream>

using namespace Engine;
using namespace PhysTest;

namespace {

using MoverMoveTest = PhysTest::Fixture;

constexpr float kDt = 1.0f / 55.0f;

std::string ModelScript()
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/../engine/actors/mover_path_model.py");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A mover whose fixed keyframes are the given origins (time scale 1).
ObjectPtr<Mover> MakeMover(const std::vector<Vec3>& origins)
{
    ObjectPtr<Mover> mover = CreateEngineObject<Mover>();
    mover->numKeyframes = int32_t(origins.size());
    for (size_t i = 0; i < origins.size(); i++)
        mover->keyframes[i].origin = origins[i];
    if (!origins.empty())
        mover->origin = mover->movement->origin = mover->movement->prevOrigin = origins[0];
    mover->bakedOrigin = mover->origin;
    return mover;
}

// A capsule that counts the damage it takes.
class Crushable : public Recorder {
public:
    static constexpr const char* kClassName = "Engine::TestMoverCrushable";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        RegisterNativeClass<Crushable, &Crushable::s_classInfo>(registering, Recorder::kClassName, 0, nullptr);
    }
    float TakeDamage(const DamageInfo& damage) override
    {
        hits++;
        lastAmount = damage.amount;
        lastType = damage.damageType;
        lastWho = damage.who.Get();
        return 0;
    }
    int hits = 0;
    float lastAmount = 0;
    Name lastType;
    Actor* lastWho = nullptr;
};

// One frame of the world's driver for the mover: physics, then the tick.
void Frames(Mover& mover, int frames)
{
    for (int i = 0; i < frames; i++) {
        mover.TickPhysics(kDt);
        mover.Tick(kDt);
    }
}

} // namespace

// Path positions and segments over easing curves, powers, states, time
// scales with a teleport (1, -1, 1, x), one keyframe and none, against the
// Python model.
TEST_F(MoverMoveTest, PathPositionAgreesWithTheModel)
{
    struct Case {
        const char* name;
        Mover::MoverState state;
        float alpha, target, dt, moveTime, closeRatio;
        Geom::Vec2 curve;
        float power;
        std::vector<float> scales;
    };
    const Geom::Vec2 linear = { 0.33333334f, 0.6666666f };
    const std::vector<Case> cases = {
        { "linear-opening", Mover::MOV_OPENING, 0.3f, -1, kDt, 0.5f, 1, linear, 1, { 1, 1, 1 } },
        { "eased", Mover::MOV_OPENING, 0.3f, -1, kDt, 0.5f, 1, { 0.1f, 0.9f }, 1, { 1, 1, 1 } },
        { "power-low", Mover::MOV_OPENING, 0.2f, -1, kDt, 0.5f, 1, linear, 2.5f, { 1, 2, 1 } },
        { "power-high", Mover::MOV_OPENING, 0.7f, -1, kDt, 0.5f, 1, { 0.2f, 0.5f }, 3, { 1, 2, 1 } },
        { "closing-slow", Mover::MOV_CLOSING, 0.5f, -1, kDt, 0.5f, 2, linear, 1, { 1, 1 } },
        { "closing-to-zero", Mover::MOV_CLOSING, 0.001f, -1, kDt, 0.5f, 1, linear, 1, { 1, 1 } },
        { "opening-to-one", Mover::MOV_OPENING, 0.999f, -1, kDt, 0.5f, 1, linear, 1, { 1, 1 } },
        { "teleport-first-half", Mover::MOV_OPENING, 0.2f, -1, kDt, 0.5f, 1, linear, 1, { 1, -1, 1, 7 } },
        { "teleport-second-half", Mover::MOV_OPENING, 0.6f, -1, kDt, 0.5f, 1, linear, 1, { 1, -1, 1, 7 } },
        { "resting-open", Mover::MOV_OPEN, 1, -1, kDt, 0.5f, 1, linear, 1, { 1, 1 } },
        { "target", Mover::MOV_CLOSED, 0, 0.4f, kDt, 0.5f, 1, linear, 1, { 1, 1, 1 } },
        { "one-keyframe", Mover::MOV_OPENING, 0.2f, -1, kDt, 0.5f, 1, linear, 1, { 1 } },
        { "no-keyframes", Mover::MOV_OPENING, 0.2f, -1, kDt, 0.5f, 1, linear, 1, {} },
        { "no-positive-scale", Mover::MOV_OPENING, 0.2f, -1, kDt, 0.5f, 1, linear, 1, { 0, -1, 4 } },
    };
    std::ostringstream input;
    for (const Case& c : cases) {
        ObjectPtr<Mover> mover = CreateEngineObject<Mover>();
        mover->moverState = c.state;
        mover->interpolationAlpha = c.alpha;
        mover->targetInterpolationAlpha = c.target;
        mover->moveTime = c.moveTime;
        mover->moveTimeCloseRatio = c.closeRatio;
        mover->moveCurve = c.curve;
        mover->moveCurvePower = c.power;
        std::vector<Mover::Keyframe> path(c.scales.size());
        for (size_t i = 0; i < path.size(); i++)
            path[i].timeScale = c.scales[i];
        int32_t segment = 0;
        float fraction = 0;
        float p = mover->ComputePathPosition(c.dt, path.data(), int32_t(path.size()), segment, fraction);
        char line[512];
        std::snprintf(line, sizeof line, "%s %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d", c.name, int(c.state),
                      c.alpha, c.target, c.dt, c.moveTime, c.closeRatio, c.curve.x, c.curve.y, c.power,
                      int(path.size()));
        input << line;
        for (float s : c.scales)
            input << " " << s;
        std::snprintf(line, sizeof line, " %.9g %d %.9g\n", p, segment, fraction);
        input << line;
    }
    std::istringstream result(RunPython(ModelScript(), input.str()));
    std::string name, rest;
    int ok = 0, seen = 0;
    while (result >> name >> ok && std::getline(result, rest)) {
        EXPECT_EQ(ok, 1) << name << ": model says" << rest;
        seen++;
    }
    EXPECT_EQ(seen, int(cases.size()));
}

// A door touched by a walker opens over its move time, stays open for 5 s,
// closes by itself and stays closed.
TEST_F(MoverMoveTest, DoorOpensOnTouchStaysOpenFiveSecondsAndCloses)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> door = MakeMover({ { 0, 0, 0 }, { 0, 0, 3 } });
    ObjectPtr<Recorder> walker = Spawn({ 5, 0, 1 });
    world.BuildActorTree({ door.Get(), walker.Get() });
    PhysActor::BumpInfo touch;
    touch.who = walker.Get();
    door->Bump(touch);
    ASSERT_EQ(door->moverState, Mover::MOV_OPENING);
    int frames = 0;
    while (door->moverState == Mover::MOV_OPENING && frames < 100) {
        Frames(*door.Get(), 1);
        frames++;
    }
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN);
    EXPECT_NEAR(frames, 0.5f * 55, 1.0f);
    EXPECT_NEAR(door->movement->origin.z, 3.0f, 1e-5f);
    Frames(*door.Get(), 5 * 55 - 2);
    EXPECT_EQ(door->moverState, Mover::MOV_OPEN);
    Frames(*door.Get(), 3);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSING);
    Frames(*door.Get(), 30);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSED);
    EXPECT_NEAR(door->movement->origin.z, 0.0f, 1e-5f);
    Frames(*door.Get(), 10 * 55);
    EXPECT_EQ(door->moverState, Mover::MOV_CLOSED);
}

// A lift rising 3 units carries a capsule standing on it and a rigid crate
// of four points resting on it, by the same displacement.
TEST_F(MoverMoveTest, LiftCarriesACapsuleAndACrate)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> lift = MakeMover({ { 0, 0, 0 }, { 0, 0, 3 } });
    lift->stayOpenTime = -1;
    ObjectPtr<Recorder> rider = Spawn({ 1, 0, 1 });
    ObjectPtr<Recorder> crate = CreateEngineObject<Recorder>();
    crate->collision->shape = PhysActor::CS_RIGID_PARTICLE;
    crate->movement->type = PhysActor::MT_RIGID_PARTICLE;
    std::vector<Vec3> corners = { { -2, -1, 0.25f }, { -1, -1, 0.25f }, { -1, 0, 0.25f }, { -2, 0, 0.25f } };
    for (const Vec3& c : corners) {
        PhysActor::RigidPoint p;
        p.prev = p.prevValid = p.pos = p.renderPos = c;
        crate->rigid->points.Add(p);
    }
    crate->UpdateRigidParticle();
    crate->movement->origin = crate->movement->prevOrigin = { -1.5f, -0.5f, 0.25f };
    world.BuildActorTree({ lift.Get(), rider.Get(), crate.Get() });
    rider->SetBaseActor(lift.Get());
    crate->SetBaseActor(lift.Get());
    queue.Drain();

    lift->Trigger(nullptr);
    Frames(*lift.Get(), 40);
    ASSERT_EQ(lift->moverState, Mover::MOV_OPEN);
    EXPECT_NEAR(rider->movement->origin.z, 4.0f, 1e-4f);
    EXPECT_NEAR(rider->movement->origin.x, 1.0f, 1e-4f);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(crate->rigid->points[i].pos.z, 3.25f, 1e-4f) << i;
        EXPECT_NEAR(crate->rigid->points[i].pos.x, corners[size_t(i)].x, 1e-4f) << i;
    }
    EXPECT_NEAR(crate->movement->origin.z, 3.25f, 1e-4f);
    EXPECT_NEAR(lift->velocity.z, 0.0f, 1e-6f) << "at rest once open";
}

// A lift with a slab of its own, driven as the world drives it each frame
// (the mover's physics and tick, then every actor's own physics step, then
// the main thread's queue), carries what settled on it to the top and back
// down in one cycle, without turning back: crates of eight linked points,
// alone, beside a walking capsule, and side by side. Resting crates touch
// each other and sink a little into what they rest on; neither may stop
// the lift. Under a low ceiling the crate it carries does stop it: the lift
// turns back and the crate never enters the ceiling.
TEST_F(MoverMoveTest, LiftSlabCarriesSettledCratesAndCapsules)
{
    constexpr float kSlabTop = 0.05f;
    constexpr float kCrateHalf = 0.3f;
    constexpr float kOnSlab = kSlabTop + 0.25f + kCrateHalf + 0.05f;  // a crate's centre, dropped from a little above
    constexpr float kCeiling = 2.0f;
    struct Case {
        const char* name;
        std::vector<Vec3> capsules;
        std::vector<Vec3> crates;
        bool ceiling = false;
    };
    const Vec3 capsuleAt = { -0.6f, 0, kSlabTop + 1.01f };
    const std::vector<Case> cases = {
        { "crate alone", {}, { { 0.6f, 0.2f, kOnSlab } } },
        { "capsule and crate", { capsuleAt }, { { 0.6f, 0.2f, kOnSlab } } },
        { "crates side by side", {}, { { -0.55f, 0, kOnSlab }, { 0.55f, 0, kOnSlab } } },
        { "capsule between crates", { { 0, -0.2f, kSlabTop + 1.01f } },
          { { -0.85f, 0.4f, kOnSlab }, { 0.85f, 0.4f, kOnSlab } } },
        { "crate under a ceiling", {}, { { 0.6f, 0.2f, kOnSlab } }, true },
    };
    for (const Case& c : cases) {
        World world;
        world.AddFloor(0);
        if (c.ceiling)
            world.AddBox({ -2, -2, kCeiling }, { 2, 2, kCeiling + 0.3f });
        int32_t slab = world.AddBrushBox({ -1.5f, -1.5f, -0.3f }, { 1.5f, 1.5f, kSlabTop });
        world.Build();
        ObjectPtr<Mover> lift = MakeMover({ { 0, 0, 0 }, { 0, 0, 3 } });
        lift->mapBrush = slab;
        lift->moveTime = 1.5f;
        lift->stayOpenTime = 1.0f;
        lift->touchOpenClass = Name();  // only the trigger below starts it
        lift->Loaded();
        std::vector<ObjectPtr<Recorder>> bodies;
        for (const Vec3& at : c.capsules)
            bodies.push_back(Spawn(at));
        for (const Vec3& at : c.crates) {
            ObjectPtr<Recorder> crate = CreateEngineObject<Recorder>();
            MakeRigidBody(*crate.Get(), CrateCorners(at, kCrateHalf));
            LinkAllPoints(*crate.Get());
            bodies.push_back(crate);
        }
        std::vector<PhysActor*> everyone = { lift.Get() };
        for (const ObjectPtr<Recorder>& b : bodies)
            everyone.push_back(b.Get());
        world.BuildActorTree(everyone);
        auto frame = [&] {
            lift->TickPhysics(kDt);
            lift->Tick(kDt);
            for (const ObjectPtr<Recorder>& b : bodies)
                b->SendTickPhysicsAsync(kDt);
            queue.Drain();
        };
        // Settled: each body's height above the slab, to be kept on the way.
        for (int f = 0; f < 2 * 55; f++)
            frame();
        std::vector<float> above;
        for (const ObjectPtr<Recorder>& b : bodies)
            above.push_back(b->movement->origin.z - lift->movement->origin.z);
        ASSERT_NE(bodies[0]->baseActor.Get(), nullptr) << c.name << ": settled on the slab";

        lift->Trigger(nullptr);
        std::vector<Mover::MoverState> states = { lift->moverState };
        float top = 0;
        float highestPoint = 0;
        std::vector<float> atTop(bodies.size());
        for (int f = 0; f < 6 * 55 && !(states.size() > 1 && lift->moverState == Mover::MOV_CLOSED); f++) {
            frame();
            if (lift->moverState != states.back())
                states.push_back(lift->moverState);
            if (lift->movement->origin.z > top) {
                top = lift->movement->origin.z;
                for (size_t i = 0; i < bodies.size(); i++)
                    atTop[i] = bodies[i]->movement->origin.z - top;
            }
            for (const ObjectPtr<Recorder>& b : bodies)
                for (const PhysActor::RigidPoint& p : b->rigid->points)
                    highestPoint = std::max(highestPoint, p.pos.z + p.radius);
        }
        for (int f = 0; f < 55; f++)
            frame();
        for (size_t i = 0; i < bodies.size(); i++)
            EXPECT_NEAR(bodies[i]->movement->origin.z - lift->movement->origin.z, above[i], 0.05f)
                << c.name << ": body " << i << " back down";
        if (c.ceiling) {
            const std::vector<Mover::MoverState> turned = { Mover::MOV_OPENING, Mover::MOV_CLOSING,
                                                            Mover::MOV_CLOSED };
            EXPECT_EQ(states, turned) << c.name << ": blocked on the way up, the lift turned back";
            EXPECT_LT(top, kCeiling - 2 * (kCrateHalf + 0.25f) - kSlabTop + 0.05f) << c.name;
            EXPECT_LT(highestPoint, kCeiling + 0.01f) << c.name;
            continue;
        }
        const std::vector<Mover::MoverState> cycle = { Mover::MOV_OPENING, Mover::MOV_OPEN, Mover::MOV_CLOSING,
                                                       Mover::MOV_CLOSED };
        EXPECT_EQ(states, cycle) << c.name << ": the lift went up and down once, never turning back";
        EXPECT_NEAR(top, 3.0f, 1e-5f) << c.name;
        for (size_t i = 0; i < bodies.size(); i++)
            EXPECT_NEAR(atTop[i], above[i], 0.05f) << c.name << ": body " << i << " at the top";
    }
}

// A mover with one keyframe only turns: a rider 2 units off its axis is
// carried a quarter turn around it in a second and turned with it.
TEST_F(MoverMoveTest, RotatingMoverCarriesARiderAroundItsOrigin)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> turntable = MakeMover({ { 0, 0, 0 } });
    turntable->moverRotation = { 90, 0, 0 };
    turntable->moverState = Mover::MOV_OPENING;
    ObjectPtr<Recorder> rider = Spawn({ 2, 0, 1 });
    world.BuildActorTree({ turntable.Get(), rider.Get() });
    rider->SetBaseActor(turntable.Get());
    queue.Drain();
    for (int i = 0; i < 55; i++)
        turntable->TickPhysics(kDt);
    EXPECT_NEAR(turntable->movement->angles.x, 90.0f, 1e-3f);
    EXPECT_NEAR(rider->movement->origin.x, 0.0f, 1e-3f);
    EXPECT_NEAR(rider->movement->origin.y, 2.0f, 1e-3f);
    EXPECT_NEAR(rider->movement->origin.z, 1.0f, 1e-5f);
    EXPECT_NEAR(rider->movement->angles.x, 90.0f, 1e-3f);
    EXPECT_EQ(turntable->moverState, Mover::MOV_OPENING) << "no segment: the move never finishes";
}

// loops 2: the opening wraps twice and finishes at the second wrap, the
// path position holding the wrapped value.
TEST_F(MoverMoveTest, LoopsWrapBeforeTheOpeningFinishes)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> mover = MakeMover({ { 0, 0, 0 }, { 4, 0, 0 } });
    mover->loops = 2;
    mover->stayOpenTime = -1;
    world.BuildActorTree({ mover.Get() });
    mover->StartOpening();
    int wraps = 0;
    float last = 0;
    int frames = 0;
    while (mover->moverState == Mover::MOV_OPENING && frames < 500) {
        mover->TickPhysics(kDt);
        if (mover->interpolationAlpha < last)
            wraps++;
        last = mover->interpolationAlpha;
        frames++;
    }
    EXPECT_EQ(mover->moverState, Mover::MOV_OPEN);
    EXPECT_EQ(wraps, 2);
    EXPECT_EQ(mover->loopCounter, 0);
    EXPECT_LT(mover->interpolationAlpha, 0.05f);
}

// A target path position moves a closed mover straight to the middle of
// its path without changing its state.
TEST_F(MoverMoveTest, TargetPositionMovesWithoutChangingState)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> mover = MakeMover({ { 0, 0, 0 }, { 0, 0, 2 }, { 0, 0, 10 } });
    world.BuildActorTree({ mover.Get() });
    mover->targetInterpolationAlpha = 0.5f;
    mover->TickPhysics(kDt);
    EXPECT_EQ(mover->moverState, Mover::MOV_CLOSED);
    EXPECT_NEAR(mover->interpolationAlpha, 0.5f, 1e-6f);
    EXPECT_NEAR(mover->movement->origin.z, 2.0f, 1e-5f);
}

// A slab closing onto a capsule standing under it, without pushing: with
// BA_RESET it turns back to opening in the same tick and plays its block
// sound; with BA_CRUSH it stays put, closing, and crushes every tick.
TEST_F(MoverMoveTest, BlockedMoverResetsOrCrushes)
{
    Crushable::RegisterClass(true);
    Audio::Init();
    for (Mover::BlockAction action : { Mover::BA_RESET, Mover::BA_CRUSH }) {
        // Actors go first, then the world, then the sound system they used.
        RefPtr<HighLevelAudio> audio = new HighLevelAudio(4);
        World world;
        world.AddFloor(0);
        int32_t slab = world.AddBrushBox({ -1, -1, 0 }, { 1, 1, 0.2f });
        world.Build();
        world.runtime->AttachAudio(audio.Get());
        ObjectPtr<Mover> mover = MakeMover({ { 0, 0, 0 }, { 0, 0, 3 } });
        mover->mapBrush = slab;
        mover->moverState = Mover::MOV_OPEN;
        mover->stayOpenTime = -1;
        mover->Loaded();
        mover->pushBlock = false;
        mover->blockAction = action;
        mover->blockSound = String::StringFromCStr("thud");
        ObjectPtr<Crushable> capsule = CreateEngineObject<Crushable>();
        capsule->origin = capsule->movement->origin = capsule->movement->prevOrigin = { 0, 0, 1.0f };
        world.BuildActorTree({ mover.Get(), capsule.Get() });
        mover->StartClosing();

        int frames = 0;
        while (mover->moverState == Mover::MOV_CLOSING && capsule->hits == 0 && frames < 200) {
            Frames(*mover.Get(), 1);
            frames++;
        }
        if (action == Mover::BA_RESET) {
            EXPECT_EQ(mover->moverState, Mover::MOV_OPENING);
            EXPECT_EQ(capsule->hits, 0);
        } else {
            EXPECT_EQ(mover->moverState, Mover::MOV_CLOSING);
            EXPECT_EQ(capsule->hits, 1);
            EXPECT_EQ(capsule->lastAmount, 1000000.0f);
            EXPECT_EQ(capsule->lastType, Name::FromCStr("crush"));
            EXPECT_EQ(capsule->lastWho, mover.Get());
            Frames(*mover.Get(), 3);
            EXPECT_EQ(capsule->hits, 4) << "crushed again every tick";
            EXPECT_EQ(mover->moverState, Mover::MOV_CLOSING);
        }
        EXPECT_EQ(mover->movement->origin, mover->movement->prevOrigin) << "reverted to the start of the tick";
        EXPECT_GT(mover->movement->origin.z, 1.0f);
        ASSERT_NE(mover->soundSlots, nullptr);
        EXPECT_STREQ(mover->soundSlots[1].pendingSound.CStr(), "thud");
        EXPECT_EQ(capsule->movement->origin, (Vec3{ 0, 0, 1.0f }));
    }
    Crushable::RegisterClass(false);
}

// A wall sliding along +x pushes a capsule standing in its way ahead of
// it and reaches its open end.
TEST_F(MoverMoveTest, WallPushesACapsuleAhead)
{
    World world;
    world.AddFloor(0);
    int32_t wall = world.AddBrushBox({ -0.1f, -1, 0.05f }, { 0.1f, 1, 2 });
    world.Build();
    ObjectPtr<Mover> mover = MakeMover({ { 0, 0, 0 }, { 4, 0, 0 } });
    mover->mapBrush = wall;
    mover->moveTime = 2;
    mover->stayOpenTime = -1;
    mover->Loaded();
    ObjectPtr<Recorder> capsule = Spawn({ 2, 0, 1.01f });
    world.BuildActorTree({ mover.Get(), capsule.Get() });
    mover->StartOpening();
    Frames(*mover.Get(), 2 * 55 + 5);
    EXPECT_EQ(mover->moverState, Mover::MOV_OPEN);
    EXPECT_NEAR(mover->movement->origin.x, 4.0f, 1e-5f);
    EXPECT_GT(capsule->movement->origin.x, 3.5f) << "pushed ahead of the wall";
    EXPECT_NEAR(capsule->movement->origin.y, 0.0f, 0.2f);
}

// Two movers based on each other (a script can link them so): moving one
// moves the other once and comes back, instead of recursing without end.
TEST_F(MoverMoveTest, MoversBasedOnEachOtherMoveOnce)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    ObjectPtr<Mover> a = MakeMover({ { 0, 0, 0 }, { 0, 0, 2 } });
    ObjectPtr<Mover> b = MakeMover({ { 5, 0, 0 } });
    world.BuildActorTree({ a.Get(), b.Get() });
    a->basedActors->Add(WeakObjectPtr<PhysActor>(b.Get()));
    b->basedActors->Add(WeakObjectPtr<PhysActor>(a.Get()));
    a->basedActors->Add(WeakObjectPtr<PhysActor>(a.Get()));
    EXPECT_TRUE(a->SimulateMove({ 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 0 }));
    EXPECT_EQ(a->movement->origin, (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(b->movement->origin, (Vec3{ 5, 0, 1 }));
}

// A map or game saved while a mover was open or on its way and loaded again
// keeps the mover's path: its own travel is no move of the mover as a whole.
TEST_F(MoverMoveTest, LoadingAnOpenOrMovingMoverKeepsItsPath)
{
    World world;
    world.AddFloor(-50);
    world.Build();
    struct Case {
        const char* what;
        int frames;
        Mover::MoverState state;
    };
    for (const Case& c : { Case{ "open", 40, Mover::MOV_OPEN }, Case{ "opening", 10, Mover::MOV_OPENING } }) {
        ObjectPtr<Mover> door = CreateEngineObject<Mover>();
        door->numKeyframes = 2;
        door->keyframes[1].origin = { 0, 0, 3 };
        door->origin = { 10, 0, 0 };
        door->stayOpenTime = -1;
        door->Loaded();  // as placed in the editor
        ASSERT_EQ(door->keyframes[1].origin, (Vec3{ 10, 0, 3 })) << c.what;
        world.BuildActorTree({ door.Get() });
        door->Trigger(nullptr);
        Frames(*door.Get(), c.frames);
        ASSERT_EQ(door->moverState, c.state) << c.what;
        door->origin = door->movement->origin;  // where the save found it

        door->Loaded();
        EXPECT_EQ(door->keyframes[0].origin, (Vec3{ 10, 0, 0 })) << c.what;
        EXPECT_EQ(door->keyframes[1].origin, (Vec3{ 10, 0, 3 })) << c.what;
        EXPECT_EQ(door->bakedOrigin, (Vec3{ 10, 0, 0 })) << c.what;
        Frames(*door.Get(), 40);
        EXPECT_EQ(door->moverState, Mover::MOV_OPEN) << c.what;
        EXPECT_NEAR((door->movement->origin - Vec3{ 10, 0, 3 }).Length(), 0.0f, 1e-5f) << c.what;
    }
}

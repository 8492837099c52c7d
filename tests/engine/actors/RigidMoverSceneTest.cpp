// Rigid crates and movers among the crowd of physics actors: 200 actors of
// every move type, 40 crates of eight linked points dropped over the floor,
// the stairs, the ramp, the pool and a lift that rises and sinks every
// couple of seconds, and a door in the crowd's way that opens on touch.
// Each frame the movers step on the main thread, then every actor's and
// crate's physics step runs on the job workers and the main thread's queue
// is drained. With one worker two runs agree to the bit; with three and
// seven the steps read each other's live entries, so only invariants hold:
// nothing turns NaN, crates keep their shape and stay above the floor, the
// lift cycles and carries crates to the top, and base links match the
// based-actor lists.
#include "tests/engine/actors/CrowdSceneChecks.h"
#include "tests/engine/actors/PhysActorTestWorld.h"
#include "tests/engine/actors/RigidBodies.h"

#include "Core/Threads/ParallelFor.h"

using namespace Engine;
using namespace PhysTest;

namespace {

using RigidMoverSceneTest = PhysTest::Fixture;

constexpr float kDt = 1.0f / 55.0f;
constexpr float kCrateHalf = 0.3f;
constexpr int kCrates = 40;

// The lift's slab and the door's leaf in brush space; the movers place them.
const Vec3 kLiftAt = { -22, 5, 0 };
const Vec3 kDoorAt = { 0, -19, 0 };

ObjectPtr<Mover> MakeMover(int32_t brush, const Vec3& closed, const Vec3& open)
{
    ObjectPtr<Mover> mover = CreateEngineObject<Mover>();
    mover->numKeyframes = 2;
    mover->keyframes[0].origin = closed;
    mover->keyframes[1].origin = open;
    mover->origin = mover->movement->origin = mover->movement->prevOrigin = closed;
    mover->bakedOrigin = closed;
    mover->mapBrush = brush;
    mover->Loaded();
    return mover;
}

class Scene {
public:
    explicit Scene(uint32_t seed)
        : world({ { { -1.5f, -1.5f, -0.3f }, { 1.5f, 1.5f, 0.05f } }, { { -2, -0.1f, 0.05f }, { 2, 0.1f, 3 } } })
    {
        lift = MakeMover(1, kLiftAt, kLiftAt + Vec3{ 0, 0, 3 });
        lift->moveTime = 1.5f;
        lift->stayOpenTime = 1.0f;
        door = MakeMover(2, kDoorAt, kDoorAt + Vec3{ 0, 0, 3.2f });
        for (int i = 0; i < 200; i++) {
            ObjectPtr<Recorder> a = CreateEngineObject<Recorder>();
            PlaceCrowdActor(*a.Get(), i, seed, steppers);
            actors.push_back(a);
            steppers.push_back(a.Get());
        }
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return float(seed >> 8) / 16777216.0f;
        };
        for (int i = 0; i < kCrates; i++) {
            // Every fifth crate drops onto the lift, every seventh into the pool.
            Vec3 centre = { next() * 50 - 25, next() * 36 - 18, 2 + next() * 6 };
            if (i % 5 == 0)
                centre = kLiftAt + Vec3{ next() * 2 - 1, next() * 2 - 1, 1 + next() * 3 };
            else if (i % 7 == 0)
                centre = { 35 + next() * 20, next() * 40 - 20, 3 + next() * 3 };
            ObjectPtr<Recorder> crate = CreateEngineObject<Recorder>();
            MakeRigidBody(*crate.Get(), CrateCorners(centre, kCrateHalf));
            LinkAllPoints(*crate.Get());
            crate->velocity = { next() * 4 - 2, next() * 4 - 2, 0 };
            for (PhysActor::RigidPoint& p : crate->rigid->points)
                p.prev = p.prevValid = p.pos - crate->velocity * kDt;
            crates.push_back(crate);
            steppers.push_back(crate.Get());
        }
        std::vector<PhysActor*> everyone = steppers;
        everyone.push_back(lift.Get());
        everyone.push_back(door.Get());
        world.BuildActorTree(everyone);
    }

    // One frame: the movers on the main thread (the lift is sent up again
    // whenever it has come down), every other step on the workers, then
    // the queue.
    void Frame(TaskQueue& queue)
    {
        if (lift->moverState == Mover::MOV_CLOSED) {
            lift->Trigger(nullptr);
            liftCycles++;
        }
        Mover::MoverState before = lift->moverState;
        for (Mover* mover : { lift.Get(), door.Get() }) {
            mover->TickPhysics(kDt);
            mover->Tick(kDt);
        }
        if (before == Mover::MOV_OPENING && lift->moverState == Mover::MOV_OPEN) {
            liftTops++;
            for (const ObjectPtr<Recorder>& crate : crates)
                cratesAtTop += crate->baseActor.Get() == lift.Get();
        }
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([this](int32_t index, int32_t) {
                             steppers[size_t(index)]->SendTickPhysicsAsync(kDt);
                         }),
                         int32_t(steppers.size()), 1);
        queue.Drain();
        for (PhysActor* a : steppers)
            liftRiders += a->baseActor.Get() == lift.Get();
    }

    CrowdWorld world;
    ObjectPtr<Mover> lift, door;
    std::vector<ObjectPtr<Recorder>> actors, crates;
    std::vector<PhysActor*> steppers;  // crowd then crates
    int liftCycles = 0;
    int liftRiders = 0;  // actors standing on the lift, summed over frames
    int liftTops = 0;     // openings that reached the top
    int cratesAtTop = 0;  // crates standing on the lift there, summed
};

uint64_t RunDigest(TaskQueue& queue, int frames)
{
    Scene scene(97);
    SceneDigest digest;
    for (int f = 0; f < frames; f++) {
        scene.Frame(queue);
        for (PhysActor* a : scene.steppers)
            digest.MixActor(*a);
        for (Mover* mover : { scene.lift.Get(), scene.door.Get() }) {
            digest.MixActor(*mover);
            int32_t state = mover->moverState;
            digest.Mix(&state, sizeof state);
        }
        digest.MixEvents(Events());
        Events().clear();
    }
    return digest.value;
}

} // namespace

TEST_F(RigidMoverSceneTest, OneWorkerRunsRepeatExactly)
{
    Workers workers(1);
    uint64_t first = RunDigest(queue, 300);
    uint64_t second = RunDigest(queue, 300);
    EXPECT_EQ(first, second);
}

TEST_F(RigidMoverSceneTest, SeveralWorkersKeepTheInvariants)
{
    for (int32_t count : { 1, 3, 7 }) {
        Workers workers(count);
        Scene scene(11 + uint32_t(count));
        for (int f = 0; f < 600; f++) {
            scene.Frame(queue);
            Events().clear();
        }
        EXPECT_GE(scene.liftCycles, 2) << count;
        EXPECT_GT(scene.liftRiders, 0) << count;  // the lift carried someone
        // Crates piled on the lift rest against each other and sink a little
        // into the slab; the lift still carries them to the top.
        EXPECT_GE(scene.liftTops, 2) << count;
        EXPECT_GT(scene.cratesAtTop, 0) << count;
        std::vector<PhysActor*> everyone = scene.steppers;
        everyone.push_back(scene.lift.Get());
        everyone.push_back(scene.door.Get());
        ExpectCrowdInvariants(everyone, count);
        for (const ObjectPtr<Recorder>& crate : scene.crates) {
            const PhysActor::RigidParticle& r = *crate->rigid;
            for (const PhysActor::RigidPoint& p : r.points) {
                EXPECT_TRUE(Finite(p.pos)) << count;
                EXPECT_GT(p.pos.z, -0.05f) << count << ": a crate point below the floor";
            }
            for (const PhysActor::RigidLink& link : r.links) {
                float length = (r.points[link.points[1]].pos - r.points[link.points[0]].pos).Length();
                EXPECT_GT(length, 0.5f * link.length) << count;
                EXPECT_LT(length, 1.5f * link.length) << count;
            }
        }
    }
}

// A crowd of 200 physics actors of every move type in one map (stairs,
// ramps, walls, a ladder and a pool), stepped once per frame on the job
// workers with the main thread's queue drained between frames. With one
// worker two runs give the same digest of placements, velocities and
// events; with several workers the steps read each other's live entries, so
// only invariants hold: every actor stays registered, nothing turns NaN and
// base links match the based-actor lists.
#include "tests/engine/actors/CrowdSceneChecks.h"
#include "tests/engine/actors/PhysActorTestWorld.h"

#include "Core/Threads/ParallelFor.h"

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorSceneTest = PhysTest::Fixture;

constexpr float kDt = 1.0f / 55.0f;

class Scene {
public:
    explicit Scene(uint32_t seed)
    {
        for (int i = 0; i < 200; i++) {
            ObjectPtr<Recorder> a = CreateEngineObject<Recorder>();
            PlaceCrowdActor(*a.Get(), i, seed, pointers);
            actors.push_back(a);
            pointers.push_back(a.Get());
        }
        world.BuildActorTree(pointers);
    }

    // One frame: every actor's physics step on the workers, then the queue.
    void Frame(TaskQueue& queue)
    {
        ParallelFor::Run(ParallelFor::IndexBody::FromLambda([this](int32_t index, int32_t) {
                             pointers[size_t(index)]->SendTickPhysicsAsync(kDt);
                         }),
                         int32_t(pointers.size()), 1);
        queue.Drain();
    }

    CrowdWorld world;
    std::vector<ObjectPtr<Recorder>> actors;
    std::vector<PhysActor*> pointers;
};

uint64_t RunDigest(TaskQueue& queue, int frames)
{
    Scene scene(94);
    SceneDigest digest;
    for (int f = 0; f < frames; f++) {
        scene.Frame(queue);
        for (PhysActor* a : scene.pointers)
            digest.MixActor(*a);
        digest.MixEvents(Events());
        Events().clear();
    }
    return digest.value;
}

} // namespace

TEST_F(PhysActorSceneTest, OneWorkerRunsRepeatExactly)
{
    Workers workers(1);
    uint64_t first = RunDigest(queue, 300);
    uint64_t second = RunDigest(queue, 300);
    EXPECT_EQ(first, second);
}

TEST_F(PhysActorSceneTest, SeveralWorkersKeepTheInvariants)
{
    for (int32_t count : { 3, 7 }) {
        Workers workers(count);
        Scene scene(7 + uint32_t(count));
        int events = 0;
        int riders = 0;
        for (int f = 0; f < 600; f++) {
            scene.Frame(queue);
            events += int(Events().size());
            Events().clear();
            for (PhysActor* a : scene.pointers)
                riders += a->baseActor.Get() != nullptr;
        }
        EXPECT_GT(events, 0) << count;
        EXPECT_GT(riders, 0) << count;  // base links were made on the workers
        ExpectCrowdInvariants(scene.pointers, count);
        int types[9] = {};
        for (PhysActor* a : scene.pointers)
            types[a->movement->type]++;
        EXPECT_GT(types[PhysActor::MT_SWIMMING], 0) << count;
    }
}

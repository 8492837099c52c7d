// What a physics actor sees: the target or the first of several candidates
// that lies in its field of view and sight range, shares a team bit with
// the mode and is not hidden by the map or another actor.
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <vector>

using namespace Engine;
using namespace PhysTest;

namespace {

using PhysActorSight = PhysTest::Fixture;

} // namespace

TEST_F(PhysActorSight, SeesTargetsInItsViewConeOnly)
{
    World world;
    world.AddFloor(0, 100);
    world.AddBox({ 10, 4, 0 }, { 11, 8, 5 });  // hides the sector y in [4, 8] beyond x = 11
    world.Build();

    ObjectPtr<Recorder> looker = Spawn({ 0, 0, 1 });
    looker->senses->sightRange = 30;
    looker->senses->fov = 90;
    Vec3 forward = looker->GetLocalOrientationMat3().rows[0];
    ASSERT_NEAR(forward.x, 1.0f, 1e-5f);

    struct Target {
        const char* what;
        Vec3 at;
        uint32_t team;
        bool seen;
    };
    const Target targets[] = {
        { "ahead", { 20, 0, 1 }, 1, true },
        { "ahead, no shared team bit", { 20, -2, 1 }, 2, false },
        { "behind", { -20, 0, 1 }, 1, false },
        { "beyond the sight range", { 40, 0, 1 }, 1, false },
        { "outside the field of view", { 5, 12, 1 }, 1, false },
        { "behind the wall", { 20, 10, 1 }, 1, false },
        { "behind the first target", { 25, 0, 1 }, 1, false },
    };
    std::vector<ObjectPtr<Recorder>> held;
    std::vector<PhysActor*> all = { looker.Get() };
    for (const Target& t : targets) {
        held.push_back(Spawn(t.at));
        held.back()->teamMask = t.team;
        all.push_back(held.back().Get());
    }
    world.BuildActorTree(all);

    for (size_t i = 0; i < held.size(); i++) {
        Actor* seen = looker->CanSee(held[i].Get(), 1);
        EXPECT_EQ(seen, targets[i].seen ? held[i].Get() : nullptr) << targets[i].what;
    }
    // Pitched up, the actor no longer sees the one ahead on the ground.
    looker->angles = { 0, -60, 0 };
    looker->UpdateRenderTransform();
    EXPECT_EQ(looker->CanSee(held[0].Get(), 1), nullptr);
    looker->angles = { 0, 0, 0 };
    looker->UpdateRenderTransform();

    // The first candidate seen in the list's order, not the nearest.
    ObjectPtr<Recorder> nearer = Spawn({ 8, -3, 1 });
    nearer->teamMask = 1;
    all.push_back(nearer.Get());
    world.BuildActorTree(all);
    Actor* candidates[] = { held[5].Get(), held[2].Get(), held[0].Get(), nearer.Get() };
    EXPECT_EQ(looker->CanSeeAnyOf(candidates, 4, 1), held[0].Get());
    EXPECT_EQ(looker->CanSeeAnyOf(candidates, 2, 1), nullptr);
    EXPECT_EQ(looker->CanSeeAnyOf(candidates, 0, 1), nullptr);
    EXPECT_EQ(looker->CanSee(looker.Get(), 1), nullptr) << "never itself";
}

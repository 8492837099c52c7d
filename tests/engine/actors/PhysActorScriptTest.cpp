// Physics actors whose script classes override their events, on the game's
// own engine declarations (data/scripts/engine.script): each event reaches
// the script override with its arguments, a class that overrides nothing
// reaches the engine's operation, and a crowd of 200 scripted actors gives
// the same digest on the JIT and on the interpreter with one worker.
#include "tests/engine/actors/PhysActorTestWorld.h"

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "engine/scripthost/ActorScript.h"
#include "tests/engine/actors/ActorScriptScene.h"

#include <string>
#include <vector>

using namespace Engine;
using namespace PhysTest;

namespace {

// Script classes over the shipped declarations. Counters live in native
// fields the digest reads: teamMask counts contacts, scale counts landings.
constexpr const char* kClasses = R"(
class Probe : Engine::PhysActor {
    int bumps; int bumpsInto; int particle; int bounces; int waters; int noises; int landings;
    float normalZ; float fall; float landingZ; float loudness; float damage;
    override void Bump(Engine::PhysActor::BumpInfo& info) { bumps = bumps + 1; particle = info.particleIndex; }
    override void BumpInto(Engine::PhysActor::BumpInfo& info) { bumpsInto = bumpsInto + 1; }
    override void Bounce(Geom::Vec3& normal) { bounces = bounces + 1; normalZ = normal.z; }
    override void Landed(Engine::PhysActor ground, Geom::Vec3& v, float distance) {
        landings = landings + 1; fall = distance; landingZ = v.z;
    }
    override float TakeDamage(Engine::PhysActor::DamageInfo& info) {
        damage = damage + info.amount;
        return Engine::PhysActor::TakeDamage(info) - 1.0;
    }
    override void ToggleWater(bool entered) { if (entered) waters = waters + 1; else waters = waters + 100; }
    override void HearNoise(Engine::Actor source, float level) { noises = noises + 1; loudness = level; }
}

class Plain : Engine::PhysActor { }

class Hopper : Engine::PhysActor {
    override void Landed(Engine::PhysActor ground, Geom::Vec3& v, float distance) {
        scale = scale + 1.0;
        if (scale > 40.0) { velocity.z = 4.0; scale = 1.0; }
    }
    override void Bump(Engine::PhysActor::BumpInfo& info) { teamMask = teamMask + 1; }
}

class Bumper : Engine::PhysActor {
    override void Bump(Engine::PhysActor::BumpInfo& info) { teamMask = teamMask + 1; velocity.x = -velocity.x; }
    override void BumpInto(Engine::PhysActor::BumpInfo& info) { teamMask = teamMask + 16; }
    override void Bounce(Geom::Vec3& normal) { velocity.y = velocity.y * 0.5; }
}
)";

// The cast is unchecked, so the name must belong to a class derived from PhysActor. Script classes
// can be found only after an ActorScriptScene has compiled them; callers test the result for null.
ObjectPtr<PhysActor> Create(const char* className)
{
    return ObjectPtr<PhysActor>(static_cast<PhysActor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

// A field the Probe class declares, read from the object.
template<class T>
T Field(const ActorScriptScene& scene, const PhysActor* actor, const char* name)
{
    // The offset is looked up in Probe whatever the actor's class, so pass only Probe objects, and
    // T must match the script type: int32_t for int, float for float. An unknown name fails the
    // test and returns zero.
    T value = {};
    int32_t offset = scene.FieldOffset("Probe", name);
    EXPECT_GE(offset, 0) << name;
    if (offset >= 0)
        memcpy(&value, reinterpret_cast<const uint8_t*>(actor) + offset, sizeof value);
    return value;
}

constexpr float kDt = 1.0f / 55.0f;

} // namespace

// The Send methods are called directly, with no physics step and no queue to drain, so each
// override has run by the time its call returns and the counters can be read at once.
TEST(PhysActorScript, EventsReachTheScriptOverrides)
{
    Workers restore(1);
    ActorScriptScene scene(ActorScriptScene::GameDeclarations() + kClasses, 1, "jit");
    ASSERT_TRUE(scene.Compiled()) << scene.LogText();
    World world;
    // A script object over the engine's class, whose declared fields include
    // a weak link, is destroyed through the script's destructor.
    Create("Plain");
    ObjectPtr<PhysActor> probe = Create("Probe");
    ObjectPtr<PhysActor> other = Create("Plain");
    ASSERT_TRUE(probe && other);
    ASSERT_TRUE(probe->IsScriptBound());

    PhysActor::BumpInfo bump;
    bump.who = other;
    bump.particleIndex = 3;
    probe->SendBump(bump);
    probe->SendBumpInto(bump);
    probe->SendBounce({ 0, 0.6f, 0.8f });
    probe->SendLanded(other.Get(), { 1, 2, -7.5f }, 2.25f);
    // Entering adds 1 and leaving adds 100, so one of each gives 101; an override that ignored its
    // argument would end at 2 or 200.
    probe->SendToggleWater(true);
    probe->SendToggleWater(false);
    probe->SendHearNoise(other.Get(), 0.75f);
    PhysActor::DamageInfo damage;
    damage.amount = 10;
    // The engine's TakeDamage takes health from 100 to 90 and returns 90; the override's minus 1
    // changes only the returned value, so health stays 90 and the caller gets 89.
    float health = probe->SendTakeDamage(damage);

    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "bumps"), 1) << "Bump";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "bumpsInto"), 1) << "BumpInto";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "particle"), 3) << "particle index";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "bounces"), 1) << "Bounce";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "waters"), 101) << "ToggleWater in, then out";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "noises"), 1) << "HearNoise";
    EXPECT_EQ(Field<int32_t>(scene, probe.Get(), "landings"), 1) << "Landed";
    EXPECT_EQ(Field<float>(scene, probe.Get(), "normalZ"), 0.8f) << "bounce normal";
    EXPECT_EQ(Field<float>(scene, probe.Get(), "fall"), 2.25f) << "fall distance";
    EXPECT_EQ(Field<float>(scene, probe.Get(), "landingZ"), -7.5f) << "landing velocity";
    EXPECT_EQ(Field<float>(scene, probe.Get(), "loudness"), 0.75f) << "loudness";
    EXPECT_EQ(Field<float>(scene, probe.Get(), "damage"), 10.0f) << "damage amount";
    // The override called the engine's arithmetic and returned one less.
    EXPECT_EQ(probe->health->health, 90.0f);
    EXPECT_EQ(health, 89.0f);

    // A class that overrides nothing reaches the engine's operations.
    other->SendBump(bump);
    other->SendBounce({ 0, 0, 1 });
    other->SendLanded(nullptr, { 0, 0, -1 }, 1.0f);
    other->health->armor = 100;
    // With armor at 100 the hit of 10 costs health 100/75, about 1.33, and armor 3.5.
    EXPECT_NEAR(other->SendTakeDamage(damage), 100.0f - 100.0f / 75.0f, 1e-4f);
    EXPECT_EQ(other->health->armor, 96.5f);
    other->OutsideWorldBounds();
    // Health is at about 98.67 before the call, so this needs a hit of more than 900000 and health
    // that is not held at zero.
    EXPECT_LT(other->health->health, -900000.0f) << "the crush reaches the engine's TakeDamage";
}

namespace {

// FNV-1a steps over the raw bytes: the order of calls counts, and floats are compared bit for bit,
// so even 0 and -0 give different digests.
void Mix(uint64_t& digest, const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; i++) {
        digest ^= bytes[i];
        digest *= 1099511628211ull;
    }
}

struct CrowdRun {
    uint64_t digest = 1469598103934665603ull;
    // Sum of teamMask over the actors. It is not a plain count, since a Bumper adds 16 for each
    // BumpInto.
    uint32_t contacts = 0;
    // Sum of scale, which a Hopper sets back to 1 on the landing that takes it past 40, so this is
    // no total of landings either.
    float landings = 0;
    std::string failure;
};

// 200 scripted actors of every move type over stairs, a ramp, a wall, a
// ladder and a pool, stepped on the job workers with the main-thread queue
// drained after each frame.
CrowdRun RunCrowd(const char* vm, int frames)
{
    // With more workers the steps would read each other's results in varying order, and digests
    // could differ between runs of the same VM.
    Workers restore(1);
    CrowdRun run;
    // Declared before the actors, so it is destroyed after them: their classes and script
    // destructors come from this scene.
    ActorScriptScene scene(ActorScriptScene::GameDeclarations() + kClasses, 1, vm);
    if (!scene.Compiled()) {
        run.failure = "not compiled:\n" + scene.LogText();
        return run;
    }
    MainThreadQueue queue;
    std::vector<ObjectPtr<PhysActor>> actors;
    std::vector<PhysActor*> pointers;
    {
        CrowdWorld world;
        uint32_t seed = 92;
        for (int i = 0; i < 200; i++) {
            PhysActor::MoveType type = CrowdMoveType(i);
            // Bouncing actors are Bumpers whatever their index; of the rest, indices 4, 9, 14 and
            // so on are Plain and the others Hoppers.
            const char* className = type == PhysActor::MT_BOUNCING ? "Bumper" : i % 5 == 4 ? "Plain" : "Hopper";
            ObjectPtr<PhysActor> a = Create(className);
            if (!a) {
                run.failure = "classes missing";
                return run;
            }
            PlaceCrowdActor(*a.Get(), i, seed, pointers);
            actors.push_back(a);
            pointers.push_back(a.Get());
        }
        world.BuildActorTree(pointers);
        for (int f = 0; f < frames; f++) {
            ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&pointers](int32_t index, int32_t) {
                                 pointers[size_t(index)]->SendTickPhysicsAsync(kDt);
                             }),
                             int32_t(pointers.size()), 1);
            queue.Drain();
            // Taken after the drain, so the frame's event overrides are included. teamMask and
            // scale make a missed or repeated event show even where the motion is the same.
            for (PhysActor* a : pointers) {
                Mix(run.digest, &a->movement->origin, sizeof(Vec3));
                Mix(run.digest, &a->velocity, sizeof(Vec3));
                Mix(run.digest, &a->teamMask, sizeof a->teamMask);
                Mix(run.digest, &a->scale, sizeof a->scale);
            }
        }
        for (PhysActor* a : pointers) {
            run.contacts += a->teamMask;
            run.landings += a->scale;
        }
        // The world ends with this block, so anything still queued has to run before that.
        queue.Drain();
    }
    return run;
}

} // namespace

TEST(PhysActorScript, CrowdWithScriptOverridesGivesOneDigestOnJitAndInterpreter)
{
    CrowdRun jit = RunCrowd("jit", 300);
    // Checked before the digests, because two runs that failed to compile would both return the
    // starting digest and compare equal.
    ASSERT_EQ(jit.failure, "");
    CrowdRun release = RunCrowd("release", 300);
    ASSERT_EQ(release.failure, "");
    EXPECT_GT(jit.contacts, 0u) << "Bump overrides ran";
    EXPECT_GT(jit.landings, 200.0f) << "Landed overrides ran";
    // If only this fails and the contacts agree, the runs parted in positions, velocities,
    // landings or the spread of contacts over the actors.
    EXPECT_EQ(jit.digest, release.digest);
    EXPECT_EQ(jit.contacts, release.contacts);
}

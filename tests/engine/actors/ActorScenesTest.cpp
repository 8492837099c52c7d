// Whole scenes of script actors run by the frame driver for 300 frames: a
// Tick override, states that wait in latent calls and switch, a thread that
// starts threads past the inline four, a timer, a fade that the script
// starts, and asynchronous ticks.
// One worker gives the same digest in every VM mode; several workers keep
// the invariants that do not depend on the order of asynchronous ticks.
#include "engine/actors/ActorFrameDriver.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/Runtime.h"
#include "tests/engine/actors/ActorScriptScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Engine;

namespace {

// The scene's classes, compiled over the game's engine declarations.
constexpr const char* kScene =
    // Moves by its velocity in its own Tick; bounces off x = +-10.
    "class Spinner : Engine::Actor {\n"
    "    override void Tick(float dt) {\n"
    "        origin.x = origin.x + velocity.x * dt;\n"
    "        if (origin.x > 10.0 || origin.x < -10.0) velocity.x = -velocity.x;\n"
    "        angles.y = angles.y + 90.0 * dt;\n"
    "    }\n"
    "}\n"
    // Two states that wait whole frames and switch to each other; the first
    // run of Idle starts a thread that starts five more.
    "class Walker : Engine::Actor {\n"
    "    native void StartThread(void delegate() code);\n"
    "    int waits; int spawned; int yielded;\n"
    "    latent bool WaitFrames(int n) { waits = waits + 1; if (waits >= n) { waits = 0; return true; } return false; }\n"
    "    latent bool Yield() { yielded = yielded + 1; return (yielded % 2) == 0; }\n"
    "    latent bool Park() { return false; }\n"
    "    state void Idle() {\n"
    "        if (spawned == 0) { spawned = 1; StartThread(Spawner); }\n"
    "        angles.x = angles.x + 1.0; WaitFrames(2); Walk();\n"
    "    }\n"
    "    state void Walk() { origin.y = origin.y + 1.0; WaitFrames(3); Idle(); }\n"
    "    state void Spawner() {\n"
    "        StartThread(Child); StartThread(Child); StartThread(Child); StartThread(Child); StartThread(Child);\n"
    "        angles.z = angles.z + 100.0; Park();\n"
    "    }\n"
    "    state void Child() { origin.z = origin.z + 1.0; Yield(); angles.z = angles.z + 1.0; }\n"
    "    void Ring() { scale = scale + 1.0; }\n"
    "    void Begin() {\n"
    "        Timer(0.25, Ring, 0);\n"
    "        Geom::Vec4 from; from.x = 0.0; from.y = 0.0; from.z = 0.0; from.w = 0.0;\n"
    "        Geom::Vec4 to; to.x = 1.0; to.y = 2.0; to.z = 3.0; to.w = 0.0;\n"
    "        FadeVar(3, 1.0, 'velocity', 1.5, from, to, 3);\n"
    "    }\n"
    "}\n"
    // Scheduled every frame; its asynchronous pair writes its own fields.
    "class Drifter : Engine::Actor {\n"
    "    override void TickAsync(float dt) { velocity.y = velocity.y + dt; origin.y = origin.y + velocity.y * dt; }\n"
    "    override void PostTickAsync(float dt) { angles.x = origin.y * 0.5; }\n"
    "}\n";

// Appends a started thread whose code and resume point are the delegate.
void VM_CALL StartThreadNative(NativeFrame* frame)
{
    Actor* actor = static_cast<Actor*>(frame->thisReg);
    Actor::StateThread thread;
    memcpy(&thread.id, frame->Arg(1), 16);
    thread.current = thread.id;
    actor->state_threads->Add(thread);
    actor->num_state_threads++;
}

void RegisterSceneNatives(ScriptModule& module)
{
    ActorScript::RegisterNative(module, "Walker::StartThread", &StartThreadNative);
}

ObjectPtr<Actor> Create(const char* className)
{
    return ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

uint64_t Mix(uint64_t hash, const void* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 0x100000001B3ull;
    return hash;
}

uint64_t MixActor(uint64_t hash, const Actor& actor)
{
    hash = Mix(hash, &actor.origin, sizeof actor.origin);
    hash = Mix(hash, &actor.angles, sizeof actor.angles);
    hash = Mix(hash, &actor.velocity, sizeof actor.velocity);
    hash = Mix(hash, &actor.scale, sizeof actor.scale);
    hash = Mix(hash, &actor.num_state_threads, sizeof actor.num_state_threads);
    // Code addresses differ between the VM modes: only the counters count.
    for (const Actor::StateThread& thread : *actor.state_threads)
        hash = Mix(hash, &thread.wait_counter, sizeof thread.wait_counter);
    for (const Actor::TimerInfo& timer : *actor.timers)
        hash = Mix(hash, &timer.counter, sizeof timer.counter);
    return hash;
}

bool Finite(const Actor& actor)
{
    const float values[] = { actor.origin.x, actor.origin.y, actor.origin.z, actor.angles.x, actor.angles.y,
                             actor.angles.z, actor.velocity.x, actor.velocity.y, actor.velocity.z, actor.scale };
    for (float value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}

struct SceneRun {
    uint64_t digest = 0xCBF29CE484222325ull;
    int32_t walkerThreads = 0;
    float walkerRings = 0;
    Geom::Vec3 walkerOrigin = { 0, 0, 0 };
    Geom::Vec3 walkerAngles = { 0, 0, 0 };
    Geom::Vec3 walkerVelocity = { 0, 0, 0 };
    std::string failure;
};

// Builds the scene: spinners with a child each, walkers with a timer and a
// fade, drifters scheduled every frame; then runs the frames.
SceneRun RunScene(int workers, const char* vm, int32_t frames, int32_t copies)
{
    SceneRun run;
    ActorScript::SetHostNatives(&RegisterSceneNatives);
    ActorScriptScene scene(ActorScriptScene::GameDeclarations() + kScene, workers, vm);
    ActorScript::SetHostNatives(nullptr);
    if (!scene.Compiled()) {
        run.failure = "not compiled:\n" + scene.LogText();
        return run;
    }
    if (!Runtime::Create()) {
        run.failure = "no world";
        return run;
    }
    {
        std::vector<ObjectPtr<Actor>> all;
        ActorFrameDriver driver(workers);
        for (int32_t i = 0; i < copies; i++) {
            ObjectPtr<Actor> spinner = Create("Spinner");
            ObjectPtr<Actor> child = Create("Spinner");
            ObjectPtr<Actor> walker = Create("Walker");
            ObjectPtr<Actor> drifter = Create("Drifter");
            if (!spinner || !child || !walker || !drifter) {
                run.failure = "classes missing";
                break;
            }
            spinner->velocity = { 3.0f + float(i), 0, 0 };
            child->velocity = { -2.0f, 0, 0 };
            spinner->children.Add(ObjectPtr<Core::Object>(child.Get()));
            ScriptDelegate idle = {};
            if (!ActorScript::MakeMethodDelegate("Walker", "Idle", walker.Get(), idle)) {
                run.failure = "no Idle";
                break;
            }
            walker->state_info->current_state_delegate = idle;
            // The script starts its timer and its fade through the natives.
            ActorScript::CallMethod("Begin", walker.Get());
            if (walker->timers->Count() != 2) {
                run.failure = "Begin did not start a timer and a fade";
                break;
            }
            drifter->flags |= Actor::kFlagPlayedSound;
            for (const ObjectPtr<Actor>& actor : { spinner, walker, drifter })
                driver.Add(actor.Get());
            for (const ObjectPtr<Actor>& actor : { spinner, child, walker, drifter })
                all.push_back(actor);
        }
        for (int32_t frame = 0; frame < frames && run.failure.empty(); frame++) {
            driver.RunFrame(1.0f / 30.0f);
            for (const ObjectPtr<Actor>& actor : all)
                run.digest = MixActor(run.digest, *actor.Get());
        }
        for (const ObjectPtr<Actor>& actor : all) {
            if (!Finite(*actor.Get()))
                run.failure = "a field is not a number";
            int32_t index = actor->actorTableIndex;
            if (index < 0 || Actor::GetTableActor(index) != actor.Get())
                run.failure = "an actor is missing from the table";
        }
        int32_t seen = 0;
        for (int32_t i = 0; i < Actor::GetActorTableSize(); i++)
            for (const ObjectPtr<Actor>& actor : all)
                seen += Actor::GetTableActor(i) == actor.Get() ? 1 : 0;
        if (seen != int32_t(all.size()))
            run.failure = "the table holds an actor twice or not at all";
        if (!all.empty()) {
            run.walkerThreads = all[2]->num_state_threads;
            run.walkerRings = all[2]->scale;
            run.walkerOrigin = all[2]->origin;
            run.walkerAngles = all[2]->angles;
            run.walkerVelocity = all[2]->velocity;
        }
        driver.Clear();
        for (const ObjectPtr<Actor>& actor : all)
            actor->children.Clear();
    }
    Runtime::Destroy();
    return run;
}

} // namespace

TEST(ActorScenes, OneWorkerGivesTheSameDigestInEveryVmMode)
{
    std::vector<uint64_t> digests;
    for (const char* vm : { "jit", "release", "debug" }) {
        SceneRun run = RunScene(1, vm, 300, 2);
        ASSERT_EQ(run.failure, "") << vm;
        EXPECT_EQ(run.walkerThreads, 6) << vm << ": the spawner and its five children";
        EXPECT_EQ(run.walkerRings, 1.0f + 37.0f) << vm << ": scale 1, then 300 frames of a timer ending every 8th";
        // Idle runs on frames 1, 4, 7, ... and Walk on frames 2, 5, 8, ...:
        // each waits in its latent call, then switches to the other.
        EXPECT_EQ(run.walkerAngles.x, 100.0f) << vm;
        EXPECT_EQ(run.walkerOrigin.y, 100.0f) << vm;
        EXPECT_EQ(run.walkerAngles.z, 100.0f + 300.0f * 5.0f / 2.0f) << vm << ": the spawner once, children every other frame";
        // Three periods of the fade, the ends swapped after each: it stops
        // at its first end value.
        EXPECT_EQ(run.walkerVelocity.z, 3.0f) << vm;
        digests.push_back(run.digest);
    }
    EXPECT_EQ(digests[0], digests[1]) << "JIT and release";
    EXPECT_EQ(digests[0], digests[2]) << "JIT and debug";
}

TEST(ActorScenes, SeveralWorkersKeepTheInvariants)
{
    for (int workers : { 3, 7 }) {
        SceneRun run = RunScene(workers, "jit", 300, 24);
        EXPECT_EQ(run.failure, "") << workers << " workers";
        EXPECT_EQ(run.walkerThreads, 6) << workers << " workers";
    }
}

// Script navigation agents in a room with a pillar, run by the frame driver
// with their physics steps on the job workers: each walks to the far side of
// the room, and its script's GoalReached picks the next goal through the
// random-goal natives (around the agent, then around its start) until it
// has arrived three times. The script counts what it sees, so the natives
// and the by-name arrival event are checked from script code.
// With one worker the JIT and the interpreters give the same digest
// of placements and counters. With several workers the agents read each
// other's live positions and share the route caches, so only invariants
// hold: nothing turns NaN and no goal is announced twice.
#include "engine/actors/ActorFrameDriver.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Threads/ParallelFor.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/engine/actors/ActorScriptScene.h"
#include "tests/engine/nav/NavTestMeshes.h"
#include "tests/engine/actors/PhysActorTestWorld.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Engine;

namespace {

constexpr float kDt = 1.0f / 30.0f;
constexpr float kLift = 1.5f;   // the capsule's centre above the floor
constexpr int32_t kArrivals = 3;

constexpr const char* kScene =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Geom { struct Vec3 { float x; float y; float z; } }\n"
    "namespace Engine {\n"
    "native class Actor : Core::Object {\n"
    "    native Geom::Vec3 origin;\n"
    "    native void Tick(float dt);\n"
    "    native void TickAsync(float dt);\n"
    "    native void PostTickAsync(float dt);\n"
    "}\n"
    "native class PhysActor : Actor { }\n"
    "native class NavAgent : PhysActor {\n"
    "    void GoalReached() { }\n"
    "    native void NavigateTo(Geom::Vec3 goal);\n"
    "    native bool IsNavigating();\n"
    "    native Geom::Vec3 PickRandomGoal(float radius, bool local);\n"
    "    native Geom::Vec3 PickRandomGoalAround(Geom::Vec3 around, float radius, bool local);\n"
    "}\n"
    "}\n"
    "Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }\n"
    // goals: NavigateTo calls; arrivals: GoalReached calls; doubled: a goal
    // announced twice; busy: IsNavigating true during GoalReached; strays:
    // picked goals off the floor or farther from their centre than the
    // radius and a cell's diagonal.
    "class Roamer : Engine::NavAgent {\n"
    "    int goals; int arrivals; int announced; int doubled; int busy; int strays; int picks;\n"
    "    Geom::Vec3 home;\n"
    "    void Go(Geom::Vec3 goal) { goals = goals + 1; NavigateTo(goal); }\n"
    "    void Begin() { home = origin; Go(V(30.0 - origin.x, 20.0 - origin.y, origin.z)); }\n"
    "    override void GoalReached() {\n"
    "        arrivals = arrivals + 1;\n"
    "        if (announced == goals) doubled = doubled + 1;\n"
    "        announced = goals;\n"
    "        if (IsNavigating()) busy = busy + 1;\n"
    "        if (arrivals >= 3) return;\n"
    "        Geom::Vec3 next; Geom::Vec3 around = origin; float radius = 8.0;\n"
    "        if (arrivals == 1) { next = PickRandomGoal(radius, true); }\n"
    "        else { around = home; radius = 6.0; next = PickRandomGoalAround(home, radius, true); }\n"
    "        picks = picks + 1;\n"
    "        float dx = next.x - around.x; float dy = next.y - around.y; float reach = radius + 1.5;\n"
    "        if (next.x < 0.0 || next.x > 30.0 || next.y < 0.0 || next.y > 20.0 || dx * dx + dy * dy > reach * reach)\n"
    "            strays = strays + 1;\n"
    "        Go(next);\n"
    "    }\n"
    "}\n";

// The script's counters, read through the class's field offsets.
struct Counters {
    int32_t goals = 0, arrivals = 0, doubled = 0, busy = 0, strays = 0, picks = 0;
};

int32_t FieldOffset(const char* className, const char* field)
{
    ClassInfo* info = ClassRegistry::FindClass(Name::FromCStr(className));
    if (info == nullptr)
        return -1;
    const PropertyInfo* property = info->FindProperty(Name::FromCStr(field), false);
    return property ? int32_t(property->offset) : -1;
}

struct SceneRun {
    uint64_t digest = 0xCBF29CE484222325ull;
    std::vector<Counters> counters;
    std::string failure;
};

uint64_t Mix(uint64_t hash, const void* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 0x100000001B3ull;
    return hash;
}

bool Finite(const Geom::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The room: a 30 x 20 floor with a 4 x 4 pillar in the middle, as collision
// triangles and as the navigation mesh (agent height 3: route points at
// the capsule's centre).
void BuildRoom(PhysTest::World& world)
{
    world.AddFloor(0, 60);
    world.AddBox({ 13, 8, 0 }, { 17, 12, 4 });
    world.Build();
    NavTest::MeshBuilder mesh;
    mesh.Grid(0, 0, 0, 30, 20, [](int32_t i, int32_t j) { return !(i >= 12 && i < 18 && j >= 7 && j < 13); });
    world.runtime->map.navMeshes.Add(mesh.Build(0.5f, 2 * kLift));
    world.runtime->nav.AttachMap(&world.runtime->map);
}

// Agents along the left wall, the scene's copies spread over its height.
SceneRun RunScene(int32_t workers, const char* vm, int32_t agents, int32_t frames)
{
    SceneRun run;
    ActorScriptScene scene(kScene, workers, vm);
    if (!scene.Compiled()) {
        run.failure = "not compiled:\n" + scene.LogText();
        return run;
    }
    const char* fields[] = { "goals", "arrivals", "doubled", "busy", "strays", "picks" };
    int32_t offsets[6];
    for (int32_t i = 0; i < 6; i++) {
        offsets[i] = FieldOffset("Roamer", fields[i]);
        if (offsets[i] < 0)
            run.failure = std::string("no field ") + fields[i];
    }
    if (!run.failure.empty())
        return run;
    // The random goals come from the calling thread's generator: the same
    // start for every mode.
    SeedThreadRandom(0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull);
    MainThreadQueue queue;
    {
        PhysTest::World world;
        BuildRoom(world);
        std::vector<ObjectPtr<PhysActor>> all;
        std::vector<PhysActor*> pointers;
        ActorFrameDriver driver(workers);
        for (int32_t i = 0; i < agents && run.failure.empty(); i++) {
            auto* agent = static_cast<PhysActor*>(ClassRegistry::CreateObject(Name::FromCStr("Roamer")));
            if (agent == nullptr) {
                run.failure = "no Roamer";
                break;
            }
            Geom::Vec3 p = { 1.5f + float(i % 2) * 2.0f, 1.5f + float(i / 2) * (17.0f / float(agents)), kLift };
            agent->origin = agent->movement->origin = agent->movement->prevOrigin = p;
            agent->movement->speed = 4;
            // The think phase comes from a process-wide counter; the same
            // phase keeps the runs comparable.
            agent->think->toThink = 0;
            all.push_back(ObjectPtr<PhysActor>(agent));
            pointers.push_back(agent);
        }
        world.BuildActorTree(pointers);
        for (PhysActor* agent : pointers) {
            driver.Add(agent);
            ActorScript::CallMethod("Begin", agent);
        }
        for (int32_t frame = 0; frame < frames && run.failure.empty(); frame++) {
            if (workers == 1) {
                for (PhysActor* agent : pointers)
                    agent->SendTickPhysicsAsync(kDt);
            } else {
                ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&pointers](int32_t index, int32_t) {
                                     pointers[size_t(index)]->SendTickPhysicsAsync(kDt);
                                 }),
                                 int32_t(pointers.size()), 1);
            }
            queue.Drain();
            driver.RunFrame(kDt);
            queue.Drain();
            for (PhysActor* agent : pointers) {
                if (!Finite(agent->movement->origin) || !Finite(agent->velocity) ||
                    !std::isfinite(agent->movement->angles.x)) {
                    run.failure = "a placement is not a number at frame " + std::to_string(frame);
                    break;
                }
                run.digest = Mix(run.digest, &agent->movement->origin, sizeof(Geom::Vec3));
                run.digest = Mix(run.digest, &agent->velocity, sizeof(Geom::Vec3));
                run.digest = Mix(run.digest, &agent->movement->angles.x, sizeof(float));
            }
        }
        for (PhysActor* agent : pointers) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(agent);
            int32_t values[6];
            for (int32_t i = 0; i < 6; i++)
                memcpy(&values[i], bytes + offsets[i], sizeof(int32_t));
            run.counters.push_back({ values[0], values[1], values[2], values[3], values[4], values[5] });
            run.digest = Mix(run.digest, values, sizeof values);
        }
        driver.Clear();
        queue.Drain();
    }
    queue.Drain();
    return run;
}

// What holds for every agent in every run.
void ExpectInvariants(const SceneRun& run, const std::string& label)
{
    for (size_t i = 0; i < run.counters.size(); i++) {
        const Counters& c = run.counters[i];
        std::string who = label + " agent " + std::to_string(i);
        EXPECT_EQ(c.doubled, 0) << who << ": a goal announced twice";
        EXPECT_EQ(c.busy, 0) << who << ": still navigating when it arrived";
        EXPECT_EQ(c.strays, 0) << who << ": a random goal off the floor";
        EXPECT_LE(c.arrivals, c.goals) << who;
        EXPECT_LE(c.arrivals, kArrivals) << who;
        EXPECT_EQ(c.picks, std::min(c.arrivals, kArrivals - 1)) << who;
    }
}

} // namespace

TEST(NavAgentScene, OneWorkerGivesTheSameDigestInEveryVmMode)
{
    std::vector<uint64_t> digests;
    for (const char* vm : { "jit", "release", "debug" }) {
        SceneRun run = RunScene(1, vm, 4, 900);
        ASSERT_EQ(run.failure, "") << vm;
        ExpectInvariants(run, vm);
        for (size_t i = 0; i < run.counters.size(); i++) {
            // The far side of the room is reachable round the pillar, and
            // so are the two random goals.
            EXPECT_EQ(run.counters[i].arrivals, kArrivals) << vm << " agent " << i;
            EXPECT_EQ(run.counters[i].goals, kArrivals) << vm << " agent " << i;
        }
        digests.push_back(run.digest);
    }
    EXPECT_EQ(digests[0], digests[1]) << "JIT and release";
    EXPECT_EQ(digests[0], digests[2]) << "JIT and debug";
}

TEST(NavAgentScene, SeveralWorkersKeepTheInvariants)
{
    for (int32_t workers : { 3, 7 }) {
        SceneRun run = RunScene(workers, "jit", 16, 600);
        std::string label = std::to_string(workers) + " workers";
        ASSERT_EQ(run.failure, "") << label;
        ExpectInvariants(run, label);
        int32_t arrived = 0;
        for (const Counters& c : run.counters)
            arrived += c.arrivals > 0 ? 1 : 0;
        EXPECT_GT(arrived, 0) << label << ": some agent reaches its goal";
    }
}

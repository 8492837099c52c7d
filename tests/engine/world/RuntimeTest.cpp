#include "engine/world/Runtime.h"

#include "Core/Time/Timer.h"
#include "engine/map/MapInfo.h"
#include "engine/render/RenderState.h"
#include "engine/resources/ThreadRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace Engine;

namespace {

uint64_t FrozenTicks()
{
    return 1000000;
}

// Restores the real tick source however a test ends.
struct FrozenClock {
    FrozenClock() { SetTickSource(&FrozenTicks, 1000000, true); }
    ~FrozenClock() { SetTickSource(nullptr, 0, false); }
};

RandomGenerator SeededModel(uint64_t v, int32_t steps)
{
    RandomGenerator g;
    g.Seed(v, v);
    g.Advance(steps);
    return g;
}

// The seed word v = ticks + counter of a state seeded from the frozen clock,
// found among the next few thousand counter values; 0 when none matches.
uint64_t FindSeedWord(const RandomGenerator& state)
{
    for (uint64_t v = FrozenTicks() + 1; v < FrozenTicks() + 100000; v++) {
        RandomGenerator model = SeededModel(v, 64);
        if (model.words[0] == state.words[0] && model.words[1] == state.words[1])
            return v;
    }
    return 0;
}

} // namespace

TEST(Runtime, CreateDestroyAndDefaults)
{
    ASSERT_EQ(GetRuntime(), nullptr);
    Runtime* runtime = Runtime::Create();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(GetRuntime(), runtime);
    EXPECT_EQ(runtime->random.words[0], 0x4d6cf99cc6d9b25dull);
    EXPECT_EQ(runtime->random.words[1], 0x358a3079bea50886ull);
    EXPECT_EQ(runtime->editorPreview, 0);
    EXPECT_EQ(runtime->audio, nullptr);
    EXPECT_EQ(runtime->outputSampleRate, 44100);
    EXPECT_EQ(runtime->time, 0.0);
    EXPECT_FALSE(runtime->loadCheckpoint);
    EXPECT_EQ(runtime->trace.map, nullptr);
    EXPECT_EQ(runtime->trace.lightingDisabled, 1);
    EXPECT_EQ(runtime->trace.zones, &runtime->zones);
    EXPECT_EQ(runtime->nav.map, nullptr);
    EXPECT_EQ(runtime->nav.steeringRotations.count, 19);
    EXPECT_STREQ(runtime->GetPlayerClassName().ToString().CStr(), "Player");
    // Nothing needed a map: the trace answers nothing hit, water is never found.
    Actor::TraceResult hit;
    runtime->trace.Raycast(hit, { { 0, 0, 0 }, { 1, 0, 0 } }, 10, TRACE_WORLD | TRACE_WATER, nullptr);
    EXPECT_FALSE(hit.hit);
    Geom::Vec3 out;
    EXPECT_FALSE(runtime->FindWaterSurface({ 0, 0, 0 }, { 0, 0, 5 }, out, 12));
    EXPECT_EQ(out.z, 5.0f);
    runtime->Tick(0.25f);
    runtime->Tick(0.5f);
    EXPECT_EQ(runtime->time, 0.75);
    runtime->WaitForSaveGameJob();  // no job: returns at once
    // Made without a device or command buffer: the texture update does nothing.
    runtime->UpdateProceduralTextures(nullptr, nullptr);
    // Render requests reach the map renderer's list in order.
    int records[2];
    runtime->QueueRenderRequest(&records[0], nullptr);
    runtime->QueueRenderRequest(&records[1], nullptr);
    const Array<RenderRequest>& requests = runtime->renderState->mapRenderer.requests;
    ASSERT_EQ(requests.Count(), 2);
    EXPECT_EQ(requests[0].record, &records[0]);
    EXPECT_EQ(requests[1].record, &records[1]);
    // Precaching with empty names or without a sound system does nothing.
    for (const char* name : { "", "ambience" }) {
        String text;
        text.AppendCStr(name);
        runtime->PrecacheSound(text);
        runtime->PrecacheMusic(text);
        runtime->PrecacheMaterial(text);
    }
    Runtime::Destroy();
    EXPECT_EQ(GetRuntime(), nullptr);
    Runtime::Destroy();
}

TEST(Runtime, PlayerClassFromTheMapInformation)
{
    Runtime runtime;
    MapInfo info;
    info.playerClass = Name::FromCStr("Scout");
    runtime.map.mapInfo = &info;
    EXPECT_STREQ(runtime.GetPlayerClassName().ToString().CStr(), "Scout");
    runtime.map.mapInfo = nullptr;
}

TEST(Runtime, StaticModelReleaseAndUnbakeCheckTheIndex)
{
    Runtime runtime;
    Actor* a = reinterpret_cast<Actor*>(0x100);
    Actor* b = reinterpret_cast<Actor*>(0x200);
    for (int32_t i = 0; i < 2; i++) {
        StaticModelInstance instance = {};
        instance.owner = a;
        instance.traceable = 1;
        instance.collidable = 1;
        runtime.trace.AddStaticModel(instance, Geom::Box3());
    }
    for (int32_t index : { -1, 2, 1000 }) {
        runtime.ReleaseStaticModelInstance(a, index);
        runtime.UnbakeStaticModelInstance(index);
    }
    for (const StaticModelInstance& instance : runtime.trace.staticModels) {
        EXPECT_EQ(instance.owner, a);
        EXPECT_EQ(instance.traceable, 1);
    }
    runtime.ReleaseStaticModelInstance(b, 0);  // not the owner
    EXPECT_EQ(runtime.trace.staticModels[0].owner, a);
    runtime.ReleaseStaticModelInstance(a, 0);
    EXPECT_EQ(runtime.trace.staticModels[0].owner, nullptr);
    EXPECT_EQ(runtime.trace.staticModels[0].traceable, 1);
    runtime.UnbakeStaticModelInstance(1);
    EXPECT_EQ(runtime.trace.staticModels[1].owner, nullptr);
    EXPECT_EQ(runtime.trace.staticModels[1].traceable, 0);
    EXPECT_EQ(runtime.trace.staticModels[1].collidable, 0);
}

TEST(Runtime, TimeRandomStaysWithinOneStep)
{
    Runtime runtime;
    MapInfo info;
    info.timeScale = 2.0f;
    runtime.map.mapInfo = &info;
    const float rate = 4.0f;  // one step every 1 / (rate * timeScale) = 0.125 s
    runtime.time = 10.0;      // step 80
    RandomGenerator first = runtime.MakeTimeRandom(rate);
    RandomGenerator model = SeededModel(80, 16);
    EXPECT_EQ(first.words[0], model.words[0]);
    EXPECT_EQ(first.words[1], model.words[1]);
    runtime.time = 10.1;  // still step 80
    RandomGenerator same = runtime.MakeTimeRandom(rate);
    EXPECT_EQ(same.words[0], first.words[0]);
    EXPECT_EQ(same.words[1], first.words[1]);
    runtime.time = 10.125;  // step 81
    RandomGenerator next = runtime.MakeTimeRandom(rate);
    EXPECT_NE(next.words[0], first.words[0]);
    EXPECT_EQ(next.words[0], SeededModel(81, 16).words[0]);
    runtime.map.mapInfo = nullptr;
    runtime.time = 10.0;  // without map information the time scale is 1: step 40
    EXPECT_EQ(runtime.MakeTimeRandom(rate).words[1], SeededModel(40, 16).words[1]);
}

TEST(Runtime, TimeStepSeedIsDefinedEverywhere)
{
    struct Case {
        double step;
        uint64_t seed;
    };
    for (const Case& c : { Case{ 0.0, 0 }, { 81.0, 81 }, { -1.0, ~0ull }, { -3.0, ~0ull - 2 },
                           { double(NAN), 0 }, { 1e30, ~0ull }, { double(INFINITY), ~0ull },
                           { -1e30, 1ull << 63 }, { -double(INFINITY), 1ull << 63 }, { 0x1p63, 1ull << 63 } })
        EXPECT_EQ(TimeStepSeed(c.step), c.seed) << c.step;
}

TEST(ThreadRandom, SeedsFromTheClockAndAnAtomicCounter)
{
    FrozenClock clock;
    // A fresh thread seeds on first use; two threads at the same tick differ.
    RandomGenerator states[2];
    std::thread first([&] { states[0] = GetThreadRandom(); });
    first.join();
    std::thread second([&] { states[1] = GetThreadRandom(); });
    second.join();
    EXPECT_NE(states[0].words[0], states[1].words[0]);
    uint64_t v0 = FindSeedWord(states[0]);
    uint64_t v1 = FindSeedWord(states[1]);
    ASSERT_NE(v0, 0u);
    ASSERT_NE(v1, 0u);
    EXPECT_GT(v1, v0);

    // Reseeding (AttachAudio does it) takes the next counter value; the
    // thread's later draws continue from the seeded state.
    SeedThreadRandom();
    uint64_t v2 = FindSeedWord(GetThreadRandom());
    EXPECT_GT(v2, v1);
    Runtime runtime;
    runtime.AttachAudio(nullptr);
    EXPECT_EQ(runtime.editorPreview, 1);
    EXPECT_GT(FindSeedWord(Runtime::GetThreadRandom()), v2);
    RandomGenerator model = GetThreadRandom();
    EXPECT_EQ(GetThreadRandom().Next(), model.Next());
    EXPECT_EQ(GetThreadRandom().words[1], model.words[1]);
}

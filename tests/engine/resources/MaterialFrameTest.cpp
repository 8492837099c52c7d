// The material cache's frame upkeep: the clock moved by a queued task,
// textures re-fetched after uploads, timers and texture animation.
#include "engine/resources/MaterialCache.h"

#include "Core/IO/MemoryStream.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Engine;

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

bool Parse(MaterialCache& cache, const std::string& text)
{
    MemoryStream stream(text.data(), int32_t(text.size()));
    return cache.ParseFile(S("materials/test.mat"), &stream);
}

// Points at the global's four floats inside the cache, or is null when no material has declared
// that name.
const float* Global(MaterialCache& cache, const char* name)
{
    MaterialGlobal* global = cache.globals.FindValue(S(name));
    return global ? global->value : nullptr;
}

} // namespace

TEST(MaterialTick, ClockMovesWhenTheQueueRunsAndWraps)
{
    // The queue is not passed to the cache. The test only keeps one alive while Tick runs and
    // drains it by hand, which makes the delay visible.
    MaterialTaskQueue queue;
    MaterialCache cache;
    // Declaring the two variables creates the globals that the queued step fills in.
    ASSERT_TRUE(Parse(cache, "material m { variable global_time variable global_frame time t 1 1 }\n"));
    Material* m = cache.FindMaterialExact(S("m"));

    // False because no uploads have finished. The result does not tell whether time moved.
    EXPECT_FALSE(cache.Tick(0.5f));
    // Timers move at once; the clock waits for the queue.
    EXPECT_FLOAT_EQ(m->timers[0].value, 0.5f);
    EXPECT_EQ(cache.globalTime, 0);
    EXPECT_EQ(cache.globalFrame, 0u);
    MaterialTaskQueue::Drain(&queue);
    EXPECT_DOUBLE_EQ(cache.globalTime, 0.5);
    EXPECT_EQ(cache.globalFrame, 1u);
    EXPECT_DOUBLE_EQ(cache.textures.clock, 0.5);
    // The same number is written to all four components.
    for (int32_t i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(Global(cache, "global_time")[i], 0.5f);
        EXPECT_FLOAT_EQ(Global(cache, "global_frame")[i], 1);
    }

    // Two ticks before a drain both count.
    cache.Tick(0.25f);
    // Each tick queues its own step, so the time becomes 0.5 + 0.25 + 0.25 and the frame count 3.
    cache.Tick(0.25f);
    MaterialTaskQueue::Drain(&queue);
    EXPECT_DOUBLE_EQ(cache.globalTime, 1.0);
    EXPECT_EQ(cache.globalFrame, 3u);

    // The time wraps at 131072 s, the frame global keeps its low 24 bits.
    cache.globalTime = 131071.9;
    // One more frame gives 0x1000000, whose low 24 bits are zero. A float holds whole numbers
    // exactly up to that size. The time goes from 131071.9 to 131072.1 and wraps to 0.1.
    cache.globalFrame = 0xFFFFFF;
    cache.Tick(0.2f);
    MaterialTaskQueue::Drain(&queue);
    EXPECT_NEAR(cache.globalTime, 0.1, 1e-6);
    EXPECT_EQ(Global(cache, "global_frame")[0], 0);
    EXPECT_NEAR(Global(cache, "global_time")[3], 0.1f, 1e-6);

    // Without the globals only the cache's own clock moves.
    MaterialCache plain;
    // Ticking alone must not create the globals.
    plain.Tick(1);
    MaterialTaskQueue::Drain(&queue);
    EXPECT_DOUBLE_EQ(plain.globalTime, 1);
    EXPECT_EQ(plain.globals.Count(), 0);
}

TEST(MaterialTick, QueuedTimeStepOutlivingItsCacheDoesNothing)
{
    MaterialTaskQueue queue;
    auto cache = std::make_unique<MaterialCache>();
    cache->Tick(0.5f);
    ASSERT_EQ(queue.tasks.size(), 1u);
    // Destroyed with its step still waiting, so the drain below meets a task whose cache is gone.
    cache.reset();
    // A cache made now may take the old one's memory: the task must not
    // reach it.
    auto next = std::make_unique<MaterialCache>();
    MaterialTaskQueue::Drain(&queue);
    EXPECT_EQ(next->globalTime, 0);
    EXPECT_EQ(next->globalFrame, 0u);
}

TEST(MaterialTick, FinishedUploadsRefetchUnitTextures)
{
    MaterialTaskQueue queue;
    MaterialCache cache;
    ASSERT_TRUE(Parse(cache, "material m { unit 0 \"a.png\" unit 1 \"*depth\" unit 2 \"gone.png\" }\n"));
    Material* m = cache.FindMaterialExact(S("m"));
    // Only this texture is known to the cache. "gone.png" is named by the material but has no
    // entry.
    MatTexture* a = cache.textures.FindOrCreate(S("a.png"));
    EXPECT_FALSE(cache.Tick(0));
    // The texture exists already, yet a tick without finished uploads leaves the unit empty.
    EXPECT_EQ(m->unitTextures[0].Get(), nullptr);

    cache.textures.SetUploadsFinished();
    EXPECT_TRUE(cache.Tick(0));
    EXPECT_EQ(m->unitTextures[0].Get(), a);
    // A name starting with "*", such as this one, stands for a render buffer and finds no texture.
    EXPECT_EQ(m->unitTextures[1].Get(), nullptr);
    // Found, never created.
    EXPECT_EQ(m->unitTextures[2].Get(), nullptr);
    EXPECT_EQ(cache.textures.byName.FindValue(S("gone.png")), nullptr);
    // The finished mark is used up by the tick that saw it.
    EXPECT_FALSE(cache.Tick(0));
    MaterialTaskQueue::Drain(&queue);
}

TEST(MaterialTick, AnimatedListsFollowChanges)
{
    MaterialTaskQueue queue;
    MaterialCache cache;
    // Frequency 2 means half a second per frame, and the three frames share two images.
    ASSERT_TRUE(Parse(cache, "texture fire { frame \"f1.png\" frame \"f2.png\" frame \"f1.png\" frequency 2 }\n"
                             "material still { }\nmaterial timed { time t 1 10 }\n"));
    // The lists are filled by the tick, even one of zero seconds. "still" has no timer and stays
    // out.
    cache.Tick(0);
    ASSERT_EQ(cache.animatedMaterials.count, 1);
    EXPECT_EQ(cache.animatedMaterials[0], cache.FindMaterialExact(S("timed")));
    ASSERT_EQ(cache.animatedTextures.count, 1);
    MatTexture* fire = cache.animatedTextures[0];
    EXPECT_EQ(fire, cache.textures.Find(S("fire")));
    // Loaded frames step at the texture's frequency.
    for (int32_t i = 0; i < 2; i++)
        fire->frameTextures.Add(RefPtr<RenderTexture>(new FakeTexture("frame", 1)));
    // A quarter second is half of the first frame's time. The next one completes it and moves to
    // frame 1.
    cache.Tick(0.25f);
    EXPECT_EQ(fire->currentFrame, 0);
    cache.Tick(0.25f);
    EXPECT_EQ(fire->currentFrame, 1);

    // A material defined later joins the list at the next tick.
    ASSERT_TRUE(Parse(cache, "material later { time u 1 10 }\n"));
    cache.Tick(1);
    EXPECT_EQ(cache.animatedMaterials.count, 2);
    // The new material's timer moves in the same tick that adds it. "timed" has by now gathered
    // 0.25 + 0.25 + 1.
    EXPECT_FLOAT_EQ(cache.FindMaterialExact(S("later"))->timers[0].value, 1);
    EXPECT_FLOAT_EQ(cache.FindMaterialExact(S("timed"))->timers[0].value, 1.5f);
    MaterialTaskQueue::Drain(&queue);
}

TEST(MaterialTick, TimersWrapAtTheirPeriod)
{
    MaterialCache cache;
    // The numbers are speed and period: b runs twice as fast as the clock and wraps at 3.
    ASSERT_TRUE(Parse(cache, "material m { time a 1 1 time b 2 3 time z 1 0 }\n"));
    Material* m = cache.FindMaterialExact(S("m"));
    ASSERT_NE(m, nullptr);
    struct Step {
        float seconds, a, b;
    };
    // Values carry over between steps. For a, 0.5 + 0.75 = 1.25 wraps to 0.25, then 3.75 to 0.75.
    // For b, 1 + 1.5 = 2.5, then 2.5 + 7 = 9.5, which wraps three times to 0.5.
    const Step steps[] = {{0.5f, 0.5f, 1}, {0.75f, 0.25f, 2.5f}, {3.5f, 0.75f, 0.5f}};
    for (const Step& step : steps) {
        m->AdvanceTimers(step.seconds);
        EXPECT_FLOAT_EQ(m->timers[0].value, step.a) << step.seconds;
        EXPECT_FLOAT_EQ(m->timers[1].value, step.b) << step.seconds;
    }
    // A zero period never wraps (its remainder would not be a number).
    EXPECT_FLOAT_EQ(m->timers[2].value, 4.75f);
}

TEST(MaterialTick, VariablesAndPendingUploads)
{
    MaterialCache cache;
    ASSERT_TRUE(Parse(cache, "material m { variable fog constant tint 1 unit 0 \"a.png\" }\n"));
    Material* m = cache.FindMaterialExact(S("m"));
    EXPECT_TRUE(m->HasVariable(S("fog")));
    // Constants are parameters too, but they do not count as variables.
    EXPECT_FALSE(m->HasVariable(S("tint")));
    EXPECT_FALSE(m->HasVariable(S("none")));
    // The unit has a name but no texture yet, and an empty unit must not count as pending.
    EXPECT_FALSE(m->HasPendingUploads());
    MatTexture* texture = cache.textures.FindOrCreate(S("a.png"));
    m->unitTextures[0] = texture;
    // The material reads the texture's counter at each call, so the answer changes without a tick.
    texture->pendingUploads.store(1);
    EXPECT_TRUE(m->HasPendingUploads());
    texture->pendingUploads.store(0);
    EXPECT_FALSE(m->HasPendingUploads());
}

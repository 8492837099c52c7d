#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/ClassInfo.h"
#include "engine/scripthost/ActorScript.h"
#include "tests/engine/actors/ActorScriptScene.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Engine;

namespace {

// An engine actor class with three events written in script, a class that
// overrides one of them and a class below it that overrides another.
constexpr const char* kScene =
    "namespace Core { native class Object { native int flags; } }\n"
    "namespace Engine { native class Actor : Core::Object {\n"
    "    native float scale;\n"
    "    void Tick(float dt) { }\n"
    "    void TickAsync(float dt) { }\n"
    "    void Think() { }\n"
    "} }\n"
    "class Walker : Engine::Actor {\n"
    "    override void Tick(float dt) { scale = scale + dt; }\n"
    "    void Step() { scale = scale + 1.0; }\n"
    "    void Leap() { scale = scale + 10.0; }\n"
    "    void Ring() { scale = scale + 100.0; }\n"
    "}\n"
    "class Runner : Walker { override void Think() { } }\n"
    "class Listener : Engine::Actor { override void TickAsync(float dt) { scale = scale + dt; } }\n";

ObjectPtr<Actor> Create(const char* className)
{
    return ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
}

} // namespace

TEST(ActorEvents, OwnMethodsStopAtTheNativeMirrorAndFillTheOverrideMask)
{
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled());

    struct Case {
        const char* className;
        const char* method;
        bool stopAtNative;
        bool found;
    } cases[] = {
        { "Runner", "Tick", true, true },        // inherited from a script base
        { "Runner", "Think", true, true },       // its own
        { "Walker", "Think", true, false },      // declared below it only
        { "Runner", "TickAsync", true, false },  // only the native mirror has it
        { "Runner", "TickAsync", false, true },
        { "Engine::Actor", "Tick", true, false },
        { "Nowhere", "Tick", false, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(scene.FindOwnMethod(c.className, c.method, c.stopAtNative) != 0, c.found)
            << c.className << "::" << c.method << " stop " << c.stopAtNative;

    Actor::BindScriptEvents(scene.Module());
    EXPECT_LT(Actor::GetEventMethod(Actor::kEventTick), 0) << "overridden: a vtable slot";
    EXPECT_LT(Actor::GetEventMethod(Actor::kEventTickAsync), 0);
    EXPECT_EQ(Actor::GetEventMethod(Actor::kEventTrigger), 0);
    EXPECT_EQ(Actor::GetEventMethod(Actor::kEventCount), 0);

    ObjectPtr<Actor> runner = Create("Runner");
    ASSERT_TRUE(runner);
    EXPECT_TRUE(runner->HasScriptClass());
    runner->ComputeEventOverrides();
    EXPECT_EQ(runner->eventOverrides, 0x7FFu & ~uint32_t(Actor::kNoTick | Actor::kNoThink));
    // Computed once: a second call keeps what the first found.
    runner->eventOverrides = Actor::kOverridesComputed;
    runner->ComputeEventOverrides();
    EXPECT_EQ(runner->eventOverrides, uint32_t(Actor::kOverridesComputed));

    ObjectPtr<Actor> walker = Create("Walker");
    ASSERT_TRUE(walker);
    walker->ComputeEventOverrides();
    EXPECT_EQ(walker->eventOverrides, 0x7FFu & ~uint32_t(Actor::kNoTick));

    ObjectPtr<Actor> engineActor = Create("Engine::Actor");
    ASSERT_TRUE(engineActor);
    engineActor->ComputeEventOverrides();
    EXPECT_EQ(engineActor->eventOverrides, 0x7FFu) << "the mirror itself overrides nothing";
}

// The state delegate and every running thread go through the script VM
// once per Tick; paused and free entries are skipped.
TEST(ActorEvents, TickRunsTheStateAndTheThreadsThatAreNotPaused)
{
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled());
    ObjectPtr<Actor> walker = Create("Walker");
    ASSERT_TRUE(walker);
    ScriptDelegate step = {};
    ScriptDelegate leap = {};
    ASSERT_TRUE(ActorScript::MakeMethodDelegate("Walker", "Step", walker.Get(), step));
    ASSERT_TRUE(ActorScript::MakeMethodDelegate("Walker", "Leap", walker.Get(), leap));

    walker->scale = 0;
    walker->state_info->current_state_delegate = step;
    Actor::StateThread thread;
    thread.id = leap;
    thread.current = leap;
    Actor::StateThread paused = thread;
    paused.paused = true;
    Actor::StateThread freeEntry;
    freeEntry.current = leap;
    walker->state_threads->Add(thread);
    walker->state_threads->Add(paused);
    walker->state_threads->Add(freeEntry);
    walker->num_state_threads = 2;

    walker->Tick(0.5f);
    EXPECT_EQ(walker->scale, 11.0f);
    EXPECT_EQ(walker->active_state_thread, -1);
    EXPECT_EQ((*walker->state_threads)[0].current.function, leap.function);

    walker->num_state_threads = 0;
    walker->Tick(0.5f);
    EXPECT_EQ(walker->scale, 12.0f) << "no started threads: only the state runs";
}

// A timer calls its method by name on the actor when a period ends, at most
// once per Tick (the overshoot is dropped), and frees its slot after the
// last loop.
TEST(ActorEvents, TimersCallTheirScriptMethodAtEachPeriodEnd)
{
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled());
    ObjectPtr<Actor> walker = Create("Walker");
    ASSERT_TRUE(walker && walker->IsScriptBound());
    walker->scale = 0;
    EXPECT_EQ(walker->StartTimer(0.5f, String::StringFromCStr("Ring"), 3), 0);
    std::vector<int32_t> ticks;
    for (int32_t tick = 1; tick <= 12; tick++) {
        float before = walker->scale;
        walker->Tick(0.2f);
        if (walker->scale != before)
            ticks.push_back(tick);
    }
    EXPECT_EQ(ticks, (std::vector<int32_t>{ 3, 6, 9 }));
    EXPECT_FALSE((*walker->timers)[0].flags & Actor::TimerInfo::kActive);
    EXPECT_EQ(walker->StartTimer(1.0f, String::StringFromCStr("Nowhere"), 1), 0) << "the free slot is reused";
    EXPECT_EQ(walker->timers->Count(), 1);

    // Endless, and a stop for another variable leaves it running; a name
    // that no method has changes nothing and keeps the timer running.
    int32_t endless = walker->StartTimer(0.1f, String::StringFromCStr("Ring"), 0);
    walker->StopFade(Name::FromCStr("alpha"));
    walker->scale = 0;
    for (int32_t tick = 0; tick < 20; tick++)
        walker->Tick(0.1f);
    EXPECT_EQ(walker->scale, 2000.0f);
    EXPECT_TRUE((*walker->timers)[endless].flags & Actor::TimerInfo::kActive);

    // Without the script flag the timer runs but calls nothing.
    walker->flags &= ~uint32_t(ObjectFlagScriptInstance);
    walker->Tick(0.1f);
    EXPECT_EQ(walker->scale, 2000.0f);
}

// A parent ticks its script-bound children through their script Tick
// unless their mask says the class leaves Tick alone.
TEST(ActorEvents, ChildrenTickThroughTheirScriptOverride)
{
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled());
    Actor::BindScriptEvents(scene.Module());
    ObjectPtr<Actor> parent = Create("Engine::Actor");
    ObjectPtr<Actor> walker = Create("Walker");
    ASSERT_TRUE(parent && walker);
    parent->children.Add(ObjectPtr<Core::Object>(walker.Get()));
    walker->scale = 1;
    walker->state_info->state_wait_counter = 0;
    parent->Tick(0.25f);
    EXPECT_EQ(walker->scale, 1.25f) << "the script Tick ran";
    EXPECT_EQ(walker->state_info->state_wait_counter, 0.0f) << "the native Tick did not";

    walker->eventOverrides = Actor::kOverridesComputed | Actor::kNoTick;
    parent->Tick(0.25f);
    EXPECT_EQ(walker->scale, 1.25f);
    EXPECT_EQ(walker->state_info->state_wait_counter, 0.25f);
    parent->children.Clear();
}

// A child that scheduled its own asynchronous tick is left to the world's
// list, so no actor runs twice or on two threads.
TEST(ActorEvents, AChildWithItsOwnAsyncTickIsSkippedByItsParent)
{
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled());
    Actor::BindScriptEvents(scene.Module());
    ObjectPtr<Actor> parent = Create("Engine::Actor");
    ObjectPtr<Actor> plain = Create("Listener");
    ObjectPtr<Actor> scheduled = Create("Listener");
    ASSERT_TRUE(parent && plain && scheduled);
    parent->children.Add(ObjectPtr<Core::Object>(plain.Get()));
    parent->children.Add(ObjectPtr<Core::Object>(scheduled.Get()));
    scheduled->flags |= Actor::kFlagAsyncTickScheduled;
    plain->scale = scheduled->scale = 0;
    parent->TickAsync(0.5f);
    EXPECT_EQ(plain->scale, 0.5f);
    EXPECT_EQ(scheduled->scale, 0.0f);
    parent->children.Clear();
}

/*
 * Exercises an actor's tick and its creation and destruction: ids, damping, corona and property
 * fades, wait counters, passes down to children, and the clean-up of map leaves and static models.
 * The tests create actors through the class registry, write their fields directly, call Tick with
 * a chosen step and compare the fields with values worked out by hand. Some state outlives a
 * single actor: the id generator, the actor table, the thread's default object flags, the leaf
 * renderer and the runtime. Code that changes the flags, the renderer or the runtime puts them
 * back before it ends, because actors made later would see the change.
 */
#include "engine/classes/EngineClasses.h"

#include "engine/scripthost/EngineServices.h"
#include "engine/render/MapRenderer.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Engine;

namespace {

class ActorTick : public EngineClassesFixture {
protected:
    static ObjectPtr<Actor> NewActor()
    {
        return ObjectPtr<Actor>(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr("Engine::Actor"))));
    }
    static ObjectPtr<Actor> NewDefaultActor()
    {
        // The default-instance flag is set for the whole thread, so it is put back right after the
        // one creation. If it stayed set, the next NewActor call would also make a default
        // instance, which gets neither an id nor a table slot.
        uint32_t saved = GetThreadDefaultObjectFlags();
        SetThreadDefaultObjectFlags(saved | ObjectFlagDefault);
        ObjectPtr<Actor> actor = NewActor();
        SetThreadDefaultObjectFlags(saved);
        return actor;
    }
};

// Compares with an absolute tolerance per component; the label tells which case of a loop failed.
void ExpectVec4(const Geom::Vec4& got, const Geom::Vec4& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
}

} // namespace

TEST_F(ActorTick, IdsFollowTheProcessGeneratorAndDefaultInstancesTakeNone)
{
    // A copy of the generator, so drawing the expected numbers does not advance the one the actors
    // draw from. The default instance is made between the first and second actor on purpose: had
    // it drawn a number, the second id would be off by one draw.
    RandomGenerator expected = Actor::GetUniqueIdGenerator();
    ObjectPtr<Actor> first = NewActor();
    ObjectPtr<Actor> defaultInstance = NewDefaultActor();
    ObjectPtr<Actor> second = NewActor();
    ObjectPtr<Actor> third = NewActor();
    ASSERT_TRUE(first && defaultInstance && second && third);
    EXPECT_EQ(first->randomUniqueId, expected.Next32());
    EXPECT_EQ(second->randomUniqueId, expected.Next32());
    EXPECT_EQ(third->randomUniqueId, expected.Next32());

    EXPECT_EQ(defaultInstance->randomUniqueId, 0u);
    EXPECT_EQ(defaultInstance->actorTableIndex, -1);
    // Read while the default instance still lives. Its index of -1 says it holds no slot, so
    // destroying it must leave the size as it is and the first actor's slot intact.
    int32_t size = Actor::GetActorTableSize();
    defaultInstance = nullptr;
    EXPECT_EQ(Actor::GetActorTableSize(), size);
    EXPECT_EQ(Actor::GetTableActor(first->actorTableIndex), first.Get());
}

TEST_F(ActorTick, AudioDampingMovesFifteenSixteenthsPerSecondAndSnaps)
{
    ObjectPtr<Actor> actor = NewActor();
    // A negative damping has no earlier value to move from, so one tick takes the target outright,
    // whatever the step.
    actor->audioDamping = -1.0f;
    actor->targetAudioDamping = 0.5f;
    actor->Tick(0.1f);
    EXPECT_EQ(actor->audioDamping, 0.5f);

    actor->audioDamping = 0;
    actor->targetAudioDamping = 1.0f;
    // Sixty steps of 1/60 make one second. The gap to the target starts at 1 and shrinks to 1/16,
    // which leaves 0.9375.
    for (int32_t i = 0; i < 60; i++)
        actor->Tick(1.0f / 60.0f);
    EXPECT_NEAR(actor->audioDamping, 15.0f / 16.0f, 1e-4f);
    // Shrinking the gap by a factor alone would only creep towards 1. Up to ten more seconds are
    // allowed for the snap, and the check after the loop is exact.
    for (int32_t i = 0; i < 600 && actor->audioDamping != 1.0f; i++)
        actor->Tick(1.0f / 60.0f);
    EXPECT_EQ(actor->audioDamping, 1.0f);
}

TEST_F(ActorTick, CoronaFadesUpFasterThanDownAndForgetsItsTarget)
{
    ObjectPtr<Actor> actor = NewActor();
    actor->corona->fadeTo = 1.0f;
    actor->Tick(0.1f);
    EXPECT_EQ(actor->corona->fadeOut, 0.0f) << "no material: no corona";

    actor->corona->material = String::StringFromCStr("corona");
    actor->corona->fadeTo = 1.0f;
    actor->Tick(0.1f);
    // Rising goes at 8 per second, so 0.1 s gives 0.8. The tick also clears fadeTo, so a corona
    // that should stay lit has to be requested again before the next tick.
    EXPECT_NEAR(actor->corona->fadeOut, 0.8f, 1e-6f);
    EXPECT_EQ(actor->corona->fadeTo, 0.0f);
    actor->corona->fadeTo = 1.0f;
    actor->Tick(0.1f);
    EXPECT_EQ(actor->corona->fadeOut, 1.0f) << "never past the target";
    // With no new request the target is 0, and the way down is half as fast: 1.0 - 4 * 0.1 = 0.6.
    actor->Tick(0.1f);
    EXPECT_NEAR(actor->corona->fadeOut, 0.6f, 1e-6f);
}

TEST_F(ActorTick, WaitCountersRunOnlyWhenStartedAndChildrenTickAfterTheParent)
{
    ObjectPtr<Actor> parent = NewActor();
    ObjectPtr<Actor> child = NewActor();
    parent->children.Add(ObjectPtr<Core::Object>(child.Get()));
    parent->state_info->state_wait_counter = 0;
    child->state_info->state_wait_counter = 1.0f;

    Actor::StateThread running;
    running.id.object = parent.Get();
    running.wait_counter = 0;
    // The copies differ from the running thread in one field each: one is paused with a counter
    // that could run, the other has the negative counter that means no wait was started.
    Actor::StateThread paused = running;
    paused.paused = true;
    Actor::StateThread notWaiting = running;
    notWaiting.wait_counter = -1.0f;
    parent->state_threads->Add(running);
    parent->state_threads->Add(paused);
    parent->state_threads->Add(notWaiting);
    // The count is kept apart from the array, so adding to the array directly means setting it by
    // hand.
    parent->num_state_threads = 3;

    parent->Tick(0.25f);
    EXPECT_EQ(parent->state_info->state_wait_counter, 0.25f);
    // The parent's Tick hands the same step on to its child: 1.0 + 0.25.
    EXPECT_EQ(child->state_info->state_wait_counter, 1.25f);
    EXPECT_EQ((*parent->state_threads)[0].wait_counter, 0.25f);
    EXPECT_EQ((*parent->state_threads)[1].wait_counter, 0.0f);
    EXPECT_EQ((*parent->state_threads)[2].wait_counter, -1.0f);
    parent->children.Clear();
}

// Fades write the actor's reflected property through the set-variable
// function; `velocity` takes the first three components.
TEST_F(ActorTick, FadesSwapOrRestartTheirEndsAndOneVariableRunsOneFade)
{
    Name velocity = Name::FromCStr("velocity");
    const Geom::Vec4 zero = { 0, 0, 0, 0 };
    const Geom::Vec4 end = { 1, 2, 3, 4 };
    const Geom::Vec4 half = { 0.5f, 1, 1.5f, 2 };
    // Both helpers put 0 in w, since velocity has three components and the 4 in the end value is
    // never stored.
    auto faded = [](const Actor& actor) { return Geom::Vec4{ actor.velocity.x, actor.velocity.y, actor.velocity.z, 0 }; };
    auto xyz = [](const Geom::Vec4& v) { return Geom::Vec4{ v.x, v.y, v.z, 0 }; };
    // The period is 2 s and each tick 1 s, so a period takes two ticks. With swap the second
    // period runs back from end through half to zero; without it the period starts again at zero
    // and finishes at end. The fifth value shows that nothing is written after the two periods are
    // over.
    struct Case {
        bool swap;
        std::vector<Geom::Vec4> values;
    } cases[] = {
        { true, { half, end, half, zero, zero } },
        { false, { half, end, half, end, end } },
    };
    for (const Case& c : cases) {
        ObjectPtr<Actor> actor = NewActor();
        actor->velocity = { 9, 9, 9 };
        int32_t slot = actor->StartFade(0, 1.0f, velocity, 2.0f, zero, end, 2, c.swap);
        // The two ways of repeating differ in the 0x10 bit of the timer flags.
        EXPECT_EQ((*actor->timers)[slot].flags, c.swap ? 0x13u : 0x3u);
        EXPECT_TRUE(actor->IsFadeActive(velocity));
        for (size_t tick = 0; tick < c.values.size(); tick++) {
            actor->Tick(1.0f);
            ExpectVec4(faded(*actor.Get()), xyz(c.values[tick]), c.swap ? "swap" : "reset");
        }
        EXPECT_FALSE(actor->IsFadeActive(velocity));
    }

    // Two fades of one variable: the second waits for the first to end.
    ObjectPtr<Actor> actor = NewActor();
    actor->StartFade(0, 1.0f, velocity, 1.0f, zero, end, 1, true);
    int32_t second = actor->StartFade(0, 1.0f, velocity, 2.0f, end, zero, 1, true);
    actor->Tick(1.0f);
    // The first fade used up this tick, so the second still has its full 2 s. The next tick takes
    // it to 1 s, halfway from end to zero.
    EXPECT_EQ((*actor->timers)[second].counter, 2.0f);
    actor->Tick(1.0f);
    EXPECT_EQ((*actor->timers)[second].counter, 1.0f);
    ExpectVec4(faded(*actor.Get()), xyz(half), "second fade");
    actor->StopFade(velocity);
    EXPECT_FALSE(actor->IsFadeActive(velocity));

    // A zero period ends a period every tick and writes the start value.
    actor->velocity = { 9, 9, 9 };
    actor->StartFade(0, 1.0f, velocity, 0.0f, zero, end, 3, false);
    actor->Tick(0.1f);
    ExpectVec4(faded(*actor.Get()), zero, "zero period");
    // The fade was started with three periods, so the third tick is the one that ends it.
    actor->Tick(0.1f);
    actor->Tick(0.1f);
    EXPECT_FALSE(actor->IsFadeActive(velocity));

    // A variable the actor does not have is written nowhere; the fade runs on.
    Name missing = Name::FromCStr("alpha");
    int32_t slot = actor->StartFade(0, 1.0f, missing, 1.0f, zero, end, 2, true);
    actor->Tick(0.5f);
    EXPECT_TRUE(actor->IsFadeActive(missing));
    EXPECT_EQ((*actor->timers)[slot].counter, 0.5f);
}

TEST_F(ActorTick, EasingCurves)
{
    const float pi = 3.14159265358979f;
    // Mode 1 rises as cos((1 - t) * pi / 2), mode 2 falls from 1 to 0, and mode 3 is a sine moved
    // into 0..1. Mode 7 gives plain t, as mode 0 does. The power is applied to the curve's result:
    // in mode 1 at t = 0.5 the curve gives about 0.707, and its cube is about 0.354.
    struct Case {
        float t;
        int32_t mode;
        float power;
        float want;
    } cases[] = {
        { 0.25f, 0, 1.0f, 0.25f },
        { 0.25f, 1, 1.0f, std::cos(0.75f * pi / 2) },
        { 0.0f, 2, 1.0f, 1.0f },
        { 1.0f, 2, 1.0f, 0.0f },
        { 0.25f, 3, 1.0f, (std::sin(-0.5f * pi / 2) + 1) / 2 },
        { 0.5f, 7, 2.0f, 0.25f },
        { 0.5f, 1, 3.0f, std::pow(std::cos(0.5f * pi / 2), 3.0f) },
    };
    for (const Case& c : cases)
        EXPECT_NEAR(EaseFade(c.t, c.mode, c.power), c.want, 1e-6f) << "mode " << c.mode << " t " << c.t;
}

TEST_F(ActorTick, ParentsPassFirstPrecacheAndLoadedToTheirChildren)
{
    ObjectPtr<Actor> parent = NewActor();
    ObjectPtr<Actor> child = NewActor();
    // A third level shows that the passes go on below the direct children.
    ObjectPtr<Actor> grandchild = NewActor();
    parent->children.Add(ObjectPtr<Core::Object>(child.Get()));
    child->children.Add(ObjectPtr<Core::Object>(grandchild.Get()));

    parent->FirstTick();
    parent->PrecacheTick();
    for (Actor* reached : { child.Get(), grandchild.Get() }) {
        EXPECT_TRUE(reached->flags & Actor::kFlagFirstTicked);
        EXPECT_TRUE(reached->flags & Actor::kFlagPrecacheTicked);
        EXPECT_EQ(reached->eventOverrides, uint32_t(Actor::kOverridesComputed)) << "native: nothing to mask";
    }
    // The marks are set on the children a pass reaches, not on the actor the pass was called on.
    EXPECT_FALSE(parent->flags & (Actor::kFlagFirstTicked | Actor::kFlagPrecacheTicked));

    child->flags |= Actor::kFlagLoadedArgument;
    grandchild->flags |= Actor::kFlagLoadedArgument;
    parent->Loaded();
    EXPECT_FALSE(child->flags & Actor::kFlagLoadedArgument);
    EXPECT_FALSE(grandchild->flags & Actor::kFlagLoadedArgument);
    child->children.Clear();
    parent->children.Clear();
}

// A dying actor takes itself out of the map leaves it is listed in and
// gives up the static model it placed, but not one another actor owns.
TEST_F(ActorTick, DestructionLeavesItsMapLeavesAndStaticModel)
{
    MapRenderer renderer(nullptr, nullptr);
    renderer.leafActors.Resize(3);
    // The world object hands its own renderer over; this one replaces it.
    ASSERT_TRUE(Runtime::Create());
    Actor::SetLeafRenderer(&renderer);
    Array<StaticModelInstance>& models = GetRuntime()->trace.staticModels;
    models.Resize(2);
    {
        ObjectPtr<Actor> dying = NewActor();
        ObjectPtr<Actor> staying = NewActor();
        ASSERT_TRUE(dying && staying);
        // Both sides are filled by hand: the renderer's list for the leaf and the actor's own list
        // of leaves. Leaf 1 stays empty.
        for (int32_t leaf : { 0, 2 }) {
            renderer.AddActorToLeaf(staying.Get(), leaf);
            renderer.AddActorToLeaf(dying.Get(), leaf);
            dying->renderInfo->leaves.Add(leaf);
        }
        models[0].owner = dying.Get();
        models[1].owner = staying.Get();
        dying->renderInfo->staticModelIndex = 0;
        staying->renderInfo->staticModelIndex = 1;
        // This actor points at model 1, but the model names another owner, so its destruction must
        // leave the owner alone.
        ObjectPtr<Actor> other = NewActor();
        other->renderInfo->staticModelIndex = 1;
        other = ObjectPtr<Actor>();
        EXPECT_EQ(models[1].owner, staying.Get()) << "owned by another actor";

        dying = ObjectPtr<Actor>();
        EXPECT_EQ(models[0].owner, nullptr);
        for (int32_t leaf : { 0, 2 }) {
            ASSERT_EQ(renderer.leafActors[leaf].actors.Count(), 1) << leaf;
            EXPECT_EQ(renderer.leafActors[leaf].actors[0], staying.Get()) << leaf;
        }
        // The staying actor's own list is completed before the scope ends, so its destructor can
        // take it out of the renderer's lists as well.
        staying->renderInfo->leaves.Add(0);
        staying->renderInfo->leaves.Add(2);
    }
    // The renderer is a local object, so it is withdrawn before it goes away; the actors that
    // could reach it ended with the inner scope.
    Actor::SetLeafRenderer(nullptr);
    Runtime::Destroy();
}

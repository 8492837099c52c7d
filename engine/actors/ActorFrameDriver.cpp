/*
 * Steps a list of strongly held actors through frames. Ticks run first because they can queue
 * actors through ScheduleAsyncTick, and the same frame then takes that queue and passes it to
 * RunAsync twice. Without a runtime only the ticks run.
 */
#include "engine/actors/ActorFrameDriver.h"

#include "Core/Threads/ParallelFor.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/Runtime.h"

namespace Engine {

ActorFrameDriver::ActorFrameDriver(int32_t workers) : workers(workers < 1 ? 1 : workers) {}

ActorFrameDriver::~ActorFrameDriver() = default;

// Does not look for duplicates: an actor added twice has two entries, so it ticks twice per frame,
// and Remove drops only the first.
void ActorFrameDriver::Add(Actor* actor, bool loadedArgument)
{
    if (!actor)
        return;
    Entry entry;
    entry.actor = ObjectPtr<Actor>(actor);
    actors.Add(entry);
    actor->ComputeEventOverrides();
    actor->DispatchLoaded(loadedArgument);
}

bool ActorFrameDriver::Remove(Actor* actor)
{
    for (int32_t i = 0; i < actors.Count(); i++)
        if (actors[i].actor.Get() == actor) {
            actors.RemoveAt(i);
            return true;
        }
    return false;
}

void ActorFrameDriver::Clear() { actors.Clear(); }

Actor* ActorFrameDriver::Get(int32_t index) const
{
    return index >= 0 && index < actors.Count() ? actors[index].actor.Get() : nullptr;
}

void ActorFrameDriver::RunFrame(float dt)
{
    // Ticks may add or remove top-level actors: index on every pass.
    for (int32_t i = 0; i < actors.Count(); i++) {
        // This strong copy keeps the actor alive and reachable even if its own tick removes its
        // entry or moves the array.
        ObjectPtr<Actor> actor = actors[i].actor;
        if (!actors[i].firstTicked) {
            actors[i].firstTicked = true;
            actor->DispatchFirstTick();
        }
        actor->DispatchTick(dt);
    }

    // The list is taken over before the asynchronous steps, so that nothing
    // appended to it meanwhile is lost or run in this frame.
    Array<Actor*> scheduled;
    if (Runtime* runtime = GetRuntime()) {
        for (Core::Object* object : runtime->asyncTickObjects)
            if (object && (object->reserved16 & Actor::kKindActor))
                scheduled.Add(static_cast<Actor*>(object));
        runtime->asyncTickObjects.Clear();
    }
    RunAsync(scheduled, dt, false);
    RunAsync(scheduled, dt, true);
    // Cleared only after both passes: a parent's TickAsync and PostTickAsync skip children that
    // carry this flag, so clearing it sooner could run a scheduled child twice.
    for (Actor* actor : scheduled)
        actor->flags &= ~uint32_t(Actor::kFlagAsyncTickScheduled);
    frames++;
}

void ActorFrameDriver::RunAsync(const Array<Actor*>& scheduled, float dt, bool post)
{
    auto run = [&scheduled, dt, post](int32_t index, int32_t) {
        Actor* actor = scheduled[index];
        if (post)
            actor->DispatchPostTickAsync(dt);
        else
            actor->DispatchTickAsync(dt);
    };
    if (workers <= 1) {
        for (int32_t i = 0; i < scheduled.Count(); i++)
            run(i, 0);
        return;
    }
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(run), scheduled.Count(), 1);
}

}  // namespace Engine

// A small per-frame driver of actors for tests and benchmarks; the game's
// own frame loop lies outside the engine library. Per frame it ticks every
// top-level actor on the calling thread (children are ticked by their
// parents), then runs TickAsync and, once all of those are done,
// PostTickAsync on the actors in the world's asynchronous-tick list, then
// clears their scheduled flag and empties the list. An added actor gets its
// override mask and Loaded at once, and FirstTick before its first Tick.
//
// Threads: with one worker everything runs on the calling thread. With more,
// the asynchronous steps are spread over the global job system, which must
// have been started with that many workers before the scripts were compiled
// (the script host makes one context per worker then). The driver itself is
// used from one thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Reflect/Object.h"

#include <cstdint>

namespace Engine {

class Actor;

class ActorFrameDriver {
public:
    // workers: 1 runs every step on the calling thread.
    explicit ActorFrameDriver(int32_t workers = 1);
    ~ActorFrameDriver();
    ActorFrameDriver(const ActorFrameDriver&) = delete;
    ActorFrameDriver& operator=(const ActorFrameDriver&) = delete;

    // Holds a strong reference to a top-level actor, computes its override
    // mask and dispatches Loaded with the argument.
    void Add(Actor* actor, bool loadedArgument = false);
    // Drops the actor; false when it was not added.
    bool Remove(Actor* actor);
    void Clear();

    // One frame of dt seconds.
    void RunFrame(float dt);

    int32_t Workers() const { return workers; }
    int64_t Frames() const { return frames; }
    int32_t Count() const { return actors.Count(); }
    Actor* Get(int32_t index) const;

private:
    struct Entry {
        ObjectPtr<Actor> actor;
        bool firstTicked = false;
    };
    void RunAsync(const Array<Actor*>& scheduled, float dt, bool post);

    int32_t workers;
    int64_t frames = 0;
    Array<Entry> actors;
};

}  // namespace Engine

// The frame of the physics benchmarks: the collision world's actor tree
// rebuilt over the actors' current bounds, then every actor's physics step
// on the job workers; and the process CPU clock the rates are taken on.
#pragma once

#include "Core/Threads/ParallelFor.h"
#include "engine/PhysActor.h"
#include "engine/Runtime.h"

#include <ctime>
#include <vector>

// Process CPU time (all threads) in seconds.
inline double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline void StepPhysicsFrame(Engine::Runtime& runtime, const std::vector<Engine::PhysActor*>& list, float dt)
{
    Array<Engine::Actor*> items;
    Array<Geom::Box3> boxes;
    for (Engine::PhysActor* a : list) {
        Geom::Box3 box;
        a->GetBounds(box);
        items.Add(a);
        boxes.Add(box);
    }
    runtime.trace.BuildActorTree(items, boxes);
    for (Engine::PhysActor* a : list)
        a->sweptCollisionEntry = a->collisionEntry;
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t index, int32_t) {
                         list[size_t(index)]->SendTickPhysicsAsync(dt);
                     }),
                     int32_t(list.size()), 8);
}

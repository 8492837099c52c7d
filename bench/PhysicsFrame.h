// The frame of the physics benchmarks: ours, the collision world's actor
// tree rebuilt over the actors' current bounds, then every actor's physics
// step on the job workers; Bullet's, one step of its dynamics world. Rates
// are taken on the process CPU clock of BenchTiming.h.
#pragma once

#include "Core/Threads/ParallelFor.h"
#include "bench/BenchTiming.h"
#include "engine/actors/PhysActor.h"
#include "engine/world/Runtime.h"

#include <btBulletDynamicsCommon.h>

#include <vector>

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

// One step without substeps; the manifolds that hold a contact point after
// it.
inline int32_t StepBulletFrame(btDiscreteDynamicsWorld& world, btCollisionDispatcher& dispatcher, float dt)
{
    world.stepSimulation(dt, 0);
    int32_t touching = 0;
    for (int m = 0; m < dispatcher.getNumManifolds(); m++)
        touching += dispatcher.getManifoldByIndexInternal(m)->getNumContacts() > 0;
    return touching;
}

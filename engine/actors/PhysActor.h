// What the physics actor's own files share: the collision world they move
// through and the posting of events to the main thread. Users of physics
// actors include engine/classes/EngineClasses.h.
#pragma once

#include "Core/Threads/MainThreadHooks.h"
#include "engine/classes/EngineClasses.h"
#include "engine/collision/MapTrace.h"

namespace Engine {

// The running world's collision world, or null without a world.
MapTrace* GetPhysicsWorld();

// Queues a task on the main thread; the physics step never runs script
// events on its job thread.
template<class Lambda>
void PostToMainThread(Lambda&& task)
{
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda(static_cast<Lambda&&>(task)));
}

// Pieces of the physics step that its movement kinds share.
// A cube of half size `half` around the origin.
Geom::Box3 CubeBox(float half);
// The zone's (or the default) gravity times the actor's gravity scale.
Geom::Vec3 Gravity(const PhysActor& a);
// Grows the actor's second collision-world entry by its current bounds.
void GrowCollisionEntry(PhysActor& a, MapTrace& world);
// The box swept from `from` along `along` up to maxFraction; never `a`.
Actor::TraceResult TraceBox(MapTrace& world, PhysActor& a, const Geom::Box3& box, const Geom::Vec3& from,
                            const Geom::Vec3& along, float maxFraction, int32_t flags);
bool IsWaterAt(const Geom::Vec3& p);
// Posts ToggleWater and clears the movement timers, once while pending.
void PostWaterTransition(PhysActor& a, bool entered, bool wake);
void PostBumpPair(PhysActor* actor, PhysActor* mover);
void PostBounce(PhysActor& a, const Geom::Vec3& normal);
// The rigid-particle solver: one step of the actor's linked points.
void RigidParticleStep(MapTrace& world, PhysActor& a, float dt);
// Grows the rigid body's collision box by every point's sphere at its last
// collision-checked position.
void GrowRigidCollisionBox(PhysActor& a);

// Whether an object is pending destruction: events to it are dropped.
inline bool IsBeingDestroyed(const Core::Object* object)
{
    return object != nullptr && (object->flags & ObjectFlagPendingDestroy) != 0;
}

} // namespace Engine

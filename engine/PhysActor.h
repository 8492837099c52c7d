// What the physics actor's own files share: the collision world they move
// through and the posting of events to the main thread. Users of physics
// actors include engine/EngineClasses.h.
#pragma once

#include "Core/Threads/MainThreadHooks.h"
#include "engine/EngineClasses.h"
#include "engine/MapTrace.h"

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

// Whether an object is pending destruction: events to it are dropped.
inline bool IsBeingDestroyed(const Core::Object* object)
{
    return object != nullptr && (object->flags & ObjectFlagPendingDestroy) != 0;
}

} // namespace Engine

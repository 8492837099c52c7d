// What actors call in neighbouring systems that are bound at start-up: the
// zone actor's enter and exit events, the world's listener update and the
// damping of a sound by the zone portals between it and the listener. Each
// hook may be null: then zone events reach only the actor, the listener
// stays where it is and sounds are not damped.
//
// Bound on the main thread before actors tick; read from any thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace Engine {

class Actor;
class ZoneInfo;

struct ActorWorldHooks {
    void (*zoneEnter)(ZoneInfo* zone, Actor* actor) = nullptr;
    void (*zoneExit)(ZoneInfo* zone, Actor* actor) = nullptr;
    // The listener's position and its unit forward, left and up rows.
    void (*updateListener)(const Geom::Vec3& position, const Geom::Mat3& axes) = nullptr;
    // 0..1: how much of a sound at the position the listener loses; `leaves`
    // are the map leaves of the sounding actor.
    float (*audioDampingAtPoint)(bool zoneOnly, float radius, const Geom::Vec3& position,
                                 const Array<int32_t>& leaves) = nullptr;
};

ActorWorldHooks& GetActorWorldHooks();

} // namespace Engine

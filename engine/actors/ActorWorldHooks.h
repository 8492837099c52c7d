// What actors call in neighbouring systems that are bound at start-up: the
// zone actor's enter and exit events. Each hook may be null: then the zone
// receives them through its OnEnter and OnExit deliveries.
//
// Bound on the main thread before actors tick; read from any thread.
#pragma once

namespace Engine {

class Actor;
class ZoneInfo;

struct ActorWorldHooks {
    void (*zoneEnter)(ZoneInfo* zone, Actor* actor) = nullptr;
    void (*zoneExit)(ZoneInfo* zone, Actor* actor) = nullptr;
};

ActorWorldHooks& GetActorWorldHooks();

} // namespace Engine

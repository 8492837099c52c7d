// The zone lookup that the world object and its traces use: the zone actor
// holding a point (null outside every zone) and whether a zone actor is a
// water zone. The map renderer answers both; until it lives in the world
// object the lookup stays unbound and every point lies in no zone.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Geom/Vector.h"

namespace Core {
class Object;
}

namespace Engine {

struct RuntimeZones {
    Delegate<Core::Object*(const Geom::Vec3& point)> findZoneAt;
    Delegate<bool(Core::Object* zone)> isWater;
    // The zone actor of a map zone index (null for none or out of range).
    Delegate<Core::Object*(int32_t zoneIndex)> zoneAt;

    // The water zone's surface between a point inside it and one outside,
    // by halving the segment n times; out starts as the outside point and
    // becomes the last midpoint found in another zone. False when the inside
    // point is in no water zone or no midpoint left it.
    bool FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t n) const;
};

} // namespace Engine

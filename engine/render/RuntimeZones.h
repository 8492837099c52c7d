// The zone lookup that the world object and its traces use: the zone actor
// holding a point (null outside every zone, or while no map renderer is
// attached) and whether a zone is a water zone. The map renderer of the
// world's render state answers the lookup.
#pragma once

#include "Geom/Vector.h"

#include <cstdint>

class MapRenderer;

namespace Engine {

class ZoneInfo;

struct RuntimeZones {
    const MapRenderer* renderer = nullptr;

    ZoneInfo* FindZoneAt(const Geom::Vec3& point) const;
    // The zone actor of a map zone index (null for none or out of range).
    ZoneInfo* ZoneAt(int32_t zoneIndex) const;
    static bool IsWater(const ZoneInfo* zone);

    // The water zone's surface between a point inside it and one outside,
    // by halving the segment n times; out starts as the outside point and
    // becomes the last midpoint found in another zone. False when the inside
    // point is in no water zone or no midpoint left it.
    bool FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t n) const;
};

} // namespace Engine

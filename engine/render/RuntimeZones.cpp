/*
 * Forwards zone lookups to the attached map renderer, answering null without one, and bisects a
 * segment with those lookups to find where it leaves a water zone.
 */
#include "engine/render/RuntimeZones.h"

#include "engine/classes/EngineClasses.h"
#include "engine/render/MapRenderer.h"

namespace Engine {

ZoneInfo* RuntimeZones::FindZoneAt(const Geom::Vec3& point) const
{
    return renderer != nullptr ? renderer->FindZoneAt(point) : nullptr;
}

ZoneInfo* RuntimeZones::ZoneAt(int32_t zoneIndex) const
{
    return renderer != nullptr ? renderer->GetZone(zoneIndex) : nullptr;
}

bool RuntimeZones::IsWater(const ZoneInfo* zone)
{
    return zone != nullptr && zone->isWater;
}

bool RuntimeZones::FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t n) const
{
    out = outside;
    ZoneInfo* water = FindZoneAt(inside);
    if (!IsWater(water))
        return false;
    bool found = false;
    for (int32_t i = 0; i < n; i++) {
        Geom::Vec3 mid = (inside + outside) * 0.5f;
        // Another water zone or no zone at all also counts as outside. Each pass halves the
        // segment, so n = 10 narrows 1024 units to 1.
        if (FindZoneAt(mid) != water) {
            outside = mid;
            out = mid;
            found = true;
        } else {
            inside = mid;
        }
    }
    return found;
}

} // namespace Engine

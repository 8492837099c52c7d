/*
 * Bisects a segment to find where it leaves a water zone, asking the bound delegates about each
 * point.
 */
#include "engine/RuntimeZones.h"

namespace Engine {

bool RuntimeZones::FindWaterSurface(Geom::Vec3 inside, Geom::Vec3 outside, Geom::Vec3& out, int32_t n) const
{
    out = outside;
    Core::Object* water = findZoneAt(inside);
    if (water == nullptr || !isWater(water))
        return false;
    bool found = false;
    // One end stays in the water, the other outside it: 8 units apart become 1 after three passes.
    for (int32_t i = 0; i < n; i++) {
        Geom::Vec3 mid = (inside + outside) * 0.5f;
        if (findZoneAt(mid) != water) {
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

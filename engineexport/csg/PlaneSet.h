// PlaneSet: a pool of planes that snaps near planes together, so that faces
// built from slightly different float points share one exact plane. Used by
// the clipper for the planes of the hull it caps meshes with. Near means
// normals within a dot product of 0.999999 and the given plane's closest
// point to the origin within 1/1152 of the pooled plane. Planes are found
// through 4096 buckets of their distance term (32 per unit, wrapped).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Geom/Plane.h"

#include <cstdint>

class PlaneSet {
public:
    static constexpr int32_t kBucketCount = 4096;
    static constexpr float kDistanceTolerance = 1.0f / 1152.0f;
    static constexpr float kNormalTolerance = 0.999999f;

    PlaneSet();
    // Replaces plane with the pooled plane equal or near to it and returns
    // false; otherwise pools the plane and returns true.
    bool FindOrAdd(Geom::Plane3& plane);

private:
    static int32_t BucketOf(float d);

    // The exact planes, as the bits of their four floats.
    HashSet<KeyPair<uint64_t, uint64_t>> exact;
    Array<Array<Geom::Plane3>> buckets;
};

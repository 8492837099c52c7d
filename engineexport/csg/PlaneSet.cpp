/*
 * Keeps the pool in two indexes that must agree: a set of exact bit patterns for the quick hit,
 * and buckets by distance term that hold the planes for the near search. FindOrAdd adds a new
 * plane to both, and a snapped plane to neither.
 */
#include "engineexport/csg/PlaneSet.h"

#include <cmath>
#include <cstring>

namespace {

KeyPair<uint64_t, uint64_t> ExactKey(const Geom::Plane3& plane)
{
    float v[4] = { plane.n.x, plane.n.y, plane.n.z, plane.d };
    KeyPair<uint64_t, uint64_t> key;
    std::memcpy(&key.first, v, 8);
    std::memcpy(&key.second, v + 2, 8);
    return key;
}

bool IsNear(const Geom::Plane3& pooled, const Geom::Plane3& plane)
{
    if (Geom::Dot(pooled.n, plane.n) < PlaneSet::kNormalTolerance)
        return false;
    float lengthSquared = Geom::Dot(plane.n, plane.n);
    if (lengthSquared == 0.0f)
        return false;
    Geom::Vec3 point = plane.n * (-plane.d / lengthSquared);
    return std::fabs(Geom::Dot(pooled.n, point) + pooled.d) <= PlaneSet::kDistanceTolerance;
}

} // namespace

PlaneSet::PlaneSet()
{
    buckets.Resize(kBucketCount);
}

int32_t PlaneSet::BucketOf(float d)
{
    // Conversion toward zero, then wrapped into the table.
    return int32_t(d * 32.0f + 0.5f) & (kBucketCount - 1);
}

bool PlaneSet::FindOrAdd(Geom::Plane3& plane)
{
    if (exact.Contains(ExactKey(plane)))
        return false;
    int32_t g = int32_t(plane.d * 32.0f + 0.5f);
    // A near plane can round into the next bucket, so both neighbours are searched too. For d =
    // 1.0, g is int(32.5) = 32, and buckets 31, 32 and 33 are read.
    for (int32_t step = -1; step <= 1; step++) {
        for (const Geom::Plane3& pooled : buckets[(g + step) & (kBucketCount - 1)]) {
            if (IsNear(pooled, plane)) {
                plane = pooled;
                return false;
            }
        }
    }
    buckets[BucketOf(plane.d)].Add(plane);
    exact.Insert(ExactKey(plane));
    return true;
}

// Axis-aligned boxes: the bounds of actors, brushes, models and particles,
// and the working shape of culling, CSG, BSP and the kd-trees.
//
// A default-constructed box is empty: minv = (1e37, 1e37, 1e37) and
// maxv = -minv. A box counts as empty when minv.x > maxv.x (only x is
// tested). Corner k takes minv on x when bit 0 of k is set and maxv
// otherwise, likewise bit 1 for y and bit 2 for z: corner 0 is maxv and
// corner 7 is minv.
#pragma once

#include "Geom/Matrix.h"
#include "Geom/Plane.h"
#include "Geom/Ray.h"

#include <cmath>

namespace Geom {

struct Box3 {
    Vec3 minv = { kHuge, kHuge, kHuge };
    Vec3 maxv = { -kHuge, -kHuge, -kHuge };

    static Box3 Empty() { return {}; }
    bool IsEmpty() const { return minv.x > maxv.x; }
    Vec3 Centre() const { return (minv + maxv) * 0.5f; }
    Vec3 Size() const { return maxv - minv; }
    Vec3 Corner(int k) const
    {
        return { (k & 1) ? minv.x : maxv.x, (k & 2) ? minv.y : maxv.y, (k & 4) ? minv.z : maxv.z };
    }

    void AddPoint(const Vec3& p);
    // Component-wise minimum and maximum without an emptiness test: an empty
    // box loses against any real bounds.
    void Add(const Box3& other);
    // This box becomes the overlap of both, or empty when they do not overlap.
    void Intersect(const Box3& other);
    // Grow by s on every side; an empty box stays unchanged and gives false.
    bool Inflate(float s);
    bool InflateVec(const Vec3& v);
    // As Inflate, but an empty box gives true (still unchanged).
    bool InflateOrKeep(float s);
    bool Translate(const Vec3& v);
    // The 8 corners in corner order; 0 and nothing written for an empty box.
    int GetCorners(Vec3 out[8]) const;
    float Volume() const;
    // The box around this box transformed by M (no emptiness test).
    Box3 Transform(const Mat4& m) const;
    // +1 wholly in front of the plane, -1 wholly behind, 0 straddling or
    // within eps of it.
    int ClassifyPlane(const Plane3& plane, float eps) const;
    // True when the ray enters the box before maxDistance; a ray that starts
    // inside hits at 0.
    bool IntersectRay(const Ray3& ray, float maxDistance) const;
    // The entry distance, or maxDistance on a miss.
    float RayDistance(const Ray3& ray, float maxDistance) const;
    // minv then maxv in the vector stream form.
    bool Read(Stream* stream) { return minv.Read(stream) && maxv.Read(stream); }
    bool Write(Stream* stream) const { return minv.Write(stream) && maxv.Write(stream); }
};

struct Box2 {
    Vec2 minv = { kHuge, kHuge };
    Vec2 maxv = { -kHuge, -kHuge };

    bool IsEmpty() const { return minv.x > maxv.x; }
    void AddPoint(const Vec2& p);
    void Add(const Box2& other);
    bool Inflate(float s);
    bool Read(Stream* stream) { return minv.Read(stream) && maxv.Read(stream); }
    bool Write(Stream* stream) const { return minv.Write(stream) && maxv.Write(stream); }
};

// The slab test of one ray against boxes, with the ray's reciprocals taken
// once. Slabs gives false when the ray misses every slab overlap, else the
// entry distance (raised to 0 for an origin inside) and the exit distance.
// An axis the ray runs parallel to contributes no limits when the origin
// lies within that slab, boundary included, and is a miss otherwise; this
// avoids the 0 x infinity of an origin exactly on a slab plane.
struct RaySlabProbe {
    float origin[3];
    float reciprocal[3];
    bool parallel[3];

    explicit RaySlabProbe(const Ray3& ray)
    {
        for (int axis = 0; axis < 3; axis++) {
            origin[axis] = ray.c[axis];
            parallel[axis] = ray.d[axis] == 0.0f;
            reciprocal[axis] = parallel[axis] ? 0.0f : 1.0f / ray.d[axis];
        }
    }

    bool Slabs(const Vec3& lo, const Vec3& hi, float& nearT, float& farT) const
    {
        nearT = -INFINITY;
        farT = INFINITY;
        for (int axis = 0; axis < 3; axis++) {
            const float o = origin[axis];
            if (parallel[axis]) {
                if (o < lo[axis] || o > hi[axis])
                    return false;
                continue;
            }
            const float t1 = (lo[axis] - o) * reciprocal[axis];
            const float t2 = (hi[axis] - o) * reciprocal[axis];
            const float entry = t1 < t2 ? t1 : t2;
            const float exit = t1 < t2 ? t2 : t1;
            if (entry > nearT)
                nearT = entry;
            if (exit < farT)
                farT = exit;
        }
        if (!(nearT > 0.0f))
            nearT = 0.0f;
        return true;
    }

    // True when the ray enters the box from lo to hi before maxDistance.
    bool Enters(const Vec3& lo, const Vec3& hi, float maxDistance) const
    {
        float nearT, farT;
        return Slabs(lo, hi, nearT, farT) && nearT < farT && maxDistance > nearT;
    }

    // Where the ray enters the box (0 when it starts inside), or maxDistance
    // when it does not enter it before maxDistance.
    float EntryDistance(const Vec3& lo, const Vec3& hi, float maxDistance) const
    {
        float nearT, farT;
        if (Slabs(lo, hi, nearT, farT) && nearT < farT && maxDistance > nearT)
            return nearT;
        return maxDistance;
    }
};

// Bounds of the two parts of triangle v cut by the plane coordinate[axis] =
// split: out[0] the part at or below split, out[1] the part at or above; both
// clipped to `clip`. Returns true.
bool SplitTriangleBounds(const Vec3* const v[3], float split, int axis, const Box3& clip, Box3 out[2]);

} // namespace Geom

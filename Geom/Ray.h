// Rays and the ray tests against triangles, spheres, capsules and cylinders.
// A ray is an origin and a direction that need not be unit length: distances
// along it are in units of the direction's length. Every miss returns kHuge
// (1e37). The shape tests take the ray origin relative to the shape's centre;
// capsules and cylinders stand along z. Used by traces, picking and physics.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

struct Ray3 {
    Vec3 c;   // origin
    Vec3 d;   // direction

    Vec3 At(float t) const { return c + d * t; }

    // Distance of p from the line (mode 0), the ray (mode 1: kHuge behind the
    // origin) or the segment from c to c + d (mode 2: kHuge beyond its ends).
    float Distance(const Vec3& p, int mode) const;
    float DistanceSquared(const Vec3& p, int mode) const;
    // Two-sided Moller-Trumbore. Returns t (also negative, behind the origin)
    // with the barycentric weights u of B and v of C, or kHuge. A ray
    // parallel to the triangle leaves u and v untouched.
    float IntersectTriangle(const Vec3& a, const Vec3& b, const Vec3& c, float& u, float& v, float eps) const;
};

struct Ray2 {
    Vec2 c;
    Vec2 d;
};

// An actor's collision shape standing along z: a capsule (the segment of
// +-halfHeight about the centre swept by the radius) or a cylinder of total
// height 2 halfHeight.
struct UprightShape {
    Vec3 centre;
    float radius;
    float halfHeight;

    bool CapsuleContains(const Vec3& p) const;
    bool CylinderContains(const Vec3& p) const;
};

// Both roots, ascending, of the ray against the sphere at the coordinate
// origin, solved in double precision; (kHuge, kHuge) on a miss. The near root
// is negative when the origin lies inside.
Vec2 RaySphere(const Vec3& origin, const Vec3& direction, float radius);
float RaySphereNear(const Vec3& origin, const Vec3& direction, float radius);
// The normal is zeroed first and set to the unit surface normal on a hit.
float RayCapsule(const Vec3& origin, const Vec3& direction, float radius, float halfHeight, Vec3& normal);
float RayCapsuleT(const Vec3& origin, const Vec3& direction, float radius, float halfHeight);
// The normal is set on a hit and holds no meaning on a miss.
float RayCylinder(const Vec3& origin, const Vec3& direction, float radius, float halfHeight, Vec3& normal);

} // namespace Geom

/*
 * Tests points and rays against lines, triangles and upright round shapes. Ray results are
 * parameters t in units of the direction's length, with kHuge for no hit. The sphere, capsule and
 * cylinder functions place the shape at the origin with its axis along z, so callers pass an
 * origin relative to the centre. A hit behind the ray's start can come back as a negative t.
 */
#include "Geom/Ray.h"

namespace Geom {

float Ray3::DistanceSquared(const Vec3& p, int mode) const
{
    // The foot of the perpendicular from p, as a fraction of d, which must not be zero. With c at
    // the origin, d = (10, 0, 0) and p = (12, 0, 0), t is 1.2: beyond the end in mode 2, still on
    // the ray in mode 1.
    float t = Dot(p - c, d) / Dot(d, d);
    if (mode == 1 && t < 0.0f)
        return kHuge;
    if (mode == 2 && (t < 0.0f || t > 1.0f))
        return kHuge;
    return (p - At(t)).LengthSquared();
}

float Ray3::Distance(const Vec3& p, int mode) const
{
    float squared = DistanceSquared(p, mode);
    return squared == kHuge ? kHuge : std::sqrt(squared);
}

float Ray3::IntersectTriangle(const Vec3& a, const Vec3& b, const Vec3& cc, float& u, float& v, float eps) const
{
    Vec3 e1 = b - a;
    Vec3 e2 = cc - a;
    Vec3 p = Cross(d, e2);
    float det = Dot(e1, p);
    // Zero when the ray runs parallel to the triangle or the triangle has no area. Either sign
    // passes, so both faces can be hit.
    if (det == 0.0f)
        return kHuge;
    Vec3 s = c - a;
    Vec3 q = Cross(s, e1);
    u = Dot(s, p) / det;
    v = Dot(d, q) / det;
    if (u < -eps || v < -eps || u + v > 1.0f + eps)
        return kHuge;
    return Dot(e2, q) / det;
}

bool UprightShape::CapsuleContains(const Vec3& p) const
{
    Vec3 dp = p - centre;
    float clamped = dp.z < -halfHeight ? -halfHeight : dp.z > halfHeight ? halfHeight : dp.z;
    // Measured from the nearest point of the core segment: with halfHeight 40 and radius 10, a
    // point 45 up the axis has dz = 5 and is inside, while one at 50 is not, as the surface does
    // not count.
    float dz = dp.z - clamped;
    return radius * radius > dp.x * dp.x + dp.y * dp.y + dz * dz;
}

bool UprightShape::CylinderContains(const Vec3& p) const
{
    Vec3 dp = p - centre;
    return -halfHeight < dp.z && dp.z < halfHeight && radius * radius > dp.x * dp.x + dp.y * dp.y;
}

// Roots of a t^2 + b t + c = 0, ascending, or false when there are none.
static bool SolveQuadratic(double a, double b, double c, double& t0, double& t1)
{
    double discriminant = b * b - 4.0 * a * c;
    // a is zero for a vertical ray against the cylinder side, which leaves that ray to the caps.
    // The negated test also turns away a NaN discriminant.
    if (2.0 * a == 0.0 || !(discriminant >= 0.0))
        return false;
    double root = std::sqrt(discriminant);
    double r0 = (-b - root) / (2.0 * a);
    double r1 = (-b + root) / (2.0 * a);
    t0 = r0 < r1 ? r0 : r1;
    t1 = r0 < r1 ? r1 : r0;
    return true;
}

Vec2 RaySphere(const Vec3& origin, const Vec3& direction, float radius)
{
    DVec3 o = DVec3::FromVec3(origin);
    DVec3 dir = DVec3::FromVec3(direction);
    double r = radius;
    double t0, t1;
    // From (-10, 0, 0) along (1, 0, 0) with radius 2 the coefficients are 1, -20 and 96, giving 8
    // and 12.
    if (!SolveQuadratic(Dot(dir, dir), 2.0 * Dot(o, dir), Dot(o, o) - r * r, t0, t1))
        return { kHuge, kHuge };
    return { float(t0), float(t1) };
}

float RaySphereNear(const Vec3& origin, const Vec3& direction, float radius)
{
    return RaySphere(origin, direction, radius).x;
}

// The side of the infinite cylinder about z: the nearer root when its hit
// lies within +-halfHeight, with the outward normal; else kHuge.
static float RayCylinderSide(const Vec3& origin, const Vec3& direction, float radius, float halfHeight, Vec3& normal)
{
    double ox = origin.x, oy = origin.y, dx = direction.x, dy = direction.y, r = radius;
    double t0, t1;
    if (!SolveQuadratic(dx * dx + dy * dy, 2.0 * (ox * dx + oy * dy), ox * ox + oy * oy - r * r, t0, t1))
        return kHuge;
    float t = float(t0);
    float z = origin.z + t * direction.z;
    if (!(-halfHeight <= z && z <= halfHeight))
        return kHuge;
    Vec3 hit = origin + direction * t;
    normal = { hit.x / radius, hit.y / radius, 0.0f };
    return t;
}

float RayCapsule(const Vec3& origin, const Vec3& direction, float radius, float halfHeight, Vec3& normal)
{
    normal = { 0, 0, 0 };
    if (halfHeight <= 0.0f) {
        float t = RaySphereNear(origin, direction, radius);
        if (t == kHuge)
            return kHuge;
        normal = (origin + direction * t) / radius;
        return t;
    }
    float side = RayCylinderSide(origin, direction, radius, halfHeight, normal);
    // The capsule lies within the infinite cylinder, so a side hit at this height is the first
    // contact and the caps need no test.
    if (side != kHuge)
        return side;

    float best = kHuge;
    const float capCentres[2] = { halfHeight, -halfHeight };
    for (float capZ : capCentres) {
        // Whole spheres serve as caps: a ray that misses the side can enter the body only through
        // an end disc, which lies inside one of them.
        Vec3 shifted = origin - Vec3{ 0, 0, capZ };
        float t = RaySphereNear(shifted, direction, radius);
        if (t < best) {
            best = t;
            normal = shifted + direction * t;
        }
    }
    if (best == kHuge)
        return kHuge;
    normal /= radius;
    return best;
}

float RayCapsuleT(const Vec3& origin, const Vec3& direction, float radius, float halfHeight)
{
    Vec3 normal;
    return RayCapsule(origin, direction, radius, halfHeight, normal);
}

float RayCylinder(const Vec3& origin, const Vec3& direction, float radius, float halfHeight, Vec3& normal)
{
    float side = RayCylinderSide(origin, direction, radius, halfHeight, normal);
    if (side != kHuge)
        return side;
    // The cap that faces the ray: the bottom one for a ray going up.
    float m = direction.z >= 0.0f ? -1.0f : 1.0f;
    if (direction.z == 0.0f)
        return kHuge;
    // With halfHeight 5, a ray going up from z = -20 with direction.z = 1 has m = -1 and t = (-5 +
    // 20) / 1 = 15.
    float t = (m * halfHeight - origin.z) / direction.z;
    Vec3 hit = origin + direction * t;
    if (!(t >= 0.0f && radius * radius >= hit.x * hit.x + hit.y * hit.y))
        return kHuge;
    normal = { 0, 0, m };
    return t;
}

} // namespace Geom

/*
 * Derives a plane from three points, and a point from three planes.
 */
#include "Geom/Plane.h"

namespace Geom {

Plane3 Plane3::FromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3)
{
    Vec3 n = Cross(p3 - p1, p2 - p1);
    n.Normalize();
    return { n, -Dot(n, p1) };
}

Vec3 Plane3::IntersectThree(const Plane3& a, const Plane3& b, const Plane3& c)
{
    Vec3 bc = Cross(b.n, c.n);
    Vec3 ca = Cross(c.n, a.n);
    Vec3 ab = Cross(a.n, b.n);
    // Cramer's rule, with the triple product of the normals as divisor.
    return (bc * -a.d - ca * b.d - ab * c.d) / Dot(a.n, bc);
}

} // namespace Geom

// Planes: the set of points p with n.p + d = 0. The signed distance of p is
// n.p + d and the positive side is the front; polygons and triangles run
// clockwise seen from the front. Plane2 is the 2D form; DPlane2 and DPlane3
// are the double forms.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

// Side of a signed distance s with tolerance eps: 0 when |s| <= eps, -1 when
// s < 0, +1 otherwise.
inline int ClassifyDistance(float s, float eps)
{
    if (std::fabs(s) <= eps)
        return 0;
    return s < 0.0f ? -1 : 1;
}

struct Plane3 {
    Vec3 n;
    float d;

    float Distance(const Vec3& p) const { return Dot(n, p) + d; }
    // p1, p2, p3 run clockwise seen from the front of the result.
    static Plane3 FromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3);
    // The common point of three planes; parallel planes give non-finite values.
    static Vec3 IntersectThree(const Plane3& a, const Plane3& b, const Plane3& c);
    // n in the vector stream form, then d as one 4-byte transfer.
    bool Read(Stream* stream) { return n.Read(stream) && ReadFloat(stream, d); }
    bool Write(Stream* stream) const { return n.Write(stream) && WriteFloat(stream, d); }
};

struct Plane2 {
    Vec2 n;
    float d;

    float Distance(const Vec2& p) const { return Dot(n, p) + d; }
};

struct DPlane3 {
    DVec3 n;
    double d;
};

struct DPlane2 {
    DVec2 n;
    double d;
};

} // namespace Geom

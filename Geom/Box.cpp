/*
 * Grows, clips, moves and tests axis-aligned boxes, and bounds the two parts of a split triangle.
 * Emptiness is judged on x alone, so Intersect resets the whole box when any axis lacks overlap.
 * Ray tests go through RaySlabProbe, and SplitTriangleBounds is built from AddPoint and Intersect.
 */
#include "Geom/Box.h"

namespace Geom {

void Box3::AddPoint(const Vec3& p)
{
    // The first point must set both ends: the else-if below moves only one bound per axis, so a
    // coordinate of 5 would lower minv and leave maxv at -1e37.
    if (IsEmpty()) {
        minv = p;
        maxv = p;
        return;
    }
    for (int axis = 0; axis < 3; axis++) {
        if (minv[axis] > p[axis])
            minv[axis] = p[axis];
        else if (maxv[axis] < p[axis])
            maxv[axis] = p[axis];
    }
}

void Box3::Add(const Box3& other)
{
    minv = Min(minv, other.minv);
    maxv = Max(maxv, other.maxv);
}

void Box3::Intersect(const Box3& other)
{
    if (IsEmpty() || other.IsEmpty()) {
        *this = Box3();
        return;
    }
    for (int axis = 0; axis < 3; axis++) {
        if (other.maxv[axis] < maxv[axis])
            maxv[axis] = other.maxv[axis];
        if (other.minv[axis] > minv[axis])
            minv[axis] = other.minv[axis];
        // Touching boxes still overlap: 0 to 4 against 4 to 6 leaves 4 to 4. A gap on y or z must
        // reset everything, since IsEmpty would not see it.
        if (maxv[axis] < minv[axis]) {
            *this = Box3();
            return;
        }
    }
}

bool Box3::Inflate(float s)
{
    return InflateVec({ s, s, s });
}

bool Box3::InflateVec(const Vec3& v)
{
    if (IsEmpty())
        return false;
    minv -= v;
    maxv += v;
    return true;
}

bool Box3::InflateOrKeep(float s)
{
    return IsEmpty() || Inflate(s);
}

bool Box3::Translate(const Vec3& v)
{
    if (IsEmpty())
        return false;
    minv += v;
    maxv += v;
    return true;
}

int Box3::GetCorners(Vec3 out[8]) const
{
    if (maxv.x < minv.x)
        return 0;
    for (int k = 0; k < 8; k++)
        out[k] = Corner(k);
    return 8;
}

float Box3::Volume() const
{
    if (IsEmpty())
        return 0.0f;
    Vec3 size = Size();
    return size.x * size.y * size.z;
}

Box3 Box3::Transform(const Mat4& m) const
{
    Vec3 centre = m.TransformPoint(Centre());
    Vec3 half = (maxv - minv) * 0.5f;
    Mat3 absolute = m.GetMat3();
    // With absolute entries the three half extents add up on each axis, which bounds all corners
    // without transforming them: half size (1, 1, 1) turned 45 degrees about z becomes about
    // (1.414, 1.414, 1).
    for (Vec3& row : absolute.rows)
        row = { std::fabs(row.x), std::fabs(row.y), std::fabs(row.z) };
    half.MultiplyMat3(absolute);
    Box3 result;
    result.minv = centre - half;
    result.maxv = centre + half;
    return result;
}

int Box3::ClassifyPlane(const Plane3& plane, float eps) const
{
    // The near corner has the smallest signed distance along the normal and the far corner the
    // largest, so the other six lie between them. For normal (-1, 0, 0) the near x is maxv.x.
    Vec3 nearCorner, farCorner;
    for (int axis = 0; axis < 3; axis++) {
        bool negative = std::signbit(plane.n[axis]);
        nearCorner[axis] = negative ? maxv[axis] : minv[axis];
        farCorner[axis] = negative ? minv[axis] : maxv[axis];
    }
    int nearSide = ClassifyDistance(plane.Distance(nearCorner), eps);
    int farSide = ClassifyDistance(plane.Distance(farCorner), eps);
    return nearSide == farSide ? nearSide : 0;
}

bool Box3::IntersectRay(const Ray3& ray, float maxDistance) const
{
    return RaySlabProbe(ray).Enters(minv, maxv, maxDistance);
}

float Box3::RayDistance(const Ray3& ray, float maxDistance) const
{
    return RaySlabProbe(ray).EntryDistance(minv, maxv, maxDistance);
}

void Box2::AddPoint(const Vec2& p)
{
    if (IsEmpty()) {
        minv = p;
        maxv = p;
        return;
    }
    for (int axis = 0; axis < 2; axis++) {
        if (minv[axis] > p[axis])
            minv[axis] = p[axis];
        else if (maxv[axis] < p[axis])
            maxv[axis] = p[axis];
    }
}

void Box2::Add(const Box2& other)
{
    minv = { other.minv.x < minv.x ? other.minv.x : minv.x, other.minv.y < minv.y ? other.minv.y : minv.y };
    maxv = { other.maxv.x > maxv.x ? other.maxv.x : maxv.x, other.maxv.y > maxv.y ? other.maxv.y : maxv.y };
}

bool Box2::Inflate(float s)
{
    if (IsEmpty())
        return false;
    minv -= { s, s };
    maxv += { s, s };
    return true;
}

bool SplitTriangleBounds(const Vec3* const v[3], float split, int axis, const Box3& clip, Box3 out[2])
{
    // Clears out before clip is read, so clip must not be an element of out.
    out[0] = Box3();
    out[1] = Box3();
    for (int i = 0; i < 3; i++) {
        const Vec3& a = *v[i];
        const Vec3& b = *v[(i + 1) % 3];
        if (a[axis] <= split)
            out[0].AddPoint(a);
        if (a[axis] >= split)
            out[1].AddPoint(a);
        // Strict tests skip edges that only touch the plane and keep the divisor below from being
        // 0. From 0 to 4 with split 1, the factor is 0.25.
        bool crosses = (a[axis] < split && split < b[axis]) || (b[axis] < split && split < a[axis]);
        if (crosses) {
            Vec3 edgePoint = a + (b - a) * ((split - a[axis]) / (b[axis] - a[axis]));
            // Removes the rounding of the interpolation, so both boxes meet exactly at split.
            edgePoint[axis] = split;
            out[0].AddPoint(edgePoint);
            out[1].AddPoint(edgePoint);
        }
    }
    out[0].Intersect(clip);
    out[1].Intersect(clip);
    return true;
}

} // namespace Geom

// Planar convex polygons in 3D: the working shape of CSG and BSP in the map
// compiler, filled by the editor and the renderer from editor polygons.
//
// The points run clockwise seen from the front of `plane`; the last point
// joins the first. `flags` and `userData` belong to the callers and travel
// untouched through every operation. Side tests use the classes of
// ClassifyDistance: within eps 0, behind -1, in front +1. Vertex identity is
// exact float equality. Triangulation lives in Triangulate.cpp.
//
// Stream form: u32 point count, the points (3 floats each), the plane normal
// (3 floats), d (float), u32 flags, u64 userData (u32 in the legacy form).
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Plane.h"

class Stream;

namespace Geom {

class PointGrid;

// Three vertex indices of one triangle, in order.
using Triangle = StackArray<int32_t, 4>;
using TriangleList = Array<Triangle>;

struct Polygon {
    Array<Vec3> points;
    Plane3 plane = { { 0, 0, 0 }, 0 };
    uint32_t flags = 0;
    uint64_t userData = 0;

    // No points (storage kept), flags and userData 0; the plane stays.
    void Clear();

    bool Write(Stream* stream) const;
    // Stops with false at the first field that fails. A point count that the
    // stream cannot hold fails before anything is allocated for it.
    bool Read(Stream* stream, bool legacy);

    // Keeps the part behind the plane. True with the kept part (emptied when
    // nothing lies behind, unchanged when everything lies within eps); false,
    // unchanged, when nothing lies in front. New points go through `grid`
    // when one is given, so neighbours cut by the same plane share them.
    bool Clip(const Plane3& plane, PointGrid* grid, float eps);
    // Clip with every new point handed to weld(Vec3&), which may move it onto
    // a point it keeps.
    template<class Weld>
    bool ClipWelded(const Plane3& plane, Weld&& weld, float eps);
    // 0 no points or all within eps, +1 front only, -1 behind only, 2 both.
    int Classify(const Plane3& plane, float eps) const;
    // True when some point lies beyond eps on `side` (+1 or -1) and none on
    // the other.
    bool IsOnSide(const Plane3& plane, int side, float eps) const;

    // Sum of the fan triangles' areas from point 0; 0 below 3 points.
    float Area() const;
    Vec3 Centroid() const;
    // Newell's plane in double precision, oriented clockwise-from-the-front;
    // the stored plane is not changed.
    Plane3 ComputePlane() const;
    // Negates the plane and reverses the points.
    void Flip();
    // Drops repeated and collinear points; true when anything was removed.
    bool RemoveDegenerate(float eps);
    // Joins this polygon and `other` across their one shared edge into
    // `out` (a third polygon) when the planes are equal and the result stays
    // convex within 1/1152.
    bool Merge(const Polygon& other, Polygon& out) const;
    // True unless an edge of either polygon separates them; touching
    // polygons do not overlap.
    bool Overlaps(const Polygon& other, float eps) const;

    // Triangles over the points that keep the polygon's winding; false with
    // the triangles found so far when no ear remains.
    bool Triangulate(TriangleList& out) const;
};

// Polygon::Classify of bare points.
int ClassifyPoints(const Vec3* points, int32_t n, const Plane3& plane, float eps);
// The side of every point (ClassifyDistance of its distance) into sides;
// bit 0 of the result is set when some point lies in front, bit 1 when some
// lies behind.
int PointSides(const Vec3* points, int32_t n, const Plane3& plane, float eps, int8_t* sides);

// True when p lies within eps of the infinite line through a and b (false
// when a equals b).
inline bool PointNearLine(const Vec3& a, const Vec3& p, const Vec3& b, float eps)
{
    if (a == b)
        return false;
    Vec3 line = b - a;
    Vec3 offset = p - a;
    float t = Dot(offset, line) / line.LengthSquared();
    return eps * eps >= (offset - line * t).LengthSquared();
}

// The points that a clip keeps, from the side of each point (side(i): -1,
// 0 or +1): each point not in front, and where an edge's ends lie on
// opposite sides its cut point, handed to weld(Vec3&) first. A point equal
// to the one written before is not written again, nor the first one at the
// end. Writes at most 2 n points to result; returns their count, 0 when
// fewer than 2 remain.
template<class Side, class Weld>
int32_t ClipPoints(const Vec3* points, int32_t n, Side&& side, const Plane3& cut, Weld&& weld, Vec3* result)
{
    int32_t count = 0;
    // Appends p unless it repeats the last appended point exactly.
    auto appendDistinct = [result, &count](const Vec3& p) {
        if (count == 0 || result[count - 1] != p)
            result[count++] = p;
    };
    for (int32_t i = 0; i < n; i++) {
        int32_t j = i + 1 == n ? 0 : i + 1;
        const Vec3& a = points[i];
        const Vec3& b = points[j];
        int sideI = side(i);
        if (sideI <= 0)
            appendDistinct(a);
        if (sideI * side(j) < 0) {
            float denominator = Dot(cut.n, b - a);
            float f = denominator == 0.0f ? kHuge : (-Dot(cut.n, a) - cut.d) / denominator;
            Vec3 cutPoint = a + (b - a) * f;
            weld(cutPoint);
            appendDistinct(cutPoint);
        }
    }
    if (count > 1 && result[count - 1] == result[0])
        count--;
    if (count < 2)
        count = 0;
    return count;
}

template<class Weld>
bool Polygon::ClipWelded(const Plane3& cut, Weld&& weld, float eps)
{
    int32_t n = points.Count();
    if (n == 0)
        return false;
    // The sides and the result stay on the stack for polygons of up to
    // kClipInline points; each edge adds at most two points to the result.
    const int32_t kClipInline = 128;
    int8_t sideBuffer[kClipInline];
    Array<int8_t> sideHeap;
    int8_t* side = sideBuffer;
    if (n > kClipInline) {
        sideHeap.Resize(n);
        side = sideHeap.Data();
    }
    int seen = PointSides(points.Data(), n, cut, eps, side);
    if (seen == 0)
        return true;
    if (seen == 1) {
        Clear();
        return true;
    }
    if (seen == 2)
        return false;

    Vec3 resultBuffer[2 * kClipInline];
    Array<Vec3> resultHeap;
    Vec3* result = resultBuffer;
    if (n > kClipInline) {
        resultHeap.Resize(2 * n);
        result = resultHeap.Data();
    }
    int32_t count = ClipPoints(points.Data(), n, [side](int32_t i) { return int(side[i]); }, cut, weld, result);
    points.Resize(count);
    for (int32_t i = 0; i < count; i++)
        points[i] = result[i];
    return true;
}

} // namespace Geom

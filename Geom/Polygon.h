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

// True when p lies within eps of the infinite line through a and b (false
// when a equals b).
bool PointNearLine(const Vec3& a, const Vec3& p, const Vec3& b, float eps);

} // namespace Geom

// Oriented boxes: tighter bounds than axis-aligned boxes for models and
// selections. The model code and renderer keep them per model and transform
// them with instances, the engine turns them into Box3 bounds, and the editor
// fits one to selected polygons to build a brush.
//
// Row k of `axes` is a unit axis and `extents` component k its half size. A
// box whose extents have squared length exactly 0 is null: it has no
// corners, no volume and is never hit. Fit searches for a small box through
// the convex hull of the points: every hull edge direction is a candidate
// axis, and for each a one-dimensional search over rotations about it (and
// then about the best direction found) finds a frame of small volume.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Box.h"

class Stream;

namespace Geom {

struct OrientedBox {
    Vec3 centre;
    Vec3 extents;
    Mat3 axes;

    bool IsNull() const { return extents.LengthSquared() == 0.0f; }
    // Centre as a point, axes as directions (not renormalised); extents kept.
    void Transform(const Mat4& m);
    Box3 Bounds() const;
    // Corner k takes -extent on axis j when bit j of k is set (the Box3 corner
    // order); 0 and nothing written for a null box.
    int GetCorners(Vec3 out[8]) const;
    float Volume() const;
    // Entry distance in the ray's own parameter, or maxDistance on a miss;
    // kHuge for a null box.
    float RayDistance(const Ray3& ray, float maxDistance) const;
    // Centre, extents and axes in the vector and matrix stream forms.
    bool Write(Stream* stream) const;

    // Fits the box to the points, trying at most maxAxes candidate axes
    // (all when maxAxes < 1) in a fixed shuffled order. False with the box
    // zeroed when there are no points or their hull cannot be built (fewer
    // than 4 distinct points, or all collinear).
    bool Fit(const Vec3* points, int32_t count, int32_t maxAxes);
};

class ConvexHull;

// The vertices and edges of a convex hull, for the extents the box fit
// measures in many nearby directions. Extent walks uphill from the previous
// extreme vertices: on a convex polytope a vertex with no better neighbour
// is the extreme one, so each query costs a few steps instead of a pass over
// every vertex.
struct HullExtent {
    Array<Vec3> points;
    Array<int32_t> firstEdge; // points.Count() + 1 offsets into edges
    Array<int32_t> edges;     // neighbour vertices, each edge stored both ways
    int32_t low = 0;          // where the next walks start
    int32_t high = 0;

    void Build(const ConvexHull& hull);
    // Largest minus smallest of p . direction over the vertices; 1e-6
    // instead of 0.
    float Extent(const Vec3& direction);
};

// Turns `start` about `axis` by angles in [0, 180) degrees, bisecting toward
// the angle of the smallest extent; each midpoint tried that beats bestWidth
// becomes the new best.
void MinimiseExtent(const Vec3& axis, const Vec3& start, HullExtent& hull, Vec3& bestDirection, float& bestWidth);

} // namespace Geom

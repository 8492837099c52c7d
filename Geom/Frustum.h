// The view frustum: the one convex culling volume of the renderer, the
// editor's views, the engine's visibility queries and physics. Up to 10
// planes with outward normals (a point inside has a negative distance to
// every plane in use), the eight corners and their bounding box, and an
// optional bounding sphere (squared radius 0 = none).
//
// Built from a view-projection matrix, from a box, or from planes a caller
// sets before CornersFromPlanes. Planes 0 to 5 are near, left, right, top,
// bottom, far; corners 0-3 lie on the near plane and 4-7 on the far plane,
// each as (left, top), (right, top), (right, bottom), (left, bottom).
// FromBox writes its corners in an order of its own (see there).
#pragma once

#include "Geom/Box.h"

namespace Geom {

struct Frustum {
    Plane3 planes[10];
    Vec3 corners[8];
    Box3 bounds;
    int32_t planeCount = 6;
    float sphereRadiusSquared = 0.0f;
    Vec3 sphereCentre = { 0, 0, 0 };

    // The frustum of a view-projection matrix (clip depth -1 near, +1 far).
    // Planes are normalised and negated when the matrix mirrors depth, so
    // the inside stays negative.
    void SetFromViewProjection(const Mat4& m);
    // A volume equal to the box: planes -x (near), +y (left), -y (right),
    // +z (top), -z (bottom), +x (far); corners are the box corners 6, 4, 0,
    // 2, 7, 5, 1, 3, unlike the order CornersFromPlanes gives; no sphere.
    void FromBox(const Box3& box);
    // Recomputes the eight corners from planes 0 to 5 (each the common
    // point of three planes) and the bounds around them. Other code calls
    // this step ComputeCorners or Finalize.
    void CornersFromPlanes();
};

} // namespace Geom

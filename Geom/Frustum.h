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
//
// Further operations for convex-volume queries: adding planes, a bounding
// sphere, inflating, a sphere test, polygon clipping and a quadrilateral
// fitted to the corners' footprint on the x-y plane.
#pragma once

#include "Geom/Box.h"

namespace Geom {

struct Polygon;

// A quadrilateral in the x-y plane: four edge lines n.p + d = 0 stored as
// (n.x, n.y, d) with the inside negative, in the order front, side, back,
// side; corner k is where edge k meets edge k + 1 (mod 4); the bounds of the
// four corners.
struct GroundQuad {
    Vec3 edges[4];
    Vec2 corners[4];
    Box2 bounds;
};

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

    // Stores (n.x, n.y, n.z, d) as the next plane; the caller keeps the count
    // at 10 or less.
    void AddPlane(const Vec4& plane);
    void SetSphere(const Vec3& centre, float radius);
    // The radius in w.
    void SetSphere(const Vec4& sphere) { SetSphere(sphere.XYZ(), sphere.w); }
    // Moves every plane outward by `amount` and grows the bounds and the
    // sphere by it; false (bounds unchanged) when the bounds are empty.
    bool Inflate(float amount);
    // False as soon as the sphere (centre, radius in w) lies wholly outside
    // one plane; true otherwise, also with no planes.
    bool IntersectsSphere(const Vec4& sphere) const;
    // False when the sphere is set and the point lies outside it, or when
    // the point lies on the positive side of a plane in use; else true.
    bool ContainsPoint(const Vec3& point) const;
    // Keeps the part of the polygon inside every plane (tolerance 1/1152);
    // stops once fewer than 3 points remain.
    void ClipPolygon(Polygon& polygon) const;
    // The quadrilateral around the corners' x and y: front and back edges
    // across the frustum's main axis, sides through corners, accepting
    // corners within `tolerance` outside a side.
    void FitGroundQuad(GroundQuad& out, float tolerance) const;
};

} // namespace Geom

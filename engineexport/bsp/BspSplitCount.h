// The split choice's count of a node's polygons on the sides of a
// candidate plane, when the plane's normal is exactly an axis: a point's
// distance to such a plane is its coordinate on that axis plus d, bit for
// bit, and grows with it, so a polygon's side follows from its extent along
// the axis alone, as it would from every point. The counts are those of
// BspWorld::CountPlaneSides without points.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Plane.h"
#include "Geom/Polygon.h"

#include <cstdint>

// What the split choice of one node reads of each of its polygons: the
// area, and the extent along each axis.
struct BspNodeShape {
    Array<float> areas;
    Array<float> lo[3], hi[3];
    // Every coordinate is finite (a non-finite one breaks the shortcut).
    bool finite = true;

    void Measure(const Array<Geom::Polygon>& polys);
};

// The axis of a plane whose normal is exactly +-1 on it and 0 on the
// others, or -1.
int BspExactAxis(const Geom::Plane3& plane);

// The side counts of the polygons (measured into shape) for a plane on an
// exact axis of a finite shape. Split polygons are cut for the sliver test
// when sliverTest is set; otherwise each counts one split.
void BspCountAxisSides(const Array<Geom::Polygon>& polys, const BspNodeShape& shape, int axis,
                       const Geom::Plane3& plane, int32_t& front, int32_t& back, int32_t& coplanar, int32_t& splits,
                       bool sliverTest = true);

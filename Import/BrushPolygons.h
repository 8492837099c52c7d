// Brush polygons from planes: a brush of a Quake-family map is only a list of
// face planes, and the map reader (QMapReader) cuts each face's polygon out of
// them. FromPlane lays a large quadrilateral on the face's plane; ClipByPlane
// keeps the part behind each other plane of the brush (the inside of a brush
// is behind all of its planes, whose normals point outwards).
// All arithmetic is in double precision; planes come in single precision.
// Distances within 1/1152 of a plane count as on it.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Plane.h"
#include "Geom/Vector.h"

struct QMapWinding {
    Geom::Plane3 plane;         // the plane the polygon lies on
    Array<Geom::DVec3> corners; // in order; the last is followed by the first

    // A quadrilateral on `plane` covering the box across the normal's
    // dominant axis (ties go to X, then Y), clockwise seen from the front.
    static void FromPlane(const Geom::DVec3& boxMin, const Geom::DVec3& boxMax, const Geom::Plane3& plane,
                          QMapWinding& winding);
    // Keeps the part with normal . p + d <= 0; true when the winding changed
    // (also when it became empty).
    bool ClipByPlane(const Geom::Plane3& clip);

    static constexpr double kOnPlaneEpsilon = 1.0 / 1152.0;
};

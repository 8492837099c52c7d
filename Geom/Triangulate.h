// Ear-clipping triangulation of simple 2D polygons, used by
// Polygon::Triangulate (which projects a 3D polygon into its plane) for
// rendering, the compiled map and exported meshes; and the even-odd
// point-in-polygon test of the image code.
//
// Triangles are index triples into the input points. The best mode takes
// the best-shaped ear each time (angles near 60 degrees, short closing
// diagonal) and then flips diagonals while that lowers the worse of the two
// triangles' largest |cos| of an angle. A vertex that lies on a candidate
// ear, even exactly on its boundary, blocks it, so polygons with collinear
// or touching vertices can run out of ears.
#pragma once

#include "Geom/Polygon.h"

namespace Geom {

// Appends the triangles to `out`; true when the polygon was used up, false
// when no ear was left (the triangles found so far stay in `out`).
bool Triangulate2D(const Array<Vec2>& points, TriangleList& out, bool best);

// Even-odd rule; points on the boundary go either way.
bool PointInPolygon2D(const Array<Vec2>& points, const Vec2& p);

} // namespace Geom

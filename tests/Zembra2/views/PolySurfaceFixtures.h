// Polys for the polygon panel's tests: 4 x 4 squares in z = 0, with a
// planar mapping or with coordinates stored per vertex.
#pragma once

#include "editor/edpoly/EdPoly.h"

// A square in z = 0 with corners (x, y) .. (x + size, y + size).
inline EdPoly PanelSquare(float x, float y, float size)
{
    Geom::Vec3 points[4] = {{x, y, 0}, {x, y + size, 0}, {x + size, y + size, 0}, {x + size, y, 0}};
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    return poly;
}

// A 4 x 4 square at x with "UV matrix" and the given axes and origin.
inline EdPoly PanelPlanarSquare(float x, const Geom::Vec3& u, const Geom::Vec3& v, const Geom::Vec3& origin)
{
    EdPoly poly = PanelSquare(x, 0, 4);
    poly.flags |= EdPoly::UvMatrix;
    poly.texU = u;
    poly.texV = v;
    poly.texOrigin = origin;
    poly.UpdateTexCoords();
    return poly;
}

// A 4 x 4 square at x whose coordinates are stored per vertex.
inline EdPoly PanelPerVertexSquare(float x)
{
    EdPoly poly = PanelSquare(x, 0, 4);
    poly.flags &= ~EdPoly::UvMatrix;
    const Geom::Vec2 uvs[4] = {{0.5f, 0.25f}, {0.5f, 2.0f}, {1.5f, 2.0f}, {1.5f, 0.25f}};
    for (int32_t i = 0; i < 4; i++)
        poly.verts[i].uv = uvs[i];
    return poly;
}

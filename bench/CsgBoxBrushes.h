// Box brushes for the CSG benchmarks: the corners of a turned box and its six
// faces as editor polys facing out.
#pragma once

#include "editor/edpoly/EdPoly.h"

#include <cmath>
#include <vector>

// The corners of a box of half size h around c, turned by pitch about x and
// then by yaw about z.
inline std::vector<Geom::Vec3> BoxCorners(const Geom::Vec3& c, const Geom::Vec3& h, float yaw, float pitch = 0)
{
    std::vector<Geom::Vec3> corners;
    float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    for (int k = 0; k < 8; k++) {
        Geom::Vec3 p = { (k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z };
        Geom::Vec3 q = { p.x, p.y * cp - p.z * sp, p.y * sp + p.z * cp };
        corners.push_back({ c.x + q.x * cy - q.y * sy, c.y + q.x * sy + q.y * cy, c.z + q.z });
    }
    return corners;
}

// The six faces of the box (corners as BoxCorners gives them), facing out,
// with the given flags added.
inline Array<EdPoly> BoxFaces(const std::vector<Geom::Vec3>& corners, uint64_t flags = 0)
{
    static const int faces[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    Geom::Vec3 centre = { 0, 0, 0 };
    for (const Geom::Vec3& p : corners)
        centre = centre + p * 0.125f;
    Array<EdPoly> out;
    for (const auto& f : faces) {
        Geom::Vec3 ring[4] = { corners[f[0]], corners[f[1]], corners[f[2]], corners[f[3]] };
        EdPoly poly;
        poly.Build(4, ring, EdPoly::kPlaneEpsilon);
        if (poly.plane.Distance(centre) > 0)
            poly.Flip();
        poly.flags |= flags;
        poly.UpdateBounds();
        out.Add(poly);
    }
    return out;
}

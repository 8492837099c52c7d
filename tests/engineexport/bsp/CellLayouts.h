// Layouts made of empty cubes on a grid: walls where an empty cell meets a
// solid one, optional hint quads between empty neighbours. Shared by the
// visibility tests and the visibility benchmark.
#pragma once

#include "tests/engineexport/bsp/BspFixtures.h"

#include <set>
#include <tuple>

// The surface flag of hint polygons.
constexpr uint64_t kCellHintFlag = 0x80000;

using Cell = std::tuple<int, int, int>;

// Inward faces of the union of empty cubes of size `size`, and hint quads
// between neighbouring empty cells when hints is set (each boundary once).
inline Array<Geom::Polygon> CellFaces(const std::set<Cell>& cells, float size, bool hints)
{
    Array<Geom::Polygon> out;
    for (const Cell& c : cells) {
        for (int axis = 0; axis < 3; axis++) {
            for (int dir = -1; dir <= 1; dir += 2) {
                Cell n = c;
                (axis == 0 ? std::get<0>(n) : axis == 1 ? std::get<1>(n) : std::get<2>(n)) += dir;
                bool open = cells.count(n) != 0;
                if (open && (!hints || dir < 0))
                    continue;
                int base[3] = { std::get<0>(c), std::get<1>(c), std::get<2>(c) };
                float at = float(base[axis] + (dir > 0 ? 1 : 0)) * size;
                int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
                Geom::Vec3 p[4];
                const int corner[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
                for (int k = 0; k < 4; k++) {
                    p[k][axis] = at;
                    p[k][a1] = float(base[a1] + corner[k][0]) * size;
                    p[k][a2] = float(base[a2] + corner[k][1]) * size;
                }
                Geom::Polygon poly = MakePolygon({ p[0], p[1], p[2], p[3] }, open ? kCellHintFlag : 0);
                // Walls face into the cell; hints face along +axis.
                float want = open ? 1.0f : float(-dir);
                if (poly.plane.n[axis] * want < 0)
                    poly.Flip();
                out.Add(poly);
            }
        }
    }
    return out;
}


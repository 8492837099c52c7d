// Layouts made of empty cubes on a grid: walls where an empty cell meets a
// solid one, optional hint quads between empty neighbours, and a generated
// maze of rooms and corridors with solid details. Shared by the
// visibility tests and the visibility benchmark.
#pragma once

#include "tests/engineexport/bsp/BspFixtures.h"

#include "Geom/Matrix.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <tuple>
#include <vector>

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

// The outward faces of a solid box of half size h around c, turned by yaw
// about z.
inline void AddSolidBox(const Geom::Vec3& c, const Geom::Vec3& h, float yaw, Array<Geom::Polygon>& out)
{
    Geom::Mat3 turn = Geom::Mat3::FromYawPitchRoll(yaw, 0, 0);
    Geom::Vec3 p[8];
    for (int k = 0; k < 8; k++)
        p[k] = c + turn.Transform({ (k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z });
    static const int faces[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    for (const auto& f : faces) {
        Geom::Polygon poly = MakePolygon({ p[f[0]], p[f[1]], p[f[2]], p[f[3]] });
        if (poly.plane.Distance(c) > 0)
            poly.Flip();
        out.Add(poly);
    }
}

// Details of a room of w x d cells, h high, whose first cell is (x0, y0):
// a pillar turned by yaw, steps along its -y wall, and one turned crate per
// eight cells of floor at the places `pick` gives.
template<class Pick>
inline void AddRoomDetails(int x0, int y0, int w, int d, int h, float yaw, Pick&& pick, Array<Geom::Polygon>& out)
{
    const float cell = 32;
    float ox = float(x0) * cell, oy = float(y0) * cell, height = float(h) * cell;
    AddSolidBox({ ox + float(w) * cell * 0.7f, oy + float(d) * cell * 0.45f, height * 0.5f }, { 8, 8, height * 0.5f },
                yaw, out);
    for (int step = 0; step < 3; step++)
        AddSolidBox({ ox + 16 + 16 * float(step), oy + 20, 6 * float(step + 1) }, { 8, 20, 6 * float(step + 1) }, 0, out);
    for (int crate = 0; crate < w * d / 8; crate++) {
        float size = float(pick(6, 14));
        Geom::Vec3 at = { ox + float(pick(1, w * 4 - 1)) * 8, oy + float(pick(3, d * 4 - 1)) * 8, size };
        AddSolidBox(at, { size, size, size }, yaw * float(crate + 2), out);
    }
}

// A maze of rooms and corridors: a slots x slots grid of rooms of random
// size (3 to 6 cells across, 2 or 3 high, some with a pillar), joined along
// a random spanning tree of the grid plus about a quarter of the other
// neighbour pairs by corridors one cell wide, straight where the rooms
// share a row and bent through the gap between them where they do not. No
// hints: the tree cuts the leafs, as in a built map. Rooms of at least 4 x
// 4 cells also hold solid details: a turned pillar from floor to ceiling,
// three steps along a wall and a turned crate. The same slots give the same
// maze.
inline std::set<Cell> RoomMaze(int slots, Array<Geom::Polygon>& details)
{
    const int pitch = 12;
    std::mt19937 random(uint32_t(slots) * 7919u + 1u);
    auto pick = [&](int lo, int hi) { return lo + int(random() % uint32_t(hi - lo + 1)); };
    struct Room {
        int x0, y0, w, d;
    };
    std::set<Cell> cells;
    std::vector<Room> rooms;
    for (int j = 0; j < slots; j++) {
        for (int i = 0; i < slots; i++) {
            Room r;
            r.w = pick(3, 9);
            r.d = pick(3, 9);
            int h = pick(2, 4);
            r.x0 = i * pitch + pick(1, pitch - 1 - r.w);
            r.y0 = j * pitch + pick(1, pitch - 1 - r.d);
            bool pillar = r.w >= 5 && r.d >= 5;
            if (r.w >= 4 && r.d >= 4)
                AddRoomDetails(r.x0, r.y0, r.w, r.d, h, float(pick(0, 99)) * 0.0157f, pick, details);
            for (int x = r.x0; x < r.x0 + r.w; x++)
                for (int y = r.y0; y < r.y0 + r.d; y++)
                    for (int z = 0; z < h; z++)
                        if (!pillar || x != r.x0 + 2 || y != r.y0 + 2)
                            cells.insert({ x, y, z });
            rooms.push_back(r);
        }
    }
    // A row (axis 1 when joining along x) from room a to room b: straight
    // when they overlap across it, otherwise out along a's middle row to the
    // gap column, across and on along b's middle row.
    auto corridor = [&](const Room& a, const Room& b, bool alongX) {
        auto put = [&](int u, int v) { cells.insert(alongX ? Cell{ u, v, 0 } : Cell{ v, u, 0 }); };
        int aLo = alongX ? a.y0 : a.x0, aHi = aLo + (alongX ? a.d : a.w);
        int bLo = alongX ? b.y0 : b.x0, bHi = bLo + (alongX ? b.d : b.w);
        int from = (alongX ? a.x0 + a.w : a.y0 + a.d), to = alongX ? b.x0 : b.y0;
        int lo = std::max(aLo, bLo), hi = std::min(aHi, bHi);
        if (lo < hi) {
            int row = pick(lo, hi - 1);
            for (int u = from; u < to; u++)
                put(u, row);
            return;
        }
        int gap = (alongX ? (b.x0 / pitch) : (b.y0 / pitch)) * pitch - 1;
        int rowA = (aLo + aHi) / 2, rowB = (bLo + bHi) / 2;
        for (int u = from; u <= gap; u++)
            put(u, rowA);
        for (int v = std::min(rowA, rowB); v <= std::max(rowA, rowB); v++)
            put(gap, v);
        for (int u = gap; u < to; u++)
            put(u, rowB);
    };
    // Spanning tree by a randomised depth-first walk, then extra links.
    std::vector<char> seen(size_t(slots * slots), 0), joined(size_t(slots * slots) * 2, 0);
    std::vector<int> stack = { 0 };
    seen[0] = 1;
    while (!stack.empty()) {
        int at = stack.back(), i = at % slots, j = at / slots;
        int options[4], n = 0;
        if (i + 1 < slots && !seen[size_t(at + 1)])
            options[n++] = at + 1;
        if (i > 0 && !seen[size_t(at - 1)])
            options[n++] = at - 1;
        if (j + 1 < slots && !seen[size_t(at + slots)])
            options[n++] = at + slots;
        if (j > 0 && !seen[size_t(at - slots)])
            options[n++] = at - slots;
        if (n == 0) {
            stack.pop_back();
            continue;
        }
        int next = options[random() % uint32_t(n)];
        int low = std::min(at, next);
        joined[size_t(low) * 2 + (std::abs(next - at) == 1 ? 0 : 1)] = 1;
        seen[size_t(next)] = 1;
        stack.push_back(next);
    }
    for (int at = 0; at < slots * slots; at++) {
        int i = at % slots, j = at / slots;
        if (i + 1 < slots && (joined[size_t(at) * 2] || random() % 4 == 0))
            corridor(rooms[size_t(at)], rooms[size_t(at + 1)], true);
        if (j + 1 < slots && (joined[size_t(at) * 2 + 1] || random() % 4 == 0))
            corridor(rooms[size_t(at)], rooms[size_t(at + slots)], false);
    }
    return cells;
}

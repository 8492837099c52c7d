#include "Geom/PointGrid.h"

namespace Geom {

PointGrid::PointGrid(float cellSize, float weldRadius)
{
    for (int k = 0; k < 27; k++) {
        neighbourOffsets[k][0] = int8_t(k % 3 - 1);
        neighbourOffsets[k][1] = int8_t(k / 3 % 3 - 1);
        neighbourOffsets[k][2] = int8_t(k / 9 % 3 - 1);
    }
    // The largest R with R^3 below 2^63, so every key fits a signed 64-bit value.
    range = int64_t(std::floor(std::pow(9223372036854775808.0, 0.3333333333333333)));
    half = range / 2;
    minCell = -float(half);
    maxCell = float(half);
    this->cellSize = cellSize;
    inverseCellSize = 1.0f / cellSize;
    radiusSquared = weldRadius * weldRadius;
}

int64_t PointGrid::CellCoordinate(float coordinate) const
{
    float c = std::floor(coordinate * inverseCellSize);
    if (c < minCell)
        c = minCell;
    if (c > maxCell)
        c = maxCell;
    int64_t cell = TruncateToInt64(c) + half;
    return cell < 0 ? 0 : cell > range - 1 ? range - 1 : cell;
}

const Vec3* PointGrid::FindNearest(const Vec3& p) const
{
    int64_t cell[3] = { CellCoordinate(p.x), CellCoordinate(p.y), CellCoordinate(p.z) };
    // A stored point equal to a finite p is the nearest, and the only one at
    // distance zero: stored points lie more than the radius apart. Most
    // points offered again (shared corners, a second weld pass) end here
    // after one lookup of their own cell instead of up to eight. Infinite
    // coordinates are at no finite distance from anything and take the
    // general path.
    const bool finite = p.x - p.x == 0.0f && p.y - p.y == 0.0f && p.z - p.z == 0.0f;
    const int64_t ownKey = cell[0] + range * (cell[1] + range * cell[2]);
    for (int32_t i = finite ? cells.Find(ownKey) : -1; i >= 0; i = cells.FindNext(i)) {
        const Vec3& s = cells.ValueAt(i);
        if (s.x == p.x && s.y == p.y && s.z == p.z)
            return &s;
    }
    // A neighbouring cell along an axis can hold a point within the radius
    // only when the point lies that close to the cell's side: a stored point
    // within the radius differs by at most the radius on each axis, and the
    // cell of a coordinate never decreases as it grows. Twice the radius
    // covers the rounding of the sums, so the cells skipped hold no match
    // and the visiting order of the others (hence the ties) is kept.
    const float reach = 2.0f * std::sqrt(radiusSquared);
    int64_t lowest[3], highest[3];
    for (int axis = 0; axis < 3; axis++) {
        lowest[axis] = CellCoordinate(p[axis] - reach) < cell[axis] ? -1 : 0;
        highest[axis] = CellCoordinate(p[axis] + reach) > cell[axis] ? 1 : 0;
    }
    const Vec3* nearest = nullptr;
    float best = kHuge;
    for (const int8_t* offset : neighbourOffsets) {
        if (offset[0] < lowest[0] || offset[0] > highest[0] || offset[1] < lowest[1] || offset[1] > highest[1] ||
            offset[2] < lowest[2] || offset[2] > highest[2])
            continue;
        int64_t n[3];
        for (int axis = 0; axis < 3; axis++) {
            n[axis] = cell[axis] + offset[axis];
            n[axis] = n[axis] < 0 ? 0 : n[axis] > range - 1 ? range - 1 : n[axis];
        }
        int64_t key = n[0] + range * (n[1] + range * n[2]);
        for (int32_t i = cells.Find(key); i >= 0; i = cells.FindNext(i)) {
            const Vec3& s = cells.ValueAt(i);
            float dx = s.x - p.x, dy = s.y - p.y, dz = s.z - p.z;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= radiusSquared && d2 < best) {
                best = d2;
                nearest = &s;
            }
        }
    }
    return nearest;
}

bool PointGrid::WeldOrInsert(Vec3& point)
{
    if (const Vec3* nearest = FindNearest(point)) {
        point = *nearest;
        return false;
    }
    int64_t key = CellCoordinate(point.x) + range * (CellCoordinate(point.y) + range * CellCoordinate(point.z));
    cells.ValueAt(cells.Add(key)) = point;
    return true;
}

} // namespace Geom

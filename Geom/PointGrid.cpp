#include "Geom/PointGrid.h"

#include "Core/HashBytes.h"

namespace Geom {

int32_t PointGrid::CellMap::BucketOf(int64_t key) const
{
    return int32_t(HashBytes(&key, sizeof key) & uint32_t(buckets.Count() - 1));
}

int32_t PointGrid::CellMap::First(int64_t key) const
{
    if (buckets.Count() == 0)
        return -1;
    int32_t i = buckets[BucketOf(key)];
    while (i >= 0 && entries[i].key != key)
        i = entries[i].next;
    return i;
}

int32_t PointGrid::CellMap::Next(int32_t index) const
{
    int64_t key = entries[index].key;
    int32_t i = entries[index].next;
    while (i >= 0 && entries[i].key != key)
        i = entries[i].next;
    return i;
}

// Relinks every entry in insertion order, each at its chain's head, so the
// chains stay newest first.
void PointGrid::CellMap::Rehash(int32_t bucketCount)
{
    buckets.Resize(bucketCount);
    for (int32_t b = 0; b < bucketCount; b++)
        buckets[b] = -1;
    for (int32_t i = 0; i < entries.Count(); i++) {
        int32_t b = BucketOf(entries[i].key);
        entries[i].next = buckets[b];
        buckets[b] = i;
    }
}

void PointGrid::CellMap::Add(int64_t key, const Vec3& point)
{
    int32_t index = entries.Add({ key, point, -1 });
    if (entries.Count() > buckets.Count()) {
        Rehash(buckets.Count() == 0 ? 16 : buckets.Count() * 2);
        return;
    }
    int32_t b = BucketOf(key);
    entries[index].next = buckets[b];
    buckets[b] = index;
}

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
    const Vec3* nearest = nullptr;
    float best = kHuge;
    for (const int8_t* offset : neighbourOffsets) {
        int64_t n[3];
        for (int axis = 0; axis < 3; axis++) {
            n[axis] = cell[axis] + offset[axis];
            n[axis] = n[axis] < 0 ? 0 : n[axis] > range - 1 ? range - 1 : n[axis];
        }
        int64_t key = n[0] + range * (n[1] + range * n[2]);
        for (int32_t i = cells.First(key); i >= 0; i = cells.Next(i)) {
            const Vec3& s = cells.entries[i].point;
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
    cells.Add(key, point);
    return true;
}

} // namespace Geom

// Column ranges of the voxel map shared by the rasteriser and the area
// volumes: a box in voxel indices relative to the map widened by one column
// before and two after, clamped to the map.
#pragma once

#include <cmath>
#include <cstdint>

namespace NavMeshGrid {

// max(0, round(value) + offset) clamped to limit; round is to nearest with
// halves away from zero. Done in double so far-off or non-finite boxes
// clamp instead of overflowing the integer conversion.
inline int32_t ClampedIndex(float value, int32_t offset, int32_t limit)
{
    double v = std::round(double(value)) + offset;
    if (!(v > 0))
        return 0;
    return v >= double(limit) ? limit : int32_t(v);
}

struct Range {
    int32_t begin, end; // end exclusive
};

inline Range ColumnRange(float minIndex, float maxIndex, int32_t size)
{
    return { ClampedIndex(minIndex, -1, size), ClampedIndex(maxIndex, 2, size) };
}

} // namespace NavMeshGrid

#include "Core/Containers/Array.h"

int32_t ArrayGrowCapacity(int32_t capacity, int64_t need)
{
    // Computed in 64 bits: c * 3 / 2 passes INT32_MAX long before the need does.
    if (need > INT32_MAX)
        FatalOutOfMemory();
    int64_t grown = capacity < 2 ? int64_t(capacity) + 1 : int64_t(capacity) * 3 / 2;
    if (grown < need)
        grown = need;
    if (grown > INT32_MAX)
        grown = INT32_MAX;
    return int32_t(grown);
}

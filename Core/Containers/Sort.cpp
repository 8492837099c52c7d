// The non-template sort instances, compiled once.
#include "Core/Containers/Sort.h"

void SortInts(int32_t* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](int32_t a, int32_t b) { return a < b; });
}

void SortInts(Array<int32_t>& values) { SortInts(values.data, 0, values.count - 1); }

void SortUInt64s(uint64_t* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](uint64_t a, uint64_t b) { return a < b; });
}

void SortDoubles(double* values, int32_t first, int32_t last)
{
    Sort(values, first, last, [](double a, double b) { return a < b; });
}


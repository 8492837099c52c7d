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

void SortStrings(Array<String>& strings, int32_t first, int32_t last)
{
    Sort(strings.data, first, last, [](const String& a, const String& b) { return a.Less(b); });
}

void SortStrings(Array<String>& strings) { SortStrings(strings, 0, strings.count - 1); }

void SortPairs(Array<StringIntPair>& pairs, int32_t first, int32_t last)
{
    Sort(pairs.data, first, last, [](const StringIntPair& a, const StringIntPair& b) { return a.string.Less(b.string); });
}

/*
 * Passes index ranges of an array to Sort, with String::Less as the order.
 */
#include "Core/Text/StringSort.h"

#include "Core/Containers/Sort.h"

void SortStrings(Array<String>& strings, int32_t first, int32_t last)
{
    Sort(strings.data, first, last, [](const String& a, const String& b) { return a.Less(b); });
}

// The last index is inclusive: three strings give 0 to 2.
void SortStrings(Array<String>& strings) { SortStrings(strings, 0, strings.count - 1); }

void SortPairs(Array<StringIntPair>& pairs, int32_t first, int32_t last)
{
    Sort(pairs.data, first, last, [](const StringIntPair& a, const StringIntPair& b) { return a.string.Less(b.string); });
}

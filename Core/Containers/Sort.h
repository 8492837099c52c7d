// The one in-place sort of the system: file and class lists, debugger
// variable lists, action tables, compiler index lists, tree leaves. A
// quicksort over an inclusive index range [first, last] with the middle
// element as pivot, an insertion sort for short ranges, recursion into the
// smaller part and a loop over the larger one, so the stack stays
// logarithmic and nothing is allocated. It is not stable: the order of equal
// elements is whatever the partitioning leaves, except in ranges short enough
// for the insertion sort alone, which keep it.
// `less` is a strict weak order; a range with first >= last stays unchanged.
// kInsertionMax is the longest range sorted by insertion alone: 8 by
// default, 7 for the sorts that finish only ranges below 8 that way.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>
#include <utility>

namespace SortDetail {

// Each element moves left by exchanges while it is less than its neighbour.
template<class T, class Less>
void InsertionSort(T* a, int32_t first, int32_t last, Less& less)
{
    using std::swap;
    for (int32_t k = first + 1; k <= last; k++)
        for (int32_t at = k; at > first && less(a[at], a[at - 1]); at--)
            swap(a[at], a[at - 1]);
}

// Partitions around the middle element: keys not greater than the pivot to
// its left, greater keys to its right. Returns the pivot's final index i and
// sets *leftLast to the last index of the part left to sort, which leaves
// out the keys equal to the pivot standing right before it (never below
// first), so that runs of equal keys are not partitioned again.
template<class T, class Less>
int32_t Partition(T* a, int32_t first, int32_t last, Less& less, int32_t* leftLast)
{
    using std::swap;
    swap(a[first + ((last - first) >> 1)], a[last]);
    int32_t i = first;
    for (int32_t k = first; k < last; k++) {
        if (!less(a[last], a[k])) {
            if (k != i)
                swap(a[k], a[i]);
            i++;
        }
    }
    if (i != last)
        swap(a[last], a[i]);
    int32_t j = i - 1;
    while (j > first && !less(a[j], a[i]))
        j--;
    *leftLast = j;
    return i;
}

} // namespace SortDetail

template<int32_t kInsertionMax = 8, class T, class Less>
void Sort(T* a, int32_t first, int32_t last, Less less)
{
    while (first < last) {
        if (last - first < kInsertionMax) {
            SortDetail::InsertionSort(a, first, last, less);
            return;
        }
        int32_t j;
        int32_t i = SortDetail::Partition(a, first, last, less, &j);
        if (j - first < last - i - 1) {
            Sort<kInsertionMax>(a, first, j, less);
            first = i + 1;
        } else {
            Sort<kInsertionMax>(a, i + 1, last, less);
            last = j;
        }
    }
}

template<int32_t kInsertionMax = 8, class T, class Less>
void Sort(Array<T>& array, Less less)
{
    Sort<kInsertionMax>(array.data, 0, array.count - 1, less);
}

void SortInts(int32_t* values, int32_t first, int32_t last);
void SortInts(Array<int32_t>& values);
void SortUInt64s(uint64_t* values, int32_t first, int32_t last);
void SortDoubles(double* values, int32_t first, int32_t last);

// The one radix sort, for long lists of 64-bit keys: ascending by the 33
// bits from firstBit up (bits past 63 count as zero; [Limit: firstBit
// 0..41], so that every digit starts inside the value), in three 11-bit
// counting passes, least significant first; a pass whose digit is the same
// for every value is skipped. Stable: values with the same bits keep their
// order. scratch holds count values; the result is in values.
void RadixSortUInt64s(uint64_t* values, uint64_t* scratch, int32_t count, int32_t firstBit);

// Records with an unsigned `key` member, ascending (tree leaves by Morton code).
template<class Record>
void SortRecordsByKey(Record* records, int32_t first, int32_t last)
{
    Sort(records, first, last, [](const Record& a, const Record& b) { return a.key < b.key; });
}

// Records with a `key` member, largest key first.
template<class Record>
void SortByKeyDescending(Record* records, int32_t first, int32_t last)
{
    Sort(records, first, last, [](const Record& a, const Record& b) { return b.key < a.key; });
}

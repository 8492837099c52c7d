// ParallelMergeSort: the stable merge sort of the suffix array's sort items
// (Core/Compress/SuffixArray.h), one per prefix-doubling round of the Deflate ultra
// level's suffix sorting. Items with equal keys keep their order.
//
// Ranges of up to 32 items are sorted by insertion; longer ones sort both
// halves and merge them through a temporary array as long as the range.
// Ranges above 4,096 items sort their halves independently (they never
// touch the same items or the same part of the temporary array), so the
// first half can run as a job of the job system while the caller sorts the
// second (without a global job system, Core not started, everything runs on
// the calling thread). The Huffman builder's small fixed-buffer sort is StableSort
// (Core/Containers/StableSort.h).
#pragma once

#include <cstdint>

// One suffix in a sorting round: its start and the two ranks it sorts by.
struct SuffixSortItem {
    int32_t index;
    int32_t rank;
    int32_t secondRank;
};

inline bool SuffixSortItemLess(const SuffixSortItem& a, const SuffixSortItem& b)
{
    return a.rank != b.rank ? a.rank < b.rank : a.secondRank < b.secondRank;
}

// Sorts [first, last) by (rank, second rank), stably. Allocates a temporary
// array of the same length for the call.
void ParallelMergeSort(SuffixSortItem* first, SuffixSortItem* last);

// The same with the caller's temporary array of at least last - first items.
void ParallelMergeSortWith(SuffixSortItem* first, SuffixSortItem* last, SuffixSortItem* temporary);

// SuffixArray: prefix doubling. Round h sorts by the rank of the first h
// bytes and the rank of the h bytes that follow.
#include "Core/Compress/SuffixArray.h"

#include "Core/Compress/MergeSort.h"

// The first round: each suffix by its first two bytes, the end of the data
// counting as the value n.
static void InitialItems(const uint8_t* bytes, int32_t n, Array<SuffixSortItem>& items)
{
    items.Resize(n);
    for (int32_t i = 0; i < n; i++)
        items[i] = {i, bytes[i], i + 1 < n ? int32_t(bytes[i + 1]) : n};
}

// Dense ranks from the sorted order: equal (rank, second rank) pairs share
// one. rankOf[start] receives each suffix's new rank.
static void AssignRanks(Array<SuffixSortItem>& items, Array<int32_t>& rankOf)
{
    int32_t counter = 0;
    SuffixSortItem previous = items[0];
    for (int32_t k = 0; k < items.Count(); k++) {
        SuffixSortItem& item = items[k];
        if (k > 0 && (item.rank != previous.rank || item.secondRank != previous.secondRank))
            counter++;
        previous = item;
        item.rank = counter;
        rankOf[item.index] = counter;
    }
}

// A suffix that runs out within h bytes gets n, above every rank.
static void AssignSecondRanks(Array<SuffixSortItem>& items, const Array<int32_t>& rankOf, int64_t h)
{
    int32_t n = items.Count();
    for (SuffixSortItem& item : items) {
        int64_t next = item.index + h;
        item.secondRank = next < n ? rankOf[int32_t(next)] : n;
    }
}

void SuffixArray(const uint8_t* bytes, int32_t count, Array<int32_t>& indices)
{
    indices.Resize(0);
    if (count <= 0)
        return;
    Array<SuffixSortItem> items;
    Array<SuffixSortItem> temporary;
    Array<int32_t> rankOf;
    InitialItems(bytes, count, items);
    temporary.Resize(count);
    rankOf.Resize(count);
    ParallelMergeSortWith(items.begin(), items.end(), temporary.Data());
    for (int64_t h = 2; h < count; h *= 2) {
        AssignRanks(items, rankOf);
        AssignSecondRanks(items, rankOf, h);
        ParallelMergeSortWith(items.begin(), items.end(), temporary.Data());
    }
    indices.Resize(count);
    for (int32_t k = 0; k < count; k++)
        indices[k] = items[k].index;
}

// Allocators of small non-negative integer ids, so that tables indexed by id
// stay dense. Neither is synchronised; each user serialises its calls.
// Freeing an id twice or an id never handed out is not detected.
//
// IdAllocator keeps freed ids in a binary min-heap plus a run of free ids at
// the bottom (0 to freeRun - 1) and hands out ids from the free run (top
// down), else the smallest freed id, else a new one. Freeing the highest ids
// lowers nextId; once every id is free it returns to 0.
//
// RangeIdAllocator keeps freed ids as sorted, disjoint, non-touching half-open
// ranges and always hands out the smallest free id.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

class IdAllocator {
public:
    explicit IdAllocator(int32_t first = 0) { Init(first); }

    // No free ids, the next new id is `first`; ids below it are never handed
    // out. Init keeps the heap's storage, Reset frees it.
    void Init(int32_t first);
    void Reset(int32_t first);

    int32_t Alloc();
    void Free(int32_t id);

    Array<int32_t> freeHeap;  // min-heap: children of slot k at 2k + 1 and 2k + 2
    int32_t freeRun;          // ids 0 to freeRun - 1 are all free
    int32_t nextId;           // the next id never handed out

private:
    void PushHeap(int32_t id);
    int32_t PopMin();
    void ResetToEmpty();
};

struct IdRange {
    int32_t start;
    int32_t end;  // exclusive
    bool operator==(const IdRange& other) const { return start == other.start && end == other.end; }
};

class RangeIdAllocator {
public:
    int32_t Alloc();
    void Free(int32_t id) { FreeRange(id, 1); }
    void FreeRange(int32_t first, int32_t n);
    // Forgets the free ranges and frees their storage; nextId stays.
    void Clear() { freeRanges = Array<IdRange>(); }
    void Reset()
    {
        Clear();
        nextId = 0;
    }

    Array<IdRange> freeRanges;  // sorted by start, all below nextId
    int32_t nextId = 0;

private:
    int32_t FindFirstAtOrAbove(int32_t first) const;
    void InsertAt(int32_t index, IdRange range);
};

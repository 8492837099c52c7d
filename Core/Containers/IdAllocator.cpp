/*
 * Hands out integer ids and takes them back, in two schemes. In the first, Free lowers nextId,
 * extends the bottom run or pushes the id on the heap, and Alloc draws from the run, the heap and
 * nextId in that order. The second merges a freed range with its neighbours at once, so Alloc need
 * only trim the front range. In both, free ids lie below nextId.
 */
#include "Core/Containers/IdAllocator.h"

#include <utility>

void IdAllocator::Init(int32_t first)
{
    freeHeap.Resize(0);
    freeRun = 0;
    nextId = first;
}

void IdAllocator::Reset(int32_t first)
{
    freeHeap = Array<int32_t>();
    freeRun = 0;
    nextId = first;
}

int32_t IdAllocator::Alloc()
{
    // Taking from the top keeps the rest a run from 0: with freeRun 3 this returns 2 and leaves 0
    // and 1.
    if (freeRun > 0)
        return --freeRun;
    if (freeHeap.Count() > 0)
        return PopMin();
    return nextId++;
}

void IdAllocator::ResetToEmpty()
{
    freeRun = 0;
    nextId = 0;
    freeHeap.Resize(0);
}

void IdAllocator::Free(int32_t id)
{
    if (id == nextId - 1) {
        nextId--;
        if (nextId <= freeRun)
            ResetToEmpty();
        return;
    }
    if (id != freeRun) {
        PushHeap(id);
        return;
    }
    // The id just above the free run extends it, and so may freed ids above.
    freeRun++;
    if (freeRun >= nextId) {
        ResetToEmpty();
        return;
    }
    // The heap holds every id from freeRun up, so none is live. Ids 0 to 2 freed in the order 1,
    // 2, 0 give nextId 2, freeRun 1 and heap {1}: 2 - 1 == 1.
    if (nextId - freeRun == freeHeap.Count()) {
        ResetToEmpty();
        return;
    }
    while (freeHeap.Count() > 0 && freeHeap[0] == freeRun) {
        PopMin();
        freeRun++;
        if (freeRun >= nextId) {
            ResetToEmpty();
            return;
        }
    }
}

void IdAllocator::PushHeap(int32_t id)
{
    int32_t slot = freeHeap.Add(id);
    while (slot > 0) {
        int32_t parent = (slot + 1) / 2 - 1;
        if (freeHeap[parent] <= id)
            break;
        // Larger parents move down one level; id itself is written once, after the loop.
        freeHeap[slot] = freeHeap[parent];
        slot = parent;
    }
    freeHeap[slot] = id;
}

// Removes the smallest id: the last element moves to slot 0 and sinks below
// its smaller child (the right one when both are equal) while it is larger.
int32_t IdAllocator::PopMin()
{
    int32_t smallest = freeHeap[0];
    int32_t moving = freeHeap.Last();
    int32_t count = freeHeap.Count() - 1;
    freeHeap.Resize(count);
    // The smallest was also the last element, so there is no slot 0 left to refill.
    if (count == 0)
        return smallest;
    int32_t slot = 0;
    for (;;) {
        int32_t left = 2 * slot + 1;
        int32_t right = left + 1;
        if (left >= count)
            break;
        int32_t child = left;
        if (right < count && freeHeap[right] <= freeHeap[left])
            child = right;
        if (freeHeap[child] >= moving)
            break;
        freeHeap[slot] = freeHeap[child];
        slot = child;
    }
    freeHeap[slot] = moving;
    return smallest;
}

int32_t RangeIdAllocator::Alloc()
{
    if (freeRanges.Count() == 0)
        return nextId++;
    IdRange& first = freeRanges[0];
    int32_t id = first.start++;
    // An empty range must not stay, or the next Alloc would hand out its end, which is not free.
    if (first.start == first.end)
        freeRanges.RemoveAt(0);
    return id;
}

// Binary search: the first range whose start is at or above `first`, or the
// range count when there is none.
int32_t RangeIdAllocator::FindFirstAtOrAbove(int32_t first) const
{
    int32_t low = 0;
    int32_t high = freeRanges.Count();
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (freeRanges[middle].start < first)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void RangeIdAllocator::InsertAt(int32_t index, IdRange range)
{
    freeRanges.Add(range);
    for (int32_t i = freeRanges.Count() - 1; i > index; i--)
        freeRanges[i] = freeRanges[i - 1];
    freeRanges[index] = range;
}

void RangeIdAllocator::FreeRange(int32_t first, int32_t n)
{
    int32_t end = first + n;
    if (end == nextId) {
        nextId -= n;
    } else {
        int32_t successor = FindFirstAtOrAbove(first);
        bool hasSuccessor = successor < freeRanges.Count();
        IdRange* predecessor = successor > 0 ? &freeRanges[successor - 1] : nullptr;
        // Freeing 4 and 5 between {2, 4} and {6, 8} closes the gap: the predecessor becomes {2, 8}
        // and the successor goes.
        if (predecessor && predecessor->end == first) {
            predecessor->end = end;
            if (hasSuccessor && freeRanges[successor].start == end) {
                predecessor->end = freeRanges[successor].end;
                freeRanges.RemoveAt(successor);
            }
        } else if (!hasSuccessor || freeRanges[successor].start != end) {
            InsertAt(successor, IdRange{first, end});
        } else {
            freeRanges[successor].start = first;
        }
    }
    // Lowering nextId may expose a free range at the top: with {3, 5} and nextId 6, freeing 5
    // brings nextId to 5, then 3.
    while (freeRanges.Count() > 0 && freeRanges.Last().end == nextId) {
        nextId = freeRanges.Last().start;
        freeRanges.Resize(freeRanges.Count() - 1);
    }
}

// Per-thread cache of small freed heap blocks, in front of the heap's mutex.
// Heap::Free hands a block of up to kMaxPayload bytes to the calling thread's
// cache instead of merging it back, and Heap::Alloc takes a block of the
// same size from there first, so most small allocations and frees touch no
// shared state. Only the heap calls these functions.
//
// A cached block stays a used block of its heap and is counted as allocated
// (allocBlocks, allocSize) until it returns; the calls the cache serves are
// tallied per thread and added to the heap's counters when it returns.
// Each size keeps at most a few blocks per thread (kBinBytes of payload, 16
// to 64 blocks; enough that threads working on a few hundred small blocks of
// mixed sizes seldom reach the heap's mutex): a full size gives half its
// blocks back. The heap brings
// every thread's blocks home before it reports (statistics, validation,
// block listings) and at its exit hook, a thread gives its blocks back when
// it ends, and a heap that is destroyed makes the caches drop its blocks.
//
// Locks: a thread works on its own cache with plain loads and stores; a
// thread that brings blocks home takes the list's lock and each cache's
// (Core/Memory/ThreadCacheList.h). Order: the cache list, a thread's cache,
// the heap's mutex.
#pragma once

#include <cstdint>

class Heap;

namespace HeapCache {

constexpr uint64_t kMaxPayload = 512;
constexpr uint64_t kBinBytes = 16384;

// The calls a thread's cache served while it held blocks of a heap.
struct Tally {
    uint64_t allocCalls;
    uint64_t freeCalls;
    uint64_t peakBlockSize;
};

// How a heap takes back cached blocks (linked through their first payload
// word; they were counted as allocated) and the tally that goes with them.
// The heap names it when it first hands a block to a thread's cache.
using GiveBackFn = void (*)(Heap& heap, void* blocks, const Tally& tally);

// A block of payload of at least `size` bytes (a multiple of 8, at most
// kMaxPayload) aligned to `alignment` (8 or 16), or null.
void* Take(Heap& heap, uint64_t size, uint64_t alignment);
// Keeps a freed block of the heap; false when the caller must free it in
// the heap itself (a thread that is ending, a size that is not cached).
bool Put(Heap& heap, GiveBackFn giveBack, void* payload, uint64_t payloadSize);
// Takes one block back out of the calling thread's cache when it is there,
// so that the caller can free it in the heap.
bool Withdraw(Heap& heap, void* payload, uint64_t payloadSize);
// Gives every thread's cached blocks of the heap back to it.
void FlushAll(Heap& heap);
// Drops every thread's cached blocks of a heap that is being destroyed.
void Forget(Heap& heap);
// Debug and sanitizer builds mark every cached block, so that a block freed
// twice is caught; false in other builds.
bool IsMarked(const void* payload, uint64_t payloadSize);

} // namespace HeapCache

// Per-thread cache of freed heap blocks, in front of the heap's mutex.
// Heap::Free hands a block of up to kMaxPayload bytes to the calling thread's
// cache instead of merging it back, and Heap::Alloc takes a block of the
// same bin from there first, so most allocations and frees of small and
// medium blocks touch no shared state. Only the heap calls these functions.
//
// Bins: one per 8 bytes up to kMaxExactPayload, then eight per power of two
// up to kMaxPayload (576, 640, ..., 1024, 1152, ...). The heap rounds a
// cacheable request up to its bin's size (CachedSize: at most 12.5 % more),
// and a freed block goes to the largest bin not above its payload, so every
// block of a bin holds at least the bin's size.
//
// A cached block stays a used block of its heap and is counted as allocated
// (allocBlocks, allocSize) until it returns; the calls the cache served are
// tallied per thread and added to the heap's counters when it returns.
// Each bin keeps a byte budget of payload per thread (kBinBytes for the
// exact bins, kMediumBinBytes for the others; 2 to 64 blocks): a full bin
// gives half its blocks back. A thread whose allocations keep missing a bin
// gets a few blocks of it more from the same trip to the heap (Fill), so
// that a thread that allocates what others free takes the heap's mutex once
// per batch. The heap brings every thread's blocks home before it reports
// (statistics, validation, block listings) and at its exit hook, a thread
// gives its blocks back when it ends, and a heap that is destroyed makes the
// caches drop its blocks.
//
// Locks: a thread works on its own cache with plain loads and stores; a
// thread that brings blocks home takes the list's lock and each cache's
// (Core/Memory/ThreadCacheList.h). Order: the cache list, a thread's cache,
// the heap's mutex.
#pragma once

#include <cstdint>

class Heap;

namespace HeapCache {

constexpr uint64_t kMaxExactPayload = 512;
constexpr uint64_t kMaxPayload = 16384;
constexpr uint64_t kBinBytes = 16384;
constexpr uint64_t kMediumBinBytes = 32768;

// The calls a thread's cache served while it held blocks of a heap.
struct Tally {
    uint64_t allocCalls;
    uint64_t freeCalls;
    uint64_t peakBlockSize;
    // Resizes that failed without the heap's mutex, and the second tries
    // (preallocations) they stand for.
    uint64_t reallocCalls;
    uint64_t preallocCalls;
};

// How a heap takes back cached blocks (linked through their first payload
// word; they were counted as allocated) and the tally that goes with them.
// The heap names it when it first hands a block to a thread's cache.
using GiveBackFn = void (*)(Heap& heap, void* blocks, const Tally& tally);

uint64_t CoarseBinSize(uint64_t size);
// The payload the heap gives a request of `size` bytes (a multiple of 8, at
// most kMaxPayload) that goes through the cache: its bin's size.
inline uint64_t CachedSize(uint64_t size)
{
    return size <= kMaxExactPayload ? size : CoarseBinSize(size);
}
// A block of payload of at least `size` bytes (a CachedSize, at most
// kMaxPayload) aligned to `alignment` (8 or 16), or null. On a miss it may
// set `refill` (which the caller zeroes) to how many blocks of the size more
// the heap allocates for Fill:
// 0 until the bin missed a few times in a row (no free between), then a
// quarter of its budget, at most 7.
void* Take(Heap& heap, uint64_t size, uint64_t alignment, uint32_t& refill);
// Keeps blocks the heap allocated for the cache (linked through their first
// payload word, all of payload `size`, counted as allocated); what does not
// fit goes back through giveBack.
void Fill(Heap& heap, GiveBackFn giveBack, void* blocks, uint64_t size);
// Keeps a freed block of the heap; false when the caller must free it in
// the heap itself (a thread that is ending, a size that is not cached).
bool Put(Heap& heap, GiveBackFn giveBack, void* payload, uint64_t payloadSize);
// Takes one block back out of the calling thread's cache when it is there,
// so that the caller can free it in the heap.
bool Withdraw(Heap& heap, void* payload, uint64_t payloadSize);
// Whether a used block may be sitting in some thread's cache: a block of a
// coarse bin that carries the cache's mark, or any block of an exact bin.
// False means it is not cached. Reads the payload of a block another thread
// may own.
bool MayHold(const void* payload, uint64_t payloadSize);
// Counts a resize that the heap failed without its mutex (and the second
// try it stands for) in the calling thread's tally; false when the thread is
// ending and the heap must count it itself.
bool NoteFailedResize(Heap& heap, GiveBackFn giveBack);
// Gives every thread's cached blocks of the heap back to it.
void FlushAll(Heap& heap);
// Drops every thread's cached blocks of a heap that is being destroyed.
void Forget(Heap& heap);
// Cached blocks carry a mark in their second payload word: those of the
// coarse bins always (MayHold), every block of 16 bytes or more in debug and
// sanitizer builds, which catch a block freed twice by it.
bool IsMarked(const void* payload, uint64_t payloadSize);

} // namespace HeapCache

// Process-wide boundary-tag heap. Every allocation of the program ends here
// (through Memory:: and the program-wide new and delete).
// Blocks are 8-byte granular: a 16-byte header (size in 8-byte units with the
// used bit 63, then the previous block's header) in front of the payload; each
// segment ends in an 8-byte end marker. Free blocks are found through 1,473
// size classes and a 24-word class bitmap; of a list's two ends the
// lower-addressed block is taken. Segments come from the operating system, are
// merged when they touch and are never returned while the program runs.
// One mutex (a LightMutex: nothing done under it re-enters the heap) guards
// the lists, the blocks and the counters. In front of it each thread keeps a
// few small freed blocks per size (Core/Memory/HeapCache.h): they count as
// allocated until they come back, and every report brings them home first,
// so the figures are those of a heap without the cache. The segment table is
// also read without the mutex (to tell the heap's blocks from the C
// runtime's), under a sequence counter that every change of it bumps.
// The heap logs nothing: its printing and validation live in
// Core/Diag/HeapReport.cpp, and Debug and sanitizer builds check the header
// of every block freed or resized (ASSERT). The process heap is constant-
// initialised, so pools may allocate from it during static initialisation;
// tests make private instances, which unmap their segments when destroyed.
#pragma once

#include "Core/Locks/LightMutex.h"
#include "Core/Memory/HeapCache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct HeapBlockHeader;

class Heap {
public:
    static constexpr int kClassCount = 1473;
    static constexpr int kBitmapWords = 24;
    static constexpr int kMaxSegments = 4096;
    // Larger requests and alignments fail at once.
    static constexpr uint64_t kMaxRequest = 0xFFFFFFFFFFF00000ull;
    static constexpr size_t kMaxAlignment = 0x100000;
    static constexpr uint64_t kInitialSegmentSize = 0x400000;

    // Counters under the names that PrintStats prints.
    struct Stats {
        uint64_t allocBlocks;   // live allocated blocks
        uint64_t allocSize;     // payload bytes of live allocated blocks
        uint64_t peakAllocSize; // largest allocSize + 16 * allocBlocks seen
        uint64_t peakBlockSize; // largest rounded size asked of an allocation or in-place resize
        uint64_t freeBlocks;    // free blocks that are in a size-class list
        uint64_t freeSize;      // their payload bytes
        uint64_t totalSize;     // bytes of all segments
        uint64_t allocCalls;
        uint64_t preallocCalls;
        uint64_t reallocCalls;
        uint64_t freeCalls;
        uint64_t reallocSucc; // in-place resizes that succeeded
        uint64_t slowBucket;  // full scans of the top size class
    };

    struct Segment {
        unsigned char* start;
        uint64_t size;
    };

    // One block of a segment as the block listing reports it.
    struct BlockRecord {
        void* address; // the block's header
        size_t size;   // payload bytes
        bool used;
    };

    // A private heap with no segments.
    Heap();
    ~Heap();
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

    // The process heap, set up before any code runs.
    static Heap& Process();

    // Null for a size above kMaxRequest, an alignment above kMaxAlignment or
    // when no segment can be added. Alignments below 8 act as 8; others are
    // raised to a power of two.
    void* Alloc(size_t size, size_t alignment);
    // Blocks that lie in no segment of this heap go to the C runtime.
    void Free(void* block);
    // Grows or shrinks the block in place; false leaves it as it was.
    bool Resize(void* block, size_t size, size_t alignment);
    // Makes sure a free block for the request exists, adding a segment when
    // none does.
    bool Preallocate(size_t size, size_t alignment);

    // Whether the address lies in a segment of this heap.
    bool Owns(const void* address);
    // Payload bytes of a block of this heap (at least the size asked for).
    size_t BlockSize(const void* block);

    // Gives the whole pages inside each free block with at least
    // minimumBytes of them back to the system. The segments stay mapped (and
    // this heap's), a given-back page reads zero when next touched, and the
    // counters do not change. For a program that has just let go of much
    // memory (a closed map), so that its resident size falls with it.
    // Returns the bytes given back.
    uint64_t ReleaseFreePages(uint64_t minimumBytes);

    Stats GetStats();
    // Clears the call counters and the peaks (the peak allocation restarts at
    // the current size); the counts of what the heap holds stay.
    void ResetStats();
    // Diagnostics, defined with the log (Core/Diag/HeapReport.cpp): the
    // figures as log lines, and a full consistency check of lists, chains
    // and counters.
    void PrintStats();
    bool Validate();

    // Copies up to maxCount entries of the segment table; returns the count.
    int GetSegments(Segment* out, int maxCount);
    int SegmentCount();

    // Block listing for debugging (Core/Diag/HeapReport.cpp): logs a copy
    // taken under the mutex, never under it.
    void PrintAllBlocks();
    void PrintSegmentBlocks(int segment);
    int CountSegmentBlocks(int segment);
    // Writes up to maxCount records; returns the number of blocks written.
    int CollectSegmentBlocks(int segment, BlockRecord* out, int maxCount);

    // Maps a segment that can hold a request of `size` bytes at `alignment`
    // (at least the default segment size); false when the table is full or
    // the mapping is refused or would be absurdly large.
    bool AllocNewSegment(uint64_t size, uint64_t alignment);
    // Hands memory from mmap to this heap as a segment (it owns it from then
    // on and merges it with segments it touches). The start must be 16-byte
    // aligned and the size a multiple of 8 of at least 32 bytes.
    bool AddSegmentMemory(void* start, uint64_t size);

    // Switches Memory::Alloc, Memory::Free and the program-wide new from the
    // C runtime to the process heap (Core start-up); the exit hook lowers it.
    static void Enable();
    static bool IsEnabled();
    static void SetDefaultSegmentSize(uint64_t bytes);
    static uint64_t GetDefaultSegmentSize();
    // Debug fill: new segments read 0xCD and freed payloads are zeroed.
    static void SetDebugFill(bool on);
    static bool IsDebugFillEnabled();

    // Size classes: class of a byte count and the lower bound of a class.
    static int SizeClassOf(uint64_t bytes);
    static uint64_t SizeClassBound(int sizeClass);

    // Runs the process heap's exit hook (registered at set-up).
    static void ProcessExitHook();

    // Takes back blocks from a thread cache (linked through their first
    // payload word; they were counted as allocated) and adds the calls the
    // cache served (HeapCache::GiveBackFn).
    void ReturnCached(void* blocks, const HeapCache::Tally& tally);

    using BlockHeader = HeapBlockHeader;  // Core/Memory/HeapBlock.h

private:
    struct ClassList {
        BlockHeader* head;
        BlockHeader* tail;
        uint64_t count;
    };

    struct ProcessTag {};
    // The process heap: its mutex comes ready-made so that no code has to run
    // before the first allocation.
    constexpr explicit Heap(ProcessTag) : isProcessHeap(true) {}

    void* AllocLocked(uint64_t size, uint64_t alignment);
    void FreeLocked(BlockHeader* block);
    bool GrowLocked(uint64_t size, uint64_t alignment);
    void CheckHeaderLocked(int segment, const void* pointer);
    bool CheckBeforeCaching(const void* pointer);
    void NotePeak();
    bool PreallocateLocked(uint64_t size, uint64_t alignment);
    BlockHeader* FindFreeBlock(uint64_t size, uint64_t alignment);
    BlockHeader* FindOrAddFreeBlock(uint64_t size, uint64_t alignment);
    BlockHeader* AlignBlock(BlockHeader* block, uint64_t alignment);
    void SplitBlock(BlockHeader* block, uint64_t size);
    void Absorb(BlockHeader* block, BlockHeader* next);
    bool ResizeInPlace(BlockHeader* block, uint64_t size);
    void InsertFreeBlock(BlockHeader* block);
    void RemoveFreeBlock(BlockHeader* block);
    int FindSegment(const void* address) const;
    int FindSegmentUnlocked(const void* address) const;
    void SetSegment(int index, const Segment& segment);
    void SetSegmentCount(int count);
    void BeginSegmentChange();
    void EndSegmentChange();
    bool AddSegmentLocked(unsigned char* start, uint64_t size);
    void MergeSegments();
    void JoinSegments(int lower);
    BlockHeader* LastBlockOf(const Segment& segment);
    void ReleaseSegments();
    void FreeForeign(void* block);

    // Platform bodies (Core/Memory/Linux/HeapSegments.cpp).
    static unsigned char* MapSegment(uint64_t size);
    static void UnmapSegment(void* start, uint64_t size);
    static void DiscardPages(void* start, uint64_t size);
    static void FreeForeignProcessBlock(void* block);

    LightMutex mutex{};
    bool isProcessHeap = false;
    // Guarded by the mutex.
    Stats stats{};
    ClassList lists[kClassCount]{};
    uint64_t bitmap[kBitmapWords]{};
    BlockHeader* highestBlock = nullptr; // hint for segment merging
    // The segment table, read without the mutex by every free: on cache lines
    // of its own, away from the mutex and the counters that change with every
    // locked operation. Odd while the table changes (under the mutex);
    // readers without the mutex retry when it moved. Table entries and the
    // count are written and read as relaxed atomics for them.
    alignas(64) std::atomic<uint64_t> segmentSequence{0};
    int segmentCount = 0;             // guarded by the mutex
    Segment segments[kMaxSegments]{}; // sorted by start address; guarded by the mutex

    static Heap s_process;
    static std::atomic<int32_t> s_enabled;
    static std::atomic<uint64_t> s_defaultSegmentSize;
    static std::atomic<int32_t> s_debugFill;
};

inline Heap& Heap::Process()
{
    return s_process;
}

inline bool Heap::IsEnabled()
{
    return s_enabled.load(std::memory_order_relaxed) != 0;
}

// The system page size, at least 4096.
int GetPageSize();

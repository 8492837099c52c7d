// Per-thread scratch allocator: one buffer used like a stack, for short-lived
// memory (temp arrays, compiler and VM scratch, work buffers). Requests that
// do not fit, or are larger than the largest request served from the buffer,
// fall back to the heap, so callers never see a failure the heap would not
// report. A block that cannot be resized in place is not copied: as with
// Memory::Realloc the caller copies and frees the old block.
//
// Every Thread carries one storage, the main thread uses a static one, and a
// thread started elsewhere gets one on first use (GetThreadTempStorage).
// A storage is used by its own thread only, without locks; all storages are
// linked in one global list (under a spin lock) for the statistics.
//
// Each live block has an 8-byte header in front of it: the distance back to
// the previous live block and forward to the next one (0 = none). The buffer
// is replaced, growing by half, only while no block is live.
#pragma once

#include <cstddef>
#include <cstdint>

class TempStorage {
public:
    // Every storage of the programs: 2,048 bytes at least, requests up to
    // 64 MiB served from the buffer.
    static constexpr uint32_t kDefaultMinCapacity = 2048;
    static constexpr uint64_t kDefaultLargestRequest = 0x4000000;

    TempStorage(uint32_t minCapacity = kDefaultMinCapacity, uint64_t largestRequest = kDefaultLargestRequest,
                uint8_t flag = 1);
    // Frees the buffer when no block is live and leaves the global list.
    ~TempStorage();
    TempStorage(const TempStorage&) = delete;
    TempStorage& operator=(const TempStorage&) = delete;

    void* Realloc(void* block, size_t size, size_t alignment);
    void Free(void* block);
    // Replaces the buffer; only when no block is live and capacity fits 32 bits.
    bool Reserve(uint64_t capacity);
    void FreeBuffer();

    // Logs one line per storage and the total footprint.
    static void PrintStats();

    // Inspection for statistics and tests.
    bool Owns(const void* block) const;
    size_t BufferSize() const { return size_t(bufferEnd - bufferBegin); }
    size_t Used() const { return size_t(top - bufferBegin); }
    size_t Peak() const { return peak; }
    int32_t LiveCount() const { return liveCount; }
    bool GrowPending() const { return grow != 0; }

private:
    struct Header {
        uint32_t back;     // distance to the previous live block, 0 when none
        uint32_t forward;  // distance to the next live block, 0 for the top block
    };
    static Header* HeaderOf(void* block) { return static_cast<Header*>(block) - 1; }

    void* PlaceBlock(size_t size, size_t alignment);
    void FreeTopBlock(unsigned char* block);
    void UnlinkBlock(unsigned char* block);
    void LinkIntoList();
    void UnlinkFromList();

    // Global list of all storages, under the list's spin lock.
    TempStorage* prev;
    TempStorage* next;
    unsigned char* bufferBegin;
    unsigned char* bufferEnd;
    unsigned char* top;       // first free byte
    unsigned char* topBlock;  // most recently placed live block, or null
    size_t peak;              // most bytes ever used from the buffer's start
    int32_t liveCount;        // blocks from the buffer not yet freed
    uint64_t largestRequest;
    uint32_t minCapacity;
    uint8_t grow;             // replace the buffer once no block is live
    uint8_t flag;
};

// The calling thread's storage: the one in its thread slot, else its fallback.
void* TempRealloc(void* block, size_t size, size_t alignment);
void TempFree(void* block);
TempStorage* GetCurrentTempStorage();

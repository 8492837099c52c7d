/*
 * Serves short-lived allocations from one buffer per storage, stacked upwards, with the heap as
 * fallback. Headers in front of the blocks chain the live ones by byte distances, so blocks may be
 * freed in any order. TempRealloc and TempFree find the calling thread's storage and pass the
 * request on. Block operations take no lock and rely on staying on one thread; the lock covers the
 * process-wide list and the swapping of buffers, which PrintStats reads from any thread.
 */
#include "Core/Threads/TempStorage.h"

#include "Core/Containers/Array.h"
#include "Core/Diag/Log.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Memory/Memory.h"
#include "Core/Threads/Thread.h"
#include "Core/Threads/ThreadLocal.h"

#include <cstring>

namespace {

// Every storage of the process; also guards the buffer fields that the
// statistics read.
SpinLock s_listLock;
TempStorage* s_first;
TempStorage* s_last;

// The alignment must be a power of two: 70 at alignment 16 becomes 85 & ~15 = 80.
uintptr_t AlignUp(uintptr_t value, size_t alignment)
{
    return (value + alignment - 1) & ~uintptr_t(alignment - 1);
}

} // namespace

TempStorage::TempStorage(uint32_t minCapacity, uint64_t largestRequest, uint8_t flag)
    : prev(nullptr), next(nullptr), bufferBegin(nullptr), bufferEnd(nullptr), top(nullptr), topBlock(nullptr),
      peak(0), liveCount(0), largestRequest(largestRequest), minCapacity(minCapacity < 64 ? 64 : minCapacity),
      grow(1), flag(flag)
{
    LinkIntoList();
}

TempStorage::~TempStorage()
{
    // With blocks still live the buffer is left allocated, so pointers into it stay valid.
    if (liveCount == 0)
        FreeBuffer();
    UnlinkFromList();
}

void TempStorage::LinkIntoList()
{
    SpinLockGuard guard(&s_listLock);
    prev = s_last;
    next = nullptr;
    if (s_last)
        s_last->next = this;
    else
        s_first = this;
    s_last = this;
}

// Clearing both links at the end makes a second call harmless: neither list end equals this
// storage any more, so nothing changes.
void TempStorage::UnlinkFromList()
{
    SpinLockGuard guard(&s_listLock);
    if (prev)
        prev->next = next;
    else if (s_first == this)
        s_first = next;
    if (next)
        next->prev = prev;
    else if (s_last == this)
        s_last = prev;
    prev = next = nullptr;
}

bool TempStorage::Owns(const void* block) const
{
    auto* at = static_cast<const unsigned char*>(block);
    return bufferBegin && at >= bufferBegin && at < bufferEnd;
}

// Replaces the buffer, which is possible only while no block lives in it, as blocks are not moved.
// Capacities stop at 32 bits because headers store distances as uint32_t. Allocating and freeing
// happen outside the spin lock to keep it short.
bool TempStorage::Reserve(uint64_t capacity)
{
    if (liveCount != 0 || capacity > 0xFFFFFFFFull)
        return false;
    unsigned char* fresh = nullptr;
    if (capacity > 0) {
        fresh = static_cast<unsigned char*>(Memory::AllocAligned(size_t(capacity), 64));
        if (!fresh)
            FatalOutOfMemory();
    }
    unsigned char* old;
    {
        SpinLockGuard guard(&s_listLock);
        old = bufferBegin;
        bufferBegin = fresh;
        bufferEnd = fresh ? fresh + capacity : nullptr;
        top = fresh;
        topBlock = nullptr;
    }
    if (old)
        Memory::FreeAligned(old);
    return true;
}

// Does not look at liveCount: the caller must know that no block in the buffer is still in use.
void TempStorage::FreeBuffer()
{
    unsigned char* old;
    {
        SpinLockGuard guard(&s_listLock);
        old = bufferBegin;
        bufferBegin = bufferEnd = top = topBlock = nullptr;
    }
    if (old)
        Memory::FreeAligned(old);
}

// Places a new top block behind the current top; null when it does not fit.
void* TempStorage::PlaceBlock(size_t size, size_t alignment)
{
    if (!bufferBegin)
        return nullptr;
    uintptr_t start = AlignUp(reinterpret_cast<uintptr_t>(top) + sizeof(Header), alignment);
    uintptr_t end = reinterpret_cast<uintptr_t>(bufferEnd);
    // Comparing with the space left, instead of adding size to start, keeps a huge size from
    // wrapping around.
    if (start > end || size > end - start)
        return nullptr;
    auto* block = reinterpret_cast<unsigned char*>(start);
    Header* header = HeaderOf(block);
    // A distance of 0 means no neighbour: back is 0 in the first live block, forward in the top
    // one.
    header->back = topBlock ? uint32_t(block - topBlock) : 0;
    header->forward = 0;
    if (topBlock)
        HeaderOf(topBlock)->forward = uint32_t(block - topBlock);
    topBlock = block;
    top = block + size;
    liveCount++;
    if (Used() > peak)
        peak = Used();
    return block;
}

void* TempStorage::Realloc(void* block, size_t size, size_t alignment)
{
    auto* bytes = static_cast<unsigned char*>(block);
    if (block && Owns(block)) {
        // The top block grows or shrinks in place by moving top, as nothing lies behind it.
        if (bytes == topBlock) {
            if (size <= size_t(bufferEnd - bytes)) {
                top = bytes + size;
                if (Used() > peak)
                    peak = Used();
                // A lower block may use the space up to the next block's header, including what
                // freed neighbours left there.
                return block;
            }
        } else if (HeaderOf(bytes)->forward >= size + sizeof(Header)) {
            return block;
        }
    }
    // The buffer is replaced only when it is empty and an earlier request did not fit, or at first
    // use. A size of 1000 becomes 1500, or minCapacity if that is larger.
    if (liveCount == 0 && grow) {
        grow = 0;
        uint64_t grown = uint64_t(BufferSize()) * 3 / 2;
        Reserve(grown > minCapacity ? grown : minCapacity);
    }
    if (alignment < 8)
        alignment = 8;
    // Requests above largestRequest go straight to the heap and do not ask for a larger buffer.
    if (size <= largestRequest) {
        if (void* placed = PlaceBlock(size, alignment))
            return placed;
        grow = 1;
    }
    void* fromHeap = Memory::AllocAligned(size, alignment);
    if (!fromHeap)
        FatalOutOfMemory();
    return fromHeap;
}

void TempStorage::FreeTopBlock(unsigned char* block)
{
    Header* header = HeaderOf(block);
    if (Memory::IsDebugFillEnabled())
        std::memset(block, 0, size_t(top - block));
    top = block;
    if (header->back) {
        // The distance already skips blocks unlinked in between, so this lands on the nearest live
        // block below.
        topBlock = block - header->back;
        HeaderOf(topBlock)->forward = 0;
    } else {
        topBlock = nullptr;
        top = bufferBegin;
    }
}

// Joins the neighbours of a block below the top. With blocks at offsets 100, 200 and 300, freeing
// the middle one sets the first's forward and the last's back to 200; top stays where it is.
void TempStorage::UnlinkBlock(unsigned char* block)
{
    Header* header = HeaderOf(block);
    unsigned char* previous = header->back ? block - header->back : nullptr;
    unsigned char* following = block + header->forward;
    if (previous)
        HeaderOf(previous)->forward = uint32_t(following - previous);
    HeaderOf(following)->back = previous ? uint32_t(following - previous) : 0;
    if (Memory::IsDebugFillEnabled())
        std::memset(block, 0, size_t(reinterpret_cast<unsigned char*>(HeaderOf(following)) - block));
}

void TempStorage::Free(void* block)
{
    if (!block)
        return;
    // Ownership is decided by address alone, so a block from another thread's buffer would be
    // taken for a heap block here.
    if (!Owns(block)) {
        Memory::FreeAligned(block);
        return;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    if (bytes == topBlock)
        FreeTopBlock(bytes);
    else
        UnlinkBlock(bytes);
    liveCount--;
}

// The figures are taken under the list lock and logged after it: a log
// callback may itself make a thread's first temp storage.
void TempStorage::PrintStats()
{
    struct Line {
        const TempStorage* storage;
        uint64_t size;
    };
    Array<Line> lines;
    {
        SpinLockGuard guard(&s_listLock);
        for (TempStorage* storage = s_first; storage; storage = storage->next)
            lines.Add(Line{storage, storage->BufferSize()});
    }
    uint64_t total = 0;
    for (const Line& line : lines) {
        // 592 is the 80 bytes added per storage in the total plus 512 for rounding to the nearest
        // kB: 1000 bytes print as 1592 / 1024 = 1.
        Log::Printf("temp storage %p allocated %lu kB", static_cast<const void*>(line.storage),
                    static_cast<unsigned long>((line.size + 592) / 1024));
        total += line.size + 80;
    }
    Log::Printf("temp storage total memory footprint: %lu kB", static_cast<unsigned long>((total + 512) / 1024));
}

TempStorage* GetCurrentTempStorage()
{
    // The slot is set for threads that went through Thread::EnterThread; it reads null elsewhere
    // and before the slots exist.
    if (auto* storage = static_cast<TempStorage*>(GetThreadSlot(ThreadSlotTempStorage)))
        return storage;
    return GetThreadTempStorage();
}

void* TempRealloc(void* block, size_t size, size_t alignment)
{
    return GetCurrentTempStorage()->Realloc(block, size, alignment);
}

void TempFree(void* block)
{
    if (block)
        GetCurrentTempStorage()->Free(block);
}

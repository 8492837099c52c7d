// Portable body of the heap: size classes, the free lists, allocation, free,
// in-place resize, segment bookkeeping and the block records. Statistics
// printing, the block listing and validation are diagnostics and live with
// the log (Core/Diag/HeapReport.cpp); the operating-system side (mapping
// segments, the process heap's set-up and exit hook) is in
// Core/Memory/Linux/HeapSegments.cpp.
#include "Core/Memory/Heap.h"

#include "Core/Base/FatalError.h"
#include "Core/Base/ProfileHook.h"
#include "Core/Memory/HeapBlock.h"

#include <cstdlib>
#include <cstring>

using namespace HeapBlock;

constinit std::atomic<int32_t> Heap::s_enabled{0};
constinit std::atomic<uint64_t> Heap::s_defaultSegmentSize{Heap::kInitialSegmentSize};
constinit std::atomic<int32_t> Heap::s_debugFill{0};

namespace {

constexpr int kTopClass = Heap::kClassCount - 1;

struct ClassBounds {
    uint64_t bound[Heap::kClassCount];
    constexpr ClassBounds() : bound{}
    {
        for (int c = 0; c < 128; c++)
            bound[c] = 4ull * c;
        for (int c = 128; c < kTopClass; c++) {
            int b = c / 64 + 7;
            bound[c] = (1ull << b) + uint64_t(c % 64) * (1ull << (b - 6));
        }
        bound[kTopClass] = 1ull << 30;
    }
};
constexpr ClassBounds kClassBounds;

Block* LowerOf(Block* a, Block* b) { return Address(a) <= Address(b) ? a : b; }

uint64_t RoundedSize(size_t size) { return size <= 8 ? 8 : (uint64_t(size) + 7) & ~7ull; }

// Alignments act as at least 8 and as a power of two, so that a header in
// front of an aligned payload stays 8-byte aligned.
uint64_t NormalAlignment(size_t alignment)
{
    uint64_t result = 8;
    while (result < alignment)
        result <<= 1;
    return result;
}

// Whether the header in front of a payload handed back to the heap is one the
// heap wrote: in use, inside its segment, and agreeing with both neighbours
// (the previous block ends where this one starts, the next block or the end
// marker starts where it ends, and the next block points back to it).
// Neighbours are read only after their addresses are known to lie inside the
// segment. Debug and sanitizer builds check every free and resize with it.
[[maybe_unused]] bool BlockHeaderIsSane(const Heap::Segment& segment, const void* payload)
{
    uintptr_t start = Address(segment.start);
    uintptr_t endMarker = start + segment.size - kEndMarkerSize;
    uintptr_t header = Address(payload) - kHeaderSize;
    if (Address(payload) % 8 != 0 || Address(payload) < start + kHeaderSize || Address(payload) > endMarker)
        return false;
    Block* block = HeaderOf(payload);
    if (!IsUsed(block) || PayloadSize(block) > endMarker - Address(payload))
        return false;
    Block* prev = block->prev;
    if (!prev) {
        if (header != start)
            return false;
    } else if (Address(prev) % 8 != 0 || Address(prev) < start || Address(prev) + kHeaderSize > header ||
               Address(PayloadOf(prev)) + PayloadSize(prev) != header) {
        return false;
    }
    uintptr_t next = Address(payload) + PayloadSize(block);
    if (next == endMarker)
        return reinterpret_cast<Block*>(next)->sizeWord == kEndMarker;
    return endMarker - next >= kHeaderSize && reinterpret_cast<Block*>(next)->prev == block;
}

} // namespace

Heap::Heap()
{
    mutex.InitRecursive(true);
}

Heap::~Heap()
{
    // The process heap outlives every static destructor: see ProcessExitHook.
    if (isProcessHeap)
        return;
    ReleaseSegments();
    mutex.Destroy();
}

void Heap::ReleaseSegments()
{
    for (int i = 0; i < segmentCount; i++) {
        if (IsDebugFillEnabled())
            std::memset(segments[i].start, 0, segments[i].size);
        UnmapSegment(segments[i].start, segments[i].size);
    }
    segmentCount = 0;
}

void Heap::Enable()
{
    s_enabled.fetch_add(1);
}

void Heap::SetDefaultSegmentSize(uint64_t bytes)
{
    s_defaultSegmentSize.store(bytes);
}

uint64_t Heap::GetDefaultSegmentSize()
{
    return s_defaultSegmentSize.load();
}

void Heap::SetDebugFill(bool on)
{
    s_debugFill.store(on ? 1 : 0);
}

bool Heap::IsDebugFillEnabled()
{
    return s_debugFill.load(std::memory_order_relaxed) != 0;
}

int Heap::SizeClassOf(uint64_t bytes)
{
    if (bytes < 512)
        return int(bytes / 4);
    if (bytes >= (1ull << 30))
        return kTopClass;
    int b = 63 - __builtin_clzll(bytes);
    return (b - 7) * 64 + int((bytes - (1ull << b)) >> (b - 6));
}

uint64_t Heap::SizeClassBound(int sizeClass)
{
    return kClassBounds.bound[sizeClass];
}

// ---- Free lists ----------------------------------------------------------

void Heap::InsertFreeBlock(Block* block)
{
    uint64_t payload = PayloadSize(block);
    if (payload < kMinFiledPayload)
        return;
    stats.freeBlocks++;
    stats.freeSize += payload;
    int c = SizeClassOf(payload);
    ClassList& list = lists[c];
    FreeLinks* links = LinksOf(block);
    if (list.count == 0) {
        links->next = links->prev = nullptr;
        list.head = list.tail = block;
        bitmap[c >> 6] |= 1ull << (c & 63);
    } else if (Address(block) < Address(list.head)) {
        links->prev = nullptr;
        links->next = list.head;
        LinksOf(list.head)->prev = block;
        list.head = block;
    } else {
        links->next = nullptr;
        links->prev = list.tail;
        LinksOf(list.tail)->next = block;
        list.tail = block;
    }
    list.count++;
}

void Heap::RemoveFreeBlock(Block* block)
{
    uint64_t payload = PayloadSize(block);
    if (payload < kMinFiledPayload)
        return;
    stats.freeBlocks--;
    stats.freeSize -= payload;
    int c = SizeClassOf(payload);
    ClassList& list = lists[c];
    FreeLinks* links = LinksOf(block);
    if (links->prev)
        LinksOf(links->prev)->next = links->next;
    else
        list.head = links->next;
    if (links->next)
        LinksOf(links->next)->prev = links->prev;
    else
        list.tail = links->prev;
    if (--list.count == 0)
        bitmap[c >> 6] &= ~(1ull << (c & 63));
}

// Searches the non-empty classes from the request's class upward. Classes
// whose lower bound reaches the need serve any block; in the starting class
// only the two ends are tried, and only the top class is scanned whole.
Block* Heap::FindFreeBlock(uint64_t size, uint64_t alignment)
{
    uint64_t need = alignment == 8 ? size : size + alignment - 1;
    int start = SizeClassOf(need);
    int word = start >> 6;
    uint64_t bits = bitmap[word] & (~0ull << (start & 63));
    for (;;) {
        while (bits != 0) {
            int c = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            ClassList& list = lists[c];
            if (kClassBounds.bound[c] >= need)
                return LowerOf(list.head, list.tail);
            if (c == kTopClass) {
                stats.slowBucket++;
                Block* best = nullptr;
                for (Block* block = list.head; block; block = LinksOf(block)->next) {
                    if (PayloadSize(block) >= need && (!best || Address(block) < Address(best)))
                        best = block;
                }
                if (best)
                    return best;
                continue;
            }
            bool headFits = PayloadSize(list.head) >= need;
            bool tailFits = PayloadSize(list.tail) >= need;
            if (headFits && tailFits)
                return LowerOf(list.head, list.tail);
            if (headFits)
                return list.head;
            if (tailFits)
                return list.tail;
        }
        if (++word >= kBitmapWords)
            return nullptr;
        bits = bitmap[word];
    }
}

// A fresh segment always holds the request, so one added segment is enough:
// when the search still fails, the request fails instead of mapping more.
Block* Heap::FindOrAddFreeBlock(uint64_t size, uint64_t alignment)
{
    Block* block = FindFreeBlock(size, alignment);
    if (block || !AllocNewSegment(size, alignment))
        return block;
    return FindFreeBlock(size, alignment);
}

// ---- Allocation ------------------------------------------------------------

void* Heap::Alloc(size_t size, size_t alignment)
{
    if (size > kMaxRequest || alignment > kMaxAlignment)
        return nullptr;
    ProfileHookScope scope(9, "Heap::Alloc");
    MutexLock lock(&mutex);
    stats.allocCalls++;
    return AllocLocked(RoundedSize(size), NormalAlignment(alignment));
}

void* Heap::AllocLocked(uint64_t size, uint64_t alignment)
{
    Block* block = FindOrAddFreeBlock(size, alignment);
    if (!block)
        return nullptr;
    RemoveFreeBlock(block);
    if (size > stats.peakBlockSize)
        stats.peakBlockSize = size;
    stats.allocBlocks++;
    block = AlignBlock(block, alignment);
    SplitBlock(block, size);
    block->sizeWord |= kUsedBit;
    stats.allocSize += PayloadSize(block);
    NotePeak();
    return PayloadOf(block);
}

void Heap::NotePeak()
{
    uint64_t footprint = stats.allocSize + kHeaderSize * stats.allocBlocks;
    if (footprint > stats.peakAllocSize)
        stats.peakAllocSize = footprint;
}

// Moves the (unfiled, free) block's header up so that its payload is aligned.
// A gap of 16 bytes or more becomes a free block of its own; a gap of 8 bytes
// cannot hold a header and goes to the previous block instead.
Block* Heap::AlignBlock(Block* block, uint64_t alignment)
{
    uintptr_t payload = Address(PayloadOf(block));
    uintptr_t aligned = (payload + alignment - 1) & ~uintptr_t(alignment - 1);
    uint64_t gap = aligned - payload;
    if (gap == 0)
        return block;
    uint64_t oldPayload = PayloadSize(block);
    Block* prev = block->prev;
    Block* next = NextBlock(block);
    if (gap >= kHeaderSize) {
        block->sizeWord = (gap - kHeaderSize) / 8;
        InsertFreeBlock(block);
        prev = block;
    } else if (IsUsed(prev)) {
        // The first block of a segment has a 16-byte aligned payload, so an
        // 8-byte gap always has a previous block; free blocks never touch.
        prev->sizeWord += 1;
        stats.allocSize += 8;
    } else {
        RemoveFreeBlock(prev);
        prev->sizeWord += 1;
        InsertFreeBlock(prev);
    }
    Block* moved = reinterpret_cast<Block*>(aligned - kHeaderSize);
    moved->sizeWord = (oldPayload - gap) / 8;
    moved->prev = prev;
    if (next)
        next->prev = moved;
    if (highestBlock == block)
        highestBlock = moved;
    return moved;
}

// Cuts the block down to `size`; a rest of 16 bytes or more becomes a free
// block (merged with a free block behind it).
void Heap::SplitBlock(Block* block, uint64_t size)
{
    uint64_t payload = PayloadSize(block);
    if (payload < size + kHeaderSize)
        return;
    uint64_t rest = payload - size;
    Block* next = NextBlock(block);
    SetPayloadSize(block, size);
    if (IsUsed(block))
        stats.allocSize -= rest;
    Block* tail = reinterpret_cast<Block*>(PayloadOf(block) + size);
    tail->sizeWord = (rest - kHeaderSize) / 8;
    tail->prev = block;
    if (next) {
        next->prev = tail;
        if (!IsUsed(next)) {
            RemoveFreeBlock(next);
            Absorb(tail, next);
        }
    }
    InsertFreeBlock(tail);
    if (Address(tail) > Address(highestBlock))
        highestBlock = tail;
}

// Joins `next` into `block`, which keeps its used bit.
void Heap::Absorb(Block* block, Block* next)
{
    SetPayloadSize(block, PayloadSize(block) + kHeaderSize + PayloadSize(next));
    if (Block* after = NextBlock(block))
        after->prev = block;
    if (highestBlock == next)
        highestBlock = block;
}

// ---- Free ------------------------------------------------------------------

void Heap::Free(void* pointer)
{
    if (!pointer)
        return;
    ProfileHookScope scope(9, "Heap::Free");
    mutex.Lock();
    int segment = FindSegment(pointer);
    if (segment < 0) {
        mutex.Unlock();
        FreeForeign(pointer);
        return;
    }
    ASSERT(BlockHeaderIsSane(segments[segment], pointer));
    Block* block = HeaderOf(pointer);
    uint64_t payload = PayloadSize(block);
    stats.freeCalls++;
    stats.allocBlocks--;
    stats.allocSize -= payload;
    block->sizeWord &= ~kUsedBit;
    if (IsDebugFillEnabled())
        std::memset(pointer, 0, payload);
    Block* prev = block->prev;
    if (prev && !IsUsed(prev)) {
        RemoveFreeBlock(prev);
        Absorb(prev, block);
        block = prev;
    }
    Block* next = NextBlock(block);
    if (next && !IsUsed(next)) {
        RemoveFreeBlock(next);
        Absorb(block, next);
    }
    InsertFreeBlock(block);
    mutex.Unlock();
}

// A private heap passes strangers to the program-wide free (which finds the
// process heap's blocks); the process heap passes them to the C runtime.
void Heap::FreeForeign(void* pointer)
{
    if (isProcessHeap)
        FreeForeignProcessBlock(pointer);
    else
        std::free(pointer);
}

int Heap::FindSegment(const void* address) const
{
    uintptr_t target = Address(address);
    int low = 0;
    int high = segmentCount - 1;
    int found = -1;
    while (low <= high) {
        int middle = (low + high) / 2;
        if (Address(segments[middle].start) <= target) {
            found = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    if (found >= 0 && target - Address(segments[found].start) < segments[found].size)
        return found;
    return -1;
}

bool Heap::Owns(const void* address)
{
    MutexLock lock(&mutex);
    return FindSegment(address) >= 0;
}

size_t Heap::BlockSize(const void* block)
{
    MutexLock lock(&mutex);
    if (!block || FindSegment(block) < 0)
        return 0;
    return size_t(PayloadSize(HeaderOf(block)));
}

// ---- Resize and preallocation -------------------------------------------

bool Heap::Resize(void* pointer, size_t size, size_t alignment)
{
    if (!pointer || size > kMaxRequest)
        return false;
    MutexLock lock(&mutex);
    int segment = FindSegment(pointer);
    if (segment < 0)
        return false;
    ASSERT(BlockHeaderIsSane(segments[segment], pointer));
    stats.reallocCalls++;
    uint64_t rounded = RoundedSize(size);
    Block* block = HeaderOf(pointer);
    if (ResizeInPlace(block, rounded))
        return true;
    // A new segment may be mapped right behind the block's own and merge with it.
    if (alignment > kMaxAlignment || !PreallocateLocked(rounded, NormalAlignment(alignment)))
        return false;
    return ResizeInPlace(block, rounded);
}

bool Heap::ResizeInPlace(Block* block, uint64_t size)
{
    uint64_t payload = PayloadSize(block);
    if (payload < size) {
        Block* next = NextBlock(block);
        if (!next || IsUsed(next) || payload + kHeaderSize + PayloadSize(next) < size)
            return false;
        RemoveFreeBlock(next);
        stats.allocSize += kHeaderSize + PayloadSize(next);
        Absorb(block, next);
    }
    if (size > stats.peakBlockSize)
        stats.peakBlockSize = size;
    SplitBlock(block, size);
    stats.reallocSucc++;
    NotePeak();
    return true;
}

bool Heap::Preallocate(size_t size, size_t alignment)
{
    if (size > kMaxRequest || alignment > kMaxAlignment)
        return false;
    MutexLock lock(&mutex);
    return PreallocateLocked(RoundedSize(size), NormalAlignment(alignment));
}

bool Heap::PreallocateLocked(uint64_t size, uint64_t alignment)
{
    stats.preallocCalls++;
    return FindOrAddFreeBlock(size, alignment) != nullptr;
}

// ---- Segments --------------------------------------------------------------

bool Heap::AddSegmentMemory(void* start, uint64_t size)
{
    if (!start || Address(start) % 16 != 0 || size % 8 != 0 || size < 32)
        return false;
    MutexLock lock(&mutex);
    return AddSegmentLocked(static_cast<unsigned char*>(start), size);
}

bool Heap::AddSegmentLocked(unsigned char* start, uint64_t size)
{
    if (segmentCount >= kMaxSegments)
        return false;
    if (IsDebugFillEnabled())
        std::memset(start, 0xCD, size);
    int at = segmentCount;
    while (at > 0 && Address(segments[at - 1].start) > Address(start))
        at--;
    std::memmove(&segments[at + 1], &segments[at], sizeof(Segment) * (segmentCount - at));
    segments[at] = Segment{start, size};
    segmentCount++;
    stats.totalSize += size;

    Block* first = reinterpret_cast<Block*>(start);
    first->sizeWord = (size - kHeaderSize - kEndMarkerSize) / 8;
    first->prev = nullptr;
    uint64_t endMarker = kEndMarker;
    std::memcpy(start + size - kEndMarkerSize, &endMarker, sizeof(endMarker));
    if (Address(first) > Address(highestBlock))
        highestBlock = first;
    InsertFreeBlock(first);
    MergeSegments();
    return true;
}

// Segments never overlap and the table is sorted, so only neighbours in the
// table can touch.
void Heap::MergeSegments()
{
    int i = 0;
    while (i + 1 < segmentCount) {
        if (segments[i].start + segments[i].size == segments[i + 1].start)
            JoinSegments(i);
        else
            i++;
    }
}

// The lower segment's end marker becomes 8 more payload bytes of its last
// block, which then leads into the upper segment's first block.
void Heap::JoinSegments(int lower)
{
    Segment& low = segments[lower];
    Segment& high = segments[lower + 1];
    Block* last = LastBlockOf(low);
    Block* first = reinterpret_cast<Block*>(high.start);
    if (IsUsed(last)) {
        last->sizeWord += 1;
        stats.allocSize += 8;
        first->prev = last;
    } else {
        RemoveFreeBlock(last);
        last->sizeWord += 1;
        first->prev = last;
        if (!IsUsed(first)) {
            RemoveFreeBlock(first);
            Absorb(last, first);
        }
        InsertFreeBlock(last);
    }
    low.size += high.size;
    std::memmove(&segments[lower + 1], &segments[lower + 2], sizeof(Segment) * (segmentCount - lower - 2));
    segmentCount--;
}

Block* Heap::LastBlockOf(const Segment& segment)
{
    uintptr_t end = Address(segment.start) + segment.size - kEndMarkerSize;
    Block* hint = highestBlock;
    if (hint && Address(hint) >= Address(segment.start) && Address(hint) < end &&
        Address(PayloadOf(hint)) + PayloadSize(hint) == end)
        return hint;
    Block* block = reinterpret_cast<Block*>(segment.start);
    while (Block* next = NextBlock(block))
        block = next;
    return block;
}

int Heap::GetSegments(Segment* out, int maxCount)
{
    MutexLock lock(&mutex);
    int count = segmentCount < maxCount ? segmentCount : maxCount;
    std::memcpy(out, segments, sizeof(Segment) * (count > 0 ? count : 0));
    return count;
}

int Heap::SegmentCount()
{
    MutexLock lock(&mutex);
    return segmentCount;
}

// ---- Statistics --------------------------------------------------------------

Heap::Stats Heap::GetStats()
{
    MutexLock lock(&mutex);
    return stats;
}

void Heap::ResetStats()
{
    MutexLock lock(&mutex);
    stats.allocCalls = 0;
    stats.preallocCalls = 0;
    stats.reallocCalls = 0;
    stats.freeCalls = 0;
    stats.reallocSucc = 0;
    stats.slowBucket = 0;
    stats.peakBlockSize = 0;
    stats.peakAllocSize = stats.allocSize + kHeaderSize * stats.allocBlocks;
}

// ---- Block records -----------------------------------------------------------

int Heap::CountSegmentBlocks(int segment)
{
    return CollectSegmentBlocks(segment, nullptr, 0);
}

int Heap::CollectSegmentBlocks(int segment, BlockRecord* out, int maxCount)
{
    MutexLock lock(&mutex);
    if (segment < 0 || segment >= segmentCount)
        return 0;
    int count = 0;
    for (Block* block = reinterpret_cast<Block*>(segments[segment].start); block; block = NextBlock(block)) {
        if (out && count < maxCount)
            out[count] = BlockRecord{block, size_t(PayloadSize(block)), IsUsed(block)};
        count++;
    }
    return out && count > maxCount ? maxCount : count;
}

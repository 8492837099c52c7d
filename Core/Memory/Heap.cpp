// Portable body of the heap: size classes, the free lists, allocation, free,
// in-place resize, segment bookkeeping and the block records. Statistics
// printing, the block listing and validation are diagnostics and live with
// the log (Core/Diag/HeapReport.cpp); the operating-system side (mapping
// segments, the process heap's set-up and exit hook) is in
// Core/Memory/Linux/HeapSegments.cpp.
#include "Core/Memory/Heap.h"

#include "Core/Base/FatalError.h"
#include "Core/Base/ProfileHook.h"
#include "Core/Locks/SpinPause.h"
#include "Core/Memory/HeapBlock.h"
#include "Core/Memory/HeapCache.h"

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
// segment. A block that sits in a thread cache is free already. Debug and
// sanitizer builds check every free and resize with it.
[[maybe_unused]] bool BlockHeaderIsSane(const Heap::Segment& segment, const void* payload)
{
    uintptr_t start = Address(segment.start);
    uintptr_t endMarker = start + segment.size - kEndMarkerSize;
    uintptr_t header = Address(payload) - kHeaderSize;
    if (Address(payload) % 8 != 0 || Address(payload) < start + kHeaderSize || Address(payload) > endMarker)
        return false;
    Block* block = HeaderOf(payload);
    if (!IsUsed(block) || PayloadSize(block) > endMarker - Address(payload) ||
        HeapCache::IsMarked(payload, PayloadSize(block)))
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

template <typename T>
T LoadRelaxed(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

void GiveBack(Heap& heap, void* blocks, const HeapCache::Tally& tally)
{
    heap.ReturnCached(blocks, tally);
}

// Small blocks at the natural alignments go through the calling thread's
// cache, except in debug-fill mode, where every freed payload is cleared.
bool Cacheable(uint64_t size, uint64_t alignment)
{
    return size <= HeapCache::kMaxPayload && alignment <= 16 && !Heap::IsDebugFillEnabled();
}

// The size of a segment for a request: room for the request at its
// alignment, at least the default size, in whole 64 KiB (or page) granules;
// 0 when that would wrap.
uint64_t SegmentBytesFor(uint64_t size, uint64_t alignment)
{
    uint64_t bytes;
    if (__builtin_add_overflow(size, alignment + 40, &bytes))
        return 0;
    uint64_t defaultSize = Heap::GetDefaultSegmentSize();
    if (bytes < defaultSize)
        bytes = defaultSize;
    uint64_t granule = uint64_t(GetPageSize());
    if (granule < 65536)
        granule = 65536;
    if (__builtin_add_overflow(bytes, granule - 1, &bytes))
        return 0;
    return bytes - bytes % granule;
}

} // namespace

Heap::Heap() {}

Heap::~Heap()
{
    // The process heap outlives every static destructor: see ProcessExitHook.
    if (isProcessHeap)
        return;
    HeapCache::Forget(*this);
    ReleaseSegments();
}

void Heap::ReleaseSegments()
{
    for (int i = 0; i < segmentCount; i++) {
        if (IsDebugFillEnabled())
            std::memset(segments[i].start, 0, segments[i].size);
        UnmapSegment(segments[i].start, segments[i].size);
    }
    segmentSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    SetSegmentCount(0);
    segmentSequence.fetch_add(1, std::memory_order_release);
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
// The mutex is released while the segment is mapped (see GrowLocked).
Block* Heap::FindOrAddFreeBlock(uint64_t size, uint64_t alignment)
{
    Block* block = FindFreeBlock(size, alignment);
    if (block || !GrowLocked(size, alignment))
        return block;
    return FindFreeBlock(size, alignment);
}

bool Heap::AllocNewSegment(uint64_t size, uint64_t alignment)
{
    LightMutexLock lock(&mutex);
    return GrowLocked(size, alignment);
}

// Called with the mutex held. The mutex is released while the operating
// system maps the segment, so that other threads go on meanwhile and the
// profiler scope (whose recording may allocate) is not opened under it.
bool Heap::GrowLocked(uint64_t size, uint64_t alignment)
{
    uint64_t bytes = SegmentBytesFor(size, alignment);
    if (segmentCount >= kMaxSegments || bytes == 0)
        return false;
    mutex.Unlock();
    unsigned char* start;
    {
        ProfileHookScope scope(9, "Heap::AllocNewSegment");
        start = MapSegment(bytes);
    }
    mutex.Lock();
    if (!start)
        return false;
    if (AddSegmentLocked(start, bytes))
        return true;
    UnmapSegment(start, bytes);
    return false;
}

// ---- Allocation ------------------------------------------------------------

void* Heap::Alloc(size_t size, size_t alignment)
{
    if (size > kMaxRequest || alignment > kMaxAlignment)
        return nullptr;
    ProfileHookScope scope(9, "Heap::Alloc");
    uint64_t rounded = RoundedSize(size);
    uint64_t aligned = NormalAlignment(alignment);
    if (Cacheable(rounded, aligned)) {
        if (void* block = HeapCache::Take(*this, rounded, aligned))
            return block;
    }
    LightMutexLock lock(&mutex);
    stats.allocCalls++;
    return AllocLocked(rounded, aligned);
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
        GrowUsedBlockByEight(prev);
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

// Blocks of the heap that the cache takes never reach the mutex; the rest
// are merged with free neighbours and filed.
void Heap::Free(void* pointer)
{
    if (!pointer)
        return;
    ProfileHookScope scope(9, "Heap::Free");
    if (!IsDebugFillEnabled()) {
        if (FindSegmentUnlocked(pointer) < 0) {
            FreeForeign(pointer);
            return;
        }
        uint64_t payload = LoadPayloadSize(HeaderOf(pointer));
        if (Cacheable(payload, 8) && CheckBeforeCaching(pointer) && HeapCache::Put(*this, &GiveBack, pointer, payload))
            return;
    }
    mutex.Lock();
    int segment = FindSegment(pointer);
    if (segment < 0) {
        mutex.Unlock();
        FreeForeign(pointer);
        return;
    }
    CheckHeaderLocked(segment, pointer);
    stats.freeCalls++;
    FreeLocked(HeaderOf(pointer));
    mutex.Unlock();
}

void Heap::ReturnCached(void* blocks, const HeapCache::Tally& tally)
{
    LightMutexLock lock(&mutex);
    stats.allocCalls += tally.allocCalls;
    stats.freeCalls += tally.freeCalls;
    if (tally.peakBlockSize > stats.peakBlockSize)
        stats.peakBlockSize = tally.peakBlockSize;
    while (blocks) {
        void* next = *static_cast<void**>(blocks);
        FreeLocked(HeaderOf(blocks));
        blocks = next;
    }
}

// Debug and sanitizer builds: a damaged header fails the assertion, whose
// report logs and so allocates; the mutex is released before it is made.
void Heap::CheckHeaderLocked(int segment, const void* pointer)
{
    if (!kAssertEnabled || BlockHeaderIsSane(segments[segment], pointer))
        return;
    Segment copy = segments[segment];
    mutex.Unlock();
    ASSERT(BlockHeaderIsSane(copy, pointer));
    mutex.Lock();
}

// Debug and sanitizer builds check a block's header before the cache takes
// it, as the heap does for every block freed in it; blocks of 8 bytes have
// no room for the cache's mark and are freed in the heap there.
bool Heap::CheckBeforeCaching(const void* pointer)
{
    if (!kAssertEnabled)
        return true;
    mutex.Lock();
    CheckHeaderLocked(FindSegment(pointer), pointer);
    uint64_t payload = PayloadSize(HeaderOf(pointer));
    mutex.Unlock();
    return payload >= 16;
}

// Gives a used block back: merged with free neighbours and filed.
void Heap::FreeLocked(Block* block)
{
    uint64_t payload = PayloadSize(block);
    void* pointer = PayloadOf(block);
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

// The table is read as relaxed atomics, so that FindSegmentUnlocked may run
// the same search while another thread changes it.
int Heap::FindSegment(const void* address) const
{
    uintptr_t target = Address(address);
    int count = LoadRelaxed(segmentCount);
    int low = 0;
    int high = (count < kMaxSegments ? count : kMaxSegments) - 1;
    int found = -1;
    while (low <= high) {
        int middle = (low + high) / 2;
        if (Address(LoadRelaxed(segments[middle].start)) <= target) {
            found = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    if (found >= 0 && target - Address(LoadRelaxed(segments[found].start)) < LoadRelaxed(segments[found].size))
        return found;
    return -1;
}

// Without the mutex: the search is repeated until no change of the table
// overlapped it (the sequence was even and the same before and after).
int Heap::FindSegmentUnlocked(const void* address) const
{
    for (;;) {
        uint64_t before = segmentSequence.load(std::memory_order_acquire);
        if ((before & 1) == 0) {
            int found = FindSegment(address);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (segmentSequence.load(std::memory_order_relaxed) == before)
                return found;
        }
        SpinPause();
    }
}

void Heap::SetSegment(int index, const Segment& segment)
{
    std::atomic_ref(segments[index].start).store(segment.start, std::memory_order_relaxed);
    std::atomic_ref(segments[index].size).store(segment.size, std::memory_order_relaxed);
}

void Heap::SetSegmentCount(int count)
{
    std::atomic_ref(segmentCount).store(count, std::memory_order_relaxed);
}

bool Heap::Owns(const void* address)
{
    LightMutexLock lock(&mutex);
    return FindSegment(address) >= 0;
}

size_t Heap::BlockSize(const void* block)
{
    LightMutexLock lock(&mutex);
    if (!block || FindSegment(block) < 0)
        return 0;
    return size_t(PayloadSize(HeaderOf(block)));
}

// ---- Resize and preallocation -------------------------------------------

bool Heap::Resize(void* pointer, size_t size, size_t alignment)
{
    if (!pointer || size > kMaxRequest)
        return false;
    uint64_t rounded = RoundedSize(size);
    Block* block = HeaderOf(pointer);
    void* usedNext = nullptr;
    uint64_t usedNextSize = 0;
    {
        LightMutexLock lock(&mutex);
        int segment = FindSegment(pointer);
        if (segment < 0)
            return false;
        CheckHeaderLocked(segment, pointer);
        stats.reallocCalls++;
        if (ResizeInPlace(block, rounded))
            return true;
        Block* next = NextBlock(block);
        if (next && IsUsed(next)) {
            usedNext = PayloadOf(next);
            usedNextSize = PayloadSize(next);
        }
    }
    // The used block behind may be one this thread freed into its cache: it
    // comes back to the heap, merges, and the block may grow into it.
    bool withdrawn = usedNext && HeapCache::Withdraw(*this, usedNext, usedNextSize);
    if (withdrawn) {
        *static_cast<void**>(usedNext) = nullptr;
        ReturnCached(usedNext, HeapCache::Tally{});
    }
    LightMutexLock lock(&mutex);
    if (withdrawn && ResizeInPlace(block, rounded))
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
    LightMutexLock lock(&mutex);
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
    LightMutexLock lock(&mutex);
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
    BeginSegmentChange();
    for (int i = segmentCount; i > at; i--)
        SetSegment(i, segments[i - 1]);
    SetSegment(at, Segment{start, size});
    SetSegmentCount(segmentCount + 1);
    EndSegmentChange();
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
        GrowUsedBlockByEight(last);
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
    BeginSegmentChange();
    SetSegment(lower, Segment{low.start, low.size + high.size});
    for (int i = lower + 1; i + 1 < segmentCount; i++)
        SetSegment(i, segments[i + 1]);
    SetSegmentCount(segmentCount - 1);
    EndSegmentChange();
}

void Heap::BeginSegmentChange()
{
    segmentSequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void Heap::EndSegmentChange()
{
    segmentSequence.fetch_add(1, std::memory_order_release);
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
    LightMutexLock lock(&mutex);
    int count = segmentCount < maxCount ? segmentCount : maxCount;
    std::memcpy(out, segments, sizeof(Segment) * (count > 0 ? count : 0));
    return count;
}

int Heap::SegmentCount()
{
    LightMutexLock lock(&mutex);
    return segmentCount;
}

// ---- Statistics --------------------------------------------------------------

Heap::Stats Heap::GetStats()
{
    HeapCache::FlushAll(*this);
    LightMutexLock lock(&mutex);
    return stats;
}

void Heap::ResetStats()
{
    HeapCache::FlushAll(*this);
    LightMutexLock lock(&mutex);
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

uint64_t Heap::ReleaseFreePages(uint64_t minimumBytes)
{
    HeapCache::FlushAll(*this);
    LightMutexLock lock(&mutex);
    const uintptr_t page = uintptr_t(GetPageSize());
    uint64_t released = 0;
    for (int i = 0; i < segmentCount; i++) {
        for (Block* block = reinterpret_cast<Block*>(segments[i].start); block; block = NextBlock(block)) {
            if (IsUsed(block))
                continue;
            // The list links at the payload's start stay where they are.
            const uintptr_t begin = (Address(PayloadOf(block)) + sizeof(FreeLinks) + page - 1) & ~(page - 1);
            const uintptr_t end = (Address(PayloadOf(block)) + PayloadSize(block)) & ~(page - 1);
            if (end <= begin || end - begin < minimumBytes)
                continue;
            DiscardPages(reinterpret_cast<void*>(begin), end - begin);
            released += end - begin;
        }
    }
    return released;
}

int Heap::CollectSegmentBlocks(int segment, BlockRecord* out, int maxCount)
{
    HeapCache::FlushAll(*this);
    LightMutexLock lock(&mutex);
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

// The heap's diagnostics: statistics printing (Heap::PrintStats), the block
// listing (Heap::PrintAllBlocks, Heap::PrintSegmentBlocks) and validation
// (Heap::Validate). They sit above the heap because they log, and the log
// allocates from the heap; the heap itself logs nothing.
// Each first brings the threads' cached blocks home, so that the figures and
// listings are those of the blocks in use. Nothing is logged while the heap
// mutex is held: the figures and blocks are copied under it and logged after. A thread that logs takes the log mutex
// and then the heap mutex (the log allocates), so logging under the heap
// mutex would take the two in the opposite order and could deadlock.
#include "Core/Memory/Heap.h"

#include "Core/Diag/Log.h"
#include "Core/Memory/HeapBlock.h"
#include "Core/Memory/HeapCache.h"
#include "Core/Text/FormatThousands.h"

#include <cstdlib>

using namespace HeapBlock;

// ---- Statistics --------------------------------------------------------------

namespace {

struct ChainFigures {
    uint64_t maxAllocSize;
    uint64_t maxFreeSize;
    uint64_t fragFreeSize; // free bytes of free blocks that do not end their segment
};

void AddChainFigures(Block* first, ChainFigures& figures)
{
    for (Block* block = first; block;) {
        Block* next = NextBlock(block);
        uint64_t payload = PayloadSize(block);
        if (IsUsed(block)) {
            if (payload > figures.maxAllocSize)
                figures.maxAllocSize = payload;
        } else {
            if (payload > figures.maxFreeSize)
                figures.maxFreeSize = payload;
            if (next)
                figures.fragFreeSize += payload;
        }
        block = next;
    }
}

} // namespace

void Heap::PrintStats()
{
    Stats s;
    ChainFigures figures{};
    uint64_t largestFreeChain = 0;
    uint64_t numSegments;
    HeapCache::FlushAll(*this);
    {
        LightMutexLock lock(&mutex);
        s = stats;
        for (const ClassList& list : lists) {
            if (list.count > largestFreeChain)
                largestFreeChain = list.count;
        }
        for (int i = 0; i < segmentCount; i++)
            AddChainFigures(reinterpret_cast<Block*>(segments[i].start), figures);
        numSegments = uint64_t(segmentCount);
    }
    // Each line is a label padded with dots to 16 characters, then the number.
    struct Line {
        const char* label;
        uint64_t value;
    };
    const Line lines[] = {
        {"allocBlocks ....", s.allocBlocks},
        {"allocSize ......", s.allocSize},
        {"peakAllocSize ..", s.peakAllocSize},
        {"peakBlockSize ..", s.peakBlockSize},
        {"freeBlocks .....", s.freeBlocks},
        {"freeSize .......", s.freeSize},
        {"totalSize ......", s.totalSize},
        {"bookKeeping ....", s.totalSize - s.freeSize - s.allocSize},
        {"maxAllocSize ...", figures.maxAllocSize},
        {"maxFreeSize ....", figures.maxFreeSize},
        {"numSegments ....", numSegments},
        {"largestFreeChain", largestFreeChain},
        {"allocCalls .....", s.allocCalls},
        {"preallocCalls ..", s.preallocCalls},
        {"reallocCalls ...", s.reallocCalls},
        {"freeCalls ......", s.freeCalls},
        {"reallocSucc ....", s.reallocSucc},
        {"slowBucket .....", s.slowBucket},
        {"fragFreeSize ...", figures.fragFreeSize},
    };
    char number[kFormatThousandsSize];
    for (const Line& line : lines)
        Log::Printf("%s %s", line.label, FormatThousands(number, line.value));
    for (size_t i = 0;; i++) {
        Segment segment;
        {
            LightMutexLock lock(&mutex);
            if (i >= size_t(segmentCount))
                break;
            segment = segments[i];
        }
        Log::Printf("seg %zu %p ... %p (%s bytes)", i, static_cast<void*>(segment.start),
                    static_cast<void*>(segment.start + segment.size), FormatThousands(number, segment.size));
    }
}

// ---- Validation --------------------------------------------------------------

namespace {

struct Totals {
    uint64_t count;
    uint64_t bytes;
};

// Walks a class list in one direction; false when a block does not belong
// there or the walk does not end after `count` blocks.
bool WalkClassList(Block* from, bool forwards, int sizeClass, uint64_t count, Totals* totals)
{
    uint64_t seen = 0;
    for (Block* block = from; block; block = forwards ? LinksOf(block)->next : LinksOf(block)->prev) {
        uint64_t payload = PayloadSize(block);
        if (++seen > count || IsUsed(block) || payload < kMinFiledPayload || Heap::SizeClassOf(payload) != sizeClass)
            return false;
        if (totals) {
            totals->count++;
            totals->bytes += payload;
        }
    }
    return seen == count;
}

// Walks a segment's chain: back links, no two free blocks side by side, the
// last block ending 8 bytes before the segment's end.
bool WalkSegment(unsigned char* start, uint64_t size, Totals* used)
{
    uintptr_t endMarker = Address(start) + size - kEndMarkerSize;
    Block* block = reinterpret_cast<Block*>(start);
    Block* prev = nullptr;
    for (;;) {
        if (block->prev != prev || (prev && !IsUsed(prev) && !IsUsed(block)))
            return false;
        uint64_t payload = PayloadSize(block);
        if (payload > endMarker - Address(PayloadOf(block)))
            return false;
        if (IsUsed(block)) {
            used->count++;
            used->bytes += payload;
        }
        uintptr_t nextAddress = Address(PayloadOf(block)) + payload;
        if (nextAddress == endMarker)
            return reinterpret_cast<Block*>(nextAddress)->sizeWord == kEndMarker;
        if (endMarker - nextAddress < kHeaderSize)
            return false;
        prev = block;
        block = reinterpret_cast<Block*>(nextAddress);
    }
}

} // namespace

bool Heap::Validate()
{
    HeapCache::FlushAll(*this);
    LightMutexLock lock(&mutex);
    Totals filed{};
    for (int c = 0; c < kClassCount; c++) {
        const ClassList& list = lists[c];
        bool bit = (bitmap[c >> 6] >> (c & 63)) & 1;
        if (bit != (list.count != 0))
            return false;
        if (!WalkClassList(list.head, true, c, list.count, &filed) ||
            !WalkClassList(list.tail, false, c, list.count, nullptr))
            return false;
    }
    Totals used{};
    uint64_t total = 0;
    for (int i = 0; i < segmentCount; i++) {
        if (i > 0 && Address(segments[i - 1].start) + segments[i - 1].size > Address(segments[i].start))
            return false;
        if (!WalkSegment(segments[i].start, segments[i].size, &used))
            return false;
        total += segments[i].size;
    }
    return filed.count == stats.freeBlocks && filed.bytes == stats.freeSize && used.count == stats.allocBlocks &&
           used.bytes == stats.allocSize && total == stats.totalSize;
}

// ---- Block listing -----------------------------------------------------------

namespace {

// The blocks of one segment, copied under the heap mutex. The copy lives in
// C runtime memory so that taking it does not change the heap it lists.
struct SegmentBlocks {
    Heap::BlockRecord* records = nullptr;
    int count = 0;

    SegmentBlocks() = default;
    SegmentBlocks(const SegmentBlocks&) = delete;
    SegmentBlocks& operator=(const SegmentBlocks&) = delete;
    ~SegmentBlocks() { std::free(records); }
};

// False when the segment does not exist (every segment holds a block) or no
// memory for the copy can be had. Other threads may add blocks between the
// count and the copy: a copy that fills its room is taken again, larger.
bool CopySegmentBlocks(Heap& heap, int segment, SegmentBlocks& copy)
{
    int room = heap.CountSegmentBlocks(segment);
    if (room <= 0)
        return false;
    for (;;) {
        room += room / 4 + 16;
        std::free(copy.records);
        copy.records = static_cast<Heap::BlockRecord*>(std::malloc(sizeof(Heap::BlockRecord) * size_t(room)));
        if (!copy.records)
            return false;
        copy.count = heap.CollectSegmentBlocks(segment, copy.records, room);
        if (copy.count < room)
            return copy.count > 0;
    }
}

void LogBlocks(const SegmentBlocks& copy)
{
    for (int i = 0; i < copy.count; i++) {
        const Heap::BlockRecord& block = copy.records[i];
        Log::Printf("block used:%s ptr:%p size:%zu", block.used ? "yes" : "no ", block.address, block.size);
    }
}

} // namespace

void Heap::PrintAllBlocks()
{
    int count = SegmentCount();
    for (int i = 0; i < count; i++) {
        SegmentBlocks copy;
        if (!CopySegmentBlocks(*this, i, copy))
            return;
        Log::Printf("heap segment %d/%d", i + 1, count);
        LogBlocks(copy);
    }
}

void Heap::PrintSegmentBlocks(int segment)
{
    SegmentBlocks copy;
    if (CopySegmentBlocks(*this, segment, copy))
        LogBlocks(copy);
}

// The per-thread block cache: bins of singly linked blocks (the link in the
// first payload word) per heap the thread uses, the list of every thread's
// cache, and the thread-exit hand-back.
#include "Core/Memory/HeapCache.h"

#include "Core/Base/FatalError.h"
#include "Core/Memory/HeapBlock.h"
#include "Core/Memory/ThreadCacheList.h"

#include <atomic>
#include <cstddef>

namespace {

constexpr int kExactBins = int(HeapCache::kMaxExactPayload / 8);
// Eight bins per power of two above the exact bins.
constexpr int kStepsPerDoubling = 8;
constexpr int kBinCount = kExactBins + kStepsPerDoubling * (__builtin_ctzll(HeapCache::kMaxPayload) -
                                                            __builtin_ctzll(HeapCache::kMaxExactPayload));
// At most this many blocks come with a refill, beside the one asked for.
constexpr uint32_t kMaxRefill = 7;
// Blocks of a bin that Withdraw looks at.
constexpr int kWithdrawLooks = 16;
// Misses in a row (no free of the bin between them) before a miss refills:
// a thread that allocates a few blocks of a size gets exactly those.
constexpr uint32_t kMissesBeforeRefill = 4;
// Heaps a thread keeps blocks of at once; a further heap evicts the oldest.
constexpr int kSlotCount = 4;
constexpr uint64_t kMarkKey = 0x5A17C0DEC0FFEE00ull;

struct CachedBlock {
    CachedBlock* next;
};

// Blocks of one bin; list 0 holds 16-byte aligned payloads, list 1 the
// others, so that a request for 16-byte alignment finds one at once.
struct Bin {
    CachedBlock* lists[2];
    uint32_t count;
    uint32_t misses; // takes that found the bin empty since its last free
};

struct Slot {
    Heap* heap; // null: the slot is unused
    HeapCache::GiveBackFn giveBack;
    HeapCache::Tally tally;
    uint32_t blocks;
    Bin bins[kBinCount];
};

struct ThreadCache {
    ThreadCacheHeader header;
    // Below the owner's between OwnerEnter and OwnerLeave, a visitor's
    // while it holds header.lock.
    int nextEvicted;
    Slot slots[kSlotCount];
};

void ReturnThreadCache(ThreadCacheHeader* header);

constinit thread_local ThreadCache t_cache{};
constinit ThreadCacheList s_caches(&ReturnThreadCache);

// The smallest payload of a bin's blocks.
constexpr uint64_t BinPayload(int bin)
{
    if (bin < kExactBins)
        return uint64_t(bin + 1) * 8;
    int doubling = (bin - kExactBins) / kStepsPerDoubling;
    int step = (bin - kExactBins) % kStepsPerDoubling + 1;
    uint64_t base = HeapCache::kMaxExactPayload << doubling;
    return base + uint64_t(step) * (base / kStepsPerDoubling);
}

// The smallest bin whose blocks all hold `size` bytes (a multiple of 8 from
// 8 to kMaxPayload).
constexpr int BinOfRequest(uint64_t size)
{
    if (size <= HeapCache::kMaxExactPayload)
        return int(size / 8) - 1;
    int high = 63 - __builtin_clzll(size - 1);
    uint64_t base = 1ull << high;
    uint64_t step = base / kStepsPerDoubling;
    int doubling = high - __builtin_ctzll(HeapCache::kMaxExactPayload);
    return kExactBins + doubling * kStepsPerDoubling + int((size - base + step - 1) / step) - 1;
}

// The largest bin whose size a block of `payload` bytes (at most
// kMaxPayload) holds.
constexpr int BinOfPayload(uint64_t payload)
{
    if (payload <= HeapCache::kMaxExactPayload)
        return int(payload / 8) - 1;
    int bin = BinOfRequest(payload);
    return BinPayload(bin) > payload ? bin - 1 : bin;
}

static_assert(BinPayload(kBinCount - 1) == HeapCache::kMaxPayload, "the last bin holds the largest cached size");
static_assert(BinOfRequest(704) == BinOfPayload(704) && BinPayload(BinOfRequest(705)) == 768, "eight bins per doubling");

// The most blocks a thread keeps in each bin: a byte budget of payload, 16
// to 64 blocks in the exact bins and 2 to 64 above. A table, so the free path
// does not divide.
struct BinCaps {
    uint32_t cap[kBinCount];
    uint32_t refill[kBinCount]; // a quarter of the cap, at most kMaxRefill
    constexpr BinCaps() : cap{}, refill{}
    {
        for (int bin = 0; bin < kBinCount; bin++) {
            bool exact = bin < kExactBins;
            uint64_t count = (exact ? HeapCache::kBinBytes : HeapCache::kMediumBinBytes) / BinPayload(bin);
            uint64_t least = exact ? 16 : 2;
            cap[bin] = uint32_t(count < least ? least : count > 64 ? 64 : count);
            refill[bin] = cap[bin] / 4 < kMaxRefill ? cap[bin] / 4 : kMaxRefill;
        }
    }
};
constexpr BinCaps kBinCaps;


// Blocks of the coarse bins are always marked, so that a resize learns
// cheaply that the block behind is not cached; small blocks only in debug
// and sanitizer builds (the store costs the small free path a tenth of its
// time). The mark word may be read by another thread (MayHold) while the
// block is cached or in use, so it is written as an atomic.
bool Marked(uint64_t payloadSize)
{
    return payloadSize > HeapCache::kMaxExactPayload || (kAssertEnabled && payloadSize >= 16);
}

void Mark(CachedBlock* block, uint64_t payloadSize)
{
    if (Marked(payloadSize))
        std::atomic_ref(reinterpret_cast<uint64_t*>(block)[1])
            .store(reinterpret_cast<uintptr_t>(block) ^ kMarkKey, std::memory_order_relaxed);
}

void Unmark(CachedBlock* block, uint64_t payloadSize)
{
    if (Marked(payloadSize))
        std::atomic_ref(reinterpret_cast<uint64_t*>(block)[1]).store(0, std::memory_order_relaxed);
}

Slot* FindSlot(ThreadCache& cache, const Heap* heap)
{
    for (Slot& slot : cache.slots) {
        if (slot.heap == heap)
            return &slot;
    }
    return nullptr;
}

// Unlinks up to `count` blocks of a bin, from list 1 first, onto `out`.
void DetachFromBin(Bin& bin, uint64_t payloadSize, uint32_t count, CachedBlock*& out)
{
    for (int which : {1, 0}) {
        CachedBlock*& list = bin.lists[which];
        while (count > 0 && list) {
            CachedBlock* block = list;
            list = block->next;
            Unmark(block, payloadSize);
            block->next = out;
            out = block;
            bin.count--;
            count--;
        }
    }
}

// Every block of the slot and its tally go back to its heap; the slot is
// left empty and unused. Called with the cache's lock held.
void ReturnSlot(Slot& slot)
{
    CachedBlock* blocks = nullptr;
    for (int i = 0; i < kBinCount; i++)
        DetachFromBin(slot.bins[i], BinPayload(i), slot.bins[i].count, blocks);
    slot.giveBack(*slot.heap, blocks, slot.tally);
    slot = Slot{};
}

// The slot of the heap, taking an unused one or evicting the oldest.
Slot& BindSlot(ThreadCache& cache, Heap& heap, HeapCache::GiveBackFn giveBack)
{
    Slot* slot = FindSlot(cache, nullptr);
    if (!slot) {
        slot = &cache.slots[cache.nextEvicted];
        cache.nextEvicted = (cache.nextEvicted + 1) % kSlotCount;
        ReturnSlot(*slot);
    }
    slot->heap = &heap;
    slot->giveBack = giveBack;
    return *slot;
}

// Thread exit: every block goes back to its heap.
void ReturnThreadCache(ThreadCacheHeader* header)
{
    for (Slot& slot : CacheOfHeader<ThreadCache>(header).slots) {
        if (slot.heap)
            ReturnSlot(slot);
    }
}

CachedBlock* Pop(CachedBlock*& list)
{
    CachedBlock* block = list;
    if (block)
        list = block->next;
    return block;
}

// The cache of the calling thread, registered on its first use; null once
// the thread is ending.
[[gnu::always_inline]] inline ThreadCache* EnterOwnCache()
{
    ThreadCache& cache = t_cache;
    if (!cache.header.registered && !cache.header.dead)
        s_caches.Register(&cache.header);
    OwnerEnter(cache.header);
    if (cache.header.dead) {
        OwnerLeave(cache.header);
        return nullptr;
    }
    return &cache;
}

// The calling thread's slot for the heap, bound on its first use, with the
// cache entered (the caller leaves it); null once the thread is ending.
[[gnu::always_inline]] inline Slot* EnterOwnSlot(Heap& heap, HeapCache::GiveBackFn giveBack, ThreadCache*& cache)
{
    cache = EnterOwnCache();
    if (!cache)
        return nullptr;
    Slot* slot = FindSlot(*cache, &heap);
    return slot ? slot : &BindSlot(*cache, heap, giveBack);
}

// Links a block into its bin by the alignment of its payload.
void PushToBin(Slot& slot, Bin& bin, void* payload, uint64_t payloadSize)
{
    auto* block = static_cast<CachedBlock*>(payload);
    Mark(block, payloadSize);
    CachedBlock*& list = bin.lists[(reinterpret_cast<uintptr_t>(payload) & 15) != 0];
    block->next = list;
    list = block;
    bin.count++;
    slot.blocks++;
}

} // namespace

uint64_t HeapCache::CoarseBinSize(uint64_t size)
{
    return BinPayload(BinOfRequest(size));
}

// A block may have grown by 8 bytes while cached (an alignment gap or a
// joined end marker went to it, as to any used block). In an exact bin it no
// longer has the size asked for and goes back to the heap instead of being
// handed out; a coarse bin's blocks only need to hold the bin's size.
void* HeapCache::Take(Heap& heap, uint64_t size, uint64_t alignment, uint32_t& refill)
{
    ThreadCache& cache = t_cache;
    OwnerEnter(cache.header);
    Slot* slot = FindSlot(cache, &heap);
    int index = BinOfRequest(size);
    CachedBlock* block = nullptr;
    CachedBlock* grown = nullptr;
    while (slot) {
        Bin& bin = slot->bins[index];
        block = Pop(bin.lists[0]);
        if (!block && alignment == 8)
            block = Pop(bin.lists[1]);
        if (!block) {
            if (++bin.misses >= kMissesBeforeRefill)
                refill = kBinCaps.refill[index];
            break;
        }
        bin.count--;
        slot->blocks--;
        Unmark(block, size);
        if (index >= kExactBins || HeapBlock::LoadPayloadSize(HeapBlock::HeaderOf(block)) == size) {
            slot->tally.allocCalls++;
            if (size > slot->tally.peakBlockSize)
                slot->tally.peakBlockSize = size;
            break;
        }
        block->next = grown;
        grown = block;
        block = nullptr;
    }
    HeapCache::GiveBackFn giveBack = slot ? slot->giveBack : nullptr;
    OwnerLeave(cache.header);
    if (grown)
        giveBack(heap, grown, HeapCache::Tally{});
    return block;
}

void HeapCache::Fill(Heap& heap, GiveBackFn giveBack, void* blocks, uint64_t size)
{
    auto* rest = static_cast<CachedBlock*>(blocks);
    ThreadCache* cache;
    if (Slot* slot = EnterOwnSlot(heap, giveBack, cache)) {
        int index = BinOfRequest(size);
        Bin& bin = slot->bins[index];
        while (rest && bin.count < kBinCaps.cap[index]) {
            CachedBlock* block = rest;
            rest = block->next;
            PushToBin(*slot, bin, block, size);
        }
        OwnerLeave(cache->header);
    }
    if (rest)
        giveBack(heap, rest, HeapCache::Tally{});
}

bool HeapCache::NoteFailedResize(Heap& heap, GiveBackFn giveBack)
{
    ThreadCache* cache;
    Slot* slot = EnterOwnSlot(heap, giveBack, cache);
    if (!slot)
        return false;
    slot->tally.reallocCalls++;
    slot->tally.preallocCalls++;
    OwnerLeave(cache->header);
    return true;
}

bool HeapCache::Put(Heap& heap, GiveBackFn giveBack, void* payload, uint64_t payloadSize)
{
    ThreadCache* cache;
    Slot* slot = EnterOwnSlot(heap, giveBack, cache);
    if (!slot)
        return false;
    int index = BinOfPayload(payloadSize);
    Bin& bin = slot->bins[index];
    CachedBlock* spill = nullptr;
    if (bin.count >= kBinCaps.cap[index]) {
        uint32_t half = bin.count / 2;
        DetachFromBin(bin, BinPayload(index), half, spill);
        slot->blocks -= half;
    }
    PushToBin(*slot, bin, payload, payloadSize);
    bin.misses = 0;
    slot->tally.freeCalls++;
    OwnerLeave(cache->header);
    // Outside the cache, so that a visitor waits for the owner only briefly.
    if (spill)
        giveBack(heap, spill, HeapCache::Tally{});
    return true;
}

// Only the most recently cached blocks of the bin are looked at: a block
// that a resize finds right behind its own was mostly freed just before, and
// a longer walk through cold blocks costs more than the merge saves.
bool HeapCache::Withdraw(Heap& heap, void* payload, uint64_t payloadSize)
{
    if (payloadSize > kMaxPayload)
        return false;
    ThreadCache& cache = t_cache;
    OwnerEnter(cache.header);
    Slot* slot = FindSlot(cache, &heap);
    bool found = false;
    if (slot) {
        Bin& bin = slot->bins[BinOfPayload(payloadSize)];
        CachedBlock** link = &bin.lists[(reinterpret_cast<uintptr_t>(payload) & 15) != 0];
        for (int looked = 0; *link && looked < kWithdrawLooks; link = &(*link)->next, looked++) {
            if (*link == payload) {
                *link = (*link)->next;
                found = true;
                break;
            }
        }
        if (found) {
            Unmark(static_cast<CachedBlock*>(payload), payloadSize);
            bin.count--;
            slot->blocks--;
        }
    }
    OwnerLeave(cache.header);
    return found;
}

void HeapCache::FlushAll(Heap& heap)
{
    s_caches.ForEach([&heap](ThreadCacheHeader* header) {
        if (Slot* slot = FindSlot(CacheOfHeader<ThreadCache>(header), &heap))
            ReturnSlot(*slot);
    });
}

void HeapCache::Forget(Heap& heap)
{
    s_caches.ForEach([&heap](ThreadCacheHeader* header) {
        if (Slot* slot = FindSlot(CacheOfHeader<ThreadCache>(header), &heap))
            *slot = Slot{};
    });
}

bool HeapCache::IsMarked(const void* payload, uint64_t payloadSize)
{
    if (!Marked(payloadSize))
        return false;
    uint64_t& word = const_cast<uint64_t*>(static_cast<const uint64_t*>(payload))[1];
    return std::atomic_ref(word).load(std::memory_order_relaxed) == (reinterpret_cast<uintptr_t>(payload) ^ kMarkKey);
}

bool HeapCache::MayHold(const void* payload, uint64_t payloadSize)
{
    return payloadSize <= kMaxPayload && (payloadSize <= kMaxExactPayload || IsMarked(payload, payloadSize));
}

// The per-thread block cache: bins of singly linked blocks (the link in the
// first payload word) per heap the thread uses, the list of every thread's
// cache, and the thread-exit hand-back.
#include "Core/Memory/HeapCache.h"

#include "Core/Base/FatalError.h"
#include "Core/Memory/HeapBlock.h"
#include "Core/Memory/ThreadCacheList.h"

#include <cstddef>

namespace {

constexpr int kBinCount = int(HeapCache::kMaxPayload / 8);
// Heaps a thread keeps blocks of at once; a further heap evicts the oldest.
constexpr int kSlotCount = 4;
constexpr uint64_t kMarkKey = 0x5A17C0DEC0FFEE00ull;

struct CachedBlock {
    CachedBlock* next;
};

// Blocks of one payload size; list 0 holds 16-byte aligned payloads, list 1
// the others, so that a request for 16-byte alignment finds one at once.
struct Bin {
    CachedBlock* lists[2];
    uint32_t count;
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

constexpr uint64_t BinPayload(int bin)
{
    return uint64_t(bin + 1) * 8;
}

// The most blocks a thread keeps of each size: kBinBytes of payload, at
// least 16 and at most 64 blocks. A table, so the free path does not divide.
struct BinCaps {
    uint32_t cap[kBinCount];
    constexpr BinCaps() : cap{}
    {
        for (int bin = 0; bin < kBinCount; bin++) {
            uint64_t count = HeapCache::kBinBytes / BinPayload(bin);
            cap[bin] = uint32_t(count < 16 ? 16 : count > 64 ? 64 : count);
        }
    }
};
constexpr BinCaps kBinCaps;

void Mark(CachedBlock* block, uint64_t payloadSize)
{
    if (kAssertEnabled && payloadSize >= 16)
        reinterpret_cast<uint64_t*>(block)[1] = reinterpret_cast<uintptr_t>(block) ^ kMarkKey;
}

void Unmark(CachedBlock* block, uint64_t payloadSize)
{
    if (kAssertEnabled && payloadSize >= 16)
        reinterpret_cast<uint64_t*>(block)[1] = 0;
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

} // namespace

// A block may have grown by 8 bytes while cached (an alignment gap or a
// joined end marker went to it, as to any used block); it no longer matches
// its bin and goes back to the heap instead of being handed out.
void* HeapCache::Take(Heap& heap, uint64_t size, uint64_t alignment)
{
    ThreadCache& cache = t_cache;
    OwnerEnter(cache.header);
    Slot* slot = FindSlot(cache, &heap);
    CachedBlock* block = nullptr;
    CachedBlock* grown = nullptr;
    while (slot && slot->blocks > 0) {
        Bin& bin = slot->bins[size / 8 - 1];
        block = Pop(bin.lists[0]);
        if (!block && alignment == 8)
            block = Pop(bin.lists[1]);
        if (!block)
            break;
        bin.count--;
        slot->blocks--;
        Unmark(block, size);
        if (HeapBlock::LoadPayloadSize(HeapBlock::HeaderOf(block)) == size) {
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

bool HeapCache::Put(Heap& heap, GiveBackFn giveBack, void* payload, uint64_t payloadSize)
{
    ThreadCache& cache = t_cache;
    if (!cache.header.registered && !cache.header.dead)
        s_caches.Register(&cache.header);
    OwnerEnter(cache.header);
    if (cache.header.dead) {
        OwnerLeave(cache.header);
        return false;
    }
    Slot* slot = FindSlot(cache, &heap);
    if (!slot)
        slot = &BindSlot(cache, heap, giveBack);
    int index = int(payloadSize / 8) - 1;
    Bin& bin = slot->bins[index];
    CachedBlock* spill = nullptr;
    if (bin.count >= kBinCaps.cap[index]) {
        uint32_t half = bin.count / 2;
        DetachFromBin(bin, payloadSize, half, spill);
        slot->blocks -= half;
    }
    auto* block = static_cast<CachedBlock*>(payload);
    Mark(block, payloadSize);
    CachedBlock*& list = bin.lists[(reinterpret_cast<uintptr_t>(payload) & 15) != 0];
    block->next = list;
    list = block;
    bin.count++;
    slot->blocks++;
    slot->tally.freeCalls++;
    OwnerLeave(cache.header);
    // Outside the cache, so that a visitor waits for the owner only briefly.
    if (spill)
        giveBack(heap, spill, HeapCache::Tally{});
    return true;
}

bool HeapCache::Withdraw(Heap& heap, void* payload, uint64_t payloadSize)
{
    if (payloadSize > kMaxPayload)
        return false;
    ThreadCache& cache = t_cache;
    OwnerEnter(cache.header);
    Slot* slot = FindSlot(cache, &heap);
    bool found = false;
    if (slot) {
        Bin& bin = slot->bins[payloadSize / 8 - 1];
        for (int32_t i = 0; i < 2 && !found; ++i) {
            for (CachedBlock** link = &bin.lists[i]; *link; link = &(*link)->next) {
                if (*link == payload) {
                    *link = (*link)->next;
                    found = true;
                    break;
                }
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
    return kAssertEnabled && payloadSize >= 16 &&
           static_cast<const uint64_t*>(payload)[1] == (reinterpret_cast<uintptr_t>(payload) ^ kMarkKey);
}

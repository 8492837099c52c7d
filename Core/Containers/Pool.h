// Named fixed-size object pools. The many small objects of the system (delegate
// closures, jobs, streams, syntax-tree nodes, ...) come from pools: a pool hands
// out items of one size from large blocks taken with Memory::AllocAligned.
//
// Every block of every pool sits in one address-ordered set (PoolBlockSet), so
// any pooled item can be freed by its address alone (Pool::FreeAny); pooled
// RefCounted classes name PoolDeallocate as their deallocation routine. All
// pools are linked in one global list that prints their statistics.
//
// Locks: each pool has its own spin lock; the block set has one reader/writer
// lock shared by all pools (lookups read, adding and removing blocks write);
// the pool list has a mutex. Order: the pool's lock, then the block set's.
// In front of both, each thread keeps a few freed items per pool and the
// blocks it freed into last: most allocations and frees take neither lock.
// Cached items count as live until they return; the counts, footprints and
// statistics bring every thread's items home first, so their figures are
// those of a pool without the cache (free order and spare timing differ).
// A pool keeps at most one empty block (the spare); blocks with live items are
// never returned to the heap.
//
// Pools may be constructed by static initialisers in any order: the first one
// creates the list mutex, the block-set lock and the block set. Core start-up
// calls Pool::InitGlobals, Core shutdown Pool::DestroyAll.
//
// To pool a RefCounted class, put DECLARE_POOLED_CLASS(Class) in its body and
// DEFINE_POOLED_CLASS(Class, "Name", itemsPerBlock) in one .cpp file.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/SpinLock.h"

#include <cstddef>
#include <cstdint>

class Pool;

// The links a free item keeps in its first 16 bytes (hence the 16-byte minimum).
struct PoolItemLinks {
    PoolItemLinks* prev;
    PoolItemLinks* next;
};

// Head and tail of an intrusive doubly linked list.
template<class Node>
struct PoolList {
    Node* head;
    Node* tail;
};

// The 72-byte header at the start of every block; items follow at
// header + 72 + the pool's first-item offset, one per stride.
struct PoolBlock {
    uint64_t bumpIndex;   // items below it have been handed out at least once
    uint64_t liveCount;
    PoolBlock* freePrev;  // links in the pool's list of blocks with free items
    PoolBlock* freeNext;
    PoolList<PoolItemLinks> freeItems;
    PoolBlock* allPrev;   // links in the pool's list of all blocks
    PoolBlock* allNext;
    Pool* owner;
};
static_assert(sizeof(PoolBlock) == 72, "the block header is 72 bytes");

// Node of the block set's red-black tree; nodes live in one dense array and
// refer to each other by index.
struct PoolBlockSetNode {
    uint64_t parent;  // bit 63: red; kNoParent for the root
    int64_t left;     // -1: none
    int64_t right;
    uintptr_t block;
};

// Every block of every pool, ordered by address. Not synchronised itself:
// Pool guards the one process-wide instance with a ReadWriteMutex.
class PoolBlockSet {
public:
    static constexpr uint64_t kRed = uint64_t(1) << 63;
    static constexpr uint64_t kNoParent = 0x7FFFFFFFFFFFFFFF;
    static constexpr uint64_t kNoParentBit = uint64_t(1) << 62;

    // A block already present is not added twice.
    void Insert(uintptr_t block);
    // Returns false when the block is not in the set.
    bool Remove(uintptr_t block);
    // The block with the greatest address not above `address`, or 0 when
    // every block lies above it.
    uintptr_t FindBlock(uintptr_t address) const;
    // Checks the order, the parent links and the red-black rules.
    bool Validate() const;

    int32_t Count() const { return nodes.Count(); }
    int32_t Capacity() const { return nodes.Capacity(); }

private:
    int64_t Parent(int64_t node) const;
    void SetParent(int64_t node, int64_t parent);
    bool IsRed(int64_t node) const;
    void SetRed(int64_t node, bool red);
    void ReplaceChild(int64_t parent, int64_t oldChild, int64_t newChild);
    void RotateLeft(int64_t node);
    void RotateRight(int64_t node);
    void InsertFixup(int64_t node);
    void RemoveFixup(int64_t node, int64_t parent);
    int64_t Find(uintptr_t block) const;
    void Unlink(int64_t node);
    void CompactSlot(int64_t slot);
    int32_t ValidateSubtree(int64_t node, int64_t parent, uintptr_t low, uintptr_t high, bool* ok) const;

    Array<PoolBlockSetNode> nodes;
    int64_t root = -1;
};

// One pool's line of the statistics.
struct PoolFootprint {
    const Pool* pool;
    const char* name;
    uint64_t footprint;
};

class Pool {
public:
    enum { FlagOwnedByList = 1 };
    static constexpr uint32_t kBlockHeaderSize = sizeof(PoolBlock);

    Pool(const char* name, size_t itemSize, int32_t itemsPerBlock, size_t alignment, uint32_t flags);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Never null: a block the heap refuses is fatal. The bytes are not cleared.
    void* Alloc();
    // Both free an item by its address alone; the pool argument of Free is not
    // used. A null item does nothing.
    static void Free(Pool* pool, void* item);
    static void FreeAny(void* item);
    void FreeAllBlocks();

    static void InitGlobals();
    static void DestroyAll();
    // Logs each pool's footprint (when perPool is set), the total and the
    // block set's size (Core/Diag/PoolReport.cpp).
    static void PrintStats(bool perPool);
    // What PrintStats logs: every pool's footprint in list order, copied
    // under the pool-list mutex, and the block set's node count and capacity
    // under its read lock. Nothing is logged while a lock is held.
    static void CollectStats(Array<PoolFootprint>& pools, uint64_t& setCount, uint64_t& setCapacity);

    // Inspection for statistics and tests.
    const char* GetName() const { return name; }
    uint64_t GetItemCount() const;
    int32_t CountBlocks() const;
    uint64_t GetFootprint() const;
    size_t GetItemSize() const { return itemSize; }
    size_t GetStride() const { return stride; }
    size_t GetAlignment() const { return alignment; }
    int32_t GetItemsPerBlock() const { return itemsPerBlock; }
    size_t GetFirstItemOffset() const { return firstItemOffset; }
    bool HasSpare() const;
    static int32_t BlockSetCount();
    static bool ValidateBlockSet();
    // The block an item lies in (null when no block is at or below it).
    static PoolBlock* FindBlock(const void* item);

private:
    void Init(const char* name, size_t itemSize, int32_t itemsPerBlock, size_t alignment, uint32_t flags);
    size_t BlockBytes() const { return stride * size_t(itemsPerBlock) + headerSize + firstItemOffset; }
    unsigned char* ItemAt(PoolBlock* block, uint64_t index) const;
    PoolBlock* AddBlock();
    void ReleaseBlock(PoolBlock* block);
    void FreeInBlock(PoolBlock* block, void* item);
    void LinkIntoList();
    void UnlinkFromList();
    void ReturnCachedItems(PoolItemLinks* items);
    friend struct PoolItemCache;  // the per-thread item caches (Pool.cpp)

    SpinLock lock;                    // guards everything below but the list links
    PoolList<PoolBlock> freeBlocks;   // blocks with free items
    PoolList<PoolBlock> allBlocks;
    PoolBlock* spare;
    uint64_t itemCount;
    size_t itemSize;
    size_t alignment;
    size_t stride;
    int32_t itemsPerBlock;
    size_t firstItemOffset;
    size_t headerSize;
    const char* name;
    Pool* prevPool;                   // the global list, under the list mutex
    Pool* nextPool;
    uint32_t flags;
};

// The deallocation routine of pooled RefCounted classes: Pool::FreeAny.
void PoolDeallocate(void* item);

// operator new of pooled classes: an object larger than its pool's items
// (a subclass without a pool of its own) is fatal.
void* PoolNew(Pool& pool, size_t size);

#define DECLARE_POOLED_CLASS(Class)                                                         \
public:                                                                                     \
    static Pool& GetPool();                                                                 \
    static void* operator new(size_t size) { return PoolNew(Class::GetPool(), size); }      \
    static void operator delete(void* item) { Pool::FreeAny(item); }                        \
    RefCounted::Deallocator GetDeallocator() const override { return &PoolDeallocate; }     \
                                                                                            \
private:

// The pool is made on first use, so objects may be created by static
// initialisers of any file.
#define DEFINE_POOLED_CLASS(Class, poolName, itemsPerBlock)                                 \
    Pool& Class::GetPool()                                                                  \
    {                                                                                       \
        static Pool pool(poolName, sizeof(Class), itemsPerBlock, alignof(Class) > 8 ? alignof(Class) : 8, 0); \
        return pool;                                                                        \
    }

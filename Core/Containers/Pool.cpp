#include "Core/Containers/Pool.h"

#include "Core/Base/FatalError.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Memory/Memory.h"
#include "Core/Memory/ThreadCacheList.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(CORE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

// The process-wide state shared by every pool. All of it is zero before any
// static initialiser runs, so the first pool constructed creates the rest.
static SpinLock s_globalsLock;                // guards the creation of the three below
static Mutex* s_listMutex;                    // guards the pool list
static ReadWriteMutex* s_blockSetLock;        // guards s_blockSet
static PoolBlockSet* s_blockSet;
static Pool* s_firstPool;
static Pool* s_lastPool;
// Blocks ever taken out of the block set; a thread's remembered block
// lookups hold while it has not moved (see PoolItemCache::FindBlock).
static std::atomic<uint64_t> s_blockRemovals;

struct PoolItemCacheSlot;

// The per-thread item caches, in front of the pools' locks (see the end of
// this file).
struct PoolItemCache {
    static void* Take(Pool* pool);
    static bool Put(Pool* pool, PoolBlock* block, void* item);
    static PoolBlock* FindBlock(const void* item);
    static void FlushAll(const Pool* pool);
    static void Forget(const Pool* pool);
    static void ReturnSlot(PoolItemCacheSlot& slot);
};

static void CreateGlobals()
{
    SpinLockGuard guard(&s_globalsLock);
    if (!s_listMutex) {
        Mutex* mutex = new Mutex;
        mutex->Init(true);
        s_listMutex = mutex;
    }
    if (!s_blockSetLock) {
        ReadWriteMutex* lock = new ReadWriteMutex;
        lock->Init();
        s_blockSetLock = lock;
    }
    if (!s_blockSet)
        s_blockSet = new PoolBlockSet;
}

// ---------------------------------------------------------------------------
// Intrusive lists: the pool's blocks with free items, all its blocks, and
// each block's free items.

template<class Node, Node* Node::*Prev, Node* Node::*Next>
static void ListAppend(PoolList<Node>& list, Node* node)
{
    node->*Prev = list.tail;
    node->*Next = nullptr;
    if (list.tail)
        list.tail->*Next = node;
    else
        list.head = node;
    list.tail = node;
}

template<class Node, Node* Node::*Prev, Node* Node::*Next>
static void ListUnlink(PoolList<Node>& list, Node* node)
{
    if (node->*Prev)
        (node->*Prev)->*Next = node->*Next;
    else
        list.head = node->*Next;
    if (node->*Next)
        (node->*Next)->*Prev = node->*Prev;
    else
        list.tail = node->*Prev;
    node->*Prev = nullptr;
    node->*Next = nullptr;
}

static constexpr auto AppendFreeBlock = ListAppend<PoolBlock, &PoolBlock::freePrev, &PoolBlock::freeNext>;
static constexpr auto UnlinkFreeBlock = ListUnlink<PoolBlock, &PoolBlock::freePrev, &PoolBlock::freeNext>;
static constexpr auto AppendBlock = ListAppend<PoolBlock, &PoolBlock::allPrev, &PoolBlock::allNext>;
static constexpr auto UnlinkBlock = ListUnlink<PoolBlock, &PoolBlock::allPrev, &PoolBlock::allNext>;
static constexpr auto AppendItem = ListAppend<PoolItemLinks, &PoolItemLinks::prev, &PoolItemLinks::next>;
static constexpr auto UnlinkItem = ListUnlink<PoolItemLinks, &PoolItemLinks::prev, &PoolItemLinks::next>;

template<class Node>
static Node* LowerAddressed(Node* a, Node* b)
{
    return reinterpret_cast<uintptr_t>(b) < reinterpret_cast<uintptr_t>(a) ? b : a;
}

// In sanitizer builds the bytes of a free item behind its links are poisoned,
// so that a use after free of a pooled object is reported.
static void PoisonFreeItem(void* item, size_t stride)
{
#if defined(CORE_SANITIZE)
    ASAN_POISON_MEMORY_REGION(static_cast<unsigned char*>(item) + sizeof(PoolItemLinks), stride - sizeof(PoolItemLinks));
#else
    (void)item;
    (void)stride;
#endif
}

static void UnpoisonMemory(void* memory, size_t bytes)
{
#if defined(CORE_SANITIZE)
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#else
    (void)memory;
    (void)bytes;
#endif
}

static size_t RoundUp(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// ---------------------------------------------------------------------------
// Pool

Pool::Pool(const char* name, size_t itemSize, int32_t itemsPerBlock, size_t alignment, uint32_t flags)
{
    Init(name, itemSize, itemsPerBlock, alignment, flags);
    CreateGlobals();
    LinkIntoList();
}

// Every pool leaves the global list when it dies, so that the statistics
// never walk a destroyed pool (pools on the stack included).
Pool::~Pool()
{
    FreeAllBlocks();
    UnlinkFromList();
}

void Pool::Init(const char* poolName, size_t size, int32_t perBlock, size_t align, uint32_t poolFlags)
{
    lock.Init();
    freeBlocks = {nullptr, nullptr};
    allBlocks = {nullptr, nullptr};
    spare = nullptr;
    itemCount = 0;
    itemSize = size < sizeof(PoolItemLinks) ? sizeof(PoolItemLinks) : size;
    // Memory::AllocAligned takes powers of two.
    alignment = 8;
    while (alignment < align)
        alignment *= 2;
    stride = RoundUp(itemSize, alignment);
    itemsPerBlock = perBlock < 1 ? 1 : perBlock;
    headerSize = kBlockHeaderSize;
    firstItemOffset = RoundUp(headerSize, alignment) - headerSize;
    name = poolName;
    prevPool = nullptr;
    nextPool = nullptr;
    flags = poolFlags;
}

void Pool::LinkIntoList()
{
    MutexLock guard(s_listMutex);
    prevPool = s_lastPool;
    nextPool = nullptr;
    if (s_lastPool)
        s_lastPool->nextPool = this;
    else
        s_firstPool = this;
    s_lastPool = this;
}

// Does nothing for a pool that is not linked. After Pool::DestroyAll the
// mutex is gone and only static destructors run, one thread at a time.
void Pool::UnlinkFromList()
{
    MutexLock guard(s_listMutex, s_listMutex == nullptr);
    if (!prevPool && !nextPool && s_firstPool != this)
        return;
    if (prevPool)
        prevPool->nextPool = nextPool;
    else
        s_firstPool = nextPool;
    if (nextPool)
        nextPool->prevPool = prevPool;
    else
        s_lastPool = prevPool;
    prevPool = nullptr;
    nextPool = nullptr;
}

unsigned char* Pool::ItemAt(PoolBlock* block, uint64_t index) const
{
    return reinterpret_cast<unsigned char*>(block) + headerSize + firstItemOffset + index * stride;
}

// A fresh block, on both lists and in the block set. Called under the pool's lock.
PoolBlock* Pool::AddBlock()
{
    void* memory = Memory::AllocAligned(BlockBytes(), alignment);
    if (!memory)
        FatalOutOfMemory();
    PoolBlock* block = static_cast<PoolBlock*>(memory);
    std::memset(block, 0, sizeof(PoolBlock));
    block->owner = this;
    AppendFreeBlock(freeBlocks, block);
    AppendBlock(allBlocks, block);
    for (int32_t i = 0; i < itemsPerBlock; i++) {
        unsigned char* item = ItemAt(block, uint64_t(i));
        std::memset(item, 0, sizeof(PoolItemLinks));
        PoisonFreeItem(item, stride);
    }
    if (!s_blockSet)
        CreateGlobals();
    WriteMutexLock guard(s_blockSetLock);
    s_blockSet->Insert(reinterpret_cast<uintptr_t>(block));
    return block;
}

// Takes the block out of the block set and gives it back to the heap; the
// caller has unlinked it from the pool's lists.
void Pool::ReleaseBlock(PoolBlock* block)
{
    {
        WriteMutexLock guard(s_blockSetLock);
        s_blockSet->Remove(reinterpret_cast<uintptr_t>(block));
        s_blockRemovals.fetch_add(1, std::memory_order_release);
    }
    UnpoisonMemory(block, BlockBytes());
    Memory::FreeAligned(block);
}

void* Pool::Alloc()
{
    if (void* item = PoolItemCache::Take(this))
        return item;
    SpinLockGuard guard(&lock);
    PoolBlock* block = freeBlocks.head ? LowerAddressed(freeBlocks.head, freeBlocks.tail) : AddBlock();
    unsigned char* item;
    if (block->bumpIndex < uint64_t(itemsPerBlock)) {
        item = ItemAt(block, block->bumpIndex);
        block->bumpIndex++;
    } else {
        PoolItemLinks* taken = LowerAddressed(block->freeItems.head, block->freeItems.tail);
        UnlinkItem(block->freeItems, taken);
        item = reinterpret_cast<unsigned char*>(taken);
    }
    UnpoisonMemory(item, stride);
    block->liveCount++;
    itemCount++;
    if (block->liveCount == uint64_t(itemsPerBlock))
        UnlinkFreeBlock(freeBlocks, block);
    if (block == spare)
        spare = nullptr;
    return item;
}

// Gives an item back to its block, under the pool's lock. The last live item
// of a block makes it the spare, and a previous spare goes back to the heap.
void Pool::FreeInBlock(PoolBlock* block, void* item)
{
    itemCount--;
    if (Memory::IsDebugFillEnabled())
        std::memset(item, 0, itemSize);
    if (block->liveCount == uint64_t(itemsPerBlock))
        AppendFreeBlock(freeBlocks, block);
    block->liveCount--;
    if (block->liveCount == 0) {
        if (spare) {
            UnlinkFreeBlock(freeBlocks, spare);
            UnlinkBlock(allBlocks, spare);
            ReleaseBlock(spare);
        }
        spare = block;
        block->bumpIndex = 0;
        block->freeItems = {nullptr, nullptr};
    } else {
        AppendItem(block->freeItems, static_cast<PoolItemLinks*>(item));
    }
    PoisonFreeItem(item, stride);
}

PoolBlock* Pool::FindBlock(const void* item)
{
    if (!s_blockSet)
        return nullptr;
    ReadMutexLock guard(s_blockSetLock);
    return reinterpret_cast<PoolBlock*>(s_blockSet->FindBlock(reinterpret_cast<uintptr_t>(item)));
}

void Pool::Free(Pool*, void* item)
{
    FreeAny(item);
}

// The block set's read lock is released before the pool's lock is taken
// (the pool's lock comes first in the lock order). The block cannot go away
// in between: it holds the live item being freed. Most items go to the
// calling thread's cache and meet neither lock.
void Pool::FreeAny(void* item)
{
    if (!item)
        return;
    PoolBlock* block = PoolItemCache::FindBlock(item);
    if (!block)
        FatalError("Pool::FreeAny: the address was not handed out by a pool");
    Pool* pool = block->owner;
    if (PoolItemCache::Put(pool, block, item))
        return;
    SpinLockGuard guard(&pool->lock);
    pool->FreeInBlock(block, item);
}

// Items a thread cache gives back, linked through `next`, each with its
// block in `prev`.
void Pool::ReturnCachedItems(PoolItemLinks* items)
{
    SpinLockGuard guard(&lock);
    while (items) {
        PoolItemLinks* next = items->next;
        FreeInBlock(reinterpret_cast<PoolBlock*>(items->prev), items);
        items = next;
    }
}

void Pool::FreeAllBlocks()
{
    PoolItemCache::Forget(this);
    SpinLockGuard guard(&lock);
    PoolBlock* block = allBlocks.head;
    while (block) {
        PoolBlock* next = block->allNext;
        ReleaseBlock(block);
        block = next;
    }
    freeBlocks = {nullptr, nullptr};
    allBlocks = {nullptr, nullptr};
    spare = nullptr;
    itemCount = 0;
}

void Pool::InitGlobals()
{
    CreateGlobals();
}

void Pool::DestroyAll()
{
    if (!s_listMutex)
        return;
    {
        MutexLock guard(s_listMutex);
        Pool* pool = s_lastPool;
        while (pool) {
            Pool* prev = pool->prevPool;
            pool->FreeAllBlocks();
            if (pool->flags & FlagOwnedByList)
                delete pool;
            pool = prev;
        }
    }
    SpinLockGuard guard(&s_globalsLock);
    delete s_blockSet;
    s_blockSet = nullptr;
    delete s_blockSetLock;
    s_blockSetLock = nullptr;
    s_listMutex->Destroy();
    delete s_listMutex;
    s_listMutex = nullptr;
}

uint64_t Pool::GetItemCount() const
{
    PoolItemCache::FlushAll(this);
    SpinLockGuard guard(const_cast<SpinLock*>(&lock));
    return itemCount;
}

int32_t Pool::CountBlocks() const
{
    PoolItemCache::FlushAll(this);
    SpinLockGuard guard(const_cast<SpinLock*>(&lock));
    int32_t count = 0;
    for (PoolBlock* block = allBlocks.head; block; block = block->allNext)
        count++;
    return count;
}

bool Pool::HasSpare() const
{
    PoolItemCache::FlushAll(this);
    SpinLockGuard guard(const_cast<SpinLock*>(&lock));
    return spare != nullptr;
}

// The footprint counts each block's allocation plus its alignment slack.
uint64_t Pool::GetFootprint() const
{
    return uint64_t(CountBlocks()) * (BlockBytes() + alignment);
}

void Pool::CollectStats(Array<PoolFootprint>& pools, uint64_t& setCount, uint64_t& setCapacity)
{
    CreateGlobals();
    PoolItemCache::FlushAll(nullptr);
    pools.Resize(0);
    {
        MutexLock guard(s_listMutex);
        for (Pool* pool = s_firstPool; pool; pool = pool->nextPool)
            pools.Add(PoolFootprint{ pool, pool->name, pool->GetFootprint() });
    }
    ReadMutexLock guard(s_blockSetLock);
    setCount = uint64_t(s_blockSet->Count());
    setCapacity = uint64_t(s_blockSet->Capacity());
}

int32_t Pool::BlockSetCount()
{
    PoolItemCache::FlushAll(nullptr);
    if (!s_blockSet)
        return 0;
    ReadMutexLock guard(s_blockSetLock);
    return s_blockSet->Count();
}

bool Pool::ValidateBlockSet()
{
    if (!s_blockSet)
        return true;
    ReadMutexLock guard(s_blockSetLock);
    return s_blockSet->Validate();
}

// ---------------------------------------------------------------------------
// Per-thread item caches. A thread keeps up to kCachedItems freed items of
// each of a few pools and hands them out again before it takes the pool's
// lock; it also remembers the blocks it freed into last, so that most frees
// need no block-set lookup. Cached items stay live in their blocks (and in
// the pool's item count) until they return; everything that reports or
// counts brings every thread's items home first, so the figures are those
// of a pool without the cache. Lock order: the cache list, a thread's
// cache, the pool's lock.

struct PoolItemCacheSlot {
    Pool* pool;             // null: unused
    PoolItemLinks* items;   // linked through next; prev holds the item's block
    uint32_t count;
};

namespace {

constexpr int kPoolSlots = 8;
constexpr uint32_t kCachedItems = 32;
constexpr int kRecentBlocks = 4;

struct RecentBlock {
    uintptr_t start;
    uintptr_t end;
    PoolBlock* block;
    uint64_t removals;      // s_blockRemovals when the block was looked up
};

struct PoolThreadCache {
    ThreadCacheHeader header;
    // The owner's between OwnerEnter and OwnerLeave, a visitor's while it
    // holds header.lock.
    int nextEvicted;
    PoolItemCacheSlot slots[kPoolSlots];
    // The owner's alone; no lock.
    int nextRecent;
    RecentBlock recent[kRecentBlocks];
};

void ReturnPoolThreadCache(ThreadCacheHeader* header);

constinit thread_local PoolThreadCache t_poolCache{};
constinit ThreadCacheList s_poolCaches(&ReturnPoolThreadCache);

PoolItemCacheSlot* FindPoolSlot(PoolThreadCache& cache, const Pool* pool)
{
    for (PoolItemCacheSlot& slot : cache.slots) {
        if (slot.pool == pool)
            return &slot;
    }
    return nullptr;
}

} // namespace


void PoolItemCache::ReturnSlot(PoolItemCacheSlot& slot)
{
    if (slot.items)
        slot.pool->ReturnCachedItems(slot.items);
    slot = PoolItemCacheSlot{};
}

namespace {

void ReturnPoolThreadCache(ThreadCacheHeader* header)
{
    for (PoolItemCacheSlot& slot : CacheOfHeader<PoolThreadCache>(header).slots) {
        if (slot.pool)
            PoolItemCache::ReturnSlot(slot);
    }
}

} // namespace

void* PoolItemCache::Take(Pool* pool)
{
    PoolThreadCache& cache = t_poolCache;
    OwnerEnter(cache.header);
    PoolItemCacheSlot* slot = FindPoolSlot(cache, pool);
    PoolItemLinks* item = slot ? slot->items : nullptr;
    if (item) {
        slot->items = item->next;
        slot->count--;
    }
    OwnerLeave(cache.header);
    if (item)
        UnpoisonMemory(item, pool->stride);
    return item;
}

// False in debug-fill mode (the pool clears every freed item) and on a
// thread that has ended. A full slot gives half its items back first.
bool PoolItemCache::Put(Pool* pool, PoolBlock* block, void* item)
{
    PoolThreadCache& cache = t_poolCache;
    if (Memory::IsDebugFillEnabled())
        return false;
    if (!cache.header.registered && !cache.header.dead)
        s_poolCaches.Register(&cache.header);
    OwnerEnter(cache.header);
    if (cache.header.dead) {
        OwnerLeave(cache.header);
        return false;
    }
    PoolItemCacheSlot* slot = FindPoolSlot(cache, pool);
    if (!slot) {
        slot = FindPoolSlot(cache, nullptr);
        if (!slot) {
            slot = &cache.slots[cache.nextEvicted];
            cache.nextEvicted = (cache.nextEvicted + 1) % kPoolSlots;
            ReturnSlot(*slot);
        }
        slot->pool = pool;
    }
    if (slot->count >= kCachedItems) {
        PoolItemLinks* spill = slot->items;
        PoolItemLinks* last = spill;
        for (uint32_t i = 1; i < kCachedItems / 2; i++)
            last = last->next;
        slot->items = last->next;
        last->next = nullptr;
        slot->count -= kCachedItems / 2;
        pool->ReturnCachedItems(spill);
    }
    auto* links = static_cast<PoolItemLinks*>(item);
    links->prev = reinterpret_cast<PoolItemLinks*>(block);
    links->next = slot->items;
    slot->items = links;
    slot->count++;
    OwnerLeave(cache.header);
    PoisonFreeItem(item, pool->stride);
    return true;
}

// The block of an item: one the thread looked up before when no block has
// left the block set since (a block still in the set keeps its address and
// owner, and blocks never overlap), else a lookup in the block set. Null
// when no block holds the address.
PoolBlock* PoolItemCache::FindBlock(const void* item)
{
    PoolThreadCache& cache = t_poolCache;
    uintptr_t address = reinterpret_cast<uintptr_t>(item);
    uint64_t removals = s_blockRemovals.load(std::memory_order_acquire);
    for (const RecentBlock& recent : cache.recent) {
        if (address - recent.start < recent.end - recent.start && recent.removals == removals)
            return recent.block;
    }
    PoolBlock* block = Pool::FindBlock(item);
    if (!block)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    uintptr_t end = start + block->owner->BlockBytes();
    if (address >= end)
        return nullptr;
    cache.recent[cache.nextRecent] = RecentBlock{start, end, block, removals};
    cache.nextRecent = (cache.nextRecent + 1) % kRecentBlocks;
    return block;
}

// Null: every pool.
void PoolItemCache::FlushAll(const Pool* pool)
{
    s_poolCaches.ForEach([pool](ThreadCacheHeader* header) {
        for (PoolItemCacheSlot& slot : CacheOfHeader<PoolThreadCache>(header).slots) {
            if (slot.pool && (!pool || slot.pool == pool))
                ReturnSlot(slot);
        }
    });
}

// The pool's blocks are about to go: its cached items are dropped.
void PoolItemCache::Forget(const Pool* pool)
{
    s_poolCaches.ForEach([pool](ThreadCacheHeader* header) {
        if (PoolItemCacheSlot* slot = FindPoolSlot(CacheOfHeader<PoolThreadCache>(header), pool))
            *slot = PoolItemCacheSlot{};
    });
}

void PoolDeallocate(void* item)
{
    Pool::FreeAny(item);
}

void* PoolNew(Pool& pool, size_t size)
{
    if (size > pool.GetItemSize())
        FatalError("Pooled object larger than the items of its pool");
    return pool.Alloc();
}

// ---------------------------------------------------------------------------
// PoolBlockSet: a red-black tree whose nodes sit in one dense array.

int64_t PoolBlockSet::Parent(int64_t node) const
{
    uint64_t parent = nodes[int32_t(node)].parent & ~kRed;
    return (parent & kNoParentBit) ? -1 : int64_t(parent);
}

void PoolBlockSet::SetParent(int64_t node, int64_t parent)
{
    uint64_t& word = nodes[int32_t(node)].parent;
    word = (word & kRed) | (parent < 0 ? kNoParent : uint64_t(parent));
}

bool PoolBlockSet::IsRed(int64_t node) const
{
    return node >= 0 && (nodes[int32_t(node)].parent & kRed) != 0;
}

void PoolBlockSet::SetRed(int64_t node, bool red)
{
    if (node < 0)
        return;
    uint64_t& word = nodes[int32_t(node)].parent;
    word = red ? (word | kRed) : (word & ~kRed);
}

void PoolBlockSet::ReplaceChild(int64_t parent, int64_t oldChild, int64_t newChild)
{
    if (parent < 0)
        root = newChild;
    else if (nodes[int32_t(parent)].left == oldChild)
        nodes[int32_t(parent)].left = newChild;
    else
        nodes[int32_t(parent)].right = newChild;
}

void PoolBlockSet::RotateLeft(int64_t node)
{
    int64_t pivot = nodes[int32_t(node)].right;
    int64_t inner = nodes[int32_t(pivot)].left;
    nodes[int32_t(node)].right = inner;
    if (inner >= 0)
        SetParent(inner, node);
    int64_t parent = Parent(node);
    SetParent(pivot, parent);
    ReplaceChild(parent, node, pivot);
    nodes[int32_t(pivot)].left = node;
    SetParent(node, pivot);
}

void PoolBlockSet::RotateRight(int64_t node)
{
    int64_t pivot = nodes[int32_t(node)].left;
    int64_t inner = nodes[int32_t(pivot)].right;
    nodes[int32_t(node)].left = inner;
    if (inner >= 0)
        SetParent(inner, node);
    int64_t parent = Parent(node);
    SetParent(pivot, parent);
    ReplaceChild(parent, node, pivot);
    nodes[int32_t(pivot)].right = node;
    SetParent(node, pivot);
}

void PoolBlockSet::Insert(uintptr_t block)
{
    int64_t parent = -1;
    int64_t current = root;
    bool goLeft = false;
    while (current >= 0) {
        const PoolBlockSetNode& node = nodes[int32_t(current)];
        if (node.block == block)
            return;
        parent = current;
        goLeft = block < node.block;
        current = goLeft ? node.left : node.right;
    }
    int64_t index = nodes.Add(PoolBlockSetNode{kRed | kNoParent, -1, -1, block});
    SetParent(index, parent);
    if (parent < 0)
        root = index;
    else if (goLeft)
        nodes[int32_t(parent)].left = index;
    else
        nodes[int32_t(parent)].right = index;
    InsertFixup(index);
}

void PoolBlockSet::InsertFixup(int64_t node)
{
    while (IsRed(Parent(node))) {
        int64_t parent = Parent(node);
        int64_t grand = Parent(parent);  // a red parent is never the root
        if (parent == nodes[int32_t(grand)].left) {
            int64_t uncle = nodes[int32_t(grand)].right;
            if (IsRed(uncle)) {
                SetRed(parent, false);
                SetRed(uncle, false);
                SetRed(grand, true);
                node = grand;
                continue;
            }
            if (node == nodes[int32_t(parent)].right) {
                node = parent;
                RotateLeft(node);
                parent = Parent(node);
            }
            SetRed(parent, false);
            SetRed(grand, true);
            RotateRight(grand);
        } else {
            int64_t uncle = nodes[int32_t(grand)].left;
            if (IsRed(uncle)) {
                SetRed(parent, false);
                SetRed(uncle, false);
                SetRed(grand, true);
                node = grand;
                continue;
            }
            if (node == nodes[int32_t(parent)].left) {
                node = parent;
                RotateRight(node);
                parent = Parent(node);
            }
            SetRed(parent, false);
            SetRed(grand, true);
            RotateLeft(grand);
        }
    }
    SetRed(root, false);
}

int64_t PoolBlockSet::Find(uintptr_t block) const
{
    int64_t current = root;
    while (current >= 0) {
        const PoolBlockSetNode& node = nodes[int32_t(current)];
        if (node.block == block)
            return current;
        current = block < node.block ? node.left : node.right;
    }
    return -1;
}

uintptr_t PoolBlockSet::FindBlock(uintptr_t address) const
{
    uintptr_t below = 0;
    int64_t current = root;
    while (current >= 0) {
        const PoolBlockSetNode& node = nodes[int32_t(current)];
        if (node.block == address)
            return address;
        if (node.block < address) {
            below = node.block;
            current = node.right;
        } else {
            current = node.left;
        }
    }
    return below;
}

bool PoolBlockSet::Remove(uintptr_t block)
{
    int64_t node = Find(block);
    if (node < 0)
        return false;
    // A node with two children takes its in-order successor's block, and the
    // successor, which has no left child, leaves the tree instead.
    if (nodes[int32_t(node)].left >= 0 && nodes[int32_t(node)].right >= 0) {
        int64_t successor = nodes[int32_t(node)].right;
        while (nodes[int32_t(successor)].left >= 0)
            successor = nodes[int32_t(successor)].left;
        nodes[int32_t(node)].block = nodes[int32_t(successor)].block;
        node = successor;
    }
    Unlink(node);
    CompactSlot(node);
    if (int64_t(nodes.Count()) * 4 < nodes.Capacity())
        nodes.SetCapacity(nodes.Count());
    return true;
}

// Takes a node with at most one child out of the tree.
void PoolBlockSet::Unlink(int64_t node)
{
    const PoolBlockSetNode& gone = nodes[int32_t(node)];
    int64_t child = gone.left >= 0 ? gone.left : gone.right;
    int64_t parent = Parent(node);
    if (child >= 0)
        SetParent(child, parent);
    ReplaceChild(parent, node, child);
    if (!IsRed(node))
        RemoveFixup(child, parent);
}

// `node` (possibly none) carries an extra black after a black node above it
// left; `parent` is its parent.
void PoolBlockSet::RemoveFixup(int64_t node, int64_t parent)
{
    while (node != root && !IsRed(node)) {
        if (node == nodes[int32_t(parent)].left) {
            int64_t sibling = nodes[int32_t(parent)].right;
            if (IsRed(sibling)) {
                SetRed(sibling, false);
                SetRed(parent, true);
                RotateLeft(parent);
                sibling = nodes[int32_t(parent)].right;
            }
            if (!IsRed(nodes[int32_t(sibling)].left) && !IsRed(nodes[int32_t(sibling)].right)) {
                SetRed(sibling, true);
                node = parent;
                parent = Parent(node);
                continue;
            }
            if (!IsRed(nodes[int32_t(sibling)].right)) {
                SetRed(nodes[int32_t(sibling)].left, false);
                SetRed(sibling, true);
                RotateRight(sibling);
                sibling = nodes[int32_t(parent)].right;
            }
            SetRed(sibling, IsRed(parent));
            SetRed(parent, false);
            SetRed(nodes[int32_t(sibling)].right, false);
            RotateLeft(parent);
        } else {
            int64_t sibling = nodes[int32_t(parent)].left;
            if (IsRed(sibling)) {
                SetRed(sibling, false);
                SetRed(parent, true);
                RotateRight(parent);
                sibling = nodes[int32_t(parent)].left;
            }
            if (!IsRed(nodes[int32_t(sibling)].left) && !IsRed(nodes[int32_t(sibling)].right)) {
                SetRed(sibling, true);
                node = parent;
                parent = Parent(node);
                continue;
            }
            if (!IsRed(nodes[int32_t(sibling)].left)) {
                SetRed(nodes[int32_t(sibling)].right, false);
                SetRed(sibling, true);
                RotateLeft(sibling);
                sibling = nodes[int32_t(parent)].left;
            }
            SetRed(sibling, IsRed(parent));
            SetRed(parent, false);
            SetRed(nodes[int32_t(sibling)].left, false);
            RotateRight(parent);
        }
        node = root;
    }
    SetRed(node, false);
}

// Moves the last node of the array into the freed slot and repairs the links
// that pointed at it, so the array stays dense.
void PoolBlockSet::CompactSlot(int64_t slot)
{
    int64_t last = nodes.Count() - 1;
    if (slot != last) {
        nodes[int32_t(slot)] = nodes[int32_t(last)];
        PoolBlockSetNode& moved = nodes[int32_t(slot)];
        ReplaceChild(Parent(slot), last, slot);
        if (moved.left >= 0)
            SetParent(moved.left, slot);
        if (moved.right >= 0)
            SetParent(moved.right, slot);
    }
    nodes.Resize(int32_t(last));
}

// Returns the subtree's black height; clears *ok on any broken rule.
int32_t PoolBlockSet::ValidateSubtree(int64_t node, int64_t parent, uintptr_t low, uintptr_t high, bool* ok) const
{
    if (node < 0)
        return 1;
    if (node >= nodes.Count()) {
        *ok = false;
        return 0;
    }
    const PoolBlockSetNode& n = nodes[int32_t(node)];
    if (Parent(node) != parent || n.block < low || n.block > high)
        *ok = false;
    if (IsRed(node) && (IsRed(n.left) || IsRed(n.right)))
        *ok = false;
    if (!*ok)
        return 0;
    int32_t left = ValidateSubtree(n.left, node, low, n.block - 1, ok);
    int32_t right = ValidateSubtree(n.right, node, n.block + 1, high, ok);
    if (left != right)
        *ok = false;
    return left + (IsRed(node) ? 0 : 1);
}

bool PoolBlockSet::Validate() const
{
    if (root < 0)
        return nodes.Count() == 0;
    if (IsRed(root))
        return false;
    bool ok = true;
    ValidateSubtree(root, -1, 0, UINTPTR_MAX, &ok);
    if (!ok)
        return false;
    // Every node of the array is reachable: count them by walking.
    int32_t reached = 0;
    Array<int64_t> stack;
    stack.Add(root);
    while (stack.Count() > 0) {
        int64_t node = stack.Last();
        stack.Resize(stack.Count() - 1);
        reached++;
        if (nodes[int32_t(node)].left >= 0)
            stack.Add(nodes[int32_t(node)].left);
        if (nodes[int32_t(node)].right >= 0)
            stack.Add(nodes[int32_t(node)].right);
    }
    return reached == nodes.Count();
}

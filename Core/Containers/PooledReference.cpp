#include "Core/Containers/PooledReference.h"

#include "Core/Locks/LightMutex.h"

#include <cstdint>

namespace {

constexpr size_t kMinItemSize = 16;  // a free item keeps two links
constexpr int32_t kItemsPerBlock = 64;

struct PoolEntry {
    size_t itemSize;
    size_t alignment;
    Pool* pool;
};

// The pools made so far; few sizes exist, so a linear list under one lock.
// Lookups happen once per record type (NewPooledReference keeps its pool).
struct PooledReferencePools {
    LightMutex lock;
    Array<PoolEntry> entries;

    ~PooledReferencePools()
    {
        for (int32_t i = 0; i < entries.count; i++)
            delete entries[i].pool;
    }
};

PooledReferencePools& Pools()
{
    static PooledReferencePools pools;
    return pools;
}

}  // namespace

Pool& PooledReferencePool(size_t itemSize, size_t alignment)
{
    if (alignment < 8)
        alignment = 8;
    if (itemSize < kMinItemSize)
        itemSize = kMinItemSize;
    itemSize = (itemSize + alignment - 1) / alignment * alignment;

    PooledReferencePools& pools = Pools();
    LightMutexLock hold(&pools.lock);
    for (int32_t i = 0; i < pools.entries.count; i++) {
        const PoolEntry& entry = pools.entries[i];
        if (entry.itemSize == itemSize && entry.alignment == alignment)
            return *entry.pool;
    }
    Pool* pool = new Pool("pooled_reference", itemSize, kItemsPerBlock, alignment, 0);
    pools.entries.Add(PoolEntry{ itemSize, alignment, pool });
    return *pool;
}

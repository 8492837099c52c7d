/*
 * Serves objects from per-thread pools, one for each combination of size, alignment and extra key,
 * made on first request. Alloc and Free also keep a count of live objects in the counter they are
 * given, and skip it when that is null.
 */
#include "Core/ObjHeap.h"

#include "Core/HashMap.h"
#include "Core/Pool.h"
#include "Core/RefCounted.h"

static int32_t* s_liveObjects;

// Pools of the calling thread by key; the pools belong to the pool list.
static thread_local HashMap<uint64_t, Pool*> t_pools;

void ObjHeap::CreateCounter()
{
    if (!s_liveObjects)
        s_liveObjects = new int32_t(0);
}

int32_t* ObjHeap::GetCounter()
{
    return s_liveObjects;
}

void ObjHeap::Shutdown()
{
    delete s_liveObjects;
    s_liveObjects = nullptr;
    t_pools.Clear();
}

void* ObjHeap::Alloc(int32_t* counter, size_t size, size_t alignment, int32_t extraKey)
{
    if (alignment < 9)
        alignment = 8;
    if (alignment > 256)
        alignment = 256;
    // Alignment is at most 256, so multiplying by 257 keeps size and alignment pairs apart: 24 and
    // 8 give 6176, 25 and 8 give 6433.
    uint64_t key = (uint64_t(uint32_t(extraKey)) << 41) | (uint64_t(size) * 257 + alignment);
    int32_t before = t_pools.Count();
    int32_t at = t_pools.FindOrAdd(key);
    if (t_pools.Count() != before)
        t_pools.ValueAt(at) = new Pool("obj_heap", size, 16, alignment, Pool::FlagOwnedByList);
    Pool* pool = t_pools.ValueAt(at);
    if (counter)
        AtomicIncrement(counter);
    return pool->Alloc();
}

void ObjHeap::Free(int32_t* counter, void* object)
{
    if (!object)
        return;
    Pool::FreeAny(object);
    if (counter)
        AtomicDecrement(counter);
}

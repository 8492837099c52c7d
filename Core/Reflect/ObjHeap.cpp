#include "Core/Reflect/ObjHeap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"

#include <atomic>

static int32_t* s_liveObjects;

// Pools of the calling thread by key; the pools belong to the pool list,
// which frees them at Core shutdown. Every shutdown raises the generation,
// so a thread that lived through it drops its map (whose pools are gone)
// the next time it allocates.
static std::atomic<uint32_t> s_generation{0};

struct ThreadPools {
    HashMap<uint64_t, Pool*> pools;
    uint32_t generation = 0;
};
static thread_local ThreadPools t_pools;

static HashMap<uint64_t, Pool*>& GetThreadPools()
{
    uint32_t generation = s_generation.load();
    if (t_pools.generation != generation) {
        t_pools.pools.Clear();
        t_pools.generation = generation;
    }
    return t_pools.pools;
}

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
    s_generation.fetch_add(1);
    t_pools.pools.Clear();
    t_pools.generation = s_generation.load();
}

void* ObjHeap::Alloc(int32_t* counter, size_t size, size_t alignment, int32_t extraKey)
{
    if (alignment < 9)
        alignment = 8;
    if (alignment > 256)
        alignment = 256;
    uint64_t key = (uint64_t(uint32_t(extraKey)) << 41) | (uint64_t(size) * 257 + alignment);
    HashMap<uint64_t, Pool*>& pools = GetThreadPools();
    int32_t before = pools.Count();
    int32_t at = pools.FindOrAdd(key);
    if (pools.Count() != before)
        pools.ValueAt(at) = new Pool("obj_heap", size, 16, alignment, Pool::FlagOwnedByList);
    Pool* pool = pools.ValueAt(at);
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

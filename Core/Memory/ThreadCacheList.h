// The process-wide list of one kind of per-thread cache (the heap's block
// cache, the pools' item caches), so that reports can empty every thread's
// cache, and the hand-back of a thread's cache when the thread ends.
//
// A cache starts with a ThreadCacheHeader and lives in a thread_local of its
// owner. The owner registers it on its first use; when the thread ends, the
// list's hand-back function runs on it (under the list's lock and the
// cache's) and the cache is marked dead, so that later uses on that thread
// (other thread_local destructors that free) go past it.
// Lock order: the list's lock, a cache's lock, then whatever the cache hands
// its contents to (the heap's mutex, a pool's lock).
#pragma once

#include "Core/Locks/LightMutex.h"
#include "Core/Locks/OwnerSpinLock.h"

#include <cstddef>

struct ThreadCacheHeader {
    OwnerSpinLock lock;      // the owner takes it for every use; other threads to empty it
    bool registered;         // on the list (changed by the owner only)
    bool dead;               // the thread has ended (under `lock`)
    ThreadCacheHeader* prev; // the list, under the list's lock
    ThreadCacheHeader* next;
};

// The cache whose first member, `header`, is this header.
template<class Cache>
Cache& CacheOfHeader(ThreadCacheHeader* header)
{
    static_assert(offsetof(Cache, header) == 0, "a cache starts with its header");
    return *reinterpret_cast<Cache*>(header);
}

class ThreadCacheList {
public:
    using ReturnAllFn = void (*)(ThreadCacheHeader* cache);

    constexpr explicit ThreadCacheList(ReturnAllFn returnAll) : returnAll(returnAll) {}

    // Puts the calling thread's cache on the list and arranges its hand-back
    // at thread exit (or marks it dead when no more kinds fit). Called by the
    // owner, not holding the cache's lock.
    void Register(ThreadCacheHeader* cache);
    // Runs visit(cache) on every registered cache, holding the list's lock
    // and that cache's lock.
    template<class Visit>
    void ForEach(Visit visit)
    {
        LightMutexLock guard(&listLock);
        for (ThreadCacheHeader* cache = first; cache; cache = cache->next) {
            cache->lock.Lock();
            visit(cache);
            cache->lock.Unlock();
        }
    }
    // Thread exit: takes the cache off the list, hands its contents back and
    // marks it dead.
    void Retire(ThreadCacheHeader* cache);

private:
    LightMutex listLock;
    ThreadCacheHeader* first = nullptr; // guarded by listLock
    ReturnAllFn returnAll;
};

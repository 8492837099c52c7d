// The process-wide list of one kind of per-thread cache (the heap's block
// cache, the pools' item caches), so that reports can empty every thread's
// cache, and the hand-back of a thread's cache when the thread ends.
//
// A cache starts with a ThreadCacheHeader and lives in a thread_local of its
// owner. The owner registers it on its first use; when the thread ends, the
// list's hand-back function runs on it (under the list's lock and the
// cache's) and the cache is marked dead, so that later uses on that thread
// (other thread_local destructors that free) go past it.
//
// The owner brackets every use of its cache with OwnerEnter and OwnerLeave,
// which are plain loads and stores: it raises its busy word, then reads the
// cache's visit word. A thread that visits caches (ForEach) raises the visit
// word of each, runs a process-wide fence (ProcessFence.h) and then waits
// for each owner's busy word to drop. The fence orders the two sides as if
// both had fenced, so either the visitor sees the owner busy and waits, or
// the owner sees the visit and takes the cache's lock, which the visitor
// holds while it works on the cache. Where the process fence is missing the
// owner always takes the lock.
// Lock order: the list's lock, a cache's lock, then whatever the cache hands
// its contents to (the heap's mutex, a pool's lock).
#pragma once

#include "Core/Locks/LightMutex.h"
#include "Core/Locks/OwnerSpinLock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct ThreadCacheHeader {
    std::atomic<uint32_t> busy;    // the owner is inside a use (stored by the owner only)
    std::atomic<uint32_t> visit;   // a visitor wants the cache (stored by visitors only)
    OwnerSpinLock lock;            // visitors hold it; the owner takes it when it sees a visit
    bool ownerLocked;              // the owner's current use holds `lock` (the owner's alone)
    bool registered;               // on the list (changed by the owner only)
    bool dead;                     // the thread has ended (changed on the owner's thread)
    ThreadCacheHeader* prev;       // the list, under the list's lock
    ThreadCacheHeader* next;
};

// The cache whose first member, `header`, is this header.
template<class Cache>
Cache& CacheOfHeader(ThreadCacheHeader* header)
{
    static_assert(offsetof(Cache, header) == 0, "a cache starts with its header");
    return *reinterpret_cast<Cache*>(header);
}

namespace ThreadCacheFence {
// Set once, under a list's lock, before the first cache is registered
// anywhere: visitors fence the process, so owners need no locked instruction.
extern std::atomic<bool> s_ownersLockFree;
} // namespace ThreadCacheFence

// The owner's side: between OwnerEnter and OwnerLeave the cache is the
// owner's alone. Neither blocks unless a visitor works on the cache.
inline void OwnerEnter(ThreadCacheHeader& cache)
{
    if (ThreadCacheFence::s_ownersLockFree.load(std::memory_order_relaxed)) {
        cache.busy.store(1, std::memory_order_relaxed);
        // Keeps the compiler from moving the load above the store; the
        // visitor's process fence orders them on the processor.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (cache.visit.load(std::memory_order_acquire) == 0) {
            cache.ownerLocked = false;
            return;
        }
        cache.busy.store(0, std::memory_order_release);
    }
    cache.lock.Lock();
    cache.ownerLocked = true;
}

inline void OwnerLeave(ThreadCacheHeader& cache)
{
    if (cache.ownerLocked)
        cache.lock.Unlock();
    else
        cache.busy.store(0, std::memory_order_release);
}

class ThreadCacheList {
public:
    using ReturnAllFn = void (*)(ThreadCacheHeader* cache);

    constexpr explicit ThreadCacheList(ReturnAllFn returnAll) : returnAll(returnAll) {}

    // Puts the calling thread's cache on the list and arranges its hand-back
    // at thread exit (or marks it dead when no more kinds fit). Called by the
    // owner, outside OwnerEnter and OwnerLeave.
    void Register(ThreadCacheHeader* cache);
    // Runs visit(cache) on every registered cache, holding the list's lock
    // and that cache's lock, with its owner outside its cache.
    template<class Visit>
    void ForEach(Visit visit)
    {
        LightMutexLock guard(&listLock);
        bool fenced = BeginVisits();
        for (ThreadCacheHeader* cache = first; cache; cache = cache->next) {
            cache->lock.Lock();
            WaitForOwner(cache, fenced);
            visit(cache);
            cache->lock.Unlock();
        }
        EndVisits(fenced);
    }
    // Thread exit: takes the cache off the list, hands its contents back and
    // marks it dead.
    void Retire(ThreadCacheHeader* cache);

private:
    bool BeginVisits();
    static void WaitForOwner(ThreadCacheHeader* cache, bool fenced);
    void EndVisits(bool fenced);

    LightMutex listLock;
    ThreadCacheHeader* first = nullptr; // guarded by listLock
    ReturnAllFn returnAll;
};

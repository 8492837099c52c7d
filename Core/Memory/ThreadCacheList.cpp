#include "Core/Memory/ThreadCacheList.h"

#include "Core/Locks/SpinPause.h"
#include "Core/Memory/ProcessFence.h"

namespace {

// The caches the calling thread registered, handed back by the destructor
// of a thread_local when the thread ends. Each kind of cache registers at
// most one per thread.
constexpr int kMaxKinds = 4;

struct ThreadCacheReaper {
    struct Entry {
        ThreadCacheList* list;
        ThreadCacheHeader* cache;
    };
    Entry entries[kMaxKinds] = {};
    int count = 0;
    // Set while the thread ends: a cache first used now (by another
    // thread_local's destructor) is not registered but dead from the start.
    bool retiring = false;

    ~ThreadCacheReaper()
    {
        retiring = true;
        for (int i = count - 1; i >= 0; i--)
            entries[i].list->Retire(entries[i].cache);
    }
};

thread_local ThreadCacheReaper t_reaper;

} // namespace

constinit std::atomic<bool> ThreadCacheFence::s_ownersLockFree{false};

void ThreadCacheList::Register(ThreadCacheHeader* cache)
{
    ThreadCacheReaper& reaper = t_reaper;
    if (reaper.retiring || reaper.count >= kMaxKinds) {
        cache->dead = true;
        return;
    }
    reaper.entries[reaper.count++] = {this, cache};
    LightMutexLock guard(&listLock);
    // Before the cache is on a list, so that a visitor that finds it there
    // knows how its owner enters it.
    if (EnableProcessFence())
        ThreadCacheFence::s_ownersLockFree.store(true, std::memory_order_relaxed);
    cache->prev = nullptr;
    cache->next = first;
    if (first)
        first->prev = cache;
    first = cache;
    cache->registered = true;
}

void ThreadCacheList::Retire(ThreadCacheHeader* cache)
{
    LightMutexLock guard(&listLock);
    if (cache->prev)
        cache->prev->next = cache->next;
    else
        first = cache->next;
    if (cache->next)
        cache->next->prev = cache->prev;
    cache->lock.Lock();
    returnAll(cache);
    cache->dead = true;
    cache->lock.Unlock();
}

// Every cache on the list is marked as wanted, then one process fence makes
// each owner either see the mark at its next entry or show itself busy here.
bool ThreadCacheList::BeginVisits()
{
    if (!ThreadCacheFence::s_ownersLockFree.load(std::memory_order_relaxed) || !first)
        return false;
    for (ThreadCacheHeader* cache = first; cache; cache = cache->next)
        cache->visit.store(1, std::memory_order_relaxed);
    ProcessFence();
    return true;
}

// An owner that entered before the visit was seen finishes its use first;
// uses are short and never wait for a visitor.
void ThreadCacheList::WaitForOwner(ThreadCacheHeader* cache, bool fenced)
{
    if (!fenced)
        return;
    while (cache->busy.load(std::memory_order_acquire) != 0)
        SpinPause();
}

void ThreadCacheList::EndVisits(bool fenced)
{
    if (!fenced)
        return;
    for (ThreadCacheHeader* cache = first; cache; cache = cache->next)
        cache->visit.store(0, std::memory_order_release);
}

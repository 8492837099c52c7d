#include "Core/Memory/ThreadCacheList.h"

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

void ThreadCacheList::Register(ThreadCacheHeader* cache)
{
    ThreadCacheReaper& reaper = t_reaper;
    if (reaper.retiring || reaper.count >= kMaxKinds) {
        cache->dead = true;
        return;
    }
    reaper.entries[reaper.count++] = {this, cache};
    LightMutexLock guard(&listLock);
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

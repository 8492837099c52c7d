// Non-recursive sleeping lock for the hottest shared structures (the heap),
// where the holder never takes the lock again and the critical sections are
// short. One 32-bit word: 0 free, 1 held, 2 held with sleepers. A waiter
// spins a little with the pause hint, then sleeps in the kernel until the
// holder leaves; an uncontended lock and unlock are one atomic operation
// each and no call into the kernel. Zeroed memory is a free lock, so a
// LightMutex in static storage needs no constructor. Not fair.
// Unlike Mutex it cannot be re-entered: a thread that takes it twice waits
// for itself for ever.
#pragma once

#include <atomic>
#include <cstdint>

struct LightMutex {
    std::atomic<uint32_t> word{0};

    void Lock()
    {
        uint32_t expected = 0;
        if (!word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            LockContended();
    }
    void Unlock()
    {
        if (word.exchange(0, std::memory_order_release) == 2)
            WakeOne();
    }
    bool TryLock()
    {
        uint32_t expected = 0;
        return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }

private:
    void LockContended();
    void WakeOne();
};

class LightMutexLock {
public:
    explicit LightMutexLock(LightMutex* mutex) : held(mutex) { held->Lock(); }
    ~LightMutexLock() { held->Unlock(); }
    LightMutexLock(const LightMutexLock&) = delete;
    LightMutexLock& operator=(const LightMutexLock&) = delete;

private:
    LightMutex* held;
};

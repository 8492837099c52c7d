// Busy-wait locks for short critical sections: pool free lists, job queues,
// profiler buffers, temp-storage lists. Waiters spin on the lock word with
// the pause hint and never sleep; a holder must not block while it holds one.
// The locks are neither re-entrant nor fair.
//
// SpinLock is one 32-bit word, ByteSpinLock the same lock on one byte, small
// enough to sit inside every Core::Object. Both are plain structs: zeroed
// memory is a free lock, and Init makes it one. The word is 0 when free and
// 1 when held, and is changed only by sequentially consistent atomic
// read-modify-writes; the waiting loops read it with relaxed loads.
#pragma once

#include <cstdint>

struct SpinLock {
    uint32_t word;

    void Init();
    void Lock();
    // One attempt: true when the lock was free and is now held.
    bool TryLock();
    void Unlock();
};

// Scoped SpinLock; with skip set it holds nothing and releases nothing.
class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock* lock, bool skip = false);
    ~SpinLockGuard();
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock* held;
};

struct ByteSpinLock {
    uint8_t word;

    void Init();
    void Lock();
    void Unlock();
};

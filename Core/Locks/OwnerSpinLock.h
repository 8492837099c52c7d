// Spin lock for data that one thread uses all the time and other threads
// only now and then (the per-thread caches of the heap and the pools, which
// reports and thread exits empty from other threads; the owner takes it
// only while such a visit is on, or on systems without a process-wide
// fence). Taking it is one atomic exchange and releasing it a plain release
// store. Waiters spin with the pause hint and never sleep; a holder must
// not block. Not re-entrant, not fair. Zeroed memory is a free lock.
#pragma once

#include "Core/Locks/SpinPause.h"

#include <atomic>
#include <cstdint>

struct OwnerSpinLock {
    std::atomic<uint32_t> word{0};

    void Lock()
    {
        while (word.exchange(1, std::memory_order_acquire) != 0) {
            while (word.load(std::memory_order_relaxed) != 0)
                SpinPause();
        }
    }
    void Unlock() { word.store(0, std::memory_order_release); }
};

// POSIX (Linux) body of LightMutex's slow paths: the futex wait and wake.
#include "Core/Locks/LightMutex.h"

#include "Core/Locks/SpinPause.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<uint32_t>) == 4, "the futex word is 32 bits");

static void FutexCall(std::atomic<uint32_t>* word, int operation, uint32_t value)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

// Spins while the holder is likely to leave soon, then marks the word as
// having sleepers (2) and sleeps until an unlock wakes it. A thread that
// wakes takes the word as 2, since it cannot know whether others still sleep.
void LightMutex::LockContended()
{
    for (int spin = 0; spin < 100; spin++) {
        SpinPause();
        uint32_t expected = 0;
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            return;
    }
    while (word.exchange(2, std::memory_order_acquire) != 0)
        FutexCall(&word, FUTEX_WAIT, 2);
}

void LightMutex::WakeOne()
{
    FutexCall(&word, FUTEX_WAKE, 1);
}

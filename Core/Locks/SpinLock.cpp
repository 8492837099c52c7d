/*
 * Works both lock widths through std::atomic_ref over plain integer members. The two Lock methods
 * share one template loop, while TryLock makes the same exchange once and returns without waiting.
 * The guard brackets a scope with Lock and Unlock on the pointer it kept.
 */
#include "Core/Locks/SpinLock.h"

#include "Core/Locks/SpinPause.h"

#include <atomic>

static_assert(sizeof(SpinLock) == 4, "SpinLock is one 32-bit word");
static_assert(sizeof(ByteSpinLock) == 1, "ByteSpinLock is one byte");
static_assert(alignof(SpinLock) >= std::atomic_ref<uint32_t>::required_alignment, "SpinLock word misaligned");
static_assert(alignof(ByteSpinLock) >= std::atomic_ref<uint8_t>::required_alignment, "ByteSpinLock word misaligned");

// Compare-exchange 0 to 1 until it succeeds; between attempts wait, with the
// pause hint, until the word reads free, so that waiters do not keep pulling
// the cache line away from the holder with writes.
template <typename Word>
static void LockWord(Word& word)
{
    std::atomic_ref<Word> atom(word);
    for (;;) {
        // Set anew on each pass: a failed exchange writes the value it saw, 1, into expected, and
        // the next attempt would then match a held lock and appear to take it.
        Word expected = 0;
        if (atom.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
            return;
        do {
            SpinPause();
        } while (atom.load(std::memory_order_relaxed) != 0);
    }
}

void SpinLock::Init()
{
    std::atomic_ref<uint32_t>(word).store(0, std::memory_order_seq_cst);
}

void SpinLock::Lock()
{
    LockWord(word);
}

bool SpinLock::TryLock()
{
    uint32_t expected = 0;
    return std::atomic_ref<uint32_t>(word).compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
}

void SpinLock::Unlock()
{
    std::atomic_ref<uint32_t>(word).exchange(0, std::memory_order_seq_cst);
}

// A null lock acts like skip: held is null and both ends do nothing.
SpinLockGuard::SpinLockGuard(SpinLock* lock, bool skip) : held(skip ? nullptr : lock)
{
    if (held)
        held->Lock();
}

SpinLockGuard::~SpinLockGuard()
{
    if (held)
        held->Unlock();
}

void ByteSpinLock::Init()
{
    std::atomic_ref<uint8_t>(word).store(0, std::memory_order_seq_cst);
}

void ByteSpinLock::Lock()
{
    LockWord(word);
}

void ByteSpinLock::Unlock()
{
    std::atomic_ref<uint8_t>(word).exchange(0, std::memory_order_seq_cst);
}

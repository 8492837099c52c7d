#include "Core/Locks/ReadWriteMutex.h"

#include "Core/Base/ProfileHook.h"
#include "Core/Locks/SpinPause.h"

#include <atomic>

static_assert(sizeof(ReadWriteMutex) == 4, "ReadWriteMutex is one 32-bit word");
static_assert(alignof(ReadWriteMutex) >= std::atomic_ref<uint32_t>::required_alignment, "ReadWriteMutex word misaligned");

void ReadWriteMutex::Init()
{
    std::atomic_ref<uint32_t>(word).store(0, std::memory_order_seq_cst);
}

// Enters only while no writer holds or waits (the word is below bit 30) and
// one more reader still fits in the count.
void ReadWriteMutex::ReadLock()
{
    std::atomic_ref<uint32_t> atom(word);
    for (;;) {
        uint32_t value = atom.load(std::memory_order_relaxed);
        if (value < kWriterWaiting && value != kReaderMask &&
            atom.compare_exchange_strong(value, value + 1, std::memory_order_seq_cst))
            return;
        SpinPause();
    }
}

void ReadWriteMutex::ReadUnlock()
{
    std::atomic_ref<uint32_t>(word).fetch_sub(1, std::memory_order_seq_cst);
}

// Announces itself with bit 30 on every attempt, which keeps new readers out,
// and takes the word once the readers inside and any writer have left. Taking
// it clears bit 30; other writers still waiting set it again.
void ReadWriteMutex::WriteLock()
{
    std::atomic_ref<uint32_t> atom(word);
    for (;;) {
        atom.fetch_or(kWriterWaiting, std::memory_order_seq_cst);
        uint32_t value = atom.load(std::memory_order_relaxed);
        if ((value & ~kWriterWaiting) == 0 &&
            atom.compare_exchange_strong(value, (value & kReaderMask) | kWriterHolds, std::memory_order_seq_cst))
            return;
        SpinPause();
    }
}

// Clears only bit 31: a writer waiting meanwhile keeps its bit 30.
void ReadWriteMutex::WriteUnlock()
{
    std::atomic_ref<uint32_t> atom(word);
    uint32_t value = atom.load(std::memory_order_relaxed);
    while (!atom.compare_exchange_strong(value, value & ~kWriterHolds, std::memory_order_seq_cst))
        SpinPause();
}

ReadMutexLock::ReadMutexLock(ReadWriteMutex* mutex) : held(mutex)
{
    held->ReadLock();
}

ReadMutexLock::~ReadMutexLock()
{
    held->ReadUnlock();
}

WriteMutexLock::WriteMutexLock(ReadWriteMutex* mutex) : held(mutex)
{
    held->WriteLock();
}

WriteMutexLock::~WriteMutexLock()
{
    held->WriteUnlock();
}

ReadMutexLockProfile::ReadMutexLockProfile(ReadWriteMutex* mutex) : held(mutex)
{
    ProfileHookScope scope(2, "ReadMutexLockProfile [lock]");
    held->ReadLock();
}

ReadMutexLockProfile::~ReadMutexLockProfile()
{
    ProfileHookScope scope(2, "ReadMutexLockProfile [unlock]");
    held->ReadUnlock();
}

WriteMutexLockProfile::WriteMutexLockProfile(ReadWriteMutex* mutex) : held(mutex)
{
    ProfileHookScope scope(2, "WriteMutexLockProfile [lock]");
    held->WriteLock();
}

WriteMutexLockProfile::~WriteMutexLockProfile()
{
    ProfileHookScope scope(2, "WriteMutexLockProfile [unlock]");
    held->WriteUnlock();
}

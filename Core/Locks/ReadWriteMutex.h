// Reader/writer spin lock for tables that are read far more often than
// written: the name table, the pool block tree, the virtual file system's
// mount list, the profiler's name map.
//
// One 32-bit word: bits 0-29 count the readers inside, bit 30 says a writer
// waits, bit 31 says a writer holds the lock. Writers are preferred: once a
// writer has set bit 30, readers that arrive wait until it has been in and
// out, while readers already inside finish normally. The reader count
// saturates at 0x3FFFFFFF; a reader that would overflow it waits.
// Waiters spin with the pause hint and never sleep. Not re-entrant, not fair.
// A plain struct: zeroed memory is a free lock, and Init makes it one.
#pragma once

#include <cstdint>

struct ReadWriteMutex {
    static constexpr uint32_t kReaderMask = 0x3FFFFFFF;
    static constexpr uint32_t kWriterWaiting = 0x40000000;
    static constexpr uint32_t kWriterHolds = 0x80000000;

    uint32_t word;

    void Init();
    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();
};

// Scoped read and write locks.
class ReadMutexLock {
public:
    explicit ReadMutexLock(ReadWriteMutex* mutex);
    ~ReadMutexLock();
    ReadMutexLock(const ReadMutexLock&) = delete;
    ReadMutexLock& operator=(const ReadMutexLock&) = delete;

private:
    ReadWriteMutex* held;
};

class WriteMutexLock {
public:
    explicit WriteMutexLock(ReadWriteMutex* mutex);
    ~WriteMutexLock();
    WriteMutexLock(const WriteMutexLock&) = delete;
    WriteMutexLock& operator=(const WriteMutexLock&) = delete;

private:
    ReadWriteMutex* held;
};

// As ReadMutexLock and WriteMutexLock, with the wait for the lock and the
// release each measured in a profiler scope of level 2.
class ReadMutexLockProfile {
public:
    explicit ReadMutexLockProfile(ReadWriteMutex* mutex);
    ~ReadMutexLockProfile();
    ReadMutexLockProfile(const ReadMutexLockProfile&) = delete;
    ReadMutexLockProfile& operator=(const ReadMutexLockProfile&) = delete;

private:
    ReadWriteMutex* held;
};

class WriteMutexLockProfile {
public:
    explicit WriteMutexLockProfile(ReadWriteMutex* mutex);
    ~WriteMutexLockProfile();
    WriteMutexLockProfile(const WriteMutexLockProfile&) = delete;
    WriteMutexLockProfile& operator=(const WriteMutexLockProfile&) = delete;

private:
    ReadWriteMutex* held;
};

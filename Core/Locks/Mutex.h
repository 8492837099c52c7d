// Operating-system lock with an enable flag: a disabled mutex makes every
// operation do nothing (and TryLock succeed). The lock is recursive: the
// thread that holds it may take it again (the code editor, the debugger link
// and log callbacks that log re-enter their locks).
// MutexLock is the scoped guard; its skip flag makes it hold nothing.
// MutexLockProfile is the same guard with the wait for the lock and the
// release each measured in a profiler scope of level 2.
#pragma once

#include <cstdint>

struct Mutex {
    // Storage of the platform lock (a pthread mutex here); only the platform
    // body looks inside.
    alignas(8) unsigned char platformLock[40];
    int32_t enabled;

    void Init(bool enable);
    void InitRecursive(bool enable);
    void Destroy();
    void Lock();
    void Unlock();
    bool TryLock();
};

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex, bool skip = false);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* held;
};

class MutexLockProfile {
public:
    explicit MutexLockProfile(Mutex* mutex, bool skip = false);
    ~MutexLockProfile();
    MutexLockProfile(const MutexLockProfile&) = delete;
    MutexLockProfile& operator=(const MutexLockProfile&) = delete;

private:
    Mutex* held;
};

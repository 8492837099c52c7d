// The scoped guards of Mutex, the same on every platform. A guard made with
// skip set holds null and touches the mutex on neither end; a disabled mutex
// is held but its Lock and Unlock do nothing.
#include "Core/Locks/Mutex.h"

#include "Core/Base/ProfileHook.h"

MutexLock::MutexLock(Mutex* mutex, bool skip) : held(skip ? nullptr : mutex)
{
    if (held)
        held->Lock();
}

MutexLock::~MutexLock()
{
    if (held)
        held->Unlock();
}

MutexLockProfile::MutexLockProfile(Mutex* mutex, bool skip) : held(skip ? nullptr : mutex)
{
    if (!held)
        return;
    ProfileHookScope scope(2, "MutexLockProfile [lock]");
    held->Lock();
}

MutexLockProfile::~MutexLockProfile()
{
    if (!held)
        return;
    ProfileHookScope scope(2, "MutexLockProfile [unlock]");
    held->Unlock();
}

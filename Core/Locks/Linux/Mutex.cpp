// POSIX body of Mutex. Both inits make a recursive pthread mutex, so that a
// mutex behaves the same on every platform.
#include "Core/Locks/Mutex.h"

#include <pthread.h>

static_assert(sizeof(pthread_mutex_t) <= sizeof(Mutex::platformLock), "pthread mutex does not fit");

static pthread_mutex_t* Native(Mutex* mutex)
{
    return reinterpret_cast<pthread_mutex_t*>(mutex->platformLock);
}

void Mutex::Init(bool enable)
{
    InitRecursive(enable);
}

void Mutex::InitRecursive(bool enable)
{
    enabled = enable ? 1 : 0;
    if (!enabled)
        return;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(Native(this), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void Mutex::Destroy()
{
    if (enabled)
        pthread_mutex_destroy(Native(this));
}

void Mutex::Lock()
{
    if (enabled)
        pthread_mutex_lock(Native(this));
}

void Mutex::Unlock()
{
    if (enabled)
        pthread_mutex_unlock(Native(this));
}

bool Mutex::TryLock()
{
    return !enabled || pthread_mutex_trylock(Native(this)) == 0;
}

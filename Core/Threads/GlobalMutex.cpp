#include "Core/Threads/GlobalMutex.h"

#include "Core/Locks/Mutex.h"
#include "Core/Memory/Memory.h"

// Set and cleared only by Core start-up and shutdown, while no other thread
// of Core runs.
static Mutex* s_globalMutex = nullptr;

void GlobalMutex::Create()
{
    if (s_globalMutex)
        return;
    Mutex* mutex = static_cast<Mutex*>(Memory::Alloc(sizeof(Mutex)));
    if (!mutex)
        FatalOutOfMemory();
    mutex->Init(true);
    s_globalMutex = mutex;
}

void GlobalMutex::Destroy()
{
    Mutex* mutex = s_globalMutex;
    if (!mutex)
        return;
    s_globalMutex = nullptr;
    mutex->Destroy();
    Memory::Free(mutex);
}

Mutex* GlobalMutex::Get()
{
    return s_globalMutex;
}

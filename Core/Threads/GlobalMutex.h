// The process-wide mutex of Core. It serialises the few process-wide states
// that are not thread-safe by themselves: the current directory, the C
// library's calendar conversions (localtime and gmtime keep static results)
// and the directory walk.
// Core start-up creates it before any other Core service and Core shutdown
// destroys it as its last step; in between GlobalMutex::Get never returns
// null. The mutex is enabled and re-entrant.
#pragma once

struct Mutex;

namespace GlobalMutex {

// Allocates and initialises the mutex; does nothing when it exists already.
void Create();
// Destroys and frees the mutex and clears the global.
void Destroy();
// The mutex, or null outside Create and Destroy.
Mutex* Get();

} // namespace GlobalMutex

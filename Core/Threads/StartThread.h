// StartThread: the one way the engine's service threads (audio mixing, music
// streaming, folder watching) are made: a named thread running a body, held
// by one counted reference that the owner releases after joining it.
#pragma once

#include "Core/Threads/Thread.h"

// Stores the new thread in `thread` before starting it, since bodies read
// their owner's pointer at once; on failure releases it, leaves `thread`
// null and returns false. A null name leaves the thread unnamed.
bool StartThread(Thread*& thread, const char* name, const Thread::Body& body);

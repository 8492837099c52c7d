// The "audio mixing" thread of the Windows devices that have one (WASAPI,
// DirectSound): started with the device's loop as its body, and stopped by
// a stop request and a join. The device owns the one reference.
#pragma once

#include "Core/Threads/Thread.h"

// Starts a thread named "audio mixing" into `thread`, which is set before the
// thread runs, since its body reads it; false (and null) when it could not
// start.
bool StartMixingThread(Thread*& thread, const Thread::Body& body);
// Asks the thread to stop and joins it; `wake` runs between the two, for a
// body that may be waiting on something. Clears the pointer.
void StopMixingThread(Thread*& thread, void (*wake)(void* context) = nullptr, void* context = nullptr);

/*
 * Starts a device's mixing loop on its own thread and takes it down again.
 */
#include "Platform/Windows/MixingThread.h"
#include "Core/Threads/StartThread.h"

bool StartMixingThread(Thread*& thread, const Thread::Body& body)
{
    return StartThread(thread, "audio mixing", body);
}

void StopMixingThread(Thread*& thread, void (*wake)(void* context), void* context)
{
    if (!thread)
        return;
    // The request comes before the wake; otherwise the body could wake, see no request and wait
    // again.
    thread->MarkStopRequested();
    if (wake)
        wake(context);
    thread->Stop();
    thread->Release();
    thread = nullptr;
}

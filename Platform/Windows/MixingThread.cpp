#include "Platform/Windows/MixingThread.h"

bool StartMixingThread(Thread*& thread, const Thread::Body& body)
{
    thread = new Thread();
    thread->AddRef();
    thread->SetName(String::StringFromCStr("audio mixing"));
    thread->SetDelegate(body);
    if (thread->Start())
        return true;
    thread->Release();
    thread = nullptr;
    return false;
}

void StopMixingThread(Thread*& thread, void (*wake)(void* context), void* context)
{
    if (!thread)
        return;
    thread->MarkStopRequested();
    if (wake)
        wake(context);
    thread->Stop();
    thread->Release();
    thread = nullptr;
}

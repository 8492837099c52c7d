// StartThread: create, name, bind, start; undo all on failure.
#include "Core/Threads/StartThread.h"

bool StartThread(Thread*& thread, const char* name, const Thread::Body& body)
{
    thread = new Thread();
    thread->AddRef();
    if (name)
        thread->SetName(String::StringFromCStr(name));
    thread->SetDelegate(body);
    if (thread->Start())
        return true;
    thread->Release();
    thread = nullptr;
    return false;
}

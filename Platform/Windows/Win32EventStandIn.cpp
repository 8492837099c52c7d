// Events of the stand-in: a table of handles to shared event objects, so a
// waiter keeps its event alive even when another thread closes the handle.
#include "Platform/Windows/Win32EventStandIn.h"

#include "Platform/Windows/AudioStandIn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One event, held by the table and by each call working on it. Waiters sleep on the condition
// variable and recheck the signalled state under the lock.
struct EventObject {
    std::mutex lock;
    std::condition_variable changed;
    bool manualReset;
    bool signalled;  // guarded by lock
};

// Never held together with an event's lock: FindEvent releases it before its caller locks the
// event.
std::mutex s_tableLock;
std::map<HANDLE, std::shared_ptr<EventObject>> s_events;  // guarded by s_tableLock
// Counts SetEvent calls that found their event, even one already signalled.
std::atomic<int32_t> s_signals{0};

std::shared_ptr<EventObject> FindEvent(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(s_tableLock);
    auto found = s_events.find(handle);
    return found == s_events.end() ? nullptr : found->second;
}

} // namespace

// The object's address serves as the handle, and the state is set before the table makes it
// reachable. The attributes and the name are ignored.
HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR)
{
    if (AudioStandIn::TakeFailure("CreateEventA"))
        return nullptr;
    std::shared_ptr<EventObject> event(new EventObject);
    event->manualReset = manualReset != 0;
    event->signalled = initialState != 0;
    HANDLE handle = event.get();
    std::lock_guard<std::mutex> guard(s_tableLock);
    s_events[handle] = event;
    return handle;
}

BOOL SetEvent(HANDLE handle)
{
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (!event)
        return 0;
    s_signals++;
    std::lock_guard<std::mutex> guard(event->lock);
    event->signalled = true;
    // Wakes all waiters even for an auto-reset event; the first to get the lock clears the signal
    // and the rest wait on.
    event->changed.notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE handle)
{
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (!event)
        return 0;
    std::lock_guard<std::mutex> guard(event->lock);
    event->signalled = false;
    return 1;
}

// An event already signalled returns at once, and a timeout of 0 merely polls.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    std::shared_ptr<EventObject> event = FindEvent(handle);
    if (!event)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> guard(event->lock);
    auto signalled = [&] { return event->signalled; };
    if (milliseconds == INFINITE)
        event->changed.wait(guard, signalled);
    else if (!event->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), signalled))
        return WAIT_TIMEOUT;
    // Still under the lock, so one signal releases one waiter. Two SetEvent calls before a wait
    // also release just one.
    if (!event->manualReset)
        event->signalled = false;
    return WAIT_OBJECT_0;
}

// Drops only the table's reference and doesn't wake a blocked waiter. Closing the same handle
// again returns 0.
BOOL CloseEventHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(s_tableLock);
    return s_events.erase(handle) == 1 ? 1 : 0;
}

namespace Win32EventStandIn {

// Counts handles not yet closed, not objects that a waiter still keeps alive.
int32_t LiveEvents()
{
    std::lock_guard<std::mutex> guard(s_tableLock);
    return int32_t(s_events.size());
}

int32_t SignalCount() { return s_signals.load(); }

} // namespace Win32EventStandIn

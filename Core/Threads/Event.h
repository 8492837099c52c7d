// Event: a signalled/not-signalled flag that threads wait on. An auto-reset
// event is consumed by one successful wait and a signal releases one waiter;
// a manual-reset event stays signalled, releasing every waiter, until Reset.
// Signalling an already signalled event changes nothing, so two signals
// before anybody waits satisfy one auto-reset wait only.
// Job workers sleep on them, threads report start-up and stop through them.
// Waits with a time-out are measured on the monotonic clock: a change of the
// system clock neither shortens nor stretches them.
#pragma once

#include <cstdint>

class Event {
public:
    // A manual-reset event.
    Event();
    explicit Event(bool autoReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Signal();
    // -1 waits without limit; 0 only tests. False on time-out and when the
    // event could not be created.
    bool Wait(int32_t milliseconds);
    void Reset();

private:
    void Create(bool autoReset);

    // Storage of the platform mutex and condition variable; only the
    // platform body looks inside.
    alignas(8) unsigned char platformMutex[40];
    alignas(8) unsigned char platformCondition[48];
    int32_t autoReset;
    int32_t signalled;  // changed only under the mutex, with atomic exchanges
    int32_t valid;      // 0 when the platform objects could not be made
};

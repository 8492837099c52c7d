// Event: a signalled/not-signalled flag that threads wait on. An auto-reset
// event is consumed by one successful wait and a signal releases one waiter;
// a manual-reset event stays signalled, releasing every waiter, until Reset.
// Signalling an already signalled event changes nothing, so two signals
// before anybody waits satisfy one auto-reset wait only.
// Job workers sleep on them, threads report start-up and stop through them.
// Waits with a time-out are measured on the monotonic clock: a change of the
// system clock neither shortens nor stretches them.
// One 32-bit word holds the state: signalling an event nobody is parked on
// is a single atomic operation, and only a waiter that finds it unsignalled
// enters the kernel, so a job system that signals busy workers pays no
// system call.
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
    // -1 waits without limit; 0 only tests. False on time-out.
    bool Wait(int32_t milliseconds);
    void Reset();

    // System calls made by all events of the process so far (parking and
    // waking), for benchmarks that show what a hand-off costs.
    static uint64_t KernelCallCount();

private:
    bool TryConsume(uint32_t seen);

    // Bit 0: signalled; the bits above count the waiters parked (or about to
    // park) in the kernel. Changed only by atomic operations.
    uint32_t state;
    int32_t autoReset;
};

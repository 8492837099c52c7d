// Scoped timers that log how long a block took: ScopedTimer in milliseconds,
// ScopedHiResTimer in microseconds. They sit beside the log because their
// whole job is the log line; the clocks they read are in Core/Time/Timer.h.
#pragma once

#include "Core/Time/Timer.h"

// Logs "%s took %d msec" when it goes out of scope.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    const char* name;
    Timer timer;
};

// Logs "%s took %ld usec" when it goes out of scope.
class ScopedHiResTimer {
public:
    explicit ScopedHiResTimer(const char* name);
    ~ScopedHiResTimer();
    ScopedHiResTimer(const ScopedHiResTimer&) = delete;
    ScopedHiResTimer& operator=(const ScopedHiResTimer&) = delete;

private:
    const char* name;
    HiResTimer timer;
};

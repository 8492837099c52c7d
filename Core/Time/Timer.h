// Clocks and stopwatches. Two clock sources: a 32-bit millisecond clock that
// wraps at 2^32 (differences are taken in 32-bit arithmetic, so a stopwatch
// spanning the wrap still measures correctly) and a 64-bit tick counter with
// its frequency. Before InitTimers the tick source is the millisecond clock
// at 1000 ticks per second. Both clocks are monotonic: a change of the system
// clock neither stretches nor cuts a measured interval.
// Stopwatches are plain values owned by one thread.
#pragma once

#include <cstdint>

uint32_t GetMilliseconds();
uint32_t GetMillisecondFrequency();

uint64_t GetTicks();
uint64_t GetTickFrequency();
bool IsHighResolutionClock();

// Microseconds between two tick readings, exact for any span the counter holds.
uint64_t TicksToMicroseconds(uint64_t startTicks, uint64_t endTicks);

// Start-up and shutdown steps of Core: select the high-resolution source.
void InitTimers();
void ShutdownTimers();

// Clock state for tests: the tick source and its frequency.
using TickSourceFn = uint64_t (*)();
void SetTickSource(TickSourceFn source, uint64_t frequency, bool highResolution);

// Millisecond stopwatch. Lap returns the time since the previous lap (0 for a
// timer that was never started) and restarts: the frame loop's delta time.
struct Timer {
    uint32_t start = 0;
    uint32_t elapsed = 0;
    uint8_t running = 0;

    void Start();
    uint32_t Stop();
    uint32_t Peek() const;
    uint32_t Elapsed() const { return Peek(); }
    uint32_t Lap();
};

// Microsecond stopwatch on the tick counter.
struct HiResTimer {
    uint64_t start = 0;
    uint64_t elapsed = 0;
    uint8_t running = 0;

    void Start();
    uint64_t Stop();
    uint64_t Peek() const;
    uint64_t Elapsed() const { return Peek(); }
    uint64_t Lap();
};

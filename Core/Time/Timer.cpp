/*
 * Keeps one process-wide tick source with its frequency and resolution flag, and builds two
 * stopwatches. Timer subtracts 32-bit millisecond readings, while HiResTimer passes pairs of ticks
 * through TicksToMicroseconds. A tick reading means something only under the source that made it,
 * so the source must not change during a measurement.
 */
#include "Core/Time/Timer.h"

namespace {

uint64_t MillisecondTicks() { return GetMilliseconds(); }

// Written once by InitTimers during start-up, read everywhere after.
TickSourceFn s_tickSource = MillisecondTicks;
uint64_t s_tickFrequency = 1000;
bool s_highResolution = false;

} // namespace

uint32_t GetMillisecondFrequency() { return 1000; }

uint64_t GetTicks() { return s_tickSource(); }
uint64_t GetTickFrequency() { return s_tickFrequency; }
bool IsHighResolutionClock() { return s_highResolution; }

void SetTickSource(TickSourceFn source, uint64_t frequency, bool highResolution)
{
    s_tickSource = source ? source : MillisecondTicks;
    // Without a source the frequency argument is ignored, and a zero becomes 1000 so that
    // TicksToMicroseconds never divides by zero.
    s_tickFrequency = source && frequency ? frequency : 1000;
    s_highResolution = source && highResolution;
}

uint64_t TicksToMicroseconds(uint64_t startTicks, uint64_t endTicks)
{
    // Millisecond readings wrap at 2^32, hence the 32-bit difference: from 4294967290 to 5 is 11
    // ticks, or 11000 microseconds.
    if (!s_highResolution)
        return uint64_t(uint32_t(uint32_t(endTicks) - uint32_t(startTicks))) * 1000;
    // Split into whole seconds and the rest so that the product cannot
    // overflow however long the span is.
    uint64_t d = endTicks - startTicks;
    uint64_t f = s_tickFrequency;
    return (d / f) * 1000000 + (d % f) * 1000000 / f;
}

void Timer::Start()
{
    start = GetMilliseconds();
    running = 1;
}

uint32_t Timer::Stop()
{
    if (running) {
        elapsed = GetMilliseconds() - start;
        running = 0;
    }
    return elapsed;
}

uint32_t Timer::Peek() const
{
    return running ? GetMilliseconds() - start : elapsed;
}

uint32_t Timer::Lap()
{
    // A single reading ends this lap and begins the next, so no time falls between laps.
    uint32_t now = GetMilliseconds();
    if (running)
        elapsed = now - start;
    start = now;
    running = 1;
    return elapsed;
}

void HiResTimer::Start()
{
    start = GetTicks();
    running = 1;
}

uint64_t HiResTimer::Stop()
{
    if (running) {
        elapsed = TicksToMicroseconds(start, GetTicks());
        running = 0;
    }
    return elapsed;
}

uint64_t HiResTimer::Peek() const
{
    return running ? TicksToMicroseconds(start, GetTicks()) : elapsed;
}

uint64_t HiResTimer::Lap()
{
    uint64_t now = GetTicks();
    if (running)
        elapsed = TicksToMicroseconds(start, now);
    start = now;
    running = 1;
    return elapsed;
}

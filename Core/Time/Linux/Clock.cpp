// POSIX clock sources. Intervals run on CLOCK_MONOTONIC so that a change of
// the system clock does not disturb stopwatches, frame deltas or time-outs.
#include "Core/Time/DateTime.h"
#include "Core/Time/Timer.h"

#include <ctime>

static uint64_t MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

uint32_t GetMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

void InitTimers()
{
    SetTickSource(MonotonicNanoseconds, 1000000000ull, true);
}

void ShutdownTimers()
{
}

static DateTime FromTm(const tm& t, long nanoseconds)
{
    DateTime d;
    d.year = uint16_t(t.tm_year + 1900);
    d.millisecond = uint16_t(nanoseconds / 1000000);
    d.hour = uint8_t(t.tm_hour);
    d.minute = uint8_t(t.tm_min);
    d.second = uint8_t(t.tm_sec);
    d.dayOfWeek = uint8_t(t.tm_wday);
    d.day = uint8_t(t.tm_mday);
    d.month = uint8_t(t.tm_mon + 1);
    return d;
}

// The calendar clock is read to the nanosecond, so that log stamps of lines
// within one second tell their order and spacing. The reentrant conversions
// keep no static result, so no lock is needed.
DateTime GetLocalDateTime()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm t;
    localtime_r(&now.tv_sec, &t);
    return FromTm(t, now.tv_nsec);
}

DateTime GetUtcDateTime()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm t;
    gmtime_r(&now.tv_sec, &t);
    return FromTm(t, now.tv_nsec);
}

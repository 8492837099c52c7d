#include "Core/Time/DateTime.h"
#include "Core/Time/Timer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

struct TickSourceGuard {
    ~TickSourceGuard() { SetTickSource(nullptr, 0, false); }
};

} // namespace

TEST(Timer, TicksToMicroseconds)
{
    TickSourceGuard restore;
    struct Case { uint64_t frequency; bool high; uint64_t start, end, micros; };
    const uint64_t hour = 3600ull * 1000000000ull;
    for (const Case& c : {
             Case{1000, false, 100, 105, 5000},                         // millisecond clock
             Case{1000, false, 0xFFFFFFF6ull, 0x100000005ull, 15000},   // across the 32-bit wrap
             Case{10000000, true, 0, 12345, 1234},
             Case{1000000000, true, 7, 5000007, 5000},
             Case{1000000000, true, 0, 10 * hour, 10ull * 3600 * 1000000},  // would overflow as d*1e6
             Case{1000000000, true, 0, 20000 * hour, 20000ull * 3600 * 1000000},
         }) {
        SetTickSource([] { return uint64_t(0); }, c.frequency, c.high);
        EXPECT_EQ(TicksToMicroseconds(c.start, c.end), c.micros) << c.frequency << " " << c.end;
    }
}

TEST(Timer, StopwatchStates)
{
    Timer t;
    EXPECT_EQ(t.Stop(), 0u);
    EXPECT_EQ(t.Lap(), 0u);  // a fresh timer's first lap is 0 and starts it
    EXPECT_TRUE(t.running);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t lap = t.Lap();
    EXPECT_GE(lap, 20u);
    uint32_t first = t.Stop();
    EXPECT_EQ(t.Stop(), first);
    EXPECT_EQ(t.Peek(), first);

    HiResTimer h;
    EXPECT_EQ(h.Stop(), 0u);
    InitTimers();
    h.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    uint64_t micros = h.Stop();
    EXPECT_GE(micros, 2000u);
    EXPECT_EQ(h.Stop(), micros);
    SetTickSource(nullptr, 0, false);
}

// Milliseconds since the start of the UTC day, of the C library's clock and
// of a record.
static int64_t DayMilliseconds(const timespec& t)
{
    return int64_t(t.tv_sec % 86400) * 1000 + t.tv_nsec / 1000000;
}

static int64_t DayMilliseconds(const DateTime& d)
{
    return ((int64_t(d.hour) * 60 + d.minute) * 60 + d.second) * 1000 + d.millisecond;
}

TEST(DateTime, MatchesCalendarConversions)
{
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    DateTime utc = GetUtcDateTime();
    clock_gettime(CLOCK_REALTIME, &after);
    tm expected;
    gmtime_r(&before.tv_sec, &expected);
    EXPECT_EQ(utc.year, expected.tm_year + 1900);
    EXPECT_EQ(utc.month, expected.tm_mon + 1);
    EXPECT_GE(utc.day, 1);
    EXPECT_LE(utc.day, 31);
    EXPECT_LE(utc.dayOfWeek, 6);
    // The record carries the clock's milliseconds: it lies between two reads
    // of the C library's clock (unless the day turned between them).
    EXPECT_LT(utc.millisecond, 1000);
    if (DayMilliseconds(after) >= DayMilliseconds(before)) {
        EXPECT_GE(DayMilliseconds(utc), DayMilliseconds(before));
        EXPECT_LE(DayMilliseconds(utc), DayMilliseconds(after));
    }
    DateTime local = GetLocalDateTime();
    EXPECT_GE(local.month, 1);
    EXPECT_LE(local.month, 12);
    EXPECT_LT(local.millisecond, 1000);
}

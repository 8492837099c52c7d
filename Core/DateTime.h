// Calendar date and time as the log stamps and file times use it.
// The millisecond field is 0 where the clock read has whole seconds.
#pragma once

#include <cstdint>

struct DateTime {
    uint16_t year;        // e.g. 2024
    uint16_t millisecond;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t dayOfWeek;    // 0 = Sunday
    uint8_t day;          // 1-31
    uint8_t month;        // 1-12
};
static_assert(sizeof(DateTime) == 10, "DateTime layout");

DateTime GetLocalDateTime();
DateTime GetUtcDateTime();

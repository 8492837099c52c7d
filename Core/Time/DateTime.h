// Calendar date and time as the log stamps, file times and the file dialog
// use it. The clock reads (local and UTC) fill the millisecond field; records
// made from Unix seconds have millisecond 0.
// A default record is 1970-01-01 00:00:00.000, a Thursday.
// Conversions to and from Unix seconds use the proleptic Gregorian calendar
// in UTC and need no lock.
#pragma once

#include <cstdint>

struct DateTime {
    uint16_t year = 1970;
    uint16_t millisecond = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t dayOfWeek = 4; // 0 = Sunday
    uint8_t day = 1;       // 1-31
    uint8_t month = 1;     // 1-12

    // Fills the record in UTC from seconds since 1970-01-01 (millisecond 0);
    // false, leaving the record unchanged, for a negative value.
    bool FromUnixTime(int64_t seconds);
    // Seconds since 1970-01-01 of this record read as UTC; 0 for any time
    // before 1970. The weekday and milliseconds are not consulted.
    int64_t ToUnixTime() const;
    // The local wall-clock time.
    static DateTime Now();
};
static_assert(sizeof(DateTime) == 10, "DateTime layout");

DateTime GetLocalDateTime();
DateTime GetUtcDateTime();

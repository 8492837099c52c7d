// Calendar arithmetic of DateTime: Unix seconds to and from a UTC record.
#include "Core/Time/DateTime.h"

static constexpr int64_t kSecondsPerDay = 86400;

static bool IsLeapYear(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int64_t DaysInYear(int64_t year) { return IsLeapYear(year) ? 366 : 365; }

static int32_t DaysInMonth(int64_t year, int32_t month)
{
    static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to January 1st of the year.
static int64_t DaysBeforeYear(int64_t year)
{
    int64_t y = year - 1;
    return (year - 1970) * 365 + (y / 4 - 1969 / 4) - (y / 100 - 1969 / 100) + (y / 400 - 1969 / 400);
}

bool DateTime::FromUnixTime(int64_t seconds)
{
    if (seconds < 0)
        return false;
    int64_t days = seconds / kSecondsPerDay;
    // The year field is 16 bits wide.
    if (days >= DaysBeforeYear(65536))
        return false;
    int64_t secondOfDay = seconds % kSecondsPerDay;
    // 31,622,400 seconds is a leap year, so the estimate never overshoots;
    // the walk below corrects it upwards.
    int64_t year = 1970 + seconds / 31622400;
    int64_t dayOfYear = days - DaysBeforeYear(year);
    while (dayOfYear >= DaysInYear(year)) {
        dayOfYear -= DaysInYear(year);
        year++;
    }
    int32_t month = 1;
    while (dayOfYear >= DaysInMonth(year, month)) {
        dayOfYear -= DaysInMonth(year, month);
        month++;
    }
    this->year = uint16_t(year);
    this->month = uint8_t(month);
    day = uint8_t(dayOfYear + 1);
    hour = uint8_t(secondOfDay / 3600);
    minute = uint8_t(secondOfDay / 60 % 60);
    second = uint8_t(secondOfDay % 60);
    millisecond = 0;
    dayOfWeek = uint8_t((days + 4) % 7);
    return true;
}

int64_t DateTime::ToUnixTime() const
{
    if (year < 1970 || month < 1 || month > 12)
        return 0;
    int64_t days = DaysBeforeYear(year);
    for (int32_t m = 1; m < month; m++)
        days += DaysInMonth(year, m);
    days += day - 1;
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

DateTime DateTime::Now() { return GetLocalDateTime(); }

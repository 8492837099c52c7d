// POSIX delivery of log lines: every line starts with the local time,
// "hh:mm:ss.mmm  ", with the milliseconds of the calendar clock. The stamp is read under the log mutex so that stamps
// never go backwards from one line to the next.
#include "Core/Diag/Log.h"
#include "Core/Locks/Mutex.h"
#include "Core/Time/DateTime.h"

#include <cstdio>
#include <cstring>

namespace Log {

void Dispatch(const char* text, int32_t level)
{
    Mutex* mutex = GetMutex();
    if (!mutex)
        return;
    MutexLock lock(mutex);
    DateTime now = GetLocalDateTime();
    char line[kMessageBufferSize];
    int stamp = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d  ", now.hour, now.minute, now.second,
                              now.millisecond);
    size_t used = stamp > 0 ? size_t(stamp) : 0;
    size_t room = sizeof line - 1 - used;
    size_t length = strnlen(text, room);
    std::memcpy(line + used, text, length);
    line[used + length] = 0;
    DeliverLine(line, level);
}

} // namespace Log

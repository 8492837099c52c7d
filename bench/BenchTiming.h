// The clocks the benchmarks time on and the timed loop they share: wall
// seconds on the steady clock, process CPU seconds (all threads, for work
// spread over job workers), the calling thread's CPU seconds (its own work,
// whatever else the machine runs), a run of calls timed on any of them, and
// the median of a set of rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

inline double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The seconds on clock that count calls of step(i), i = 0 .. count - 1, take.
template<class Step>
inline double TimeCalls(double (*clock)(), int64_t count, Step&& step)
{
    double start = clock();
    for (int64_t i = 0; i < count; i++)
        step(i);
    return clock() - start;
}

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

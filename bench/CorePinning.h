// Pins the calling thread, and every thread it starts afterwards, to the
// first n cores, as `taskset -c 0-(n-1)` would pin a whole run, and restarts
// the job system with n workers so that its threads are started under the
// new mask. Benchmarks that compare worker counts use it so that n workers
// never spread over more than n cores.
#pragma once

#include "Core/Threads/JobSystem.h"

#include <sched.h>
#include <unistd.h>

// Cores of the machine (online ones).
inline int32_t MachineCores()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int32_t(n) : 1;
}

// Pins to cores 0..n-1 (n clamped to the machine's cores) and restarts the
// job system with n workers; false when the mask could not be set (the
// workers are restarted all the same).
inline bool PinWorkers(JobSystem* jobs, int32_t n)
{
    int32_t cores = MachineCores();
    int32_t pinned = n < cores ? n : cores;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int32_t i = 0; i < pinned; i++)
        CPU_SET(i, &mask);
    bool ok = sched_setaffinity(0, sizeof(mask), &mask) == 0;
    if (jobs) {
        jobs->Stop();
        jobs->Start(n);
    }
    return ok;
}

// Back to every core of the machine.
inline void UnpinWorkers()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int32_t i = 0; i < MachineCores(); i++)
        CPU_SET(i, &mask);
    sched_setaffinity(0, sizeof(mask), &mask);
}

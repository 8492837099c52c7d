// Pins the calling thread, and every thread it starts afterwards, to the
// first n cores of the affinity mask the benchmark was started with (so a run
// under `taskset -c 4-7` uses cores 4.. and never 0..), and restarts the job
// system with n workers so that its threads are started under the new mask.
// Benchmarks that compare worker counts use it so that n workers never
// spread over more than n cores.
#pragma once

#include "Core/Threads/JobSystem.h"

#include <sched.h>
#include <unistd.h>

// The mask the process had before the first pin; read once, on first use
// (every pin and count below uses it first).
inline const cpu_set_t& StartMask()
{
    static const cpu_set_t mask = [] {
        cpu_set_t m;
        CPU_ZERO(&m);
        if (sched_getaffinity(0, sizeof(m), &m) != 0 || CPU_COUNT(&m) == 0) {
            long n = sysconf(_SC_NPROCESSORS_ONLN);
            for (long i = 0; i < (n > 0 ? n : 1) && i < CPU_SETSIZE; i++)
                CPU_SET(i, &m);
        }
        return m;
    }();
    return mask;
}

// Cores the benchmark may use: those of its starting mask.
inline int32_t MachineCores()
{
    return int32_t(CPU_COUNT(&StartMask()));
}

// Pins to the first n cores of the starting mask (n clamped to its cores)
// and restarts the job system with n workers; false when the mask could not
// be set (the workers are restarted all the same).
inline bool PinWorkers(JobSystem* jobs, int32_t n)
{
    const cpu_set_t& start = StartMask();
    cpu_set_t mask;
    CPU_ZERO(&mask);
    int32_t pinned = 0;
    for (int32_t core = 0; core < CPU_SETSIZE && pinned < n; core++)
        if (CPU_ISSET(core, &start)) {
            CPU_SET(core, &mask);
            pinned++;
        }
    bool ok = sched_setaffinity(0, sizeof(mask), &mask) == 0;
    if (jobs) {
        jobs->Stop();
        jobs->Start(n);
    }
    return ok;
}

// Back to the mask the benchmark was started with.
inline void UnpinWorkers()
{
    sched_setaffinity(0, sizeof(cpu_set_t), &StartMask());
}

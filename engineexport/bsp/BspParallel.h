// Parallel loops of the BSP build and portalization. The tree is also built
// by tools and tests that never start the job system; there the loop runs
// on the calling thread.
#pragma once

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

#include <cstdint>

// The number of workers a loop may run on: scratch kept per worker is
// indexed by the worker argument of BspParallelForWorkers, below this.
inline int32_t BspWorkerCount()
{
    JobSystem* jobs = GetJobSystem();
    int32_t count = jobs ? jobs->GetNumWorkers() : 1;
    return count > 1 ? count : 1;
}

// Calls body(i, worker) once for every i in 0 .. count-1, on any thread and
// in no fixed order; returns when every call has returned. Two calls that
// run at the same time never get the same worker index.
template<class Body>
void BspParallelForWorkers(int32_t count, const Body& body)
{
    if (!GetJobSystem()) {
        for (int32_t i = 0; i < count; i++)
            body(i, 0);
        return;
    }
    auto call = [&body](int32_t i, int32_t worker) { body(i, worker); };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(call), count, 1);
}

// Calls body(i) once for every i in 0 .. count-1, on any thread and in no
// fixed order; returns when every call has returned.
template<class Body>
void BspParallelFor(int32_t count, const Body& body)
{
    BspParallelForWorkers(count, [&body](int32_t i, int32_t) { body(i); });
}

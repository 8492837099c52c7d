// Parallel loops of the BSP build and portalization. The tree is also built
// by tools and tests that never start the job system; there the loop runs
// on the calling thread.
#pragma once

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

#include <cstdint>

// Calls body(i) once for every i in 0 .. count-1, on any thread and in no
// fixed order; returns when every call has returned.
template<class Body>
void BspParallelFor(int32_t count, const Body& body)
{
    if (!GetJobSystem()) {
        for (int32_t i = 0; i < count; i++)
            body(i);
        return;
    }
    auto call = [&body](int32_t i, int32_t) { body(i); };
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda(call), count, 1);
}

// Parallel loops on the global job system. A loop over the indices 0 to
// count-1 is cut into batches of consecutive indices that are claimed
// through one shared atomic counter, so every batch runs exactly once, in no
// fixed order and on any thread: the body must be safe to call concurrently
// for different batches. The calling thread runs the loop's master job
// itself (which hands batches to about one batch job per worker) and then
// helps with queued jobs until every batch has been run; Run returns only
// after the last batch's body has returned.
//
// Batch size: 1 (what nearly every caller passes) calls the body once per
// index; 0 asks for the automatic size (two batches per worker); a negative
// size asks for the automatic size with its absolute value as the minimum.
// A loop that fits one batch runs at once on the calling thread.
// Core start-up makes the loop object (InitParallelFor); the job templates
// it clones are made on first use, under a lock.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Threads/JobSystem.h"

#include <cstdint>

// The state of one loop, inside its master job.
struct ParallelForState {
    using IndexBody = Delegate<void(int32_t first, int32_t worker)>;
    using RangeBody = Delegate<void(int32_t begin, int32_t end, int32_t worker)>;

    int32_t next;  // claims start here; begins at minus the batch size
    int32_t count;
    int32_t batchSize;
    int32_t creatorWorkerIndex;
    IndexBody indexBody;
    RangeBody rangeBody;
    int32_t activeBatchJobs;  // batch jobs inside their loop right now
    int32_t wakePending;      // 1 until one batch job has woken more workers
};

// The master job of one loop; its userData points at its own state.
class ParallelForMasterJobWrapper : public Job {
    DECLARE_POOLED_CLASS(ParallelForMasterJobWrapper)
public:
    ParallelForMasterJobWrapper();
    // A new wrapper with the same work and completion and a fresh state.
    Job* Clone() const override;

    ParallelForState state;
};

namespace ParallelFor {

using IndexBody = ParallelForState::IndexBody;
using RangeBody = ParallelForState::RangeBody;

// body(first index of the batch, executing worker's index)
void Run(const IndexBody& body, int32_t count, int32_t batchSize);
// body(begin, end, executing worker's index), end = min(begin + batch, count)
void RunRange(const RangeBody& body, int32_t count, int32_t batchSize);

// Prepare a loop: its master job with one reference, or null when the loop
// was run at once.
Job* Create(const IndexBody& body, int32_t count, int32_t batchSize);
Job* CreateRange(const RangeBody& body, int32_t count, int32_t batchSize);
// Helps until every batch of the loop has run.
void Wait(Job* master, JobSystem* system);

int32_t ComputeBatchSize(int32_t count, int32_t minimum);

} // namespace ParallelFor

// Core start-up and shutdown: the loop object and its job templates.
void InitParallelFor();
void ShutdownParallelFor();

#include "Core/Threads/ParallelFor.h"

#include "Core/Diag/Profile.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Locks/SpinPause.h"
#include "Core/Threads/Thread.h"

#include <atomic>

DEFINE_POOLED_CLASS(ParallelForMasterJobWrapper, "ParallelForMasterJobWrapper", 256)

namespace {

// The loop object: four job templates that loops clone, made on first use
// under the lock and released by ShutdownParallelFor.
struct LoopTemplates {
    SpinLock lock;
    Job* indexMaster;
    Job* indexBatch;
    Job* rangeMaster;
    Job* rangeBatch;
};
LoopTemplates s_templates;

// The loop state's counters are written plainly while the loop is made and
// atomically once its batch jobs may run.
int32_t Load(int32_t& word)
{
    return std::atomic_ref(word).load(std::memory_order_seq_cst);
}

ParallelForState* StateOf(Job* job)
{
    return static_cast<ParallelForState*>(job->userData);
}

int32_t Min(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

// Hands the batches to batch jobs, at most one per worker; each becomes a
// child of the master, which is the running job.
void SpawnBatchJobs(Job* master, Job* batchTemplate)
{
    ParallelForState* state = StateOf(master);
    JobSystem* system = master->system;
    int32_t batches = (state->count + state->batchSize - 1) / state->batchSize;
    int32_t jobs = Min(batches, system->GetNumWorkers());
    for (int32_t i = 0; i < jobs; i++) {
        Job* batch = batchTemplate->Clone();
        batch->userData = state;
        system->Add(batch, JobNoWake);
        batch->Release();
    }
}

void IndexMasterBody(Job* master)
{
    SpawnBatchJobs(master, s_templates.indexBatch);
}

void RangeMasterBody(Job* master)
{
    SpawnBatchJobs(master, s_templates.rangeBatch);
}

int32_t ClaimBatch(ParallelForState* state)
{
    return std::atomic_ref(state->next).fetch_add(state->batchSize, std::memory_order_seq_cst) + state->batchSize;
}

// One pass's spreading of the loop: the first batch job that runs away from
// the creating thread wakes as many workers as there are batches left for
// them, once per loop; otherwise (the range form: also after waking) a batch
// job that has not yet done so adds one more batch job as a sibling, a child
// of the master. Returns whether this job has spawned its one extra job.
bool SpreadLoop(Job* job, ParallelForState* state, int32_t start, int32_t workers, bool spawned,
                bool spawnAfterWake)
{
    JobSystem* system = job->system;
    int32_t active = Load(state->activeBatchJobs);
    int32_t remaining = Min((state->count - start) / state->batchSize, workers);
    if (job->workerIndex != state->creatorWorkerIndex) {
        int32_t expected = 1;
        if (std::atomic_ref(state->wakePending).compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) {
            system->WakeUpWorkers(remaining - active, (job->flags & JobBackground) != 0);
            if (!spawnAfterWake)
                return spawned;
        }
    }
    if (spawned || active >= workers || active > remaining)
        return spawned;
    Job* clone = job->Clone();
    system->Add(clone, JobSibling);
    clone->Release();
    return true;
}

// A batch job: claims batches until none is left and runs the body on each.
void RunBatches(Job* job, bool rangeForm)
{
    ParallelForState* state = StateOf(job);
    std::atomic_ref(state->activeBatchJobs).fetch_add(1, std::memory_order_seq_cst);
    int32_t workers = job->system->GetNumWorkers();
    bool spawned = false;
    for (int32_t start = ClaimBatch(state); start < state->count; start = ClaimBatch(state)) {
        spawned = SpreadLoop(job, state, start, workers, spawned, rangeForm);
        if (rangeForm)
            state->rangeBody(start, Min(start + state->batchSize, state->count), job->workerIndex);
        else
            state->indexBody(start, job->workerIndex);
    }
    std::atomic_ref(state->activeBatchJobs).fetch_sub(1, std::memory_order_seq_cst);
}

void IndexBatchBody(Job* job)
{
    RunBatches(job, false);
}

void RangeBatchBody(Job* job)
{
    RunBatches(job, true);
}

Job* MakeTemplate(Job* job, void (*work)(Job*))
{
    job->work = Job::Work::FromFunctionPointer(work);
    job->AddRef();
    return job;
}

void EnsureTemplates()
{
    if (std::atomic_ref(s_templates.rangeBatch).load(std::memory_order_acquire))
        return;
    SpinLockGuard guard(&s_templates.lock);
    if (s_templates.rangeBatch)
        return;
    s_templates.indexMaster = MakeTemplate(new ParallelForMasterJobWrapper(), IndexMasterBody);
    s_templates.indexBatch = MakeTemplate(Job::Allocate(), IndexBatchBody);
    s_templates.rangeMaster = MakeTemplate(new ParallelForMasterJobWrapper(), RangeMasterBody);
    std::atomic_ref(s_templates.rangeBatch).store(MakeTemplate(Job::Allocate(), RangeBatchBody), std::memory_order_release);
}

// The loop's master with its state filled in, or null when the loop ran at once.
Job* CreateLoop(const ParallelFor::IndexBody* indexBody, const ParallelFor::RangeBody* rangeBody, int32_t count,
                int32_t batchSize)
{
    JobSystem* system = GetJobSystem();
    if (batchSize <= 0)
        batchSize = ParallelFor::ComputeBatchSize(count, -batchSize);
    int32_t worker = system->GetCurrentWorkerIndex();
    if (batchSize >= count) {
        if (count > 0) {
            if (indexBody)
                (*indexBody)(0, worker);
            else
                (*rangeBody)(0, count, worker);
        }
        return nullptr;
    }
    EnsureTemplates();
    Job* master = (indexBody ? s_templates.indexMaster : s_templates.rangeMaster)->Clone();
    ParallelForState* state = StateOf(master);
    state->next = -batchSize;
    state->count = count;
    state->batchSize = batchSize;
    if (indexBody)
        state->indexBody = *indexBody;
    else
        state->rangeBody = *rangeBody;
    state->activeBatchJobs = 0;
    state->creatorWorkerIndex = worker;
    state->wakePending = 1;
    return master;
}

void RunLoop(Job* master)
{
    if (!master)
        return;
    JobSystem* system = GetJobSystem();
    system->Add(master, JobInline | JobNoWake);
    ParallelFor::Wait(master, system);
    master->Release();
}

} // namespace

ParallelForMasterJobWrapper::ParallelForMasterJobWrapper() : state{}
{
    userData = &state;
}

Job* ParallelForMasterJobWrapper::Clone() const
{
    auto* copy = new ParallelForMasterJobWrapper();
    copy->work = work;
    copy->completion = completion;
    copy->AddRef();
    return copy;
}

namespace ParallelFor {

int32_t ComputeBatchSize(int32_t count, int32_t minimum)
{
    if (count <= 1)
        return 1;
    int32_t parts = 2 * GetJobSystem()->GetNumWorkers();
    if (parts < 1)
        parts = 1;
    int32_t batch = int32_t((int64_t(count) + parts - 1) / parts);
    if (minimum >= 1 && minimum >= batch)
        batch = minimum;
    return Min(batch, count);
}

Job* Create(const IndexBody& body, int32_t count, int32_t batchSize)
{
    return CreateLoop(&body, nullptr, count, batchSize);
}

Job* CreateRange(const RangeBody& body, int32_t count, int32_t batchSize)
{
    return CreateLoop(nullptr, &body, count, batchSize);
}

void Run(const IndexBody& body, int32_t count, int32_t batchSize)
{
    RunLoop(Create(body, count, batchSize));
}

void RunRange(const RangeBody& body, int32_t count, int32_t batchSize)
{
    RunLoop(CreateRange(body, count, batchSize));
}

// Fruitless polls after which a waiter sleeps between polls (a few
// milliseconds of spinning): a batch that waits long (a read stuck in the
// system) must not keep the waiting thread, often the main thread, busy.
static constexpr int32_t kSpinsBeforeSleep = 1 << 16;

void Wait(Job* master, JobSystem* system)
{
    ProfileScope scope(1, "Wait for job");
    ParallelForState* state = StateOf(master);
    int32_t idle = 0;
    while (Load(state->next) < state->count || Load(state->activeBatchJobs) > 0) {
        if (system->RunOnePendingJob()) {
            idle = 0;
        } else if (idle < kSpinsBeforeSleep) {
            idle++;
            SpinPause();
        } else {
            Thread::Sleep(1);
        }
    }
}

} // namespace ParallelFor

void InitParallelFor()
{
    s_templates.lock.Init();
}

void ShutdownParallelFor()
{
    SpinLockGuard guard(&s_templates.lock);
    for (Job** slot : {&s_templates.indexMaster, &s_templates.indexBatch, &s_templates.rangeMaster,
                       &s_templates.rangeBatch}) {
        if (*slot)
            (*slot)->Release();
        std::atomic_ref(*slot).store(nullptr, std::memory_order_release);
    }
}

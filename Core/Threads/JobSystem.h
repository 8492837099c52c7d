// The job system: units of work (Job) run on a fixed set of workers with
// work stealing. Worker 0 is no thread of its own: it stands for any thread
// that is not one of the system's worker threads (the main thread above
// all), which runs jobs while it waits ("helping"). Workers 1 to N-1 are
// threads named "job thread %d". One global system is made (not started) by
// Core start-up; it starts its workers on the first Add. Parallel loops
// (Core/Threads/ParallelFor.h) are built on it.
//
// A job runs its `work`, then, once it and all jobs added from inside it
// (its children) are done, its `completion`; a parent's completion runs
// after all its children's, on the thread that finished the last of them.
// Use: take a job (Job::Allocate), bind work (and completion, userData),
// Add it, keep a reference while needed, read results after Job::Wait.
//
// Concurrency: each worker (JobWorker, in JobSystem.cpp) has three queues
// (normal, worker-only, background) under spin locks; pushers lock, takers
// only try-lock and move on. Counters and the job's state words change atomically and waiting
// loops read them atomically. Threads that are not workers of the system run
// jobs one at a time under worker 0's execution mutex, so two of them never
// run as worker 0 at once; they take that mutex before they take a job, so
// a helper never holds a job while it waits for the mutex.
// References: a queued job is held by its queue slot, which the taker
// releases after running it; a job holds one more reference on itself from
// its start until it finishes.
// Waking: a worker thread that runs out of jobs keeps looking for a short
// while before it sleeps on its event, and while one is awake and looking, an
// added job wakes nobody; the last searcher to take a job wakes another when
// more jobs wait. So a thread that adds a job and waits for it runs it at
// once itself, and a busy system adds jobs without system calls.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/Pool.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"

#include <atomic>
#include <cstdint>

class JobSystem;
class JobWorker;

enum JobFlags : uint16_t {
    JobWorkerOnly = 0x01,  // never run by worker 0; dropped below 2 workers
    JobSibling = 0x02,     // added from a job: becomes a child of that job's parent
    JobInline = 0x04,      // runs at once on the calling thread
    JobNoWake = 0x08,      // no worker is woken
    JobWait = 0x10,        // Add returns when the job is done, helping meanwhile
    JobBackground = 0x20,  // long job for workers 2 and above; worker-only below 3 workers
};

class Job : public RefCounted {
    DECLARE_POOLED_CLASS(Job)
public:
    using Work = Delegate<void(Job*)>;

    Job();
    ~Job() override;

    // A new pooled job, not referenced yet (hold it in a RefPtr).
    static Job* Allocate() { return new Job(); }
    // A new job with the same work, completion and user data, not added,
    // returned with one reference.
    virtual Job* Clone() const;
    // Returns when the job is done; a job that was never added, or has
    // finished, returns at once.
    void Wait();
    bool IsDone() const { return done.load(std::memory_order_acquire) != 0; }

    // The system writes system, workerIndex and flags; work and completion
    // read them (and userData) from the job they are given.
    JobSystem* system;   // set by Add, cleared when the job finishes
    Work work;
    Work completion;
    void* userData;
    int32_t workerIndex;   // -1 unless work or completion runs
    uint16_t flags;

private:
    // The system's bookkeeping; its queues look up the ancestors.
    friend class JobSystem;
    friend struct JobQueue;
    Job* parent;
    std::atomic<int32_t> pendingCount;  // 1 while work runs, +1 per unfinished child
    std::atomic<int32_t> running;
    std::atomic<int32_t> done;
};

class JobSystem {
public:
    JobSystem();
    virtual ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // A positive count, 1 for a negative one, the logical processor count
    // (at least 2) for 0. A different count stops and remakes the workers.
    void Start(int32_t count);
    // Finishes all work and removes the workers.
    void Stop();
    void SetPriority(int32_t priority);
    int32_t GetNumWorkers() const;
    int32_t GetCurrentWorkerIndex() const;

    void Add(Job* job, uint32_t flags = 0);
    void WaitForJob(Job* job);
    int32_t WaitForAll();
    bool RunOnePendingJob();
    void WakeUpWorkers(int32_t count, bool background);

    int32_t GetUnfinishedCount() const { return unfinished.load(std::memory_order_acquire); }

private:
    // Worker threads take and run jobs through FetchJob and Execute.
    friend class JobWorker;
    Job* FetchJob(int32_t callerIndex, Job* wanted, bool* busy);
    void Execute(Job* job, int32_t index);
    int32_t GetBackgroundRunning() const { return backgroundRunning.load(std::memory_order_acquire); }
    int32_t LoadNumWorkers() const { return numWorkers.load(std::memory_order_acquire); }
    void EnsureStarted();
    void Attach(Job* job, uint32_t* flags);
    void Push(Job* job, uint32_t flags, JobWorker* target);
    static void Finish(Job* job, int32_t index);
    bool HelpOnce(Job* wanted);
    bool TakeBackAndRun(Job* job);
    bool LockAsOutsider(bool wait);
    void UnlockAsOutsider();
    void SearchAndRun(int32_t index);
    bool WaitForPost(int32_t index, uint32_t seenPost, int32_t* idle, int32_t* backoff);
    void BeginSearch(int32_t index);
    void EndSearch(int32_t index, bool found);
    bool HasQueued(bool background) const;

    std::atomic<int32_t> numWorkers;
    int32_t priority;
    std::atomic<int32_t> backgroundRunning;
    // Adders and wakers count here; searching workers read the words above
    // in their loops, so these live on another cache line.
    alignas(64) std::atomic<uint32_t> wakeCounter;
    std::atomic<uint32_t> addCounter;
    Array<JobWorker*> workers;  // read only below numWorkers
    // Every add and finish changes this count: on a cache line of its own,
    // away from the searchers' count that idle workers change.
    alignas(64) std::atomic<int32_t> unfinished;
    // Worker threads awake and looking for jobs (not running one); the second
    // counts those of index 2 and above, the only ones that take background
    // jobs. Changed and read sequentially consistently against the queues'
    // counts, so that an adder that saw a searcher is seen by it.
    alignas(64) std::atomic<int32_t> searching;
    std::atomic<int32_t> searchingBackground;
    // The add ticket of the last job added while a worker was searching:
    // searchers waiting for work watch this word instead of the queues. On a
    // cache line of its own, so that their reads do not pull away the
    // counters every add and finish changes.
    alignas(64) std::atomic<uint32_t> lastPost;
    alignas(64) Mutex startMutex;  // serialises Start and Stop
};

// The global system: made by Core start-up, not started.
void InitJobSystem();
void ShutdownJobSystem();
JobSystem* GetJobSystem();

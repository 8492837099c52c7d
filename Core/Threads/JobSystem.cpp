#include "Core/Threads/JobSystem.h"

#include "Core/Diag/Profile.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Locks/SpinPause.h"
#include "Core/Text/String.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"

#include <algorithm>
#include <atomic>

DEFINE_POOLED_CLASS(Job, "Job", 256)

// A double-ended ring of job references; the array's count is the ring's size.
// count changes only under the queue's lock, but is read without it by
// workers deciding whether to sleep.
struct JobQueue {
    Array<Job*> slots;
    std::atomic<int32_t> count{0};
    int32_t head = 0;  // first job
    int32_t tail = 0;  // last job

    void Push(Job* job, bool front);
    Job* Take(Job* wanted);
    // Takes this very job when it is still queued here.
    Job* TakeThis(Job* job);
    Job* TakeFoundAt(int32_t found);
    static bool HasAncestor(const Job* job, const Job* wanted);
};

// One worker of a system: its queues, and for workers 1 and above the thread
// that runs jobs from them and steals from the others. Worker 0's thread is
// never started; its execution mutex makes outside threads run as worker 0
// one at a time.
class JobWorker : public Thread {
public:
    enum { QueueNormal, QueueWorkerOnly, QueueBackground, QueueKinds };

    JobWorker(JobSystem* system, int32_t index);
    ~JobWorker() override;

    void RequestStop() override { wake.Signal(); }
    void Run() override;

    // Takes a job from this worker's queues for a thread whose index in the
    // system is callerIndex. busy: whether the last queue tried was locked.
    Job* TryTakeJob(int32_t callerIndex, Job* wanted, bool* busy);
    // Takes the job back from its normal queue when no thread took it yet.
    bool TryTakeBack(Job* job);

    // 1 from the moment the worker stops searching until a waker claims it.
    std::atomic<int32_t> sleeping;
    Mutex executionMutex;
    JobSystem* system;
    int32_t index;
    Event started;
    Event wake;
    Event stopped;
    std::atomic<int32_t> queuedCount;
    SpinLock queueLocks[QueueKinds];
    JobQueue queues[QueueKinds];
};

namespace {

// What the calling thread is to the job system; zero on a new thread.
struct JobThreadData {
    JobSystem* system;   // the system it is a worker thread of
    int32_t workerIndex; // its index there, 0 elsewhere
    Job* currentJob;     // the job whose work it runs now
    uint32_t alternation;
    bool inBackground;
    bool helping;
    bool seeded;
    uint64_t random[2];  // steal-order generator
    // The job this thread added last to a normal queue, and that queue's
    // worker: a wait for that job first takes it back from there.
    Job* lastAdded;
    Job* lastAddedUnder;  // the job it ran when it added it
    JobWorker* lastTarget;
};
thread_local JobThreadData t_job;

JobSystem* s_globalJobSystem;

// A job's worker index is read plainly by its own work and completion, and
// published to other threads with release order.
void StoreWorkerIndex(Job* job, int32_t index)
{
    std::atomic_ref(job->workerIndex).store(index, std::memory_order_release);
}

uint64_t SplitMix(uint64_t* state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// xorshift128+, seeded once per thread from its worker index.
uint64_t NextRandom()
{
    JobThreadData& data = t_job;
    if (!data.seeded) {
        uint64_t seed = uint64_t(data.workerIndex) + 1;
        data.random[0] = SplitMix(&seed);
        data.random[1] = SplitMix(&seed);
        data.seeded = true;
    }
    uint64_t s1 = data.random[0];
    uint64_t s0 = data.random[1];
    data.random[0] = s0;
    s1 ^= s1 << 23;
    data.random[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return data.random[1] + s0;
}

} // namespace

// ---- Job ----

Job::Job()
    : system(nullptr), userData(nullptr), workerIndex(-1), flags(0), parent(nullptr), pendingCount(0), running(0),
      done(1)
{
}

Job::~Job() {}

Job* Job::Clone() const
{
    Job* copy = new Job();
    copy->work = work;
    copy->completion = completion;
    copy->userData = userData;
    copy->AddRef();
    return copy;
}

void Job::Wait()
{
    if (JobSystem* owner = std::atomic_ref(system).load(std::memory_order_acquire)) {
        owner->WaitForJob(this);
        return;
    }
    while (!IsDone())
        SpinPause();
}

// ---- JobQueue ----

bool JobQueue::HasAncestor(const Job* job, const Job* wanted)
{
    for (const Job* at = job->parent; at; at = at->parent)
        if (at == wanted)
            return true;
    return false;
}

// Rotates the ring so that head is at index 0 and grows it by half.
static void GrowRing(JobQueue* queue)
{
    Job** slots = queue->slots.Data();
    int32_t size = queue->slots.Count();
    if (size > 0)
        std::rotate(slots, slots + queue->head, slots + size);
    int32_t count = queue->count.load(std::memory_order_relaxed);
    queue->head = 0;
    queue->tail = count > 0 ? count - 1 : 0;
    int32_t grown = count > 1 ? count * 3 / 2 : count + 1;
    queue->slots.Resize(grown);
}

void JobQueue::Push(Job* job, bool front)
{
    int32_t queued = count.load(std::memory_order_relaxed);
    if (queued >= slots.Count())
        GrowRing(this);
    int32_t size = slots.Count();
    if (queued == 0) {
        head = tail = 0;
    } else if (front) {
        head = head == 0 ? size - 1 : head - 1;
    } else {
        tail = tail + 1 == size ? 0 : tail + 1;
    }
    slots[front || queued == 0 ? head : tail] = job;
    // Sequentially consistent: the adder then looks for searching workers,
    // which look at this count after they stop searching.
    count.fetch_add(1, std::memory_order_seq_cst);
}

// The front job, or with a wanted ancestor the first job descended from it,
// moved to the front by swapping it forward.
Job* JobQueue::Take(Job* wanted)
{
    int32_t queued = count.load(std::memory_order_relaxed);
    if (queued == 0)
        return nullptr;
    int32_t size = slots.Count();
    if (wanted) {
        int32_t found = -1;
        for (int32_t i = 0; i < queued; i++) {
            if (HasAncestor(slots[(head + i) % size], wanted)) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return nullptr;
        return TakeFoundAt(found);
    }
    return TakeFoundAt(0);
}

// Compares slots only: the job itself may be running on another thread
// already. Jobs are pushed at either end, so both ends are looked at first.
Job* JobQueue::TakeThis(Job* wanted)
{
    int32_t queued = count.load(std::memory_order_relaxed);
    int32_t size = slots.Count();
    for (int32_t k = 0; k < (queued + 1) / 2; k++) {
        int32_t back = queued - 1 - k;
        if (slots[(head + back) % size] == wanted)
            return TakeFoundAt(back);
        if (slots[(head + k) % size] == wanted)
            return TakeFoundAt(k);
    }
    return nullptr;
}

// Takes the job `found` places behind the front, moved to the front by
// swapping it forward.
Job* JobQueue::TakeFoundAt(int32_t found)
{
    int32_t queued = count.load(std::memory_order_relaxed);
    int32_t size = slots.Count();
    for (int32_t i = found; i > 0; i--)
        std::swap(slots[(head + i) % size], slots[(head + i - 1) % size]);
    Job* job = slots[head];
    slots[head] = nullptr;
    head = head + 1 == size ? 0 : head + 1;
    count.fetch_sub(1, std::memory_order_seq_cst);
    // An empty ring starts again at size 0; Resize keeps its storage.
    if (queued == 1) {
        slots.Resize(0);
        head = tail = 0;
    }
    return job;
}

// ---- JobWorker ----

JobWorker::JobWorker(JobSystem* owner, int32_t workerIndex)
    : sleeping(1), system(owner), index(workerIndex), started(true), wake(true), stopped(true), queuedCount(0)
{
    executionMutex.Init(true);
    for (SpinLock& lock : queueLocks)
        lock.Init();
}

JobWorker::~JobWorker()
{
    executionMutex.Destroy();
}

Job* JobWorker::TryTakeJob(int32_t callerIndex, Job* wanted, bool* busy)
{
    if (queuedCount.load(std::memory_order_acquire) == 0)
        return nullptr;
    t_job.alternation ^= 1;
    int32_t order[3];
    int32_t tries = 0;
    order[tries++] = t_job.alternation ? QueueNormal : QueueWorkerOnly;
    order[tries++] = t_job.alternation ? QueueWorkerOnly : QueueNormal;
    if (callerIndex >= 2 && (!t_job.helping || t_job.inBackground))
        order[tries++] = QueueBackground;
    for (int32_t i = 0; i < tries; i++) {
        int32_t kind = order[i];
        if (kind == QueueWorkerOnly && callerIndex == 0)
            continue;
        if (!queueLocks[kind].TryLock()) {
            *busy = true;
            continue;
        }
        Job* job = queues[kind].Take(wanted);
        queueLocks[kind].Unlock();
        *busy = false;
        if (job) {
            queuedCount.fetch_sub(1, std::memory_order_seq_cst);
            return job;
        }
    }
    return nullptr;
}

bool JobWorker::TryTakeBack(Job* job)
{
    if (queuedCount.load(std::memory_order_acquire) == 0 || !queueLocks[QueueNormal].TryLock())
        return false;
    Job* taken = queues[QueueNormal].TakeThis(job);
    queueLocks[QueueNormal].Unlock();
    if (!taken)
        return false;
    queuedCount.fetch_sub(1, std::memory_order_seq_cst);
    return true;
}

void JobWorker::Run()
{
    t_job.system = system;
    t_job.workerIndex = index;
    started.Signal();
    // sleeping is 1 from construction and again whenever SearchAndRun returns.
    while (!IsStopRequested()) {
        wake.Wait(-1);
        sleeping.store(0, std::memory_order_seq_cst);
        system->SearchAndRun(index);
    }
    stopped.Signal();
}

// ---- JobSystem ----

JobSystem::JobSystem()
    : numWorkers(0), priority(0), backgroundRunning(0), wakeCounter(0), addCounter(0), unfinished(0), searching(0),
      searchingBackground(0), lastPost(0)
{
    startMutex.Init(true);
}

JobSystem::~JobSystem()
{
    Stop();
    startMutex.Destroy();
}

// The count a start without a count makes: one worker per processor, and
// at least two so that a worker-only job has a thread besides the caller.
static int32_t DefaultWorkerCount()
{
    int32_t logical = GetLogicalCpuCount();
    return logical > 1 ? logical : 2;
}

void JobSystem::Start(int32_t count)
{
    MutexLock lock(&startMutex);
    int32_t wanted = count;
    if (count < 0)
        wanted = 1;
    else if (count == 0)
        wanted = DefaultWorkerCount();
    if (wanted == LoadNumWorkers())
        return;
    Stop();
    unfinished.store(0, std::memory_order_release);
    searching.store(0, std::memory_order_seq_cst);
    searchingBackground.store(0, std::memory_order_seq_cst);
    wakeCounter.store(0, std::memory_order_relaxed);
    addCounter.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < wanted; i++)
        workers.Add(new JobWorker(this, i));
    for (int32_t i = 1; i < wanted; i++) {
        JobWorker* worker = workers[i];
        worker->SetName(String::Printf("job thread %d", i));
        worker->Start();
        worker->started.Wait(-1);
        if (priority != 0)
            worker->SetPriority(priority);
    }
    // Published last: Add reads the worker array only below this count.
    numWorkers.store(wanted, std::memory_order_release);
}

void JobSystem::Stop()
{
    MutexLock lock(&startMutex);
    int32_t count = LoadNumWorkers();
    if (count == 0)
        return;
    while (unfinished.load(std::memory_order_acquire) > 0) {
        HelpOnce(nullptr);
        SpinPause();
    }
    for (int32_t i = 1; i < count; i++) {
        JobWorker* worker = workers[i];
        worker->MarkStopRequested();
        worker->wake.Signal();
        worker->stopped.Wait(-1);
    }
    numWorkers.store(0, std::memory_order_release);
    for (JobWorker* worker : workers)
        worker->StopAndDelete();
    workers.Resize(0);
    backgroundRunning.store(0, std::memory_order_release);
}

void JobSystem::SetPriority(int32_t newPriority)
{
    MutexLock lock(&startMutex);
    priority = newPriority;
    for (int32_t i = 1; i < LoadNumWorkers(); i++)
        workers[i]->SetPriority(priority);
}

int32_t JobSystem::GetNumWorkers() const
{
    // Before the first job the count is the one the first job will start,
    // so per-worker scratch sized now fits every worker index.
    int32_t count = LoadNumWorkers();
    return count > 0 ? count : DefaultWorkerCount();
}

int32_t JobSystem::GetCurrentWorkerIndex() const
{
    return t_job.system == this ? t_job.workerIndex : 0;
}

void JobSystem::EnsureStarted()
{
    if (LoadNumWorkers() == 0)
        Start(0);
}

void JobSystem::Add(Job* job, uint32_t flags)
{
    ProfileScope scope(9, "JobSystem::Add");
    EnsureStarted();
    std::atomic_ref(job->system).store(this, std::memory_order_seq_cst);
    job->running.store(0, std::memory_order_seq_cst);
    job->done.store(0, std::memory_order_seq_cst);
    StoreWorkerIndex(job, -1);
    uint32_t ticket = addCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
    JobWorker* target = workers[int32_t(ticket % uint32_t(LoadNumWorkers()))];
    Push(job, flags, target);
    // Workers searching right now learn of the job from this word alone.
    if (!(flags & JobInline) && searching.load(std::memory_order_seq_cst) > 0)
        lastPost.store(ticket, std::memory_order_release);
    if (!(flags & JobNoWake))
        WakeUpWorkers(1, (flags & JobBackground) != 0);
    if (flags & JobWait)
        WaitForJob(job);
}

// Links the job under the running job (or, with Sibling, under that job's
// parent), counts it as unfinished and settles its flags: a child of a
// background job is a background job, and the queue kinds a system of this
// size cannot serve fall back to the ones it can.
void JobSystem::Attach(Job* job, uint32_t* flags)
{
    unfinished.fetch_add(1, std::memory_order_seq_cst);
    Job* parent = t_job.currentJob;
    if (parent && (*flags & JobSibling) && parent->parent)
        parent = parent->parent;
    if (parent) {
        if (parent->flags & JobBackground)
            *flags |= JobBackground;
        if (parent->pendingCount.fetch_add(1, std::memory_order_seq_cst) == 0)
            parent->AddRef();
    }
    int32_t count = LoadNumWorkers();
    if ((*flags & JobBackground) && count < 3)
        *flags = (*flags & ~uint32_t(JobBackground)) | JobWorkerOnly;
    if ((*flags & JobWorkerOnly) && count < 2)
        *flags &= ~uint32_t(JobWorkerOnly);
    job->parent = parent;
    job->flags = uint16_t(*flags);
}

void JobSystem::Push(Job* job, uint32_t flags, JobWorker* target)
{
    if (flags & JobInline) {
        Attach(job, &flags);
        int32_t index = GetCurrentWorkerIndex();
        LockAsOutsider(true);
        Execute(job, index);
        UnlockAsOutsider();
        return;
    }
    target->queuedCount.fetch_add(1, std::memory_order_seq_cst);
    Attach(job, &flags);
    int32_t kind = (flags & JobBackground)   ? JobWorker::QueueBackground
                   : (flags & JobWorkerOnly) ? JobWorker::QueueWorkerOnly
                                             : JobWorker::QueueNormal;
    // The thread may run the job itself while it waits in the same place:
    // outside any job, or inside the job's parent (not for a sibling). Read
    // before the push: from then on another thread may run the job.
    JobThreadData& data = t_job;
    bool mayTakeBack = kind == JobWorker::QueueNormal && (!data.currentJob || job->parent == data.currentJob);
    data.lastAdded = mayTakeBack ? job : nullptr;
    data.lastAddedUnder = data.currentJob;
    data.lastTarget = target;
    job->AddRef();
    SpinLockGuard guard(&target->queueLocks[kind]);
    target->queues[kind].Push(job, job->parent != nullptr);
}

void JobSystem::Execute(Job* job, int32_t index)
{
    StoreWorkerIndex(job, index);
    job->running.store(1, std::memory_order_seq_cst);
    if (job->pendingCount.fetch_add(1, std::memory_order_seq_cst) == 0)
        job->AddRef();
    JobThreadData& data = t_job;
    Job* outerJob = data.currentJob;
    bool outerBackground = data.inBackground;
    bool background = (job->flags & JobBackground) != 0;
    data.currentJob = job;
    data.inBackground = background;
    bool countsBackground = background && !outerBackground;
    if (countsBackground)
        backgroundRunning.fetch_add(1, std::memory_order_seq_cst);
    job->work(job);
    if (countsBackground)
        backgroundRunning.fetch_sub(1, std::memory_order_seq_cst);
    data.inBackground = outerBackground;
    data.currentJob = nullptr;
    Finish(job, index);
    data.currentJob = outerJob;
}

// Drops one pending count; the last one calls the completion, detaches the
// job and finishes its parent in turn.
void JobSystem::Finish(Job* job, int32_t index)
{
    if (job->pendingCount.fetch_sub(1, std::memory_order_seq_cst) != 1)
        return;
    StoreWorkerIndex(job, index);
    job->completion(job);
    Job* parent = std::atomic_ref(job->parent).exchange(nullptr, std::memory_order_seq_cst);
    job->running.store(0, std::memory_order_seq_cst);
    StoreWorkerIndex(job, -1);
    JobSystem* owner = std::atomic_ref(job->system).exchange(nullptr, std::memory_order_seq_cst);
    job->done.store(1, std::memory_order_seq_cst);
    if (parent)
        Finish(parent, index);
    job->Release();
    if (owner)
        owner->unfinished.fetch_sub(1, std::memory_order_seq_cst);
}

Job* JobSystem::FetchJob(int32_t callerIndex, Job* wanted, bool* busy)
{
    int32_t count = LoadNumWorkers();
    if (count == 0)
        return nullptr;
    if (Job* job = workers[callerIndex]->TryTakeJob(callerIndex, wanted, busy))
        return job;
    StackArray<int32_t, 1024> others;
    for (int32_t i = 0; i < count; i++)
        if (i != callerIndex)
            others.Add(i);
    for (int32_t i = others.Count() - 1; i > 0; i--)
        std::swap(others[i], others[int32_t(NextRandom() % uint64_t(i + 1))]);
    for (int32_t victim : others) {
        bool victimBusy = false;
        if (Job* job = workers[victim]->TryTakeJob(callerIndex, wanted, &victimBusy)) {
            *busy = false;
            return job;
        }
        if (victimBusy)
            *busy = true;
    }
    return nullptr;
}

// Threads that are not worker threads of this system run jobs as worker 0,
// one at a time: they hold worker 0's (recursive) execution mutex while a
// job of theirs runs. Helpers only try it, before taking a job, so that no
// thread ever sits on a taken job while another one holds the mutex.
bool JobSystem::LockAsOutsider(bool wait)
{
    if (GetCurrentWorkerIndex() != 0)
        return true;
    Mutex& mutex = workers[0]->executionMutex;
    if (wait) {
        mutex.Lock();
        return true;
    }
    return mutex.TryLock();
}

void JobSystem::UnlockAsOutsider()
{
    if (GetCurrentWorkerIndex() == 0)
        workers[0]->executionMutex.Unlock();
}

// One step of waiting by helping: takes and runs at most one job descended
// from wanted (any job when wanted is null).
bool JobSystem::HelpOnce(Job* wanted)
{
    if (LoadNumWorkers() == 0 || !LockAsOutsider(false))
        return false;
    int32_t index = GetCurrentWorkerIndex();
    bool wasHelping = t_job.helping;
    t_job.helping = true;
    bool busy = false;
    Job* job = FetchJob(index, wanted, &busy);
    t_job.helping = wasHelping;
    if (job) {
        Execute(job, index);
        job->Release();
    }
    UnlockAsOutsider();
    return job != nullptr;
}

// A thread that waits for the job it added last takes it back itself when
// no other thread has taken it yet, when it may run it (outside any job, or
// inside the job's parent), and runs it at once: no worker needs to wake or
// hand it over.
bool JobSystem::TakeBackAndRun(Job* job)
{
    JobThreadData& data = t_job;
    if (data.lastAdded != job)
        return false;
    data.lastAdded = nullptr;
    if (LoadNumWorkers() == 0 || data.currentJob != data.lastAddedUnder)
        return false;
    if (!LockAsOutsider(false))
        return false;
    bool taken = data.lastTarget->TryTakeBack(job);
    if (taken) {
        Execute(job, GetCurrentWorkerIndex());
        job->Release();
    }
    UnlockAsOutsider();
    return taken;
}

void JobSystem::WaitForJob(Job* job)
{
    ProfileScope scope(1, "Wait for job");
    // Its work may have added children that still run elsewhere.
    TakeBackAndRun(job);
    while (!job->IsDone()) {
        HelpOnce(t_job.currentJob);
        SpinPause();
    }
}

int32_t JobSystem::WaitForAll()
{
    while (unfinished.load(std::memory_order_acquire) > 0) {
        HelpOnce(t_job.currentJob);
        SpinPause();
    }
    return unfinished.load(std::memory_order_acquire);
}

bool JobSystem::RunOnePendingJob()
{
    return HelpOnce(t_job.currentJob);
}

void JobSystem::WakeUpWorkers(int32_t count, bool background)
{
    int32_t total = LoadNumWorkers();
    if (total < 2 || count <= 0)
        return;
    ProfileScope scope(9, count > 1 ? "WakeUpWorkers" : "WakeUpWorker");
    // Workers awake and searching take the new jobs without being woken.
    count -= (background ? searchingBackground : searching).load(std::memory_order_seq_cst);
    if (count <= 0)
        return;
    int32_t first = background && total >= 3 ? 2 : 1;
    int32_t times = count < total - 1 ? count : total - 1;
    bool allAwake = false;
    for (int32_t pass = 0; pass < times; pass++) {
        uint32_t ticket = wakeCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
        int32_t candidate = first + int32_t(ticket % uint32_t(total - first));
        if (!allAwake && workers[candidate]->sleeping.load(std::memory_order_acquire) == 0) {
            bool woke = false;
            for (int32_t i = first; i < total && !woke; i++) {
                int32_t expected = 1;
                if (workers[i]->sleeping.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) {
                    workers[i]->wake.Signal();
                    woke = true;
                }
            }
            if (woke)
                continue;
            allAwake = true;
        }
        // Worker 1 never serves background jobs: when they occupy the
        // others, ordinary work goes to it.
        if (!background && GetBackgroundRunning() >= total - 2)
            candidate = 1;
        workers[candidate]->sleeping.store(0, std::memory_order_release);
        workers[candidate]->wake.Signal();
    }
}

// Pause hints a worker with empty queues spends waiting for work before it
// sleeps: some tens of microseconds, long enough to catch the next job of a
// thread that adds them one after the other, and started again whenever a
// job was added.
static constexpr int32_t kIdlePauses = 2048;
// While it waits, a searcher looks at the system's post word, at most this
// many pause hints apart (one to a few microseconds), and at queues only
// when a job was posted. A look at every queue would pull the adding
// thread's queue counts and locks away from it each time; so a thread that
// adds a job and then waits for it keeps its queue to itself and takes the
// job back at once, while new work is still noticed within microseconds,
// far sooner than a sleeping worker wakes.
static constexpr int32_t kMaxIdleBackoff = 64;

// A worker thread's time awake: it runs jobs while it finds them; when
// queues are only locked by others it keeps trying, resting 1 ms after 2000
// misses in a row; when they are empty it waits a little for a post and
// returns to sleep.
void JobSystem::SearchAndRun(int32_t index)
{
    JobWorker* self = workers[index];
    BeginSearch(index);
    int32_t misses = 0;
    int32_t idle = 0;
    int32_t backoff = 1;
    while (!self->IsStopRequested()) {
        // Read before the look: a job posted after it changes the word, one
        // posted before it is in its queue when the look runs.
        uint32_t seenPost = lastPost.load(std::memory_order_acquire);
        bool busy = false;
        if (Job* job = FetchJob(index, nullptr, &busy)) {
            EndSearch(index, true);
            Execute(job, index);
            job->Release();
            BeginSearch(index);
            misses = 0;
            idle = 0;
            backoff = 1;
            continue;
        }
        if (busy) {
            if (++misses >= 2000) {
                ProfileScope scope(1, "sleep");
                Thread::Sleep(1);
                misses = 0;
            }
            continue;
        }
        if (WaitForPost(index, seenPost, &idle, &backoff)) {
            idle = 0;
            continue;
        }
        if (self->IsStopRequested())
            break;
        // Stop searching and mark the worker sleeping, then look once more:
        // an adder either sees it asleep and wakes it, or its job is seen here.
        EndSearch(index, false);
        self->sleeping.store(1, std::memory_order_seq_cst);
        if (!HasQueued(false) && !(index >= 2 && HasQueued(true)))
            return;
        int32_t expected = 1;
        if (!self->sleeping.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
            return;  // already woken: its event is signalled
        BeginSearch(index);
        idle = 0;
    }
    EndSearch(index, false);
}

// Waits, looking less and less often, until a job is posted whose queue is
// worth a look (true) or the idle time is spent (false). A single new post
// is first checked in its own target's queue count, so that a job its adder
// took back already costs one read; after several posts every queue is
// looked at.
bool JobSystem::WaitForPost(int32_t index, uint32_t seenPost, int32_t* idle, int32_t* backoff)
{
    JobWorker* self = workers[index];
    int32_t count = LoadNumWorkers();
    while (*idle < kIdlePauses && !self->IsStopRequested()) {
        for (int32_t i = 0; i < *backoff; i++)
            SpinPause();
        *idle += *backoff;
        if (*backoff < kMaxIdleBackoff)
            *backoff *= 2;
        uint32_t post = lastPost.load(std::memory_order_acquire);
        if (post == seenPost)
            continue;
        if (post != seenPost + 1)
            return true;
        if (workers[int32_t(post % uint32_t(count))]->queuedCount.load(std::memory_order_acquire) > 0)
            return true;
        seenPost = post;
        *idle = 0;
    }
    return false;
}

void JobSystem::BeginSearch(int32_t index)
{
    searching.fetch_add(1, std::memory_order_seq_cst);
    if (index >= 2)
        searchingBackground.fetch_add(1, std::memory_order_seq_cst);
}

// A searcher that takes a job stops searching; the jobs added while it was
// the last searcher of their kind woke nobody, so it wakes a worker for them.
void JobSystem::EndSearch(int32_t index, bool found)
{
    bool lastNormal = searching.fetch_sub(1, std::memory_order_seq_cst) == 1;
    bool lastBackground = index >= 2 && searchingBackground.fetch_sub(1, std::memory_order_seq_cst) == 1;
    if (!found)
        return;
    if (lastNormal && HasQueued(false))
        WakeUpWorkers(1, false);
    if (lastBackground && HasQueued(true))
        WakeUpWorkers(1, true);
}

// Whether any queue holds a job: background queues, or the normal and
// worker-only ones.
bool JobSystem::HasQueued(bool background) const
{
    int32_t count = LoadNumWorkers();
    for (int32_t i = 0; i < count; i++) {
        const JobWorker* worker = workers[i];
        if (background) {
            if (worker->queues[JobWorker::QueueBackground].count.load(std::memory_order_seq_cst) > 0)
                return true;
        } else if (worker->queues[JobWorker::QueueNormal].count.load(std::memory_order_seq_cst) > 0 ||
                   worker->queues[JobWorker::QueueWorkerOnly].count.load(std::memory_order_seq_cst) > 0) {
            return true;
        }
    }
    return false;
}

void InitJobSystem()
{
    if (!s_globalJobSystem)
        s_globalJobSystem = new JobSystem();
}

void ShutdownJobSystem()
{
    delete s_globalJobSystem;
    s_globalJobSystem = nullptr;
}

JobSystem* GetJobSystem()
{
    return s_globalJobSystem;
}

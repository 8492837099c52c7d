/*
 * Exercises the job system from starting its workers to adding, waiting for and finishing jobs.
 * Each test that needs a system makes its own, wraps lambdas as jobs, adds them with flags that
 * steer who may run them, and then waits for one job or for all. Waiting is not passive, since the
 * waiting thread can run queued jobs itself as worker 0. The lambdas mostly capture locals by
 * reference, so a test has to wait for its jobs before those locals go out of scope. Tests that
 * narrow the processor affinity restore it and query the processor count again before they check
 * results.
 */
#include "tests/Support/CoreStartup.h"

#include "Core/Containers/RefCounted.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class JobSystemTest : public CoreThreadsTest {};

// Sets only the work and leaves the completion to the caller, who must set it before adding the
// job. The returned reference keeps the job alive after it has run, so tests can still ask whether
// it is done or add it again.
template<class Lambda>
RefPtr<Job> LambdaJob(Lambda&& work)
{
    RefPtr<Job> job(Job::Allocate());
    job->work = Job::Work::FromLambda(std::forward<Lambda>(work));
    return job;
}

} // namespace

// A count of -3 is raised to one. That single worker is the calling thread itself, so the job must
// have run here, as worker 0, by the time Wait returns.
TEST_F(JobSystemTest, NegativeCountGivesOneWorkerThatRunsOnTheCallers)
{
    JobSystem system;
    system.Start(-3);
    EXPECT_EQ(system.GetNumWorkers(), 1);
    std::thread::id ranOn;
    RefPtr<Job> job = LambdaJob([&](Job* self) {
        ranOn = std::this_thread::get_id();
        EXPECT_EQ(self->workerIndex, 0);
    });
    system.Add(job.Get());
    job->Wait();
    EXPECT_TRUE(job->IsDone());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(JobSystemTest, AddingStartsTheSystemWithTheDefaultCount)
{
    JobSystem system;
    std::atomic<int> runs{0};
    RefPtr<Job> job = LambdaJob([&](Job*) { runs++; });
    // JobWait holds Add back until the job has finished, so the counter can be read straight
    // after. No Start call came before; this Add has to start the system.
    system.Add(job.Get(), JobWait);
    EXPECT_EQ(runs.load(), 1);
    // The default is one worker per logical processor but at least two: 8 processors give 8
    // workers, 1 gives 2.
    int32_t expected = GetLogicalCpuCount() > 1 ? GetLogicalCpuCount() : 2;
    EXPECT_EQ(system.GetNumWorkers(), expected);
    // A finished job can be added again.
    system.Add(job.Get(), JobWait);
    EXPECT_EQ(runs.load(), 2);
}

// A process pinned to part of the machine gets one worker per processor it
// may use, not one per processor the machine has.
TEST_F(JobSystemTest, DefaultCountFollowsTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    // The machine may offer fewer than three processors, so the checks below use the number really
    // kept.
    int32_t kept = 0;
    for (int32_t cpu = 0; cpu < CPU_SETSIZE && kept < 3; cpu++)
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &pinned);
            kept++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(pinned), &pinned), 0);
    // The processor count has to be read again after the mask changes and before the system
    // starts, because the default worker count follows from it. Threads started from here inherit
    // the narrowed mask.
    QueryCpuInfo();
    int32_t logical = GetLogicalCpuCount();
    int32_t workers = 0;
    {
        // The inner scope ends the system before the mask is restored, and the results are kept
        // outside it so that they can be checked afterwards.
        JobSystem system;
        system.Start(0);
        workers = system.GetNumWorkers();
        std::atomic<int> runs{0};
        RefPtr<Job> job = LambdaJob([&](Job*) { runs++; });
        system.Add(job.Get(), JobWait);
        EXPECT_EQ(runs.load(), 1);
    }
    // Restored before any check, so that a failed one does not leave later tests pinned. The
    // second query brings the stored count back in line with the mask.
    sched_setaffinity(0, sizeof(original), &original);
    QueryCpuInfo();
    EXPECT_EQ(logical, kept);
    EXPECT_EQ(workers, kept > 1 ? kept : 2);
    EXPECT_EQ(GetLogicalCpuCount(), CPU_COUNT(&original));
}

// Callers size per-worker scratch by the count before the first job starts
// the system; on one processor the start makes two workers, so the count
// asked for beforehand must already say two.
TEST_F(JobSystemTest, CountBeforeTheStartIsTheCountTheStartMakes)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    // One processor covers the case where the count is raised to two, three the case where it is
    // used as it is.
    for (int32_t wanted : { 1, 3 }) {
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        int32_t kept = 0;
        for (int32_t cpu = 0; cpu < CPU_SETSIZE && kept < wanted; cpu++)
            if (CPU_ISSET(cpu, &original)) {
                CPU_SET(cpu, &pinned);
                kept++;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof(pinned), &pinned), 0);
        QueryCpuInfo();
        int32_t before = 0;
        int32_t after = 0;
        {
            JobSystem system;
            // Asked before anything has started the system; the Add below starts it with the
            // default count.
            before = system.GetNumWorkers();
            std::atomic<int> runs{0};
            RefPtr<Job> job = LambdaJob([&](Job*) { runs++; });
            system.Add(job.Get(), JobWait);
            EXPECT_EQ(runs.load(), 1);
            after = system.GetNumWorkers();
        }
        sched_setaffinity(0, sizeof(original), &original);
        QueryCpuInfo();
        EXPECT_EQ(before, after) << kept << " processors";
        EXPECT_EQ(after, kept > 1 ? kept : 2) << kept << " processors";
    }
}

TEST_F(JobSystemTest, InlineJobRunsBeforeAddReturns)
{
    JobSystem system;
    system.Start(4);
    bool ran = false;
    RefPtr<Job> job = LambdaJob([&](Job*) { ran = true; });
    // There is no Wait here on purpose of the check: the plain bool is read right after Add, which
    // works only if the job ran inside that call.
    system.Add(job.Get(), JobInline | JobNoWake);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(job->IsDone());
    EXPECT_EQ(system.GetUnfinishedCount(), 0);
}

// A thread that waits for the job it just added runs that job itself, ahead
// of older jobs still queued, when no worker took it; jobs added meanwhile
// by others, and the older ones, still all run.
TEST_F(JobSystemTest, WaiterTakesBackItsJustAddedJobBeforeOlderOnes)
{
    JobSystem system;
    // With two workers there is just one thread besides this one, so a single blocking job is
    // enough to keep all others from taking work.
    system.Start(2);
    std::atomic<bool> blockerRunning{false};
    std::atomic<bool> release{false};
    RefPtr<Job> blocker = LambdaJob([&](Job*) {
        blockerRunning = true;
        while (!release)
            std::this_thread::yield();
    });
    // Worker-only keeps the blocker off this thread. If this thread ran it, it would spin forever,
    // because the release is set further down.
    system.Add(blocker.Get(), JobWorkerOnly);
    // Until the blocker is known to run, worker 1 could still pick up one of the older jobs and
    // spoil the count.
    while (!blockerRunning)
        std::this_thread::yield();
    std::atomic<int> olderRuns{0};
    std::vector<RefPtr<Job>> older;
    for (int i = 0; i < 3; i++) {
        older.push_back(LambdaJob([&](Job*) { olderRuns++; }));
        system.Add(older.back().Get(), JobNoWake);
    }
    // Starts at -1 so that a job that did not run differs from one that ran and saw no older runs.
    int olderRunsSeen = -1;
    std::thread::id ranOn;
    RefPtr<Job> mine = LambdaJob([&](Job* self) {
        olderRunsSeen = olderRuns.load();
        ranOn = std::this_thread::get_id();
        EXPECT_EQ(self->workerIndex, 0);
    });
    system.Add(mine.Get());
    mine->Wait();
    EXPECT_EQ(olderRunsSeen, 0);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Must come before WaitForAll, which would otherwise wait for a blocker that cannot end.
    release = true;
    system.WaitForAll();
    EXPECT_EQ(olderRuns.load(), 3);
    EXPECT_EQ(system.GetUnfinishedCount(), 0);
}

// A job that was not added counts as done, so Wait returns at once instead of blocking for a run
// that will not come. The same holds for its clone.
TEST_F(JobSystemTest, NeverAddedJobWaitsNotAtAll)
{
    RefPtr<Job> job(Job::Allocate());
    job->Wait();
    EXPECT_TRUE(job->IsDone());
    RefPtr<Job> copy(job->Clone());
    // Gives back one reference; the one held by the variable keeps the clone alive for the check
    // that follows.
    copy->Release();
    EXPECT_TRUE(copy->IsDone());
}

// A parent's completion runs after its children's, whichever threads ran them.
TEST_F(JobSystemTest, ParentCompletesAfterItsChildren)
{
    JobSystem system;
    system.Start(4);
    for (int round = 0; round < 50; round++) {
        std::mutex orderLock;
        std::vector<std::string> order;
        // The lock is needed because completions of different children can run on different
        // threads at the same time.
        auto note = [&](const char* what) {
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(what);
        };
        RefPtr<Job> parent = LambdaJob([&](Job*) {
            for (int i = 0; i < 3; i++) {
                // This reference is dropped at the end of each pass, possibly while the child is
                // still queued, so the system has to hold the child until it has finished.
                RefPtr<Job> child = LambdaJob([](Job*) {});
                child->completion = Job::Work::FromLambda([&](Job*) { note("child"); });
                system.Add(child.Get());
            }
        });
        parent->completion = Job::Work::FromLambda([&](Job*) { note("parent"); });
        system.Add(parent.Get());
        parent->Wait();
        // Can be read without the lock, since Wait returns only after the three child completions
        // and the parent's own have run.
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), "parent");
    }
}

// With 2 workers background jobs become worker-only: only worker 1 runs
// them, and the waiting main thread never does.
TEST_F(JobSystemTest, BackgroundJobsOnTwoWorkersRunOnlyOnWorkerOne)
{
    JobSystem system;
    system.Start(2);
    std::atomic<int> wrongWorker{0};
    std::vector<RefPtr<Job>> jobs;
    for (int i = 0; i < 50; i++) {
        RefPtr<Job> job = LambdaJob([&](Job* self) {
            // Checks both the index stored in the job and the one the system reports for the
            // running thread; they must agree on 1.
            if (self->workerIndex != 1 || system.GetCurrentWorkerIndex() != 1)
                wrongWorker++;
            // The job was added with JobBackground only, so the system itself must have set this
            // flag.
            EXPECT_TRUE(self->flags & JobWorkerOnly);
        });
        system.Add(job.Get(), JobBackground);
        jobs.push_back(job);
    }
    system.WaitForAll();
    for (RefPtr<Job>& job : jobs)
        EXPECT_TRUE(job->IsDone());
    EXPECT_EQ(wrongWorker.load(), 0);
}

// A thread waiting outside any job helps with unrelated jobs but never
// with background ones; workers 2 and above run those.
TEST_F(JobSystemTest, WaitingThreadNeverRunsBackgroundJobs)
{
    JobSystem system;
    system.Start(4);
    std::thread::id mainId = std::this_thread::get_id();
    std::atomic<int> onMain{0};
    std::atomic<int> lowWorker{0};
    std::vector<RefPtr<Job>> jobs;
    for (int i = 0; i < 200; i++) {
        RefPtr<Job> job = LambdaJob([&](Job* self) {
            if (std::this_thread::get_id() == mainId)
                onMain++;
            if (self->workerIndex < 2)
                lowWorker++;
        });
        // Queuing without a wake-up lets background jobs pile up, so this thread finds many it
        // could wrongly take once it waits.
        system.Add(job.Get(), JobBackground | JobNoWake);
        jobs.push_back(job);
    }
    RefPtr<Job> last = LambdaJob([](Job*) {});
    // An ordinary job, which this thread is free to run while it waits.
    system.Add(last.Get());
    system.WakeUpWorkers(3, true);
    last->Wait();
    // Waiting for the last job says nothing about the background ones, and their counters are
    // captured by reference.
    system.WaitForAll();
    EXPECT_EQ(onMain.load(), 0);
    EXPECT_EQ(lowWorker.load(), 0);
}

// Many producer threads add jobs whose work adds children and waits for
// them, while other threads wait for everything; each job and child runs
// exactly once and every completion follows its children's.
TEST_F(JobSystemTest, ProducersWithChildrenWhileOthersWait)
{
    for (int32_t workers : {1, 2, 8}) {
        JobSystem system;
        system.Start(workers);
        constexpr int kProducers = 6;
        constexpr int kJobsEach = 60;
        constexpr int kChildren = 4;
        std::atomic<int> parentsRun{0};
        std::atomic<int> childrenRun{0};
        std::atomic<int> badOrder{0};
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; p++) {
            producers.emplace_back([&, p] {
                std::vector<RefPtr<Job>> mine;
                for (int j = 0; j < kJobsEach; j++) {
                    // Lives on the heap because the loop pass that makes it ends before the job
                    // does. The completion is the last to use it and frees it, so it must run
                    // exactly once.
                    auto* childDone = new std::atomic<int>(0);
                    // The pointer and j are captured by value, since both are gone from the
                    // producer's loop when the job runs later.
                    RefPtr<Job> job = LambdaJob([&, childDone, j](Job*) {
                        parentsRun++;
                        std::vector<RefPtr<Job>> children;
                        for (int c = 0; c < kChildren; c++) {
                            RefPtr<Job> child = LambdaJob([&, childDone](Job*) {
                                childrenRun++;
                                (*childDone)++;
                            });
                            // One child in four is added as a sibling; the parent's completion
                            // must still find all four done.
                            system.Add(child.Get(), c == 0 ? JobSibling : 0);
                            children.push_back(child);
                        }
                        // Half the jobs wait for their children inside the job.
                        if (j % 2 == 0)
                            for (RefPtr<Job>& child : children)
                                child->Wait();
                    });
                    job->completion = Job::Work::FromLambda([&, childDone](Job*) {
                        if (childDone->load() != kChildren)
                            badOrder++;
                        delete childDone;
                    });
                    // Every third job wakes nobody, yet it must run all the same.
                    system.Add(job.Get(), (j % 3 == 0) ? JobNoWake : 0);
                    mine.push_back(job);
                    // Producers with an even number stop after every tenth job to wait for an
                    // earlier one, such as job 4 once job 9 is added, so waiting and adding
                    // overlap.
                    if (p % 2 == 0 && j % 10 == 9)
                        mine[size_t(j - 5)]->Wait();
                }
                for (RefPtr<Job>& job : mine)
                    job->Wait();
            });
        }
        // May return early, whenever nothing happens to be unfinished, even before the producers
        // have added their first job. The WaitForAll after the joins is therefore the one the
        // totals rely on.
        std::thread waiter([&] { system.WaitForAll(); });
        for (std::thread& producer : producers)
            producer.join();
        waiter.join();
        system.WaitForAll();
        // Six producers with 60 jobs each make 360 parents and 1440 children.
        EXPECT_EQ(parentsRun.load(), kProducers * kJobsEach) << workers;
        EXPECT_EQ(childrenRun.load(), kProducers * kJobsEach * kChildren) << workers;
        EXPECT_EQ(badOrder.load(), 0) << workers;
        EXPECT_EQ(system.GetUnfinishedCount(), 0);
    }
}

TEST_F(JobSystemTest, RestartWithAnotherCountKeepsWorking)
{
    JobSystem system;
    // Goes down and up again, so a Start on a running system must both drop and add workers.
    for (int32_t count : {3, 1, 5}) {
        system.Start(count);
        EXPECT_EQ(system.GetNumWorkers(), count);
        std::atomic<int> runs{0};
        for (int i = 0; i < 100; i++) {
            RefPtr<Job> job = LambdaJob([&](Job*) { runs++; });
            system.Add(job.Get());
        }
        // Must return before this pass ends, because the jobs count into a local of the loop body.
        system.WaitForAll();
        EXPECT_EQ(runs.load(), 100);
    }
    system.SetPriority(-1);
    // Stopped by hand, so the destructor later meets a system that has already stopped.
    system.Stop();
    EXPECT_EQ(system.GetUnfinishedCount(), 0);
}

/*
 * Checks how parallel loops are cut into batches and that they do the same work as a serial loop.
 * RunRange hands its body a begin, an end and a worker index, while Run hands over only the first
 * index of a batch and leaves the walk through it to the body. The tests share the global job
 * system, so each starts it with the worker count it needs, on which the automatic batch size
 * depends. Both calls return after the last body has finished, so results gathered in locals can
 * be read right away.
 */
#include "tests/Support/CoreStartup.h"

#include "Core/Threads/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ParallelForTest : public CoreThreadsTest {};

// Records the half-open ranges the loop was cut into. Bodies may run on several threads in any
// order, hence the lock while collecting and the sort before returning.
std::vector<std::pair<int32_t, int32_t>> CollectRanges(int32_t count, int32_t batchSize)
{
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t) {
                              std::lock_guard<std::mutex> guard(lock);
                              ranges.push_back({begin, end});
                          }),
                          count, batchSize);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

} // namespace

TEST_F(ParallelForTest, AutomaticBatchSize)
{
    GetJobSystem()->Start(4);
    struct Case {
        int32_t count, minimum, expected;
    };
    // With 4 workers the automatic size aims at two batches per worker: 1000 / 8 gives 125, and 10
    // / 8 is rounded up to 2. The minimum can raise it, so 10 with minimum 4 gives 4, but it does
    // not exceed the count, so 5 with minimum 8 gives 5. An empty loop still gets 1.
    for (const Case& c : {Case{0, 0, 1}, {1, 0, 1}, {1000, 0, 125}, {10, 4, 4}, {10, 0, 2}, {3, 0, 1}, {5, 8, 5}})
        EXPECT_EQ(ParallelFor::ComputeBatchSize(c.count, c.minimum), c.expected) << c.count << " " << c.minimum;
}

TEST_F(ParallelForTest, SmallLoopsRunAtOnceOnTheCaller)
{
    GetJobSystem()->Start(4);
    int calls = 0;
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t, int32_t) { calls++; }), 0, 0);
    EXPECT_EQ(calls, 0);

    std::vector<std::pair<int32_t, int32_t>> seen;
    std::thread::id caller = std::this_thread::get_id();
    // Five indices fit in one batch of 8, so the body runs once, on this thread, as worker 0. That
    // is why the vector needs no lock.
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t first, int32_t worker) {
                         EXPECT_EQ(std::this_thread::get_id(), caller);
                         seen.push_back({first, worker});
                     }),
                     5, 8);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(0, 0));
    EXPECT_EQ(CollectRanges(5, 8), (std::vector<std::pair<int32_t, int32_t>>{{0, 5}}));
    // Three indices in batches of 3 make a single batch, and Create then returns null instead of a
    // job, so a caller has to check the result before using it.
    EXPECT_EQ(ParallelFor::Create(ParallelFor::IndexBody(), 3, 3), nullptr);
}

TEST_F(ParallelForTest, NegativeBatchSizeIsAMinimum)
{
    GetJobSystem()->Start(4);
    // The automatic size for 10 would be 2; the minimum raises it to 4 and the last range gets the
    // two indices left over.
    EXPECT_EQ(CollectRanges(10, -4), (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 8}, {8, 10}}));
    std::vector<std::pair<int32_t, int32_t>> automatic = CollectRanges(1000, 0);
    ASSERT_EQ(automatic.size(), 8u);
    EXPECT_EQ(automatic[7], std::make_pair(875, 1000));
}

// The parallel loop gives the serial loop's result at 1, 2 and 8 workers;
// every index runs exactly once and Run returns after the last body.
TEST_F(ParallelForTest, MatchesTheSerialLoop)
{
    for (int32_t workers : {1, 2, 8}) {
        GetJobSystem()->Start(workers);
        for (int32_t count : {2, 7, 100, 1000, 20000}) {
            // Covers fixed sizes, the automatic size with 0, and an automatic size of at least 16
            // with -16.
            for (int32_t batch : {1, 3, 0, -16}) {
                std::vector<uint64_t> serial(static_cast<size_t>(count));
                std::vector<uint64_t> parallel(static_cast<size_t>(count), 0);
                std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
                for (int32_t i = 0; i < count; i++)
                    serial[size_t(i)] = uint64_t(i) * 2654435761u % 1000003u;
                std::atomic<int> badWorker{0};
                int32_t numWorkers = GetJobSystem()->GetNumWorkers();
                // The bodies write to the shared vector without a lock, which is sound only
                // because no index belongs to two ranges; the hit counters prove that.
                ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&](int32_t begin, int32_t end, int32_t worker) {
                                          // Bodies may use the worker index to pick per-worker
                                          // storage, so it must stay below the worker count.
                                          if (worker < 0 || worker >= numWorkers)
                                              badWorker++;
                                          for (int32_t i = begin; i < end; i++) {
                                              parallel[size_t(i)] = uint64_t(i) * 2654435761u % 1000003u;
                                              hits[size_t(i)]++;
                                          }
                                      }),
                                      count, batch);
                EXPECT_EQ(parallel, serial) << workers << " " << count << " " << batch;
                for (int32_t i = 0; i < count; i++)
                    ASSERT_EQ(hits[size_t(i)].load(), 1) << i;
                EXPECT_EQ(badWorker.load(), 0);

                std::atomic<int64_t> sum{0};
                // The body has to know the batch size to walk its batch, and 0 or -16 would leave
                // the real size unknown to it, so those cases use 1.
                int32_t size = batch > 0 ? batch : 1;
                ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t first, int32_t) {
                                     // The last batch can be short, hence the second bound: 7
                                     // indices in batches of 3 start at 0, 3 and 6, and the last
                                     // one covers only index 6.
                                     for (int32_t i = first; i < first + size && i < count; i++)
                                         sum += int64_t(serial[size_t(i)]);
                                 }),
                                 count, size);
                int64_t expected = 0;
                for (uint64_t v : serial)
                    expected += int64_t(v);
                EXPECT_EQ(sum.load(), expected);
            }
        }
    }
}

// Loops started from several threads at once, and loops nested inside the
// bodies of other loops, all finish with every index run once.
TEST_F(ParallelForTest, ConcurrentAndNestedLoops)
{
    GetJobSystem()->Start(8);
    constexpr int32_t kOuter = 16, kInner = 200;
    std::vector<std::thread> threads;
    std::atomic<int64_t> total{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            // Each outer body blocks until its inner loop is done. If waiting threads only slept,
            // outer bodies could hold all the workers and leave nobody to run the inner batches.
            ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t, int32_t) {
                                 ParallelFor::Run(ParallelFor::IndexBody::FromLambda(
                                                      [&](int32_t i, int32_t) { total += i; }),
                                                  kInner, 1);
                             }),
                             kOuter, 1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // An inner loop adds up 0 to 199, which is 19900; 4 threads with 16 outer bodies each make 64
    // of them, 1273600 in total.
    EXPECT_EQ(total.load(), int64_t(4) * kOuter * (kInner * (kInner - 1) / 2));
}

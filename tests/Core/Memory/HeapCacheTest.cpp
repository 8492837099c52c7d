// The per-thread cache of small freed blocks: what it holds counts as free in
// every report, whichever thread holds it, and it never outlives its heap or
// its thread.
#include "Core/Memory/Heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Runs `work` on a thread that then waits, alive with whatever it cached,
// until the test lets it end.
class ParkedThread {
public:
    template<class Work>
    explicit ParkedThread(Work work)
        : thread([this, work] {
              work();
              parked = true;
              while (!released)
                  std::this_thread::yield();
          })
    {
        while (!parked)
            std::this_thread::yield();
    }
    ~ParkedThread() { Release(); }
    void Release()
    {
        released = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> parked{false};
    std::atomic<bool> released{false};
    std::thread thread;
};

void AllocAndFreeSmallBlocks(Heap& heap, int count)
{
    std::vector<void*> blocks;
    for (int i = 0; i < count; i++)
        blocks.push_back(heap.Alloc(size_t(8 + (i * 24) % 500), i % 3 == 0 ? 16 : 8));
    for (void* block : blocks)
        heap.Free(block);
}

} // namespace

TEST(HeapCache, ReportsSeeBlocksCachedByALiveThreadAsFree)
{
    Heap heap;
    void* kept = heap.Alloc(32, 8);
    ParkedThread other([&] { AllocAndFreeSmallBlocks(heap, 200); });
    Heap::Stats stats = heap.GetStats();
    EXPECT_EQ(stats.allocBlocks, 1u);
    EXPECT_EQ(stats.allocSize, heap.BlockSize(kept));
    EXPECT_EQ(stats.allocCalls, 201u);
    EXPECT_EQ(stats.freeCalls, 200u);
    EXPECT_EQ(stats.freeBlocks, 1u);
    EXPECT_EQ(heap.CountSegmentBlocks(0), 2);
    EXPECT_TRUE(heap.Validate());
    // The thread caches again, and the listing brings it home too.
    other.Release();
    ParkedThread again([&] { AllocAndFreeSmallBlocks(heap, 50); });
    EXPECT_EQ(heap.CountSegmentBlocks(0), 2);
    heap.Free(kept);
    EXPECT_EQ(heap.GetStats().allocBlocks, 0u);
    EXPECT_EQ(heap.CountSegmentBlocks(0), 1);
}

// The thread keeps using other heaps and ends after the heap it cached
// blocks of is gone: its cache must have dropped them, not hand them back.
TEST(HeapCache, HeapDestroyedWhileAnotherThreadCachesItsBlocks)
{
    auto doomed = std::make_unique<Heap>();
    Heap survivor;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> cached{false};
    std::thread other([&] {
        AllocAndFreeSmallBlocks(*doomed, 100);
        cached = true;
        while (!destroyed)
            std::this_thread::yield();
        AllocAndFreeSmallBlocks(survivor, 100);
    });
    while (!cached)
        std::this_thread::yield();
    doomed.reset();
    destroyed = true;
    other.join();
    EXPECT_EQ(survivor.GetStats().allocBlocks, 0u);
    EXPECT_TRUE(survivor.Validate());
}

// More heaps than a thread caches at once: the oldest are handed back as
// new ones come, and every heap ends whole.
TEST(HeapCache, ThreadUsingManyHeapsLosesNoBlock)
{
    std::vector<std::unique_ptr<Heap>> heaps;
    for (int i = 0; i < 9; i++)
        heaps.push_back(std::make_unique<Heap>());
    std::thread other([&] {
        for (int round = 0; round < 3; round++) {
            for (auto& heap : heaps)
                AllocAndFreeSmallBlocks(*heap, 40);
        }
    });
    other.join();
    for (auto& heap : heaps) {
        Heap::Stats stats = heap->GetStats();
        EXPECT_EQ(stats.allocBlocks, 0u);
        EXPECT_EQ(stats.allocCalls, 120u);
        EXPECT_EQ(stats.freeCalls, 120u);
        EXPECT_EQ(stats.freeBlocks, 1u);
        EXPECT_TRUE(heap->Validate());
    }
}

// Eight threads allocate, fill, hand some blocks to the next thread to free,
// and free the rest themselves, while another thread keeps asking for
// statistics and validation, which brings every cache home in the middle of
// their work. A block handed out twice, or a cache emptied while its owner
// works on it, shows as a damaged fill, a failed validation or a count that
// does not add up at the end.
TEST(HeapCache, EightThreadsFreeAcrossThreadsWhileReportsRun)
{
    constexpr int kThreads = 8;
    constexpr int kBlocksPerThread = 40000;
    Heap heap;
    struct Mailbox {
        std::mutex mutex;
        std::vector<std::pair<unsigned char*, size_t>> blocks;
    };
    Mailbox mailboxes[kThreads];
    std::atomic<int> running{kThreads};
    std::atomic<bool> damaged{false};
    auto checkAndFree = [&](unsigned char* block, size_t size) {
        for (size_t i = 0; i < size; i++) {
            if (block[i] != uint8_t(size + i))
                damaged = true;
        }
        heap.Free(block);
    };
    auto work = [&](int index) {
        std::mt19937 random(unsigned(index) + 11);
        std::vector<std::pair<unsigned char*, size_t>> mine;
        std::vector<std::pair<unsigned char*, size_t>> received;
        for (int n = 0; n < kBlocksPerThread; n++) {
            size_t size = 1 + random() % 600;
            auto* block = static_cast<unsigned char*>(heap.Alloc(size, random() % 4 == 0 ? 16 : 8));
            if (!block) {
                damaged = true;
                break;
            }
            for (size_t i = 0; i < size; i++)
                block[i] = uint8_t(size + i);
            if (random() % 3 == 0) {
                Mailbox& next = mailboxes[(index + 1) % kThreads];
                std::lock_guard<std::mutex> guard(next.mutex);
                next.blocks.push_back({block, size});
            } else {
                mine.push_back({block, size});
            }
            if (mine.size() > 64 || random() % 8 == 0) {
                while (!mine.empty()) {
                    checkAndFree(mine.back().first, mine.back().second);
                    mine.pop_back();
                }
            }
            if (n % 64 == 0) {
                std::lock_guard<std::mutex> guard(mailboxes[index].mutex);
                received.swap(mailboxes[index].blocks);
            }
            for (auto& entry : received)
                checkAndFree(entry.first, entry.second);
            received.clear();
        }
        for (auto& entry : mine)
            checkAndFree(entry.first, entry.second);
        running--;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back(work, i);
    int reports = 0;
    bool valid = true;
    bool sane = true;
    while (running > 0 || reports < 20) {
        Heap::Stats stats = heap.GetStats();
        sane = sane && stats.allocSize + stats.freeSize <= stats.totalSize;
        valid = valid && heap.Validate();
        reports++;
    }
    for (std::thread& thread : threads)
        thread.join();
    // Blocks still in a mailbox were sent after their receiver's last look.
    for (Mailbox& mailbox : mailboxes) {
        for (auto& entry : mailbox.blocks)
            checkAndFree(entry.first, entry.second);
    }
    EXPECT_FALSE(damaged);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(sane);
    Heap::Stats stats = heap.GetStats();
    EXPECT_EQ(stats.allocBlocks, 0u);
    EXPECT_EQ(stats.allocSize, 0u);
    EXPECT_EQ(stats.allocCalls, uint64_t(kThreads) * kBlocksPerThread);
    EXPECT_EQ(stats.freeCalls, uint64_t(kThreads) * kBlocksPerThread);
    EXPECT_TRUE(heap.Validate());
}

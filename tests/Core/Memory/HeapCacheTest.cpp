// The per-thread cache of small and medium freed blocks: what it holds counts
// as free in every report, whichever thread holds it, it never outlives its
// heap or its thread, and a block it hands out holds the size asked for.
#include "Core/Base/FatalError.h"
#include "Core/Memory/Heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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

// The sizes of the cache's exact bins (8-byte steps) and of its coarse bins
// (eight per power of two), whose requests are rounded up to the bin.
struct SizeRange {
    const char* name;
    size_t least;
    size_t most;
};
const SizeRange kSizeRanges[] = {{"small", 8, 508}, {"medium", 513, 16384}};

// Runs of neighbouring sizes, so that a bin misses several times in a row
// and is refilled.
uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

void AllocAndFreeBlocks(Heap& heap, int count, const SizeRange& sizes)
{
    std::vector<void*> blocks;
    for (int i = 0; i < count; i++)
        blocks.push_back(heap.Alloc(sizes.least + size_t(i * 24) % (sizes.most - sizes.least + 1), i % 3 == 0 ? 16 : 8));
    for (void* block : blocks)
        heap.Free(block);
}

} // namespace

TEST(HeapCache, ReportsSeeBlocksCachedByALiveThreadAsFree)
{
    for (const SizeRange& sizes : kSizeRanges) {
        Heap heap;
        void* kept = heap.Alloc(32, 8);
        ParkedThread other([&] { AllocAndFreeBlocks(heap, 200, sizes); });
        Heap::Stats stats = heap.GetStats();
        EXPECT_EQ(stats.allocBlocks, 1u) << sizes.name;
        EXPECT_EQ(stats.allocSize, heap.BlockSize(kept)) << sizes.name;
        EXPECT_EQ(stats.allocCalls, 201u) << sizes.name;
        EXPECT_EQ(stats.freeCalls, 200u) << sizes.name;
        EXPECT_EQ(stats.freeBlocks, 1u) << sizes.name;
        EXPECT_EQ(heap.CountSegmentBlocks(0), 2) << sizes.name;
        EXPECT_TRUE(heap.Validate()) << sizes.name;
        // The thread caches again, and the listing brings it home too.
        other.Release();
        ParkedThread again([&] { AllocAndFreeBlocks(heap, 50, sizes); });
        EXPECT_EQ(heap.CountSegmentBlocks(0), 2) << sizes.name;
        heap.Free(kept);
        EXPECT_EQ(heap.GetStats().allocBlocks, 0u) << sizes.name;
        EXPECT_EQ(heap.CountSegmentBlocks(0), 1) << sizes.name;
    }
}

// The thread keeps using other heaps and ends after the heap it cached
// blocks of is gone: its cache must have dropped them, not hand them back.
TEST(HeapCache, HeapDestroyedWhileAnotherThreadCachesItsBlocks)
{
    for (const SizeRange& sizes : kSizeRanges) {
        auto doomed = std::make_unique<Heap>();
        Heap survivor;
        std::atomic<bool> destroyed{false};
        std::atomic<bool> cached{false};
        std::thread other([&] {
            AllocAndFreeBlocks(*doomed, 100, sizes);
            cached = true;
            while (!destroyed)
                std::this_thread::yield();
            AllocAndFreeBlocks(survivor, 100, sizes);
        });
        while (!cached)
            std::this_thread::yield();
        doomed.reset();
        destroyed = true;
        other.join();
        EXPECT_EQ(survivor.GetStats().allocBlocks, 0u) << sizes.name;
        EXPECT_TRUE(survivor.Validate()) << sizes.name;
    }
}

// More heaps than a thread caches at once: the oldest are handed back as
// new ones come, and every heap ends whole.
TEST(HeapCache, ThreadUsingManyHeapsLosesNoBlock)
{
    for (const SizeRange& sizes : kSizeRanges) {
        std::vector<std::unique_ptr<Heap>> heaps;
        for (int i = 0; i < 9; i++)
            heaps.push_back(std::make_unique<Heap>());
        std::thread other([&] {
            for (int round = 0; round < 3; round++) {
                for (auto& heap : heaps)
                    AllocAndFreeBlocks(*heap, 40, sizes);
            }
        });
        other.join();
        for (auto& heap : heaps) {
            Heap::Stats stats = heap->GetStats();
            EXPECT_EQ(stats.allocBlocks, 0u) << sizes.name;
            EXPECT_EQ(stats.allocCalls, 120u) << sizes.name;
            EXPECT_EQ(stats.freeCalls, 120u) << sizes.name;
            EXPECT_EQ(stats.freeBlocks, 1u) << sizes.name;
            EXPECT_TRUE(heap->Validate()) << sizes.name;
        }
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
            // One block in eight from the coarse bins, some beyond them.
            size_t size = random() % 8 == 0 ? 1 + random() % 18000 : 1 + random() % 600;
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

// Requests above 512 bytes are rounded up to their bin (at most an eighth
// more). A block freed with a payload between two bin sizes (allocated at a
// larger alignment, so not rounded) waits in the bin below its payload, so a
// request just above that payload never gets it.
TEST(HeapCache, CoarseBinsHandOutBlocksLargeEnoughAndAligned)
{
    Heap heap;
    for (size_t size = 1; size <= 17000; size += size < 600 ? 1 : 7) {
        for (size_t alignment : {8, 16}) {
            void* block = heap.Alloc(size, alignment);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(Address(block) % alignment, 0u) << size;
            size_t asked = std::max<size_t>(size, 8);
            EXPECT_GE(heap.BlockSize(block), asked) << size;
            EXPECT_LE(heap.BlockSize(block), asked + asked / 8 + 16) << size;
            heap.Free(block);
        }
    }
    for (size_t size : {520, 600, 1000, 1100, 3000, 5000, 9000, 15000, 16384}) {
        void* odd = heap.Alloc(size, 64);
        ASSERT_NE(odd, nullptr);
        heap.Free(odd);
        for (size_t asked : {size + 8, size, size - 8}) {
            void* block = heap.Alloc(asked, 16);
            ASSERT_NE(block, nullptr);
            EXPECT_GE(heap.BlockSize(block), asked) << size << " then " << asked;
            EXPECT_EQ(Address(block) % 16, 0u) << size << " then " << asked;
            heap.Free(block);
        }
    }
    EXPECT_TRUE(heap.Validate());
    EXPECT_EQ(heap.GetStats().allocBlocks, 0u);
    EXPECT_EQ(heap.GetStats().freeBlocks, 1u);
}

// A thread that allocates what another frees keeps missing its bins, which
// are then refilled several blocks at a time. Those blocks were asked for by
// no call: once home they are free, and every figure is that of the calls.
TEST(HeapCache, RefilledBlocksComeHomeAsFreeBlocks)
{
    for (size_t size : {40, 704, 9000}) {
        Heap heap;
        std::vector<void*> made;
        ParkedThread producer([&] {
            heap.Free(heap.Alloc(size, 16));
            for (int i = 0; i < 200; i++)
                made.push_back(heap.Alloc(size, 16));
        });
        for (void* block : made)
            heap.Free(block);
        Heap::Stats stats = heap.GetStats();
        EXPECT_EQ(stats.allocBlocks, 0u) << size;
        EXPECT_EQ(stats.allocSize, 0u) << size;
        EXPECT_EQ(stats.allocCalls, 201u) << size;
        EXPECT_EQ(stats.freeCalls, 201u) << size;
        EXPECT_EQ(stats.freeBlocks, 1u) << size;
        EXPECT_TRUE(heap.Validate()) << size;
    }
}

// A block grows into the block behind it when this thread has that one in
// its cache; behind a block in use it cannot, and the failed resize still
// counts its second try.
TEST(HeapCache, ResizeGrowsIntoABlockThisThreadCached)
{
    struct Case { size_t size; size_t grown; };
    for (const Case& c : {Case{64, 120}, {704, 1400}, {5000, 9000}}) {
        Heap heap;
        auto* a = static_cast<unsigned char*>(heap.Alloc(c.size, 8));
        void* b = heap.Alloc(c.size, 8);
        void* after = heap.Alloc(c.size, 8);
        std::memset(a, 0x5A, c.size);
        EXPECT_FALSE(heap.Resize(a, c.grown, 8)) << c.size;
        heap.Free(b);
        EXPECT_TRUE(heap.Resize(a, c.grown, 8)) << c.size;
        EXPECT_GE(heap.BlockSize(a), c.grown) << c.size;
        EXPECT_EQ(a[c.size - 1], 0x5A) << c.size;
        Heap::Stats stats = heap.GetStats();
        EXPECT_EQ(stats.reallocCalls, 2u) << c.size;
        EXPECT_EQ(stats.reallocSucc, 1u) << c.size;
        EXPECT_EQ(stats.preallocCalls, 1u) << c.size;
        EXPECT_EQ(stats.allocBlocks, 2u) << c.size;
        heap.Free(a);
        heap.Free(after);
        EXPECT_TRUE(heap.Validate()) << c.size;
        EXPECT_EQ(heap.GetStats().allocBlocks, 0u) << c.size;
    }
}

// Behind a block that another thread holds in its cache the block cannot
// grow: that thread may take it back at any time. The failed resizes count
// as the heap's own second try would (one preallocation each), and once the
// other thread's cache is brought home the block grows into it.
TEST(HeapCache, ResizeFailsBehindABlockAnotherThreadCached)
{
    for (size_t size : {64, 704, 5000}) {
        Heap heap;
        auto* a = static_cast<unsigned char*>(heap.Alloc(size, 8));
        void* b = heap.Alloc(size, 8);
        void* after = heap.Alloc(size, 8);
        std::memset(a, 0x5A, size);
        size_t before = heap.BlockSize(a);
        ParkedThread other([&] { heap.Free(b); });
        for (int i = 0; i < 3; i++)
            EXPECT_FALSE(heap.Resize(a, size * 2, 8)) << size;
        EXPECT_EQ(heap.BlockSize(a), before) << size;
        Heap::Stats stats = heap.GetStats();
        EXPECT_EQ(stats.reallocCalls, 3u) << size;
        EXPECT_EQ(stats.preallocCalls, 3u) << size;
        EXPECT_EQ(stats.reallocSucc, 0u) << size;
        EXPECT_EQ(stats.allocBlocks, 2u) << size;
        EXPECT_TRUE(heap.Resize(a, size * 2, 8)) << size;
        EXPECT_EQ(a[size - 1], 0x5A) << size;
        other.Release();
        heap.Free(a);
        heap.Free(after);
        stats = heap.GetStats();
        EXPECT_EQ(stats.reallocCalls, 4u) << size;
        EXPECT_EQ(stats.reallocSucc, 1u) << size;
        EXPECT_EQ(stats.allocBlocks, 0u) << size;
        EXPECT_TRUE(heap.Validate()) << size;
    }
}

// Debug and sanitizer builds mark every cached block, small or medium, so a
// second free of it stops the program.
TEST(HeapCacheDeathTest, BlockFreedTwiceIsCaught)
{
    if (!kAssertEnabled)
        GTEST_SKIP() << "ASSERT is compiled out in this build";
    for (size_t size : {64, 704, 9000, 16384}) {
        EXPECT_EXIT(
            {
                Heap heap;
                void* block = heap.Alloc(size, 16);
                heap.Alloc(32, 8);
                heap.Free(block);
                heap.Free(block);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "Assertion failed: BlockHeaderIsSane")
            << size;
    }
}

/*
 * Checks where Pool places items in a block, when blocks are created, kept or given back, and what
 * the statistics report. Items are mostly freed by address alone, which relies on finding the
 * block, and through it the owner, in a block set shared by the pools. Because that set is
 * process-wide, several tests read its count first and compare differences. PoolBlockSet is also
 * run on its own against std::set, and a threaded test mixes allocation, freeing and counting.
 */
#include "Core/Containers/Pool.h"

#include "Core/Diag/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

uintptr_t Address(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override { Pool::InitGlobals(); }
};

// Captures log lines while alive.
class LogCapture {
public:
    // SetSink is called in the body because previousUser has to be filled after its own nullptr
    // initializer has run; from the initializer list of previous, the saved value would be
    // overwritten with null. The sink keeps the address of this object, so a capture must stay
    // where it was built, and captures must end in reverse order for the right sink to come back.
    LogCapture() { previous = Log::SetSink(&Collect, this, &previousUser); }
    ~LogCapture() { Log::SetSink(previous, previousUser); }
    std::vector<std::string> lines;

private:
    // A sink is a plain function, so the object arrives through the user pointer given to SetSink.
    // The text is copied into a std::string and does not depend on the caller's buffer afterwards.
    static void Collect(int, const char* text, void* user) { static_cast<LogCapture*>(user)->lines.push_back(text); }
    Log::SinkFn previous;
    void* previousUser = nullptr;
};

} // namespace

TEST_F(PoolTest, LayoutFollowsSizeAndAlignment)
{
    struct Case {
        size_t size, alignment;
        int32_t perBlock;
        size_t stride, offset;
    };
    // The stride is the size rounded up to the alignment, with 8 as the least alignment and 16 as
    // the least stride: 20 becomes 24, 24 aligned to 16 becomes 32, 100 aligned to 64 becomes 128,
    // and 8 becomes 16. The offset is padding between the block header and the first item, needed
    // only for alignments above 8.
    for (const Case& c : {Case{8, 8, 16, 16, 0}, Case{16, 8, 16, 16, 0}, Case{20, 8, 16, 24, 0}, Case{24, 16, 4, 32, 8},
                          Case{100, 64, 4, 128, 56}, Case{64, 64, 3, 64, 56}, Case{10, 1, 7, 16, 0}}) {
        Pool pool("Layout", c.size, c.perBlock, c.alignment, 0);
        EXPECT_EQ(pool.GetStride(), c.stride) << c.size << "/" << c.alignment;
        EXPECT_EQ(pool.GetFirstItemOffset(), c.offset) << c.size << "/" << c.alignment;
        std::vector<void*> items;
        for (int32_t i = 0; i < c.perBlock * 3; i++)
            items.push_back(pool.Alloc());
        for (void* item : items) {
            EXPECT_EQ(Address(item) % pool.GetAlignment(), 0u) << c.size << "/" << c.alignment;
            PoolBlock* block = Pool::FindBlock(item);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->owner, &pool);
            // The remainder check puts the item on a slot boundary and the bound below it puts it
            // inside the block. An item before the first slot fails as well, because the unsigned
            // difference wraps to a huge value.
            uintptr_t first = Address(block) + Pool::kBlockHeaderSize + c.offset;
            EXPECT_EQ((Address(item) - first) % c.stride, 0u) << "items sit one stride apart";
            EXPECT_LT(Address(item) - first, c.stride * size_t(c.perBlock));
        }
        EXPECT_EQ(pool.CountBlocks(), 3);
        for (void* item : items)
            Pool::FreeAny(item);
        EXPECT_EQ(pool.GetItemCount(), 0u);
    }
}

TEST_F(PoolTest, SixtyFourByteAlignedItemsNeverOverlap)
{
    Pool pool("Aligned64", 64, 16, 64, 0);
    std::vector<unsigned char*> items;
    for (int i = 0; i < 100; i++) {
        unsigned char* item = static_cast<unsigned char*>(pool.Alloc());
        ASSERT_EQ(Address(item) % 64, 0u);
        // Every item gets its own byte value, and checking waits until all 100 are written, so a
        // later item that overlaps an earlier one is noticed. The items span seven blocks of 16,
        // which covers block boundaries too.
        std::memset(item, i, 64);
        items.push_back(item);
    }
    for (int i = 0; i < 100; i++)
        for (int k = 0; k < 64; k++)
            ASSERT_EQ(items[size_t(i)][k], i) << "item " << i << " was overwritten";
    for (unsigned char* item : items)
        Pool::FreeAny(item);
}

TEST_F(PoolTest, ThousandLiveItemsFillSixteenBlocks)
{
    Pool pool("Thousand", 40, 64, 8, 0);
    std::set<uintptr_t> distinct;
    std::vector<void*> items;
    for (int i = 0; i < 1000; i++) {
        items.push_back(pool.Alloc());
        distinct.insert(Address(items.back()));
    }
    EXPECT_EQ(distinct.size(), 1000u);
    // 15 blocks hold 960 items, and the remaining 40 need a sixteenth.
    EXPECT_EQ(pool.CountBlocks(), 16);
    EXPECT_EQ(pool.GetItemCount(), 1000u);
    for (void* item : items)
        Pool::FreeAny(item);
    EXPECT_EQ(pool.GetItemCount(), 0u);
    EXPECT_EQ(pool.CountBlocks(), 1) << "one empty block stays as the spare";
    EXPECT_TRUE(pool.HasSpare());
}

TEST_F(PoolTest, EmptyBlocksBecomeTheSpareAndASecondFreesTheFirst)
{
    Pool pool("Spare", 32, 4, 8, 0);
    std::vector<void*> first, second;
    for (int i = 0; i < 4; i++)
        first.push_back(pool.Alloc());
    for (int i = 0; i < 4; i++)
        second.push_back(pool.Alloc());
    ASSERT_EQ(pool.CountBlocks(), 2);
    // Read while both blocks exist, so the single block given back below shows as a difference of
    // one.
    int32_t setBefore = Pool::BlockSetCount();

    for (void* item : first)
        Pool::FreeAny(item);
    EXPECT_EQ(pool.CountBlocks(), 2) << "the emptied block is kept";
    EXPECT_TRUE(pool.HasSpare());

    // These four frees empty the second block, which takes over as the spare while the first one
    // is given back.
    for (void* item : second)
        Pool::FreeAny(item);
    EXPECT_EQ(pool.CountBlocks(), 1) << "a second empty block frees the first spare";
    EXPECT_EQ(Pool::BlockSetCount(), setBefore - 1);

    // The spare is handed out from its start again and stops being the spare.
    PoolBlock* spare = Pool::FindBlock(second[0]);
    // Looking up second[0] above works although the item is free, since a block is found by
    // address and the spare is still in the set.
    void* again = pool.Alloc();
    EXPECT_EQ(Pool::FindBlock(again), spare);
    EXPECT_FALSE(pool.HasSpare());
    EXPECT_EQ(Address(again), Address(spare) + Pool::kBlockHeaderSize);
    Pool::FreeAny(again);
}

TEST_F(PoolTest, FreedItemsReturnLowerAddressFirst)
{
    Pool pool("Reuse", 16, 8, 8, 0);
    std::vector<void*> items;
    for (int i = 0; i < 8; i++)
        items.push_back(pool.Alloc());
    Pool::FreeAny(items[5]);
    Pool::FreeAny(items[2]);
    // Both calls return addresses already held in items, so the loop below frees each item exactly
    // once.
    EXPECT_EQ(pool.Alloc(), items[2]);
    EXPECT_EQ(pool.Alloc(), items[5]);
    for (void* item : items)
        Pool::FreeAny(item);
}

TEST_F(PoolTest, FreeWithWrongPoolReturnsItemToItsOwnPool)
{
    Pool right("Right", 24, 16, 8, 0);
    Pool wrong("Wrong", 24, 16, 8, 0);
    void* item = right.Alloc();
    void* other = wrong.Alloc();
    // The owner is found from the address, so the pool argument does not decide where the item
    // goes: right drops to 0 and wrong keeps its one live item.
    Pool::Free(&wrong, item);
    EXPECT_EQ(right.GetItemCount(), 0u);
    EXPECT_EQ(wrong.GetItemCount(), 1u);
    Pool::Free(&wrong, other);
    Pool::Free(&wrong, nullptr);
    EXPECT_EQ(wrong.GetItemCount(), 0u);
}

TEST_F(PoolTest, FreeAllBlocksEmptiesThePool)
{
    Pool pool("FreeAll", 48, 16, 8, 0);
    int32_t setBefore = Pool::BlockSetCount();
    // The addresses are dropped because FreeAllBlocks takes the blocks away with items still live
    // in them. 40 items at 16 per block need three blocks, and none of them stays as a spare.
    for (int i = 0; i < 40; i++)
        pool.Alloc();
    EXPECT_EQ(Pool::BlockSetCount(), setBefore + 3);
    pool.FreeAllBlocks();
    EXPECT_EQ(pool.CountBlocks(), 0);
    EXPECT_EQ(pool.GetFootprint(), 0u);
    EXPECT_EQ(pool.GetItemCount(), 0u);
    EXPECT_EQ(Pool::BlockSetCount(), setBefore);
    void* item = pool.Alloc();
    EXPECT_EQ(pool.CountBlocks(), 1);
    EXPECT_EQ(Pool::FindBlock(item)->owner, &pool);
    Pool::FreeAny(item);
    EXPECT_TRUE(Pool::ValidateBlockSet());
}

TEST_F(PoolTest, PrintStatsReportsFootprints)
{
    Pool pool("StatsPool", 64, 64, 8, 0);
    std::vector<void*> items;
    for (int i = 0; i < 1000; i++)
        items.push_back(pool.Alloc());

    LogCapture capture;
    Pool::PrintStats(true);
    // The figure is rounded to the nearest kB by the added 512: 16 * 4176 + 512 = 67328, which
    // divided by 1024 gives 65.
    char expected[128];
    // 16 blocks of 64 * 64 + 72 bytes, each counted with its 8 alignment bytes.
    std::snprintf(expected, sizeof expected, "stats for pool %p StatsPool %d kB", static_cast<void*>(&pool),
                  (16 * (64 * 64 + 72 + 8) + 512) / 1024);
    EXPECT_NE(std::find(capture.lines.begin(), capture.lines.end(), expected), capture.lines.end()) << expected;
    ASSERT_GE(capture.lines.size(), 2u);
    std::smatch match;
    // The two totals come after the per-pool lines, so they are read from the end, however many
    // other pools the process has.
    const std::string& total = capture.lines[capture.lines.size() - 2];
    EXPECT_TRUE(std::regex_match(total, match, std::regex("pool total memory footprint: (\\d+) kB"))) << total;
    EXPECT_GE(std::stoull(match[1]), 66u);
    const std::string& set = capture.lines.back();
    // Finding the text at position 0 makes this a prefix test, which leaves the capacity after the
    // slash open.
    EXPECT_EQ(set.rfind("pool bucket set size/capacity: " + std::to_string(Pool::BlockSetCount()) + "/", 0), 0u)
        << set;

    capture.lines.clear();
    Pool::PrintStats(false);
    EXPECT_EQ(capture.lines.size(), 2u) << "without perPool only the totals";
    for (void* item : items)
        Pool::FreeAny(item);
}

TEST_F(PoolTest, DestroyedPoolsLeaveTheStatistics)
{
    {
        Pool pool("ShortLived", 32, 16, 8, 0);
        // The item is never freed on its own; FreeAllBlocks releases it with its block before the
        // pool is destroyed at the end of the scope.
        pool.Alloc();
        pool.FreeAllBlocks();
    }
    LogCapture capture;
    Pool::PrintStats(true);
    for (const std::string& line : capture.lines)
        EXPECT_EQ(line.find("ShortLived"), std::string::npos) << line;
}

TEST_F(PoolTest, BlockSetMatchesAnOrderedSet)
{
    PoolBlockSet set;
    std::set<uintptr_t> model;
    std::mt19937 random(7);
    for (int step = 0; step < 4000; step++) {
        // Blocks are multiples of 4096 from 1 to 600 times, so 0 stays free to mean that no block
        // was found. With only 600 values, inserting a present block and removing an absent one
        // both occur often.
        uintptr_t block = (uintptr_t(random() % 600) + 1) * 4096;
        if (random() % 3 != 0) {
            set.Insert(block);
            model.insert(block);
        } else {
            EXPECT_EQ(set.Remove(block), model.erase(block) == 1);
        }
        ASSERT_EQ(set.Count(), int32_t(model.size()));
        if (step % 16 == 0) {
            ASSERT_TRUE(set.Validate()) << "step " << step;
        }
        uintptr_t probe = uintptr_t(random() % (602 * 4096));
        // The expected block is the greatest one not above the probe. With blocks 4096 and 12288,
        // probe 9000 finds 12288 as the first above and steps back to 4096; probe 100 has nothing
        // below it and gives 0.
        auto above = model.upper_bound(probe);
        uintptr_t expected = above == model.begin() ? 0 : *std::prev(above);
        ASSERT_EQ(set.FindBlock(probe), expected) << probe;
    }
    while (!model.empty()) {
        uintptr_t block = *model.begin();
        ASSERT_TRUE(set.Remove(block));
        model.erase(block);
        ASSERT_TRUE(set.Validate());
        // Capacity may be at most four times the count plus 3, so 10 blocks allow 43 nodes and an
        // empty set allows 3.
        EXPECT_GE(int64_t(set.Count()) * 4, int64_t(set.Capacity()) - 3) << "the node array shrinks";
    }
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.FindBlock(12345), 0u);
}

// Several threads allocate and free items of several pools, freeing by
// address only, and finally free each other's items in random order.
TEST_F(PoolTest, ThreadsAllocateAndFreeInRandomOrder)
{
    struct PoolShape {
        const char* name;
        size_t size;
        int32_t perBlock;
        size_t alignment;
    };
    const PoolShape shapes[] = {{"Tiny", 16, 16, 8}, {"Small", 24, 64, 8}, {"Mid", 48, 16, 16},
                          {"Odd", 100, 8, 8},  {"Big", 256, 4, 64}};
    constexpr int kPools = 5;
    int32_t setBefore = Pool::BlockSetCount();
    std::vector<std::unique_ptr<Pool>> pools;
    for (const PoolShape& s : shapes)
        pools.emplace_back(new Pool(s.name, s.size, s.perBlock, s.alignment, 0));

    // The tag holds the thread number above bit 40 and the step below it, so no two allocations in
    // the run share one. It identifies the contents even when two items have the same fill byte.
    struct Item {
        unsigned char* address;
        int pool;
        uint64_t tag;
    };
    // The tag overwrites the first 8 bytes of the fill, which fits because the smallest item has
    // 16. Writing the full item size exposes any overlap with a neighbour.
    auto fill = [&](const Item& item) {
        std::memset(item.address, int(item.tag & 0xFF), shapes[item.pool].size);
        std::memcpy(item.address, &item.tag, sizeof item.tag);
    };
    auto intact = [&](const Item& item) {
        uint64_t tag;
        std::memcpy(&tag, item.address, sizeof tag);
        if (tag != item.tag)
            return false;
        for (size_t k = sizeof tag; k < shapes[item.pool].size; k++)
            if (item.address[k] != (item.tag & 0xFF))
                return false;
        return true;
    };

    constexpr int kThreads = 4;
    // The vectors get their full size here, and each thread writes only its own element, so
    // leftovers and failures need no lock.
    std::vector<std::vector<Item>> leftovers(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::atomic<int> working{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(100 + t));
            std::vector<Item> held;
            for (uint64_t step = 0; step < 20000; step++) {
                // Three steps in five allocate, so a thread ends with roughly 20000 * (3/5 - 2/5)
                // = 4000 items still held for the second phase.
                if (held.empty() || random() % 5 < 3) {
                    int p = int(random() % kPools);
                    Item item{static_cast<unsigned char*>(pools[size_t(p)]->Alloc()), p, (uint64_t(t) << 40) | step};
                    if (Address(item.address) % shapes[p].alignment != 0)
                        failures[size_t(t)]++;
                    fill(item);
                    held.push_back(item);
                } else {
                    size_t k = random() % held.size();
                    if (!intact(held[k]))
                        failures[size_t(t)]++;
                    Pool::FreeAny(held[k].address);
                    // Moving the last item into the gap removes one without shifting the rest; the
                    // order of held does not matter.
                    held[k] = held.back();
                    held.pop_back();
                }
            }
            leftovers[size_t(t)] = held;
            working--;
        });
    }
    // Counting brings every thread's cached items home while they work.
    bool countsValid = true;
    while (working > 0) {
        // Each step allocates at most one item, so 80000 is an upper bound for any moment of the
        // run. The count is unsigned, so one that fell below zero would wrap and break the bound
        // too.
        for (const std::unique_ptr<Pool>& pool : pools)
            countsValid = countsValid && pool->GetItemCount() <= uint64_t(kThreads) * 20000;
        Pool::BlockSetCount();
        countsValid = countsValid && Pool::ValidateBlockSet();
    }
    for (std::thread& thread : threads)
        thread.join();
    // The joined thread objects are dropped so that the second phase can fill and join the same
    // vector.
    threads.clear();
    EXPECT_TRUE(countsValid);

    std::vector<Item> all;
    for (const std::vector<Item>& held : leftovers)
        all.insert(all.end(), held.begin(), held.end());
    std::shuffle(all.begin(), all.end(), std::mt19937(99));
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            // Thread t takes items t, t + 4, t + 8 and so on, so every item is freed once, and
            // after the shuffle often by a thread that did not allocate it.
            for (size_t k = size_t(t); k < all.size(); k += kThreads) {
                if (!intact(all[k]))
                    failures[size_t(t)]++;
                // The next pool in the list is passed on purpose: the item must still return to
                // its owner, or the counts below would not reach 0.
                Pool::Free(pools[size_t((all[k].pool + 1) % kPools)].get(), all[k].address);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t << " found a misplaced or overwritten item";
    int32_t blocks = 0;
    for (const std::unique_ptr<Pool>& pool : pools) {
        EXPECT_EQ(pool->GetItemCount(), 0u) << pool->GetName();
        // With no live items, the only block a pool may still hold is its spare.
        EXPECT_LE(pool->CountBlocks(), 1) << pool->GetName();
        EXPECT_EQ(pool->HasSpare(), pool->CountBlocks() == 1) << pool->GetName();
        blocks += pool->CountBlocks();
    }
    EXPECT_TRUE(Pool::ValidateBlockSet());
    EXPECT_EQ(Pool::BlockSetCount(), setBefore + blocks);
    // Destroying the pools must also take their spares out of the shared set.
    pools.clear();
    EXPECT_EQ(Pool::BlockSetCount(), setBefore);
}

namespace {

int s_pooledDestroyed = 0;

// The destructor counter separates running the destructor from returning the memory, which happen
// at different times while a weak count is held.
class PooledThing : public RefCounted {
    DECLARE_POOLED_CLASS(PooledThing)
public:
    ~PooledThing() override { s_pooledDestroyed++; }
    int payload[6] = {};
};

DEFINE_POOLED_CLASS(PooledThing, "PooledThing", 16)

} // namespace

TEST_F(PoolTest, PooledClassesComeFromAndReturnToTheirPool)
{
    Pool& pool = PooledThing::GetPool();
    EXPECT_STREQ(pool.GetName(), "PooledThing");
    EXPECT_EQ(pool.GetItemSize(), sizeof(PooledThing));
    EXPECT_EQ(pool.GetItemsPerBlock(), 16);
    uint64_t before = pool.GetItemCount();
    s_pooledDestroyed = 0;
    {
        RefPtr<PooledThing> thing(new PooledThing);
        EXPECT_EQ(Pool::FindBlock(thing.Get())->owner, &pool);
        EXPECT_EQ(pool.GetItemCount(), before + 1);
        EXPECT_EQ(thing->GetDeallocator(), &PoolDeallocate);

        // A weak holder keeps the husk in the pool after the last release.
        AtomicIncrement(&thing->counts.weak);
        // The raw pointer is taken before the last strong reference goes, since the counts are
        // still needed afterwards to drop the weak one.
        PooledThing* raw = thing.Get();
        thing = nullptr;
        EXPECT_EQ(s_pooledDestroyed, 1);
        EXPECT_EQ(pool.GetItemCount(), before + 1);
        // True means this was the last weak count, which leaves the caller to hand the memory back
        // through the deallocator. Only then does the item count fall.
        ASSERT_TRUE(RefCounted::ReleaseWeak(&raw->counts));
        RefCounted::CallDeallocator(raw);
    }
    EXPECT_EQ(pool.GetItemCount(), before);
    // Plain new and delete, with no RefPtr involved, must use the same pool and leave its count
    // unchanged.
    delete new PooledThing;
    EXPECT_EQ(pool.GetItemCount(), before);
}

TEST_F(PoolTest, DestroyAllFreesEveryBlockAndDeletesOwnedPools)
{
    // DestroyAll affects every pool in the process, so it runs in a child process that reports
    // through its exit code. Kept lives on the stack and only loses its blocks, while Owned
    // carries FlagOwnedByList and is deleted, so its pointer must not be used after the call.
    EXPECT_EXIT(
        {
            Pool kept("Kept", 32, 16, 8, 0);
            kept.Alloc();
            Pool* owned = new Pool("Owned", 32, 16, 8, Pool::FlagOwnedByList);
            owned->Alloc();
            Pool::DestroyAll();
            bool ok = Pool::BlockSetCount() == 0 && kept.CountBlocks() == 0 && kept.GetItemCount() == 0;
            LogCapture capture;
            Pool::PrintStats(true);
            for (const std::string& line : capture.lines)
                ok = ok && line.find("Owned") == std::string::npos;
            // A pool still works after shutdown: the shared state comes back.
            void* item = kept.Alloc();
            ok = ok && Pool::FindBlock(item)->owner == &kept;
            Pool::FreeAny(item);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A block the heap refuses ends the process through the out-of-memory path
// instead of being written through. (The sanitizer build's allocator reports
// the impossible size itself before that.)
TEST_F(PoolTest, BlockRefusedByTheHeapIsFatal)
{
    // 2^62 bytes is more than a heap can supply, yet with one item per block the size still fits
    // in size_t; four items would already wrap to 0. The alternatives in the pattern accept either
    // the pool's own message or an allocator's report.
    EXPECT_DEATH(
        {
            Pool huge("Huge", size_t(1) << 62, 1, 8, 0);
            huge.Alloc();
        },
        "Out of memory!|requested allocation size|exceeds maximum supported size");
}

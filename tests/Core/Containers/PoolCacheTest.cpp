// The per-thread caches of freed pool items: counts, blocks and the spare
// are those of a pool without them, whichever thread holds items, and a
// cache never outlives its pool or its thread.
#include "Core/Containers/Pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

class PoolCacheTest : public ::testing::Test {
protected:
    void SetUp() override { Pool::InitGlobals(); }
};

void AllocAndFree(Pool& pool, int count)
{
    std::vector<void*> items;
    for (int i = 0; i < count; i++)
        items.push_back(pool.Alloc());
    for (void* item : items)
        Pool::FreeAny(item);
}

} // namespace

TEST_F(PoolCacheTest, CountsSeeItemsCachedByALiveThreadAsFree)
{
    Pool pool("Parked", 32, 16, 8, 0);
    int32_t setBefore = Pool::BlockSetCount();
    std::atomic<bool> cached{false};
    std::atomic<bool> released{false};
    std::thread other([&] {
        AllocAndFree(pool, 100);
        cached = true;
        while (!released)
            std::this_thread::yield();
    });
    while (!cached)
        std::this_thread::yield();
    EXPECT_EQ(pool.GetItemCount(), 0u);
    EXPECT_EQ(pool.CountBlocks(), 1);
    EXPECT_TRUE(pool.HasSpare());
    EXPECT_EQ(Pool::BlockSetCount(), setBefore + 1);
    released = true;
    other.join();
    EXPECT_TRUE(Pool::ValidateBlockSet());
}

// The thread goes on with another pool and ends after the pool it cached
// items of is gone: its cache must have dropped them.
TEST_F(PoolCacheTest, PoolDestroyedWhileAnotherThreadCachesItsItems)
{
    auto doomed = std::make_unique<Pool>("Doomed", 48, 16, 8, 0);
    Pool survivor("Survivor", 48, 16, 8, 0);
    int32_t setBefore = Pool::BlockSetCount();
    std::atomic<bool> cached{false};
    std::atomic<bool> destroyed{false};
    std::thread other([&] {
        AllocAndFree(*doomed, 40);
        cached = true;
        while (!destroyed)
            std::this_thread::yield();
        AllocAndFree(survivor, 40);
    });
    while (!cached)
        std::this_thread::yield();
    doomed.reset();
    destroyed = true;
    other.join();
    EXPECT_EQ(survivor.GetItemCount(), 0u);
    EXPECT_EQ(survivor.CountBlocks(), 1);
    EXPECT_EQ(Pool::BlockSetCount(), setBefore + 1) << "only the survivor's spare is left";
    EXPECT_TRUE(Pool::ValidateBlockSet());
}

// More pools than a thread caches at once, and items freed on a thread that
// did not take them.
TEST_F(PoolCacheTest, ItemsOfManyPoolsAllComeHome)
{
    std::vector<std::unique_ptr<Pool>> pools;
    for (int i = 0; i < 12; i++)
        pools.push_back(std::make_unique<Pool>("Many", size_t(16 + 8 * i), 16, 8, 0));
    std::vector<void*> handed;
    for (auto& pool : pools) {
        for (int i = 0; i < 20; i++)
            handed.push_back(pool->Alloc());
    }
    std::thread other([&] {
        for (void* item : handed)
            Pool::FreeAny(item);
        for (auto& pool : pools)
            AllocAndFree(*pool, 50);
    });
    other.join();
    for (auto& pool : pools) {
        EXPECT_EQ(pool->GetItemCount(), 0u);
        EXPECT_EQ(pool->CountBlocks(), 1);
    }
    EXPECT_TRUE(Pool::ValidateBlockSet());
}

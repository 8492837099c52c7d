/*
 * Checks a temporary storage that serves aligned blocks from one buffer, and an array that takes
 * its elements from the calling thread's own storage. Realloc takes a new block when given null
 * and resizes the block it is given otherwise, while Owns tells a block in the buffer from one on
 * the heap. Oversized requests still succeed, so the tests judge by Owns, LiveCount and Used. The
 * buffer grows once no block is live, which makes the order of requests and frees part of what is
 * tested.
 */
#include "Core/Threads/TempArray.h"
#include "Core/Threads/TempStorage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

TEST(TempStorage, FirstRequestMakesBufferAndGrowsByHalfOnceEmpty)
{
    TempStorage storage;
    void* small = storage.Realloc(nullptr, 100, 8);
    EXPECT_EQ(storage.BufferSize(), 2048u);
    EXPECT_TRUE(storage.Owns(small));

    // 3000 bytes exceed the 2048-byte buffer, and small still lives in it, so the block comes from
    // the heap and the growth is left pending.
    void* big = storage.Realloc(nullptr, 3000, 8);
    EXPECT_FALSE(storage.Owns(big));
    EXPECT_TRUE(storage.GrowPending());
    storage.Free(big);
    storage.Free(small);
    EXPECT_EQ(storage.LiveCount(), 0);

    // 16 bytes would have fitted before; the new size comes from the pending growth, 2048 + 1024 =
    // 3072.
    void* next = storage.Realloc(nullptr, 16, 8);
    EXPECT_EQ(storage.BufferSize(), 3072u);
    EXPECT_TRUE(storage.Owns(next));
    storage.Free(next);
}

TEST(TempStorage, RequestAboveLargestGoesToTheHeap)
{
    TempStorage storage(2048, 4096, 1);
    void* first = storage.Realloc(nullptr, 10, 8);
    void* huge = storage.Realloc(nullptr, 5000, 8);
    EXPECT_FALSE(storage.Owns(huge));
    std::memset(huge, 0xAB, 5000);
    storage.Free(huge);
    storage.Free(first);
}

TEST(TempStorage, TopBlockGrowsInPlace)
{
    TempStorage storage;
    void* block = storage.Realloc(nullptr, 64, 8);
    EXPECT_EQ(storage.Realloc(block, 512, 8), block);
    EXPECT_EQ(storage.Realloc(block, 1024, 8), block);
    void* above = storage.Realloc(nullptr, 32, 8);
    // No longer the top block: only the room up to the next block counts.
    EXPECT_EQ(storage.Realloc(block, 1000, 8), block);
    // The block has its 1024 bytes below the next one: 1000 still fitted there, 1100 does not, so
    // the data gets a new address.
    void* moved = storage.Realloc(block, 1100, 8);
    EXPECT_NE(moved, block);
    storage.Free(block);
    storage.Free(above);
    storage.Free(moved);
    EXPECT_EQ(storage.LiveCount(), 0);
    EXPECT_EQ(storage.Used(), 0u);
}

TEST(TempStorage, AlignmentIsHonoured)
{
    TempStorage storage;
    std::vector<void*> blocks;
    for (size_t alignment : {8, 16, 32, 64, 128})
        blocks.push_back(storage.Realloc(nullptr, 24, alignment));
    // Doubling from 8 retraces the list of alignments above, so both loops must keep the same
    // order.
    size_t alignment = 8;
    for (void* block : blocks) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        alignment *= 2;
    }
    for (void* block : blocks)
        storage.Free(block);
    EXPECT_EQ(storage.Used(), 0u);
}

// Blocks freed in taking order, in reverse, or at random leave the storage
// empty with the top at the buffer's start; live blocks never overlap.
TEST(TempStorage, AnyFreeOrderEmptiesTheStorage)
{
    std::mt19937 random(7);
    for (int order = 0; order < 3; order++) {
        for (int round = 0; round < 20; round++) {
            TempStorage storage;
            std::vector<std::pair<unsigned char*, size_t>> blocks;
            for (int i = 0; i < 30; i++) {
                // Thirty blocks of up to 200 bytes can reach 6000 in total, more than the first
                // buffer's 2048.
                size_t size = 1 + random() % 200;
                auto* block = static_cast<unsigned char*>(storage.Realloc(nullptr, size, 8));
                std::memset(block, i, size);
                blocks.push_back({block, size});
            }
            if (order == 1)
                std::reverse(blocks.begin(), blocks.end());
            if (order == 2)
                std::shuffle(blocks.begin(), blocks.end(), random);
            while (!blocks.empty()) {
                for (auto& [block, size] : blocks) {
                    // Reordering loses the index a block was filled with, so its first byte stands
                    // for the rest; an overlap would show as mixed values.
                    unsigned char expected = block[0];
                    for (size_t k = 0; k < size; k++)
                        ASSERT_EQ(block[k], expected);
                }
                storage.Free(blocks.front().first);
                blocks.erase(blocks.begin());
            }
            EXPECT_EQ(storage.LiveCount(), 0);
            EXPECT_EQ(storage.Used(), 0u);
        }
    }
}

TEST(TempArray, GrowsInTheThreadsTempStorage)
{
    TempStorage* storage = GetCurrentTempStorage();
    // The thread's storage outlives this test, so counts are compared with the starting value, not
    // with zero.
    int32_t live = storage->LiveCount();
    {
        TempArray<int32_t> values;
        for (int32_t i = 0; i < 300; i++)
            values.Add(i);
        EXPECT_TRUE(storage->Owns(values.Data()));
        EXPECT_EQ(storage->LiveCount(), live + 1);
        for (int32_t i = 0; i < 300; i++)
            ASSERT_EQ(values[i], i);
        TempArray<int32_t> copy(values);
        EXPECT_EQ(copy.Count(), 300);
        EXPECT_EQ(copy[299], 299);
        // A request the buffer cannot hold comes from the heap.
        TempArray<double> large;
        large.Resize(100000);
        EXPECT_FALSE(storage->Owns(large.Data()));
    }
    EXPECT_EQ(storage->LiveCount(), live);
}

/*
 * Tests two id allocators through the ids they return and through their internal fields.
 * IdAllocator is seen as a run of free ids below freeRun, a heap of other freed ids, and nextId,
 * where unused ids begin. RangeIdAllocator keeps free ids as sorted half-open ranges instead.
 * Worked cases pin the exact state after a pattern of frees, and random runs compare each
 * allocator with a std::set of the ids in use.
 */
#include "Core/Containers/IdAllocator.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

std::vector<int32_t> AllocMany(IdAllocator& ids, int n)
{
    std::vector<int32_t> out;
    for (int i = 0; i < n; i++)
        out.push_back(ids.Alloc());
    return out;
}

std::vector<IdRange> Ranges(const RangeIdAllocator& ids)
{
    return std::vector<IdRange>(ids.freeRanges.begin(), ids.freeRanges.end());
}

// The heap property and the bounds of every freed id.
bool Consistent(const IdAllocator& ids)
{
    const Array<int32_t>& heap = ids.freeHeap;
    for (int32_t k = 0; k < heap.Count(); k++) {
        // An id equal to freeRun would extend the run, so it must not stay in the heap, and an id
        // at nextId or above counts as not handed out yet.
        if (heap[k] <= ids.freeRun || heap[k] >= ids.nextId)
            return false;
        // The children of p sit at 2p + 1 and 2p + 2, so the parent of k = 4 is 5 / 2 - 1 = 1.
        if (k > 0 && heap[(k + 1) / 2 - 1] > heap[k])
            return false;
    }
    return ids.freeRun <= ids.nextId;
}

} // namespace

TEST(IdAllocator, ReusesFreedIds)
{
    struct Case {
        int inUse;
        std::vector<int32_t> freed;
        int32_t freeRun, nextId, heapCount;
        std::vector<int32_t> next;  // ids the following Alloc calls return
    };
    // Freeing the id at freeRun extends the run, which then takes in the heap ids that follow: in
    // the sixth case 0 and 1 raise freeRun to 2, and 2, 3 and 4 raise it to 5. The run is handed
    // out from its top, hence 4, 3, 2. Freeing the highest id lowers nextId, and a run that
    // reaches nextId, as in the fourth case, puts both back to 0.
    const Case cases[] = {
        {3, {0}, 1, 3, 0, {0, 3}},
        {5, {3, 1}, 0, 5, 2, {1, 3, 5}},
        {5, {3, 1, 4}, 0, 4, 2, {1, 3, 4}},
        {4, {1, 2, 3, 0}, 0, 0, 0, {0, 1}},
        {4, {0, 1}, 2, 4, 0, {1, 0, 4}},
        {6, {2, 4, 3, 0, 1}, 5, 6, 0, {4, 3, 2}},
        {6, {5, 4, 3}, 0, 3, 0, {3}},
        {6, {0, 2, 1}, 3, 6, 0, {2, 1, 0, 6}},
    };
    for (const Case& c : cases) {
        IdAllocator ids;
        EXPECT_EQ(AllocMany(ids, c.inUse).back(), c.inUse - 1);
        for (int32_t id : c.freed)
            ids.Free(id);
        std::string label = "in use " + std::to_string(c.inUse) + ", freed " + std::to_string(c.freed.size());
        EXPECT_EQ(ids.freeRun, c.freeRun) << label;
        EXPECT_EQ(ids.nextId, c.nextId) << label;
        EXPECT_EQ(ids.freeHeap.Count(), c.heapCount) << label;
        EXPECT_EQ(AllocMany(ids, int(c.next.size())), c.next) << label;
    }
}

TEST(IdAllocator, StartsAtTheFirstIdAndResets)
{
    IdAllocator ids;
    ids.Init(5);
    EXPECT_EQ(AllocMany(ids, 3), (std::vector<int32_t>{5, 6, 7}));
    ids.Free(6);
    ids.Free(5);
    EXPECT_EQ(AllocMany(ids, 3), (std::vector<int32_t>{5, 6, 8}));
    ids.Free(5);
    ids.Init(2);
    EXPECT_EQ(ids.freeHeap.Count(), 0);
    EXPECT_GT(ids.freeHeap.Capacity(), 0) << "Init keeps the heap's storage";
    EXPECT_EQ(ids.Alloc(), 2);
    ids.Free(3);
    ids.Reset(0);
    EXPECT_EQ(ids.freeHeap.Capacity(), 0) << "Reset frees it";
    EXPECT_EQ(ids.Alloc(), 0);
}

TEST(IdAllocator, NeverHandsOutALiveIdAndEmptiesToZero)
{
    std::mt19937 random(3);
    IdAllocator ids;
    std::set<int32_t> live;
    for (int step = 0; step < 20000; step++) {
        if (live.empty() || random() % 2 == 0) {
            int32_t id = ids.Alloc();
            ASSERT_GE(id, 0);
            ASSERT_TRUE(live.insert(id).second) << "id " << id << " handed out twice";
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ids.Free(*it);
            live.erase(it);
        }
        ASSERT_TRUE(Consistent(ids)) << "step " << step;
        // Ids between the highest live one and nextId are free, so each must be in the heap or the
        // run. With 0 and 2 live and 1 and 3 in the heap, nextId 4 is within 3 + 2 + 0.
        ASSERT_LE(ids.nextId, (live.empty() ? 0 : *live.rbegin() + 1) + ids.freeHeap.Count() + ids.freeRun);
        if (live.empty()) {
            ASSERT_EQ(ids.nextId, 0) << "all ids free returns to the start";
            ASSERT_EQ(ids.freeRun, 0);
        }
    }
}

TEST(RangeIdAllocator, MergesRangesAndHandsOutTheSmallestId)
{
    RangeIdAllocator ids;
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ids.Alloc(), i);
    ids.Free(3);
    ids.Free(5);
    EXPECT_EQ(Ranges(ids), (std::vector<IdRange>{{3, 4}, {5, 6}}));
    ids.Free(4);
    EXPECT_EQ(Ranges(ids), (std::vector<IdRange>{{3, 6}}));
    EXPECT_EQ(ids.Alloc(), 3);
    EXPECT_EQ(ids.Alloc(), 4);
    EXPECT_EQ(ids.Alloc(), 5);
    EXPECT_EQ(ids.Alloc(), 10);

    ids.Reset();
    for (int i = 0; i < 10; i++)
        ids.Alloc();
    ids.FreeRange(7, 2);
    EXPECT_EQ(Ranges(ids), (std::vector<IdRange>{{7, 9}}));
    // Freeing 9 lowers nextId to 9, where the range [7, 9) ends, so that range is absorbed too and
    // nextId falls to 7.
    ids.Free(9);
    EXPECT_EQ(ids.nextId, 7);
    EXPECT_TRUE(Ranges(ids).empty());

    // Growing a range downward, and merging on both sides.
    ids.Free(5);
    ids.Free(4);
    ids.Free(1);
    ids.Free(2);
    EXPECT_EQ(Ranges(ids), (std::vector<IdRange>{{1, 3}, {4, 6}}));
    ids.Free(3);
    EXPECT_EQ(Ranges(ids), (std::vector<IdRange>{{1, 6}}));
    ids.Free(6);
    EXPECT_EQ(ids.nextId, 1);
    ids.Free(0);
    EXPECT_EQ(ids.nextId, 0);
    EXPECT_TRUE(Ranges(ids).empty());
}

TEST(RangeIdAllocator, AlwaysTheSmallestFreeId)
{
    std::mt19937 random(17);
    RangeIdAllocator ids;
    std::set<int32_t> live;
    for (int step = 0; step < 20000; step++) {
        if (live.empty() || random() % 2 == 0) {
            int32_t expected = 0;
            while (live.count(expected))
                expected++;
            ASSERT_EQ(ids.Alloc(), expected) << "step " << step;
            live.insert(expected);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ids.Free(*it);
            live.erase(it);
        }
        // Stricter than the bound for IdAllocator: no free id may remain between the highest live
        // id and nextId.
        ASSERT_EQ(ids.nextId, live.empty() ? 0 : *live.rbegin() + 1);
        for (int32_t k = 1; k < ids.freeRanges.Count(); k++)
            ASSERT_LT(ids.freeRanges[k - 1].end, ids.freeRanges[k].start) << "ranges are sorted and never touch";
    }
}

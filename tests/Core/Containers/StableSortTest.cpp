/*
 * Compares StableSort with std::stable_sort on two record types, using sizes chosen around the
 * points where the algorithm changes method. Each record carries its input index in a field that
 * serves as a witness: comparing that field after both sorts shows whether equal keys kept their
 * order. The data comes from fixed seeds, so a failure repeats.
 */
#include "Core/Compress/HuffmanCode.h"
#include "Core/Containers/StableSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The leaf number records the input order, so equal keys show whether it held.
std::vector<HuffmanLeaf> RandomLeaves(int32_t n, uint32_t keyRange, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<HuffmanLeaf> leaves(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        leaves[size_t(i)] = {uint32_t(random() % keyRange), int32_t(random() % 4), i};
    return leaves;
}

// Takes the leaves by value, so callers keep their input and both sorts start from the same order.
void ExpectSameAsStdStableSort(std::vector<HuffmanLeaf> leaves)
{
    std::vector<HuffmanLeaf> expected = leaves;
    std::stable_sort(expected.begin(), expected.end(), HuffmanLeafLess);
    StableSort(leaves.data(), int32_t(leaves.size()), HuffmanLeafLess);
    for (size_t i = 0; i < leaves.size(); i++) {
        ASSERT_EQ(leaves[i].count, expected[i].count) << i;
        ASSERT_EQ(leaves[i].symbol, expected[i].symbol) << i;
        ASSERT_EQ(leaves[i].node, expected[i].node) << "order of equal keys changed at " << i;
    }
}

} // namespace

// Sizes around the insertion threshold (16) and the buffer (1,166 leaves):
// halves beyond the buffer merge by rotation.
TEST(StableSort, LeavesMatchStdStableSortAtEverySize)
{
    // 2,333 leaves split into 1,166 and 1,167, one half on each side of the buffer limit.
    const int32_t sizes[] = {0, 1, 2, 15, 16, 17, 33, 288, 1166, 1167, 2333, 2400, 5000, 20000};
    uint32_t seed = 1;
    for (int32_t n : sizes) {
        // A range of 2 gives long runs of equal counts, while 100,000 gives mostly distinct ones.
        for (uint32_t keyRange : {2u, 50u, 100000u}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " keys " << keyRange);
            ExpectSameAsStdStableSort(RandomLeaves(n, keyRange, seed++));
        }
    }
}

TEST(StableSort, SortedReversedAndEqualInputs)
{
    for (int32_t n : {17, 3000, 9000}) {
        std::vector<HuffmanLeaf> ascending(static_cast<size_t>(n)), descending(static_cast<size_t>(n)), equal(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) {
            ascending[size_t(i)] = {uint32_t(i), 0, i};
            descending[size_t(i)] = {uint32_t(n - i), 0, i};
            // With all keys equal, the only stable result is the input itself.
            equal[size_t(i)] = {7, 0, i};
        }
        ExpectSameAsStdStableSort(ascending);
        ExpectSameAsStdStableSort(descending);
        ExpectSameAsStdStableSort(equal);
    }
}

// Length items: 3,500 fit the buffer; larger arrays take the rotation path.
TEST(StableSort, LengthItemsKeepOrderOfEqualLengths)
{
    std::mt19937 random(5);
    // 7,001 items split into 3,500 and 3,501, again either side of the buffer limit.
    for (int32_t n : {5, 300, 3500, 3501, 7001, 16000}) {
        std::vector<HuffmanLengthItem> items(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++)
            items[size_t(i)] = {uint16_t(i), uint8_t(random() % 16), 0};
        std::vector<HuffmanLengthItem> expected = items;
        std::stable_sort(expected.begin(), expected.end(), HuffmanLengthLess);
        StableSort(items.data(), n, HuffmanLengthLess);
        for (size_t i = 0; i < items.size(); i++) {
            ASSERT_EQ(items[i].length, expected[i].length) << n << " at " << i;
            ASSERT_EQ(items[i].leaf, expected[i].leaf) << n << " at " << i;
        }
    }
}

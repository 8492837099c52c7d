/*
 * Checks SuffixArray and ParallelMergeSort by comparing their results with slower references built
 * from the standard library. Suffix orders are held against NaiveOrder, merge sorts against
 * std::stable_sort under the same comparison. Random inputs come from fixed seeds, so a failing
 * case repeats exactly. Inputs below 256 bytes follow a different order from longer ones and
 * therefore get hand-written results or looser checks. The last test repeats both comparisons
 * inside a fixture that runs the job system.
 */
#include "Core/Compress/MergeSort.h"
#include "Core/Compress/SuffixArray.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Copies the result into a std::vector, which gtest can compare and print. For empty input data()
// may be null, so SuffixArray is also called with a length of 0 and possibly no buffer.
std::vector<int32_t> Sorted(const std::vector<uint8_t>& bytes)
{
    Array<int32_t> indices;
    SuffixArray(bytes.data(), int32_t(bytes.size()), indices);
    return std::vector<int32_t>(indices.begin(), indices.end());
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Plain suffix order with the end of the data above every byte.
std::vector<int32_t> NaiveOrder(const std::vector<uint8_t>& bytes)
{
    int32_t n = int32_t(bytes.size());
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        order[size_t(i)] = i;
    // When one suffix is a prefix of the other, the longer one goes first, because the end ranks
    // above every byte. For "aaa" this gives 0, 1, 2. Two offsets never leave equal lengths, so
    // there are no ties.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        int32_t common = std::min(n - a, n - b);
        int c = std::memcmp(bytes.data() + a, bytes.data() + b, size_t(common));
        if (c != 0)
            return c < 0;
        return n - a > n - b;
    });
    return order;
}

// Each item's index is its input position, which later reveals whether equal items changed places.
// The last field is -1, 0 or 1.
std::vector<SuffixSortItem> RandomItems(int32_t n, int32_t keyRange, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<SuffixSortItem> items(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
        items[size_t(i)] = {i, int32_t(random() % uint32_t(keyRange)), int32_t(random() % 3) - 1};
    return items;
}

} // namespace

TEST(SuffixArray, SmallRanges)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<int32_t> order;
    };
    // These short results differ from NaiveOrder: "banana" would give 1, 3, 5, 0, 2, 4 there, but
    // here the one-byte suffix 5 comes first.
    const Case cases[] = {
        {{}, {}},
        {{7}, {0}},
        {Bytes("aaa"), {2, 0, 1}},
        {{5, 5, 5, 5}, {3, 1, 0, 2}},
        {Bytes("banana"), {5, 3, 1, 0, 2, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorted(c.bytes), c.order) << c.bytes.size() << " bytes";
}

// From 256 bytes on the order is the plain suffix order, the end of the data
// above every byte; small alphabets make long shared prefixes.
TEST(SuffixArray, MatchesNaiveSuffixOrder)
{
    std::mt19937 random(11);
    for (int32_t n : {256, 300, 1000, 4097, 20000}) {
        for (uint32_t alphabet : {1u, 2u, 4u, 256u}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(n));
            // With 256 values the sum wraps in uint8_t, so every byte value can occur: 97 + 200 is
            // stored as 41. With one value all bytes are equal and the expected order is simply 0
            // to n - 1.
            for (uint8_t& b : bytes)
                b = uint8_t('a' + random() % alphabet);
            ASSERT_EQ(Sorted(bytes), NaiveOrder(bytes)) << n << " bytes of " << alphabet << " values";
        }
    }
}

// Below 256 bytes the one-byte suffix is placed by its first-round value n;
// suffixes sharing three bytes or more still form contiguous groups.
TEST(SuffixArray, ShortRangesKeepSharedPrefixesTogether)
{
    std::mt19937 random(3);
    for (int32_t n = 2; n < 256; n += 7) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n));
        for (uint8_t& b : bytes)
            b = uint8_t(random() % 3);
        std::vector<int32_t> order = Sorted(bytes);
        std::vector<int32_t> sortedCopy = order;
        std::sort(sortedCopy.begin(), sortedCopy.end());
        for (int32_t i = 0; i < n; i++)
            ASSERT_EQ(sortedCopy[size_t(i)], i) << "not a permutation, n = " << n;
        // For n = 2 this loop has no pass, so only the permutation check applies.
        for (int32_t i = 0; i + 3 <= n; i++) {
            std::vector<int32_t> ranks;
            for (int32_t k = 0; k < n; k++) {
                int32_t s = order[size_t(k)];
                // The length test comes first so that memcmp never reads past the end.
                if (s + 3 <= n && std::memcmp(&bytes[size_t(s)], &bytes[size_t(i)], 3) == 0)
                    ranks.push_back(k);
            }
            // Suffix i matches itself, so ranks is never empty. Ranks 4, 5, 6 span 3 and pass; 4,
            // 5, 7 span 4 with only 3 entries and fail.
            ASSERT_EQ(ranks.back() - ranks.front() + 1, int32_t(ranks.size())) << "group of " << i << ", n = " << n;
        }
    }
}

// Both the insertion range (32) and the independent halves (above 4,096) keep
// equal keys in input order, as std::stable_sort does.
TEST(ParallelMergeSort, StableAtEverySize)
{
    // The sizes sit on both sides of the two thresholds.
    for (int32_t n : {0, 1, 2, 31, 32, 33, 100, 4096, 4097, 9000, 70000}) {
        for (int32_t keyRange : {1, 5, 1000000}) {
            std::vector<SuffixSortItem> items = RandomItems(n, keyRange, uint32_t(n + keyRange));
            std::vector<SuffixSortItem> expected = items;
            std::stable_sort(expected.begin(), expected.end(), SuffixSortItemLess);
            ParallelMergeSort(items.data(), items.data() + items.size());
            for (size_t i = 0; i < items.size(); i++)
                ASSERT_EQ(items[i].index, expected[i].index) << "n = " << n << ", keys " << keyRange << ", at " << i;
        }
    }
}

TEST(ParallelMergeSort, SortedAndReversedInputs)
{
    std::vector<SuffixSortItem> items;
    // Keys fall from 10000 to 1, so the last item must come first. The second sort gets ordered
    // input and must leave it unchanged.
    for (int32_t i = 0; i < 10000; i++)
        items.push_back({i, 10000 - i, 0});
    ParallelMergeSort(items.data(), items.data() + items.size());
    for (int32_t i = 0; i < 10000; i++)
        ASSERT_EQ(items[size_t(i)].index, 9999 - i);
    ParallelMergeSort(items.data(), items.data() + items.size());
    for (int32_t i = 0; i < 10000; i++)
        ASSERT_EQ(items[size_t(i)].index, 9999 - i);
}

// With the job system running, halves above 4,096 items sort on workers:
// the order is the one the calling thread alone gives, equal keys included.
class SuffixSortThreads : public CoreThreadsTest {};

TEST_F(SuffixSortThreads, ParallelMergeSortMatchesSerialOrder)
{
    // 50 keys times 3 last values make 150 combinations, so about 1,333 items share each one and
    // any instability shows.
    std::vector<SuffixSortItem> items = RandomItems(200000, 50, 17);
    std::vector<SuffixSortItem> expected = items;
    std::stable_sort(expected.begin(), expected.end(), SuffixSortItemLess);
    ParallelMergeSort(items.data(), items.data() + items.size());
    for (size_t i = 0; i < items.size(); i++)
        ASSERT_EQ(items[i].index, expected[i].index) << i;

    std::vector<uint8_t> bytes(50000);
    std::mt19937 random(2);
    for (uint8_t& b : bytes)
        b = uint8_t('a' + random() % 3);
    EXPECT_EQ(Sorted(bytes), NaiveOrder(bytes));
}

/*
 * Tests the quicksort and its ready-made instances for integers, doubles, strings and records.
 * Random and awkward inputs are compared with std::sort where only the key order matters, while
 * tagged records pin the exact order in which equal keys end. Ranges are given as first and last
 * index, both inclusive, so a whole array of n elements is 0 to n - 1 and a range with last below
 * first is empty.
 */
#include "Core/Containers/Sort.h"
#include "Core/Text/StringSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The tag takes no part in the comparison; it records the input position and so shows where equal
// keys went.
struct Tagged {
    int32_t key;
    int32_t tag;
};

bool KeyLess(const Tagged& a, const Tagged& b) { return a.key < b.key; }

// The tags in the order the sort leaves them, for keys tagged 0, 1, 2, ...
template<int32_t kInsertionMax = 8>
std::vector<int32_t> TagOrder(const std::vector<int32_t>& keys)
{
    std::vector<Tagged> items;
    for (size_t i = 0; i < keys.size(); i++)
        items.push_back({keys[i], int32_t(i)});
    // An empty input passes last as -1, which the sort must treat as nothing to do.
    Sort<kInsertionMax>(items.data(), 0, int32_t(items.size()) - 1, KeyLess);
    std::vector<int32_t> tags;
    for (const Tagged& item : items)
        tags.push_back(item.tag);
    return tags;
}

// Shapes that trouble quicksorts: random, few distinct keys, sorted, reversed,
// organ pipe.
std::vector<int32_t> MakeInts(int shape, int n, std::mt19937& random)
{
    std::vector<int32_t> values(size_t(n), 0);
    for (int i = 0; i < n; i++) {
        switch (shape) {
        case 0: values[size_t(i)] = int32_t(random()); break;
        case 1: values[size_t(i)] = int32_t(random() % 4) - 2; break;
        case 2: values[size_t(i)] = i; break;
        case 3: values[size_t(i)] = n - i; break;
        // Rises and then falls; n = 5 gives 0, 1, 3, 2, 1.
        default: values[size_t(i)] = i < n / 2 ? i : n - i; break;
        }
    }
    return values;
}

TEST(Sort, IntsMatchStdSort)
{
    std::mt19937 random(11);
    for (int shape = 0; shape < 5; shape++) {
        // The sizes 7 to 10 lie around the default limit of 8, up to which a range is finished by
        // insertion.
        for (int n : {0, 1, 2, 7, 8, 9, 10, 16, 33, 100, 1000, 5000}) {
            std::vector<int32_t> values = MakeInts(shape, n, random);
            std::vector<int32_t> expected = values;
            std::sort(expected.begin(), expected.end());
            Array<int32_t> array;
            for (int32_t v : values)
                array.Add(v);
            SortInts(array);
            ASSERT_EQ(std::vector<int32_t>(array.begin(), array.end()), expected) << "shape " << shape << " n " << n;
        }
    }
}

TEST(Sort, SortsOnlyTheGivenRange)
{
    std::mt19937 random(12);
    for (int trial = 0; trial < 200; trial++) {
        std::vector<int32_t> values = MakeInts(int(trial % 5), 60, random);
        // The bounds are drawn independently, so first can equal or exceed last; the values must
        // then stay as they were. Comparing the whole vector also catches writes outside the
        // range.
        int32_t first = int32_t(random() % 60), last = int32_t(random() % 60);
        std::vector<int32_t> expected = values;
        if (first < last)
            std::sort(expected.begin() + first, expected.begin() + last + 1);
        SortInts(values.data(), first, last);
        ASSERT_EQ(values, expected) << "range " << first << ".." << last;
    }
}

TEST(Sort, WideKeysMatchStdSort)
{
    std::mt19937_64 random(13);
    std::vector<uint64_t> wide;
    std::vector<double> doubles;
    for (int i = 0; i < 3000; i++) {
        // Every third key is below 10, which mixes many equal small keys with ones that need the
        // upper 32 bits.
        wide.push_back(i % 3 ? random() : random() % 10);
        // Gives multiples of 0.125 from -125 to 125, which a double holds exactly. With 3000 draws
        // from 2001 values, some must repeat.
        doubles.push_back(double(int64_t(random() % 2001) - 1000) / 8.0);
    }
    std::vector<uint64_t> wideExpected = wide;
    std::vector<double> doublesExpected = doubles;
    std::sort(wideExpected.begin(), wideExpected.end());
    std::sort(doublesExpected.begin(), doublesExpected.end());
    SortUInt64s(wide.data(), 0, int32_t(wide.size()) - 1);
    SortDoubles(doubles.data(), 0, int32_t(doubles.size()) - 1);
    EXPECT_EQ(wide, wideExpected);
    EXPECT_EQ(doubles, doublesExpected);
}

TEST(Sort, StringsInUnsignedByteOrder)
{
    std::mt19937 random(14);
    // The bytes above 0x7F must sort after all the others; comparing them as signed chars would
    // put them first. Two empty fragments give an empty string.
    const char* fragments[] = {"a", "ab", "B", "", "\xC3\xA9", "~", "abc", "a\x7F", "zz"};
    Array<String> strings;
    std::vector<std::string> expected;
    for (int i = 0; i < 500; i++) {
        std::string text = std::string(fragments[random() % 9]) + fragments[random() % 9];
        strings.Add(String::StringFromChars(text.data(), int32_t(text.size())));
        expected.push_back(text);
    }
    // std::string compares chars as unsigned through char_traits.
    std::sort(expected.begin(), expected.end());
    SortStrings(strings);
    ASSERT_EQ(strings.Count(), int32_t(expected.size()));
    for (int32_t i = 0; i < strings.Count(); i++)
        EXPECT_EQ(std::string(strings[i].CStr(), size_t(strings[i].Length())), expected[size_t(i)]) << i;
}

// The sort is not stable; these orders of equal keys follow from the middle
// pivot and the partition scan, worked through by hand.
TEST(Sort, EqualKeysEndInTheOrderThePartitioningLeaves)
{
    struct Case { std::vector<int32_t> keys; std::vector<int32_t> tags; };
    const Case cases[] = {
        // Eight elements: insertion alone, which keeps equal keys in order.
        {{2, 1, 2, 1, 2, 1, 2, 1}, {1, 3, 5, 7, 0, 2, 4, 6}},
        // Nine: one partition around the middle element first.
        {{1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 3, 5, 7, 0, 2, 8, 6, 4}},
        {{2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1}, {1, 4, 7, 10, 2, 11, 8, 5, 3, 9, 6, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagOrder(c.keys), c.tags) << c.keys.size() << " keys";
    // Finishing only ranges below 8 by insertion partitions eight elements.
    EXPECT_EQ(TagOrder<7>({2, 1, 2, 1, 2, 1, 2, 1}), (std::vector<int32_t>{1, 7, 5, 3, 4, 2, 6, 0}));
}

TEST(Sort, EmptyAndSingleRangesStayUnchanged)
{
    std::vector<int32_t> values = {5, 4, 3, 2, 1};
    const std::vector<int32_t> original = values;
    SortInts(values.data(), 2, 2);
    SortInts(values.data(), 3, 1);
    SortInts(values.data(), 0, -1);
    EXPECT_EQ(values, original);
}

TEST(Sort, EqualKeysAreNotPartitionedAgain)
{
    // Skipping the run of keys equal to the pivot makes a sort of equal keys
    // one pass; partitioning it again would cost n * n / 2 comparisons.
    const int32_t n = 20000;
    std::vector<Tagged> items(size_t(n), Tagged{42, 0});
    int64_t comparisons = 0;
    // The counter is captured by reference, so copies of the comparison still add to the same
    // total.
    Sort(items.data(), 0, n - 1, [&](const Tagged& a, const Tagged& b) {
        comparisons++;
        return a.key < b.key;
    });
    // The limit is 60,000, far below the roughly 200 million comparisons of repeated partitioning.
    EXPECT_LT(comparisons, 3 * int64_t(n));
}

TEST(Sort, RecordInstancesCarryTheirPayload)
{
    std::mt19937 random(15);
    Array<StringIntPair> pairs;
    for (int32_t i = 0; i < 100; i++) {
        // Numbers below 1000 fill exactly three digits, and each name repeats its value, so a
        // string separated from its number is noticed.
        int32_t number = int32_t(random() % 1000);
        pairs.Add({String::Printf("name%03d", number), number});
    }
    SortPairs(pairs, 0, pairs.Count() - 1);
    for (int32_t i = 0; i < pairs.Count(); i++) {
        EXPECT_STREQ(pairs[i].string.CStr(), String::Printf("name%03d", pairs[i].value).CStr());
        if (i > 0) {
            // Asks only that no string is less than its predecessor, since the same number can be
            // drawn twice.
            EXPECT_FALSE(pairs[i].string.Less(pairs[i - 1].string)) << i;
        }
    }

    struct Leaf {
        uint64_t key;
        int32_t payload[10];
    };
    static_assert(sizeof(Leaf) == 48);
    struct Weighted {
        int32_t key;
        int32_t index;
        int64_t extra;
    };
    static_assert(sizeof(Weighted) == 16);
    std::vector<Leaf> leaves(300);
    std::vector<Weighted> weights(300);
    for (size_t i = 0; i < leaves.size(); i++) {
        leaves[i].key = (uint64_t(random()) << 32 | random()) % 50;
        // The last payload word is derived from the key, so a swap that moved less than the whole
        // 48-byte record would break the match.
        leaves[i].payload[9] = int32_t(leaves[i].key * 3);
        // Keys run from -20 to 19, so the descending sort has to handle signs as well as repeats.
        weights[i] = {int32_t(random() % 40) - 20, int32_t(i), int64_t(i)};
    }
    SortRecordsByKey(leaves.data(), 0, int32_t(leaves.size()) - 1);
    SortByKeyDescending(weights.data(), 0, int32_t(weights.size()) - 1);
    for (size_t i = 1; i < leaves.size(); i++) {
        EXPECT_LE(leaves[i - 1].key, leaves[i].key);
        EXPECT_GE(weights[i - 1].key, weights[i].key);
    }
    for (const Leaf& leaf : leaves)
        EXPECT_EQ(leaf.payload[9], int32_t(leaf.key * 3));
    for (const Weighted& w : weights)
        EXPECT_EQ(w.extra, int64_t(w.index));
}

} // namespace

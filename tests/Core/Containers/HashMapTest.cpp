/*
 * Tests HashMap and HashSet against a simple model, then pins down details such as growth points,
 * multimap order and key hashing. Both containers keep entries in a dense array linked into bucket
 * chains by index, with -1 ending a chain, and a removal fills the hole with the last entry.
 * RunDifferential applies each random operation to a container and to Model, comparing returned
 * indices, bucket counts and order, while ExpectChainsConsistent walks the internal links.
 * Adapters let one driver serve maps and sets, and key policies swap in other hash behaviour.
 */
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Every key hashes to one of four values: long chains, many shared buckets.
struct CollidingPolicy {
    static uint32_t Hash(int32_t key) { return uint32_t(key) & 3; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// Counts the hashes it computes.
struct CountingPolicy {
    // Static, because the policy is used without an instance; a test resets it before counting.
    static int hashes;
    static uint32_t Hash(int32_t key)
    {
        hashes++;
        return HashInt32(uint32_t(key));
    }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
int CountingPolicy::hashes = 0;

String Text(const char* text) { return String::StringFromCStr(text); }

// Container keys made from small ids, so that the model can stay keyed by id.
template<class K>
K KeyOf(int id);
template<>
int32_t KeyOf<int32_t>(int id) { return id * 7919 - 1000; }
template<>
int64_t KeyOf<int64_t>(int id) { return (int64_t(id) << 40) ^ id; }
template<>
String KeyOf<String>(int id) { return String::Printf("key %d", id); }

// Every entry sits exactly once in the chain of its own bucket, and no chain
// runs in a circle.
template<class Policy, class Container>
void ExpectChainsConsistent(const Container& c)
{
    std::vector<int> seen(size_t(c.Count()), 0);
    // Masking selects a bucket only when the bucket count is a power of two. With no buckets the
    // loop below does not run, so the mask is not used.
    int32_t mask = c.BucketCount() - 1;
    for (int32_t b = 0; b < c.BucketCount(); b++) {
        int steps = 0;
        for (int32_t at = c.buckets[b]; at != -1; at = c.entries[at].next) {
            // Being an assertion, this returns before a bad index is used to read entries or seen.
            ASSERT_TRUE(at >= 0 && at < c.Count()) << "bucket " << b;
            // A chain cannot be longer than the number of entries, so exceeding that proves a loop
            // and ends the walk.
            ASSERT_LE(++steps, c.Count()) << "circular chain in bucket " << b;
            EXPECT_EQ(int32_t(Policy::Hash(c.entries[at].key) & uint32_t(mask)), b) << "entry " << at;
            seen[size_t(at)]++;
        }
    }
    // 0 means an entry that no lookup can reach, 2 or more one that is linked twice.
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], 1) << "entry " << i;
}

// The model: contents in an unordered_map from id to entry index, order in a
// vector of ids with swap-remove, and the bucket count the growth rule gives.
struct Model {
    std::unordered_map<int, int32_t> indexOf;
    std::vector<int> order;
    std::vector<int> values;
    int32_t buckets = 0;
    bool isSet = false;

    int32_t Find(int id) const
    {
        auto found = indexOf.find(id);
        return found == indexOf.end() ? -1 : found->second;
    }
    // The id must not be present yet; the driver checks with Find first. At most one doubling
    // happens per insertion. A map doubles when the count reaches the bucket count, a set only
    // when it exceeds it: the fourth entry takes a map from 4 to 8 buckets while a set stays at 4.
    int32_t Add(int id, int value)
    {
        int32_t index = int32_t(order.size());
        indexOf[id] = index;
        order.push_back(id);
        values.push_back(value);
        int32_t count = index + 1;
        if (buckets == 0)
            buckets = 1;
        else if (count > buckets || (!isSet && count == buckets))
            buckets *= 2;
        return index;
    }
    // Gives the index where an iteration should continue, or -1 if the last entry went. Removing
    // index 0 from ids 10, 11, 12 leaves 12, 11 and returns 0.
    int32_t RemoveAt(int32_t index)
    {
        int32_t last = int32_t(order.size()) - 1;
        // Must come before the slot is overwritten, while it still names the removed id.
        indexOf.erase(order[size_t(index)]);
        if (index != last) {
            order[size_t(index)] = order[size_t(last)];
            values[size_t(index)] = values[size_t(last)];
            // The moved id now lives at the hole, so its recorded index has to follow.
            indexOf[order[size_t(index)]] = index;
        }
        order.pop_back();
        values.pop_back();
        return index == last ? -1 : index;
    }
};

// Adapters giving maps and sets one face for the differential run.
template<class K, class Policy>
struct MapUnderTest {
    using Key = K;
    using Keys = Policy;
    HashMap<K, int32_t, Policy> container;
    static constexpr bool kIsSet = false;

    // A zero value marks a fresh entry, as the driver passes values from 1 up. An existing key
    // therefore keeps its first value, just as the model does.
    int32_t Add(const K& key, int value)
    {
        int32_t index = container.FindOrAdd(key);
        if (container.ValueAt(index) == 0)
            container.ValueAt(index) = value;
        return index;
    }
    int Value(int32_t index) const { return container.ValueAt(index); }
};

template<class K, class Policy>
struct SetUnderTest {
    using Key = K;
    using Keys = Policy;
    HashSet<K, Policy> container;
    static constexpr bool kIsSet = true;

    // Sets store no values; the parameter is there to match the map adapter.
    int32_t Add(const K& key, int) { return container.Insert(key); }
    int Value(int32_t) const { return 0; }
};

template<class Under>
void ExpectSameOrder(const Under& under, const Model& model)
{
    using Keys = typename Under::Keys;
    // Stops on a size mismatch, since the loop indexes the model by the container's count.
    ASSERT_EQ(under.container.Count(), int32_t(model.order.size()));
    for (int32_t i = 0; i < under.container.Count(); i++) {
        EXPECT_TRUE(Keys::Equal(under.container.KeyAt(i), KeyOf<typename Under::Key>(model.order[size_t(i)]))) << "entry " << i;
        if (!Under::kIsSet) {
            EXPECT_EQ(under.Value(i), model.values[size_t(i)]) << "entry " << i;
        }
    }
}

// Random additions, lookups, removals and the odd clear, checked step by step
// against the model: every returned index, every growth point, the entry
// order after every removal and the chains throughout.
template<class Under>
void RunDifferential(uint32_t seed, int steps, int idRange)
{
    using K = typename Under::Key;
    using Keys = typename Under::Keys;
    Under under;
    Model model;
    model.isSet = Under::kIsSet;
    std::mt19937 random(seed);
    int largest = 0;
    for (int step = 0; step < steps; step++) {
        int id = int(random() % uint32_t(idRange));
        // Out of 1000 draws, 480 add, 240 look up, 140 remove by index, 139 remove by key and a
        // single one clears.
        uint32_t op = random() % 1000;
        SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " id " << id);
        if (op < 480) {
            // Never 0, because the map adapter reads 0 as a new entry.
            int value = int(random() % 1000) + 1;
            int32_t expected = model.Find(id);
            if (expected < 0)
                expected = model.Add(id, value);
            ASSERT_EQ(under.Add(KeyOf<K>(id), value), expected);
            // Compared after each addition, so growing one insertion early or late is caught at
            // that step.
            ASSERT_EQ(under.container.BucketCount(), model.buckets);
        } else if (op < 720) {
            ASSERT_EQ(under.container.Find(KeyOf<K>(id)), model.Find(id));
        } else if (op < 999) {
            // An empty model offers nothing to remove, and the modulo below would divide by zero.
            if (model.order.empty())
                continue;
            int32_t index = int32_t(random() % model.order.size());
            if (op < 860) {
                ASSERT_EQ(under.container.RemoveAt(index), model.RemoveAt(index));
            } else {
                // The key comes from the model's order, so it is present and Remove has to report
                // success. The model is updated afterwards because the slot is still being read
                // here.
                ASSERT_TRUE(under.container.Remove(KeyOf<K>(model.order[size_t(index)])));
                model.RemoveAt(index);
            }
            ASSERT_EQ(under.container.BucketCount(), model.buckets) << "removal changed the buckets";
            ExpectSameOrder(under, model);
            ExpectChainsConsistent<Keys>(under.container);
        } else {
            under.container.Clear();
            // A new Model has zero buckets, so Clear is expected to drop the buckets as well and
            // growth starts again from 1. The set flag is lost with it and must be restored.
            model = Model();
            model.isSet = Under::kIsSet;
            ASSERT_EQ(under.container.Find(KeyOf<K>(id)), -1);
        }
        if (int(model.order.size()) > largest)
            largest = int(model.order.size());
        // A failed assertion in a helper returns from that helper alone, so the driver has to
        // check and stop by itself.
        if (testing::Test::HasFatalFailure())
            return;
    }
    ExpectSameOrder(under, model);
    ExpectChainsConsistent<Keys>(under.container);
    // Guards the test itself: with 600 ids, more than 200 entries must have been present at once.
    EXPECT_GT(largest, idRange / 3) << "the run never filled the container";
}

TEST(HashMap, MatchesModelUnderRandomOperations)
{
    RunDifferential<MapUnderTest<int32_t, HashKeyTraits<int32_t>>>(1, 20000, 600);
    // Fewer ids and steps here, because 200 keys over four hash values already make chains of
    // dozens of entries.
    RunDifferential<MapUnderTest<int32_t, CollidingPolicy>>(2, 6000, 200);
    RunDifferential<MapUnderTest<String, HashKeyTraits<String>>>(3, 20000, 600);
    RunDifferential<MapUnderTest<int64_t, HashKeyBytes<int64_t>>>(4, 8000, 300);
}

TEST(HashSet, MatchesModelUnderRandomOperations)
{
    RunDifferential<SetUnderTest<int64_t, HashKeyTraits<int64_t>>>(5, 20000, 600);
    RunDifferential<SetUnderTest<String, HashKeyTraits<String>>>(6, 20000, 600);
    RunDifferential<SetUnderTest<int32_t, CollidingPolicy>>(7, 6000, 200);
}

TEST(HashMap, BucketCountsAfterEachInsertion)
{
    // A map doubles on insertions 4, 8 and 16, a set one insertion later on 5, 9 and 17.
    const int32_t mapBuckets[] = {1, 2, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32, 32};
    const int32_t setBuckets[] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    HashMap<int32_t, int32_t> map;
    HashSet<int32_t> set;
    EXPECT_EQ(map.BucketCount(), 0);
    EXPECT_EQ(set.BucketCount(), 0);
    for (int32_t i = 0; i < 17; i++) {
        EXPECT_EQ(map.FindOrAdd(100 + i), i);
        EXPECT_EQ(set.Insert(100 + i), i);
        EXPECT_EQ(map.BucketCount(), mapBuckets[i]) << "after insertion " << i + 1;
        EXPECT_EQ(set.BucketCount(), setBuckets[i]) << "after insertion " << i + 1;
    }
    // Removing everything keeps the buckets, all empty.
    while (map.Count() > 0)
        map.RemoveAt(0);
    EXPECT_EQ(map.BucketCount(), 32);
    // An old index left in a bucket would send the lookup below into entries that are gone.
    for (int32_t head : map.buckets)
        EXPECT_EQ(head, -1);
    EXPECT_EQ(map.Find(100), -1);
}

TEST(HashMap, ReserveMakesRoomForThatManyInsertions)
{
    // A set may fill its buckets, a map grows when it reaches them.
    struct Case { int32_t count; int32_t setBuckets; int32_t mapBuckets; };
    // A set gets the smallest power of two that is at least the count, a map the smallest one
    // above it. For 8 that is 8 against 16; for 1000 both get 1024.
    for (const Case& c : {Case{0, 1, 1}, {1, 1, 2}, {5, 8, 8}, {8, 8, 16}, {1000, 1024, 1024}}) {
        HashSet<int32_t> set;
        HashMap<int32_t, int32_t> map;
        set.Reserve(c.count);
        map.Reserve(c.count);
        EXPECT_EQ(set.BucketCount(), c.setBuckets) << c.count;
        EXPECT_EQ(map.BucketCount(), c.mapBuckets) << c.count;
        for (int32_t i = 0; i < c.count; i++) {
            set.Insert(i * 7);
            map.FindOrAdd(i * 7);
        }
        // Unchanged counts show that the reserved insertions caused no growth.
        EXPECT_EQ(set.BucketCount(), c.setBuckets) << c.count;
        EXPECT_EQ(map.BucketCount(), c.mapBuckets) << c.count;
        for (int32_t i = 0; i < c.count; i++) {
            EXPECT_EQ(set.Find(i * 7), i);
            EXPECT_EQ(map.Find(i * 7), i);
        }
    }
    // Reserving less than there is keeps the buckets and the entries.
    HashSet<int32_t> set;
    for (int32_t i = 0; i < 20; i++)
        set.Insert(i);
    // The seventeenth insertion took the set to 32 buckets, and a smaller request must not shrink
    // it.
    set.Reserve(3);
    EXPECT_EQ(set.BucketCount(), 32);
    for (int32_t i = 0; i < 20; i++)
        EXPECT_EQ(set.Find(i), i);
}

TEST(HashMap, FindOnEmptyMapComputesNoHash)
{
    HashMap<int32_t, int32_t, CountingPolicy> map;
    CountingPolicy::hashes = 0;
    // With no buckets there is nothing to search, so Find answers before it hashes the key.
    EXPECT_EQ(map.Find(5), -1);
    EXPECT_EQ(CountingPolicy::hashes, 0);
    EXPECT_EQ(map.FindOrAdd(5), 0);
    EXPECT_EQ(map.ValueAt(0), 0) << "a new entry gets the zero value";
    EXPECT_EQ(map.Find(5), 0);
}

TEST(HashMap, RemovalMovesTheLastEntryIntoTheHole)
{
    HashMap<String, String> map;
    for (const char* key : {"a", "b", "c"})
        map.ValueAt(map.FindOrAdd(Text(key))) = String::ConcatStringCStr(Text(key), "!");
    // The order a, b, c becomes c, b; the returned 0 is where the unvisited "c" now sits.
    EXPECT_EQ(map.RemoveAt(map.Find(Text("a"))), 0);
    ASSERT_EQ(map.Count(), 2);
    EXPECT_STREQ(map.KeyAt(0).CStr(), "c");
    EXPECT_STREQ(map.ValueAt(0).CStr(), "c!");
    EXPECT_STREQ(map.KeyAt(1).CStr(), "b");
    EXPECT_EQ(map.Find(Text("c")), 0);
    EXPECT_EQ(map.Find(Text("a")), -1);
    EXPECT_EQ(map.RemoveAt(1), -1) << "removing the last entry leaves nothing to visit";
    EXPECT_EQ(map.Find(Text("b")), -1);
    EXPECT_EQ(map.Find(Text("c")), 0);
    ExpectChainsConsistent<HashKeyTraits<String>>(map);

    // Removing while iterating: continuing at the returned index visits all.
    HashMap<int32_t, int32_t> numbers;
    for (int32_t i = 0; i < 50; i++)
        numbers.ValueAt(numbers.FindOrAdd(i)) = i;
    for (int32_t i = 0; i < numbers.Count();) {
        // After a removal i stays put, because the entry moved into the hole has not been looked
        // at. A result of -1 means the tail was removed, so i jumps to the count and the loop
        // ends. The 17 multiples of 3 below 50 go, leaving 33.
        if (numbers.KeyAt(i) % 3 == 0)
            i = numbers.RemoveAt(i) < 0 ? numbers.Count() : i;
        else
            i++;
    }
    EXPECT_EQ(numbers.Count(), 33);
    for (int32_t i = 0; i < 50; i++)
        EXPECT_EQ(numbers.Find(i) >= 0, i % 3 != 0) << i;
}

TEST(HashMap, MultimapFindsEveryEntryOfAKeyNewestFirst)
{
    HashMap<int32_t, int32_t> map;
    std::vector<int32_t> sevens;
    for (int32_t i = 0; i < 40; i++) {
        // Key 7 comes up for each multiple of 4 and also for i = 7 itself, eleven times in all.
        // That is why the test below compares the key rather than i.
        int32_t key = i % 4 == 0 ? 7 : i;
        // Add appends without looking for an equal key, unlike FindOrAdd, so duplicates pile up.
        int32_t index = map.Add(key);
        map.ValueAt(index) = i;
        if (key == 7)
            sevens.push_back(index);
    }
    // The thirty-second entry reaches 32 buckets and doubles them to 64.
    EXPECT_EQ(map.BucketCount(), 64) << "Add grows like FindOrAdd";
    // Newest first, across the rehashes that happened in between.
    std::vector<int32_t> walked;
    for (int32_t at = map.Find(7); at != -1; at = map.FindNext(at))
        walked.push_back(at);
    // Indices rise with insertion, so newest first is the recorded list reversed.
    std::vector<int32_t> expected(sevens.rbegin(), sevens.rend());
    EXPECT_EQ(walked, expected);
    ExpectChainsConsistent<HashKeyTraits<int32_t>>(map);
    // Removes a single entry, the newest, whose value is 36; the older ones with this key stay.
    EXPECT_TRUE(map.Remove(7));
    EXPECT_EQ(map.ValueAt(map.Find(7)), 32) << "the next newest is found after the newest is removed";
}

TEST(HashSet, InsertingAPresentStringKeepsTheIndexAndSharesTheGivenBuffer)
{
    HashSet<String> set;
    set.Insert(Text("alpha"));
    set.Insert(Text("beta"));
    String again = Text("alpha");
    // Makes sure that the two equal strings really have separate buffers; otherwise the pointer
    // check below would prove nothing.
    ASSERT_NE(again.CStr(), set.KeyAt(0).CStr());
    EXPECT_EQ(set.Insert(again), 0);
    EXPECT_EQ(set.Count(), 2);
    // The stored key now uses the caller's buffer, although neither the index nor the count
    // changed.
    EXPECT_EQ(set.KeyAt(0).CStr(), again.CStr());
    EXPECT_TRUE(set.Contains(Text("beta")));
    EXPECT_FALSE(set.Contains(Text("gamma")));
}

TEST(HashMap, FindViewHashesTheViewOnceAndMatchesStringKeys)
{
    HashMap<String, int32_t> map;
    EXPECT_EQ(map.FindView(StringView::StringViewLiteral("x")), -1);
    for (int32_t i = 0; i < 20; i++)
        map.ValueAt(map.FindOrAdd(String::Printf("item%d", i))) = i;
    const char text[] = "item13 and more";
    // Covers just "item13", with no terminator at its end, so the lookup has to respect the view's
    // length.
    StringView view = StringView::StringViewChars(text, 6);
    // Zero stands for a hash not computed yet; the lookup fills it in.
    ASSERT_EQ(view.hash, 0u);
    int32_t found = map.FindView(view);
    ASSERT_GE(found, 0);
    EXPECT_EQ(map.ValueAt(found), 13);
    EXPECT_EQ(view.hash, map.KeyAt(found).GetHash()) << "the view keeps its hash";
    EXPECT_EQ(map.FindView(StringView::StringViewLiteral("item13")), found);
    // "item1" is a prefix of "item10" to "item19", so it must find its own entry and none of
    // those.
    EXPECT_EQ(map.FindView(StringView::StringViewLiteral("item1")), map.Find(Text("item1")));
    EXPECT_EQ(map.FindView(StringView::StringViewLiteral("item")), -1);
    EXPECT_EQ(map.FindView(StringView()), -1);
    map.FindOrAdd(String());
    // The twenty items hold indices 0 to 19, so the empty key lands at 20.
    EXPECT_EQ(map.FindView(StringView()), 20) << "the empty text is a key like any other";
}

TEST(HashKey, HashesFollowTheKeyKind)
{
    // 64-bit integer mix, from Python's integer arithmetic.
    struct Case { uint64_t key; uint32_t hash; };
    for (const Case& c : {Case{0, 0}, {1, 0x8e92afc1}, {0x123456789abcdef0, 0x22c89af4}, {~0ull, 0xacdd0000}})
        EXPECT_EQ(HashKeyTraits<uint64_t>::Hash(c.key), c.hash) << std::hex << c.key;
    EXPECT_EQ(HashKeyTraits<int32_t>::Hash(12345), 0x2de0c04au);
    EXPECT_EQ(HashKeyTraits<uint32_t>::Hash(0x80000000u), 0x9c939d6au);
    EXPECT_EQ(HashKeyTraits<int32_t>::Hash(-1), 0x85471b19u);

    int dummy = 0;
    // A pointer is hashed by its address through the 64-bit integer mix, not by what it points to.
    EXPECT_EQ(HashKeyTraits<int*>::Hash(&dummy), HashInt64(uint64_t(reinterpret_cast<uintptr_t>(&dummy))));
    int64_t eightBytes = 0x0102030405060708;
    // HashKeyBytes hashes the raw memory of the integer, where HashKeyTraits would apply the
    // integer mix.
    EXPECT_EQ(HashKeyBytes<int64_t>::Hash(eightBytes), HashBytes(&eightBytes, 8));

    String text = Text("some key");
    // The 8 text bytes count, the terminator does not.
    EXPECT_EQ(HashKeyTraits<String>::Hash(text), HashBytes("some key", 8));

    // Pairs of two 32-bit words are their 8 bytes; wider halves combine.
    KeyPair<int32_t, int32_t> edge{3, -4};
    // Little-endian layout, with -4 stored as FC FF FF FF.
    const unsigned char bytes[8] = {3, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(HashKeyTraits<decltype(edge)>::Hash(edge), HashBytes(bytes, 8));
    KeyPair<uint64_t, uint64_t> wide{1, 0x123456789abcdef0};
    // The halves' own hashes are the table values for 1 and 0x123456789abcdef0 above. The first is
    // rotated by 23 and multiplied by 7 before the xor, so swapping the halves changes the result.
    EXPECT_EQ(HashKeyTraits<decltype(wide)>::Hash(wide), (HashDetail::Rotl(0x8e92afc1u, 23) * 7u) ^ 0x22c89af4u);
    EXPECT_NE(HashKeyTraits<decltype(wide)>::Hash(wide), HashKeyTraits<decltype(wide)>::Hash({wide.second, wide.first}));

    float f = 1.5f;
    EXPECT_EQ(HashKeyTraits<float>::Hash(f), HashBytes(&f, 4));
    double d = -2.25;
    EXPECT_EQ(HashKeyTraits<double>::Hash(d), HashBytes(&d, 8));
}

TEST(HashMap, FloatKeysAreTheirBitPatterns)
{
    HashMap<float, int32_t> map;
    map.ValueAt(map.FindOrAdd(0.0f)) = 1;
    // 0.0f == -0.0f holds in C++, so a policy using plain comparison could merge these two
    // entries.
    map.ValueAt(map.FindOrAdd(-0.0f)) = 2;
    float nan = std::nanf("");
    map.ValueAt(map.FindOrAdd(nan)) = 3;
    EXPECT_EQ(map.Count(), 3) << "0 and -0 are different bit patterns";
    // A NaN is unequal to itself under ==, so only a bitwise comparison can find it again.
    EXPECT_EQ(map.FindOrAdd(nan), 2) << "a NaN finds the entry with its own bit pattern";
    EXPECT_EQ(*map.FindValue(-0.0f), 2);

    HashSet<KeyPair<int32_t, int32_t>> edges;
    edges.Insert({1, 2});
    // Pairs are ordered: {2, 1} is a second key, while repeating {1, 2} returns index 0.
    edges.Insert({2, 1});
    EXPECT_EQ(edges.Insert({1, 2}), 0);
    EXPECT_EQ(edges.Count(), 2);
}

} // namespace

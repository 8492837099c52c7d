/*
 * Checks the growable arrays on three levels: the capacities they choose, the contents after each
 * edit, and the lifetime of their elements. Lifetime tests store Tracked objects, which report to
 * one global census that the fixture resets before each test. Their arrays live in an inner scope,
 * so that ExpectBalanced runs after the last destructor. Reference counts and owning pointers get
 * the same treatment, and death tests cover oversized requests and bad indexes.
 */
#include "Core/Containers/Array.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/RefCounted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

// Element that records every construction and destruction. Each value gets
// an id when it is made; a moved-from copy gives its id up, so every id must
// die exactly once.
struct Census {
    int constructions = 0;
    int destructions = 0;
    std::map<int, int> idDeaths;
    // Starts at 1 because id 0 marks an object whose value was moved away.
    int nextId = 1;
};
// Shared by every Tracked object, so one that outlived its test would be counted in the next
// test's census.
Census census;

// Separates the life of an object from the life of its value: constructors and the destructor
// count objects, while the id follows the value through moves.
struct Tracked {
    int id;
    int value;

    Tracked() : id(census.nextId++), value(0) { census.constructions++; }
    explicit Tracked(int v) : id(census.nextId++), value(v) { census.constructions++; }
    Tracked(const Tracked& other) : id(census.nextId++), value(other.value) { census.constructions++; }
    // The id changes hands, but a new object still exists, so the construction count rises. The
    // source will later count as a destruction without a death.
    Tracked(Tracked&& other) : id(other.id), value(other.value)
    {
        other.id = 0;
        census.constructions++;
    }
    // The target keeps its own id, since copying creates no new value to track and ends none.
    Tracked& operator=(const Tracked& other)
    {
        value = other.value;
        return *this;
    }
    // The target's old value ends here, so its id dies before the source's id is taken over.
    Tracked& operator=(Tracked&& other)
    {
        if (id)
            census.idDeaths[id]++;
        id = other.id;
        value = other.value;
        other.id = 0;
        return *this;
    }
    ~Tracked()
    {
        census.destructions++;
        if (id)
            census.idDeaths[id]++;
    }
};

class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override { census = Census(); }
    // Every element made was destroyed, and every value died exactly once.
    void ExpectBalanced()
    {
        EXPECT_EQ(census.constructions, census.destructions);
        // Catches a value destroyed twice, as a raw byte copy of an element followed by two
        // destructor calls would cause.
        for (const auto& [id, deaths] : census.idDeaths)
            EXPECT_EQ(deaths, 1) << "value " << id;
        // Catches leaks: with three ids handed out nextId is 4, so three entries must be present
        // in the map.
        EXPECT_EQ(int(census.idDeaths.size()), census.nextId - 1) << "values never destroyed";
    }
};

// Counts deletions across all instances; the counter is static, so the test using it sets it to
// zero first.
struct Counted : RefCounted {
    static int destroyed;
    ~Counted() override { destroyed++; }
};
int Counted::destroyed = 0;

// An element with a buffer inside itself. Moving its bytes to another address would leave the
// array pointing into the old record.
struct WithInline {
    StackArray<Tracked, 2> items;
    int tag = 0;
};

// Compares addresses as integers, because ordering unrelated pointers has no specified result. The
// end is exclusive.
bool InsideRecord(const void* pointer, const void* record, size_t size)
{
    auto at = reinterpret_cast<uintptr_t>(pointer);
    auto first = reinterpret_cast<uintptr_t>(record);
    return at >= first && at < first + size;
}

} // namespace

TEST(ArrayGrowth, CapacitySequence)
{
    std::vector<int32_t> seen;
    // Asks for one more than the current capacity each time. The expected steps fit growth by
    // half, rounded down, with the need as a minimum: 1 would stay 1, so 2 is used; 9 gives 13 and
    // 28 gives 42.
    for (int32_t c = 0; c < 42; c = ArrayGrowCapacity(c, c + 1))
        seen.push_back(ArrayGrowCapacity(c, c + 1));
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));

    Array<int> a;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(a.Add(i), i);
        // Records a capacity only when it changes; ten elements stop at 13, the first step that
        // holds them.
        if (capacities.empty() || capacities.back() != a.Capacity())
            capacities.push_back(a.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 3, 4, 6, 9, 13}));
}

TEST(ArrayGrowth, NeedAboveGrowthWinsAndLargeCapacitiesClamp)
{
    // Growth by half would give only 6, so the request decides.
    EXPECT_EQ(ArrayGrowCapacity(4, 100), 100);
    EXPECT_EQ(ArrayGrowCapacity(INT32_MAX - 10, INT32_MAX - 5), INT32_MAX);
    // Half more would be 2250000000, above the int32 maximum, so the result is clamped although
    // the need itself is small.
    EXPECT_EQ(ArrayGrowCapacity(1500000000, 1500000001), INT32_MAX);
}

TEST(ArrayGrowthDeathTest, NeedBeyondInt32IsOutOfMemory)
{
    // The cast widens before the addition, which would overflow in 32 bits.
    EXPECT_EXIT(ArrayGrowCapacity(1000, int64_t(INT32_MAX) + 1), ::testing::ExitedWithCode(1), "Out of memory!");
    // One element plus INT32_MAX is one too many. The source holds a single byte, so the exit has
    // to come before any copying.
    EXPECT_EXIT(
        {
            Array<uint8_t> bytes;
            bytes.Add(7);
            static const uint8_t source[1] = {1};
            bytes.Append(source, INT32_MAX);
        },
        ::testing::ExitedWithCode(1), "Out of memory!");
}

TEST(Array, ResizeReserveAndCapacity)
{
    Array<int> a;
    // From empty, the capacity is exactly the requested 10, not a step of the growth sequence.
    a.Resize(10);
    EXPECT_EQ(a.Count(), 10);
    EXPECT_EQ(a.Capacity(), 10);
    a.Resize(3);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Capacity(), 10) << "shrinking keeps the capacity";
    // A negative count is treated as zero and, like other shrinking, keeps the storage.
    a.Resize(-5);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 10);
    int* storage = a.Data();
    a.Reserve(10);
    EXPECT_EQ(a.Data(), storage);
    a.ResizeFill(4, 9);
    EXPECT_EQ(a[3], 9);
    a.ShrinkToFit();
    EXPECT_EQ(a.Capacity(), 4);
    // 16 bytes of elements plus 52, or 68; without storage the figure drops to 20, as checked
    // after Clear.
    EXPECT_EQ(a.MemoryUsage(), 4 * 4 + 52);
    a.Clear();
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.MemoryUsage(), 20);
}

TEST(Array, AppendReturnsOffsetAndMayReadItself)
{
    Array<uint8_t> bytes;
    EXPECT_EQ(bytes.Append("abc", 3), 0);
    EXPECT_EQ(bytes.Append("de", 2), 3);
    // The source is the array's own buffer. Should the append need larger storage, the old bytes
    // must stay readable until they are copied.
    EXPECT_EQ(bytes.Append(bytes.Data(), bytes.Count()), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()), "abcdeabcde");
    // Appending nothing still returns the offset where data would have gone, which is the count.
    EXPECT_EQ(bytes.Append("x", 0), 10);
}

TEST(Array, EditingOperations)
{
    Array<int> a;
    for (int v : {1, 2, 3, 4, 5})
        a.Add(v);
    a.Reverse();
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{5, 4, 3, 2, 1}));
    // Returns the index of the existing 3 without adding; the absent 7 goes to the end, at index
    // 5.
    EXPECT_EQ(a.AddUnique(3), 2);
    EXPECT_EQ(a.AddUnique(7), 5);
    a.RemoveAt(0);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{4, 3, 2, 1, 7}));
    // The last element fills the gap instead of the rest shifting down, so 4 3 2 1 7 becomes 4 7 2
    // 1.
    a.RemoveSwap(1);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{4, 7, 2, 1}));
    EXPECT_EQ(a.Last(), 1);

    Array<int> b;
    b.Add(99);
    b.Assign(a);
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), (std::vector<int>{4, 7, 2, 1}));
    Array<int> empty;
    b.Assign(empty);
    EXPECT_EQ(b.Count(), 0);
}

TEST(StackArray, OutgrowsInlineBufferIntoHeapOfSix)
{
    StackArray<int, 4> a;
    const int* inlineBuffer = a.Data();
    // A negative capacity marks the inline buffer, and its magnitude is the room there.
    EXPECT_EQ(a.Capacity(), -4);
    for (int i = 0; i < 4; i++)
        a.Add(i);
    a.Reserve(3);
    EXPECT_EQ(a.Data(), inlineBuffer);
    EXPECT_EQ(a.Capacity(), -4);
    EXPECT_TRUE(InsideRecord(inlineBuffer, &a, sizeof a));

    // The fifth element no longer fits inline, so all five move to a heap block, sized from 4 to 6
    // by the usual growth.
    a.Add(4);
    EXPECT_EQ(a.Capacity(), 6);
    EXPECT_NE(a.Data(), inlineBuffer);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(a[i], i);
    EXPECT_EQ(a.MemoryUsage(), 6 * 4 + 52);
}

TEST(StackArray, ClearKeepsInlineBufferButDropsHeapBuffer)
{
    StackArray<int, 4> small;
    small.Add(1);
    const int* inlineBuffer = small.Data();
    small.Clear();
    EXPECT_EQ(small.Data(), inlineBuffer);
    EXPECT_EQ(small.Capacity(), -4);
    EXPECT_EQ(small.Count(), 0);

    StackArray<int, 2> grown;
    for (int i = 0; i < 3; i++)
        grown.Add(i);
    // Three elements have outgrown the inline room for two, so there is a heap block to release,
    // leaving a null pointer and capacity 0.
    grown.Clear();
    EXPECT_EQ(grown.Data(), nullptr);
    EXPECT_EQ(grown.Capacity(), 0);
    grown.Add(5);
    EXPECT_EQ(grown.Capacity(), 1) << "an outgrown StackArray never returns to its inline buffer";
}

TEST(StackArray, AlignedElementsStartOnTheirAlignment)
{
    struct alignas(64) Wide {
        int v;
    };
    StackArray<Wide, 2> a;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 64, 0u);
    // Five elements exceed the inline two, so the second alignment check applies to heap storage.
    for (int i = 0; i < 5; i++)
        a.Add(Wide{i});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % 64, 0u);
    EXPECT_EQ(a[4].v, 4);
}

TEST_F(ArrayTest, OwningElementsDieOnceAcrossGrowthShrinkAndSetCapacity)
{
    {
        Array<Tracked> a;
        for (int i = 0; i < 20; i++)
            a.Add(Tracked(i));
        a.Resize(25);
        EXPECT_EQ(a[24].value, 0);
        a.Resize(12);
        // A capacity below the count cuts elements off: seven of the twelve are destroyed here.
        a.SetCapacity(5);
        EXPECT_EQ(a.Count(), 5);
        EXPECT_EQ(a.Capacity(), 5);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(a[i].value, i);
        // The argument refers to an element of the full array itself, so it must remain valid
        // while growth replaces the storage.
        a.Add(a[0]);
        // Leaves element 1 with id 0 in the array; later operations must handle such a moved-from
        // element without recording a second death.
        a.Add(std::move(a[1]));
        EXPECT_EQ(a[5].value, 0);
        EXPECT_EQ(a[6].value, 1);
        // Again the fill value lives in the array being enlarged.
        a.ResizeFill(20, a[2]);
        EXPECT_EQ(a[19].value, 2);
        a.RemoveAt(0);
        a.RemoveSwap(0);
        a.Reverse();
        Array<Tracked> copy(a);
        copy.Assign(a);
        EXPECT_EQ(copy.Count(), a.Count());
        a.SetCapacity(0);
        EXPECT_EQ(a.Count(), 0);
    }
    ExpectBalanced();
}

TEST_F(ArrayTest, StackArrayOfOwningElementsDiesOnce)
{
    {
        StackArray<Tracked, 3> inlineOnly;
        inlineOnly.Add(Tracked(1));
        StackArray<Tracked, 3> outgrown;
        for (int i = 0; i < 7; i++)
            outgrown.Add(Tracked(i));
        outgrown.SetCapacity(4);
        // Four elements exceed the inline room for three, so the copy needs heap storage from the
        // start.
        StackArray<Tracked, 3> copy(outgrown);
        EXPECT_EQ(copy.Count(), 4);
    }
    ExpectBalanced();
}

TEST_F(ArrayTest, NestedArraysMoveWithoutTouchingElements)
{
    {
        Array<Array<Tracked>> outer;
        for (int i = 0; i < 10; i++) {
            // The reference is taken after Add returns the index, and is used only until the next
            // Add may relocate the outer array.
            Array<Tracked>& inner = outer[outer.Add(Array<Tracked>())];
            for (int j = 0; j <= i; j++)
                inner.Add(Tracked(i * 100 + j));
        }
        int made = census.constructions;
        outer.SetCapacity(40);
        // Drops four of the ten inner arrays as well; destroying them constructs nothing, so the
        // count must stay as it was.
        outer.SetCapacity(6);
        EXPECT_EQ(census.constructions, made + 0) << "relocation exchanged the inner arrays";
        EXPECT_EQ(outer[5][5].value, 505);
        outer.Resize(3);
        outer.Reverse();
        // After cutting to three and reversing, the first inner array is the former third, whose
        // last element is 2 * 100 + 2.
        EXPECT_EQ(outer[0][2].value, 202);
    }
    ExpectBalanced();
}

TEST_F(ArrayTest, RecordsWithInlineBufferAreCopiedOnRelocation)
{
    {
        Array<WithInline> records;
        for (int i = 0; i < 9; i++) {
            WithInline& record = records[records.Add(WithInline())];
            record.tag = i;
            // Gives zero to three items per record, so with inline room for two some records stay
            // inline and others own heap blocks.
            for (int j = 0; j < i % 4; j++)
                record.items.Add(Tracked(i * 10 + j));
        }
        records.SetCapacity(5);
        records.Resize(12);
        for (int i = 0; i < 5; i++) {
            const WithInline& record = records[i];
            EXPECT_EQ(record.tag, i);
            ASSERT_EQ(record.items.Count(), i % 4);
            for (int j = 0; j < i % 4; j++)
                EXPECT_EQ(record.items[j].value, i * 10 + j);
            // Only records still inline have a pointer into themselves; record 3 has outgrown its
            // buffer and is passed over.
            if (record.items.Capacity() < 0) {
                EXPECT_TRUE(InsideRecord(record.items.Data(), &record, sizeof record))
                    << "an inline buffer must belong to the record that holds it";
            }
        }
        EXPECT_EQ(records[11].items.Capacity(), -2);
        EXPECT_TRUE(InsideRecord(records[11].items.Data(), &records[11], sizeof(WithInline)));
    }
    ExpectBalanced();
}

TEST(ArrayOfRefPtr, KeepsReferenceCountsThroughEveryOperation)
{
    Counted::destroyed = 0;
    RefPtr<Counted> object(new Counted);
    {
        Array<RefPtr<Counted>> a;
        for (int i = 0; i < 10; i++)
            a.Add(object);
        // Ten array elements plus the local pointer.
        EXPECT_EQ(object->counts.strong, 11);
        a.SetCapacity(30);
        EXPECT_EQ(object->counts.strong, 11);
        a.SetCapacity(4);
        EXPECT_EQ(object->counts.strong, 5) << "elements cut off by SetCapacity are released";
        // The four added slots are null pointers and leave the count alone.
        a.Resize(8);
        EXPECT_FALSE(a[7]);
        a.Add(a[0]);
        EXPECT_EQ(object->counts.strong, 6);
        Array<RefPtr<Counted>> copy;
        // Of the nine slots copied, five refer to the object, which raises the count from 6 to 11.
        copy.Assign(a);
        EXPECT_EQ(object->counts.strong, 11);
        copy.Clear();
        a.Resize(2);
        EXPECT_EQ(object->counts.strong, 3);
        EXPECT_EQ(a.AddUnique(object), 0);
        a.Add(RefPtr<Counted>(new Counted));
        // The array held the object twice plus a new one; removing the first leaves one reference
        // there and the local one.
        a.RemoveAt(0);
        EXPECT_EQ(object->counts.strong, 2);
    }
    EXPECT_EQ(object->counts.strong, 1);
    EXPECT_EQ(Counted::destroyed, 1);
    object = nullptr;
    EXPECT_EQ(Counted::destroyed, 2);
}

TEST_F(ArrayTest, OwnedObjectsAreDeletedOnce)
{
    {
        Array<OwnPtr<Tracked>> owned;
        for (int i = 0; i < 10; i++)
            owned.Add(OwnPtr<Tracked>(new Tracked(i)));
        owned.SetCapacity(3);
        owned.Resize(6);
        EXPECT_FALSE(owned[5]);
        EXPECT_EQ(owned[2]->value, 2);
        // The last slot is null and moves into the gap, so object 0 is deleted and slot 0 becomes
        // empty.
        owned.RemoveSwap(0);
        EXPECT_EQ(owned[0].Get(), nullptr);
        EXPECT_EQ(owned.Count(), 5);
    }
    ExpectBalanced();
}

namespace {

// Three elements with room for eight: reads past the count stay inside the storage.
Array<int32_t> ThreeElements()
{
    Array<int32_t> three;
    three.Reserve(8);
    for (int32_t i = 0; i < 3; i++)
        three.Add(i);
    return three;
}

} // namespace

// Debug and sanitizer builds check every index (elsewhere access is unchecked).
TEST(ArrayDeathTest, IndexOutsideTheElementsIsCaught)
{
    if (!kAssertEnabled)
        GTEST_SKIP() << "ASSERT is compiled out in this build";
    struct Case {
        const char* name;
        // A plain function pointer suffices, since none of the lambdas captures anything.
        void (*access)();
    };
    const Case cases[] = {
        {"one past the end", [] { ThreeElements()[3] = 1; }},
        {"negative", [] { ThreeElements()[-1] = 1; }},
        {"const past the end", [] {
             // The const local selects the const overload of the index operator, which needs its
             // own check.
             const Array<int32_t> three = ThreeElements();
             (void)three[7];
         }},
        {"last of empty", [] { (void)Array<int32_t>().Last(); }},
        {"remove past the end", [] { ThreeElements().RemoveAt(3); }},
        {"swap-remove of empty", [] { Array<int32_t>().RemoveSwap(0); }},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(c.access(), ::testing::ExitedWithCode(1), "Assertion failed: .* at line [0-9]+ in file .*Array.h")
            << c.name;
    // In range stays quiet.
    Array<int32_t> three = ThreeElements();
    EXPECT_EQ(three[2] + three[0] + three.Last(), 4);
}

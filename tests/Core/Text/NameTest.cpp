/*
 * Checks the table that turns texts into small Name values and back. A text is split into a base,
 * stored once, and a number taken from its trailing digits; the value holds the base's index in
 * its low 32 bits and the number plus one in its high 32 bits. Texts rebuilt from names go through
 * a cache of limited size. The tests cover the split, the null name, hashing, shared buffers,
 * clearing and interning from several threads, mostly on the global table that the fixture creates
 * and destroys around each test.
 */
#include "Core/Text/Name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test starts with a fresh global table, as Core start-up makes it.
class NameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(NameTable::CreateGlobal()); }
    void TearDown() override { NameTable::DestroyGlobal(); }
};

std::string BaseOf(Name name)
{
    String base;
    int32_t number = 0;
    name.GetBaseAndNumber(&base, &number);
    return base.CStr();
}

// Gives -1 for a name without a suffix, which keeps it apart from a suffix of 0.
int32_t NumberOf(Name name)
{
    String base;
    int32_t number = 0;
    name.GetBaseAndNumber(&base, &number);
    return number;
}

TEST_F(NameTest, SplitsUpToNineTrailingDigitsIntoTheSuffix)
{
    struct Case { const char* text; const char* base; int32_t number; };
    // Zeros before the number stay in the base, since 7 alone couldn't give back "007": "Light007"
    // becomes "Light00" and 7. Of ten digits only the last nine are taken, so "x1234567890" leaves
    // "x1". The last text is written as separate literals because the digits of 2024 would
    // otherwise be read as part of the hex escape before them.
    const Case cases[] = {
        {"Light", "Light", -1},
        {"Light12", "Light", 12},
        {"Light007", "Light00", 7},
        {"Light0", "Light", 0},
        {"abc00", "abc0", 0},
        {"12", "", 12},
        {"0", "", 0},
        {"x1234567890", "x1", 234567890},
        {"999999999", "", 999999999},
        {"0000000000", "000000000", 0},
        {"a1b", "a1b", -1},
        {"\xC3\xA9t\xC3\xA9" "2024", "\xC3\xA9t\xC3\xA9", 2024},
    };
    for (const Case& c : cases) {
        Name name = Name::FromCStr(c.text);
        EXPECT_FALSE(name.IsNull()) << c.text;
        EXPECT_EQ(BaseOf(name), c.base) << c.text;
        EXPECT_EQ(NumberOf(name), c.number) << c.text;
        EXPECT_EQ(name.Number(), c.number) << c.text;
        EXPECT_STREQ(name.ToString().CStr(), c.text) << "every text comes back unchanged";
        EXPECT_EQ(Name::FromCStr(c.text), name) << "interning again gives the same name";
    }
}

TEST_F(NameTest, NullNameForEmptyText)
{
    Name name;
    name.Set("");
    EXPECT_TRUE(name.IsNull());
    name.Set(nullptr);
    EXPECT_TRUE(name.IsNull());
    name.SetString(String());
    EXPECT_EQ(name.value, 0u);
    EXPECT_TRUE(name.ToString().IsEmpty());
    EXPECT_EQ(name.GetHash(), 0u);
    EXPECT_EQ(BaseOf(name), "");
    EXPECT_EQ(NumberOf(name), -1);
    Array<char> bytes;
    NameTable::Global()->AppendText(name, bytes, true);
    // The one byte is the closing zero that the last argument asks for.
    EXPECT_EQ(bytes.Count(), 1);
    EXPECT_EQ(NameTable::Global()->GetCount(), 0) << "the null name interns nothing";
}

TEST_F(NameTest, IndicesAndSuffixesMakeTheValue)
{
    Name first = Name::FromCStr("first");
    EXPECT_EQ(first.value, 1u) << "index 0 is the empty text";
    // The first real text brings the empty one with it at index 0, so the count goes from 0 to 2.
    EXPECT_EQ(NameTable::Global()->GetCount(), 2);
    Name abc1 = Name::FromCStr("abc1");
    Name abc2 = Name::FromCStr("abc2");
    EXPECT_EQ(abc1.Index(), abc2.Index());
    // The base abc has index 2, and suffix 1 is stored as 1 + 1 = 2.
    EXPECT_EQ(abc1.value, uint64_t(2) | uint64_t(2) << 32);
    EXPECT_EQ(abc2.value, uint64_t(2) | uint64_t(3) << 32);
    // Storing the suffix plus one leaves 0 to mean "no suffix", so abc has 0 in its high half and
    // abc0 has 1.
    EXPECT_NE(Name::FromCStr("abc"), Name::FromCStr("abc0"));
    EXPECT_EQ(Name::FromCStr("12").value, uint64_t(13) << 32) << "an empty base is index 0";
    Name viaString;
    viaString.SetString(String::StringFromCStr("abc2"));
    EXPECT_EQ(viaString, abc2);
}

TEST_F(NameTest, HashReadsTheBaseHashAndTheSuffix)
{
    Name plain = Name::FromCStr("Light");
    uint32_t baseHash = HashBytes("Light", 5);
    // The expected value spells out the formula, so a change to GetHash has to be repeated here.
    EXPECT_EQ(plain.GetHash(), HashDetail::Rotl(baseHash, 23) * 7u);
    Name numbered = Name::FromCStr("Light12");
    // The suffix enters as it is stored, 12 + 1 = 13, and is mixed in on top of the hash of the
    // plain name.
    EXPECT_EQ(numbered.GetHash(), (HashDetail::Rotl(baseHash, 23) * 7u) ^ HashDetail::Finish(13));
    EXPECT_NE(Name::FromCStr("Light13").GetHash(), numbered.GetHash());
}

TEST_F(NameTest, TextsOfNamesAndSharing)
{
    NameTable* table = NameTable::Global();
    Name name = Name::FromCStr("Door0042");
    Array<char> bytes;
    table->AppendText(name, bytes, false);
    // No zero byte was asked for, so the text has to be read by its count.
    EXPECT_EQ(std::string(bytes.data, size_t(bytes.count)), "Door0042");
    table->AppendText(name, bytes, true);
    // The second call replaces what the array held: 8 characters and the zero byte make 9, where
    // adding to the first result would make 17.
    ASSERT_EQ(bytes.Count(), 9) << "the zero byte counts";
    EXPECT_STREQ(bytes.data, "Door0042");

    // Without a suffix the text is the stored base itself.
    Name plain = Name::FromCStr("Window");
    String base;
    int32_t number;
    plain.GetBaseAndNumber(&base, &number);
    // This compares the pointers, not the characters: both strings must use the same buffer.
    EXPECT_EQ(plain.ToString().CStr(), base.CStr());

    // Equal texts end up sharing one buffer.
    String a = String::StringFromCStr("Shared7");
    String b = String::StringFromCStr("Shared7");
    // The buffers must differ at first, or the check after interning would prove nothing.
    ASSERT_NE(a.CStr(), b.CStr());
    table->InternString(a);
    table->InternString(b);
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_STREQ(a.CStr(), "Shared7");
}

TEST_F(NameTest, CacheEmptiesWholeWhenItOutgrowsItsBound)
{
    NameTable* table = NameTable::Global();
    std::vector<Name> names;
    for (int32_t i = 0; i < NameTable::kMaxCachedTexts; i++) {
        names.push_back(Name::FromCStr(String::Printf("n%d", i).CStr()));
        // Asking for the text is what fills the cache, one entry for each numbered name.
        names.back().ToString();
    }
    EXPECT_EQ(table->GetCachedTextCount(), NameTable::kMaxCachedTexts);
    EXPECT_EQ(table->GetCount(), 2) << "all share the base n";
    // This has to be a text the loop didn't use, which holds as long as the bound is no more than
    // 8192.
    Name last = Name::FromCStr("n8192");
    EXPECT_STREQ(last.ToString().CStr(), "n8192") << "the text that overflows is still returned";
    // The text that overflowed isn't kept either, so the next lookup starts from an empty cache.
    EXPECT_EQ(table->GetCachedTextCount(), 0);
    EXPECT_STREQ(names[77].ToString().CStr(), "n77");
    EXPECT_EQ(table->GetCachedTextCount(), 1);
}

TEST_F(NameTest, ClearForgetsEveryText)
{
    NameTable table;
    Name a = table.FindOrAdd(StringView::StringViewLiteral("alpha"));
    table.GetText(a);
    table.FindOrAdd(StringView::StringViewLiteral("beta3"));
    // The three entries are the empty text, alpha and beta. The 3 of beta3 is a suffix and takes
    // no entry.
    EXPECT_EQ(table.GetCount(), 3);
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.GetCachedTextCount(), 0);
    EXPECT_TRUE(table.GetText(a).IsEmpty()) << "a stale name reads as empty, never out of bounds";
    // Indices start again after Clear, so gamma now gets the value alpha had. A name kept from
    // before would read as gamma from here on, so names must not be carried across Clear.
    EXPECT_EQ(table.FindOrAdd(StringView::StringViewLiteral("gamma")).value, 1u);
    EXPECT_EQ(NameTable::Global()->GetCount(), 0) << "a private table leaves the global one alone";
}

TEST_F(NameTest, InterningFromFourThreadsAgrees)
{
    // Each thread interns the same texts in its own order, mixing in texts of
    // its own, and turns names back into text while the others intern.
    const int kThreads = 4;
    const int kTexts = 3000;
    // Strides prime to the text count, so that every thread meets every text.
    const int kStrides[kThreads] = {1, 7, 11, 13};
    // Multiples of 3 get "_x" before the number, so 3 and 1503 share the base "actor_3_x". For the
    // others the digits run together, as in "actor_44" for 4, and the base is just "actor_".
    auto textOf = [](int i) { return "actor_" + std::to_string(i % 500) + (i % 3 ? "" : "_x") + std::to_string(i); };
    // All rows are sized before the threads start, and each thread writes only to its own, so the
    // test needs no lock.
    std::vector<std::vector<Name>> seen(kThreads, std::vector<Name>(kTexts));
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kTexts; k++) {
                // The offset starts each thread at a different place: thread 1 begins at 97 and
                // goes on to 104, 111 and so on, wrapping at 3000.
                int i = (k * kStrides[t] + t * 97) % kTexts;
                std::string text = textOf(i);
                Name name = Name::FromCStr(text.c_str());
                seen[size_t(t)][size_t(i)] = name;
                // These texts differ between threads, so the table keeps taking in new names while
                // the shared ones are looked up.
                Name own = Name::FromCStr(("own" + std::to_string(t) + "_" + std::to_string(k)).c_str());
                // Failures are only counted here and are reported after the join, on the main
                // thread.
                if (text != name.ToString().CStr() || own.IsNull())
                    mismatches[size_t(t)]++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
    for (int i = 0; i < kTexts; i++) {
        // Thread 0 is the reference. Equal values mean that all threads got the same index for a
        // base, whichever of them added it first.
        for (int t = 1; t < kThreads; t++)
            ASSERT_EQ(seen[size_t(t)][size_t(i)], seen[0][size_t(i)]) << textOf(i);
        ASSERT_STREQ(seen[0][size_t(i)].ToString().CStr(), textOf(i).c_str());
    }
}

TEST(DigitCount, CountsDecimalDigits)
{
    struct Case { int64_t value; int32_t digits; };
    // Zero counts as one digit and a negative value as none. 999999999 and 1000000000 lie on
    // either side of the nine-digit limit for suffixes.
    for (const Case& c : {Case{-5, 0}, {0, 1}, {9, 1}, {10, 2}, {999999999, 9}, {1000000000, 10}, {INT64_MAX, 19}})
        EXPECT_EQ(DigitCount(c.value), c.digits) << c.value;
}

} // namespace

/*
 * Checks the String class, a copy-on-write UTF-8 text with cached hash and character count, and
 * the StringView that carries a hash along. Tests of sharing compare CStr() pointers with
 * EXPECT_EQ, which compares addresses, while EXPECT_STREQ compares the text. Capacities are
 * checked as exact numbers, so a change to the growth rule shows up here. The rest covers clamping
 * of offsets, null and empty input, input that lies in the String's own buffer, and one buffer
 * shared by several threads.
 */
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

static String S(const char* text) { return String::StringFromCStr(text); }

// A String that holds a buffer of length 0 (made by erasing everything).
static String EmptyWithBuffer()
{
    String s = S("x");
    // A count of -1 erases to the end. The length drops to 0 while the buffer stays.
    s.Erase(0, -1);
    return s;
}

TEST(String, EmptyFormsAgree)
{
    String null;
    String zero = EmptyWithBuffer();
    // Makes sure that the two forms really differ; without a buffer in zero, the loop would test
    // the same form twice.
    EXPECT_GT(zero.Capacity(), 0);
    for (const String* s : {&null, &zero}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->Length(), 0);
        EXPECT_STREQ(s->CStr(), "");
        // Both forms must give the same hash, since they compare as equal below.
        EXPECT_EQ(s->GetHash(), 0x424C5FBFu);
        EXPECT_EQ(s->CharCount(), 0);
    }
    EXPECT_TRUE(null.Equals(zero));
    EXPECT_EQ(String::Compare(null, zero), 0);
    EXPECT_EQ(S("").Capacity(), 0); // empty text gives no buffer
    EXPECT_EQ(S(nullptr).Capacity(), 0);
}

TEST(String, CopyOnWrite)
{
    String a = S("hello");
    String b = a;
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_FALSE(a.IsUnique());
    // b leaves the shared buffer before it writes, so a keeps its text and becomes the only holder
    // again.
    b.AppendCStr(" world");
    EXPECT_STREQ(a.CStr(), "hello");
    EXPECT_STREQ(b.CStr(), "hello world");
    EXPECT_TRUE(a.IsUnique());

    String c = a;
    c.ToUpper();
    EXPECT_STREQ(a.CStr(), "hello");
    EXPECT_STREQ(c.CStr(), "HELLO");

    String d = a;
    // The whole text is copied first and the byte erased afterwards, hence capacity 5 for the four
    // bytes of "ello".
    d.Erase(0, 1);
    EXPECT_STREQ(a.CStr(), "hello");
    EXPECT_STREQ(d.CStr(), "ello");
    EXPECT_EQ(d.Capacity(), 5); // the unique copy has capacity = length
}

TEST(String, GrowthIsThreeHalves)
{
    String s = S("0123456789");
    ASSERT_EQ(s.Capacity(), 10);
    std::vector<int32_t> capacities;
    // Each growth multiplies by 3 / 2 in whole numbers: 10 gives 15, 15 gives 22, 22 gives 33. The
    // 23 appends take the length from 10 to 33, which fills the last buffer exactly, so no fourth
    // growth occurs.
    for (int i = 0; i < 23; i++) {
        s.AppendChar('x');
        if (capacities.empty() || capacities.back() != s.Capacity())
            capacities.push_back(s.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{15, 22, 33}));
    EXPECT_EQ(s.Length(), 33);
}

TEST(String, CachesResetOnChange)
{
    String s = S("h\xC3\xA9llo");
    // PeekHash reads the cache without filling it; 0 means that no hash has been computed yet.
    EXPECT_EQ(s.PeekHash(), 0u);
    uint32_t hash = s.GetHash();
    EXPECT_EQ(hash, HashBytes("h\xC3\xA9llo", 6));
    EXPECT_EQ(s.PeekHash(), hash);
    EXPECT_EQ(s.CharCount(), 5);
    EXPECT_TRUE(s.HasMultiByteChars());
    // Both caches are filled at this point, so a hash or count that outlived the append would be
    // caught below.
    s.AppendCStr("!");
    EXPECT_EQ(s.PeekHash(), 0u);
    EXPECT_EQ(s.GetHash(), HashBytes("h\xC3\xA9llo!", 7));
    EXPECT_EQ(s.CharCount(), 6);
    // The count just above filled the cache while the text still held a two-byte character. The
    // replacement leaves ASCII only, so the flag must be worked out again.
    s.ReplaceCStr("\xC3\xA9", "e");
    EXPECT_FALSE(s.HasMultiByteChars());
}

TEST(String, Construction)
{
    // A length of -1 means up to the terminator, as a null end does for a range.
    EXPECT_STREQ(String::StringFromChars("abcdef", -1).CStr(), "abcdef");
    EXPECT_STREQ(String::StringFromChars("abcdef", 3).CStr(), "abc");
    EXPECT_TRUE(String::StringFromChars("abc", 0).IsEmpty());
    const char* text = "range text";
    EXPECT_STREQ(String::StringFromRange(text, text + 5).CStr(), "range");
    EXPECT_STREQ(String::StringFromRange(text, nullptr).CStr(), "range text");
    EXPECT_TRUE(String::StringFromRange(text, text).IsEmpty());
    EXPECT_STREQ(String::StringFromView(StringView::StringViewChars(text, 4)).CStr(), "rang");
    EXPECT_STREQ(String::StringFromWide(u"w\u00E9\u20AC").CStr(), "w\xC3\xA9\xE2\x82\xAC");
    EXPECT_TRUE(String::StringFromWide(u"").IsEmpty());

    String c;
    c.AssignChar(u'\u00E9');
    EXPECT_STREQ(c.CStr(), "\xC3\xA9");
    // Assigning character 0 empties the String, unlike AppendChar(0), which stores a zero byte.
    c.AssignChar(0);
    EXPECT_TRUE(c.IsEmpty());

    String s = S("keep");
    // The buffer already fits its 4 bytes. The append then needs 5 and grows to 4 x 3 / 2 = 6,
    // which the second call cuts to 5.
    s.ShrinkToFit();
    s.AppendCStr("s");
    EXPECT_EQ(s.Capacity(), 6);
    s.ShrinkToFit();
    EXPECT_EQ(s.Capacity(), 5);
    EXPECT_STREQ(s.CStr(), "keeps");
}

TEST(String, ToIntFollowsStrtol)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading spaces and a sign are accepted, and reading stops at the first byte that is no
    // decimal digit, so 0x10 gives 0. Values out of range stop at the 32-bit limits, also on
    // platforms where long has 64 bits.
    for (const Case& c : {Case{"42", 42}, {"-7", -7}, {"  12abc", 12}, {"+5", 5}, {"abc", 0}, {"", 0}, {"0x10", 0},
                          {"2147483647", INT32_MAX}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}})
        EXPECT_EQ(S(c.text).ToInt(), c.value) << c.text;
}

TEST(String, Comparison)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
        int orderNoCase;
    };
    // Bytes compare as unsigned: 0xC3 sorts after 'z' and after 0x7F, which a signed char would
    // reverse. Without case, letters are compared in lower case: '[' (0x5B) comes after 'A' (0x41)
    // but before 'a' (0x61), so the order of "[" and "A" turns round. Results are exactly -1, 0 or
    // 1.
    const Case cases[] = {
        {"", "", 0, 0},          {"a", "", 1, 1},        {"", "a", -1, -1},
        {"abc", "abd", -1, -1},  {"abc", "ab", 1, 1},    {"ABC", "abc", -1, 0},
        {"\xC3\xA9", "z", 1, 1}, {"a\xC3", "a\x7F", 1, 1}, {"Zeta", "alpha", -1, 1},
        {"[", "a", -1, -1},      {"[", "A", 1, -1}, // '[' sits between the cases
    };
    for (const Case& c : cases) {
        String a = S(c.a), b = S(c.b);
        EXPECT_EQ(String::Compare(a, b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(String::CompareNoCase(a, b), c.orderNoCase) << c.a << " vs " << c.b;
        // The single comparisons must agree with Compare, whichever form the right side has.
        EXPECT_EQ(a.Equals(b), c.order == 0);
        EXPECT_EQ(a.Less(b), c.order < 0);
        EXPECT_EQ(a.GreaterEqual(b), c.order >= 0);
        EXPECT_EQ(a.LessCStr(c.b), c.order < 0);
        EXPECT_EQ(a.EqualsCStr(c.b), c.order == 0);
        EXPECT_EQ(a.EqualsView(StringView(b)), c.order == 0);
    }
    // A null C text equals no String, not even an empty one, although building a String from null
    // gives an empty one.
    EXPECT_FALSE(String().EqualsCStr(nullptr));
    EXPECT_TRUE(String().NotEqualsCStr(nullptr));
    EXPECT_TRUE(String().EqualsCStr(""));
    // The length has to count as well: a comparison that stopped at the first zero byte would take
    // this text for "a".
    String withZero = String::StringFromChars("a\0b", 3);
    EXPECT_FALSE(withZero.EqualsCStr("a"));
}

TEST(String, Searching)
{
    // Offsets are in bytes: the two runs of abc start at 0 and 3, U+00E9 takes 6 and 7, x is at 8,
    // and the length is 9.
    String s = S("abcabc\xC3\xA9x");
    struct Case {
        const char* what;
        int32_t start;
        int32_t found;
    };
    // A negative start counts as 0, and a start at the length finds nothing. Empty text to look
    // for is never found.
    for (const Case& c : {Case{"abc", 0, 0}, {"abc", 1, 3}, {"abc", 4, -1}, {"c\xC3\xA9", 0, 5}, {"x", 8, 8},
                          {"x", 9, -1}, {"", 0, -1}, {"abcabc\xC3\xA9xy", 0, -1}, {"bca", -3, 1}})
        EXPECT_EQ(s.FindCStr(c.what, c.start), c.found) << c.what << " from " << c.start;
    EXPECT_EQ(s.FindCStr(nullptr), -1);
    EXPECT_EQ(String().FindCStr("a"), -1);
    EXPECT_EQ(s.Find("cab", nullptr, 0), 2);
    const char* range = "bcXYZ";
    // Only "bc" is searched for. The end pointer stops before XYZ, which does not occur in the
    // text.
    EXPECT_EQ(s.Find(range, range + 2, 2), 4);
    EXPECT_EQ(s.FindChar(u'\u00E9'), 6);
    EXPECT_EQ(s.FindAnyOf(S("xc")), 2);
    EXPECT_EQ(s.FindAnyOf(S("xc"), 6), 8);
    EXPECT_EQ(s.FindAnyOfRange("q", nullptr), -1);
    EXPECT_EQ(s.FindAnyOf(String()), -1);
    EXPECT_EQ(s.FindLast(S("abc")), 3);
    EXPECT_EQ(s.FindLast(S("abc"), 6), 0); // 3 + 3 is not below 6
    EXPECT_EQ(s.FindLast(S("abc"), 7), 3);
    EXPECT_EQ(s.FindLast(S("zz")), -1);
    EXPECT_EQ(s.FindLastChar('b'), 4);
    // FindChar finds this character at 6, but FindLastChar gives -1 for it, so the two are not
    // interchangeable beyond ASCII.
    EXPECT_EQ(s.FindLastChar(u'\u00E9'), -1);
    EXPECT_TRUE(S("notes.txt").MatchesWildcard("*.txt"));
    EXPECT_FALSE(S("notes.txt").MatchesWildcard(nullptr));
}

TEST(String, PrefixAndSuffix)
{
    struct Case {
        const char* text;
        const char* affix;
        bool starts;
        bool ends;
    };
    // For a String an empty affix matches nothing, not even an empty text. Views follow the
    // opposite rule, as checked at the end of this test.
    for (const Case& c : {Case{"abc", "ab", true, false}, {"abc", "bc", false, true}, {"abc", "abc", true, true},
                          {"abc", "abcd", false, false}, {"abc", "", false, false}, {"", "", false, false},
                          {"", "a", false, false}}) {
        String text = S(c.text);
        EXPECT_EQ(text.StartsWithCStr(c.affix), c.starts) << c.text << " / " << c.affix;
        EXPECT_EQ(text.StartsWith(S(c.affix)), c.starts) << c.text << " / " << c.affix;
        EXPECT_EQ(text.EndsWithCStr(c.affix), c.ends) << c.text << " / " << c.affix;
        EXPECT_EQ(text.EndsWith(S(c.affix)), c.ends) << c.text << " / " << c.affix;
    }
    // The character is compared in its UTF-8 form, so both of its bytes must match at either end.
    EXPECT_TRUE(S("\xC3\xA9t\xC3\xA9").StartsWithChar(u'\u00E9'));
    EXPECT_TRUE(S("\xC3\xA9t\xC3\xA9").EndsWithChar(u'\u00E9'));
    EXPECT_FALSE(S("abc").EndsWithCStr(nullptr));

    // Views: an empty prefix or suffix matches.
    StringView view = StringView::StringViewLiteral("image.png");
    EXPECT_TRUE(view.EndsWith(StringView()));
    EXPECT_TRUE(view.StartsWith(StringView()));
    EXPECT_TRUE(view.EndsWith(StringView::StringViewLiteral(".png")));
    EXPECT_FALSE(view.StartsWith(StringView::StringViewLiteral("image.png!")));
}

TEST(String, EraseAndMid)
{
    struct Case {
        int32_t index;
        int32_t count;
        const char* erased;
        const char* mid;
    };
    // A negative index becomes 0 without shortening the count: -5 with count 2 still takes "ab". A
    // count of -1, or one past the end, reaches to the end, and an index at or past the end
    // selects nothing.
    for (const Case& c : {Case{-5, 2, "cdef", "ab"}, {0, 0, "abcdef", ""}, {2, 2, "abef", "cd"}, {4, -1, "abcd", "ef"},
                          {4, 100, "abcd", "ef"}, {6, 1, "abcdef", ""}, {60, 1, "abcdef", ""}, {0, -1, "", "abcdef"}}) {
        String s = S("abcdef");
        EXPECT_STREQ(s.Mid(c.index, c.count).CStr(), c.mid) << c.index << "," << c.count;
        // Erase returns the new length, not the number of bytes removed. Mid runs before it
        // because Erase changes s.
        EXPECT_EQ(s.Erase(c.index, c.count), int32_t(std::strlen(c.erased)));
        EXPECT_STREQ(s.CStr(), c.erased) << c.index << "," << c.count;
    }
}

TEST(String, InsertAndAppend)
{
    struct Case {
        const char* text;
        const char* inserted;
        int32_t position;
        const char* result;
    };
    // Positions are clamped to the text: -4 inserts at the front and 99 at the end. The return
    // value is the new length, also when nothing is inserted.
    for (const Case& c : {Case{"ac", "b", 1, "abc"}, {"bc", "a", 0, "abc"}, {"ab", "c", 2, "abc"}, {"ab", "c", 99, "abc"},
                          {"", "abc", 0, "abc"}, {"abc", "", 1, "abc"}, {"bc", "a", -4, "abc"}}) {
        String s = S(c.text);
        EXPECT_EQ(s.Insert(c.inserted, nullptr, c.position), int32_t(std::strlen(c.result)));
        EXPECT_STREQ(s.CStr(), c.result) << c.text << " + " << c.inserted << " at " << c.position;
    }
    String s = S("ab");
    // The euro sign takes three bytes, so the length goes from 2 to 5.
    EXPECT_EQ(s.InsertChar(u'\u20AC', 1), 5);
    // The literal is split because b is a hex digit and would be read as part of the \xAC escape.
    EXPECT_STREQ(s.CStr(), "a\xE2\x82\xAC" "b");
    EXPECT_EQ(s.InsertString(S("xy"), 0), 7);
    EXPECT_STREQ(s.CStr(), "xya\xE2\x82\xAC" "b");

    String empty;
    String other = S("shared");
    empty.Append(other);
    EXPECT_EQ(empty.CStr(), other.CStr()); // an empty String shares
    String a = S("left");
    // Joining with an empty String copies no text: the result shares the buffer of the other
    // operand.
    EXPECT_EQ(String::Concat(a, String()).CStr(), a.CStr());
    EXPECT_EQ(String::Concat(String(), a).CStr(), a.CStr());
    EXPECT_STREQ(String::Concat(a, S("right")).CStr(), "leftright");
    EXPECT_STREQ(String::ConcatStringCStr(a, "+").CStr(), "left+");
    EXPECT_STREQ(String::ConcatCStrString("+", a).CStr(), "+left");
    a.AppendCStr(nullptr);
    a.AppendCStr("");
    EXPECT_STREQ(a.CStr(), "left");
}

// Every code point up to U+10FFFF goes in whole, in its UTF-8 form (the
// compiler's u8 literals are the oracle); values that are no character,
// negative or above U+10FFFF, leave the text unchanged.
TEST(String, InsertAndAppendFullCodePoints)
{
    struct Case {
        int32_t codePoint;
        const char* utf8; // null: refused
    };
    // Since C++20 a u8 literal consists of char8_t, so the cast is needed to hold it as const
    // char*. The values sit on both sides of the step from three to four bytes and of the upper
    // limit.
    const Case cases[] = {{'A', "A"},
                          {0xE9, (const char*)u8"\u00E9"},
                          {0x4E2D, (const char*)u8"\u4E2D"},
                          {0xFFFF, (const char*)u8"\uFFFF"},
                          {0x10000, (const char*)u8"\U00010000"},
                          {0x1F600, (const char*)u8"\U0001F600"},
                          {0x10FFFF, (const char*)u8"\U0010FFFF"},
                          {0x110000, nullptr},
                          {0x7FFFFFFF, nullptr},
                          {-1, nullptr}};
    for (const Case& c : cases) {
        const std::string middle = c.utf8 ? c.utf8 : "";
        String inserted = S("ab");
        // A refused value still returns the length, here 2. U+1F600 adds four bytes and gives 6,
        // but only one character, so CharCount is 3.
        EXPECT_EQ(inserted.InsertChar(c.codePoint, 1), int32_t(2 + middle.size())) << std::hex << c.codePoint;
        EXPECT_EQ(std::string(inserted.CStr()), "a" + middle + "b") << std::hex << c.codePoint;
        EXPECT_EQ(inserted.CharCount(), c.utf8 ? 3 : 2) << std::hex << c.codePoint;

        String appended = S("ab");
        appended.AppendChar(c.codePoint);
        EXPECT_EQ(std::string(appended.CStr()), "ab" + middle) << std::hex << c.codePoint;
        String fromEmpty;
        fromEmpty.AppendChar(c.codePoint);
        EXPECT_EQ(std::string(fromEmpty.CStr()), middle) << std::hex << c.codePoint;
        if (c.utf8) {
            EXPECT_EQ(fromEmpty.GetCodePointAt(0), c.codePoint);
        }
    }
}

// Appends that fit a buffer held alone write in place; they must leave the
// same text, capacity and caches as every other change would.
TEST(String, AppendsIntoRoom)
{
    auto withRoom = [] {
        String s = S("abcdefghijkl");
        s.Erase(3, -1);
        return s; // "abc" in a buffer of capacity 12
    };
    String s = withRoom();
    // Fills both caches first; otherwise the in-place appends would have nothing to reset and the
    // checks below would prove little.
    s.GetHash();
    s.CharCount();
    s.AppendCStr("de");
    s.AppendChar('f');
    s.Append(S("gh"));
    EXPECT_STREQ(s.CStr(), "abcdefgh");
    EXPECT_EQ(s.Length(), 8);
    EXPECT_EQ(s.Capacity(), 12);
    EXPECT_EQ(s.PeekHash(), 0u);
    EXPECT_EQ(s.GetHash(), HashBytes("abcdefgh", 8));
    EXPECT_EQ(s.CharCount(), 8);
    s.AppendChar(u'\u20AC'); // three bytes, still in room
    s.AppendChar(0);         // a zero byte is text like any other
    EXPECT_EQ(s.Length(), 12);
    EXPECT_EQ(s.Capacity(), 12);
    // Thirteen bytes are compared: 8 letters, 3 for the euro sign, the appended zero and the
    // terminator. EXPECT_STREQ would stop at the appended zero and miss what follows.
    EXPECT_EQ(std::memcmp(s.CStr(), "abcdefgh\xE2\x82\xAC\0", 13), 0);
    EXPECT_EQ(s.CharCount(), 10);
    s.AppendChar('x'); // full: grows to 12 * 3 / 2
    EXPECT_EQ(s.Capacity(), 18);

    // The input may lie in the String's own text.
    String self = withRoom();
    // The text is 3 bytes long and the buffer holds 12, so this append and the next write into the
    // buffer they read from. The first byte written replaces the terminator of the source, so the
    // length must be known before copying starts.
    self.Append(self);
    // Read back through volatile: the compiler would otherwise follow the
    // empty String's static text into the inlined strlen and warn.
    const char* volatile tail = self.CStr() + 4;
    self.AppendCStr(tail); // "bc", inside the text
    EXPECT_STREQ(self.CStr(), "abcabcbc");
    EXPECT_EQ(self.Capacity(), 12);

    // A shared buffer with room is never written: the appending String
    // copies it (capacity = the larger of the need and length x 3 / 2).
    String original = withRoom();
    String copy = original;
    copy.AppendCStr("d");
    copy.AppendChar('e');
    EXPECT_STREQ(original.CStr(), "abc");
    EXPECT_EQ(original.Capacity(), 12);
    EXPECT_STREQ(copy.CStr(), "abcde");
    EXPECT_EQ(copy.Capacity(), 6); // 4 for the copy (3 x 3 / 2), then 4 x 3 / 2
    String shared = withRoom();
    String holder = shared;
    // The same rule for a String argument: holder still refers to the buffer, so its free room may
    // not be used.
    shared.Append(S("xy"));
    EXPECT_STREQ(holder.CStr(), "abc");
    EXPECT_STREQ(shared.CStr(), "abcxy");

    // A buffer of length 0 is the empty String: a C text or a String replaces
    // it, a character goes into its room.
    String taken = EmptyWithBuffer();
    taken.AppendCStr("abc");
    EXPECT_EQ(taken.Capacity(), 3);
    String sharing = EmptyWithBuffer();
    String other = S("other");
    sharing.Append(other);
    EXPECT_EQ(sharing.CStr(), other.CStr());
    String single = EmptyWithBuffer();
    single.AppendChar('z');
    EXPECT_STREQ(single.CStr(), "z");
    // Capacity 1 is left over from the erased "x", and 'z' goes into it without a new buffer.
    EXPECT_EQ(single.Capacity(), 1);
}

// Operations whose input lies in the String's own buffer, growing or not.
TEST(String, SelfReferencingInput)
{
    String s = S("abc");
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "abcabc");
    // Inserts bytes 1 and 2 ("bc") at the front. Making room moves the very bytes being inserted,
    // so reading them after the move would give the wrong text.
    s.Insert(s.CStr() + 1, s.CStr() + 3, 0);
    EXPECT_STREQ(s.CStr(), "bcabcabc");
    // The text to find is the whole String, which gives one match; it must stay readable while the
    // result replaces it.
    s.ReplaceString(s, S("x"));
    EXPECT_STREQ(s.CStr(), "x");
    String t = S("1234567890");
    // Writes the ten bytes of t behind themselves. The buffer is full and has to grow, so the old
    // bytes must remain valid until they are copied.
    t.WriteAt(t.Length(), t.CStr(), t.Length());
    EXPECT_STREQ(t.CStr(), "12345678901234567890");
    // Offset 15 is the start of the second 67890. The source lies in the text that the assignment
    // replaces.
    t.AssignRange(t.CStr() + 15, nullptr, CodePageUtf8);
    EXPECT_STREQ(t.CStr(), "67890");
    // Both arguments point into the text being replaced, so the output must be complete before the
    // old buffer goes.
    t.Format("%s-%s", t.CStr(), t.CStr());
    EXPECT_STREQ(t.CStr(), "67890-67890");
}

TEST(String, Replace)
{
    struct Case {
        const char* text;
        const char* find;
        const char* replacement;
        int32_t count;
        const char* result;
    };
    // The search goes on behind each replacement: "aaa" with a -> aa gives 3 replacements and six
    // letters, not an endless run. An empty replacement deletes the match, while a null one, like
    // null or empty text to find, changes nothing and returns 0.
    for (const Case& c : {Case{"aaa", "a", "aa", 3, "aaaaaa"}, {"aaaa", "aa", "b", 2, "bb"}, {"abcabc", "bc", "", 2, "aa"},
                          {"abc", "", "x", 0, "abc"}, {"abc", nullptr, "x", 0, "abc"}, {"abc", "b", nullptr, 0, "abc"},
                          {"abc", "z", "y", 0, "abc"}, {"", "a", "b", 0, ""}, {"a.b.c", ".", "::", 2, "a::b::c"}}) {
        String s = S(c.text);
        EXPECT_EQ(s.ReplaceCStr(c.find, c.replacement), c.count) << c.text;
        EXPECT_STREQ(s.CStr(), c.result) << c.text;
    }
    String s = S("p\xC3\xA9p\xC3\xA9");
    EXPECT_EQ(s.ReplaceChar(u'\u00E9', u'e'), 2);
    EXPECT_STREQ(s.CStr(), "pepe");
}

TEST(String, CaseAndTrim)
{
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
        const char* capitalized;
    };
    // Only ASCII letters change: U+00C9 stays as it is in lower case, and U+00E9 in upper case.
    // CapitalizeFirst looks at the first byte alone and leaves the rest, so "[z]" keeps its small
    // z.
    for (const Case& c : {Case{"Hello World", "hello world", "HELLO WORLD", "Hello World"},
                          {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
                          {"abc", "abc", "ABC", "Abc"}, {"", "", "", ""}, {"[z]", "[z]", "[Z]", "[z]"}}) {
        String lower = S(c.text), upper = S(c.text), capitalized = S(c.text);
        lower.ToLower();
        upper.ToUpper();
        capitalized.CapitalizeFirst();
        EXPECT_STREQ(lower.CStr(), c.lower);
        EXPECT_STREQ(upper.CStr(), c.upper);
        EXPECT_STREQ(capitalized.CStr(), c.capitalized);
    }

    struct TrimCase {
        const char* text;
        const char* trimmed;
        const char* trimmedRight;
    };
    // Backspace, tab, line feed, vertical tab, carriage return and space are trimmed, but form
    // feed is not. A text made up of spaces alone becomes empty.
    for (const TrimCase& c : {TrimCase{"  a b  ", "a b", "  a b"}, {"\b\t\n\v\rx\r\n", "x", "\b\t\n\v\rx"},
                              {"\fx\f", "\fx\f", "\fx\f"}, {"   ", "", ""}, {"", "", ""}, {"x", "x", "x"}}) {
        String both = S(c.text), right = S(c.text);
        both.Trim();
        right.TrimRight();
        EXPECT_STREQ(both.CStr(), c.trimmed);
        EXPECT_STREQ(right.CStr(), c.trimmedRight);
    }
}

TEST(String, NextToken)
{
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    for (const Case& c : {Case{"a,,b,", {"a", "", "b", ""}}, {"a b;c", {"a", "b", "c"}}, {"", {""}}, {",", {"", ""}}}) {
        String s = S(c.text);
        std::vector<std::string> parts;
        // NextToken keeps its place in state and makes it negative with the last token. A
        // separator at the end is followed by one more empty token, and an empty text gives one
        // empty token. The limit of 10 parts ends the loop should state never turn negative.
        for (int32_t state = 0; state >= 0 && parts.size() < 10;)
            parts.push_back(s.NextToken(&state, ", ;").CStr());
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

TEST(String, CodePointPositions)
{
    // Characters start at bytes 0, 1, 3, 6 and 7, and the length is 8. The stray byte 0x80 at the
    // end counts as one character.
    String s = S("a\xC3\xA9\xE2\x82\xAC" "b\x80");
    EXPECT_EQ(s.CharCount(), 5);
    struct Case {
        int32_t charIndex;
        int32_t byteOffset;
    };
    for (const Case& c : {Case{-1, 0}, {0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 7}, {5, 8}, {99, 8}})
        EXPECT_EQ(s.ByteOffsetOfChar(c.charIndex), c.byteOffset) << c.charIndex;
    // The result is the number of characters that start before the offset. Offset 2 lies inside
    // the character that starts at 1 and gives 2, the same as offset 3, where the next one starts.
    for (const Case& c : {Case{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 6}, {4, 7}, {5, 8}, {5, 50}})
        EXPECT_EQ(s.CharIndexOfByte(c.byteOffset), c.charIndex) << c.byteOffset;
    struct SizeCase {
        int32_t offset;
        int32_t size;
        int32_t codePoint;
    };
    // Offsets inside a character, on the stray 0x80, at the end or below 0 give size 0 and code
    // point -1. A loop that advances by this size would therefore stand still at such an offset.
    for (const SizeCase& c : {SizeCase{0, 1, 'a'}, {1, 2, 0xE9}, {2, 0, -1}, {3, 3, 0x20AC}, {7, 0, -1}, {8, 0, -1},
                              {-1, 0, -1}}) {
        EXPECT_EQ(s.GetCharSizeAt(c.offset), c.size) << c.offset;
        EXPECT_EQ(s.GetCodePointAt(c.offset), c.codePoint) << c.offset;
    }
    EXPECT_EQ(S("\x80").CharCount(), 1);
    int32_t count = 0;
    // The iterator also visits the stray byte, so its steps match CharCount.
    for (Utf8Iterator it = s.Utf8Begin(); !it.AtEnd(); it.Next())
        count++;
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(String().Utf8Begin().AtEnd());
}

TEST(StringView, CarriesHash)
{
    constexpr StringView literal = StringView::StringViewLiteral("texture");
    static_assert(literal.length == 7);
    // The hash computed at compile time must equal the one from HashBytes at run time; otherwise a
    // literal and a String with the same text would carry different hashes.
    static_assert(literal.hash == HashBytesConst("texture", 7));
    static_assert(StringView::HashLiteral("fifteen chars!!") == HashBytesConst("fifteen chars!!", 15));
    EXPECT_EQ(literal.hash, HashBytes("texture", 7));

    String s = S("texture");
    // A view of a String takes the hash that is cached at that moment. It is 0 here, and the known
    // value once GetHash has run.
    EXPECT_EQ(StringView(s).hash, 0u);
    s.GetHash();
    EXPECT_EQ(StringView(s).hash, literal.hash);
    EXPECT_TRUE(s.EqualsView(literal));

    const char text[] = "xtexture";
    StringView unaligned = StringView::StringViewChars(text + 1, -1);
    EXPECT_EQ(unaligned.length, 7);
    EXPECT_EQ(unaligned.hash, 0u);
    // GetHash computes the missing hash and stores it in the view, which the next check reads
    // back.
    EXPECT_EQ(unaligned.GetHash(), literal.hash);
    EXPECT_EQ(unaligned.hash, literal.hash);
    EXPECT_EQ(StringView::StringViewRange(text, text + 3).length, 3);
    EXPECT_EQ(StringView::StringViewRange(nullptr, nullptr).length, 0);
}

TEST(String, NeedBeyondLimitIsFatal)
{
    String s = S("ab");
    char byte = 'x';
    // The need wraps a 32-bit sum; it must end in the out-of-memory path,
    // not in a small allocation that the copy overruns.
    EXPECT_DEATH(s.WriteAt(2, &byte, INT32_MAX), "Out of memory");
    // The sum is 2 + kMaxCapacity - 1, one byte above the limit and without a wrap. Each death
    // test runs in a child process, so s is still intact here.
    EXPECT_DEATH(s.WriteAt(2, &byte, String::kMaxCapacity - 1), "Out of memory");
}

// Many threads copy, hash and count one shared buffer; run under the
// sanitizers this shows the counts and caches are safe to share.
TEST(String, SharedBufferAcrossThreads)
{
    String shared = S("a shared text with \xC3\xA9 in it");
    // Hashes the bytes directly instead of calling shared.GetHash(), which would fill the cache
    // before the threads can compete for it.
    uint32_t expectedHash = HashBytes(shared.CStr(), size_t(shared.Length()));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                String copy = shared;
                // The text has 27 bytes but 26 characters, because U+00E9 takes two bytes.
                if (copy.GetHash() != expectedHash || copy.CharCount() != 26)
                    mismatches++;
                String changed = copy;
                // Appending to a shared buffer makes a copy, so the threads also take and drop
                // references while others read the same text.
                changed.AppendChar('!');
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // All copies are gone after the joins, so a count that lost an update would leave shared
    // marked as still in use.
    EXPECT_TRUE(shared.IsUnique());
}

// Turns the parts into std::string so that a whole result can be compared with a row of the table
// at once.
static std::vector<std::string> Parts(const Array<String>& array)
{
    std::vector<std::string> parts;
    for (const String& part : array)
        parts.push_back(part.CStr());
    return parts;
}

TEST(String, Split)
{
    struct Case {
        const char* text;
        const char* separators;
        bool keepEmpty;
        std::vector<std::string> parts;
    };
    // Each byte of separators splits on its own, and with none the text stays whole. An empty text
    // gives no parts even with keepEmpty, where NextToken would give one empty token.
    const Case cases[] = {
        {"a,,b,", ",", false, {"a", "b"}},
        {"a,,b,", ",", true, {"a", "", "b", ""}},
        {",a", ",", true, {"", "a"}},
        {"a b\tc", " \t", false, {"a", "b", "c"}},
        {"abc", ",", true, {"abc"}},
        {"abc", "", true, {"abc"}},
        {",,,", ",", false, {}},
        {"", ",", true, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parts(S(c.text).SplitCStr(c.separators, c.keepEmpty)), c.parts) << c.text;
        EXPECT_EQ(Parts(S(c.text).Split(S(c.separators), c.keepEmpty)), c.parts) << c.text;
    }

    // Strings move between array slots without losing their references.
    Array<String> many;
    String shared = S("same");
    // Odd slots share one buffer and even slots get their own text, so the array holds 50
    // references to shared while it grows.
    for (int i = 0; i < 100; i++)
        many.Add(i % 2 ? shared : String::Printf("%d", i));
    EXPECT_STREQ(many[98].CStr(), "98");
    EXPECT_EQ(many[99].CStr(), shared.CStr());
    // Clear has to release those 50 references; a single one left behind would keep shared from
    // being unique.
    many.Clear();
    EXPECT_TRUE(shared.IsUnique());
}

/*
 * Pins the byte hash to fixed values and checks that its compile-time, runtime, seeded and
 * unaligned forms agree. It also covers the two C-string helpers, WildcardMatch and StrLen. The
 * alignment test takes HashBytes on a plain buffer as reference and compares the other forms with
 * it.
 */
#include "Core/Containers/HashBytes.h"

#include <gtest/gtest.h>

#include <cstring>

// Evaluated by the compiler, so the constant form must stay usable in constant expressions.
static_assert(HashBytesConst("", 0) == 0x424C5FBFu);
static_assert(HashBytesConst("abc", 3) == 0x505EED4Du);

TEST(HashBytes, KnownValues)
{
    EXPECT_EQ(HashBytes("", 0), 0x424C5FBFu);
    EXPECT_EQ(HashBytes("abc", 3), 0x505EED4Du);
    EXPECT_EQ(HashBytesUnaligned("abc", 3), 0x505EED4Du);
    // Seed 0 gives the unseeded value.
    EXPECT_EQ(HashBytesSeeded("abc", 3, 0), 0x505EED4Du);
    // Null with length 0 counts as the empty input.
    EXPECT_EQ(HashBytes(nullptr, 0), 0x424C5FBFu);
}

TEST(HashBytes, ConstantFormMatchesRuntime)
{
    constexpr uint32_t hello = HashBytesConst("hello, world!", 13);
    static_assert(hello != 0);
    EXPECT_EQ(hello, HashBytes("hello, world!", 13));
    constexpr uint32_t seeded = HashBytesConst("seeded text", 11, 0x1234u);
    EXPECT_EQ(seeded, HashBytesSeeded("seeded text", 11, 0x1234u));
}

// Every read path (word, half-word, byte) must give the value of HashBytes
// and of the compile-time form, whatever the address and the length.
TEST(HashBytes, AllAlignmentsAndLengthsAgree)
{
    // The 16-byte alignment makes offset the actual misalignment; the longest case ends at 7 + 64
    // = 71, inside the 80 bytes.
    alignas(16) char storage[64 + 16];
    for (int length = 0; length <= 64; length++) {
        // The pattern includes bytes above 0x7F, which would expose sign extension where char is
        // signed.
        char reference[64];
        for (int i = 0; i < length; i++)
            reference[i] = char(i * 37 + length * 11 + 0x80);
        uint32_t expected = HashBytes(reference, size_t(length));
        EXPECT_EQ(HashBytesConst(reference, size_t(length)), expected) << length;
        for (int offset = 0; offset < 8; offset++) {
            // Non-zero filler surrounds the data, so a read that strays past either end changes
            // the hash.
            std::memset(storage, 0x5A, sizeof storage);
            std::memcpy(storage + offset, reference, size_t(length));
            EXPECT_EQ(HashBytesUnaligned(storage + offset, size_t(length)), expected) << length << " at " << offset;
            EXPECT_EQ(HashBytes(storage + offset, size_t(length)), expected) << length << " at " << offset;
        }
    }
}

TEST(HashBytes, SeedChangesValue)
{
    EXPECT_NE(HashBytesSeeded("abc", 3, 1), HashBytes("abc", 3));
    EXPECT_NE(HashBytes("abc", 3), HashBytes("abd", 3));
    // The length decides what is hashed, so a trailing zero byte counts.
    EXPECT_NE(HashBytes("a", 1), HashBytes("a\0", 2));
}

TEST(WildcardMatch, Table)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // A pattern must cover the whole text, case included; * takes any run, even an empty one, and
    // ? exactly one character. For "m*iss*ippi*" the matcher must pass over the i at index 4,
    // which s follows, and find "ippi" at index 7.
    const Case cases[] = {
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"", "**", true},
        {"a", "", false},
        {"abbc", "a*c", true},
        {"abcd", "a*c", false},
        {"notes.txt", "*.txt", true},
        {"notes.TXT", "*.txt", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "*", true},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ippi*", true},
        {"mississippi", "m*si*pi", true},
        {"mississippi", "m*ss*x", false},
        {"aaa", "a*a*a", true},
        {"aa", "a*a*a", false},
        {"x.tar.gz", "*.gz", true},
        {"x.tar.gz", "*.tar", false},
        {"abc", "*?", true},
        {"", "*?", false},
        {"a*b", "a*b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << '"' << c.text << "\" against \"" << c.pattern << '"';
}

TEST(StrLen, CountsBytesAndAcceptsNull)
{
    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_EQ(StrLen(""), 0u);
    // The accented letter takes two bytes in UTF-8, so five characters give 6.
    EXPECT_EQ(StrLen("h\xC3\xA9llo"), 6u);
}

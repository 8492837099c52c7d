/*
 * Checks the random generators against independent references, and the entropy sources by the
 * properties they must have. Mersenne Twister runs beside std::mt19937 and a Python model, and
 * ISAAC beside a Python model that is itself checked against published numbers. Seeding from
 * entropy has no predictable result, so those tests only require two seedings to differ. The
 * remaining tests cover the layout of the entropy record, the fingerprint of memory segments and
 * the conversion of dates to Unix seconds.
 */
#include "Core/Containers/HashBytes.h"
#include "Core/Crypto/Aes.h"
#include "Core/Crypto/Entropy.h"
#include "Core/Crypto/Isaac.h"
#include "Core/Crypto/MersenneTwister.h"
#include "Core/Crypto/Random128.h"
#include "Core/Time/DateTime.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// Words are separated by white space. Empty output from a script gives an empty vector, which the
// callers catch by checking the size before they index.
std::vector<uint32_t> ParseHexWords(const std::string& text)
{
    std::vector<uint32_t> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(uint32_t(std::stoul(word, nullptr, 16)));
    return words;
}

// The 1998 reference generator: seeding by the 69069 congruential generator,
// the twist and the tempering, written afresh.
const char kClassicMtScript[] = R"(
import sys
M = 0xffffffff
def seed(s):
    mt = []
    for i in range(624):
        w = s & 0xffff0000
        s = (69069 * s + 1) & M
        w |= (s & 0xffff0000) >> 16
        s = (69069 * s + 1) & M
        mt.append(w)
    return mt
def twist(mt):
    for i in range(624):
        y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7fffffff)
        mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908b0df if y & 1 else 0)
def temper(y):
    y ^= y >> 11
    y ^= (y << 7) & 0x9d2c5680
    y ^= (y << 15) & 0xefc60000
    y ^= y >> 18
    return y
mt = seed(int(sys.argv[1]))
out = []
for batch in range(3):
    twist(mt)
    out += [temper(y) for y in mt]
print(' '.join('%08x' % v for v in out))
)";

// The ISAAC reference (randinit with a zero seed, then isaac), written afresh:
// prints the first and the second generation of results.
const char kIsaacScript[] = R"(
M = 0xffffffff
def mix(s):
    a, b, c, d, e, f, g, h = s
    a ^= (b << 11) & M; d = (d + a) & M; b = (b + c) & M
    b ^= c >> 2;        e = (e + b) & M; c = (c + d) & M
    c ^= (d << 8) & M;  f = (f + c) & M; d = (d + e) & M
    d ^= e >> 16;       g = (g + d) & M; e = (e + f) & M
    e ^= (f << 10) & M; h = (h + e) & M; f = (f + g) & M
    f ^= g >> 4;        a = (a + f) & M; g = (g + h) & M
    g ^= (h << 8) & M;  b = (b + g) & M; h = (h + a) & M
    h ^= a >> 9;        c = (c + h) & M; a = (a + b) & M
    return [a, b, c, d, e, f, g, h]
rsl = [0] * 256; mem = [0] * 256; A = B = C = 0
acc = [0x9e3779b9] * 8
for _ in range(4): acc = mix(acc)
for src in (rsl, mem):
    for i in range(0, 256, 8):
        acc = mix([(acc[j] + src[i + j]) & M for j in range(8)])
        mem[i:i + 8] = acc
def generate():
    global A, B, C
    C = (C + 1) & M; b = (B + C) & M; a = A
    for i in range(256):
        s = i & 3
        a ^= ((a << 13) & M) if s == 0 else (a >> 6) if s == 1 else ((a << 2) & M) if s == 2 else (a >> 16)
        x = mem[i]
        a = (a + mem[(i + 128) & 255]) & M
        y = (mem[(x >> 2) & 255] + a + b) & M
        mem[i] = y
        b = (mem[(y >> 10) & 255] + x) & M
        rsl[i] = b
    A = a; B = b
out = []
for _ in range(2):
    generate()
    out += rsl
print(' '.join('%08x' % v for v in out))
)";

} // namespace

TEST(MersenneTwister, SeedMatchesStandardGenerator)
{
    for (uint32_t seed : {5489u, 0u, 1u, 0xdeadbeefu}) {
        MersenneTwister mt;
        mt.Seed(seed);
        std::mt19937 reference(seed);
        // Three times the state size makes the generator regenerate its state three times, so
        // later twists are checked as well as the seeding.
        for (int i = 0; i < 3 * MersenneTwister::kStateWords; ++i)
            ASSERT_EQ(mt.Next(), uint32_t(reference())) << "seed " << seed << " output " << i;
    }
}

TEST(MersenneTwister, SeedClassicMatchesThe1998Reference)
{
    // The seed passed to the script must be the one given to SeedClassic below.
    std::vector<uint32_t> expected = ParseHexWords(OracleProcess::RunPython("mt1998.py", kClassicMtScript, "4357"));
    ASSERT_EQ(expected.size(), size_t(3 * MersenneTwister::kStateWords));
    MersenneTwister mt;
    mt.SeedClassic(4357);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(mt.Next(), expected[i]) << i;
}

TEST(MersenneTwister, TwistIsTheRegenerationAndKeepsTheIndex)
{
    MersenneTwister mt;
    mt.Seed(42);
    // The copy regenerates through its first draw and mt through a direct Twist. Tempering alters
    // only the value returned, not the stored word, so the two states must be equal.
    MersenneTwister drawn = mt;
    drawn.Next(); // regenerates, then tempers word 0
    // An arbitrary position, set to show that Twist leaves the index alone.
    mt.index = 17;
    mt.Twist();
    EXPECT_EQ(mt.index, 17);
    EXPECT_EQ(std::memcmp(mt.state, drawn.state, sizeof mt.state), 0);
}

TEST(MersenneTwister, SeedFromEntropyDiffersEachTime)
{
    MersenneTwister first, second;
    first.SeedFromEntropy();
    second.SeedFromEntropy();
    // 1248 draws are two whole regenerations: the next draw regenerates.
    EXPECT_EQ(first.index, 0);
    EXPECT_NE(std::memcmp(first.state, second.state, sizeof first.state), 0);
}

class IsaacGenerator : public ::testing::Test {
protected:
    // The script runs once for the suite, and the tests share its 512 words.
    static void SetUpTestSuite() { s_reference = ParseHexWords(OracleProcess::RunPython("isaac.py", kIsaacScript)); }

    void SetUp() override
    {
        InitCipherTables();
        // A fatal failure in SetUp keeps the test body from running, so the tests can index both
        // generations without checking the size again.
        ASSERT_EQ(m_reference.size(), size_t(2 * Isaac::kSize));
    }

    static std::vector<uint32_t> s_reference; // two generations after a zero seed
    const std::vector<uint32_t>& m_reference = s_reference;
};

std::vector<uint32_t> IsaacGenerator::s_reference;

// The first words of the reference's published output: the second generation
// after a zero seed.
TEST_F(IsaacGenerator, PortAgreesWithPublishedVector)
{
    const uint32_t published[] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f,
                                  0x433f1afb, 0xedec154a, 0xd8370487, 0x46ca4f9a};
    // The Python model was written separately, so it needs proof of its own before it can judge
    // the C++ code. The second generation starts at word 256.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m_reference[Isaac::kSize + i], published[i]) << i;
}

TEST_F(IsaacGenerator, ZeroSeedGenerationsMatchReference)
{
    Isaac isaac;
    isaac.Init();
    // Init already produces the first generation, so a full set of 256 results is waiting; the
    // explicit Generate below makes the second.
    EXPECT_EQ(isaac.count, uint32_t(Isaac::kSize));
    for (int i = 0; i < Isaac::kSize; ++i)
        ASSERT_EQ(isaac.results[i], m_reference[i]) << i;
    isaac.Generate();
    for (int i = 0; i < Isaac::kSize; ++i)
        ASSERT_EQ(isaac.results[i], m_reference[Isaac::kSize + i]) << i;
}

TEST_F(IsaacGenerator, NextUsesResultsFromLastToFirstThenGenerates)
{
    Isaac isaac;
    isaac.Init();
    // Results are handed out from index 255 down to 0 while count falls to 0. The next draw finds
    // none left, generates, and returns the last word of the new set, reference word 511; count is
    // then 255 and word 510 follows.
    for (int i = Isaac::kSize - 1; i >= 0; --i)
        ASSERT_EQ(isaac.Next(), m_reference[i]) << i;
    EXPECT_EQ(isaac.count, 0u);
    EXPECT_EQ(isaac.Next(), m_reference[2 * Isaac::kSize - 1]);
    EXPECT_EQ(isaac.count, uint32_t(Isaac::kSize - 1));
    EXPECT_EQ(isaac.Next(), m_reference[2 * Isaac::kSize - 2]);
}

TEST_F(IsaacGenerator, SeedFromEntropyDiffersEachTime)
{
    Isaac first, second;
    first.SeedFromEntropy();
    second.SeedFromEntropy();
    // Seeding ends with a full unused set, as Init does.
    EXPECT_EQ(first.count, uint32_t(Isaac::kSize));
    EXPECT_NE(std::memcmp(first.results, second.results, sizeof first.results), 0);
}

TEST(Random128, StepIsReproducibleAndFixedSeedIsFixed)
{
    Random128 a, b;
    a.SeedFixed();
    b.SeedFixed();
    // A separate copy of the state, moved by the free function. It must stay level with the
    // object, which shows that Next makes exactly one such step.
    uint64_t words[2] = {a.words[0], a.words[1]};
    for (int i = 0; i < 100; ++i) {
        uint64_t value = a.Next();
        EXPECT_EQ(value, b.Next());
        Random128Step(words);
        EXPECT_EQ(words[0], a.words[0]);
        EXPECT_EQ(words[1], a.words[1]);
    }
    // An all-zero pair moves at once.
    Random128 zero;
    zero.Seed(0, 0);
    EXPECT_NE(zero.Next(), 0u);
}

TEST(Random128, SeedFromEntropyDiffersEachTime)
{
    uint64_t first[2], second[2];
    SeedRandom128FromEntropy(first);
    SeedRandom128FromEntropy(second);
    // One differing word is enough; the two halves need not both change.
    EXPECT_TRUE(first[0] != second[0] || first[1] != second[1]);
}

TEST(Entropy, RecordsDifferInTheCounter)
{
    uint8_t first[kEntropyRecordSize], second[kEntropyRecordSize];
    GatherEntropy(first);
    GatherEntropy(second);
    uint32_t counterFirst, counterSecond;
    // The record starts with a 4-byte counter followed by the 4-byte process id, both in the
    // machine's byte order. Copying them out avoids an unaligned read from the byte array.
    std::memcpy(&counterFirst, first, 4);
    std::memcpy(&counterSecond, second, 4);
    EXPECT_NE(counterFirst, counterSecond);
    uint32_t processId;
    std::memcpy(&processId, first + 4, 4);
    EXPECT_EQ(processId, uint32_t(getpid()));
}

TEST(Entropy, FingerprintFoldsSegmentsInOrder)
{
    unsigned char one[] = "first segment";
    unsigned char two[] = "second";
    // sizeof counts the terminating zero, so the segments are 14 and 7 bytes long.
    const Heap::Segment segments[] = {{one, sizeof one}, {two, sizeof two}};
    // With a count of zero the starting value comes back unchanged.
    EXPECT_EQ(FingerprintSegments(segments, 0), 0xFFFFFFFFu);
    uint32_t expected = 0xFFFFFFFF;
    // Each step rotates the value left by 23 bits, multiplies it by 7 and mixes in the segment's
    // hash. The initial all-ones value rotates to itself and times 7 wraps to 0xFFFFFFF9, which is
    // then combined with the hash of the first segment.
    for (const Heap::Segment& segment : segments)
        expected = (((expected << 23) | (expected >> 9)) * 7) ^ HashBytes(segment.start, segment.size);
    EXPECT_EQ(FingerprintSegments(segments, 2), expected);
    // The rotation and multiplication between the hashes make the order count; a plain
    // exclusive-or of them would give the same value for both orders.
    const Heap::Segment swapped[] = {segments[1], segments[0]};
    EXPECT_NE(FingerprintSegments(swapped, 2), expected);
}

TEST(Entropy, UnixSecondsMatchTimegm)
{
    struct Case {
        uint16_t year;
        uint8_t month, day, hour, minute, second;
    };
    // The cases are the epoch itself, the leap day of a century year divisible by 400, the last
    // day of a leap year, and the day after February in 2100, which is not a leap year. The last
    // one also lies beyond the range of signed 32-bit seconds.
    for (const Case& c : {Case{1970, 1, 1, 0, 0, 0}, Case{2000, 2, 29, 23, 59, 59}, Case{2024, 12, 31, 12, 0, 1},
                          Case{2100, 3, 1, 6, 30, 0}}) {
        DateTime d = {};
        d.year = c.year;
        d.month = c.month;
        d.day = c.day;
        d.hour = c.hour;
        d.minute = c.minute;
        d.second = c.second;
        tm t = {};
        // A tm counts years from 1900 and months from 0, so December 2024 becomes 124 and 11.
        // timegm reads the fields as UTC, so the local time zone does not matter.
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(uint64_t(d.ToUnixTime()), uint64_t(timegm(&t))) << c.year;
    }
    // A date before the epoch gives 0, not a negative count; this one would otherwise be -86400.
    DateTime old = {};
    old.year = 1969;
    old.month = 12;
    old.day = 31;
    EXPECT_EQ(old.ToUnixTime(), 0);
}

/*
 * Compares the CRC-32 and Adler-32 functions with zlib's over many lengths, start alignments and
 * splits, and a Mersenne Twister generator with std::mt19937. Random input comes from fixed seeds,
 * so a failure repeats exactly. The chained tests pass one call's result into the next, which
 * shows that a checksum taken in pieces equals one taken whole. The checksum fixture fills the
 * lookup tables before each test body; the generator tests have no fixture and call Seed before
 * the first Next.
 */
#include "Core/Compress/Checksum.h"
#include "Core/Crypto/MersenneTwister.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

class Checksum : public ::testing::Test {
protected:
    void SetUp() override { InitChecksumTables(); }

    // Random bytes with 8 spare bytes in front, so that a test can start the
    // data at any alignment.
    static std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<uint8_t> bytes(length + 8);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        return bytes;
    }

    static uint32_t ZlibCrc(const uint8_t* data, size_t length)
    {
        return uint32_t(crc32_z(0, data, length));
    }

    // The default start of 1 is Adler-32's value for no data: the low half, the sum of bytes, is 1
    // and the high half, the sum of sums, is 0.
    static uint32_t ZlibAdler(const uint8_t* data, size_t length, uint32_t start = 1)
    {
        return uint32_t(adler32_z(start, data, length));
    }
};

// The lengths sit around word and block boundaries. 5552 is the longest run zlib sums before it
// must reduce modulo 65521, so 5551 to 5553 and 11104 to 11105 test one and two full blocks with
// and without a byte left over.
const size_t kLengths[] = {0,  1,  2,   3,   4,   5,   6,   7,    8,    9,    15,   16,    17,    31,
                           63, 64, 100, 255, 256, 257, 1000, 4096, 5551, 5552, 5553, 11104, 11105, 100003};

} // namespace

TEST_F(Checksum, PublishedTable)
{
    const z_crc_t* zlibTable = get_crc_table();
    // One literal entry anchors the table independently of the zlib comparison below.
    EXPECT_EQ(g_crc32Table[1], 0x77073096u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(g_crc32Table[i], uint32_t(zlibTable[i])) << i;
}

TEST_F(Checksum, Crc32CheckValueAtAnyAlignmentAndSplit)
{
    const char digits[] = "123456789";
    // The buffer itself is 8-aligned, so offset is the true misalignment; the furthest byte used
    // is 7 + 9 = 16 of 24.
    alignas(8) uint8_t buffer[24];
    for (int offset = 0; offset < 8; ++offset) {
        std::memcpy(buffer + offset, digits, 9);
        EXPECT_EQ(Crc32Update(buffer + offset, 9, 0), 0xCBF43926u) << offset;
        // Splits 0 and 9 make one piece empty, and an empty piece must hand the running value
        // through unchanged.
        for (size_t split = 0; split <= 9; ++split) {
            uint32_t crc = Crc32Update(buffer + offset, split, 0);
            EXPECT_EQ(Crc32Update(buffer + offset + split, 9 - split, crc), 0xCBF43926u) << offset << " " << split;
        }
    }
}

TEST_F(Checksum, Crc32MatchesZlib)
{
    for (size_t length : kLengths) {
        std::vector<uint8_t> bytes = RandomBytes(length, uint32_t(length));
        // Offset 7 plus length still ends inside the vector, because RandomBytes adds 8 bytes.
        for (size_t offset = 0; offset < 8; ++offset) {
            const uint8_t* data = bytes.data() + offset;
            EXPECT_EQ(Crc32Update(data, length, 0), ZlibCrc(data, length)) << length << " at " << offset;
        }
    }
}

TEST_F(Checksum, Crc32ChainedPiecesMatchZlib)
{
    std::vector<uint8_t> bytes = RandomBytes(200000, 7);
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        uint32_t ours = 0;
        uLong theirs = crc32(0, nullptr, 0);
        size_t position = round % 8;
        while (position < bytes.size()) {
            // The first ten rounds draw pieces of 0 to 16 bytes, the others up to 8999. Empty
            // pieces are allowed and merely repeat the loop; the min cuts the last piece to what
            // remains.
            size_t piece = std::min<size_t>(random() % (round < 10 ? 17 : 9000), bytes.size() - position);
            ours = Crc32Update(bytes.data() + position, piece, ours);
            theirs = crc32_z(theirs, bytes.data() + position, piece);
            position += piece;
        }
        EXPECT_EQ(ours, uint32_t(theirs)) << round;
    }
}

TEST_F(Checksum, NullDataKeepsRunningValue)
{
    // Null data returns the running value even with a non-zero length. This differs from zlib,
    // which answers null with its initial value, so zlib can't serve as the reference here.
    EXPECT_EQ(Crc32Update(nullptr, 100, 0x12345678), 0x12345678u);
    EXPECT_EQ(Crc32Update(nullptr, 0, 0), 0u);
    EXPECT_EQ(Adler32(nullptr, 100, 0x00020003), 0x00020003u);
    EXPECT_EQ(Adler32("", 0, 1), 1u);
}

TEST_F(Checksum, Adler32MatchesZlib)
{
    for (size_t length : kLengths) {
        std::vector<uint8_t> bytes = RandomBytes(length, uint32_t(length) + 1000);
        for (size_t offset = 0; offset < 8; offset += 3) {
            const uint8_t* data = bytes.data() + offset;
            EXPECT_EQ(Adler32(data, length, 1), ZlibAdler(data, length)) << length << " at " << offset;
        }
    }
}

// All-0xFF bytes from the largest running sums are the worst case for the
// deferred reduction: a block one byte too long would overflow the sum of sums.
TEST_F(Checksum, Adler32LargestSumsDoNotOverflow)
{
    std::vector<uint8_t> ones(3 * 5552 + 7, 0xFF);
    // 0xFFF0 is 65520, the largest remainder modulo 65521, so 0xFFF0FFF0 starts both sums at their
    // maximum.
    for (uint32_t start : {1u, 0xFFF0FFF0u, 0x0000FFF0u, 0xFFF00001u}) {
        for (size_t length : {size_t(5551), size_t(5552), size_t(5553), ones.size()}) {
            uint32_t a = start & 0xFFFF;
            uint32_t b = start >> 16;
            // The reference reduces after every byte and so can't overflow. From 0xFFF0FFF0 the
            // first byte gives a = 65775 % 65521 = 254 and b = 65774 % 65521 = 253.
            for (size_t i = 0; i < length; ++i) {
                a = (a + 0xFF) % 65521;
                b = (b + a) % 65521;
            }
            uint32_t expected = a | (b << 16);
            EXPECT_EQ(Adler32(ones.data(), length, start), expected) << std::hex << start << std::dec << " " << length;
            EXPECT_EQ(ZlibAdler(ones.data(), length, start), expected) << std::hex << start << std::dec << " " << length;
        }
    }
}

TEST_F(Checksum, Adler32ChainedPiecesMatchZlib)
{
    std::vector<uint8_t> bytes = RandomBytes(100000, 3);
    std::mt19937 random(5);
    for (int round = 0; round < 10; ++round) {
        uint32_t ours = 1;
        uLong theirs = adler32(0, nullptr, 0);
        size_t position = 0;
        while (position < bytes.size()) {
            size_t piece = std::min<size_t>(random() % (round < 5 ? 40 : 12000), bytes.size() - position);
            ours = Adler32(bytes.data() + position, piece, ours);
            theirs = adler32_z(theirs, bytes.data() + position, piece);
            position += piece;
        }
        EXPECT_EQ(ours, uint32_t(theirs)) << round;
    }
}

TEST(MersenneTwister, MatchesStandardGeneratorWithSameSeed)
{
    MersenneTwister mt;
    mt.Seed();
    EXPECT_EQ(mt.index, 0);
    // Seed takes no argument, so this comparison also pins the seed it uses.
    std::mt19937 reference(0xfacebabe);
    // 3137 outputs use five whole blocks of 624 and the start of a sixth.
    for (int i = 0; i < 5 * 624 + 17; ++i)
        ASSERT_EQ(mt.Next(), uint32_t(reference())) << i;
}

TEST(MersenneTwister, RegeneratesAfterEvery624Outputs)
{
    MersenneTwister mt;
    mt.Seed();
    mt.Next();
    EXPECT_EQ(mt.index, 1);
    // Taken after the first Next, because index 0 means that the next call rebuilds the state; the
    // word must then last for the whole block.
    uint32_t firstWord = mt.state[0];
    for (int i = 1; i < 624; ++i)
        mt.Next();
    EXPECT_EQ(mt.index, 0);
    EXPECT_EQ(mt.state[0], firstWord);
    mt.Next();
    EXPECT_EQ(mt.index, 1);
    EXPECT_NE(mt.state[0], firstWord);
}

TEST(MersenneTwister, ReseedingRepeatsTheSequence)
{
    MersenneTwister mt;
    mt.Seed();
    std::vector<uint32_t> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(mt.Next());
    // The 1000 outputs leave index at 376, in the second block, so Seed has to reset the index as
    // well as the state words.
    mt.Seed();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(mt.Next(), first[i]) << i;
}

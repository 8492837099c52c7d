/*
 * Exercises BitArray's word-level behaviour: sizing, single-bit and range writes, And, CopyWords
 * and the stream form. Two sources of truth stand beside the class: a vector<bool> model driven by
 * the same random operations, and Python scripts that parse and produce the stream bytes. Several
 * tests look at whole 64-bit words rather than at Count() bits, because stale bits past the end
 * would otherwise go unnoticed.
 */
#include "Core/Containers/BitArray.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads up to the end of the last word, not just to Count(), so a stray bit in the unused tail
// makes the comparison fail.
std::vector<bool> Bits(const BitArray& set)
{
    std::vector<bool> out;
    for (int32_t i = 0; i < set.WordCount() * 64; i++)
        out.push_back(set.Test(i));
    return out;
}

} // namespace

TEST(BitArray, ResizeZeroesNewWordsAndKeepsOldBits)
{
    BitArray set;
    set.Resize(70);
    EXPECT_EQ(set.Count(), 70);
    EXPECT_EQ(set.WordCount(), 2);
    // Bits 3 and 69 sit in different words, so growing from two words to four has to carry both
    // over.
    set.Set(3);
    set.Set(69);
    set.Resize(200);
    EXPECT_EQ(set.WordCount(), 4);
    EXPECT_EQ(set.PopCount(), 2);
    EXPECT_TRUE(set.Test(3) && set.Test(69));
    set.Resize(0);
    EXPECT_EQ(set.WordCount(), 0);
    EXPECT_EQ(set.PopCount(), 0);
}

// Random single-bit and range operations against a vector<bool> model.
TEST(BitArray, OperationsMatchModel)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 50; round++) {
        // At least 1, since the positions below are taken modulo n.
        int32_t n = int32_t(rng() % 400) + 1;
        BitArray set;
        set.Resize(n);
        std::vector<bool> model(size_t(set.WordCount()) * 64, false);
        for (int op = 0; op < 60; op++) {
            // The end b may equal n, and may also lie at or before a. The model loop then sets
            // nothing, so SetRange has to treat such a range as empty.
            int32_t a = int32_t(rng() % uint32_t(n)), b = int32_t(rng() % uint32_t(n + 1));
            switch (rng() % 3) {
            case 0:
                set.Set(a);
                model[size_t(a)] = true;
                break;
            case 1:
                set.Clear(a);
                model[size_t(a)] = false;
                break;
            default:
                set.SetRange(a, b);
                for (int32_t i = a; i < b; i++)
                    model[size_t(i)] = true;
            }
        }
        ASSERT_EQ(Bits(set), model) << "round " << round;
        int32_t expected = 0;
        for (bool bit : model)
            expected += bit;
        EXPECT_EQ(set.PopCount(), expected);
    }
}

TEST(BitArray, SetRangeBoundaries)
{
    struct Case { int32_t first, end, count; };
    // 63..65 sets one bit on each side of a word boundary, 1..191 has partial words around a full
    // one, and 64..192 is whole words only. The reversed 9..3 sets nothing.
    for (const Case& c : { Case{ 0, 0, 0 }, { 5, 5, 0 }, { 9, 3, 0 }, { 0, 64, 64 }, { 63, 65, 2 },
                           { 1, 191, 190 }, { 64, 192, 128 } }) {
        BitArray set;
        set.Resize(192);
        set.SetRange(c.first, c.end);
        EXPECT_EQ(set.PopCount(), c.count) << c.first << ".." << c.end;
        if (c.count > 0) {
            EXPECT_TRUE(set.Test(c.first) && set.Test(c.end - 1) && (c.first == 0 || !set.Test(c.first - 1)));
        }
    }
}

TEST(BitArray, AndClearsWordsTheOtherLacks)
{
    BitArray a, b;
    a.Resize(192);
    a.SetRange(0, 192);
    b.Resize(64);
    b.Set(1);
    b.Set(63);
    // Only word 0 has a partner in b; words 1 and 2 of a must become zero while a keeps its 192
    // bits.
    a.And(b);
    EXPECT_EQ(a.Count(), 192);
    EXPECT_EQ(a.PopCount(), 2);
    EXPECT_TRUE(a.Test(1) && a.Test(63));

    // The longer right operand's extra words are ignored.
    BitArray c;
    c.Resize(10);
    c.SetRange(0, 10);
    // Here a holds bits 1 and 63, and c has bits 0 to 9, so bit 1 alone survives.
    c.And(a);
    EXPECT_EQ(c.PopCount(), 1);
}

TEST(BitArray, CopyWordsLeavesBitCount)
{
    BitArray a, b;
    a.Resize(130);
    a.Set(129);
    b.Resize(5);
    // The three words of a arrive whole, so bit 129 can be read although b still counts 5 bits.
    b.CopyWords(a);
    EXPECT_EQ(b.Count(), 5);
    EXPECT_EQ(b.WordCount(), 3);
    EXPECT_TRUE(b.Test(129));
}

// The stream form against Python: the writer's bytes parsed with struct and
// int.from_bytes, and bytes Python made (with byte counts that are no
// multiple of 8) read back.
TEST(BitArray, StreamFormMatchesPython)
{
    BitArray set;
    set.Resize(150);
    // The positions straddle a byte boundary (7, 8) and a word boundary (63, 64).
    for (int32_t i : { 0, 7, 8, 63, 64, 100, 149 })
        set.Set(i);
    MemoryStream out;
    ASSERT_TRUE(set.Write(&out));
    std::string path = OracleProcess::TempPath("bitarray.bin");
    ASSERT_TRUE(OracleProcess::WriteFile(path, out.GetData(), size_t(out.DataSize())));
    std::string parsed = OracleProcess::RunPython("bitarray_parse.py",
        "import struct, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "bits, count = struct.unpack_from('<II', data)\n"
        "v = int.from_bytes(data[8:8 + count], 'little')\n"
        "print(bits, count, len(data) - 8, [i for i in range(count * 8) if v >> i & 1])\n",
        path);
    std::remove(path.c_str());
    // 150 bits occupy three words, so the byte count is 24, not the 19 that would just hold the
    // bits.
    EXPECT_EQ(parsed, "150 24 24 [0, 7, 8, 63, 64, 100, 149]\n");

    Array<uint8_t> bytes;
    set.ToBytes(bytes);
    ASSERT_EQ(bytes.Count(), 24);
    // ToBytes gives the payload alone, hence the skip over the two 4-byte header fields.
    EXPECT_EQ(0, std::memcmp(bytes.Data(), out.GetData() + 8, 24));

    for (int byteCount : { 0, 3, 8, 13 }) {
        std::string written = OracleProcess::RunPython("bitarray_make.py",
            "import struct, sys\n"
            "b = int(sys.argv[1])\n"
            "v = sum(1 << i for i in range(0, b * 8, 5))\n"
            "sys.stdout.write(struct.pack('<II', 999, b).hex() + v.to_bytes(b, 'little').hex())\n",
            std::to_string(byteCount));
        std::vector<uint8_t> raw;
        // Two hex digits make one byte; printing hex keeps raw binary out of the script's text
        // output.
        for (size_t k = 0; k + 1 < written.size(); k += 2)
            raw.push_back(uint8_t(std::stoi(written.substr(k, 2), nullptr, 16)));
        ASSERT_EQ(raw.size(), size_t(8 + byteCount));
        MemoryStream in(raw.data(), int32_t(raw.size()));
        BitArray back;
        // Starting with 300 set bits shows that Read replaces the old contents instead of merging
        // into them.
        back.Resize(300);
        back.SetRange(0, 300);
        ASSERT_TRUE(back.Read(&in)) << byteCount;
        // The header's bit count of 999 is not what Read reports: 13 bytes give 104 bits in two
        // words.
        EXPECT_EQ(back.Count(), byteCount * 8);
        EXPECT_EQ(back.WordCount(), (byteCount + 7) / 8);
        for (int32_t i = 0; i < back.WordCount() * 64; i++)
            ASSERT_EQ(back.Test(i), i < byteCount * 8 && i % 5 == 0) << byteCount << " bit " << i;
    }
}

TEST(BitArray, ShortStreamsFail)
{
    BitArray set;
    set.Resize(64);
    set.Set(5);
    MemoryStream full;
    ASSERT_TRUE(set.Write(&full));
    // The full stream is 16 bytes. Cuts 0, 3 and 7 end inside the header, 8 leaves no payload, and
    // 15 lacks the last byte.
    for (int32_t cut : { 0, 3, 7, 8, 15 }) {
        MemoryStream in(full.GetData(), cut);
        BitArray back;
        EXPECT_FALSE(back.Read(&in)) << cut;
    }
    // A byte count far beyond the data fails without allocating for it.
    uint8_t huge[12] = { 0, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0x0F, 1, 2, 3, 4 };
    MemoryStream in(huge, 12);
    BitArray back;
    EXPECT_FALSE(back.Read(&in));
    // The announced 0x0FFFFFF8 bytes would need 33,554,431 words, so reserving before checking the
    // remaining data would show up in the capacity.
    EXPECT_LE(back.words.Capacity(), 1024);
}

/*
 * Exercises BitStream as reader and writer over in-memory streams. The tests fix the bit order
 * (least significant bit first), the zero padding of a partial last byte, and the rule that a
 * failed read or skip consumes nothing. Written data is read back through a stream that returns
 * short reads, so values must be assembled across refills.
 */
#include "Core/Compress/BitStream.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Hands out at most `piece` bytes per read, so refills happen mid-value.
class TrickleStream : public MemoryStream {
public:
    TrickleStream(const void* data, int32_t size, int32_t piece) : MemoryStream(data, size), piece(piece) {}
    bool Read(void* buffer, int32_t size, int32_t& got) override
    {
        // The cap makes short reads normal here: the caller has to go by got, not by the size it
        // asked for.
        return MemoryStream::Read(buffer, std::min(size, piece), got);
    }
    int32_t piece;
};

} // namespace

TEST(BitStream, ReadsLeastSignificantBitFirst)
{
    // The 48 bits are used up as 3 + 5 + 32 + 8. After the low three bits of 0xB4, the upper five
    // are 10110, or 0x16. The 32-bit read takes the next four bytes with the first one lowest, and
    // 0x9A then comes out as 0xA followed by 0x9.
    const uint8_t bytes[] = {0xB4, 0x12, 0x34, 0x56, 0x78, 0x9A};
    RefPtr<MemoryStream> source = new MemoryStream(bytes, 6);
    BitStream bits(source.Get());
    uint32_t value = 0;
    ASSERT_TRUE(bits.ReadBitsShort(value, 3));
    EXPECT_EQ(value, 0x4u); // 0xB4 = 1011 0100: low three bits 100
    ASSERT_TRUE(bits.ReadBitsShort(value, 5));
    EXPECT_EQ(value, 0x16u);
    ASSERT_TRUE(bits.ReadBits(value, 32));
    EXPECT_EQ(value, 0x78563412u);
    // 8 bits remain: a 9-bit read fails and leaves them readable.
    EXPECT_FALSE(bits.ReadBitsShort(value, 9));
    ASSERT_TRUE(bits.ReadBitsShort(value, 4));
    EXPECT_EQ(value, 0xAu);
    uint8_t byte = 0;
    EXPECT_FALSE(bits.ReadByte(byte));
    ASSERT_TRUE(bits.ReadBitsShort(value, 4));
    EXPECT_EQ(value, 0x9u);
}

TEST(BitStream, WriteThenReadRoundTripsAcrossRefills)
{
    std::mt19937 random(7);
    struct Item { uint32_t value; int32_t n; };
    std::vector<Item> items;
    for (int i = 0; i < 40000; i++) {
        int32_t n = int32_t(random() % 33);
        // Widths run from 0 to 32. Shifting a 32-bit value by 32 is undefined, so the full width
        // skips the mask; a width of 0 gives the value 0.
        uint32_t value = n == 32 ? uint32_t(random()) : uint32_t(random()) & ((1u << n) - 1);
        items.push_back({value, n});
    }
    RefPtr<MemoryStream> sink = new MemoryStream();
    uint64_t totalBits = 0;
    {
        BitStream writer(sink.Get());
        for (const Item& item : items) {
            ASSERT_TRUE(writer.WriteBits(item.value, item.n));
            totalBits += uint64_t(item.n);
        }
        ASSERT_TRUE(writer.Flush());
        // The count is in whole bytes, with a partial last byte rounded up: 13 bits would count as
        // 2.
        EXPECT_EQ(writer.GetCount(), (totalBits + 7) / 8);
    }
    ASSERT_EQ(uint64_t(sink->GetSize()), (totalBits + 7) / 8);

    // Pieces of 1 and 5 bytes split many values between reads, while 100000 is more than the
    // roughly 80000 bytes expected here, so it hardly limits a read.
    for (int32_t piece : {1, 5, 100000}) {
        RefPtr<TrickleStream> source = new TrickleStream(sink->GetData(), sink->DataSize(), piece);
        BitStream reader(source.Get());
        for (const Item& item : items) {
            uint32_t value = 0;
            ASSERT_TRUE(reader.ReadBits(value, item.n));
            ASSERT_EQ(value, item.value) << piece;
        }
    }
}

TEST(BitStream, AlignWritesPartialByteWithZeroHighBits)
{
    RefPtr<MemoryStream> sink = new MemoryStream();
    BitStream writer(sink.Get());
    ASSERT_TRUE(writer.WriteBits(0x7, 3));
    // Three bits do not fill a byte, so nothing reaches the sink until Align pads them.
    EXPECT_EQ(sink->GetSize(), 0);
    ASSERT_TRUE(writer.Align());
    ASSERT_EQ(sink->GetSize(), 1);
    EXPECT_EQ(sink->GetData()[0], 0x07);
    // Aligned whole bytes pass straight through; unaligned ones are shifted.
    ASSERT_TRUE(writer.WriteBytes("AB", 2));
    ASSERT_TRUE(writer.WriteBits(1, 1));
    ASSERT_TRUE(writer.WriteBytes("\xFF", 1));
    ASSERT_TRUE(writer.WriteByte(0x80));
    ASSERT_TRUE(writer.Close(false));
    // After "AB" the single 1 bit shifts what follows by one place. It joins seven ones of 0xFF to
    // make 0xFF; the eighth one and the seven low zeros of 0x80 make 0x01; the top bit of 0x80 is
    // left over, and Close pads it to the last 0x01.
    const uint8_t expected[] = {0x07, 'A', 'B', 0xFF, 0x01, 0x01};
    ASSERT_EQ(sink->GetSize(), 6);
    EXPECT_EQ(std::vector<uint8_t>(sink->GetData(), sink->GetData() + 6), std::vector<uint8_t>(expected, expected + 6));
    EXPECT_EQ(writer.GetStream(), nullptr);
    EXPECT_EQ(writer.GetCount(), 6u);
}

TEST(BitStream, ReadAlignAndSkip)
{
    const uint8_t bytes[] = {0xFF, 0x21, 0x43, 0x65, 0x87};
    RefPtr<MemoryStream> source = new MemoryStream(bytes, 5);
    BitStream bits(source.Get());
    uint32_t value = 0;
    ASSERT_TRUE(bits.ReadBitsShort(value, 2));
    // Align drops the six unread bits of 0xFF, so the next read starts at 0x21.
    ASSERT_TRUE(bits.Align());
    EXPECT_EQ(bits.bitCount, 0);
    ASSERT_TRUE(bits.ReadBitsShort(value, 8));
    EXPECT_EQ(value, 0x21u);
    EXPECT_EQ(bits.BufferedBytes(), 3);
    EXPECT_TRUE(bits.Skip(2));
    // Only 0x87 is left, so skipping two bytes fails and must leave that byte for the next read.
    EXPECT_FALSE(bits.Skip(2));
    ASSERT_TRUE(bits.ReadBitsShort(value, 8));
    EXPECT_EQ(value, 0x87u);
}

TEST(BitStream, WithoutStream)
{
    BitStream bits;
    uint32_t value = 0;
    EXPECT_FALSE(bits.ReadBitsShort(value, 1));
    EXPECT_FALSE(bits.WriteBits(1, 1));
    // The refused write left nothing pending, so flushing without a stream succeeds.
    EXPECT_TRUE(bits.Flush());
    const uint8_t bytes[] = {0x5A};
    RefPtr<MemoryStream> source = new MemoryStream(bytes, 1);
    // The earlier failures must not stick: once attached, the same object reads normally.
    EXPECT_TRUE(bits.Attach(source.Get()));
    ASSERT_TRUE(bits.ReadBitsShort(value, 8));
    EXPECT_EQ(value, 0x5Au);
    bits.Detach();
    EXPECT_EQ(bits.GetStream(), nullptr);
}

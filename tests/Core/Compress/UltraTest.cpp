#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Core/Compress/DeflatePush.h"
#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Inflated {
    bool ok = false;
    Bytes data;
};

Inflated ZlibInflateRaw(const Bytes& compressed)
{
    Inflated result;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return result;
    z.next_in = const_cast<uint8_t*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    uint8_t buffer[65536];
    int status;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        result.data.insert(result.data.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (status == Z_OK);
    result.ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return result;
}

// Raw Deflate at a level, written in pieces of `piece` bytes.
Bytes Compress(const Bytes& data, int32_t level, bool storedOnly = false, size_t piece = 1u << 30)
{
    return DeflatePush(data, Deflate::kFormatRaw, level, piece, storedOnly);
}

Bytes TextBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"the", "window", "block", "match", "literal", "distance", "length",
                                         "code", "stream", "of", "and", "a", "to", "in", "is", "that", "{", "}",
                                         "return", "const", "void", "for", "while", "if", "else", "(", ");"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
        text += random() % 9 == 0 ? "\n    " : " ";
        if (random() % 50 == 0)
            text += std::to_string(random());
    }
    return Bytes(text.begin(), text.begin() + ptrdiff_t(size));
}

Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

Bytes PeriodicBytes(size_t size, size_t period)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t('a' + i % period);
    return bytes;
}

class UltraTest : public ::testing::Test {
protected:
    void SetUp() override { InitChecksumTables(); }
};

} // namespace

// Level 11 output is plain Deflate: zlib inflates it back to the input, for
// data with no matches, with matches everywhere and with long repeats.
TEST_F(UltraTest, OutputInflatesWithZlib)
{
    Bytes mixed = TextBytes(70000, 5);
    Bytes noise = RandomBytes(20000, 6);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 40000, 0);
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"three bytes", {1, 1, 1}},
        {"short text", TextBytes(300, 1)},
        {"text", TextBytes(200000, 2)},
        {"random", RandomBytes(70000, 3)},
        {"zeros", Bytes(300000, 0)},
        {"period 4", PeriodicBytes(150000, 4)},
        {"mixed", mixed},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(1) << 30, size_t(1000)}) {
            Bytes compressed = Compress(c.data, 11, false, piece);
            Inflated back = ZlibInflateRaw(compressed);
            ASSERT_TRUE(back.ok) << c.name;
            ASSERT_TRUE(back.data == c.data) << c.name;
        }
    }
}

// The cost model pays: ultra output is never larger than level 10's on
// compressible data, and mostly smaller.
TEST_F(UltraTest, SmallerThanLevelTen)
{
    Bytes text = TextBytes(300000, 7);
    Bytes ultra = Compress(text, 11);
    Bytes ten = Compress(text, 10);
    EXPECT_LT(ultra.size(), ten.size());
}

// With the stored-only flag every block goes out stored (block type 00),
// although the data was parsed by cost.
TEST_F(UltraTest, StoredOnlyBlocksAreStored)
{
    Bytes text = TextBytes(100000, 8);
    Bytes stored = Compress(text, 11, true);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0] & 6, 0);
    EXPECT_GT(stored.size(), text.size());
    Inflated back = ZlibInflateRaw(stored);
    ASSERT_TRUE(back.ok);
    EXPECT_TRUE(back.data == text);
}

// The level-11 encoder through the zlib container, fed through Process from
// an input stream, still carries the right Adler-32.
TEST_F(UltraTest, ZlibContainerFromInputStream)
{
    Bytes text = TextBytes(120000, 9);
    RefPtr<MemoryStream> input = new MemoryStream(text.data(), int32_t(text.size()));
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate(input.Get(), output.Get(), 11);
    deflate.SetFormat(Deflate::kFormatZlib);
    ASSERT_TRUE(deflate.Process(0));
    Bytes back(text.size());
    uLongf size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, output->GetData(), uLong(output->DataSize())), Z_OK);
    EXPECT_EQ(size, text.size());
    EXPECT_TRUE(back == text);
}

// The candidate search runs as a parallel loop and the suffix sorts put
// halves on workers when Core's job system exists; the output is the same
// bytes as on one thread.
TEST(UltraThreads, JobSystemGivesTheSameOutput)
{
    InitChecksumTables();
    Bytes text = TextBytes(150000, 12);
    Bytes serial = Compress(text, 11);
    Bytes parallel;
    {
        CoreStartup core;
        parallel = Compress(text, 11);
    }
    EXPECT_TRUE(serial == parallel);
}

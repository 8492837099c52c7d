#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Core/Compress/DeflatePush.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

enum ZlibWrapper { kRaw = -15, kZlib = 15, kGzip = 31 };

struct InflateResult {
    bool ok = false;    // no error from zlib
    bool ended = false; // reached the end of the Deflate stream
    size_t consumed = 0;
    Bytes data;
};

InflateResult ZlibInflate(const Bytes& compressed, int windowBits)
{
    InflateResult result;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return result;
    z.next_in = const_cast<Bytes::value_type*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    uint8_t buffer[65536];
    int status = Z_OK;
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        result.data.insert(result.data.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        if (status != Z_OK)
            break;
        if (z.avail_in == 0 && z.avail_out != 0)
            break;
    }
    result.ended = status == Z_STREAM_END;
    result.ok = status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR;
    result.consumed = compressed.size() - z.avail_in;
    inflateEnd(&z);
    return result;
}

Bytes StreamBytes(MemoryStream* stream)
{
    return Bytes(stream->GetData(), stream->GetData() + stream->DataSize());
}

// Push mode, in pieces of `piece` bytes.
Bytes CompressPush(const Bytes& data, int32_t format, int32_t level, size_t piece = 100000)
{
    return DeflatePush(data, format, level, piece);
}

Bytes CompressPull(const Bytes& data, int32_t format, int32_t level)
{
    RefPtr<MemoryStream> input = new MemoryStream(data.data(), int32_t(data.size()));
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate(input.Get(), output.Get(), level);
    deflate.SetFormat(format);
    EXPECT_TRUE(deflate.Process(0));
    EXPECT_TRUE(deflate.IsFinished());
    return StreamBytes(output.Get());
}

Bytes TextBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {
        "the",   "window", "block", "match",  "literal", "distance", "length", "code",    "stream", "buffer",
        "of",    "and",    "a",     "to",     "in",      "is",       "that",   "Deflate", "int32_t", "return",
        "const", "void",   "for",   "while",  "if",      "else",     "{",      "}",       "(",      ");",
    };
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

// Little-endian records of slowly changing numbers, like mesh or table data.
Bytes BinaryBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes;
    int32_t value = 1000;
    float f = 1.0f;
    while (bytes.size() < size) {
        value += int32_t(random() % 16) - 7;
        f += float(random() % 100) * 0.01f;
        uint8_t record[12];
        std::memcpy(record, &value, 4);
        std::memcpy(record + 4, &f, 4);
        record[8] = uint8_t(random() % 4);
        record[9] = 0;
        record[10] = 0xFF;
        record[11] = uint8_t(value >> 3);
        bytes.insert(bytes.end(), record, record + 12);
    }
    bytes.resize(size);
    return bytes;
}

Bytes PeriodicBytes(size_t size, size_t period)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t('a' + i % period);
    return bytes;
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> TestInputs()
{
    Bytes mixed = TextBytes(40000, 9);
    Bytes binary = BinaryBytes(30000, 10);
    Bytes noise = RandomBytes(20000, 11);
    mixed.insert(mixed.end(), binary.begin(), binary.end());
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 5000, 0);
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x00, 0x00}},
        {"short text", TextBytes(300, 1)},
        {"text", TextBytes(150000, 2)},
        {"binary", BinaryBytes(120000, 3)},
        {"random", RandomBytes(100000, 4)},
        {"zeros", Bytes(300000, 0)},
        {"period 7", PeriodicBytes(100000, 7)},
        {"mixed", mixed},
    };
}

class DeflateTest : public ::testing::Test {
protected:
    void SetUp() override { InitChecksumTables(); }
};

// Reads the block headers of a raw stream made only of stored blocks.
bool StoredBlockLengths(const Bytes& raw, std::vector<int32_t>& lengths, bool& sawFinal)
{
    size_t at = 0;
    sawFinal = false;
    while (at < raw.size() && !sawFinal) {
        uint8_t header = raw[at];
        if (((header >> 1) & 3) != 0 || (header >> 3) != 0 || at + 5 > raw.size())
            return false;
        sawFinal = header & 1;
        int32_t length = raw[at + 1] | (raw[at + 2] << 8);
        int32_t check = raw[at + 3] | (raw[at + 4] << 8);
        if ((length ^ 0xFFFF) != check)
            return false;
        lengths.push_back(length);
        at += 5 + size_t(length);
    }
    return at == raw.size();
}

} // namespace

// Every level on every kind of input inflates back with zlib.
TEST_F(DeflateTest, RawOutputInflatesWithZlibAtEveryLevel)
{
    for (const Input& input : TestInputs()) {
        for (int32_t level = 0; level <= 11; level++) {
            SCOPED_TRACE(testing::Message() << input.name << ", level " << level);
            Bytes compressed = CompressPush(input.data, Deflate::kFormatRaw, level);
            InflateResult result = ZlibInflate(compressed, kRaw);
            ASSERT_TRUE(result.ended);
            EXPECT_EQ(result.consumed, compressed.size());
            ASSERT_EQ(result.data, input.data);
        }
    }
}

// Each format's container and checksum, checked by zlib.
TEST_F(DeflateTest, FormatsCarryTheirContainersAndChecksums)
{
    for (const Input& input : TestInputs()) {
        for (int32_t level : {0, 6, 9}) {
            SCOPED_TRACE(testing::Message() << input.name << ", level " << level);
            const Bytes& data = input.data;
            uint32_t crc = uint32_t(crc32_z(0, data.data(), data.size()));
            uint32_t adler = uint32_t(adler32_z(1, data.data(), data.size()));

            // 1: raw, with the CRC-32 kept for the caller.
            RefPtr<MemoryStream> output = new MemoryStream();
            {
                Deflate deflate;
                deflate.SetOutput(output.Get());
                deflate.SetFormat(Deflate::kFormatRawCrc32);
                deflate.SetLevel(level);
                int32_t written = 0;
                ASSERT_TRUE(deflate.Write(data.data(), int32_t(data.size()), written));
                ASSERT_TRUE(deflate.FinishStream());
                EXPECT_EQ(deflate.GetChecksum(), crc);
                EXPECT_EQ(deflate.GetTotalInput(), data.size());
            }
            InflateResult raw = ZlibInflate(StreamBytes(output.Get()), kRaw);
            EXPECT_TRUE(raw.ended);
            EXPECT_EQ(raw.data, data);

            // 2: raw followed by the big-endian Adler-32.
            Bytes withAdler = CompressPush(data, Deflate::kFormatRawAdler32, level);
            InflateResult adlerRaw = ZlibInflate(withAdler, kRaw);
            ASSERT_TRUE(adlerRaw.ended);
            EXPECT_EQ(adlerRaw.data, data);
            ASSERT_EQ(adlerRaw.consumed + 4, withAdler.size());
            const uint8_t* tail = withAdler.data() + adlerRaw.consumed;
            EXPECT_EQ(uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3], adler);

            // 3 and 4: zlib verifies header and trailer itself.
            for (auto [format, bits] : {std::pair{Deflate::kFormatZlib, kZlib}, {Deflate::kFormatGzip, kGzip}}) {
                Bytes compressed = CompressPull(data, format, level);
                InflateResult result = ZlibInflate(compressed, bits);
                EXPECT_TRUE(result.ended) << "format " << format;
                EXPECT_EQ(result.consumed, compressed.size());
                EXPECT_EQ(result.data, data);
            }
        }
    }
}

TEST_F(DeflateTest, EmptyZlibStreamIsEightBytes)
{
    const Bytes expected = {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(CompressPush({}, Deflate::kFormatZlib, 9), expected);
    EXPECT_EQ(CompressPull({}, Deflate::kFormatZlib, 9), expected);
    // An encoder destroyed without a finish still ends its stream.
    RefPtr<MemoryStream> output = new MemoryStream();
    {
        Deflate deflate;
        deflate.SetOutput(output.Get());
        deflate.SetFormat(Deflate::kFormatZlib);
    }
    EXPECT_EQ(StreamBytes(output.Get()), expected);
}

TEST_F(DeflateTest, GzipHeaderFields)
{
    Bytes data = TextBytes(5000, 3);
    Bytes plain = CompressPush(data, Deflate::kFormatGzip, 9);
    const Bytes header = {31, 139, 8, 0, 0, 0, 0, 0, 2, 255};
    ASSERT_GT(plain.size(), 18u);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 10), header);
    uint32_t size = plain[plain.size() - 4] | plain[plain.size() - 3] << 8 | plain[plain.size() - 2] << 16 |
                    uint32_t(plain[plain.size() - 1]) << 24;
    EXPECT_EQ(size, data.size());

    // With a name, a comment and a time zlib reads them back.
    RefPtr<MemoryStream> output = new MemoryStream();
    {
        Deflate deflate;
        deflate.SetOutput(output.Get());
        deflate.SetFormat(Deflate::kFormatGzip);
        deflate.SetGzipHeader(String::StringFromCStr("level.map"), String::StringFromCStr("saved"), 0x12345678);
        int32_t written = 0;
        ASSERT_TRUE(deflate.Write(data.data(), int32_t(data.size()), written));
    }
    Bytes named = StreamBytes(output.Get());
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, kGzip), Z_OK);
    gz_header gz{};
    char name[32] = {};
    char comment[32] = {};
    gz.name = reinterpret_cast<Bytef*>(name);
    gz.name_max = sizeof name;
    gz.comment = reinterpret_cast<Bytef*>(comment);
    gz.comm_max = sizeof comment;
    ASSERT_EQ(inflateGetHeader(&z, &gz), Z_OK);
    Bytes out(data.size() + 16);
    z.next_in = named.data();
    z.avail_in = uInt(named.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, data.size());
    inflateEnd(&z);
    EXPECT_STREQ(name, "level.map");
    EXPECT_STREQ(comment, "saved");
    EXPECT_EQ(gz.time, 0x12345678u);
}

// Format 5 chunks end in an empty stored block and never finish the stream;
// chunks and a last raw part concatenate into one stream, which a zlib header
// and the Adler-32 of the whole input make a zlib stream.
TEST_F(DeflateTest, ChunksConcatenateIntoOneStream)
{
    Bytes empty = CompressPush({}, Deflate::kFormatChunk, 9);
    EXPECT_EQ(empty, (Bytes{0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}));

    std::vector<Bytes> parts = {TextBytes(70000, 1), {}, RandomBytes(3000, 2), Bytes(1, 7), BinaryBytes(40000, 3),
                                TextBytes(500, 4)};
    Bytes whole;
    Bytes stream = {0x78, 0xDA};
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        Bytes chunk = CompressPush(parts[i], last ? Deflate::kFormatRaw : Deflate::kFormatChunk, int32_t(i * 2));
        if (!last) {
            ASSERT_GE(chunk.size(), 4u);
            EXPECT_EQ(Bytes(chunk.end() - 4, chunk.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
            InflateResult alone = ZlibInflate(chunk, kRaw);
            EXPECT_TRUE(alone.ok);
            EXPECT_FALSE(alone.ended) << "a chunk must not end the stream";
            EXPECT_EQ(alone.data, parts[i]);
        }
        whole.insert(whole.end(), parts[i].begin(), parts[i].end());
        stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    uint32_t adler = uint32_t(adler32_z(1, whole.data(), whole.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(uint8_t(adler >> shift));
    InflateResult result = ZlibInflate(stream, kZlib);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.data, whole);
}

// Push mode in any pieces and pull mode take the input in the same 32 KB
// steps, so they produce the same bytes.
TEST_F(DeflateTest, PushAndPullGiveTheSameOutput)
{
    Bytes data = TextBytes(200000, 21);
    Bytes binary = BinaryBytes(100000, 22);
    data.insert(data.end(), binary.begin(), binary.end());
    for (int32_t level : {1, 9}) {
        Bytes pulled = CompressPull(data, Deflate::kFormatZlib, level);
        for (size_t piece : {size_t(1) << 30, size_t(32768), size_t(1000), size_t(7)})
            EXPECT_EQ(CompressPush(data, Deflate::kFormatZlib, level, piece), pulled) << level << " " << piece;
    }
}

// Pull mode that stops at the end of one input continues with the next.
TEST_F(DeflateTest, ProcessContinuesAcrossInputs)
{
    Bytes first = TextBytes(50000, 5);
    Bytes second = TextBytes(120, 6);
    Bytes third = BinaryBytes(40000, 7);
    RefPtr<MemoryStream> output = new MemoryStream();
    RefPtr<MemoryStream> in1 = new MemoryStream(first.data(), int32_t(first.size()));
    RefPtr<MemoryStream> in2 = new MemoryStream(second.data(), int32_t(second.size()));
    RefPtr<MemoryStream> in3 = new MemoryStream(third.data(), int32_t(third.size()));
    Deflate deflate(in1.Get(), output.Get(), 6);
    deflate.SetFormat(Deflate::kFormatZlib);
    ASSERT_TRUE(deflate.Process(Deflate::kProcessStopAtInputEnd));
    EXPECT_FALSE(deflate.IsFinished());
    deflate.SetInput(in2.Get());
    ASSERT_TRUE(deflate.Process(Deflate::kProcessKeepState | Deflate::kProcessStopAtInputEnd));
    deflate.SetInput(in3.Get());
    ASSERT_TRUE(deflate.Process(Deflate::kProcessKeepState));
    EXPECT_TRUE(deflate.IsFinished());

    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    whole.insert(whole.end(), third.begin(), third.end());
    InflateResult result = ZlibInflate(StreamBytes(output.Get()), kZlib);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.data, whole);
}

// Level 0 is not zlib's level 0: it still finds matches, only within
// 112/256 of the history, and so differs from a stored copy.
TEST_F(DeflateTest, LevelZeroStillCompresses)
{
    Bytes data = TextBytes(100000, 8);
    Bytes ours = CompressPush(data, Deflate::kFormatZlib, 0);
    uLongf zlibSize = compressBound(uLong(data.size()));
    Bytes theirs(zlibSize);
    ASSERT_EQ(compress2(theirs.data(), &zlibSize, data.data(), uLong(data.size()), 0), Z_OK);
    EXPECT_GT(zlibSize, data.size()) << "zlib's level 0 stores";
    EXPECT_LT(ours.size(), data.size() / 2);
    // Each level reaches further back, so level 9 is at least as small here.
    EXPECT_LE(CompressPush(data, Deflate::kFormatZlib, 9).size(), ours.size());
}

TEST_F(DeflateTest, IncompressibleAndStoredOnlyBlocksAreStored)
{
    struct Case {
        const char* name;
        Bytes data;
        bool storedOnly;
    };
    const Case cases[] = {
        {"random", RandomBytes(300000, 12), false},
        {"text, stored only", TextBytes(200000, 13), true},
        {"zeros, stored only", Bytes(140000, 0), true},
        {"empty, stored only", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<MemoryStream> output = new MemoryStream();
        {
            Deflate deflate;
            deflate.SetOutput(output.Get());
            deflate.SetStoredOnly(c.storedOnly);
            int32_t written = 0;
            ASSERT_TRUE(deflate.Write(c.data.data(), int32_t(c.data.size()), written));
            ASSERT_TRUE(deflate.FinishStream());
        }
        Bytes raw = StreamBytes(output.Get());
        std::vector<int32_t> lengths;
        bool sawFinal = false;
        ASSERT_TRUE(StoredBlockLengths(raw, lengths, sawFinal)) << "not only stored blocks";
        EXPECT_TRUE(sawFinal);
        size_t total = 0;
        for (int32_t length : lengths) {
            EXPECT_LE(length, 65535);
            total += size_t(length);
        }
        EXPECT_EQ(total, c.data.size());
        InflateResult result = ZlibInflate(raw, kRaw);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.data, c.data);
    }
}

// Stored-only data costs a copy: a fresh stream's bytes go straight into
// stored blocks (the encoder counts them) and no position is searched for a
// match (a stretch switched to stored mid-stream: FlushBlockAndSwitchToStored).
// Small writes, as a serialiser makes them, and a switch back to compressed
// blocks with bytes still collected, keep the data whole (zlib checks it and
// the Adler-32 trailer).
TEST_F(DeflateTest, StoredOnlyDataIsNotSearchedForMatches)
{
    Bytes text = TextBytes(300000, 16);
    for (size_t piece : {size_t(7), size_t(100000)}) {
        SCOPED_TRACE(piece);
        RefPtr<MemoryStream> output = new MemoryStream();
        Deflate deflate;
        deflate.SetOutput(output.Get());
        deflate.SetFormat(Deflate::kFormatZlib);
        deflate.SetLevel(0);
        deflate.SetStoredOnly(true);
        for (size_t at = 0; at < text.size(); at += piece) {
            int32_t written = 0;
            ASSERT_TRUE(deflate.Write(text.data() + at, int32_t(std::min(piece, text.size() - at)), written));
        }
        ASSERT_TRUE(deflate.FinishStream());
        EXPECT_EQ(deflate.DirectStoredBytes(), text.size());
        EXPECT_EQ(deflate.MatchSearches(), 0u);
        Bytes raw = StreamBytes(output.Get());
        std::vector<int32_t> lengths;
        bool sawFinal = false;
        ASSERT_TRUE(StoredBlockLengths(Bytes(raw.begin() + 2, raw.end() - 4), lengths, sawFinal));
        EXPECT_TRUE(sawFinal);
        InflateResult result = ZlibInflate(raw, kZlib);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.data, text);
    }

    // A fresh stream switched back to compressed blocks with bytes still
    // collected for a stored block.
    Bytes a = TextBytes(80000, 17);
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetStoredOnly(true);
    int32_t written = 0;
    ASSERT_TRUE(deflate.Write(text.data(), 1000, written));
    deflate.SetStoredOnly(false);
    ASSERT_TRUE(deflate.Write(a.data(), int32_t(a.size()), written));
    ASSERT_TRUE(deflate.FinishStream());
    EXPECT_EQ(deflate.DirectStoredBytes(), 1000u);
    Bytes whole(text.begin(), text.begin() + 1000);
    whole.insert(whole.end(), a.begin(), a.end());
    InflateResult result = ZlibInflate(StreamBytes(output.Get()), kRaw);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.data, whole);
}

// The direct stored path takes each block's checksum as the block goes out,
// not per write: the stream is the same bytes however the data is cut, its
// checksum is whole at every point (zlib checks the Adler-32 and gzip's
// CRC-32 trailers), also when the stream leaves stored mode with bytes still
// collected.
TEST_F(DeflateTest, StoredOnlyChecksumsDoNotDependOnThePieces)
{
    Bytes text = TextBytes(150000, 18);
    for (auto [format, bits] : {std::pair{Deflate::kFormatZlib, kZlib}, {Deflate::kFormatGzip, kGzip}}) {
        SCOPED_TRACE(format);
        Bytes whole = DeflatePush(text, format, 0, text.size(), true);
        for (size_t piece : {size_t(1), size_t(7), size_t(32768), size_t(40000)})
            EXPECT_EQ(DeflatePush(text, format, 0, piece, true), whole) << piece;
        InflateResult result = ZlibInflate(whole, bits);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.data, text);

        // The running checksum counts the collected bytes before their block
        // goes out; then the stream switches to compressed blocks.
        RefPtr<MemoryStream> output = new MemoryStream();
        Deflate deflate;
        deflate.SetOutput(output.Get());
        deflate.SetFormat(format);
        deflate.SetStoredOnly(true);
        int32_t written = 0;
        ASSERT_TRUE(deflate.Write(text.data(), 50000, written));
        uint32_t expected = format == Deflate::kFormatZlib ? Adler32(text.data(), 50000, 1)
                                                           : Crc32Update(text.data(), 50000, 0);
        EXPECT_EQ(deflate.GetChecksum(), expected);
        deflate.SetStoredOnly(false);
        EXPECT_EQ(deflate.GetChecksum(), expected);
        ASSERT_TRUE(deflate.Write(text.data() + 50000, int32_t(text.size()) - 50000, written));
        ASSERT_TRUE(deflate.FinishStream());
        result = ZlibInflate(StreamBytes(output.Get()), bits);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.data, text);
    }
}

// Blocks ended from outside, then switched to stored blocks, as a writer that
// embeds data of its own does; the stored stretch is not searched.
TEST_F(DeflateTest, FlushBlockAndSwitchToStored)
{
    Bytes a = TextBytes(80000, 14);
    Bytes b = RandomBytes(70000, 15);
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    int32_t written = 0;
    ASSERT_TRUE(deflate.Write(a.data(), int32_t(a.size()), written));
    ASSERT_TRUE(deflate.FlushBlock());
    uint64_t searched = deflate.MatchSearches();
    EXPECT_GT(searched, 0u);
    deflate.SetStoredOnly(true);
    ASSERT_TRUE(deflate.Write(b.data(), int32_t(b.size()), written));
    ASSERT_TRUE(deflate.FlushBlock());
    // The stored stretch is not searched for matches.
    EXPECT_EQ(deflate.MatchSearches(), searched);
    deflate.SetStoredOnly(false);
    ASSERT_TRUE(deflate.Write(a.data(), int32_t(a.size()), written));
    ASSERT_TRUE(deflate.FinishStream());
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    whole.insert(whole.end(), a.begin(), a.end());
    InflateResult result = ZlibInflate(StreamBytes(output.Get()), kRaw);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.data, whole);
}

// A copy carries the whole state: finishing it gives the stream the original
// would have given, and what the copy does leaves the original untouched.
TEST_F(DeflateTest, CopiesAreIndependent)
{
    Bytes head = TextBytes(90000, 16);
    Bytes tail = BinaryBytes(50000, 17);
    Bytes whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    Bytes expected = CompressPush(whole, Deflate::kFormatZlib, 6, 1000);

    for (bool finishCopy : {true, false}) {
        RefPtr<MemoryStream> output = new MemoryStream();
        Deflate original;
        original.SetOutput(output.Get());
        original.SetFormat(Deflate::kFormatZlib);
        original.SetLevel(6);
        int32_t written = 0;
        for (size_t at = 0; at < head.size(); at += 1000)
            ASSERT_TRUE(original.Write(head.data() + at, int32_t(std::min<size_t>(1000, head.size() - at)), written));
        Deflate copy(original);
        Deflate* survivor = finishCopy ? &copy : &original;
        Deflate* trial = finishCopy ? &original : &copy;
        // A trial that stays below one input step writes nothing before it is abandoned.
        Bytes junk = RandomBytes(500, 18);
        ASSERT_TRUE(trial->Write(junk.data(), int32_t(junk.size()), written));
        trial->Abandon();
        for (size_t at = 0; at < tail.size(); at += 1000)
            ASSERT_TRUE(survivor->Write(tail.data() + at, int32_t(std::min<size_t>(1000, tail.size() - at)), written));
        ASSERT_TRUE(survivor->FinishStream());
        EXPECT_EQ(StreamBytes(output.Get()), expected) << (finishCopy ? "copy finished" : "original finished");
    }
}

namespace {

// Accepts a limited number of bytes, then fails every write.
class FailingStream : public MemoryStream {
public:
    explicit FailingStream(int32_t allowed) : allowed(allowed) {}
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        if (size > allowed) {
            written = 0;
            return false;
        }
        allowed -= size;
        return MemoryStream::Write(buffer, size, written);
    }
    int32_t allowed;
};

} // namespace

TEST_F(DeflateTest, FailuresAreReported)
{
    Bytes data = RandomBytes(200000, 19);
    for (int32_t allowed : {0, 1, 100, 70000}) {
        RefPtr<FailingStream> output = new FailingStream(allowed);
        Deflate deflate;
        deflate.SetOutput(output.Get());
        int32_t written = 0;
        bool ok = deflate.Write(data.data(), int32_t(data.size()), written) && deflate.FinishStream();
        EXPECT_FALSE(ok) << allowed;
        EXPECT_TRUE(deflate.IsFinished() || written < int32_t(data.size()));
    }

    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    int32_t written = 5;
    EXPECT_FALSE(deflate.Write(data.data(), -1, written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(deflate.FinishStream()) << "no output stream";
    EXPECT_FALSE(deflate.Process(0)) << "no input stream";

    // A finished stream takes no more data.
    deflate.SetOutput(output.Get());
    ASSERT_TRUE(deflate.FinishStream());
    size_t size = size_t(output->DataSize());
    EXPECT_FALSE(deflate.Write(data.data(), 10, written));
    EXPECT_TRUE(deflate.FinishStream());
    EXPECT_EQ(size_t(output->DataSize()), size);
}

// Large inputs stream through the fixed window: a few MB in small pieces.
TEST_F(DeflateTest, LargeInputRoundTrips)
{
    Bytes data;
    for (uint32_t seed = 0; data.size() < (3u << 20); seed++) {
        Bytes text = TextBytes(300000, seed);
        Bytes binary = BinaryBytes(200000, seed);
        Bytes noise = RandomBytes(40000, seed);
        data.insert(data.end(), text.begin(), text.end());
        data.insert(data.end(), binary.begin(), binary.end());
        data.insert(data.end(), noise.begin(), noise.end());
        data.insert(data.end(), 100000, uint8_t(seed));
    }
    for (int32_t level : {1, 6, 9}) {
        Bytes compressed = CompressPush(data, Deflate::kFormatGzip, level, 4099);
        InflateResult result = ZlibInflate(compressed, kGzip);
        EXPECT_TRUE(result.ended) << level;
        EXPECT_TRUE(result.data == data) << level;
        EXPECT_LT(compressed.size(), data.size() / 2) << level;
    }
}

// Input arrives in 32 KB steps: 32,767 pushed bytes are not parsed yet, so a
// block ended there is empty; one more byte starts the first parse, which
// keeps 258 bytes back as lookahead.
TEST_F(DeflateTest, PushModeParsesInThirtyTwoKilobyteSteps)
{
    Bytes data = RandomBytes(32768, 23);
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    int32_t written = 0;
    ASSERT_TRUE(deflate.Write(data.data(), 32767, written));
    ASSERT_TRUE(deflate.FlushBlock());
    int32_t empty = output->DataSize();
    EXPECT_LE(empty, 2) << "an empty block";
    ASSERT_TRUE(deflate.Write(data.data() + 32767, 1, written));
    ASSERT_TRUE(deflate.FlushBlock());
    // The parsed bytes went out as one stored block (random data).
    EXPECT_GE(output->DataSize() - empty, 32768 - 258);
    EXPECT_LT(output->DataSize() - empty, 32768);
    ASSERT_TRUE(deflate.FinishStream());
    InflateResult result = ZlibInflate(StreamBytes(output.Get()), kRaw);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.data, data);
}

// A level reaches back (its factor)/256 of the history: a 2,000-byte repeat
// 20,000 bytes back lies within 32768 x 160/256 (level 3) but beyond
// 32768 x 144/256 (level 2).
TEST_F(DeflateTest, LevelsLimitHowFarMatchesReach)
{
    Bytes repeat = RandomBytes(2000, 24);
    Bytes data = RandomBytes(15000, 25);
    data.insert(data.end(), repeat.begin(), repeat.end());
    Bytes filler = RandomBytes(18000, 26);
    data.insert(data.end(), filler.begin(), filler.end());
    data.insert(data.end(), repeat.begin(), repeat.end());
    ASSERT_GT(data.size() - 2000, 32768u);
    for (int32_t level = 0; level <= 11; level++) {
        size_t size = CompressPush(data, Deflate::kFormatRaw, level).size();
        if (level <= 2)
            EXPECT_GT(size, data.size()) << "level " << level << " cannot reach the repeat";
        else
            EXPECT_LT(size, data.size() - 1900) << "level " << level << " finds the repeat";
    }
}

#if !defined(CORE_SANITIZE)
// The encoder's memory is fixed when it is made: streaming many megabytes
// through it allocates nothing more.
TEST_F(DeflateTest, MemoryStaysFixedWhileStreaming)
{
    class CountingStream : public Stream {
    public:
        bool Write(const void*, int32_t size, int32_t& written) override
        {
            written = size;
            total += size;
            return true;
        }
        int32_t GetFlags() override { return 5; }
        int64_t total = 0;
    };
    RefPtr<CountingStream> output = new CountingStream();
    Deflate deflate;
    deflate.SetOutput(output.Get());
    deflate.SetFormat(Deflate::kFormatGzip);
    Bytes text = TextBytes(1 << 20, 27);
    Bytes noise = RandomBytes(1 << 20, 28);
    int32_t written = 0;
    ASSERT_TRUE(deflate.Write(text.data(), int32_t(text.size()), written));
    ASSERT_TRUE(deflate.Write(noise.data(), int32_t(noise.size()), written));
    struct mallinfo2 before = mallinfo2();
    for (int round = 0; round < 8; round++) {
        ASSERT_TRUE(deflate.Write(text.data(), int32_t(text.size()), written));
        ASSERT_TRUE(deflate.Write(noise.data(), int32_t(noise.size()), written));
    }
    struct mallinfo2 after = mallinfo2();
    ASSERT_TRUE(deflate.FinishStream());
    EXPECT_EQ(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd);
    EXPECT_GT(output->total, 0);
}
#endif

// An encoder made for copying over does nothing until it holds a state.
TEST_F(DeflateTest, SkipInitEncoderRefusesWork)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    Deflate blank{Deflate::SkipInit{}};
    blank.SetOutput(output.Get());
    int32_t written = 0;
    const uint8_t byte = 1;
    EXPECT_FALSE(blank.Write(&byte, 1, written));
    EXPECT_FALSE(blank.FlushBlock());
    EXPECT_FALSE(blank.FinishStream());
    EXPECT_EQ(output->DataSize(), 0);

    Deflate source;
    source.SetFormat(Deflate::kFormatZlib);
    blank = source;
    blank.SetOutput(output.Get());
    EXPECT_TRUE(blank.FinishStream());
    EXPECT_EQ(StreamBytes(output.Get()), (Bytes{0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    source.Abandon();
}

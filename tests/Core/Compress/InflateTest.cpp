/*
 * Tests the Inflate decoder with streams produced by zlib and with Deflate bits assembled by hand.
 * Seeded generators make the inputs, ZlibCompress or DeflateWriter turns them into streams, and
 * DecodeWith or DrainInflate runs the decoder and returns a success flag with the bytes it
 * produced. The same stream is usually decoded both by pushing everything into a destination and
 * by pulling it in small or large reads, since the decoder must suspend and resume at different
 * points. Later tests pin down where it differs from zlib and how it ends on damaged data. The
 * fixture prepares the checksum tables before each test.
 */
#include "Core/Compress/BitStream.h"
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// zlib as the reference encoder

struct ZlibOptions {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    int windowBits = 15; // -15 raw, 15 zlib, 31 gzip
    // Applies to every piece but the last, which is compressed with Z_FINISH.
    int flush = Z_NO_FLUSH;
    size_t flushEvery = 0; // bytes of input between flush points (0: none)
    // This and the gzip header are borrowed pointers and must stay valid for the whole
    // ZlibCompress call.
    const Bytes* dictionary = nullptr;
    gz_header* gzipHeader = nullptr;
};

Bytes ZlibCompress(const Bytes& data, const ZlibOptions& options)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, options.level, Z_DEFLATED, options.windowBits, 8, options.strategy), Z_OK);
    // zlib wants the dictionary and the gzip header after initialisation and before the first
    // deflate call.
    if (options.dictionary)
        deflateSetDictionary(&z, options.dictionary->data(), uInt(options.dictionary->size()));
    if (options.gzipHeader)
        deflateSetHeader(&z, options.gzipHeader);
    // The bound is meant for a single finishing call. Flush points add output it does not count,
    // so the loop below can still enlarge the buffer.
    Bytes out(deflateBound(&z, uLong(data.size())) + 1024);
    size_t offset = 0;
    // Without flush points one piece spans the whole input, and the first pass already finishes
    // the stream.
    size_t piece = options.flushEvery ? options.flushEvery : std::max<size_t>(data.size(), 1);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (;;) {
        size_t n = std::min(piece, data.size() - offset);
        z.next_in = const_cast<Bytef*>(data.data() + offset);
        z.avail_in = uInt(n);
        offset += n;
        // Reaching the end selects Z_FINISH, for empty input on the very first pass. 3000 bytes in
        // pieces of 1000 give two flushed pieces and one finishing piece.
        int flush = offset == data.size() ? Z_FINISH : options.flush;
        int result;
        // Repeats until the piece is consumed. Finishing goes on until zlib reports the stream
        // end, and a flush that filled the output is called again with the same flush value, as
        // zlib requires.
        do {
            if (z.avail_out < 4096) {
                // The used size must be taken before the resize, and next_out set again after it,
                // because resizing can move the buffer.
                size_t used = out.size() - z.avail_out;
                out.resize(out.size() * 2);
                z.next_out = out.data() + used;
                z.avail_out = uInt(out.size() - used);
            }
            result = deflate(&z, flush);
        } while (z.avail_in > 0 || (flush == Z_FINISH && result != Z_STREAM_END) ||
                 (flush != Z_FINISH && flush != Z_NO_FLUSH && z.avail_out == 0));
        if (flush == Z_FINISH)
            break;
    }
    // Cuts off the unused tail; total_out has to be read before the stream is ended.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes RawCompress(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY)
{
    ZlibOptions options;
    options.level = level;
    options.strategy = strategy;
    // Negative window bits leave out both header and trailer, so the result is bare Deflate data
    // for kFormatRaw.
    options.windowBits = -15;
    return ZlibCompress(data, options);
}

// Takes the expected value from zlib, so a mistake in the project's own CRC code cannot hide by
// agreeing with itself.
uint32_t ZlibCrc(const Bytes& data) { return uint32_t(crc32(0, data.data(), uInt(data.size()))); }

// ---------------------------------------------------------------------------
// Inputs

Bytes TextInput(size_t size, uint32_t seed)
{
    static const char* const words[] = {"the ",  "inflate ", "stream ", "window ", "of ",     "bytes ",  "code ",
                                        "\n",    "return ", "int32_t ", "for (", "; i++) ", "{\n    ", "}\n",
                                        "zlib ", "block ",  "Huffman ", "tree ",  "= ",     "length ", "distance "};
    // The output of mt19937 is fixed by the C++ standard, and plain modulo is used instead of a
    // distribution, so a seed picks the same words with every standard library.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % (sizeof words / sizeof words[0])];
    // The last word may overshoot; cutting it gives exactly the requested size.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes RandomInput(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// Structured binary: little-endian records with slowly changing fields,
// like a table in an executable or a vertex buffer.
Bytes BinaryInput(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes;
    uint32_t a = 0, b = 0x40000000;
    while (bytes.size() < size) {
        // The first field grows by 0 to 15 per record and the second has one bit flipped, so most
        // bytes repeat at a distance of about one record.
        a += random() % 16;
        b ^= 1u << (random() % 32);
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(a >> (8 * i)));
        for (int i = 0; i < 4; i++)
            bytes.push_back(uint8_t(b >> (8 * i)));
        // About one record in eight is followed by a stray byte, which shifts the records after
        // it, so distances are not all multiples of eight.
        if (random() % 8 == 0)
            bytes.push_back(uint8_t(random()));
    }
    bytes.resize(size);
    return bytes;
}

Bytes RepetitiveInput(size_t size)
{
    Bytes bytes(size);
    // Stretches of 1000 bytes alternate: bytes 0-999 cycle through x, y, z and bytes 1000-1999 are
    // all 'a'. That favours long matches at distances 3 and 1.
    for (size_t i = 0; i < size; i++)
        bytes[i] = (i / 1000) % 2 ? 'a' : uint8_t("xyz"[i % 3]);
    return bytes;
}

// Runs of random patterns of every period from 1 to 64 and a few longer
// ones, each repeated over an odd length: matches longer than their
// distance, at every distance, at every place in the window.
Bytes PeriodicInput()
{
    Bytes bytes;
    uint32_t seed = 7;
    std::vector<size_t> periods;
    for (size_t p = 1; p <= 64; p++)
        periods.push_back(p);
    // The largest period stays below 32768, so one full period back is still within Deflate's
    // reach.
    for (size_t p : {100, 257, 1000, 4000, 20000})
        periods.push_back(p);
    for (size_t period : periods) {
        Bytes pattern(period);
        for (uint8_t& b : pattern) {
            // A linear congruential generator that relies on unsigned wraparound. The top byte is
            // taken because the low bits of such a generator repeat after short cycles.
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 24);
        }
        // At least three whole periods plus up to 250 bytes. With period 5, seed % 40 == 2 and
        // seed % 251 == 4 the run is 5 * 5 + 4 = 29 bytes and stops inside the pattern.
        size_t length = period * (3 + seed % 40) + seed % 251;
        for (size_t i = 0; i < length; i++)
            bytes.push_back(pattern[i % period]);
    }
    return bytes;
}

// A large mix: text, binary and incompressible stretches.
Bytes MixedInput(size_t size)
{
    Bytes bytes;
    uint32_t seed = 1;
    while (bytes.size() < size) {
        // The seed both picks the kind and varies the content: 1 is text, 2 binary, 3 random, then
        // again. One round is 520000 bytes, so 10 MiB takes a little over twenty rounds.
        Bytes part = seed % 3 == 0 ? RandomInput(20000, seed) : seed % 3 == 1 ? TextInput(300000, seed) : BinaryInput(200000, seed);
        bytes.insert(bytes.end(), part.begin(), part.end());
        seed++;
    }
    bytes.resize(size);
    return bytes;
}

// ---------------------------------------------------------------------------
// Decoding through Inflate

// Hands out at most `piece` bytes per read.
class PieceStream : public MemoryStream {
public:
    PieceStream(const Bytes& data, int32_t piece) : MemoryStream(data.data(), int32_t(data.size())), piece(piece) {}
    bool Read(void* buffer, int32_t size, int32_t& got) override
    {
        // Capping the request produces short reads long before the end of the data, so the decoder
        // must not take a short read for the end of its source.
        return MemoryStream::Read(buffer, std::min(size, piece), got);
    }
    int32_t piece;
};

// Process pushes the whole output into the destination stream; the other three pull it. Read1
// makes the decoder stop after every byte, even inside a match, while Read64K asks for more than
// Deflate's 32 KiB window at once.
enum class Mode { Process, Read1, Read64K, ReadByte };
const char* ModeName(Mode mode)
{
    switch (mode) {
    case Mode::Process: return "Process";
    case Mode::Read1: return "Read 1";
    case Mode::Read64K: return "Read 64K";
    default: return "ReadByte";
    }
}

struct Decoded {
    bool ok = false;
    // Holds what was produced before a failure as well, so a test can measure partial output.
    Bytes bytes;
};

struct DecodeOptions {
    int32_t format = Inflate::kFormatRaw;
    Mode mode = Mode::Process;
    // Needed by the formats that carry no checksum of their own in the stream.
    uint32_t expectedCrc = 0;
    int64_t knownSize = 0;
    int32_t sourcePiece = 1 << 30;
    // Passed to Process only; the pulling modes do not use it.
    int64_t limit = INT64_MAX;
};

// Reads everything the decoder hands out; ok only when it also finished.
Decoded DrainInflate(Inflate& inflate, Mode mode)
{
    Decoded result;
    if (mode == Mode::ReadByte) {
        // A negative value ends the loop for both the end of the data and an error, so only
        // IsFinished tells the two apart.
        for (int32_t byte; (byte = inflate.ReadByte()) >= 0;)
            result.bytes.push_back(uint8_t(byte));
        result.ok = inflate.IsFinished();
        return result;
    }
    int32_t chunk = mode == Mode::Read1 ? 1 : 65536;
    Bytes buffer(static_cast<size_t>(chunk), 0);
    for (;;) {
        // The count is used as an insert length even when Read fails, so Read must set it on every
        // path; a leftover -1 would form an invalid range.
        int32_t got = -1;
        bool ok = inflate.Read(buffer.data(), chunk, got);
        result.bytes.insert(result.bytes.end(), buffer.begin(), buffer.begin() + got);
        // A short count ends the loop. 70000 bytes in 64K chunks arrive as 65536 and 4464; data
        // that is an exact multiple of the chunk, as with one-byte reads, needs one more read that
        // returns 0.
        if (!ok || got < chunk) {
            result.ok = ok && inflate.IsFinished();
            return result;
        }
    }
}

Decoded DecodeWith(const Bytes& compressed, const DecodeOptions& options)
{
    // The source and destination references outlive the decoder, which is destroyed at the end of
    // the inner scope.
    RefPtr<PieceStream> source = new PieceStream(compressed, options.sourcePiece);
    RefPtr<MemoryStream> destination = new MemoryStream();
    Decoded result;
    {
        Inflate inflate(source.Get(), destination.Get());
        // Format, CRC and size have to be in place before the first byte is decoded.
        inflate.SetFormat(options.format);
        inflate.expectedCrc = options.expectedCrc;
        inflate.knownSize = options.knownSize;
        if (options.mode == Mode::Process) {
            result.ok = inflate.Process(options.limit);
            // Taken whether or not Process succeeded, and before Close, so the result does not
            // depend on what closing does to the streams.
            result.bytes.assign(destination->GetData(), destination->GetData() + destination->DataSize());
        } else {
            result = DrainInflate(inflate, options.mode);
        }
        inflate.Close();
    }
    return result;
}

Decoded Decode(const Bytes& compressed, int32_t format, Mode mode = Mode::Process)
{
    // Leaves the CRC and size at 0, so it suits formats that check themselves or have nothing to
    // check.
    DecodeOptions options;
    options.format = format;
    options.mode = mode;
    return DecodeWith(compressed, options);
}

// zlib's own verdict on a raw Deflate stream, with its message on failure.
bool ZlibInflatesRaw(const Bytes& compressed, Bytes* out = nullptr, std::string* message = nullptr)
{
    z_stream z = {};
    inflateInit2(&z, -15);
    // The whole output must fit in this 1 MiB, because inflate is called once with Z_FINISH. A
    // larger result would not reach the stream end and would count as a refusal.
    Bytes buffer(1 << 20);
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    z.next_out = buffer.data();
    z.avail_out = uInt(buffer.size());
    int result = inflate(&z, Z_FINISH);
    // Filled with whatever zlib produced, also when it refuses the stream.
    if (out)
        out->assign(buffer.begin(), buffer.begin() + z.total_out);
    // zlib leaves msg null when it has no error text, so null becomes an empty string.
    if (message)
        *message = z.msg ? z.msg : "";
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

class InflateTest : public ::testing::Test {
protected:
    void SetUp() override { InitChecksumTables(); }
};

// ---------------------------------------------------------------------------
// Hand-made Deflate data

// Writes Huffman codes (most significant bit first) through the bit writer.
struct DeflateWriter {
    // Must stay declared before the bit writer: members are initialised in declaration order, and
    // the writer takes its stream from this one.
    RefPtr<MemoryStream> sink = new MemoryStream();
    BitStream bits{sink.Get()};

    // For header fields and extra bits, which Deflate stores low bit first. Huffman codes go
    // through Code instead.
    void Bits(uint32_t value, int32_t n) { bits.WriteBits(value, n); }
    void Code(uint32_t code, int32_t length)
    {
        // Code(0xC00, 12) is written as the value 3: the two leading ones move to the lowest bits
        // and therefore come out first.
        uint32_t reversed = 0;
        for (int32_t i = 0; i < length; i++)
            reversed |= ((code >> i) & 1) << (length - 1 - i);
        bits.WriteBits(reversed, length);
    }
    void FixedLiteral(int32_t symbol)
    {
        // The four ranges of Deflate's fixed code. 'a' (97) becomes 0x30 + 97 = 0x91 in 8 bits,
        // end of block (256) becomes 0 in 7 bits, and 285 becomes 0xC5 in 8 bits.
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }
    void Stored(const Bytes& data, bool final)
    {
        // One write covers the final flag and the two type bits, which are 0 for a stored block.
        Bits(final ? 1 : 0, 3);
        // The length field starts on a byte boundary, whatever bit position the previous block
        // ended at.
        bits.Align();
        // The field has 16 bits, so a single call can carry at most 65535 bytes. The second field
        // is the complement that the decoder compares.
        uint32_t length = uint32_t(data.size());
        Bits(length, 16);
        Bits(length ^ 0xFFFF, 16);
        bits.WriteBytes(data.data(), int32_t(data.size()));
    }
    // A dynamic block header with a complete code-length code: symbols 0-12
    // get 4 bits and 13-18 get 5.
    struct CodeLength {
        int32_t symbol;
        // The raw value of the extra bits, not the repeat count: symbol 18 with 54 means 11 + 54 =
        // 65 zeros. It is ignored for symbols below 16.
        uint32_t extra;
    };
    void DynamicHeader(bool final, int32_t literalCount, int32_t distanceCount, const std::vector<CodeLength>& sequence)
    {
        // Deflate sends the code-length lengths in this fixed order, not by symbol number.
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint32_t lengths[19];
        // Thirteen 4-bit codes fill 26/32 of the code space and six 5-bit codes the other 6/32,
        // which makes the code complete.
        for (int s = 0; s < 19; s++)
            lengths[s] = s <= 12 ? 4 : 5;
        uint32_t codes[19];
        for (int s = 0; s <= 12; s++)
            codes[s] = uint32_t(s);
        for (int s = 13; s < 19; s++)
            codes[s] = 26 + uint32_t(s - 13); // (0 + 13) * 2: first 5-bit code
        Bits(final ? 1 : 0, 1);
        Bits(2, 2);
        Bits(uint32_t(literalCount - 257), 5);
        Bits(uint32_t(distanceCount - 1), 5);
        // Four is subtracted from the count in the header, so 15 announces all 19 lengths.
        Bits(15, 4);
        for (int i = 0; i < 19; i++)
            Bits(lengths[order[i]], 3);
        // The sequence has to expand to exactly literalCount + distanceCount lengths. That is up
        // to the caller; nothing here counts them.
        for (const CodeLength& c : sequence) {
            Code(codes[c.symbol], int32_t(lengths[c.symbol]));
            if (c.symbol == 16)
                Bits(c.extra, 2);
            else if (c.symbol == 17)
                Bits(c.extra, 3);
            else if (c.symbol == 18)
                Bits(c.extra, 7);
        }
    }
    Bytes Finish()
    {
        // The last byte is usually only partly filled and must be flushed before the sink is
        // copied.
        bits.Flush();
        return Bytes(sink->GetData(), sink->GetData() + sink->DataSize());
    }
};

// Code lengths 258 long (257 literal/length + 1 distance) giving 'A' (65) and
// end-of-block one bit each and the one distance code `distanceLength` bits;
// the sequence starts with a repeat code (16).
std::vector<DeflateWriter::CodeLength> TwoSymbolLengths(int32_t distanceLength)
{
    // Traced: 6 repeats and 59 zeros cover symbols 0-64, then 'A' gets 1. Next come 138 + 52 = 190
    // zeros for 66-255, 1 for symbol 256, and the distance length: 6 + 59 + 1 + 190 + 1 + 1 = 258.
    return {{16, 3}, {18, 48}, {1, 0}, {18, 127}, {18, 41}, {1, 0}, {distanceLength, 0}};
}

} // namespace

// ---------------------------------------------------------------------------
// Against zlib

TEST_F(InflateTest, DecodesZlibOutputOfEveryLevelAndStrategy)
{
    struct Input {
        const char* name;
        Bytes data;
    };
    const std::vector<Input> inputs = {
        {"empty", {}},
        {"one byte", {'q'}},
        {"text", TextInput(200000, 3)},
        {"binary", BinaryInput(150000, 4)},
        {"random", RandomInput(70000, 5)},
        {"repetitive", RepetitiveInput(120000)},
        {"periodic", PeriodicInput()},
    };
    struct Setting {
        int level;
        int strategy;
    };
    // Together these reach all three block types: level 0 writes stored blocks, Z_FIXED the fixed
    // codes and the others mostly dynamic ones. Z_HUFFMAN_ONLY gives streams without matches, and
    // Z_RLE limits matches to distance 1.
    const Setting settings[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY},
                                {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},
                                {6, Z_RLE},              {6, Z_FIXED},            {9, Z_FIXED}};
    for (const Input& input : inputs) {
        for (const Setting& setting : settings) {
            Bytes raw = RawCompress(input.data, setting.level, setting.strategy);
            for (Mode mode : {Mode::Process, Mode::Read1, Mode::Read64K, Mode::ReadByte}) {
                Decoded decoded = Decode(raw, Inflate::kFormatRaw, mode);
                ASSERT_TRUE(decoded.ok) << input.name << " level " << setting.level << " strategy " << setting.strategy
                                        << " " << ModeName(mode);
                ASSERT_EQ(decoded.bytes, input.data) << input.name << " level " << setting.level << " strategy "
                                                     << setting.strategy << " " << ModeName(mode);
            }
        }
    }
}

TEST_F(InflateTest, DecodesEveryContainer)
{
    const Bytes data = TextInput(100000, 9);
    ZlibOptions zlibOptions;
    Bytes zlibStream = ZlibCompress(data, zlibOptions);
    ZlibOptions gzipOptions;
    gzipOptions.windowBits = 31;
    Bytes gzipStream = ZlibCompress(data, gzipOptions);
    Bytes raw = RawCompress(data);

    struct Case {
        const char* name;
        int32_t format;
        Bytes stream;
        uint32_t expectedCrc;
    };
    // Without its two header bytes the zlib stream is raw data followed by an Adler-32 trailer.
    // Only the CRC-32 raw and the stored case need the checksum from outside.
    const Case cases[] = {
        {"raw", Inflate::kFormatRaw, raw, 0},
        {"raw with CRC-32", Inflate::kFormatRawCrc32, raw, ZlibCrc(data)},
        {"raw with Adler-32", Inflate::kFormatRawAdler32, Bytes(zlibStream.begin() + 2, zlibStream.end()), 0},
        {"zlib", Inflate::kFormatZlib, zlibStream, 0},
        {"gzip", Inflate::kFormatGzip, gzipStream, 0},
        {"stored", Inflate::kFormatStored, data, ZlibCrc(data)},
    };
    for (const Case& c : cases) {
        for (Mode mode : {Mode::Process, Mode::Read1, Mode::Read64K}) {
            // Seven-byte reads split headers, codes and trailers across refills, while the large
            // piece delivers everything the decoder asks for.
            for (int32_t piece : {1 << 30, 7}) {
                DecodeOptions options;
                options.format = c.format;
                options.mode = mode;
                options.expectedCrc = c.expectedCrc;
                // Set for every format, but it is the stored one that has no other way to know
                // where its data ends.
                options.knownSize = int64_t(data.size());
                options.sourcePiece = piece;
                Decoded decoded = DecodeWith(c.stream, options);
                EXPECT_TRUE(decoded.ok) << c.name << " " << ModeName(mode) << " piece " << piece;
                EXPECT_EQ(decoded.bytes, data) << c.name << " " << ModeName(mode) << " piece " << piece;
            }
        }
    }
}

TEST_F(InflateTest, ChecksumMismatchesFail)
{
    const Bytes data = TextInput(5000, 2);
    Bytes raw = RawCompress(data);
    DecodeOptions options;
    options.format = Inflate::kFormatRawCrc32;
    // The data stays intact and only the expectation is off by one bit, so a failure can come from
    // nothing but the comparison.
    options.expectedCrc = ZlibCrc(data) ^ 1;
    EXPECT_FALSE(DecodeWith(raw, options).ok);
    options.format = Inflate::kFormatStored;
    options.knownSize = int64_t(data.size());
    EXPECT_FALSE(DecodeWith(data, options).ok);

    ZlibOptions zlibOptions;
    Bytes zlibStream = ZlibCompress(data, zlibOptions);
    // The last byte belongs to the Adler-32 trailer; the compressed data before it is untouched.
    zlibStream.back() ^= 1;
    EXPECT_FALSE(Decode(zlibStream, Inflate::kFormatZlib).ok);

    ZlibOptions gzipOptions;
    gzipOptions.windowBits = 31;
    Bytes gzipStream = ZlibCompress(data, gzipOptions);
    Bytes badCrc = gzipStream;
    // A gzip stream ends with four bytes of CRC-32 and four of uncompressed size, low byte first.
    // Size - 8 is thus the first CRC byte, and size - 4, used below, the lowest byte of the
    // length.
    badCrc[badCrc.size() - 8] ^= 1;
    EXPECT_FALSE(Decode(badCrc, Inflate::kFormatGzip).ok);
    Bytes badSize = gzipStream;
    badSize[badSize.size() - 4] ^= 1;
    EXPECT_FALSE(Decode(badSize, Inflate::kFormatGzip).ok);
}

TEST_F(InflateTest, StoredFormatCopiesExactlyTheKnownSize)
{
    const Bytes data = RandomInput(100000, 8);
    DecodeOptions options;
    options.format = Inflate::kFormatStored;
    // The source holds 40000 bytes more, which must be neither copied nor included in the CRC.
    options.knownSize = 60000;
    options.expectedCrc = ZlibCrc(Bytes(data.begin(), data.begin() + 60000));
    for (Mode mode : {Mode::Process, Mode::Read1, Mode::Read64K}) {
        options.mode = mode;
        Decoded decoded = DecodeWith(data, options);
        EXPECT_TRUE(decoded.ok) << ModeName(mode);
        EXPECT_EQ(decoded.bytes, Bytes(data.begin(), data.begin() + 60000)) << ModeName(mode);
    }
    // Nothing to copy: the CRC of nothing is 0.
    options.mode = Mode::Process;
    options.knownSize = 0;
    options.expectedCrc = 0;
    Decoded empty = DecodeWith(data, options);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.bytes.empty());
    // A source shorter than the known size fails.
    options.knownSize = 100001;
    EXPECT_FALSE(DecodeWith(data, options).ok);
}

TEST_F(InflateTest, LargeInputInPieces)
{
    const Bytes data = MixedInput(10 << 20);
    for (int level : {1, 6, 9}) {
        Bytes raw = RawCompress(data, level);
        for (Mode mode : {Mode::Process, Mode::Read64K}) {
            Decoded decoded = Decode(raw, Inflate::kFormatRaw, mode);
            ASSERT_TRUE(decoded.ok) << level << " " << ModeName(mode);
            // Comparing inside ASSERT_TRUE keeps gtest from formatting two vectors of 10 MiB when
            // they differ.
            ASSERT_TRUE(decoded.bytes == data) << level << " " << ModeName(mode);
        }
    }
    ZlibOptions gzipOptions;
    gzipOptions.windowBits = 31;
    // More than ten million one-byte reads, so the decoder's state has to survive a stop after
    // each byte over many window lengths.
    Decoded decoded = Decode(ZlibCompress(data, gzipOptions), Inflate::kFormatGzip, Mode::Read1);
    ASSERT_TRUE(decoded.ok);
    ASSERT_TRUE(decoded.bytes == data);
}

// Flush points make empty stored blocks (sync flush) and blocks that start
// with an empty window (full flush); each must keep the data flowing.
TEST_F(InflateTest, DecodesAcrossFlushPoints)
{
    const Bytes data = TextInput(300000, 11);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        // Flushes after every byte, well inside the window, exactly at Deflate's 32768-byte reach,
        // and beyond it.
        for (size_t every : {size_t(1), size_t(1000), size_t(32768), size_t(40000)}) {
            ZlibOptions options;
            options.windowBits = 15;
            options.flush = flush;
            options.flushEvery = every;
            // The conditional yields a temporary copy in both cases, and binding it to the const
            // reference keeps it alive for the loop body. The one-byte case is cut to 3000 bytes
            // because each byte brings its own flush marker.
            const Bytes& input = every == 1 ? Bytes(data.begin(), data.begin() + 3000) : data;
            Bytes zlibStream = ZlibCompress(input, options);
            for (Mode mode : {Mode::Process, Mode::Read1, Mode::Read64K}) {
                Decoded decoded = Decode(zlibStream, Inflate::kFormatZlib, mode);
                EXPECT_TRUE(decoded.ok) << flush << " every " << every << " " << ModeName(mode);
                EXPECT_TRUE(decoded.bytes == input) << flush << " every " << every << " " << ModeName(mode);
            }
        }
    }
}

// An empty stored block right where a run begins used to end the reading
// there: the run that met it added nothing.
TEST_F(InflateTest, EmptyStoredBlockDoesNotEndTheData)
{
    // Exactly one window of data, so the empty blocks after it arrive where the output position
    // has just wrapped around.
    const Bytes chunk = RandomInput(32768, 12);
    const Bytes tail = TextInput(5000, 13);
    DeflateWriter writer;
    writer.Stored({}, false);
    writer.Stored(chunk, false);
    writer.Stored({}, false);
    writer.Stored({}, false);
    writer.Stored(tail, true);
    Bytes stream = writer.Finish();
    Bytes expected = chunk;
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Confirms with zlib that the hand-made stream is valid, so a failure below is the decoder's.
    ASSERT_TRUE(ZlibInflatesRaw(stream));
    for (Mode mode : {Mode::Process, Mode::Read1, Mode::Read64K, Mode::ReadByte}) {
        Decoded decoded = Decode(stream, Inflate::kFormatRaw, mode);
        EXPECT_TRUE(decoded.ok) << ModeName(mode);
        EXPECT_TRUE(decoded.bytes == expected) << ModeName(mode);
    }
}

TEST_F(InflateTest, TruncationFails)
{
    const Bytes data = TextInput(20000, 14);
    ZlibOptions zlibOptions;
    ZlibOptions gzipOptions;
    gzipOptions.windowBits = 31;
    struct Case {
        int32_t format;
        Bytes stream;
    };
    const Case cases[] = {
        {Inflate::kFormatRaw, RawCompress(data)},
        {Inflate::kFormatRaw, RawCompress(data, 0)},
        {Inflate::kFormatRaw, RawCompress(data, 6, Z_FIXED)},
        {Inflate::kFormatZlib, ZlibCompress(data, zlibOptions)},
        {Inflate::kFormatGzip, ZlibCompress(data, gzipOptions)},
    };
    for (const Case& c : cases) {
        // Cuts of 1 to 16 bytes are tried one by one, which covers every split of the 4-byte zlib
        // and 8-byte gzip trailers; after that the step is 97. The last bytes of a raw stream
        // matter too, as they hold the end-of-block code or stored data.
        for (size_t cut = 1; cut <= c.stream.size(); cut += (cut < 16 ? 1 : 97)) {
            Bytes truncated(c.stream.begin(), c.stream.end() - ptrdiff_t(cut));
            for (Mode mode : {Mode::Process, Mode::Read64K})
                EXPECT_FALSE(Decode(truncated, c.format, mode).ok) << "format " << c.format << " cut " << cut;
        }
    }
}

TEST_F(InflateTest, OutputLimitIsCheckedBeforeWriting)
{
    const Bytes data = TextInput(100000, 15);
    Bytes raw = RawCompress(data);
    DecodeOptions options;
    // A limit equal to the output size must still succeed; one byte less, tested below, must fail.
    options.limit = int64_t(data.size());
    Decoded exact = DecodeWith(raw, options);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.bytes, data);
    for (int64_t limit : {int64_t(0), int64_t(1), int64_t(40000), int64_t(data.size()) - 1}) {
        options.limit = limit;
        Decoded limited = DecodeWith(raw, options);
        EXPECT_FALSE(limited.ok) << limit;
        // Checking the limit only after a write would leave more bytes than this in the
        // destination.
        EXPECT_LE(int64_t(limited.bytes.size()), limit);
    }
}

TEST_F(InflateTest, RestartDecodesAgain)
{
    const Bytes data = TextInput(80000, 16);
    ZlibOptions zlibOptions;
    Bytes zlibStream = ZlibCompress(data, zlibOptions);
    Bytes prefixed = {'j', 'u', 'n', 'k'};
    prefixed.insert(prefixed.end(), zlibStream.begin(), zlibStream.end());
    RefPtr<MemoryStream> source = new MemoryStream(prefixed.data(), int32_t(prefixed.size()));
    // Starts the stream behind the four junk bytes, so a restart that went back to position 0
    // would read them as a zlib header and fail.
    source->Seek(4, kSeekSet);
    Inflate inflate;
    inflate.SetFormat(Inflate::kFormatZlib);
    inflate.SetInput(source.Get(), true);
    EXPECT_EQ(inflate.restartPosition, 4);
    // The second round shows that Restart brings back both the source position and the decoder
    // state; its result must equal the first.
    for (int round = 0; round < 2; round++) {
        Decoded decoded = DrainInflate(inflate, Mode::Read64K);
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.bytes, data);
        ASSERT_TRUE(inflate.Restart());
    }
    inflate.Close();

    // After a failure too.
    Bytes broken = zlibStream;
    // Damages the compressed data in the middle and, on the next line, the Adler-32 trailer as
    // well.
    broken[broken.size() / 2] ^= 0x55;
    broken.back() ^= 1;
    RefPtr<MemoryStream> brokenSource = new MemoryStream(broken.data(), int32_t(broken.size()));
    // With no destination stream the output is only pulled through Read.
    Inflate failing(brokenSource.Get(), nullptr);
    failing.SetFormat(Inflate::kFormatZlib);
    for (int round = 0; round < 2; round++) {
        Decoded decoded = DrainInflate(failing, Mode::Read64K);
        EXPECT_FALSE(decoded.ok);
        EXPECT_TRUE(failing.HasFailed());
        // Restart has to clear the failure; the second round must then fail again by itself, on
        // the same bytes.
        ASSERT_TRUE(failing.Restart());
    }
    failing.Detach();
}

TEST_F(InflateTest, RejectsBadHeadersAndBlocks)
{
    struct Case {
        const char* name;
        int32_t format;
        Bytes stream;
    };
    const Bytes data = TextInput(1000, 17);
    ZlibOptions zlibOptions;
    Bytes zlibStream = ZlibCompress(data, zlibOptions);
    Bytes badMethod = zlibStream;
    badMethod[0] = 0x77; // method 7
    // The two header bytes, read as a big-endian number, must be divisible by 31. 0x7700 % 31 is
    // 22, so the second byte becomes 9 and 0x7709 passes; only the method is then left to refuse.
    badMethod[1] = uint8_t(31 - (0x7700 % 31));
    Bytes bigWindow = zlibStream;
    bigWindow[0] = 0x88; // window exponent 8
    // 0x8800 % 31 is 3, which gives 28 here, so the check holds and only the window size is wrong.
    bigWindow[1] = uint8_t(31 - (0x8800 % 31));
    Bytes badCheck = zlibStream;
    badCheck[1] ^= 1;
    // 0x07 sets the final flag and both type bits. In the stored case the complement of 5 would be
    // FA FF, but FE is given. The gzip case has 8C where the second magic byte is 8B.
    const Case cases[] = {
        {"zlib method", Inflate::kFormatZlib, badMethod},
        {"zlib window", Inflate::kFormatZlib, bigWindow},
        {"zlib check", Inflate::kFormatZlib, badCheck},
        {"block type 3", Inflate::kFormatRaw, {0x07, 0x00}},
        {"stored length", Inflate::kFormatRaw, {0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5}},
        {"empty input", Inflate::kFormatRaw, {}},
        {"gzip magic", Inflate::kFormatGzip, {0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0}},
    };
    for (const Case& c : cases)
        for (Mode mode : {Mode::Process, Mode::Read64K, Mode::ReadByte})
            EXPECT_FALSE(Decode(c.stream, c.format, mode).ok) << c.name << " " << ModeName(mode);
    EXPECT_FALSE(Inflate().SetFormat(6));
}

TEST_F(InflateTest, GzipHeaderFields)
{
    const Bytes data = TextInput(3000, 18);
    char name[] = "data.txt";
    char comment[] = "a comment";
    // One subfield: two identifier bytes, the length 2 as a little-endian 16-bit number, and two
    // data bytes, six in all.
    Bytef extra[] = {'X', 'Y', 2, 0, 'a', 'b'};
    gz_header header = {};
    header.time = 0x12345678;
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.extra = extra;
    header.extra_len = sizeof extra;
    // Makes zlib write the optional header CRC that the damaged name below has to trip.
    header.hcrc = 1;
    ZlibOptions options;
    options.windowBits = 31;
    // zlib keeps only the pointer, so the header and the arrays it refers to must live until
    // compression ends.
    options.gzipHeader = &header;
    Bytes stream = ZlibCompress(data, options);

    RefPtr<MemoryStream> source = new MemoryStream(stream.data(), int32_t(stream.size()));
    Inflate inflate(source.Get(), nullptr);
    inflate.SetFormat(Inflate::kFormatGzip);
    Decoded decoded = DrainInflate(inflate, Mode::Read64K);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, data);
    EXPECT_STREQ(inflate.gzipName.CStr(), "data.txt");
    EXPECT_STREQ(inflate.gzipComment.CStr(), "a comment");
    EXPECT_EQ(inflate.gzipModificationTime, 0x12345678u);
    inflate.Detach();

    // The header CRC guards every header byte; reserved flag bits are refused.
    size_t nameOffset = 10 + 2 + sizeof extra;
    Bytes badName = stream;
    badName[nameOffset] = 'D';
    EXPECT_FALSE(Decode(badName, Inflate::kFormatGzip).ok);
    for (uint8_t flag : {0x20, 0x40, 0x80}) {
        Bytes reserved = stream;
        // Byte 3 holds the gzip flags.
        reserved[3] |= flag;
        EXPECT_FALSE(Decode(reserved, Inflate::kFormatGzip).ok) << int(flag);
    }
}

// ---------------------------------------------------------------------------
// Where this decoder is more lenient than zlib, on purpose

// A distance reaching before the start of the data copies zero bytes of the
// fresh window; zlib calls the same stream invalid.
TEST_F(InflateTest, DistanceBeforeStartGivesZeros)
{
    DeflateWriter writer;
    writer.Bits(1, 1);
    writer.Bits(1, 2); // fixed codes
    writer.FixedLiteral('a');
    writer.FixedLiteral(258); // length 4
    writer.Code(4, 5);        // distance 5-6, one extra bit
    // One byte is out when the match begins, so distance 6 starts five bytes before the data. The
    // four bytes copied come from positions -5 to -2 and never reach the 'a'.
    writer.Bits(1, 1);        // distance 6
    writer.FixedLiteral('b');
    writer.FixedLiteral(256);
    Bytes stream = writer.Finish();
    std::string message;
    EXPECT_FALSE(ZlibInflatesRaw(stream, nullptr, &message));
    EXPECT_EQ(message, "invalid distance too far back");
    for (Mode mode : {Mode::Process, Mode::Read1}) {
        Decoded decoded = Decode(stream, Inflate::kFormatRaw, mode);
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.bytes, (Bytes{'a', 0, 0, 0, 0, 'b'}));
    }
}

// A match as far back as the window reaches reads each byte from the ring
// slot it is about to write; it must repeat the window's first bytes, not
// stall. zlib, whose window is the same size, is the oracle.
TEST_F(InflateTest, MatchAtTheWholeWindowsDistanceRepeatsIt)
{
    DeflateWriter writer;
    // Fills a 32 KiB window exactly, so the first match starts at the wrapped position.
    Bytes window = RandomInput(32768, 7);
    writer.Stored(window, false);
    writer.Bits(1, 1);
    writer.Bits(1, 2); // fixed codes
    for (int match = 0; match < 3; match++) {
        writer.FixedLiteral(285); // length 258
        writer.Code(29, 5);       // distance 24577-32768, 13 extra bits
        // Base 24577 plus 8191 is 32768, the largest distance Deflate can express.
        writer.Bits(8191, 13);    // distance 32768
    }
    writer.FixedLiteral(256);
    Bytes stream = writer.Finish();
    Bytes expected;
    ASSERT_TRUE(ZlibInflatesRaw(stream, &expected));
    // The three matches add 774 bytes, which repeat the first 774 bytes of the window.
    ASSERT_EQ(expected.size(), window.size() + 3 * 258);
    for (Mode mode : {Mode::Process, Mode::Read1}) {
        Decoded decoded = Decode(stream, Inflate::kFormatRaw, mode);
        EXPECT_TRUE(decoded.ok) << ModeName(mode);
        EXPECT_TRUE(decoded.bytes == expected) << ModeName(mode);
    }
}

// A repeat code (16) before any length repeats zeros; zlib refuses it.
TEST_F(InflateTest, LeadingRepeatCodeRepeatsZeros)
{
    DeflateWriter writer;
    // 'A' and end of block both have one bit, and canonical order gives the lower symbol code 0,
    // hence the codes written below. The leading repeat stands for six lengths.
    writer.DynamicHeader(true, 257, 1, TwoSymbolLengths(1));
    writer.Code(0, 1); // 'A'
    writer.Code(0, 1); // 'A'
    writer.Code(1, 1); // end of block
    Bytes stream = writer.Finish();
    std::string message;
    EXPECT_FALSE(ZlibInflatesRaw(stream, nullptr, &message));
    EXPECT_EQ(message, "invalid bit length repeat");
    Decoded decoded = Decode(stream, Inflate::kFormatRaw);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, (Bytes{'A', 'A'}));
}

// A block whose distance code has no lengths at all is refused even when it
// holds no match; zlib accepts it. The repeat at the start is replaced by
// plain zeros so that only the distance code differs.
TEST_F(InflateTest, RejectsAllZeroDistanceLengths)
{
    DeflateWriter writer;
    std::vector<DeflateWriter::CodeLength> lengths = TwoSymbolLengths(0);
    // Symbol 17 with extra 3 also covers 3 + 3 = 6 lengths, so the lengths after it keep their
    // places.
    lengths[0] = {17, 3};
    writer.DynamicHeader(true, 257, 1, lengths);
    writer.Code(0, 1);
    writer.Code(1, 1);
    Bytes stream = writer.Finish();
    Bytes zlibOut;
    EXPECT_TRUE(ZlibInflatesRaw(stream, &zlibOut));
    EXPECT_EQ(zlibOut, (Bytes{'A'}));
    EXPECT_FALSE(Decode(stream, Inflate::kFormatRaw).ok);

    // The same block with one distance length decodes.
    DeflateWriter good;
    // The last entry is the single distance length.
    lengths.back() = {1, 0};
    good.DynamicHeader(true, 257, 1, lengths);
    good.Code(0, 1);
    good.Code(1, 1);
    Decoded decoded = Decode(good.Finish(), Inflate::kFormatRaw);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, (Bytes{'A'}));
}

// The preset dictionary is not known here: the identifier is skipped and
// decoding runs against the zeroed window. zlib asks for the dictionary.
TEST_F(InflateTest, PresetDictionaryDecodesAgainstZeros)
{
    // The dictionary is all zeros, so a match reaching into it copies the same bytes that a zeroed
    // window supplies. Any other content would make the decoded data differ.
    Bytes dictionary(4096, 0);
    Bytes data(3000, 0);
    Bytes text = TextInput(2000, 19);
    data.insert(data.end(), text.begin(), text.end());
    ZlibOptions options;
    options.dictionary = &dictionary;
    Bytes stream = ZlibCompress(data, options);
    // This bit of the second zlib header byte announces a preset dictionary. The check makes sure
    // the stream really carries the identifier to be skipped.
    ASSERT_TRUE(stream[1] & 0x20);

    z_stream z = {};
    inflateInit(&z);
    Bytes scratch(10000);
    z.next_in = stream.data();
    z.avail_in = uInt(stream.size());
    z.next_out = scratch.data();
    z.avail_out = uInt(scratch.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_NEED_DICT);
    inflateEnd(&z);

    Decoded decoded = Decode(stream, Inflate::kFormatZlib);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.bytes, data);
}

// Only the first gzip member is read; what follows stays in the source.
TEST_F(InflateTest, ReadsOnlyTheFirstGzipMember)
{
    Bytes first = TextInput(5000, 20);
    Bytes second = TextInput(7000, 21);
    ZlibOptions options;
    options.windowBits = 31;
    Bytes stream = ZlibCompress(first, options);
    Bytes more = ZlibCompress(second, options);
    // Members placed back to back form a valid gzip file, yet decoding must report success after
    // the first.
    stream.insert(stream.end(), more.begin(), more.end());
    for (Mode mode : {Mode::Process, Mode::Read64K}) {
        Decoded decoded = Decode(stream, Inflate::kFormatGzip, mode);
        EXPECT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.bytes, first);
    }
}

// ---------------------------------------------------------------------------
// Hostile data

// A literal/length code that is incomplete and longer than the lookup table:
// 'A' = 0, end of block = 10, 'B' = 110000000000. The pattern
// 110000000001 runs into a missing branch inside the tree walk.
TEST_F(InflateTest, MissingBranchOfIncompleteCodeFails)
{
    // Canonical codes for lengths 1, 2 and 12 are 0, then (0 + 1) * 2 = 2, then (2 + 1) << 10 =
    // 0xC00. They fill only 1/2 + 1/4 + 1/4096 of the code space, so most 12-bit patterns that
    // begin with 11 belong to no symbol.
    auto makeStream = [](bool hitMissing, int32_t padding) {
        DeflateWriter writer;
        // lengths: 0..64 zero, 'A' 1, 'B' 12, 67..255 zero, 256 2; distance 1.
        writer.DynamicHeader(true, 257, 1,
                             {{18, 54}, {1, 0}, {12, 0}, {18, 127}, {18, 40}, {2, 0}, {1, 0}});
        writer.Code(0, 1);           // 'A'
        writer.Code(0xC00, 12);      // 'B'
        if (hitMissing)
            writer.Code(0xC01, 12);  // no such code
        writer.Code(2, 2);           // end of block
        // The zero bytes lie behind the end of the block and must not change the outcome. They
        // make the bad code appear both near the end of the input and with more data still to
        // come.
        for (int32_t i = 0; i < padding; i++)
            writer.Bits(0, 8);
        return writer.Finish();
    };
    for (int32_t padding : {0, 32}) {
        Decoded good = Decode(makeStream(false, padding), Inflate::kFormatRaw);
        EXPECT_TRUE(good.ok) << padding;
        EXPECT_EQ(good.bytes, (Bytes{'A', 'B'})) << padding;
        // The flawless stream passes with the same padding, so the refusal is due to the missing
        // code alone.
        for (Mode mode : {Mode::Process, Mode::Read1})
            EXPECT_FALSE(Decode(makeStream(true, padding), Inflate::kFormatRaw, mode).ok) << padding;
    }
}

// Random corruptions and truncations of valid streams end in success or
// failure: never a write outside the window, a hang or a runaway allocation.
TEST_F(InflateTest, CorruptStreamsTerminate)
{
    std::mt19937 random(99);
    const Bytes text = TextInput(20000, 22);
    const Bytes binary = BinaryInput(20000, 23);
    ZlibOptions zlibOptions;
    ZlibOptions gzipOptions;
    gzipOptions.windowBits = 31;
    struct Case {
        int32_t format;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {Inflate::kFormatRaw, RawCompress(text, 9)},
        {Inflate::kFormatRaw, RawCompress(binary, 1)},
        {Inflate::kFormatRaw, RawCompress(text, 6, Z_FIXED)},
        {Inflate::kFormatRaw, RawCompress(binary, 6, Z_HUFFMAN_ONLY)},
        {Inflate::kFormatZlib, ZlibCompress(text, zlibOptions)},
        {Inflate::kFormatGzip, ZlibCompress(binary, gzipOptions)},
    };
    int32_t failures = 0;
    for (int iteration = 0; iteration < 1500; iteration++) {
        // With six cases the even-numbered ones go through Process and the odd-numbered ones
        // through Read64K, 250 corruptions each. Changing the number of cases changes that
        // pairing.
        const Case& c = cases[size_t(iteration) % cases.size()];
        Bytes stream = c.stream;
        int32_t changes = 1 + int32_t(random() % 4);
        for (int32_t i = 0; i < changes; i++) {
            // Truncation keeps at least one byte, so the modulo never divides by zero and a later
            // change in the same round still has a byte to hit.
            size_t at = random() % stream.size();
            switch (random() % 3) {
            case 0: stream[at] ^= uint8_t(1u << (random() % 8)); break;
            case 1: stream[at] = uint8_t(random()); break;
            default: stream.resize(at + 1); break;
            }
        }
        DecodeOptions options;
        options.format = c.format;
        options.mode = iteration % 2 ? Mode::Read64K : Mode::Process;
        options.limit = 1 << 20;
        Decoded decoded = DecodeWith(stream, options);
        if (!decoded.ok)
            failures++;
        EXPECT_LE(decoded.bytes.size(), size_t(1) << 20);
    }
    // Guards the test itself: if no corruption ever failed, the changes would not be reaching the
    // decoder. Single streams may still decode, since not every change is detectable in raw data.
    EXPECT_GT(failures, 0);
}

// Random bytes as a raw stream: mostly invalid, never unsafe.
TEST_F(InflateTest, RandomBytesTerminate)
{
    std::mt19937 random(5);
    for (int iteration = 0; iteration < 2000; iteration++) {
        // At least one byte long, so the first byte can be patched. Bits 1 and 2 hold the block
        // type: clearing them and setting 4 gives type 2 (dynamic), setting 2 gives type 1
        // (fixed). Every third stream keeps its random type.
        Bytes stream = RandomInput(size_t(1 + random() % 2000), uint32_t(random()));
        // Steer some streams into dynamic and fixed blocks.
        if (iteration % 3 == 1)
            stream[0] = uint8_t((stream[0] & ~6) | 4);
        else if (iteration % 3 == 2)
            stream[0] = uint8_t((stream[0] & ~6) | 2);
        DecodeOptions options;
        options.mode = iteration % 2 ? Mode::Read64K : Mode::Process;
        options.limit = 1 << 20;
        // The result is ignored because random bytes can happen to be valid; the test passes by
        // returning.
        DecodeWith(stream, options);
    }
}

// Stored entries of 4 GiB and more need a 64-bit size.
#if !CORE_SANITIZE
TEST_F(InflateTest, StoredFormatBeyondFourGibibytes)
{
    // Zeros without end; the decoder counts and checksums what it copies.
    class ZeroStream : public Stream {
    public:
        // Always fills the whole request, so the known size is the only thing that can stop the
        // copy.
        bool Read(void* buffer, int32_t size, int32_t& got) override
        {
            std::memset(buffer, 0, size_t(size));
            got = size;
            return true;
        }
        int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }
    };
    class CountingStream : public Stream {
    public:
        // Accepts and counts everything without storing it, which keeps a 4 GiB output out of
        // memory.
        bool Write(const void*, int32_t size, int32_t& written) override
        {
            total += size;
            written = size;
            return true;
        }
        int32_t GetFlags() override { return kStreamOpen | kStreamWritable; }
        int64_t total = 0;
    };
    // Cut to 32 bits this size would be 1000, so a narrowed counter anywhere would stop far too
    // early.
    const int64_t size = (int64_t(1) << 32) + 1000;
    Bytes zeros(1 << 20, 0);
    // With a null buffer zlib returns the initial CRC value.
    uLong crc = crc32(0, nullptr, 0);
    // Covers 4096 full blocks of 1 MiB and one of 1000 bytes. The last step takes the signed
    // counter below zero, which ends the loop.
    for (int64_t left = size; left > 0; left -= int64_t(zeros.size()))
        crc = crc32(crc, zeros.data(), uInt(std::min<int64_t>(left, int64_t(zeros.size()))));
    RefPtr<ZeroStream> source = new ZeroStream();
    RefPtr<CountingStream> destination = new CountingStream();
    Inflate inflate(source.Get(), destination.Get());
    inflate.SetFormat(Inflate::kFormatStored);
    inflate.knownSize = size;
    inflate.expectedCrc = uint32_t(crc);
    EXPECT_TRUE(inflate.Process(INT64_MAX));
    EXPECT_EQ(destination->total, size);
    inflate.Detach();
}
#endif

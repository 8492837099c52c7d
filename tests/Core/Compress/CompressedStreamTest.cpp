/*
 * Tests the streams that inflate, deflate, filter and checksum data, with zlib as the independent
 * other side. For reading, sample text is packed by zlib, placed in a MemoryStream and pulled back
 * through an InflateStream, with ReadAll collecting the bytes; for writing, a DeflateStream fills
 * a MemoryStream that zlib then decodes. A second implementation of ZIP encryption supplies the
 * encrypted input. The fixture fills the checksum tables before each test, and the inflate tests
 * read again after Rewind to show that decoding restarts from the place of attachment.
 */
#include "Core/Compress/Checksum.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Crc32Stream.h"
#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The seed is fixed and the vocabulary has seven entries, so the text is the same on each call and
// compresses well. The loop overshoots by part of a word, which the return cuts off.
Bytes SampleText(size_t size)
{
    std::mt19937 random(5);
    static const char* const kWords[] = {"stream", "inflate", "deflate", "entry", "archive", "key", "\n"};
    std::string text;
    while (text.size() < size) {
        text += kWords[random() % 7];
        text += ' ';
    }
    return Bytes(text.begin(), text.begin() + ptrdiff_t(size));
}

// zlib as the peer encoder: windowBits -15 raw, 15 zlib, 31 gzip.
Bytes ZlibCompress(const Bytes& data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound with room to spare, so that the single Z_FINISH call below can write
    // the whole stream.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes ZlibInflate(const Bytes& data, int windowBits, bool* ok)
{
    z_stream z{};
    inflateInit2(&z, windowBits);
    Bytes out;
    uint8_t buffer[65536];
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    int status;
    // Runs until zlib reports something other than Z_OK. Truncated input ends the loop too, as
    // zlib returns Z_BUF_ERROR when it can make no progress, and then ok is false. Output made
    // before an error is still returned.
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (status == Z_OK);
    *ok = status == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

// The traditional ZIP encryption as APPNOTE describes it, written here
// against zlib's CRC table: keys from a password, then encryption.
struct PeerZipCipher {
    uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
    // Member initializers run before the constructor's body, so the keys and the table are both
    // ready when the password is mixed in.
    const z_crc_t* table = get_crc_table();

    // The order matters: k[1] takes the low byte of the new k[0], and k[2] takes the high byte of
    // the new k[1].
    void Update(uint8_t c)
    {
        k[0] = uint32_t(table[(k[0] ^ c) & 0xFF] ^ (k[0] >> 8));
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = uint32_t(table[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8));
    }
    uint8_t Stream() const
    {
        // t has 16 bits, so the product fits in 32. With k[2] = 0x34567890, t is 0x7892, and
        // 0x7892 * 0x7893 shifted right by 8 leaves the byte 0xAB.
        uint32_t t = (k[2] | 2) & 0xFFFF;
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    explicit PeerZipCipher(const char* password)
    {
        for (const char* p = password; *p; p++)
            Update(uint8_t(*p));
    }
    Bytes Encrypt(const Bytes& plain)
    {
        Bytes out(plain.size());
        for (size_t i = 0; i < plain.size(); i++) {
            // The key byte is drawn before Update, and Update takes the plain byte, not the
            // encrypted one. A decryptor must therefore decrypt a byte before it can advance its
            // keys.
            out[i] = plain[i] ^ Stream();
            Update(plain[i]);
        }
        return out;
    }
};

// Stops at the first failed read or at a read of zero bytes. Both return what was collected so
// far, so callers need ok to tell a failure from the end.
Bytes ReadAll(Stream* stream, bool* ok)
{
    Bytes out;
    uint8_t buffer[3000];
    for (;;) {
        int32_t got = 0;
        *ok = stream->Read(buffer, sizeof buffer, got);
        if (!*ok || got == 0)
            return out;
        out.insert(out.end(), buffer, buffer + got);
    }
}

class CompressedStreamTest : public ::testing::Test {
protected:
    void SetUp() override { InitChecksumTables(); }
};

} // namespace

TEST_F(CompressedStreamTest, InflateStreamReadsZlibPeersFormatsAndRewinds)
{
    Bytes text = SampleText(100000);
    struct Case {
        int32_t format;
        int windowBits;
    };
    // Format 0 is paired with zlib's raw window bits, 3 with the zlib wrapper and 4 with gzip.
    for (Case c : {Case{0, -15}, Case{3, 15}, Case{4, 31}}) {
        Bytes packed = ZlibCompress(text, c.windowBits);
        RefPtr<MemoryStream> source = new MemoryStream(packed.data(), int32_t(packed.size()));
        RefPtr<InflateStream> stream = new InflateStream(source.Get(), c.format, false);
        EXPECT_EQ(stream->GetFlags(), 35);
        // No knownSize was set, so the size is reported as -1; the encrypted test sets one and
        // gets it back.
        EXPECT_EQ(stream->GetSize(), -1);
        bool ok = false;
        EXPECT_TRUE(ReadAll(stream.Get(), &ok) == text) << c.format;
        EXPECT_TRUE(ok);
        EXPECT_TRUE(stream->AtEnd());
        ASSERT_TRUE(stream->Rewind());
        EXPECT_FALSE(stream->AtEnd());
        EXPECT_TRUE(ReadAll(stream.Get(), &ok) == text) << "after rewind, format " << c.format;
    }
}

// A source that starts inside a larger stream: the stream remembers where it
// was attached, and bytes come one at a time with push-back.
TEST_F(CompressedStreamTest, ByteReadsFromAnOwnedSourceAtAnOffset)
{
    Bytes text = SampleText(5000);
    Bytes packed = ZlibCompress(text, -15);
    packed.insert(packed.begin(), 7, 0xEE);
    MemoryStream* source = new MemoryStream(packed.data(), int32_t(packed.size()));
    // Rewind below must return here and not to 0, since the seven 0xEE bytes are not Deflate data.
    source->Seek(7, kSeekSet);
    RefPtr<InflateStream> stream = new InflateStream(Inflate::kFormatRaw);
    // The last argument hands the source over, which is why the test holds it as a bare pointer
    // and doesn't release it.
    ASSERT_TRUE(stream->SetSource(source, nullptr, true));
    Bytes got;
    for (int32_t b; (b = stream->GetByte()) >= 0;) {
        got.push_back(uint8_t(b));
        // The tenth byte is pushed back, dropped from got and read again. Size is 10 again
        // afterwards, and 11 on the next pass, so this happens once.
        if (got.size() == 10) {
            stream->UngetByte(b);
            got.pop_back();
            EXPECT_EQ(stream->GetByte(), b);
            got.push_back(uint8_t(b));
        }
    }
    EXPECT_TRUE(got == text);
    // 5001 reads succeeded, but the byte that was pushed back counts only once.
    EXPECT_EQ(stream->byteCount, int32_t(text.size()));
    ASSERT_TRUE(stream->Rewind());
    EXPECT_EQ(stream->GetByte(), text[0]);
}

// Encrypted ZIP data, deflated or stored: the keys given to the stream have
// passed over the password and the 12-byte header; Rewind restarts both the
// decryption and the decoding.
TEST_F(CompressedStreamTest, DecryptsTraditionalZipEncryption)
{
    Bytes text = SampleText(40000);
    uint32_t crc = uint32_t(crc32(0, text.data(), uInt(text.size())));
    for (int32_t format : {Inflate::kFormatRawCrc32, Inflate::kFormatStored}) {
        Bytes body = format == Inflate::kFormatStored ? text : ZlibCompress(text, -15);
        Bytes plain(12 + body.size(), 0x5A);
        // The last header byte repeats the top byte of the CRC, which lets a reader check a
        // password before decoding.
        plain[11] = uint8_t(crc >> 24);
        std::copy(body.begin(), body.end(), plain.begin() + 12);
        // Encrypting advances the cipher's keys, so each format needs a new cipher.
        PeerZipCipher cipher("secret");
        Bytes encrypted = cipher.Encrypt(plain);

        ZipKeys keys;
        for (const char* p = "secret"; *p; p++)
            keys.Update(uint8_t(*p));
        Bytes check(encrypted.begin(), encrypted.begin() + 12);
        // Decrypts a copy of the header, leaving encrypted intact. The call matters beyond the
        // check: it moves the keys past the 12 bytes, to match the source position 12 set below.
        ZipDecrypt(&keys, check.data(), 12);
        EXPECT_EQ(check[11], uint8_t(crc >> 24));

        RefPtr<MemoryStream> source = new MemoryStream(encrypted.data(), int32_t(encrypted.size()));
        source->Seek(12, kSeekSet);
        RefPtr<InflateStream> stream = new InflateStream(format);
        // The stored body carries no length or checksum of its own, so the expected values have to
        // be given to the decoder here.
        stream->GetInflate().expectedCrc = crc;
        stream->GetInflate().knownSize = int64_t(text.size());
        ASSERT_TRUE(stream->SetSource(source.Get(), keys.keys, false));
        EXPECT_EQ(stream->GetSize(), int64_t(text.size()));
        bool ok = false;
        EXPECT_TRUE(ReadAll(stream.Get(), &ok) == text) << format;
        EXPECT_TRUE(ok);
        ASSERT_TRUE(stream->Rewind());
        EXPECT_TRUE(ReadAll(stream.Get(), &ok) == text) << "after rewind, format " << format;
        EXPECT_TRUE(ok);

        // Keys of another password decrypt to garbage that fails the read.
        ZipKeys wrong;
        for (const char* p = "Secret"; *p; p++)
            wrong.Update(uint8_t(*p));
        Bytes junk(encrypted.begin(), encrypted.begin() + 12);
        ZipDecrypt(&wrong, junk.data(), 12);
        // The first stream has read the shared source to its end, so it must go back to the start
        // of the body before being attached again.
        source->Seek(12, kSeekSet);
        RefPtr<InflateStream> bad = new InflateStream(format);
        bad->GetInflate().expectedCrc = crc;
        bad->GetInflate().knownSize = int64_t(text.size());
        bad->SetSource(source.Get(), wrong.keys, false);
        ReadAll(bad.Get(), &ok);
        EXPECT_FALSE(ok) << format;
        // A failed stream must not look like one that was read to its end.
        EXPECT_FALSE(bad->AtEnd());
    }
}

TEST_F(CompressedStreamTest, CorruptOrMisdeclaredDataFailsTheRead)
{
    Bytes text = SampleText(20000);
    Bytes packed = ZlibCompress(text, -15);
    uint32_t crc = uint32_t(crc32(0, text.data(), uInt(text.size())));
    struct Case {
        const char* name;
        uint32_t crc;
        int64_t size;
        size_t flip; // byte to damage, or 0
    };
    // Each case breaks one thing and leaves the rest correct. The wrong size declares 20001 bytes
    // for 20000, and the damage hits the middle of the packed data.
    for (const Case& c : {Case{"wrong crc", crc ^ 1, int64_t(text.size()), 0},
                          Case{"wrong size", crc, int64_t(text.size()) + 1, 0},
                          Case{"damaged data", crc, int64_t(text.size()), packed.size() / 2}}) {
        Bytes data = packed;
        if (c.flip)
            data[c.flip] ^= 0x55;
        RefPtr<MemoryStream> source = new MemoryStream(data.data(), int32_t(data.size()));
        RefPtr<InflateStream> stream = new InflateStream(Inflate::kFormatRawCrc32);
        stream->GetInflate().expectedCrc = c.crc;
        stream->GetInflate().knownSize = c.size;
        stream->SetSource(source.Get(), nullptr, false);
        // Starts as true, so that the false expected below must come from the read.
        bool ok = true;
        ReadAll(stream.Get(), &ok);
        EXPECT_FALSE(ok) << c.name;
        int32_t last = 0;
        // Goes over the same bad data again byte by byte: GetByte must end with -1 on a failure
        // and not loop or return another negative value.
        stream->Rewind();
        while ((last = stream->GetByte()) >= 0) {
        }
        EXPECT_EQ(last, -1) << c.name;
    }
}

TEST_F(CompressedStreamTest, DeflateStreamOutputInflatesWithZlib)
{
    Bytes text = SampleText(150000);
    struct Case {
        int32_t format;
        int windowBits;
        int32_t level;
    };
    for (Case c : {Case{0, -15, 0}, Case{3, 15, 9}, Case{4, 31, 6}, Case{3, 15, 11}}) {
        RefPtr<MemoryStream> output = new MemoryStream();
        {
            RefPtr<DeflateStream> stream = new DeflateStream(output.Get(), c.format, c.level);
            EXPECT_EQ(stream->GetFlags(), 5);
            // Takes 22 writes: 21 of 7000 bytes and a last one of 3000.
            for (size_t at = 0; at < text.size(); at += 7000) {
                int32_t n = int32_t(std::min<size_t>(7000, text.size() - at));
                int32_t written = 0;
                ASSERT_TRUE(stream->Write(text.data() + at, n, written));
                ASSERT_EQ(written, n);
            }
            // Close writes the end of the compressed data, so its result has to be checked as well
            // as that of each Write.
            EXPECT_TRUE(stream->Close());
            int32_t written = 0;
            EXPECT_FALSE(stream->Write("x", 1, written)) << "nothing is written after the finish";
        }
        Bytes packed(output->GetData(), output->GetData() + output->DataSize());
        bool ok = false;
        EXPECT_TRUE(ZlibInflate(packed, c.windowBits, &ok) == text) << c.format << " " << c.level;
        EXPECT_TRUE(ok);
    }
}

// Destroying a deflate stream that was never written still leaves a whole
// zlib stream: header, empty final block, the Adler-32 of nothing.
TEST_F(CompressedStreamTest, UnwrittenDeflateStreamFinishesOnDestruction)
{
    RefPtr<MemoryStream> output = new MemoryStream();
    {
        RefPtr<DeflateStream> stream = new DeflateStream(output.Get(), 3, 9);
    }
    Bytes packed(output->GetData(), output->GetData() + output->DataSize());
    // Two header bytes and the four-byte Adler-32 are the least a zlib stream has besides its
    // block.
    ASSERT_GE(packed.size(), 6u);
    // The low digit 8 is the Deflate method and the high digit 7 a window of 32 KB.
    EXPECT_EQ(packed[0], 0x78);
    // The checksum of no data is 1, stored high byte first.
    EXPECT_EQ(Bytes(packed.end() - 4, packed.end()), (Bytes{0, 0, 0, 1}));
    bool ok = false;
    EXPECT_TRUE(ZlibInflate(packed, 15, &ok).empty());
    EXPECT_TRUE(ok);
}

TEST_F(CompressedStreamTest, FilterStreamFiltersReadsOnly)
{
    RefPtr<MemoryStream> inner = new MemoryStream();
    RefPtr<FilterStream> filter = new FilterStream();
    filter->inner = inner.Get();
    int32_t calls = 0;
    // Adds one to each byte, so filtered data is easy to tell from unfiltered: "abc" becomes
    // "bcd". The counter shows when the filter ran.
    filter->filter = FilterStream::Filter::FromLambda([&calls](uint8_t* bytes, int32_t count) {
        calls++;
        for (int32_t i = 0; i < count; i++)
            bytes[i] = uint8_t(bytes[i] + 1);
    });
    int32_t written = 0;
    ASSERT_TRUE(filter->Write("abc", 3, written));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner->GetData()), 3), "abc");
    EXPECT_EQ(filter->Tell(), 3);
    // The write left the inner stream at 3, so the read needs this to see the data.
    ASSERT_TRUE(filter->Rewind());
    char buffer[3];
    int32_t got = 0;
    ASSERT_TRUE(filter->Read(buffer, 3, got));
    EXPECT_EQ(std::string(buffer, size_t(got)), "bcd");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(filter->GetFlags(), inner->GetFlags());
    EXPECT_TRUE(filter->Close());
    // Closing the filter leaves the inner stream open.
    EXPECT_EQ(inner->GetFlags() & kStreamOpen, kStreamOpen);
}

// The CRC of what passes through, in one write or many, equals zlib's; a
// seek moves the inner stream and leaves the CRC alone; reads count too.
TEST_F(CompressedStreamTest, Crc32StreamKeepsTheRunningCrc)
{
    const uint32_t expected = uint32_t(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3));
    RefPtr<MemoryStream> whole = new MemoryStream();
    RefPtr<MemoryStream> pieces = new MemoryStream();
    RefPtr<Crc32Stream> one = new Crc32Stream(whole.Get());
    RefPtr<Crc32Stream> three = new Crc32Stream();
    // Attaches after construction, while the stream above gets its inner stream in the
    // constructor; both ways must give the same CRC.
    ASSERT_TRUE(three->Attach(pieces.Get()));
    EXPECT_EQ(one->GetFlags(), whole->GetFlags());
    int32_t written = 0;
    ASSERT_TRUE(one->Write("abc", 3, written));
    for (const char* p = "abc"; *p; p++)
        ASSERT_TRUE(three->Write(p, 1, written));
    EXPECT_EQ(one->GetCrc(), expected);
    EXPECT_EQ(three->GetCrc(), expected);

    ASSERT_TRUE(one->Seek(1, kSeekSet));
    EXPECT_EQ(whole->Tell(), 1);
    EXPECT_EQ(one->Tell(), 1);
    EXPECT_EQ(one->GetCrc(), expected);

    RefPtr<Crc32Stream> reader = new Crc32Stream(whole.Get());
    // The seek above left the shared inner stream at 1; without this the reader would miss the
    // first byte and get another CRC.
    ASSERT_TRUE(reader->Rewind());
    char buffer[8];
    int32_t got = 0;
    // Asking for 8 bytes when 3 remain is a success with a short count.
    ASSERT_TRUE(reader->Read(buffer, 8, got));
    EXPECT_EQ(got, 3);
    EXPECT_EQ(reader->GetCrc(), expected);
    reader->SetCrc(0);
    EXPECT_EQ(reader->GetCrc(), 0u);
    EXPECT_TRUE(reader->Close());
    EXPECT_FALSE(reader->Read(buffer, 1, got));
}

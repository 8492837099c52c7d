/*
 * Tests streams that hash the bytes passing through them, by comparing their digests with those of
 * the plain digest classes and with published values. The helpers cut a message into pieces, write
 * these to a stream without an inner stream and take the digest at the end; other tests take it
 * between writes or put the stream in front of a memory stream. A stream write reports both
 * success and a byte count, and the last test uses that difference to check that entropy gathering
 * notices a short write.
 */
#include "Core/Crypto/Entropy.h"
#include "Core/Crypto/HashStream.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reference digest from one Update. Finish is needed only when that call left the hash open, as it
// does for a non-empty message of whole blocks.
template <class Digest>
std::string DirectHex(const std::vector<uint8_t>& bytes)
{
    Digest digest;
    digest.Init();
    digest.Update(bytes.data(), int32_t(bytes.size()));
    if (!digest.IsFinished())
        digest.Finish();
    return digest.ToHex().CStr();
}

// MD5 closes through Finalize, which may be called without asking IsFinished because it changes
// nothing on a finished hash.
template <>
std::string DirectHex<MD5>(const std::vector<uint8_t>& bytes)
{
    MD5 digest;
    digest.Init();
    digest.Update(bytes.data(), int32_t(bytes.size()));
    digest.Finalize();
    return digest.ToHex().CStr();
}

// Writes the bytes in random pieces (including empty ones) and compares the
// stream's digest with the digest of the whole message in one call.
template <class Digest>
void CheckRandomPieces(std::mt19937& random, int32_t maxLength)
{
    for (int round = 0; round < 200; round++) {
        // Lengths run from 0 to maxLength - 1, so maxLength must not be 0. An empty message skips
        // the write loop and checks the digest of a stream that was never written.
        std::vector<uint8_t> bytes(random() % uint32_t(maxLength));
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        RefPtr<DigestStream<Digest>> stream = new DigestStream<Digest>();
        size_t at = 0;
        while (at < bytes.size()) {
            // Pieces of 0 to 299 bytes fall on both sides of block borders. An empty piece makes
            // no progress and the loop draws again; unlike an empty Update on a digest, it must
            // not end the hash.
            int32_t piece = int32_t(random() % 300);
            if (piece > int32_t(bytes.size() - at))
                piece = int32_t(bytes.size() - at);
            // An impossible count, so a Write that leaves it unset fails the check below.
            int32_t written = -1;
            ASSERT_TRUE(stream->Write(bytes.data() + at, piece, written));
            ASSERT_EQ(written, piece);
            at += size_t(piece);
        }
        EXPECT_EQ(std::string(stream->GetDigestHex().CStr()), DirectHex<Digest>(bytes)) << bytes.size();
    }
}

// The piece sizes repeat in a cycle and the last piece is cut to what is left: 26 characters with
// {1, 7, 56} are written as 1, 7 and 18. An empty list means one write of the whole text. At least
// one size must be positive or the loop would not end.
std::string StreamHex(const char* text, const std::vector<int32_t>& pieces)
{
    RefPtr<MD5Stream> stream = new MD5Stream();
    size_t length = std::strlen(text), at = 0;
    for (size_t i = 0; at < length; i++) {
        int32_t piece = pieces.empty() ? int32_t(length) : pieces[i % pieces.size()];
        if (size_t(piece) > length - at)
            piece = int32_t(length - at);
        int32_t written;
        stream->Write(text + at, piece, written);
        at += size_t(piece);
    }
    return stream->GetDigestHex().CStr();
}

} // namespace

TEST(HashStream, MD5StreamGivesTheRfc1321Digests)
{
    struct Case {
        const char* in;
        const char* hex;
    };
    // The first element names Case so that the element type of the list can be deduced; the bare
    // braces after it give no type of their own.
    for (const Case& c :
         {Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, {"a", "0cc175b9c0f1b6a831c399e269772661"},
          {"abc", "900150983cd24fb0d6963f7d28e17f72"}, {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
          {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
          {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
          {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
           "57edf4a22be3c955ac49da2e2107b67a"}}) {
        EXPECT_EQ(StreamHex(c.in, {}), c.hex) << c.in;
        // 1 + 7 + 56 is 64, so the 80-character text fills its first block exactly at the end of a
        // piece and goes on with 1, 7 and 8.
        EXPECT_EQ(StreamHex(c.in, {1, 7, 56}), c.hex) << c.in;
    }
}

TEST(HashStream, StreamsEqualTheDigestOfTheSameBytes)
{
    // One generator serves the four calls in turn, so changing the draws of one call changes the
    // data of those after it.
    std::mt19937 random(9);
    CheckRandomPieces<MD5>(random, 1000);
    CheckRandomPieces<Sha1>(random, 1000);
    CheckRandomPieces<Sha256>(random, 1000);
    CheckRandomPieces<Sha512>(random, 2000);
}

TEST(HashStream, BlockBoundaries)
{
    // Lengths around the padding limits and block sizes of 64 and 128 bytes; 128 and 256 are whole
    // blocks for all three digests.
    for (size_t length : {55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 256}) {
        std::vector<uint8_t> bytes(length, 'x');
        RefPtr<Sha256Stream> sha256 = new Sha256Stream();
        RefPtr<Sha512Stream> sha512 = new Sha512Stream();
        RefPtr<MD5Stream> md5 = new MD5Stream();
        int32_t written;
        sha256->Write(bytes.data(), int32_t(length), written);
        sha512->Write(bytes.data(), int32_t(length), written);
        md5->Write(bytes.data(), int32_t(length), written);
        EXPECT_EQ(std::string(sha256->GetDigestHex().CStr()), DirectHex<Sha256>(bytes)) << length;
        EXPECT_EQ(std::string(sha512->GetDigestHex().CStr()), DirectHex<Sha512>(bytes)) << length;
        EXPECT_EQ(std::string(md5->GetDigestHex().CStr()), DirectHex<MD5>(bytes)) << length;
    }
    // The loop compares streams with the digest classes they are built on, so an error common to
    // both would go unseen. A published value ties the result to the standard.
    RefPtr<Sha256Stream> abc = new Sha256Stream();
    int32_t written;
    abc->Write("abc", 3, written);
    EXPECT_STREQ(abc->GetDigestHex().CStr(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashStream, DigestMayBeTakenBetweenWrites)
{
    RefPtr<MD5Stream> stream = new MD5Stream();
    int32_t written;
    stream->Write("abc", 3, written);
    EXPECT_STREQ(stream->GetDigestHex().CStr(), "900150983cd24fb0d6963f7d28e17f72");
    // Taking the digest must not disturb the running hash: the next one covers all 3 + 23 = 26
    // letters, not just the new ones.
    stream->Write("defghijklmnopqrstuvwxyz", 23, written);
    EXPECT_STREQ(stream->GetDigestHex().CStr(), "c3fcd3d76192e4007dfb496cca67e13b");
}

TEST(HashStream, PassesBytesToAndFromTheInnerStream)
{
    std::string text(1000, 'q');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char('a' + i % 26);
    std::vector<uint8_t> bytes(text.begin(), text.end());

    RefPtr<MemoryStream> sink = new MemoryStream();
    RefPtr<Sha256Stream> writer = new Sha256Stream(sink.Get(), kStreamOpen | kStreamWritable);
    EXPECT_EQ(writer->GetFlags(), kStreamOpen | kStreamWritable);
    int32_t written;
    ASSERT_TRUE(writer->Write(text.data(), int32_t(text.size()), written));
    EXPECT_EQ(written, 1000);
    EXPECT_EQ(writer->Tell(), 1000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink->GetData()), size_t(sink->DataSize())), text);
    // The digest is taken while the stream is open; after Close, Tell reports -1 instead of the
    // position.
    EXPECT_EQ(std::string(writer->GetDigestHex().CStr()), DirectHex<Sha256>(bytes));
    EXPECT_TRUE(writer->Close());
    EXPECT_EQ(writer->Tell(), -1);

    RefPtr<MemoryStream> source = new MemoryStream(text.data(), int32_t(text.size()));
    RefPtr<MD5Stream> reader = new MD5Stream(source.Get());
    Array<uint8_t> all;
    // Here the bytes come from the inner stream, and the digest covers what was read through the
    // reader.
    ASSERT_TRUE(reader->ReadAll(all, 0, INT32_MAX));
    EXPECT_EQ(all.Count(), 1000);
    EXPECT_EQ(std::string(reader->GetDigestHex().CStr()), DirectHex<MD5>(bytes));

    RefPtr<Sha512Stream> alone = new Sha512Stream();
    uint8_t buffer[4];
    // Starts non-zero to show that the failed Read resets it. Without an inner stream there is
    // nothing to read, yet writes are still accepted, with a null pointer only for zero bytes.
    int32_t got = 5;
    EXPECT_FALSE(alone->Read(buffer, 4, got));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(alone->Write(nullptr, 4, written));
    EXPECT_TRUE(alone->Write(nullptr, 0, written));
}

namespace {

// Accepts at most `limit` bytes per write.
class ShortWriter : public Stream {
public:
    explicit ShortWriter(int32_t writeLimit) : limit(writeLimit) {}
    bool Write(const void*, int32_t size, int32_t& written) override
    {
        // A short write still returns true, so only a caller that compares written with size can
        // notice it.
        written = size < limit ? size : limit;
        total += written;
        return true;
    }
    int32_t limit;
    int32_t total = 0;
};

} // namespace

TEST(HashStream, GatherEntropyWritesTheRecordOrFails)
{
    RefPtr<MemoryStream> record = new MemoryStream();
    EXPECT_TRUE(GatherEntropy(record.Get()));
    EXPECT_EQ(record->DataSize(), kEntropyRecordSize);
    RefPtr<ShortWriter> shortWriter = new ShortWriter(7);
    EXPECT_FALSE(GatherEntropy(shortWriter.Get()));
    // The first two pieces of 4 bytes pass under the limit of 7 and the third is cut to 7, giving
    // 15. A further write after the short one would raise the total.
    EXPECT_EQ(shortWriter->total, 4 + 4 + 7);

    uint8_t first[kEntropyDigestSize], second[kEntropyDigestSize];
    ComputeEntropyDigest(first);
    ComputeEntropyDigest(second);
    // Entropy has no expected value, so the check is only that two digests in a row differ.
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

/*
 * Compares MD5 and three SHA digests with Python's hashlib, with published values and with each
 * other. Two helpers feed the same message, one in a single call and one block by block, and a
 * table of function pointers lets the tests run both for each algorithm. The tests rely on one
 * rule: an Update of one or more whole blocks leaves the hash open, while a shorter tail or an
 * empty input ends it, so a message of whole blocks needs a separate closing call. The hashlib
 * answers are computed once for the suite and shared through a static map.
 */
#include "Core/Crypto/Md5.h"
#include "Core/Crypto/Sha.h"
#include "Core/Text/String.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Equals 15625 blocks of 64 bytes exactly, so the digests with that block size need the closing
// call here. With 128-byte blocks 64 bytes are left over and the last Update ends the hash.
constexpr int32_t kMillion = 1000000;
// Must agree with range(301) in the Python script, which supplies the expected digests for these
// lengths.
constexpr int32_t kLongestShort = 300;

template <typename D>
std::string Hex(const D& digest)
{
    // kHexSize has to include the terminating zero, since the buffer is turned into a std::string
    // as C text.
    char text[D::kHexSize];
    digest.ToHex(text);
    return text;
}

template <typename D>
void Close(D& digest)
{
    EXPECT_TRUE(digest.Finish());
}

// MD5 is closed through Finalize here, with no result to check. The specialization has to stand
// before HashWhole<MD5> and HashInBlocks<MD5> are instantiated, because a template may not be
// specialized after its implicit use.
template <>
void Close(MD5& digest)
{
    digest.Finalize();
}

// The whole message in one call; a multiple of the block size still needs the
// closing call.
template <typename D>
std::string HashWhole(const uint8_t* data, int32_t length)
{
    D digest;
    digest.Init();
    EXPECT_TRUE(digest.Update(data, length));
    if (!digest.IsFinished())
        Close(digest);
    return Hex(digest);
}

// One call per whole block, then the rest, or the closing call when there is
// no rest.
template <typename D>
std::string HashInBlocks(const uint8_t* data, int32_t length)
{
    D digest;
    digest.Init();
    // Integer division rounds down to whole blocks: 300 / 64 * 64 is 256, which leaves a tail of
    // 44 bytes. A length below one block gives 0 and skips the loop.
    const int32_t whole = length / D::kBlockSize * D::kBlockSize;
    for (int32_t offset = 0; offset < whole; offset += D::kBlockSize) {
        EXPECT_TRUE(digest.Update(data + offset, D::kBlockSize));
        // A full block must not end the message, because more input may follow.
        EXPECT_FALSE(digest.IsFinished()) << length;
    }
    // A tail shorter than a block ends the hash by itself; with no tail, including the empty
    // message, the hash is still open and must be closed.
    if (length > whole)
        EXPECT_TRUE(digest.Update(data + whole, length - whole));
    else
        Close(digest);
    EXPECT_TRUE(digest.IsFinished());
    return Hex(digest);
}

// Plain function pointers hide the digest type, so one loop can cover all the algorithms. The name
// is also part of the lookup key and must match the one the script prints.
struct Algorithm {
    const char* name; // hashlib's
    std::string (*hashWhole)(const uint8_t*, int32_t);
    std::string (*hashInBlocks)(const uint8_t*, int32_t);
};

const Algorithm kAlgorithms[] = {
    {"md5", HashWhole<MD5>, HashInBlocks<MD5>},
    {"sha1", HashWhole<Sha1>, HashInBlocks<Sha1>},
    {"sha256", HashWhole<Sha256>, HashInBlocks<Sha256>},
    {"sha512", HashWhole<Sha512>, HashInBlocks<Sha512>},
};

const char kHashlibScript[] = R"(
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
for name in ('md5', 'sha1', 'sha256', 'sha512'):
    for n in list(range(301)) + [len(data)]:
        print(name, n, hashlib.new(name, data[:n]).hexdigest())
)";

// A million random bytes, one byte off alignment, and hashlib's digests of
// every prefix of 0 to 300 bytes and of the whole, keyed "name length".
class Digest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The extra byte makes up for the offset, so a full million bytes remain after it.
        s_storage.resize(kMillion + 1);
        std::mt19937 random(20240611);
        for (uint8_t& b : s_storage)
            b = uint8_t(random());
        const uint8_t* data = s_storage.data() + 1;
        std::string path = OracleProcess::TempPath("digest_data.bin");
        // A failure returns from here at once and leaves s_expected empty.
        ASSERT_TRUE(OracleProcess::WriteFile(path, data, kMillion));
        std::istringstream lines(OracleProcess::RunPython("digest_oracle.py", kHashlibScript, path));
        std::remove(path.c_str());
        std::string name, hex;
        int32_t length;
        // The loop takes three fields at a time and stops at the first group that does not parse,
        // so truncated output shows as missing entries.
        while (lines >> name >> length >> hex)
            s_expected[name + " " + std::to_string(length)] = hex;
    }

    static const uint8_t* Data() { return s_storage.data() + 1; }

    // A missing answer becomes a text that no digest can equal, so the comparison fails with a
    // readable message.
    static std::string Expected(const char* name, int32_t length)
    {
        auto it = s_expected.find(std::string(name) + " " + std::to_string(length));
        return it == s_expected.end() ? std::string("(no oracle)") : it->second;
    }

    static std::vector<uint8_t> s_storage;
    static std::map<std::string, std::string> s_expected;
};

std::vector<uint8_t> Digest::s_storage;
std::map<std::string, std::string> Digest::s_expected;

} // namespace

TEST_F(Digest, OracleAnswered)
{
    // For each of four algorithms there are 301 short lengths and the full one: 4 * 302 = 1208
    // entries. A lower count means the script failed or was cut short.
    EXPECT_EQ(s_expected.size(), size_t(4 * (kLongestShort + 2)));
}

// Lengths 0 to 300 cross every padding boundary of both block sizes: 55/56
// and 63/64 for 64-byte blocks, 111/112, 119/120 and 127/128 for SHA-512.
TEST_F(Digest, EveryShortLengthMatchesHashlib)
{
    for (const Algorithm& algorithm : kAlgorithms) {
        // Padding adds one byte and a length field of 8 bytes, or 16 for SHA-512. So 55 + 1 + 8
        // fills a 64-byte block exactly and 56 needs another one; for SHA-512 the same step lies
        // between 111 and 112.
        for (int32_t length = 0; length <= kLongestShort; ++length) {
            std::string expected = Expected(algorithm.name, length);
            EXPECT_EQ(algorithm.hashWhole(Data(), length), expected) << algorithm.name << " " << length;
            EXPECT_EQ(algorithm.hashInBlocks(Data(), length), expected) << algorithm.name << " " << length;
        }
    }
}

TEST_F(Digest, MillionBytesMatchHashlib)
{
    for (const Algorithm& algorithm : kAlgorithms) {
        std::string expected = Expected(algorithm.name, kMillion);
        EXPECT_EQ(algorithm.hashWhole(Data(), kMillion), expected) << algorithm.name;
        EXPECT_EQ(algorithm.hashInBlocks(Data(), kMillion), expected) << algorithm.name;
    }
}

TEST(Md5, Rfc1321TestSuite)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The last two messages, 62 and 80 characters, need a second block once padding is added; the
    // others fit into one.
    for (const Case& c : cases)
        EXPECT_EQ(HashWhole<MD5>(reinterpret_cast<const uint8_t*>(c.text), int32_t(std::strlen(c.text))), c.digest)
            << c.text;
}

TEST(Md5, UpdateWithNothingEndsTheHash)
{
    MD5 md5;
    md5.Init();
    uint8_t block[64];
    std::memset(block, 'x', sizeof block);
    EXPECT_TRUE(md5.Update(block, 64));
    EXPECT_FALSE(md5.IsFinished());
    // An empty Update counts as the final piece, and the null pointer is accepted because there is
    // nothing to read.
    EXPECT_TRUE(md5.Update(nullptr, 0));
    EXPECT_TRUE(md5.IsFinished());
    EXPECT_EQ(Hex(md5), HashWhole<MD5>(block, 64));
    // Finalize on a finished hash changes nothing.
    md5.Finalize();
    EXPECT_EQ(Hex(md5), HashWhole<MD5>(block, 64));
}

// A finished record refuses more input instead of hashing it into a digest
// that no longer means anything.
TEST(Md5, RefusesBadInputAndInputAfterTheEnd)
{
    MD5 md5;
    md5.Init();
    const uint8_t byte = 'a';
    EXPECT_FALSE(md5.Update(nullptr, 1));
    EXPECT_FALSE(md5.Update(&byte, -1));
    // A final piece must be shorter than a block. Only one byte exists behind this pointer, so the
    // call must be refused before any data is read.
    EXPECT_FALSE(md5.Finish(&byte, 64));
    // The three refusals leave the hash open and unchanged, so the digest at the end is that of
    // "a" alone.
    EXPECT_FALSE(md5.IsFinished());
    EXPECT_TRUE(md5.Update(&byte, 1));
    EXPECT_FALSE(md5.Update(&byte, 1));
    EXPECT_FALSE(md5.Finish(&byte, 1));
    EXPECT_EQ(Hex(md5), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Sha, FipsExamplesOfAbc)
{
    const uint8_t* abc = reinterpret_cast<const uint8_t*>("abc");
    EXPECT_EQ(HashWhole<Sha1>(abc, 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(HashWhole<Sha256>(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashWhole<Sha512>(abc, 3),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Sha, FinishClosesABlockMultipleOnce)
{
    uint8_t block[64];
    std::memset(block, 'q', sizeof block);
    Sha1 sha;
    sha.Init();
    EXPECT_TRUE(sha.Update(block, 64));
    EXPECT_FALSE(sha.IsFinished());
    EXPECT_TRUE(sha.Finish());
    EXPECT_TRUE(sha.IsFinished());
    std::string once = Hex(sha);
    // Finishing again succeeds and changes nothing, unlike Update, which is refused after the end;
    // padding twice would give another digest.
    EXPECT_TRUE(sha.Finish());
    EXPECT_EQ(Hex(sha), once);
    EXPECT_EQ(once, HashInBlocks<Sha1>(block, 64));
}

TEST(Sha, EmptyMessageByFinishOrEmptyUpdate)
{
    const char* empty512 = "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                           "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
    Sha512 byFinish;
    byFinish.Init();
    EXPECT_TRUE(byFinish.Finish());
    EXPECT_EQ(Hex(byFinish), empty512);
    Sha512 byUpdate;
    byUpdate.Init();
    EXPECT_TRUE(byUpdate.Update(nullptr, 0));
    EXPECT_EQ(Hex(byUpdate), empty512);
}

TEST(Sha, RefusesBadInputAndNullOutput)
{
    Sha256 sha;
    sha.Init();
    const uint8_t byte = 0;
    EXPECT_FALSE(sha.Update(nullptr, 5));
    EXPECT_FALSE(sha.Update(&byte, -3));
    EXPECT_FALSE(sha.IsFinished());
    EXPECT_FALSE(sha.GetDigest(nullptr));
    EXPECT_TRUE(sha.Update(&byte, 1));
    // The single zero byte before this was a short piece and ended the hash, so the same call now
    // fails.
    EXPECT_FALSE(sha.Update(&byte, 1));
}

TEST(Sha, HexIsLowerCaseOfTheDigestBytes)
{
    Sha1 sha;
    sha.Init();
    sha.Update("abc", 3);
    char text[Sha1::kHexSize];
    sha.ToHex(text);
    uint8_t digest[Sha1::kDigestSize];
    ASSERT_TRUE(sha.GetDigest(digest));
    // Two digits for each of the 20 digest bytes. The raw digest, the caller's buffer and the
    // returned String are then checked against one another.
    EXPECT_EQ(std::strlen(text), 40u);
    EXPECT_EQ(std::string(text), OracleProcess::ToHex(digest, sizeof digest));
    String hex = sha.ToHex();
    EXPECT_EQ(hex.Length(), 40);
    EXPECT_STREQ(hex.CStr(), text);

    MD5 md5;
    md5.Init();
    md5.Update("abc", 3);
    EXPECT_STREQ(md5.ToHex().CStr(), "900150983cd24fb0d6963f7d28e17f72");
}

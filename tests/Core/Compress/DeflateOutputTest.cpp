// The exact bytes the encoder writes, pinned by their SHA-256 at every level
// for generated corpora of different kinds. The parse rules decide every
// output byte, so a faster match finder or block writer must reproduce these
// digests; a change here means the encoder no longer parses as it did. Every
// output is also decoded by our Inflate and by zlib.
#include "Core/Compress/Checksum.h"
#include "Core/Compress/Deflate.h"
#include "Core/Compress/Inflate.h"
#include "Core/Crypto/Sha.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Core/Compress/DeflatePush.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Prose and code made of syllable words, common words far more often than
// rare ones, with indentation, numbers and line breaks.
Bytes TextCorpus(size_t size)
{
    // The digests below hold for the exact bytes of the corpora. An edit to a syllable, a seed, a
    // constant or the order of the random draws changes the text and with it each digest made from
    // it.
    static const char* const kSyllables[] = {"ka", "re", "mon", "ti", "lo", "stra", "en", "de", "vor", "pi",
                                             "ul", "sen", "ga", "tho", "ri", "ne", "wal", "ex", "qui", "bo"};
    // The standard fixes the output of std::mt19937 for a given seed, and the code takes
    // remainders itself instead of using the library's distributions, whose results may differ
    // between implementations.
    std::mt19937 random(101);
    std::vector<std::string> words;
    for (int i = 0; i < 1500; i++) {
        std::string word;
        int syllables = 1 + int(random() % 4);
        for (int s = 0; s < syllables; s++)
            word += kSyllables[random() % 20];
        words.push_back(word);
    }
    std::string text;
    size_t lineStart = 0;
    while (text.size() < size) {
        uint32_t r = random() % 1500;
        // Squaring favours low indexes: r = 750 gives word 375, so half of the draws land in the
        // first quarter of the list. The largest r, 1499, gives 1498, which stays in range.
        text += words[(r * r) / 1500];
        if (random() % 23 == 0)
            text += random() % 2 ? ", " : "(" + std::to_string(random() % 10000) + ")";
        // The limit is drawn again after each word, between 60 and 89 characters, so line lengths
        // vary.
        if (text.size() - lineStart > 60 + random() % 30) {
            text += random() % 4 == 0 ? ";\n" : ".\n";
            lineStart = text.size();
            // Indents the new line by 0, 4, 8 or 12 spaces. lineStart was set before this, so the
            // indentation counts towards the line's length.
            text.append(4 * (random() % 4), ' ');
        } else {
            text += ' ';
        }
    }
    // The last word may pass the requested size and is cut here. A smaller size thus gives a
    // prefix of a larger corpus, since the same draws are made up to that point.
    return Bytes(text.begin(), text.begin() + ptrdiff_t(size));
}

// Machine-code-like bytes: a few frequent opcodes, small little-endian
// offsets and addresses, padding, and a table of strings.
Bytes BinaryCorpus(size_t size)
{
    static const uint8_t kOpcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x0F, 0x85, 0x83, 0x41, 0xFF, 0x31, 0x74};
    std::mt19937 random(202);
    Bytes bytes;
    uint32_t address = 0x401000;
    while (bytes.size() < size) {
        // Of the 16 values, ten give an opcode pair, four an address, one padding and one a name.
        uint32_t kind = random() % 16;
        if (kind < 10) {
            bytes.push_back(kOpcodes[random() % sizeof kOpcodes]);
            bytes.push_back(uint8_t(0xC0 + random() % 8));
        } else if (kind < 14) {
            // The address grows by at most 63 and is kept between turns, so the upper bytes repeat
            // while the low one changes. It is written low byte first: 0x401000 becomes 00 10 40
            // 00.
            address += random() % 64;
            for (int i = 0; i < 4; i++)
                bytes.push_back(uint8_t(address >> (8 * i)));
        } else if (kind == 14) {
            // Adds 0 to 15 bytes, so a turn may add nothing; the outer loop goes by size and not
            // by turns.
            bytes.insert(bytes.end(), random() % 16, 0xCC);
        } else {
            // With 300 possible names, the same ones come back at varying distances, each ended by
            // a zero byte.
            std::string name = "symbol_" + std::to_string(random() % 300);
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(0);
        }
    }
    bytes.resize(size);
    return bytes;
}

// Rows of RGB pixels: smooth gradients with a little noise and flat areas.
Bytes ImageCorpus(size_t size)
{
    std::mt19937 random(303);
    const int width = 640;
    Bytes bytes;
    // A row takes 640 * 3 = 1920 bytes, so the pinned size of 230400 is exactly 120 rows.
    for (int y = 0; bytes.size() < size; y++) {
        for (int x = 0; x < width; x++) {
            // Tiles of 80 by 60 pixels are flat when their column and row numbers add up to a
            // multiple of 5. In the top row of tiles these are columns 0 and 5, x from 0 to 79 and
            // from 400 to 479.
            bool flat = ((x / 80) + (y / 60)) % 5 == 0;
            // One noise value from -2 to 2 is shared by the three channels. Flat pixels make no
            // draw, so changing the tile pattern also shifts the noise of the pixels after it.
            int noise = flat ? 0 : int(random() % 5) - 2;
            // The cast wraps modulo 256: at x = 639, y = 119 the gradient is 213 + 119 = 332,
            // stored as 76 before noise.
            bytes.push_back(uint8_t(flat ? 200 : (x / 3 + y) + noise));
            bytes.push_back(uint8_t(flat ? 180 : (y / 2 + 40) + noise));
            bytes.push_back(uint8_t(flat ? 40 : (x + y) / 5 + noise));
        }
    }
    bytes.resize(size);
    return bytes;
}

// Short and long periods, runs of one byte, and pieces repeated from about
// 32 KB back, with the odd byte changed.
Bytes RepetitiveCorpus(size_t size)
{
    std::mt19937 random(404);
    Bytes bytes;
    while (bytes.size() < size) {
        // Values 2 and 3 both go to the default case, so half of the turns try a copy from far
        // back.
        switch (random() % 4) {
        case 0: {
            size_t period = 1 + random() % 40;
            size_t start = bytes.size();
            for (size_t i = 0; i < period; i++)
                bytes.push_back(uint8_t('a' + random() % 26));
            // The condition draws a new limit on each pass, so the run ends once i reaches the
            // limit of that moment. Drawing it once before the loop would change the corpus and
            // its digests.
            for (size_t i = 0; i < 300 + random() % 3000; i++)
                bytes.push_back(bytes[start + i % period]);
            break;
        }
        case 1:
            bytes.insert(bytes.end(), 100 + random() % 2000, uint8_t(random()));
            break;
        default:
            // The furthest copy starts 32899 bytes back, so this size keeps from in range. Until
            // then the turn adds nothing.
            if (bytes.size() > 33000) {
                // Distances run from 32700 to 32899, on both sides of Deflate's 32768-byte window:
                // some repeats can be matched and others lie just out of reach.
                size_t from = bytes.size() - 32700 - random() % 200;
                size_t n = 200 + random() % 1200;
                // At most 1399 bytes are copied, far fewer than the distance, so the source
                // doesn't run into the bytes being added.
                for (size_t i = 0; i < n; i++)
                    bytes.push_back(bytes[from + i]);
            }
            break;
        }
        // About one turn in three flips bit 0x20, which swaps the case of a letter, in one of the
        // last 64 bytes. The remainder by the size comes first, so the index can't fall below 0 in
        // a shorter vector.
        if (!bytes.empty() && random() % 3 == 0)
            bytes[bytes.size() - 1 - random() % bytes.size() % 64] ^= 0x20;
    }
    bytes.resize(size);
    return bytes;
}

// Bytes without repeats or skew leave nothing to gain from matching or coding; in the table below,
// levels 0 to 10 share one digest for them.
Bytes RandomCorpus(size_t size)
{
    std::mt19937 random(505);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = uint8_t(random());
    return bytes;
}

// The digests were taken with 50000 as the last argument, so both tests go through this one
// helper.
Bytes Compress(const Bytes& data, int32_t format, int32_t level)
{
    return DeflatePush(data, format, level, 50000);
}

// The calls must come in this order, as the text is made from the finished digest. The return
// reads hex as a C string, so it relies on ToHex ending it with a zero within kHexSize.
std::string Sha256Hex(const Bytes& bytes)
{
    Sha256 digest;
    digest.Init();
    digest.Update(bytes.data(), int32_t(bytes.size()));
    digest.Finish();
    char hex[Sha256::kHexSize];
    digest.ToHex(hex);
    return hex;
}

bool OursInflates(const Bytes& compressed, int32_t format, const Bytes& expected)
{
    RefPtr<MemoryStream> source = new MemoryStream(compressed.data(), int32_t(compressed.size()));
    RefPtr<MemoryStream> destination = new MemoryStream();
    Inflate inflate(source.Get(), destination.Get());
    inflate.SetFormat(format);
    // INT64_MAX sets no practical limit, so one call decodes everything. Its result alone doesn't
    // settle the test: the output is compared as well.
    bool ok = inflate.Process(INT64_MAX);
    inflate.Detach();
    return ok && Bytes(destination->GetData(), destination->GetData() + destination->DataSize()) == expected;
}

bool ZlibInflates(const Bytes& compressed, int windowBits, const Bytes& expected)
{
    // The spare byte exposes output that is too long. For 700 expected bytes the buffer holds 701,
    // so a stream that decodes to more fills it and fails the comparison instead of being cut to a
    // match.
    Bytes out(expected.size() + 1);
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return false;
    z.next_in = const_cast<uint8_t*>(compressed.data());
    z.avail_in = uInt(compressed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // The buffer is meant to hold everything, so a single Z_FINISH call must reach Z_STREAM_END; a
    // stream with a missing end or a bad checksum gives another status.
    int status = inflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    out.resize(produced);
    return status == Z_STREAM_END && out == expected;
}

// A digest belongs to a generator and a size together; a changed size needs new digests. The array
// is indexed by level, so its order matters, and its length follows kMaxLevel.
struct PinnedCorpus {
    const char* name;
    Bytes (*make)(size_t);
    size_t size;
    const char* digests[Deflate::kMaxLevel + 1]; // raw Deflate at levels 0 to 11
};

// The short text is the first 700 bytes of the long one, and shows how the encoder treats input
// with little to match. Equal digests in neighbouring levels, such as its levels 9 and 10, mean
// that both wrote the same bytes.
const PinnedCorpus kCorpora[] = {
    {"text", TextCorpus, 200000, {
      "3e8d668714f37efbb9aeb6242fea32a2f308e7935e19ad4fca2d853b4dc22103",
      "09854e7f507a3a521123efaa84ed533560252d3e91ed9f9955a92079dd6e415f",
      "c6ddf34ebb939b824e9657eb189bd31ae0265230237b28dd8d384a8db6c77ba0",
      "54db3b5946da1917b9c86d0458163dd1df4841e6f05a78f9408a804ee5c07977",
      "cb4552cab988d2896b524055feed63b612b411b076ce661f5cb355604cce7896",
      "e742f9243087cfbb16b94308a53dfe8f1a17a2deec70a88fcdad7be65295633c",
      "5ef8fe934545a9949cd8f1fa2afb230a55bc830414570e8502403d281b3f0e65",
      "1a625e973188c26efd19415aabf012c74af3b9953a2170d0e9a76968c8227cb9",
      "f797dcf818a5df604b272270176631f28828b1586441ab7b26321b5467f077e8",
      "14420f9c4e96ad07df2c95ed5df77ae8dca392c4243fa6a3bfa7106880fb605a",
      "47f12e2f926c03d048a9e4280a08251aac7da76584749e0cf945d29107285d80",
      "f0234bf6d2490ea1f6956809ef81f417a4799e375f2b2b1215fb64949f179140",
     }},
    {"binary", BinaryCorpus, 180000, {
      "c51f9ee8730a2cb59833aff0b46cb9770fc61e9ba2f1acf8b8a0f68b7902172b",
      "2cc21b5b161ebbb50f6e895a534e5db48e2adb05a9363efb4946bceacb9b8a05",
      "4946850c82b4ec141dc46eef37ac5a13338144f8c2a2190efc94218d7a7a55cf",
      "af309ce7ed46b6cbe42dd58154c85097498b469f4856ddaf2ce476dd72e5530a",
      "2798095e92f12105a1552d9512c7840e7670905dce331fc99c36ba5e85bc2714",
      "57dff862bf280c28a9d99cfc9fc419ca216d99145e1eb470b5d124f873ec5e86",
      "b4ad21417e6ce716ff13aadf4ebaf7690ba2fcbe1cb5c2c72e56884b9a5977df",
      "fba1e033f90686f9e6f3abc7bfb1e33bfbb1cbbe70a93bd4bccff115e9891ed3",
      "c2575eb083bd6139cbc49b82c4c5e1eeae4a0869a76d65a41f3414149680b157",
      "b87db78cc8db4b9d346053dc5bcd8b66d80c159633c348337266e380c3f7ac02",
      "93ec173ab9d6b59b74ed6e6f4873877e975ea32185a17ded947d61f25b89d668",
      "8a7d943cb2e62304445e07e6413c8ee3950d14bf93e3eb9d026ffbb666f3eb57",
     }},
    {"image", ImageCorpus, 230400, {
      "d6b46a28926f89fa615ab32e85d2e0d3b6b23a752f1e7b7b220a7ebc7bc21077",
      "705be9ff57d36be1c6d11b3cfdcaed0808fc1f07a60372e644b729e5ad5b08fd",
      "f72eed9311d96bb2633b29ce6534be870f9223b909a0c1f69141b015b1f583e8",
      "61f39afd5f74b3709238b04c6a9ff44a4c0164a9fb9060fbd52a655369996ed3",
      "b3b4502b556a6ba6162cd8947e047089c5f1f45e97ce421bd2c895043dc6b959",
      "163f8861948535b2ab733d547a4d668f8bd29f3d7f9a05f7a3bb7fc1c0764f95",
      "26bfd8d31a791b3c6aa212faa0cc5a6e2edfeb19055a512538d756c524fc4fae",
      "3cd07acd38a15e8511c34d2aa5c3bb3d71f05927ee38788f3d2f25a4d38a312a",
      "41bafb94eabade027e8e762d8f38fb48a1afd04eac96af81f132d5b68d31bcc4",
      "c01ad8e72494baa2c11149acdc8ddcceb98a71e16f4cfb974e5e38477df3e42f",
      "d2fc8daa09f4f54eb22e602a5dd2f5d5b78ea3928e69368e4492b37985de7f74",
      "24d3db3a8d725e8b7105ba430179709e0871f79792b81291805d3278dcc602d4",
     }},
    {"repetitive", RepetitiveCorpus, 260000, {
      "960e7f403d9942485bad6535861b46219deb621407dc2a30d38456b5d755cf94",
      "ba95498fb7d06e80e5ec9f927a17884440ad7d4d3b3cc6e58eab4b582791d682",
      "ffe003068c30f364a338b3d3922ad6d968d584e40496238fdfde8447025c1809",
      "980b5224cd45f5ee94d6f18282f23a7c50de4161dc2b0b07db1d349ff3af6c10",
      "07e5177eeb4f5223bfb5d4d966f0e63d4e35243dc05365e0a1f4f39c58b69532",
      "de6f37ee6dafc89bd5b0fa4fb3d2a6c0a7b70d2766f98550e6cc8b5ea479c10c",
      "0d5a3ed5e5bf49fa3fffb50a4b8efc3a38581bd29116d3b42d0fbb60868309d0",
      "44ef27976cef970b229af79536a980a1fbd5a220eb252f2d3df3bf2d49e2680d",
      "34156edd82158145be37eb51751b548bb9ee29c3c81bbd40b727e8a9194e6003",
      "7c7ea7e3439229feb14b99df5187f91c45aa4e9defb70d302503e77e75ab1add",
      "90f6e4927d749ca5a7a55b3532e52d355426e9e141a86f6d9fa89cfe996cb202",
      "2a1482a94a3828eda8fb5b13d87b63935566c6c84f5f3b7bf80346e11189bb96",
     }},
    {"random", RandomCorpus, 100000, {
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "cf08e323f78540b06f6afd6f62cec09d9853f51765cc8db987a71624288b8aaa",
      "1e7bacd292ae47bb93d2b323c7951a7f6ce9cfea6a84ff2003fb2a42409d5b26",
     }},
    {"short text", TextCorpus, 700, {
      "5244da2ae10bdab0c9119673649f581562d4efd0ed95edbdee64d467047eba2f",
      "513d679b6a1fe0a47744b2f1d9f75ed29980c0f24724562b4265959aeeacb65f",
      "c8f30dce49a6b2f01840cfa778cec47a1e7b6d911eb02c00eab1d932805c575d",
      "3b917ae2d11e9b94e8c045880aa83ddd4d2d2a35a5d592c55f41f253042367a9",
      "2ce3359de2ca38925a3c85ba2769de9d4291bce5abd544659b18e5cb6c2e0b05",
      "d764b8294a85cd5b78e8641ab4c6ebcb67efd86301faf50a0af4a797da1ab5b9",
      "098d28ddb5ed35858c4741f3005de804fc1d8e5c099de24d6c22c715f765efc4",
      "ee003cfb7e2ce4d32487183044f5d02dd9398503debbf982d35f9436713e2a07",
      "835de1a450cf31df9a78b7494275435647a0cc3c15620495b8a334454ebeb7c5",
      "6f7f3e81e48a9f22cf17286c7590666dc278f38c3ce28c1f95e074aa01fd111a",
      "6f7f3e81e48a9f22cf17286c7590666dc278f38c3ce28c1f95e074aa01fd111a",
      "2de9f440fafa8d8f7f50e946c54db92ccaf5c8ea18f08d2c7493cf233c3c9010",
     }},
};

class DeflateOutputTest : public ::testing::Test {
protected:
    // The zlib and gzip trailers hold an Adler-32 and a CRC-32, so the tables have to be filled
    // before anything is encoded or decoded.
    void SetUp() override { InitChecksumTables(); }
};

} // namespace

TEST_F(DeflateOutputTest, RawOutputIsPinnedAtEveryLevel)
{
    for (const PinnedCorpus& corpus : kCorpora) {
        // Generated once for each corpus and shared by all levels, which differ only in how they
        // parse the same bytes.
        Bytes data = corpus.make(corpus.size);
        for (int32_t level = 0; level <= Deflate::kMaxLevel; level++) {
            Bytes compressed = Compress(data, Deflate::kFormatRaw, level);
            // These checks don't stop the test, so one run shows each level that changed. A digest
            // that fails while both decoders below succeed means that the output is still valid
            // but was parsed in another way.
            EXPECT_EQ(Sha256Hex(compressed), corpus.digests[level])
                << corpus.name << " level " << level << ", " << compressed.size() << " bytes";
            EXPECT_TRUE(OursInflates(compressed, Inflate::kFormatRaw, data)) << corpus.name << " level " << level;
            EXPECT_TRUE(ZlibInflates(compressed, -15, data)) << corpus.name << " level " << level;
        }
    }
}

// The containers around the same parse: zlib and gzip headers, trailers and
// the chunk format's closing stored block.
TEST_F(DeflateOutputTest, ContainerOutputIsPinned)
{
    struct Case {
        int32_t format;
        int32_t level;
        int windowBits; // for zlib's inflate; 0: not a stream zlib reads whole
        const char* digest;
    };
    const Case cases[] = {
        {Deflate::kFormatZlib, 9, 15, "2fb789a51e7638df1dcd5c7e5cca58bb6326b0ecf2d77cbd56b89303bb78c604"},
        {Deflate::kFormatGzip, 6, 31, "d18b849a8a4e13f26a25bf59971fdff6f987912b2f25035317289d177a648367"},
        {Deflate::kFormatChunk, 1, 0, "547f093c1c29c8da30101fe505e8d8634506842aeeadd000230bc3dfdda20273"},
        {Deflate::kFormatZlib, 11, 15, "dd2a889261b5643a0c94a9907306d12748e15c291934b0ea9b6a30b3d17774fa"},
    };
    // The same text goes into each container, so the cases differ only in format and level.
    Bytes data = TextCorpus(120000);
    for (const Case& c : cases) {
        Bytes compressed = Compress(data, c.format, c.level);
        EXPECT_EQ(Sha256Hex(compressed), c.digest) << "format " << c.format << " level " << c.level;
        // The chunk case has window bits of 0 and skips both decoders, so its digest is its only
        // check.
        if (c.windowBits != 0) {
            EXPECT_TRUE(ZlibInflates(compressed, c.windowBits, data)) << "format " << c.format;
            // Hands a Deflate format number to Inflate, which works as long as the two classes use
            // the same numbers for zlib and gzip.
            EXPECT_TRUE(OursInflates(compressed, c.format, data)) << "format " << c.format;
        }
    }
}

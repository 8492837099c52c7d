/*
 * Computes SHA-1, SHA-256 and SHA-512 digests by one scheme: a record holds the chaining words,
 * and a format constant ties its compress function and block size to the shared digest routines.
 * Init sets the chaining words, Update and Finish hand the record, its format and its count to the
 * shared code, and GetDigest writes the words out as bytes. Init must run first, since the records
 * have no initial values. GetDigest and both ToHex methods do not look at count, so they give the
 * message's digest only once it is finished.
 */
#include "Core/Crypto/Sha.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Crypto/BlockDigest.h"
#include "Core/Text/String.h"

// r must be 1 to 31: with 0 the left shift would be by the full 32 bits, which the language leaves
// undefined.
static inline uint32_t Rotr32(uint32_t x, int r)
{
    return (x >> r) | (x << (32 - r));
}

// r must be 1 to 63, for the same reason as in Rotr32.
static inline uint64_t Rotr64(uint64_t x, int r)
{
    return (x >> r) | (x << (64 - r));
}

// A big-endian 64-bit word.
static inline uint64_t LoadBig64(const uint8_t* p)
{
    // The upper half is widened before the shift, because a 32-bit value cannot be shifted by 32.
    return uint64_t(LoadBig32(p)) << 32 | LoadBig32(p + 4);
}

// Takes the bit of y where x has a 1 and the bit of z where it has a 0: x = 1100, y = 1010, z =
// 0101 gives 1001.
static inline uint32_t Choose32(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Each result bit is the value that at least two inputs share: 1100, 1010 and 0110 give 1110.
static inline uint32_t Majority32(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
static inline uint64_t Choose64(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
static inline uint64_t Majority64(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }

// ---- SHA-1

static inline uint32_t Parity32(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Twenty rounds that share one round function and constant.
template <uint32_t (*RoundFunction)(uint32_t, uint32_t, uint32_t)>
static inline void Sha1Rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, const uint32_t* w,
                              uint32_t k)
{
    // The caller has already moved w to this group's twenty words, so t starts at 0 in each group.
    // The working words are references, which carries them from one group to the next.
    for (int t = 0; t < 20; ++t) {
        uint32_t temp = ((a << 5) | (a >> 27)) + RoundFunction(b, c, d) + e + k + w[t];
        // The words move along from the e end, so each is read before it is overwritten; temp is
        // computed first because it needs all five old values.
        e = d;
        d = c;
        c = (b << 30) | (b >> 2);
        b = a;
        a = temp;
    }
}

static void Sha1CompressBlock(uint32_t* state, const uint8_t* block)
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBig32(block + 4 * t);
    // Each new word depends only on earlier ones, so the loop must ascend: word 16 comes from
    // words 13, 8, 2 and 0, rotated left by one bit.
    for (int t = 16; t < 80; ++t) {
        uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
        w[t] = (x << 1) | (x >> 31);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The four groups must run in this order, each with its own function, constant and quarter of
    // the 80 schedule words.
    Sha1Rounds<Choose32>(a, b, c, d, e, w, 0x5a827999);
    Sha1Rounds<Parity32>(a, b, c, d, e, w + 20, 0x6ed9eba1);
    Sha1Rounds<Majority32>(a, b, c, d, e, w + 40, 0x8f1bbcdc);
    Sha1Rounds<Parity32>(a, b, c, d, e, w + 60, 0xca62c1d6);
    // The result is added to the old chaining words, not stored over them; the sums, modulo 2^32,
    // are the starting point of the next block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// The record arrives as void* so that one function pointer type serves all three digests. It must
// really be a Sha1, which holds as long as kSha1Format is passed only with Sha1 records.
static void Sha1Compress(void* record, const uint8_t* blocks, int64_t blockCount)
{
    uint32_t* state = static_cast<Sha1*>(record)->h;
    for (int64_t i = 0; i < blockCount; ++i)
        Sha1CompressBlock(state, blocks + i * Sha1::kBlockSize);
}

// The 8 is the width of the length field in bytes. A last piece of up to 55 bytes closes in one
// block (55 + 1 + 8 = 64); from 56 bytes on it takes a second.
static const DigestFormat kSha1Format = {Sha1Compress, Sha1::kBlockSize, 8, true};

void Sha1::Init()
{
    h[0] = 0x67452301;
    h[1] = 0xefcdab89;
    h[2] = 0x98badcfe;
    h[3] = 0x10325476;
    h[4] = 0xc3d2e1f0;
    // A count of 0 also reopens a finished record, so it can be used again after Init.
    count = 0;
}

bool Sha1::Update(const void* data, int32_t length)
{
    // The shared code gets the address of count, as it both advances the byte count and marks the
    // digest finished there.
    return DigestUpdate(kSha1Format, this, &count, data, length);
}

bool Sha1::Finish()
{
    // No data is left to add, so the closing block holds only padding and the message length.
    DigestFinish(kSha1Format, this, &count, nullptr, 0);
    return true;
}

bool Sha1::GetDigest(uint8_t* out) const
{
    if (out == nullptr)
        return false;
    // Five words of 4 bytes fill the 20 bytes of kDigestSize.
    DigestStoreWords(out, h, 5, 4, true);
    return true;
}

String Sha1::ToHex() const
{
    char text[kHexSize];
    ToHex(text);
    // kHexSize counts the terminating zero, so the string takes 40 of the 41 characters.
    return String::StringFromChars(text, kHexSize - 1);
}

void Sha1::ToHex(char* out) const
{
    uint8_t digest[kDigestSize];
    // The result needs no check: GetDigest fails only for a null output, and digest is a local
    // array.
    GetDigest(digest);
    DigestToHex(digest, kDigestSize, out);
}

// ---- SHA-256

// Initial chaining words and round constants: the first 32 bits of the
// fractional parts of the square roots of the first 8 primes and of the cube
// roots of the first 64 primes.
static const uint32_t kSha256Initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Indexed by round number, so the order of the entries is part of the algorithm.
static const uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static void Sha256CompressBlock(uint32_t* state, const uint8_t* block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBig32(block + 4 * t);
    // Word 16 comes from words 0, 1, 9 and 14. The last term of s0 and of s1 is a plain shift, not
    // a rotation, so its low bits drop out.
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], hh = state[7];
    for (int t = 0; t < 64; ++t) {
        // t1 and t2 must both be formed from the old eight words before the shuffle below begins.
        uint32_t t1 = hh + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + Choose32(e, f, g) + kSha256Rounds[t] + w[t];
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + Majority32(a, b, c);
        hh = g;
        g = f;
        f = e;
        // e takes the old d, so this line must stay ahead of d = c.
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += hh;
}

static void Sha256Compress(void* record, const uint8_t* blocks, int64_t blockCount)
{
    uint32_t* state = static_cast<Sha256*>(record)->h;
    for (int64_t i = 0; i < blockCount; ++i)
        Sha256CompressBlock(state, blocks + i * Sha256::kBlockSize);
}

static const DigestFormat kSha256Format = {Sha256Compress, Sha256::kBlockSize, 8, true};

void Sha256::Init()
{
    for (int i = 0; i < 8; ++i)
        h[i] = kSha256Initial[i];
    count = 0;
}

bool Sha256::Update(const void* data, int32_t length)
{
    return DigestUpdate(kSha256Format, this, &count, data, length);
}

bool Sha256::Finish()
{
    DigestFinish(kSha256Format, this, &count, nullptr, 0);
    return true;
}

bool Sha256::GetDigest(uint8_t* out) const
{
    if (out == nullptr)
        return false;
    // Eight words of 4 bytes fill the 32 bytes of kDigestSize.
    DigestStoreWords(out, h, 8, 4, true);
    return true;
}

String Sha256::ToHex() const
{
    char text[kHexSize];
    ToHex(text);
    return String::StringFromChars(text, kHexSize - 1);
}

void Sha256::ToHex(char* out) const
{
    uint8_t digest[kDigestSize];
    GetDigest(digest);
    DigestToHex(digest, kDigestSize, out);
}

// ---- SHA-512

// Initial chaining words and round constants: the first 64 bits of the
// fractional parts of the square roots of the first 8 primes and of the cube
// roots of the first 80 primes.
static const uint64_t kSha512Initial[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

// The upper half of an entry among the first 64 equals the SHA-256 constant at the same index,
// since both start the same fraction: entry 0 begins with 0x428a2f98.
static const uint64_t kSha512Rounds[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

static void Sha512CompressBlock(uint64_t* state, const uint8_t* block)
{
    uint64_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBig64(block + 8 * t);
    // The same recurrence as in SHA-256, but with 64-bit words, 80 entries and rotation and shift
    // counts of its own; the two sets are not interchangeable.
    for (int t = 16; t < 80; ++t) {
        uint64_t s0 = Rotr64(w[t - 15], 1) ^ Rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = Rotr64(w[t - 2], 19) ^ Rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], hh = state[7];
    for (int t = 0; t < 80; ++t) {
        uint64_t t1 = hh + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + Choose64(e, f, g) + kSha512Rounds[t] + w[t];
        uint64_t t2 = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + Majority64(a, b, c);
        hh = g;
        g = f;
        f = e;
        // As in SHA-256, the old d is needed here before c replaces it.
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // These sums wrap modulo 2^64 and chain this block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += hh;
}

static void Sha512Compress(void* record, const uint8_t* blocks, int64_t blockCount)
{
    uint64_t* state = static_cast<Sha512*>(record)->h;
    for (int64_t i = 0; i < blockCount; ++i)
        Sha512CompressBlock(state, blocks + i * Sha512::kBlockSize);
}

// The length field of a 128-byte block is 16 bytes wide; the 0x80 byte must
// stay out of all of it, so pieces of 112 bytes or more close in a second
// block.
static const DigestFormat kSha512Format = {Sha512Compress, Sha512::kBlockSize, 16, true};

void Sha512::Init()
{
    for (int i = 0; i < 8; ++i)
        h[i] = kSha512Initial[i];
    count = 0;
}

bool Sha512::Update(const void* data, int32_t length)
{
    return DigestUpdate(kSha512Format, this, &count, data, length);
}

bool Sha512::Finish()
{
    DigestFinish(kSha512Format, this, &count, nullptr, 0);
    return true;
}

bool Sha512::GetDigest(uint8_t* out) const
{
    if (out == nullptr)
        return false;
    // Eight words of 8 bytes fill the 64 bytes of kDigestSize.
    DigestStoreWords(out, h, 8, 8, true);
    return true;
}

String Sha512::ToHex() const
{
    char text[kHexSize];
    ToHex(text);
    return String::StringFromChars(text, kHexSize - 1);
}

// out needs room for 129 bytes: 128 digits and the terminating zero.
void Sha512::ToHex(char* out) const
{
    uint8_t digest[kDigestSize];
    GetDigest(digest);
    DigestToHex(digest, kDigestSize, out);
}

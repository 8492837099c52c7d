/*
 * Computes MD5 by supplying its compression function and chaining words to the shared block code.
 * Init must come first; Update and Finish then go through DigestUpdate and DigestFinish, which
 * call back into CompressBlocks and keep count up to date. Once the hash is finished, GetDigest
 * writes out the chaining words and the ToHex forms build their text from those bytes.
 */
#include "Core/Crypto/Md5.h"

#include "Core/Base/ByteOrder.h"
#include "Core/Crypto/BlockDigest.h"
#include "Core/Text/String.h"

#include <cstring>

// r must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value. The steps
// below use 4 to 23.
static uint32_t Rotl(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

// Bitwise choice: where x has a 1 the result takes y, elsewhere z. With x = 1100, y = 1010 and z =
// 0110 it gives 1010.
static inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector: x where z has a 1, otherwise y.
static inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
static inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
static inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// A step overwrites only its first argument. The calls rotate the register names instead of moving
// values, so each step depends on the one before and the sequence cannot be reordered.
#define MD5_STEP(f, a, b, c, d, word, constant, shift) a = b + Rotl(a + f(b, c, d) + (word) + (constant), shift)

static void CompressBlock(uint32_t* state, const uint8_t* block)
{
    // The four rounds below each use all sixteen words once, in a different order.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadU32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round one takes the words in order, with shifts 7, 12, 17 and 22 repeating.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // Round two takes word (5 * i + 1) mod 16 at step i: 1, 6, 11, then 16 mod 16 = 0.
    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round three takes word (3 * i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round four takes word 7 * i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the result to the old state, rather than replacing it, chains the blocks together and
    // keeps a block's steps from simply being run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

// Works on a local copy of the chaining words and writes it back after the last block. The count
// is left to the caller, and a blockCount of 0 changes nothing.
static void CompressBlocks(void* record, const uint8_t* blocks, int64_t blockCount)
{
    MD5* md5 = static_cast<MD5*>(record);
    uint32_t state[4] = {md5->a, md5->b, md5->c, md5->d};
    for (int64_t i = 0; i < blockCount; ++i)
        CompressBlock(state, blocks + i * MD5::kBlockSize);
    md5->a = state[0];
    md5->b = state[1];
    md5->c = state[2];
    md5->d = state[3];
}

// 8 is the size of the length field and false selects least significant byte first, so a second
// closing block is needed from 56 tail bytes on.
static const DigestFormat kFormat = {CompressBlocks, MD5::kBlockSize, 8, false};

void MD5::Init()
{
    // The standard MD5 starting values. Setting count to 0 also reopens a finished record for a
    // new message.
    a = 0x67452301;
    b = 0xefcdab89;
    c = 0x98badcfe;
    d = 0x10325476;
    count = 0;
}

bool MD5::Update(const void* data, int32_t length)
{
    return DigestUpdate(kFormat, this, &count, data, length);
}

bool MD5::Finish(const void* tail, int32_t length)
{
    return DigestFinish(kFormat, this, &count, tail, length);
}

void MD5::Finalize()
{
    // The test makes a repeated call harmless: a finished hash keeps its digest.
    if (count >= 0)
        Finish(nullptr, 0);
}

void MD5::Transform(const uint8_t* blocks, int64_t blockCount)
{
    // Closing writes count into the padding as the message length, so a caller mixing this with
    // Finish has to advance count by 64 per block.
    CompressBlocks(this, blocks, blockCount);
}

void MD5::GetDigest(uint8_t* out) const
{
    // This only reads the chaining words and adds no padding, so they are the MD5 of the message
    // only after the hash is finished.
    const uint32_t words[4] = {a, b, c, d};
    DigestStoreWords(out, words, 4, 4, false);
}

String MD5::ToHex() const
{
    char text[kHexSize];
    ToHex(text);
    // The buffer holds 33 characters and the string takes 32, leaving out the terminating zero.
    return String::StringFromChars(text, kHexSize - 1);
}

void MD5::ToHex(char* out) const
{
    uint8_t digest[kDigestSize];
    GetDigest(digest);
    DigestToHex(digest, kDigestSize, out);
}

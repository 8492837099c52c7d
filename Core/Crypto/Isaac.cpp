/*
 * Runs the ISAAC generator and seeds it. Seeding fills results with seed words, Randomize folds
 * them into memory, and Generate then turns memory into batches of 256 outputs that Next hands out
 * from the top down. SeedFromEntropy adds a step in front: it repeats a 64-byte entropy digest
 * across results and XORs an AES keystream over it. The results array is therefore both the seed
 * input and the output buffer, and seed words must be in place before Randomize runs.
 */
#include "Core/Crypto/Isaac.h"

#include "Core/Crypto/Aes.h"
#include "Core/Crypto/Entropy.h"

#include <cstring>

static constexpr uint32_t kGoldenRatio = 0x9e3779b9;

// Fixed inputs of the counter-mode stretch in SeedFromEntropy. Any values
// serve; they only have to stay the same from run to run.
static const uint8_t kStretchKey[32] = {
    0x5c, 0x1e, 0x93, 0x27, 0xd4, 0x08, 0x6b, 0xf1, 0x3a, 0xc5, 0x72, 0x0e, 0xb9, 0x64, 0x2d, 0x8f,
    0x41, 0xe6, 0x17, 0xa3, 0x58, 0xcc, 0x09, 0x7d, 0xf2, 0x36, 0x9b, 0x60, 0x1c, 0xd7, 0x85, 0x4a,
};
static const uint8_t kCounterBlock[16] = {
    0x00, 0x00, 0x00, 0x00, 0x6f, 0x2b, 0xa8, 0x13, 0xe1, 0x47, 0x9c, 0x35, 0x0d, 0xba, 0x76, 0xc2,
};
static constexpr uint32_t kCounterStart = 0x3c6ef372;

// Each line alters one word with a shifted neighbour, adds it to the word three places on and then
// updates that neighbour for the next line, so the order of the statements is part of the
// algorithm.
void Isaac::Mix(uint32_t* m)
{
    // a..h of the reference.
    m[0] ^= m[1] << 11; m[3] += m[0]; m[1] += m[2];
    m[1] ^= m[2] >> 2;  m[4] += m[1]; m[2] += m[3];
    m[2] ^= m[3] << 8;  m[5] += m[2]; m[3] += m[4];
    m[3] ^= m[4] >> 16; m[6] += m[3]; m[4] += m[5];
    m[4] ^= m[5] << 10; m[7] += m[4]; m[5] += m[6];
    m[5] ^= m[6] >> 4;  m[0] += m[5]; m[6] += m[7];
    m[6] ^= m[7] << 8;  m[1] += m[6]; m[7] += m[0];
    m[7] ^= m[0] >> 9;  m[2] += m[7]; m[0] += m[1];
}

// Adds eight words into the accumulators, mixes, and stores them in memory.
static void FoldPass(Isaac* isaac, uint32_t* accumulators, const uint32_t* source)
{
    for (int32_t i = 0; i < Isaac::kSize; i += 8) {
        for (int j = 0; j < 8; ++j)
            accumulators[j] += source[i + j];
        Isaac::Mix(accumulators);
        std::memcpy(isaac->memory + i, accumulators, 8 * sizeof(uint32_t));
    }
}

void Isaac::Randomize(bool useSeed)
{
    a = b = c = 0;
    uint32_t accumulators[8];
    for (uint32_t& x : accumulators)
        x = kGoldenRatio;
    for (int i = 0; i < 4; ++i)
        Mix(accumulators);
    if (useSeed) {
        FoldPass(this, accumulators, results);
        // The first pass lets a seed word affect only its own and later groups of memory. The
        // second feeds memory back in, so late seed words reach the early groups too. Each group
        // of eight is read before it is overwritten.
        FoldPass(this, accumulators, memory);
    } else {
        for (int32_t i = 0; i < kSize; i += 8) {
            Mix(accumulators);
            std::memcpy(memory + i, accumulators, sizeof accumulators);
        }
    }
    Generate();
    count = kSize;
}

void Isaac::Init()
{
    std::memset(results, 0, sizeof results);
    std::memset(memory, 0, sizeof memory);
    Randomize(true);
}

// The memory word that bits 2-9 of x select.
static inline uint32_t Indirect(const uint32_t* memory, uint32_t x)
{
    // For x = 0x404 the shift gives 0x101 and the mask leaves index 1.
    return memory[(x >> 2) & (Isaac::kSize - 1)];
}

void Isaac::Generate()
{
    uint32_t x, y;
    uint32_t aa = a;
    // c goes up by one per generation, so it enters every batch through bb.
    uint32_t bb = b + ++c;
    const int32_t half = kSize / 2;
    for (int32_t i = 0; i < kSize; ++i) {
        switch (i & 3) {
        case 0:
            aa ^= aa << 13;
            break;
        case 1:
            aa ^= aa >> 6;
            break;
        case 2:
            aa ^= aa << 2;
            break;
        default:
            aa ^= aa >> 16;
            break;
        }
        x = memory[i];
        // The index wraps half the table away: i = 200 reads word 72.
        aa += memory[(i + half) & (kSize - 1)];
        memory[i] = y = Indirect(memory, x) + aa + bb;
        // Together with the shift inside Indirect, y >> 8 selects by bits 10-17. bb carries each
        // result into the next step.
        results[i] = bb = Indirect(memory, y >> 8) + x;
    }
    a = aa;
    b = bb;
}

uint32_t Isaac::Next()
{
    if (count > 0)
        return results[--count];
    Generate();
    // The top result is returned at once, so 255 remain.
    count = kSize - 1;
    return results[count];
}

// Encrypts 64 counter blocks and XORs them over the 1024 result bytes.
static void StretchResults(Isaac* isaac)
{
    Aes aes;
    aes.SetKeySize(256);
    aes.SetKey(kStretchKey);
    uint8_t block[16];
    for (uint32_t k = 1; k <= 64; ++k) {
        std::memcpy(block, kCounterBlock, sizeof block);
        uint32_t counter = kCounterStart + k;
        // The counter replaces the first four bytes and the other twelve stay fixed, so the 64
        // blocks all differ.
        std::memcpy(block, &counter, 4);
        aes.EncryptBlock(block);
        uint32_t words[4];
        std::memcpy(words, block, sizeof words);
        // k = 1 covers words 0-3 and k = 64 covers words 252-255.
        for (int j = 0; j < 4; ++j)
            isaac->results[4 * (k - 1) + j] ^= words[j];
    }
    const uint8_t zero[32] = {};
    aes.SetBlock(zero);
    // Expanding another key overwrites the round keys made from the stretch key.
    aes.SetKey(zero);
    WipeBytes(block, sizeof block);
}

void Isaac::SeedFromEntropy()
{
    uint8_t digest[kEntropyDigestSize];
    ComputeEntropyDigest(digest);
    uint32_t words[kEntropyDigestSize / 4];
    std::memcpy(words, digest, sizeof words);
    // The 16 digest words repeat 16 times to fill the 256 seed words.
    for (int32_t i = 0; i < kSize; ++i)
        results[i] = words[i % 16];
    std::memset(memory, 0, sizeof memory);
    WipeBytes(digest, sizeof digest);
    WipeBytes(words, sizeof words);
    // Stretching has to come before Randomize, which consumes results as the seed; it also gives
    // each repeat of the digest a different mask.
    StretchResults(this);
    Randomize(true);
    // This replaces the batch made by Randomize before any of it is used. count is still 256, so
    // Next starts with the new batch.
    Generate();
}

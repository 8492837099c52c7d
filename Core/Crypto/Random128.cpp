#include "Core/Crypto/Random128.h"

#include "Core/Crypto/Entropy.h"

#include <cstring>

// The Weyl increment: odd, so the first word runs through all 2^64 values.
static constexpr uint64_t kIncrement = 0x9E3779B97F4A7C15ull;
// Added after the rotation so that an all-zero pair leaves zero at once.
static constexpr uint64_t kOffset = 0xD1B54A32D192ED03ull;
static constexpr int kRotation = 29;

static constexpr uint64_t kFixedSeed0 = 0x243F6A8885A308D3ull;
static constexpr uint64_t kFixedSeed1 = 0x13198A2E03707344ull;

static uint64_t Rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

void Random128Step(uint64_t words[2])
{
    words[0] += kIncrement;
    words[1] = Rotl64(words[1] + words[0], kRotation) + kOffset;
}

void Random128::SeedFixed()
{
    Seed(kFixedSeed0, kFixedSeed1);
}

void Random128::Seed(uint64_t word0, uint64_t word1)
{
    words[0] = word0;
    words[1] = word1;
}

uint64_t Random128::Next()
{
    Random128Step(words);
    return words[1] ^ Rotl64(words[0], 32);
}

void SeedRandom128FromEntropy(uint64_t words[2])
{
    uint8_t digest[kEntropyDigestSize];
    ComputeEntropyDigest(digest);
    std::memcpy(words, digest, 16);
    WipeBytes(digest, sizeof digest);
    for (int i = 0; i < 64; ++i)
        Random128Step(words);
}

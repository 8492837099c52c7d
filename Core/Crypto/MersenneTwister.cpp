/*
 * Produces 32-bit outputs from a 624-word state that is regenerated in one batch and then tempered
 * word by word. Each seeding method fills the whole state and leaves index at 0, so the first Next
 * regenerates before it reads. A seeding call must come first, because the struct has no initial
 * values.
 */
#include "Core/Crypto/MersenneTwister.h"

#include "Core/Crypto/Entropy.h"

#include <cstring>

static constexpr int32_t kShiftOffset = 397;
static constexpr uint32_t kMatrix = 0x9908b0df;
static constexpr uint32_t kUpperBit = 0x80000000;
static constexpr uint32_t kLowerBits = 0x7fffffff;

// Fills words first .. 623 from the word before them.
static void ExtendState(uint32_t* state, int32_t first)
{
    // first must be at least 1, and the loop must ascend, as each word needs its finished
    // predecessor.
    for (int32_t i = first; i < MersenneTwister::kStateWords; ++i) {
        uint32_t previous = state[i - 1];
        state[i] = 1812433253u * (previous ^ (previous >> 30)) + uint32_t(i);
    }
}

static void SeedState(MersenneTwister* mt, uint32_t seed)
{
    mt->state[0] = seed;
    ExtendState(mt->state, 1);
    mt->index = 0;
}

// Replaces all 624 words: each joins its own upper bit with the lower 31 bits
// of the next word and mixes in the word 397 places further on (cyclically).
static void Regenerate(uint32_t* state)
{
    const int32_t n = MersenneTwister::kStateWords;
    // Works in place, so the order matters: from i = 227 on, the word 397 places further is
    // already a new one (227 + 397 wraps to word 0).
    for (int32_t i = 0; i < n; ++i) {
        uint32_t joined = (state[i] & kUpperBit) | (state[(i + 1) % n] & kLowerBits);
        uint32_t mixed = joined >> 1;
        if (joined & 1)
            mixed ^= kMatrix;
        state[i] = state[(i + kShiftOffset) % n] ^ mixed;
    }
}

static uint32_t Temper(uint32_t value)
{
    value ^= value >> 11;
    value ^= (value & 0xff3a58ad) << 7;
    value ^= (value & ~uint32_t(0x2073)) << 15;
    value ^= value >> 18;
    return value;
}

void MersenneTwister::Seed()
{
    SeedState(this, kDefaultSeed);
}

void MersenneTwister::Seed(uint32_t seed)
{
    SeedState(this, seed);
}

void MersenneTwister::SeedClassic(uint32_t seed)
{
    uint32_t x = seed;
    for (int32_t i = 0; i < kStateWords; ++i) {
        uint32_t word = x & 0xffff0000;
        x = 69069 * x + 1;
        state[i] = word | (x >> 16);
        x = 69069 * x + 1;
    }
    index = 0;
}

void MersenneTwister::SeedFromEntropy()
{
    uint8_t digest[kEntropyDigestSize];
    ComputeEntropyDigest(digest);
    std::memcpy(state, digest, sizeof digest);
    WipeBytes(digest, sizeof digest);
    ExtendState(state, kEntropyDigestSize / 4);
    index = 0;
    // These 1248 draws are two whole passes, so index is back at 0 afterwards.
    for (int32_t i = 0; i < 2 * kStateWords; ++i)
        Next();
}

void MersenneTwister::Twist()
{
    Regenerate(state);
}

uint32_t MersenneTwister::Next()
{
    if (index == 0)
        Regenerate(state);
    uint32_t value = Temper(state[index]);
    index = index + 1 == kStateWords ? 0 : index + 1;
    return value;
}

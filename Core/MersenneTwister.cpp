/*
 * Produces a repeatable stream of 32-bit numbers from a block of state words. Seeding fills the
 * block and sets the index to 0, which makes the next draw regenerate all of it; each draw then
 * tempers one word and steps the index. Seed must run before the first Next.
 */
#include "Core/MersenneTwister.h"

static constexpr int32_t kShiftOffset = 397;
static constexpr uint32_t kMatrix = 0x9908b0df;
static constexpr uint32_t kUpperBit = 0x80000000;
static constexpr uint32_t kLowerBits = 0x7fffffff;

static void SeedState(MersenneTwister* mt, uint32_t seed)
{
    mt->state[0] = seed;
    for (int32_t i = 1; i < MersenneTwister::kStateWords; ++i) {
        uint32_t previous = mt->state[i - 1];
        mt->state[i] = 1812433253u * (previous ^ (previous >> 30)) + uint32_t(i);
    }
    mt->index = 0;
}

// Replaces all 624 words: each joins its own upper bit with the lower 31 bits
// of the next word and mixes in the word 397 places further on (cyclically).
static void Regenerate(uint32_t* state)
{
    const int32_t n = MersenneTwister::kStateWords;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t joined = (state[i] & kUpperBit) | (state[(i + 1) % n] & kLowerBits);
        uint32_t mixed = joined >> 1;
        if (joined & 1)
            mixed ^= kMatrix;
        // Works in place and in ascending order: from i = 227 on, the word 397 further wraps round
        // (227 + 397 = 624, so word 0) to one already replaced in this pass.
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

uint32_t MersenneTwister::Next()
{
    if (index == 0)
        Regenerate(state);
    uint32_t value = Temper(state[index]);
    index = index + 1 == kStateWords ? 0 : index + 1;
    return value;
}

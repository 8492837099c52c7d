// MT19937 pseudo-random generator: 32-bit outputs, period 2^19937 - 1. The
// audio module player fills its random vibrato table from it. A plain
// struct; one generator must not be shared between threads without a lock.
// Seed gives the same sequence every time, so results are reproducible.
// The Linux builds add the 1998 reference seeding, the standalone twist and
// seeding from the SHA-512 digest of gathered entropy.
#pragma once

#include <cstdint>

struct MersenneTwister {
    static constexpr int32_t kStateWords = 624;
    static constexpr uint32_t kDefaultSeed = 0xfacebabe;

    uint32_t state[kStateWords];
    // Next word to temper; 0 means the state is regenerated before the next
    // output.
    int32_t index;

    // Seeds with kDefaultSeed.
    void Seed();
    // The 2002 reference seeding: word i = 1812433253 * (word i-1 XOR
    // (word i-1 >> 30)) + i. Index 0.
    void Seed(uint32_t seed);
    // The 1998 reference seeding: each word takes the upper halves of two
    // successive values of x -> 69069 * x + 1. Index 0.
    void SeedClassic(uint32_t seed);
    // Words 0-15 from the digest of fresh entropy, the rest by the 2002
    // recurrence; the first 1248 outputs are drawn and thrown away.
    void SeedFromEntropy();
    // Regenerates all 624 words; the index stays.
    void Twist();
    uint32_t Next();
};

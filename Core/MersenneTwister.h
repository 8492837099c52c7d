// MT19937 pseudo-random generator: 32-bit outputs, period 2^19937 - 1. The
// audio module player fills its random vibrato table from it. A plain
// struct; one generator must not be shared between threads without a lock.
// Seed gives the same sequence every time, so results are reproducible.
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
    uint32_t Next();
};

// RandomGenerator: the engine's gameplay generator. Two 64-bit words that
// each step mixes through a fixed xor, a rotation and a cross add. The world
// object holds one, every thread owns one (engine/resources/ThreadRandom.h), and the
// script random natives and the volume samples draw from them. Fast and
// reproducible; not for security. A plain value owned by one user.
#pragma once

#include <cstdint>

constexpr uint64_t kRandomGeneratorSeed0 = 0x4d6cf99cc6d9b25dull;
constexpr uint64_t kRandomGeneratorSeed1 = 0x358a3079bea50886ull;

struct RandomGenerator {
    uint64_t words[2] = { kRandomGeneratorSeed0, kRandomGeneratorSeed1 };  // s0, s1

    void Seed(uint64_t word0, uint64_t word1)
    {
        words[0] = word0;
        words[1] = word1;
    }
    // Advances the state once.
    void Step();
    void Advance(int32_t steps);
    // Steps once and returns the new second word; its low 32 bits are the
    // 32-bit draw.
    uint64_t Next();
    uint32_t Next32() { return uint32_t(Next()); }
};

// The core library's 128-bit rotate-and-add generator: two 64-bit words.
// Each step advances the first word by a fixed odd constant (a Weyl sequence,
// so the pair never repeats within 2^64 steps) and rotates the second word
// with the first added in, plus a second fixed constant. Fast and
// reproducible; not for security. Core start-up draws its cipher mask from
// the fixed seed; the Linux builds can seed it from entropy. A plain value
// owned by one user.
#pragma once

#include <cstdint>

struct Random128 {
    uint64_t words[2];

    // The core library's fixed seed: the same sequence in every run.
    void SeedFixed();
    void Seed(uint64_t word0, uint64_t word1);
    // Steps once and returns a 64-bit output.
    uint64_t Next();
};

// The step function on a bare pair of words.
void Random128Step(uint64_t words[2]);

// Fills the two words from the SHA-512 digest of fresh entropy (its first
// 16 bytes), then advances them 64 steps.
void SeedRandom128FromEntropy(uint64_t words[2]);

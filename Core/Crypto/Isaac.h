// ISAAC pseudo-random generator (the published 32-bit form with a 256-word
// state): 32-bit outputs, fast, and unpredictable once seeded from entropy.
// The Linux builds seed it from the SHA-512 digest of gathered entropy
// stretched through AES in counter mode. Results are used from the last to
// the first. A plain record owned by one user; the cipher tables
// (InitCipherTables) must exist before SeedFromEntropy.
#pragma once

#include <cstdint>

struct Isaac {
    static constexpr int32_t kSize = 256;

    uint32_t results[kSize];
    uint32_t memory[kSize];
    uint32_t count; // results left
    uint32_t a, b, c;

    // Clears results and memory and randomizes with that zero seed.
    void Init();
    // The reference initialisation: with the seed flag the results, then the
    // memory, are folded into the mixing accumulators over two passes; one
    // generation follows and the count becomes 256.
    void Randomize(bool useSeed);
    // One generation of 256 results.
    void Generate();
    uint32_t Next();
    void SeedFromEntropy();

    // The reference eight-accumulator mixing step.
    static void Mix(uint32_t* accumulators);
};

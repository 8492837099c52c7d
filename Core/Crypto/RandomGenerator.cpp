/*
 * Steps a two-word state and returns its second word as output.
 */
#include "Core/Crypto/RandomGenerator.h"

static uint64_t Rotr64(uint64_t x, int r)
{
    return (x >> r) | (x << (64 - r));
}

void RandomGenerator::Step()
{
    // Both mixes read the old words, so they must precede either add.
    uint64_t t0 = Rotr64(words[0] ^ 0x9576080c75ecfc58ull, 9);
    uint64_t t1 = Rotr64(words[1] ^ 0xcf14f4ebc5462216ull, 1);
    words[1] += t0;
    words[0] += t1;
}

void RandomGenerator::Advance(int32_t steps)
{
    for (int32_t i = 0; i < steps; i++)
        Step();
}

uint64_t RandomGenerator::Next()
{
    Step();
    return words[1];
}

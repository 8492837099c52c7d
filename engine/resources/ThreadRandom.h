// The calling thread's own random generator, for draws that must not be
// shared between threads (picking a sound's sample, randomising its volume
// and pitch, the script random natives). Each thread's generator is seeded
// on its first use from the tick counter plus a process-wide counter that
// every seeding increments atomically, so threads seeded at the same tick
// still differ; tests seed it explicitly to get a known sequence.
#pragma once

#include "Core/Crypto/RandomGenerator.h"

#include <cstdint>

RandomGenerator& GetThreadRandom();
// Reseeds the calling thread's generator from the clock and the counter:
// v = ticks + the counter's new value, state (v, v), advanced 64 steps.
void SeedThreadRandom();
// A known state for the calling thread (tests, replays).
void SeedThreadRandom(uint64_t word0, uint64_t word1);
// A uniform float in [0, 1): the low 32 bits of a step times 2^-32.
float ThreadRandomFloat();

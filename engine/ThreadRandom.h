// The calling thread's own random generator, for draws that must not be
// shared between threads (picking a sound's sample, randomising its volume
// and pitch). Each thread's generator starts from the fixed seed on first
// use; tests seed it to get a known sequence.
#pragma once

#include "Core/Crypto/Random128.h"

#include <cstdint>

Random128& GetThreadRandom();
void SeedThreadRandom(uint64_t word0, uint64_t word1);
// A uniform float in [0, 1): the low 32 bits of a step times 2^-32.
float ThreadRandomFloat();

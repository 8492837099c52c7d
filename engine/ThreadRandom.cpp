/*
 * Gives each thread a generator in thread-local storage, so drawing and reseeding take no lock and
 * touch only the calling thread's sequence.
 */
#include "engine/ThreadRandom.h"

namespace {

struct ThreadGenerator {
    Random128 state;
    ThreadGenerator() { state.SeedFixed(); }
};

thread_local ThreadGenerator t_generator;

} // namespace

Random128& GetThreadRandom()
{
    // The reference must not outlive its thread.
    return t_generator.state;
}

void SeedThreadRandom(uint64_t word0, uint64_t word1)
{
    t_generator.state.Seed(word0, word1);
}

float ThreadRandomFloat()
{
    // Values within 2^-25 of 1 would round to 1 in float.
    float r = float(double(uint32_t(GetThreadRandom().Next())) * 0x1p-32);
    return r < 1.0f ? r : 0x1.fffffep-1f;
}

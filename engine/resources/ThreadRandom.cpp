/*
 * Keeps one generator per thread in thread-local storage and seeds it lazily: draws go through
 * GetThreadRandom, so the seeding counter is the only state threads share.
 */
#include "engine/resources/ThreadRandom.h"

#include "Core/Time/Timer.h"

#include <atomic>

namespace {

struct ThreadGenerator {
    RandomGenerator state;
    bool seeded = false;
};

thread_local ThreadGenerator t_generator;
std::atomic<uint64_t> g_seedings{ 0 };

} // namespace

RandomGenerator& GetThreadRandom()
{
    if (!t_generator.seeded)
        SeedThreadRandom();
    return t_generator.state;
}

void SeedThreadRandom()
{
    uint64_t v = GetTicks() + (g_seedings.fetch_add(1, std::memory_order_relaxed) + 1);
    t_generator.state.Seed(v, v);
    t_generator.state.Advance(64);
    t_generator.seeded = true;
}

void SeedThreadRandom(uint64_t word0, uint64_t word1)
{
    t_generator.state.Seed(word0, word1);
    // Marking it seeded keeps the next GetThreadRandom from replacing this known state with a
    // clock seed.
    t_generator.seeded = true;
}

float ThreadRandomFloat()
{
    // Values within 2^-25 of 1 would round to 1 in float.
    float r = float(double(GetThreadRandom().Next32()) * 0x1p-32);
    return r < 1.0f ? r : 0x1.fffffep-1f;
}

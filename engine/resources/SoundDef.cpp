#include "engine/resources/SoundDef.h"

#include "engine/resources/ThreadRandom.h"

#include <bit>
#include <cmath>

SoundSampleEntry* SoundDef::PickSample()
{
    int32_t n = samples.Count();
    if (n == 0)
        return nullptr;
    if (n == 1)
        return &samples[0];
    // k bits at a time from the low end of 64-bit draws; a value of n or
    // more is thrown away, so every entry is equally likely.
    int32_t k = std::bit_width(uint32_t(n - 1));
    uint64_t mask = (uint64_t(1) << k) - 1;
    uint64_t bits = 0;
    int32_t left = 0;
    for (;;) {
        if (left < k) {
            bits = GetThreadRandom().Next();
            left = 64;
        }
        uint64_t value = bits & mask;
        bits >>= k;
        left -= k;
        if (value < uint64_t(n))
            return &samples[int32_t(value)];
    }
}

void SoundDef::Randomize(float& volumeOut, float& pitchFactor, float& start) const
{
    if (pitchRandom != 1.0f) {
        bool divide = GetThreadRandom().Next() & 1;
        float factor = std::exp2(ThreadRandomFloat() * pitchRandom / 1200.0f);
        pitchFactor = divide ? pitchFactor / factor : pitchFactor * factor;
    }
    volumeOut *= 1.0f + volumeRandom * (ThreadRandomFloat() * 2.0f - 1.0f);
    start += offsetRandom * ThreadRandomFloat();
}

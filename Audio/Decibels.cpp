/*
 * Converts between level scales with natural logarithms and exponentials, so a gain of 0 gives
 * minus infinity decibels.
 */
#include "Audio/Decibels.h"

#include <cmath>

float DecibelsFromGain(float gain)
{
    return std::log(gain) * 8.685889f;
}

float GainFromDecibels(float decibels)
{
    return std::exp(decibels * 0.115129255f);
}

float DecibelsFromVolume(float volume)
{
    return std::log(volume) * 14.42695f;
}

float GainFromVolume(float volume)
{
    // Volume 0.5 gives about 0.316, which is -10 dB.
    return std::exp(std::log(volume) * 1.660964f);
}

/*
 * Fills in the coefficients of a resonator section and resets its state.
 */
#include "Audio/ResonatorSection.h"

#include <cmath>

void ResonatorSection::Init()
{
    SetIdentity();
    ClearState();
}

void ResonatorSection::ClearState()
{
    state[0] = state[1] = state[2] = 0.0f;
}

void ResonatorSection::SetIdentity()
{
    b0 = 1.0f;
    b1 = a1 = a2 = 0.0f;
}

void ResonatorSection::SetResonance(float frequency, float r, float rate)
{
    float w = frequency * 6.2831855f / rate;
    float cosine = std::cos(w);
    // At a quarter of the rate with r = 0.9, a2 is -0.81, a1 about 0 and both taps about 0.905.
    a2 = -r * r;
    a1 = 2.0f * r * cosine;
    b0 = b1 = (r * r + 1.0f) * 0.5f - r * cosine;
}

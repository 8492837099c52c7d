// The parameters of one reverb as a ".sdef" file's "reverb" block gives
// them: up to six comb stages and two allpass stages per channel, each
// channel's record scaled by the definition-wide gain, feedback and delay,
// or the name of an impulse-response file to convolve with instead.
// Delays are in seconds, cutoffs in Hz.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

struct ReverbComb {
    float delay = 0.0f;
    float dryGain = 0.0f;
    float gain = 0.0f;
    float feedback = 0.0f;
    float cutoff = 0.0f;
    float resonance = 0.0f;
};

struct ReverbAllpass {
    float delay = 0.0f;
    float gain = 0.0f;
};

class ReverbDef : public RefCounted {
public:
    static constexpr int32_t kCombCount = 6;
    static constexpr int32_t kAllpassCount = 2;

    float gain = 1.0f;
    float convolveGain = 1.0f;
    float feedback = 1.0f;
    float delay = 1.0f;
    float delayOffset = 0.0f;
    float delayOffsetRight = 0.0f;
    ReverbComb combs[kCombCount][2];         // [stage][0 left, 1 right]
    ReverbAllpass allpasses[kAllpassCount][2];
    String convolve;                         // impulse-response file under "sounds/", as written
    int32_t sourceColumn = 0;
    int32_t sourceLine = 0;
    String sourceFile;
};

// A running stereo reverb made from a ReverbDef, which the audio mixing
// thread adds to the mixed output. Either up to six comb stages (each
// followed by a two-pole resonator) and two allpass stages per channel, or
// the convolution of each channel with an impulse-response file.
//
// Configure runs before the processor is handed to the mixing thread;
// Process and Clear run on that thread. The wet level, its target and its
// per-sample step are plain floats: fades are started on the mixing thread
// or before the processor is published. A line of delay D is D + 5 samples
// long and a value comes back out of it one full line length later.
#pragma once

#include "Audio/ResonatorSection.h"
#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "engine/resources/ReverbConvolver.h"
#include "engine/resources/ReverbDef.h"

#include <cstdint>

struct ReverbDelayLines {
    Array<float> inputs;   // D + 5 values
    Array<float> outputs;  // D + 5 values
    int32_t write = 0;
    int32_t delay = 0;     // D, samples

    // Sizes both lines for delay D and zeroes them.
    void Reset(int32_t samples);
    void Zero();
    // No lines: an inactive channel of an active stage is passed by.
    void Drop();
    // The slot that is read and then overwritten at this step.
    int32_t ReadIndex() const;
    void Advance();
};

struct ReverbCombChannel {
    ResonatorSection filter;
    ReverbDelayLines lines;
    float inputGain = 0.0f;  // delayed-input gain
    float feedback = 0.0f;
};

struct ReverbAllpassChannel {
    ReverbDelayLines lines;
    float gain = 0.0f;
};

class ReverbProcessor {
public:
    ReverbProcessor();

    void Configure(const ReverbDef& def, int32_t sampleRate);
    // Reads the file through the Vfs at the processor's rate as two
    // channels, trims frames that are silent in both channels from both
    // ends and sets the reversed, scaled kernels. False, with the kernels
    // unchanged, when the file cannot be opened or decoded.
    bool LoadImpulseResponse(const String& path, float gain);
    // The two responses in time order, as they are convolved (the
    // convolve flag is left as it is).
    void SetImpulseResponse(const float* left, const float* right, int32_t frames);
    // seconds <= 0: the level jumps to target. Otherwise it moves there
    // linearly over round(rate x seconds) frames and stops exactly on it.
    void SetWetLevel(float target, float seconds);
    // frames interleaved stereo values in place; the dry signal is x.
    void Process(float* buffer, int32_t frames, float dry);
    void Clear();

    float GetWetLevel() const { return wetLevel; }
    float GetWetTarget() const { return wetTarget; }
    float GetWetStep() const { return wetStep; }
    int32_t GetActiveCombCount() const { return activeCombs; }
    int32_t GetActiveAllpassCount() const { return activeAllpasses; }
    bool IsConvolving() const { return convolve != 0; }
    const ReverbConvolver& GetConvolver(int32_t channel) const { return convolvers[channel]; }
    const ReverbCombChannel& GetComb(int32_t stage, int32_t channel) const { return combs[stage][channel]; }
    const ReverbAllpassChannel& GetAllpass(int32_t stage, int32_t channel) const { return allpasses[stage][channel]; }

private:
    void ProcessFullWet(float* buffer, int32_t frames);
    void ProcessFrame(float* frame, float level);
    void AdvanceWetLevel();
    float CombsAndAllpasses(int32_t channel, float x);

    int32_t sampleRate;
    ReverbCombChannel combs[ReverbDef::kCombCount][2];
    ReverbAllpassChannel allpasses[ReverbDef::kAllpassCount][2];
    float wetLevel;
    float wetTarget;
    float wetStep;
    float wetStart;     // level when the ramp began
    double rampFrames;  // the ramp's length in frames
    int64_t rampDone;   // frames of it processed
    int32_t activeCombs;
    int32_t activeAllpasses;
    ReverbConvolver convolvers[2];
    uint8_t convolve;
};

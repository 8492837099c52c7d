// The definitions a ".sdef" file gives: sounds (samples to pick from, with
// volume, pitch, distances, randomness and flags) and generated samples
// (a new sample rendered offline from parts of others). Reverbs are in
// ReverbDef.h. The SoundCache parses them and keeps one strong reference
// per definition; definitions are read-only once parsed, except the sample
// references that loading stores into them on the main thread.
#pragma once

#include "Audio/Sample.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "engine/resources/ReverbDef.h"

#include <cstdint>

struct SoundSampleEntry {
    String fileName;          // the .sdef file's folder joined with the name written
    RefPtr<Sample> sample;    // null until loaded
    int32_t loopStart = -1;   // sample frame; -1: not looping
    uint8_t compress = 0;
};

class SoundDef : public RefCounted {
public:
    // One entry uniformly at random from the calling thread's generator;
    // null without entries, and no draw with exactly one.
    SoundSampleEntry* PickSample();
    // Applies the definition's randomness: the pitch factor is multiplied
    // or divided by 2^(u x pitchRandom / 1200) (cents; skipped when the
    // variation is exactly 1), volume scaled by 1 + volumeRandom x [-1, 1),
    // start moved by offsetRandom x [0, 1).
    void Randomize(float& volumeOut, float& pitchFactor, float& start) const;

    float pitch = 1.0f;
    float volume = 1.0f;
    float radiusMin = 0.0f;
    float radiusMax = 100.0f;
    float spatialRadiusMin = 0.0f;
    float spatialRadiusMax = 0.0f;
    float falloffCurve = 3.0f;
    float dopplerFactor = 1.0f;
    float pitchRandom = 0.0f;
    float volumeRandom = 0.0f;
    float offsetRandom = 0.0f;  // [0, 1]
    uint8_t is2d = 0;
    uint8_t noHrtf = 0;
    uint8_t noDamping = 0;
    uint8_t unload = 0;
    Array<SoundSampleEntry> samples;
    int32_t sourceColumn = 0;
    int32_t sourceLine = 0;
    String sourceFile;
};

struct GeneratedSamplePart {
    String fileName;
    float start = 0.0f;   // fraction of the sample, [0, 1]
    float end = 1.0f;
    float pitch = 1.0f;   // 0 or more; 0 renders nothing
    float volume = 1.0f;  // [0, 1]
    float time = 0.0f;    // [0, 1]: the share of each block skipped
    uint8_t compress = 0;
    RefPtr<Sample> sample;
};

class GeneratedSampleDef : public RefCounted {
public:
    String name;  // its key: the file's folder joined with the name
    Array<GeneratedSamplePart> parts;
    int32_t samplerate = 44100;  // [1000, 100000]
    int32_t channels = 1;        // 1 or 2
    int32_t compress = 0;
    RefPtr<Sample> output;
};

// The mixing kernels: one sample's signal, resampled by a 16.16 step, added
// into a 32-bit accumulation buffer. MixSample picks one of 16 kernel forms by
// output channels (1 or 2), sample channels, format (16-bit PCM or IMA ADPCM),
// loop and gain ramp; the software mixer calls it for every rendered voice and
// the module player for every tracker channel. Beside it: the silent advance
// of voices that are not rendered, the ADPCM decoder state that travels with a
// voice's position, and the pan-gain lookups.
//
// Fixed point: volumes 8.24 (2^24 = 1.0), pans 24-bit (0 left .. 0xFFFFFF
// right) through the square-root table of AudioModule.h, positions in whole
// frames plus a 1/65536 fraction. Per frame, all work is 32-bit integer
// arithmetic except the loop wrap. Pure functions on caller state; the sample
// must be prepared (Sample.h) and is only read.
#pragma once

#include "Audio/ImaAdpcm.h"

#include <cstdint>

class Sample;

// A voice's render state, as the kernels read and advance it.
struct MixSourceState {
    uint32_t position;          // whole frames into the sample
    int32_t step;               // whole frames per output frame
    uint32_t volume;            // 8.24
    int32_t volumeDelta;        // per output frame
    uint32_t pan;               // 0 .. 0xFFFFFF
    int32_t panDelta;           // per output frame
    uint32_t endMark;           // frames; 0 = the sample's length
    uint16_t positionFraction;  // 1/65536 frame
    uint16_t stepFraction;
    ImaAdpcmChannel adpcm[2];   // one decoder per channel; previous = the value one frame earlier
    uint8_t linearPan;          // gains 0xFFFFFF - pan and pan instead of the table
};

// Adds `frames` frames of the voice into out (channels values per frame) and
// advances the state. True when it rendered or advanced (also for frames 0
// and for a voice already at its end); false for a null buffer, a channel
// count other than 1 or 2, an unprepared sample, 8-bit data, and ADPCM data
// with one output channel.
bool MixSample(int32_t frames, int32_t* out, int32_t channels, const Sample& sample, MixSourceState& state);

// Moves the state as if `frames` frames had been rendered. True for frames 0
// and above on a prepared sample.
bool AdvanceSilently(int32_t frames, const Sample& sample, MixSourceState& state);

// Sets the position and brings the ADPCM decoders there; position 0 does
// nothing. Always true.
bool SetSourcePosition(uint32_t position, const Sample& sample, MixSourceState& state);

// Brings the ADPCM decoders from `oldPosition` to the state's position: on
// from there, or from frame 0 after resetting both when it moved back.
// Only for ADPCM samples; stereo data feeds both decoders.
void CatchUpAdpcm(uint32_t oldPosition, const Sample& sample, MixSourceState& state);

void ResetAdpcmState(ImaAdpcmChannel& state);

// Writes frames x channels values, each clamped to -32768 .. 32767.
void ClampToInt16(int32_t frames, int32_t channels, int16_t* out, const int32_t* in);

// 24-bit gains of a pan: right = table entry pan >> 12 (4095 from 0xFFF000
// on), left = the entry mirrored.
uint32_t PanGainRight(uint32_t pan);
uint32_t PanGainLeft(uint32_t pan);

// A volume ramp over `frames` frames in the kernels' 24-bit gain units, from
// 16-bit volumes (SetupVolumeRamp) or 8-bit ones widened by repeating their
// byte (SetupVolumeRamp8). Frames below 1 give delta 0.
void SetupVolumeRamp(int32_t from, int32_t to, int32_t frames, int32_t& start, int32_t& delta);
void SetupVolumeRamp8(int32_t from, int32_t to, int32_t frames, int32_t& start, int32_t& delta);

// A frame position as whole frames and a 16-bit fraction (0 .. 65535). The
// whole part saturates to the 32-bit range; NaN gives 0.
void SplitPosition(float position, int32_t& whole, uint16_t& fraction);
void SplitPosition(double position, int32_t& whole, uint16_t& fraction);

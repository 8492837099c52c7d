// Sample: one whole sound held in memory for the mixing kernels (MixKernels.h):
// 16-bit PCM or IMA ADPCM frames, one or two channels, an optional forward
// loop, a guard frame after the last frame so interpolation may read one frame
// ahead, and an optional loudness envelope (one byte per 256 frames).
//
// A sample is filled once (SetData from raw data of a given format, LoadWav
// from a sound file through an AudioStream), prepared once (Prepare), and
// from then on shared read-only by voices and the sample registry; SetData
// and Prepare refuse a prepared sample. `prepared` and `loaded` are the only
// fields written after a sample becomes visible to other threads, both by
// atomic exchange. Loading runs on job workers; WaitLoaded helps them.
//
// Units: rate in frames per second, positions and lengths in frames. Data:
// interleaved little-endian 16-bit values, or ADPCM bytes (mono: two frames
// per byte, the earlier in the low nibble; stereo: one frame per byte, left
// in the low nibble).
#pragma once

#include "Audio/ImaAdpcm.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class Stream;

// Format codes of a sample: bits per value.
enum SampleBits : uint8_t {
    SampleBitsAdpcm = 4,
    SampleBits8 = 8,
    SampleBits16 = 16,
};

// Loop modes; Prepare turns both ping-pong forms into a forward loop.
enum SampleLoop : uint8_t {
    SampleLoopNone = 0,
    SampleLoopForward = 1,
    SampleLoopPingPong = 2,        // repeats the end frames
    SampleLoopPingPongShort = 3,   // does not repeat them
};

// The description SetData takes over.
struct SampleDesc {
    int32_t rate = 44100;
    uint32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t length = 0;        // frames
    uint8_t format = SampleBits16;
    uint8_t channels = 1;
    uint8_t loopMode = SampleLoopNone;
    uint8_t spare = 0;
};
static_assert(sizeof(SampleDesc) == 20, "SampleDesc is 20 bytes");

// Prepare flags.
enum SamplePrepareFlags : int32_t {
    SamplePrepareEnvelope = 1,
    SamplePrepareAdpcm = 2,
};

class Sample : public RefCounted {
public:
    // The most data bytes one sample holds: what one Array can count.
    static constexpr int64_t kMaxDataBytes = 0x7FFFFFFF;

    explicit Sample(bool loaded);
    ~Sample() override;

    // Takes over the description and replaces the data. byteOrder 2 reads
    // 16-bit values big-endian; isSigned false flips the top bit (unsigned
    // data). 8-bit data becomes 16-bit. ADPCM data is copied and the length
    // limited to the frames its bytes hold. False for a prepared sample, an
    // unknown format, a channel count other than 1 or 2, or a negative length.
    bool SetData(const SampleDesc& desc, const void* bytes, int32_t byteCount, int32_t byteOrder, bool isSigned);

    // Reads a whole sound file through an AudioStream at its own rate, at most
    // two channels, then prepares with `flags`. False when the file does not
    // open, has no channels, can never end (a mood description), or holds more
    // than maxDataBytes of 16-bit data; the sample is then empty, prepared and
    // loaded.
    bool LoadWav(int32_t flags, Stream* file, uint8_t loopMode, int32_t loopStart,
                 int64_t maxDataBytes = kMaxDataBytes);

    // Guard frame, fade-out, ping-pong layouts, then ADPCM encoding and the
    // envelope as the flags ask. False when already prepared.
    bool Prepare(int32_t flags);

    // A looping sample folds a position at or past its loop end back into the
    // loop; any other sample limits it to its length.
    void WrapPosition(uint32_t& position) const;
    uint64_t WrapPosition64(uint64_t position) const;

    // Returns once loaded; runs pending jobs of the global job system meanwhile.
    void WaitLoaded() const;

    bool IsPrepared() const;
    bool IsLoaded() const;
    bool IsLooping() const { return loopMode != SampleLoopNone; }
    // Bytes of one frame of PCM data (0 for ADPCM).
    int32_t FrameBytes() const { return format == SampleBitsAdpcm ? 0 : channels * 2; }

    int32_t rate;
    uint32_t loopStart;
    int32_t loopEnd;
    int32_t length;
    uint8_t format;
    uint8_t channels;
    uint8_t loopMode;
    int32_t prepared;  // atomic
    int32_t loaded;    // atomic
    Array<uint8_t> data;
    Array<uint8_t> envelope;

private:
    void MakeEmpty();
    bool LayOutPcm();
    bool LayOutPingPong(uint32_t start, uint32_t end);
    void FadeOut();
    void EncodeAdpcm();
    void BuildEnvelope();
};

// One step of the IMA ADPCM encoder: the nibble for `value`; the state then
// moves exactly as the decoder's does for that nibble (previous = old predictor).
int32_t AdpcmEncodeSample(ImaAdpcmChannel& state, int16_t value);

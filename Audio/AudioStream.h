// AudioStream: a sound file (RIFF/WAVE, .zyl or a mood description, read by
// its SoundSource) delivered as blocks of interleaved frames in the format,
// channel count and rate the caller chooses. When the source rate differs
// from the output rate one of two rate converters (linear, the default, or
// polynomial) sits between the reader and the caller. The stream can loop.
// Samples load whole through it, the sound system's music reads it block by
// block, and every streamed background sound owns one.
//
// With locking on, every operation holds the stream's mutex, so a streaming
// thread and a controlling thread may share a stream; with locking off the
// owner serialises the calls. Seeks land on whole seconds.
#pragma once

#include "Audio/RateConverter.h"
#include "Audio/SampleFormat.h"
#include "Audio/SoundSource.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"

#include <cstdint>

class Stream;

class AudioStream : public RefCounted {
public:
    explicit AudioStream(bool locking);
    ~AudioStream() override;

    // Opens the source on the stream (not owned); the second form keeps a
    // reference to the stream until the source closes.
    bool Open(Stream* stream);
    bool Open(const RefPtr<Stream>& stream);
    bool Close();

    // Reads `frames` frames in the output format, channels and rate into
    // output. False without an open source or when the first source read
    // fails. At equal rates `delivered` is the frames actually read (the
    // rest of the block is zero); with conversion it is always `frames`.
    // At the end of the source a looping stream starts again once per call.
    bool Read(void* output, int32_t frames, int32_t& delivered);

    // False for fewer than 1 channel; nothing changes then.
    bool SetOutputFormat(SampleFormat format, int32_t channels);
    // False for a rate below 1; nothing changes then.
    bool SetOutputRate(int32_t rate);
    void SetLooping(bool on);
    void SetFiltered(bool on);
    // 0 linear, 1 polynomial.
    void SelectConverter(int32_t index);

    int32_t GetChannels();
    // The kind of the open source (SoundSource.h).
    SoundSourceKind GetSourceKind();
    int32_t GetSourceRate();
    bool IsEnded();
    bool IsLooping();
    // A source is open for reading.
    bool IsOpen();
    // Back to the start; clears the ended flag.
    bool Rewind();
    // Seconds delivered since open or the last loop restart.
    float GetPosition();
    // Seconds; known for .zyl sources only, 0 otherwise.
    float GetDuration();
    // Moves to `seconds` rounded half away from zero to a whole second, by
    // reading forward (after a rewind when the target lies behind). False
    // when not open, when a read fails, and when the source ends before the
    // target, in which case the position stays at the end of the source.
    bool Seek(float seconds);

private:
    // Rewind for callers that hold the lock; leaves the ended flag alone.
    bool RewindLocked();
    // Reads `frames` frames in `format` and `channels` into out as Read does
    // at equal rates: one loop restart, then zeros up to `frames`.
    bool FillFromSource(uint8_t* out, int32_t frames, SampleFormat format, int32_t channels, int32_t& delivered);
    bool ConfigureConverter();
    // The state after the source was opened, or failed to open; returns result.
    bool SetOpened(bool result);

    Mutex mutex;
    int64_t framesRead;           // frames delivered since open or the last loop restart
    SoundSource source;
    RateConverter* converter;     // linear or polynomial
    LinearRateConverter linear;
    PolynomialRateConverter polynomial;
    int32_t outputRate;
    SampleFormat outputFormat;
    int32_t outputChannels;
    uint8_t configured;           // the converter is set up for the present rates and format
    uint8_t looping;
    uint8_t open;
    uint8_t ended;                // the source reached its end since it was opened
    uint8_t locking;
};

// SampleStreamWriter: the write-side counterpart of AudioStream. It takes
// interleaved frames at some rate and writes them into a RIFF/WAVE file
// through the sound-file core (SoundSource's write mode), converting the
// rate first when it differs from the file's. Zyl's decode mode writes its
// WAV output through one.
//
// Facts that matter:
// - The file is only valid once it is closed: Close (or the next open, or the
//   destructor) rewinds the target and rewrites the header with the final
//   sizes. Close reports whether that worked; the destructor cannot, so
//   callers that care close explicitly.
// - After an open the input rate and channels are the file's, so frames go
//   straight to the core, which converts sample size and channel count.
// - With a different input rate the active converter (linear or polynomial,
//   as in AudioStream) keeps the input it still needs between calls; the
//   last few input frames of a converted stream stay in it when the file is
//   closed.
// - No lock: one thread owns a writer.
#pragma once

#include "Audio/RateConverter.h"
#include "Audio/SampleFormat.h"
#include "Audio/SoundSource.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

class File;
class Stream;

class SampleStreamWriter {
public:
    // Closed; input 44100 Hz, 16-bit, 2 channels; linear converter.
    SampleStreamWriter();
    ~SampleStreamWriter();
    SampleStreamWriter(const SampleStreamWriter&) = delete;
    SampleStreamWriter& operator=(const SampleStreamWriter&) = delete;

    // Finishes the file (header with the final sizes, flush) and closes a
    // file that OpenPath opened. Closing a closed writer succeeds.
    bool Close();
    // Closes what was open (false when that fails), then writes the header
    // of a file with bytesPerSample 1 to 4 (4 is float), rate and 1 to 255
    // channels on the stream (not owned, must rewind). mode must be 1 or 3;
    // the WAVE format follows bytesPerSample (4 IEEE float, else PCM).
    // The input rate and channels become the file's.
    bool OpenStream(Stream* stream, int32_t bytesPerSample, int32_t rate, int32_t channels, int32_t mode);
    // The same on a file the writer creates (and truncates) at path.
    bool OpenPath(const String& path, int32_t bytesPerSample, int32_t rate, int32_t channels, int32_t mode);

    // 0 linear, 1 polynomial.
    void SelectConverter(int32_t index);
    // The converters' low-pass when the rate goes down.
    void SetFiltered(bool on);
    // False for a rate below 1.
    bool SetInputRate(int32_t rate);
    // bytesPerSample 1 to 4 (4 is float); false for anything else or fewer
    // than 1 channel.
    bool SetInputFormat(int32_t bytesPerSample, int32_t channels);

    // Writes count interleaved input frames; written counts the input frames
    // taken. False when nothing is open, when the converter refuses the
    // rates, and when a write fails.
    bool Write(const void* frames, int32_t count, int32_t& written);

    // Frames in the file so far (at the file's rate).
    int64_t GetFramesWritten() const { return core.GetFramesWritten(); }

private:
    bool ConfigureConverter();
    bool WriteConverted(const uint8_t* frames, int32_t count, int32_t& written);

    SoundSource core;
    RefPtr<File> ownedFile;       // set by OpenPath
    LinearRateConverter linear;
    PolynomialRateConverter polynomial;
    RateConverter* converter;     // linear or polynomial
    int32_t inputRate;
    SampleFormat inputFormat;
    int32_t inputChannels;
    Array<uint8_t> outputBuffer;  // converted frames on their way to the core
    bool configured;              // the converter is set up for the present rates and format
};

// Sample-rate converters: interleaved frames of one rate become frames of
// another rate in the same sample format (1 signed 8-bit, 2 16-bit, 3 24-bit,
// 4 float) and channel count. Audio streams convert their source to the output
// rate with one; the playback device's speed control runs one on every block.
//
// Pull fashion: InputFramesFor(n) tells how many new input frames n output
// frames still need, the caller writes that many into GetInputBuffer, and
// Process produces the n frames; the converter keeps the input it still needs.
// Positions and steps are 16.16 fixed point (step = input * 65536 / output,
// in 64 bits). When the rate goes down, each output frame averages K = ceil(
// input / output) sub-samples taken 1/K of a step apart, optionally through a
// low-pass at the working rate K * output with its cutoff at output / 2.
// LinearRateConverter interpolates between two frames, PolynomialRateConverter
// fits a 4-point polynomial and keeps one frame of history before the read
// position. Any setter reconfigures and discards buffered input, except that
// the linear kind keeps it when its output rate moves at or above the input rate.
// Not synchronised: the owning stream or device serialises the calls.
#pragma once

#include "Audio/LowPassFir.h"
#include "Audio/SampleFormat.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class RateConverter : public RefCounted {
public:
    // Input rates above this are refused: they bound the input a block needs,
    // the sub-steps per output frame and the filter length.
    static constexpr int32_t kMaxInputRate = 1 << 20;
    static constexpr int32_t kMaxChannels = 256;
    // GetInputBuffer refuses to grow the buffered input beyond this.
    static constexpr int32_t kMaxBufferBytes = 64 << 20;

    // Formats 1 to 4 and 1 to kMaxChannels channels; false and unchanged otherwise.
    virtual bool SetFormat(SampleFormat format, int32_t channels);
    // False and unchanged for a rate below 1 or above kMaxInputRate.
    virtual bool SetInputRate(int32_t rate);
    // False and unchanged for a rate below 1.
    virtual bool SetOutputRate(int32_t rate);
    virtual void SetFiltered(bool on);
    // Empties the buffer and derives step, sub-steps and filters from the rates.
    virtual void Configure();
    // New input frames that `outputFrames` output frames still need.
    virtual int32_t InputFramesFor(int32_t outputFrames) const;
    // Room for `frames` new input frames after the buffered ones, counted as
    // buffered from now on; null without a format or beyond kMaxBufferBytes.
    virtual void* GetInputBuffer(int32_t frames);
    // Writes `frames` output frames and drops the input no later output reads.
    // Input the caller did not supply counts as silence. False, with nothing
    // written, without a format or when the block needs more input than the
    // buffer may hold.
    virtual bool Process(void* output, int32_t frames);
    // Output frames that `inputFrames` new input frames allow.
    virtual int32_t OutputFramesFor(int32_t inputFrames) const;

    int32_t FrameBytes() const { return channels * SampleFormatBytes(format); }

    SampleFormat format;
    int32_t channels;
    int32_t inputRate;
    int32_t outputRate;
    int32_t workingRate;  // the input rate, or K * output when the rate goes down
    Array<uint8_t> buffer;
    int32_t framesBuffered;
    int32_t position;      // read position: frame index into the buffer ...
    uint32_t fraction;     // ... and its 1/65536 fraction
    int32_t stepInt;       // 16.16 step per output frame
    uint32_t stepFraction;
    Array<int64_t> integerSums;  // per channel: linear kind, integer formats
    Array<float> floatSums;      // per channel: everything else
    Array<LowPassFir> filters;   // per channel, designed when filtering down
    int32_t subStepInt;          // 16.16 step per sub-sample
    uint32_t subStepFraction;
    int32_t subSteps;            // K: sub-samples per output frame
    bool filtered;

protected:
    // historyFrames: frames the kind keeps before the read position.
    explicit RateConverter(int32_t historyFrames);
    // The kind's kernel for differing rates: `frames` output frames from a
    // buffer that already holds every input frame they read.
    virtual void Convert(uint8_t* output, int32_t frames) = 0;
    void Restart();
    // Step for the present rates with one sub-step per output frame.
    void SetSingleStep();

    const int32_t historyFrames;
    // Frames each sub-sample reads from its integer position on.
    const int32_t framesAhead;

private:
    int64_t FramesReadBy(int32_t outputFrames) const;
    void DropConsumedInput();
};

// Linear interpolation between the frames at the read position and after it.
// Its output rate can move between calls without a gap while it stays at or
// above the input rate, which the playback device's speed control relies on.
class LinearRateConverter : public RateConverter {
public:
    LinearRateConverter() : RateConverter(0) {}
    bool SetOutputRate(int32_t rate) override;

protected:
    void Convert(uint8_t* output, int32_t frames) override;
};

// 4-point polynomial interpolation over the frames before, at and after the
// read position; works in float for every format.
class PolynomialRateConverter : public RateConverter {
public:
    PolynomialRateConverter() : RateConverter(1) {}

protected:
    void Convert(uint8_t* output, int32_t frames) override;
};

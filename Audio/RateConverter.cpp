/*
 * Resamples interleaved PCM by walking a 16.16 read position through one byte buffer. Restart
 * empties that buffer and derives the steps from the two rates, and GetInputBuffer appends frames
 * at its end. Process pads what is missing, lets the kind's Convert or a plain copy write the
 * block, then has DropConsumedInput cut the front of the buffer and move the position back with
 * it. The kernels are templates over a format struct and leave position, fraction and filter state
 * behind for the next block, so blocks must be converted in playing order.
 */
#include "Audio/RateConverter.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Sample access per format. Lerp is the linear kind's interpolation at a
// 16-bit fraction, in the format's own arithmetic; ToFloat and StoreFloat
// scale by 2^(bits - 1), StoreFloat rounding half away from zero and clamping.

namespace {

struct FormatS8 {
    static constexpr int32_t kBytes = 1;
    using Value = int32_t;
    using Sum = int64_t;
    static Value Load(const uint8_t* p) { return int8_t(p[0]); }
    static void Store(uint8_t* p, Value v) { p[0] = uint8_t(v); }
    // The product is at most 255 * 65535, so 32 bits are enough. The division truncates towards
    // zero: halfway from 10 to 5 the change of -2.5 becomes -2 and the result is 8, while the
    // shift in FormatS16 rounds down and gives 7.
    static Value Lerp(Value a, Value b, uint32_t f) { return a + (b - a) * int32_t(f) / 65536; }
    static float ToFloat(Value v) { return float(v) * (1.0f / 128.0f); }
    static void StoreFloat(uint8_t* p, float x) { Store(p, FloatToSampleInt(x, 8)); }
};

struct FormatS16 {
    static constexpr int32_t kBytes = 2;
    using Value = int32_t;
    using Sum = int64_t;
    static Value Load(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
    static void Store(uint8_t* p, Value v)
    {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
    // (b - a) * (f >> 1) stays below 2^31: 65535 * 32767.
    static Value Lerp(Value a, Value b, uint32_t f) { return a + (((b - a) * int32_t(f >> 1)) >> 15); }
    static float ToFloat(Value v) { return float(v) * (1.0f / 32768.0f); }
    static void StoreFloat(uint8_t* p, float x) { Store(p, FloatToSampleInt(x, 16)); }
};

struct FormatS24 {
    static constexpr int32_t kBytes = 3;
    using Value = int32_t;
    using Sum = int64_t;
    static Value Load(const uint8_t* p)
    {
        // The three bytes go to the top of the word so that the shift back down copies the sign
        // bit: FF FF FF becomes FFFFFF00 and then -1.
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    }
    static void Store(uint8_t* p, Value v)
    {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
    // A 24-bit difference times a 16-bit fraction needs 41 bits.
    static Value Lerp(Value a, Value b, uint32_t f) { return a + int32_t(int64_t(f) * (b - a) / 65536); }
    static float ToFloat(Value v) { return float(v) * (1.0f / 8388608.0f); }
    static void StoreFloat(uint8_t* p, float x) { Store(p, FloatToSampleInt(x, 24)); }
};

struct FormatFloat {
    static constexpr int32_t kBytes = 4;
    using Value = float;
    using Sum = float;
    static Value Load(const uint8_t* p)
    {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void Store(uint8_t* p, Value v) { std::memcpy(p, &v, 4); }
    static Value Lerp(Value a, Value b, uint32_t f) { return a + (b - a) * (float(f) * (1.0f / 65536.0f)); }
    static float ToFloat(Value v) { return v; }
    static void StoreFloat(uint8_t* p, float x) { Store(p, x); }
};

// A 16.16 read position whose fraction is below 65536 after every step.
struct Cursor {
    int32_t position;
    uint32_t fraction;

    void Advance(int32_t whole, uint32_t part)
    {
        // Both parts are below 65536, so the sum cannot overflow and carries at most one frame:
        // C000 + 8000 hex is 14000, which moves the position by one and leaves 4000.
        fraction += part;
        position += whole + int32_t(fraction >> 16);
        fraction &= 0xFFFF;
    }
};

// The 4-point polynomial at fraction f between the frame at p (channel value
// already addressed) and the next, with one frame before and two after.
template<class F>
float PolynomialAt(const uint8_t* p, int32_t frameBytes, uint32_t f)
{
    // This reads the frame before p, so the position must be at least 1. The single history frame
    // that Restart and DropConsumedInput keep in front of it ensures that.
    float xm1 = F::ToFloat(F::Load(p - frameBytes));
    float x0 = F::ToFloat(F::Load(p));
    float x1 = F::ToFloat(F::Load(p + frameBytes));
    float x2 = F::ToFloat(F::Load(p + 2 * frameBytes));
    // Centring the fraction on the midpoint, -0.5 up to just below 0.5, lets the coefficients come
    // from sums and differences of the frame pairs that lie symmetrically around it.
    float z = float(f) * (1.0f / 65536.0f) - 0.5f;
    float even1 = x0 + x1, odd1 = x1 - x0;
    float even2 = xm1 + x2, odd2 = x2 - xm1;
    float c0 = 0.4564592f * even1 + 0.04354174f * even2;
    float c1 = 0.47236675f * odd1 + 0.17686613f * odd2;
    float c2 = -0.2536748f * even1 + 0.25371918f * even2;
    float c3 = -0.37917092f * odd1 + 0.11952966f * odd2;
    float c4 = 0.042521644f * even1 - 0.04289144f * even2;
    return (((c4 * z + c3) * z + c2) * z + c1) * z + c0;
}

// Linear interpolation without filtering: sub-samples summed in the format's
// own arithmetic, the sum divided by K (with K = 1 the interpolated value).
template<class F>
void LinearAverage(RateConverter& rc, uint8_t* out, int32_t frames)
{
    const int32_t channels = rc.channels;
    const int32_t frameBytes = rc.FrameBytes();
    const int32_t subSteps = rc.subSteps;
    const uint8_t* data = rc.buffer.Data();
    Cursor cursor{ rc.position, rc.fraction };
    typename F::Sum* sums;
    // Integer formats sum in 64 bits: K can reach 2^20, and that many 24-bit values do not fit in
    // 32.
    if constexpr (std::is_same_v<typename F::Sum, float>)
        sums = rc.floatSums.Data();
    else
        sums = rc.integerSums.Data();

    for (int32_t i = 0; i < frames; i++) {
        // With one sub-sample there is nothing to average, so the value is stored directly and the
        // sums stay untouched.
        if (subSteps == 1) {
            const uint8_t* a = data + size_t(cursor.position) * frameBytes;
            for (int32_t c = 0; c < channels; c++, a += F::kBytes, out += F::kBytes)
                F::Store(out, F::Lerp(F::Load(a), F::Load(a + frameBytes), cursor.fraction));
            cursor.Advance(rc.subStepInt, rc.subStepFraction);
            continue;
        }
        for (int32_t k = 0; k < subSteps; k++) {
            const uint8_t* a = data + size_t(cursor.position) * frameBytes;
            for (int32_t c = 0; c < channels; c++, a += F::kBytes)
                sums[c] += F::Lerp(F::Load(a), F::Load(a + frameBytes), cursor.fraction);
            cursor.Advance(rc.subStepInt, rc.subStepFraction);
        }
        for (int32_t c = 0; c < channels; c++, out += F::kBytes) {
            // Integer sums divide with truncation towards zero: 10 and 13 average to 11. Clearing
            // the sum right after use is what lets the next output frame, and the next block,
            // start from zero.
            F::Store(out, typename F::Value(sums[c] / subSteps));
            sums[c] = 0;
        }
    }
    // Writing the cursor back makes the next block continue at the exact fraction where this one
    // stopped.
    rc.position = cursor.position;
    rc.fraction = cursor.fraction;
}

// Sub-samples in float (linear or polynomial), through the channel's low-pass
// when filtering down, summed; the sum divided by K and scaled back.
template<class F, bool kPolynomial>
void FloatAverage(RateConverter& rc, uint8_t* out, int32_t frames)
{
    const int32_t channels = rc.channels;
    const int32_t frameBytes = rc.FrameBytes();
    const int32_t subSteps = rc.subSteps;
    // Restart sets the filters up only when the rate goes down, which is also the only case with
    // more than one sub-step, so this test keeps filters that were not set up from being used.
    const bool filter = rc.filtered && subSteps > 1;
    const uint8_t* data = rc.buffer.Data();
    float* sums = rc.floatSums.Data();
    LowPassFir* filters = rc.filters.Data();
    Cursor cursor{ rc.position, rc.fraction };

    for (int32_t i = 0; i < frames; i++) {
        for (int32_t k = 0; k < subSteps; k++) {
            const uint8_t* a = data + size_t(cursor.position) * frameBytes;
            for (int32_t c = 0; c < channels; c++, a += F::kBytes) {
                float v;
                if constexpr (kPolynomial)
                    v = PolynomialAt<F>(a, frameBytes, cursor.fraction);
                else
                    v = F::ToFloat(F::Lerp(F::Load(a), F::Load(a + frameBytes), cursor.fraction));
                // The filter runs once per sub-sample, not once per output frame, because it is
                // designed for the working rate of K * output.
                if (filter)
                    v = filters[c].Process(v);
                sums[c] += v;
            }
            cursor.Advance(rc.subStepInt, rc.subStepFraction);
        }
        for (int32_t c = 0; c < channels; c++, out += F::kBytes) {
            F::StoreFloat(out, sums[c] / float(subSteps));
            sums[c] = 0.0f;
        }
    }
    rc.position = cursor.position;
    rc.fraction = cursor.fraction;
}

template<bool kPolynomial>
void ConvertInFloat(RateConverter& rc, uint8_t* out, int32_t frames)
{
    // Turns the run-time format into a template argument once per block, so the inner loops have
    // no format branch. SetFormat admits four formats, which leaves float for the default.
    switch (rc.format) {
    case SampleFormatS8:
        FloatAverage<FormatS8, kPolynomial>(rc, out, frames);
        break;
    case SampleFormatS16:
        FloatAverage<FormatS16, kPolynomial>(rc, out, frames);
        break;
    case SampleFormatS24:
        FloatAverage<FormatS24, kPolynomial>(rc, out, frames);
        break;
    default:
        FloatAverage<FormatFloat, kPolynomial>(rc, out, frames);
        break;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// RateConverter

RateConverter::RateConverter(int32_t history)
    : format(SampleFormatImaAdpcm), channels(0), inputRate(44100), outputRate(44100), workingRate(44100),
      framesBuffered(0), position(0), fraction(0), stepInt(1), stepFraction(0), subStepInt(1), subStepFraction(0),
      subSteps(1), filtered(false), historyFrames(history), framesAhead(2 + history)
{
    // The rates are equal and there are no channels yet, so this leaves an empty buffer and a step
    // of one. Until SetFormat succeeds, a frame has zero bytes and Process refuses to run.
    Restart();
}

bool RateConverter::SetFormat(SampleFormat newFormat, int32_t newChannels)
{
    if (newFormat < SampleFormatS8 || newFormat > SampleFormatFloat || newChannels < 1 ||
        newChannels > kMaxChannels)
        return false;
    format = newFormat;
    channels = newChannels;
    // The per-channel arrays must have their new size before Configure, since Restart indexes them
    // by channel.
    integerSums.ResizeFill(channels, 0);
    floatSums.ResizeFill(channels, 0.0f);
    filters.Resize(channels);
    Configure();
    return true;
}

bool RateConverter::SetInputRate(int32_t rate)
{
    if (rate < 1 || rate > kMaxInputRate)
        return false;
    inputRate = rate;
    Configure();
    return true;
}

bool RateConverter::SetOutputRate(int32_t rate)
{
    if (rate < 1)
        return false;
    outputRate = rate;
    Configure();
    return true;
}

void RateConverter::SetFiltered(bool on)
{
    filtered = on;
    Configure();
}

void RateConverter::Configure()
{
    Restart();
}

// A step below 1/65536 frame would stand still: the slowest playback the
// converter supports is 65536 output frames per input frame.
void RateConverter::SetSingleStep()
{
    // For 44100 to 48000 this gives 60211, a whole part of 0 and a fraction of 60211. The
    // remainder is cut off, so the step is never longer than the true ratio unless it is raised to
    // 1 below.
    int64_t step = (int64_t(inputRate) << 16) / outputRate;
    if (step < 1)
        step = 1;
    stepInt = int32_t(step >> 16);
    stepFraction = uint32_t(step & 0xFFFF);
    subStepInt = stepInt;
    subStepFraction = stepFraction;
    subSteps = 1;
    workingRate = inputRate;
}

void RateConverter::Restart()
{
    int32_t frameBytes = FrameBytes();
    // The history frames start as silence and the position starts behind them, on the first frame
    // the caller will supply. Without history the buffer is simply empty.
    buffer.Resize(historyFrames * frameBytes);
    if (buffer.Count() > 0)
        std::memset(buffer.Data(), 0, size_t(buffer.Count()));
    framesBuffered = historyFrames;
    position = historyFrames;
    fraction = 0;
    // Sets the full step that the division further down needs; when the rate stays equal or rises
    // it is already the final setting.
    SetSingleStep();
    if (outputRate >= inputRate)
        return;

    // Rounds up, so K is at least 2 here: 48000 to 44100 gives K = 2 and a working rate of 88200.
    int32_t k = (inputRate + outputRate - 1) / outputRate;
    workingRate = k * outputRate;
    subSteps = k;
    int64_t step = (int64_t(stepInt) << 16) | stepFraction;
    // As K is the ratio rounded up, a sub-step is at most one frame and no input frame is jumped
    // over. In the same example the step 71331 becomes 35665, a little over half a frame.
    int64_t subStep = step / k;
    subStepInt = int32_t(subStep >> 16);
    subStepFraction = uint32_t(subStep & 0xFFFF);
    for (int32_t c = 0; c < channels; c++) {
        integerSums[c] = 0;
        floatSums[c] = 0.0f;
        if (filtered)
            filters[c].Setup(workingRate, outputRate / 2, false);
    }
}

// One past the last buffered frame that `outputFrames` outputs read: the
// integer position of their last sub-sample plus the frames it reads from
// there. The fraction product is split so that it cannot overflow.
int64_t RateConverter::FramesReadBy(int32_t outputFrames) const
{
    if (inputRate == outputRate)
        return int64_t(position) + outputFrames;
    // Sub-samples count from zero, so the last one is n * K - 1 sub-steps away. From 44100 to
    // 48000, 480 outputs of a fresh linear converter end at 479 * 60211 / 65536 = 440, and with
    // two frames read there the result is 442.
    int64_t last = int64_t(outputFrames) * subSteps - 1;
    int64_t high = last >> 16;
    int64_t low = last & 0xFFFF;
    return int64_t(position) + last * subStepInt + high * subStepFraction +
           ((low * subStepFraction + fraction) >> 16) + framesAhead;
}

int32_t RateConverter::InputFramesFor(int32_t outputFrames) const
{
    if (outputFrames <= 0)
        return 0;
    if (inputRate == outputRate)
        return outputFrames;
    // Frames left over from the previous block count towards the need. After the first 480 frames
    // of that example two input frames remain, so the next 480 ask for 441 instead of 442.
    int64_t needed = FramesReadBy(outputFrames) - framesBuffered;
    if (needed <= 0)
        return 0;
    return needed > INT32_MAX ? INT32_MAX : int32_t(needed);
}

int32_t RateConverter::OutputFramesFor(int32_t inputFrames) const
{
    if (inputFrames < 0)
        inputFrames = 0;
    if (inputRate == outputRate)
        return inputFrames;
    // Frames that the last sub-sample reads ahead cannot serve as its start, so they are taken off
    // first.
    double available = double(inputFrames) + framesBuffered - framesAhead;
    if (available < 0.0)
        available = 0.0;
    double subStep = subStepInt + subStepFraction / 65536.0;
    // Inverts FramesReadBy in floating point and leans low, so the result always fits the input
    // but need not be the largest count that does: for 441 frames into a fresh 44100 to 48000
    // linear converter it is 477, although 479 would fit.
    double estimate = ((available - (fraction / 65536.0 + position)) / subStep - 1.0) / subSteps;
    estimate = estimate < 0.0 ? 0.0 : std::floor(estimate + 0.5);
    // The cap comes before the cast, because converting a double outside the int range is
    // undefined.
    int32_t x = estimate >= double(INT32_MAX) ? INT32_MAX : int32_t(estimate);
    if (x == 0 || InputFramesFor(x) <= inputFrames)
        return x;
    // The estimate overshot: the largest count that fits lies below it.
    int32_t low = 0;
    int32_t high = x - 1;
    while (low < high) {
        // Invariant: low fits, since zero frames need no input. Rounding the middle up is what
        // ends the loop: with low 4 and high 5 it tests 5, while rounding down would test 4 for
        // ever.
        int32_t middle = low + (high - low + 1) / 2;
        if (InputFramesFor(middle) <= inputFrames)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

void* RateConverter::GetInputBuffer(int32_t frames)
{
    int32_t frameBytes = FrameBytes();
    if (frameBytes == 0 || frames < 0)
        return nullptr;
    // Computed in 64 bits so that the size limit is tested on the true size, before anything is
    // changed.
    int64_t bytes = (int64_t(framesBuffered) + frames) * frameBytes;
    if (bytes > kMaxBufferBytes)
        return nullptr;
    int32_t offset = framesBuffered * frameBytes;
    buffer.Resize(int32_t(bytes));
    // The frames count as input at once, so the caller has to fill all of them before Process. The
    // returned pointer is good until the buffer is next resized, as the memory may move.
    framesBuffered += frames;
    return buffer.Data() + offset;
}

bool RateConverter::Process(void* output, int32_t frames)
{
    if (frames <= 0)
        return true;
    int32_t frameBytes = FrameBytes();
    if (frameBytes == 0)
        return false;
    // Every frame the block reads must be in the buffer before the kernel starts, because the
    // kernels do no bounds checks.
    int64_t missing = FramesReadBy(frames) - framesBuffered;
    if (missing > 0) {
        if (missing > INT32_MAX)
            return false;
        void* padding = GetInputBuffer(int32_t(missing));
        if (!padding)
            return false;
        // Zero bytes are silence in all four formats. The padding is ordinary buffered input, so
        // frames supplied later play after it.
        std::memset(padding, 0, size_t(missing) * size_t(frameBytes));
    }
    uint8_t* out = static_cast<uint8_t*>(output);
    // Equal rates copy the bytes unchanged and leave the fraction as it is.
    if (inputRate == outputRate) {
        std::memcpy(out, buffer.Data() + size_t(position) * frameBytes, size_t(frames) * size_t(frameBytes));
        position += frames;
    } else {
        Convert(out, frames);
    }
    DropConsumedInput();
    return true;
}

void RateConverter::DropConsumedInput()
{
    // Keeps the kind's history in front of the position: with one history frame, position 441
    // drops 440 frames and becomes 1.
    int32_t drop = position - historyFrames;
    if (drop > framesBuffered)
        drop = framesBuffered;
    if (drop <= 0)
        return;
    int32_t frameBytes = FrameBytes();
    int32_t kept = framesBuffered - drop;
    // Source and destination can overlap, hence memmove.
    if (kept > 0)
        std::memmove(buffer.Data(), buffer.Data() + size_t(drop) * frameBytes, size_t(kept) * frameBytes);
    buffer.Resize(kept * frameBytes);
    framesBuffered = kept;
    // Moving the position by the same count keeps it on the same frame of sound.
    position -= drop;
}

// ---------------------------------------------------------------------------
// The two kinds

bool LinearRateConverter::SetOutputRate(int32_t rate)
{
    if (rate < 1)
        return false;
    outputRate = rate;
    // At or above the input rate only the step changes. Position, fraction and buffered frames
    // carry over, and the sums are zero between blocks, so playback goes on from the same point.
    if (rate < inputRate)
        Configure();
    else
        SetSingleStep();
    return true;
}

void LinearRateConverter::Convert(uint8_t* output, int32_t frames)
{
    // The low-pass works on float samples, so filtering down leaves the integer path; everything
    // else stays in the format's own arithmetic.
    if (filtered && subSteps > 1) {
        ConvertInFloat<false>(*this, output, frames);
        return;
    }
    switch (format) {
    case SampleFormatS8:
        LinearAverage<FormatS8>(*this, output, frames);
        break;
    case SampleFormatS16:
        LinearAverage<FormatS16>(*this, output, frames);
        break;
    case SampleFormatS24:
        LinearAverage<FormatS24>(*this, output, frames);
        break;
    default:
        LinearAverage<FormatFloat>(*this, output, frames);
        break;
    }
}

void PolynomialRateConverter::Convert(uint8_t* output, int32_t frames)
{
    // Serves both directions: with K = 1 the averaging loop runs once and divides by 1.
    ConvertInFloat<true>(*this, output, frames);
}

/*
 * Adds a resampled, volume-scaled and panned sample into a 32-bit mix buffer, which ClampToInt16
 * later narrows to 16 bits. MixSample checks its input, copies the voice's state into KernelParams
 * and lets ChooseKernel pick a template instance for the channel layout, looping, ramping and
 * format. That kernel renders and advances frame by frame, after which the new position returns to
 * the state. ADPCM can only be decoded forwards, so a change of position must also bring the
 * decoder states along, which CatchUpAdpcm does outside the kernels.
 */
#include "Audio/MixKernels.h"

#include "Audio/AudioModule.h"
#include "Audio/Sample.h"

#include <cmath>
#include <cstring>

namespace {

// What one kernel call works on. Positions are held in 64 bits inside the
// call so a large step cannot wrap around the 32-bit position.
struct KernelParams {
    const uint8_t* data;
    // The first frame that is not played; a looping voice wraps here.
    uint64_t end;
    uint64_t loopStart;
    uint64_t position;
    // 16-bit fraction of a frame, 0..0xFFFF, held in 32 bits so that the carry of an addition
    // stays visible.
    uint32_t fraction;
    uint64_t step;
    uint32_t stepFraction;
    // Points at the voice's own two decoder states, so decoding updates them in place even though
    // the rest of the parameters are copied.
    ImaAdpcmChannel* adpcm;
    uint64_t nibbles;  // ADPCM frames the data holds
    int64_t gainLeft;  // 24-bit gains
    int64_t gainRight;
    int64_t deltaLeft;
    int64_t deltaRight;
};

using Kernel = void (*)(KernelParams& p, int32_t frames, int32_t* out);

// Copies the bytes because the data pointer need not be aligned for 16-bit access.
inline int32_t Load16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The fraction is halved to 15 bits so that the largest product, 65535 * 32767, still fits in 32
// signed bits. From 100 to 200 at fraction 0x8000 this gives 100 + ((100 * 16384) >> 15) = 150.
inline int32_t Interpolate(int32_t x0, int32_t x1, uint32_t fraction)
{
    return x0 + (((x1 - x0) * int32_t(fraction >> 1)) >> 15);
}

// The added 1 makes full gain exact: 0xFFFFFF becomes 0xFFFF + 1 = 65536, which leaves s
// unchanged. The sum is formed unsigned, so an overflow wraps instead of being undefined.
inline void Accumulate(int32_t* out, int64_t gain24, int32_t s)
{
    int64_t g16 = (gain24 >> 8) + 1;
    *out = int32_t(uint32_t(*out) + uint32_t(int32_t((g16 * s) >> 16)));
}

// Needs position >= end > loopStart. With a loop from 40 to 100, position 105 folds to 45
// directly; position 230 overshoots by more than one loop and takes the remainder, 40 + 130 % 60 =
// 50.
inline uint64_t WrapLoop(uint64_t position, uint64_t end, uint64_t loopStart)
{
    uint64_t folded = loopStart + (position - end);
    if (folded < end)
        return folded;
    return loopStart + (position - end) % (end - loopStart);
}

// Decodes the nibbles of frames from .. to - 1 (no further than the data
// holds). Each decoder's previous value is its predictor before the nibble.
void DecodeAdpcm(const uint8_t* data, int32_t channels, ImaAdpcmChannel* states, uint64_t from, uint64_t to,
                 uint64_t nibbles)
{
    if (to > nibbles)
        to = nibbles;
    for (uint64_t k = from; k < to; k++) {
        // Unlike the block format, this data has no headers or interleaved words: mono packs two
        // frames in a byte, low nibble first, while stereo keeps one frame per byte with channel 0
        // in the low nibble.
        if (channels == 1) {
            int32_t nibble = (data[k >> 1] >> ((k & 1) * 4)) & 15;
            states[0].previous = int16_t(states[0].predictor);
            ImaAdpcmDecodeNibble(states[0], nibble);
        } else {
            uint8_t byte = data[k];
            states[0].previous = int16_t(states[0].predictor);
            ImaAdpcmDecodeNibble(states[0], byte & 15);
            states[1].previous = int16_t(states[1].predictor);
            ImaAdpcmDecodeNibble(states[1], byte >> 4);
        }
    }
}

// The value of channel c at the present position of the voice.
template<int kSampleChannels, bool kAdpcm>
inline int32_t ChannelValue(const KernelParams& p, int32_t c)
{
    // ADPCM cannot be indexed by position, so the decoder's last two values serve as the
    // interpolation neighbours.
    if (kAdpcm) {
        const ImaAdpcmChannel& state = p.adpcm[c];
        return Interpolate(state.previous, state.predictor, p.fraction);
    }
    // The frame after the position is read too, so for the last frame before end the data must
    // also hold frame end.
    const uint8_t* x = p.data + (p.position * kSampleChannels + c) * 2;
    return Interpolate(Load16(x), Load16(x + kSampleChannels * 2), p.fraction);
}

// A stereo sample heard through one channel: each frame's channels averaged,
// then interpolated.
inline int32_t AveragedValue(const KernelParams& p)
{
    const uint8_t* x = p.data + p.position * 4;
    int32_t a0 = (Load16(x) + Load16(x + 2)) / 2;
    int32_t a1 = (Load16(x + 4) + Load16(x + 6)) / 2;
    return Interpolate(a0, a1, p.fraction);
}

template<int kOutChannels, int kSampleChannels, bool kAdpcm>
inline void RenderFrame(const KernelParams& p, int32_t* out)
{
    if (kOutChannels == 1) {
        int32_t s = kSampleChannels == 1 ? ChannelValue<1, false>(p, 0) : AveragedValue(p);
        Accumulate(out, p.gainLeft, s);
        return;
    }
    if (kSampleChannels == 1) {
        int32_t s = ChannelValue<1, kAdpcm>(p, 0);
        Accumulate(out, p.gainLeft, s);
        Accumulate(out + 1, p.gainRight, s);
        return;
    }
    Accumulate(out, p.gainLeft, ChannelValue<2, kAdpcm>(p, 0));
    // gainLeft again, on purpose for both sides: a stereo sample is not panned, and ChooseKernel
    // gives it a fixed pan.
    Accumulate(out + 1, p.gainLeft, ChannelValue<2, kAdpcm>(p, 1));
}

template<int kSampleChannels, bool kLoop, bool kAdpcm, bool kChecked>
inline void AdvanceFrame(KernelParams& p)
{
    // With fraction 0xC000, step 1 and step fraction 0x8000, the sum 0x14000 carries one frame:
    // the position moves by 2 and the fraction becomes 0x4000.
    uint32_t f = p.fraction + p.stepFraction;
    uint64_t next = p.position + p.step + (f >> 16);
    p.fraction = f & 0xFFFF;
    if (kLoop && kChecked && next >= p.end) {
        next = WrapLoop(next, p.end, p.loopStart);
        // The decoder state at the loop start is not stored, so after a wrap decoding restarts at
        // frame 0 and runs up to the new position.
        if (kAdpcm) {
            ResetAdpcmState(p.adpcm[0]);
            ResetAdpcmState(p.adpcm[1]);
            DecodeAdpcm(p.data, kSampleChannels, p.adpcm, 0, next, p.nibbles);
        }
    } else if (kAdpcm) {
        DecodeAdpcm(p.data, kSampleChannels, p.adpcm, p.position, next, p.nibbles);
    }
    p.position = next;
}

// kChecked: the block may reach the end, so each frame tests it (non-looping
// kernels stop there, looping ones wrap).
// The parameters are worked on in a local copy: the stores into `out` could
// otherwise alias them and force a reload every frame.
template<int kOutChannels, int kSampleChannels, bool kLoop, bool kRamp, bool kAdpcm, bool kChecked>
void RunFrames(KernelParams& params, int32_t frames, int32_t* out)
{
    KernelParams p = params;
    for (int32_t k = 0; k < frames; k++, out += kOutChannels) {
        // The remaining output frames stay as they are, which in an accumulating mix means this
        // voice adds nothing to them.
        if (!kLoop && kChecked && p.position >= p.end)
            break;
        RenderFrame<kOutChannels, kSampleChannels, kAdpcm>(p, out);
        // Gains move after rendering, so the first frame uses the start gain.
        if (kRamp) {
            p.gainLeft += p.deltaLeft;
            p.gainRight += p.deltaRight;
        }
        AdvanceFrame<kSampleChannels, kLoop, kAdpcm, kChecked>(p);
    }
    params = p;
}

template<int kOutChannels, int kSampleChannels, bool kLoop, bool kRamp, bool kAdpcm>
void RunKernel(KernelParams& p, int32_t frames, int32_t* out)
{
    // Computes where the position stands after the whole block. With step 1.5 from position 0, 100
    // frames end at 150: an end of 151 allows the loop without end tests, an end of 150 does not.
    uint64_t carry = (uint64_t(p.fraction) + uint64_t(frames) * p.stepFraction) >> 16;
    uint64_t last = p.position + uint64_t(frames) * p.step + carry;
    if (last < p.end)
        RunFrames<kOutChannels, kSampleChannels, kLoop, kRamp, kAdpcm, false>(p, frames, out);
    else
        RunFrames<kOutChannels, kSampleChannels, kLoop, kRamp, kAdpcm, true>(p, frames, out);
}

// Index: sample channels - 1, then loop; the rows of one output layout.
const Kernel kMonoOut[2][2] = {
    { RunKernel<1, 1, false, true, false>, RunKernel<1, 1, true, true, false> },
    { RunKernel<1, 2, false, true, false>, RunKernel<1, 2, true, true, false> },
};
const Kernel kStereoOut[2][2] = {
    { RunKernel<2, 1, false, false, false>, RunKernel<2, 1, true, false, false> },
    { RunKernel<2, 2, false, false, false>, RunKernel<2, 2, true, false, false> },
};
const Kernel kStereoOutRamped[2][2] = {
    { RunKernel<2, 1, false, true, false>, RunKernel<2, 1, true, true, false> },
    { RunKernel<2, 2, false, true, false>, RunKernel<2, 2, true, true, false> },
};
// These do not ramp: an ADPCM voice keeps the block's start gains even when the deltas are not
// zero.
const Kernel kStereoOutAdpcm[2][2] = {
    { RunKernel<2, 1, false, false, true>, RunKernel<2, 1, true, false, true> },
    { RunKernel<2, 2, false, false, true>, RunKernel<2, 2, true, false, true> },
};

// An end mark of 0 means none, and a mark beyond the sample is cut to its length.
uint64_t EndOf(const Sample& sample, const MixSourceState& state)
{
    uint64_t length = sample.length > 0 ? uint64_t(sample.length) : 0;
    uint64_t end = state.endMark != 0 ? state.endMark : length;
    return end < length ? end : length;
}

uint64_t AdpcmFrames(const Sample& sample)
{
    return sample.channels == 1 ? uint64_t(sample.data.Count()) * 2 : uint64_t(sample.data.Count());
}

// A loop can only wrap when it ends after it starts; an end mark at or before
// the loop start plays to the mark like a sample without a loop.
bool LoopsWithin(const Sample& sample, uint64_t end)
{
    return sample.IsLooping() && end > sample.loopStart;
}

// Limits the 64-bit position when it is stored in the 32-bit state; wrapping would put a finished
// voice back near its start.
uint32_t SaturatedPosition(uint64_t position)
{
    return position > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(position);
}

// The start gains of both channels and, when the volume or pan moves within
// the block, their per-frame increments.
void ComputeStereoGains(int32_t frames, const MixSourceState& state, KernelParams& p)
{
    // Pan runs from 0 (left) to 0xFFFFFF (right), either used directly as the gain or taken
    // through the square-root table.
    uint32_t left = state.linearPan ? 0xFFFFFF - state.pan : PanGainLeft(state.pan);
    uint32_t right = state.linearPan ? state.pan : PanGainRight(state.pan);
    p.gainLeft = int64_t((uint64_t(left) * state.volume) >> 24);
    p.gainRight = int64_t((uint64_t(right) * state.volume) >> 24);
    p.deltaLeft = 0;
    p.deltaRight = 0;
    if (state.volumeDelta == 0 && state.panDelta == 0)
        return;
    // Gains are computed at both ends of the block and joined by a straight line, so a table pan
    // is not followed within the block.
    uint32_t volume = uint32_t(int64_t(state.volume) + int64_t(frames) * state.volumeDelta);
    uint32_t pan = uint32_t(int64_t(state.pan) + int64_t(frames) * state.panDelta);
    uint32_t leftEnd = state.linearPan ? 0xFFFFFF - pan : PanGainLeft(pan);
    uint32_t rightEnd = state.linearPan ? pan : PanGainRight(pan);
    // The division truncates: a change of 300 over 512 frames gives 0, and ChooseKernel then takes
    // the kernel without a ramp. frames must be at least 1, which MixSample has checked.
    p.deltaLeft = (int64_t((uint64_t(leftEnd) * volume) >> 24) - p.gainLeft) / frames;
    p.deltaRight = (int64_t((uint64_t(rightEnd) * volume) >> 24) - p.gainRight) / frames;
}

Kernel ChooseKernel(int32_t channels, const Sample& sample, bool loop, MixSourceState& state, int32_t frames,
                    KernelParams& p)
{
    int32_t row = sample.channels == 2 ? 1 : 0;
    if (channels == 1) {
        // One output channel ignores pan and uses the volume as its gain. Its kernels always ramp,
        // with a delta of 0 for a steady volume.
        p.gainLeft = state.volume;
        p.deltaLeft = state.volumeDelta;
        return kMonoOut[row][loop];
    }
    if (sample.channels == 2) {
        // Overwrites the pan in the voice's state, not just for this call. With linear pan the
        // left gain becomes 0xFF7FFF, close to full, and RenderFrame applies it to both sides.
        state.pan = 0x8000;
        state.panDelta = 0;
    }
    ComputeStereoGains(frames, state, p);
    if (sample.format == SampleBitsAdpcm)
        return kStereoOutAdpcm[row][loop];
    if (p.deltaLeft != 0 || p.deltaRight != 0)
        return kStereoOutRamped[row][loop];
    return kStereoOut[row][loop];
}

} // namespace

void ResetAdpcmState(ImaAdpcmChannel& state)
{
    state.predictor = 0;
    state.stepIndex = 0;
    state.previous = 0;
}

// The top 12 bits of the 24-bit pan select one of 4096 entries, and larger values stay on the
// last. PanGainLeft reads the table from the other end: pan 0x800000 uses entry 2048 here and 2047
// there.
uint32_t PanGainRight(uint32_t pan)
{
    return Audio::SqrtVolume[pan < 0xFFF000 ? pan >> 12 : 4095];
}

uint32_t PanGainLeft(uint32_t pan)
{
    return Audio::SqrtVolume[4095 - (pan < 0xFFF000 ? pan >> 12 : 4095)];
}

// Expects state.position to be the new position already. Going from 1000 to 1200 decodes frames
// 1000..1199; going back to 400 resets the decoders and decodes 0..399.
void CatchUpAdpcm(uint32_t oldPosition, const Sample& sample, MixSourceState& state)
{
    if (sample.format != SampleBitsAdpcm)
        return;
    uint64_t from = oldPosition;
    if (state.position < oldPosition) {
        ResetAdpcmState(state.adpcm[0]);
        ResetAdpcmState(state.adpcm[1]);
        from = 0;
    }
    DecodeAdpcm(sample.data.Data(), sample.channels, state.adpcm, from, state.position, AdpcmFrames(sample));
}

bool SetSourcePosition(uint32_t position, const Sample& sample, MixSourceState& state)
{
    if (position == 0)
        return true;
    uint32_t old = state.position;
    state.position = position;
    CatchUpAdpcm(old, sample, state);
    return true;
}

bool AdvanceSilently(int32_t frames, const Sample& sample, MixSourceState& state)
{
    if (frames < 1)
        return frames == 0;
    if (!sample.IsPrepared())
        return false;
    if (state.position >= EndOf(sample, state))
        return true;
    // Reaches in one step what the frames would add up to: three steps of 0x8000 give 0x18000, one
    // whole frame and fraction 0x8000.
    uint64_t f = state.positionFraction + uint64_t(frames) * state.stepFraction;
    uint64_t step = state.step > 0 ? uint64_t(state.step) : 0;
    uint64_t position = state.position + uint64_t(frames) * step + (f >> 16);
    uint32_t old = state.position;
    state.positionFraction = uint16_t(f & 0xFFFF);
    state.position = SaturatedPosition(sample.WrapPosition64(position));
    CatchUpAdpcm(old, sample, state);
    return true;
}

bool MixSample(int32_t frames, int32_t* out, int32_t channels, const Sample& sample, MixSourceState& state)
{
    if (out == nullptr || (channels != 1 && channels != 2) || !sample.IsPrepared())
        return false;
    if (frames < 1)
        return frames == 0;
    if (sample.format != SampleBits16 && sample.format != SampleBitsAdpcm)
        return false;
    uint64_t end = EndOf(sample, state);
    // A voice at its end is a success that adds nothing.
    if (state.position >= end)
        return true;
    // A silent voice still has to move on in time. As this precedes the mono ADPCM refusal, such a
    // voice succeeds while it is silent.
    if (state.volume == 0 && state.volumeDelta == 0)
        return AdvanceSilently(frames, sample, state);
    // One output channel has no ADPCM kernel: its bytes are not 16-bit frames.
    if (channels == 1 && sample.format == SampleBitsAdpcm)
        return false;
    KernelParams p;
    p.data = sample.data.Data();
    p.end = end;
    p.loopStart = sample.loopStart;
    p.position = state.position;
    p.fraction = state.positionFraction;
    p.step = state.step > 0 ? uint64_t(state.step) : 0;
    p.stepFraction = state.stepFraction;
    p.adpcm = state.adpcm;
    p.nibbles = AdpcmFrames(sample);
    // The mono path of ChooseKernel sets only the left values, so the right ones need a start
    // value here.
    p.gainRight = 0;
    p.deltaRight = 0;
    Kernel kernel = ChooseKernel(channels, sample, LoopsWithin(sample, end), state, frames, p);
    kernel(p, frames, out);
    // Only position and fraction are written back. Volume and pan are not advanced by their
    // deltas, so the caller has to do that between blocks.
    state.position = SaturatedPosition(p.position);
    state.positionFraction = uint16_t(p.fraction);
    return true;
}

void ClampToInt16(int32_t frames, int32_t channels, int16_t* out, const int32_t* in)
{
    int64_t values = int64_t(frames) * channels;
    for (int64_t i = 0; i < values; i++) {
        int32_t v = in[i];
        out[i] = int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
}

// Scales 16-bit volumes to 24 bits: from 0 to 0x8000 over 256 frames starts at 0 with a delta of
// 0x8000.
void SetupVolumeRamp(int32_t from, int32_t to, int32_t frames, int32_t& start, int32_t& delta)
{
    start = (from & 0xFFFF) << 8;
    delta = frames < 1 ? 0 : (((to & 0xFFFF) - (from & 0xFFFF)) << 8) / frames;
}

void SetupVolumeRamp8(int32_t from, int32_t to, int32_t frames, int32_t& start, int32_t& delta)
{
    from &= 0xFF;
    to &= 0xFF;
    // Repeats the byte to fill 16 bits before scaling, so 0xFF becomes 0xFFFF00, the same as
    // 0xFFFF in SetupVolumeRamp.
    start = from * 0x10100;
    delta = frames < 1 ? 0 : (((to | to << 8) - (from | from << 8)) << 8) / frames;
}

void SplitPosition(double position, int32_t& whole, uint16_t& fraction)
{
    if (std::isnan(position)) {
        whole = 0;
        fraction = 0;
        return;
    }
    // Rounding down keeps the fraction positive: -1.25 becomes -2 and 0.75, stored as 49152.
    double floor = std::floor(position);
    // Limited before the cast, because converting an out-of-range double to an integer is
    // undefined.
    whole = floor < -2147483648.0 ? INT32_MIN : (floor > 2147483647.0 ? INT32_MAX : int32_t(floor));
    double f = (position - floor) * 65536.0;
    // A tiny negative position such as -1e-20 has floor -1 and a difference that rounds to 1.0;
    // the limit stores 65535 where 65536 would not fit.
    fraction = uint16_t(f > 65535.0 ? 65535.0 : (f < 0.0 ? 0.0 : f));
}

void SplitPosition(float position, int32_t& whole, uint16_t& fraction)
{
    SplitPosition(double(position), whole, fraction);
}

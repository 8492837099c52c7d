/*
 * Checks the mixing arithmetic one call at a time, without a mixer around it. A typical test
 * prepares a small sample, fills a MixSourceState, calls MixSample on a block of 32-bit values and
 * compares both the block and the state with numbers worked out by hand. The state carries
 * position, fraction and ADPCM decoder values from call to call, so some tests call again with the
 * same state to continue from there. Seeking, silent advance, clamping, volume ramps and position
 * splitting are tested through their own functions.
 */
#include "Audio/MixKernels.h"

#include "Audio/AudioModule.h"
#include "Audio/Sample.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {


// Volume 1.0 is 1 << 24, and pan runs from 0 (left) to 0xFFFFFF (right). The step is whole frames
// plus 65536ths of a frame. The other fields stay zero, which means position 0, no volume delta
// and no end mark.
MixSourceState StateAt(uint32_t volume, uint32_t pan, int32_t step = 1, uint16_t stepFraction = 0)
{
    MixSourceState state = {};
    state.volume = volume;
    state.pan = pan;
    state.step = step;
    state.stepFraction = stepFraction;
    return state;
}

std::vector<int16_t> Noise(int32_t count, uint32_t seed)
{
    std::vector<int16_t> values;
    for (int32_t i = 0; i < count; i++) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same values on each
        // platform. The upper half is used because the low bits of such a generator repeat after
        // short periods.
        seed = seed * 1664525u + 1013904223u;
        values.push_back(int16_t(seed >> 16));
    }
    return values;
}

TEST(MixKernels, PanGainsComeFromTheSquareRootTable)
{
    // The table index is the pan's top 12 bits: 0x7F8000 >> 12 = 2040. The left gain reads the
    // table from the other end, at 4095 minus that index.
    struct Case { uint32_t pan; int32_t right; };
    for (const Case& c : { Case{ 0, 0 }, { 0x7F8000, 2040 }, { 0xFF0000, 4080 }, { 0xFFEFFF, 4094 },
                           { 0xFFF000, 4095 }, { 0xFFFFFF, 4095 }, { 0x8000, 8 } }) {
        EXPECT_EQ(PanGainRight(c.pan), Audio::SqrtVolume[c.right]) << std::hex << c.pan;
        EXPECT_EQ(PanGainLeft(c.pan), Audio::SqrtVolume[4095 - c.right]) << std::hex << c.pan;
    }
    EXPECT_EQ(PanGainRight(0xFFFFFF), 0xFFFFFFu);
}

// Volume 1.0 through a gain of 0xFFFFFF is 65536 / 65536: the value itself.
// A gain of 0 still lets (1 x s) >> 16 through: -1 for negative values.
TEST(MixKernels, FullRightGainAddsTheValueExactly)
{
    std::vector<int16_t> values = Noise(64, 5);
    RefPtr<Sample> sample = MakePreparedSample(values, 1, SampleLoopForward, 0, 64);
    MixSourceState state = StateAt(1 << 24, 0xFFFFFF);
    // Two values per frame, left first, so odd indices hold the right channel.
    std::vector<int32_t> out(2 * 32, 0);
    ASSERT_TRUE(MixSample(32, out.data(), 2, *sample, state));
    for (int32_t k = 0; k < 32; k++) {
        EXPECT_EQ(out[2 * k + 1], values[size_t(k)]) << k;
        EXPECT_EQ(out[2 * k], values[size_t(k)] < 0 ? -1 : 0) << k;
    }
    EXPECT_EQ(state.position, 32u);
}

TEST(MixKernels, StereoSampleIgnoresPanAndUsesTheCentreLeftGain)
{
    std::vector<int16_t> values = Noise(2 * 40, 7);
    RefPtr<Sample> sample = MakePreparedSample(values, 2, SampleLoopForward, 0, 40);
    MixSourceState state = StateAt(0x800000, 0xFF0000);
    std::vector<int32_t> out(2 * 20, 0);
    ASSERT_TRUE(MixSample(20, out.data(), 2, *sample, state));
    // The call replaces the pan it was given. 0x8000 >> 12 = 8, so the left gain is table entry
    // 4095 - 8 = 4087, and the loop below expects it on both channels.
    EXPECT_EQ(state.pan, 0x8000u);
    // 0x800000 is half volume. The 24-bit gain is then cut to 16 bits and raised by 1 before it
    // multiplies the value.
    int64_t gain = (int64_t(Audio::SqrtVolume[4087]) * 0x800000) >> 24;
    for (int32_t k = 0; k < 40; k++)
        EXPECT_EQ(out[size_t(k)], int32_t((((gain >> 8) + 1) * values[size_t(k)]) >> 16)) << k;
}

// Half a frame between 1000 and 2000: (1000 x (0x8000 >> 1)) >> 15 = 500.
TEST(MixKernels, InterpolatesWithHalfTheFraction)
{
    RefPtr<Sample> sample = MakePreparedSample({ 1000, 2000, 3000, 4000, 5000, 6000 }, 1, SampleLoopForward, 0, 6);
    // Step 0 with fraction 0x8000 moves half a frame per output frame, so four frames end at
    // position 2 exactly. Halving the fraction leaves 15 bits, and even the widest difference,
    // 65535 x 32767 = 2147385345, then fits in a signed 32-bit product.
    MixSourceState state = StateAt(1 << 24, 0xFFFFFF, 0, 0x8000);
    std::vector<int32_t> out(2 * 4, 0);
    ASSERT_TRUE(MixSample(4, out.data(), 2, *sample, state));
    EXPECT_EQ(out[1], 1000);
    EXPECT_EQ(out[3], 1500);
    EXPECT_EQ(out[5], 2000);
    EXPECT_EQ(out[7], 2500);
    EXPECT_EQ(state.position, 2u);
    EXPECT_EQ(state.positionFraction, 0);
}

TEST(MixKernels, StepZeroHoldsTheSameValue)
{
    RefPtr<Sample> sample = MakePreparedSample(Noise(50, 3), 1);
    MixSourceState state = StateAt(1 << 24, 0xFFFFFF, 0, 0);
    state.position = 7;
    // Position 7.25 lies between two frames, so the held value is an interpolated one.
    state.positionFraction = 0x4000;
    std::vector<int32_t> out(2 * 100, 0);
    ASSERT_TRUE(MixSample(100, out.data(), 2, *sample, state));
    for (int32_t k = 1; k < 100; k++)
        EXPECT_EQ(out[2 * k + 1], out[1]);
    EXPECT_EQ(state.position, 7u);
    EXPECT_EQ(state.positionFraction, 0x4000);
}

TEST(MixKernels, LoopingWrapsByTheRemainder)
{
    RefPtr<Sample> sample = MakePreparedSample(Noise(30, 9), 1, SampleLoopForward, 10, 20);
    MixSourceState state = StateAt(1 << 24, 0x800000, 37);
    // One step of 37 goes from 15 to 52, 32 past the loop end. The loop has 10 frames and 32 % 10
    // = 2, so the voice lands on 12.
    state.position = 15;
    std::vector<int32_t> out(2 * 2, 0);
    ASSERT_TRUE(MixSample(1, out.data(), 2, *sample, state));
    EXPECT_EQ(state.position, 10u + (52u - 20u) % 10u);
    // One loop length past the end folds back once.
    state.position = 18;
    state.step = 5;
    ASSERT_TRUE(MixSample(1, out.data(), 2, *sample, state));
    EXPECT_EQ(state.position, 13u);
}

// A non-looping voice stops at its end and leaves the rest of the block alone.
TEST(MixKernels, NonLoopingStopsAtTheEnd)
{
    RefPtr<Sample> sample = MakePreparedSample(Noise(10, 4), 1);
    // Step 2 over ten frames reads frames 0, 2, 4, 6 and 8. That fills five output frames, values
    // 0 to 9, and the value 12345 marks what was not written.
    MixSourceState state = StateAt(1 << 24, 0x800000, 2);
    std::vector<int32_t> out(2 * 10, 12345);
    ASSERT_TRUE(MixSample(10, out.data(), 2, *sample, state));
    EXPECT_EQ(state.position, 10u);
    EXPECT_NE(out[8], 12345);
    for (int32_t i = 10; i < 20; i++)
        EXPECT_EQ(out[size_t(i)], 12345) << i;
    // At the end nothing more happens, but the call succeeds.
    ASSERT_TRUE(MixSample(10, out.data(), 2, *sample, state));
    EXPECT_EQ(out[10], 12345);
    // An end mark ends it earlier.
    MixSourceState marked = StateAt(1 << 24, 0x800000, 1);
    marked.endMark = 4;
    ASSERT_TRUE(MixSample(10, out.data(), 2, *sample, marked));
    EXPECT_EQ(marked.position, 4u);
}

TEST(MixKernels, RefusesWhatItCannotMix)
{
    RefPtr<Sample> sample = MakePreparedSample(Noise(10, 4), 1);
    RefPtr<Sample> adpcm = MakePreparedSample(Noise(10, 4), 1, SampleLoopNone, 0, 0, SamplePrepareAdpcm);
    Sample unprepared(true);
    MixSourceState state = StateAt(1 << 24, 0);
    std::vector<int32_t> out(20, 0);
    EXPECT_TRUE(MixSample(0, out.data(), 2, *sample, state));
    EXPECT_FALSE(MixSample(-1, out.data(), 2, *sample, state));
    EXPECT_FALSE(MixSample(4, nullptr, 2, *sample, state));
    EXPECT_FALSE(MixSample(4, out.data(), 3, *sample, state));
    EXPECT_FALSE(MixSample(4, out.data(), 2, unprepared, state));
    EXPECT_FALSE(MixSample(4, out.data(), 1, *adpcm, state));
    // The refused calls, and the accepted one with zero frames, leave both state and output as
    // they were.
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(out, std::vector<int32_t>(20, 0));
}

// One output channel: gain = the volume with its delta; a stereo sample's
// channels are averaged (truncated) before the arithmetic shift (floor).
TEST(MixKernels, OneChannelKernels)
{
    // (1000 - 3001) / 2 truncates to -1000. Full volume gives the factor 65536 + 1, and -1000 x
    // 65537 shifted right by 16 rounds down to -1001.
    RefPtr<Sample> stereo = MakePreparedSample({ 1000, -3001, 1000, -3001, 1000, -3001, 1000, -3001 }, 2, SampleLoopForward, 0, 4);
    MixSourceState state = StateAt(1 << 24, 0);
    std::vector<int32_t> out(3, 0);
    ASSERT_TRUE(MixSample(3, out.data(), 1, *stereo, state));
    EXPECT_EQ(out, (std::vector<int32_t>{ -1001, -1001, -1001 }));

    RefPtr<Sample> mono = MakePreparedSample({ 20000, 20000, 20000, 20000, 20000 }, 1, SampleLoopForward, 0, 5);
    MixSourceState ramp = StateAt(1 << 24, 0);
    // Each frame loses a quarter of full volume: the outputs are 20000, 15000, 10000 and 5000.
    ramp.volumeDelta = -(1 << 22);
    std::vector<int32_t> ramped(4, 0);
    ASSERT_TRUE(MixSample(4, ramped.data(), 1, *mono, ramp));
    for (int32_t k = 0; k < 4; k++)
        EXPECT_EQ(ramped[size_t(k)], int32_t((int64_t((((1 << 24) - k * (1 << 22)) >> 8) + 1) * 20000) >> 16)) << k;
    // The ramp runs inside the call and the state's volume keeps its start value, so a caller has
    // to store the new volume itself.
    EXPECT_EQ(ramp.volume, uint32_t(1 << 24));
}

// A volume delta moves the gain within the call only, toward the gain the
// volume reaches at the end of the block.
TEST(MixKernels, RampedKernelMovesTowardTheEndGain)
{
    RefPtr<Sample> mono = MakePreparedSample(std::vector<int16_t>(100, 16000), 1, SampleLoopForward, 0, 100);
    MixSourceState state = StateAt(0, 0xFFFFFF);
    // Frame k has gain k / 64, so the last one, 63, reaches 16000 x 63 / 64 = 15750 and not yet
    // the end gain.
    state.volumeDelta = (1 << 24) / 64;
    std::vector<int32_t> out(2 * 64, 0);
    ASSERT_TRUE(MixSample(64, out.data(), 2, *mono, state));
    EXPECT_EQ(out[1], 0);
    for (int32_t k = 1; k < 64; k++)
        EXPECT_GT(out[2 * k + 1], out[2 * k - 1]) << k;
    EXPECT_NEAR(out[127], 16000 * 63 / 64, 2);
    EXPECT_EQ(state.volume, 0u);
    EXPECT_EQ(state.position, 64u);
}

// The decoder state after a seek equals decoding from frame 0 to there,
// whether the seek went forward or back.
TEST(MixKernels, AdpcmSeeksDecodeFromWhereTheyMust)
{
    for (int32_t channels : { 1, 2 }) {
        RefPtr<Sample> sample = MakePreparedSample(Noise(600 * channels, 11), channels, SampleLoopNone, 0, 0, SamplePrepareAdpcm);
        MixSourceState fresh = {};
        SetSourcePosition(400, *sample, fresh);
        // An ADPCM value builds on the ones before it, so decoding runs forward only: going from
        // 500 back to 400 cannot continue from the current state.
        MixSourceState seeked = {};
        SetSourcePosition(100, *sample, seeked);
        SetSourcePosition(500, *sample, seeked);
        SetSourcePosition(400, *sample, seeked);
        EXPECT_EQ(std::memcmp(fresh.adpcm, seeked.adpcm, sizeof fresh.adpcm), 0) << channels;
        // Rules out that two untouched states were compared. A mono sample leaves the second
        // channel's decoder at zero.
        EXPECT_NE(fresh.adpcm[0].predictor, 0);
        EXPECT_EQ(fresh.adpcm[1].predictor != 0, channels == 2);
        // Forward: the nibbles in between only; the previous value is the
        // predictor one frame earlier.
        MixSourceState before = {};
        SetSourcePosition(399, *sample, before);
        EXPECT_EQ(fresh.adpcm[0].previous, before.adpcm[0].predictor);
        // Position 0 changes nothing.
        SetSourcePosition(0, *sample, seeked);
        EXPECT_EQ(seeked.position, 400u);
    }
}

TEST(MixKernels, AdvanceSilently)
{
    RefPtr<Sample> plain = MakePreparedSample(Noise(100, 1), 1);
    RefPtr<Sample> looping = MakePreparedSample(Noise(100, 1), 1, SampleLoopForward, 40, 100);
    struct Case { const Sample* sample; uint32_t position; int32_t frames; int32_t step; uint16_t stepFraction; uint32_t expected; };
    // Worked through: 10 + 20 x 2.5 = 60; 110 stops at the end, 100; 115 folds back by the loop
    // length 60 to 55; 3090 gives 40 + 3050 % 60 = 90.
    for (const Case& c : { Case{ plain.Get(), 10, 20, 2, 0x8000, 60 }, { plain.Get(), 90, 20, 1, 0, 100 },
                           { looping.Get(), 90, 25, 1, 0, 55 }, { looping.Get(), 90, 1000, 3, 0, 40 + (3090 - 40) % 60 },
                           { plain.Get(), 10, 0, 1, 0, 10 } }) {
        MixSourceState state = StateAt(1 << 24, 0, c.step, c.stepFraction);
        state.position = c.position;
        EXPECT_TRUE(AdvanceSilently(c.frames, *c.sample, state));
        EXPECT_EQ(state.position, c.expected) << c.position << " + " << c.frames;
    }
    MixSourceState state = StateAt(1 << 24, 0);
    EXPECT_FALSE(AdvanceSilently(-1, *plain, state));
}

TEST(MixKernels, Helpers)
{
    const int32_t in[6] = { -40000, -32768, 0, 32767, 40000, -5 };
    int16_t out[6];
    ClampToInt16(3, 2, out, in);
    EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{ -32768, -32768, 0, 32767, 32767, -5 }));

    int32_t start = 0;
    int32_t delta = 0;
    // Volumes gain 8 fraction bits: 0x1000 becomes 0x100000, and the delta is (0x2000 << 8) / 16 =
    // 0x20000 per frame. With no frames the delta is 0 and nothing is divided.
    SetupVolumeRamp(0x1000, 0x3000, 16, start, delta);
    EXPECT_EQ(start, 0x100000);
    EXPECT_EQ(delta, (0x2000 << 8) / 16);
    SetupVolumeRamp(0x3000, 0x1000, 0, start, delta);
    EXPECT_EQ(delta, 0);
    // An 8-bit volume is first widened by repeating its byte, 0x40 to 0x4040, and then gains the
    // same 8 bits.
    SetupVolumeRamp8(0x40, 0x20, 8, start, delta);
    EXPECT_EQ(start, 0x40 * 0x10100);
    EXPECT_EQ(delta, ((0x2020 - 0x4040) << 8) / 8);

    struct Case { double position; int32_t whole; uint16_t fraction; };
    // The whole part rounds down, so the fraction is never negative: -0.25 is -1 + 0.75. A
    // position too large for 32 bits stops at INT32_MAX with fraction 0.
    for (const Case& c : { Case{ 2.5, 2, 0x8000 }, { -0.25, -1, 0xC000 }, { 7.0, 7, 0 }, { 1e12, INT32_MAX, 0 } }) {
        int32_t whole = 0;
        uint16_t fraction = 0;
        SplitPosition(c.position, whole, fraction);
        EXPECT_EQ(whole, c.whole) << c.position;
        EXPECT_EQ(fraction, c.fraction) << c.position;
        SplitPosition(float(c.position), whole, fraction);
        EXPECT_EQ(whole, c.whole) << c.position;
    }
}

} // namespace

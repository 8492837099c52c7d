/*
 * Checks the FIR filters, the low-pass design built on them, a resonator section and the decibel
 * conversions against plain double arithmetic. Convolve spells out the timing the filters keep: a
 * call's output depends only on inputs of earlier calls, with the last tap on the previous input
 * and tap 0 on the oldest. Random taps and inputs come from generators with fixed seeds, so a
 * failure repeats. The low-pass designs are judged by the frequency response of their taps, which
 * ResponseAt computes, not by running samples through them. Several tests read the filters' fields
 * directly and so also fix how taps, history and spans are laid out.
 */
#include "Audio/Decibels.h"
#include "Audio/FirFilter.h"
#include "Audio/LowPassFir.h"
#include "Audio/ResonatorSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

// Direct convolution in double: the output of call t is the sum over taps k
// of taps[k] * input[t - n + k], the current input counting from the next call.
static std::vector<double> Convolve(const std::vector<float>& taps, const std::vector<float>& input)
{
    int n = int(taps.size());
    std::vector<double> out(input.size(), 0.0);
    for (int t = 0; t < int(input.size()); t++)
        for (int k = 0; k < n; k++) {
            // With n = 3 and t = 3 the taps meet inputs 0, 1 and 2, never input 3 itself. Negative
            // positions lie before the first call and count as silence.
            int at = t - n + k;
            if (at >= 0)
                out[t] += double(taps[k]) * input[at];
        }
    return out;
}

// Draws from the caller's generator and moves it on, so changing the order or size of the calls
// changes all later test data.
static std::vector<float> RandomValues(std::mt19937& random, int count)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

TEST(DotProduct, MatchesPlainSumsForEveryTailLength)
{
    std::mt19937 random(7);
    // Lengths 0 to 41 take in the empty sum and every remainder that block widths up to 32 can
    // leave.
    for (int n = 0; n <= 41; n++) {
        // The three extra values are for the shifted product, which reads a up to index n + 2.
        std::vector<float> a = RandomValues(random, n + 3);
        std::vector<float> b = RandomValues(random, n + 3);
        double expected = 0.0, shifted = 0.0;
        for (int i = 0; i < n; i++) {
            expected += double(a[i]) * b[i];
            shifted += double(a[i + 3]) * b[i];
        }
        EXPECT_NEAR(DotProduct(a.data(), b.data(), n), expected, 1e-5) << n;
        // Computes two products against the same b in one pass: the first from a[0], the second
        // from a[3].
        DotProducts pair = DotProductPair(a.data(), b.data(), n, 3);
        EXPECT_NEAR(pair.first, expected, 1e-5) << n;
        EXPECT_NEAR(pair.second, shifted, 1e-5) << n;
    }
}

TEST(FirFilter, ConvolvesWithTheTapsOverThePreviousInputs)
{
    FirFilter single;
    single.Resize(1);
    const float one = 1.0f;
    single.SetCoefficients(&one, false);
    // A single tap of 1 is a pure delay of one call: 5, 7, 9 go in and 0, 5, 7 come out.
    EXPECT_EQ(single.Process(5.0f), 0.0f);
    EXPECT_EQ(single.Process(7.0f), 5.0f);
    EXPECT_EQ(single.Process(9.0f), 7.0f);

    std::mt19937 random(11);
    for (int n : { 2, 3, 4, 7, 8, 9, 16, 17, 31 }) {
        std::vector<float> taps = RandomValues(random, n);
        // Enough calls to replace the whole history at least three times, so wrapping round is
        // covered for each size.
        std::vector<float> input = RandomValues(random, 3 * n + 5);
        FirFilter filter;
        filter.Resize(n);
        filter.SetCoefficients(taps.data(), false);
        std::vector<double> expected = Convolve(taps, input);
        for (size_t t = 0; t < input.size(); t++)
            ASSERT_NEAR(filter.Process(input[t]), expected[t], 1e-5) << "taps " << n << " call " << t;
    }

    // A filter that was never resized has no taps and must give silence.
    FirFilter empty;
    EXPECT_EQ(empty.Process(1.0f), 0.0f);
}

TEST(FirFilter, ResizeKeepsHistoryOnlyAtTheSameSize)
{
    const float taps[3] = { 1.0f, 0.0f, 0.0f };  // the input of three calls ago
    FirFilter filter;
    filter.Resize(3);
    filter.SetCoefficients(taps, false);
    for (float x : { 1.0f, 2.0f, 3.0f })
        filter.Process(x);
    // The same size changes nothing: tap 0 still finds the 1 that went in three calls before.
    filter.Resize(3);
    EXPECT_EQ(filter.Process(4.0f), 1.0f);

    // A new size keeps the old taps, fills the added ones with 0 and clears the history. The loop
    // below reads 8 values because the history holds twice the tap count.
    filter.Resize(4);
    EXPECT_EQ(filter.writePosition, 0);
    EXPECT_EQ(filter.taps.Count(), 4);
    EXPECT_EQ(filter.taps[0], 1.0f);
    EXPECT_EQ(filter.taps[3], 0.0f);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(filter.history[i], 0.0f);

    // Keeping the history across new coefficients.
    const float newest[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
    // The last tap weighs the previous input, so the 8 comes out of the next call only if the
    // history survives the new coefficients.
    filter.Process(8.0f);
    filter.SetCoefficients(newest, true);
    EXPECT_EQ(filter.Process(9.0f), 8.0f);
    // With false the history is cleared, so the 9 just fed is gone and the output is 0.
    filter.SetCoefficients(newest, false);
    EXPECT_EQ(filter.Process(10.0f), 0.0f);
}

TEST(FirFilter, NormalizeDividesByTheTapSum)
{
    struct Case {
        std::vector<float> taps, expected;
    };
    // The taps 1, 1, 2 are divided by 4. A sum of 0 leaves the taps as they are instead of
    // dividing by it, and a negative sum turns the signs: -2 / -4 = 0.5.
    for (const Case& c : { Case{ { 1, 1, 2 }, { 0.25f, 0.25f, 0.5f } }, Case{ { 1, -1, 2, -2 }, { 1, -1, 2, -2 } },
                           Case{ { -2, -2 }, { 0.5f, 0.5f } } }) {
        FirFilter filter;
        filter.Resize(int32_t(c.taps.size()));
        filter.SetCoefficients(c.taps.data(), false);
        filter.Normalize();
        for (size_t i = 0; i < c.taps.size(); i++)
            EXPECT_FLOAT_EQ(filter.taps[int32_t(i)], c.expected[i]) << i;
    }
}

TEST(FirFilter, RestoreHistoryReplaysTheSameOutputs)
{
    std::mt19937 random(3);
    std::vector<float> taps = RandomValues(random, 6);
    std::vector<float> input = RandomValues(random, 40);
    FirFilter filter;
    filter.Resize(6);
    filter.SetCoefficients(taps.data(), false);
    // Nine calls on six taps leave the filter part of the way round its history, so the saved
    // position matters as well as the values.
    for (int t = 0; t < 9; t++)
        filter.Process(input[t]);
    FirHistory saved;
    filter.SnapshotHistory(saved);
    std::vector<float> first;
    for (int t = 9; t < 20; t++)
        first.push_back(filter.Process(input[t]));
    // One more input that the replay does not contain; restoring has to remove its trace too.
    filter.Process(123.0f);
    ASSERT_TRUE(filter.RestoreHistory(saved));
    // Exact equality is right here: the same state and inputs go through the same arithmetic.
    for (int t = 9; t < 20; t++)
        EXPECT_EQ(filter.Process(input[t]), first[t - 9]);

    // A snapshot fits only the tap count it was taken at.
    filter.Resize(5);
    EXPECT_FALSE(filter.RestoreHistory(saved));
    FirHistory bad = saved;
    // With six taps the valid positions are 0 to 5; 6 would point just past them.
    bad.position = 6;
    filter.Resize(6);
    EXPECT_FALSE(filter.RestoreHistory(bad));
}

TEST(StereoFirFilter, FindsTheNonZeroSpanOfEachResponse)
{
    StereoFirFilter filter;
    filter.Resize(4);
    // One array carries both responses: the first four taps are the left ones, the next four the
    // right.
    const float taps[8] = { 0, 0, 1, 0, /* right */ 0, 0, 0, 0 };
    filter.SetCoefficients(taps, false);
    // The span runs from the first to the last non-zero tap, here tap 2 alone. A response of zeros
    // has length 0 and gives silence.
    EXPECT_EQ(filter.leftStart, 2);
    EXPECT_EQ(filter.leftLength, 1);
    EXPECT_EQ(filter.rightLength, 0);
    float left = 0, right = 0;
    std::vector<float> lefts;
    for (float x : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }) {
        filter.Process(x, left, right);
        lefts.push_back(left);
        EXPECT_EQ(right, 0.0f);
    }
    // Tap 2 of 4 is the input of two calls earlier.
    EXPECT_EQ(lefts, (std::vector<float>{ 0, 0, 1, 2, 3 }));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN differs from 0 and so belongs to a span. The zero between 2 and 3 stays inside the right
    // span, which covers taps 1 to 3.
    const float odd[8] = { nan, 0, 0, 0, /* right */ 0, 2, 0, 3 };
    filter.SetCoefficients(odd, false);
    EXPECT_EQ(filter.leftStart, 0);
    EXPECT_EQ(filter.leftLength, 1);
    EXPECT_EQ(filter.rightStart, 1);
    EXPECT_EQ(filter.rightLength, 3);
}

TEST(StereoFirFilter, MatchesTwoPlainConvolutions)
{
    std::mt19937 random(5);
    for (int n : { 1, 5, 12, 33 }) {
        std::vector<float> left = RandomValues(random, n), right = RandomValues(random, n);
        // Zero heads and tails of different lengths, as head-related responses have.
        for (int i = 0; i < n / 3; i++)
            left[i] = 0.0f;
        // With n = 12 the left response starts at tap 4 and the right one ends after tap 8, so the
        // two spans differ in both start and end.
        for (int i = n - n / 4; i < n; i++)
            right[i] = 0.0f;
        std::vector<float> both = left;
        both.insert(both.end(), right.begin(), right.end());
        std::vector<float> input = RandomValues(random, 2 * n + 7);
        std::vector<double> expectedLeft = Convolve(left, input), expectedRight = Convolve(right, input);

        StereoFirFilter filter;
        filter.Resize(n);
        filter.SetCoefficients(both.data(), false);
        FirHistory saved;
        for (size_t t = 0; t < input.size(); t++) {
            // Taken before call t, so that restoring it makes the next call a repeat of this one.
            if (t == input.size() / 2)
                filter.SnapshotHistory(saved);
            float l = 0, r = 0;
            filter.Process(input[t], l, r);
            ASSERT_NEAR(l, expectedLeft[t], 1e-5) << n << " " << t;
            ASSERT_NEAR(r, expectedRight[t], 1e-5) << n << " " << t;
        }
        ASSERT_TRUE(filter.RestoreHistory(saved));
        size_t t = input.size() / 2;
        float l = 0, r = 0;
        filter.Process(input[t], l, r);
        EXPECT_NEAR(l, expectedLeft[t], 1e-5);
        EXPECT_NEAR(r, expectedRight[t], 1e-5);
    }
}

TEST(StereoFirFilter, ResizeAndNormalizeTreatTheHalvesApart)
{
    StereoFirFilter filter;
    filter.Resize(2);
    const float taps[4] = { 1, 3, 0, 0 };
    filter.SetCoefficients(taps, false);
    // Each half is divided by its own sum: the left by 4, while the right sums to 0 and is left
    // alone.
    filter.Normalize();
    EXPECT_FLOAT_EQ(filter.taps[0], 0.25f);
    EXPECT_FLOAT_EQ(filter.taps[1], 0.75f);
    EXPECT_EQ(filter.taps[2], 0.0f);
    EXPECT_EQ(filter.taps[3], 0.0f);

    const float wide[6] = { 0, 0, 4, /* right */ 5, 0, 0 };
    filter.Resize(3);
    filter.SetCoefficients(wide, false);
    filter.Resize(2);  // keeps left 0, 0 and right 5, 0; no span may reach past the new size
    // The right half starts at index tapCount, so its first tap moves from index 3 to index 2; the
    // left 4 at the old index 2 is dropped.
    EXPECT_EQ(filter.taps[2], 5.0f);
    EXPECT_EQ(filter.leftLength, 0);
    EXPECT_EQ(filter.rightStart, 0);
    EXPECT_EQ(filter.rightLength, 1);
    float l = 0, r = 0;
    // An impulse: right tap 0 of 2 weighs the input of two calls before, so the 5 appears at the
    // third call.
    filter.Process(1.0f, l, r);
    filter.Process(0.0f, l, r);
    filter.Process(0.0f, l, r);
    EXPECT_EQ(r, 5.0f);
}

// The gain of a filter's taps at a frequency given as a fraction of its rate.
static double ResponseAt(const FirFilter& filter, double frequency)
{
    double re = 0.0, im = 0.0;
    for (int32_t j = 0; j < filter.tapCount; j++) {
        re += filter.taps[j] * std::cos(2.0 * std::numbers::pi * frequency * j);
        im += filter.taps[j] * std::sin(2.0 * std::numbers::pi * frequency * j);
    }
    return std::hypot(re, im);
}

TEST(LowPassFir, PassesBelowTheCutoffAndStopsAboveIt)
{
    struct Case {
        int32_t rate, cutoff, taps;
    };
    // The converters' designs for 48000 to 44100, 22050 to 11025, 48000 to 8000
    // and 192000 to 44100 Hz.
    for (const Case& c : { Case{ 88200, 22050, 17 }, Case{ 44100, 11025, 17 }, Case{ 48000, 4000, 49 },
                           Case{ 220500, 22050, 41 } }) {
        LowPassFir lowPass;
        lowPass.Setup(c.rate, c.cutoff, false);
        const FirFilter& f = lowPass.filter;
        // The expected counts follow 4 * rate / cutoff + 1: 88200 / 22050 = 4 gives 17 and 48000 /
        // 4000 = 12 gives 49. They are odd, so there is a centre tap.
        ASSERT_EQ(f.tapCount, c.taps) << c.rate << "/" << c.cutoff;
        double sum = 0.0;
        for (int32_t j = 0; j < f.tapCount; j++) {
            sum += f.taps[j];
            // Symmetry about the centre makes the phase linear, which the high-pass test below
            // depends on.
            EXPECT_FLOAT_EQ(f.taps[j], f.taps[f.tapCount - 1 - j]);
        }
        // The tap sum is the gain at 0 Hz, so a steady signal passes at its own level.
        EXPECT_NEAR(sum, 1.0, 1e-6);
        double b = double(c.cutoff) / c.rate;
        EXPECT_NEAR(ResponseAt(f, 0.4 * b), 1.0, 0.02) << c.rate << "/" << c.cutoff;
        // At the cutoff itself the amplitude is already down to about a half, which is -6 dB.
        EXPECT_NEAR(20.0 * std::log10(ResponseAt(f, b)), -6.0, 1.5) << c.rate << "/" << c.cutoff;
        // From 1.6 times the cutoff on, the Blackman stop band is 50 dB down.
        for (double x = 1.6 * b; x <= 0.5; x += 0.01)
            EXPECT_LT(ResponseAt(f, x), std::pow(10.0, -50.0 / 20.0)) << c.rate << "/" << c.cutoff << " at " << x;
    }

    LowPassFir none;
    // A cutoff or rate of 0 gives a single tap of 1, which passes the signal on with one call of
    // delay instead of silencing it.
    none.Setup(44100, 0, false);
    EXPECT_EQ(none.filter.tapCount, 1);
    EXPECT_EQ(none.filter.taps[0], 1.0f);
    none.Setup(0, 100, false);
    EXPECT_EQ(none.filter.tapCount, 1);
    // This ratio would call for more than four billion taps, so the length is held at kMaxTaps.
    none.Setup(1 << 30, 1, false);
    EXPECT_EQ(none.filter.tapCount, LowPassFir::kMaxTaps);
}

TEST(LowPassFir, HighPassIsTheComplement)
{
    LowPassFir filter;
    filter.Setup(48000, 6000, false);
    // A copy, because SetHighPass changes the taps in place.
    std::vector<float> low(filter.filter.taps.begin(), filter.filter.taps.end());
    filter.SetHighPass();
    EXPECT_TRUE(filter.highPass);
    EXPECT_EQ(filter.filter.tapCount, int32_t(low.size()));
    FirFilter lowFilter;
    lowFilter.Resize(int32_t(low.size()));
    lowFilter.SetCoefficients(low.data(), false);
    // Both are linear-phase about the same centre, so their gains add to 1.
    for (double x : { 0.0, 0.05, 0.2, 0.3, 0.5 })
        EXPECT_NEAR(ResponseAt(lowFilter, x) + ResponseAt(filter.filter, x), 1.0, 1e-4) << x;
    // The two gains swap ends: the low-pass has 1 at 0 Hz, so its complement has 0 there and
    // reaches 1 at half the rate.
    EXPECT_NEAR(ResponseAt(filter.filter, 0.0), 0.0, 1e-5);
    EXPECT_NEAR(ResponseAt(filter.filter, 0.5), 1.0, 1e-3);
    // Going back must give the same taps bit for bit, hence the exact comparison.
    filter.SetLowPass();
    for (int32_t j = 0; j < filter.filter.tapCount; j++)
        EXPECT_EQ(filter.filter.taps[j], low[j]);
}

TEST(ResonatorSection, Coefficients)
{
    ResonatorSection section;
    // Init gives the identity, y = x, with an empty state.
    section.Init();
    EXPECT_EQ(section.b0, 1.0f);
    EXPECT_EQ(section.b1 + section.a1 + section.a2, 0.0f);
    EXPECT_EQ(section.state[0] + section.state[1] + section.state[2], 0.0f);

    // With r = 0 both feedback terms vanish, and b0 and b1 share the gain of 1 equally.
    section.SetResonance(1000.0f, 0.0f, 44100.0f);
    EXPECT_EQ(section.b0, 0.5f);
    EXPECT_EQ(section.b1, 0.5f);
    EXPECT_EQ(section.a1, 0.0f);
    EXPECT_EQ(section.a2, -0.0f);

    struct Case { float frequency, r, rate; };
    for (const Case& c : { Case{ 440.0f, 0.9f, 44100.0f }, { 5000.0f, 0.99f, 48000.0f }, { 100.0f, 0.5f, 22050.0f } }) {
        // The poles lie at radius r and angle 2 pi frequency / rate. For r = 0.5 at 100 Hz of
        // 22050, a2 is -0.25 and a1 about 0.9996, so b0 + b1 must be about 0.2504 for a gain of 1
        // at 0 Hz.
        section.SetResonance(c.frequency, c.r, c.rate);
        EXPECT_FLOAT_EQ(section.a2, -c.r * c.r);
        EXPECT_NEAR(section.a1, 2.0 * c.r * std::cos(2.0 * std::numbers::pi * c.frequency / c.rate), 1e-5);
        // Gain 1 at 0 Hz for y = b0 x + b1 x' + a1 y' + a2 y''.
        EXPECT_NEAR((section.b0 + section.b1) / (1.0f - section.a1 - section.a2), 1.0, 1e-3);
    }
    section.state[1] = 3.0f;
    // Resets the coefficients and leaves the state, so a section can change while it runs;
    // ClearState is the separate step for the state.
    section.SetIdentity();
    EXPECT_EQ(section.b0, 1.0f);
    EXPECT_EQ(section.a1, 0.0f);
    EXPECT_EQ(section.state[1], 3.0f);
    section.ClearState();
    EXPECT_EQ(section.state[1], 0.0f);
}

TEST(Decibels, Conversions)
{
    // The gain is 10^(log2(volume) / 2), so each halving of the volume costs 10 dB: 0.5 gives
    // 10^-0.5 = 0.3162 and 0.25 gives 0.1.
    EXPECT_NEAR(GainFromVolume(0.5f), 0.3162, 1e-4);
    EXPECT_FLOAT_EQ(GainFromVolume(1.0f), 1.0f);
    EXPECT_NEAR(DecibelsFromGain(0.1f), -20.0, 1e-4);
    EXPECT_NEAR(DecibelsFromVolume(0.5f), -10.0, 1e-4);
    for (float g : { 0.001f, 0.25f, 1.0f, 3.0f }) {
        EXPECT_NEAR(DecibelsFromGain(g), 20.0 * std::log10(g), 1e-4) << g;
        // The tolerance scales with g, since a fixed one would hardly test the gain of 0.001.
        EXPECT_NEAR(GainFromDecibels(DecibelsFromGain(g)), g, 1e-5 * g) << g;
        EXPECT_NEAR(GainFromVolume(g), std::pow(10.0, std::log2(g) / 2.0), 1e-5 * std::max(1.0f, g)) << g;
    }
}

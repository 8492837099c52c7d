/*
 * Checks the linear and polynomial rate converters against a slow model that computes each output
 * value directly from its position in the input. MakeSignal produces test sound, Encode turns it
 * into packed bytes, Pull drives the converter and Decode brings the result back to numbers for
 * comparison with Oracle. Pull follows the order the converter works in: ask InputFramesFor, fill
 * the space from GetInputBuffer, then call Process. Other tests look at the step arithmetic, block
 * independence, rate changes, filtering and refused settings.
 */
#include "Audio/RateConverter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

const SampleFormat kFormats[] = { SampleFormatS8, SampleFormatS16, SampleFormatS24, SampleFormatFloat };

int32_t BitsOf(SampleFormat format)
{
    // Float has no integer width and gives 0, so callers must handle it before computing 1 <<
    // (bits - 1), which would shift by -1.
    return format == SampleFormatFloat ? 0 : 8 * SampleFormatBytes(format);
}

// Interleaved sample values held as doubles (integers exactly), and their bytes.
struct Signal {
    SampleFormat format;
    int32_t channels;
    std::vector<double> values;

    int32_t Frames() const { return int32_t(values.size()) / channels; }
    // Frames outside the signal read as silence. The polynomial needs this: at position 0 it reads
    // frame -1, and near the end it reads two frames ahead.
    double At(int64_t frame, int32_t channel) const
    {
        return frame >= 0 && frame < Frames() ? values[size_t(frame * channels + channel)] : 0.0;
    }
};

// Samples are packed with the low byte first and without padding, so a 24-bit value takes three
// bytes: -2 becomes FE FF FF.
std::vector<uint8_t> Encode(const Signal& s)
{
    int32_t bytes = SampleFormatBytes(s.format);
    std::vector<uint8_t> out(s.values.size() * size_t(bytes));
    for (size_t i = 0; i < s.values.size(); i++) {
        uint8_t* p = &out[i * size_t(bytes)];
        if (s.format == SampleFormatFloat) {
            float f = float(s.values[i]);
            std::memcpy(p, &f, 4);
            continue;
        }
        // Goes through int32_t because converting a negative double straight to an unsigned type
        // is undefined.
        uint32_t v = uint32_t(int32_t(s.values[i]));
        for (int32_t b = 0; b < bytes; b++)
            p[b] = uint8_t(v >> (8 * b));
    }
    return out;
}

Signal Decode(SampleFormat format, int32_t channels, const std::vector<uint8_t>& bytes)
{
    int32_t size = SampleFormatBytes(format);
    Signal s{ format, channels, {} };
    // A trailing piece shorter than one sample is ignored.
    for (size_t i = 0; i + size_t(size) <= bytes.size(); i += size_t(size)) {
        const uint8_t* p = &bytes[i];
        if (format == SampleFormatFloat) {
            float f;
            std::memcpy(&f, p, 4);
            s.values.push_back(f);
            continue;
        }
        uint32_t v = 0;
        for (int32_t b = 0; b < size; b++)
            v |= uint32_t(p[b]) << (8 * b);
        // Moves the sample's sign bit to bit 31 and back to extend the sign. For 24 bits the shift
        // is 8: FFFFFE becomes FFFFFE00, and the arithmetic shift right gives -2.
        int32_t shift = 32 - 8 * size;
        s.values.push_back(double(int32_t(v << shift) >> shift));
    }
    return s;
}

// Random full-scale values, or a sum of sines scaled to 0.9 of full scale.
Signal MakeSignal(SampleFormat format, int32_t channels, int32_t frames, uint32_t seed, bool noise)
{
    // A fixed seed makes the noise repeatable; the sine signal does not use it.
    std::mt19937 random(seed);
    double full = format == SampleFormatFloat ? 1.0 : double(1 << (BitsOf(format) - 1));
    Signal s{ format, channels, {} };
    for (int32_t i = 0; i < frames; i++)
        for (int32_t c = 0; c < channels; c++) {
            double v;
            if (noise)
                v = std::uniform_real_distribution<double>(-full, full - 1.0)(random);
            else
                v = 0.9 * full * (0.6 * std::sin(0.05 * i * (c + 1)) + 0.4 * std::sin(0.31 * i + c));
            // Stores only values the format can hold, rounded to float or cut to an integer, so
            // Encode loses nothing and exact comparisons are possible.
            s.values.push_back(format == SampleFormatFloat ? double(float(v)) : std::trunc(v));
        }
    return s;
}

// Runs a configured converter over the input, pulling `outputFrames` frames in
// blocks whose sizes cycle through `blocks`; input past its end is silence.
std::vector<uint8_t> Pull(RateConverter& rc, const std::vector<uint8_t>& input, int32_t outputFrames,
                          const std::vector<int32_t>& blocks)
{
    int32_t frameBytes = rc.FrameBytes();
    std::vector<uint8_t> out(size_t(outputFrames) * size_t(frameBytes));
    size_t read = 0;
    int32_t done = 0;
    for (size_t b = 0; done < outputFrames; b++) {
        // The last block is cut to the frames that remain.
        int32_t n = std::min(blocks[b % blocks.size()], outputFrames - done);
        // Asked anew for each block, because the answer depends on the position and on the frames
        // still buffered from the block before.
        int32_t need = rc.InputFramesFor(n);
        uint8_t* to = static_cast<uint8_t*>(rc.GetInputBuffer(need));
        EXPECT_TRUE(to != nullptr || need == 0);
        // Counts bytes, not frames, and read keeps advancing past the end of the input, where
        // zeros are supplied.
        for (int32_t i = 0; i < need * frameBytes; i++, read++)
            to[i] = read < input.size() ? input[read] : 0;
        EXPECT_TRUE(rc.Process(&out[size_t(done) * size_t(frameBytes)], n));
        done += n;
    }
    return out;
}

// The linear kind's interpolation in each format's own integer arithmetic.
double Lerp(SampleFormat format, double a, double b, int64_t f)
{
    // 64 bits are needed for the 24-bit format: a difference of nearly 2^24 times a 16-bit
    // fraction takes about 40 bits.
    int64_t ia = int64_t(a), ib = int64_t(b);
    switch (format) {
    case SampleFormatS8:
        return double(ia + (ib - ia) * f / 65536);
    case SampleFormatS16:
        // The fraction is halved to 15 bits, which keeps the product within 32 bits, and the shift
        // rounds down where the division in the other integer formats rounds toward zero. Halfway
        // from 0 to -1 this gives -1, while the 8-bit formula gives 0.
        return double(ia + (((ib - ia) * (f >> 1)) >> 15));
    case SampleFormatS24:
        return double(ia + (ib - ia) * f / 65536);
    default:
        // Works in single precision throughout, since double arithmetic would round differently.
        return double(float(a) + (float(b) - float(a)) * (float(f) / 65536.0f));
    }
}

double Polynomial(double xm1, double x0, double x1, double x2, int64_t f)
{
    // Centres the fraction on the midpoint between x0 and x1, so z runs from -0.5 up to just below
    // 0.5. At f = 32768 z is 0 and the result is c0 alone.
    double z = double(f) / 65536.0 - 0.5;
    // Sums and differences of the pairs lying symmetrically about the midpoint: the sums feed the
    // even powers of z, the differences the odd ones.
    double e1 = x0 + x1, o1 = x1 - x0, e2 = xm1 + x2, o2 = x2 - xm1;
    double c0 = 0.4564592 * e1 + 0.04354174 * e2;
    double c1 = 0.47236675 * o1 + 0.17686613 * o2;
    double c2 = -0.2536748 * e1 + 0.25371918 * e2;
    double c3 = -0.37917092 * o1 + 0.11952966 * o2;
    double c4 = 0.042521644 * e1 - 0.04289144 * e2;
    return (((c4 * z + c3) * z + c2) * z + c1) * z + c0;
}

double Quantize(SampleFormat format, double x)
{
    if (format == SampleFormatFloat)
        return x;
    double full = double(1 << (BitsOf(format) - 1));
    double v = x * full;
    // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    // The curve can overshoot its input points, so the result is limited to the format's range,
    // for 16 bits -32768 to 32767.
    return std::clamp(v, -full, full - 1.0);
}

// Unfiltered conversion straight from the definition: sub-sample j of the
// whole output lies at j times the 16.16 sub-step; output frame m averages
// sub-samples mK .. mK + K - 1.
Signal Oracle(const Signal& in, bool polynomial, int32_t subSteps, int64_t subStep, int32_t frames)
{
    Signal out{ in.format, in.channels, {} };
    // Brings integer samples into -1 to 1 for the polynomial; the linear path works on the raw
    // values.
    double scale = in.format == SampleFormatFloat ? 1.0 : double(1 << (BitsOf(in.format) - 1));
    for (int32_t m = 0; m < frames; m++)
        for (int32_t c = 0; c < in.channels; c++) {
            double sum = 0.0;
            for (int32_t k = 0; k < subSteps; k++) {
                // Multiplied out from the start for each sub-sample instead of being accumulated,
                // so the model has no state that block edges could disturb.
                int64_t position = (int64_t(m) * subSteps + k) * subStep;
                // The high part is the input frame and the low 16 bits are the fraction: 98304 is
                // frame 1 plus 32768/65536, or 1.5 frames.
                int64_t i = position >> 16, f = position & 0xFFFF;
                if (polynomial)
                    sum += Polynomial(in.At(i - 1, c) / scale, in.At(i, c) / scale, in.At(i + 1, c) / scale,
                                      in.At(i + 2, c) / scale, f);
                else
                    sum += Lerp(in.format, in.At(i, c), in.At(i + 1, c), f);
            }
            // Only the polynomial rounds its average. Linear integer formats cut it toward zero,
            // so a sum of -5 over two sub-steps gives -2.
            if (polynomial)
                out.values.push_back(Quantize(in.format, sum / subSteps));
            else if (in.format == SampleFormatFloat)
                out.values.push_back(double(float(sum) / float(subSteps)));
            else
                out.values.push_back(double(int64_t(sum) / subSteps));
        }
    return out;
}

struct RatePair {
    int32_t in, out;
};
// Covers an exact doubling, uneven ratios in both directions, and reductions that need two, three
// and six sub-steps.
const RatePair kRatePairs[] = { { 48000, 44100 }, { 22050, 44100 }, { 44100, 48000 }, { 96000, 44100 },
                                { 8000, 44100 }, { 44100, 8000 } };

RefPtr<RateConverter> MakeConverter(bool polynomial, bool filtered, SampleFormat format, int32_t channels,
                                    RatePair rates)
{
    RefPtr<RateConverter> rc = polynomial ? static_cast<RateConverter*>(new PolynomialRateConverter)
                                          : static_cast<RateConverter*>(new LinearRateConverter);
    EXPECT_TRUE(rc->SetInputRate(rates.in));
    EXPECT_TRUE(rc->SetOutputRate(rates.out));
    EXPECT_TRUE(rc->SetFormat(format, channels));
    rc->SetFiltered(filtered);
    return rc;
}

} // namespace

TEST(RateConverter, StepsAndSubSteps)
{
    // The step is input frames per output frame in 16.16, rounded down: 48000 * 65536 / 44100 =
    // 71331. That is more than one input frame, so it is split into two sub-steps of 71331 / 2 =
    // 35665, and the working rate becomes 2 * 44100 = 88200. A sub-step is at most one whole input
    // frame.
    struct Case {
        int32_t in, out;
        int64_t step;
        int32_t subSteps, workingRate;
        int64_t subStep;
    };
    // Every input rate above 32767 Hz overflows input * 65536 in 32 bits.
    const Case cases[] = {
        { 48000, 44100, 71331, 2, 88200, 35665 },   { 96000, 44100, 142663, 3, 132300, 47554 },
        { 192000, 44100, 285326, 5, 220500, 57065 }, { 22050, 44100, 32768, 1, 22050, 32768 },
        { 44100, 44100, 65536, 1, 44100, 65536 },    { 44100, 8000, 361267, 6, 48000, 60211 },
    };
    for (bool polynomial : { false, true })
        for (const Case& c : cases) {
            RefPtr<RateConverter> rc = MakeConverter(polynomial, true, SampleFormatS16, 2, { c.in, c.out });
            EXPECT_EQ((int64_t(rc->stepInt) << 16) + rc->stepFraction, c.step) << c.in << " to " << c.out;
            EXPECT_EQ(rc->subSteps, c.subSteps);
            EXPECT_EQ(rc->workingRate, c.workingRate);
            EXPECT_EQ((int64_t(rc->subStepInt) << 16) + rc->subStepFraction, c.subStep);
            // The cutoff is half the output rate, the highest frequency the output can carry. It
            // is checked only where there is more than one sub-step.
            if (c.subSteps > 1) {
                EXPECT_EQ(rc->filters[1].cutoff, c.out / 2);
            }
            // The polynomial kind starts with one silent frame of history.
            EXPECT_EQ(rc->framesBuffered, polynomial ? 1 : 0);
            // Position 1 skips the history frame and points at the first real input frame. The 4
            // bytes in the buffer are that one frame of two 16-bit samples.
            EXPECT_EQ(rc->position, polynomial ? 1 : 0);
            EXPECT_EQ(rc->buffer.Count(), polynomial ? 4 : 0);
        }
}

TEST(RateConverter, UnfilteredOutputFollowsTheDefinitionInEveryFormat)
{
    // Odd and tiny blocks end at many different fractions of an input frame, which exercises the
    // position carried between calls.
    const std::vector<int32_t> blocks = { 1, 37, 5, 256, 2, 100 };
    for (bool polynomial : { false, true })
        for (SampleFormat format : kFormats)
            for (const RatePair& rates : kRatePairs)
                for (int32_t channels : { 1, 2 }) {
                    Signal in = MakeSignal(format, channels, 3000, uint32_t(rates.in + channels), true);
                    RefPtr<RateConverter> rc = MakeConverter(polynomial, false, format, channels, rates);
                    // Taken from the converter itself; StepsAndSubSteps checks its value, so this
                    // test is only about the samples.
                    int64_t subStep = (int64_t(rc->subStepInt) << 16) + rc->subStepFraction;
                    // Asks for the output of 2000 input frames out of the 3000 available, so the
                    // silence after the end stays out of the comparison. From 48000 to 44100 that
                    // is 1837 frames.
                    int32_t frames = int32_t(int64_t(2000) * rates.out / rates.in);
                    Signal expected = Oracle(in, polynomial, rc->subSteps, subStep, frames);
                    Signal got = Decode(format, channels, Pull(*rc, Encode(in), frames, blocks));
                    ASSERT_EQ(got.values.size(), expected.values.size());
                    // Integer formats match exactly on the linear path; the
                    // polynomial works in float.
                    double tolerance = format == SampleFormatFloat ? 2e-6 : polynomial ? 1.0 : 0.0;
                    for (size_t i = 0; i < got.values.size(); i++)
                        ASSERT_NEAR(got.values[i], expected.values[i], tolerance)
                            << (polynomial ? "polynomial " : "linear ") << "format " << format << " " << rates.in
                            << " to " << rates.out << " channels " << channels << " value " << i;
                }
}

TEST(RateConverter, BlockSizesDoNotChangeTheOutput)
{
    for (bool polynomial : { false, true })
        for (bool filtered : { false, true })
            for (SampleFormat format : { SampleFormatS16, SampleFormatFloat })
                for (const RatePair& rates : kRatePairs) {
                    Signal in = MakeSignal(format, 2, 4000, 1, false);
                    std::vector<uint8_t> bytes = Encode(in);
                    int32_t frames = int32_t(int64_t(3000) * rates.out / rates.in);
                    RefPtr<RateConverter> whole = MakeConverter(polynomial, filtered, format, 2, rates);
                    RefPtr<RateConverter> pieces = MakeConverter(polynomial, filtered, format, 2, rates);
                    // One converter makes the whole output in a single call and the other in
                    // pieces. The bytes must be identical, so the position, the buffered frames
                    // and the filter memory all have to carry over between calls exactly.
                    EXPECT_EQ(Pull(*whole, bytes, frames, { frames }), Pull(*pieces, bytes, frames, { 3, 1, 64, 17, 500 }))
                        << polynomial << filtered << " format " << format << " " << rates.in << " to " << rates.out;
                }
}

TEST(LinearRateConverter, DoublingTheRateHitsEveryInputFrame)
{
    for (SampleFormat format : kFormats) {
        Signal in = MakeSignal(format, 1, 600, 9, true);
        RefPtr<RateConverter> rc = MakeConverter(false, false, format, 1, { 22050, 44100 });
        Signal out = Decode(format, 1, Pull(*rc, Encode(in), 1000, { 128 }));
        for (int32_t m = 0; m < 1000; m++) {
            // The sub-step is 32768, half an input frame. Output 6 falls on input frame 3, and
            // output 7 lies halfway between frames 3 and 4.
            if (m % 2 == 0)
                ASSERT_EQ(out.values[size_t(m)], in.values[size_t(m / 2)]) << format << " frame " << m;
            else
                ASSERT_EQ(out.values[size_t(m)], Lerp(format, in.At(m / 2, 0), in.At(m / 2 + 1, 0), 32768));
        }
    }
}

TEST(RateConverter, EqualRatesCopyTheInput)
{
    for (bool polynomial : { false, true })
        for (SampleFormat format : kFormats) {
            Signal in = MakeSignal(format, 2, 1000, 4, true);
            std::vector<uint8_t> bytes = Encode(in);
            RefPtr<RateConverter> rc = MakeConverter(polynomial, true, format, 2, { 44100, 44100 });
            EXPECT_EQ(rc->InputFramesFor(77), 77);
            EXPECT_EQ(rc->OutputFramesFor(77), 77);
            // Equality is by bytes even though filtering is requested. The polynomial could not
            // achieve this by calculation: at fraction 0 it weights x0 by only about 0.58 and
            // mixes in the neighbours.
            EXPECT_EQ(Pull(*rc, bytes, 1000, { 1, 300, 77 }), bytes) << polynomial << " format " << format;
        }
}

TEST(LinearRateConverter, RaisingTheOutputRateKeepsTheStream)
{
    // A ramp of 16 per frame: every interpolated value is 16 times its position.
    Signal ramp{ SampleFormatS16, 1, {} };
    for (int32_t i = 0; i < 1000; i++)
        ramp.values.push_back(16.0 * i);
    std::vector<uint8_t> bytes = Encode(ramp);
    RefPtr<RateConverter> rc = MakeConverter(false, false, SampleFormatS16, 1, { 22050, 44100 });

    std::vector<double> out;
    // Byte offset into the input, shared by the three pulls, so each continues where the last one
    // stopped reading.
    size_t read = 0;
    auto pull = [&](int32_t n) {
        int32_t need = rc->InputFramesFor(n);
        uint8_t* to = static_cast<uint8_t*>(rc->GetInputBuffer(need));
        std::memcpy(to, &bytes[read], size_t(need) * 2);
        read += size_t(need) * 2;
        std::vector<uint8_t> block(size_t(n) * 2);
        ASSERT_TRUE(rc->Process(block.data(), n));
        for (double v : Decode(SampleFormatS16, 1, block).values)
            out.push_back(v);
    };
    pull(101);
    // The output rate stays above the input rate, so frames already buffered must be kept;
    // dropping them would leave a gap in the ramp.
    ASSERT_TRUE(rc->SetOutputRate(88200));
    EXPECT_EQ(rc->subSteps, 1);
    EXPECT_GT(rc->framesBuffered, 0);
    pull(100);
    ASSERT_TRUE(rc->SetOutputRate(30000));
    pull(100);
    // Steps of 0.5, then 0.25, then 22050/30000 frames: no jump between calls.
    for (size_t m = 1; m < out.size(); m++) {
        // The first sample after a change was already placed by the old step, so the difference at
        // 101 is still 8 and the one at 201 is still 4. The last step is 22050 * 65536 / 30000 =
        // 48168, about 11.76 per frame. Samples are cut to integers, hence the tolerance of 1.
        double expected = m <= 101 ? 8.0 : m <= 201 ? 4.0 : 16.0 * 48168 / 65536;
        ASSERT_NEAR(out[m] - out[m - 1], expected, 1.0) << m;
    }

    // Below the input rate it starts over with an empty buffer.
    ASSERT_TRUE(rc->SetOutputRate(11025));
    EXPECT_EQ(rc->framesBuffered, 0);
    EXPECT_EQ(rc->position, 0);
    // 22050 * 65536 / 11025 is 131072, two whole input frames, so two sub-steps are needed.
    EXPECT_EQ(rc->subSteps, 2);
}

TEST(RateConverter, FramesForAgreeBothWays)
{
    for (bool polynomial : { false, true })
        for (const RatePair& rates : kRatePairs) {
            RefPtr<RateConverter> rc = MakeConverter(polynomial, false, SampleFormatS16, 1, rates);
            std::mt19937 random(uint32_t(rates.in));
            std::vector<uint8_t> silence(2 * 8192, 0);
            // Each round ends with a pull of random length, so the estimates are compared from
            // many different positions within an input frame.
            for (int round = 0; round < 20; round++) {
                for (int32_t a : { 0, 1, 2, 3, 10, 100, 1000, 4000 }) {
                    int32_t x = rc->OutputFramesFor(a);
                    ASSERT_GE(x, 0);
                    // The number of output frames promised for an amount of input must not need
                    // more than that input.
                    EXPECT_LE(rc->InputFramesFor(x), a) << rates.in << " to " << rates.out << " input " << a;
                    // The estimate is on the safe side by about one input
                    // frame's worth of output, a few frames at these rates.
                    int32_t most = x;
                    // Searches upwards for the true maximum, one output frame at a time, to
                    // measure how cautious the estimate is. From 8000 to 44100 a single input
                    // frame is worth about 5.5 output frames.
                    while (rc->InputFramesFor(most + 1) <= a)
                        most++;
                    EXPECT_LE(most - x, 8) << rates.in << " to " << rates.out << " input " << a;
                }
                for (int32_t n = 1; n < 50; n++)
                    EXPECT_LE(rc->InputFramesFor(n - 1), rc->InputFramesFor(n));
                // The block size exceeds the longest pull of 300 frames, so this is a single
                // Process call of at least one frame.
                Pull(*rc, silence, 1 + int32_t(random() % 300), { 1000 });
            }
        }
}

TEST(RateConverter, FilteringStopsWhatWouldFoldBack)
{
    // Amplitude of a tone at the output, fitted with a sine and a cosine, skipping the start.
    auto toneLevel = [](const std::vector<double>& y, double frequency) {
        // Correlates with both a sine and a cosine because the converter may shift the phase.
        // Combining the two sums gives the amplitude whatever that shift is.
        double s = 0, c = 0;
        for (size_t i = 500; i < y.size(); i++) {
            double phase = 2.0 * std::numbers::pi * frequency * double(i) / 44100.0;
            s += y[i] * std::sin(phase);
            c += y[i] * std::cos(phase);
        }
        return 2.0 * std::hypot(s, c) / double(y.size() - 500);
    };
    auto convert = [](bool polynomial, bool filtered, double frequency) {
        Signal in{ SampleFormatFloat, 1, {} };
        // 22000 output frames use about 47891 input frames, so the tone lasts until the end of the
        // measurement.
        for (int32_t i = 0; i < 48000; i++)
            in.values.push_back(0.5 * std::sin(2.0 * std::numbers::pi * frequency * i / 96000.0));
        RefPtr<RateConverter> rc = MakeConverter(polynomial, filtered, SampleFormatFloat, 1, { 96000, 44100 });
        return Decode(SampleFormatFloat, 1, Pull(*rc, Encode(in), 22000, { 512 })).values;
    };
    for (bool polynomial : { false, true }) {
        // 35 kHz lies above the new Nyquist frequency and would fold to 9.1 kHz.
        double unfiltered = toneLevel(convert(polynomial, false, 35000.0), 9100.0);
        double filtered = toneLevel(convert(polynomial, true, 35000.0), 9100.0);
        // Makes sure the folded tone is there without the filter; otherwise the ratio below would
        // compare two near-zero levels.
        EXPECT_GT(unfiltered, 0.01) << polynomial;
        EXPECT_LT(filtered, unfiltered / 100.0) << polynomial;
        // A tone well inside the band passes at its level.
        EXPECT_NEAR(toneLevel(convert(polynomial, true, 1000.0), 1000.0), 0.5, 0.01) << polynomial;
        EXPECT_NEAR(toneLevel(convert(polynomial, false, 1000.0), 1000.0), 0.5, 0.01) << polynomial;
    }
}

TEST(RateConverter, RefusesSettingsItCannotHonour)
{
    LinearRateConverter rc;
    // A marker fill, to show that a refused Process leaves the output untouched.
    std::vector<uint8_t> out(64, 0xAB);
    EXPECT_FALSE(rc.Process(out.data(), 4));  // no format yet
    EXPECT_EQ(rc.GetInputBuffer(4), nullptr);
    EXPECT_EQ(out[0], 0xAB);

    struct Case { int32_t format, channels; };
    for (const Case& c : { Case{ 0, 1 }, { 9, 1 }, { 5, 2 }, { -1, 2 }, { 2, 0 }, { 2, -3 }, { 2, 257 } })
        EXPECT_FALSE(rc.SetFormat(SampleFormat(c.format), c.channels)) << c.format << " " << c.channels;
    // A refused format must not be stored in part, not even a channel count that would be valid by
    // itself, as in the format 5 case.
    EXPECT_EQ(rc.channels, 0);
    ASSERT_TRUE(rc.SetFormat(SampleFormatS16, 2));
    for (int32_t rate : { 0, -44100, RateConverter::kMaxInputRate + 1, INT32_MIN })
        EXPECT_FALSE(rc.SetInputRate(rate)) << rate;
    // The rates start at 44100, and a refused setting leaves the previous one in force.
    EXPECT_EQ(rc.inputRate, 44100);
    EXPECT_FALSE(rc.SetOutputRate(0));
    EXPECT_FALSE(rc.SetOutputRate(-8000));
    EXPECT_EQ(rc.outputRate, 44100);

    // Growth beyond the cap is refused and leaves the buffer as it was.
    EXPECT_EQ(rc.GetInputBuffer(-1), nullptr);
    // A frame is 4 bytes here, so this asks for one frame more than the cap allows.
    EXPECT_EQ(rc.GetInputBuffer(RateConverter::kMaxBufferBytes / 4 + 1), nullptr);
    EXPECT_EQ(rc.GetInputBuffer(INT32_MAX), nullptr);
    EXPECT_EQ(rc.framesBuffered, 0);

    // Input that never came plays as silence.
    ASSERT_TRUE(rc.SetInputRate(48000));
    // No input buffer was requested for these 16 frames, and the call still succeeds and replaces
    // the 0xAB fill.
    EXPECT_TRUE(rc.Process(out.data(), 16));
    for (uint8_t b : out)
        EXPECT_EQ(b, 0);
    // A block whose input would not fit the buffer is refused.
    ASSERT_TRUE(rc.SetInputRate(RateConverter::kMaxInputRate));
    ASSERT_TRUE(rc.SetOutputRate(8000));
    std::vector<uint8_t> large(size_t(4) * 200000);
    EXPECT_GT(int64_t(rc.InputFramesFor(200000)) * 4, int64_t(RateConverter::kMaxBufferBytes));
    EXPECT_FALSE(rc.Process(large.data(), 200000));
    // The true count does not fit 32 bits at this ratio; it stops at the largest value instead of
    // wrapping to a small or negative one.
    EXPECT_EQ(rc.InputFramesFor(INT32_MAX), INT32_MAX);
}

TEST(LinearRateConverter, SlowestSpeedStillMoves)
{
    // 8000 * 65536 / INT32_MAX is below one 1/65536 step: the step stays at one.
    RefPtr<RateConverter> rc = MakeConverter(false, false, SampleFormatS16, 1, { 8000, INT32_MAX });
    // A step of zero would repeat the first input frame for ever.
    EXPECT_EQ(rc->stepInt, 0);
    EXPECT_EQ(rc->stepFraction, 1u);
    Signal ramp{ SampleFormatS16, 1, { 0, 1000, 2000, 3000 } };
    Signal out = Decode(SampleFormatS16, 1, Pull(*rc, Encode(ramp), 70000, { 4096 }));
    EXPECT_EQ(out.values[0], 0);
    // At 1/65536 frame per output, input frame 1 is reached exactly at output 65536.
    EXPECT_EQ(out.values[65536], 1000);
    // The last output is 4463 steps past frame 1. Halved to 2231, times 1000 and shifted by 15,
    // that adds 68, which gives 1068.
    EXPECT_EQ(out.values[69999], 1000 + (((1000 * ((69999 - 65536) >> 1)) >> 15)));
    // One input frame is worth 65536 outputs at this step; the bound leaves room for a cautious
    // estimate.
    EXPECT_GT(rc->OutputFramesFor(1), 60000);
}

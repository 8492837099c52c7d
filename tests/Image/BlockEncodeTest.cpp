/*
 * Checks the block encoders in three ways: against a slow, literal search, against their own
 * decoders, and against numbers worked out by hand. The Plain functions try endpoint pairs in a
 * fixed order and keep the first pair that reaches the lowest error, so the tests can demand equal
 * endpoints and indices, not just equal errors. A change to the order of candidates or to the tie
 * rule in the encoders therefore has to be made in Plain too. SampleBlocks supplies several tests
 * with blocks that depend only on a seed and a count.
 */
#include "Image/BlockEncode.h"

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"
#include "Geom/Covariance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using Image::AlphaBlock;
using Image::Color;
using Image::ColorBlock;

// A plain form of the encoders' searches: every candidate in the stated
// order, judged pixel by pixel with the stop at the best error, and nothing
// skipped. The product prunes (repeated pairs, lower bounds, distinct
// colours summed out of order), which must never change the chosen block.
// Channel c (0 red ... 3 alpha) of a colour.
static uint8_t& ChannelOf(Color& p, int c)
{
    // A value of c other than 0, 1 or 2 falls through to alpha. The reference lets SampleBlocks
    // write a channel by number.
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

static uint8_t ChannelOf(const Color& p, int c)
{
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

namespace Plain {

// The best pair so far. The starting error is the largest possible, so the first candidate tried
// is accepted.
struct ColorBest {
    int64_t error = INT64_MAX;
    uint16_t c0 = 0, c1 = 0;
};

// Squared distance with alpha left out. The perceptual weights sum to 100, so a red difference of
// 10 gives 30 * 100 = 3000 instead of 100. Errors of the two modes are on different scales and
// must not be compared with each other.
int64_t Weighted(const Color& p, const Color& q, bool perceptual)
{
    int64_t dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b;
    return perceptual ? 30 * dr * dr + 59 * dg * dg + 11 * db * db : dr * dr + dg * dg + db * db;
}

// Judges one ordered pair and keeps it only if it is strictly better. On a tie the earlier
// candidate stays, which makes the order of the calls part of the result.
void Try(ColorBest& best, uint16_t c0, uint16_t c1, const Color pixels[16], bool perceptual)
{
    Color palette[4];
    ColorBlock{ c0, c1, 0 }.BuildPalette(palette);
    // The order of the endpoints selects the palette: c0 > c1 gives four colours, anything else
    // three. Entry 3 of the three-colour palette is DXT1's transparent one, so it is not offered
    // to the pixels.
    int entries = c0 > c1 ? 4 : 3;
    int64_t sum = 0;
    // Squared errors only add up, so a sum that has reached the best error cannot win any more. A
    // sum cut short is still not below best.error, and the test after the loop rejects it.
    for (int i = 0; i < 16 && sum < best.error; i++) {
        int64_t nearest = INT64_MAX;
        for (int j = 0; j < entries; j++)
            nearest = std::min(nearest, Weighted(pixels[i], palette[j], perceptual));
        sum += nearest;
    }
    if (sum < best.error)
        best = { sum, c0, c1 };
}

// Rounds each channel to the nearest step of 5, 6 and 5 bits. Green 130 gives (130 * 63 + 127) /
// 255 = 32, and blue 132 gives (132 * 31 + 127) / 255 = 16.
uint16_t Quantize(int r, int g, int b)
{
    return uint16_t((r * 31 + 127) / 255 << 11 | (g * 63 + 127) / 255 << 5 | (b * 31 + 127) / 255);
}

// The cast cuts toward zero, so the half takes the sign of v: 2.5 becomes 3 and -2.5 becomes -3.
int RoundAway(float v)
{
    return int(v + (v < 0 ? -0.5f : 0.5f));
}

// Fits a least-squares line through the sorted values against their rank 0 to 15 and returns its
// two ends. Eight values of 0 and eight of 255 give mean 127.5 and slope 8160 / 340 = 24, so the
// ends are -52.5 and 307.5, rounded to -53 and 308.
void LineFit(const uint8_t values[16], int& lo, int& hi)
{
    std::vector<uint8_t> s(values, values + 16);
    std::sort(s.begin(), s.end());
    int total = 0;
    for (uint8_t v : s)
        total += v;
    float m = float(total) / 16.0f;
    float sum = 0.0f;
    // The ranks have mean 7.5, and their squared distances from it sum to 340, which is the
    // divisor of the slope below.
    for (int k = 0; k < 16; k++)
        sum += (float(s[k]) - m) * (float(k) - 7.5f);
    float slope = sum / 340.0f;
    float low = m - 7.5f * slope;
    float high = low + 15.0f * slope;
    lo = RoundAway(low);
    hi = RoundAway(high);
    if (lo > hi)
        std::swap(lo, hi);
    // An end that overshoots the byte range pulls the other end in by the same amount before both
    // are clamped. With -53 and 308, hi becomes 308 - 53 = 255 and lo is then clamped to 0. The
    // second test reads the hi that the first has already moved.
    if (lo < 0)
        hi += lo;
    if (hi > 255)
        lo += hi - 255;
    lo = std::clamp(lo, 0, 255);
    hi = std::clamp(hi, 0, 255);
}

// Clamping comes before the added half, so the cast works on a value that is not negative and
// rounds to nearest.
uint16_t Endpoint(const Geom::Vec3& v)
{
    int c[3];
    const float f[3] = { v.x, v.y, v.z };
    for (int i = 0; i < 3; i++)
        c[i] = int(std::clamp(f[i], 0.0f, 255.0f) + 0.5f);
    return Quantize(c[0], c[1], c[2]);
}

// Tries the candidates in four stages: the ends of the main axis, the corners of the per-channel
// line fits, all pairs of pixel colours, then small steps around the best pair. The stages share
// one ColorBest, so on equal error an earlier stage wins. The indices are worked out once, at the
// end, for the winning pair.
ColorBlock EncodeColor(const Color pixels[16], uint32_t mode)
{
    bool perceptual = (mode & Image::kBlockPerceptual) != 0;
    ColorBest best;
    // Both orders are tried because they select different palettes. The order given comes first
    // and so wins a tie.
    auto both = [&](uint16_t a, uint16_t b) {
        Try(best, a, b, pixels, perceptual);
        Try(best, b, a, pixels, perceptual);
    };

    Geom::Vec3 points[16], mean = { 0, 0, 0 }, lo = { 255, 255, 255 }, hi = { 0, 0, 0 };
    for (int i = 0; i < 16; i++) {
        points[i] = { float(pixels[i].r), float(pixels[i].g), float(pixels[i].b) };
        mean += points[i];
        lo = { std::min(lo.x, points[i].x), std::min(lo.y, points[i].y), std::min(lo.z, points[i].z) };
        hi = { std::max(hi.x, points[i].x), std::max(hi.y, points[i].y), std::max(hi.z, points[i].z) };
    }
    mean = mean / 16.0f;
    Geom::Mat3 cov = Geom::Covariance3(points, 16);
    Geom::Vec3 values = cov.SymmetricEigenvalues();
    Geom::Vec3 axis;
    // A zero eigenvalue means the colours lie in a plane, on a line or at a point. The axis is
    // then found by power iteration, starting from the diagonal of the bounding box.
    if (values.x != 0 && values.y != 0 && values.z != 0) {
        float v[3] = { values.x, values.y, values.z };
        Geom::Vec3 vectors[3];
        cov.SymmetricEigenvectors(v, vectors);
        axis = vectors[0];
    } else {
        axis = hi - lo;
        for (int i = 0; i < 5; i++)
            axis = cov.Transform(axis);
    }
    // Normalised through its largest component, so that long power
    // iteration results keep finite squares.
    float largest = std::max({ std::fabs(axis.x), std::fabs(axis.y), std::fabs(axis.z) });
    // In a block of one colour, hi - lo is zero and the axis stays zero. This stage then adds no
    // candidate, and the division by zero is avoided.
    if (largest > 0.0f) {
        axis = axis / largest;
        axis = axis / std::sqrt(Geom::Dot(axis, axis));
        // The start values lie far outside any projection of byte colours, so the first pixel
        // replaces both.
        float t0 = 1e37f, t1 = -1e37f;
        for (int i = 0; i < 16; i++) {
            float t = Geom::Dot(axis, points[i] - mean) / Geom::Dot(axis, axis);
            t0 = std::min(t0, t);
            t1 = std::max(t1, t);
        }
        both(Endpoint(mean + axis * t0), Endpoint(mean + axis * t1));
    }

    int l[3], h[3];
    for (int c = 0; c < 3; c++) {
        uint8_t v[16];
        for (int i = 0; i < 16; i++)
            v[i] = ChannelOf(pixels[i], c);
        LineFit(v, l[c], h[c]);
        // The fitted ends are cut down to 5, 6 and 5 bits without rounding: 255 becomes 31 for red
        // and blue, and 63 for green.
        l[c] >>= c == 1 ? 2 : 3;
        h[c] >>= c == 1 ? 2 : 3;
    }
    // Bit c of j says whether the first endpoint takes the high or the low end of channel c, and
    // the second endpoint takes the opposite one. For j = 1 red runs against green and blue. j and
    // 7 - j give the same pair swapped, a repeat that cannot change the result because a tie never
    // replaces the best.
    for (int j = 0; j < 8; j++) {
        int a[3], b[3];
        for (int c = 0; c < 3; c++) {
            a[c] = (j >> c) & 1 ? h[c] : l[c];
            b[c] = (j >> c) & 1 ? l[c] : h[c];
        }
        both(uint16_t(a[0] << 11 | a[1] << 5 | a[2]), uint16_t(b[0] << 11 | b[1] << 5 | b[2]));
    }

    uint16_t q[16];
    for (int i = 0; i < 16; i++)
        q[i] = Quantize(pixels[i].r, pixels[i].g, pixels[i].b);
    // Starting m at k includes a pixel paired with itself, which makes 136 pairs. The later pixel
    // is passed first, and ties depend on that.
    for (int k = 0; k < 16; k++)
        for (int m = k; m < 16; m++)
            both(q[m], q[k]);

    // Moves one channel of each endpoint by one step, 36 combinations in both orders, and repeats
    // for as long as a round improves the error. The error is a whole number that falls with each
    // further round, so the loop ends.
    for (;;) {
        int64_t before = best.error;
        // The neighbours are taken before any of them is tried, because both changes best during
        // the round. Reading best inside the loops would mix neighbours of different pairs.
        uint16_t n0[6], n1[6];
        for (int c = 0; c < 3; c++) {
            n0[c] = Image::Rgb565Decrement(best.c0, c);
            n0[3 + c] = Image::Rgb565Increment(best.c0, c);
            n1[c] = Image::Rgb565Decrement(best.c1, c);
            n1[3 + c] = Image::Rgb565Increment(best.c1, c);
        }
        for (int a = 0; a < 6; a++)
            for (int b = 0; b < 6; b++)
                both(n0[a], n1[b]);
        if (best.error >= before)
            break;
    }

    ColorBlock block = { best.c0, best.c1, 0 };
    Color palette[4];
    block.BuildPalette(palette);
    int entries = block.color0 > block.color1 ? 4 : 3;
    for (int i = 0; i < 16; i++) {
        // The strict comparison leaves a tie with the lowest index. Pixel i takes bits 2i and 2i +
        // 1 of the index word.
        int index = 0;
        for (int j = 1; j < entries; j++)
            if (Weighted(pixels[i], palette[j], perceptual) < Weighted(pixels[i], palette[index], perceptual))
                index = j;
        block.indices |= uint32_t(index) << (2 * i);
    }
    return block;
}

// The largest possible sum is 16 * 255 * 255 = 1040400, so 32 bits are enough here.
struct AlphaBest {
    int32_t error = INT32_MAX;
    int e0 = 0, e1 = 0;
};

// The same rule as Try for colours: stop at the best error and replace only when strictly better.
// All eight entries count, whichever order the two values are in.
void TryAlpha(AlphaBest& best, int e0, int e1, const uint8_t values[16])
{
    uint8_t palette[8];
    AlphaBlock{ uint8_t(e0), uint8_t(e1), { 0, 0, 0 } }.BuildPalette(palette);
    int32_t sum = 0;
    for (int i = 0; i < 16 && sum < best.error; i++) {
        int32_t nearest = INT32_MAX;
        for (int j = 0; j < 8; j++)
            nearest = std::min(nearest, (values[i] - palette[j]) * (values[i] - palette[j]));
        sum += nearest;
    }
    if (sum < best.error)
        best = { sum, e0, e1 };
}

// Starts from the line fit, steps diagonally, scans a small fixed square of low values and finally
// scans the range the block really uses. Each stage competes with the error left by the one
// before, so a tie never moves the result to a later stage.
AlphaBlock EncodeAlpha(const uint8_t values[16])
{
    AlphaBest best;
    int lo, hi;
    LineFit(values, lo, hi);
    TryAlpha(best, lo, hi, values);
    TryAlpha(best, hi, lo, values);
    for (;;) {
        int32_t before = best.error;
        // The centre is copied because TryAlpha may replace best in the middle of the round. Both
        // ends move by one in each step, except where the clamp holds one at 0 or 255.
        int e0 = best.e0, e1 = best.e1;
        const int steps[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
        for (const auto& s : steps)
            TryAlpha(best, std::clamp(e0 + s[0], 0, 255), std::clamp(e1 + s[1], 0, 255), values);
        if (best.error >= before)
            break;
    }
    for (int e0 = 0; e0 < 16; e0++)
        for (int e1 = 15; e1 >= 0; e1--)
            TryAlpha(best, e0, e1, values);
    // The scan of the range is skipped once the error is 0. If 0 is reached inside the inner loop,
    // the remaining tries change nothing, since no sum is below 0.
    int low = *std::min_element(values, values + 16), high = *std::max_element(values, values + 16);
    if (best.error > 0)
        for (int e0 = low; e0 <= high && best.error > 0; e0++)
            for (int e1 = high; e1 >= low; e1--)
                TryAlpha(best, e0, e1, values);

    AlphaBlock block = { uint8_t(best.e0), uint8_t(best.e1), { 0, 0, 0 } };
    uint8_t palette[8];
    block.BuildPalette(palette);
    // Sixteen indices of three bits take 48 bits, with shifts of up to 45, so the word has to be
    // 64 bits wide.
    uint64_t word = 0;
    for (int i = 0; i < 16; i++) {
        int index = 0;
        for (int j = 1; j < 8; j++)
            if (std::abs(values[i] - palette[j]) < std::abs(values[i] - palette[index]))
                index = j;
        word |= uint64_t(index) << (3 * i);
    }
    block.SetIndexWord(word);
    return block;
}

} // namespace Plain

namespace {

using Block = std::vector<Color>;

// Blocks of the kinds textures hold: flat, gradients, edges, noise at
// several strengths, few colours, and values at the ends of the range.
std::vector<Block> SampleBlocks(uint32_t seed, int count)
{
    std::mt19937 random(seed);
    // Takes the engine's output modulo the range instead of using a standard distribution. The
    // standard fixes the numbers of mt19937 but not those of the distributions, so a seed gives
    // the same blocks with every library.
    auto uniform = [&](int low, int high) { return int(random() % uint32_t(high - low + 1)) + low; };
    std::vector<Block> blocks;
    for (int n = 0; n < count; n++) {
        Block block(16);
        // The seven kinds take turns, so a count that is a multiple of 7 holds equally many of
        // each.
        int kind = n % 7;
        // Braces evaluate their contents from left to right, which fixes the channel that each
        // random number goes to.
        Color a = { uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)) };
        Color b = { uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)), uint8_t(uniform(0, 255)) };
        int noise = kind == 3 ? 255 : kind == 4 ? 24 : 4;
        for (int i = 0; i < 16; i++) {
            int x = i % 4, y = i / 4;
            // Kind 1 is a diagonal ramp, kind 2 an edge down the middle and kind 5 three repeating
            // colours. The others start from a horizontal ramp, which kind 0 then flattens to
            // colour a.
            float t = kind == 1 ? (x + y) / 6.0f : kind == 2 ? (x >= 2 ? 1.0f : 0.0f) : kind == 5 ? float(i % 3) / 2.0f
                                                                                       : float(x) / 3.0f;
            for (int c = 0; c < 4; c++) {
                int from = ChannelOf(a, c), to = ChannelOf(b, c);
                int v = int(from + t * (to - from) + 0.5f);
                if (kind == 0)
                    v = from;
                else if (kind != 5)
                    v += uniform(-noise, noise);
                // Pushes the value to one end of the range, 0 to 3 or 252 to 255, where the
                // endpoint steps and clamps come into play.
                if (kind == 6)
                    v = v < 128 ? uniform(0, 3) : uniform(252, 255);
                ChannelOf(block[i], c) = uint8_t(std::clamp(v, 0, 255));
            }
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<uint8_t> Channel(const Block& block, int channel)
{
    std::vector<uint8_t> values(16);
    for (int i = 0; i < 16; i++)
        values[i] = ChannelOf(block[i], channel);
    return values;
}

// The alpha term is added unweighted even in perceptual mode, so only the colour part changes
// scale with the mode.
int64_t SquaredError(const Color* a, const Color* b, bool perceptual, bool alpha)
{
    int64_t sum = 0;
    for (int i = 0; i < 16; i++) {
        sum += Plain::Weighted(a[i], b[i], perceptual);
        if (alpha)
            sum += int64_t(a[i].a - b[i].a) * (a[i].a - b[i].a);
    }
    return sum;
}

} // namespace

TEST(BlockEncode, ColorSearchMatchesPlainSearch)
{
    // The mode is part of the seed, so the two modes are tested on different blocks.
    for (uint32_t mode : { 0u, uint32_t(Image::kBlockPerceptual) }) {
        for (const Block& block : SampleBlocks(1 + mode, 700)) {
            ColorBlock ours;
            ours.Encode(block.data(), mode);
            ColorBlock plain = Plain::EncodeColor(block.data(), mode);
            ASSERT_EQ(ours.color0, plain.color0) << "mode " << mode;
            ASSERT_EQ(ours.color1, plain.color1) << "mode " << mode;
            ASSERT_EQ(ours.indices, plain.indices) << "mode " << mode;
        }
    }
}

TEST(BlockEncode, AlphaSearchMatchesPlainSearch)
{
    for (const Block& block : SampleBlocks(7, 350)) {
        // The step of 3 visits red and alpha only.
        for (int channel = 0; channel < 4; channel += 3) {
            std::vector<uint8_t> values = Channel(block, channel);
            AlphaBlock ours;
            ours.Encode(values.data());
            AlphaBlock plain = Plain::EncodeAlpha(values.data());
            ASSERT_EQ(ours.value0, plain.value0);
            ASSERT_EQ(ours.value1, plain.value1);
            ASSERT_EQ(ours.IndexWord(), plain.IndexWord());
        }
    }
}

// The returned error is exactly the squared error of what the decoders make
// of the written bytes.
TEST(BlockEncode, ErrorIsTheDecodedError)
{
    struct Case {
        const char* name;
        int bytes;
        std::function<int64_t(uint8_t*, const Color*, uint32_t)> encode;
        void (*decode)(const uint8_t*, Color*);
        bool alpha;
        int channels;  // colour channels compared: 3, or 1 (red) / 2 (red, green)
    };
    // The BC4 and BC5 encoders take no mode, so the lambdas drop it and both passes of the mode
    // loop must give the same unweighted error.
    const Case cases[] = {
        { "DXT1", 8, Image::EncodeDxt1Block, Image::DecodeDxt1Block, false, 3 },
        { "DXT3", 16, Image::EncodeDxt3Block, Image::DecodeDxt3Block, true, 3 },
        { "DXT5", 16, Image::EncodeDxt5Block, Image::DecodeDxt5Block, true, 3 },
        { "BC4", 8, [](uint8_t* o, const Color* p, uint32_t) { return Image::EncodeBc4Block(o, p); },
          Image::DecodeBc4Block, false, 1 },
        { "BC5", 16, [](uint8_t* o, const Color* p, uint32_t) { return Image::EncodeBc5Block(o, p); },
          Image::DecodeBc5Block, false, 2 },
    };
    for (const Case& c : cases)
        for (uint32_t mode : { 0u, uint32_t(Image::kBlockPerceptual) })
            for (const Block& block : SampleBlocks(3, 70)) {
                uint8_t bytes[16];
                int64_t error = c.encode(bytes, block.data(), mode);
                Color decoded[16];
                c.decode(bytes, decoded);
                int64_t expected = 0;
                if (c.channels == 3) {
                    expected = SquaredError(block.data(), decoded, (mode & Image::kBlockPerceptual) != 0, c.alpha);
                } else {
                    for (int i = 0; i < 16; i++)
                        for (int ch = 0; ch < c.channels; ch++) {
                            int d = ChannelOf(block[i], ch) - ChannelOf(decoded[i], ch);
                            expected += d * d;
                        }
                }
                ASSERT_EQ(error, expected) << c.name << " mode " << mode;
            }
}

TEST(BlockEncode, SingleColourBlocks)
{
    // Exactly representable: both endpoints the colour (three-colour mode),
    // every index 0, no error.
    Color pixels[16];
    // This colour survives the trip through 565. Green 130 is stored as 32, and 32 << 2 | 32 >> 4
    // is 130 again; blue 132 is stored as 16, and 16 << 3 | 16 >> 2 is 132.
    for (Color& p : pixels)
        p = { 255, 130, 132, 255 };
    ColorBlock block;
    EXPECT_EQ(block.Encode(pixels, 0), 0);
    EXPECT_EQ(block.color0, 0xFC10);
    EXPECT_EQ(block.color1, 0xFC10);
    EXPECT_EQ(block.indices, 0u);

    // A single alpha value: lo = hi = v, no error.
    for (int v : { 0, 1, 77, 254, 255 }) {
        uint8_t values[16];
        std::memset(values, v, 16);
        AlphaBlock alpha;
        EXPECT_EQ(alpha.Encode(values), 0) << v;
        EXPECT_EQ(alpha.value0, v);
        EXPECT_EQ(alpha.value1, v);
    }
}

TEST(BlockEncode, Dxt1NeverMakesTransparentPixels)
{
    // Black and white pixels with every sort of alpha: the colour encoder
    // ignores alpha and never picks the transparent entry.
    for (const Block& sample : SampleBlocks(11, 140)) {
        Block block = sample;
        // Pixels 0, 5, 10 and 15 become black with alphas 0, 80, 160 and 240. DXT1's transparent
        // entry is black too, so an encoder that counted it as a colour would be drawn to it here.
        for (int i = 0; i < 16; i++)
            if (i % 5 == 0)
                block[i] = { 0, 0, 0, uint8_t(i * 16) };
        uint8_t bytes[8];
        Image::EncodeDxt1Block(bytes, block.data(), 0);
        Color decoded[16];
        Image::DecodeDxt1Block(bytes, decoded);
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(decoded[i].a, 255) << i;
    }
}

TEST(BlockEncode, PerceptualWeights)
{
    struct Case { Color pixel; int64_t plain, perceptual; };
    // Each pixel differs from black by 10 in one channel: 100 unweighted, or 100 times 30, 59 or
    // 11. The bound of INT64_MAX keeps Evaluate from stopping early.
    for (const Case& c : { Case{ { 10, 0, 0, 255 }, 100, 3000 }, Case{ { 0, 10, 0, 255 }, 100, 5900 },
                           Case{ { 0, 0, 10, 255 }, 100, 1100 } }) {
        Color pixels[16];
        for (Color& p : pixels)
            p = c.pixel;
        ColorBlock black = { 0, 0, 0 };
        Color palette[4];
        black.BuildPalette(palette);
        EXPECT_EQ(black.Evaluate(palette, pixels, INT64_MAX, 0), 16 * c.plain);
        EXPECT_EQ(black.Evaluate(palette, pixels, INT64_MAX, Image::kBlockPerceptual), 16 * c.perceptual);
    }
}

TEST(BlockEncode, EvaluateStopsAtTheBound)
{
    Color pixels[16];
    for (Color& p : pixels)
        p = { 0, 0, 10, 255 };
    // The indices are a marker that a complete run would overwrite.
    ColorBlock block = { 0, 0, 0x12345678 };
    Color palette[4];
    block.BuildPalette(palette);
    EXPECT_EQ(block.Evaluate(palette, pixels, 250, 0), 300);  // stops after three pixels
    EXPECT_EQ(block.indices, 0x12345678u);                    // indices of a stopped run are not kept

    uint8_t values[16];
    std::memset(values, 20, 16);
    AlphaBlock alpha = { 10, 10, { 1, 2, 3 } };
    uint8_t alphaPalette[8];
    alpha.BuildPalette(alphaPalette);
    // Each value is 10 away from the nearest entry, an error of 100. The first value already
    // reaches the bound of 100, so the run stops there and must leave the index bytes alone. With
    // a bound of 1601 the full sum of 1600 stays below it and the run completes.
    EXPECT_EQ(alpha.Evaluate(alphaPalette, values, 100), 100);
    EXPECT_EQ(alpha.IndexWord(), 0x000300020001ull);
    EXPECT_EQ(alpha.Evaluate(alphaPalette, values, 1601), 1600);
}

TEST(BlockEncode, Dxt3Alpha)
{
    Color pixels[16];
    for (int i = 0; i < 16; i++)
        pixels[i] = { 0, 0, 0, uint8_t(i == 0 ? 128 : i * 17) };
    uint8_t bytes[16];
    // 128 becomes 8 (decodes to 136, error 64); multiples of 17 are exact.
    EXPECT_EQ(Image::EncodeDxt3Block(bytes, pixels, 0), 64);
    // Pixel 0 sits in the low four bits of the first alpha byte.
    EXPECT_EQ(bytes[0] & 15, 8);
    Color decoded[16];
    Image::DecodeDxt3Block(bytes, decoded);
    EXPECT_EQ(decoded[0].a, 136);
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(decoded[i].a, i * 17) << i;
}

TEST(BlockEncode, MeasuringSkipsTheColourHalf)
{
    for (const Block& block : SampleBlocks(5, 21)) {
        uint8_t measured[16], full[16];
        // The fill value shows any write to the colour half, bytes 8 to 15. The alpha half must
        // still be written in full while measuring, and the returned error then covers alpha
        // alone.
        std::memset(measured, 0xCD, 16);
        int64_t alphaOnly = Image::EncodeDxt5Block(measured, block.data(), Image::kBlockMeasure);
        int64_t whole = Image::EncodeDxt5Block(full, block.data(), 0);
        for (int i = 8; i < 16; i++)
            EXPECT_EQ(measured[i], 0xCD) << "DXT5 colour half written while measuring";
        EXPECT_EQ(std::memcmp(measured, full, 8), 0);
        std::vector<uint8_t> alphas = Channel(block, 3);
        AlphaBlock alpha;
        EXPECT_EQ(alphaOnly, alpha.Encode(alphas.data()));
        ColorBlock colour;
        EXPECT_EQ(whole, alphaOnly + colour.Encode(block.data(), 0));

        std::memset(measured, 0xCD, 16);
        alphaOnly = Image::EncodeDxt3Block(measured, block.data(), Image::kBlockMeasure);
        whole = Image::EncodeDxt3Block(full, block.data(), 0);
        for (int i = 8; i < 16; i++)
            EXPECT_EQ(measured[i], 0xCD) << "DXT3 colour half written while measuring";
        EXPECT_EQ(whole, alphaOnly + colour.Encode(block.data(), 0));
    }
}

TEST(BlockEncode, SortBytes)
{
    std::mt19937 random(5);
    for (int length : { 0, 1, 2, 8, 9, 16, 33, 300 }) {
        // One extra byte at each end lies outside the sorted range and must keep its value. Length
        // 0 leaves just those two.
        std::vector<uint8_t> values(size_t(length) + 2);
        // The longer arrays draw from seven values, so they are full of duplicates.
        for (uint8_t& v : values)
            v = uint8_t(random() % (length < 20 ? 256 : 7));
        std::vector<uint8_t> expected = values;
        std::sort(expected.begin() + 1, expected.end() - 1);
        Image::SortBytes(values.data(), 1, length);
        EXPECT_EQ(values, expected) << length;  // bytes outside the range stay
    }
}

// A step changes one field and stops at its ends without carrying into the next. Red 0 in 0x07E0
// stays 0 going down, and green 0 in 0xF81F becomes 0xF83F going up.
TEST(BlockEncode, Rgb565Steps)
{
    struct Case { uint16_t color; int channel; uint16_t down, up; };
    const Case cases[] = {
        { 0x0000, 0, 0x0000, 0x0800 }, { 0x0000, 1, 0x0000, 0x0020 }, { 0x0000, 2, 0x0000, 0x0001 },
        { 0xFFFF, 0, 0xF7FF, 0xFFFF }, { 0xFFFF, 1, 0xFFDF, 0xFFFF }, { 0xFFFF, 2, 0xFFFE, 0xFFFF },
        { 0x07E0, 0, 0x07E0, 0x0FE0 }, { 0xF81F, 1, 0xF81F, 0xF83F }, { 0x0841, 2, 0x0840, 0x0842 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Image::Rgb565Decrement(c.color, c.channel), c.down) << std::hex << c.color << " " << c.channel;
        EXPECT_EQ(Image::Rgb565Increment(c.color, c.channel), c.up) << std::hex << c.color << " " << c.channel;
    }
}

// The blocks of an image encoded on the calling thread alone and as a
// parallel loop over the job system's workers give the same bytes.
TEST(BlockEncode, SameBytesOnAnyNumberOfWorkers)
{
    std::vector<Block> blocks = SampleBlocks(13, 512);
    const int kBytes = 16;
    auto encodeAll = [&](bool parallel) {
        // Each block owns 64 bytes: DXT1 at 0, DXT5 at 8, BC5 at 24 and DXT3 at 40. The last 8
        // stay zero in both runs. An iteration writes only to its own 64 bytes, so the order of
        // the iterations cannot show in the result.
        std::vector<uint8_t> out(blocks.size() * 4 * kBytes);
        auto body = [&](int32_t b, int32_t) {
            uint8_t* at = &out[size_t(b) * 4 * kBytes];
            Image::EncodeDxt1Block(at, blocks[size_t(b)].data(), Image::kBlockPerceptual);
            Image::EncodeDxt5Block(at + 8, blocks[size_t(b)].data(), 0);
            Image::EncodeBc5Block(at + 24, blocks[size_t(b)].data());
            Image::EncodeDxt3Block(at + 40, blocks[size_t(b)].data(), 0);
        };
        if (parallel)
            ParallelFor::Run(ParallelFor::IndexBody::FromLambda(body), int32_t(blocks.size()), 1);
        else
            for (int32_t b = 0; b < int32_t(blocks.size()); b++)
                body(b, 0);
        return out;
    };
    // With a single worker the comparison would say nothing about parallel runs.
    ASSERT_GT(GetJobSystem()->GetNumWorkers(), 1);
    EXPECT_EQ(encodeAll(true), encodeAll(false));
}

// The exhaustive search tries all 2^32 pairs of one block (about a second
// with its pruning), so it runs once, on one block, and not in the
// sanitizer build.
#if !CORE_SANITIZE
TEST(BlockEncode, ExhaustiveSearchFindsTheBestPair)
{
    // A noisy gradient that the default search does not fit best.
    Color pixels[16];
    for (int i = 0; i < 16; i++) {
        int x = i % 4, y = i / 4;
        // One hash feeds all three channels: its last three base-5 digits become separate noise
        // values from 0 to 4. The sums stay inside a byte.
        uint32_t h = (uint32_t(i) * 2654435761u + 2 * 40503u) >> 13;
        pixels[i] = { uint8_t(60 + 9 * x + 5 * y + h % 5), uint8_t(120 + 3 * x - 6 * y + h / 5 % 5),
                      uint8_t(30 + 4 * y + h / 25 % 5), 255 };
    }
    ColorBlock standard, exhaustive;
    int64_t standardError = standard.Encode(pixels, 0);
    int64_t best = exhaustive.Encode(pixels, Image::kBlockExhaustive);
    EXPECT_LT(best, standardError);

    // A plain scan of all colours 0 for many colours 1: near both endpoints
    // of the result and of the default search's result, and a random
    // sample. No pair may do strictly better, and none earlier in the
    // search order (colour 1 outer, colour 0 inner) may tie. A pair's sum
    // stops as soon as it passes what would fail it.
    std::vector<Color> expanded(65536);
    for (int c = 0; c < 65536; c++)
        expanded[size_t(c)] = ColorBlock::Expand(uint16_t(c));
    // Colour 1 in the high half makes the number grow in search order, so comparing two keys tells
    // which pair was tried first.
    const uint32_t winner = uint32_t(exhaustive.color1) << 16 | exhaustive.color0;
    // The marker for a colour 1 with no failing pair. A real colour 0 is at most 0xFFFF and cannot
    // equal it.
    std::vector<uint32_t> beaten(65536, 0xFFFFFFFFu);
    auto scanColour1 = [&](int32_t c1, int32_t) {
        const Color e1 = expanded[size_t(c1)];
        for (int32_t c0 = 0; c0 < 65536; c0++) {
            const Color e0 = expanded[size_t(c0)];
            // The palette is written out here and not taken from BuildPalette, so the scan does
            // not depend on the code it checks. The divisions drop the remainder.
            Color p[4] = { e0, e1 };
            int entries = 3;
            if (c0 > c1) {
                p[2] = { uint8_t((2 * e0.r + e1.r) / 3), uint8_t((2 * e0.g + e1.g) / 3), uint8_t((2 * e0.b + e1.b) / 3), 255 };
                p[3] = { uint8_t((e0.r + 2 * e1.r) / 3), uint8_t((e0.g + 2 * e1.g) / 3), uint8_t((e0.b + 2 * e1.b) / 3), 255 };
                entries = 4;
            } else {
                p[2] = { uint8_t((e0.r + e1.r) / 2), uint8_t((e0.g + e1.g) / 2), uint8_t((e0.b + e1.b) / 2), 255 };
            }
            // A pair earlier than the winner fails if it merely ties, so its limit is best. The
            // winner and later pairs fail only if strictly better, so theirs is best - 1. If best
            // is 0 that limit is -1, and the loop and the test below both reject the pair at once.
            int64_t limit = (uint32_t(c1) << 16 | uint32_t(c0)) < winner ? best : best - 1;
            int64_t sum = 0;
            for (int i = 0; i < 16 && sum <= limit; i++) {
                int64_t nearest = INT64_MAX;
                for (int j = 0; j < entries; j++)
                    nearest = std::min(nearest, Plain::Weighted(pixels[i], p[j], false));
                sum += nearest;
            }
            if (sum <= limit) {
                beaten[size_t(c1)] = uint32_t(c0);
                return;
            }
        }
    };
    std::vector<int32_t> colours1;
    // The three base-3 digits of d, less 1, are the steps in red, green and blue. d = 13 is the
    // centre itself and the other 26 are its neighbours. Neighbours outside the 5, 6 or 5 bits are
    // dropped, or they would spill into another channel.
    for (uint16_t centre : { exhaustive.color0, exhaustive.color1, standard.color0, standard.color1 })
        for (int d = 0; d < 27; d++) {
            int r = (centre >> 11) + d % 3 - 1, g = ((centre >> 5) & 63) + d / 3 % 3 - 1, b = (centre & 31) + d / 9 - 1;
            if (r >= 0 && r < 32 && g >= 0 && g < 64 && b >= 0 && b < 32)
                colours1.push_back(r << 11 | g << 5 | b);
        }
    std::mt19937 random(3);
    for (int n = 0; n < 128; n++)
        colours1.push_back(int32_t(random() & 0xFFFF));
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&](int32_t k, int32_t w) { scanColour1(colours1[size_t(k)], w); }),
                     int32_t(colours1.size()), 1);
    // The verdicts are read after the loop has finished. An ASSERT inside the lambda would leave
    // only the lambda and not the test.
    for (int32_t c1 : colours1)
        ASSERT_EQ(beaten[size_t(c1)], 0xFFFFFFFFu) << "colour 1 " << std::hex << c1 << ", colour 0 " << beaten[size_t(c1)]
                                                   << " is better than or ties earlier with " << exhaustive.color1
                                                   << " " << exhaustive.color0;
}
#endif

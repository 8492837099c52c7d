/*
 * Checks bitmap comparison and the baking of normals into basis weights, first against small
 * hand-worked values and then against models of the same arithmetic run in Python. The reference
 * tests build bitmaps from fixed seeds, write the pixels into a script as decimal words, run it
 * through OracleProcess and parse the printed result. PSNR results are compared within a small
 * tolerance, while baked pixels must match bit for bit. Both sides read pixels in the order that
 * Row gives, so a change to the row order reaches the script as well.
 */
#include "Image/Bitmap.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <string>

using Image::Bitmap;

namespace {

// The identity basis: each weight is then one component of the normal, clamped at 0, which keeps
// the worked values easy to follow.
const Geom::Vec3 kAxes[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };

// Pixel words hold alpha in the top byte, then red, green and blue, so 0xFF102030 is opaque with
// red 0x10.
Bitmap OnePixel(uint32_t pixel)
{
    Bitmap b(1, 1);
    b.Row(0)[0] = pixel;
    return b;
}

// Deterministic pseudo-random pixels (a small linear congruential walk).
Bitmap RandomBitmap(int32_t w, int32_t h, uint32_t seed)
{
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Unsigned arithmetic wraps modulo 2^32, so the walk is the same on every platform.
            // The whole word is stored, which makes alpha as random as the colours. Changing a
            // constant changes the test data, but no expected pixel is written down for it.
            seed = seed * 1664525u + 1013904223u;
            b.Row(y)[x] = seed;
        }
    return b;
}

// The pixel words as Python sees them: rows through the row table.
std::string PixelList(const Bitmap& b)
{
    std::string text = "[";
    // The longest entry is 4294967295 with its comma and the terminator, 12 characters, so 16 are
    // enough.
    char word[16];
    for (int32_t y = 0; y < b.height; y++)
        for (int32_t x = 0; x < b.width; x++) {
            // Python accepts the comma left after the last number, and a bitmap with no pixels
            // gives a valid empty list.
            std::snprintf(word, sizeof word, "%u,", b.Row(y)[x]);
            text += word;
        }
    return text + "]";
}

} // namespace

TEST(ImageCompare, PsnrOfOneRedDifferenceMatchesTheWorkedFigures)
{
    // Red differs by 0x1A - 0x10 = 10, a squared error of 100. The plain mean spreads it over
    // three channels: 65025 / 33.333 = 1950.75, and 10 * log10 of that is 32.902. The perceptual
    // form weights red by 0.3: 65025 / 30 = 2167.5, which gives 33.360.
    Bitmap a = OnePixel(0xFF102030u);
    Bitmap b = OnePixel(0xFF1A2030u);
    EXPECT_NEAR(a.ComputePsnr(b, false), 32.902, 0.0005);
    EXPECT_NEAR(a.ComputePsnr(b, true), 33.360, 0.0005);
    // The sign of the difference does not matter.
    EXPECT_EQ(a.ComputePsnr(b, false), b.ComputePsnr(a, false));
}

TEST(ImageCompare, PsnrLimits)
{
    const double inf = std::numeric_limits<double>::infinity();
    Bitmap a = RandomBitmap(5, 4, 7);
    Bitmap same = a;
    EXPECT_EQ(a.ComputePsnr(same, false), inf);
    EXPECT_EQ(a.ComputePsnr(same, true), inf);

    // Alpha is not compared.
    for (int32_t y = 0; y < same.height; y++)
        for (int32_t x = 0; x < same.width; x++)
            same.Row(y)[x] ^= 0xFF000000u;
    EXPECT_EQ(a.ComputePsnr(same, false), inf);

    // Bitmaps of different sizes give 0 rather than a failure, whether the width, the height or
    // both differ. The seed is the same as for a, so only the size rule is under test here.
    EXPECT_EQ(a.ComputePsnr(RandomBitmap(6, 4, 7), false), 0.0);
    EXPECT_EQ(a.ComputePsnr(RandomBitmap(5, 3, 7), true), 0.0);
    EXPECT_EQ(a.ComputePsnr(Bitmap(), false), 0.0);

    // Two empty bitmaps of one size are identical: infinity, not NaN.
    Bitmap empty1, empty2;
    EXPECT_EQ(empty1.ComputePsnr(empty2, false), inf);
    EXPECT_EQ(empty1.ComputePsnr(empty2, true), inf);
}

TEST(ImageCompare, PsnrAgreesWithPython)
{
    Bitmap a = RandomBitmap(13, 9, 1);
    Bitmap b = a;
    // Small differences on every channel, and rows read through a reversed
    // row table on one side.
    Bitmap noise = RandomBitmap(13, 9, 2);
    for (int32_t y = 0; y < b.height; y++)
        for (int32_t x = 0; x < b.width; x++) {
            // The low three bits of each noise channel, less 3, give a change from -3 to 4. The
            // clamp keeps the sum within a byte, so nothing carries into the next channel, and
            // alpha is copied unchanged.
            uint32_t n = noise.Row(y)[x];
            uint32_t p = b.Row(y)[x];
            uint32_t out = p & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                int32_t v = int32_t(p >> shift & 0xFF) + int32_t(n >> shift & 7) - 3;
                out |= uint32_t(std::clamp(v, 0, 255)) << shift;
            }
            b.Row(y)[x] = out;
        }
    // This must come before PixelList(b) below, so that the script pairs the rows of a and b just
    // as ComputePsnr does.
    b.ReverseRows();
    // The script works in double precision. The plain error is divided by three times the pixel
    // count, the perceptual one by the pixel count alone, because its channel weights already add
    // up to 1. Printing with repr keeps every digit that is needed to read the same double back,
    // which the 1e-9 tolerance below relies on.
    std::string script = "import math\n"
                         "a = " + PixelList(a) + "\n"
                         "b = " + PixelList(b) + "\n"
                         "def ch(p, s): return (p >> s) & 255\n"
                         "plain = sum((ch(p, s) - ch(q, s)) ** 2 for p, q in zip(a, b) for s in (16, 8, 0))\n"
                         "perc = sum(0.3 * (ch(p, 16) - ch(q, 16)) ** 2 + 0.59 * (ch(p, 8) - ch(q, 8)) ** 2"
                         " + 0.11 * (ch(p, 0) - ch(q, 0)) ** 2 for p, q in zip(a, b))\n"
                         "n = len(a)\n"
                         "print(repr(10 * math.log10(65025 / (plain / (n * 3)))),"
                         " repr(10 * math.log10(65025 / (perc / n))))\n";
    std::string output = OracleProcess::RunPython("psnr.py", script);
    ASSERT_FALSE(output.empty());
    double plain = 0, perceptual = 0;
    // Both figures must be parsed before they are compared, or a Python error text would be tested
    // as two zeros.
    ASSERT_EQ(std::sscanf(output.c_str(), "%lf %lf", &plain, &perceptual), 2) << output;
    EXPECT_NEAR(a.ComputePsnr(b, false), plain, 1e-9);
    EXPECT_NEAR(a.ComputePsnr(b, true), perceptual, 1e-9);
}

TEST(ImageCompare, BakesTheWorkedNormal)
{
    // Red and green 0x80 decode to about 0.0039 and blue 0xFF to 1. Squared, the side weights are
    // about 0.000015 and round to 0, leaving blue 255. Unsquared, the weights add up to about
    // 1.0078, so the sides become 0.99 and round to 1, while blue becomes 253.02 and rounds to
    // 0xFD. Alpha 0x7F passes through because the count is 3.
    Bitmap normal = OnePixel(0x7F8080FFu);
    Bitmap out;
    normal.BakeBasisWeightsTo(3, out, kAxes, true, false);
    EXPECT_EQ(out.Row(0)[0], 0x7F0000FFu);
    normal.BakeBasisWeightsTo(3, out, kAxes, false, false);
    EXPECT_EQ(out.Row(0)[0], 0x7F0101FDu);
    // The source must be unchanged after both bakes, since the destination is a separate bitmap.
    EXPECT_EQ(normal.Row(0)[0], 0x7F8080FFu);
}

TEST(ImageCompare, BakeChannelRules)
{
    struct Case {
        const char* what;
        uint32_t source;
        int32_t count;
        bool unsignedZ;
        uint32_t expected;
    };
    // Squared weights, so a normal along one direction puts all of its
    // weight there; the fourth direction is -z.
    const Case cases[] = {
        { "count 4 writes the fourth weight into alpha", 0x00808000u, 4, false, 0xFF000000u },
        { "a source alpha does not survive count 4", 0xFF8080FFu, 4, false, 0x000000FFu },
        { "count 2 leaves blue 0 and keeps alpha", 0x40FF8080u, 2, false, 0x40FF0000u },
        { "count 0 gives black with the source alpha", 0x33FF80FFu, 0, false, 0x33000000u },
        { "a negative count too", 0x33FF80FFu, -1, false, 0x33000000u },
        { "away from every direction, count 3", 0xC0000000u, 3, false, 0xC0000000u },
        { "away from every direction, count 4", 0xC0000000u, 4, true, 0x00000000u },
        { "unsigned z: blue 0 is z = 0", 0xFF800000u, 4, true, 0x00FF0000u },
        { "signed z: blue 0 is z = -1", 0xFF800000u, 4, false, 0xFF000000u },
        { "a count above 4 uses the first 4 directions", 0xFF8080FFu, 7, false, 0x000000FFu },
    };
    // The three extra entries repeat +z so that using them would show: the blue weight would be
    // shared four ways and come out as 0x40 instead of 0xFF.
    const Geom::Vec3 basis[7] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, -1 },
                                  { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 } };
    for (const Case& c : cases) {
        Bitmap out;
        OnePixel(c.source).BakeBasisWeightsTo(c.count, out, basis, true, c.unsignedZ);
        // The size is asserted first because the next line reads pixel 0.
        ASSERT_EQ(out.width, 1) << c.what;
        EXPECT_EQ(out.Row(0)[0], c.expected) << c.what << std::hex << " got " << out.Row(0)[0];
    }
}

TEST(ImageCompare, BakeInPlaceMatchesTheDestinationForm)
{
    // Three tilted directions and the straight z axis, so that a pixel usually spreads its weight
    // over several channels. The expected result comes from the form with a separate destination,
    // and the two other forms are held to it.
    const Geom::Vec3 basis[4] = { { 0.816497f, 0, 0.57735f },
                                  { -0.408248f, 0.707107f, 0.57735f },
                                  { -0.408248f, -0.707107f, 0.57735f },
                                  { 0, 0, 1 } };
    Bitmap source = RandomBitmap(7, 5, 3);
    Bitmap expected;
    source.BakeBasisWeightsTo(4, expected, basis, true, true);
    ASSERT_EQ(expected.width, 7);
    ASSERT_EQ(expected.height, 5);

    Bitmap inPlace = source;
    inPlace.BakeBasisWeights(4, basis, true, true);
    Bitmap aliased = source;
    // Source and destination are the same object here. A pixel must therefore be read in full
    // before it is overwritten, and preparing the destination must not lose the source.
    aliased.BakeBasisWeightsTo(4, aliased, basis, true, true);
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 7; x++) {
            EXPECT_EQ(inPlace.Row(y)[x], expected.Row(y)[x]);
            EXPECT_EQ(aliased.Row(y)[x], expected.Row(y)[x]);
        }

    // An empty source empties the destination.
    Bitmap destination = RandomBitmap(3, 3, 4);
    // The destination starts at 3 x 3 with pixels in it, so leaving it untouched would fail the
    // check.
    Bitmap().BakeBasisWeightsTo(4, destination, basis, false, false);
    EXPECT_TRUE(destination.IsEmpty());
}

// Every pixel against a single-precision model of the baking in Python.
TEST(ImageCompare, BakeAgreesWithPython)
{
    // The last direction is deliberately not of unit length: the dot product uses it as given, and
    // only the pixel's own vector is normalized.
    const Geom::Vec3 basis[4] = { { 0.816497f, 0, 0.57735f },
                                  { -0.408248f, 0.707107f, 0.57735f },
                                  { -0.408248f, -0.707107f, 0.57735f },
                                  { 0.1f, 0.2f, 0.9f } };
    Bitmap source = RandomBitmap(24, 16, 11);
    // Bit 0 selects squaring and bit 1 unsigned z. With the two counts below, this makes 8 runs of
    // Python over the same source.
    for (int flags = 0; flags < 4; flags++) {
        bool square = flags & 1;
        bool unsignedZ = flags & 2;
        for (int32_t count : { 3, 4 }) {
            Bitmap out;
            source.BakeBasisWeightsTo(count, out, basis, square, unsignedZ);
            std::string basisText = "[";
            char number[64];
            for (const Geom::Vec3& v : basis) {
                // Nine significant digits identify a float exactly, so Python rebuilds the same
                // single-precision basis.
                std::snprintf(number, sizeof number, "(%.9g,%.9g,%.9g),", v.x, v.y, v.z);
                basisText += number;
            }
            basisText += "]";
            // The model repeats the arithmetic in float32, in a fixed order of operations, because
            // results must agree to the last bit before rounding to a byte. Reordering a sum or
            // replacing a division by a multiplication, on either side, may move a value across a
            // rounding edge. The weight list is padded to four entries, so channels beyond the
            // count become 0.
            std::string script =
                "import numpy as np\n"
                "f = np.float32\n"
                "src = " + PixelList(source) + "\n"
                "basis = [tuple(f(c) for c in v) for v in " + basisText + "]\n"
                "count, square, unsigned_z = " + std::to_string(count) + ", " + (square ? "True" : "False") +
                ", " + (unsignedZ ? "True" : "False") + "\n"
                "k = f(0.003921569)\n"
                "def dec(b): return f(b) * k * f(2) - f(1)\n"
                "def byte(w): return 0 if not w > 0 else 255 if w >= 1 else int(w * f(255) + f(0.5))\n"
                "out = []\n"
                "for p in src:\n"
                "    x, y = dec(p >> 16 & 255), dec(p >> 8 & 255)\n"
                "    z = f(p & 255) * k if unsigned_z else dec(p & 255)\n"
                "    n = np.sqrt(x * x + y * y + z * z)\n"
                "    if n != 0: x, y, z = x / n, y / n, z / n\n"
                "    w = [max(f(0), b[0] * x + b[1] * y + b[2] * z) for b in basis[:count]]\n"
                "    if square: w = [v * v for v in w]\n"
                "    s = f(0)\n"
                "    for v in w: s = s + v\n"
                "    if s != 0: w = [v / s for v in w]\n"
                "    w += [f(0)] * (4 - count)\n"
                "    a = byte(w[3]) if count == 4 else p >> 24\n"
                "    out.append(a << 24 | byte(w[0]) << 16 | byte(w[1]) << 8 | byte(w[2]))\n"
                "print(' '.join(str(v) for v in out))\n";
            std::string output = OracleProcess::RunPython("bake.py", script);
            ASSERT_FALSE(output.empty());
            const char* at = output.c_str();
            int32_t mismatches = 0;
            for (int32_t y = 0; y < source.height; y++)
                for (int32_t x = 0; x < source.width; x++) {
                    char* end = nullptr;
                    uint32_t want = uint32_t(std::strtoul(at, &end, 10));
                    // If no digits could be read, the output was shorter than the bitmap. Stopping
                    // here keeps missing numbers from being compared as zeros.
                    ASSERT_NE(end, at);
                    at = end;
                    // The counter goes up on every mismatch, but only the first five are reported
                    // in detail; the check after the loops fails for any number of them.
                    if (out.Row(y)[x] != want && mismatches++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " flags " << flags << " count " << count
                                      << std::hex << ": " << out.Row(y)[x] << " want " << want;
                }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

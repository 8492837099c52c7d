/*
 * Checks bitmap reduction, scaling, colour dilation, alpha coverage and convolution on images
 * small enough to work out by hand. Pixels are 32-bit values with alpha in the top byte, then red,
 * green and blue. Expected values come from hand arithmetic, from the gamma formula in double
 * precision, or from a second filter that must agree. Filters that work in place are run on copies
 * where the source is needed again. The last test restarts the shared job system with different
 * worker counts and compares the results byte for byte.
 */
#include "Image/Bitmap.h"

#include "Core/Threads/JobSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using Image::BitMask;
using Image::Bitmap;
using Image::Color;

static Bitmap Filled(int32_t w, int32_t h, uint32_t pixel)
{
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            b.Row(y)[x] = pixel;
    return b;
}

// Fills all four channels, alpha included, from a fixed seed, so the same arguments give the same
// image on each run.
static Bitmap Random(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 random(seed);
    Bitmap b(w, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            b.Row(y)[x] = random();
    return b;
}

static uint8_t Red(uint32_t p) { return uint8_t(p >> 16); }

TEST(BitmapFilters, DownsampleSizes)
{
    struct Case { int32_t w, h, levels, outW, outH; };
    // Each level halves both sides and rounds down, but a side stays at 1 while the other is still
    // larger: 9 x 2 goes to 4 x 1 and then 2 x 1. A 1 x 1 image reduces to an empty one, so 40
    // levels simply end empty, and zero levels leave the size alone.
    const Case cases[] = { { 5, 3, 1, 2, 1 }, { 1, 4, 1, 1, 2 }, { 1, 1, 1, 0, 0 }, { 9, 2, 2, 2, 1 },
                           { 3, 2, 40, 0, 0 }, { 6, 6, 0, 6, 6 } };
    for (const Case& c : cases) {
        Bitmap b = Random(c.w, c.h, 1);
        b.Downsample(c.levels, 1.0f);
        EXPECT_EQ(b.width, c.outW) << c.w << "x" << c.h;
        EXPECT_EQ(b.height, c.outH) << c.w << "x" << c.h;
    }
    // 5 x 3 reduces its top-left 4 x 2 pixels; 1 x 4 averages 1 x 2 blocks.
    Bitmap b = Filled(5, 3, 0xFF000000);
    // These white pixels lie in the odd column and row that the reduction drops. If they were
    // read, the red values below would be too high.
    b.Row(0)[4] = b.Row(2)[0] = 0xFFFFFFFF;
    // One red value of 0x40 among four pixels averages to 0x10.
    b.Row(1)[1] = 0xFF400000;
    b.Downsample(1, 1.0f);
    EXPECT_EQ(Red(b.Row(0)[0]), 0x10);
    EXPECT_EQ(Red(b.Row(0)[1]), 0);
    Bitmap column = Filled(1, 4, 0xFF000000);
    column.Row(3)[0] = 0xFF0A0000;
    // Rows 2 and 3 hold red 0 and 10, so the second output pixel is 5.
    column.Downsample(1, 1.0f);
    EXPECT_EQ(Red(column.Row(1)[0]), 5);
}

TEST(BitmapFilters, GammaCorrectDownsample)
{
    Bitmap b = Filled(2, 2, 0xFF000000);
    b.Row(0)[1] = b.Row(1)[0] = 0xFFFF0000;
    Bitmap linear, gamma;
    b.DownsampleTo(linear, 1, 1.0f);
    b.DownsampleTo(gamma, 1, 2.2f);
    // Two of the four pixels are full red. The plain average 510 / 4 = 127.5 is cut to 127, while
    // with gamma 2.2 the result is 0.5 to the power 1 / 2.2, times 255, or about 186.
    EXPECT_EQ(Red(linear.Row(0)[0]), 127);
    EXPECT_EQ(Red(gamma.Row(0)[0]), 186);
    EXPECT_EQ(gamma.Row(0)[0] >> 24, 255u);

    // Every channel against the formula on random data.
    Bitmap source = Random(16, 8, 7);
    Bitmap reduced;
    source.DownsampleTo(reduced, 2, 2.2f);
    ASSERT_EQ(reduced.width, 4);
    for (int32_t i = 0; i < 2; i++)
        for (int32_t j = 0; j < 4; j++)
            for (int c = 0; c < 4; c++) {
                // Two levels make blocks of 4 x 4, so 16 samples are averaged. Alpha goes through
                // the same gamma curve as the colours.
                double sum = 0;
                for (int y = 0; y < 4; y++)
                    for (int x = 0; x < 4; x++)
                        sum += std::pow(((source.Row(i * 4 + y)[j * 4 + x] >> (8 * c)) & 255) / 255.0, 2.2);
                double expected = std::pow(sum / 16, 1 / 2.2) * 255;
                int got = (reduced.Row(i)[j] >> (8 * c)) & 255;
                // The result is a whole number, so rounding to nearest may be off by one half. The
                // extra 0.0001 allows for float error.
                EXPECT_NEAR(got, expected, 0.5001) << i << "," << j << "," << c;
            }
}

TEST(BitmapFilters, Halve)
{
    Bitmap b = Filled(2, 2, 0xFFFFFFFF);
    b.Row(1)[1] = 0x00FFFFFF;
    Bitmap half;
    b.HalveTo(half);
    ASSERT_EQ(half.width, 1);
    // Three opaque pixels and one clear one give 765 / 4 = 191.25, cut to 191.
    EXPECT_EQ(half.Row(0)[0] >> 24, 191u);

    Bitmap thin = Filled(1, 5, 0xFF000000);
    thin.Row(1)[0] = 0xFF030000;
    // With one column the pairs are vertical: rows 0 and 1 hold red 0 and 3, giving 1 after
    // rounding down. Row 4 has no partner and is dropped.
    thin.Halve();
    EXPECT_EQ(thin.width, 1);
    EXPECT_EQ(thin.height, 2);
    EXPECT_EQ(Red(thin.Row(0)[0]), 1);
    Bitmap dot = Filled(1, 1, 0);
    dot.Halve();
    EXPECT_TRUE(dot.IsEmpty());
}

TEST(BitmapFilters, DownsampleFrom)
{
    Bitmap source = Random(4, 4, 3);
    Bitmap area;
    // At an exact ratio of two, the area filter must agree with the box filter pixel for pixel.
    ASSERT_TRUE(area.DownsampleFrom(source, 2, 2, 1.0f, 0, 0));
    Bitmap box;
    source.DownsampleTo(box, 1, 1.0f);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 2; x++)
            EXPECT_EQ(area.Row(y)[x], box.Row(y)[x]);

    // 3 x 3 to 2 x 2: columns 0 and 1 go to 0, column 2 to 1.
    Bitmap three = Filled(3, 3, 0xFF000000);
    three.Row(0)[0] = 0xFF100000;
    three.Row(0)[1] = 0xFF300000;
    three.Row(0)[2] = 0xFF500000;
    ASSERT_TRUE(area.DownsampleFrom(three, 2, 2, 1.0f, 0, 0));
    // Rows 0 and 1 both fall into output row 0, so this cell averages four pixels, two of them
    // black. The cell to its right has one column and averages only two.
    EXPECT_EQ(Red(area.Row(0)[0]), (0x10 + 0x30) / 4);
    EXPECT_EQ(Red(area.Row(0)[1]), 0x50 / 2);

    // An origin past the source leaves empty cells transparent black.
    ASSERT_TRUE(area.DownsampleFrom(three, 2, 2, 2.2f, 2, 2));
    EXPECT_EQ(area.Row(1)[1], 0u);
    EXPECT_EQ(area.Row(0)[0] >> 24, 255u);
    EXPECT_FALSE(area.DownsampleFrom(three, 2, 2, 1.0f, -1, 0));
    EXPECT_FALSE(area.DownsampleFrom(three, -2, 2, 1.0f, 0, 0));
}

// An empty source or destination is a resize and nothing else (a malformed
// font reaches this with a zero-sized glyph).
TEST(BitmapFilters, DownsampleFromEmptyImages)
{
    Bitmap empty;
    // Starting from white makes leftovers visible: the resized image must read as zero even though
    // nothing was drawn into it.
    Bitmap destination = Filled(3, 3, 0xFFFFFFFF);
    EXPECT_TRUE(destination.DownsampleFrom(empty, 2, 2, 2.2f, 0, 0));
    ASSERT_EQ(destination.width, 2);
    EXPECT_EQ(destination.Row(1)[1], 0u);
    Bitmap source = Random(4, 4, 9);
    EXPECT_TRUE(destination.DownsampleFrom(source, 0, 3, 1.0f, 0, 0));
    EXPECT_TRUE(destination.IsEmpty());
    BitMask none;
    EXPECT_TRUE(destination.DownsampleFrom(none, 1, 1, 1.0f, 0, 0));
    EXPECT_EQ(destination.Row(0)[0], 0u);
    source.DownsampleArea(0, 0, 0, 0, 1.0f);
    EXPECT_TRUE(source.IsEmpty());
}

TEST(BitmapFilters, DownsampleFromBitMaskGivesCoverage)
{
    BitMask mask;
    mask.Create(4, 2);
    // The spans set columns 0 to 2 of row 0 and column 0 of row 1. The left 2 x 2 cell therefore
    // has three set bits and the right one has one.
    mask.SetSpan(0, 0, 3, true);
    mask.SetSpan(1, 0, 1, true);
    Bitmap coverage;
    ASSERT_TRUE(coverage.DownsampleFrom(mask, 2, 1, 1.0f, 0, 0));
    EXPECT_EQ(coverage.Row(0)[0], 0xBF000000u);  // 3 of 4 bits: 765 / 4
    // One bit of four is 255 / 4, cut to 63 or 0x3F. Coverage goes to alpha and the colour stays
    // black.
    EXPECT_EQ(coverage.Row(0)[1], 0x3F000000u);
    ASSERT_TRUE(coverage.DownsampleFrom(mask, 2, 1, 2.2f, 0, 0));
    // Gamma applies to the coverage too: 0.75 becomes about 0.877, which is 224 in alpha.
    EXPECT_EQ(coverage.Row(0)[0] >> 24, uint32_t(std::lround(std::pow(0.75, 1 / 2.2) * 255)));
}

TEST(BitmapFilters, SampleBilinearAndScale)
{
    Bitmap pair(2, 1);
    pair.Row(0)[0] = 0xFF000000;
    pair.Row(0)[1] = 0xFFFFFFFF;
    Color mid = pair.SampleBilinear(0.5f, 0.0f);
    // Halfway between 0 and 255 is 127.5, and this filter rounds it up to 128, where the plain box
    // reduction cuts it to 127.
    EXPECT_EQ(mid.r, 128);
    EXPECT_EQ(mid.g, 128);
    EXPECT_EQ(mid.a, 255);
    Bitmap square = Random(2, 2, 5);
    // Positions beyond the image are clamped to the last row and column.
    Color corner = square.SampleBilinear(5.0f, 5.0f);
    EXPECT_EQ(Image::ColorToPixel(corner), square.Row(1)[1]);
    EXPECT_EQ(Bitmap().SampleBilinear(0, 0).a, 0);
    // Neither NaN nor a huge negative number may reach the pixel index. Both read as position 0.
    EXPECT_EQ(Image::ColorToPixel(square.SampleBilinear(NAN, -1e30f)), square.Row(0)[0]);

    // Positions start at 0 and step by W / newWidth without centring.
    Bitmap ramp(4, 1);
    for (int x = 0; x < 4; x++)
        ramp.Row(0)[x] = 0xFF000000u | uint32_t(x * 60) << 16;
    Bitmap wide = ramp;
    wide.Scale(8, 2);
    ASSERT_EQ(wide.width, 8);
    // The step is 4 / 8 = 0.5, so odd outputs are midpoints of neighbours 60 apart. The last
    // position, 3.5, has no right neighbour and repeats 180.
    const uint8_t expected[8] = { 0, 30, 60, 90, 120, 150, 180, 180 };
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(Red(wide.Row(1)[x]), expected[x]) << x;
    wide.Scale(0, 3);
    EXPECT_TRUE(wide.IsEmpty());
}

TEST(BitmapFilters, DilateColors)
{
    Bitmap b = Filled(7, 7, 0x00000000);
    b.Row(3)[3] = 0xFFFF0000;
    Bitmap once = b;
    // One pass reaches the eight direct neighbours, diagonals included. The spread colour keeps
    // alpha 0, and the pixel at (3,1), two rows away, is still untouched.
    EXPECT_TRUE(once.DilateColors(0, 1, false, false));
    EXPECT_EQ(once.Row(2)[2], 0x00FF0000u);
    EXPECT_EQ(once.Row(4)[3], 0x00FF0000u);
    EXPECT_EQ(once.Row(1)[3], 0u);
    // A pass count of -1 goes on until no pixel is left to fill. From the centre of a 7 x 7 image
    // the corners are three passes away.
    EXPECT_TRUE(b.DilateColors(0, -1, false, false));
    for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 7; x++)
            EXPECT_EQ(b.Row(y)[x], x == 3 && y == 3 ? 0xFFFF0000u : 0x00FF0000u);

    Bitmap opaque = Random(4, 4, 2);
    opaque.SetAlpha(255);
    Bitmap before = opaque;
    // With no pixel to fill the call returns false and leaves all 4 x 4 x 4 = 64 bytes as they
    // were.
    EXPECT_FALSE(opaque.DilateColors(0, -1, false, false));
    EXPECT_EQ(0, memcmp(opaque.pixels, before.pixels, 64));
    Bitmap clear = Filled(3, 3, 0x00123456);
    // With no opaque pixel there is no colour to spread, so an unlimited pass count must still
    // come to an end.
    EXPECT_TRUE(clear.DilateColors(0, -1, false, true));
    EXPECT_EQ(clear.Row(1)[1], 0x00123456u);

    // Averages of the neighbours valid when the pass starts; colour kept
    // in the alpha-cleared pixels when asked.
    Bitmap two = Filled(3, 1, 0x40000000);
    two.Row(0)[0] = 0xFF0000FF;
    two.Row(0)[2] = 0xFF00FF00;
    // The middle alpha of 0x40 is 64, below the threshold of 100, so that pixel takes the average
    // of its two neighbours. Blue and green each give 255 / 2, cut to 127 or 0x7F.
    EXPECT_TRUE(two.DilateColors(100, 1, true, true));
    EXPECT_EQ(two.Row(0)[1], 0x00007F7Fu);
}

TEST(BitmapFilters, AlphaCoverage)
{
    Bitmap b = Filled(4, 4, 0x64000000);
    for (int x = 0; x < 4; x++)
        b.Row(0)[x] = 0xC8000000;
    // The alphas are 200 in one row and 100 in the other three, so 4 of 16 pixels lie above 127.
    EXPECT_FLOAT_EQ(b.AlphaCoverage(127), 0.25f);
    // The expected values match a factor of two: 100 becomes 200, and 200 is capped at 255. The
    // twelve equal pixels cross the reference together, so coverage moves from 0.25 straight to 1
    // and cannot land on 0.5.
    b.ScaleAlphaToCoverage(0.5f, 127);
    EXPECT_EQ(b.Row(0)[0] >> 24, 255u);
    EXPECT_EQ(b.Row(1)[0] >> 24, 200u);
    EXPECT_EQ(Bitmap().AlphaCoverage(0), 0.0f);
}

TEST(BitmapFilters, HalveSmooth)
{
    Bitmap b = Filled(4, 4, 0);
    b.Row(2)[2] = 0x00400000;
    Bitmap half;
    b.HalveSmoothTo(half);
    ASSERT_EQ(half.width, 2);
    // The numbers fit weights of 1, 2, 1 over 4 in each direction, centred on even source pixels.
    // Pixel (2,2) is the centre of output (1,1) and gives 64 / 2 / 2 = 16, but it is out of reach
    // of the others.
    EXPECT_EQ(Red(half.Row(1)[1]), 16);
    EXPECT_EQ(half.Row(0)[0], 0u);
    EXPECT_EQ(half.Row(0)[1], 0u);
    EXPECT_EQ(half.Row(1)[0], 0u);
    Bitmap corner = Filled(4, 4, 0);
    corner.Row(1)[1] = 0x00400000;
    corner.HalveSmooth();
    // Pixel (1,1) lies between all four centres and gives each of them 64 / 4 / 4 = 4.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
            EXPECT_EQ(Red(corner.Row(y)[x]), 4);
    Bitmap thin = Filled(1, 4, 0xFFFFFFFF);
    thin.HalveSmooth();
    EXPECT_EQ(thin.width, 1);
    EXPECT_EQ(thin.height, 2);
    // A white image stays white, so the weights must still add up to one at the borders and on a
    // single column.
    EXPECT_EQ(thin.Row(1)[0], 0xFFFFFFFFu);
}

TEST(BitmapFilters, Convolve)
{
    float box[9];
    for (float& w : box)
        w = 1.0f / 9.0f;
    Bitmap random = Random(5, 4, 11);
    Bitmap unchanged = random;
    // The last argument blends the filtered image over the original: 0 keeps the original and 255
    // takes the filtered result in full.
    unchanged.Convolve(box, 3, true, 0);
    EXPECT_EQ(0, memcmp(unchanged.pixels, random.pixels, 5 * 4 * 4));

    Bitmap dot = Filled(3, 3, 0);
    dot.Row(1)[1] = 0xFFFFFFFF;
    dot.Convolve(box, 3, false, 255);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ(dot.Row(y)[x], 0x1C1C1C1Cu);

    // Wrapping reads the far side: a shift kernel moves the image.
    const float shift[9] = { 0, 0, 0, 1, 0, 0, 0, 0, 0 };
    Bitmap moved = random;
    moved.Convolve(shift, 3, true, 255);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(moved.Row(y)[x], random.Row(y)[(x + 4) % 5]);
    Bitmap zero = random;
    zero.Convolve(shift, -3, false, 255);
    EXPECT_EQ(zero.Row(0)[0], 0u);
}

// Every row is computed on its own, so the worker count cannot show.
TEST(BitmapFilters, ResultsDoNotDependOnTheWorkerCount)
{
    Bitmap source = Random(97, 61, 21);
    BitMask mask;
    source.ToBitMask(mask);
    float kernel[25];
    // The weights are uneven and add up to 69 / 40 = 1.725, so the kernel is neither symmetric nor
    // normalised.
    for (int i = 0; i < 25; i++)
        kernel[i] = float(i % 7) / 40.0f;
    // The source and mask are only read here, and the filters that work in place get fresh copies,
    // so each run starts from the same input.
    auto runAll = [&]() {
        std::vector<Bitmap> results(8);
        source.DownsampleTo(results[0], 1, 2.2f);
        source.DownsampleTo(results[1], 3, 1.0f);
        source.HalveTo(results[2]);
        source.HalveSmoothTo(results[3]);
        results[4].DownsampleFrom(source, 13, 11, 2.2f, 3, 2);
        results[5].DownsampleFrom(mask, 20, 9, 1.0f, 0, 0);
        results[6] = source;
        results[6].Scale(150, 40);
        results[7] = source;
        results[7].Convolve(kernel, 5, true, 200);
        return results;
    };
    // The run with one worker is the reference for the others.
    GetJobSystem()->Start(1);
    std::vector<Bitmap> single = runAll();
    for (int32_t workers : { 3, 8 }) {
        GetJobSystem()->Start(workers);
        std::vector<Bitmap> many = runAll();
        for (size_t k = 0; k < single.size(); k++) {
            ASSERT_EQ(many[k].width, single[k].width) << k;
            ASSERT_EQ(many[k].height, single[k].height) << k;
            // Comparing row by row needs no assumption about how rows follow each other in memory.
            for (int32_t y = 0; y < single[k].height; y++)
                ASSERT_EQ(0, memcmp(many[k].Row(y), single[k].Row(y), size_t(single[k].width) * 4))
                    << "result " << k << " row " << y << " with " << workers << " workers";
        }
    }
    // The job system is shared by the whole process, so later tests would otherwise inherit the 8
    // workers of the last round.
    GetJobSystem()->Start(4);
}

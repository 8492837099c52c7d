/*
 * Runs the image filters in place on tiny hand-built bitmaps and compares the results with exact
 * packed pixels. A filter overwrites its input, so a test that needs the source again copies the
 * bitmap first. Expected values use the layout of the bitmap rows, with alpha in the top byte.
 */
#include "Crestle/CrestleFilters.h"

#include <gtest/gtest.h>

// Nothing is masked, so each argument must stay within 0..255 or it spills into the channel above;
// Pixel(0x12, 0x34, 0x56, 0x78) is 0x12345678.
static uint32_t Pixel(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(CrestleNormalMap, FlatImagesPointStraightUp)
{
    Image::Bitmap one(1, 1);
    one.Row(0)[0] = Pixel(10, 200, 30, 40);
    GenerateNormalMap(one, 0.5f);
    EXPECT_EQ(one.Row(0)[0], Pixel(255, 127, 127, 255));

    Image::Bitmap uniform(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            uniform.Row(y)[x] = Pixel(0, 90, 90, 90);
    GenerateNormalMap(uniform, 0.5f);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(uniform.Row(y)[x], Pixel(255, 127, 127, 255)) << x << "," << y;

    // With no flatness a flat neighbourhood has no direction: it is given the up normal.
    Image::Bitmap zero(2, 2);
    GenerateNormalMap(zero, 0.0f);
    EXPECT_EQ(zero.Row(1)[1], Pixel(255, 127, 127, 255));
}

TEST(CrestleNormalMap, GreyRampTiltsRedAndHalvesAtTheEdges)
{
    const int32_t w = 8;
    Image::Bitmap ramp(w, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < w; ++x)
            ramp.Row(y)[x] = Pixel(255, 100 + x, 100 + x, 100 + x);
    GenerateNormalMap(ramp, 0.5f);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p = ramp.Row(y)[x];
            // Interior red lies 8 below the neutral 127 and the border columns 4 below, as the
            // slope counts half there.
            uint32_t red = (x == 0 || x == w - 1) ? 123 : 119;
            EXPECT_EQ((p >> 16) & 0xFF, red) << x;
            EXPECT_EQ((p >> 8) & 0xFF, 127u) << x;
            EXPECT_EQ(p & 0xFF, 254u) << x;
            EXPECT_EQ(p >> 24, 255u);
        }
    }

    Image::Bitmap negative(1, 1);
    GenerateNormalMap(negative, -0.5f);
    EXPECT_LT(negative.Row(0)[0] & 0xFF, 128u);
}

TEST(CrestleChannels, InvertZeroBlueAndPack)
{
    Image::Bitmap bitmap(2, 1);
    bitmap.Row(0)[0] = Pixel(0x12, 0x34, 0x56, 0x78);
    bitmap.Row(0)[1] = Pixel(0xFF, 0x00, 0x80, 0xFF);
    Image::Bitmap original(bitmap);

    InvertChannels(bitmap, true, false, true);
    EXPECT_EQ(bitmap.Row(0)[0], Pixel(0x12, 0xCB, 0x56, 0x87));
    InvertChannels(bitmap, true, false, true);
    EXPECT_EQ(bitmap.Row(0)[0], original.Row(0)[0]);
    EXPECT_EQ(bitmap.Row(0)[1], original.Row(0)[1]);

    ZeroBlue(bitmap);
    EXPECT_EQ(bitmap.Row(0)[0], Pixel(0x12, 0x34, 0x56, 0x00));

    Image::Bitmap packedAlone(original);
    // Red moves to green and green to alpha, here 0x34 and 0x56. The source blue has no effect, so
    // the bitmap with blue already zeroed packs to the same pixels.
    PackNormalGreenAlpha(packedAlone);
    EXPECT_EQ(packedAlone.Row(0)[0], Pixel(0x56, 0x00, 0x34, 0x00));
    PackNormalGreenAlpha(bitmap);
    EXPECT_EQ(bitmap.Row(0)[0], packedAlone.Row(0)[0]);
    EXPECT_EQ(bitmap.Row(0)[1], packedAlone.Row(0)[1]);
}

TEST(CrestleQuadBump, WeightsOfTheUpNormalAndOfNoWeight)
{
    Image::Bitmap bitmap(2, 1);
    bitmap.Row(0)[0] = Pixel(255, 127, 127, 255);
    // Pointing straight down: every basis weight is 0.
    bitmap.Row(0)[1] = Pixel(255, 127, 127, 0);
    BakeQuadBump(bitmap, false);
    // The colour weights 43 + 42 + 42 add up to the 127 in alpha. Without any weight the alpha
    // becomes 0 too, although the source had 255.
    EXPECT_EQ(bitmap.Row(0)[0], Pixel(127, 43, 42, 42));
    EXPECT_EQ(bitmap.Row(0)[1], 0u);
}

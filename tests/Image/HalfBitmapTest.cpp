/*
 * Tests an image of half-float RGBA pixels: conversion to and from byte, sRGB and shared-exponent
 * bitmaps, editing and filtering, and the raw stream form. Expected values are mostly small enough
 * to be exact in half precision, so results can be compared by bits or equality, with tolerances
 * kept for lossy conversions. The tests also fix what happens to empty images, impossible sizes
 * and short streams.
 */
#include "Image/Bitmap.h"
#include "Image/HalfBitmap.h"

#include "Core/Base/Half.h"
#include "Core/IO/MemoryStream.h"

#include <gtest/gtest.h>

#include <random>

using namespace Image;

static HalfRgba Half4(float r, float g, float b, float a)
{
    return HalfRgba{ FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(a) };
}

static bool SameBits(const HalfRgba& a, const HalfRgba& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

static HalfBitmap RandomHalf(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 random(seed);
    HalfBitmap image;
    image.Resize(w, h, kHalfOpaqueBlack);
    for (HalfRgba& p : image.pixels)
        p = Half4(float(random() % 2000) / 1000.0f, float(random() % 1000) / 1000.0f,
                  float(random() % 1000) / 1000.0f, float(random() % 1000) / 999.0f);
    return image;
}

TEST(HalfBitmap, ToAndFromBitmaps)
{
    HalfBitmap image;
    ASSERT_TRUE(image.Resize(2, 1, Half4(2.0f, 0.5f, -1.0f, 1.0f)));
    Bitmap bytes;
    image.ToBitmap(bytes);
    ASSERT_EQ(bytes.width, 2);
    // Out of range values are clamped: 2.0 gives FF and -1.0 gives 00, while 0.5 * 255 = 127.5
    // rounds up to 80.
    EXPECT_EQ(bytes.Row(0)[1], 0xFFFF8000u);

    image.Fill(Half4(0.5f, 0.5f, 0.5f, 1.0f));
    Bitmap srgb, nearest;
    image.ToSrgbBitmap(srgb);
    image.ToSrgbBitmapNearest(nearest);
    // Linear 0.5 encodes to about 187.5, between BB and BC. The nearest form rounds every channel
    // to BC, while this one may land on either side, channel by channel.
    EXPECT_EQ(srgb.Row(0)[0], 0xFFBBBCBBu);
    EXPECT_EQ(nearest.Row(0)[0], 0xFFBCBCBCu);

    // sRGB bytes decode to linear and encode back to the same bytes.
    Bitmap all(256, 1);
    for (int32_t i = 0; i < 256; i++)
        all.Row(0)[i] = uint32_t(255 - i) << 24 | uint32_t(i) << 16 | uint32_t(i / 2) << 8 | uint32_t(255 - i);
    HalfBitmap linear;
    linear.FromSrgbBitmap(all);
    // Byte 128 is 0.502 in sRGB, which is about 0.216 in linear light.
    EXPECT_NEAR(HalfToFloat(linear.pixels[128].r), 0.2158605f, 1e-3f);
    Bitmap again;
    linear.ToSrgbBitmapNearest(again);
    for (int32_t i = 0; i < 256; i++)
        EXPECT_EQ(again.Row(0)[i], all.Row(0)[i]) << i;

    HalfBitmap plain;
    plain.FromBitmap(all);
    // Without the sRGB curve a byte is simply divided by 255: 51 / 255 = 0.2.
    EXPECT_EQ(plain.pixels[51].r, FloatToHalf(0.2f));
    EXPECT_EQ(plain.pixels[0].a, 0x3C00);
    Bitmap plainBack;
    plain.ToBitmap(plainBack);
    EXPECT_EQ(0, memcmp(plainBack.pixels, all.pixels, 256 * 4));
}

TEST(HalfBitmap, Rgb9e5)
{
    Bitmap words(2, 1);
    // The top five bits hold the exponent 16 and the low nine the red mantissa 256, so red is 256
    // * 2^(16 - 15 - 9) = 1.
    words.Row(0)[0] = 0x80000100;
    words.Row(0)[1] = 0;
    HalfBitmap image;
    image.FromRgb9e5Bitmap(words);
    EXPECT_TRUE(SameBits(image.pixels[0], Half4(1.0f, 0.0f, 0.0f, 1.0f)));
    EXPECT_TRUE(SameBits(image.pixels[1], kHalfOpaqueBlack));

    // Halves encode and decode back within the shared exponent's precision.
    HalfBitmap source = RandomHalf(7, 5, 3);
    Bitmap packed;
    source.ToRgb9e5Bitmap(packed);
    HalfBitmap decoded;
    decoded.FromRgb9e5Bitmap(packed);
    ASSERT_EQ(decoded.width, 7);
    for (int32_t i = 0; i < source.pixels.Count(); i++) {
        Geom::Vec4 a = HalfRgbaToVec4(source.pixels[i]);
        Geom::Vec4 b = HalfRgbaToVec4(decoded.pixels[i]);
        // All three channels share the exponent of the largest, whose mantissa is at least 256 of
        // 511. One mantissa step is therefore at most the largest channel / 256, however small the
        // others are.
        float step = std::max({ a.x, a.y, a.z }) / 256.0f;
        EXPECT_NEAR(a.x, b.x, step) << i;
        EXPECT_NEAR(a.z, b.z, step) << i;
        EXPECT_EQ(decoded.pixels[i].a, 0x3C00);
    }
}

TEST(HalfBitmap, ResizeFillBlitAndAlpha)
{
    HalfBitmap image;
    EXPECT_FALSE(image.HasAlpha());
    image.Resize(2, 2, kHalfOpaqueBlack);
    for (int32_t i = 0; i < 4; i++)
        image.pixels[i] = Half4(float(i), 0, 0, 1);
    EXPECT_FALSE(image.HasAlpha());
    // Pixels keep their order in memory, not their coordinates: the 2 x 2 image's second row
    // becomes columns 2 and 3.
    ASSERT_TRUE(image.Resize(4, 1, kHalfOpaqueBlack));
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(HalfToFloat(image.pixels[i].r), float(i));
    // The largest half below 1.0, so the slightest transparency counts as alpha.
    image.pixels[2].a = 0x3BFF;
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_FALSE(image.Resize(-1, 2, kHalfOpaqueBlack));
    // 65536 * 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic.
    EXPECT_FALSE(image.Resize(65536, 65536, kHalfOpaqueBlack));

    HalfBitmap target;
    target.Resize(3, 3, Half4(0, 0, 0, 0));
    EXPECT_FALSE(target.Blit(image, -1, 0, 0, 0, 1, 1));
    // A size of -1 takes what is left: the source has 3 columns from x = 1, the target only 2, so
    // two are copied.
    EXPECT_TRUE(target.Blit(image, 1, 2, 1, 0, -1, -1));
    EXPECT_EQ(HalfToFloat(target.Row(2)[1].r), 1.0f);
    EXPECT_EQ(HalfToFloat(target.Row(2)[2].r), 2.0f);
    EXPECT_EQ(target.Row(1)[1].a, 0);

    HalfBitmap pair;
    pair.Resize(2, 1, Half4(0, 0, 0, 1));
    pair.pixels[1] = Half4(1, 2, 4, 1);
    // Whole coordinates fall on pixels, so 0.25 takes a quarter of the second one: 4 * 0.25 = 1
    // for blue. The y of 7 is held to the only row.
    HalfRgba mid = pair.SampleBilinear(0.25f, 7.0f);
    EXPECT_EQ(HalfToFloat(mid.r), 0.25f);
    EXPECT_EQ(HalfToFloat(mid.b), 1.0f);
    EXPECT_TRUE(SameBits(HalfBitmap().SampleBilinear(0, 0), HalfRgba{ 0, 0, 0, 0 }));
}

TEST(HalfBitmap, DilateColors)
{
    HalfBitmap image;
    image.Resize(5, 4, Half4(0.3f, 0.3f, 0.3f, 0.0f));
    image.Row(1)[1] = Half4(1, 0, 0, 1);
    // The one opaque pixel's colour spreads over the whole image, but the alpha of the filled
    // pixels stays 0.
    EXPECT_TRUE(image.DilateColors(0.0f, -1, false, true));
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 5; x++) {
            const HalfRgba& p = image.Row(y)[x];
            EXPECT_TRUE(SameBits(p, x == 1 && y == 1 ? Half4(1, 0, 0, 1) : Half4(1, 0, 0, 0))) << x << "," << y;
        }
    HalfBitmap opaque;
    opaque.Resize(2, 2, kHalfOpaqueBlack);
    // With no transparent pixel there is nothing to fill, which is reported as false.
    EXPECT_FALSE(opaque.DilateColors(0.0f, -1, false, true));
}

TEST(HalfBitmap, Downsample)
{
    HalfBitmap image;
    image.Resize(3, 2, kHalfOpaqueBlack);
    const float reds[6] = { 1, 2, 100, 3, 6, 100 };
    for (int32_t i = 0; i < 6; i++)
        image.pixels[i] = Half4(reds[i], 0, 0, 1);
    HalfBitmap reduced;
    image.DownsampleTo(reduced, 1);
    ASSERT_EQ(reduced.width, 1);
    ASSERT_EQ(reduced.height, 1);
    // The odd third column is dropped, so the 100s leave no trace: (1 + 2 + 3 + 6) / 4 = 3.
    EXPECT_EQ(HalfToFloat(reduced.pixels[0].r), 3.0f);
    HalfBitmap column;
    column.Resize(1, 4, Half4(1, 1, 1, 1));
    column.pixels[3] = Half4(3, 3, 3, 1);
    column.Downsample(1);
    EXPECT_EQ(column.width, 1);
    // A side of 1 stays 1 while the other is halved, and the lower pixel averages (1 + 3) / 2 = 2.
    EXPECT_EQ(column.height, 2);
    EXPECT_EQ(HalfToFloat(column.pixels[1].g), 2.0f);
    column.Downsample(3);
    EXPECT_EQ(column.width, 0);
    EXPECT_EQ(column.pixels.Count(), 0);
}

TEST(HalfBitmap, RawBlock)
{
    HalfBitmap image = RandomHalf(3, 2, 8);
    MemoryStream out;
    ASSERT_TRUE(image.WriteRaw(&out));
    // Two 32-bit sizes, then 6 pixels of four 2-byte halves.
    ASSERT_EQ(out.DataSize(), 8 + 6 * 8);
    MemoryStream in(out.GetData(), out.DataSize());
    HalfBitmap read;
    ASSERT_TRUE(read.Serialize(&in));
    ASSERT_EQ(read.width, 3);
    ASSERT_EQ(read.height, 2);
    for (int32_t i = 0; i < 6; i++)
        EXPECT_TRUE(SameBits(read.pixels[i], image.pixels[i])) << i;

    // Sizes the data cannot hold are refused before anything is allocated.
    const int32_t huge[4] = { 0x7FFFFFFF, 0x7FFFFFFF, 0, 0 };
    MemoryStream hugeStream(huge, 16);
    EXPECT_FALSE(read.ReadRaw(&hugeStream));
    const int32_t tall[4] = { 1000, 1000, 0, 0 };
    MemoryStream tallStream(tall, 16);
    EXPECT_FALSE(read.ReadRaw(&tallStream));
    // A refused read leaves the earlier image in place. The second header asks for 8,000,000 bytes
    // of pixels where 8 remain.
    EXPECT_EQ(read.width, 3);
    const int32_t negative[2] = { -1, 2 };
    MemoryStream negativeStream(negative, 8);
    EXPECT_FALSE(read.ReadRaw(&negativeStream));
}

/*
 * Exercises ConvertSamples, which takes the format and channel count of the input, then those of
 * the output, both buffers and a count of frames. The cases cover channel changes, scaling between
 * formats and 24-bit byte order. A last case checks the plain copy made when nothing differs.
 */
#include "Audio/SampleFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

TEST(ConvertSamples, ChannelsKeepLeftAndZeroTheRest)
{
    const int16_t stereo[4] = { 100, -200, 300, -400 };
    int16_t mono[2] = {};
    ConvertSamples(SampleFormatS16, 2, SampleFormatS16, 1, stereo, mono, 2);
    EXPECT_EQ(mono[0], 100);
    EXPECT_EQ(mono[1], 300);

    // The nines show that the second channel is written as 0 and not just left alone.
    int16_t back[4] = { 9, 9, 9, 9 };
    ConvertSamples(SampleFormatS16, 1, SampleFormatS16, 2, mono, back, 2);
    EXPECT_EQ(back[0], 100);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 300);
    EXPECT_EQ(back[3], 0);
}

TEST(ConvertSamples, ValuesScaleRoundAndClamp)
{
    int16_t s16[2] = { -32768, 32767 };
    int8_t s8[2] = {};
    ConvertSamples(SampleFormatS16, 1, SampleFormatS8, 1, s16, s8, 2);
    EXPECT_EQ(s8[0], -128);
    EXPECT_EQ(s8[1], 127);

    struct Case { float in; int16_t out; };
    const float inf = std::numeric_limits<float>::infinity();
    // Floats scale by 32768, so 1.0 would give 32768 and is cut to 32767. Halves round away from
    // zero: 1.5 becomes 2 and -1.5 becomes -2.
    for (const Case& c : { Case{ 1.0f, 32767 }, { -1.0f, -32768 }, { 0.5f, 16384 }, { -2.0f, -32768 },
                           { 1.5f / 32768.0f, 2 }, { -1.5f / 32768.0f, -2 }, { inf, 32767 }, { -inf, -32768 },
                           { std::nanf(""), 0 } }) {
        int16_t out = 7;
        ConvertSamples(SampleFormatFloat, 1, SampleFormatS16, 1, &c.in, &out, 1);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(ConvertSamples, TwentyFourBitIsLittleEndianAndSignExtended)
{
    const uint8_t s24[6] = { 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f };  // -2^23, 2^23 - 1
    int16_t s16[2] = {};
    ConvertSamples(SampleFormatS24, 1, SampleFormatS16, 1, s24, s16, 2);
    EXPECT_EQ(s16[0], -32768);
    EXPECT_EQ(s16[1], 32767);

    // -2 widens to -512, which is 0xFFFE00 in 24 bits, stored low byte first.
    const int16_t in[1] = { -2 };
    uint8_t out[3] = {};
    ConvertSamples(SampleFormatS16, 1, SampleFormatS24, 1, in, out, 1);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xfe);
    EXPECT_EQ(out[2], 0xff);
}

TEST(ConvertSamples, SameFormatAndChannelsCopiesBytes)
{
    const float in[3] = { 3.0f, std::nanf(""), -7.0f };
    float out[3] = {};
    ConvertSamples(SampleFormatFloat, 3, SampleFormatFloat, 3, in, out, 1);
    // Bytes are compared because NaN never equals itself; 3 and -7 also show that nothing is
    // clamped.
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
}

#include "Core/Base/Half.h"

#include <cmath>
#include <cstring>

static uint32_t FloatBits(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return bits;
}

static float BitsToFloat(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, 4);
    return x;
}

uint16_t FloatToHalf(float x)
{
    if (std::isnan(x))
        return 0x7FFF;
    float a = std::fabs(x);
    if (a > 65504.0f)
        return x < 0 ? 0xFC00 : 0x7C00;
    uint16_t sign = x < 0 ? 0x8000 : 0;
    if (a < 1.0f / 16384.0f)
        return sign;

    // a = m * 2^e with m in [0.5, 1).
    uint32_t bits = FloatBits(a);
    int e = int(bits >> 23) - 126;
    float m = float((bits & 0x7FFFFF) | 0x800000) * (1.0f / 16777216.0f);
    // (2m - 1) * 1024 has at most 13 fraction bits, so adding 0.5 is exact.
    uint32_t f = uint32_t((2.0f * m - 1.0f) * 1024.0f + 0.5f);
    if (f <= 1023)
        return uint16_t(sign | (e + 14) << 10 | f);
    // The fraction rounded up to 1024: the next power of two, which is still
    // finite up to exponent field 30 (32768).
    if (e + 15 <= 30)
        return uint16_t(sign | (e + 15) << 10);
    return x < 0 ? 0xFC00 : 0x7C00;
}

float HalfToFloat(uint16_t h)
{
    float sign = (h & 0x8000) ? -1.0f : 1.0f;
    int exponent = (h >> 10) & 31;
    float f = float(h & 1023) * (1.0f / 1024.0f);
    if (exponent == 31)
        return (h & 1023) == 0 ? sign * INFINITY : BitsToFloat(0x7FC00000);
    if (exponent == 0)
        return sign * (1.0f / 16384.0f) * f;
    if (exponent >= 15)
        return std::ldexp(1.0f, exponent - 15) * sign * (1.0f + f);
    return sign * (1.0f + f) / std::ldexp(1.0f, 15 - exponent);
}

float FastExp(float x)
{
    if (!(std::fabs(x) <= 87.33654f))
        return std::exp(x);
    // 12102203 is about 2^23 / ln 2: x scaled into the exponent field. The
    // product is taken in double precision before truncation.
    int32_t i = int32_t(x * -12102203.0);
    int32_t d = 0x3F800000 - i;
    // A cubic in the top 16 mantissa bits corrects the linear mantissa toward
    // 2^fraction. Products wrap as 32-bit words; shifts are arithmetic or
    // logical as each step needs.
    uint32_t m = uint32_t(d >> 7) & 0xFFFF;
    int32_t p = (int32_t(m * 3537u) >> 16) + 13668;
    p = int32_t((uint32_t(p) * m) >> 18) + 15817;
    p = int32_t((uint32_t(p) * m) >> 14) - 80470;
    p = int32_t(uint32_t(p) * m) >> 11;
    return BitsToFloat(uint32_t(d) + uint32_t(p));
}

const uint16_t HalfConstants[4] = { FloatToHalf(0.0f), FloatToHalf(0.0f), FloatToHalf(1.0f), FloatToHalf(1.0f) };

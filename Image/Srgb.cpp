/*
 * Fills the module's colour lookup tables and converts between sRGB and linear light, through
 * those tables or directly by formula. BuildColorTables has to run before any table-based
 * conversion, since the tables are plain globals that hold zeros until then. The float conversions
 * clamp their input and interpolate between two entries, and the vector forms apply them per
 * component, passing a fourth component through unchanged. The KeepMax variants scale by the
 * largest magnitude first, so values above 1 survive.
 */
#include "Image/Srgb.h"

#include "Core/Base/Half.h"

#include <algorithm>
#include <cmath>

namespace Image {

float SrgbToLinearTable[257];
float LinearToSrgbTable[257];
float LinearToSrgbLowTable[257];
int32_t YCbCrRedFromCr[256];
int32_t YCbCrBlueFromCb[256];
int32_t YCbCrGreenFromCb[256];
int32_t YCbCrGreenFromCr[256];
uint32_t ClampAndPlace[4][768];
uint16_t ByteToHalfLinear[256];
uint16_t ByteToHalfSrgb[256];

// Scales the low-range input so that kLinearLowRange maps to entry 255.
static constexpr float kLowRangeScale = 12.361478f;

static double DecodeSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    // The two switch points match: 12.92 x 0.0031306685 is 0.040448237, so decoding and encoding
    // change branch at the same colour.
    return v <= 0.040448237 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

static double EncodeSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031306685 ? 12.92 * v : 1.055 * std::pow(v, 0.41666666) - 0.055;
}

static void BuildSrgbTables()
{
    for (int i = 0; i < 257; i++) {
        // The min gives entry 256 the value of entry 255, so the interpolation can read one entry
        // past the last.
        double v = std::min(i, 255) / 255.0;
        SrgbToLinearTable[i] = float(DecodeSrgb(v));
        LinearToSrgbTable[i] = float(EncodeSrgb(v));
        LinearToSrgbLowTable[i] = float(EncodeSrgb(v * double(kLinearLowRange)));
    }
}

// sign(d) x ((|d| x factor + 32768) >> 16) for d = v - 128.
static int32_t RoundedChroma(int32_t v, int32_t factor)
{
    int32_t d = v - 128;
    // Rounds the magnitude and restores the sign afterwards, because shifting a negative number
    // would round it downward. For v = 255 and factor 91881, 127 x 91881 + 32768 shifted by 16 is
    // 178; v = 1 gives -178.
    int32_t magnitude = ((d < 0 ? -d : d) * factor + 32768) >> 16;
    return d < 0 ? -magnitude : magnitude;
}

static void BuildYCbCrTables()
{
    for (int32_t v = 0; v < 256; v++) {
        YCbCrRedFromCr[v] = RoundedChroma(v, 91881);
        YCbCrBlueFromCb[v] = RoundedChroma(v, 116130);
        YCbCrGreenFromCb[v] = (128 - v) * 22554;
        // The green terms keep their 16 fraction bits, as they are added before the shift. The
        // rounding half sits in this table alone, so it counts once per sum; with both inputs at
        // 128 the result is 0.
        YCbCrGreenFromCr[v] = (128 - v) * 46802 + 32768;
    }
    for (int32_t n = 0; n < 768; n++) {
        uint32_t d = uint32_t(std::clamp(n - 256, 0, 255));
        ClampAndPlace[0][n] = d << 16;
        ClampAndPlace[1][n] = d << 8;
        ClampAndPlace[2][n] = d;
        ClampAndPlace[3][n] = d | 0xFF000000u;
    }
}

static void BuildHalfTables()
{
    for (int i = 0; i < 256; i++) {
        ByteToHalfLinear[i] = FloatToHalf(float(i) / 255.0f);
        ByteToHalfSrgb[i] = FloatToHalf(SrgbToLinearValue(float(i) / 255.0f));
    }
}

void BuildColorTables()
{
    // Must come before BuildHalfTables, which reads SrgbToLinearTable through SrgbToLinearValue.
    BuildSrgbTables();
    BuildYCbCrTables();
    BuildHalfTables();
}

static float Clamp01(float v)
{
    // Written as a negated comparison so that NaN also becomes 0.
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// x in 0 ... 256 (and a hair above through float rounding).
static float Interpolate(const float table[257], float x)
{
    // The min keeps i + 1 within the table when rounding lifts x slightly above its top entry.
    int32_t i = std::min(int32_t(x), 255);
    return table[i] + (table[i + 1] - table[i]) * (x - float(i));
}

float SrgbToLinearValue(float v)
{
    return Interpolate(SrgbToLinearTable, Clamp01(v) * 255.0f);
}

float LinearToSrgbValue(float v)
{
    v = Clamp01(v);
    // The low table spreads the dark range over all its entries: v = 0.04 lands near entry 126
    // here, but near entry 10 in the full table.
    if (v <= kLinearLowRange)
        return Interpolate(LinearToSrgbLowTable, v * kLowRangeScale * 255.0f);
    return Interpolate(LinearToSrgbTable, v * 255.0f);
}

Geom::Vec4 SrgbToLinear(const Geom::Vec4& v)
{
    return { SrgbToLinearValue(v.x), SrgbToLinearValue(v.y), SrgbToLinearValue(v.z), v.w };
}

Geom::Vec3 SrgbToLinearRgb(const Geom::Vec3& v)
{
    return { SrgbToLinearValue(v.x), SrgbToLinearValue(v.y), SrgbToLinearValue(v.z) };
}

Geom::Vec4 LinearToSrgb(const Geom::Vec4& v)
{
    return { LinearToSrgbValue(v.x), LinearToSrgbValue(v.y), LinearToSrgbValue(v.z), v.w };
}

Geom::Vec3 LinearToSrgbRgb(const Geom::Vec3& v)
{
    return { LinearToSrgbValue(v.x), LinearToSrgbValue(v.y), LinearToSrgbValue(v.z) };
}

static float LargestMagnitude(const Geom::Vec3& v)
{
    return std::max({ std::fabs(v.x), std::fabs(v.y), std::fabs(v.z) });
}

Geom::Vec3 SrgbToLinearKeepMax(const Geom::Vec3& v)
{
    float m = LargestMagnitude(v);
    // Avoids dividing by zero; a black input is its own result.
    if (m == 0.0f)
        return v;
    // For (2, 1, 0), m is 2 and the result is about (2, 0.43, 0). Negative components are clamped
    // to 0 by the lookup.
    return { m * SrgbToLinearValue(v.x / m), m * SrgbToLinearValue(v.y / m), m * SrgbToLinearValue(v.z / m) };
}

float SrgbToLinearExact(float v)
{
    // Clamp01 comes first because std::clamp inside DecodeSrgb would let NaN through.
    return float(DecodeSrgb(double(Clamp01(v))));
}

float LinearToSrgbExact(float v)
{
    return float(EncodeSrgb(double(Clamp01(v))));
}

Geom::Vec3 PowKeepMax(const Geom::Vec3& v, float exponent)
{
    float m = LargestMagnitude(v);
    if (m == 0.0f)
        return v;
    float inverse = 1.0f / exponent;
    // With exponent 2, (4, 1, 0) becomes (4, 2, 0): the largest component stays and the others
    // move relative to it.
    return { std::pow(v.x / m, inverse) * m, std::pow(v.y / m, inverse) * m, std::pow(v.z / m, inverse) * m };
}

void BuildGammaTable(float exponent, float table[256])
{
    for (int i = 0; i < 256; i++)
        table[i] = std::pow(float(i) * 0.003921569f, exponent);
}

} // namespace Image

// The colour tables of the image module and the sRGB transfer curves.
// BuildColorTables (run by the first ImageInit) fills every table once;
// afterwards they are read-only and safe to read from any thread. The sRGB
// tables are evaluated in double precision and rounded to float.
//
// Lookups clamp their input to 0 ... 1 (NaN to 0) and interpolate between
// neighbouring entries; entry 256 repeats entry 255 so that 1.0 reads
// entries 255 and 256. Linear to sRGB reads a second table over the darkest
// 0.0809 of the linear range, where the curve is steepest.
#pragma once

#include "Geom/Vector.h"

#include <cstdint>

namespace Image {

// v <= kLinearLowRange reads LinearToSrgbLowTable.
constexpr float kLinearLowRange = 0.080896474f;

extern float SrgbToLinearTable[257];
extern float LinearToSrgbTable[257];
extern float LinearToSrgbLowTable[257];
// JFIF YCbCr to RGB terms for the XIM decoder (R_Cr, B_Cb, G_Cb, G_Cr).
extern int32_t YCbCrRedFromCr[256];
extern int32_t YCbCrBlueFromCb[256];
extern int32_t YCbCrGreenFromCb[256];
extern int32_t YCbCrGreenFromCr[256];
// [k][v + 256] = clamp(v, 0, 255) placed at red (k = 0), green (1), blue
// (2) of a pixel word, or as a byte with opaque alpha (3).
extern uint32_t ClampAndPlace[4][768];
// FloatToHalf(i / 255) and FloatToHalf(sRGB-to-linear of i / 255).
extern uint16_t ByteToHalfLinear[256];
extern uint16_t ByteToHalfSrgb[256];

void BuildColorTables();

// JFIF YCbCr bytes to an opaque pixel word through the tables.
inline uint32_t YCbCrTablesToPixel(int32_t y, int32_t cb, int32_t cr)
{
    int32_t r = y + YCbCrRedFromCr[cr];
    int32_t b = y + YCbCrBlueFromCb[cb];
    int32_t g = y + ((YCbCrGreenFromCb[cb] + YCbCrGreenFromCr[cr]) >> 16);
    return ClampAndPlace[0][r + 256] | ClampAndPlace[1][g + 256] | ClampAndPlace[2][b + 256] | 0xFF000000u;
}

float SrgbToLinearValue(float v);
float LinearToSrgbValue(float v);
Geom::Vec4 SrgbToLinear(const Geom::Vec4& v);
Geom::Vec3 SrgbToLinearRgb(const Geom::Vec3& v);
Geom::Vec4 LinearToSrgb(const Geom::Vec4& v);
Geom::Vec3 LinearToSrgbRgb(const Geom::Vec3& v);
// Keeps the largest component: each c becomes m x SrgbToLinear(c / m).
Geom::Vec3 SrgbToLinearKeepMax(const Geom::Vec3& v);
// The curves by their formulas, without the tables.
float SrgbToLinearExact(float v);
float LinearToSrgbExact(float v);

// (c / m)^(1 / x) x m per component, m the largest absolute component.
Geom::Vec3 PowKeepMax(const Geom::Vec3& v, float exponent);
// table[i] = (i / 255)^exponent.
void BuildGammaTable(float exponent, float table[256]);

} // namespace Image

// Colour types and the small conversions between byte, float, half-float,
// shared-exponent (RGB9E5), YCbCr, YCoCg, HSL, HSV and RGBM colours. The
// engine, the editor, the lightmap baker, the filters, the XIM decoder and
// texture upload use them. All routines are pure and safe on any thread;
// those that look up the colour tables (Srgb.h) need ImageInit first.
//
// Byte orders: Image::Color is bytes R, G, B, A; a bitmap pixel word is
// 0xAARRGGBB (bytes B, G, R, A). Every routine says which one it takes.
// A float becomes a byte by clamping to 0 ... 1 (NaN to 0), scaling by 255
// and rounding half away from zero.
// RGB9E5: red bits 0-8, green 9-17, blue 18-26, exponent 27-31;
// value = mantissa x 2^(exponent - 24).
//
// The reflection names and the registration of Color and PackedColor live
// in Image/ColorTypes.h, so that pixel code does not pull in reflection.
#pragma once

#include "Geom/Vector.h"

#include <cstdint>

class Stream;
class StructInfo;

namespace Image {

struct alignas(4) Color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;

    // The 4 bytes R, G, B, A; true only when all 4 moved. Read changes the
    // colour only when all 4 arrived.
    bool Write(Stream* stream) const;
    bool Read(Stream* stream);
    // Hexadecimal digits (others skipped): more than 6 digits read as
    // 0xAARRGGBB, else 0xRRGGBB with the given alpha (clamped to 0 ... 255).
    // A null text gives opaque white with that alpha.
    static Color FromHex(const char* text, int32_t alpha);
    // The editable Byte properties "r", "g", "b", "a" (see ColorTypes.h).
    static void AddProperties(StructInfo* structure);
};
static_assert(sizeof(Color) == 4, "Color is four bytes");

struct alignas(4) PackedColor {
    uint32_t packed;

    bool Read(Stream* stream);
    // The UInt property "packed" (see ColorTypes.h).
    static void AddProperties(StructInfo* structure);
};
static_assert(sizeof(PackedColor) == 4, "PackedColor is one word");

// Four IEEE half floats R, G, B, A, R at the lowest address.
struct HalfRgba {
    uint16_t r;
    uint16_t g;
    uint16_t b;
    uint16_t a;
};
static_assert(sizeof(HalfRgba) == 8, "HalfRgba is 64 bits");

// Clamps to 0 ... 1 (NaN to 0), scales by 255, rounds half away from zero.
inline uint8_t UnitFloatToByte(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

inline uint32_t MakePixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Colour bytes to the pixel word and back.
inline uint32_t ColorToPixel(const Color& c) { return MakePixel(c.r, c.g, c.b, c.a); }
inline Color PixelToColor(uint32_t p)
{
    return Color{ uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24) };
}

void FloatRgbToBytes(float r, float g, float b, uint8_t out[3]);
void FloatRgbaToBytes(const Geom::Vec4& v, uint8_t out[4]);
uint32_t FloatRgbaToPixel(const Geom::Vec4& v);
// R, G, B with the luminance-keeping rounding; alpha rounded.
Color FloatRgbaToColor(const Geom::Vec4& v);
uint32_t FloatRgbaToPixelKeepingLuminance(const Geom::Vec4& v);
HalfRgba FloatRgbaToHalf(const Geom::Vec4& v);

void HalfRgbaToBytes(const HalfRgba& h, uint8_t out[4]);
Geom::Vec4 HalfRgbaToVec4(const HalfRgba& h);
Geom::Vec3 HalfRgbToVec3(const uint16_t rgb[3]);
// Linear halves to sRGB bytes: LinearToSrgb, then FloatRgbaToColor.
Color HalfRgbaToSrgbColor(const HalfRgba& h);
// Linear halves to an sRGB pixel word, each channel rounded on its own.
uint32_t HalfRgbaToSrgbPixel(const HalfRgba& h);
HalfRgba SrgbToLinearHalfRgba(const HalfRgba& h);
HalfRgba LinearToSrgbHalfRgba(const HalfRgba& h);
// The 8 bytes R, G, B, A (little-endian halves); the read stores only when
// all 8 arrived.
bool HalfRgbaWrite(const HalfRgba& h, Stream* stream);
bool HalfRgbaRead(HalfRgba& h, Stream* stream);

Geom::Vec3 BytesToVec3(uint8_t r, uint8_t g, uint8_t b);
Geom::Vec4 BytesToVec4(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// From the bytes of a pixel word in memory order (B, G, R[, A]).
Geom::Vec3 PixelBytesToVec3(const uint8_t* bgr);
Geom::Vec4 PixelBytesToVec4(const uint8_t* bgra);

uint32_t EncodeRgb9e5(float r, float g, float b);
uint32_t EncodeRgb9e5(const Geom::Vec3& v);
Geom::Vec3 DecodeRgb9e5(uint32_t word);

// Gamma 1/2.2 YCbCr of linear halves, and back (alpha 1).
Geom::Vec3 HalfRgbToYCbCr(const uint16_t rgb[3]);
HalfRgba YCbCrToHalfRgba(const Geom::Vec3& ycbcr);
// 16.16 fixed point, Cb and Cr centred on 128.
void RgbBytesToYCbCr(uint8_t r, uint8_t g, uint8_t b, int32_t out[3]);
// JFIF integer YCbCr of bytes.
Color YCbCrBytesToRgb(uint8_t y, uint8_t cb, uint8_t cr);
void RgbBytesToYCbCrBytes(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);
// Reversible YCoCg: Y, Co + 256, Cg + 256; a round trip is exact.
void RgbBytesToYCoCg(uint8_t r, uint8_t g, uint8_t b, int16_t out[3]);
void YCoCgToRgbBytes(int16_t y, int16_t co, int16_t cg, uint8_t out[3]);

// Hue in degrees, the other two in 0 ... 1.
void RgbBytesToHsl(uint8_t r, uint8_t g, uint8_t b, float& hue, float& saturation, float& lightness);
void RgbBytesToHsv(uint8_t r, uint8_t g, uint8_t b, float& hue, float& saturation, float& value);
void HslToRgbBytes(float hue, float saturation, float lightness, uint8_t out[3]);
void HsvToRgbBytes(float hue, float saturation, float value, uint8_t out[3]);

// R, G, B scaled into the multiplier byte A, all relative to range.
Color EncodeRgbm(float r, float g, float b, float range);

} // namespace Image

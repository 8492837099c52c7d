/*
 * Converts colours between bytes, floats, half floats, shared-exponent words and luma-chroma or
 * hue-based forms, and describes the two colour structures to reflection. Half-float colours are
 * widened to floats first and then take the float routines. Float vectors become bytes in one of
 * two ways: UnitFloatToByte rounds each channel alone, while FloatRgbaToColor rounds red, green
 * and blue together to hold their weighted brightness. The RGB9E5, YCbCr and YCoCg encoders rely
 * on the same constants as their decoders, so both sides must change together. Nothing is
 * remembered between calls.
 */
#include "Image/Color.h"

#include "Core/Base/Half.h"
#include "Core/IO/Stream.h"
#include "Core/Lex/NumberLexer.h"
#include "Image/ColorTypes.h"
#include "Image/Srgb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Image {

bool Color::Write(Stream* stream) const
{
    int32_t written = 0;
    // The stream reports how much it took, and a short write counts as a failure even when the
    // call itself succeeds.
    return stream->Write(this, 4, written) && written == 4;
}

bool Color::Read(Stream* stream)
{
    Color read;
    if (!stream->ReadExact(&read, 4))
        return false;
    *this = read;
    return true;
}

bool PackedColor::Read(Stream* stream)
{
    // The word is filled in place, without the temporary that Color::Read uses, so after false the
    // old value should not be relied on.
    return stream->ReadExact(&packed, 4);
}

void Color::AddProperties(StructInfo* structure)
{
    // The sample dies with this call, so its addresses can only serve to locate each member within
    // the structure, never as pointers to live data.
    Color sample{};
    AddProperty(structure, &sample, &sample.r, "r", PropEditable);
    AddProperty(structure, &sample, &sample.g, "g", PropEditable);
    AddProperty(structure, &sample, &sample.b, "b", PropEditable);
    AddProperty(structure, &sample, &sample.a, "a", PropEditable);
}

void PackedColor::AddProperties(StructInfo* structure)
{
    PackedColor sample{};
    AddProperty(structure, &sample, &sample.packed, "packed", 0);
}

void RegisterColorTypes(TypeScope* scope)
{
    // The names here must match the REFLECT_TYPE_NAME lines in ColorTypes.h. Each structure gets
    // its properties before it is added to the scope, so nobody can look up a type that still
    // lacks its members.
    StructInfo* color = new StructInfo(Name::FromCStr("Image::Color"), nullptr, 4, 4, nullptr);
    Color::AddProperties(color);
    scope->AddType(TypeInfo::FromStruct(color, color->name, TypeStruct, TypeFlagPlain));
    StructInfo* packed = new StructInfo(Name::FromCStr("Image::PackedColor"), nullptr, 4, 4, nullptr);
    PackedColor::AddProperties(packed);
    scope->AddType(TypeInfo::FromStruct(packed, packed->name, TypeStruct, 0));
}

Color Color::FromHex(const char* text, int32_t alpha)
{
    uint8_t a = uint8_t(std::clamp(alpha, 0, 255));
    if (text == nullptr)
        return Color{ 255, 255, 255, a };
    uint32_t value = 0;
    int32_t digits = 0;
    for (const char* c = text; *c; c++) {
        int32_t digit = HexDigitValue(*c);
        if (digit < 0)
            continue;
        // Digits enter from the right, so a ninth digit pushes the first one out. "#80FF0000"
        // gives alpha 0x80 and red 255. A short "F80" is not widened: it reads as 0x000F80, which
        // is red 0, green 15, blue 128.
        value = value << 4 | uint32_t(digit);
        digits++;
    }
    if (digits > 6)
        a = uint8_t(value >> 24);
    return Color{ uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value), a };
}

void FloatRgbToBytes(float r, float g, float b, uint8_t out[3])
{
    out[0] = UnitFloatToByte(r);
    out[1] = UnitFloatToByte(g);
    out[2] = UnitFloatToByte(b);
}

void FloatRgbaToBytes(const Geom::Vec4& v, uint8_t out[4])
{
    FloatRgbToBytes(v.x, v.y, v.z, out);
    out[3] = UnitFloatToByte(v.w);
}

uint32_t FloatRgbaToPixel(const Geom::Vec4& v)
{
    return MakePixel(UnitFloatToByte(v.x), UnitFloatToByte(v.y), UnitFloatToByte(v.z), UnitFloatToByte(v.w));
}

// v x 255 split into a whole part and a fraction; NaN counts as 0 and far
// values are held where truncation stays defined.
static void ScaleToByteParts(float v, int32_t& whole, float& fraction)
{
    float scaled = v * 255.0f;
    if (!(scaled == scaled))
        scaled = 0.0f;
    scaled = std::clamp(scaled, -65536.0f, 65536.0f);
    // The cast truncates toward zero, so a negative value keeps a negative fraction: -0.6 splits
    // into 0 and -0.6.
    whole = int32_t(scaled);
    fraction = scaled - float(whole);
}

// Truncates R, G and B and spends the lost fractions where the eye notices
// them least: the weighted fraction sum picks which channels get one more.
Color FloatRgbaToColor(const Geom::Vec4& v)
{
    int32_t r, g, b;
    float fr, fg, fb;
    ScaleToByteParts(v.x, r, fr);
    ScaleToByteParts(v.y, g, fg);
    ScaleToByteParts(v.z, b, fb);
    // The weighted sum, in eighths, is read as three bits whose values follow the channel weights:
    // 4 for green, 2 for red, 1 for blue. With all fractions at 0.5 the sum is 0.5, k is 4, and
    // only green goes up. The mask keeps k within three bits when negative fractions make the sum
    // negative.
    int32_t k = int32_t(8.0f * (0.3f * fr + 0.59f * fg + 0.11f * fb)) & 7;
    b += k & 1;
    r += (k >> 1) & 1;
    g += (k >> 2) & 1;
    // The clamp must follow the increments: a channel already at 255 can be raised to 256 by the
    // other channels' fractions, and the cast alone would wrap it to 0.
    return Color{ uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)), uint8_t(std::clamp(b, 0, 255)),
                  UnitFloatToByte(v.w) };
}

uint32_t FloatRgbaToPixelKeepingLuminance(const Geom::Vec4& v)
{
    return ColorToPixel(FloatRgbaToColor(v));
}

HalfRgba FloatRgbaToHalf(const Geom::Vec4& v)
{
    return HalfRgba{ FloatToHalf(v.x), FloatToHalf(v.y), FloatToHalf(v.z), FloatToHalf(v.w) };
}

void HalfRgbaToBytes(const HalfRgba& h, uint8_t out[4])
{
    FloatRgbaToBytes(HalfRgbaToVec4(h), out);
}

Geom::Vec4 HalfRgbaToVec4(const HalfRgba& h)
{
    return { HalfToFloat(h.r), HalfToFloat(h.g), HalfToFloat(h.b), HalfToFloat(h.a) };
}

Geom::Vec3 HalfRgbToVec3(const uint16_t rgb[3])
{
    return { HalfToFloat(rgb[0]), HalfToFloat(rgb[1]), HalfToFloat(rgb[2]) };
}

Color HalfRgbaToSrgbColor(const HalfRgba& h)
{
    return FloatRgbaToColor(LinearToSrgb(HalfRgbaToVec4(h)));
}

uint32_t HalfRgbaToSrgbPixel(const HalfRgba& h)
{
    Geom::Vec4 v = HalfRgbaToVec4(h);
    return MakePixel(UnitFloatToByte(LinearToSrgbValue(v.x)), UnitFloatToByte(LinearToSrgbValue(v.y)),
                     UnitFloatToByte(LinearToSrgbValue(v.z)), UnitFloatToByte(v.w));
}

HalfRgba SrgbToLinearHalfRgba(const HalfRgba& h)
{
    // Alpha does not go through the curve; its half bits are copied, so it comes out exactly as it
    // went in.
    return HalfRgba{ FloatToHalf(SrgbToLinearValue(HalfToFloat(h.r))), FloatToHalf(SrgbToLinearValue(HalfToFloat(h.g))),
                     FloatToHalf(SrgbToLinearValue(HalfToFloat(h.b))), h.a };
}

HalfRgba LinearToSrgbHalfRgba(const HalfRgba& h)
{
    return HalfRgba{ FloatToHalf(LinearToSrgbValue(HalfToFloat(h.r))), FloatToHalf(LinearToSrgbValue(HalfToFloat(h.g))),
                     FloatToHalf(LinearToSrgbValue(HalfToFloat(h.b))), h.a };
}

bool HalfRgbaWrite(const HalfRgba& h, Stream* stream)
{
    int32_t written = 0;
    return stream->Write(&h, 8, written) && written == 8;
}

bool HalfRgbaRead(HalfRgba& h, Stream* stream)
{
    HalfRgba read;
    if (!stream->ReadExact(&read, 8))
        return false;
    h = read;
    return true;
}

// 1 / 255 as a float. Its error is far below half a byte step, so a byte turned into a float here
// returns unchanged through UnitFloatToByte.
static constexpr float kByteScale = 0.003921569f;

Geom::Vec3 BytesToVec3(uint8_t r, uint8_t g, uint8_t b)
{
    return { r * kByteScale, g * kByteScale, b * kByteScale };
}

Geom::Vec4 BytesToVec4(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return { r * kByteScale, g * kByteScale, b * kByteScale, a * kByteScale };
}

Geom::Vec3 PixelBytesToVec3(const uint8_t* bgr)
{
    return BytesToVec3(bgr[2], bgr[1], bgr[0]);
}

Geom::Vec4 PixelBytesToVec4(const uint8_t* bgra)
{
    return BytesToVec4(bgra[2], bgra[1], bgra[0], bgra[3]);
}

// The largest value RGB9E5 holds: 511 / 512 x 2^16.
static constexpr float kRgb9e5Max = 65408.0f;

static float ClampRgb9e5(float c)
{
    // Written as a negated test so that NaN, for which each comparison is false, also ends up as
    // 0. Infinity is caught by the upper limit.
    if (!(c > 0.0f))
        return 0.0f;
    return std::min(c, kRgb9e5Max);
}

static uint32_t RoundMantissa(float c, double scale)
{
    // Working in double keeps the added 0.5 exact enough that a float just below a half step is
    // not rounded up.
    return uint32_t(std::floor(double(c) * scale + 0.5));
}

uint32_t EncodeRgb9e5(float r, float g, float b)
{
    r = ClampRgb9e5(r);
    g = ClampRgb9e5(g);
    b = ClampRgb9e5(b);
    float m = std::max({ r, g, b });
    uint32_t bits;
    std::memcpy(&bits, &m, 4);
    // All three channels share the exponent of the largest one. Taking 111 from the biased float
    // exponent makes the largest mantissa land in 256 ... 511: for 1.0 the biased exponent is 127,
    // the shared one 16, the scale 2^8 and the mantissa 256. Tiny values stop at exponent 0 and
    // just get smaller mantissas.
    int32_t exponent = std::max(0, int32_t(bits >> 23 & 0xFF) - 111);
    double scale = std::ldexp(1.0, 24 - exponent);
    // Rounding can carry into a tenth bit: 1.999 x 256 rounds to 512, so the exponent becomes 17
    // and the mantissa 256. The exponent cannot pass 31, because the largest clamped input, 65408,
    // gives exactly 511 there.
    if (RoundMantissa(m, scale) > 511) {
        exponent++;
        scale *= 0.5;
    }
    return RoundMantissa(r, scale) | RoundMantissa(g, scale) << 9 | RoundMantissa(b, scale) << 18 |
           uint32_t(exponent) << 27;
}

uint32_t EncodeRgb9e5(const Geom::Vec3& v)
{
    return EncodeRgb9e5(v.x, v.y, v.z);
}

Geom::Vec3 DecodeRgb9e5(uint32_t word)
{
    // The mantissas have no hidden leading one, so plain scaling restores them: mantissa 256 with
    // exponent 16 gives 256 x 2^-8 = 1.
    int32_t exponent = int32_t(word >> 27) - 24;
    return { std::ldexp(float(word & 511), exponent), std::ldexp(float(word >> 9 & 511), exponent),
             std::ldexp(float(word >> 18 & 511), exponent) };
}

Geom::Vec3 HalfRgbToYCbCr(const uint16_t rgb[3])
{
    Geom::Vec3 c = HalfRgbToVec3(rgb);
    float r = std::pow(c.x, 0.45454544f);
    float g = std::pow(c.y, 0.45454544f);
    float b = std::pow(c.z, 0.45454544f);
    // The weights in each chroma row cancel out, so a grey gives 0.5 for both Cb and Cr.
    return { 0.29899597f * r + 0.5870056f * g + 0.11399841f * b,
             0.5f * b - 0.33129883f * g - 0.16870117f * r + 0.5f,
             0.5f * r - 0.41870117f * g - 0.08129883f * b + 0.5f };
}

HalfRgba YCbCrToHalfRgba(const Geom::Vec3& ycbcr)
{
    float y = ycbcr.x;
    // Removes the 0.5 centre first; the matrix is then undone on gamma values, and only afterwards
    // does the power return them to linear.
    float cb = ycbcr.y - 0.5f;
    float cr = ycbcr.z - 0.5f;
    float r = std::pow(y + 1.4019928f * cr, 2.2f);
    float g = std::pow(y - 0.34414673f * cb - 0.71414185f * cr, 2.2f);
    float b = std::pow(y + 1.7720032f * cb, 2.2f);
    return HalfRgba{ FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(1.0f) };
}

void RgbBytesToYCbCr(uint8_t r, uint8_t g, uint8_t b, int32_t out[3])
{
    // The luma weights add up to 65536, so white gives exactly 255 in 16.16. The chroma weights
    // add up to 0, which leaves a grey at 0x800000, that is 128.
    out[0] = 19595 * r + 38470 * g + 7471 * b;
    out[1] = 32768 * b - 21712 * g - 11056 * r + 0x800000;
    out[2] = 32768 * r - 27440 * g - 5328 * b + 0x800000;
}

static uint8_t ClampByte(int32_t v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

Color YCbCrBytesToRgb(uint8_t y, uint8_t cb, uint8_t cr)
{
    // The constant joins two steps: 128 x 91881 removes the centre of Cr, and 32768 less than that
    // makes the shift round to nearest. Blue's constant is built likewise from 116130. Results may
    // fall outside a byte, hence ClampByte.
    int32_t r = (y * 65536 + cr * 91881 - 11728000) >> 16;
    int32_t g = (y * 65536 - cb * 22554 - cr * 46802 + 8877568) >> 16;
    int32_t b = (y * 65536 + cb * 116130 - 14831872) >> 16;
    return Color{ ClampByte(r), ClampByte(g), ClampByte(b), 255 };
}

void RgbBytesToYCbCrBytes(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3])
{
    out[0] = uint8_t(std::min((19595 * r + 38470 * g + 7471 * b + 32768) >> 16, 255));
    // 0x808000 is the centre 128 plus one half for rounding. Pure blue reaches 256 here, so the
    // upper limit is needed; the lowest sum, for yellow, is still 1, so no lower limit is.
    out[1] = uint8_t(std::min((32768 * b - 11056 * r - 21712 * g + 0x808000) >> 16, 255));
    out[2] = uint8_t(std::min((32768 * r - 27440 * g - 5328 * b + 0x808000) >> 16, 255));
}

void RgbBytesToYCoCg(uint8_t r, uint8_t g, uint8_t b, int16_t out[3])
{
    int32_t co = r - b + 256;
    // Each halving drops a bit that the inverse can compute again from Co or Cg, which is why
    // nothing is lost. For 10, 20, 5: Co is 5, t is 7, Cg is 13 and Y is 13, before the 256
    // offsets.
    int32_t t = b + ((r - b) >> 1);
    int32_t cg = g - t + 256;
    out[0] = int16_t(t + ((g - t) >> 1));
    out[1] = int16_t(co);
    out[2] = int16_t(cg);
}

// Clamps through the table; values far outside the byte range are held at
// its ends first so that any 16-bit input indexes inside it.
static uint8_t ClampThroughTable(int32_t v)
{
    return uint8_t(ClampAndPlace[2][std::clamp(v, -256, 511) + 256]);
}

void YCoCgToRgbBytes(int16_t y, int16_t co, int16_t cg, uint8_t out[3])
{
    // Undoes the encoder's steps in reverse order with the same shifts, which must round down
    // alike for negative differences. Y 13, Cg 13 and Co 5 give t 7, green 20, blue 5, red 10.
    int32_t t = y - ((cg - 256) >> 1);
    int32_t g = cg - 256 + t;
    int32_t b = t - ((co - 256) >> 1);
    int32_t r = b + co - 256;
    out[0] = ClampThroughTable(r);
    out[1] = ClampThroughTable(g);
    out[2] = ClampThroughTable(b);
}

// Hue in degrees from unit channels with max - min = delta > 0.
static float Hue(float r, float g, float b, float max, float delta)
{
    float hue;
    // Exact comparison works because max is a copy of one of the channels. Ties go to the earlier
    // branch: magenta counts as red, gets -60, and is turned into 300 at the end.
    if (max == r)
        hue = std::fmod(60.0f * (g - b) / delta, 360.0f);
    else if (max == g)
        hue = 60.0f * (b - r) / delta + 120.0f;
    else
        hue = 60.0f * (r - g) / delta + 240.0f;
    return hue < 0.0f ? hue + 360.0f : hue;
}

void RgbBytesToHsl(uint8_t r, uint8_t g, uint8_t b, float& hue, float& saturation, float& lightness)
{
    float fr = r / 255.0f, fg = g / 255.0f, fb = b / 255.0f;
    float max = std::max({ fr, fg, fb });
    float min = std::min({ fr, fg, fb });
    float delta = max - min;
    hue = delta == 0.0f ? 0.0f : Hue(fr, fg, fb, max, delta);
    lightness = (max + min) / 2.0f;
    // No chroma (greys, black and white) has no saturation; the formula
    // would divide 0 by 0 at both ends of the lightness range.
    if (delta == 0.0f || lightness >= 1.0f)
        saturation = 0.0f;
    else
        saturation = delta / (1.0f - std::fabs(2.0f * lightness - 1.0f));
}

void RgbBytesToHsv(uint8_t r, uint8_t g, uint8_t b, float& hue, float& saturation, float& value)
{
    float fr = r / 255.0f, fg = g / 255.0f, fb = b / 255.0f;
    float max = std::max({ fr, fg, fb });
    float min = std::min({ fr, fg, fb });
    float delta = max - min;
    hue = delta == 0.0f ? 0.0f : Hue(fr, fg, fb, max, delta);
    value = max;
    // Black has no maximum to divide by, so its saturation is set to 0.
    saturation = max == 0.0f ? 0.0f : 1.0f - min / max;
}

static float ClampUnit(float v, float high)
{
    // NaN and negative input become 0. A hue is therefore held at the ends of its range, not
    // wrapped: -30 gives red, not 330.
    if (!(v > 0.0f))
        return 0.0f;
    return std::min(v, high);
}

void HslToRgbBytes(float hue, float saturation, float lightness, uint8_t out[3])
{
    float h = ClampUnit(hue, 360.0f) / 60.0f;
    float s = ClampUnit(saturation, 1.0f);
    float l = ClampUnit(lightness, 1.0f);
    // c is the spread between the largest and smallest channel, x the middle channel, and m the
    // amount that lifts all three to the wanted lightness. Hue 120 with full saturation and
    // lightness 0.5 gives c 1, x 0, m 0, which is pure green.
    float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    float m = l - c / 2.0f;
    const float rgb[6][3] = { { c, x, 0 }, { x, c, 0 }, { 0, c, x }, { 0, x, c }, { x, 0, c }, { c, 0, x } };
    // Hue 360 gives sector 6, which the remainder folds back to sector 0.
    const float* p = rgb[int32_t(h) % 6];
    FloatRgbToBytes(p[0] + m, p[1] + m, p[2] + m, out);
}

void HsvToRgbBytes(float hue, float saturation, float value, uint8_t out[3])
{
    float h = ClampUnit(hue, 360.0f) / 60.0f;
    float s = ClampUnit(saturation, 1.0f);
    float v = ClampUnit(value, 1.0f);
    // f is the position inside the 60-degree sector; q falls and t rises along it. Hue 90 at full
    // saturation and value is sector 1 with f 0.5, so red is q = 0.5 and the bytes are 128, 255,
    // 0.
    float f = h - float(int32_t(h));
    float p = v * (1.0f - s);
    float q = v * (1.0f - f * s);
    float t = v * (1.0f - (1.0f - f) * s);
    const float rgb[6][3] = { { v, t, p }, { q, v, p }, { p, v, t }, { p, q, v }, { t, p, v }, { v, p, q } };
    const float* c = rgb[int32_t(h) % 6];
    FloatRgbToBytes(c[0], c[1], c[2], out);
}

Color EncodeRgbm(float r, float g, float b, float range)
{
    r /= range;
    g /= range;
    b /= range;
    // NaN channels (a zero range) never become the multiplier.
    float m = 0.000001f;
    for (float c : { r, g, b })
        if (c > m)
            m = c;
    // A colour beyond the range is scaled down as a whole, which keeps the ratios between its
    // channels.
    if (m > 1.0f) {
        r /= m;
        g /= m;
        b /= m;
        m = 1.0f;
    }
    // Rounding up keeps every channel at or below the multiplier, and the tiny starting value of m
    // makes it at least 1, so the division below is never by zero. For 1, 0.5, 0 with range 4, m
    // is 0.25, the multiplier 64, and the bytes 254, 127, 0.
    float multiplier = std::ceil(m * 255.0f);
    m = multiplier / 255.0f;
    auto channel = [m](float c) {
        float scaled = c * 255.0f / m;
        if (!(scaled > 0.0f))
            return uint8_t(0);
        return uint8_t(std::min(scaled + 0.5f, 255.0f));
    };
    return Color{ channel(r), channel(g), channel(b), uint8_t(multiplier) };
}

} // namespace Image

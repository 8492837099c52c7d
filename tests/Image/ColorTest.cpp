/*
 * Compares the colour conversions and their tables with independent calculations. The larger
 * checks run a Python script as an oracle, read its numbers back in the order in which the inputs
 * were generated, and compare bytes or float bits. Smaller tests pin hand-worked results for
 * rounding, clamping, NaN, short streams and odd text. The last group checks the start count of
 * the Image module and the type records it registers. Those tests rely on the module already being
 * up, and the one that stops it has to bring the count back to where it was.
 */
#include "Image/Color.h"
#include "Image/ColorTypes.h"
#include "Image/ImageModule.h"
#include "Image/Srgb.h"

#include "Core/Base/Half.h"
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"

#include "tests/Support/PythonOracle.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Image;

// Whole-range oracles: numpy computes the same table over every input a, b,
// c (input index a << 16 | b << 8 | c), one slice of a at a time, and sends
// it back as raw little-endian bytes.
static const char* kAllInputs = "import numpy as np, sys\n"
                                "j = np.arange(1 << 16, dtype=np.int32)\n"
                                "b, c = j >> 8, j & 255\n"
                                "def run(f):\n"
                                "    for a in range(256):\n"
                                "        sys.stdout.buffer.write(f(np.int32(a), b, c))\n";

// Counts the representable floats between a and b: neighbours of the same sign have bit patterns
// that differ by 1. Both arguments must have the same sign, as the table values do.
static int32_t UlpDistance(float a, float b)
{
    return std::abs(int32_t(FloatBits(a)) - int32_t(FloatBits(b)));
}

TEST(ColorTables, SrgbTablesMatchTheCurvesInDoublePrecision)
{
    // Entry 256 repeats entry 255, the value for 1.0, because of the min in the loop. The scale of
    // the low table is packed to a 32-bit float and back, so Python multiplies by the float value
    // and not by the longer decimal.
    std::string script = std::string(PythonFloatHelpers()) +
                         "def dec(v): return v / 12.92 if v <= 0.040448237 else ((v + 0.055) / 1.055) ** 2.4\n"
                         "def enc(v):\n"
                         "    v = min(max(v, 0.0), 1.0)\n"
                         "    return 12.92 * v if v <= 0.0031306685 else 1.055 * v ** 0.41666666 - 0.055\n"
                         "low = struct.unpack('<f', struct.pack('<f', 0.080896474))[0]\n"
                         "for i in range(257):\n"
                         "    v = min(i, 255) / 255\n"
                         "    print(hx(dec(v)), hx(enc(v)), hx(enc(v * low)))\n";
    std::istringstream lines(RunPython(script));
    for (int i = 0; i < 257; i++) {
        std::string d, e, l;
        ASSERT_TRUE(lines >> d >> e >> l) << "oracle output ended at " << i;
        // One step of tolerance allows for the last rounding to float. The oracle sends bit
        // patterns in hex, so nothing is lost in the text.
        EXPECT_LE(UlpDistance(SrgbToLinearTable[i], BitsFloat(std::stoul(d, nullptr, 16))), 1) << i;
        EXPECT_LE(UlpDistance(LinearToSrgbTable[i], BitsFloat(std::stoul(e, nullptr, 16))), 1) << i;
        EXPECT_LE(UlpDistance(LinearToSrgbLowTable[i], BitsFloat(std::stoul(l, nullptr, 16))), 1) << i;
    }
    EXPECT_EQ(ByteToHalfLinear[255], 0x3C00);
    EXPECT_EQ(ByteToHalfSrgb[128], FloatToHalf(SrgbToLinearValue(128 / 255.0f)));
    // Inputs are offset by 256, so 300 reads entry 556. It is clamped to 255 and placed in byte 1.
    // Row 3 already holds a full alpha byte at index 0.
    EXPECT_EQ(ClampAndPlace[1][256 + 300], 255u << 8);
    EXPECT_EQ(ClampAndPlace[3][0], 0xFF000000u);
}

TEST(ColorTables, SrgbLookups)
{
    EXPECT_NEAR(SrgbToLinearValue(0.5f), 0.214f, 0.001f);
    EXPECT_EQ(SrgbToLinearValue(1.0f), 1.0f);
    EXPECT_NEAR(LinearToSrgbValue(0.5f), 0.735f, 0.001f);
    // The dark end reads the low-range table: close to the curve where a
    // single main-table step would be far off.
    for (float v : { 0.0031f, 0.05f, 0.0005f, 0.08f })
        EXPECT_NEAR(LinearToSrgbValue(v), LinearToSrgbExact(v), 2e-4f) << v;
    for (int i = 0; i <= 100; i++) {
        float v = i / 100.0f;
        EXPECT_NEAR(SrgbToLinearValue(v), SrgbToLinearExact(v), 2e-4f) << v;
        EXPECT_NEAR(LinearToSrgbValue(v), LinearToSrgbExact(v), 2e-3f) << v;
    }
    // The curve applies to colour only, and alpha passes through unchanged.
    Geom::Vec4 linear = SrgbToLinear(Geom::Vec4{ 1.0f, 0.0f, 0.5f, 0.25f });
    EXPECT_EQ(linear.w, 0.25f);
    // The colour is divided by its largest channel, converted and scaled back. (2, 1, 0) becomes
    // (1, 0.5, 0), so y is twice the curve at 0.5 and the largest channel keeps its value.
    Geom::Vec3 kept = SrgbToLinearKeepMax(Geom::Vec3{ 2.0f, 1.0f, 0.0f });
    EXPECT_EQ(kept.x, 2.0f);
    EXPECT_NEAR(kept.y, 2.0f * SrgbToLinearValue(0.5f), 1e-6f);
    // The exponent used is the reciprocal of the argument: 1 / 4 = 0.25, its square root is 0.5,
    // and 0.5 * 4 = 2.
    Geom::Vec3 pow = PowKeepMax(Geom::Vec3{ 4.0f, 1.0f, 0.0f }, 2.0f);
    EXPECT_FLOAT_EQ(pow.y, 2.0f);
    float gamma[256];
    BuildGammaTable(2.0f, gamma);
    // BuildGammaTable uses the exponent directly, unlike PowKeepMax: 51 / 255 = 0.2, and 0.2
    // squared is 0.04.
    EXPECT_NEAR(gamma[51], 0.04f, 1e-6f);
}

// NaN passes no clamp: every lookup and rounding sends it to 0.
TEST(ColorTables, NanIsClampedToZero)
{
    const float nan = std::nanf("");
    EXPECT_EQ(SrgbToLinearValue(nan), 0.0f);
    EXPECT_EQ(LinearToSrgbValue(nan), 0.0f);
    EXPECT_EQ(SrgbToLinearExact(nan), 0.0f);
    EXPECT_EQ(LinearToSrgbExact(-nan), 0.0f);
    EXPECT_EQ(UnitFloatToByte(nan), 0);
    // Only green is a number, so only byte 1 of the pixel is set. The NaN in alpha must give 0 as
    // well.
    EXPECT_EQ(FloatRgbaToPixel(Geom::Vec4{ nan, 1.0f, nan, nan }), 0x0000FF00u);
    EXPECT_EQ(EncodeRgb9e5(nan, 1.0f, 1.0f), EncodeRgb9e5(0.0f, 1.0f, 1.0f));
    EXPECT_EQ(EncodeRgb9e5(nan, nan, nan), 0u);
    Color c = FloatRgbaToColor(Geom::Vec4{ nan, nan, nan, nan });
    EXPECT_EQ(ColorToPixel(c), 0u);
    // 0x7FFF is a half NaN, with all exponent bits set and a mantissa that is not zero. 0x3C00 is
    // 1.0, so alpha stays full.
    EXPECT_EQ(HalfRgbaToSrgbPixel(HalfRgba{ 0x7FFF, 0x7FFF, 0x7FFF, 0x3C00 }), 0xFF000000u);
    // A range of 0 leaves nothing finite to divide by, and the stored multiplier must still end at
    // 255.
    Color rgbm = EncodeRgbm(1.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(rgbm.a, 255);
}

TEST(ColorConversions, YCbCrOverAllByteInputs)
{
    // The script follows the fixed-point arithmetic of three separate conversions, which do not
    // round alike. In to_rgb the red offset 11728000 is 128 * 91881 - 32768: it centres the chroma
    // and adds half a unit before the shift. The chroma function rounds the size and then restores
    // the sign, because shifting a negative product right would round it downward.
    std::string script = std::string(kAllInputs) +
                         "def clip(v): return np.clip(v, 0, 255).astype(np.uint8)\n"
                         "def to_rgb(y, cb, cr):\n"
                         "    return np.stack([clip((y * 65536 + cr * 91881 - 11728000) >> 16),\n"
                         "                     clip((y * 65536 - cb * 22554 - cr * 46802 + 8877568) >> 16),\n"
                         "                     clip((y * 65536 + cb * 116130 - 14831872) >> 16)], axis=1).tobytes()\n"
                         "def to_ycc(r, g, bl):\n"
                         "    return np.stack([np.minimum((19595 * r + 38470 * g + 7471 * bl + 32768) >> 16, 255),\n"
                         "        np.minimum((32768 * bl - 11056 * r - 21712 * g + 0x808000) >> 16, 255),\n"
                         "        np.minimum((32768 * r - 27440 * g - 5328 * bl + 0x808000) >> 16, 255)],\n"
                         "        axis=1).astype(np.uint8).tobytes()\n"
                         "def chroma(v, f):\n"
                         "    d = v - 128\n"
                         "    return np.sign(d) * ((np.abs(d) * f + 32768) >> 16)\n"
                         "def tables(y, cb, cr):\n"
                         "    tr = np.clip(y + chroma(cr, 91881), 0, 255).astype(np.int64)\n"
                         "    tb = np.clip(y + chroma(cb, 116130), 0, 255).astype(np.int64)\n"
                         "    tg = np.clip(y + (((128 - cb) * 22554 + (128 - cr) * 46802 + 32768) >> 16), 0, 255)\n"
                         "    return (0xFF000000 | tr << 16 | tg.astype(np.int64) << 8 | tb).astype('<u4').tobytes()\n"
                         "run(to_rgb)\n"
                         "run(to_ycc)\n"
                         "run(tables)\n";
    std::string expected = RunPython(script);
    const int32_t n = 1 << 24;
    // Each run call writes its whole table before the next starts, so the tables lie one after
    // another: 3 bytes per input for to_rgb, 3 for to_ycc and 4 for tables. The length is checked
    // first because the loop reads by offset.
    ASSERT_EQ(expected.size(), size_t(n) * 10);
    const uint8_t* toRgb = reinterpret_cast<const uint8_t*>(expected.data());
    const uint8_t* toYcc = toRgb + size_t(n) * 3;
    const uint8_t* tables = toYcc + size_t(n) * 3;
    int32_t mismatches = 0;
    // The loop stops after ten mismatches, so a broken table does not print millions of failures.
    // The bits of i split in the same order as the input index of the oracle.
    for (int32_t i = 0; i < n && mismatches < 10; i++) {
        uint8_t a = uint8_t(i >> 16), b = uint8_t(i >> 8), c = uint8_t(i);
        Color rgb = YCbCrBytesToRgb(a, b, c);
        uint8_t ycc[3];
        RgbBytesToYCbCrBytes(a, b, c, ycc);
        uint32_t pixel = YCbCrTablesToPixel(a, b, c);
        uint32_t expectedPixel;
        // Copying the four bytes avoids reading a 32-bit value through a byte pointer.
        std::memcpy(&expectedPixel, tables + size_t(i) * 4, 4);
        bool same = rgb.r == toRgb[i * 3] && rgb.g == toRgb[i * 3 + 1] && rgb.b == toRgb[i * 3 + 2] && rgb.a == 255 &&
                    memcmp(ycc, toYcc + size_t(i) * 3, 3) == 0 && pixel == expectedPixel;
        if (!same) {
            ADD_FAILURE() << "input " << int(a) << "," << int(b) << "," << int(c);
            mismatches++;
        }
    }
}

TEST(ColorConversions, YCoCgOverAllByteInputs)
{
    // The transform is built from steps that can each be undone exactly in integers, although the
    // shifts drop bits. The added 256 keeps co and cg positive.
    std::string script = std::string(kAllInputs) +
                         "def ycocg(r, g, bl):\n"
                         "    co = r - bl + 256\n"
                         "    t = bl + ((r - bl) >> 1)\n"
                         "    cg = g - t + 256\n"
                         "    y = t + ((g - t) >> 1)\n"
                         "    return np.stack([np.broadcast_to(y, co.shape), co, cg], axis=1).astype('<i2').tobytes()\n"
                         "run(ycocg)\n";
    std::string expected = RunPython(script);
    const int32_t n = 1 << 24;
    ASSERT_EQ(expected.size(), size_t(n) * 6);
    const int16_t* values = reinterpret_cast<const int16_t*>(expected.data());
    int32_t mismatches = 0;
    for (int32_t i = 0; i < n && mismatches < 10; i++) {
        uint8_t r = uint8_t(i >> 16), g = uint8_t(i >> 8), b = uint8_t(i);
        int16_t ycocg[3];
        RgbBytesToYCoCg(r, g, b, ycocg);
        uint8_t back[3];
        YCoCgToRgbBytes(ycocg[0], ycocg[1], ycocg[2], back);
        // Besides the comparison with the oracle, the inverse must return the very same bytes. For
        // this transform no rounding error is allowed.
        bool same = memcmp(ycocg, values + size_t(i) * 3, 6) == 0 && back[0] == r && back[1] == g && back[2] == b;
        if (!same) {
            ADD_FAILURE() << "input " << int(r) << "," << int(g) << "," << int(b);
            mismatches++;
        }
    }
    int16_t example[3];
    // Traced by hand: co = 200 - 50 + 256 = 406, t = 50 + (150 >> 1) = 125, cg = 100 - 125 + 256 =
    // 231, and y = 125 + (-25 >> 1) = 125 - 13 = 112. The shift rounds the negative value down.
    RgbBytesToYCoCg(200, 100, 50, example);
    EXPECT_EQ(example[0], 112);
    EXPECT_EQ(example[1], 406);
    EXPECT_EQ(example[2], 231);
    uint8_t clamped[3];
    // These calls only run the inverse on the extremes of 16 bits, and their results are not
    // compared.
    YCoCgToRgbBytes(-32768, 32767, -32768, clamped);
    YCoCgToRgbBytes(32767, -32768, 32767, clamped);
}

TEST(ColorConversions, Rgb9e5DecodesEveryExponentAndMantissa)
{
    std::ostringstream words;
    std::vector<uint32_t> inputs;
    for (uint32_t e = 0; e < 32; e++)
        for (uint32_t m = 0; m < 512; m++) {
            // Each word tests three mantissas. Green counts down while red counts up, and blue
            // also meets all 512 values because 7 is odd. A mix-up of two fields therefore shows.
            uint32_t word = m | (511 - m) << 9 | ((m * 7) & 511) << 18 | e << 27;
            inputs.push_back(word);
            words << word << "\n";
        }
    // A channel is worth its mantissa times 2 to the power e - 24, the 24 being the bias 15 plus
    // the 9 mantissa bits. The result is exact in a float, so the bits must be equal.
    std::string script = std::string(PythonFloatHelpers()) +
                         "for line in open(sys.argv[1]):\n"
                         "    w = int(line)\n"
                         "    e = (w >> 27) - 24\n"
                         "    print(' '.join(hx(math.ldexp((w >> s) & 511, e)) for s in (0, 9, 18)))\n";
    std::istringstream lines(RunPython("import math\n" + script, words.str()));
    for (uint32_t word : inputs) {
        std::string r, g, b;
        ASSERT_TRUE(lines >> r >> g >> b);
        Geom::Vec3 v = DecodeRgb9e5(word);
        ASSERT_EQ(FloatBits(v.x), std::stoul(r, nullptr, 16)) << std::hex << word;
        ASSERT_EQ(FloatBits(v.y), std::stoul(g, nullptr, 16)) << std::hex << word;
        ASSERT_EQ(FloatBits(v.z), std::stoul(b, nullptr, 16)) << std::hex << word;
    }
}

// The encoder against the published shared-exponent algorithm (N = 9,
// B = 15, Emax = 31), written independently with floor(log2).
TEST(ColorConversions, Rgb9e5EncodesBoundaryAndRandomValues)
{
    // Picked around the limits of the format: 65408 is the largest value, and 1.52587890625e-05 is
    // 2 to the power -16, where the smallest exponent ends. Negative, infinite and very small
    // inputs are included.
    std::vector<float> values = { 0.0f, -1.0f, 1.0f, 65408.0f, 65409.0f, 65535.0f, 1e30f, INFINITY,
                                  1e-40f, 1.5e-5f, 1.52587890625e-05f, 3.0517578125e-05f, 511.5f, 511.0f,
                                  0.99951172f, 0.99999994f, 255.75f, 1.0f / 512, 1.0f / 1024 };
    for (int k = -20; k <= 16; k++) {
        float p = std::ldexp(1.0f, k);
        // Each power of two is tested with its two neighbours, where floor(log2) changes.
        // 0.99902344 is about 511.5 / 512: there the mantissa starts to round up to 512, which
        // does not fit in 9 bits, and the exponent has to go up by one.
        for (float v : { p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY), p * 0.99902344f, p * 0.999f })
            values.push_back(v);
    }
    std::mt19937 random(99);
    for (int i = 0; i < 3000; i++) {
        float magnitude = std::ldexp(1.0f, int(random() % 40) - 24);
        values.push_back(magnitude * float(random() % 100000) / 100000.0f);
    }
    std::ostringstream input;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < values.size(); i++) {
        // Green and blue come from other places in the list, so the largest channel changes from
        // case to case. Every fourth case leaves red alone, so red sets the exponent.
        float r = values[i], g = values[(i * 7 + 3) % values.size()], b = values[(i * 13 + 5) % values.size()];
        if (i % 4 == 0)
            g = b = 0.0f;
        words.push_back(EncodeRgb9e5(r, g, b));
        PutFloat(input, r);
        PutFloat(input, g);
        PutFloat(input, b);
        input << "\n";
    }
    // Written so that NaN fails the comparison in clampv and becomes 0. For an input of 1,
    // floor(log2) is 0, so e is 16 and the mantissa is 1 / 2 ** -8 = 256, the numbers expected at
    // the end of this test.
    std::string script = std::string(PythonFloatHelpers()) +
                         "import math\n"
                         "N, B, EMAX = 9, 15, 31\n"
                         "MAXV = (2 ** N - 1) / 2 ** N * 2 ** (EMAX - B)\n"
                         "def clampv(x): return 0.0 if not x > 0 else min(x, MAXV)\n"
                         "for line in open(sys.argv[1]):\n"
                         "    rgb = [clampv(f(h)) for h in line.split()]\n"
                         "    m = max(rgb)\n"
                         "    e = max(-B - 1, math.floor(math.log2(m)) if m > 0 else -B - 1) + 1 + B\n"
                         "    if math.floor(m / 2.0 ** (e - B - N) + 0.5) == 2 ** N: e += 1\n"
                         "    ms = [math.floor(c / 2.0 ** (e - B - N) + 0.5) for c in rgb]\n"
                         "    print(ms[0] | ms[1] << 9 | ms[2] << 18 | e << 27)\n";
    std::istringstream lines(RunPython(script, input.str()));
    for (size_t i = 0; i < words.size(); i++) {
        uint32_t expected;
        ASSERT_TRUE(lines >> expected) << "oracle output ended at " << i;
        EXPECT_EQ(words[i], expected) << values[i] << " (case " << i << ")";
    }
    EXPECT_EQ(EncodeRgb9e5(0, 0, 0), 0u);
    // 65408 has floor(log2) = 15, so the exponent is 31 and the mantissa 65408 / 128 = 511: both
    // fields are full.
    EXPECT_EQ(EncodeRgb9e5(65408.0f, 0, 0), 511u | 31u << 27);
    EXPECT_EQ(EncodeRgb9e5(Geom::Vec3{ 1, 1, 1 }), 256u | 256u << 9 | 256u << 18 | 16u << 27);
}

TEST(ColorConversions, ByteRoundingAndLuminanceKeeping)
{
    // 0.5 is 127.5 in bytes. Red and blue go down and green goes up, where FloatRgbaToPixel below
    // takes the same 0.5 to 0x80 in every channel it is given.
    Color grey = FloatRgbaToColor(Geom::Vec4{ 0.5f, 0.5f, 0.5f, 1.0f });
    EXPECT_EQ(grey.r, 127);
    EXPECT_EQ(grey.g, 128);
    EXPECT_EQ(grey.b, 127);
    EXPECT_EQ(grey.a, 255);
    EXPECT_EQ(FloatRgbaToPixelKeepingLuminance(Geom::Vec4{ 0.5f, 0.5f, 0.5f, 1.0f }), 0xFF7F807Fu);
    EXPECT_EQ(FloatRgbaToPixel(Geom::Vec4{ 0.5f, 2.0f, -1.0f, 0.5f }), 0x8080FF00u);
    uint8_t bytes[3];
    // Rounds to nearest: 0.001 * 255 is 0.255 and gives 0, while 0.002 * 255 is 0.51 and gives 1.
    FloatRgbToBytes(0.001f, 0.002f, 1.0f, bytes);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1);
    Geom::Vec4 v = BytesToVec4(255, 0, 51, 102);
    EXPECT_NEAR(v.x, 1.0f, 1e-6f);
    EXPECT_NEAR(v.w, 0.4f, 1e-6f);
    const uint8_t pixel[4] = { 10, 20, 30, 40 };  // B, G, R, A
    Geom::Vec4 p = PixelBytesToVec4(pixel);
    EXPECT_NEAR(p.x, 30 / 255.0f, 1e-6f);
    EXPECT_NEAR(p.w, 40 / 255.0f, 1e-6f);
    EXPECT_NEAR(PixelBytesToVec3(pixel).z, 10 / 255.0f, 1e-6f);

    HalfRgba half = FloatRgbaToHalf(Geom::Vec4{ 2.0f, 0.5f, -1.0f, 1.0f });
    uint8_t fromHalf[4];
    HalfRgbaToBytes(half, fromHalf);
    EXPECT_EQ(fromHalf[0], 255);
    EXPECT_EQ(fromHalf[1], 128);
    EXPECT_EQ(fromHalf[2], 0);
    HalfRgba grey50{ FloatToHalf(0.5f), FloatToHalf(0.5f), FloatToHalf(0.5f), 0x3C00 };
    // Linear 0.5 is about 187.5 in sRGB bytes, so the two functions show their different rounding:
    // 187, 188, 187 for the first and 188 throughout for the second.
    EXPECT_EQ(ColorToPixel(HalfRgbaToSrgbColor(grey50)), 0xFFBBBCBBu);
    EXPECT_EQ(HalfRgbaToSrgbPixel(grey50), 0xFFBCBCBCu);
    HalfRgba there = LinearToSrgbHalfRgba(grey50);
    HalfRgba back = SrgbToLinearHalfRgba(there);
    EXPECT_NEAR(HalfToFloat(back.r), 0.5f, 2e-3f);
    EXPECT_EQ(back.a, 0x3C00);
}

TEST(ColorConversions, HslAndHsv)
{
    struct Case { float h, s, l; uint8_t r, g, b; };
    // Hue 360 must equal hue 0. For (240, 0.5, 0.5) the chroma is 0.5 and the base 0.25, so blue
    // is 0.75 * 255 = 191.25, giving 191, and the others are 63.75, giving 64. With saturation 0
    // the hue has no effect.
    const Case hsl[] = { { 0, 1, 0.5f, 255, 0, 0 }, { 360, 1, 0.5f, 255, 0, 0 }, { 120, 1, 0.25f, 0, 128, 0 },
                         { 240, 0.5f, 0.5f, 64, 64, 191 }, { 30, 0, 0.2f, 51, 51, 51 } };
    for (const Case& c : hsl) {
        uint8_t out[3];
        HslToRgbBytes(c.h, c.s, c.l, out);
        EXPECT_EQ(out[0], c.r) << c.h;
        EXPECT_EQ(out[1], c.g) << c.h;
        EXPECT_EQ(out[2], c.b) << c.h;
    }
    uint8_t green[3];
    HsvToRgbBytes(120, 1, 1, green);
    EXPECT_EQ(green[0], 0);
    EXPECT_EQ(green[1], 255);
    EXPECT_EQ(green[2], 0);
    HsvToRgbBytes(360, 1, 1, green);
    EXPECT_EQ(green[0], 255);

    // Round trips through HSL and HSV on a grid of colours.
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 85) {
                // The HSV call below overwrites the h and s of the HSL call, so each pair of
                // conversions has to stay together. One step of error per channel is allowed for
                // rounding to bytes.
                float h, s, l, v;
                uint8_t back[3];
                RgbBytesToHsl(uint8_t(r), uint8_t(g), uint8_t(b), h, s, l);
                // A NaN could disappear when the colour is turned back into bytes, so the
                // saturation is checked before that.
                ASSERT_FALSE(std::isnan(s));
                HslToRgbBytes(h, s, l, back);
                EXPECT_NEAR(back[0], r, 1);
                EXPECT_NEAR(back[1], g, 1);
                EXPECT_NEAR(back[2], b, 1);
                RgbBytesToHsv(uint8_t(r), uint8_t(g), uint8_t(b), h, s, v);
                HsvToRgbBytes(h, s, v, back);
                EXPECT_NEAR(back[0], r, 1);
                EXPECT_NEAR(back[2], b, 1);
            }
    // Black and white have no chroma: saturation 0, not 0 / 0.
    float h, s, l;
    RgbBytesToHsl(0, 0, 0, h, s, l);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(l, 0.0f);
    RgbBytesToHsl(255, 255, 255, h, s, l);
    EXPECT_EQ(s, 0.0f);
    RgbBytesToHsl(0, 0, 255, h, s, l);
    EXPECT_FLOAT_EQ(h, 240.0f);
    EXPECT_FLOAT_EQ(s, 1.0f);
}

TEST(ColorConversions, HexRgbmAndFixedPointYCbCr)
{
    struct Case { const char* text; int32_t alpha; uint8_t r, g, b, a; };
    // Digits shift in from the right, and other characters are skipped: "F00" is 0x000F00, so it
    // sets green, and nine digits keep the last eight. With eight digits or more the text carries
    // its own alpha. With fewer, the argument is clamped to a byte, so 300 becomes 255 and -5
    // becomes 0. A null text gives white, an empty one black.
    const Case cases[] = { { "#80ff0000", 255, 255, 0, 0, 128 }, { "00ff00", 200, 0, 255, 0, 200 },
                           { nullptr, 300, 255, 255, 255, 255 }, { "", 7, 0, 0, 0, 7 },
                           { "F00", 255, 0, 0x0F, 0, 255 }, { "1-2 3x4z56", -5, 0x12, 0x34, 0x56, 0 },
                           { "123456789", 255, 0x45, 0x67, 0x89, 0x23 } };
    for (const Case& c : cases) {
        Color color = Color::FromHex(c.text, c.alpha);
        EXPECT_EQ(color.r, c.r) << (c.text ? c.text : "null");
        EXPECT_EQ(color.g, c.g) << (c.text ? c.text : "null");
        EXPECT_EQ(color.b, c.b) << (c.text ? c.text : "null");
        EXPECT_EQ(color.a, c.a) << (c.text ? c.text : "null");
    }
    // The largest channel is half the range: 127.5, rounded up to 128. That stands for 4 * 128 /
    // 255 = 2.0078, and 2 / 2.0078 * 255 is 254. Rounding the multiplier down would push red past
    // 255.
    Color rgbm = EncodeRgbm(2.0f, 1.0f, 0.0f, 4.0f);
    EXPECT_EQ(rgbm.r, 254);
    EXPECT_EQ(rgbm.g, 127);
    EXPECT_EQ(rgbm.b, 0);
    EXPECT_EQ(rgbm.a, 128);
    // 8 is above the range of 4, so the colour is scaled down as a whole and keeps its
    // proportions. Green is 2 / 8 * 255 = 63.75, giving 64. Clipping channel by channel would give
    // about twice that.
    Color bright = EncodeRgbm(8.0f, 2.0f, 0.0f, 4.0f);
    EXPECT_EQ(bright.a, 255);
    EXPECT_EQ(bright.r, 255);
    EXPECT_EQ(bright.g, 64);

    // These results are 16.16 fixed point. White has full luma and chroma exactly at the centre,
    // 128.
    int32_t ycc[3];
    RgbBytesToYCbCr(255, 255, 255, ycc);
    EXPECT_EQ(ycc[0], 255 * 65536);
    EXPECT_EQ(ycc[1], 128 * 65536);
    EXPECT_EQ(ycc[2], 128 * 65536);

    // The gamma YCbCr of halves undoes itself up to half precision.
    const uint16_t rgb[3] = { FloatToHalf(0.8f), FloatToHalf(0.3f), FloatToHalf(0.05f) };
    HalfRgba back = YCbCrToHalfRgba(HalfRgbToYCbCr(rgb));
    EXPECT_NEAR(HalfToFloat(back.r), 0.8f, 2e-3f);
    EXPECT_NEAR(HalfToFloat(back.g), 0.3f, 2e-3f);
    EXPECT_NEAR(HalfToFloat(back.b), 0.05f, 2e-3f);
    EXPECT_EQ(back.a, 0x3C00);
}

TEST(ColorConversions, StreamsMoveWholeValuesOnly)
{
    MemoryStream out;
    ASSERT_TRUE((Color{ 1, 2, 3, 4 }).Write(&out));
    ASSERT_TRUE(HalfRgbaWrite(HalfRgba{ 0x3C00, 1, 2, 3 }, &out));
    MemoryStream in(out.GetData(), out.DataSize());
    Color c{ 9, 9, 9, 9 };
    ASSERT_TRUE(c.Read(&in));
    EXPECT_EQ(c.b, 3);
    HalfRgba h{};
    ASSERT_TRUE(HalfRgbaRead(h, &in));
    EXPECT_EQ(h.r, 0x3C00);
    EXPECT_EQ(h.a, 3);
    // The 4 bytes of the colour and the 8 of the halves have used up the stream. A read that fails
    // must leave the old value in place.
    EXPECT_FALSE(c.Read(&in));
    EXPECT_EQ(c.a, 4);

    // Three bytes are one short of a colour. Red would become 7 if the read stored what it found
    // before failing.
    const uint8_t partial[3] = { 7, 7, 7 };
    MemoryStream shortColor(partial, 3);
    EXPECT_FALSE(c.Read(&shortColor));
    EXPECT_EQ(c.r, 1);
    MemoryStream shortHalf(partial, 3);
    EXPECT_FALSE(HalfRgbaRead(h, &shortHalf));
    EXPECT_EQ(h.r, 0x3C00);
    const uint32_t word = 0xA1B2C3D4;
    MemoryStream packedStream(&word, 4);
    PackedColor packed{ 0 };
    ASSERT_TRUE(packed.Read(&packedStream));
    EXPECT_EQ(packed.packed, word);
}

TEST(ImageModule, CountsStartsAndLogsOnce)
{
    std::vector<std::string> lines;
    Log::Callback capture = Log::Callback::FromLambda(
        [&lines](int32_t, const String& message) { lines.push_back(message.CStr()); });
    ASSERT_TRUE(Log::AddCallback(capture));
    // The first shutdown ends the only start and logs, and the next ImageInit starts the module
    // again and logs. The second ImageInit and the last shutdown just move the count between 1 and
    // 2, so exactly two lines appear. The count ends at 1, as it began, and the environment's own
    // shutdown still has a start to end.
    ImageShutdown();  // the test environment's start
    ImageInit();
    ImageInit();
    ImageShutdown();
    // The environment's own Core start-up holds Core up throughout.
    EXPECT_TRUE(Core::IsInitialized());
    // The callback holds a reference to lines, so it must go before lines does. It is removed
    // ahead of the ASSERT below, which may leave the test early.
    Log::RemoveCallback(capture);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("shutting down Image"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Image initialized"), std::string::npos) << lines[1];
    // The tables must be usable again after the restart. Entry 256 is the extra one, for 1.0.
    EXPECT_EQ(SrgbToLinearTable[256], 1.0f);
}

TEST(ImageModule, RegistersTheColourTypes)
{
    TypeScope* global = GetGlobalTypeScope();
    ASSERT_NE(global, nullptr);
    TypeInfo* color = global->FindType(Name::FromCStr("Image::Color"));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->kind, TypeStruct);
    EXPECT_EQ(color->flags, TypeFlagPlain);
    ASSERT_NE(color->structure, nullptr);
    EXPECT_EQ(color->structure->size, 4u);
    EXPECT_EQ(color->structure->alignment, 4u);
    const char* names[4] = { "r", "g", "b", "a" };
    ASSERT_EQ(color->structure->GetPropertyCount(), 4);
    for (int32_t i = 0; i < 4; i++) {
        PropertyInfo* property = color->structure->GetProperty(i);
        EXPECT_EQ(property->name, Name::FromCStr(names[i]));
        // The offsets fix r, g, b, a as the order in memory, one byte each.
        EXPECT_EQ(property->offset, i);
        EXPECT_EQ(property->flags, PropEditable);
        EXPECT_EQ(property->type->kind, TypeByte);
    }
    TypeInfo* packed = global->FindType(Name::FromCStr("Image::PackedColor"));
    ASSERT_NE(packed, nullptr);
    // Unlike Color, the packed word is registered without flags, and its one property is not
    // editable.
    EXPECT_EQ(packed->flags, 0);
    ASSERT_EQ(packed->structure->GetPropertyCount(), 1);
    PropertyInfo* word = packed->structure->GetProperty(0);
    EXPECT_EQ(word->name, Name::FromCStr("packed"));
    EXPECT_EQ(word->flags, 0);
    EXPECT_EQ(word->type->kind, TypeUInt);
}

namespace {

// A struct with one member of each colour type and an array. Its members fall at offsets 0, 4 and
// 8, which the test below expects.
struct TintedMaterial {
    Image::Color tint;
    Image::PackedColor word;
    Image::Color ramp[2];
};

} // namespace

// Members of the colour types resolve to the registered structures by the
// names ColorTypes.h gives them.
TEST(ImageModule, ColourMembersUseTheRegisteredTypes)
{
    TypeScope* global = GetGlobalTypeScope();
    ASSERT_NE(global, nullptr);
    StructInfo* material = new StructInfo(Name::FromCStr("Test::TintedMaterial"), nullptr, sizeof(TintedMaterial),
                                          alignof(TintedMaterial), nullptr);
    // AddProperty receives the address of an object and of its member, and the offset is the
    // distance between them. The values in sample do not matter.
    TintedMaterial sample{};
    AddProperty(material, &sample, &sample.tint, "tint", PropEditable);
    AddProperty(material, &sample, &sample.word, "word", 0);
    AddProperty(material, &sample, &sample.ramp, "ramp", PropEditable);
    ASSERT_EQ(material->GetPropertyCount(), 3);
    struct Case { const char* property; const char* type; int32_t offset; };
    for (const Case& c : { Case{ "tint", "Image::Color", 0 }, { "word", "Image::PackedColor", 4 } }) {
        PropertyInfo* property = material->FindProperty(Name::FromCStr(c.property), false);
        ASSERT_NE(property, nullptr) << c.property;
        // The pointers are compared, so the member has to resolve to the registered record itself
        // and not to a second record of the same name.
        EXPECT_EQ(property->type, global->FindType(Name::FromCStr(c.type))) << c.property;
        EXPECT_EQ(property->offset, c.offset) << c.property;
    }
    PropertyInfo* ramp = material->FindProperty(Name::FromCStr("ramp"), false);
    ASSERT_NE(ramp, nullptr);
    // An array gets a type of its own, named after the element with the count in brackets, and its
    // target points to the registered element type.
    EXPECT_EQ(ramp->type->name, Name::FromCStr("Image::Color[2]"));
    EXPECT_EQ(ramp->type->target, global->FindType(Name::FromCStr("Image::Color")));
    EXPECT_EQ(ramp->offset, 8);
    delete material;
}

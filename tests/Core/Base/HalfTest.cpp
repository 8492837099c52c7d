/*
 * Checks the half-float conversions, the half constants and the fast exponential down to exact
 * bits. Small tables pin chosen edge cases, while the oracle tests read hex words printed by a
 * Python script and compare them one by one, in input order. numpy is the reference for the
 * conversions; an integer model and math.exp are the reference for FastExp. Inputs travel to
 * Python as bit patterns too, so no decimal rounding can disturb them.
 */
#include "Core/Base/Half.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Comparing patterns tells 0.0f from -0.0f and lets NaNs be compared, which == on floats cannot
// do. memcpy avoids the undefined behaviour of reading a float through an integer pointer.
static uint32_t Bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

static float FromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

TEST(FloatToHalf, Table)
{
    struct Case { float in; uint16_t out; };
    // A negative zero loses its sign, yet a tiny negative value such as -2^-15 keeps it and gives
    // 0x8000. Everything above 65504 is infinity, even 65505, which rounding to nearest would
    // bring back to 65504. Both NaN signs give the one pattern 0x7FFF.
    const Case cases[] = {
        { 0.0f, 0x0000 },       { -0.0f, 0x0000 },         { 1.0f, 0x3C00 },        { -1.0f, 0xBC00 },
        { 65504.0f, 0x7BFF },   { 65519.0f, 0x7C00 },      { 65505.0f, 0x7C00 },    { -1e9f, 0xFC00 },
        { INFINITY, 0x7C00 },   { -INFINITY, 0xFC00 },     { NAN, 0x7FFF },         { -NAN, 0x7FFF },
        { 0x1p-15f, 0x0000 },   { -0x1p-15f, 0x8000 },     { 0x1p-14f, 0x0400 },    { 0.5f, 0x3800 },
        // Ties round up in magnitude, not to even: 1 + 2^-11 lies halfway
        // between 0x3C00 and 0x3C01, 1 + 3 * 2^-11 between 0x3C01 and 0x3C02.
        { 1.0f + 0x1p-11f, 0x3C01 }, { 1.0f + 3 * 0x1p-11f, 0x3C02 }, { -(1.0f + 0x1p-11f), 0xBC01 },
        // The fraction rounds up to 1024 and carries into the exponent.
        // Just below 32768 that is 32768 itself (0x7800), still finite.
        { 2.0f - 0x1p-12f, 0x4000 }, { 16384.0f * (2.0f - 0x1p-12f), 0x7800 }, { -32760.0f, 0xF800 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatToHalf(c.in), c.out) << c.in;
}

TEST(HalfToFloat, MatchesNumpyForEveryHalf)
{
    // The script views all 65536 patterns as float16 and widens them, which is exact, so every
    // non-NaN result must match bit for bit, subnormals and infinities included.
    std::string output = OracleProcess::RunPythonOnInput("half_oracle.py",
        "import numpy as np\n"
        "h = np.arange(65536, dtype=np.uint32).astype(np.uint16)\n"
        "f = h.view(np.float16).astype(np.float32).view(np.uint32)\n"
        "print(' '.join('%08x' % v for v in f))\n",
        "");
    std::istringstream in(output);
    int compared = 0;
    for (uint32_t h = 0; h < 65536; h++) {
        std::string word;
        ASSERT_TRUE(in >> word) << "oracle output ended at " << h;
        uint32_t expected = uint32_t(std::stoul(word, nullptr, 16));
        uint32_t got = Bits(HalfToFloat(uint16_t(h)));
        // An exponent of 31 with a nonzero fraction is a NaN. HalfToFloat turns all of these into
        // 0x7FC00000, dropping sign and payload, so numpy's word is read but not compared.
        bool isNan = ((h >> 10) & 31) == 31 && (h & 1023) != 0;
        if (isNan) {
            EXPECT_EQ(got, 0x7FC00000u) << h;
            continue;
        }
        ASSERT_EQ(got, expected) << std::hex << h;
        compared++;
    }
    // Each sign has 1023 NaN fractions, which leaves 63490 compared values.
    EXPECT_EQ(compared, 65536 - 2 * 1023);
}

TEST(FloatToHalf, RoundTripsEveryNormalHalf)
{
    for (uint32_t h = 0; h < 65536; h++) {
        uint32_t exponent = (h >> 10) & 31;
        // Exponent 0 cannot survive the trip: subnormals flush to zero and 0x8000 comes back as
        // 0x0000. Exponent 31 holds the NaNs, which collapse to 0x7FFF.
        if (exponent == 0 || exponent == 31)
            continue;
        ASSERT_EQ(FloatToHalf(HalfToFloat(uint16_t(h))), h) << std::hex << h;
    }
}

// numpy rounds to nearest even and keeps subnormals; the expected value takes
// numpy's result except where this conversion differs on purpose: exact ties
// round up in magnitude, magnitudes below 2^-14 become a signed zero and
// anything above 65504 is infinity.
TEST(FloatToHalf, MatchesNumpyOutsideItsOwnRules)
{
    std::mt19937 random(7);
    std::vector<float> inputs;
    for (int i = 0; i < 200000; i++) {
        float f = FromBits(random());
        // The script has no rule for NaN; the table test covers it.
        if (!std::isnan(f))
            inputs.push_back(f);
    }
    // Random bit patterns mostly fall outside the half range, so these values fill it and reach a
    // little past 65504 on both sides.
    std::uniform_real_distribution<float> magnitudes(-70000.0f, 70000.0f);
    for (int i = 0; i < 100000; i++)
        inputs.push_back(magnitudes(random));
    for (uint32_t h = 0x0400; h < 0x7C00; h += 7) {
        // Exact ties: the half value plus half a step of its fraction.
        float value = HalfToFloat(uint16_t(h));
        // A half in [2^e, 2^(e+1)) has steps of 2^(e-10), so half a step is 2^(e-11). The odd
        // stride of 7 visits both even and odd fractions.
        inputs.push_back(value + std::ldexp(1.0f, std::ilogb(value) - 11));
    }
    std::ostringstream text;
    for (float f : inputs) {
        char word[16];
        std::snprintf(word, sizeof word, "%08x\n", Bits(f));
        text << word;
    }
    // A tie has exactly 0x1000 in the 13 fraction bits that a half drops. The script then rebuilds
    // the half from the truncated fraction and the exponent rebiased by 112 (127 - 15), and adds
    // one. For 1 + 2^-11, bits 0x3F801000, that is 0x3C00 + 1 = 0x3C01, where numpy gives 0x3C00.
    // The sign comes from f < 0, so -0.0 gets none, as in the table test.
    std::string output = OracleProcess::RunPythonOnInput("half_oracle.py",
        "import numpy as np, sys\n"
        "bits = np.array([int(w, 16) for w in open(sys.argv[1]).read().split()], dtype=np.uint32)\n"
        "f = bits.view(np.float32)\n"
        "with np.errstate(over='ignore'):\n"
        "    h = f.astype(np.float16).view(np.uint16).astype(np.uint32)\n"
        "a = np.abs(f).astype(np.float64)\n"
        "sign = np.where(f < 0, 0x8000, 0)\n"
        "# a tie: the bits below the half's 10-bit fraction are exactly one half step\n"
        "tie = (a >= 2.0**-14) & (a <= 65504) & ((bits & 0x1FFF) == 0x1000)\n"
        "rounded_up = h + np.where((h & 1) == 1, 0, 1)\n"
        "h = np.where(tie & ((h & 1) == 0), (((bits >> 13) & 0x3FF) + ((((bits >> 23) & 0xFF) - 112) << 10) + 1) | sign, h)\n"
        "h = np.where(a < 2.0**-14, sign, h)\n"
        "h = np.where(a > 65504, np.where(f < 0, 0xFC00, 0x7C00), h)\n"
        "print(' '.join('%04x' % v for v in h))\n",
        text.str());
    std::istringstream in(output);
    for (float f : inputs) {
        std::string word;
        ASSERT_TRUE(in >> word);
        ASSERT_EQ(FloatToHalf(f), uint16_t(std::stoul(word, nullptr, 16))) << std::hexfloat << f;
    }
}

TEST(HalfConstants, AreZeroZeroOneOne)
{
    EXPECT_EQ(HalfConstants[0], 0x0000);
    EXPECT_EQ(HalfConstants[1], 0x0000);
    EXPECT_EQ(HalfConstants[2], 0x3C00);
    EXPECT_EQ(HalfConstants[3], 0x3C00);
}

TEST(FastExp, FixedValues)
{
    EXPECT_EQ(FastExp(0.0f), 1.0f);
    EXPECT_EQ(FastExp(1.0f), 2.7182775f);
    // Outside the approximated range the result must equal std::exp exactly, including overflow to
    // infinity and the tiny results for large negative inputs.
    for (float x : { 100.0f, -100.0f, 87.34f, -87.34f, 1000.0f, INFINITY, -INFINITY })
        EXPECT_EQ(Bits(FastExp(x)), Bits(std::exp(x))) << x;
    EXPECT_TRUE(std::isnan(FastExp(NAN)));
}

// Bit-exact against a model of the integer steps, and within 1.1e-5 of the
// true exponential over the range the approximation covers.
TEST(FastExp, MatchesModelAndExp)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> wide(-87.3f, 87.3f);
    std::uniform_real_distribution<float> narrow(-1.0f, 1.0f);
    // 87.33654f still has to follow the model, whereas FixedValues expects 87.34f to follow
    // std::exp, so the pair brackets the point where FastExp changes method.
    std::vector<float> inputs = { 87.33654f, -87.33654f, 87.3f, -87.3f, 1e-30f, -1e-30f };
    for (int i = 0; i < 100000; i++)
        inputs.push_back(wide(random));
    for (int i = 0; i < 20000; i++)
        inputs.push_back(narrow(random));
    std::ostringstream text;
    for (float f : inputs) {
        char word[16];
        std::snprintf(word, sizeof word, "%08x\n", Bits(f));
        text << word;
    }
    // Python integers do not wrap, so the masks and s32 imitate 32-bit arithmetic; the first and
    // last shifts work on signed values, the middle two on unsigned ones. m is the top 16 bits of
    // the fraction of d. For x = 0, d is 0x3F800000 and m is 0, so the last product is 0 and the
    // result is the pattern of 1.0f.
    std::string output = OracleProcess::RunPythonOnInput("half_oracle.py",
        "import math, struct, sys\n"
        "def s32(v):\n"
        "    v &= 0xFFFFFFFF\n"
        "    return v - (1 << 32) if v & 0x80000000 else v\n"
        "def model(x):\n"
        "    i = int(x * -12102203.0)\n"
        "    d = 0x3F800000 - i\n"
        "    m = (d >> 7) & 0xFFFF\n"
        "    p = (s32(m * 3537) >> 16) + 13668\n"
        "    p = (((p * m) & 0xFFFFFFFF) >> 18) + 15817\n"
        "    p = (((p * m) & 0xFFFFFFFF) >> 14) - 80470\n"
        "    p = s32(p * m) >> 11\n"
        "    return (d + p) & 0xFFFFFFFF\n"
        "out = []\n"
        "for w in open(sys.argv[1]).read().split():\n"
        "    x = struct.unpack('<f', struct.pack('<I', int(w, 16)))[0]\n"
        "    out.append('%08x %r' % (model(x), math.exp(x)))\n"
        "print('\\n'.join(out))\n",
        text.str());
    std::istringstream in(output);
    for (float x : inputs) {
        std::string modelBits;
        double exact;
        ASSERT_TRUE(in >> modelBits >> exact);
        float got = FastExp(x);
        ASSERT_EQ(Bits(got), uint32_t(std::stoul(modelBits, nullptr, 16))) << x;
        // The listed inputs just beyond 87.3 are held to the model only, not to the error bound.
        if (std::fabs(x) <= 87.3f) {
            ASSERT_LE(std::fabs(got - exact) / exact, 1.1e-5) << x;
        }
    }
}

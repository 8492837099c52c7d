/*
 * Checks a sine table of 65536 steps per turn and two small constant tables against pinned values,
 * against the sine's own symmetry and against numbers that Python computes in double precision.
 * The scripts print plain text that the tests read back in index order, so the order of printing
 * and the order of the loops must stay the same. The pinned sine entries are the multiples of
 * 8192, which the comparison with Python reads but skips.
 */
#include "Geom/Angle.h"
#include "Geom/ConstantTables.h"
#include "tests/Support/PythonOracle.h"

#include <cmath>

TEST(SineTable, PinnedEntries)
{
    struct Case { int index; float value; };
    const float halfRoot = 1.0f / std::sqrt(2.0f);
    // Index 16384 is a quarter turn. Bits are compared because == cannot tell the -0.0 at 32768
    // from 0.0.
    const Case cases[] = { { 0, 0.0f }, { 8192, halfRoot }, { 16384, 1.0f }, { 24576, halfRoot },
                           { 32768, -0.0f }, { 49152, -1.0f }, { 40960, -halfRoot }, { 57344, -halfRoot } };
    for (const Case& c : cases)
        EXPECT_EQ(FloatBits(SineTable[c.index]), FloatBits(c.value)) << c.index;
    EXPECT_EQ(Cos16(0), 1.0f);
    EXPECT_EQ(Cos16(32768), -1.0f);
    EXPECT_EQ(Sin16(16384), 1.0f);
}

TEST(SineTable, IsSymmetric)
{
    for (int a = 0; a < 65536; a++) {
        ASSERT_EQ(FloatBits(SineTable[a]), FloatBits(-SineTable[(a + 32768) & 0xFFFF])) << a;
        // Compared by value, not by bits: at a = 16384 this pairs index 0 with 32768, which hold
        // 0.0 and -0.0. The mask also wraps negative indexes: for a = 20000 the left one is -3616
        // & 0xFFFF = 61920.
        ASSERT_EQ(SineTable[(16384 - a) & 0xFFFF], SineTable[(16384 + a) & 0xFFFF]) << a;
    }
}

// Each entry is the sine of its angle taken in single precision (i x 360 x
// 1/65536 x 0.017453292, in that order): within one unit in the last place
// of the double-precision sine of that argument, and within 1.5e-7 of the
// sine of the exact angle.
TEST(SineTable, MatchesDoubleSine)
{
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import math\n"
                                   "import numpy as np\n"
                                   "i = np.arange(65536, dtype=np.float32)\n"
                                   "x = i * np.float32(360) * np.float32(1 / 65536) * np.float32(0.017453292)\n"
                                   "print(' '.join('%r %r' % (math.sin(float(a)), math.sin(k * 2 * math.pi / 65536))\n"
                                   "               for k, a in enumerate(x)))\n");
    std::istringstream in(output);
    for (int i = 0; i < 65536; i++) {
        double ofArgument, ofAngle;
        ASSERT_TRUE(in >> ofArgument >> ofAngle) << i;
        if (i % 8192 == 0)
            continue;
        float table = SineTable[i];
        float ulp = std::fabs(std::nextafter(table, INFINITY) - table);
        // Only the first quarter is held to its own rounded argument. By the symmetry tested
        // above, the other quarters repeat its values up to sign, so they are held to the exact
        // angle alone.
        if (i < 16384) {
            ASSERT_LE(std::fabs(double(table) - ofArgument), double(ulp)) << i;
        }
        ASSERT_LE(std::fabs(double(table) - ofAngle), 1.5e-7) << i;
    }
}

TEST(ConstantTables, LightmapCosinesAndImageCoefficients)
{
    const float degrees[8] = { 47, 60, 75, 90, 0, 12, 23, 35 };
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Geom::LightmapCosines[i], std::cos(degrees[i] * Geom::kDegToRad)) << i;
    EXPECT_EQ(Geom::LightmapCosines[4], 1.0f);

    // The two sqrt2 products are the stored literals 0.5411961 and 1.3065629,
    // one unit in the last place from the correctly rounded values.
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import math\n"
                                   "p = math.pi\n"
                                   "s, c, r = math.sin, math.cos, math.sqrt(2)\n"
                                   "v = [s(3*p/16), s(p/16), c(p/16), c(3*p/16), c(3*p/16), c(p/16), -s(p/16), -s(3*p/16),\n"
                                   "     2, 0, r*c(3*p/8), -r*c(p/8), 0, 2, r*c(p/8), r*c(3*p/8)]\n"
                                   "print(' '.join(repr(x) for x in v))\n");
    std::istringstream in(output);
    for (int row = 0; row < 4; row++)
        for (int i = 0; i < 4; i++) {
            double exact;
            ASSERT_TRUE(in >> exact);
            float stored = Geom::ImageTransformCoefficients[row][i];
            // The first two rows and the exact 0 and 2 entries must be correctly rounded. The four
            // sqrt2 products get 1.2e-7, about one unit in the last place at 1.3065629.
            if (row < 2 || stored == 0.0f || stored == 2.0f)
                EXPECT_EQ(stored, float(exact)) << row << " " << i;
            else
                EXPECT_LE(std::fabs(stored - exact), 1.2e-7) << row << " " << i;
        }
    EXPECT_EQ(Geom::ImageTransformCoefficients[2].z, 0.5411961f);
    EXPECT_EQ(Geom::ImageTransformCoefficients[3].z, 1.3065629f);
}

/*
 * Runs the generator's step beside a Python model in an external process and compares both state
 * words as hex after each of 100 steps. A second test pins the default state and ties Advance and
 * Next32 to single steps.
 */
#include "Core/Crypto/RandomGenerator.h"

#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

// A Python model of the step on Python's unbounded integers, masked to 64
// bits: it prints the words after each of n steps from the given seed.
static const char kStepModel[] = R"(
import sys
M = (1 << 64) - 1
def rotr(x, r):
    return ((x >> r) | (x << (64 - r))) & M
s0, s1, n = int(sys.argv[1], 16), int(sys.argv[2], 16), int(sys.argv[3])
for _ in range(n):
    t0 = rotr(s0 ^ 0x9576080c75ecfc58, 9)
    t1 = rotr(s1 ^ 0xcf14f4ebc5462216, 1)
    s0, s1 = (s0 + t1) & M, (s1 + t0) & M
    print('%016x %016x' % (s0, s1))
)";

static std::string Hex(uint64_t v)
{
    // Sixteen zero-padded digits and the terminator, matching the model's %016x so that the texts
    // can be compared directly.
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

TEST(RandomGenerator, StepsMatchPythonModel)
{
    struct Case { uint64_t s0, s1; };
    // The large seeds force sums past 64 bits, which must wrap as the model's mask does.
    for (const Case& c : { Case{ kRandomGeneratorSeed0, kRandomGeneratorSeed1 }, { 0, 0 },
                           { ~0ull, ~0ull }, { 0x8000000000000000ull, 1 } }) {
        std::string out = OracleProcess::RunPython("random_step.py", kStepModel,
                                                   Hex(c.s0) + " " + Hex(c.s1) + " 100");
        ASSERT_FALSE(out.empty());
        std::istringstream lines(out);
        RandomGenerator g;
        g.Seed(c.s0, c.s1);
        for (int i = 0; i < 100; i++) {
            std::string w0, w1;
            lines >> w0 >> w1;
            uint64_t drawn = g.Next();
            ASSERT_EQ(Hex(g.words[0]), w0) << "step " << i;
            ASSERT_EQ(Hex(g.words[1]), w1) << "step " << i;
            // Next steps first and then returns the new second word.
            EXPECT_EQ(drawn, g.words[1]);
        }
    }
}

TEST(RandomGenerator, DefaultStateAndAdvance)
{
    RandomGenerator a;
    EXPECT_EQ(a.words[0], 0x4d6cf99cc6d9b25dull);
    EXPECT_EQ(a.words[1], 0x358a3079bea50886ull);
    RandomGenerator b;
    b.Advance(16);
    for (int i = 0; i < 16; i++)
        a.Step();
    EXPECT_EQ(a.words[0], b.words[0]);
    EXPECT_EQ(a.words[1], b.words[1]);
    // Next32 also steps before it returns, which leaves b one step ahead of a.
    uint32_t drawn = b.Next32();
    EXPECT_EQ(drawn, uint32_t(b.words[1]));  // the low half of the new second word
    EXPECT_NE(b.words[1], a.words[1]);
}

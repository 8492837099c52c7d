// The audio module: counted start and stop with their log lines, the module
// record, and the sample and tracker tables against Python's arithmetic
// (its Mersenne Twister included).
#include "Audio/AudioModule.h"
#include "Audio/ModulePlayer.h"
#include "Audio/ModuleTables.h"
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Adds one to an integer owned by the test when it is destroyed, which makes the release of a
// reference visible. The pointer is only borrowed, so the integer must outlive the object.
class Counted : public RefCounted {
public:
    explicit Counted(int32_t* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int32_t* destroyed;
};

// The environment holds one start of the module; these tests take it down to
// 0 and restore it before they end.
TEST(AudioModule, CountedStartAndStop)
{
    LogLines log;
    // The environment's start already counts as 1, so this pair goes 1, 2, 1: neither end reaches
    // 0 and neither logs.
    Audio::Init();
    Audio::Shutdown();
    EXPECT_EQ(log.Count("Audio initialized"), 0);
    EXPECT_EQ(log.Count("shutting down Audio"), 0);
    ASSERT_NE(Audio::GetModule(), nullptr);

    // Here the count goes from 1 to 0, the real stop: it logs and the module record goes away.
    Audio::Shutdown();
    EXPECT_EQ(log.Count("shutting down Audio"), 1);
    EXPECT_EQ(Audio::GetModule(), nullptr);

    // Two starts then one stop: only the first start logs, nothing stops.
    Audio::Init();
    Audio::Init();
    // Leaves the count at 1, the start that the environment's TearDown will take back.
    Audio::Shutdown();
    EXPECT_EQ(log.Count("Audio initialized"), 1);
    EXPECT_EQ(log.Count("shutting down Audio"), 1);
    EXPECT_NE(Audio::GetModule(), nullptr);
}

TEST(AudioModule, RestartBuildsTablesAgainAndReleasesTheRecord)
{
    LogLines log;
    int32_t destroyed = 0;
    // The record holds the only references to these two objects, so both destructors must run
    // during the stop.
    Audio::GetModule()->playbackDevice = new Counted(&destroyed);
    Audio::GetModule()->thirdObject = new Counted(&destroyed);
    // Spoils one entry in each of two tables. Only a restart that fills the tables again can bring
    // back 1 * 256 = 256 and 7680 - 64 * 0 = 7680.
    Audio::SignedByteTo16[1] = 0;
    ModuleTables::LinearNotePeriod[0] = 0;

    Audio::Shutdown();
    EXPECT_EQ(destroyed, 2);
    Audio::Init();
    EXPECT_EQ(log.Count("shutting down Audio"), 1);
    EXPECT_EQ(log.Count("Audio initialized"), 1);
    EXPECT_EQ(Audio::SignedByteTo16[1], 256);
    EXPECT_EQ(ModuleTables::LinearNotePeriod[0], 7680);
    ASSERT_NE(Audio::GetModule(), nullptr);
    EXPECT_FALSE(Audio::GetModule()->playbackDevice);
}

TEST(AudioModule, ShutdownWithoutInitIsIgnored)
{
    LogLines log;
    // The first stop takes the count from 1 to 0 and logs. The other two must leave it at 0: if it
    // fell to -2, the single Init below would not start the module again.
    Audio::Shutdown();
    Audio::Shutdown();
    Audio::Shutdown();
    Audio::Init();
    EXPECT_EQ(log.Count("Audio initialized"), 1);
    EXPECT_EQ(log.Count("shutting down Audio"), 1);
}

// Python computes every table from its formula; halves round away from zero.
const char* const kTableScript = R"(
import math, random
def near(x): return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)
out = []
s8 = [(i if i < 128 else i - 256) * 256 for i in range(256)]
out += s8 + [s8[i ^ 0x80] for i in range(256)]
out += [near(math.sqrt(i / 4095) * 16777215) for i in range(4096)]
lf = [near(8363 * 2 ** ((4608 - p) / 768)) for p in range(7745)]
out += lf + lf[::-1]
P = [907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480]
am = [near(max(27, 32 * P[(n + 1) % 12] / 2 ** ((n + 1) // 12))) for n in range(128)]
li = [max(0, 7680 - 64 * n) for n in range(128)]
out += am + li + sorted(am) + sorted(li)
out += [near(2 ** (f / 1536) * 65536) for f in range(-128, 128)]
mt = [0xfacebabe]
for i in range(1, 624): mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & 0xffffffff)
random.setstate((3, tuple(mt) + (624,), None))
out += [near(256 * math.sin(k * math.pi / 32)) for k in range(64)]
out += [(k % 32) * 512 // 31 - 256 for k in range(64)]
out += [256 if k < 32 else -256 for k in range(64)]
out += [random.getrandbits(32) % 513 - 256 for k in range(64)]
up = [(k % 128) * 512 // 127 - 256 for k in range(256)]
out += [near(256 * math.sin(k * math.pi / 128)) for k in range(256)]
out += [256 if k < 128 else -256 for k in range(256)] + up + [-v for v in up]
print(' '.join(map(str, out)))
)";

// Both sides are flattened into one list of integers, so the add calls must keep the order of the
// script's out lines. A table added here needs its formula at the same place there.
TEST(AudioModule, TablesMatchTheirFormulas)
{
    std::vector<long long> ours;
    auto add = [&](const auto* values, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            ours.push_back((long long)values[i]);
    };
    add(Audio::SignedByteTo16, 256);
    // The same values with the top bit of the index flipped: index 0 gives -32768, index 128 gives
    // 0.
    add(Audio::UnsignedByteTo16, 256);
    add(Audio::SqrtVolume, Audio::kSqrtVolumeEntries);
    add(ModuleTables::LinearFrequency, ModuleTables::kLinearPeriods);
    add(ModuleTables::LinearFrequencyAscending, ModuleTables::kLinearPeriods);
    // Note 48 takes P[49 % 12] = 856, so its period is 32 * 856 / 2^4 = 1712; the highest notes
    // stop at 27.
    add(ModuleTables::AmigaNotePeriod, 128);
    add(ModuleTables::LinearNotePeriod, 128);
    add(ModuleTables::AmigaNotePeriodSorted, 128);
    add(ModuleTables::LinearNotePeriodSorted, 128);
    add(ModuleTables::FinetuneFactor, 256);
    for (int32_t w = 0; w < 4; ++w)
        add(ModuleTables::VibratoWave[w], 64);
    for (int32_t w = 0; w < 4; ++w)
        add(ModuleTables::AutoVibratoWave[w], 256);

    std::istringstream expected(RunPython(kTableScript));
    std::vector<long long> theirs;
    long long v;
    while (expected >> v)
        theirs.push_back(v);
    // Compared first, since the loop indexes both lists with one counter; a script that printed
    // too little also stops here.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], theirs[i]) << "value " << i;

    // Anchors the formulas themselves: note 48 is the 8363 Hz period, the
    // full pan gain is 0xFFFFFF, no finetune is the factor 1.0.
    EXPECT_EQ(ModuleTables::AmigaNotePeriod[48], 1712);
    EXPECT_EQ(Audio::SqrtVolume[4095], 0xFFFFFFu);
    // Index 128 stands for f = 0, as the script's range starts at -128.
    EXPECT_EQ(ModuleTables::FinetuneFactor[128], 65536);
    EXPECT_EQ(ModuleTables::LinearFrequency[4608], 8363);
}

} // namespace

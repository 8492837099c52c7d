// Head-related response sets: the file layout (saved, loaded, and damaged
// files refused), the folder build from WAV files that Python's wave module
// writes, the index and the lookup of the nearest stored direction.
#include "Audio/HrirSet.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Audio/SoundSystemTestSupport.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace SoundTest;

namespace {

// A set whose every response is `length` values of the entry's number
// (left) and its negation (right), so a lookup shows which entry it found.
HrirSet MakeSet(const std::vector<std::pair<int32_t, int32_t>>& directions, int32_t length = 3)
{
    HrirSet set;
    for (size_t i = 0; i < directions.size(); i++) {
        // The left part begins where the pool ended before this entry and the right part `length`
        // values later: with length 2, the second entry starts at 4 and 6.
        int32_t start = set.pool.Count();
        for (int32_t k = 0; k < length; k++)
            set.pool.Add(int16_t(100 * (i + 1) + k));
        for (int32_t k = 0; k < length; k++)
            set.pool.Add(int16_t(-100 * int32_t(i + 1) - k));
        // Same field order as in the file: elevation, azimuth, two values left at 0, left start,
        // right start, left length, right length.
        set.entries.Add(HrirEntry{ directions[i].first, directions[i].second, { 0, 0 }, start, start + length, length, length });
    }
    set.BuildIndex();
    return set;
}

// The entry number a response came from (its first value / 100).
int32_t EntryOf(const Array<float>& response)
{
    // Lookup returns the 16-bit values divided by 32768, so they are scaled back first: 200 /
    // 32768 gives 2, and -200 / 32768, from a right part, gives -2. Entries count from 1, which
    // leaves 0 free for an empty response.
    return response.Count() == 0 ? 0 : int32_t(std::lround(response[0] * 32768.0f / 100.0f));
}

Bytes SavedBytes(const HrirSet& set)
{
    RefPtr<MemoryStream> out(new MemoryStream());
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void.
    EXPECT_TRUE(set.Save(out.Get()));
    return Bytes(out->GetData(), out->GetData() + out->GetSize());
}

// The counts n and m are written as given and not taken from the vectors, so a test can claim more
// than follows. With one entry the sample count stands at byte 4 + 8 x 4 = 36.
Bytes FileBytes(const std::vector<std::vector<int32_t>>& entries, const std::vector<int16_t>& pool, uint32_t n, uint32_t m)
{
    Bytes b;
    Put32(b, n);
    for (const std::vector<int32_t>& e : entries)
        for (int32_t v : e)
            Put32(b, uint32_t(v));
    Put32(b, m);
    for (int16_t v : pool)
        Put16(b, uint16_t(v));
    return b;
}

} // namespace

TEST(HrirSet, SavesTheFileLayoutAndLoadsItBack)
{
    HrirSet set = MakeSet({ { 0, 30 }, { -40, 0 } }, 2);
    Bytes expected = FileBytes({ { 0, 30, 0, 0, 0, 2, 2, 2 }, { -40, 0, 0, 0, 4, 6, 2, 2 } },
                               { 100, 101, -100, -101, 200, 201, -200, -201 }, 2, 8);
    Bytes saved = SavedBytes(set);
    EXPECT_EQ(saved, expected);

    HrirSet loaded;
    ASSERT_TRUE(loaded.Load(StreamOver(saved).Get()));
    // Saving again compares the fields the file holds. The elevations are not among them, hence
    // the separate checks: they come out ascending although the file lists 0 before -40.
    EXPECT_EQ(SavedBytes(loaded), saved);
    ASSERT_EQ(loaded.elevations.Count(), 2);
    EXPECT_EQ(loaded.elevations[0], -40);

    HrirSet empty;
    ASSERT_TRUE(empty.Load(StreamOver(FileBytes({}, {}, 0, 0)).Get()));
    EXPECT_TRUE(empty.IsEmpty());
    Array<float> left, right;
    // A leftover value shows that Lookup empties its outputs even when the set has nothing to
    // give.
    left.Add(1.0f);
    empty.Lookup(0.0f, 30.0f, left, right);
    EXPECT_EQ(left.Count(), 0);
    EXPECT_EQ(right.Count(), 0);
}

TEST(HrirSet, RefusesDamagedFiles)
{
    std::vector<int32_t> good = { 0, 30, 0, 0, 0, 2, 2, 2 };
    std::vector<int16_t> pool = { 1, 2, 3, 4 };
    struct Case { const char* name; Bytes bytes; };
    Bytes whole = FileBytes({ good }, pool, 1, 4);
    // 0x7FFFFFFF + 2 does not fit in 32 bits, so a bounds test on the plain sum could let that
    // start pass. 1 << 19 entries would need 16 MiB of data and 1 << 25 samples 64 MiB. The whole
    // file has 48 bytes: 20 end inside the entry, 36 just before the sample count.
    std::vector<Case> cases = {
        { "negative left start", FileBytes({ { 0, 30, 0, 0, -1, 2, 2, 2 } }, pool, 1, 4) },
        { "negative length", FileBytes({ { 0, 30, 0, 0, 0, 2, -2, 2 } }, pool, 1, 4) },
        { "right part past the pool", FileBytes({ { 0, 30, 0, 0, 0, 3, 2, 2 } }, pool, 1, 4) },
        { "start plus length overflows", FileBytes({ { 0, 30, 0, 0, 0x7FFFFFFF, 0, 2, 2 } }, pool, 1, 4) },
        { "entry count beyond the limit", FileBytes({ good }, pool, 0xFFFFFFF0u, 4) },
        { "entry count the data do not back", FileBytes({ good }, pool, 1u << 19, 4) },
        { "sample count beyond the limit", FileBytes({ good }, pool, 1, 0x7FFFFFFFu) },
        { "sample count the data do not back", FileBytes({ good }, pool, 1, 1u << 25) },
        { "entries cut short", Bytes(whole.begin(), whole.begin() + 20) },
        { "pool cut short", Bytes(whole.begin(), whole.end() - 1) },
        { "no sample count", Bytes(whole.begin(), whole.begin() + 36) },
        { "nothing", Bytes() },
    };
    for (const Case& c : cases) {
        // The set starts out filled, so a refused load has to clear the old entries and pool and
        // not merely return false.
        HrirSet set = MakeSet({ { 10, 10 } });
        EXPECT_FALSE(set.Load(StreamOver(c.bytes).Get())) << c.name;
        EXPECT_TRUE(set.IsEmpty()) << c.name;
        EXPECT_EQ(set.pool.Count(), 0) << c.name;
        Array<float> left, right;
        set.Lookup(0.0f, 0.0f, left, right);
        EXPECT_EQ(left.Count() + right.Count(), 0) << c.name;
    }
    HrirSet set;
    EXPECT_TRUE(set.Load(StreamOver(whole).Get()));
}

TEST(HrirSet, LookupTakesTheNearestDirectionAndMirrorsNegativeAzimuths)
{
    // Elevation is settled first, and azimuth only among the entries at that elevation. That is
    // why (-90, 0) finds entry 4 at azimuth 90, and (20, 90) takes entry 2: at elevation 0,
    // azimuth 30 is 60 degrees away and 160 is 70.
    HrirSet set = MakeSet({ { 0, 0 }, { 0, 30 }, { 0, 160 }, { -40, 90 }, { 40, 10 }, { 0, 30 } });
    struct Case { float elevation, azimuth; int32_t leftEntry, rightEntry; };
    // A negative number means the other ear's part: EntryOf gives -2 for a left output filled from
    // the right part of entry 2. NaN angles act like 0, and a huge elevation takes the highest one
    // stored.
    for (const Case& c : {
             Case{ 0.0f, 30.0f, 2, -2 },
             // The first of two entries with one direction wins.
             Case{ 0.4f, 29.5f, 2, -2 },
             Case{ 0.0f, -30.0f, -2, 2 },
             // 200 degrees is -160: the 160 degree pair, ears exchanged.
             Case{ 0.0f, 200.0f, -3, 3 },
             Case{ 0.0f, -200.0f, 3, -3 },
             // 15 is as near to 0 as to 30: the lower wins.
             Case{ 0.0f, 15.0f, 1, -1 },
             Case{ 0.0f, 16.0f, 2, -2 },
             // Elevation 20 lies halfway between 0 and 40: 0 wins; 21 is nearer 40.
             Case{ 20.0f, 90.0f, 2, -2 },
             Case{ 21.0f, 90.0f, 5, -5 },
             Case{ -90.0f, 0.0f, 4, -4 },
             Case{ 1e30f, 0.0f, 5, -5 },
             Case{ std::nanf(""), std::nanf(""), 1, -1 },
         }) {
        Array<float> left, right;
        set.Lookup(c.elevation, c.azimuth, left, right);
        ASSERT_EQ(left.Count(), 3) << c.elevation << " " << c.azimuth;
        EXPECT_EQ(EntryOf(left), c.leftEntry) << c.elevation << " " << c.azimuth;
        EXPECT_EQ(EntryOf(right), c.rightEntry) << c.elevation << " " << c.azimuth;
    }
    Array<float> left, right;
    set.Lookup(0.0f, 30.0f, left, right);
    EXPECT_FLOAT_EQ(left[2], 202.0f / 32768.0f);
}

TEST(HrirSet, NearestSortedValue)
{
    const int32_t values[] = { -40, 0, 40 };
    struct Case { int32_t v, index; };
    // -20 is 20 away from both -40 and 0 and goes to the lower index; -19 is 19 from 0 but 21 from
    // -40.
    for (const Case& c : { Case{ -100, 0 }, { -20, 0 }, { -19, 1 }, { 20, 1 }, { 21, 2 }, { 1000, 2 } })
        EXPECT_EQ(FindNearestSorted(values, 3, c.v), c.index) << c.v;
    EXPECT_EQ(FindNearestSorted(values, 0, 5), -1);
}

// Python's wave module writes the folder and reports, per file in sorted
// order, the direction and the frames the set must hold.
static const char kWriteFolder[] = R"(
import sys, wave, struct
folder = sys.argv[1]
files = [('e-40a90.wav', 300), ('e0a30.wav', 1500), ('e0a-15.5.wav', 10), ('e40a0_extra.wav', 1024)]
for name, frames in files:
    values = []
    for i in range(frames):
        seed = sum(map(ord, name))
        values += [(i * 37 + seed) % 60001 - 30000, (i * 91 + 7 * seed) % 50001 - 25000]
    with wave.open(folder + '/' + name, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(struct.pack('<%dh' % len(values), *values))
for name, frames in sorted(files):
    stem = name[:-4]
    e = int(stem[1:stem.index('a')])
    rest = stem[stem.index('a') + 1:].split('_')[0]
    a = float(rest)
    a = int(a + 0.5) if a >= 0 else -int(-a + 0.5)
    with wave.open(folder + '/' + name, 'rb') as w:
        data = w.readframes(min(frames, 1024))
    v = struct.unpack('<%dh' % (len(data) // 2), data)
    print(e, a, len(v) // 2, ' '.join(map(str, v[0::2])), ' '.join(map(str, v[1::2])))
)";

// Directions come from the file names: elevation between e and a, azimuth after the a, up to an
// underscore or the extension. -15.5 rounds away from zero to -16, and the file of 1500 frames is
// cut to 1024.
TEST(HrirSet, BuildsFromAFolderOfWavFiles)
{
    TempFolder folder;
    std::string report = OracleProcess::RunPython("hrir_folder.py", kWriteFolder, folder.path);
    ASSERT_FALSE(report.empty());
    HrirSet set;
    ASSERT_TRUE(set.LoadFromWavFolder(folder.FolderString()));
    std::istringstream lines(report);
    std::string line;
    int32_t i = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int32_t elevation, azimuth, frames;
        fields >> elevation >> azimuth >> frames;
        // Guards the index below. Entries follow the sorted names, where '-' comes before '0', so
        // e-40a90 is the first.
        ASSERT_LT(i, set.entries.Count());
        const HrirEntry& e = set.entries[i];
        EXPECT_EQ(e.elevation, elevation) << line.substr(0, 20);
        EXPECT_EQ(e.azimuth, azimuth) << line.substr(0, 20);
        ASSERT_EQ(e.leftLength, frames);
        ASSERT_EQ(e.rightLength, frames);
        for (int32_t part = 0; part < 2; part++) {
            int32_t start = part == 0 ? e.leftStart : e.rightStart;
            for (int32_t k = 0; k < frames; k++) {
                int32_t value;
                fields >> value;
                ASSERT_EQ(set.pool[start + k], value) << "entry " << i << " part " << part << " value " << k;
            }
        }
        i++;
    }
    EXPECT_EQ(i, 4);
    EXPECT_EQ(set.entries.Count(), 4);
    // Four files but three elevations, -40, 0 and 40, since two files share 0.
    ASSERT_EQ(set.elevations.Count(), 3);
    Array<float> left, right;
    set.Lookup(-40.0f, 90.0f, left, right);
    EXPECT_EQ(left.Count(), 300);
}

TEST(HrirSet, FolderBuildStopsAtABadFile)
{
    LogCapture log;
    TempFolder folder;
    // Files are taken in name order, so this good one is stored before the bad one ends the build.
    // Its entry stays, but the list of elevations is still empty.
    ASSERT_TRUE(WriteFile(folder.Path("e0a10.wav"), WavBytes(RampFrames(20), 2, 44100)));
    ASSERT_TRUE(WriteFile(folder.Path("e0a20.wav"), Bytes{ 'n', 'o', 't', ' ', 'w', 'a', 'v', 'e' }));
    HrirSet set;
    EXPECT_FALSE(set.LoadFromWavFolder(folder.FolderString()));
    EXPECT_EQ(log.Count("cannot load " + folder.Path("e0a20.wav")), 1);
    EXPECT_EQ(set.entries.Count(), 1);
    EXPECT_EQ(set.elevations.Count(), 0);

    TempFolder named;
    // The WAV data are valid here; the name gives no direction, and that alone fails the build.
    ASSERT_TRUE(WriteFile(named.Path("front.wav"), WavBytes(RampFrames(20), 2, 44100)));
    EXPECT_FALSE(set.LoadFromWavFolder(named.FolderString()));

    TempFolder empty;
    // A folder without files counts as success and leaves an empty set, even in one already used
    // for failed builds.
    EXPECT_TRUE(set.LoadFromWavFolder(empty.FolderString()));
    EXPECT_TRUE(set.IsEmpty());
}

// The MOD, S3M and XM loaders: files from the builders, damaged files, and
// the format detection.
#include "Audio/ModuleLoader.h"
#include "Audio/TrackerModule.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/ModuleBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ModuleBuilders;

namespace {

// Loads small songs from the builders and compares the resulting module field by field. SmallMod,
// SmallXm and SmallS3m each give a minimal plan with one pattern, one note in its first cell and a
// 64-sample sine. A test changes the plan before building to get another well-formed song, or
// patches the built bytes to get a damaged one, so the patch offsets depend on the builders'
// layout. LoadBytes then runs the loader over a memory stream, with format 0 for detection or a
// number that selects one format. ShortStream stands in where a read must come up short.
bool LoadBytes(TrackerModule& module, const Bytes& bytes, int32_t format = 0)
{
    RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    return ModuleLoader::Load(module, *stream, format, 0);
}

// A stream that reports success with fewer bytes than asked from `limit` on,
// and cannot say its size, like a pipe.
class ShortStream : public MemoryStream {
public:
    ShortStream(const void* data, int32_t size, int32_t limit) : MemoryStream(data, size), limit(limit) {}
    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override
    {
        int64_t at = Tell();
        // Only the part before the limit is delivered: with limit 80, a read of 64 bytes at 50 is
        // cut to 30, and a read from 80 on gets 0.
        if (at + size > limit)
            size = int32_t(std::max<int64_t>(limit - at, 0));
        return MemoryStream::Read(buffer, size, bytesRead);
    }
    // Clearing the seekable flag is what makes the stream look like a pipe; the other flags stay
    // as they are.
    int32_t GetFlags() override { return MemoryStream::GetFlags() & ~kStreamSeekable; }
    int32_t limit;
};

ModPlan SmallMod()
{
    ModPlan plan;
    plan.sample = SineSample(64, 32);
    // The loop covers the whole sample, two full cycles of the sine.
    plan.loopLength = 64;
    Rows rows(64, std::vector<Cell>(4));
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    plan.patterns = { rows };
    return plan;
}

XmPlan SmallXm()
{
    XmPlan plan;
    // The default loop length of -1 makes this sample loop over its whole length too.
    plan.sample = SineSample(64, 32);
    Rows rows(64, std::vector<Cell>(1));
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    plan.patterns = { rows };
    return plan;
}

S3mPlan SmallS3m()
{
    S3mPlan plan;
    plan.sample = SineSample(64, 32);
    Rows rows(64, std::vector<Cell>(1));
    // The same note as in the other two plans, so all three formats can be expected to load it as
    // 48.
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    plan.patterns = { rows };
    return plan;
}

} // namespace

TEST(ModuleLoader, ModNotesChannelsAndPanning)
{
    ModPlan plan = SmallMod();
    plan.patterns[0][1][2] = Cell{ 50, 1, 0, 5, 0 };  // 5 with 0 becomes 3
    plan.patterns[0][2][3] = Cell{ -1, 0, 0, 10, 0 }; // A00 becomes nothing
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildMod(plan)));
    EXPECT_EQ(module.format, kModuleFormatMod);
    EXPECT_EQ(module.playbackMode, kPlayMod);
    EXPECT_EQ(module.channelCount, 4);
    EXPECT_EQ(module.amigaPeriods, 1);
    EXPECT_EQ(module.patterns.Count(), 1);
    // All 31 headers become instruments, but only the first has a length, so there is a single
    // sample.
    EXPECT_EQ(module.instruments.Count(), 31);
    EXPECT_EQ(module.samples.Count(), 1);
    EXPECT_STREQ(module.name.CStr(), "generated");
    EXPECT_STREQ(module.trackerName.CStr(), "Unknown (Amiga Module)");
    // The Amiga order of left, right, right, left, drawn in from the extremes 0 and 255.
    const uint8_t pans[4] = { 48, 208, 208, 48 };
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(module.channelPanning[c], pans[c]);
    EXPECT_EQ(module.patterns[0][0][0].note, 48);
    EXPECT_EQ(module.patterns[0][0][0].instrument, 1);
    EXPECT_EQ(module.patterns[0][1][2].effect, 3);
    EXPECT_EQ(module.patterns[0][2][3].effect, 0);
    // The full MOD volume of 64 is kept on a scale that ends at 255.
    EXPECT_EQ(module.samples[0].volume, 255);
    ASSERT_TRUE(module.samples[0].data);
    EXPECT_EQ(module.samples[0].data->length, 64);
    EXPECT_EQ(module.instruments[1].samples.Count(), 0);
}

TEST(ModuleLoader, ModTags)
{
    // The channel count must come from the tag, either as a fixed name or as the number written in
    // it, such as 12 in "12CH". The plan gets the same count so that the rows in the file have
    // that width.
    struct Case { const char* tag; int channels; };
    for (const Case& c : { Case{ "M!K!", 4 }, { "OCTA", 8 }, { "FLT8", 8 }, { "TDZ3", 3 }, { "6CHN", 6 },
                           { "12CH", 12 }, { "32CN", 32 } }) {
        ModPlan plan = SmallMod();
        plan.tag = c.tag;
        plan.channels = c.channels;
        TrackerModule module;
        ASSERT_TRUE(LoadBytes(module, BuildMod(plan), 2)) << c.tag;
        EXPECT_EQ(module.channelCount, c.channels) << c.tag;
    }
}

TEST(ModuleLoader, ModPeriodToNote)
{
    struct Case { int period; int note; };
    ModPlan plan = SmallMod();
    Bytes bytes = BuildMod(plan);
    // A period need not match exactly: 430 still gives note 48. Period 4064 is note 9, and 4095
    // beyond it stays there. At the high end 16 is note 104 (1076 >> 6), and even period 1 goes no
    // higher. Period 0 is no note, 255.
    for (const Case& c : { Case{ 0, 255 }, { 4064, 9 }, { 4095, 9 }, { 16, 104 }, { 428, 48 }, { 1, 104 }, { 430, 48 } }) {
        // The first cell starts at 1084, directly behind the header. Its first byte also holds the
        // instrument's high nibble, which is 0 here.
        bytes[1084] = uint8_t(c.period >> 8);
        bytes[1085] = uint8_t(c.period);
        TrackerModule module;
        ASSERT_TRUE(LoadBytes(module, bytes, 2));
        EXPECT_EQ(module.patterns[0][0][0].note, c.note) << c.period;
    }
}

TEST(ModuleLoader, ModUnknownTagIsFifteenSampleSong)
{
    // Where a tag would stand, at 1080, this layout already has pattern data.
    Bytes b = FifteenSampleLayout(BuildMod(SmallMod()));
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, b, 2));
    EXPECT_EQ(module.playbackMode, kPlayMod15);
    EXPECT_EQ(module.channelCount, 4);
    EXPECT_EQ(module.instruments.Count(), 31);
    EXPECT_EQ(module.instruments[0].samples.Count(), 1);
    // The instrument list keeps its usual 31 entries; those without a header in the file stay
    // empty.
    for (int i = 15; i < 31; ++i)
        EXPECT_EQ(module.instruments[i].samples.Count(), 0);
    EXPECT_EQ(module.channelInstrument[3], 3);
}

TEST(ModuleLoader, ModPatternCountFromAllOrders)
{
    ModPlan plan = SmallMod();
    plan.orders.resize(128, 0);
    // Order 100 is never played with a song length of 1, yet it raises the pattern count to 3.
    // With a smaller count the loader would take pattern bytes for sample data.
    plan.orders[100] = 2;
    plan.songLength = 1;
    plan.patterns.resize(3, plan.patterns[0]);
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildMod(plan), 2));
    EXPECT_EQ(module.patterns.Count(), 3);
    EXPECT_EQ(module.songLength, 1);
}

TEST(ModuleLoader, ModShortSampleDataIsSilence)
{
    ModPlan plan = SmallMod();
    Bytes bytes = BuildMod(plan);
    // The last 20 of the 64 sample bytes are withheld, so 44 arrive.
    RefPtr<ShortStream> stream(new ShortStream(bytes.data(), int32_t(bytes.size()), int32_t(bytes.size()) - 20));
    TrackerModule module;
    ASSERT_TRUE(ModuleLoader::LoadMod(module, *stream, 0));
    ASSERT_TRUE(module.samples[0].data);
    EXPECT_EQ(module.samples[0].data->length, 64);
    const int16_t* values = reinterpret_cast<const int16_t*>(module.samples[0].data->data.Data());
    // The sine's last value is -20, so a zero here shows that the missing part was filled with
    // silence, while the crest at 8 was read.
    EXPECT_EQ(values[63], 0);
    EXPECT_NE(values[8], 0);
}

TEST(ModuleLoader, XmHeaderPatternsAndSamples)
{
    XmPlan plan = SmallXm();
    // Note 254 is written as 97 in the file and must come back as key off; the volume column is
    // kept as the raw byte.
    plan.patterns[0][1][0] = Cell{ 254, 0, 0x40, 0x0C, 0x20 };
    plan.relativeNote = -12;
    plan.finetune = -16;
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildXm(plan)));
    EXPECT_EQ(module.format, kModuleFormatXm);
    EXPECT_EQ(module.playbackMode, kPlayXm);
    EXPECT_EQ(module.amigaPeriods, 0);
    EXPECT_EQ(module.channelCount, 1);
    // The whole order table is kept, although the song uses one entry.
    EXPECT_EQ(module.orders.Count(), 256);
    EXPECT_EQ(module.patterns[0][0][0].note, 48);
    EXPECT_EQ(module.patterns[0][1][0].note, kNoteOff);
    EXPECT_EQ(module.patterns[0][1][0].volume, 0x40);
    EXPECT_EQ(module.patterns[0][2][0].note, kNoteNone);
    // The empty pattern is appended; sample 0 is the empty record.
    EXPECT_EQ(module.emptyPattern, 1);
    ASSERT_EQ(module.samples.Count(), 2);
    EXPECT_EQ(module.samples[1].relativeNote, -12);
    EXPECT_EQ(module.samples[1].finetune, -16);
    ASSERT_TRUE(module.samples[1].data);
    const int16_t* values = reinterpret_cast<const int16_t*>(module.samples[1].data->data.Data());
    std::vector<int8_t> sine = SineSample(64, 32);
    // A wrong step in undoing the deltas would shift each value after it, so the full sample is
    // compared. The 8-bit values end up in the high byte of 16-bit samples.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(values[i], sine[size_t(i)] * 256) << i;
}

TEST(ModuleLoader, XmDeltaAndSixteenBitLengths)
{
    XmPlan plan = SmallXm();
    // Stored as the deltas 1, 1, 1; their running sums 1, 2, 3 are scaled by 256.
    plan.sample = { 1, 2, 3 };
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildXm(plan)));
    const int16_t* values = reinterpret_cast<const int16_t*>(module.samples[1].data->data.Data());
    EXPECT_EQ(values[0], 256);
    EXPECT_EQ(values[1], 512);
    EXPECT_EQ(values[2], 768);

    plan.sample = SineSample(500, 50);
    plan.sixteenBit = true;
    ASSERT_TRUE(LoadBytes(module, BuildXm(plan)));
    // The file gives 1000 bytes, but the length is counted in samples. The module is reused, so
    // the second load must replace the first.
    EXPECT_EQ(module.samples[1].data->length, 500);
}

TEST(ModuleLoader, XmEnvelopeClampSortAndLoops)
{
    XmPlan plan = SmallXm();
    // The ticks run 0, 10, 20, 1, 40 and so on, so the fourth point is out of order and has to be
    // sorted into second place.
    for (int i = 0; i < 12; ++i)
        plan.volumeEnvelope.points.push_back({ i == 3 ? 1 : 10 * i, 64 - i });
    plan.volumeEnvelope.loopStart = 1;
    plan.volumeEnvelope.loopEnd = 14;   // beyond the points: loop off
    plan.volumeEnvelope.sustain = 20;   // beyond the points: sustain off
    plan.volumeEnvelope.flags = kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop;
    Bytes bytes = BuildXm(plan);
    // Counted back from the end of the file: a 263-byte instrument header, a 40-byte sample header
    // and 64 bytes of sample.
    size_t instrument = bytes.size() - 263 - 40 - 64;
    // The format has room for 12 points, so the larger count must be cut to 12 and not read past
    // them.
    bytes[instrument + 225] = 15;   // claims 15 points
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, bytes));
    const ModuleEnvelope& e = module.instruments[0].volumeEnvelope;
    ASSERT_EQ(e.points.Count(), 12);
    for (int i = 1; i < 12; ++i)
        EXPECT_LE(e.points[i - 1].tick, e.points[i].tick);
    EXPECT_EQ(e.points[1].tick, 1);
    // Envelope values are scaled by 4, so 64 becomes 256.
    EXPECT_EQ(e.points[0].value, 256);
    EXPECT_EQ(e.flags, kEnvelopeOn);
    // The loop end is clamped from 14 to the last point, besides the loop being switched off.
    EXPECT_EQ(e.loopEnd, 11);
}

TEST(ModuleLoader, EnvelopeValueAt)
{
    ModuleEnvelope e;
    e.points.Add(EnvelopePoint{ 0, 0 });
    e.points.Add(EnvelopePoint{ 10, 64 });
    e.points.Add(EnvelopePoint{ 20, 32 });
    e.flags = kEnvelopeOn;
    // Called after the points are in place and before any value is asked for.
    e.Prepare();
    struct Case { int tick; int value; };
    // Between points the value is interpolated on the scaled range: tick 5 lies halfway to 64, so
    // 32 * 4 = 128, and tick 3 gives 76.8, cut to 76. Past the last point its value holds.
    for (const Case& c : { Case{ 0, 0 }, { 5, 128 }, { 10, 256 }, { 15, 192 }, { 20, 128 }, { 50, 128 }, { 3, 76 } })
        EXPECT_EQ(e.ValueAt(c.tick), c.value) << c.tick;
    ModuleEnvelope none;
    EXPECT_EQ(none.ValueAt(5), 0);
}

TEST(ModuleLoader, XmDamagedFiles)
{
    struct Case { const char* name; size_t at; uint8_t value; bool loads; };
    XmPlan plan = SmallXm();
    Bytes good = BuildXm(plan);
    // Each case overwrites one byte of a good file. Offset 68 is the channel count and 336 + 4 the
    // packing type of the first pattern. The last case sets the top byte of the sample length,
    // which then claims about 2.1 billion bytes.
    for (const Case& c : { Case{ "channels 0", 68, 0, false }, { "channels 33", 68, 33, false },
                           { "no 0x1A", 37, 0, false }, { "packing 1", 336 + 4, 1, false },
                           { "huge sample length", good.size() - 64 - 40 + 3, 0x7F, false } }) {
        Bytes bytes = good;
        bytes[c.at] = c.value;
        TrackerModule module;
        EXPECT_EQ(LoadBytes(module, bytes, 4), c.loads) << c.name;
    }
    Bytes truncated = good;
    // Cuts the file inside the order table, which runs from 80 to 335.
    truncated.resize(200);
    TrackerModule module;
    EXPECT_FALSE(LoadBytes(module, truncated, 4));
}

TEST(ModuleLoader, XmEndingAfterPatternsLoads)
{
    XmPlan plan = SmallXm();
    plan.truncateAfterPatterns = true;
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildXm(plan)));
    // The instrument announced by the header still exists, but empty, so notes that name it find
    // an entry.
    EXPECT_EQ(module.instruments.Count(), 1);
    EXPECT_EQ(module.instruments[0].samples.Count(), 0);
}

TEST(ModuleLoader, XmInstrumentHeaderSizeZeroEndsInstruments)
{
    // An instrument without samples whose header size is 0 would move the
    // stream back to its own start; loading must end there.
    XmPlan plan = SmallXm();
    plan.truncateAfterPatterns = true;
    plan.instruments = 3;
    Bytes bytes = BuildXm(plan);
    Put16(bytes, 72, 3);
    // 29 zero bytes hold both a header size of 0 and a sample count of 0.
    Bytes instrument(29, 0);
    bytes.insert(bytes.end(), instrument.begin(), instrument.end());
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, bytes));
    // One instrument and not the three announced: the loader stops at the first and drops the
    // rest.
    EXPECT_EQ(module.instruments.Count(), 1);
}

TEST(ModuleLoader, XmRowCountsPastTheCellLimitFail)
{
    // 32 channels x 65535 rows in every one of 256 patterns would be 2.6 GB.
    XmPlan plan = SmallXm();
    plan.channels = 32;
    plan.truncateAfterPatterns = true;
    Bytes bytes = BuildXm(plan);
    Put16(bytes, 70, 256);
    // Keeps only the file header, dropping the pattern that BuildXm wrote.
    bytes.resize(336);
    // Each header claims 65535 rows but no packed data, so a file of only 2640 bytes asks for over
    // 536 million cells. The counts have to be refused before memory is taken for them.
    for (int p = 0; p < 256; ++p) {
        Bytes header(9, 0);
        Put32(header, 0, 9);
        Put16(header, 5, 65535);
        bytes.insert(bytes.end(), header.begin(), header.end());
    }
    TrackerModule module;
    EXPECT_FALSE(LoadBytes(module, bytes));
}

TEST(ModuleLoader, S3mHeaderChannelsAndCommands)
{
    S3mPlan plan = SmallS3m();
    // Channels 0 and 5 are enabled and those between are off.
    plan.channelSettings = { 0, 255, 255, 255, 255, 9 };
    Rows& rows = plan.patterns[0];
    // The file stores volume 64 without the offset, and the loader must add 0x10 back to give
    // 0x50.
    rows[1][0] = Cell{ -1, 0, 0x10 + 64, 4, 0x0F };   // D0F
    rows[2][0] = Cell{ -1, 0, 0, 13, 0 };             // M: untranslated
    rows[3][0] = Cell{ 254, 0, 0, 10, 0x37 };         // J37
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildS3m(plan)));
    EXPECT_EQ(module.format, kModuleFormatS3m);
    EXPECT_EQ(module.playbackMode, kPlayS3m);
    // Six channels before shrinking, one channel holds data.
    EXPECT_EQ(module.channelCount, 1);
    // The song's one pattern plus the empty pattern that the loader appends.
    EXPECT_EQ(module.patterns.Count(), 2);
    EXPECT_EQ(module.emptyPattern, 1);
    EXPECT_EQ(module.patterns[0][0][0].note, 48);
    EXPECT_EQ(module.patterns[0][1][0].volume, 0x50);
    // Command letters are translated to the player's own effect numbers: D becomes 10 and J
    // becomes 127, while the parameter is kept.
    EXPECT_EQ(module.patterns[0][1][0].effect, 10);
    EXPECT_EQ(module.patterns[0][1][0].parameter, 0x0F);
    EXPECT_EQ(module.patterns[0][2][0].effect, 0);
    EXPECT_EQ(module.patterns[0][3][0].effect, 127);
    EXPECT_EQ(module.patterns[0][3][0].note, kNoteOff);
    EXPECT_EQ(module.samples[0].middleC, 8363);
    ASSERT_TRUE(module.samples[0].data);
    const int16_t* values = reinterpret_cast<const int16_t*>(module.samples[0].data->data.Data());
    // The crest of 100 is stored as the unsigned byte 228 and must come back as 100 * 256.
    EXPECT_EQ(values[8], SineSample(64, 32)[8] * 256);
}

TEST(ModuleLoader, S3mKeepsHighestUsedChannel)
{
    S3mPlan plan = SmallS3m();
    plan.channelSettings = { 0, 255, 255, 255, 255, 9 };
    // Only this row is widened to six cells; the other rows still have one.
    plan.patterns[0][5] = std::vector<Cell>(6);
    plan.patterns[0][5][5] = Cell{ 50, 1, 0, 0, 0 };
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildS3m(plan)));
    // The count reaches up to the highest channel in use, so the unused channels 1 to 4 stay and
    // cell positions do not shift.
    EXPECT_EQ(module.channelCount, 6);
    EXPECT_EQ(module.channelPanning[5], 204);
    // Each row of the loaded pattern has the full width, including rows the file left short.
    EXPECT_EQ(module.patterns[0][0].Count(), 6);
}

TEST(ModuleLoader, S3mDamagedFiles)
{
    S3mPlan plan = SmallS3m();
    Bytes good = BuildS3m(plan);
    {
        Bytes bytes = good;
        bytes[44] = 'X';
        TrackerModule module;
        EXPECT_FALSE(LoadBytes(module, bytes, 3));
    }
    {
        // A sample longer than the file: the load succeeds without it.
        Bytes bytes = good;
        // A 96-byte header, two orders and two pointers end at 102, which rounds up to 112, as in
        // BuildS3m.
        size_t instrument = 96 + 2 + 2 * 2;
        instrument = (instrument + 15) / 16 * 16;
        Put32(bytes, instrument + 16, 0xFFFFFFF0u);
        TrackerModule module;
        ASSERT_TRUE(LoadBytes(module, bytes, 3));
        EXPECT_FALSE(module.samples[0].data);
    }
    {
        // 65535 patterns of 32 channels: far past the cell limit.
        S3mPlan wide = plan;
        wide.channelSettings = std::vector<int>(32, 0);
        Bytes bytes = BuildS3m(wide);
        Put16(bytes, 36, 65535);
        // Lengthens the file by the size of the claimed pointer table, so it is not refused merely
        // for ending too early. The claim is 65535 * 64 * 32, about 134 million cells.
        bytes.resize(bytes.size() + 2 * 65535, 0);
        TrackerModule module;
        EXPECT_FALSE(LoadBytes(module, bytes, 3));
    }
}

TEST(ModuleLoader, DetectionOrderAndFailures)
{
    // One module takes all the loads in turn, so each must replace what the one before left.
    TrackerModule module;
    EXPECT_TRUE(LoadBytes(module, BuildXm(SmallXm())));
    EXPECT_EQ(module.format, kModuleFormatXm);
    EXPECT_TRUE(LoadBytes(module, BuildS3m(SmallS3m())));
    EXPECT_EQ(module.format, kModuleFormatS3m);
    EXPECT_TRUE(LoadBytes(module, BuildMod(SmallMod())));
    EXPECT_EQ(module.format, kModuleFormatMod);
    // A good MOD must still fail when the format number asked for is not one the loader can read.
    EXPECT_FALSE(LoadBytes(module, BuildMod(SmallMod()), 5));
    EXPECT_FALSE(LoadBytes(module, BuildMod(SmallMod()), 7));
    // 100 bytes are fewer than even the 600-byte header of a fifteen-sample song.
    Bytes junk(100, 0x41);
    EXPECT_FALSE(LoadBytes(module, junk));
}

TEST(ModuleLoader, Subsongs)
{
    // Order 0 jumps to order 2 (skipping order 1), which ends the song; order
    // 1 with content is a second song.
    ModPlan plan = SmallMod();
    Rows jump(64, std::vector<Cell>(4));
    // Effect 11 jumps to the order given in its parameter, here order 2.
    jump[0][0] = Cell{ 48, 1, 0, 11, 2 };
    Rows end(64, std::vector<Cell>(4));
    // Placed at order 2, this jumps to itself, and such a loop counts as the end of the song.
    end[0][0] = Cell{ 48, 1, 0, 11, 2 };
    plan.patterns = { jump, plan.patterns[0], end };
    plan.orders = { 0, 1, 2 };
    TrackerModule module;
    ASSERT_TRUE(LoadBytes(module, BuildMod(plan)));
    ASSERT_EQ(module.subsongs.Count(), 2);
    EXPECT_EQ(module.subsongs[1].number, 1);
    // The second song starts at the order that the first one never reached.
    EXPECT_EQ(module.subsongs[1].firstOrder, 1);
}

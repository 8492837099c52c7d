// The module player: periods, voice set-up, song position, duration, seeking,
// mixing entry points, and the effects tick by tick on built modules.
#include "Audio/ModuleLoader.h"
#include "Audio/ModulePlayer.h"
#include "Audio/ModuleTables.h"
#include "Audio/PlaybackDevice.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/ModuleBuilders.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ModuleBuilders;

namespace {

// A failed load is only recorded here: the ASSERT_ macros need a function that returns void, so
// this one uses EXPECT_TRUE and still hands back the module, and the calling test runs on with it.
RefPtr<TrackerModule> Load(const Bytes& bytes)
{
    RefPtr<TrackerModule> module(new TrackerModule);
    RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    EXPECT_TRUE(ModuleLoader::Load(*module, *stream, 0, 0));
    return module;
}

// Builds a player that is ready to run but has not been ticked yet. Tests then drive it either by
// Tick(), one tick per call, or by Mix and Advance, which count in frames. The pointer returned by
// Load lives only to the end of its statement, so the player has to hold its own reference to the
// module.
RefPtr<ModulePlayer> Start(const Bytes& bytes)
{
    RefPtr<ModulePlayer> player(new ModulePlayer);
    EXPECT_TRUE(player->SetModule(Load(bytes).Get()));
    player->Play(0.0f);
    return player;
}

Rows OneChannel(int rows = 64) { return Rows(size_t(rows), std::vector<Cell>(1)); }

// The plan keeps the builder's defaults for speed and tempo. The tests count on six ticks per row
// and tempo 125 unless they set plan.speed themselves.
XmPlan XmWith(const Rows& rows)
{
    XmPlan plan;
    plan.sample = SineSample(64, 32);
    plan.patterns = { rows };
    return plan;
}

// Widens a copy of the rows to the four channels of a MOD pattern. The added cells are default
// ones, so the effect under test stays on channel 0 and the caller's rows keep their width, which
// lets one test feed them to several formats.
ModPlan ModWith(const Rows& rows)
{
    ModPlan plan;
    plan.sample = SineSample(64, 32);
    plan.loopLength = 64;
    Rows four = rows;
    for (auto& row : four)
        row.resize(4);
    plan.patterns = { four };
    return plan;
}

S3mPlan S3mWith(const Rows& rows)
{
    S3mPlan plan;
    plan.sample = SineSample(64, 32);
    plan.patterns = { rows };
    return plan;
}

} // namespace

TEST(ModulePlayer, TickSizesAtDefaultRate)
{
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(OneChannel())));
    // A tick lasts rate * 5 / (2 * tempo) frames: 44100 * 5 / 250 = 882 at tempo 125, which is 20
    // ms. Many frame counts in the tests below are multiples of this.
    EXPECT_EQ(player->SamplesPerTick(), 882);
    EXPECT_FLOAT_EQ(player->GetMasterScale(), 0.5f);
    player->SetMasterScale(1.0f);
    EXPECT_FLOAT_EQ(player->GetMasterScale(), 1.0f);
    player->SetMasterScale(0.5f);
    EXPECT_FLOAT_EQ(player->GetMasterScale(), 0.5f);
    EXPECT_FALSE(player->SetOutputRate(0));
}

// Linear periods fall by 64 per semitone from 7680, so note 48 gives 7680 - 48 * 64 = 4608. Amiga
// periods are kept at four times the classic value, 428 * 4 = 1712. The linear frequency table is
// indexed by the period itself, hence the lookup at 4608.
TEST(ModulePlayer, MiddleCPeriods)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    XmPlan linear = XmWith(rows);
    RefPtr<ModulePlayer> player = Start(BuildXm(linear));
    player->Tick();
    EXPECT_EQ(player->Channel(0).period, 4608);
    EXPECT_EQ(player->NoteToPeriod(48, 0), 4608);
    linear.linear = false;
    player = Start(BuildXm(linear));
    player->Tick();
    EXPECT_EQ(player->Channel(0).period, 1712);
    EXPECT_EQ(ModuleTables::LinearFrequency[4608], 8363);
}

TEST(ModulePlayer, FullVolumeReachesKernelAtHalfScale)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    std::vector<int32_t> out(2 * 882);
    ASSERT_TRUE(player->Mix(882, out.data(), 2, false));
    // The shift drops the low eight bits of the voice volume. What remains, 32512, is about half
    // of the 16-bit range because the master scale starts at 0.5.
    EXPECT_EQ(player->Channel(0).voiceState.volume >> 8, 32512u);
}

TEST(ModulePlayer, PanningEnvelopeMovesPanning)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    XmPlan plan = XmWith(rows);
    // Both points sit at 64, the top of the envelope's range, so the envelope pushes right with
    // full strength from the first tick on.
    plan.panningEnvelope.points = { { 0, 64 }, { 10, 64 } };
    plan.panningEnvelope.flags = kEnvelopeOn;
    // The envelope can move the panning only as far as the distance to the nearer edge. From the
    // centre, 128, it reaches full right, 255 * 257 = 65535; from 0 there is no room and the voice
    // stays left.
    for (int pan : { 128, 0 }) {
        plan.panning = pan;
        RefPtr<ModulePlayer> player = Start(BuildXm(plan));
        std::vector<int32_t> out(2 * 882);
        ASSERT_TRUE(player->Mix(882, out.data(), 2, false));
        EXPECT_EQ(player->Channel(0).voiceState.pan >> 8, uint32_t(pan == 128 ? 255 * 257 : 0)) << pan;
    }
}

TEST(ModulePlayer, SongDurationAndSeek)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    // The break ends the only order after row 9, so the song is ten rows long: 10 rows * 6 ticks *
    // 0.02 s = 1.2 s. A seek to 2.0 s lies past that and is refused.
    rows[9][0] = Cell{ -1, 0, 0, 13, 0 };
    RefPtr<ModulePlayer> player = Start(BuildMod(ModWith(rows)));
    EXPECT_FLOAT_EQ(player->GetSongDuration(0), 1.2f);
    EXPECT_FALSE(player->Seek(0, 2.0f));
    EXPECT_TRUE(player->Seek(0, 0.5f));
    EXPECT_EQ(player->Order(), 0);
    // 0.5 s is 25 ticks of 882 frames. Row 4 covers ticks 24 to 29, so the seek lands inside it.
    EXPECT_EQ(player->Row(), 4);
}

TEST(ModulePlayer, AdvanceRunsWholeTicks)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    player->Advance(882);
    // The countdown reads a full tick again because the tick due exactly at frame 882 has already
    // run. In the same way, after 6 * 882 frames in total the first tick of row 1 has run and
    // Row() is 1.
    EXPECT_EQ(player->TickCountdown(), 882);
    EXPECT_EQ(player->Row(), 0);
    player->Advance(882 * 5);
    EXPECT_EQ(player->Row(), 1);
}

// Mix takes stereo only. A refused call returns false and leaves the buffer as it was, which the
// value 7 shows. Without a module, mixing, seeking and setting the order are refused too, and a
// module with nothing loaded into it is not accepted.
TEST(ModulePlayer, MixRefusals)
{
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(OneChannel())));
    std::vector<int32_t> out(100, 7);
    EXPECT_FALSE(player->Mix(50, out.data(), 1, false));
    EXPECT_EQ(out[0], 7);
    RefPtr<ModulePlayer> empty(new ModulePlayer);
    EXPECT_FALSE(empty->Mix(50, out.data(), 2, false));
    TrackerModule nothing;
    EXPECT_FALSE(empty->SetModule(&nothing));
    EXPECT_FALSE(empty->Seek(0, 1e30f));
    EXPECT_FALSE(empty->SetOrder(0, true, false));

    PlaybackInfo info;
    info.rate = 44100;
    info.channels = 1;
    // The device callback has no result to report a refusal with, so for a mono device it fills
    // the block with silence. The 5s would remain if it just returned.
    std::vector<int16_t> block(64, 5);
    player->MixCallback(block.data(), 64, info);
    for (int16_t v : block)
        EXPECT_EQ(v, 0);
}

TEST(ModulePlayer, StopSilencesAfterTheDeclick)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    std::vector<int32_t> out(2 * 882 * 3);
    ASSERT_TRUE(player->Mix(882 * 2, out.data(), 2, false));
    player->Stop(0.0f);
    // This call writes over the start of the buffer, so the sums below see only what was played
    // after Stop.
    ASSERT_TRUE(player->Mix(882, out.data(), 2, false));
    int64_t early = 0, late = 0;
    // Splits the left channel at frame 216, the length of the crossfade that starts each tick. The
    // old sound fades out within it, and every later frame has to be exactly zero.
    for (int k = 0; k < 882; ++k)
        (k < 216 ? early : late) += std::abs(out[size_t(2 * k)]);
    EXPECT_GT(early, 0);
    EXPECT_EQ(late, 0);
}

TEST(ModulePlayer, SpeedZeroStaysSilent)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    XmPlan plan = XmWith(rows);
    // 256 has a zero low byte. With this speed no row gets to sound, yet Mix must still return,
    // deliver silence and report the song as ended.
    plan.speed = 256;
    RefPtr<ModulePlayer> player = Start(BuildXm(plan));
    std::vector<int32_t> out(2 * 4410);
    ASSERT_TRUE(player->Mix(4410, out.data(), 2, false));
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
    EXPECT_TRUE(player->IsSongEnded());
}

TEST(ModulePlayer, SongWithoutPlayableRowDoesNotHang)
{
    S3mPlan plan = S3mWith(OneChannel());
    // 254 is the S3M order marker for "skip this entry". With nothing but markers, the search for
    // the next pattern has to give up after a limited number of steps instead of circling through
    // the list.
    plan.orders = { 254, 254, 254, 254 };
    RefPtr<ModulePlayer> player = Start(BuildS3m(plan));
    // Filled with 1 so that the zeros checked below must have been written by Mix.
    std::vector<int32_t> out(2 * 4410, 1);
    ASSERT_TRUE(player->Mix(4410, out.data(), 2, false));
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
    EXPECT_TRUE(player->IsSongEnded());
}

TEST(ModulePlayer, SlowTempoFitsOneTick)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    rows[1][0] = Cell{ -1, 0, 0, 20, 0x01 };  // S3M T01: tempo 1
    RefPtr<ModulePlayer> player = Start(BuildS3m(S3mWith(rows)));
    std::vector<int32_t> out(2 * 44100 * 2);
    // Row 0 takes 6 * 882 = 5292 frames. At tempo 1 a tick lasts 44100 * 5 / 2 = 110250 frames,
    // more than the 82908 left of the two seconds, so the mix ends inside the first slow tick.
    ASSERT_TRUE(player->Mix(44100 * 2, out.data(), 2, false));
    EXPECT_EQ(player->Tempo(), 1);
    EXPECT_EQ(player->SamplesPerTick(), 110250);
}

// Effects, tick by tick.

TEST(ModuleEffects, ArpeggioOrderDiffersBetweenXmAndMod)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0x37 };
    RefPtr<ModulePlayer> xm = Start(BuildXm(XmWith(rows)));
    RefPtr<ModulePlayer> mod = Start(BuildMod(ModWith(rows)));
    // Parameter 0x37 adds 3 and 7 semitones. MOD plays them in the order written, 48, 51, 55,
    // while XM takes the second digit first: 48, 55, 51.
    const int xmNotes[3] = { 48, 55, 51 };
    const int modNotes[3] = { 48, 51, 55 };
    for (int tick = 0; tick < 3; ++tick) {
        xm->Tick();
        mod->Tick();
        EXPECT_EQ(xm->Channel(0).arpeggioPeriod, xm->NoteToPeriod(xmNotes[tick], 0)) << tick;
        EXPECT_EQ(mod->Channel(0).arpeggioPeriod, mod->NoteToPeriod(modNotes[tick], 0)) << tick;
    }
}

TEST(ModuleEffects, PatternLoopPlaysRowsThreeTimes)
{
    Rows rows = OneChannel(16);
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    rows[4][0] = Cell{ -1, 0, 0, 14, 0x60 };
    rows[10][0] = Cell{ -1, 0, 0, 14, 0x62 };
    XmPlan plan = XmWith(rows);
    // At speed 1 each tick is a row, so Row() after every Tick() lists the rows in playing order.
    plan.speed = 1;
    RefPtr<ModulePlayer> player = Start(BuildXm(plan));
    std::vector<int> played;
    for (int t = 0; t < 30; ++t) {
        player->Tick();
        played.push_back(player->Row());
    }
    std::vector<int> expected = { 0, 1, 2, 3 };
    // 0x60 on row 4 marks the loop start and 0x62 on row 10 jumps back twice, which makes three
    // passes over rows 4 to 10.
    for (int pass = 0; pass < 3; ++pass)
        for (int r = 4; r <= 10; ++r)
            expected.push_back(r);
    expected.push_back(11);
    // The 30 ticks run on to row 15; only the part up to row 11, just past the loop, is compared.
    played.resize(expected.size());
    EXPECT_EQ(played, expected);
}

TEST(ModuleEffects, S3mVolumeSlides)
{
    struct Case { int parameter; std::vector<int> volumes; };
    // Volume 32 of 64 (127 of 255); speed 3: the slide acts on ticks 1 and 2.
    for (const Case& c : { Case{ 0x0F, { 127, 67, 7 } }, { 0xF0, { 127, 187, 247 } },
                           { 0xFF, { 67, 67, 67 } }, { 0x3F, { 139, 139, 139 } } }) {
        Rows rows = OneChannel();
        rows[0][0] = Cell{ 48, 1, 0x10 + 32, 4, c.parameter };
        S3mPlan plan = S3mWith(rows);
        plan.speed = 3;
        RefPtr<ModulePlayer> player = Start(BuildS3m(plan));
        for (int tick = 0; tick < 3; ++tick) {
            player->Tick();
            EXPECT_EQ(player->Channel(0).volume, c.volumes[size_t(tick)]) << std::hex << c.parameter << " tick " << tick;
        }
    }
}

TEST(ModuleEffects, TremorOnThreeOffTwo)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 29, 0x12 };
    XmPlan plan = XmWith(rows);
    // Ten ticks in one row show the five-tick gate pattern twice, without a new row in between.
    plan.speed = 10;
    RefPtr<ModulePlayer> player = Start(BuildXm(plan));
    std::vector<int> gates;
    for (int tick = 0; tick < 10; ++tick) {
        player->Tick();
        gates.push_back(player->Channel(0).tremorGate);
    }
    EXPECT_EQ(gates, (std::vector<int>{ 1, 1, 1, 0, 0, 1, 1, 1, 0, 0 }));

    // With a zero first digit no tremor parameter is stored, and the channel volume is 0 after the
    // first tick.
    rows[0][0] = Cell{ 48, 1, 0, 29, 0x02 };
    player = Start(BuildXm(XmWith(rows)));
    player->Tick();
    EXPECT_EQ(player->Channel(0).volume, 0);
    EXPECT_EQ(player->Channel(0).tremorParameter, 0);
}

TEST(ModuleEffects, RetriggerVolumeChanges)
{
    struct Case { int change; int volume; int expected; };
    // Volume 50 is 50 * 255 / 64 = 199. Change 15 doubles it and 14 takes one and a half times,
    // both capped at 255; 6 takes two thirds, 132, and 7 takes half, 99. Change 1 lowers full
    // volume by one step of 4, to 251.
    for (const Case& c : { Case{ 15, 0x10 + 50, 255 }, { 14, 0x10 + 50, 255 }, { 6, 0x10 + 50, 132 }, { 7, 0x10 + 50, 99 },
                           { 1, 0x50, 251 } }) {
        Rows rows = OneChannel();
        rows[0][0] = Cell{ 48, 1, c.volume, 27, (c.change << 4) | 1 };
        // Interval 1 retriggers on the row's first tick already.
        RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
        player->Tick();
        EXPECT_EQ(player->Channel(0).volume, c.expected) << c.change;
    }
}

TEST(ModuleEffects, NoteDelayTriggersOnItsTick)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0x30, 14, 0xD3 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    for (int tick = 0; tick < 3; ++tick) {
        player->Tick();
        // A channel that has not played a note yet has period -1, so this shows that nothing was
        // triggered early. The fourth Tick() is tick 3, the one named by 0xD3.
        EXPECT_EQ(player->Channel(0).period, -1) << tick;
    }
    player->Tick();
    EXPECT_EQ(player->Channel(0).period, 4608);
    EXPECT_EQ(player->Channel(0).volume, (0x30 - 16) * 255 / 64);
}

TEST(ModuleEffects, VolumeCommandAboveRangeSlidesFromTheTop)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0x5F, 0, 0 };
    for (int r = 1; r <= 4; ++r)
        rows[size_t(r)][0] = Cell{ -1, 0, 0x61, 0, 0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    player->Tick();
    // The volume column holds the volume plus 0x10, and 0x5F goes beyond the top value 0x50. It is
    // not clamped when set: 0x5F - 0x10 = 79, and 79 * 255 / 64 = 314.
    EXPECT_EQ(player->Channel(0).volume, 314);
    // 314 is step 79: the first slide lands clamped at 64 steps, later ones
    // slide on from there.
    for (int tick = 0; tick < 7; ++tick)
        player->Tick();
    EXPECT_EQ(player->Channel(0).volume, 255);
    // These calls finish row 4 and start row 5. The slide acts on five of the six ticks in each of
    // the four rows, 20 times in all; the first one was used up by the clamp to 64, so 19 steps
    // remain.
    for (int tick = 0; tick < 23; ++tick)
        player->Tick();
    EXPECT_EQ(player->Channel(0).volume, (64 - 19) * 255 / 64);
}

TEST(ModuleEffects, EnvelopeSustainAndLoop)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    rows[5][0] = Cell{ 254, 0, 0, 0, 0 };
    XmPlan plan = XmWith(rows);
    plan.volumeEnvelope.points = { { 0, 64 }, { 10, 32 }, { 20, 0 } };
    plan.volumeEnvelope.sustain = 1;
    plan.volumeEnvelope.flags = kEnvelopeOn | kEnvelopeSustain;
    RefPtr<ModulePlayer> player = Start(BuildXm(plan));
    // Point 1 lies at position 10 and holds the envelope there while the note is on. Note 254 on
    // row 5 releases it, but that comes only with the 31st tick, so 25 ticks still see it held.
    for (int tick = 0; tick < 25; ++tick)
        player->Tick();
    EXPECT_EQ(player->Channel(0).volumeEnvelope.position, 10);
    for (int tick = 0; tick < 10; ++tick)
        player->Tick();
    EXPECT_GT(player->Channel(0).volumeEnvelope.position, 10);
    EXPECT_EQ(player->Channel(0).volumeEnvelope.state, 2);

    plan.volumeEnvelope.flags = kEnvelopeOn | kEnvelopeLoop;
    plan.volumeEnvelope.loopStart = 0;
    plan.volumeEnvelope.loopEnd = 2;
    player = Start(BuildXm(plan));
    int highest = 0;
    // The loop end is point 2 at position 20. Without the loop, 28 ticks would reach it; with the
    // loop, the position goes back to the start before 20 can ever be read. Staying below 30 ticks
    // keeps the release on row 5 out of the way.
    for (int tick = 0; tick < 28; ++tick) {
        player->Tick();
        highest = std::max(highest, player->Channel(0).volumeEnvelope.position);
    }
    EXPECT_LT(highest, 20);
}

TEST(ModuleEffects, BreakOnFirstChannelLeavesOtherCellsOfTheRow)
{
    // Channel 0 breaks to row 5 of the next order; channel 1's cell of the
    // same row still plays its note.
    Rows rows(64, std::vector<Cell>(4));
    rows[0][0] = Cell{ -1, 0, 0, 13, 0x05 };
    rows[0][1] = Cell{ 48, 1, 0, 0, 0 };
    ModPlan plan;
    plan.sample = SineSample(64, 32);
    plan.loopLength = 64;
    plan.patterns = { rows, Rows(64, std::vector<Cell>(4)) };
    plan.orders = { 0, 1 };
    RefPtr<ModulePlayer> player = Start(BuildMod(plan));
    player->Tick();
    EXPECT_EQ(player->Channel(1).period, 1712);
    // Five of these ticks finish row 0; the sixth is the first tick of the row the break leads to.
    for (int tick = 0; tick < 6; ++tick)
        player->Tick();
    EXPECT_EQ(player->Order(), 1);
    EXPECT_EQ(player->Row(), 5);
}

TEST(ModuleEffects, SpeedOrTempoByFormat)
{
    Rows rows = OneChannel();
    // In XM, effect 15 sets the speed for parameters below 0x20 and the tempo from there on, so
    // 0x1F is the highest speed. S3M has a separate tempo command, which takes the same 0x1F as
    // tempo 31.
    rows[0][0] = Cell{ 48, 1, 0, 15, 0x1F };
    RefPtr<ModulePlayer> xm = Start(BuildXm(XmWith(rows)));
    xm->Tick();
    EXPECT_EQ(xm->Speed(), 31);
    EXPECT_EQ(xm->Tempo(), 125);
    Rows s3mRows = OneChannel();
    s3mRows[0][0] = Cell{ 48, 1, 0, 20, 0x1F };  // T1F
    RefPtr<ModulePlayer> s3m = Start(BuildS3m(S3mWith(s3mRows)));
    s3m->Tick();
    EXPECT_EQ(s3m->Speed(), 6);
    EXPECT_EQ(s3m->Tempo(), 31);
    EXPECT_EQ(s3m->SamplesPerTick(), 44100 * 5 / 62);
}

TEST(ModuleEffects, TremoloAndVolumeSlideShareMemory)
{
    // 7 48 stores memory 6; A00 then slides by 4 - 8 = -4 per tick.
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 7, 0x48 };
    rows[1][0] = Cell{ -1, 0, 0, 10, 0x00 };
    XmPlan plan = XmWith(rows);
    RefPtr<ModulePlayer> player = Start(BuildXm(plan));
    // Six ticks of tremolo, then two of row 1. Slides skip a row's first tick, so exactly one has
    // acted: 64 - 4 = 60. This also shows that the tremolo left the channel's own volume alone.
    for (int tick = 0; tick < 8; ++tick)
        player->Tick();
    EXPECT_EQ(player->Channel(0).volumeSlide, -4);
    EXPECT_EQ(player->Channel(0).volume, 60 * 255 / 64);
}

TEST(ModuleEffects, ModTonePortamentoContinuesFromMemory)
{
    // 3 with 0x10 on row 1; the loader turns 5 00 on row 2 into 3 00, which
    // goes on with speed 0x10.
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    rows[1][0] = Cell{ 60, 0, 0, 3, 0x10 };
    rows[2][0] = Cell{ -1, 0, 0, 5, 0x00 };
    RefPtr<ModulePlayer> player = Start(BuildMod(ModWith(rows)));
    // Five slides on row 1, one more on the second tick of row 2.
    for (int tick = 0; tick < 14; ++tick)
        player->Tick();
    // The speed is the parameter times four, 0x10 * 4 = 64, and negative because the higher target
    // note has the smaller period. Six slides reach 1328, still short of note 60 at 856, so the
    // target does not cut the last one off.
    EXPECT_EQ(player->Channel(0).portamentoSpeed, -64);
    EXPECT_EQ(player->Channel(0).period, 1712 - 64 * 6);
}

TEST(ModuleEffects, NoteDelayZeroTriggersTwiceOutsideS3m)
{
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 14, 0xD0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    // Unlike a delay of 3, a delay of 0 has the note playing after the first tick, and noteDelay
    // is back at -1, with nothing left pending.
    player->Tick();
    EXPECT_EQ(player->Channel(0).period, 4608);
    EXPECT_EQ(player->Channel(0).noteDelay, -1);
}

TEST(ModulePlayer, DamagedModulesLoadOrFailAndPlaySafely)
{
    // Deterministic byte damage over files of all three formats: each either
    // fails to load or plays a second of music without faults.
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0x40, 4, 0x44 };
    rows[1][0] = Cell{ 50, 1, 0, 0, 0x37 };
    rows[2][0] = Cell{ 254, 0, 0, 14, 0x62 };
    XmPlan xm = XmWith(rows);
    xm.volumeEnvelope.points = { { 0, 64 }, { 4, 10 }, { 8, 40 } };
    xm.volumeEnvelope.flags = kEnvelopeOn | kEnvelopeSustain | kEnvelopeLoop;
    xm.vibratoDepth = 4;
    xm.vibratoRate = 8;
    const Bytes sources[3] = { BuildXm(xm), BuildMod(ModWith(rows)), BuildS3m(S3mWith(rows)) };
    uint32_t seed = 12345;
    // The fixed seed repeats the same damage on every run, so a failing round can be reproduced
    // from its number. The shift drops the low bits, which repeat after short cycles in this kind
    // of generator.
    auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    std::vector<int32_t> out(2 * 44100);
    for (int round = 0; round < 150; ++round) {
        // A fresh copy each round keeps damage from piling up; the three formats take turns, 50
        // rounds each.
        Bytes bytes = sources[round % 3];
        for (int k = 0; k < 8; ++k)
            bytes[next() % bytes.size()] = uint8_t(next());
        RefPtr<TrackerModule> module(new TrackerModule);
        RefPtr<MemoryStream> stream(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        // Refusing a damaged file is a valid outcome. One that does load must then be accepted by
        // SetModule and mix a full second.
        if (!ModuleLoader::Load(*module, *stream, 0, 0))
            continue;
        RefPtr<ModulePlayer> player(new ModulePlayer);
        ASSERT_TRUE(player->SetModule(module.Get()));
        player->Play(0.0f);
        ASSERT_TRUE(player->Mix(44100, out.data(), 2, false)) << round;
    }
}

TEST(ModulePlayer, TinyOutputRatesStillAdvance)
{
    // At 10 Hz a tick would be 0 frames long; it lasts one frame instead, so
    // the mix loop always moves on.
    Rows rows = OneChannel();
    rows[0][0] = Cell{ 48, 1, 0, 0, 0 };
    RefPtr<ModulePlayer> player = Start(BuildXm(XmWith(rows)));
    ASSERT_TRUE(player->SetOutputRate(10));
    std::vector<int32_t> out(2 * 100);
    // With one frame per tick, 100 frames are 100 ticks, or 16 full rows at speed 6. That is well
    // inside the 64-row pattern, so Row() cannot have wrapped back to 0.
    ASSERT_TRUE(player->Mix(100, out.data(), 2, false));
    EXPECT_EQ(player->SamplesPerTick(), 1);
    EXPECT_GT(player->Row(), 0);
}

TEST(ModuleEffects, S3mPanningCommand)
{
    struct Case { int parameter; int panning; };
    // Parameters up to 0x80 are doubled and capped: 0x40 gives 128, 0x7F gives 254, and 0x80 would
    // give 256 but becomes 255. 0xA4 is the S3M code for surround and plays in the centre, 128;
    // 0x90, also above the range, ends at 255.
    for (const Case& c : { Case{ 0x00, 0 }, { 0x40, 128 }, { 0x7F, 254 }, { 0x80, 255 }, { 0xA4, 128 }, { 0x90, 255 } }) {
        Rows rows = OneChannel();
        rows[0][0] = Cell{ 48, 1, 0, 24, c.parameter };  // X
        RefPtr<ModulePlayer> player = Start(BuildS3m(S3mWith(rows)));
        player->Tick();
        EXPECT_EQ(player->Channel(0).panning, c.panning) << std::hex << c.parameter;
    }
}

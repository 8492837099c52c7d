// The whole sound system on ALSA: the "default" PCM of a temporary home
// folder is a file PCM, so everything the device plays lands in a raw file.
// A sound played with PlaySound, a queued MOD and a streamed .zyl must each
// be found in that capture, sample for sample, as offline renders of the
// same parts (a private mixer, a private module player, a private decoder)
// make them.
#include "Audio/AudioModule.h"
#include "Audio/AudioStream.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/Linux/AlsaPlayback.h"
#include "Audio/MixSource.h"
#include "Audio/ModuleLoader.h"
#include "Audio/ModulePlayer.h"
#include "Audio/Sample.h"
#include "Audio/SoftwareMixer.h"
#include "Audio/TrackerModule.h"
#include "Audio/ZylFile.h"
#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Audio/SoundSystemTestSupport.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace SoundTest;

extern StringCVar cv_s_alsa_device;

namespace {

using Frames = std::vector<int16_t>;  // interleaved stereo

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536. The
// reference renders have to limit loud sums this way to be comparable with 16-bit output.
int16_t Clamp16(int64_t v)
{
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// A file that cannot be opened gives an empty vector rather than an error, which the size check in
// the test then catches.
Frames ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Frames samples(bytes.size() / 2);
    // The low byte comes first, so 0x34 0x12 reads as 0x1234. The uint8_t casts keep a negative
    // char from spreading its sign bits over the other byte.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return samples;
}

// Where the render's first sounding frame and the 256 after it appear in
// the capture: the capture's frame that matches the render's frame 0, or -1.
int64_t FindRender(const Frames& capture, const Frames& render)
{
    // Leading silence is skipped because a run of zeros would match any quiet stretch of the
    // capture.
    size_t first = 0;
    while (first < render.size() && render[first] == 0)
        first++;
    // Rounds down to a left value, since the first nonzero one may be on the right: index 7
    // becomes 6, the start of frame 3.
    first &= ~size_t(1);
    const size_t span = 2 * 256;
    if (first + span > render.size())
        return -1;
    // Steps by whole frames so that left is never compared with right. The earliest match wins.
    for (size_t p = 0; p + span <= capture.size(); p += 2) {
        // Takes the skipped silence off again: a match at p = 2000 with first = 6 gives frame 1000
        // - 3 = 997.
        if (std::equal(render.begin() + first, render.begin() + first + span, capture.begin() + p))
            return int64_t(p / 2) - int64_t(first / 2);
    }
    return -1;
}

// The frames of the render that differ from the capture at the offset.
int32_t Mismatches(const Frames& capture, const Frames& render, int64_t offset, size_t frames)
{
    // Counts single values, so a frame wrong on both sides adds 2. The render must hold at least 2
    // * frames values.
    int32_t wrong = 0;
    for (size_t i = 0; i < 2 * frames; i++) {
        int64_t at = offset * 2 + int64_t(i);
        // Positions outside the capture count as wrong, so a capture that ends early cannot pass.
        // The sign is tested before the cast to size_t.
        if (at < 0 || size_t(at) >= capture.size() || capture[size_t(at)] != render[i])
            wrong++;
    }
    return wrong;
}

// One channel only, despite the element type's name. A cycle takes about 126 values, and the peak
// of 12000 stays well inside 16 bits.
Frames SineFrames(int32_t frames)
{
    Frames values(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; i++)
        values[size_t(i)] = int16_t(std::lround(12000.0 * std::sin(i * 0.05)));
    return values;
}

// Must stay equal in values and length to what the generator in the test supplies, or the
// reference no longer describes the played sound.
RefPtr<Sample> BeepSample()
{
    Frames values = SineFrames(8000);
    SampleDesc desc;
    desc.length = 8000;
    RefPtr<Sample> sample(new Sample(false));
    sample->SetData(desc, values.data(), int32_t(values.size() * 2), 0, true);
    sample->Prepare(SamplePrepareEnvelope);
    return sample;
}

// Mixes in blocks of the device's own period, so block boundaries fall where they do in the live
// run. Master volume 0.5 mirrors SetSoundVolume, and the voice's 1.0, 0.5 and 1.0 mirror the
// PlaySound arguments.
Frames RenderBeep(int32_t period, int32_t blocks)
{
    SoftwareMixer mixer;
    mixer.SetOutputRate(44100);
    mixer.SetCrossfadeLength(44100 / 80);
    mixer.SetMasterVolume(0.5f);
    MixSource* voice = mixer.CreateSource();
    RefPtr<Sample> sample = BeepSample();
    voice->SetSample(sample.Get());
    voice->SetVolume(1.0f);
    voice->SetPan(0.5f);
    voice->SetPitch(1.0f);
    voice->Play(true);
    Frames out;
    std::vector<int32_t> mix(2 * size_t(period));
    for (int32_t b = 0; b < blocks; b++) {
        std::fill(mix.begin(), mix.end(), 0);
        mixer.Mix(mix.data(), period);
        for (int32_t v : mix)
            out.push_back(Clamp16(v));
    }
    // The source is a raw pointer that this function deletes itself, while the mixer and the
    // sample still exist.
    delete voice;
    return out;
}

// Volume 0.5 mirrors SetMusicVolume in the test. The load is checked with EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Frames RenderModule(const Bytes& file, int32_t period, int32_t blocks)
{
    RefPtr<TrackerModule> module(new TrackerModule());
    RefPtr<Stream> stream = StreamOver(file);
    EXPECT_TRUE(ModuleLoader::Load(*module, *stream, 0, 0));
    RefPtr<ModulePlayer> player(new ModulePlayer());
    player->SetOutputRate(44100);
    player->SetVolume(0.5f);
    player->SetModule(module.Get());
    player->Play(0.0f);
    Frames out;
    std::vector<int32_t> mix(2 * size_t(period));
    for (int32_t b = 0; b < blocks; b++) {
        std::fill(mix.begin(), mix.end(), 0);
        player->MixAdd(period, mix.data(), 2, false);
        for (int32_t v : mix)
            out.push_back(Clamp16(v));
    }
    return out;
}

// One second of stereo with different waves left and right, so swapped channels would not match.
// The left peak is at most 9000 + 3000 = 12000, which cannot clip.
Bytes ZylBytes()
{
    Frames values(2 * 44100);
    for (int32_t i = 0; i < 44100; i++) {
        values[2 * size_t(i)] = int16_t(std::lround(9000.0 * std::sin(i * 0.031) + 3000.0 * std::sin(i * 0.17)));
        values[2 * size_t(i) + 1] = int16_t(std::lround(7000.0 * std::sin(i * 0.023)));
    }
    RefPtr<MemoryStream> out(new MemoryStream());
    RefPtr<ZylFile> zyl(new ZylFile(10));
    EXPECT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, 44100, 2, 6, 512, 0.0f));
    int32_t written = 0;
    EXPECT_TRUE(zyl->Write(values.data(), 44100, 2, written, SampleFormatS16));
    EXPECT_TRUE(zyl->Close());
    // Copied only after Close, so anything written on closing is included, and before the stream
    // is released.
    return Bytes(out->GetData(), out->GetData() + out->GetSize());
}

// The decoded stream at music volume 0.5 (16.16 gain 0x8000).
Frames RenderZyl(const Bytes& file, int32_t frames)
{
    RefPtr<AudioStream> decoder(new AudioStream(true));
    decoder->SetOutputRate(44100);
    decoder->SetOutputFormat(SampleFormatS16, 2);
    EXPECT_TRUE(decoder->Open(StreamOver(file)));
    Frames decoded(2 * size_t(frames));
    int32_t got = 0;
    EXPECT_TRUE(decoder->Read(decoded.data(), frames, got));
    Frames out(decoded.size());
    // The shift rounds down, not toward zero: -3 becomes -2, where a division would give -1. An
    // exact comparison depends on this.
    for (size_t i = 0; i < decoded.size(); i++)
        out[i] = int16_t((int64_t(0x8000) * decoded[i]) >> 16);
    return out;
}

// Counts the blocks the device mixes and paces the mixing thread, which
// ALSA's file PCM over the null PCM would otherwise run without pause.
struct BlockCounter {
    // Atomic because the mixing thread increments it while the test thread polls it.
    std::atomic<int32_t> blocks{0};
    void Count(int32_t*, int32_t, int32_t)
    {
        blocks++;
        Thread::Sleep(2);
    }
    void WaitBlocks(int32_t n)
    {
        // Counts from now, not from the start: at block 40, waiting for 12 ends at 52. The
        // 60-second limit keeps a stalled device from hanging the test.
        int32_t target = blocks.load() + n;
        WaitFor([&] { return blocks.load() >= target; }, 60000);
    }
};

} // namespace

TEST(SoundSystemAlsa, PlaysSoundModuleAndStreamIntoTheCapture)
{
    TempFolder home;
    std::string capturePath = home.Path("capture.raw");
    {
        // The inner scope closes the file, so the configuration is on disk before ALSA reads it.
        // The "!" replaces an existing default instead of merging with it.
        std::ofstream rc(home.Path(".asoundrc"));
        rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << capturePath
           << "\"\n  format \"raw\"\n}\n";
    }
    Bytes mod = ModFile();
    Bytes zyl = ZylBytes();
    ASSERT_TRUE(WriteFile(home.Path("song.mod"), mod));
    ASSERT_TRUE(WriteFile(home.Path("theme.zyl"), zyl));

    const char* oldHome = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.path.c_str(), 1);
    // ALSA can also look for a configuration under this folder, which would bring the user's own
    // settings into the test.
    unsetenv("XDG_CONFIG_HOME");
    cv_s_alsa_device.value.Clear();

    int32_t period = 0;
    {
        RefPtr<HighLevelAudio> audio = Audio::StartSoundSystem(4);
        ASSERT_TRUE(audio);
        AlsaPlayback* device = dynamic_cast<AlsaPlayback*>(Audio::GetModule()->playbackDevice.Get());
        ASSERT_NE(device, nullptr);
        period = device->GetPeriodFrames();
        // 551 is 44100 / 80 rounded down, the crossfade length RenderBeep sets, so a crossfade
        // fits inside one block.
        ASSERT_GT(period, 551);
        // The hook keeps this object's address, so it has to outlive the mixing, up to
        // StopSoundSystem below.
        BlockCounter counter;
        HighLevelAudio::MixHook hook;
        hook.BindMethod(&counter, &BlockCounter::Count);
        audio->SetMixHook(hook);
        audio->SetMusicVolume(0.5f);
        audio->SetSoundVolume(0.5f);

        audio->GetGeneratedSample(Str("beep"), HighLevelAudio::SampleGenerator::FromLambda([](Sample* sample) {
            Frames values = SineFrames(8000);
            SampleDesc desc;
            desc.length = 8000;
            sample->SetData(desc, values.data(), int32_t(values.size() * 2), 0, true);
        }))->WaitLoaded();
        counter.WaitBlocks(3);
        ASSERT_TRUE(audio->PlaySound(Str("beep"), 1.0f, 0.5f, 1.0f));
        // Leaves the 6 blocks that are compared later free of music, which would otherwise be
        // mixed into them.
        counter.WaitBlocks(12);

        audio->QueueMusic(home.PathString("song.mod"), 0.0f, true);
        // The blocks are counted only once the queued job is done, so loading time does not eat
        // into the 16 that must cover the 10 rendered ones.
        ASSERT_TRUE(WaitFor([&] { return audio->GetPendingJobs() == 0; }));
        counter.WaitBlocks(16);
        audio->QueueMusicStop(0.0f);
        ASSERT_TRUE(WaitFor([&] { return audio->GetPendingJobs() == 0; }));
        counter.WaitBlocks(6);

        audio->QueueMusic(home.PathString("theme.zyl"), 0.0f, true);
        ASSERT_TRUE(WaitFor([&] { return audio->GetPendingJobs() == 0; }));
        counter.WaitBlocks(16);
        // Playback is stopped before the capture is read, so the file is no longer growing.
        Audio::StopSoundSystem();
    }
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);

    Frames capture = ReadRaw(capturePath);
    // The waits add up to 3 + 12 + 16 + 6 + 16 = 53 blocks. The factor 2 is there because size()
    // counts values, not frames.
    ASSERT_GT(capture.size(), size_t(2 * period * 40));

    Frames beep = RenderBeep(period, 6);
    int64_t beepAt = FindRender(capture, beep);
    ASSERT_GE(beepAt, 0) << "the played sound is not in the capture";
    // The sound has to begin with the first frame of a block, never partway through one.
    EXPECT_EQ(beepAt % period, 0);
    // FindRender proves only 256 frames; this compares the whole render.
    EXPECT_EQ(Mismatches(capture, beep, beepAt, beep.size() / 2), 0);

    Frames song = RenderModule(mod, period, 10);
    int64_t songAt = FindRender(capture, song);
    ASSERT_GE(songAt, 0) << "the module is not in the capture";
    EXPECT_GT(songAt, beepAt);
    EXPECT_EQ(Mismatches(capture, song, songAt, song.size() / 2), 0);

    // About 0.68 seconds of the one-second stream, so the comparison stops before its end.
    Frames theme = RenderZyl(zyl, 30000);
    int64_t themeAt = FindRender(capture, theme);
    ASSERT_GE(themeAt, 0) << "the streamed .zyl is not in the capture";
    EXPECT_GT(themeAt, songAt);
    EXPECT_EQ(Mismatches(capture, theme, themeAt, theme.size() / 2), 0);
}

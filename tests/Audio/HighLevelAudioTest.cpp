// The sound system: start-up on the null device, the mix callback's steps,
// the sample registry and PlaySound, positional sound, head-related
// responses, music requests and streams.
#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/ModuleSlots.h"
#include "Audio/NullPlayback.h"
#include "Audio/PlaybackDevice.h"
#include "Audio/Sample.h"
#include "Core/Config/CVar.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "tests/Audio/SoundSystemTestSupport.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace SoundTest;

// The tests build a HighLevelAudio directly and mostly act as the device themselves: they call
// MixCallback by hand and compare the 16-bit block it fills. Calls such as PlaySound and
// UpdateSource3D only record commands for the voices, so a mix has to run, often through Flush,
// before voice fields can be checked. Samples load and queued music requests run in the
// background, so those tests wait before they read a result. The start-up test and the last test
// instead let a null device pull the blocks in real time. Several tests change state shared by the
// whole process, such as the rate chooser, the device variable and the mounted folders, and undo
// it at their end.
extern StringCVar cv_s_alsa_device;

namespace {

// Describes the block a hand-made MixCallback call asks for. Despite the name, the channel count
// is a parameter, which the mono and six-channel checks use.
PlaybackInfo StereoInfo(int32_t channels = 2, int32_t rate = 44100)
{
    PlaybackInfo info;
    info.Reset();
    info.rate = rate;
    info.channels = channels;
    info.bufferSeconds = 0.05f;
    info.flags = 1;
    return info;
}

// A hook that writes fixed values into the first frames of the mix.
struct FixedMix {
    // Interleaved left and right, so six values fill the first three stereo frames.
    std::vector<int32_t> values;
    std::atomic<int32_t> calls{0};
    // Adds to the mix and ignores the frame count, so a block must have room for all the values:
    // eight of them need at least four frames.
    void Apply(int32_t* mix, int32_t, int32_t)
    {
        calls++;
        for (size_t i = 0; i < values.size(); i++)
            mix[i] += values[i];
    }
};

// A generated sample of `frames` frames of one value.
HighLevelAudio::SampleGenerator ConstantSample(int16_t value, int32_t frames, int32_t channels = 1,
                                               int32_t rate = 44100, uint8_t loopMode = SampleLoopNone)
{
    // Captures by value, because the generator may run on another thread after this function has
    // returned.
    return HighLevelAudio::SampleGenerator::FromLambda([=](Sample* sample) {
        SampleDesc desc;
        desc.rate = rate;
        desc.channels = uint8_t(channels);
        desc.length = frames;
        desc.loopMode = loopMode;
        // A looping sample loops over its whole length; one without a loop has an end of 0.
        desc.loopEnd = loopMode != SampleLoopNone ? frames : 0;
        std::vector<int16_t> values(size_t(frames) * size_t(channels), value);
        // The size is in bytes, two per value: 10 mono frames make 20 bytes, 10 stereo frames 40.
        sample->SetData(desc, values.data(), int32_t(values.size() * 2), 0, true);
    });
}

// Applies the voices' recorded commands.
void Flush(HighLevelAudio& audio)
{
    // Room for 64 stereo frames. The mixed sound is thrown away; what counts is that Mix carries
    // out the recorded commands. Playing voices also move on by these frames, so test samples have
    // to be longer than that to be still playing afterwards.
    std::vector<int32_t> scratch(2 * 64);
    audio.GetMixer().Mix(scratch.data(), 64);
}

// Cuts a captured log line after its first double space, leaving the message alone. A line without
// one comes back whole.
std::string MessageOf(const std::string& line)
{
    // The log puts the time in front of every line.
    size_t at = line.find("  ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

} // namespace

TEST(HighLevelAudio, StartsOnTheNullDeviceWithTheChosenRate)
{
    // No PCM has this name, so opening the ALSA device fails and the start falls back to the null
    // device, which needs no sound hardware.
    cv_s_alsa_device.value = Str("no_such_pcm_for_the_sound_system_test");
    struct Case { Audio::SampleRateChooser chooser; int32_t rate; };
    // Without a chooser the start settles on 44100. The second chooser takes the upper bound it is
    // offered, which gives 48000.
    for (const Case& c : { Case{ nullptr, 44100 }, { [](int32_t, int32_t highest) { return highest; }, 48000 } }) {
        LogCapture log;
        // The chooser has to be in place before the start, which picks the rate.
        Audio::SetSampleRateChooser(c.chooser);
        RefPtr<HighLevelAudio> audio = Audio::StartSoundSystem(4);
        ASSERT_TRUE(audio);
        EXPECT_EQ(log.Count("Best playback samplerate chosen: " + std::to_string(c.rate) + " Hz"), 1);
        PlaybackDevice* device = dynamic_cast<PlaybackDevice*>(Audio::GetModule()->playbackDevice.Get());
        ASSERT_NE(dynamic_cast<NullPlayback*>(device), nullptr);
        PlaybackInfo info;
        device->GetInfo(&info);
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.channels, 2);
        EXPECT_FLOAT_EQ(info.bufferSeconds, 0.05f);
        EXPECT_EQ(audio->GetOutputRate(), c.rate);
        // Start-up sets a crossfade of an eightieth of a second: 551 frames at 44100, 600 at
        // 48000. A HighLevelAudio built by hand has another length after SetOutputRate.
        EXPECT_EQ(audio->GetMixer().GetCrossfadeLength(), c.rate / 80);
        EXPECT_EQ(audio->GetVoiceCount(), 4);
        EXPECT_EQ(audio->GetMusicVolume(), 0.5f);
        EXPECT_EQ(audio->GetSoundVolume(), 0.5f);
        // The device pulls blocks from the sound system.
        EXPECT_TRUE(WaitFor([&] { return audio->GetBlockTime() > 0.0f; }));
        // The speed belongs to the sound system alone; the device must go on at 1, or the change
        // would count twice.
        audio->SetSpeed(2.0f);
        EXPECT_EQ(audio->GetSpeed(), 2.0f);
        EXPECT_EQ(device->GetSpeed(), 1.0f);
        // Each round stops the system, so the next start has to choose a rate and open a device
        // afresh.
        Audio::StopSoundSystem();
    }
    // Null brings the default chooser back, which returns the first of its two arguments. Without
    // this, later tests would start with the chooser of the last round.
    Audio::SetSampleRateChooser(nullptr);
    EXPECT_EQ(Audio::GetSampleRateChooser()(44100, 48000), 44100);
    cv_s_alsa_device.value.Clear();
}

// Checks the order of the steps: mix hook, then post-mix callback, then the clamp to 16 bits.
TEST(HighLevelAudio, PostMixCallbackSeesTheFinishedMixBeforeTheClamp)
{
    HighLevelAudio audio(4);
    FixedMix fixed;
    // 40000 fits in 16 bits only once the callback has halved it, while 70000 and -70000 still
    // exceed the range after halving.
    fixed.values = { 3, -4, 40000, 40000, -70000, 70000 };
    HighLevelAudio::MixHook hook;
    hook.BindMethod(&fixed, &FixedMix::Apply);
    audio.SetMixHook(hook);

    std::vector<int32_t> seen;
    int32_t seenFrames = 0;
    audio.SetPostMixCallback(HighLevelAudio::PostMixCallback::FromLambda([&](int32_t* samples, int32_t frames) {
        seen.assign(samples, samples + 2 * frames);
        seenFrames = frames;
        for (int32_t i = 0; i < 2 * frames; i++)
            samples[i] /= 2; // the callback's changes reach the output
    }));
    // Filled with 99 so that frames the callback leaves unwritten would show up.
    std::vector<int16_t> out(2 * 50, 99);
    audio.MixCallback(out.data(), 50, StereoInfo());
    EXPECT_EQ(seenFrames, 50);
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(std::vector<int32_t>(seen.begin(), seen.begin() + 6), fixed.values); // 32-bit, not yet clamped
    // 40000 / 2 gives 20000; clamping first would have given 32767 / 2 = 16383. The halves of
    // -70000 and 70000, -35000 and 35000, are still cut to the limits.
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 6), (std::vector<int16_t>{ 1, -2, 20000, 20000, -32768, 32767 }));

    audio.ClearPostMixCallback();
    // Set back to 0, so a callback that still ran after being cleared would leave 50 here.
    seenFrames = 0;
    audio.MixCallback(out.data(), 50, StereoInfo());
    EXPECT_EQ(seenFrames, 0);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), (std::vector<int16_t>{ 3, -4, 32767, 32767 }));
}

TEST(HighLevelAudio, MixCallbackMonoClampAndSilence)
{
    HighLevelAudio audio(4);
    FixedMix fixed;
    fixed.values = { 3, -4, 40000, 40000, -40000, -40000, 7, 8 };
    HighLevelAudio::MixHook hook;
    hook.BindMethod(&fixed, &FixedMix::Apply);
    audio.SetMixHook(hook);

    std::vector<int16_t> stereo(2 * 100, 99);
    audio.MixCallback(stereo.data(), 100, StereoInfo());
    EXPECT_EQ(std::vector<int16_t>(stereo.begin(), stereo.begin() + 8),
              (std::vector<int16_t>{ 3, -4, 32767, 32767, -32768, -32768, 7, 8 }));
    for (size_t i = 8; i < stereo.size(); i++)
        ASSERT_EQ(stereo[i], 0) << i;

    std::vector<int16_t> mono(100, 99);
    audio.MixCallback(mono.data(), 100, StereoInfo(1));
    // Mono is the mean of left and right, rounded towards zero: (3 - 4) / 2 gives 0 and (7 + 8) /
    // 2 gives 7. The clamp applies here too, so 40000 becomes 32767.
    EXPECT_EQ(std::vector<int16_t>(mono.begin(), mono.begin() + 5), (std::vector<int16_t>{ 0, 32767, -32768, 7, 0 }));

    // More than two channels: left, right, then silence.
    std::vector<int16_t> six(6 * 100, 99);
    audio.MixCallback(six.data(), 100, StereoInfo(6));
    EXPECT_EQ(std::vector<int16_t>(six.begin(), six.begin() + 12),
              (std::vector<int16_t>{ 3, -4, 0, 0, 0, 0, 32767, 32767, 0, 0, 0, 0 }));

    // With mixing off the block must still be overwritten with zeros, since the device would
    // otherwise play whatever its buffer held. The hook is not called, which the unchanged count
    // shows.
    audio.SetMixingEnabled(0);
    int32_t calls = fixed.calls;
    std::vector<int16_t> off(2 * 100, 99);
    audio.MixCallback(off.data(), 100, StereoInfo());
    EXPECT_EQ(off, std::vector<int16_t>(200, 0));
    EXPECT_EQ(fixed.calls, calls);
    audio.SetMixingEnabled(1);

    audio.ClearMixHook();
    std::vector<int16_t> silent(2 * 100, 99);
    audio.MixCallback(silent.data(), 100, StereoInfo());
    EXPECT_EQ(silent, std::vector<int16_t>(200, 0));
    // The block time is the length of the block in seconds, frames over rate: here about 2.3 ms.
    EXPECT_FLOAT_EQ(audio.GetBlockTime(), 100.0f / 44100.0f);
}

TEST(HighLevelAudio, FloatSourceAddsDitheredMusic)
{
    HighLevelAudio audio(1);
    // Captured by reference, so the level of the source can change between blocks without setting
    // a new source.
    float value = 0.0f;
    audio.SetFloatSource(HighLevelAudio::FloatSourceFunction::FromLambda([&](float* buffer, int32_t frames) {
        for (int32_t i = 0; i < 2 * frames; i++)
            buffer[i] = value;
    }));
    std::vector<int16_t> out(2 * 4000);
    // The dither stays inside half a step: a silent source still rounds to 0.
    audio.MixCallback(out.data(), 4000, StereoInfo());
    EXPECT_EQ(out, std::vector<int16_t>(8000, 0));
    // 0.5 * 32767 = 16383.5 lies midway between two output steps, so the dither decides for each
    // sample which one it becomes.
    value = 0.5f;
    audio.MixCallback(out.data(), 4000, StereoInfo());
    int32_t low = 0, high = 0;
    for (int16_t v : out) {
        ASSERT_TRUE(v == 16383 || v == 16384) << v;
        (v == 16383 ? low : high)++;
    }
    // About 4000 of the 8000 samples should fall on each side. The bound of 1000 is loose enough
    // that chance does not fail the test, yet rules out plain rounding.
    EXPECT_GT(low, 1000);
    EXPECT_GT(high, 1000);
    // Twice full scale has to stop at 32767 rather than wrap round to a negative sample.
    value = 2.0f;
    audio.MixCallback(out.data(), 10, StereoInfo());
    EXPECT_EQ(out[0], 32767);
}

TEST(HighLevelAudio, RegistryLoadsEachNameOnce)
{
    HighLevelAudio audio(4);
    std::atomic<int32_t> runs{0};
    // Wraps the constant generator to count its runs, which tells a shared sample from one
    // generated again.
    auto counting = HighLevelAudio::SampleGenerator::FromLambda([&](Sample* sample) {
        runs++;
        ConstantSample(100, 10).Invoke(sample);
    });
    Sample* a = audio.GetGeneratedSample(Str("gen/a"), counting);
    Sample* again = audio.GetGeneratedSample(Str("gen/a"), counting);
    EXPECT_EQ(a, again);
    // Loading goes on in the background, so the run count and the length are only settled after
    // this wait.
    a->WaitLoaded();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(a->length, 10);
    // Names differ by case: this one asks for another sample, for which no generator was given.
    EXPECT_NE(audio.GetSample(Str("gen/A")), a);

    // Keeps the first sample alive after its removal. Otherwise the new one might be allocated at
    // the same address and the comparison of pointers below would fail by chance.
    RefPtr<Sample> held(a);
    audio.RemoveSample(Str("gen/a"));
    Sample* reloaded = audio.GetGeneratedSample(Str("gen/a"), counting);
    EXPECT_NE(reloaded, held.Get());
    reloaded->WaitLoaded();
    EXPECT_EQ(runs, 2);

    LogCapture log;
    // A sample that fails to load still finishes, prepared and with length 0, so nobody waiting
    // for it hangs.
    Sample* missing = audio.GetSample(Str("no/such/sample_for_this_test.wav"));
    missing->WaitLoaded();
    EXPECT_EQ(missing->length, 0);
    EXPECT_TRUE(missing->IsPrepared());
    EXPECT_TRUE(WaitFor([&] { return log.Count("failed to load sample: no/such/sample_for_this_test.wav") == 1; }));

    TempFolder folder;
    ASSERT_TRUE(WriteFile(folder.Path("ramp.wav"), WavBytes(RampFrames(500), 2, 22050)));
    // The loop mode and the loop start come from the caller; the length, channels and rate come
    // from the file.
    Sample* file = audio.GetSample(folder.PathString("ramp.wav"), SampleLoopForward, 100);
    file->WaitLoaded();
    EXPECT_EQ(file->length, 500);
    EXPECT_EQ(file->channels, 2);
    EXPECT_EQ(file->rate, 22050);
    EXPECT_EQ(file->loopStart, 100u);
    EXPECT_GT(file->envelope.Count(), 0);
}

TEST(HighLevelAudio, PlaySoundTakesTheVoicesInTurn)
{
    HighLevelAudio audio(4);
    // Each sample has its own level, 1000 to 5000, and five sounds for four voices force one voice
    // to be taken again.
    for (int32_t i = 0; i < 5; i++)
        audio.GetGeneratedSample(Str("click" + std::to_string(i)), ConstantSample(int16_t(1000 * (i + 1)), 4000));
    for (int32_t i = 0; i < 5; i++)
        EXPECT_TRUE(audio.PlaySound(Str("click" + std::to_string(i)), 0.5f, 0.25f, 1.0f));
    Flush(audio);
    // The fifth sound restarted the first voice.
    EXPECT_EQ(audio.GetVoice(0)->sample.Get(), audio.GetSample(Str("click4")));
    EXPECT_EQ(audio.GetVoice(1)->sample.Get(), audio.GetSample(Str("click1")));
    for (int32_t v = 0; v < 4; v++) {
        EXPECT_TRUE(audio.GetVoice(v)->IsPlaying());
        // Full volume is 1 << 24, so 0.5 is stored as 1 << 23.
        EXPECT_EQ(audio.GetVoice(v)->volume, 1u << 23);
        // Pan runs from 0 at the left to 0xFF0000 at the right; 0.25 of that is 4177920.
        EXPECT_EQ(audio.GetVoice(v)->pan, uint32_t(std::lround(0.25 * 0xFF0000)));
    }
    // The sixth sound goes on round the circle to voice 1, whose sound is replaced although it is
    // still playing.
    EXPECT_TRUE(audio.PlaySound(Str("click0"), 1.0f, 0.5f, 1.0f));
    Flush(audio);
    EXPECT_EQ(audio.GetVoice(1)->sample.Get(), audio.GetSample(Str("click0")));
}

// PlaySound waits for a loading sample before it takes the command lock, so
// the mixer and other voices go on meanwhile (a job run by the wait may need
// the sound mutex that the mixing thread holds while it flushes commands).
TEST(HighLevelAudio, PlaySoundWaitsForItsSampleWithoutHoldingTheCommandLock)
{
    HighLevelAudio audio(2);
    std::atomic<bool> release{false};
    std::atomic<bool> generating{false};
    audio.GetGeneratedSample(Str("slow"), HighLevelAudio::SampleGenerator::FromLambda([&](Sample* sample) {
        // Tells the test that loading has begun, then holds the sample in that state until
        // `release` is set.
        generating = true;
        while (!release.load())
            Thread::Sleep(1);
        ConstantSample(500, 100).Invoke(sample);
    }));
    ASSERT_TRUE(WaitFor([&] { return generating.load(); }));
    std::atomic<bool> played{false};
    std::thread player([&] {
        audio.PlaySound(Str("slow"), 1.0f, 0.5f, 1.0f);
        played = true;
    });
    // Gives the player thread time to reach its wait. PlaySound must not return while the sample
    // is still loading.
    Thread::Sleep(20);
    EXPECT_FALSE(played.load());
    std::atomic<bool> mixed{false};
    // Does both things a held command lock would block: it mixes a block, which carries out
    // commands, and records a command on another voice.
    std::thread mixing([&] {
        std::vector<int16_t> out(2 * 256);
        audio.MixCallback(out.data(), 256, StereoInfo());
        audio.GetVoice(1)->SetVolume(0.5f);
        mixed = true;
    });
    // The outcome is kept and checked only after the joins. A failed assertion here would leave
    // the function with both threads still joinable, which ends the program, and with the
    // generator still waiting for `release`.
    bool mixedWhileWaiting = WaitFor([&] { return mixed.load(); }, 5000);
    release = true;
    player.join();
    mixing.join();
    EXPECT_TRUE(mixedWhileWaiting);
    EXPECT_TRUE(played.load());
}

TEST(HighLevelAudio, PrintSampleStatsListsBySize)
{
    HighLevelAudio audio(1);
    {
        // Has a block of its own, so this capture is gone before the next one starts and each sees
        // only its own lines.
        LogCapture log;
        audio.PrintSampleStats();
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(MessageOf(lines[0]), "total: 0 samples 0.00 MB");
    }
    // Waits for each sample, since its size is known only once it has loaded.
    audio.GetGeneratedSample(Str("big"), ConstantSample(1, 65536, 2, 44100))->WaitLoaded();
    audio.GetGeneratedSample(Str("small"), ConstantSample(1, 1000, 1, 22050, SampleLoopForward))->WaitLoaded();
    audio.GetGeneratedSample(Str("middle"), ConstantSample(1, 300000, 1, 8000))->WaitLoaded();
    LogCapture log;
    audio.PrintSampleStats();
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(MessageOf(lines[0]),
              "sample size=0.00 MB length: 1000 samples (rate 22050 bits 16 channels 1) loop: 1 name: small");
    // A megabyte is 1048576 bytes: 300000 frames * 2 bytes = 600000 bytes, or 0.57 MB.
    EXPECT_EQ(MessageOf(lines[1]),
              "sample size=0.57 MB length: 300000 samples (rate 8000 bits 16 channels 1) loop: 0 name: middle");
    // Length counts frames, not values: 65536 frames * 2 channels * 2 bytes = 262144 bytes,
    // exactly 0.25 MB.
    EXPECT_EQ(MessageOf(lines[2]),
              "sample size=0.25 MB length: 65536 samples (rate 44100 bits 16 channels 2) loop: 0 name: big");
    // The total is taken from the bytes: 2000 + 600000 + 262144 = 864144, or 0.82 MB, of which the
    // smallest sample's own line shows 0.00.
    EXPECT_EQ(MessageOf(lines[3]), "total: 3 samples 0.82 MB");
}

namespace {

// One row of the positional table: what goes into UpdateSource3D, then on the last line the
// volume, pan and pitch expected from it. Rows are filled by position, so the order of the fields
// must match them.
struct Placement {
    const char* name;
    Geom::Vec3 position, velocity, listenerVelocity;
    float minDistance, maxDistance, nearDistance, panDistance, rolloff, doppler;
    float volume, pan, pitch;
};

} // namespace

TEST(HighLevelAudio, PositionalVolumePanAndPitch)
{
    HighLevelAudio audio(1);
    MixSource* voice = audio.CreateSource();
    const Geom::Vec3 still = { 0, 0, 0 };
    // A source moving away at 34.33, a tenth of the speed of sound, lowers the pitch to 343.3 /
    // (343.3 + 34.33), about 0.909.
    const float doppler = 343.3f / 377.63f;
    // Volume is ((max - distance) / (max - min)) to the power of the rolloff: at 55 between 10 and
    // 100 that is 0.5, squared 0.25. Equal distances would divide by zero, so they act as a step
    // from 1 to 0. Pan moves from the centre between the near and the pan distance: at 6 between 2
    // and 10 it is halfway, 0.25 on the left. A still source keeps its pitch even if the listener
    // moves.
    const Placement cases[] = {
        { "ahead at the minimum", { 10, 0, 0 }, still, still, 10, 100, 0, 0, 1, 0, 1, 0.5f, 1 },
        { "at the maximum", { 100, 0, 0 }, still, still, 10, 100, 0, 0, 1, 0, 0, 0.5f, 1 },
        { "beyond the maximum", { 0, 0, 500 }, still, still, 10, 100, 0, 0, 1, 0, 0, 0.5f, 1 },
        { "rolloff 2 halfway", { 55, 0, 0 }, still, still, 10, 100, 0, 0, 2, 0, 0.25f, 0.5f, 1 },
        { "equal distances, at them", { 10, 0, 0 }, still, still, 10, 10, 0, 0, 1, 0, 1, 0.5f, 1 },
        { "equal distances, inside", { 5, 0, 0 }, still, still, 10, 10, 0, 0, 1, 0, 1, 0.5f, 1 },
        { "equal distances, beyond", { 10.5f, 0, 0 }, still, still, 10, 10, 0, 0, 1, 0, 0, 0.5f, 1 },
        { "left beyond the pan distance", { 0, 50, 0 }, still, still, 1, 100, 2, 10, 1, 0, 0.5050505f, 0, 1 },
        { "right beyond the pan distance", { 0, -50, 0 }, still, still, 1, 100, 2, 10, 1, 0, 0.5050505f, 1, 1 },
        { "left inside the near distance", { 0, 1.5f, 0 }, still, still, 1, 100, 2, 10, 1, 0, 0.994949f, 0.5f, 1 },
        { "left halfway to the pan distance", { 0, 6, 0 }, still, still, 1, 100, 2, 10, 1, 0, 0.949495f, 0.25f, 1 },
        { "at the listener", { 0, 0, 0 }, still, still, 1, 100, 0, 0, 1, 1, 1, 0.5f, 1 },
        { "moving away", { 20, 0, 0 }, { 34.33f, 0, 0 }, still, 1, 100, 0, 0, 0, 1, 1, 0.5f, doppler },
        { "still source, moving listener", { 20, 0, 0 }, still, { 50, 0, 0 }, 1, 100, 0, 0, 0, 1, 1, 0.5f, 1 },
        { "listener towards a moving source", { 20, 0, 0 }, { 1, 0, 0 }, { 34.33f, 0, 0 }, 1, 100, 0, 0, 0, 1, 1, 0.5f,
          (343.3f + 34.33f) / 344.3f },
        // Limited just below the speed of sound; the voice takes at most 1024.
        { "faster than sound", { 20, 0, 0 }, { -1000, 0, 0 }, still, 1, 100, 0, 0, 0, 1, 1, 0.5f, 1024 },
    };
    for (const Placement& c : cases) {
        // With the identity matrix the listener looks along +x and has +y on the left.
        audio.SetListener(still, Geom::Mat3::Identity, c.listenerVelocity);
        // Returns the volume at once as a float, while the voice gets its fixed-point values only
        // with the Flush below.
        float volume = audio.UpdateSource3D(voice, c.position, c.velocity, c.minDistance, c.maxDistance, c.nearDistance,
                                            c.panDistance, c.rolloff, 1.0f, 1.0f, c.doppler, false);
        Flush(audio);
        EXPECT_NEAR(volume, c.volume, 1e-5f) << c.name;
        EXPECT_NEAR(double(voice->volume), double(c.volume) * 16777216.0, 200.0) << c.name;
        EXPECT_NEAR(double(voice->pan), double(c.pan) * 0xFF0000, 2.0) << c.name;
        // Pitch is stored with 16 fraction bits. The tolerance grows with the value, as the cases
        // reach from about 0.9 up to 1024.
        EXPECT_NEAR(voice->pitch / 65536.0, double(c.pitch), 2e-4 * c.pitch) << c.name;
    }
    // The short form pans fully at every distance.
    audio.SetListener(still, Geom::Mat3::Identity, still);
    audio.UpdateSource3D(voice, { 0, 1, 0 }, still, 1, 100, 1, 1, 1, 0, false);
    Flush(audio);
    EXPECT_EQ(voice->pan, 0u);
    // The caller owns a created source. It is deleted here, while the sound system it came from
    // still exists.
    delete voice;
}

TEST(HighLevelAudio, BinauralResponsesFadeToAnImpulseNearTheListener)
{
    HighLevelAudio audio(1);
    MixSource* voice = audio.CreateSource();
    HrirSet set;
    // Left 0.5, 0.25; right 0.125, 0.0625 (in 1/32768).
    for (int16_t v : { 16384, 8192, 4096, 2048 })
        set.pool.Add(v);
    set.entries.Add(HrirEntry{ 0, 90, { 0, 0 }, 0, 2, 2, 2 });
    // The index is built once the pool and the entries are filled, before the set is handed over.
    set.BuildIndex();
    audio.SetImpulseResponses(set);
    EXPECT_TRUE(audio.IsHrtfLoaded());
    EXPECT_NE(audio.GetMixer().GetImpulseResponseSet(), nullptr);
    const Geom::Vec3 still = { 0, 0, 0 };
    struct Case { Geom::Vec3 position; float spread; std::vector<float> taps; };
    // The square root of one half: near the listener each ear gets the same single tap, which
    // splits the power evenly between the two.
    const float k = 0.707107f;
    // Each row holds two taps for the left ear, then two for the right, with the first tap of each
    // ear stored last. Between the distances a tap is mixed from impulse and response: at 6
    // between 2 and 10 the weight is 0.5, so the left ear's first tap is (0.5 - 0.7071) * 0.5 +
    // 0.7071, about 0.604.
    for (const Case& c : {
             // To the right (azimuth 90), beyond the pan distance: reversed, unchanged.
             Case{ { 0, -50, 0 }, 1.0f, { 0.25f, 0.5f, 0.0625f, 0.125f } },
             // Halfway between near and pan distance.
             Case{ { 0, -6, 0 }, 0.5f, { 0.125f, (0.5f - k) * 0.5f + k, 0.03125f, (0.125f - k) * 0.5f + k } },
             // Inside the near distance: the plain impulse.
             Case{ { 0, -1.5f, 0 }, 0.0f, { 0.0f, k, 0.0f, k } },
             // To the left: the ears exchanged.
             Case{ { 0, 50, 0 }, 1.0f, { 0.0625f, 0.125f, 0.25f, 0.5f } },
         }) {
        audio.UpdateSource3D(voice, c.position, still, 1, 100, 2, 10, 1, 1.0f, 1.0f, 0, false);
        // The taps sit in the list still being recorded, so they are read before Flush. Four in
        // every round shows that none are left over from the round before.
        const Array<float>& pool = audio.GetMixer().GetRecordingList().floatPool;
        ASSERT_EQ(pool.Count(), 4) << c.spread;
        for (int32_t i = 0; i < 4; i++)
            EXPECT_NEAR(pool[i], c.taps[size_t(i)], 1e-6f) << c.spread << " tap " << i;
        Flush(audio);
    }
    // Silent voices and an empty set get no filter command.
    audio.UpdateSource3D(voice, { 0, 500, 0 }, still, 1, 100, 2, 10, 1, 1.0f, 1.0f, 0, false);
    EXPECT_EQ(audio.GetMixer().GetRecordingList().floatPool.Count(), 0);
    Flush(audio);
    audio.SetImpulseResponses(HrirSet());
    audio.UpdateSource3D(voice, { 0, -50, 0 }, still, 1, 100, 2, 10, 1, 1.0f, 1.0f, 0, false);
    EXPECT_EQ(audio.GetMixer().GetRecordingList().floatPool.Count(), 0);
    Flush(audio);
    // Without responses the voice still gets its plain volume, (100 - 50) / 99.
    EXPECT_NEAR(double(voice->volume), 0.5050505 * 16777216.0, 200.0);
    delete voice;
}

TEST(HighLevelAudio, SetHrtfLoadsTheSetOfTheOutputRate)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.Path("hrir").c_str(), 0700), 0);
    HrirSet set;
    set.pool.Add(1000);
    set.pool.Add(2000);
    set.entries.Add(HrirEntry{ 0, 0, { 0, 0 }, 0, 1, 1, 1 });
    {
        RefPtr<MemoryStream> bytes(new MemoryStream());
        ASSERT_TRUE(set.Save(bytes.Get()));
        // The output rate is part of the file name; only a set for 44100 exists in this folder.
        ASSERT_TRUE(WriteFile(folder.Path("hrir/hrir_44100.dat"),
                              Bytes(bytes->GetData(), bytes->GetData() + bytes->GetSize())));
    }
    // The file system is shared by the whole process, hence the Unmount at the end, before the
    // folder goes away.
    ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
    HighLevelAudio audio(1);
    LogCapture log;
    EXPECT_TRUE(audio.SetHrtf(true));
    EXPECT_TRUE(audio.IsHrtfLoaded());
    EXPECT_NE(audio.GetMixer().GetImpulseResponseSet(), nullptr);
    audio.SetOutputRate(22050);
    // No set exists for 22050: the call fails and logs, but the set loaded before stays in use
    // until HRTF is switched off.
    EXPECT_FALSE(audio.SetHrtf(true));
    EXPECT_EQ(log.Count("HRTF data not available for samplerate 22050"), 1);
    EXPECT_TRUE(audio.IsHrtfLoaded());
    EXPECT_TRUE(audio.SetHrtf(false));
    EXPECT_FALSE(audio.IsHrtfLoaded());
    EXPECT_EQ(audio.GetMixer().GetImpulseResponseSet(), nullptr);
    GetVfs()->Unmount(folder.FolderString());
}

// An ending counts in all small or all capital letters, but not mixed, so "a.Wav" is no stream.
// Only the last letters are compared, without the dot: the bare name "wav" counts as well.
TEST(HighLevelAudio, StreamChoiceFollowsTheNameCaseSensitively)
{
    struct Case { const char* name; bool streamed; };
    for (const Case& c : { Case{ "a.wav", true }, { "a.WAV", true }, { "a.zyl", true }, { "a.ZYL", true },
                           { "a.mood", true }, { "a.MOOD", true }, { "a.Wav", false }, { "a.xm", false },
                           { "a.mod", false }, { "wav", true }, { "", false } })
        EXPECT_EQ(HighLevelAudio::IsStreamedName(Str(c.name)), c.streamed) << c.name;
}

TEST(HighLevelAudio, QueuedRequestsSwitchBetweenModuleAndStream)
{
    TempFolder folder;
    ASSERT_TRUE(WriteFile(folder.Path("song.mod"), ModFile()));
    ASSERT_TRUE(WriteFile(folder.Path("theme.wav"), WavBytes(std::vector<int16_t>(2 * 20000, 1000), 2, 44100)));
    // The same bytes as theme.wav, so only the case of the ending decides how the file is read.
    ASSERT_TRUE(WriteFile(folder.Path("theme.Wav"), WavBytes(std::vector<int16_t>(2 * 20000, 1000), 2, 44100)));
    HighLevelAudio audio(1);
    std::vector<int16_t> out(2 * 441);

    audio.QueueMusic(folder.PathString("song.mod"), 0.0f, true);
    // A queued request is carried out in the background; the state is settled once no job is
    // pending.
    ASSERT_TRUE(WaitFor([&] { return audio.GetPendingJobs() == 0; }));
    EXPECT_TRUE(audio.GetModulePlayer().GetModule());
    EXPECT_EQ(audio.GetCurrentMusicStream(), -1);
    for (int32_t i = 0; i < 10; i++)
        audio.MixCallback(out.data(), 441, StereoInfo());
    // Ten blocks of 441 frames make 0.1 s, but the position leaves out the newest block of 0.01 s.
    EXPECT_NEAR(audio.GetMusicPosition(100.0f), 0.1f - 0.01f, 1e-5f);

    audio.QueueMusic(folder.PathString("theme.wav"), 0.0f, true);
    ASSERT_TRUE(WaitFor([&] { return audio.GetPendingJobs() == 0; }));
    // Starting a stream drops the module, so the two never play together here.
    EXPECT_FALSE(audio.GetModulePlayer().GetModule());
    int32_t stream = audio.GetCurrentMusicStream();
    EXPECT_TRUE(audio.IsStreamValid(stream));
    audio.MixCallback(out.data(), 441, StereoInfo());
    EXPECT_EQ(out[0], 1000);

    // Stopping fades the stream over the given time.
    audio.QueueMusicStop(2.0f);
    ASSERT_TRUE(WaitFor([&] { return audio.GetPendingJobs() == 0; }));
    // The fading stream is no longer the current music, yet it stays valid and audible until the
    // fade ends.
    EXPECT_EQ(audio.GetCurrentMusicStream(), -1);
    EXPECT_TRUE(audio.IsStreamValid(stream));
    audio.MixCallback(out.data(), 441, StereoInfo());
    // Two seconds are 88200 frames, so after 440 of them the level has fallen by about half a
    // percent, to roughly 995.
    EXPECT_LT(out[2 * 440], 1000);
    EXPECT_GT(out[2 * 440], 980);
    EXPECT_TRUE(audio.StopStream(stream, 0.0f));

    // A capital W only: read as a module, which it is not.
    EXPECT_FALSE(audio.PlayMusic(folder.PathString("theme.Wav"), 0.0f, true));
    EXPECT_FALSE(audio.GetModulePlayer().GetModule());
    EXPECT_EQ(audio.GetCurrentMusicStream(), -1);
    EXPECT_FALSE(audio.PlayMusic(folder.PathString("missing.wav"), 0.0f, true));

    // From memory: the file may go once the music started.
    ASSERT_TRUE(audio.PlayMusicFromMemory(folder.PathString("theme.wav"), 0.0f, true));
    // The 60 blocks below cover 26460 frames, more than the 20000 in the file. The music therefore
    // has to start over from the copy in memory after the file is gone.
    std::remove(folder.Path("theme.wav").c_str());
    for (int32_t i = 0; i < 60; i++) {
        audio.MixCallback(out.data(), 441, StereoInfo());
        Thread::Sleep(1);
    }
    EXPECT_EQ(out[0], 1000);
    audio.StopMusic(0.0f);
}

TEST(HighLevelAudio, DisabledMusicKeepsOtherStreamsWhenAsked)
{
    HighLevelAudio audio(1);
    ASSERT_TRUE(audio.StartMusic(true, StreamOver(WavBytes(std::vector<int16_t>(2 * 20000, 1000), 2, 44100)), 0.0f, true));
    // The last argument sets the two streams apart: with false the stream follows the sound volume
    // and ends with StopSoundStreams, with true it does neither.
    int32_t sound = audio.StartStream(StreamOver(WavBytes(std::vector<int16_t>(2 * 20000, 3000), 2, 44100)), 0.0f,
                                      true, 1.0f, false);
    int32_t ambient = audio.StartStream(StreamOver(WavBytes(std::vector<int16_t>(2 * 20000, 500), 2, 44100)), 0.0f,
                                        true, 0.5f, true);
    ASSERT_GE(ambient, 0);
    audio.SetSoundVolume(0.5f);
    std::vector<int16_t> out(2 * 100);
    audio.MixCallback(out.data(), 100, StereoInfo());
    // Music 1000, the sound 3000 * 0.5 from the sound volume, and the ambient stream 500 * 0.5
    // from its own volume.
    EXPECT_EQ(out[0], 1000 + 1500 + 250);

    audio.DisableMusic(true);
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 1500 + 250);
    // With false the other streams fall silent along with the music, but they are not stopped:
    // they are heard again below.
    audio.DisableMusic(false);
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 0);

    // Music is off at this point, so the first call turns it on and the second turns it off again,
    // this time keeping the other streams.
    audio.ToggleMusic(false);
    audio.ToggleMusic(true);
    EXPECT_FALSE(audio.IsMusicEnabled());
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 1500 + 250);
    audio.EnableMusic();

    audio.StopSoundStreams();
    EXPECT_FALSE(audio.IsStreamValid(sound));
    EXPECT_TRUE(audio.IsStreamValid(ambient));
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 1000 + 250);
    EXPECT_TRUE(audio.SetStreamVolume(ambient, 1.0f));
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 1000 + 500);
    // A paused stream adds nothing to the mix but keeps its place, so it can be resumed.
    EXPECT_TRUE(audio.PauseStream(ambient));
    audio.MixCallback(out.data(), 100, StereoInfo());
    EXPECT_EQ(out[0], 1000);
    EXPECT_TRUE(audio.ResumeStream(ambient));
    EXPECT_TRUE(audio.StopStream(ambient, 0.0f));
    EXPECT_FALSE(audio.IsStreamValid(ambient));
}

TEST(HighLevelAudio, DestructionWaitsForQueuedRequests)
{
    TempFolder folder;
    ASSERT_TRUE(WriteFile(folder.Path("song.mod"), ModFile()));
    // Nothing is checked by an expectation: the test passes if no round crashes or hangs. Each
    // round drops the sound system right after queueing five requests, and repeating it varies how
    // many are still pending then.
    for (int32_t round = 0; round < 5; round++) {
        RefPtr<HighLevelAudio> audio(new HighLevelAudio(2));
        for (int32_t i = 0; i < 4; i++)
            audio->QueueMusic(folder.PathString("song.mod"), 0.0f, true);
        audio->QueueMusicStop(0.0f);
    }
}

TEST(HighLevelAudio, OutputRateReachesEveryPart)
{
    HighLevelAudio audio(1);
    int32_t told = 0;
    // Called from within SetOutputRate, so `told` can be read straight after it.
    audio.SetRateChangeFunction(HighLevelAudio::RateChangeFunction::FromLambda([&](int32_t rate) { told = rate; }));
    audio.SetOutputRate(48000);
    EXPECT_EQ(told, 48000);
    EXPECT_EQ(audio.GetOutputRate(), 48000);
    EXPECT_EQ(audio.GetMixer().GetOutputRate(), 48000);
    // Setting the rate also sets the crossfade, 48000 / 204 = 235 frames; a length given
    // afterwards replaces it.
    EXPECT_EQ(audio.GetMixer().GetCrossfadeLength(), 48000 / 204);
    EXPECT_EQ(audio.GetStreaming().GetOutputRate(), 48000);
    audio.SetCrossfadeLength(600);
    EXPECT_EQ(audio.GetMixer().GetCrossfadeLength(), 600);
    // Volumes are kept between 0 and 1, and the module player receives the limited value.
    audio.SetMusicVolume(2.0f);
    EXPECT_EQ(audio.GetMusicVolume(), 1.0f);
    EXPECT_EQ(audio.GetModulePlayer().GetVolume(), 1.0f);
    audio.SetSoundVolume(-1.0f);
    EXPECT_EQ(audio.GetSoundVolume(), 0.0f);

    EXPECT_EQ(audio.GetPlaybackTime(nullptr, 0.01f), -1.0f);
    MixSource* voice = audio.CreateSource();
    // One voice from the constructor and one from CreateSource.
    EXPECT_EQ(audio.GetMixer().GetStats().allVoices, 2);
    // Takes the voice out of the mixer but does not free it; that is left to the caller.
    audio.RemoveSource(voice);
    EXPECT_EQ(audio.GetMixer().GetStats().allVoices, 1);
    delete voice;
    EXPECT_EQ(audio.GetStreamPosition(12345, 0.01f), -1.0f);
}

TEST(HighLevelAudio, ModuleSlotsTakeTheirObjects)
{
    Audio::ModuleRecord* module = Audio::GetModule();
    ASSERT_NE(module, nullptr);
    RefPtr<ModuleForwardingObject> first(Audio::InstallForwardingObject());
    EXPECT_EQ(module->secondObject.Get(), static_cast<RefCounted*>(first.Get()));
    // One reference is held by the slot and one by the test.
    EXPECT_EQ(first->counts.strong, 2);
    intptr_t seen[2] = { 0, 0 };
    first->function = ModuleForwardingObject::Function::FromLambda([&](intptr_t a, intptr_t b) {
        seen[0] = a;
        seen[1] = b;
    });
    // Passes both arguments on to the function and returns 0.
    EXPECT_EQ(first->Operation5(3, 4), 0);
    EXPECT_EQ(seen[1], 4);
    EXPECT_EQ(first->Operation1() + first->Operation4(), 0);
    RefPtr<ModuleForwardingObject> second(Audio::InstallForwardingObject());
    // The slot released the first object.
    EXPECT_EQ(first->counts.strong, 1);
    // The function refers to the local array `seen`, so it is dropped before that array goes out
    // of scope.
    first->function.Reset();
    RefPtr<ModuleIdleObject> idle(Audio::InstallIdleObject());
    EXPECT_EQ(module->thirdObject.Get(), static_cast<RefCounted*>(idle.Get()));
    EXPECT_EQ(idle->Operation5(), 0);
}

namespace {

// The device's mix function in the quiet tests: the sound system's own, with
// every block counted and the first audible one kept.
struct CountingMix {
    HighLevelAudio* audio = nullptr;
    std::atomic<int32_t> blocks{0};
    std::atomic<int32_t> firstAudible{-1};  // block number, from 1
    std::vector<int16_t> audibleBlock;      // written once, before firstAudible
    // Runs on the device's side while the test reads the counters, which is why they are atomic.
    void Mix(int16_t* buffer, int32_t frames, const PlaybackInfo& info)
    {
        audio->MixCallback(buffer, frames, info);
        int32_t number = ++blocks;
        bool audible = false;
        for (int32_t i = 0; i < frames * info.channels; i++)
            audible = audible || buffer[i] != 0;
        if (audible && firstAudible.load() < 0) {
            // The block is stored before its number: once the test sees a number above 0, the
            // block is complete and is not written again.
            audibleBlock.assign(buffer, buffer + frames * info.channels);
            firstAudible.store(number);
        }
    }
};

// Blocks the device mixes over `milliseconds` of real time.
int32_t BlocksMixedOver(const CountingMix& mix, int32_t milliseconds)
{
    int32_t before = mix.blocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return mix.blocks.load() - before;
}

} // namespace

// The null device mixes 50 ms periods. While nothing plays it sleeps instead
// (a device that mixed silence would count about ten blocks per half second);
// a sound started then is in the very next block, with the samples a device
// that never slept would have mixed, and once it ends the device sleeps again.
TEST(HighLevelAudio, TheNullDeviceSleepsWhileNothingPlaysAndWakesForASound)
{
    // 44100 * 0.05 s = 2205 frames in one period.
    const int32_t rate = 44100, period = 2205;
    HighLevelAudio audio(4);
    audio.SetOutputRate(rate);
    audio.GetGeneratedSample(Str("beep"), ConstantSample(5000, 3000))->WaitLoaded();
    RefPtr<RefCounted> hold(new NullPlayback());
    NullPlayback* device = static_cast<NullPlayback*>(hold.Get());
    audio.AttachDevice(device);
    CountingMix counting;
    counting.audio = &audio;
    PlaybackDevice::MixFunction mix;
    mix.BindMethod(&counting, &CountingMix::Mix);
    // Set before Open, so that the very first block is already counted.
    device->SetMixFunction(mix);
    ASSERT_TRUE(device->Open(rate, 2, 0.05f));

    EXPECT_TRUE(WaitFor([&] { return counting.blocks.load() > 0; }));
    // One block is allowed, as the device may still be finishing it when the count begins.
    EXPECT_LE(BlocksMixedOver(counting, 500), 1) << "a silent sound system keeps the device mixing";
    // Read while the device sleeps, so the block woken by the sound must carry the next number.
    int32_t before = counting.blocks.load();
    ASSERT_TRUE(audio.PlaySound(Str("beep"), 1.0f, 0.5f, 1.0f));
    ASSERT_TRUE(WaitFor([&] { return counting.firstAudible.load() > 0; }));
    EXPECT_EQ(counting.firstAudible.load(), before + 1) << "the sound waited for a later block";

    // The same sound from a sound system mixed by hand from its start.
    HighLevelAudio reference(4);
    reference.SetOutputRate(rate);
    reference.GetGeneratedSample(Str("beep"), ConstantSample(5000, 3000))->WaitLoaded();
    ASSERT_TRUE(reference.PlaySound(Str("beep"), 1.0f, 0.5f, 1.0f));
    std::vector<int16_t> expected(2 * period);
    PlaybackInfo info = StereoInfo();
    info.flags = 0;
    // One whole period, mixed from the first frame of the sound, as the woken device should have
    // done.
    reference.MixCallback(expected.data(), period, info);
    EXPECT_EQ(counting.audibleBlock, expected);

    // The 3000-frame sound and its crossfade tail end within a few blocks.
    int32_t tries = 0;
    // Repeats until 300 ms pass without a block, and gives up after ten tries so that a device
    // that never sleeps fails the check below instead of hanging the test.
    while (BlocksMixedOver(counting, 300) != 0 && ++tries < 10) {
    }
    EXPECT_LE(BlocksMixedOver(counting, 500), 1) << "the device mixes on after the sound ended";
    // Closed while `counting` and `audio` still exist, since the device calls into both, and only
    // then detached.
    device->Close();
    audio.AttachDevice(nullptr);
}

// The ALSA device against PCMs that need no sound card: ALSA's "null" PCM,
// which discards what it is given, and the "file" PCM, which also writes it
// to a raw file that the tests read back. One test points the "default" PCM
// at a file PCM through an .asoundrc in a temporary home folder.
#include "Audio/AudioModule.h"
#include "Audio/Linux/AlsaPlayback.h"
#include "Audio/NullPlayback.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/Event.h"
#include "Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

// Each test sets this before it creates a device.
extern StringCVar cv_s_alsa_device;

namespace {

// Fixture that collects log lines and owns a temporary folder, so a test can check which PCM was
// chosen and read back what a file PCM wrote. The callback is attached before a test body runs, so
// messages from a device's constructor are captured too.
class AlsaPlaybackTest : public ::testing::Test {
protected:
    AlsaPlaybackTest()
    {
        logCallback.Bind(this, &Record);
        Log::AddCallback(logCallback);
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        char pattern[] = "/tmp/alsa-playback-XXXXXX";
        folder = mkdtemp(pattern);
    }
    ~AlsaPlaybackTest() override
    {
        // Detached before the members are destroyed; a later message would otherwise reach Record
        // with a dead object.
        Log::RemoveCallback(logCallback);
        // The variable is global, so a name left here would carry over into the next test.
        cv_s_alsa_device.value.Clear();
        std::filesystem::remove_all(folder);
    }

    void UsePcm(const std::string& name) { cv_s_alsa_device.value = String::StringFromCStr(name.c_str()); }

    // For out2.raw this gives file:'<folder>/out2.raw',raw: the PCM's arguments, file and format,
    // travel inside its name.
    std::string FilePcm(const std::string& file) { return "file:'" + folder + "/" + file + "',raw"; }

    // Substring search over everything logged since the fixture was built; the lock keeps it apart
    // from a Record call on another thread.
    bool Logged(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(linesLock);
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A missing file gives an empty vector, which the minimum frame count in
    // ExpectSilenceThenCounter then rejects.
    std::vector<int16_t> ReadSamples(const std::string& file)
    {
        std::ifstream in(folder + "/" + file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(bytes.size() / 2);
        // Samples are read low byte first. The uint8_t casts prevent sign extension: bytes FF 00
        // must give 255, while a signed FF would turn the whole sample into -1.
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
        return samples;
    }

    static void Record(AlsaPlaybackTest* self, int32_t, const String& message)
    {
        std::lock_guard<std::mutex> guard(self->linesLock);
        self->lines.push_back(message.CStr());
    }

    Log::Callback logCallback;
    std::string folder;
    std::mutex linesLock;
    std::vector<std::string> lines;
};

// Counts the frames it mixes into a running counter on the left channel and
// its negation on the right; signals once `wanted` blocks were mixed.
struct CounterSource {
    // Atomic because the mixing thread writes these while the test thread reads them.
    std::atomic<int32_t> blocks{0};
    std::atomic<int32_t> lastFrames{0};
    std::atomic<bool> onMixingThread{true};
    // Touched only by the mix function and never reset, so each expected file needs a fresh source
    // to start at 0.
    int32_t next = 0;
    int32_t wanted = 4;
    Event enough{true};

    // The function captures this, so the source must outlive the device. The tests declare the
    // source first, which destroys it last.
    PlaybackDevice::MixFunction Function()
    {
        return PlaybackDevice::MixFunction::FromLambda([this](int16_t* buffer, int32_t frames, const PlaybackInfo& info) {
            if (FindThreadName(GetCurrentOsThread()) != String::StringFromCStr("audio mixing"))
                onMixingThread = false;
            for (int32_t i = 0; i < frames; i++) {
                // The modulo keeps values in 0..29999, so both the sample and its negation fit in
                // 16 bits.
                int16_t v = int16_t(next++ % 30000);
                buffer[i * info.channels] = v;
                if (info.channels > 1)
                    buffer[i * info.channels + 1] = int16_t(-v);
            }
            // Stored before the signal, so a test woken by the event finds a block size here.
            lastFrames = frames;
            // Equality signals once per count; blocks must return to 0 before the event can be
            // signalled again.
            if (++blocks == wanted)
                enough.Signal();
        });
    }
};

// The file holds one period of silence, then the counter frames in order.
void ExpectSilenceThenCounter(const std::vector<int16_t>& samples, int32_t channels, int32_t period, int32_t minFrames)
{
    int32_t frames = int32_t(samples.size()) / channels;
    // A fatal assertion leaves only this function; the calling test goes on.
    ASSERT_GE(frames, minFrames);
    for (int32_t f = 0; f < frames; f++) {
        // With a period of 480, frames 0 to 479 are silent, frame 480 expects 0, frame 481 expects
        // 1, and frame 30480 wraps to 0 again.
        int32_t expect = f < period ? 0 : (f - period) % 30000;
        ASSERT_EQ(samples[f * channels], expect) << "frame " << f;
        if (channels > 1) {
            ASSERT_EQ(samples[f * channels + 1], -expect) << "frame " << f;
        }
    }
}

} // namespace

TEST_F(AlsaPlaybackTest, RefusesChannelCountsOtherThanOneOrTwo)
{
    UsePcm("null");
    RefPtr<AlsaPlayback> device(new AlsaPlayback());
    ASSERT_TRUE(device->IsAvailable());
    EXPECT_TRUE(Logged("using alsa device null"));
    for (int32_t channels : { 0, 3, 6, -1 })
        EXPECT_FALSE(device->Open(44100, channels, 0.05f)) << channels;
}

TEST_F(AlsaPlaybackTest, RefusesPeriodsThatDoNotFit)
{
    UsePcm("null");
    RefPtr<AlsaPlayback> device(new AlsaPlayback());
    ASSERT_TRUE(device->IsAvailable());
    struct Case { int32_t rate; float seconds; };
    const float inf = std::numeric_limits<float>::infinity();
    // The cases cover frame counts far beyond 32 bits (1e9 seconds is 4.41e13 frames), infinite,
    // negative and NaN lengths, and a negative rate. At rate 2147483647 one second just reaches
    // the int32 maximum, leaving no room for a buffer of two periods.
    for (const Case& c : { Case{ 44100, 1e9f }, { 44100, 3.4e38f }, { 44100, inf }, { 44100, -1.0f },
                           { 44100, std::numeric_limits<float>::quiet_NaN() }, { 2147483647, 1.0f }, { -48000, 0.05f } }) {
        EXPECT_FALSE(device->Open(c.rate, 2, c.seconds)) << c.rate << " " << c.seconds;
        // Declared inside the loop so that no earlier case can leave a name behind; a refused Open
        // must report none.
        PlaybackInfo info;
        device->GetInfo(&info);
        EXPECT_TRUE(info.name.IsEmpty());
    }
    // The device still opens with sound values afterwards.
    EXPECT_TRUE(device->Open(44100, 2, 0.01f));
    EXPECT_TRUE(device->Close());
}

// Half a second at 44100 Hz asks for 22050-frame periods in a 44100-frame
// buffer; the null PCM grants them.
TEST_F(AlsaPlaybackTest, NullPcmMixesGrantedPeriodsOnTheMixingThread)
{
    UsePcm("null");
    CounterSource source;
    RefPtr<AlsaPlayback> device(new AlsaPlayback());
    ASSERT_TRUE(device->IsAvailable());
    device->SetMixFunction(source.Function());
    ASSERT_TRUE(device->Open(44100, 2, 0.5f));
    PlaybackInfo info;
    device->GetInfo(&info);
    EXPECT_STREQ(info.name.CStr(), "AlsaPlayback");
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(device->GetPeriodFrames(), 22050);
    // This is the length of one period, 22050 / 44100, not of the two-period buffer.
    EXPECT_FLOAT_EQ(info.bufferSeconds, 0.5f);
    EXPECT_EQ(info.rateDiv344, 44100 / 344);
    ASSERT_TRUE(source.enough.Wait(60000));
    EXPECT_TRUE(device->Close());
    EXPECT_EQ(source.lastFrames, 22050);
    EXPECT_TRUE(source.onMixingThread);
    // The same info still holds "AlsaPlayback" from the first query, so an empty name proves that
    // GetInfo overwrites it once the device is closed.
    device->GetInfo(&info);
    EXPECT_TRUE(info.name.IsEmpty());
    EXPECT_EQ(device->GetPeriodFrames(), 0);

    // Open again after Close, now mono.
    source.blocks = 0;
    // Both the count and the event are rearmed while the device is closed, when no mixing can
    // disturb them.
    source.enough.Reset();
    ASSERT_TRUE(device->Open(22050, 1, 0.02f));
    ASSERT_TRUE(source.enough.Wait(60000));
    // 22050 Hz times 0.02 seconds.
    EXPECT_EQ(source.lastFrames, 441);
}

TEST_F(AlsaPlaybackTest, FilePcmReceivesSilenceThenTheMixedFrames)
{
    for (int32_t channels : { 2, 1 }) {
        std::string file = "out" + std::to_string(channels) + ".raw";
        UsePcm(FilePcm(file));
        CounterSource source;
        int32_t period = 0;
        {
            // The inner scope releases the device before the file is read, so the samples are not
            // examined while mixing still adds to them.
            RefPtr<AlsaPlayback> device(new AlsaPlayback());
            ASSERT_TRUE(device->IsAvailable());
            device->SetMixFunction(source.Function());
            ASSERT_TRUE(device->Open(48000, channels, 0.01f));
            // Kept in a local because the device is gone by the time the file is checked.
            period = device->GetPeriodFrames();
            EXPECT_EQ(period, 480);
            ASSERT_TRUE(source.enough.Wait(60000));
        }
        // Two periods are the least that shows both parts: one of silence and one of mixed frames.
        ExpectSilenceThenCounter(ReadSamples(file), channels, period, period * 2);
    }
}

TEST_F(AlsaPlaybackTest, EmptyDeviceNameOpensTheDefaultPcm)
{
    std::string file = folder + "/default.raw";
    {
        std::ofstream rc(folder + "/.asoundrc");
        // The exclamation mark makes ALSA replace its existing default definition instead of
        // merging with it.
        rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << file << "\"\n  format \"raw\"\n}\n";
    }
    const char* oldHome = getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned; oldHome serves afterwards
    // only as a null test.
    std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", folder.c_str(), 1);
    // ALSA also looks for user configuration under this folder, which could override the file
    // written above.
    unsetenv("XDG_CONFIG_HOME");
    UsePcm("");
    CounterSource source;
    int32_t period = 0;
    {
        RefPtr<AlsaPlayback> device(new AlsaPlayback());
        EXPECT_TRUE(Logged("using alsa device default"));
        ASSERT_TRUE(device->IsAvailable());
        device->SetMixFunction(source.Function());
        ASSERT_TRUE(device->Open(44100, 2, 0.01f));
        // Taken from the device rather than assumed, so the check follows whatever period was
        // granted.
        period = device->GetPeriodFrames();
        ASSERT_TRUE(source.enough.Wait(60000));
    }
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    ExpectSilenceThenCounter(ReadSamples("default.raw"), 2, period, period * 2);
}

// The default device goes into the audio module's device slot.
TEST_F(AlsaPlaybackTest, DefaultCreationKeepsAlsaOrFallsBackToTheNullDevice)
{
    ASSERT_NE(Audio::GetModule(), nullptr);
    // The slot holds the general RefCounted type, hence the casts when it is compared with the
    // returned device.
    RefPtr<RefCounted>* slot = &Audio::GetModule()->playbackDevice;

    UsePcm("null");
    PlaybackDevice* device = PlaybackDevice::CreateDefault(slot);
    EXPECT_EQ(slot->Get(), static_cast<RefCounted*>(device));
    EXPECT_NE(dynamic_cast<AlsaPlayback*>(device), nullptr);
    EXPECT_TRUE(device->IsAvailable());

    UsePcm("no_such_pcm_for_this_test");
    // The second creation replaces the slot's device, so the earlier raw pointer is overwritten
    // and not used again.
    device = PlaybackDevice::CreateDefault(slot);
    EXPECT_TRUE(Logged("failed to open plughw alsa device"));
    EXPECT_EQ(slot->Get(), static_cast<RefCounted*>(device));
    EXPECT_NE(dynamic_cast<NullPlayback*>(device), nullptr);
    // The fallback must also work as a device: it opens and closes with ordinary values.
    EXPECT_TRUE(device->Open(44100, 2, 0.05f));
    EXPECT_TRUE(device->Close());
    *slot = nullptr;
}

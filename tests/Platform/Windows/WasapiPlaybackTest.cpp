// The WASAPI device against the stand-in: what it initialises, what reaches
// the render client for each channel layout, and every failure message.
#include "Platform/Windows/WasapiPlayback.h"

#include "Core/Config/CVar.h"
#include "WindowsAudioTest.h"

#include <limits>

extern IntCVar cv_s_no_wasapi;

namespace {

// Adds endpoint and clock helpers to the shared audio fixture, and a leak check that runs at the
// end of a test.
class WasapiPlaybackTest : public WindowsAudioTest {
protected:
    ~WasapiPlaybackTest() override
    {
        // The setting is global, so a test that turned it on would otherwise keep the device off
        // in the tests that follow.
        cv_s_no_wasapi.value = 0;
        // Every COM object, start-up, event and block was given back.
        EXPECT_EQ(ComStandIn::LiveObjects(), 0);
        // A device declared in a test body is destroyed before the fixture, so these counts are
        // taken after its destructor has run.
        EXPECT_EQ(ComStandIn::InitCount(), 0);
        EXPECT_EQ(ComStandIn::LiveTaskMemory(), 0);
        EXPECT_EQ(Win32EventStandIn::LiveEvents(), 0);
    }

    static WasapiStandIn::Endpoint MakeEndpoint(int32_t rate, int32_t channels)
    {
        WasapiStandIn::Endpoint endpoint;
        endpoint.rate = rate;
        endpoint.channels = channels;
        return endpoint;
    }

    // Advances the clock by `steps` device periods of 10 ms, waiting after
    // each for the device to refill what was drained.
    static void PlayPeriods(int32_t steps, int32_t rate)
    {
        for (int32_t i = 0; i < steps; i++) {
            // Read before the clock moves. Taken afterwards, it could already include the refill,
            // and the wait would then ask for one period too many.
            int64_t before = WasapiStandIn::CapturedFrames();
            AudioStandIn::Advance(10000);
            // A 10 ms period is a hundredth of the rate, so 480 frames at 48000 Hz.
            int64_t wanted = before + rate / 100;
            ASSERT_TRUE(AudioStandIn::WaitUntil([&] { return WasapiStandIn::CapturedFrames() >= wanted; }));
        }
    }
};

// One channel takes the left samples; two take the mix as it is; more get
// left and right first and silence after, whatever channel count was asked.
TEST_F(WasapiPlaybackTest, DeliversTheMixInTheDeviceChannels)
{
    struct Case {
        int32_t deviceChannels;
        int32_t asked;
    };
    // The pairs include mismatches both ways, 2 device channels with 6 asked and 6 with 2 asked,
    // to show that the endpoint's count wins.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{2, 6}, Case{6, 2}, Case{6, 6}}) {
        SCOPED_TRACE(testing::Message() << c.deviceChannels << " device channels, " << c.asked << " asked");
        AudioStandIn::Reset();
        WasapiStandIn::Reset();
        WasapiStandIn::SetEndpoint(MakeEndpoint(48000, c.deviceChannels));
        // Declared before the device so that it outlives the mixing thread that calls it.
        CounterMix mix;
        {
            WasapiPlayback device;
            ASSERT_TRUE(device.IsAvailable());
            device.SetMixFunction(mix.Function());
            ASSERT_TRUE(device.Open(48000, c.asked, 0.05f));
            PlaybackInfo info;
            device.GetInfo(&info);
            // The mix is stereo whatever the device has, so the reported count stays 2 on one or
            // six channels. GetDeviceChannels gives the other number.
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(device.GetDeviceChannels(), c.deviceChannels);
            PlayPeriods(3, 48000);
            EXPECT_TRUE(device.Close());
        }
        EXPECT_EQ(mix.lastChannels.load(), 2);
        EXPECT_TRUE(mix.onMixingThread.load());
        EXPECT_EQ(WasapiStandIn::Overruns(), 0);

        // The whole buffer went out silent at the start, then the mix.
        std::vector<int16_t> captured = WasapiStandIn::Captured();
        // The buffer holds one 10 ms period plus the 50 ms asked for: 60 ms at 48000 Hz is 2880
        // frames.
        int64_t silentFrames = 2880;
        // Three periods of 480 frames add 1440 to the silent ones, so a mono device has delivered
        // at least 4320 samples.
        ASSERT_GE(int64_t(captured.size()), (silentFrames + 1440) * c.deviceChannels);
        for (int64_t s = 0; s < silentFrames * c.deviceChannels; s++)
            ASSERT_EQ(captured[size_t(s)], 0) << "sample " << s;
        // Checks whatever was captured beyond the silence, which may be more than the three
        // periods.
        int64_t frames = int64_t(captured.size()) / c.deviceChannels - silentFrames;
        for (int64_t f = 0; f < frames; f++) {
            const int16_t* frame = &captured[size_t((silentFrames + f) * c.deviceChannels)];
            // The expected value depends on the frame number, so a lost, repeated or swapped frame
            // shows up at its position.
            ASSERT_EQ(frame[0], CounterLeft(f)) << "frame " << f;
            for (int32_t ch = 1; ch < c.deviceChannels; ch++)
                ASSERT_EQ(frame[ch], ch == 1 ? CounterRight(f) : 0) << "frame " << f << " channel " << ch;
        }
    }
}

TEST_F(WasapiPlaybackTest, InitializesTheClientAsAsked)
{
    struct Case {
        int32_t endpointRate;
        int32_t rate;
        float seconds;
        REFERENCE_TIME defaultPeriod;
        REFERENCE_TIME duration;
        UINT32 bufferFrames;
        const char* periodLine;
    };
    // Times are in units of 100 ns. Row one: 100000 + 500000 = 600000, or 2880 frames. Row two:
    // 110000 is below twice the period, so 200000 is used. Row three: 223456 is rounded up to
    // 223500, which is 985.6 frames, so 986. Row four: 30000 + 2500000 = 2530000, which is 11157.3
    // frames, so 11158, while its quantum of 132.3 is logged as 132.
    const Case cases[] = {
        // max(2 x period, period + seconds, rounded up to 100 units)
        {48000, 48000, 0.05f, 100000, 600000, 2880, "10.0 ms => buffer quantum 480"},
        {48000, 48000, 0.001f, 100000, 200000, 960, "10.0 ms => buffer quantum 480"},
        {48000, 44100, 0.0123456f, 100000, 223500, 986, "10.0 ms => buffer quantum 441"},
        {44100, 44100, 0.25f, 30000, 2530000, 11158, "3.0 ms => buffer quantum 132"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
        WasapiStandIn::Endpoint endpoint = MakeEndpoint(c.endpointRate, 2);
        endpoint.defaultPeriod = c.defaultPeriod;
        // Has to come before the device is constructed, because the constructor already fetches
        // the default endpoint.
        WasapiStandIn::SetEndpoint(endpoint);
        WasapiPlayback device;
        ASSERT_TRUE(device.Open(c.rate, 1, c.seconds));
        WasapiStandIn::InitializeCall call = WasapiStandIn::LastInitialize();
        EXPECT_EQ(call.shareMode, AUDCLNT_SHAREMODE_SHARED);
        DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
        // Only the third row asks for a rate other than the endpoint's, 44100 against 48000, and
        // so expects the extra flag.
        if (c.rate != c.endpointRate)
            flags |= AUDCLNT_STREAMFLAGS_RATEADJUST;
        EXPECT_EQ(call.streamFlags, flags);
        EXPECT_EQ(call.bufferDuration, c.duration);
        EXPECT_EQ(call.periodicity, 0);

        const WAVEFORMATEXTENSIBLE& format = call.format;
        EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        // One channel was asked for, but the format follows the endpoint's two.
        EXPECT_EQ(format.Format.nChannels, 2);
        EXPECT_EQ(format.Format.nSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(format.Format.wBitsPerSample, 16);
        // Two channels of 2 bytes each make a 4-byte frame, which also gives the bytes per second
        // below.
        EXPECT_EQ(format.Format.nBlockAlign, 4);
        EXPECT_EQ(format.Format.nAvgBytesPerSec, DWORD(c.rate) * 4);
        // The extensible part is 22 bytes after the plain record.
        EXPECT_EQ(format.Format.cbSize, 22);
        EXPECT_EQ(format.wValidBitsPerSample, 16);
        EXPECT_EQ(format.dwChannelMask, 3u);
        EXPECT_TRUE(format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);

        PlaybackInfo info;
        device.GetInfo(&info);
        EXPECT_STREQ(info.name.CStr(), "WasapiPlayback");
        EXPECT_EQ(info.rate, c.rate);
        // Whole-number division: 48000 gives 139 and 44100 gives 128.
        EXPECT_EQ(info.rateDiv344, c.rate / 344);
        // The reported length leaves out one period. The first row gives (2880 - 480) / 48000 =
        // 0.05 s as asked, while the second gives 0.01 s although only 0.001 was asked. The
        // quantum is not rounded here, unlike the one in the log line.
        double quantum = double(c.rate) * (double(c.defaultPeriod) / 10000.0) / 1000.0;
        EXPECT_FLOAT_EQ(info.bufferSeconds, float((double(c.bufferFrames) - quantum) / c.rate));
        EXPECT_EQ(Logged(std::string("WASAPI: default device period: ") + c.periodLine), 1);
        // Two rows log the same period line, so without this the count of 1 would fail on the
        // second.
        lines.clear();
    }
}

TEST_F(WasapiPlaybackTest, SixChannelMaskAndFormat)
{
    WasapiStandIn::SetEndpoint(MakeEndpoint(48000, 6));
    WasapiPlayback device;
    ASSERT_TRUE(device.Open(48000, 2, 0.05f));
    WAVEFORMATEXTENSIBLE format = WasapiStandIn::LastInitialize().format;
    EXPECT_EQ(format.Format.nChannels, 6);
    // Six channels of 2 bytes. The mask below has its six lowest bits set, one for each channel.
    EXPECT_EQ(format.Format.nBlockAlign, 12);
    EXPECT_EQ(format.Format.nAvgBytesPerSec, 48000u * 12);
    EXPECT_EQ(format.dwChannelMask, 0x3Fu);
}

// Each failing call logs its message and leaves the device closed (or, in the
// constructor, not available); clearing the failure lets it open again.
TEST_F(WasapiPlaybackTest, EveryFailureLogsItsMessage)
{
    // inConstructor tells whether the call is made while the device is constructed or only in
    // Open, which decides when the failure has to be armed.
    struct Case {
        const char* call;
        const char* message;
        bool inConstructor;
    };
    const Case cases[] = {
        {"CoCreateInstance", "failed to create multimedia device enumerator", true},
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", "failed to get default WASAPI audio endpoint", true},
        {"IMMDevice::Activate", "failed to activate WASAPI device", true},
        {"IAudioClient::GetMixFormat", "failed to get WASAPI client mix format", false},
        {"IAudioClient::Initialize", "failed to initialize WASAPI audio client with desired format", false},
        {"IAudioClient::GetBufferSize", "failed to get WASAPI audio client buffer size", false},
        {"IAudioClient::SetEventHandle", "failed to set WASAPI audio client event handle", false},
        {"IAudioClient::GetService", "failed to get WASAPI render client", false},
        {"IAudioRenderClient::GetBuffer", "failed to get WASAPI render buffer", false},
        {"IAudioRenderClient::ReleaseBuffer", "failed to release WASAPI render buffer", false},
        {"IAudioClient::Start", "failed to start WASAPI audio client", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Removes the failure left from the case before. Those armed for the constructor have no
        // count and would go on failing.
        AudioStandIn::Reset();
        lines.clear();
        if (c.inConstructor)
            AudioStandIn::FailCall(c.call, E_FAIL);
        {
            WasapiPlayback device;
            EXPECT_EQ(device.IsAvailable(), !c.inConstructor);
            // Armed after construction and for one call only, so the first Open fails and the
            // second one below can succeed.
            if (!c.inConstructor)
                AudioStandIn::FailCall(c.call, E_FAIL, 1);
            EXPECT_FALSE(device.Open(48000, 2, 0.05f));
            // Open is called on an unavailable device too, and the count of 1 shows that it does
            // not log the constructor's message again.
            EXPECT_EQ(Logged(c.message), 1);
            PlaybackInfo info;
            device.GetInfo(&info);
            EXPECT_TRUE(info.name.IsEmpty());
            EXPECT_EQ(info.rate, 0);
            // Matters most for the later failures, where the client is already initialised and has
            // to be given up without having been left running.
            EXPECT_EQ(WasapiStandIn::StartedClients(), 0);
            if (!c.inConstructor) {
                EXPECT_TRUE(device.Open(48000, 2, 0.05f));
                EXPECT_EQ(WasapiStandIn::StartedClients(), 1);
            }
        }
        // The device was still open at the end of its scope, so its destructor must stop the
        // client without a call to Close.
        EXPECT_EQ(WasapiStandIn::StartedClients(), 0);
        EXPECT_EQ(ComStandIn::LiveObjects(), 0);
    }
}

// Close hands the client back and activates a fresh one, since a client
// initialises only once; when that fails the device cannot open again.
TEST_F(WasapiPlaybackTest, ReopensAfterCloseWithAFreshClient)
{
    CounterMix mix;
    WasapiPlayback device;
    device.SetMixFunction(mix.Function());
    // Playing a period in each round shows that the fresh client really takes samples and does not
    // merely open.
    for (int32_t round = 0; round < 3; round++) {
        ASSERT_TRUE(device.Open(48000, 2, 0.05f)) << round;
        EXPECT_EQ(WasapiStandIn::StartedClients(), 1);
        PlayPeriods(1, 48000);
        EXPECT_TRUE(device.Close());
        EXPECT_EQ(WasapiStandIn::StartedClients(), 0);
    }
    // One initialisation per Open. The counter is read before the fourth Open below.
    EXPECT_EQ(AudioStandIn::CallCount("IAudioClient::Initialize"), 3);
    ASSERT_TRUE(device.Open(48000, 2, 0.05f));
    // Armed while the device is open, so it hits the activation that Close makes for the next
    // client.
    AudioStandIn::FailCall("IMMDevice::Activate", E_FAIL);
    // Close still reports success, because the stream did stop. The failure appears in the log and
    // in the refused Open.
    EXPECT_TRUE(device.Close());
    EXPECT_EQ(Logged("failed to activate WASAPI device"), 1);
    EXPECT_FALSE(device.Open(48000, 2, 0.05f));
}

TEST_F(WasapiPlaybackTest, RefusesBadArgumentsAndHonoursTheSetting)
{
    {
        WasapiPlayback device;
        ASSERT_TRUE(device.IsAvailable());
        EXPECT_FALSE(device.Open(0, 2, 0.05f));
        EXPECT_FALSE(device.Open(48000, 2, -1.0f));
        // NaN compares false with everything, so a plain test for negative seconds would let it
        // through.
        EXPECT_FALSE(device.Open(48000, 2, std::numeric_limits<float>::quiet_NaN()));
        // 1e30 seconds are 1e37 units of 100 ns, far beyond the 64-bit duration.
        EXPECT_FALSE(device.Open(48000, 2, 1e30f));
        // The bad arguments must be turned down before the client is touched, as it can be
        // initialised only once.
        EXPECT_EQ(AudioStandIn::CallCount("IAudioClient::Initialize"), 0);
    }
    cv_s_no_wasapi.value = 1;
    // The first device has already raised this count, so the test compares against it. An
    // unchanged count shows that the setting is looked at before any COM object is created.
    int32_t created = AudioStandIn::CallCount("CoCreateInstance");
    WasapiPlayback device;
    EXPECT_FALSE(device.IsAvailable());
    EXPECT_FALSE(device.Open(48000, 2, 0.05f));
    EXPECT_EQ(AudioStandIn::CallCount("CoCreateInstance"), created);
}

TEST_F(WasapiPlaybackTest, MissingEndpointLeavesItUnavailable)
{
    WasapiStandIn::Endpoint endpoint;
    // The enumerator can be created but has no default device to offer, as on a machine without
    // audio output. The same message is logged as when the call itself fails.
    endpoint.present = false;
    WasapiStandIn::SetEndpoint(endpoint);
    WasapiPlayback device;
    EXPECT_FALSE(device.IsAvailable());
    EXPECT_EQ(Logged("failed to get default WASAPI audio endpoint"), 1);
}

} // namespace

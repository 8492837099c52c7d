// The waveOut device against the stand-in: the two buffers it keeps queued
// and refills from the driver's callback, the 50 ms floor, its refusals, and
// a Close that waits for the buffers still playing.
#include "Platform/Windows/WaveOutPlayback.h"

#include "WindowsAudioTest.h"

#include <limits>

namespace {

class WaveOutPlaybackTest : public WindowsAudioTest {
protected:
    ~WaveOutPlaybackTest() override
    {
        EXPECT_EQ(WaveOutStandIn::OpenDevices(), 0);
        EXPECT_EQ(WaveOutStandIn::QueuedBuffers(), 0);
    }

    // Closes (or destroys) while the clock runs, since Close waits for the
    // queued buffers to play.
    static void CloseRunning(WaveOutPlayback& device)
    {
        WithRunningClock([&] { EXPECT_TRUE(device.Close()); });
    }

    // Plays one buffer of `micros` and waits until it came back and was
    // written again.
    static void PlayBuffer(int64_t micros)
    {
        int32_t returned = WaveOutStandIn::ReturnedBuffers();
        AudioStandIn::Advance(micros);
        ASSERT_TRUE(AudioStandIn::WaitUntil([&] {
            return WaveOutStandIn::ReturnedBuffers() > returned && WaveOutStandIn::QueuedBuffers() == 2;
        }));
    }
};

TEST_F(WaveOutPlaybackTest, RefillsEachBufferAsItComesBack)
{
    for (int32_t channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        AudioStandIn::Reset();
        WaveOutStandIn::Reset();
        lines.clear();
        CounterMix mix;
        WaveOutPlayback device;
        ASSERT_TRUE(device.IsAvailable());
        device.SetMixFunction(mix.Function());
        ASSERT_TRUE(device.Open(44100, channels, 0.05f));
        std::vector<WaveOutStandIn::OpenCall> opens = WaveOutStandIn::OpenCalls();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].flags, CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
        EXPECT_EQ(opens[0].format.nChannels, channels);
        EXPECT_EQ(opens[0].format.nBlockAlign, channels * 2);
        EXPECT_EQ(WaveOutStandIn::LastPitch(), 0x10000u);
        EXPECT_EQ(WaveOutStandIn::LastVolume(), 0xFFFFFFFFu);
        EXPECT_EQ(WaveOutStandIn::QueuedBuffers(), 2);
        PlaybackInfo info;
        device.GetInfo(&info);
        EXPECT_STREQ(info.name.CStr(), "WaveOutPlayback");
        EXPECT_FLOAT_EQ(info.bufferSeconds, 2205.0f / 44100.0f);
        EXPECT_EQ(Logged("WaveOut playback initialized, latency=50 ms"), 1);
        EXPECT_EQ(Logged("(note: buffer size limited to 50ms"), 0);

        for (int32_t i = 0; i < 4; i++)
            PlayBuffer(50000);
        CloseRunning(device);
        EXPECT_EQ(mix.lastChannels.load(), channels);

        // Two buffers of silence, then the counter without a gap.
        std::vector<int16_t> heard = WaveOutStandIn::Heard();
        int32_t frames = int32_t(heard.size()) / channels;
        ASSERT_GE(frames, 6 * 2205);
        for (int32_t f = 0; f < frames; f++) {
            int32_t k = f - 2 * 2205;
            ASSERT_EQ(heard[size_t(f * channels)], k < 0 ? 0 : CounterLeft(k)) << "frame " << f;
            if (channels == 2) {
                ASSERT_EQ(heard[size_t(f * channels + 1)], k < 0 ? 0 : CounterRight(k)) << "frame " << f;
            }
        }
    }
}

TEST_F(WaveOutPlaybackTest, KeepsAtLeastFiftyMilliseconds)
{
    struct Case {
        float seconds;
        DWORD bufferBytes;
        const char* latency;
        bool note;
    };
    for (const Case& c : {Case{0.02f, 2400 * 4, "latency=50 ms", true}, Case{0.0f, 2400 * 4, "latency=50 ms", true},
                          Case{0.1f, 4800 * 4, "latency=100 ms", false}}) {
        SCOPED_TRACE(c.seconds);
        lines.clear();
        WaveOutPlayback device;
        ASSERT_TRUE(device.Open(48000, 2, c.seconds));
        EXPECT_EQ(Logged(c.latency), 1);
        EXPECT_EQ(Logged("(note: buffer size limited to 50ms, WaveOut can't handle less than that)"), c.note ? 1 : 0);
        PlaybackInfo info;
        device.GetInfo(&info);
        EXPECT_FLOAT_EQ(info.bufferSeconds, c.note ? 0.05f : c.seconds);
        CloseRunning(device);
    }
}

// Close sets the closing flag and returns only once both queued buffers have
// played; neither is written again.
TEST_F(WaveOutPlaybackTest, CloseWaitsForTheQueuedBuffers)
{
    CounterMix mix;
    WaveOutPlayback device;
    device.SetMixFunction(mix.Function());
    ASSERT_TRUE(device.Open(44100, 2, 0.05f));
    ASSERT_EQ(WaveOutStandIn::QueuedBuffers(), 2);

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        device.Close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load());
    AudioStandIn::Advance(50000);
    ASSERT_TRUE(AudioStandIn::WaitUntil([] { return WaveOutStandIn::ReturnedBuffers() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(closed.load());
    EXPECT_EQ(WaveOutStandIn::OpenDevices(), 1);
    AudioStandIn::Advance(50000);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(WaveOutStandIn::ReturnedBuffers(), 2);
    EXPECT_EQ(WaveOutStandIn::OpenDevices(), 0);
    EXPECT_EQ(mix.blocks.load(), 0);
    EXPECT_EQ(WaveOutStandIn::Heard().size(), size_t(2 * 2205 * 2));
}

TEST_F(WaveOutPlaybackTest, RefusesWhatItCannotPlay)
{
    WaveOutPlayback device;
    EXPECT_FALSE(device.Open(44100, 3, 0.05f));
    EXPECT_FALSE(device.Open(44100, 0, 0.05f));
    EXPECT_FALSE(device.Open(0, 2, 0.05f));
    // 0.05 s at 10 Hz holds no frame.
    EXPECT_FALSE(device.Open(10, 2, 0.05f));
    EXPECT_FALSE(device.Open(44100, 2, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(device.Open(44100, 2, 1e9f));
    EXPECT_EQ(WaveOutStandIn::OpenCalls().size(), 0u);

    AudioStandIn::FailCall("waveOutOpen", MMSYSERR_ALLOCATED, 2);
    EXPECT_FALSE(device.Open(44100, 2, 0.05f));
    EXPECT_EQ(WaveOutStandIn::OpenCalls().size(), 2u);
    PlaybackInfo info;
    device.GetInfo(&info);
    EXPECT_TRUE(info.name.IsEmpty());

    // The direct open fails, the converted one is taken.
    AudioStandIn::FailCall("waveOutOpen", WAVERR_BADFORMAT, 1);
    ASSERT_TRUE(device.Open(44100, 2, 0.05f));
    std::vector<WaveOutStandIn::OpenCall> opens = WaveOutStandIn::OpenCalls();
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(opens[3].flags, CALLBACK_FUNCTION);
    EXPECT_TRUE(opens[3].opened);
    CloseRunning(device);
}

// A buffer the driver refuses to take leaves the queue for good; Close does
// not wait for it.
TEST_F(WaveOutPlaybackTest, ARefusedWriteIsNotWaitedFor)
{
    WaveOutPlayback device;
    AudioStandIn::FailCall("waveOutWrite", MMSYSERR_ERROR, 1);
    ASSERT_TRUE(device.Open(44100, 2, 0.05f));
    EXPECT_EQ(WaveOutStandIn::QueuedBuffers(), 1);
    AudioStandIn::FailCall("waveOutWrite", MMSYSERR_ERROR, 1);
    AudioStandIn::Advance(50000);
    ASSERT_TRUE(AudioStandIn::WaitUntil([] { return WaveOutStandIn::QueuedBuffers() == 0; }));
    EXPECT_TRUE(device.Close());
}

TEST_F(WaveOutPlaybackTest, DestroyingAnOpenDeviceClosesIt)
{
    WithRunningClock([] {
        WaveOutPlayback device;
        ASSERT_TRUE(device.Open(22050, 1, 0.05f));
    });
}

} // namespace

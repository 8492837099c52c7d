// The DirectSound device against the stand-in: the buffer it creates, the
// halves it fills as the play cursor moves, a lost buffer, and what makes it
// unavailable or refuse an open.
#include "Platform/Windows/DirectSoundPlayback.h"

#include "Platform/Windows/Win32ModuleStandIn.h"
#include "WindowsAudioTest.h"

#include <limits>

namespace {

class DirectSoundPlaybackTest : public WindowsAudioTest {
protected:
    // The test body's devices are already destroyed here, so a count above zero is a COM
    // reference, a library load or a waveOut device that one of them kept.
    ~DirectSoundPlaybackTest() override
    {
        EXPECT_EQ(ComStandIn::LiveObjects(), 0);
        EXPECT_EQ(Win32ModuleStandIn::LoadCount("dsound.dll"), 0);
        EXPECT_EQ(WaveOutStandIn::OpenDevices(), 0);
    }

    // Moves the clock by one half (10 ms at 48000 Hz) and waits until the
    // device has filled the half that stopped playing.
    static void PlayHalf()
    {
        // Read before the clock moves: the device may fill on its own thread at once, and a count
        // taken afterwards would leave the wait looking for an unlock that has already happened.
        int32_t unlocks = DirectSoundStandIn::UnlockCount();
        AudioStandIn::Advance(10000);
        // A gtest fatal assertion returns only from the function it is in, so after a timeout the
        // calling test still goes on.
        ASSERT_TRUE(AudioStandIn::WaitUntil([&] { return DirectSoundStandIn::UnlockCount() > unlocks; }));
    }

    // The first half plays the zeroed start; then the counter follows.
    static void ExpectHeardCounter(int32_t channels, int32_t halfFrames, int32_t minFrames)
    {
        std::vector<int16_t> heard = DirectSoundStandIn::Heard();
        // Samples are interleaved: 4800 samples in stereo are 2400 frames.
        int32_t frames = int32_t(heard.size()) / channels;
        ASSERT_GE(frames, minFrames);
        for (int32_t f = 0; f < frames; f++) {
            // With halves of 480 frames, frame 479 must still be silent and frame 480 must hold
            // CounterLeft(0).
            int16_t left = f < halfFrames ? 0 : CounterLeft(f - halfFrames);
            int16_t right = f < halfFrames ? 0 : CounterRight(f - halfFrames);
            ASSERT_EQ(heard[size_t(f * channels)], left) << "frame " << f;
            // In mono the index f * channels + 1 is already the next frame, so the right value is
            // compared in stereo only.
            if (channels == 2) {
                ASSERT_EQ(heard[size_t(f * channels + 1)], right) << "frame " << f;
            }
        }
    }
};

TEST_F(DirectSoundPlaybackTest, FillsTheHalfThatIsNotPlaying)
{
    for (int32_t channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        AudioStandIn::Reset();
        DirectSoundStandIn::Reset();
        WaveOutStandIn::Reset();
        lines.clear();
        // Declared outside the device's scope, because the device calls it until it is destroyed
        // and the checks below read it after that.
        CounterMix mix;
        {
            DirectSoundPlayback device;
            ASSERT_TRUE(device.IsAvailable());
            EXPECT_EQ(DirectSoundStandIn::LastCooperativeLevel(), DSSCL_PRIORITY);
            EXPECT_EQ(DirectSoundStandIn::LastCooperativeWindow(), GetDesktopWindow());
            // Set before Open, since the first half is filled as soon as the buffer starts.
            device.SetMixFunction(mix.Function());
            ASSERT_TRUE(device.Open(48000, channels, 0.01f));

            DSBUFFERDESC description = DirectSoundStandIn::LastBufferDescription();
            EXPECT_EQ(description.dwFlags, 0x18008u);
            // Two halves of 480 frames (0.01 s at 48000 Hz) with 2 bytes a sample: 1920 bytes in
            // mono, 3840 in stereo.
            EXPECT_EQ(description.dwBufferBytes, DWORD(2 * 480 * channels * 2));
            WAVEFORMATEX format = DirectSoundStandIn::LastBufferFormat();
            EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(format.nChannels, channels);
            EXPECT_EQ(format.nSamplesPerSec, 48000u);
            EXPECT_EQ(format.wBitsPerSample, 16);
            EXPECT_EQ(DirectSoundStandIn::LastPlayFlags(), DSBPLAY_LOOPING);
            PlaybackInfo info;
            device.GetInfo(&info);
            EXPECT_STREQ(info.name.CStr(), "DirectSoundPlayback");
            EXPECT_EQ(info.channels, channels);
            EXPECT_FLOAT_EQ(info.bufferSeconds, 0.01f);
            EXPECT_EQ(Logged("DirectSound playback initialized, latency = 10 ms"), 1);

            // The whole buffer zeroed, then the first half filled at once.
            ASSERT_TRUE(AudioStandIn::WaitUntil([] { return DirectSoundStandIn::UnlockCount() == 2; }));
            for (int32_t i = 0; i < 5; i++)
                PlayHalf();
            EXPECT_EQ(DirectSoundStandIn::PlayingBuffers(), 1);
        }
        // Close was not called, so it is the destructor that must have stopped the buffer.
        EXPECT_EQ(DirectSoundStandIn::PlayingBuffers(), 0);
        EXPECT_EQ(mix.lastChannels.load(), channels);
        EXPECT_TRUE(mix.onMixingThread.load());
        // Five halves were played: one of silence, then four that carry the counter from 0 to
        // 1919.
        ExpectHeardCounter(channels, 480, 5 * 480);
    }
}

// waveOut's pitch and volume go to neutral through a device that is opened
// directly first and converted when that fails, then closed again.
TEST_F(DirectSoundPlaybackTest, ResetsWaveOutPitchAndVolume)
{
    struct Case {
        int32_t failedOpens;
        bool neutral;
    };
    // With no failure the direct open is the only one. With one failure the second open, without
    // WAVE_FORMAT_DIRECT, does the work. With two, both are used up and nothing is reset.
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(testing::Message() << c.failedOpens << " failed opens");
        AudioStandIn::Reset();
        WaveOutStandIn::Reset();
        AudioStandIn::FailCall("waveOutOpen", MMSYSERR_ALLOCATED, c.failedOpens);
        DirectSoundPlayback device;
        // Must succeed in all three cases: failing to reach waveOut does not stop DirectSound
        // playback.
        ASSERT_TRUE(device.Open(44100, 2, 0.05f));
        std::vector<WaveOutStandIn::OpenCall> opens = WaveOutStandIn::OpenCalls();
        ASSERT_EQ(opens.size(), size_t(c.failedOpens == 0 ? 1 : 2));
        EXPECT_EQ(opens[0].flags, CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
        if (opens.size() > 1) {
            EXPECT_EQ(opens[1].flags, CALLBACK_FUNCTION);
        }
        EXPECT_EQ(opens[0].format.nSamplesPerSec, 44100u);
        // Pitch is 16.16 fixed point, so 0x10000 is a factor of 1.0. If both opens failed, pitch
        // and volume stay at the zero they had after the reset.
        EXPECT_EQ(WaveOutStandIn::LastPitch(), c.neutral ? 0x10000u : 0u);
        EXPECT_EQ(WaveOutStandIn::LastVolume(), c.neutral ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(WaveOutStandIn::OpenDevices(), 0);
    }
}

TEST_F(DirectSoundPlaybackTest, RestoresALostBuffer)
{
    CounterMix mix;
    {
        DirectSoundPlayback device;
        device.SetMixFunction(mix.Function());
        ASSERT_TRUE(device.Open(48000, 2, 0.01f));
        // The fault is armed only after both opening unlocks, so it meets a lock of the running
        // device and not one made by Open.
        ASSERT_TRUE(AudioStandIn::WaitUntil([] { return DirectSoundStandIn::UnlockCount() == 2; }));
        AudioStandIn::FailCall("IDirectSoundBuffer::Lock", DSERR_BUFFERLOST, 1);
        // Returns only after a further unlock, so the buffer has been restored and filled by then.
        PlayHalf();
        EXPECT_EQ(DirectSoundStandIn::RestoreCount(), 1);
        PlayHalf();
        PlayHalf();
    }
    // One silent half and 960 counter frames without a gap: the half whose lock failed was neither
    // dropped nor mixed twice.
    ExpectHeardCounter(2, 480, 3 * 480);
}

// A failed position read or lock skips the round; the next one fills.
TEST_F(DirectSoundPlaybackTest, RetriesAFailedRound)
{
    CounterMix mix;
    {
        DirectSoundPlayback device;
        device.SetMixFunction(mix.Function());
        ASSERT_TRUE(device.Open(48000, 2, 0.01f));
        ASSERT_TRUE(AudioStandIn::WaitUntil([] { return DirectSoundStandIn::UnlockCount() == 2; }));
        // Both faults run out. With one read and one lock a round, three rounds end at the
        // position and two at the lock, and the sixth fills.
        AudioStandIn::FailCall("IDirectSoundBuffer::GetCurrentPosition", E_FAIL, 3);
        AudioStandIn::FailCall("IDirectSoundBuffer::Lock", E_FAIL, 2);
        PlayHalf();
        PlayHalf();
    }
    // The counter has no gap, so a skipped round must not use up mixed sound.
    ExpectHeardCounter(2, 480, 2 * 480);
}

TEST_F(DirectSoundPlaybackTest, RefusesWhatItCannotPlay)
{
    // One device takes every refusal in turn, so the last open also shows that none of them left
    // it unusable.
    DirectSoundPlayback device;
    ASSERT_TRUE(device.IsAvailable());
    EXPECT_FALSE(device.Open(48000, 3, 0.05f));
    EXPECT_FALSE(device.Open(48000, 0, 0.05f));
    EXPECT_FALSE(device.Open(0, 2, 0.05f));
    EXPECT_FALSE(device.Open(48000, 2, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(device.Open(48000, 2, -0.5f));
    // Half a buffer beyond the frame cap.
    EXPECT_FALSE(device.Open(48000, 2, 22.0f));
    // The refusals so far depend on the arguments alone and come before a buffer is requested.
    EXPECT_EQ(AudioStandIn::CallCount("IDirectSound8::CreateSoundBuffer"), 0);
    // No frames at all: the buffer cannot be made.
    EXPECT_FALSE(device.Open(48000, 2, 0.00001f));
    // Here the buffer exists and only starting it fails, so Open has to undo more than in the
    // cases above.
    AudioStandIn::FailCall("IDirectSoundBuffer::Play", E_FAIL, 1);
    EXPECT_FALSE(device.Open(48000, 2, 0.05f));
    EXPECT_EQ(DirectSoundStandIn::PlayingBuffers(), 0);
    PlaybackInfo info;
    device.GetInfo(&info);
    EXPECT_TRUE(info.name.IsEmpty());
    // The single Play fault is spent, so the same arguments now succeed.
    EXPECT_TRUE(device.Open(48000, 2, 0.05f));
}

TEST_F(DirectSoundPlaybackTest, UnavailableWithoutItsLibrary)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case breaks a later step of the start-up, so more has to be given back: nothing, the
    // library, then the library and the device object.
    const Case cases[] = {
        {"no library", [] { Win32ModuleStandIn::RemoveModule("dsound.dll"); }},
        {"no export", [] { Win32ModuleStandIn::AddModule("DSOUND.DLL", {}); }},
        {"no device", [] { AudioStandIn::FailCall("DirectSoundCreate8", DSERR_NODRIVER); }},
        {"no cooperative level", [] { AudioStandIn::FailCall("IDirectSound8::SetCooperativeLevel", E_FAIL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStandIn::Reset();
        DirectSoundStandIn::Reset();
        // Runs after the resets and before the device is built, as the start-up it disturbs does
        // not wait for Open.
        c.prepare();
        DirectSoundPlayback device;
        EXPECT_FALSE(device.IsAvailable());
        EXPECT_FALSE(device.Open(48000, 2, 0.05f));
        EXPECT_FALSE(device.Close());
        // Checked while the device still lives: a failed start-up must release its library and
        // objects at once, not in the destructor.
        EXPECT_EQ(Win32ModuleStandIn::LoadCount("dsound.dll"), 0);
        EXPECT_EQ(ComStandIn::LiveObjects(), 0);
    }
}

} // namespace

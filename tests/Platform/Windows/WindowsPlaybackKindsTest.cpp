// The Windows device order through the shared default-device choice, and the
// endpoint-rate chooser installed as the sound system's chooser.
#include "Audio/HighLevelAudio.h"
#include "Core/Config/CVar.h"
#include "Platform/Windows/DirectSoundPlayback.h"
#include "Platform/Windows/EndpointSampleRate.h"
#include "Platform/Windows/WasapiPlayback.h"
#include "Platform/Windows/WaveOutPlayback.h"
#include "Platform/Windows/Win32ModuleStandIn.h"
#include "Platform/Windows/WindowsPlaybackKinds.h"
#include "WindowsAudioTest.h"

extern IntCVar cv_s_no_wasapi;

namespace {

class WindowsPlaybackKindsTest : public WindowsAudioTest {
protected:
    // Done in the destructor so the variable is restored even when a test stops early.
    ~WindowsPlaybackKindsTest() override { cv_s_no_wasapi.value = 0; }

    // The slot holds the reference, so the returned pointer is good only as long as the slot
    // lives.
    static PlaybackDevice* CreateDefault(RefPtr<RefCounted>* slot)
    {
        const PlaybackDevice::Factory* kinds = nullptr;
        int32_t count = GetWindowsPlaybackKinds(&kinds);
        return PlaybackDevice::CreateFirstAvailable(slot, kinds, count);
    }
};

TEST_F(WindowsPlaybackKindsTest, TakesTheFirstAvailableKind)
{
    {
        // The inner scope releases this device before the next choice is made.
        RefPtr<RefCounted> slot;
        EXPECT_NE(dynamic_cast<WasapiPlayback*>(CreateDefault(&slot)), nullptr);
    }
    cv_s_no_wasapi.value = 1;
    {
        RefPtr<RefCounted> slot;
        EXPECT_NE(dynamic_cast<DirectSoundPlayback*>(CreateDefault(&slot)), nullptr);
    }
    // The variable is still 1, so with this library gone too the choice falls to the third kind.
    Win32ModuleStandIn::RemoveModule("dsound.dll");
    {
        RefPtr<RefCounted> slot;
        PlaybackDevice* device = CreateDefault(&slot);
        EXPECT_NE(dynamic_cast<WaveOutPlayback*>(device), nullptr);
        EXPECT_TRUE(slot.Get() == device);
    }
    // The rejected devices were released as the next replaced them.
    EXPECT_EQ(ComStandIn::LiveObjects(), 0);
    // Each COM initialisation must be paired with its release, also for devices that were tried
    // and rejected.
    EXPECT_EQ(ComStandIn::InitCount(), 0);
}

TEST_F(WindowsPlaybackKindsTest, EndpointRateIsTheSoundSystemsChooser)
{
    WasapiStandIn::Endpoint endpoint;
    endpoint.rate = 96000;
    WasapiStandIn::SetEndpoint(endpoint);
    Audio::SetSampleRateChooser(&ChooseEndpointSampleRate);
    // 96000 is twice 48000 but no whole multiple of 44100. When the endpoint cannot be queried
    // below, the first rate is returned.
    EXPECT_EQ(Audio::GetSampleRateChooser()(44100, 48000), 48000);
    AudioStandIn::FailCall("CoCreateInstance", E_FAIL, 1);
    EXPECT_EQ(Audio::GetSampleRateChooser()(44100, 48000), 44100);
    // The chooser is global, so it is removed for later tests.
    Audio::SetSampleRateChooser(nullptr);
}

} // namespace

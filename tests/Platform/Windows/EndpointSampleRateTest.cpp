// The output rate chosen from the default endpoint's device format, through
// the COM stand-in: kept within the range, the lowest rate on any failure,
// and every COM object and start-up given back.
#include "Platform/Windows/EndpointSampleRate.h"

#include "WindowsAudioTest.h"

namespace {

class EndpointSampleRateTest : public WindowsAudioTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(ComStandIn::LiveObjects(), 0);
        EXPECT_EQ(ComStandIn::InitCount(), 0);
        EXPECT_EQ(ComStandIn::LiveTaskMemory(), 0);
    }

    static void UseEndpointRate(int32_t rate)
    {
        WasapiStandIn::Endpoint endpoint;
        endpoint.rate = rate;
        WasapiStandIn::SetEndpoint(endpoint);
    }
};

TEST_F(EndpointSampleRateTest, KeepsTheEndpointRateWithinTheRange)
{
    struct Case {
        int32_t endpoint;
        int32_t lowest;
        int32_t highest;
        int32_t chosen;
    };
    // Where the range is reversed (lowest 44100, highest 22050) the lowest rate wins.
    const Case cases[] = {
        {96000, 44100, 48000, 48000}, {22050, 44100, 48000, 44100}, {44100, 44100, 48000, 44100},
        {48000, 44100, 48000, 48000}, {48000, 44100, 22050, 44100}, {32000, 8000, 96000, 32000},
    };
    for (const Case& c : cases) {
        UseEndpointRate(c.endpoint);
        EXPECT_EQ(ChooseEndpointSampleRate(c.lowest, c.highest), c.chosen) << c.endpoint;
        EXPECT_EQ(ComStandIn::LastInitFlags(), COINIT_MULTITHREADED);
    }
}

TEST_F(EndpointSampleRateTest, FallsBackToTheLowestRate)
{
    const char* const calls[] = {"CoInitializeEx", "CoCreateInstance", "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
                                 "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue"};
    // 96000 would be cut to 48000 if it were read, so a result of 44100 can only be the fallback.
    UseEndpointRate(96000);
    for (const char* call : calls) {
        // Listed in calling order, so each later failure leaves more objects to release.
        AudioStandIn::FailCall(call, E_FAIL, 1);
        EXPECT_EQ(ChooseEndpointSampleRate(44100, 48000), 44100) << call;
        EXPECT_EQ(ComStandIn::LiveObjects(), 0) << call;
    }
    WasapiStandIn::Endpoint missing;
    missing.present = false;
    WasapiStandIn::SetEndpoint(missing);
    EXPECT_EQ(ChooseEndpointSampleRate(44100, 48000), 44100);
}

} // namespace

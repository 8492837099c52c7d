// WasapiPlayback: the Windows audio output through shared-mode WASAPI,
// event driven. The constructor starts COM for the constructing thread and
// activates an audio client on the default render endpoint (console role);
// Open initialises it in the device's own channel count at the asked rate
// and starts the thread "audio mixing", which wakes on the client's event
// and mixes exactly the free part of the device buffer each time.
//
// The mix is always stereo (PlaybackInfo records 2 channels whatever was
// asked); the thread writes it straight into a 2-channel device buffer and
// spreads it otherwise: one channel takes the left samples, more channels
// get left and right first and silence in the rest. Open and Close run on
// the thread that owns the device; Close signals the event, joins the thread
// and only then releases what it used. Not available when the configuration
// variable s_no_wasapi is set or no endpoint could be activated.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Core/Containers/Array.h"
#include "Platform/Windows/WasapiStandIn.h"

#include <cstdint>

class Thread;

class WasapiPlayback : public PlaybackDevice {
public:
    WasapiPlayback();
    ~WasapiPlayback() override;

    // Channels below 2 become 2. False when not available, for a buffer
    // (seconds x rate frames) outside kMaxPlaybackPeriodFrames, and when a
    // WASAPI call fails (each logs its message).
    bool Open(int32_t rate, int32_t channels, float bufferSeconds) override;
    bool Close() override;

    // The channel count of the endpoint's mix format (0 before an Open).
    int32_t GetDeviceChannels() const { return deviceChannels; }

    static PlaybackDevice* Create();

private:
    bool ActivateClient();
    bool InitializeClient(int32_t rate, float bufferSeconds);
    bool PrepareRendering();
    void ThreadMain();
    void RenderFree(UINT32 frames);

    IMMDevice* device;                 // the endpoint, while available
    IAudioClient* client;              // re-activated by every Close
    IAudioRenderClient* renderClient;  // between Open and Close
    HANDLE event;                      // auto-reset; wakes the mixing thread
    UINT32 bufferFrames;
    int32_t deviceChannels;
    bool clientStarted;
    bool comStarted;                   // the constructor's CoInitializeEx succeeded
    Thread* thread;                    // "audio mixing", between Open and Close
    Array<int16_t> stereo;             // the mix before it is spread; mixing thread only
};

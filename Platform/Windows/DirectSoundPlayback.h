// DirectSoundPlayback: the Windows audio output through DirectSound 8, loaded
// at run time from "dsound.dll". Open creates a looping secondary buffer of
// two halves and starts the thread "audio mixing", which polls the play
// cursor every millisecond and, whenever the playing half changes, mixes the
// other half through the device base. A lost buffer is restored and locked
// again.
//
// The constructor loads the library and creates the device object with the
// priority cooperative level on the desktop window; when any of that fails
// the device is not available. Open and Close run on the thread that owns
// the device; Close joins the thread before it releases the buffer.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Platform/Windows/DirectSoundStandIn.h"

#include <cstdint>

class Thread;

class DirectSoundPlayback : public PlaybackDevice {
public:
    DirectSoundPlayback();
    ~DirectSoundPlayback() override;

    // 1 or 2 channels and a rate of at least 1. A half buffer holds
    // floor(seconds x rate) frames; one outside kMaxPlaybackPeriodFrames is
    // refused.
    bool Open(int32_t rate, int32_t channels, float bufferSeconds) override;
    bool Close() override;

    static PlaybackDevice* Create();

private:
    void ThreadMain();
    bool FillHalf(DWORD offset);
    void UnloadLibrary();

    HMODULE library;                // "dsound.dll" while available
    IDirectSound8* directSound;
    IDirectSoundBuffer* buffer;     // between Open and Close
    DWORD framesPerHalf;
    DWORD bytesPerFrame;
    Thread* thread;                 // "audio mixing", between Open and Close
};

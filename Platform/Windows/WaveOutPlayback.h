// WaveOutPlayback: the Windows audio output through WinMM's waveOut, for
// systems without WASAPI and DirectSound. Two buffers of seconds x rate
// frames are kept queued; it has no thread of its own: the driver's callback
// (on the driver's thread) refills each buffer through the device base as
// it comes back and writes it again.
//
// Open and Close run on the thread that owns the device. The queued count
// and the closing flag are atomic because the callback runs on the driver's
// thread: once closing is set the callback stops re-queueing, and Close
// waits until both buffers have come back before it releases anything.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Core/Containers/Array.h"
#include "Platform/Windows/WaveOutStandIn.h"

#include <atomic>
#include <cstdint>

// Interleaved signed 16-bit PCM of the rate and channel count.
WAVEFORMATEX PcmFormat(int32_t rate, int32_t channels);

// Opens the default waveOut device for the format with a callback function,
// first asking for the format directly and then through conversion, and puts
// its pitch (1.0) and volume (full on both channels) to neutral. False when
// both opens fail. DirectSound uses it to reset what waveOut may have left.
bool OpenNeutralWaveOut(const WAVEFORMATEX& format, WaveOutCallback callback, DWORD_PTR instance,
                        HWAVEOUT* device);

class WaveOutPlayback : public PlaybackDevice {
public:
    // Always available: waveOut is part of every Windows system.
    WaveOutPlayback();
    ~WaveOutPlayback() override;

    // 1 or 2 channels and a rate of at least 1; seconds below 0.05 become
    // 0.05, since waveOut cannot keep up with less. A buffer of
    // floor(seconds x rate) frames outside kMaxPlaybackPeriodFrames is refused.
    bool Open(int32_t rate, int32_t channels, float bufferSeconds) override;
    bool Close() override;

    static PlaybackDevice* Create();

private:
    static void DriverCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                               DWORD_PTR param2);
    void BufferDone(WAVEHDR* header);

    HWAVEOUT waveOut;             // between Open and Close
    Array<int16_t> samples[2];    // the two buffers' memory
    WAVEHDR headers[2];
    bool prepared[2];
    DWORD framesPerBuffer;
    DWORD bytesPerFrame;
    std::atomic<int32_t> buffersQueued;
    std::atomic<int32_t> closing;
};

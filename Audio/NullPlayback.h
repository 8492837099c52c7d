// NullPlayback: the output device without hardware. It mixes one period at a
// time on its own thread "audio mixing" and discards the samples, sleeping
// between periods so that mixing runs at the pace real playback would, and
// sleeping until woken while the mix function marks its blocks quiet. The
// default-device creation falls back to it when no sound interface opens, so
// timing and mixing behave the same without a sound card; that fallback,
// PlaybackDevice::CreateFirstAvailable, is defined in NullPlayback.cpp.
//
// Open and Close run on the thread that owns the device; the mixing thread is
// the only user of the period buffer while it runs.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Core/Containers/Array.h"
#include "Core/Threads/Event.h"

#include <atomic>
#include <cstdint>

class Thread;

class NullPlayback : public PlaybackDevice {
public:
    // Always available.
    NullPlayback();
    ~NullPlayback() override;

    // Refuses a rate below 1 and a period (rate x seconds, rounded) above
    // kMaxPlaybackPeriodFrames; clamps channels to 1..2 and raises seconds
    // to at least 0.01.
    bool Open(int32_t rate, int32_t channels, float bufferSeconds) override;
    bool Close() override;

    static PlaybackDevice* Create();

protected:
    void OnWake() override;

private:
    void ThreadMain();

    Thread* thread;              // the mixing thread, between Open and Close
    int32_t framesPerPeriod;
    int32_t periodMilliseconds;
    Array<int16_t> buffer;       // one period, used by the mixing thread
    Event stopSignal;            // wakes the thread from its sleep: to stop, or for a Wake
    std::atomic<bool> sleepingQuiet;  // the thread sleeps (or is about to) until a Wake
};

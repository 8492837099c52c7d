// AlsaPlayback: the Linux audio output. It opens an ALSA PCM for playback by
// name (the configuration variable s_alsa_device, else "default"), sets it up
// for interleaved signed 16-bit frames in periods of rate x seconds frames,
// and runs the thread "audio mixing" that mixes one period at a time through
// the device base and writes it with blocking writes, repairing underruns and
// suspends on the way.
//
// The PCM is opened by the constructor; a device whose PCM did not open
// reports itself unavailable and the default-device creation moves on to the
// null device. Between Open and Close the mixing thread is the only user of
// the PCM's write calls and of the period buffer; Close drops the PCM, then
// stops and joins the thread.
#pragma once

#include "Audio/PlaybackDevice.h"
#include "Core/Containers/Array.h"

#include <cstdint>

class Thread;
struct _snd_pcm;

class AlsaPlayback : public PlaybackDevice {
public:
    AlsaPlayback();
    ~AlsaPlayback() override;

    // 1 or 2 channels. False without a PCM, for a period that is negative,
    // not finite or above kMaxPlaybackPeriodFrames, and when the PCM refuses
    // the parameters ("failed to setup alsa pcm hw params" / "... sw params").
    bool Open(int32_t rate, int32_t channels, float bufferSeconds) override;
    bool Close() override;

    // The period in frames that the PCM granted (0 while closed).
    int32_t GetPeriodFrames() const { return periodFrames; }

    static PlaybackDevice* Create();

private:
    bool SetHardwareParameters(int32_t rate, int32_t channels);
    bool SetSoftwareParameters();
    void ThreadMain();
    void WriteStep();
    void WritePeriod(int32_t frames);
    void StopMixing();

    _snd_pcm* pcm;                // null when the PCM did not open
    int32_t bytesPerFrame;        // 2 x channels
    int32_t periodFrames;
    Array<int16_t> writeBuffer;   // one period, filled by the mixing thread
    Array<int16_t> silence;       // one period of zeros, written at start
    Thread* thread;               // "audio mixing", between Open and Close
};

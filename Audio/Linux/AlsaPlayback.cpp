/*
 * Plays mixed audio through an ALSA PCM from a dedicated thread. Open negotiates the format, sizes
 * the buffers from the granted period, queues a period of silence and starts the thread, which
 * loops over WriteStep to mix and WritePeriod to hand the result to the PCM. The mutex guards the
 * changes to info made while opening and closing, whereas the mixing thread reads info and
 * periodFrames without it. That works because the thread starts after both are set and is joined
 * before Close resets them.
 */
#include "Audio/Linux/AlsaPlayback.h"
#include "Core/Threads/StartThread.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/Thread.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// The PCM the device opens; empty means "default". Not saved.
StringCVar cv_s_alsa_device("s_alsa_device", 0, "");

// The hint list ends with a null pointer. The name strings are allocated for the caller and freed
// one by one; the list itself has its own release call.
static void LogPcmNames()
{
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0)
        return;
    for (void** hint = hints; *hint; hint++) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        if (name) {
            Log::Printf("alsa device found: %s", name);
            free(name);
        }
    }
    snd_device_name_free_hint(hints);
}

// A failed open leaves pcm null, which Open and StopMixing test, and skips setting available.
AlsaPlayback::AlsaPlayback() : pcm(nullptr), bytesPerFrame(0), periodFrames(0), thread(nullptr)
{
    LogPcmNames();
    const char* name = cv_s_alsa_device.value.IsEmpty() ? "default" : cv_s_alsa_device.value.CStr();
    Log::Printf("using alsa device %s", name);
    if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        pcm = nullptr;
        Log::Printf("failed to open plughw alsa device");
        return;
    }
    available = 1;
}

// The mixing thread uses the PCM, so it has to be gone before the handle is closed. The last call
// releases ALSA's cached global configuration.
AlsaPlayback::~AlsaPlayback()
{
    StopMixing();
    if (pcm) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
    snd_config_update_free_global();
}

PlaybackDevice* AlsaPlayback::Create()
{
    return new AlsaPlayback();
}

bool AlsaPlayback::Open(int32_t rate, int32_t channels, float bufferSeconds)
{
    if (channels != 1 && channels != 2)
        return false;
    // Reopening first ends a running mixing thread, since the steps below change the PCM setup and
    // the buffers it works with.
    Close();
    if (!pcm)
        return false;
    // The product is taken in single precision and truncated toward zero; a
    // value outside the frame cap (or NaN) must not reach the integer cast.
    float period = bufferSeconds * float(rate);
    if (!PlaybackPeriodFits(double(period)))
        return false;
    periodFrames = int32_t(period);
    bytesPerFrame = 2 * channels;
    {
        // The lock ends with this block because SetHardwareParameters takes the same mutex itself.
        MutexLock lock(&mutex);
        info.Reset();
        info.name = String::StringFromCStr("AlsaPlayback");
        info.rate = rate;
        info.channels = channels;
        // Recomputed from the truncated frame count: 48000 Hz and 0.0107 s give 513 frames, so
        // 0.0106875 s is stored.
        info.bufferSeconds = rate > 0 ? float(periodFrames) / float(rate) : bufferSeconds;
    }
    // Hardware comes first: the software thresholds are expressed in the period that the hardware
    // step was granted.
    if (!SetHardwareParameters(rate, channels) || !SetSoftwareParameters()) {
        MutexLock lock(&mutex);
        info.Reset();
        periodFrames = 0;
        return false;
    }

    // periodFrames now holds the granted period, which may differ from the requested one, so the
    // buffers can only be sized here.
    int32_t samples = periodFrames * channels;
    writeBuffer.Resize(samples);
    std::memset(writeBuffer.Data(), 0, size_t(samples) * sizeof(int16_t));
    silence.Resize(samples);
    std::memset(silence.Data(), 0, size_t(samples) * sizeof(int16_t));
    // Puts the PCM in blocking mode, so that a write waits for room instead of returning -EAGAIN.
    snd_pcm_nonblock(pcm, 0);

    // One period of silence reaches the start threshold set in SetSoftwareParameters, so playback
    // begins before the first mixed period arrives.
    while (snd_pcm_writei(pcm, silence.Data(), snd_pcm_uframes_t(periodFrames)) == -EAGAIN) {
    }
    Thread::Body body;
    body.BindMethod(this, &AlsaPlayback::ThreadMain);
    if (!StartThread(thread, "audio mixing", body)) {
        snd_pcm_drop(pcm);
        MutexLock lock(&mutex);
        info.Reset();
        return false;
    }
    return true;
}

// Interleaved signed 16-bit frames at the rate nearest to the one asked for,
// a buffer of two periods. The granted rate and period replace the asked ones.
bool AlsaPlayback::SetHardwareParameters(int32_t rate, int32_t channels)
{
    snd_pcm_hw_params_t* hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0)
        return false;
    if (snd_pcm_hw_params_any(pcm, hw) < 0) {
        snd_pcm_hw_params_free(hw);
        return false;
    }
    unsigned int grantedRate = unsigned(rate);
    // These are requests: the "near" calls below write back what the device chose. A period of 512
    // frames asks for a buffer of 1024.
    snd_pcm_uframes_t bufferSize = snd_pcm_uframes_t(periodFrames) * 2;
    snd_pcm_uframes_t periodSize = snd_pcm_uframes_t(periodFrames);
    unsigned int periods = 2;
    int dir = 0;
    // The chain stops at the first refusal. snd_pcm_hw_params installs the configuration, so the
    // two getters after it read the final period and rate.
    bool ok = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
              snd_pcm_hw_params_set_rate_near(pcm, hw, &grantedRate, &dir) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, unsigned(channels)) >= 0 &&
              snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferSize) >= 0 &&
              snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodSize, &dir) >= 0 &&
              snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir) >= 0 &&
              snd_pcm_hw_params(pcm, hw) >= 0 &&
              snd_pcm_hw_params_get_period_size(hw, &periodSize, &dir) >= 0 &&
              snd_pcm_hw_params_get_rate(hw, &grantedRate, &dir) >= 0;
    snd_pcm_hw_params_free(hw);
    // The granted period sizes the buffers: it must obey the same cap.
    if (ok && (periodSize > snd_pcm_uframes_t(kMaxPlaybackPeriodFrames) || grantedRate < 1 ||
               grantedRate > unsigned(INT32_MAX)))
        ok = false;
    if (!ok) {
        Log::Printf("failed to setup alsa pcm hw params");
        return false;
    }
    periodFrames = int32_t(periodSize);
    MutexLock lock(&mutex);
    info.rate = int32_t(grantedRate);
    info.bufferSeconds = float(periodFrames) / float(info.rate);
    // Runs after rate and bufferSeconds hold the granted values, so that what it derives does not
    // rest on the requested ones.
    info.ComputeDerived();
    return true;
}

// Start once a period is queued; wake the writer when a period is free.
bool AlsaPlayback::SetSoftwareParameters()
{
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) < 0)
        return false;
    if (snd_pcm_sw_params_current(pcm, sw) < 0) {
        snd_pcm_sw_params_free(sw);
        return false;
    }
    snd_pcm_uframes_t period = snd_pcm_uframes_t(periodFrames);
    bool ok = snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
              snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
    snd_pcm_sw_params_free(sw);
    if (!ok) {
        Log::Printf("failed to setup alsa pcm sw params");
        return false;
    }
    return true;
}

// Stopping comes first because the thread reads info and periodFrames while it runs. Without a PCM
// or thread only the reset takes place.
bool AlsaPlayback::Close()
{
    StopMixing();
    MutexLock lock(&mutex);
    info.Reset();
    periodFrames = 0;
    return true;
}

// Drops what the PCM holds (so a blocked write returns), then stops and joins
// the mixing thread.
void AlsaPlayback::StopMixing()
{
    if (!pcm || !thread)
        return;
    // The request is set before the drop: a write that the drop interrupts then finds it in
    // WritePeriod and leaves instead of trying again.
    thread->MarkStopRequested();
    snd_pcm_drop(pcm);
    thread->Stop();
    thread->Release();
    thread = nullptr;
}

void AlsaPlayback::ThreadMain()
{
    thread->SetPriority(1);
    while (!thread->IsStopRequested())
        WriteStep();
}

// Mixes and writes whole periods while the PCM has room for them.
void AlsaPlayback::WriteStep()
{
    // Gives the number of frames that can be written now, or a negative error code.
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail == 0) {
        Thread::Sleep(1);
        return;
    }
    if (avail < 0 && avail != -EPIPE && snd_pcm_recover(pcm, int(avail), 1) < 0) {
        Thread::Sleep(1);
        return;
    }
    // At least one frame, because with a period of 0 the mixing loop below would hold even when
    // the PCM has no room.
    int32_t period = periodFrames > 1 ? periodFrames : 1;
    if (avail == -EPIPE)
        avail = period;
    if (avail < period)
        return;
    // Room is queried again before each period, so two free periods are filled in one step and a
    // stop request is noticed between them.
    while (!thread->IsStopRequested() && snd_pcm_avail_update(pcm) >= period) {
        MixCallback(writeBuffer.Data(), period, info);
        WritePeriod(period);
    }
}

// Writes one mixed period, repairing what the PCM reports; a failed repair
// gives up the period.
void AlsaPlayback::WritePeriod(int32_t frames)
{
    for (;;) {
        // Tested on every round, since the retries below would otherwise keep a stopping thread
        // here.
        if (thread->IsStopRequested())
            return;
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, writeBuffer.Data(), snd_pcm_uframes_t(frames));
        if (written >= 0)
            return;
        if (written == -EAGAIN)
            continue;
        // The device was suspended. Resuming reports -EAGAIN until it is ready; if resuming fails,
        // the PCM is prepared afresh. Either way the same mixed period is then written again.
        if (written == -ESTRPIPE) {
            int result;
            while ((result = snd_pcm_resume(pcm)) == -EAGAIN && !thread->IsStopRequested())
                Thread::Sleep(1);
            if (result == 0 || snd_pcm_prepare(pcm) >= 0)
                continue;
            return;
        }
        // After an underrun the PCM is made ready again, but this period is not rewritten; the
        // thread goes on with newly mixed data.
        if (written == -EPIPE) {
            snd_pcm_prepare(pcm);
            return;
        }
        if (snd_pcm_recover(pcm, int(written), 1) >= 0)
            snd_pcm_prepare(pcm);
        return;
    }
}

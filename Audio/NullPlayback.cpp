#include "Audio/NullPlayback.h"
#include "Core/Threads/StartThread.h"

#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"

#include <cmath>

NullPlayback::NullPlayback()
    : thread(nullptr), framesPerPeriod(0), periodMilliseconds(0), stopSignal(false), sleepingQuiet(false)
{
    available = 1;
}

NullPlayback::~NullPlayback()
{
    Close();
}

PlaybackDevice* NullPlayback::Create()
{
    return new NullPlayback();
}

// Every system ends its list of device kinds here: the null device is always
// available, so playback and timing work without a sound card.
PlaybackDevice* PlaybackDevice::CreateFirstAvailable(RefPtr<RefCounted>* slot, const Factory* kinds, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        PlaybackDevice* device = kinds[i]();
        *slot = device;
        if (device && device->IsAvailable())
            return device;
    }
    PlaybackDevice* device = new NullPlayback();
    *slot = device;
    return device;
}

bool NullPlayback::Open(int32_t rate, int32_t channels, float bufferSeconds)
{
    Close();
    if (rate < 1)
        return false;
    channels = channels < 1 ? 1 : (channels > 2 ? 2 : channels);
    if (!(bufferSeconds >= 0.01f))
        bufferSeconds = 0.01f;
    double frames = std::round(double(rate) * double(bufferSeconds));
    if (!PlaybackPeriodFits(frames))
        return false;
    {
        MutexLock lock(&mutex);
        info.Reset();
        info.name = String::StringFromCStr("NullPlayback");
        info.rate = rate;
        info.channels = channels;
        info.bufferSeconds = bufferSeconds;
        info.ComputeDerived();
    }
    framesPerPeriod = int32_t(frames);
    // A period that fits the frame cap at rate >= 1 is at most about 12 days,
    // which a 32-bit millisecond count holds.
    periodMilliseconds = int32_t(std::round(double(bufferSeconds) * 1000.0));
    buffer.Resize(framesPerPeriod * channels);
    stopSignal.Reset();

    Thread::Body body;
    body.BindMethod(this, &NullPlayback::ThreadMain);
    if (!StartThread(thread, "audio mixing", body)) {
        MutexLock lock(&mutex);
        info.Reset();
        return false;
    }
    return true;
}

bool NullPlayback::Close()
{
    if (thread) {
        thread->MarkStopRequested();
        stopSignal.Signal();
        thread->Stop();
        thread->Release();
        thread = nullptr;
    }
    MutexLock lock(&mutex);
    info.Reset();
    return true;
}

// Milliseconds of the period that remain after `elapsedUs` of it.
static int64_t RestOfPeriod(int32_t periodMilliseconds, uint64_t elapsedUs)
{
    return int64_t(periodMilliseconds) - int64_t((elapsedUs + 999) / 1000);
}

// One period per round: mix it, drop it, and sleep for what is left of the
// period's playing time. After a block the mix function marked quiet the
// thread sleeps until Wake (or Close): nothing would be heard, and a sound
// started then is mixed at once.
void NullPlayback::ThreadMain()
{
    while (!thread->IsStopRequested()) {
        HiResTimer timer;
        timer.Start();
        MixCallback(buffer.Data(), framesPerPeriod, info);
        if (StaysQuiet()) {
            // Announced and the event reset before the last look: a Wake
            // after the look signals the event, one before it shows there.
            sleepingQuiet.store(true);
            stopSignal.Reset();
            if (!thread->IsStopRequested() && StaysQuiet())
                stopSignal.Wait(-1);
            sleepingQuiet.store(false);
            continue;
        }
        int64_t rest = RestOfPeriod(periodMilliseconds, timer.Elapsed());
        // A Wake that reached the event just after a quiet sleep ended does
        // not shorten the period; a stop does.
        while (stopSignal.Wait(int32_t(rest < 1 ? 1 : rest)) && !thread->IsStopRequested()) {
            stopSignal.Reset();
            rest = RestOfPeriod(periodMilliseconds, timer.Elapsed());
            if (rest < 1)
                break;
        }
    }
}

void NullPlayback::OnWake()
{
    if (sleepingQuiet.load())
        stopSignal.Signal();
}

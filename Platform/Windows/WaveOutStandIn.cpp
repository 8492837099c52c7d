// The waveOut stand-in: open devices with a driver thread each, playing the
// written buffers on the audio clock.
#include "Platform/Windows/WaveOutStandIn.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Plays written buffers on the audio clock and hands them back from one thread per device.
// waveOutWrite gives a buffer its end time and queues it; DriverMain waits for the clock to reach
// that time, copies the samples to s_heard and reports WOM_DONE to the device's callback. The
// device set, the queues and the records read through the WaveOutStandIn functions share one
// recursive lock, AudioStandIn::Lock(). A header has to be prepared before it is written, and a
// device closes only when its queue is empty.
struct QueuedBuffer {
    WAVEHDR* header;
    int64_t end;  // clock time when it has played
};

class WaveDevice final : public AudioStandIn::ClockListener {
public:
    // Wakes the thread to look at the front buffer again. The time passed in is not needed,
    // because DriverMain reads Now() itself.
    void OnClock(int64_t) override { wake.notify_all(); }
    void DriverMain();

    // All guarded by AudioStandIn::Lock().
    WAVEFORMATEX format;
    WaveOutCallback callback;
    DWORD_PTR instance;
    std::deque<QueuedBuffer> queue;
    // End time of the last buffer written. On an idle device it lies in the past, so waveOutWrite
    // starts from the later of it and the present.
    int64_t queueEnd = 0;
    bool stopping = false;
    // The _any kind is needed because the lock is a recursive_mutex; std::condition_variable waits
    // only on a std::mutex.
    std::condition_variable_any wake;
    std::thread driver;
};

// All guarded by AudioStandIn::Lock().
std::set<WaveDevice*> s_devices;
std::vector<WaveOutStandIn::OpenCall> s_openCalls;
std::vector<int16_t> s_heard;
int32_t s_queued = 0;
int32_t s_returned = 0;
DWORD s_pitch = 0;
DWORD s_volume = 0;

// Compares addresses without reading through the handle, so one that is not in the set gives null.
// Call it with the lock held.
WaveDevice* Find(HWAVEOUT handle)
{
    WaveDevice* device = reinterpret_cast<WaveDevice*>(handle);
    return s_devices.count(device) ? device : nullptr;
}

HWAVEOUT Handle(WaveDevice* device)
{
    return reinterpret_cast<HWAVEOUT>(device);
}

// The derived fields must agree with the others: stereo at 44100 Hz needs nBlockAlign 4 and
// nAvgBytesPerSec 176400.
bool FormatAccepted(const WAVEFORMATEX* format)
{
    return format && format->wFormatTag == WAVE_FORMAT_PCM && (format->nChannels == 1 || format->nChannels == 2) &&
           format->wBitsPerSample == 16 && format->nSamplesPerSec >= 1 && format->nSamplesPerSec <= 384000 &&
           format->nBlockAlign == format->nChannels * 2 &&
           format->nAvgBytesPerSec == format->nSamplesPerSec * format->nBlockAlign;
}

// Returns each buffer once the clock has passed its end; the callback runs
// with the lock released.
void WaveDevice::DriverMain()
{
    std::unique_lock<std::recursive_mutex> lock(AudioStandIn::Lock());
    while (!stopping) {
        if (queue.empty() || queue.front().end > AudioStandIn::Now()) {
            wake.wait(lock);
            continue;
        }
        WAVEHDR* header = queue.front().header;
        // Leaves the queue before the callback runs, so the callback can write the same header
        // again.
        queue.pop_front();
        const uint8_t* data = reinterpret_cast<const uint8_t*>(header->lpData);
        // Samples are joined low byte first: 0x34, 0x12 becomes 0x1234. An odd last byte is left
        // out.
        for (DWORD i = 0; i + 1 < header->dwBufferLength; i += 2)
            s_heard.push_back(int16_t(data[i] | data[i + 1] << 8));
        // Has to precede the callback, since waveOutWrite refuses a header still marked
        // WHDR_INQUEUE. WHDR_PREPARED stays set, so no new prepare is needed.
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        s_queued--;
        s_returned++;
        lock.unlock();
        callback(Handle(this), WOM_DONE, instance, reinterpret_cast<DWORD_PTR>(header), 0);
        lock.lock();
    }
}

MMRESULT Refusal(const char* call)
{
    return MMRESULT(AudioStandIn::TakeFailure(call));
}

} // namespace

MMRESULT waveOutOpen(HWAVEOUT* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags)
{
    WaveDevice* device = nullptr;
    {
        Guard guard(AudioStandIn::Lock());
        // Recorded ahead of the checks, so refused opens are listed too, with opened false.
        s_openCalls.push_back(WaveOutStandIn::OpenCall{deviceId, flags, format ? *format : WAVEFORMATEX{}, false});
        if (MMRESULT failure = Refusal("waveOutOpen"))
            return failure;
        if (!handle || deviceId != WAVE_MAPPER)
            return MMSYSERR_INVALPARAM;
        // Only the callback kind is compared, so WAVE_FORMAT_DIRECT may be set beside
        // CALLBACK_FUNCTION.
        if ((flags & 0x00070000) != CALLBACK_FUNCTION || !callback)
            return MMSYSERR_INVALFLAG;
        if (!FormatAccepted(format))
            return WAVERR_BADFORMAT;
        device = new WaveDevice();
        device->format = *format;
        device->callback = reinterpret_cast<WaveOutCallback>(callback);
        device->instance = instance;
        s_devices.insert(device);
        AudioStandIn::AddClockListener(device);
        // The fields above must be set by now. The thread first takes the lock held here, so it
        // cannot touch the device until this block ends.
        device->driver = std::thread(&WaveDevice::DriverMain, device);
        s_openCalls.back().opened = true;
        *handle = Handle(device);
    }
    // Runs on the opener's thread without this call's lock, after the handle has been stored.
    device->callback(Handle(device), WOM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size)
{
    Guard guard(AudioStandIn::Lock());
    if (MMRESULT failure = Refusal("waveOutPrepareHeader"))
        return failure;
    if (!Find(handle))
        return MMSYSERR_INVALHANDLE;
    if (!header || size != sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, WAVEHDR* header, UINT size)
{
    Guard guard(AudioStandIn::Lock());
    if (MMRESULT failure = Refusal("waveOutUnprepareHeader"))
        return failure;
    if (!Find(handle))
        return MMSYSERR_INVALHANDLE;
    if (!header || size != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT handle, WAVEHDR* header, UINT size)
{
    Guard guard(AudioStandIn::Lock());
    if (MMRESULT failure = Refusal("waveOutWrite"))
        return failure;
    WaveDevice* device = Find(handle);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    int64_t frames = header->dwBufferLength / device->format.nBlockAlign;
    int64_t rate = device->format.nSamplesPerSec;
    int64_t start = std::max(AudioStandIn::Now(), device->queueEnd);
    // Rounds up, so a buffer never ends early: 100 frames at 44100 Hz last 2268 microseconds, not
    // 2267.
    device->queueEnd = start + (frames * 1000000 + rate - 1) / rate;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    device->queue.push_back(QueuedBuffer{header, device->queueEnd});
    s_queued++;
    device->wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetPitch(HWAVEOUT handle, DWORD pitch)
{
    Guard guard(AudioStandIn::Lock());
    if (MMRESULT failure = Refusal("waveOutSetPitch"))
        return failure;
    if (!Find(handle))
        return MMSYSERR_INVALHANDLE;
    s_pitch = pitch;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT handle, DWORD volume)
{
    Guard guard(AudioStandIn::Lock());
    if (MMRESULT failure = Refusal("waveOutSetVolume"))
        return failure;
    if (!Find(handle))
        return MMSYSERR_INVALHANDLE;
    s_volume = volume;
    return MMSYSERR_NOERROR;
}

// Not to be called from the device's own callback: that runs on the driver thread, which cannot
// join itself.
MMRESULT waveOutClose(HWAVEOUT handle)
{
    WaveDevice* device = nullptr;
    {
        Guard guard(AudioStandIn::Lock());
        if (MMRESULT failure = Refusal("waveOutClose"))
            return failure;
        device = Find(handle);
        if (!device)
            return MMSYSERR_INVALHANDLE;
        // A buffer whose callback is still running has already left the queue; the join below
        // waits for that callback.
        if (!device->queue.empty())
            return WAVERR_STILLPLAYING;
        device->stopping = true;
        device->wake.notify_all();
        s_devices.erase(device);
        AudioStandIn::RemoveClockListener(device);
    }
    // Joined outside the lock, because DriverMain must take it again to see stopping.
    device->driver.join();
    device->callback(handle, WOM_CLOSE, device->instance, 0, 0);
    delete device;
    return MMSYSERR_NOERROR;
}

namespace WaveOutStandIn {

// s_queued is kept, since it counts buffers still in queues and DriverMain will subtract them
// later.
void Reset()
{
    Guard guard(AudioStandIn::Lock());
    s_openCalls.clear();
    s_heard.clear();
    s_returned = 0;
    s_pitch = 0;
    s_volume = 0;
}

const std::vector<OpenCall> OpenCalls()
{
    Guard guard(AudioStandIn::Lock());
    return s_openCalls;
}

int32_t OpenDevices()
{
    Guard guard(AudioStandIn::Lock());
    return int32_t(s_devices.size());
}

int32_t QueuedBuffers()
{
    Guard guard(AudioStandIn::Lock());
    return s_queued;
}

int32_t ReturnedBuffers()
{
    Guard guard(AudioStandIn::Lock());
    return s_returned;
}

DWORD LastPitch()
{
    Guard guard(AudioStandIn::Lock());
    return s_pitch;
}

DWORD LastVolume()
{
    Guard guard(AudioStandIn::Lock());
    return s_volume;
}

std::vector<int16_t> Heard()
{
    Guard guard(AudioStandIn::Lock());
    return s_heard;
}

} // namespace WaveOutStandIn

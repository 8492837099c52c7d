/*
 * Plays 16-bit PCM through the Windows waveOut API with two buffers that keep themselves going.
 * Open queues both filled with silence; when the driver hands one back, BufferDone mixes new
 * samples into it and queues it again. The buffersQueued count ties the driver's callback to
 * Close, which sets closing and waits for the count to reach 0 before it releases the headers and
 * the device. Open calls Close first, so a device can be opened again with other settings.
 */
#include "Platform/Windows/WaveOutPlayback.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/Thread.h"

#include <cmath>
#include <cstring>

// For 2 channels at 48000 Hz this gives 4 bytes a frame and 192000 bytes a second.
WAVEFORMATEX PcmFormat(int32_t rate, int32_t channels)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(channels);
    format.nSamplesPerSec = DWORD(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = WORD(channels * 2);
    format.nAvgBytesPerSec = DWORD(rate) * format.nBlockAlign;
    return format;
}

// Asks first for a device that takes the format without conversion, and lets the mapper convert
// only if that fails. On failure *device is null, which Close relies on to skip the device calls.
bool OpenNeutralWaveOut(const WAVEFORMATEX& format, WaveOutCallback callback, DWORD_PTR instance,
                        HWAVEOUT* device)
{
    DWORD_PTR function = reinterpret_cast<DWORD_PTR>(callback);
    MMRESULT result = waveOutOpen(device, WAVE_MAPPER, &format, function, instance,
                                  CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
    if (result != MMSYSERR_NOERROR)
        result = waveOutOpen(device, WAVE_MAPPER, &format, function, instance, CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        *device = nullptr;
        return false;
    }
    // Pitch is 16.16 fixed point, so this is 1.0; the volume below is full scale in both 16-bit
    // halves, left and right.
    waveOutSetPitch(*device, 0x10000);
    waveOutSetVolume(*device, 0xFFFFFFFF);
    return true;
}

WaveOutPlayback::WaveOutPlayback()
    : waveOut(nullptr), headers(), prepared(), framesPerBuffer(0), bytesPerFrame(0), buffersQueued(0), closing(0)
{
    available = 1;
}

WaveOutPlayback::~WaveOutPlayback()
{
    // Waits until the driver has returned the buffers, since the callback uses this object and its
    // samples.
    Close();
}

PlaybackDevice* WaveOutPlayback::Create()
{
    return new WaveOutPlayback();
}

bool WaveOutPlayback::Open(int32_t rate, int32_t channels, float bufferSeconds)
{
    Close();
    if ((channels != 1 && channels != 2) || rate < 1)
        return false;
    bool limited = bufferSeconds < 0.05f;
    if (limited)
        bufferSeconds = 0.05f;
    // An empty buffer would come back at once, for ever.
    // The product is taken in single precision as the landed devices do, so
    // 0.01 s at 48000 Hz is 480 frames, not 479.
    double frames = std::floor(double(bufferSeconds * float(rate)));
    // At a very low rate even the 50 ms minimum holds no whole frame: 10 Hz gives 0.5, floored to
    // 0, and is refused.
    if (!PlaybackPeriodFits(frames) || frames < 1.0)
        return false;
    framesPerBuffer = DWORD(frames);
    bytesPerFrame = DWORD(channels) * 2;

    WAVEFORMATEX format = PcmFormat(rate, channels);
    {
        // Filled in before the device opens, because BufferDone passes info to the mixer as soon
        // as a buffer comes back.
        MutexLock lock(&mutex);
        info.Reset();
        info.name = String::StringFromCStr("WaveOutPlayback");
        info.rate = rate;
        info.channels = channels;
        // Worked out again from whole frames: 0.05 s at 11025 Hz is 551 frames, or about 0.04998
        // s.
        info.bufferSeconds = float(framesPerBuffer) / float(rate);
        info.ComputeDerived();
    }
    if (!OpenNeutralWaveOut(format, &DriverCallback, reinterpret_cast<DWORD_PTR>(this), &waveOut)) {
        MutexLock lock(&mutex);
        info.Reset();
        return false;
    }

    for (int32_t i = 0; i < 2; i++) {
        int32_t count = int32_t(framesPerBuffer) * channels;
        // The header below points into this array, so it may be resized only while the driver
        // holds no buffer, which the Close above ensures.
        samples[i].Resize(count);
        std::memset(samples[i].Data(), 0, size_t(count) * sizeof(int16_t));
        headers[i] = WAVEHDR{};
        headers[i].lpData = reinterpret_cast<LPSTR>(samples[i].Data());
        // In bytes: 2400 stereo frames are 9600.
        headers[i].dwBufferLength = framesPerBuffer * bytesPerFrame;
        prepared[i] = waveOutPrepareHeader(waveOut, &headers[i], sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
        // Counted before the write: the buffer may come back before it returns.
        buffersQueued++;
        if (!prepared[i] || waveOutWrite(waveOut, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            buffersQueued--;
    }
    Log::Printf("WaveOut playback initialized, latency=%0.0f ms", double(info.bufferSeconds) * 1000.0);
    if (limited)
        Log::Printf("(note: buffer size limited to 50ms, WaveOut can't handle less than that)");
    return true;
}

bool WaveOutPlayback::Close()
{
    // From here BufferDone drops returned buffers instead of queueing them again, so the count can
    // reach 0.
    closing = 1;
    while (buffersQueued.load() > 0)
        Thread::Sleep(1);
    for (int32_t i = 0; i < 2; i++) {
        // Headers must be unprepared before the device is closed, as waveOutUnprepareHeader needs
        // the open handle.
        if (prepared[i] && waveOut)
            waveOutUnprepareHeader(waveOut, &headers[i], sizeof(WAVEHDR));
        prepared[i] = false;
    }
    if (waveOut) {
        waveOutClose(waveOut);
        waveOut = nullptr;
    }
    {
        MutexLock lock(&mutex);
        info.Reset();
    }
    // Cleared last, so that a following Open gets buffers that are refilled again.
    closing = 0;
    return true;
}

// The instance value is the this pointer that Open passed in. Messages for opening and closing the
// device are ignored.
void WaveOutPlayback::DriverCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
{
    if (message == WOM_DONE)
        reinterpret_cast<WaveOutPlayback*>(instance)->BufferDone(reinterpret_cast<WAVEHDR*>(param1));
}

// The queued count drops only when a buffer leaves the queue for good, so it
// never reads 0 while the callback still uses the device.
void WaveOutPlayback::BufferDone(WAVEHDR* header)
{
    int32_t index = header == &headers[0] ? 0 : (header == &headers[1] ? 1 : -1);
    if (closing.load() || index < 0) {
        buffersQueued--;
        return;
    }
    waveOutUnprepareHeader(waveOut, header, sizeof(WAVEHDR));
    header->dwBufferLength = framesPerBuffer * bytesPerFrame;
    header->dwFlags = 0;
    prepared[index] = waveOutPrepareHeader(waveOut, header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
    // Mixed before the write, because the driver may read the samples as soon as they are queued.
    MixCallback(samples[index].Data(), int32_t(framesPerBuffer), info);
    if (!prepared[index] || waveOutWrite(waveOut, header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        buffersQueued--;
}

#include "Platform/Windows/WasapiPlayback.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/Thread.h"
#include "Platform/Windows/MixingThread.h"
#include "Platform/Windows/ComRelease.h"
#include "Platform/Windows/Win32EventStandIn.h"

#include <algorithm>
#include <cstring>

extern IntCVar cv_s_no_wasapi;

WasapiPlayback::WasapiPlayback()
    : device(nullptr), client(nullptr), renderClient(nullptr), event(nullptr), bufferFrames(0), deviceChannels(0),
      clientStarted(false), comStarted(false), thread(nullptr)
{
    comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    if (cv_s_no_wasapi.value)
        return;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&enumerator)))) {
        Log::Printf("failed to create multimedia device enumerator");
        return;
    }
    HRESULT result = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    ReleaseInterface(enumerator);
    if (FAILED(result)) {
        device = nullptr;
        Log::Printf("failed to get default WASAPI audio endpoint");
        return;
    }
    if (!ActivateClient())
        return;
    event = CreateEventA(nullptr, 0, 0, nullptr);
    if (!event)
        return;
    available = 1;
}

WasapiPlayback::~WasapiPlayback()
{
    Close();
    ReleaseInterface(client);
    ReleaseInterface(device);
    if (event)
        CloseHandle(event);
    if (comStarted)
        CoUninitialize();
}

PlaybackDevice* WasapiPlayback::Create()
{
    return new WasapiPlayback();
}

// A client initialises once; every Close makes a fresh one for the next Open.
// A failed activation gives up the endpoint.
bool WasapiPlayback::ActivateClient()
{
    if (SUCCEEDED(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return true;
    client = nullptr;
    Log::Printf("failed to activate WASAPI device");
    ReleaseInterface(device);
    return false;
}

bool WasapiPlayback::Open(int32_t rate, int32_t, float bufferSeconds)
{
    Close();
    if (!available || !client || rate < 1)
        return false;
    // Every device refuses a buffer beyond the frame cap; it also keeps the
    // duration below within 100-ns units of 64 bits.
    if (!PlaybackPeriodFits(double(bufferSeconds) * double(rate)))
        return false;
    // The mix is stereo whatever channel count was asked: the thread spreads
    // it to the device's channels, so the mix function is never given more.
    {
        MutexLock lock(&mutex);
        info.Reset();
        info.name = String::StringFromCStr("WasapiPlayback");
        info.rate = rate;
        info.channels = 2;
        info.bufferSeconds = bufferSeconds;
        info.ComputeDerived();
    }
    if (!InitializeClient(rate, bufferSeconds) || !PrepareRendering()) {
        Close();
        return false;
    }

    Thread::Body body;
    body.BindMethod(this, &WasapiPlayback::ThreadMain);
    if (!StartMixingThread(thread, body)) {
        Close();
        return false;
    }
    if (FAILED(client->Start())) {
        Log::Printf("failed to start WASAPI audio client");
        Close();
        return false;
    }
    clientStarted = true;
    return true;
}

// Mix format, request format, device period and the client's Initialize;
// fills the buffer size and the achieved latency.
bool WasapiPlayback::InitializeClient(int32_t rate, float bufferSeconds)
{
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(client->GetMixFormat(&mix)) || !mix) {
        Log::Printf("failed to get WASAPI client mix format");
        return false;
    }
    deviceChannels = mix->nChannels;
    int32_t mixRate = int32_t(mix->nSamplesPerSec);
    // The channel mask below holds one bit per channel.
    if (deviceChannels < 1 || deviceChannels > 31) {
        CoTaskMemFree(mix);
        Log::Printf("failed to get WASAPI client mix format");
        return false;
    }

    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = WORD(deviceChannels);
    format.Format.nSamplesPerSec = DWORD(rate);
    format.Format.wBitsPerSample = 16;
    format.Format.nBlockAlign = WORD(deviceChannels * 2);
    format.Format.nAvgBytesPerSec = DWORD(rate) * format.Format.nBlockAlign;
    // The bytes that follow the plain record in the extensible one.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.wValidBitsPerSample = 16;
    format.dwChannelMask = (1u << deviceChannels) - 1;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
    double periodMs = double(defaultPeriod) / 10000.0;
    double quantum = double(rate) * periodMs / 1000.0;
    Log::Printf("WASAPI: default device period: %0.1lf ms => buffer quantum %0.0lf", periodMs, quantum);

    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    if (rate != mixRate)
        flags |= AUDCLNT_STREAMFLAGS_RATEADJUST;
    // The product is taken in single precision, as the seconds are given, so
    // 0.05 s is 500000 units rather than one more hundred after rounding up.
    REFERENCE_TIME wanted = defaultPeriod + REFERENCE_TIME(bufferSeconds * 1e7f);
    REFERENCE_TIME duration = std::max(2 * defaultPeriod, (wanted + 99) / 100 * 100);
    HRESULT result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &format.Format, nullptr);
    CoTaskMemFree(mix);
    if (FAILED(result)) {
        Log::Printf("failed to initialize WASAPI audio client with desired format");
        return false;
    }
    if (FAILED(client->GetBufferSize(&bufferFrames))) {
        Log::Printf("failed to get WASAPI audio client buffer size");
        return false;
    }
    MutexLock lock(&mutex);
    info.bufferSeconds = float((double(bufferFrames) - quantum) / double(rate));
    return true;
}

// Event, render client, and the whole buffer handed back as silence.
bool WasapiPlayback::PrepareRendering()
{
    if (FAILED(client->SetEventHandle(event))) {
        Log::Printf("failed to set WASAPI audio client event handle");
        return false;
    }
    if (FAILED(client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&renderClient)))) {
        renderClient = nullptr;
        Log::Printf("failed to get WASAPI render client");
        return false;
    }
    BYTE* data = nullptr;
    if (FAILED(renderClient->GetBuffer(bufferFrames, &data))) {
        Log::Printf("failed to get WASAPI render buffer");
        return false;
    }
    if (FAILED(renderClient->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT))) {
        Log::Printf("failed to release WASAPI render buffer");
        return false;
    }
    stereo.Resize(int32_t(bufferFrames) * 2);
    return true;
}

bool WasapiPlayback::Close()
{
    // The thread may be waiting for the event: it wakes, sees the request, ends.
    StopMixingThread(thread, [](void* wakeEvent) { SetEvent(wakeEvent); }, event);
    if (clientStarted) {
        client->Stop();
        client->Reset();
        clientStarted = false;
    }
    ReleaseInterface(renderClient);
    if (device) {
        ReleaseInterface(client);
        ActivateClient();
    }
    bufferFrames = 0;
    MutexLock lock(&mutex);
    info.Reset();
    return true;
}

void WasapiPlayback::ThreadMain()
{
    thread->SetPriority(1);
    while (!thread->IsStopRequested()) {
        {
            ProfileScope scope(1, "Wait for event");
            WaitForSingleObject(event, INFINITE);
        }
        if (thread->IsStopRequested())
            break;
        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding)) || padding >= bufferFrames)
            continue;
        RenderFree(bufferFrames - padding);
    }
}

// Mixes the free frames; a 2-channel device takes the mix as it is, others
// get it spread over their channels.
void WasapiPlayback::RenderFree(UINT32 frames)
{
    BYTE* data = nullptr;
    if (FAILED(renderClient->GetBuffer(frames, &data)) || !data)
        return;
    int16_t* out = reinterpret_cast<int16_t*>(data);
    int32_t count = int32_t(frames);
    if (deviceChannels == 2) {
        MixCallback(out, count, info);
    } else {
        std::memset(out, 0, size_t(count) * size_t(deviceChannels) * sizeof(int16_t));
        int16_t* mix = stereo.Data();
        MixCallback(mix, count, info);
        for (int32_t f = 0; f < count; f++) {
            int16_t* frame = out + size_t(f) * size_t(deviceChannels);
            frame[0] = mix[2 * f];
            if (deviceChannels > 1)
                frame[1] = mix[2 * f + 1];
        }
    }
    renderClient->ReleaseBuffer(frames, 0);
}

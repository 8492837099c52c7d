/*
 * Plays mixed sound through a looping buffer split into two halves. Open sizes and silences the
 * buffer, starts the mixing thread and then starts playback; the thread watches the play cursor
 * and has FillHalf mix into the half that is not being heard. The thread reads the buffer and the
 * frame sizes without locking, so they are set before it starts and stay unchanged until Close has
 * stopped it. Failures after the buffer is requested go through Close, which also undoes a
 * half-finished Open.
 */
#include "Platform/Windows/DirectSoundPlayback.h"

#include "Core/Diag/Log.h"
#include "Core/Threads/Thread.h"
#include "Platform/Windows/MixingThread.h"
#include "Platform/Windows/ComRelease.h"
#include "Platform/Windows/WaveOutPlayback.h"
#include "Platform/Windows/Win32ModuleStandIn.h"

#include <cmath>
#include <cstring>

// The temporary waveOut device only needs a callback that exists.
static void IgnoreWaveOutMessage(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
}

DirectSoundPlayback::DirectSoundPlayback()
    : library(nullptr), directSound(nullptr), buffer(nullptr), framesPerHalf(0), bytesPerFrame(0), thread(nullptr)
{
    library = LoadLibraryA("dsound.dll");
    if (!library)
        return;
    DirectSoundCreate8Function create =
        reinterpret_cast<DirectSoundCreate8Function>(GetProcAddress(library, "DirectSoundCreate8"));
    if (!create || FAILED(create(nullptr, &directSound, nullptr)) ||
        FAILED(directSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        // The object goes before the library, because its code lives in the DLL.
        ReleaseInterface(directSound);
        UnloadLibrary();
        return;
    }
    available = 1;
}

DirectSoundPlayback::~DirectSoundPlayback()
{
    // Teardown runs from user to provider: the thread and buffer first, then the device object,
    // and the DLL last.
    Close();
    ReleaseInterface(directSound);
    UnloadLibrary();
}

PlaybackDevice* DirectSoundPlayback::Create()
{
    return new DirectSoundPlayback();
}

void DirectSoundPlayback::UnloadLibrary()
{
    if (library) {
        FreeLibrary(library);
        library = nullptr;
    }
}

bool DirectSoundPlayback::Open(int32_t rate, int32_t channels, float bufferSeconds)
{
    Close();
    if (!directSound || (channels != 1 && channels != 2) || rate < 1)
        return false;
    // The product is taken in single precision as the landed devices do, so
    // 0.01 s at 48000 Hz is 480 frames, not 479.
    double frames = std::floor(double(bufferSeconds * float(rate)));
    // Tested while still a double, since converting a value outside DWORD's range would be
    // undefined.
    if (!PlaybackPeriodFits(frames))
        return false;

    WAVEFORMATEX format = PcmFormat(rate, channels);
    // waveOut's pitch and volume also act on DirectSound's output.
    HWAVEOUT waveOut = nullptr;
    if (OpenNeutralWaveOut(format, &IgnoreWaveOutMessage, 0, &waveOut))
        waveOutClose(waveOut);

    framesPerHalf = DWORD(frames);
    bytesPerFrame = format.nBlockAlign;
    {
        MutexLock lock(&mutex);
        info.Reset();
        info.name = String::StringFromCStr("DirectSoundPlayback");
        info.rate = rate;
        info.channels = channels;
        // Worked back from the whole frames rather than copied from the request: 0.0101 s at 44100
        // Hz gives 445 frames, so about 0.01009 s is reported.
        info.bufferSeconds = float(framesPerHalf) / float(rate);
        info.ComputeDerived();
    }
    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    // Two halves: 480 frames of 4 bytes each make 1920 bytes per half and 3840 in all.
    description.dwBufferBytes = 2 * framesPerHalf * bytesPerFrame;
    description.lpwfxFormat = &format;
    if (FAILED(directSound->CreateSoundBuffer(&description, &buffer, nullptr))) {
        buffer = nullptr;
        Close();
        return false;
    }
    void* whole = nullptr;
    DWORD wholeBytes = 0;
    // The thread fills the second half first while the first one plays, so the buffer starts as
    // silence, which is zero in 16-bit PCM.
    if (SUCCEEDED(buffer->Lock(0, 0, &whole, &wholeBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
        std::memset(whole, 0, wholeBytes);
        buffer->Unlock(whole, wholeBytes, nullptr, 0);
    }

    Thread::Body body;
    body.BindMethod(this, &DirectSoundPlayback::ThreadMain);
    if (!StartMixingThread(thread, body)) {
        Close();
        return false;
    }
    if (FAILED(buffer->Play(0, 0, DSBPLAY_LOOPING))) {
        Close();
        return false;
    }
    Log::Printf("DirectSound playback initialized, latency = %0.0f ms", double(info.bufferSeconds) * 1000.0);
    return true;
}

bool DirectSoundPlayback::Close()
{
    if (!directSound)
        return false;
    // The thread must be gone before the buffer is released and info is reset, as its loop uses
    // both.
    StopMixingThread(thread);
    if (buffer) {
        buffer->Stop();
        ReleaseInterface(buffer);
    }
    MutexLock lock(&mutex);
    info.Reset();
    return true;
}

// Fills the half that is not playing whenever the playing half changes; a
// round whose position read or fill fails is tried again a millisecond later.
void DirectSoundPlayback::ThreadMain()
{
    thread->SetPriority(1);
    DWORD halfBytes = framesPerHalf * bytesPerFrame;
    // Matches neither half, so the first successful position read triggers a fill.
    int32_t filledFor = -1;
    while (!thread->IsStopRequested()) {
        DWORD playCursor = 0, writeCursor = 0;
        if (SUCCEEDED(buffer->GetCurrentPosition(&playCursor, &writeCursor))) {
            // With halves of 1920 bytes, a cursor at 100 means half 0 is playing and offset 1920
            // is filled; at 2000 half 1 is playing and offset 0 is filled.
            int32_t playing = playCursor < halfBytes ? 0 : 1;
            if (playing != filledFor && FillHalf(playing == 0 ? halfBytes : 0))
                filledFor = playing;
        }
        Thread::Sleep(1);
    }
}

bool DirectSoundPlayback::FillHalf(DWORD offset)
{
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    DWORD halfBytes = framesPerHalf * bytesPerFrame;
    HRESULT result = buffer->Lock(offset, halfBytes, &part1, &bytes1, &part2, &bytes2, 0);
    // A lost buffer is restored and locked once more; if that fails too, false leaves filledFor
    // unchanged in ThreadMain, so the next round tries again.
    if (result == DSERR_BUFFERLOST) {
        buffer->Restore();
        result = buffer->Lock(offset, halfBytes, &part1, &bytes1, &part2, &bytes2, 0);
    }
    if (FAILED(result))
        return false;
    // DirectSound returns a locked range in two parts when it wraps past the buffer's end. Each
    // part is mixed in whole frames, so 1920 bytes at 4 per frame ask MixCallback for 480.
    if (part1 && bytes1 >= bytesPerFrame)
        MixCallback(static_cast<int16_t*>(part1), int32_t(bytes1 / bytesPerFrame), info);
    if (part2 && bytes2 >= bytesPerFrame)
        MixCallback(static_cast<int16_t*>(part2), int32_t(bytes2 / bytesPerFrame), info);
    // Unlock takes back the same pointers and sizes that Lock gave out.
    buffer->Unlock(part1, bytes1, part2, bytes2);
    return true;
}

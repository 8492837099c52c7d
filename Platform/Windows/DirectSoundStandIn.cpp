// The DirectSound stand-in: a device object and looping secondary buffers
// whose play cursor follows the audio clock.
#include "Platform/Windows/DirectSoundStandIn.h"

#include "Platform/Windows/Win32ModuleStandIn.h"

#include <cstring>

const IID IID_IDirectSound8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const IID IID_IDirectSoundBuffer = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// New buffer memory holds this, so bytes never written show.
constexpr uint8_t kUnwrittenByte = 0x55;

// All guarded by AudioStandIn::Lock().
DSBUFFERDESC s_lastDescription;
// The format gets its own copy because the description holds only a pointer to the caller's
// record, which may be gone by the time a test asks.
WAVEFORMATEX s_lastFormat;
DWORD s_cooperativeLevel = 0;
HWND s_cooperativeWindow = nullptr;
DWORD s_playFlags = 0;
std::vector<int16_t> s_heard;
int32_t s_unlocks = 0;
int32_t s_restores = 0;
// Counts live buffers, so Reset leaves it alone: a buffer that outlives Reset still subtracts
// itself when it stops, and a cleared count would then fall to -1.
int32_t s_playing = 0;

// Any nonzero result counts as a refusal, success codes other than 0 included; 0 lets the call go
// on. Callers test this before they change any state, so a refused call leaves only the lost mark
// that Lock may set.
bool Refused(HRESULT* result, const char* call)
{
    *result = AudioStandIn::TakeFailure(call);
    return *result != 0;
}

bool FormatAccepted(const WAVEFORMATEX* format)
{
    // The derived fields must agree with the basic ones: 44100 Hz stereo needs a block of 4 bytes
    // and 176400 bytes per second, and one wrong field refuses the format.
    return format && format->wFormatTag == WAVE_FORMAT_PCM && (format->nChannels == 1 || format->nChannels == 2) &&
           format->wBitsPerSample == 16 && format->nSamplesPerSec >= 100 && format->nSamplesPerSec <= 200000 &&
           format->nBlockAlign == format->nChannels * 2 &&
           format->nAvgBytesPerSec == format->nSamplesPerSec * format->nBlockAlign;
}

// The memory is a ring that the owner fills through Lock while OnClock reads it at the cursor. The
// buffer is registered with the clock exactly while `playing` is true, and s_playing counts it for
// the same span.
class SoundBuffer final : public ComStandIn::Object<IDirectSoundBuffer>, public AudioStandIn::ClockListener {
public:
    SoundBuffer(DWORD bytes, const WAVEFORMATEX& format)
        : Object(IID_IDirectSoundBuffer), memory(bytes, kUnwrittenByte), rate(int32_t(format.nSamplesPerSec)),
          blockAlign(format.nBlockAlign)
    {
    }
    ~SoundBuffer() override
    {
        // The clock list holds a plain pointer to this buffer, so it must be taken off, under the
        // lock, before the memory goes.
        Guard guard(AudioStandIn::Lock());
        StopPlaying();
    }

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::GetCurrentPosition"))
            return result;
        if (playCursor)
            *playCursor = DWORD(cursor);
        // The write cursor is 32 frames ahead of the play cursor and wraps with the ring: for
        // stereo that is 128 bytes, so cursor 4000 in a 4096-byte buffer gives 32.
        if (writeCursor)
            *writeCursor = DWORD((cursor + size_t(blockAlign) * 32) % memory.size());
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::Lock")) {
            // Only this result sticks to the buffer; another refusal ends the one call and sets no
            // state.
            if (result == DSERR_BUFFERLOST)
                lost = true;
            return result;
        }
        if (lost)
            return DSERR_BUFFERLOST;
        // The flag overrides both arguments, so the caller gets the whole memory as one part,
        // starting at byte 0.
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = DWORD(memory.size());
        }
        if (!part1 || !bytes1 || offset >= memory.size() || bytes == 0 || bytes > memory.size())
            return DSERR_INVALIDPARAM;
        // A range that runs past the end is split in two: 300 bytes at offset 900 of a 1000-byte
        // buffer give 100 bytes at 900 and 200 bytes at the start. A caller that passes no second
        // pointer can still learn the remainder from bytes2.
        DWORD first = std::min<DWORD>(bytes, DWORD(memory.size()) - offset);
        *part1 = memory.data() + offset;
        *bytes1 = first;
        if (part2)
            *part2 = bytes > first ? memory.data() : nullptr;
        if (bytes2)
            *bytes2 = bytes - first;
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::Play"))
            return result;
        if (lost)
            return DSERR_BUFFERLOST;
        // Recorded on each accepted call, even when the buffer is already playing.
        s_playFlags = flags;
        // A second Play must not restart the timing or register the listener and count the buffer
        // twice.
        if (!playing) {
            playing = true;
            s_playing++;
            startTime = AudioStandIn::Now();
            // Only the elapsed count starts again. The cursor keeps its place, so Play after Stop
            // goes on from where the sound left off.
            passedBytes = 0;
            AudioStandIn::AddClockListener(this);
        }
        return DS_OK;
    }

    HRESULT Stop() override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::Stop"))
            return result;
        StopPlaying();
        return DS_OK;
    }

    HRESULT Unlock(void*, DWORD, void*, DWORD) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::Unlock"))
            return result;
        // Only the call is counted: the caller wrote straight into the buffer's memory, so there
        // is nothing to copy back, and the arguments are not compared with the Lock.
        s_unlocks++;
        return DS_OK;
    }

    HRESULT Restore() override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSoundBuffer::Restore"))
            return result;
        // Clears the mark only; the memory, the cursor and the playing state stay as they were.
        lost = false;
        s_restores++;
        return DS_OK;
    }

    // Moves the play cursor and keeps what it passed.
    void OnClock(int64_t now) override
    {
        // The clock counts in microseconds: 10000 of them at 44100 Hz make 441 frames, or 1764
        // bytes in stereo. The total is worked out from the start time on each tick, so the
        // fractions dropped by the division do not add up.
        int64_t frames = (now - startTime) * int64_t(rate) / 1000000;
        int64_t bytes = frames * blockAlign;
        // Goes one 16-bit sample at a time, so stereo is captured interleaved as it lies in
        // memory. A tick that brings no new whole frame adds nothing.
        for (; passedBytes < bytes; passedBytes += 2) {
            const uint8_t* sample = memory.data() + cursor;
            // Low byte first: 0x34 followed by 0x12 is heard as 0x1234.
            s_heard.push_back(int16_t(sample[0] | sample[1] << 8));
            // The cursor wraps whether or not Play was given DSBPLAY_LOOPING, while passedBytes
            // keeps growing.
            cursor = (cursor + 2) % memory.size();
        }
    }

private:
    void StopPlaying()
    {
        // Both Stop and the destructor come here, so a buffer that is already stopped must not
        // lower the count again.
        if (!playing)
            return;
        playing = false;
        s_playing--;
        AudioStandIn::RemoveClockListener(this);
    }

    // All guarded by AudioStandIn::Lock().
    std::vector<uint8_t> memory;
    int32_t rate;
    int32_t blockAlign;
    size_t cursor = 0;       // the play cursor in bytes
    bool playing = false;
    // Read by Lock and Play alone; a buffer that is lost while playing keeps moving its cursor.
    bool lost = false;
    int64_t startTime = 0;   // clock when play began
    int64_t passedBytes = 0; // bytes the cursor passed since play began
};

class DirectSound final : public ComStandIn::Object<IDirectSound8> {
public:
    DirectSound() : Object(IID_IDirectSound8) {}

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer, IUnknown*) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        // Tested ahead of the set failure, because every later exit relies on having cleared the
        // caller's pointer.
        if (!buffer)
            return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (Refused(&result, "IDirectSound8::CreateSoundBuffer"))
            return result;
        if (!description || description->dwSize != sizeof(DSBUFFERDESC) ||
            !FormatAccepted(description->lpwfxFormat) || description->dwBufferBytes < DSBSIZE_MIN ||
            description->dwBufferBytes > DSBSIZE_MAX)
            return DSERR_INVALIDPARAM;
        // Recorded only once all checks have passed, so a refused request leaves the record of the
        // last buffer made.
        s_lastDescription = *description;
        s_lastFormat = *description->lpwfxFormat;
        *buffer = new SoundBuffer(description->dwBufferBytes, *description->lpwfxFormat);
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IDirectSound8::SetCooperativeLevel"))
            return result;
        // Both values are only recorded; creating and playing buffers does not depend on them.
        s_cooperativeLevel = level;
        s_cooperativeWindow = window;
        return DS_OK;
    }
};

// Reached through the module table, not by name. The device choice and the outer object are
// ignored, so each successful call gives a new device object.
HRESULT DirectSoundCreate8(LPCGUID, IDirectSound8** object, IUnknown*)
{
    if (!object)
        return DSERR_INVALIDPARAM;
    *object = nullptr;
    HRESULT result;
    if (Refused(&result, "DirectSoundCreate8"))
        return result;
    *object = new DirectSound();
    return DS_OK;
}

} // namespace

namespace DirectSoundStandIn {

void Reset()
{
    Guard guard(AudioStandIn::Lock());
    // The typed pointer lets the compiler check the signature against the one callers use, which
    // the cast to FARPROC would hide.
    DirectSoundCreate8Function create = &DirectSoundCreate8;
    Win32ModuleStandIn::AddModule("dsound.dll", {{"DirectSoundCreate8", reinterpret_cast<FARPROC>(create)}});
    s_lastDescription = DSBUFFERDESC{};
    s_lastFormat = WAVEFORMATEX{};
    s_cooperativeLevel = 0;
    s_cooperativeWindow = nullptr;
    s_playFlags = 0;
    // Buffers that are still playing add to this again at the next clock tick, so stop them first
    // if the record must stay empty.
    s_heard.clear();
    s_unlocks = 0;
    s_restores = 0;
}

DSBUFFERDESC LastBufferDescription()
{
    Guard guard(AudioStandIn::Lock());
    // The copy's lpwfxFormat still points at the creator's record; read the format through
    // LastBufferFormat instead.
    return s_lastDescription;
}

WAVEFORMATEX LastBufferFormat()
{
    Guard guard(AudioStandIn::Lock());
    return s_lastFormat;
}

DWORD LastCooperativeLevel()
{
    Guard guard(AudioStandIn::Lock());
    return s_cooperativeLevel;
}

HWND LastCooperativeWindow()
{
    Guard guard(AudioStandIn::Lock());
    return s_cooperativeWindow;
}

DWORD LastPlayFlags()
{
    Guard guard(AudioStandIn::Lock());
    return s_playFlags;
}

std::vector<int16_t> Heard()
{
    Guard guard(AudioStandIn::Lock());
    // A copy made under the lock, so later ticks do not change what the caller holds.
    return s_heard;
}

int32_t UnlockCount()
{
    Guard guard(AudioStandIn::Lock());
    return s_unlocks;
}

int32_t RestoreCount()
{
    Guard guard(AudioStandIn::Lock());
    return s_restores;
}

int32_t PlayingBuffers()
{
    Guard guard(AudioStandIn::Lock());
    return s_playing;
}

} // namespace DirectSoundStandIn

// Our own stand-in for DirectSound 8 as the DirectSound device uses it: the
// library "dsound.dll" (in the module stand-in's table) exporting
// DirectSoundCreate8, the device object with its cooperative level, and
// looping secondary buffers. Written from what the calling code expects of
// each call; on Windows the system headers take its place.
//
// A playing buffer's play cursor moves with the audio clock (frames =
// elapsed time x the buffer's rate); the bytes the cursor passes are
// captured as what was heard. Lock hands out the buffer's own memory.
// Every call can be made to fail (AudioStandIn::FailCall with
// "IDirectSoundBuffer::Lock" and so on); a Lock failing with
// DSERR_BUFFERLOST stays lost until Restore. Thread-safe.
#pragma once

#include "Platform/Windows/AudioStandIn.h"

#include <cstdint>
#include <vector>

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_BUFFERLOST = HRESULT(0x88780096);
constexpr HRESULT DSERR_NODRIVER = HRESULT(0x88780078);
constexpr HRESULT DSERR_UNINITIALIZED = HRESULT(0x887800AA);
constexpr HRESULT DSERR_INVALIDCALL = HRESULT(0x88780032);

constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};

struct IDirectSoundBuffer : IUnknown {
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                         DWORD flags) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
    virtual HRESULT Restore() = 0;
};

struct IDirectSound8 : IUnknown {
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                      IUnknown* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
};

extern const IID IID_IDirectSound8;
extern const IID IID_IDirectSoundBuffer;

// The library's export; the caller finds it through GetProcAddress.
using DirectSoundCreate8Function = HRESULT (*)(LPCGUID device, IDirectSound8** object, IUnknown* outer);

namespace DirectSoundStandIn {

// Puts "dsound.dll" with its export back into the module table and forgets
// the records below. Buffers still alive stay with their owners.
void Reset();
// The last secondary buffer's description and format, as created.
DSBUFFERDESC LastBufferDescription();
WAVEFORMATEX LastBufferFormat();
DWORD LastCooperativeLevel();
HWND LastCooperativeWindow();
DWORD LastPlayFlags();
// Everything the play cursors of all buffers passed, in order.
std::vector<int16_t> Heard();
// Unlock calls so far, and Restore calls.
int32_t UnlockCount();
int32_t RestoreCount();
// Buffers playing now.
int32_t PlayingBuffers();

} // namespace DirectSoundStandIn

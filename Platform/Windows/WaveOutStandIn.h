// Our own stand-in for the WinMM waveOut calls of the waveOut device (and of
// the DirectSound device's neutral pitch and volume). Written from what the
// calling code expects of each call; on Windows the system headers take its
// place.
//
// Each open device has a driver thread that plays the written buffers one
// after the other on the audio clock: a buffer begins when the one before it
// ends (or when written, if none plays) and lasts its frames / rate; when the
// clock passes its end the thread captures its samples as heard, marks it
// done and calls the callback function with WOM_DONE, without any stand-in
// lock held, so the callback may prepare and write again. Closing a device
// with buffers queued fails as it does on Windows. Every call can be made to
// fail (AudioStandIn::FailCall with "waveOutOpen" and so on). Thread-safe.
#pragma once

#include "Platform/Windows/AudioStandIn.h"

#include <cstdint>
#include <vector>

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using MMRESULT = UINT;
using DWORD_PTR = uintptr_t;
using LPSTR = char*;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

using WaveOutCallback = void (*)(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                 DWORD_PTR param2);

constexpr UINT WAVE_MAPPER = UINT(-1);
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD WAVE_FORMAT_DIRECT = 0x0008;
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

MMRESULT waveOutOpen(HWAVEOUT* device, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT size);
MMRESULT waveOutSetPitch(HWAVEOUT device, DWORD pitch);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutClose(HWAVEOUT device);

namespace WaveOutStandIn {

struct OpenCall {
    UINT deviceId;
    DWORD flags;
    WAVEFORMATEX format;
    bool opened;
};

// Forgets the records; devices must be closed.
void Reset();
const std::vector<OpenCall> OpenCalls();
// Devices open now.
int32_t OpenDevices();
// Buffers written and not yet returned, over all devices.
int32_t QueuedBuffers();
// Buffers returned through WOM_DONE so far.
int32_t ReturnedBuffers();
DWORD LastPitch();
DWORD LastVolume();
// Every sample of every returned buffer, in the order they played.
std::vector<int16_t> Heard();

} // namespace WaveOutStandIn

// What the stand-ins of the Windows audio interfaces (WASAPI, DirectSound,
// waveOut) share: the wave format records, one audio clock that tests move
// by hand, and a table of injected failures that makes any named call fail.
//
// The clock starts at 0 and only moves when a test advances it; every
// stand-in device (a WASAPI client draining its padding, a DirectSound
// buffer moving its play cursor, a waveOut driver returning buffers) listens
// to it. One recursive lock guards all audio stand-in state; clock listeners
// run with it held and must not wait.
#pragma once

#include "Platform/Windows/ComStandIn.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The wave format record, 18 bytes without padding.
struct __attribute__((packed)) WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;    // bytes that follow this record
};
static_assert(sizeof(WAVEFORMATEX) == 18, "the wave format record is 18 bytes");

// The extended form: the record above with cbSize 22 and these fields after it.
struct __attribute__((packed)) WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "the extensible wave format record is 40 bytes");

extern const GUID KSDATAFORMAT_SUBTYPE_PCM;

// Test side, and the shared machinery of the audio stand-ins.
namespace AudioStandIn {

// Guards every audio stand-in's state.
std::recursive_mutex& Lock();

// The clock in microseconds.
int64_t Now();
// Moves the clock forward and lets every listener react.
void Advance(int64_t microseconds);

// Something that reacts to the clock (caller of Add and Remove holds Lock()).
class ClockListener {
public:
    virtual void OnClock(int64_t now) = 0;

protected:
    ~ClockListener() = default;
};
void AddClockListener(ClockListener* listener);
void RemoveClockListener(ClockListener* listener);

// The named call (as "IAudioClient::Initialize" or "waveOutOpen") returns
// `code` the next `times` times it is made; times < 0 means from now on.
void FailCall(const std::string& call, int32_t code, int32_t times = -1);
// For the stand-ins: the code the call must fail with, 0 when it succeeds.
// Also counts the call.
int32_t TakeFailure(const char* call);
// How often the named call was made since Reset.
int32_t CallCount(const std::string& call);

// Polls the condition every millisecond for up to timeoutMs; true when it
// held. The condition runs without the stand-in lock.
bool WaitUntil(const std::function<bool()>& condition, int32_t timeoutMs = 5000);

// Clock to 0, no injected failures, call counts cleared. The stand-ins of
// each interface reset their own tables (WasapiStandIn, DirectSoundStandIn,
// WaveOutStandIn), after closing what they have open.
void Reset();

} // namespace AudioStandIn

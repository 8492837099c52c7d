// Our own stand-in for the MMDevice API and shared-mode WASAPI rendering:
// the device enumerator, one default render endpoint with its property store
// (the audio engine's device format), IAudioClient and IAudioRenderClient.
// Written from what the calling code expects of each call; on Windows the
// system headers take its place.
//
// The endpoint comes from settings that tests choose (present or not, mix
// format rate and channel count, device periods). A started client drains
// its padding as the audio clock moves (frames = elapsed time x the rate it
// was initialised with) and signals its event whenever frames were drained.
// Everything released through the render client is captured, silent
// releases as zeros. Every call can be made to fail (AudioStandIn::FailCall
// with "IAudioClient::Initialize" and so on). Thread-safe.
#pragma once

#include "Platform/Windows/AudioStandIn.h"

#include <cstdint>
#include <vector>

using REFERENCE_TIME = int64_t;  // 100 ns units
using UINT32 = uint32_t;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
constexpr DWORD AUDCLNT_STREAMFLAGS_RATEADJUST = 0x00100000;
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = HRESULT(0x88890001);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = HRESULT(0x88890002);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = HRESULT(0x88890005);
constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = HRESULT(0x88890006);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = HRESULT(0x88890007);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = HRESULT(0x88890008);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = HRESULT(0x88890009);
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = HRESULT(0x88890013);
constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = HRESULT(0x88890014);
constexpr HRESULT E_NOTFOUND = HRESULT(0x80070490);
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = HRESULT(0x08890001);

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};

struct IPropertyStore : IUnknown {
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
};

struct IMMDevice : IUnknown {
    virtual HRESULT Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
};

struct IAudioClient : IUnknown {
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID session) = 0;
    virtual HRESULT GetBufferSize(UINT32* frames) = 0;
    virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
    // The format is allocated with CoTaskMemAlloc; the caller frees it.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetEventHandle(HANDLE event) = 0;
    virtual HRESULT GetService(REFIID iid, void** object) = 0;
};

struct IAudioRenderClient : IUnknown {
    virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;
};

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IMMDevice;
extern const IID IID_IPropertyStore;
extern const IID IID_IAudioClient;
extern const IID IID_IAudioRenderClient;
extern const PROPERTYKEY PKEY_AudioEngine_DeviceFormat;

namespace WasapiStandIn {

// The default render endpoint as tests set it up.
struct Endpoint {
    bool present = true;
    int32_t rate = 48000;          // mix format and device format
    int32_t channels = 2;          // mix format
    REFERENCE_TIME defaultPeriod = 100000;
    REFERENCE_TIME minimumPeriod = 30000;
};

// What the last IAudioClient::Initialize was given.
struct InitializeCall {
    AUDCLNT_SHAREMODE shareMode;
    DWORD streamFlags;
    REFERENCE_TIME bufferDuration;
    REFERENCE_TIME periodicity;
    WAVEFORMATEXTENSIBLE format;   // the bytes the caller passed (18 + cbSize, at most 40)
    bool made;
};

// Default endpoint, no clients, nothing captured.
void Reset();
void SetEndpoint(const Endpoint& endpoint);
InitializeCall LastInitialize();
// Every sample released through a render client, in order.
std::vector<int16_t> Captured();
// Frames released through render clients so far.
int64_t CapturedFrames();
// Render buffers whose bytes past the frames asked for were written.
int32_t Overruns();
// Clients now started.
int32_t StartedClients();
// A new enumerator for CoCreateInstance.
HRESULT CreateEnumerator(REFIID iid, void** object);

} // namespace WasapiStandIn

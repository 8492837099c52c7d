// The MMDevice and WASAPI stand-in: one default render endpoint from the
// test's settings, audio clients that drain on the audio clock, and render
// clients that capture what is released.
#include "Platform/Windows/WasapiStandIn.h"

#include "Platform/Windows/Win32EventStandIn.h"

#include <cstring>

const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IPropertyStore = {0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
const IID IID_IAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const IID IID_IAudioRenderClient = {0xF294ACFC, 0x3146, 0x4483, {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};
const PROPERTYKEY PKEY_AudioEngine_DeviceFormat = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Bytes after every render buffer that the writer must leave alone.
constexpr size_t kGuardBytes = 64;
// A writer that runs past its frames is noticed only where it leaves a byte other than this one in
// the guard.
constexpr uint8_t kGuardByte = 0xCD;
// Render buffers start filled with this, so frames left unwritten show.
constexpr uint8_t kUnwrittenByte = 0x55;

// All guarded by AudioStandIn::Lock().
WasapiStandIn::Endpoint s_endpoint;
// Kept by value, so it stays readable after the client that was initialised is gone.
WasapiStandIn::InitializeCall s_lastInitialize;
std::vector<int16_t> s_captured;
// Counted apart from s_captured, which holds samples: 480 stereo frames add 480 here and 960
// entries there.
int64_t s_capturedFrames = 0;
int32_t s_overruns = 0;
int32_t s_startedClients = 0;

// Asks whether a test has set this call to fail. True means the caller must return *result at
// once. The test is for nonzero, not for a negative code, so a success code such as
// AUDCLNT_S_BUFFER_EMPTY can be forced as well.
bool Refused(HRESULT* result, const char* call)
{
    *result = AudioStandIn::TakeFailure(call);
    return *result != 0;
}

// The endpoint's format in its extensible form, 16-bit PCM.
WAVEFORMATEXTENSIBLE EndpointFormat()
{
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = WORD(s_endpoint.channels);
    format.Format.nSamplesPerSec = DWORD(s_endpoint.rate);
    format.Format.wBitsPerSample = 16;
    // Two bytes per channel: 6 channels give 12 bytes a frame, and at 48000 Hz the line below
    // gives 576000 bytes a second.
    format.Format.nBlockAlign = WORD(s_endpoint.channels * 2);
    format.Format.nAvgBytesPerSec = DWORD(s_endpoint.rate) * format.Format.nBlockAlign;
    // The extensible part is 40 - 18 = 22 bytes, the size ReadFormat asks for when such a format
    // comes back through Initialize.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.wValidBitsPerSample = 16;
    // One speaker bit per channel from the lowest up: 2 channels give 0x3, 6 give 0x3F.
    format.dwChannelMask = (1u << s_endpoint.channels) - 1;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// Gives the caller its own copy, to be freed with CoTaskMemFree. Null when the allocation fails,
// which the callers turn into E_OUTOFMEMORY.
template<class Record>
Record* CopyToTaskMemory(const Record& record)
{
    Record* copy = static_cast<Record*>(CoTaskMemAlloc(sizeof(Record)));
    if (copy)
        std::memcpy(static_cast<void*>(copy), &record, sizeof(Record));
    return copy;
}

// One stream, which must be initialised before it can be started and given its event first if it
// is event driven. While started it listens to the audio clock, which drains what RenderClient
// puts in. The methods look for a forced failure before they check state, so a test gets its
// chosen code whatever state the client is in.
class AudioClient final : public ComStandIn::Object<IAudioClient>, public AudioStandIn::ClockListener {
public:
    AudioClient() : Object(IID_IAudioClient) {}
    ~AudioClient() override
    {
        Guard guard(AudioStandIn::Lock());
        // Done for a client that was not started too; the count below drops only if Stop has not
        // already lowered it.
        AudioStandIn::RemoveClockListener(this);
        if (started)
            s_startedClients--;
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override;
    HRESULT GetBufferSize(UINT32* frames) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::GetBufferSize"))
            return result;
        if (!initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames;
        return S_OK;
    }
    HRESULT GetCurrentPadding(UINT32* frames) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::GetCurrentPadding"))
            return result;
        if (!initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *frames = padding;
        return S_OK;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::GetMixFormat"))
            return result;
        // Format is the first member of the record, so the pointer handed out is also the start of
        // the allocation and freeing it frees the whole record.
        WAVEFORMATEXTENSIBLE* mix = CopyToTaskMemory(EndpointFormat());
        if (!mix)
            return E_OUTOFMEMORY;
        *format = &mix->Format;
        return S_OK;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::GetDevicePeriod"))
            return result;
        // Either pointer may be null when the caller wants only the other period.
        if (defaultPeriod)
            *defaultPeriod = s_endpoint.defaultPeriod;
        if (minimumPeriod)
            *minimumPeriod = s_endpoint.minimumPeriod;
        return S_OK;
    }
    HRESULT Start() override;
    HRESULT Stop() override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::Stop"))
            return result;
        if (!initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // A second Stop is no error, and returning here keeps s_startedClients from dropping
        // twice.
        if (!started)
            return S_FALSE;
        started = false;
        s_startedClients--;
        // Without clock ticks the padding stays as it is, so a later Start goes on with the queued
        // frames unless Reset drops them.
        AudioStandIn::RemoveClockListener(this);
        return S_OK;
    }
    HRESULT Reset() override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::Reset"))
            return result;
        if (!initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // The padding may be cleared only while no clock tick can drain it.
        if (started)
            return AUDCLNT_E_NOT_STOPPED;
        // Only the queued frames go; the format, the event and a buffer still handed out are kept.
        padding = 0;
        return S_OK;
    }
    HRESULT SetEventHandle(HANDLE handle) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioClient::SetEventHandle"))
            return result;
        if (!initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // An event is taken only if Initialize was told that the stream is event driven.
        if (!(streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK))
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        if (!handle)
            return E_INVALIDARG;
        // The handle is stored as given, not duplicated, so the caller must keep it open while the
        // client can still signal it.
        event = handle;
        return S_OK;
    }
    HRESULT GetService(REFIID iid, void** object) override;

    // Drains the padding by the frames played since the last tick.
    void OnClock(int64_t now) override
    {
        // Times are in microseconds. Taking the total since Start and subtracting what was counted
        // before keeps rounding from adding up: at 44100 Hz ten ticks of 1 ms give 441 frames,
        // where ten separately rounded ticks would give 440.
        int64_t played = (now - startTime) * int64_t(rate) / 1000000;
        int64_t drained = played - playedFrames;
        playedFrames = played;
        // Less than a whole frame has passed, so there is nothing to drain and no reason to wake
        // the writer.
        if (drained <= 0)
            return;
        // Stops at 0 when the writer fell behind: 100 queued frames and 480 drained leave 0 rather
        // than wrapping the unsigned count. The event is signalled even then, so a late writer
        // still wakes.
        padding = drained >= int64_t(padding) ? 0 : padding - UINT32(drained);
        if (event)
            SetEvent(event);
    }

    // The render client's state lives here; all guarded by AudioStandIn::Lock().
    bool initialized = false;
    // True exactly while this client is counted in s_startedClients.
    bool started = false;
    DWORD streamFlags = 0;
    int32_t rate = 0;
    // Bytes per frame, which RenderClient uses to size its buffers.
    int32_t blockAlign = 0;
    UINT32 bufferFrames = 0;
    // Frames released but not yet drained. It stays at or below bufferFrames, because GetBuffer
    // grants no more than the free part and only one buffer can be out at a time.
    UINT32 padding = 0;
    HANDLE event = nullptr;
    int64_t startTime = 0;
    // Frames of time passed since Start, counted whether or not there was anything queued to play.
    int64_t playedFrames = 0;
    std::vector<uint8_t> renderBuffer;  // the frames handed out, then the guard
    // Frames granted by the last GetBuffer: the most that ReleaseBuffer accepts, and the place
    // where the guard begins.
    UINT32 handedOut = 0;
    // Set by GetBuffer and cleared only by a ReleaseBuffer that succeeds.
    bool bufferOut = false;
};

// Writes into the AudioClient it came from and holds no stream state of its own, so two render
// clients of one AudioClient share the single buffer that may be out.
class RenderClient final : public ComStandIn::Object<IAudioRenderClient> {
public:
    // The reference keeps the stream's state alive even if the caller releases the audio client
    // first.
    explicit RenderClient(AudioClient* owner) : Object(IID_IAudioRenderClient), client(owner) { client->AddRef(); }
    ~RenderClient() override { client->Release(); }

    HRESULT GetBuffer(UINT32 frames, BYTE** data) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioRenderClient::GetBuffer"))
            return result;
        if (!data)
            return E_POINTER;
        // Also holds after a request for 0 frames, which must be released like any other.
        if (client->bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        // The subtraction cannot wrap, since padding does not exceed bufferFrames.
        if (frames > client->bufferFrames - client->padding)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        size_t bytes = size_t(frames) * size_t(client->blockAlign);
        // Fills everything with the guard byte, then overwrites the part the caller may use: 480
        // stereo frames are 1920 bytes to write and 64 guard bytes after them. The vector may move
        // here, so a pointer from an earlier GetBuffer is no longer valid.
        client->renderBuffer.assign(bytes + kGuardBytes, kGuardByte);
        std::memset(client->renderBuffer.data(), kUnwrittenByte, bytes);
        client->handedOut = frames;
        client->bufferOut = true;
        *data = client->renderBuffer.data();
        return S_OK;
    }

    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IAudioRenderClient::ReleaseBuffer"))
            return result;
        if (!client->bufferOut)
            return AUDCLNT_E_OUT_OF_ORDER;
        // Fewer frames than were handed out are fine. A refusal leaves the buffer out, so the
        // caller can release it again with a valid count.
        if (frames > client->handedOut)
            return AUDCLNT_E_INVALID_SIZE;
        // The guard lies after the frames handed out, not after those released, so a short release
        // must not move the check.
        size_t bytes = size_t(client->handedOut) * size_t(client->blockAlign);
        for (size_t i = bytes; i < bytes + kGuardBytes; i++) {
            if (client->renderBuffer[i] != kGuardByte) {
                s_overruns++;
                // One overrun is counted per buffer, however many guard bytes were changed.
                break;
            }
        }
        const uint8_t* data = client->renderBuffer.data();
        // blockAlign / 2 is the channel count: 480 frames of 4 bytes are 960 samples.
        size_t samples = size_t(frames) * size_t(client->blockAlign) / 2;
        for (size_t i = 0; i < samples; i++) {
            bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
            // Joins the low byte first, so 0x34 0x12 becomes 0x1234. A sample the writer skipped
            // comes out as 0x5555, that is 21845.
            s_captured.push_back(silent ? int16_t(0) : int16_t(data[2 * i] | data[2 * i + 1] << 8));
        }
        s_capturedFrames += frames;
        // Only released frames are queued; the rest of a larger grant is free again.
        client->padding += frames;
        client->bufferOut = false;
        return S_OK;
    }

private:
    AudioClient* client;  // one reference
};

// The caller's record is read as far as its cbSize says, as the audio
// engine does.
bool ReadFormat(const WAVEFORMATEX* format, WAVEFORMATEXTENSIBLE* out)
{
    // 18 bytes for a plain format with cbSize 0, 40 for an extensible one with 22. The caller's
    // memory must really be as long as cbSize claims.
    std::vector<uint8_t> bytes(sizeof(WAVEFORMATEX) + format->cbSize);
    std::memcpy(bytes.data(), format, bytes.size());
    *out = WAVEFORMATEXTENSIBLE{};
    // A short record leaves the remaining fields zero, and a longer one is cut to the size of the
    // structure.
    std::memcpy(static_cast<void*>(out), bytes.data(), std::min(bytes.size(), sizeof *out));
    if (out->Format.wFormatTag == WAVE_FORMAT_PCM)
        return true;
    // With at least 22 extra bytes, the subformat and valid bits tested here came from the caller
    // and are not the zeros filled in above.
    return out->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22 &&
           out->SubFormat == KSDATAFORMAT_SUBTYPE_PCM && out->wValidBitsPerSample == 16;
}

// Shared mode does not convert channels here: the count must equal the endpoint's, and only the
// rate may differ, given the rate adjust flag.
bool FormatAccepted(const WAVEFORMATEX& format, DWORD streamFlags)
{
    // The derived fields must agree with the basic ones: 2 channels at 44100 Hz need a block of 4
    // bytes and 176400 bytes a second.
    if (format.wBitsPerSample != 16 || format.nChannels != s_endpoint.channels || format.nSamplesPerSec < 1 ||
        format.nBlockAlign != format.nChannels * 2 ||
        format.nAvgBytesPerSec != format.nSamplesPerSec * format.nBlockAlign)
        return false;
    return int32_t(format.nSamplesPerSec) == s_endpoint.rate || (streamFlags & AUDCLNT_STREAMFLAGS_RATEADJUST);
}

HRESULT AudioClient::Initialize(AUDCLNT_SHAREMODE shareMode, DWORD flags, REFERENCE_TIME bufferDuration,
                                REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID)
{
    Guard guard(AudioStandIn::Lock());
    HRESULT result;
    if (Refused(&result, "IAudioClient::Initialize"))
        return result;
    if (!format)
        return E_POINTER;
    // A client takes one successful Initialize; another format needs a newly activated client.
    if (initialized)
        return AUDCLNT_E_ALREADY_INITIALIZED;
    WAVEFORMATEXTENSIBLE copy;
    bool readable = ReadFormat(format, &copy);
    // Recorded before the checks below, so a test can also inspect a call that was refused for its
    // format or duration.
    s_lastInitialize = WasapiStandIn::InitializeCall{shareMode, flags, bufferDuration, periodicity, copy, true};
    if (shareMode != AUDCLNT_SHAREMODE_SHARED || !readable || !FormatAccepted(copy.Format, flags))
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    // Durations are in 100 ns units, so the limit is 20 seconds.
    if (periodicity != 0 || bufferDuration <= 0 || bufferDuration > 20 * REFERENCE_TIME(10000000))
        return E_INVALIDARG;
    // Set only after every check has passed, so a refused client can be initialised again with
    // other values.
    initialized = true;
    streamFlags = flags;
    rate = int32_t(copy.Format.nSamplesPerSec);
    blockAlign = copy.Format.nBlockAlign;
    // Rounds up to whole frames: 30000 units (3 ms) at 44100 Hz are 132.3 frames, which gives 133.
    bufferFrames = UINT32((bufferDuration * rate + 9999999) / 10000000);
    return S_OK;
}

HRESULT AudioClient::Start()
{
    Guard guard(AudioStandIn::Lock());
    HRESULT result;
    if (Refused(&result, "IAudioClient::Start"))
        return result;
    if (!initialized)
        return AUDCLNT_E_NOT_INITIALIZED;
    // An event-driven stream without its event could not wake its writer, so SetEventHandle has to
    // come first.
    if ((streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && !event)
        return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    if (started)
        return AUDCLNT_E_NOT_STOPPED;
    started = true;
    s_startedClients++;
    // Counting begins afresh, so time spent stopped drains nothing. The padding is kept, which
    // lets a caller queue frames before Start.
    startTime = AudioStandIn::Now();
    playedFrames = 0;
    AudioStandIn::AddClockListener(this);
    return S_OK;
}

HRESULT AudioClient::GetService(REFIID iid, void** object)
{
    Guard guard(AudioStandIn::Lock());
    HRESULT result;
    if (Refused(&result, "IAudioClient::GetService"))
        return result;
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!initialized)
        return AUDCLNT_E_NOT_INITIALIZED;
    // The render service is the only one offered.
    if (!(iid == IID_IAudioRenderClient))
        return E_NOINTERFACE;
    *object = static_cast<IAudioRenderClient*>(new RenderClient(this));
    return S_OK;
}

// Answers for one key, the device format, and builds the value from the endpoint settings at the
// time of the call.
class PropertyStore final : public ComStandIn::Object<IPropertyStore> {
public:
    PropertyStore() : Object(IID_IPropertyStore) {}

    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (Refused(&result, "IPropertyStore::GetValue"))
            return result;
        if (!value)
            return E_POINTER;
        PropVariantInit(value);
        // An unknown key is a success with an empty value, so callers must check vt before they
        // use the blob.
        if (!(key.fmtid == PKEY_AudioEngine_DeviceFormat.fmtid) || key.pid != PKEY_AudioEngine_DeviceFormat.pid)
            return S_OK;
        WAVEFORMATEXTENSIBLE* format = CopyToTaskMemory(EndpointFormat());
        if (!format)
            return E_OUTOFMEMORY;
        value->vt = VT_BLOB;
        value->blob.cbSize = sizeof *format;
        // The blob is task memory that now belongs to the value, so PropVariantClear can free it.
        value->blob.pBlobData = reinterpret_cast<BYTE*>(format);
        return S_OK;
    }
};

// Keeps no copy of the settings: clients and stores made from it read s_endpoint when called, so a
// later SetEndpoint shows through devices already handed out.
class Device final : public ComStandIn::Object<IMMDevice> {
public:
    Device() : Object(IID_IMMDevice) {}

    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override
    {
        HRESULT result;
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Checked after the out pointer is cleared, so a forced failure leaves the caller with
        // null.
        if (Refused(&result, "IMMDevice::Activate"))
            return result;
        if (!(iid == IID_IAudioClient))
            return E_NOINTERFACE;
        *object = static_cast<IAudioClient*>(new AudioClient());
        return S_OK;
    }

    HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override
    {
        HRESULT result;
        if (!store)
            return E_POINTER;
        *store = nullptr;
        if (Refused(&result, "IMMDevice::OpenPropertyStore"))
            return result;
        *store = new PropertyStore();
        return S_OK;
    }
};

class Enumerator final : public ComStandIn::Object<IMMDeviceEnumerator> {
public:
    Enumerator() : Object(IID_IMMDeviceEnumerator) {}

    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override
    {
        Guard guard(AudioStandIn::Lock());
        HRESULT result;
        if (!device)
            return E_POINTER;
        *device = nullptr;
        if (Refused(&result, "IMMDeviceEnumerator::GetDefaultAudioEndpoint"))
            return result;
        // Only rendering has an endpoint. The role is ignored, so all roles lead to the same one.
        if (!s_endpoint.present || flow != eRender)
            return E_NOTFOUND;
        *device = new Device();
        return S_OK;
    }
};

} // namespace

namespace WasapiStandIn {

// Leaves s_startedClients alone, because a client still running lowers it itself when it stops or
// is destroyed.
void Reset()
{
    Guard guard(AudioStandIn::Lock());
    s_endpoint = Endpoint();
    s_lastInitialize = InitializeCall{};
    s_captured.clear();
    s_capturedFrames = 0;
    s_overruns = 0;
}

void SetEndpoint(const Endpoint& endpoint)
{
    Guard guard(AudioStandIn::Lock());
    s_endpoint = endpoint;
}

InitializeCall LastInitialize()
{
    Guard guard(AudioStandIn::Lock());
    return s_lastInitialize;
}

// Returns a copy made under the lock, so the caller can walk it while a mixing thread goes on
// releasing buffers.
std::vector<int16_t> Captured()
{
    Guard guard(AudioStandIn::Lock());
    return s_captured;
}

int64_t CapturedFrames()
{
    Guard guard(AudioStandIn::Lock());
    return s_capturedFrames;
}

int32_t Overruns()
{
    Guard guard(AudioStandIn::Lock());
    return s_overruns;
}

int32_t StartedClients()
{
    Guard guard(AudioStandIn::Lock());
    return s_startedClients;
}

// On an unknown interface *object is left untouched.
HRESULT CreateEnumerator(REFIID iid, void** object)
{
    if (!(iid == IID_IMMDeviceEnumerator))
        return E_NOINTERFACE;
    *object = static_cast<IMMDeviceEnumerator*>(new Enumerator());
    return S_OK;
}

} // namespace WasapiStandIn

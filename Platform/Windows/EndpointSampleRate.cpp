/*
 * Walks a chain of COM objects from the device enumerator to the endpoint's property store, picks
 * the rate out of the stored format, and clamps it to the caller's range. A failure at any step
 * travels up as rate 0, which the last function turns into the lowest rate.
 */
#include "Platform/Windows/EndpointSampleRate.h"

#include "Platform/Windows/ComRelease.h"
#include "Platform/Windows/WasapiStandIn.h"

#include <algorithm>

// The samples-per-second field of a wave format record held in a property
// blob; 0 when the blob is too short to hold one.
static int32_t BlobSampleRate(const PROPVARIANT& value)
{
    constexpr ULONG kRateOffset = 4;
    // The whole record must fit, though only bytes 4 to 7 are read.
    if (value.vt != VT_BLOB || !value.blob.pBlobData || value.blob.cbSize < sizeof(WAVEFORMATEX))
        return 0;
    // Reading by bytes needs no alignment: 80 BB 00 00 gives 0xBB80, which is 48000.
    const BYTE* bytes = value.blob.pBlobData + kRateOffset;
    uint32_t rate = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return rate > uint32_t(INT32_MAX) ? 0 : int32_t(rate);
}

// The default render endpoint's device rate; 0 when a step fails.
static int32_t QueryEndpointRate()
{
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDevice* device = nullptr;
    IPropertyStore* store = nullptr;
    PROPVARIANT value;
    // Makes the clear below valid even when GetValue was never reached.
    PropVariantInit(&value);
    int32_t rate = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device)) &&
        SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) &&
        SUCCEEDED(store->GetValue(PKEY_AudioEngine_DeviceFormat, &value)))
        rate = BlobSampleRate(value);
    PropVariantClear(&value);
    ReleaseInterface(store);
    ReleaseInterface(device);
    ReleaseInterface(enumerator);
    return rate;
}

int32_t ChooseEndpointSampleRate(int32_t lowest, int32_t highest)
{
    highest = std::max(highest, lowest);
    bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    int32_t rate = comStarted ? QueryEndpointRate() : 0;
    // Only a successful start may be balanced by a stop, and the query has released its interfaces
    // by now.
    if (comStarted)
        CoUninitialize();
    if (rate <= 0)
        return lowest;
    // With a range of 11025 to 48000, an endpoint at 96000 gives 48000.
    return std::min(highest, std::max(lowest, rate));
}

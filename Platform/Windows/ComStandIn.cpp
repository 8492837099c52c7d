// COM start-up, object creation and task memory of the stand-in.
#include "Platform/Windows/ComStandIn.h"

#include "Platform/Windows/AudioStandIn.h"
#include "Platform/Windows/WasapiStandIn.h"

#include <cstdlib>
#include <cstring>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Decides S_OK or S_FALSE for the calling thread, while s_inits holds the total that
// CoCreateInstance checks.
thread_local int32_t t_threadInits = 0;
std::atomic<int32_t> s_inits{0};
std::atomic<int32_t> s_liveObjects{0};
std::atomic<int32_t> s_liveTaskMemory{0};
std::atomic<DWORD> s_lastInitFlags{0xFFFFFFFF};

} // namespace

bool operator==(const GUID& a, const GUID& b)
{
    // A bytewise compare is enough because GUID has no padding: 4 + 2 + 2 + 8 bytes make up its
    // 16.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

HRESULT CoInitializeEx(void*, DWORD flags)
{
    // An injected failure leaves both counts alone, so a failed start-up needs no matching
    // CoUninitialize.
    if (HRESULT failure = AudioStandIn::TakeFailure("CoInitializeEx"))
        return failure;
    s_lastInitFlags = flags;
    s_inits++;
    // A nested start-up returns S_FALSE, which still passes SUCCEEDED and still needs its own
    // CoUninitialize.
    return t_threadInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // An unmatched call is ignored; otherwise it would take away a start-up that another thread
    // has counted in s_inits.
    if (t_threadInits == 0)
        return;
    t_threadInits--;
    s_inits--;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (HRESULT failure = AudioStandIn::TakeFailure("CoCreateInstance"))
        return failure;
    // Any thread's multithreaded start-up puts the whole process in it.
    if (s_inits.load() == 0)
        return CO_E_NOTINITIALIZED;
    if (clsid == CLSID_MMDeviceEnumerator)
        return WasapiStandIn::CreateEnumerator(iid, object);
    return REGDB_E_CLASSNOTREG;
}

void* CoTaskMemAlloc(size_t bytes)
{
    // malloc(0) may return null, so an empty request takes one byte and null only ever means that
    // memory ran out.
    void* memory = std::malloc(bytes ? bytes : 1);
    if (memory)
        s_liveTaskMemory++;
    return memory;
}

void CoTaskMemFree(void* memory)
{
    // Returns before the count, which covers real blocks only.
    if (!memory)
        return;
    s_liveTaskMemory--;
    std::free(memory);
}

void PropVariantInit(PROPVARIANT* value)
{
    std::memset(value, 0, sizeof *value);
}

HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (!value)
        return S_OK;
    // The blob must be freed before PropVariantInit wipes its pointer. Afterwards vt is VT_EMPTY,
    // so clearing the value again frees nothing.
    if (value->vt == VT_BLOB)
        CoTaskMemFree(value->blob.pBlobData);
    PropVariantInit(value);
    return S_OK;
}

namespace ComStandIn {

int32_t LiveObjects() { return s_liveObjects.load(); }
int32_t InitCount() { return s_inits.load(); }
DWORD LastInitFlags() { return s_lastInitFlags.load(); }
int32_t LiveTaskMemory() { return s_liveTaskMemory.load(); }
void CountObject(int32_t delta) { s_liveObjects += delta; }

} // namespace ComStandIn

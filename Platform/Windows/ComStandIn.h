// Our own stand-in for the few COM calls of the Windows audio code (the
// WASAPI device and the endpoint's sample-rate query), so that code builds
// and runs in the Linux test suite. Written from what the calling code
// expects of each call; on Windows the system headers take its place.
//
// Interfaces are abstract classes with only the methods in use. Every object
// the stand-in makes counts itself while alive, so tests can see that every
// reference was released; COM start-up is counted per thread and in total.
// Thread-safe: the audio devices call it from their mixing threads.
#pragma once

#include "Platform/Windows/Win32WindowStandIn.h"

#include <atomic>
#include <cstdint>

using HRESULT = int32_t;
using BYTE = uint8_t;
using VARTYPE = uint16_t;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;

bool operator==(const GUID& a, const GUID& b);

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_POINTER = HRESULT(0x80004003);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0);
inline bool SUCCEEDED(HRESULT result) { return result >= 0; }
inline bool FAILED(HRESULT result) { return result < 0; }

constexpr DWORD COINIT_MULTITHREADED = 0;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD STGM_READ = 0;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

extern const IID IID_IUnknown;

HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Knows the classes the audio stand-ins provide (the device enumerator).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* memory);

// A tagged value; only blobs are in use (a property store's device format).
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_BLOB = 65;
struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    BLOB blob;
};
void PropVariantInit(PROPVARIANT* value);
// Frees what the value holds (CoTaskMemFree of a blob) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);

// Test side of the stand-in.
namespace ComStandIn {

// The reference counting every stand-in object shares. QueryInterface
// answers IUnknown and the one interface the object was made for.
template<class Interface>
class Object : public Interface {
public:
    explicit Object(const IID& interfaceId);
    ~Object() override;
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++references; }
    ULONG Release() override
    {
        ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> references;
    IID interfaceId;
};

// Stand-in objects alive now.
int32_t LiveObjects();
// CoInitializeEx calls not matched by CoUninitialize, over all threads.
int32_t InitCount();
// The flags of the last CoInitializeEx.
DWORD LastInitFlags();
// Blocks from CoTaskMemAlloc not yet freed.
int32_t LiveTaskMemory();
// Adds one live object (the Object template's constructor and destructor).
void CountObject(int32_t delta);

template<class Interface>
Object<Interface>::Object(const IID& iid) : references(1), interfaceId(iid)
{
    CountObject(1);
}

template<class Interface>
Object<Interface>::~Object()
{
    CountObject(-1);
}

template<class Interface>
HRESULT Object<Interface>::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (!(iid == interfaceId) && !(iid == IID_IUnknown)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
}

} // namespace ComStandIn

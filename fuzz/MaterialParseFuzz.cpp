// libFuzzer entry of the material reader: each input is one ".mat" file
// parsed into a fresh cache and every material it defines linked on a
// stand-in render device (the recording device of the render tests), as the
// editor links the materials a map uses. Texture loads go to the job
// workers and are waited for; files they name are not there.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/MainThreadHooks.h"
#include "engine/resources/MaterialCache.h"
#include "tests/Render/RecordingDevice.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    GetJobSystem()->Start(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    RecordingDevice device;
    {
        Engine::MaterialCache cache;
        MemoryStream stream(data, int32_t(size));
        cache.ParseFile(String::StringFromCStr("materials/fuzz.mat"), &stream);
        Engine::MaterialLinkContext link;
        link.device = &device;
        for (int32_t i = 0; i < cache.materials.Count(); i++)
            cache.ResolveMaterial(&link, cache.materials.ValueAt(i).Get());
        GetJobSystem()->WaitForAll();
        MainThreadHooks::Drain();
        cache.Clear();
    }
    GetJobSystem()->WaitForAll();
    MainThreadHooks::Drain();
    return 0;
}

// libFuzzer entry of the sound definition reader: each input is one ".sdef"
// file (sounds, generated samples and reverbs) parsed into a fresh cache
// without an audio device, as the engine's start-up parses the game's.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "engine/resources/SoundCache.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SoundCache cache;
    MemoryStream stream(data, int32_t(size));
    cache.LoadDefFile(String::StringFromCStr("sounds/fuzz.sdef"), &stream);
    cache.Clear();
    return 0;
}

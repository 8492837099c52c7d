// libFuzzer entry of the particle definition reader: each input is one
// ".pdef" file parsed into a fresh cache, as the engine's start-up parses
// the game's.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "engine/resources/ParticleCache.h"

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
    ParticleCache cache;
    MemoryStream stream(data, int32_t(size));
    cache.LoadFile(String::StringFromCStr("particles/fuzz.pdef"), &stream);
    return 0;
}

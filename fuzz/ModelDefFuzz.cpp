// libFuzzer entry of the model definition reader: each input is one ".mdef"
// file, parsed into a fresh cache as the engine's start-up parses the game's
// definitions; every definition it made is then looked up by name.
#include "Core/Core.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelCache.h"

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
    Engine::ModelCache cache;
    MemoryStream stream(data, int32_t(size));
    cache.LoadFile(String::StringFromCStr("models/fuzz.mdef"), &stream);
    for (const RefPtr<Engine::ModelDef>& def : cache.ListDefs())
        if (!cache.FindDef(def->name))
            __builtin_trap();
    cache.Clear();
    return 0;
}

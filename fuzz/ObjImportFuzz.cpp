// libFuzzer entry of the OBJ import: each input is one ".obj" file read
// into an empty editor map (the brush import of the editor's OBJ dialog,
// materials named by group or by the file), and the map is then saved.
// The first byte picks the naming: even by material, odd by group.
#include "fuzz/FuzzMapInit.h"
#include "Core/IO/MemoryStream.h"
#include "editor/map/EdMap.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitMapReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    MemoryStream stream(data + 1, int32_t(size - 1));
    if (!map->ImportObj(&stream, Geom::Vec3{1, 1, 1}, String::StringFromCStr("obj/"), (data[0] & 1) != 0))
        return 0;
    RefPtr<MemoryStream> saved(new MemoryStream());
    if (!map->Save(saved.Get()))
        __builtin_trap();
    return 0;
}

// libFuzzer entry of the prefab paste: each input is a prefab (an ".xmap"
// or ".pfab" file) loaded as the editor's clipboard map, pasted into an
// empty map in place and again centred on a point, and the map saved, as
// "Load prefab" followed by the paste actions does. (Material linking needs
// the editor's render device and is left out.)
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
    if (size > (1u << 22))
        return 0;
    RefPtr<MemoryStream> input(new MemoryStream(data, int32_t(size)));
    RefPtr<EdMap> prefab(new EdMap(nullptr, nullptr));
    if (!prefab->Load(input.Get()))
        return 0;
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    map->Paste(*prefab, nullptr);
    Geom::Vec3 target{128, -64, 32};
    map->Paste(*prefab, &target);
    RefPtr<MemoryStream> saved(new MemoryStream());
    if (!map->Save(saved.Get()))
        __builtin_trap();
    return 0;
}

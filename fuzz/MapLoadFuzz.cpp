// libFuzzer entry of the editor map reader. The input is a whole ".xmap"
// file. Whatever loads must save, and the saved file must load again and
// save to the same bytes.
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "editor/map/EdMap.h"
#include "engine/EngineServices.h"
#include "engine/MapInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    Engine::MapInfo::RegisterClass(true);
    RegisterNativeClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    RefPtr<MemoryStream> input(new MemoryStream(data, int32_t(size)));
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    if (!map->Load(input.Get()))
        return 0;
    RefPtr<MemoryStream> saved(new MemoryStream());
    if (!map->Save(saved.Get()))
        __builtin_trap();
    saved->Rewind();
    RefPtr<EdMap> again(new EdMap(nullptr, nullptr));
    if (!again->Load(saved.Get()))
        __builtin_trap();
    RefPtr<MemoryStream> resaved(new MemoryStream());
    if (!again->Save(resaved.Get()) || resaved->DataSize() != saved->DataSize() ||
        std::memcmp(resaved->GetData(), saved->GetData(), size_t(saved->DataSize())) != 0)
        __builtin_trap();
    return 0;
}

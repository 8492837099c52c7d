// libFuzzer entry of the Quake-family ".map" import of the brush-builder
// plug-in host: each input is a ".map" file imported into a fresh editor map
// (as the shipped import plug-in's Build does) at scale 1 with 64-texel
// default textures; the map is then saved.
#include "fuzz/FuzzMapInit.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "editor/map/EdMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

String g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitMapReaders();
    BrushBuilderHost::Create();
    char path[] = "/tmp/qmap-fuzz-XXXXXX";
    int descriptor = mkstemp(path);
    if (descriptor < 0)
        abort();
    close(descriptor);
    g_path = String::StringFromCStr(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    File file;
    int32_t written = 0;
    if (!file.Create(g_path, 0) || (size > 0 && !file.Write(data, int32_t(size), written)) || !file.Close())
        abort();
    BrushBuilderHost* host = GetBrushBuilderHost();
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    host->map = map.Get();
    host->ImportQuakeMap(g_path, String(), String(), String(), 0, 1.0f, 64);
    host->map = nullptr;
    RefPtr<MemoryStream> saved(new MemoryStream());
    if (!map->Save(saved.Get()))
        __builtin_trap();
    return 0;
}

// libFuzzer entry of the compiled map's load: each input is one ".cmap" file,
// read into a fresh map by the reader the tests use (arrays, brushes with
// their kd-trees, packages, lightmap chunks) and, when it reads, through the
// map's load job on the job workers (unfiltering, old-page conversion and
// the lightmap cells), which the map waits for before it goes.
#include "Core/Threads/JobSystem.h"
#include "fuzz/FuzzMapInit.h"
#include "tests/engine/map/CmapFileReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitMapReaders();
    GetJobSystem()->Start(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> file(data, data + size);
    Engine::MapFile map;
    std::string error;
    if (ReadCmapFile(file, map, &error))
        map.loadJob->Wait();
    else if (error.empty())
        __builtin_trap();  // a refused file always says why
    return 0;
}

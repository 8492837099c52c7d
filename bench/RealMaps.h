// What the benches over real .map levels share: the .map files below a
// folder, the start-up a headless import needs, the import itself (scale 1
// unless asked otherwise, and the tool materials that clip, as the import's
// real-map tests take them) and the shut-down that puts the job system back.
#pragma once

#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "bench/CorePinning.h"
#include "bench/LoadAverage.h"
#include "editor/map/EdMap.h"
#include "engine/map/MapInfo.h"
#include "engine/scripthost/EngineServices.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

// Every regular .map file below the folder with its size, by path.
inline std::vector<std::pair<std::filesystem::path, uint64_t>> RealMapFiles(const char* folder)
{
    std::vector<std::pair<std::filesystem::path, uint64_t>> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".map") {
            std::error_code sizeError;
            uint64_t bytes = std::filesystem::file_size(it->path(), sizeError);
            files.push_back({ it->path(), sizeError ? 0 : bytes });
        }
    if (error)
        files.clear();
    std::sort(files.begin(), files.end());
    return files;
}

// Line-buffered output (one map can take minutes), the modules and classes
// the import needs, the import's host, and the load average.
inline void StartRealMapRun()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    Engine::MapInfo::RegisterClass(true);
    RegisterNativeClasses();
    BrushBuilderHost::Create();
    PrintLoadAverage();
}

// A fresh headless map holding the imported file.
inline RefPtr<EdMap> ImportRealMap(const std::filesystem::path& path, float scale = 1.0f)
{
    RefPtr<EdMap> map(new EdMap(nullptr, nullptr));
    BrushBuilderHost* host = GetBrushBuilderHost();
    host->map = map.Get();
    host->ImportQuakeMap(String::StringFromCStr(path.c_str()), String(), String(),
                         String::StringFromCStr("common/clip,common/playerclip"), 0, scale, 64);
    host->map = nullptr;
    return map;
}

// The job system back at its first worker count, unpinned, and the load
// average once more.
inline void EndRealMapRun(JobSystem* jobs, int32_t workers)
{
    UnpinWorkers();
    if (jobs)
        jobs->Start(workers);
    BrushBuilderHost::Destroy();
    PrintLoadAverage();
}

// The modules a benchmark of engine or editor code needs: Core, Geom and
// Image up, the job system started, and the engine classes registered, so
// that maps and worlds make their actors by class name. Held for the length
// of main; the destructor shuts down in the reverse order.
#pragma once

#include "Core/Core.h"
#include "Core/Threads/JobSystem.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"

struct EngineBenchModules {
    // workers: job workers to start (0 leaves the job system as Core made
    // it); mapInfo: Engine::MapInfo registered too, as editor maps need.
    explicit EngineBenchModules(int32_t workers, bool mapInfo = false) : registersMapInfo(mapInfo)
    {
        Core::Init(nullptr);
        if (workers > 0)
            GetJobSystem()->Start(workers);
        GeomInit();
        ImageInit();
        if (registersMapInfo)
            Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
    }
    ~EngineBenchModules()
    {
        UnregisterNativeClasses();
        if (registersMapInfo)
            Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
        Core::Shutdown();
    }
    EngineBenchModules(const EngineBenchModules&) = delete;
    EngineBenchModules& operator=(const EngineBenchModules&) = delete;

    bool registersMapInfo;
};

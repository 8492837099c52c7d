// The modules an editor map needs in a benchmark: Core, Geom and Image up
// and the engine classes registered, so maps make their containers and
// actors by class name. Held for the length of main.
#pragma once

#include "Core/Core.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/EngineServices.h"
#include "engine/MapInfo.h"

struct EditorBenchModules {
    EditorBenchModules()
    {
        Core::Init(nullptr);
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
    }
    ~EditorBenchModules()
    {
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
        Core::Shutdown();
    }
};

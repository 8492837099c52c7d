// The start-up of the fuzz entries that read editor maps: Core, the geometry
// and image modules and the engine's classes, which map files name.
#pragma once

#include "Core/Core.h"
#include "Geom/GeomModule.h"
#include "Image/ImageModule.h"
#include "engine/map/MapInfo.h"
#include "engine/scripthost/EngineServices.h"

inline void InitMapReaders()
{
    Core::Init(nullptr);
    GeomInit();
    ImageInit();
    Engine::MapInfo::RegisterClass(true);
    RegisterNativeClasses();
}

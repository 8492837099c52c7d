// The modules an editor map needs in a benchmark: Core, Geom and Image up
// and the engine classes with Engine::MapInfo registered, so maps make
// their containers and actors by class name. Held for the length of main.
#pragma once

#include "bench/EngineBenchModules.h"

struct EditorBenchModules : EngineBenchModules {
    EditorBenchModules() : EngineBenchModules(0, true) {}
};

// What brush actors reach beyond the compiled map of the running world
// (GetRuntime()->map): the map renderer that draws the map's brushes and the
// world's zone damping. The world object binds both when it starts a map;
// while they are unbound the brush skips the drawing and damping steps.
#pragma once

#include "Core/Containers/Delegate.h"

class MapRenderer;

namespace Engine {

struct BrushWorldLinks {
    MapRenderer* renderer = nullptr;
    // Makes the world re-evaluate its zone damping.
    Delegate<void()> invalidateZoneDamping;
};

// The process-wide links; main thread only.
BrushWorldLinks& GetBrushWorldLinks();

} // namespace Engine

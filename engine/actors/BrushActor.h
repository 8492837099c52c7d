// What brush actors reach beyond the compiled map of the running world
// (GetRuntime()->map): the map renderer that draws the map's brushes and the
// world's zone damping. Both are bound when a world starts its map; while
// they are unbound the brush skips the drawing and damping steps.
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

class Runtime;
// Binds the links to a world that starts its map (its map renderer and its
// zone damping) and unbinds them when it ends it; the engine's start-up
// hands this to the world object.
void BindBrushWorldLinks(Runtime& world, bool starting);

} // namespace Engine

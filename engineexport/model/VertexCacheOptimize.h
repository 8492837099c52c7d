// Vertex cache order of triangle lists, shared by the model build and the map
// compiler. OptimizeVertexCache renumbers an index list's vertices locally,
// runs the greedy cache walk of Geom/VertexCacheOrder.h on it, drops
// triangles with two equal indices and keeps the new order only when it
// misses a simulated 32-entry LRU cache less often than the old one.
// No shared state: calls on different lists may run on different threads.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

// The list holds three indices per triangle; its values may be of any range
// and come back unchanged, only reordered. True when the reordered list (without
// its degenerate triangles) replaced the caller's; false leaves it as it was.
// Logs "warning: %d degenerate tris removed" whenever the walk dropped some,
// even when the reordered list is then discarded.
bool OptimizeVertexCache(Array<int32_t>& list);

// Average misses per index of a 32-entry LRU cache that starts filled with
// -1 (so an index -1 hits). NaN for an empty list.
float MeasureCacheMisses(const Array<int32_t>& list);

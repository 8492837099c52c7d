// Triangle order for a post-transform vertex cache: a greedy walk that emits
// next the triangle whose vertices score best, a vertex scoring high when it
// sits in the recently used part of a simulated 32-entry cache or has few
// triangles left. Only the emitted triangle's three vertices are rescored
// after each step, and they are the cache's most recent entries, so no other
// vertex's cache position is ever read. The next triangle is the least
// score, ties to the earlier triangle, taken from the untouched triangles
// sorted once by their starting score and a small heap of those whose score
// changed. Time is near linear in the triangle count; nothing is allocated
// inside the walk. The exporters reorder their index lists through it (after
// renumbering their vertices when the values are not already
// 0..vertexCount-1).
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

namespace Geom {

// Entries of the simulated cache.
constexpr int32_t kVertexCacheSize = 32;

// Writes the reordered list of indexCount / 3 triangles into out and then
// drops every triangle with two equal indices. Every index must lie in
// 0..vertexCount-1 and indexCount must be a multiple of 3. Returns the number
// of triangles dropped, or -1 (out empty) when the input breaks those rules.
int32_t OrderTrianglesForVertexCache(const int32_t* indices, int32_t indexCount, int32_t vertexCount,
                                     Array<int32_t>& out);

} // namespace Geom

// The steps of the map polygon compile (EdMap::CompileBrush): polygons
// ordered by render state and chained along shared edges, cut into grid
// cells for materials that ask for it, compiled polygons of one brush model
// merged into render groups within a range, and the ray test of the model's
// kd-trees. Used by the map compiler on the main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Geom/Vector.h"
#include "editor/edpoly/EdPoly.h"
#include "engine/map/MapFile.h"

#include <cstdint>

// On a compiled polygon: a patch, or a polygon holding merged triangles
// (its plane is then -1). Ignored wherever flags are compared.
constexpr uint64_t kCompiledPolyMerged = 0x80000000ull;
// Triangles of an automatic render batch at most.
constexpr int32_t kAutoBatchTriangles = 16;
// Triangles of one compiled polygon at most (the count is 16-bit).
constexpr int32_t kMaxPolyTriangles = 65535;

// order = 0..n-1 sorted stably by the render key: material index, lightmap
// atlas index, render batch group, the state flags (sky portal, portal,
// ladder, planar), then all flags but the merged bit.
void SortPolysByRenderKey(const Array<EdPoly>& polys, Array<int32_t>& order);

// Whether the two polygons have equal render keys.
bool SameRenderKey(const EdPoly& a, const EdPoly& b);

// Reorders the positions [start, end) of order into chains of polygons
// sharing edges (exact positions), each chain continuing to the unvisited
// neighbour whose facing is closest. chainIds[k] receives the chain number
// of position k; chainCounter counts the chains of the brush.
void ChainPolysByEdges(const Array<EdPoly>& polys, Array<int32_t>& order, Array<uint32_t>& chainIds,
                       uint32_t& chainCounter, int32_t start, int32_t end);

// out = the pieces of the polygon cut at multiples of size along the two
// axes other than its normal's dominant one. Empty for size <= 0 or a patch.
void TessellatePolyByGrid(float size, const EdPoly& poly, Array<EdPoly>& out);

// Moves C's triangles into Q: Q's triangles are copied to the end of the
// triangle array first when they are not already there. remap[C] = Q.
// Indices are into file.polys; remap is indexed from firstPoly.
void MergePolyRecord(Engine::MapFile& file, int32_t q, int32_t c, int32_t firstPoly, Array<int32_t>& remap);

// Merges compiled polygons of the brush model (polygons from firstPoly,
// triangles from firstTriangle) whose render state matches and whose joint
// box stays within range on every axis, then compacts the model's polygons
// and triangles and renumbers the index map. True when anything merged.
bool MergeRenderGroups(int32_t firstTriangle, int32_t firstPoly, Engine::MapBrush& model, Engine::MapFile& file,
                       HashMap<int32_t, int32_t>& indexMap, const Geom::Vec3& range);

// The kd-trees' ray test: distance along the ray to the compiled triangle,
// or a value not below best on a miss.
float CompiledTriangleRayTest(Engine::MapFile* file, int64_t userValue, const uint32_t* element,
                              const Engine::MapKdTree::Ray& ray, float best);

// Tangent frames for normal mapping. The model exporter and the lightmap
// baker call ComputeTangentFrames; the editor uses TriangleTangents alone.
//
// Per-triangle tangents from the texture mapping are averaged at each corner
// over the triangles that share its position, carry the same group key and
// point within the threshold angle of its own, weighted by the corner angle
// and the triangle's area; the result is made orthogonal to the corner's
// normal and finally welded (within 0.001) so nearly equal frames become
// exactly equal and later vertex deduplication can merge them.
//
// Corners that are the same mesh vertex share one position pointer; the
// corner angle of a neighbouring triangle is found by that pointer (its
// corner 0 is taken when none of its corners has the pointer).
// The welding runs as two jobs of a parallel loop: Core must be started.
#pragma once

#include "Geom/Vector.h"

namespace Geom {

// Tangent and bitangent of one triangle, not normalised; false with the
// outputs untouched when the texture mapping is degenerate.
bool TriangleTangents(const Vec3* const positions[3], const Vec2* const uvs[3], Vec3& tangent, Vec3& bitangent);
bool TriangleTangentsPacked(const Vec3 positions[3], const Vec2 uvs[3], Vec3& tangent, Vec3& bitangent);

// Interior angle in radians at the corner whose pointer is `position`.
float CornerAngle(const Vec3* const corners[3], const Vec3* position);

// Per corner c = 3 * triangle + k: positions[c], normals[c], uvs[c] point at
// the corner's data; groupKeys has one key per triangle. Writes one tangent
// and one bitangent per corner. Callers pass 90 degrees.
void ComputeTangentFrames(int32_t triangleCount, const Vec3* const* positions, const Vec3* const* normals,
                          const Vec2* const* uvs, const uintptr_t* groupKeys, Vec3* tangents, Vec3* bitangents,
                          float thresholdDegrees);

} // namespace Geom

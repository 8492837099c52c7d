// Triangle order of exported meshes: the map compiler's web-preview exporter
// reorders each mesh's index list so that consecutive triangles reuse the
// vertices of a 32-entry post-transform cache, and drops degenerate
// triangles on the way.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

// Replaces indices (three per triangle, each below vertexCount) by the
// reordered list without triangles that repeat an index; logs how many were
// dropped. False, with the list unchanged and an error logged, when an index
// is out of range or the length is not a multiple of 3.
bool OptimizeTriangleOrder(Array<int32_t>& indices, int32_t vertexCount);

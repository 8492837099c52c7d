/*
 * Builds the reordered list beside the caller's and replaces the original only on success.
 */
#include "editor/mesh/TriangleOrder.h"

#include "Core/Diag/Log.h"
#include "Geom/VertexCacheOrder.h"

bool OptimizeTriangleOrder(Array<int32_t>& indices, int32_t vertexCount)
{
    Array<int32_t> ordered;
    int32_t removed = Geom::OrderTrianglesForVertexCache(indices.Data(), indices.Count(), vertexCount, ordered);
    // Negative marks a rejected list; otherwise the result is the number of dropped triangles,
    // zero included.
    if (removed < 0) {
        Log::PrintLevel(Log::LevelError, "OptimizeTriangleOrder: bad index list (%d indices, %d vertices)",
                        indices.Count(), vertexCount);
        return false;
    }
    if (removed > 0)
        Log::Printf("warning: %d degenerate tris removed", removed);
    indices = static_cast<Array<int32_t>&&>(ordered);
    return true;
}

// The point the views rotate and scale the selection about.
#include "editor/map/EdMap.h"

Geom::Vec3 EdMap::GetPivot() const
{
    int32_t mode = settings.editMode;
    if (mode != EdMapSettings::ModeEditEdges && mode != EdMapSettings::ModeEditVertices)
        return GetSelectionBounds().Centre();
    // Vertex modes: the average of the marked vertices, in double precision
    // so that large selections far from the origin keep their centre.
    double sum[3] = {0, 0, 0};
    int64_t count = 0;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        for (const EdPolyVertex& vertex : brushes[key.first]->polys[key.second].verts)
            if (vertex.flags & EdPolyVertex::VertexSelected) {
                for (int32_t k = 0; k < 3; k++)
                    sum[k] += double(vertex.pos[k]);
                count++;
            }
    }
    if (count == 0)
        return GetSelectionBounds().Centre();
    return {float(sum[0] / double(count)), float(sum[1] / double(count)), float(sum[2] / double(count))};
}

// Map operations behind the 3D view's gestures: the rectangle selection of
// vertices, a vertex-paint dab and the random decal material.
#include "Geom/Frustum.h"
#include "editor/map/EdMap.h"

#include <algorithm>

void EdMap::SelectInFrustum(const Geom::Frustum& frustum)
{
    EdSelectionVolume volume;
    volume.planeCount = std::min<int32_t>(frustum.planeCount, EdSelectionVolume::kMaxPlanes);
    for (int32_t i = 0; i < volume.planeCount; i++)
        volume.planes[i] = frustum.planes[i];
    volume.box = frustum.bounds;
    volume.radiusSquared = frustum.sphereRadiusSquared;
    volume.centre = frustum.sphereCentre;
    SelectVerticesInVolume(volume);
}

void EdMap::PaintVertices(const Geom::Vec3& point, bool alternate) { PaintAt(point, alternate); }

String EdMap::PickRandomDecalMaterial()
{
    const Array<String>& list = settings.decal.materials;
    if (list.Count() == 0)
        return String();
    uint64_t value = PlantingGenerator().Step();
    return list[int32_t(uint32_t(value) % uint32_t(list.Count()))];
}

// A loaded model file behind the traces' static model interface.
#include "engine/collision/TraceModel.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace Engine {

// The lambda keeps a bare this while the tree belongs to the ModelFile, so this object has to
// outlive the ray casts made through that tree. Binding a second ModelTraceModel to the same file
// replaces the first one's test.
ModelTraceModel::ModelTraceModel(ModelFile* modelFile) : model(modelFile)
{
    if (!model)
        return;
    model->raycastTree.intersectElement = MapKdTree::IntersectElement::FromLambda(
        [this](int64_t, const uint32_t* element, const MapKdTree::Ray& ray, float) {
            Geom::Vec3 corners[3];
            GetTriangle(*element, corners);
            return RayTriangleDistance(corners, ray.origin, ray.direction);
        });
}

MapKdTree* ModelTraceModel::GetRenderTree()
{
    return model ? &model->raycastTree : nullptr;
}

MapKdTree* ModelTraceModel::GetCollisionTree()
{
    return model ? &model->collisionTree : nullptr;
}

// Returns null for a missing model, an index past the end or a bad corner, so callers with a
// non-null result may use model and all three vertices unchecked. With 10 triangles, index 9 is
// looked up and 10 is refused.
const ModelTriangle* ModelTraceModel::CheckedTriangle(uint32_t triangle) const
{
    if (!model || triangle >= uint32_t(model->triangles.count))
        return nullptr;
    const ModelTriangle& t = model->triangles[int32_t(triangle)];
    for (int32_t k = 0; k < 3; k++)
        if (t.v[k] < 0 || t.v[k] >= model->vertices.count)
            return nullptr;
    return &t;
}

// Checks the triangle index and its slot but not its vertices, so flags and material do not depend
// on the corners being valid.
const ModelMaterialSlot* ModelTraceModel::Slot(uint32_t triangle) const
{
    if (!model || triangle >= uint32_t(model->triangles.count))
        return nullptr;
    int32_t slot = model->triangles[int32_t(triangle)].slot;
    return slot >= 0 && slot < model->materials.count ? &model->materials[slot] : nullptr;
}

void ModelTraceModel::GetTriangle(uint32_t triangle, Geom::Vec3 corners[3]) const
{
    const ModelTriangle* t = CheckedTriangle(triangle);
    for (int32_t k = 0; k < 3; k++)
        corners[k] = t ? model->vertices[t->v[k]].position : Geom::Vec3{ NAN, NAN, NAN };
}

uint64_t ModelTraceModel::GetSurfaceFlags(uint32_t triangle) const
{
    const ModelMaterialSlot* slot = Slot(triangle);
    return slot ? slot->surfaceFlags : 0;
}

const Material* ModelTraceModel::GetMaterial(uint32_t triangle) const
{
    const ModelMaterialSlot* slot = Slot(triangle);
    return slot ? slot->material : nullptr;
}

// On false the corners are left unwritten, so callers must test the result first.
bool ModelTraceModel::GetLightmapCorners(uint32_t triangle, LightmapCorner corners[3]) const
{
    const ModelTriangle* t = CheckedTriangle(triangle);
    if (!t || !(model->flags & kModelFlagLightmapped))
        return false;
    // The second uv set when the file has one per vertex; older statically
    // lit models keep it in the eight bytes of bone weights and indices.
    bool separate = model->uv2.count == model->vertices.count;
    // A matching uv2 count is what lets a vertex index already checked against vertices index uv2
    // as well. The other branch copies raw bytes because the weights field is not declared as a
    // uv.
    for (int32_t k = 0; k < 3; k++) {
        const ModelVertex& v = model->vertices[t->v[k]];
        LightmapCorner& c = corners[k];
        c.position = v.position;
        if (separate)
            c.lightmapUv = model->uv2[t->v[k]];
        else
            std::memcpy(&c.lightmapUv, reinterpret_cast<const uint8_t*>(&v) + offsetof(ModelVertex, weights),
                        sizeof c.lightmapUv);
        std::memcpy(c.normal, v.normal, sizeof c.normal);
        std::memcpy(c.tangent, v.tangent, sizeof c.tangent);
    }
    return true;
}

} // namespace Engine

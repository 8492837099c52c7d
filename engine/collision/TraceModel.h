// ModelTraceModel: a loaded model file as the traces see a static model. Its
// ray-cast tree is the render tree (the ray test reads the model's own
// triangles), its collision tree the one sweeps and overlaps walk; triangle
// corners, the surface flags and material of each triangle's slot, and for
// models that carry lightmap coordinates (flag bit 0) the lightmap data of
// the corners.
//
// A damaged model (a triangle naming a vertex or slot it does not have)
// gives NaN corners, no flags and no material for that triangle, so no ray
// or sweep hits it.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "engine/collision/MapTrace.h"
#include "engine/resources/ModelFile.h"

namespace Engine {

// Model flag bit: the vertices carry lightmap coordinates and the model is
// lit from its lightmap.
constexpr uint32_t kModelFlagLightmapped = 0x1;

class ModelTraceModel : public TraceModel {
public:
    // Holds a reference to the model and binds the ray test of its
    // ray-cast tree; the model's trees must not be rebuilt while traces run.
    explicit ModelTraceModel(ModelFile* model);

    MapKdTree* GetRenderTree() override;
    MapKdTree* GetCollisionTree() override;
    void GetTriangle(uint32_t triangle, Geom::Vec3 corners[3]) const override;
    uint64_t GetSurfaceFlags(uint32_t triangle) const override;
    const Material* GetMaterial(uint32_t triangle) const override;
    bool GetLightmapCorners(uint32_t triangle, LightmapCorner corners[3]) const override;

    RefPtr<ModelFile> model;

private:
    // The triangle's record when it and its three vertices are in range.
    const ModelTriangle* CheckedTriangle(uint32_t triangle) const;
    const ModelMaterialSlot* Slot(uint32_t triangle) const;
};

} // namespace Engine

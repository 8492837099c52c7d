#include "engineexport/model/ModelLightmap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Diag/Log.h"
#include "engine/ModelDef.h"
#include "engine/ModelFile.h"
#include "engineexport/model/ModelVertexKey.h"

#include <cstring>

using Engine::ModelFile;
using Engine::ModelVertex;

uint32_t LightmapTriangleFlags(const ModelFile& model, const Engine::ModelImportDef& definition, int32_t submesh,
                               bool& vertexLit)
{
    vertexLit = false;
    int32_t slot = model.submeshes[submesh].slot;
    if (slot < 0 || slot >= model.materials.Count())
        return 0;
    const Engine::ModelMaterialSlot& material = model.materials[slot];
    const int32_t* mark = definition.vertexLit.FindValue(material.name);
    vertexLit = mark != nullptr && *mark != 0;
    uint32_t flags = 0;
    if (material.surfaceFlags & Engine::kSurfaceInvisible)
        flags |= kLightmapTriangleInvisible;
    if (vertexLit)
        flags |= kLightmapTriangleVertexLit;
    return flags;
}

namespace {

// The corner without tangent and lightmap coordinate: the key under which
// vertex-lit corners share one coordinate.
ModelVertex SharingKey(const BakedCorner& corner)
{
    ModelVertex v;
    std::memset(&v, 0, sizeof v);
    v.position = corner.position;
    v.uv = corner.uv;
    std::memset(v.colour, 0xFF, 4);
    Engine::PackSnorm16x4({ corner.normal.x, corner.normal.y, corner.normal.z, 0.0f }, v.normal);
    return v;
}

void SetLightmapUV(ModelVertex& v, Geom::Vec2 uv)
{
    static_assert(sizeof v.weights + sizeof v.bones == sizeof uv, "the lightmap coordinate fills the skin bytes");
    std::memcpy(v.weights, &uv, sizeof uv);
}

// Triangles not marked kept leave their submesh; the rest keep their order.
void DropUnreturnedTriangles(ModelFile& model, const Array<uint8_t>& returned)
{
    for (Engine::ModelSubmesh& submesh : model.submeshes) {
        int32_t kept = 0;
        for (int32_t i = 0; i < submesh.triangleCount; i++) {
            int32_t t = submesh.firstTriangle + i;
            if (returned[t])
                model.triangles[submesh.firstTriangle + kept++] = model.triangles[t];
        }
        submesh.triangleCount = kept;
    }
    model.CompactSubmeshes();
    if (model.submeshes.Count() > 0) {
        const Engine::ModelSubmesh& last = model.submeshes.Last();
        model.triangles.Resize(last.firstTriangle + last.triangleCount);
    }
}

} // namespace

void RebuildLightmappedVertices(ModelFile& model, const Array<BakedTriangle>& baked, bool anyVertexLit)
{
    int32_t oldCount = model.vertices.Count();
    model.vertices.Clear();
    model.uv2.Clear();
    HashMap<ModelVertex, Geom::Vec2, ModelVertexBytes> shared;
    HashSet<ModelVertex, ModelVertexBytes> known;
    Array<uint8_t> returned;
    returned.ResizeFill(model.triangles.Count(), 0);
    int32_t strays = 0;
    for (const BakedTriangle& triangle : baked) {
        if (triangle.source < 0 || triangle.source >= model.triangles.Count()) {
            strays++;
            continue;
        }
        returned[triangle.source] = 1;
        for (int32_t j = 0; j < 3; j++) {
            const BakedCorner& corner = triangle.corners[j];
            ModelVertex key = SharingKey(corner);
            int32_t before = shared.Count();
            int32_t entry = shared.FindOrAdd(key);
            bool seen = shared.Count() == before;
            if (!seen)
                shared.ValueAt(entry) = corner.lightmapUV;
            ModelVertex v = key;
            Engine::PackSnorm16x4(corner.tangent, v.tangent);
            Geom::Vec2 uv = seen && (triangle.flags & kLightmapTriangleVertexLit) ? shared.ValueAt(entry)
                                                                                    : corner.lightmapUV;
            SetLightmapUV(v, uv);
            int32_t index = known.Insert(v);
            if (index == model.vertices.Count()) {
                model.vertices.Add(v);
                if (anyVertexLit)
                    model.uv2.Add(uv);
            }
            model.triangles[triangle.source].v[j] = index;
        }
    }
    if (strays > 0)
        Log::Printf("error: %d lightmap triangles name no model triangle", strays);
    if (baked.Count() != model.triangles.Count())
        Log::Printf("error: lightmap triangle count doesn't match model!");
    // A triangle left out still names vertices of the old list.
    for (uint8_t kept : returned)
        if (!kept) {
            DropUnreturnedTriangles(model, returned);
            break;
        }
    Log::Printf("lightmap uv2: oldverts %d newverts %d", oldCount, model.vertices.Count());
}

/*
 * Lays a model's triangles out in a lightmap atlas and rebuilds the model from the result.
 * GenerateModelLightmapUVs feeds submesh triangles to the baker, tagged with their model triangle
 * index, then copies the baker's output into self-contained BakedTriangle records.
 * RebuildLightmappedVertices discards the old vertices, welds new ones from those records and uses
 * the tag to write the indices back, dropping triangles that got none. Charts are stored after
 * that, and BuildModelLightmap builds the collision trees last, once the triangles have settled.
 */
#include "engineexport/model/ModelLightmap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/model/ModelVertexKey.h"

#include <cstring>

using Engine::ModelFile;
using Engine::ModelVertex;

uint32_t LightmapTriangleFlags(const ModelFile& model, const Engine::ModelImportDef& definition, int32_t submesh,
                               bool& vertexLit)
{
    // Cleared before the early return, so a submesh without a valid material slot reports false
    // along with a zero flag word.
    vertexLit = false;
    int32_t slot = model.submeshes[submesh].slot;
    if (slot < 0 || slot >= model.materials.Count())
        return 0;
    const Engine::ModelMaterialSlot& material = model.materials[slot];
    const int32_t* mark = definition.vertexLit.FindValue(material.name);
    // An entry stored as 0 counts as unmarked, the same as no entry at all. A material both
    // invisible and vertex lit yields 0x40000001.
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
    // Hashing and equality run over the raw bytes, so everything not set below, the tangent and
    // skin bytes included, has to be zero or equal corners would not match.
    std::memset(&v, 0, sizeof v);
    v.position = corner.position;
    v.uv = corner.uv;
    std::memset(v.colour, 0xFF, 4);
    Engine::PackSnorm16x4({ corner.normal.x, corner.normal.y, corner.normal.z, 0.0f }, v.normal);
    return v;
}

void SetLightmapUV(ModelVertex& v, Geom::Vec2 uv)
{
    // The copy starts at weights and runs on into bones, so the two fields must stay adjacent in
    // ModelVertex; the assert checks only their combined size.
    static_assert(sizeof v.weights + sizeof v.bones == sizeof uv, "the lightmap coordinate fills the skin bytes");
    std::memcpy(v.weights, &uv, sizeof uv);
}

// Triangles not marked kept leave their submesh; the rest keep their order.
void DropUnreturnedTriangles(ModelFile& model, const Array<uint8_t>& returned)
{
    // Compacts in place, as the write position never passes the read position. With firstTriangle
    // 10, four triangles and returned flags 1, 0, 1, 1, triangles 12 and 13 move to 11 and 12 and
    // the count becomes 3.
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
    // The new end of the triangle list is read from the last submesh, so the submeshes must be
    // compacted first.
    if (model.submeshes.Count() > 0) {
        const Engine::ModelSubmesh& last = model.submeshes.Last();
        model.triangles.Resize(last.firstTriangle + last.triangleCount);
    }
}

} // namespace

void RebuildLightmappedVertices(ModelFile& model, const Array<BakedTriangle>& baked, bool anyVertexLit)
{
    // The old vertices can go at once because baked carries its own corner data; triangles keep
    // their old indices until the loop overwrites them.
    int32_t oldCount = model.vertices.Count();
    model.vertices.Clear();
    model.uv2.Clear();
    // Two tables with different keys: shared ignores tangent and lightmap coordinate, known
    // compares the finished vertex. Vertex-lit corners that differ only in tangent thus share a
    // coordinate yet remain separate vertices.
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
            // The first corner with a key records its coordinate whether or not its triangle is
            // vertex lit; only later vertex-lit corners read it back, the others keep their own.
            if (!seen)
                shared.ValueAt(entry) = corner.lightmapUV;
            ModelVertex v = key;
            Engine::PackSnorm16x4(corner.tangent, v.tangent);
            Geom::Vec2 uv = seen && (triangle.flags & kLightmapTriangleVertexLit) ? shared.ValueAt(entry)
                                                                                    : corner.lightmapUV;
            SetLightmapUV(v, uv);
            // known and vertices grow in step, so an index equal to the current vertex count means
            // the vertex is new. uv2 is appended in the same branch to stay parallel to vertices.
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

namespace {

// The baker's triangles as the rebuild takes them, in the baker's order;
// each carries the model triangle it was added for as its polygon.
Array<BakedTriangle> ReturnedTriangles(const LightmapBuilder& builder)
{
    Array<BakedTriangle> baked;
    baked.Resize(builder.triangles.Count());
    for (int32_t i = 0; i < builder.triangles.Count(); i++) {
        const LightmapTriangle& t = builder.triangles[i];
        BakedTriangle& out = baked[i];
        for (int32_t k = 0; k < 3; k++) {
            BakedCorner& corner = out.corners[k];
            corner.position = builder.positions[t.position[k]];
            corner.normal = builder.normals[t.normal[k]];
            corner.tangent = { t.tangent[k][0], t.tangent[k][1], t.tangent[k][2], t.tangent[k][3] };
            corner.uv = builder.uvs[t.uv[k]];
            corner.lightmapUV = t.lightmapUv[k];
        }
        out.source = t.poly;
        out.flags = t.Flags();
    }
    return baked;
}

// The block map bakes read the model's charts from: the chart of every
// returned triangle, then the charts themselves.
bool StoreChartBlock(const LightmapBuilder& builder, Array<uint8_t>& block)
{
    // Emptied first so that a failed write leaves no old charts behind.
    block.Clear();
    RefPtr<MemoryStream> stream(new MemoryStream());
    if (!builder.WriteModelLightmapData(*stream))
        return false;
    block.Resize(int32_t(stream->DataSize()));
    if (block.Count() > 0)
        std::memcpy(block.Data(), stream->GetData(), size_t(block.Count()));
    return true;
}

} // namespace

void GenerateModelLightmapUVs(ModelFile& model, float texelScale, const Engine::ModelDef& definition)
{
    LightmapBuilder builder(MakeModelUvLightmapSettings(texelScale));
    bool anyVertexLit = false;
    for (int32_t s = 0; s < model.submeshes.Count(); s++) {
        bool vertexLit = false;
        uint32_t flags = LightmapTriangleFlags(model, definition.import, s, vertexLit);
        anyVertexLit = anyVertexLit || vertexLit;
        const Engine::ModelSubmesh& submesh = model.submeshes[s];
        int32_t slot = submesh.slot;
        String name = slot >= 0 && slot < model.materials.Count() ? model.materials[slot].name : String();
        int32_t end = submesh.firstTriangle + submesh.triangleCount;
        // The range is clipped to the triangle list, so a submesh reaching past either end
        // contributes only triangles that exist.
        for (int32_t i = submesh.firstTriangle < 0 ? 0 : submesh.firstTriangle;
             i < end && i < model.triangles.Count(); i++) {
            LightmapTriangleInput input;
            for (int32_t j = 0; j < 3; j++) {
                const ModelVertex& v = model.vertices[model.triangles[i].v[j]];
                input.positions[j] = v.position;
                input.normals[j] = Engine::UnpackSnorm16x4(v.normal).XYZ();
                input.uvs[j] = v.uv;
            }
            input.material = name;
            input.flags = flags;
            // One object; the polygon names the model triangle, which the
            // baker's returned triangle carries back.
            input.object = 0;
            input.poly = i;
            builder.AddTriangle(input);
        }
    }
    builder.Build(true, true);
    if (builder.atlasSets[0].pages.Count() > 0) {
        const AtlasPage& first = builder.atlasSets[0].pages[0];
        model.lightmapWidth = uint32_t(first.texels.width);
        model.lightmapHeight = uint32_t(first.texels.height);
    }
    // Needs the finished layout from Build. It may shift triangles inside the model, so the
    // builder's poly values need not match model triangle indices afterwards.
    RebuildLightmappedVertices(model, ReturnedTriangles(builder), anyVertexLit);
    // A model has one lightmap the size of the first page: charts placed on
    // further pages would land on top of the first page's charts there, so
    // such a layout stores no charts and the map bake only casts its shadows.
    int32_t pages = builder.atlasSets[0].pages.Count();
    if (pages > 1) {
        Log::Printf("error: lightmap uv2: the charts fill %d atlas pages, a model holds one; no charts stored", pages);
        model.lightmapData.Clear();
    } else if (!StoreChartBlock(builder, model.lightmapData)) {
        Log::Printf("error: lightmap charts could not be stored");
        model.lightmapData.Clear();
    }
}

void BuildModelLightmap(ModelFile& model, const Engine::ModelDef& definition)
{
    GenerateModelLightmapUVs(model, definition.import.lightmapScale, definition);
    // Comes after the rebuild because that rewrites vertex indices and may remove triangles; trees
    // built earlier would cover the old list.
    model.BuildCollisionTrees(0);
}

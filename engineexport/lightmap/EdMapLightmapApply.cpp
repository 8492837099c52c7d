// A finished lightmap bake copied back into the editor map: per-vertex
// results of the triangles and patch grids, the actors' lightmap placement,
// the baked dynamic lights and the atlas pages as 32-bit bitmaps. Runs on the
// main thread after the bake job's end report. The map may have been edited
// while the bake ran, so every result is checked against the current polys.
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Image/ParallelRows.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engineexport/lightmap/LightmapBuilder.h"
#include "engineexport/lightmap/LightmapStaticModel.h"

#include <algorithm>

namespace {

// Bit 28 of a result triangle's flags: the lightmap group flag, kept on the
// poly as flag bit 41.
constexpr uint32_t kResultGroupFlag = 1u << 28;
constexpr uint32_t kResultVertexLit = 0x40000000;

using CornerKey = KeyPair<int32_t, int32_t>;   // (position index, normal index)

void ResetActorLightmaps(EdMap& map)
{
    for (const ObjectPtr<Core::Object>& object : map.mapContainer->children) {
        if (!MapActors::IsActor(object.Get()))
            continue;
        Core::Object* actor = object.Get();
        if (MapActors::GetInt(actor, "renderInfo.lightmapIndex", -1) < 0)
            continue;
        MapActors::SetInt(actor, "renderInfo.lightmapIndex", -1);
        TypeInfo* type = nullptr;
        void* offset = ClassInfo::FindPropertyByPath(actor->GetClass(), actor,
                                                     Name::FromCStr("renderInfo.lightmapOffset"), &type);
        if (offset && type && type->size == sizeof(Geom::Vec4))
            *static_cast<Geom::Vec4*>(offset) = { 0, 0, 1, 1 };
    }
}

// Each placed model's lightmap in the atlas: the page with the instance's
// group flag in bit 30, and the instance's offset and scale in page UVs.
// An instance names its actor by address; the actor may have been deleted
// while the bake ran, so only actors still in the map are written.
void ApplyStaticModels(EdMap& map, const LightmapBuilder& builder)
{
    HashSet<uint64_t> present;
    for (const ObjectPtr<Core::Object>& object : map.mapContainer->children)
        if (MapActors::IsActor(object.Get()))
            present.Insert(uint64_t(reinterpret_cast<uintptr_t>(object.Get())));
    for (const LightmapStaticInstance* instance : builder.staticInstances) {
        if (!present.Contains(instance->userValue))
            continue;
        Engine::Actor* actor = reinterpret_cast<Engine::Actor*>(uintptr_t(instance->userValue));
        if (!actor->renderInfo)
            continue;
        actor->renderInfo->lightmapIndex = int32_t((uint32_t(instance->hasDynamicTexels & 1) << 30) |
                                                   uint32_t(instance->page));
        actor->renderInfo->lightmapOffset = { instance->uvOffset.x, instance->uvOffset.y, instance->uvScale.x,
                                              instance->uvScale.y };
    }
}

bool IsCurrentPoly(const EdMap& map, int32_t brush, int32_t poly)
{
    return brush >= 0 && poly >= 0 && map.IsValidPoly(brush, poly);
}

void SetResultFlags(EdPoly& poly, uint32_t resultFlags, int32_t page)
{
    poly.flags |= uint64_t((resultFlags >> 28) & 1) << 41;
    poly.lightmapIndex = page;
}

Geom::Vec4 Tangent(const float t[4]) { return { t[0], t[1], t[2], t[3] }; }

void ApplyTriangles(EdMap& map, const LightmapBuilder& builder, bool full)
{
    HashMap<CornerKey, Geom::Vec2> vertexLit;
    if (full) {
        for (const LightmapTriangle& t : builder.triangles) {
            if (t.object < 0 || t.poly < 0 || !(t.flags & kResultVertexLit))
                continue;
            for (int k = 0; k < 3; k++)
                vertexLit.ValueAt(vertexLit.FindOrAdd(CornerKey{ t.position[k], t.normal[k] })) = t.lightmapUv[k];
        }
    }
    for (const LightmapTriangle& t : builder.triangles) {
        if (!IsCurrentPoly(map, t.object, t.poly))
            continue;
        EdPoly& poly = map.Poly(t.object, t.poly);
        if (full)
            SetResultFlags(poly, t.flags, t.page);
        for (int k = 0; k < 3; k++) {
            if (uint32_t(t.position[k]) >= uint32_t(builder.positions.Count()))
                continue;
            const Geom::Vec3& p = builder.positions[t.position[k]];
            EdPolyVertex* match = nullptr;
            for (EdPolyVertex& v : poly.verts)
                if (v.pos.x == p.x && v.pos.y == p.y && v.pos.z == p.z) {
                    match = &v;
                    break;
                }
            if (!match)
                continue;
            if (full) {
                match->lightmapUv = t.lightmapUv[k];
                match->lightmapUv2 = t.lightmapUv[k];
                if (t.flags & kResultVertexLit) {
                    const Geom::Vec2* mapped = vertexLit.FindValue(CornerKey{ t.position[k], t.normal[k] });
                    if (mapped)
                        match->lightmapUv2 = *mapped;
                }
            }
            match->tangent = Tangent(t.tangent[k]);
            if (uint32_t(t.normal[k]) < uint32_t(builder.normals.Count()))
                match->normal = builder.normals[t.normal[k]];
        }
    }
}

void ApplyPatches(EdMap& map, const LightmapBuilder& builder, bool full)
{
    for (const LightmapPatch& patch : builder.patches) {
        if (!IsCurrentPoly(map, patch.object, patch.poly))
            continue;
        EdPoly& poly = map.Poly(patch.object, patch.poly);
        // A grid that changed while the bake ran no longer fits the result.
        if (!poly.IsPatch() || poly.tessWidth != patch.width ||
            int64_t(patch.width) * patch.height != poly.tessVerts.Count() || patch.grid.Count() != poly.tessVerts.Count())
            continue;
        if (full)
            SetResultFlags(poly, patch.flags, patch.page);
        for (int32_t i = 0; i < patch.grid.Count(); i++) {
            const LightmapPatchGridVertex& cell = patch.grid[i];
            EdPolyVertex& v = poly.tessVerts[i];
            if (uint32_t(cell.normal) < uint32_t(builder.normals.Count()))
                v.normal = builder.normals[cell.normal];
            if (full)
                v.lightmapUv = cell.resultLightmapUv;
            v.tangent = Tangent(cell.tangent);
        }
    }
}

void CopyAtlases(EdMap& map, const LightmapBuilder& builder)
{
    map.lightmapBaseCount = builder.settings.aoDistance > 0 ? 1 : std::min(builder.settings.basisCount, 3);
    for (int32_t base = 0; base < map.lightmapBaseCount; base++) {
        for (const AtlasPage& page : builder.atlasSets[base].pages) {
            Image::Bitmap& bitmap = map.lightmapAtlases[base][map.lightmapAtlases[base].Add(Image::Bitmap())];
            bitmap.Resize(page.texels.width, page.texels.height, 0xFF000000);
            if (base < 2) {
                page.texels.ToRgb9e5Bitmap(bitmap);
                continue;
            }
            // The third base keeps its two channels in bytes 1 and 2.
            page.texels.ToBitmap(bitmap);
            Image::ParallelRows(bitmap.height, [&bitmap](int32_t y) {
                uint32_t* row = bitmap.Row(y);
                for (int32_t x = 0; x < bitmap.width; x++)
                    row[x] = (row[x] & 0x00FFFF00u) | 0xFF000000u;
            });
        }
    }
}

} // namespace

void EdMap::ApplyLightmapBake(LightmapBuilder& builder, bool full)
{
    if (full) {
        for (const RefPtr<EdBrush>& brush : brushes)
            for (EdPoly& poly : brush->polys)
                poly.flags &= ~EdPoly::BakedFlag41;
        ResetActorLightmaps(*this);
        ApplyStaticModels(*this, builder);
    }
    ApplyTriangles(*this, builder, full);
    ApplyPatches(*this, builder, full);
    // The BSP leafs hold copies of the world polys: they take the new
    // lightmap coordinates and colours too.
    RefillBspLeafs();
    if (!full)
        return;
    dynamicLightRecords.Resize(0);
    for (const LightmapLight& light : builder.lights)
        dynamicLightRecords.Add(light);
    CopyAtlases(*this, builder);
}

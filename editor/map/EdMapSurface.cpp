// Surface attributes of the selected polys: item, material, flags and texture
// operations, and copying a picked poly's material and mapping onto the
// selection. Every command is one undo group of one action per poly; the
// actions make the change when the history runs them. Also the upkeep of the
// map's material table (texture sizes, resolving, refreshing pointers).
#include "Geom/Quat.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "engine/resources/MaterialCache.h"

#include <algorithm>
#include <cmath>

// The texture the material-table entry draws with in the editor, or null.
static Engine::MatTexture* FindEntryTexture(const EdMap& map, int32_t index)
{
    if (index < 0 || index >= map.materials.Count() || !map.materialCache)
        return nullptr;
    Engine::Material* material = map.materialCache->FindMaterial(map.materials.ValueAt(index).name);
    if (!material || material->editorTexture.IsEmpty())
        return nullptr;
    return map.materialCache->textures.Find(material->editorTexture);
}

// Whether the poly's brush link names an existing poly.
static bool HasValidLink(const EdMap& map, const EdPoly& poly)
{
    return map.IsValidPoly(poly.linkBrush, poly.linkPoly);
}

void EdMap::ApplyItem(Name item)
{
    if (selection.Count() == 0)
        return;
    BeginUndoGroup(String::StringFromCStr("Apply item"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        Add(new SetPolyItemAction(key.first, key.second, item));
    }
    EndUndoGroup();
}

int32_t EdMap::ApplyMaterial(const String& name)
{
    int32_t index = FindOrAddMaterial(name);
    if (selection.Count() == 0)
        return index;
    BeginUndoGroup(String::StringFromCStr("Apply material"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        Add(new SetPolyMaterialAction(key.first, key.second, index));
    }
    EndUndoGroup();
    return index;
}

void EdMap::ApplyFlags(uint64_t value, uint64_t mask)
{
    if (selection.Count() == 0)
        return;
    BeginUndoGroup(String::StringFromCStr("Apply flags"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        Add(new SetPolyFlagsAction(key.first, key.second, value, mask));
    }
    EndUndoGroup();
}

void EdMap::ApplyTexOp(int32_t op, float a, float b)
{
    if (selection.Count() == 0)
        return;
    BeginUndoGroup(String::StringFromCStr("Apply tex op"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        float c = b;
        // A reset with an aspect asks for the texture's own aspect ratio.
        if (op == EdPoly::TexOpReset && b != 0.0f) {
            Engine::MatTexture* texture = FindEntryTexture(*this, Poly(key.first, key.second).materialIndex);
            if (texture && texture->width != 0 && texture->height != 0)
                c = float(texture->width) / float(texture->height);
        }
        Add(new TexOpAction(key.first, key.second, op, a, c));
    }
    // Fitting a poly that is linked to another gives it the other's mapping,
    // so the CSG copy and its source stay alike.
    if (op == EdPoly::TexOpFit) {
        for (int32_t i = 0; i < selection.Count(); i++) {
            PolyKey key = selection.KeyAt(i);
            const EdPoly& poly = Poly(key.first, key.second);
            if (!HasValidLink(*this, poly))
                continue;
            const EdPoly& linked = Poly(poly.linkBrush, poly.linkPoly);
            Add(new TexMappingAction(key.first, key.second, linked.texOrigin, linked.texU, linked.texV));
        }
    }
    EndUndoGroup();
}

// Divides by the squared length unless the axis is zero.
static Geom::Vec3 InverseAxis(const Geom::Vec3& axis)
{
    float lengthSquared = axis.LengthSquared();
    return lengthSquared != 0.0f ? axis / lengthSquared : axis;
}

// The source mapping turned from the source's plane onto the target's, about
// their common line, with the origin moved so that the target's vertex
// nearest to the source plane keeps its texture coordinates.
static void WrapMapping(const EdPoly& source, const EdPoly& target, bool reversed, Geom::Vec3& origin, Geom::Vec3& u,
                        Geom::Vec3& v)
{
    Geom::Vec3 n = reversed ? -source.plane.n : source.plane.n;
    const Geom::Vec3& m = target.plane.n;
    Geom::Vec3 axis = Geom::Cross(n, m);
    axis.Normalize();
    float angle = std::acos(std::clamp(Geom::Dot(m, n), -1.0f, 1.0f)) * 57.29578f;
    Geom::Quat q = Geom::Quat::FromAxisAngle(angle, axis);
    Geom::Vec3 rotatedU = q.Rotate(source.texU);
    Geom::Vec3 rotatedV = q.Rotate(source.texV);

    Geom::Vec3 nearest = { 0, 0, 0 };
    float best = 0.0f;
    for (int32_t j = 0; j < target.verts.Count(); j++) {
        const Geom::Vec3& p = target.verts[j].pos;
        float distance = std::fabs(Geom::Dot(source.plane.n, p) + source.plane.d);
        if (j == 0 || distance < best) {
            best = distance;
            nearest = p;
        }
    }
    float su = Geom::Dot(nearest - source.texOrigin, source.texU);
    float sv = Geom::Dot(nearest - source.texOrigin, source.texV);
    origin = nearest - InverseAxis(rotatedU) * su - InverseAxis(rotatedV) * sv;
    u = rotatedU;
    v = rotatedV;
}

void EdMap::CopyMaterial(PolyKey source, bool copyMapping, bool wrap)
{
    if (selection.Count() == 0 || !IsValidPoly(source.first, source.second))
        return;
    BeginUndoGroup(String::StringFromCStr("Copy material"));
    HashSet<int32_t> linkedBrushes, reversedBrushes;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        const EdPoly& poly = Poly(key.first, key.second);
        if (!HasValidLink(*this, poly))
            continue;
        linkedBrushes.Insert(poly.linkBrush);
        if (Geom::Dot(poly.plane.n, Poly(poly.linkBrush, poly.linkPoly).plane.n) <= 0.0f)
            reversedBrushes.Insert(poly.linkBrush);
    }
    Array<PolyKey> deferred;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!wrap)
            Add(new SetPolyMaterialAction(key.first, key.second, Poly(source.first, source.second).materialIndex));
        if (!copyMapping)
            continue;
        const EdPoly& target = Poly(key.first, key.second);
        if (linkedBrushes.Contains(target.linkBrush)) {
            deferred.Add(key);
            continue;
        }
        const EdPoly& from = Poly(source.first, source.second);
        Geom::Vec3 origin = from.texOrigin, u = from.texU, v = from.texV;
        if (wrap)
            WrapMapping(from, target, reversedBrushes.Contains(key.first), origin, u, v);
        Add(new TexMappingAction(key.first, key.second, origin, u, v));
    }
    // Linked polys follow their link's mapping as this group has left it.
    for (const PolyKey& key : deferred) {
        const EdPoly& target = Poly(key.first, key.second);
        const EdPoly& linked = Poly(target.linkBrush, target.linkPoly);
        Add(new TexMappingAction(key.first, key.second, linked.texOrigin, linked.texU, linked.texV));
    }
    EndUndoGroup();
}

Geom::Vec2 EdMap::GetMaterialTextureSize(int32_t index) const
{
    Engine::MatTexture* texture = FindEntryTexture(*this, index);
    if (!texture)
        return { 0, 0 };
    return { float(texture->width), float(texture->height) };
}

void EdMap::ResolveMaterials(Engine::MaterialLinkContext* context)
{
    if (!materialCache)
        return;
    for (int32_t i = 0; i < materials.Count(); i++)
        if (Engine::Material* material = materials.ValueAt(i).material)
            materialCache->ResolveMaterial(context, material);
}

void EdMap::RefreshMaterials()
{
    for (int32_t i = 0; i < materials.Count(); i++) {
        EdMaterialEntry& entry = materials.ValueAt(i);
        entry.material = materialCache ? materialCache->FindMaterial(entry.name) : nullptr;
    }
}

// Automatic light hints: horizontal planes of hint polys stacked through the
// height of the level, in one non-solid CSG brush. They are neither drawn nor
// collided with and cast no shadow, but the lightmap bake gives them texels of
// their own quality and lets light through them. The tool replaces the brush
// it made before, which it finds by its actor's editor group.
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"
#include "engine/map/MapInfo.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kHintGroup = "__auto_lighthint__";
constexpr float kPlaneTolerance = 1.0f / 1152.0f;
constexpr int32_t kCsgAddNonsolid = 4;
// Flags a hint poly loses (Structural, No collision, No shadow, No raycast,
// No vis raycast, No render, Allow light raycast) and the ones it then gets
// (all of those but Structural).
constexpr uint64_t kHintFlagMask = 0x0000910004002012ull;
constexpr uint64_t kHintFlagValue = 0x0000910004002010ull;
// The world box's six polys open brush 1; they are no part of the level.
constexpr int32_t kWorldBoxPolys = 6;

float GetFloat(Core::Object* object, const char* path, float fallback)
{
    TypeInfo* type = nullptr;
    void* address = ClassInfo::FindPropertyByPath(object->GetClass(), object, Name::FromCStr(path), &type);
    if (!address || !type || type->kind != TypeFloat)
        return fallback;
    return *static_cast<float*>(address);
}

void DeleteOldHintBrushes(EdMap& map)
{
    Name group = Name::FromCStr(kHintGroup);
    bool found = false;
    for (const ObjectPtr<Core::Object>& object : map.mapContainer->children) {
        Core::Object* actor = object.Get();
        if (!MapActors::IsBrushActor(actor))
            continue;
        int32_t brush = MapActors::GetBrushIndex(actor);
        if (brush < 3 || brush >= map.brushes.Count() || MapActors::GetEditorGroup(actor) != group)
            continue;
        if (map.Brush(brush).polys.Count() > 0)
            map.SelectPoly(brush, 0, false, true);
        map.SelectActor(actor, false, false);
        found = true;
    }
    if (!found)
        return;
    map.SelectWholeBrushes();
    map.DeleteSelection(false);
}

// The bounds of the level's polys: brush 1 without the world box and the
// plain polys of brush 0, leaving out invisible and navigation-skipped ones.
Geom::Box3 WorldPolyBounds(EdMap& map)
{
    Geom::Box3 bounds;
    for (int32_t b = 0; b < 2 && b < map.brushes.Count(); b++) {
        const EdBrush& brush = map.Brush(b);
        for (int32_t p = b == 1 ? kWorldBoxPolys : 0; p < brush.polys.Count(); p++) {
            const EdPoly& poly = brush.polys[p];
            if ((b == 0 && poly.IsPatch()) || (poly.flags & (EdPoly::Invisible | EdPoly::NavmeshSkip)))
                continue;
            bounds.Add(poly.bounds);
        }
    }
    return bounds;
}

EdPoly MakeHintPoly(EdMap& map, const Geom::Box3& box, float z, int32_t quality)
{
    Geom::Vec3 corners[4] = { { box.minv.x, box.maxv.y, z },
                              { box.maxv.x, box.maxv.y, z },
                              { box.maxv.x, box.minv.y, z },
                              { box.minv.x, box.minv.y, z } };
    EdPoly poly;
    poly.Build(4, corners, kPlaneTolerance);
    poly.materialIndex = map.FindOrAddMaterial(String::StringFromCStr("default"));
    poly.flags = (poly.flags & ~kHintFlagMask) | kHintFlagValue;
    poly.flags = (poly.flags & ~EdPoly::LightmapQuality) |
                 (uint64_t(std::clamp(quality, -4, 0) + 12) << EdPoly::LightmapQualityShift);
    return poly;
}

} // namespace

void EdMap::RebuildAutoLightHints()
{
    FlushPendingEdits();
    RefreshSelection();
    DeleteOldHintBrushes(*this);

    Core::Object* info = FindMapInfo();
    if (info && MapActors::GetInt(info, "lightmapping.disable", 0) != 0)
        return;
    if (brushes.Count() < 2)
        return;
    Geom::Box3 bounds = WorldPolyBounds(*this);
    if (bounds.IsEmpty() || !info)
        return;
    float height = GetFloat(info, "editor.autoLightHintHeight", 0.0f);
    float offset = GetFloat(info, "editor.autoLightHintOffset", 0.0f);
    int32_t quality = int32_t(MapActors::GetInt(info, "editor.autoLightHintQuality", 0));
    // A spacing of 0 or less would never reach the top.
    if (!(height > 0.0f))
        return;

    float d = std::floor(bounds.minv.z / height) * height + offset;
    int32_t first = brushes[0]->polys.Count();
    int32_t count = 0;
    BeginUndoGroup(String::StringFromCStr("Add hint polys"));
    for (; bounds.maxv.z > d; d += height) {
        if (!(d > bounds.minv.z))
            continue;
        Add(new AddPolyAction(0, MakeHintPoly(*this, bounds, d, quality)));
        count++;
    }
    EndUndoGroup();
    if (count == 0)
        return;

    for (int32_t k = 0; k < count; k++)
        SelectPoly(0, first + k, false);
    UpdateSelectionBounds();
    RestrictSelectionToBrushZero();
    int32_t made = brushes.Count();
    HashSet<PolyKey> polys;
    for (int32_t i = 0; i < selection.Count(); i++)
        polys.Insert(selection.KeyAt(i));
    MakeCsgBrush(true, kCsgAddNonsolid, polys, -1, false, 1, false, false);
    if (made >= brushes.Count())
        return;
    for (const ObjectPtr<Core::Object>& object : mapContainer->children)
        if (MapActors::IsBrushActor(object.Get()) && MapActors::GetBrushIndex(object.Get()) == made)
            MapActors::SetName(object.Get(), "editor.group", Name::FromCStr(kHintGroup));
}

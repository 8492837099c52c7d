// The 2D views' "place brush pivot" and "place mover keyframe" commands:
// the selected brush actors get their pivot, or the selected movers their
// keyframe, at the clicked point, on the axes the view shows. A pivot is
// stored relative to the brush box: (0, 0, 0) its minimum, (1, 1, 1) its
// maximum.
#include "editor/map/EdMap.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <cstring>

namespace {

// Writes the origin, the first field, of one record of an inline array
// property, keeping the old value for undo.
class SetKeyframeOriginAction : public EdUndoAction {
public:
    SetKeyframeOriginAction(Core::Object* actor, Geom::Vec3* origin, const Geom::Vec3& value)
        : actor(actor), origin(origin), newValue(value)
    {
    }
    void DoOnMap(EdMap&) override
    {
        savedValue = *origin;
        *origin = newValue;
    }
    void UndoOnMap(EdMap&) override { *origin = savedValue; }

    ObjectPtr<Core::Object> actor;   // keeps the record's owner alive
    Geom::Vec3* origin;
    Geom::Vec3 savedValue, newValue;
};

// The box of the actor's map brush; false when the actor names no brush of
// the map or the brush has no bounds.
bool GetBrushBox(EdMap& map, Core::Object* actor, Geom::Box3& box)
{
    int32_t brush = MapActors::GetBrushIndex(actor);
    if (brush < 0 || brush >= map.brushes.Count())
        return false;
    map.Brush(brush).UpdateBoundsIfDirty();
    box = map.Brush(brush).bounds;
    return !box.IsEmpty();
}

template<class Visit>
void ForEachSelectedActor(EdMap& map, const char* className, Visit&& visit)
{
    Name kind = Name::FromCStr(className);
    Array<ObjectPtr<Core::Object>> actors = map.mapContainer->children;
    for (const ObjectPtr<Core::Object>& child : actors) {
        Core::Object* actor = child.Get();
        if (actor && (actor->flags & EdMap::kSelectedBit) && actor->IsAByName(kind))
            visit(actor);
    }
}

// The address of record k of the inline array property, or null when the
// actor has no such property or the array has no record k.
Geom::Vec3* FindRecordOrigin(Core::Object* actor, const char* property, int32_t k)
{
    TypeInfo* type = nullptr;
    char* address = static_cast<char*>(
        ClassInfo::FindPropertyByPath(actor->GetClass(), actor, Name::FromCStr(property), &type));
    if (!address || !type || type->kind != TypeFixedArray || !type->target ||
        type->target->size < sizeof(Geom::Vec3))
        return nullptr;
    uint64_t count = type->size / type->target->size;
    if (k < 0 || uint64_t(k) >= count)
        return nullptr;
    return reinterpret_cast<Geom::Vec3*>(address + type->target->size * uint64_t(k));
}

} // namespace

void EdMap::PlaceBrushPivot(const Geom::Vec3& point, int32_t axisMask)
{
    BeginUndoGroup(String::StringFromCStr("set pivot"));
    Name pivotName = Name::FromCStr("exportPivot");
    ForEachSelectedActor(*this, "Engine::Brush", [&](Core::Object* actor) {
        TypeInfo* type = nullptr;
        if (!ClassInfo::FindPropertyByPath(actor->GetClass(), actor, pivotName, &type) || !type ||
            type->size != sizeof(Geom::Vec3))
            return;
        Geom::Box3 box;
        if (!GetBrushBox(*this, actor, box))
            return;
        Geom::Vec3 pivot = MapActors::GetVec3(actor, "exportPivot");
        for (int32_t a = 0; a < 3; a++) {
            float extent = box.maxv[a] - box.minv[a];
            // A box without extent on the axis leaves no place to divide by.
            if ((axisMask & (1 << a)) && extent > 0.0f)
                pivot[a] = (point[a] - box.minv[a]) / extent;
        }
        Add(new SetActorVectorAction(actor, pivotName, pivot));
    });
    EndUndoGroup();
}

void EdMap::PlaceMoverKeyframe(const Geom::Vec3& point, int32_t axisMask, int32_t keyframe)
{
    BeginUndoGroup(String::StringFromCStr("keyframe pivot"));
    ForEachSelectedActor(*this, "Engine::Mover", [&](Core::Object* actor) {
        Geom::Vec3* origin = FindRecordOrigin(actor, "keyframes", keyframe);
        Geom::Box3 box;
        if (!origin || !GetBrushBox(*this, actor, box))
            return;
        Geom::Vec3 pivot = MapActors::GetVec3(actor, "exportPivot");
        Geom::Vec3 value = *origin;
        for (int32_t a = 0; a < 3; a++)
            if (axisMask & (1 << a))
                value[a] = point[a] - (box.minv[a] + (box.maxv[a] - box.minv[a]) * pivot[a]);
        Add(new SetKeyframeOriginAction(actor, origin, value));
    });
    EndUndoGroup();
}

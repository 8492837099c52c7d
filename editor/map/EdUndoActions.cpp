/*
 * Carries out and reverses the edits of an editor map, one action object per edit. Do and Undo
 * pass the history's owner on to DoOnMap and UndoOnMap as an EdMap; the action itself keeps the
 * state needed to go back, as a rule captured in DoOnMap just before the change. Polygon and brush
 * actions find their target by index, so undos must run in the reverse order of the edits, and
 * each must restore list positions as well as contents. Property edits and array removals keep the
 * old value as serialised data.
 */
#include "editor/map/EdUndoActions.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/Serialize.h"
#include "Core/Reflect/TypeInfo.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

// The cast is unchecked, so these actions may only be put into the history of an EdMap.
void EdUndoAction::Do(UndoHistory* owner) { DoOnMap(*static_cast<EdMap*>(owner)); }

void EdUndoAction::Undo(UndoHistory* owner) { UndoOnMap(*static_cast<EdMap*>(owner)); }

// ---- helpers

static void InsertPolyAt(Array<EdPoly>& polys, int32_t index, const EdPoly& poly)
{
    // Appends, then swaps the new entry down to its place, which keeps the others in order.
    // Inserting X at 1 into A B C gives A B C X, then A B X C, then A X B C.
    polys.Add(poly);
    for (int32_t at = polys.Count() - 1; at > index; at--)
        EdPoly::Swap(polys[at], polys[at - 1]);
}

static void InsertChildAt(Core::Object* container, Core::Object* child, int32_t index)
{
    // AddChild can only append here, so the child is swapped down afterwards. The extra test at >
    // 0 stops an index of -1, FindChild's "not found", at the front instead of running off the
    // array.
    container->AddChild(child);
    Array<ObjectPtr<Core::Object>>& children = container->children;
    for (int32_t at = children.Count() - 1; at > index && at > 0; at--)
        swap(children[at], children[at - 1]);
}

static int32_t FindChild(const Core::Object* container, const Core::Object* child)
{
    for (int32_t i = 0; i < container->children.Count(); i++)
        if (container->children[i].Get() == child)
            return i;
    return -1;
}

static void RestoreTexAxes(EdPoly& poly, const Geom::Vec3& origin, const Geom::Vec3& u, const Geom::Vec3& v)
{
    poly.texOrigin = origin;
    poly.texU = u;
    poly.texV = v;
    // The texture coordinates are derived from the axes, so they are recomputed once all three are
    // set.
    poly.UpdateTexCoords();
}

void EdSavedMapping::Save(const EdPoly& poly)
{
    // Keeps the coordinates next to the axes, because those of a vertex need not follow from the
    // axes; recomputing them on undo could give different values.
    origin = poly.texOrigin;
    u = poly.texU;
    v = poly.texV;
    uvs.Clear();
    for (const EdPolyVertex& vertex : poly.verts)
        uvs.Add(vertex.uv);
    tessUvs.Clear();
    for (const EdPolyVertex& vertex : poly.tessVerts)
        tessUvs.Add(vertex.uv);
}

void EdSavedMapping::Restore(EdPoly& poly) const
{
    poly.texOrigin = origin;
    poly.texU = u;
    poly.texV = v;
    // Both limits are tested, so a polygon whose vertex count has changed since Save gets only the
    // coordinates that have a vertex.
    for (int32_t i = 0; i < uvs.Count() && i < poly.verts.Count(); i++)
        poly.verts[i].uv = uvs[i];
    for (int32_t i = 0; i < tessUvs.Count() && i < poly.tessVerts.Count(); i++)
        poly.tessVerts[i].uv = tessUvs[i];
}

// ---- polygons

void AddPolyAction::DoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    // Taken before the polygon widens the bounds, so undo can put the old box back without going
    // through the remaining polygons.
    savedBounds = target.bounds;
    target.bounds.Add(poly->bounds);
    // The polygon moves into the brush, leaving the action without one until undo moves it back.
    // The bounds above must be read before this move.
    target.polys.Add(static_cast<EdPoly&&>(*poly));
    poly.Reset();
}

void AddPolyAction::UndoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    // Removing many added polys must not recompute the bounds once per poly.
    if (map.DeselectPoly(brush, target.polys.Count() - 1, true))
        map.MarkSelectionBoundsStale();
    target.bounds = savedBounds;
    // Takes the last polygon to be the added one, which holds as long as later edits of the brush
    // have been undone first.
    poly.Reset(new EdPoly(static_cast<EdPoly&&>(target.polys[target.polys.Count() - 1])));
    poly->ClearVertexSelection();
    target.polys.Resize(target.polys.Count() - 1);
}

ModifyPolyAction::ModifyPolyAction(int32_t brush, int32_t poly, const EdPoly& before, const EdPoly& after)
    : brush(brush), poly(poly), before(before), after(after)
{
    // The parameters hide the members of the same name, hence this->. Both copies drop their
    // vertex selection, so neither undo nor redo brings back an outdated one.
    this->before.ClearVertexSelection();
    this->after.ClearVertexSelection();
}

void ModifyPolyAction::DoOnMap(EdMap& map)
{
    map.Poly(brush, poly).Assign(after);
    map.Brush(brush).MarkBoundsDirty();
}

void ModifyPolyAction::UndoOnMap(EdMap& map)
{
    map.Poly(brush, poly).Assign(before);
    map.Brush(brush).MarkBoundsDirty();
}

void RemovePolyAction::DoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    // Copied before RemoveAt, which shifts the later polygons down by one. Undo reinserts at the
    // same index, so actions that hold polygon numbers stay valid.
    saved.Assign(target.polys[poly]);
    saved.ClearVertexSelection();
    target.polys.RemoveAt(poly);
    target.MarkBoundsDirty();
}

void RemovePolyAction::UndoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    InsertPolyAt(target.polys, poly, saved);
    target.MarkBoundsDirty();
}

RemovePolysAction::RemovePolysAction(int32_t brush, Array<int32_t>& list) : brush(brush)
{
    // Takes over the caller's array instead of copying it and leaves the caller with an empty
    // list. The indices must be ascending, because undo walks them once in step with the polygons.
    indices = static_cast<Array<int32_t>&&>(list);
    list.Clear();
}

void RemovePolysAction::DoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    // Undo needs the full count to know how many places to rebuild.
    savedCount = target.polys.Count();
    for (int32_t index : indices)
        target.polys[index].ClearVertexSelection();
    int32_t kept = 0;
    // Closes the gaps in one pass. What goes is decided by having no vertices, not by the index
    // list, so the list must name exactly the empty polygons. With 1 and 3 of five empty, 0, 2 and
    // 4 move to 0, 1 and 2, and kept ends at 3.
    for (int32_t i = 0; i < target.polys.Count(); i++) {
        if (target.polys[i].verts.Count() == 0)
            continue;
        if (kept != i)
            EdPoly::Swap(target.polys[kept], target.polys[i]);
        kept++;
    }
    target.polys.Resize(kept);
    target.MarkBoundsDirty();
}

void RemovePolysAction::UndoOnMap(EdMap& map)
{
    EdBrush& target = map.Brush(brush);
    Array<EdPoly> rebuilt;
    rebuilt.Resize(savedCount);
    int32_t next = 0;
    int32_t listed = 0;
    // Spreads the remaining polygons out again and leaves a default polygon at each listed place.
    // For a count of 5 and indices 1 and 3, polygons 0, 1 and 2 return to 0, 2 and 4. No contents
    // need saving, since the removed ones had no vertices.
    for (int32_t i = 0; i < savedCount; i++) {
        if (listed < indices.Count() && indices[listed] == i) {
            listed++;
            continue;
        }
        if (next < target.polys.Count())
            EdPoly::Swap(rebuilt[i], target.polys[next++]);
    }
    target.polys = static_cast<Array<EdPoly>&&>(rebuilt);
    target.MarkBoundsDirty();
}

void FlipPolyAction::DoOnMap(EdMap& map) { map.Poly(brush, poly).Flip(); }

void MirrorPolyAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    // A full copy lets undo restore the exact polygon; mirroring a second time could leave
    // rounding differences in positions and texture axes.
    saved.Assign(target);
    target.Mirror(axis, position, textureLock);
    map.Brush(brush).MarkBoundsDirty();
}

void MirrorPolyAction::UndoOnMap(EdMap& map)
{
    map.Poly(brush, poly).Assign(saved);
    map.Brush(brush).MarkBoundsDirty();
}

void SwapAxesAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    // Saved whole for the same reason as in MirrorPolyAction.
    saved.Assign(target);
    target.SwapAxes(first, second, pivot, textureLock);
    map.Brush(brush).MarkBoundsDirty();
}

void SwapAxesAction::UndoOnMap(EdMap& map)
{
    map.Poly(brush, poly).Assign(saved);
    map.Brush(brush).MarkBoundsDirty();
}

void SetPolyGroupAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    // Read anew on each run, so a redo again remembers the value it replaces.
    oldGroup = target.groupId;
    target.groupId = newGroup;
}

void SetPolyGroupAction::UndoOnMap(EdMap& map) { map.Poly(brush, poly).groupId = oldGroup; }

void SetPolyMaterialAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    oldMaterial = target.materialIndex;
    target.materialIndex = newMaterial;
}

void SetPolyMaterialAction::UndoOnMap(EdMap& map) { map.Poly(brush, poly).materialIndex = oldMaterial; }

void SetPolyItemAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    oldItem = target.item;
    target.item = newItem;
}

void SetPolyItemAction::UndoOnMap(EdMap& map) { map.Poly(brush, poly).item = oldItem; }

void SetPolyFlagsAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    uint64_t before = target.flags;
    // Bits of the new value outside the mask are set too, so they are saved
    // with the masked ones for undo to clear them again.
    savedBits = before & (mask | newBits);
    // With flags 6, mask 2 and new bits 8, savedBits is 2 and the result is 4 | 8 = 12. Undo
    // clears mask and new bits, 12 to 4, and adds the saved 2, giving 6 again.
    target.flags = (before & ~mask) | newBits;
    // The comparison is against the old bits under the mask, so a polygon
    // carrying tessellation bits outside the mask is re-tessellated too.
    if ((target.flags ^ (before & mask)) & kTessellationBits) {
        // The whole polygon is kept because the tessellation is about to be rebuilt. Its flags
        // were already changed above, so the copy gets the old ones back.
        saved.Assign(target);
        saved.flags = before;
        target.BuildPatchTessellation();
    }
}

void SetPolyFlagsAction::UndoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    target.flags = (target.flags & ~(mask | newBits)) | savedBits;
    // A saved copy with vertices means the polygon was re-tessellated; assigning it then replaces
    // the flags restored above along with everything else.
    if (saved.verts.Count() > 0)
        target.Assign(saved);
}

void TexMappingAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    // Must come before the new axes are applied, since that recomputes the coordinates undo has to
    // bring back.
    saved.Save(target);
    RestoreTexAxes(target, origin, u, v);
}

void TexMappingAction::UndoOnMap(EdMap& map) { saved.Restore(map.Poly(brush, poly)); }

void TexOpAction::DoOnMap(EdMap& map)
{
    EdPoly& target = map.Poly(brush, poly);
    saved.Save(target);
    target.ApplyTexOp(op, a, b);
}

void TexOpAction::UndoOnMap(EdMap& map) { saved.Restore(map.Poly(brush, poly)); }

// ---- brushes

void AddBrushAction::DoOnMap(EdMap& map) { map.brushes.Add(brush); }

// Drops the last brush, which is the added one only while undos run in reverse order.
void AddBrushAction::UndoOnMap(EdMap& map) { map.brushes.Resize(map.brushes.Count() - 1); }

// A redo creates a fresh brush rather than reusing the earlier object. Polygon actions still reach
// it, because they look brushes up by index.
void AddEmptyBrushAction::DoOnMap(EdMap& map) { map.brushes.Add(RefPtr<EdBrush>(new EdBrush)); }

void AddEmptyBrushAction::UndoOnMap(EdMap& map) { map.brushes.Resize(map.brushes.Count() - 1); }

// ---- actors

void AddActorAction::DoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    // The count before the append is the index the actor is about to get.
    index = container->children.Count();
    container->AddChild(actor.Get());
}

void AddActorAction::UndoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    // Usually the actor is still where it was added and can be removed by index without a search.
    // If the list has changed, RemoveChild finds it instead.
    if (index >= 0 && index < container->children.Count() && container->children[index].Get() == actor.Get()) {
        container->children.RemoveAt(index);
        // RemoveAt works on the bare array and knows nothing of the actor, so its link to the
        // container is cut here.
        actor->outer = nullptr;
    } else {
        container->RemoveChild(actor.Get());
    }
    actor->flags &= ~EdMap::kSelectedBit;
}

void RemoveActorAction::DoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    // The position has to be looked up before the removal, as undo puts the actor back at it.
    index = FindChild(container, actor.Get());
    container->RemoveChild(actor.Get());
    actor->flags &= ~EdMap::kSelectedBit;
    actor->outer = nullptr;
    // Frees the name for other objects while the actor is out of the map; undo reserves it again.
    container->ReleaseName(actor->name);
}

void RemoveActorAction::UndoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    InsertChildAt(container, actor.Get(), index);
    container->ReserveName(actor->name);
}

static void MoveChild(Core::Object* container, int32_t from, int32_t to)
{
    // Holds the child while it is out of the array. Working on the array directly leaves the
    // child's name and its link to the container alone.
    ObjectPtr<Core::Object> moved = container->children[from];
    container->children.RemoveAt(from);
    container->children.Add(moved);
    Array<ObjectPtr<Core::Object>>& children = container->children;
    // The target index counts in the finished list: moving 0 to 2 turns A B C D into B C A D, and
    // moving 2 to 0 restores it. Undo can therefore just exchange the two indices.
    for (int32_t at = children.Count() - 1; at > to; at--)
        swap(children[at], children[at - 1]);
}

void ReorderActorAction::DoOnMap(EdMap& map) { MoveChild(map.mapContainer.Get(), from, to); }

void ReorderActorAction::UndoOnMap(EdMap& map) { MoveChild(map.mapContainer.Get(), to, from); }

// A serialisation context for one value or instance, with the hooks the
// map's containers use.
struct HookedContext {
    SerializeContext context;
    explicit HookedContext(Stream* stream)
    {
        InstallEngineSerializeHooks(&context);
        // The stream now points into this object, so each user sets serializeContext back to null
        // before the object goes out of scope; a stream that lives longer would keep a dangling
        // pointer.
        stream->serializeContext = &context;
    }
};

void ChangeActorClassAction::DoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    index = FindChild(container, oldActor.Get());
    oldActor->flags &= ~EdMap::kSelectedBit;
    container->RemoveChild(oldActor.Get());
    oldActor->outer = nullptr;
    container->ReleaseName(oldActor->name);
    // An actor that was not found in the container has its replacement put at the end.
    int32_t at = index < 0 ? container->children.Count() : index;
    // A redo puts back the object the first run made: later actions of the
    // history refer to it.
    if (newActor) {
        InsertChildAt(container, newActor.Get(), at);
        container->ReserveName(newActor->name);
        return;
    }

    MemoryStream stream;
    Core::Object* loaded = nullptr;
    {
        // The old actor's properties under the new class's name: the load
        // keeps those the new class has too.
        HookedContext save(&stream);
        if (!ClassInfo::SaveInstance(oldActor->GetClass(), oldActor.Get(), &stream, newClass.ToString().CStr()))
            Log::Printf("fatal error: couldn't save instance!\n");
        stream.serializeContext = nullptr;
    }
    // Saving left the position at the end of the data, so the load needs it back at the start.
    stream.Seek(0, 0);
    {
        HookedContext load(&stream);
        if (!ClassInfo::LoadInstance(loaded, &stream, false) || !loaded) {
            Log::Printf("fatal error: couldn't load instance!\n");
            loaded = nullptr;
        }
        stream.serializeContext = nullptr;
    }
    // Assigned even when the load failed: a null newActor tells undo that no exchange took place,
    // and makes a redo try the conversion again.
    newActor = loaded;
    if (!loaded) {
        // No new object: the container keeps the old actor, so it never
        // loses an entry.
        InsertChildAt(container, oldActor.Get(), at);
        container->ReserveName(oldActor->name);
        return;
    }
    InsertChildAt(container, loaded, at);
    // The name comes from the new class, made unique in the container. The old name was released
    // above, and undo reserves it for the old actor.
    loaded->name = container->MakeUniqueName(loaded->GetClass()->name);
}

void ChangeActorClassAction::UndoOnMap(EdMap& map)
{
    Core::Package* container = map.mapContainer.Get();
    // Without a new actor the old one never left the list for good, so there is nothing to
    // exchange.
    if (newActor) {
        // The action keeps its reference for the redo.
        container->RemoveChild(newActor.Get());
        newActor->outer = nullptr;
        newActor->flags &= ~EdMap::kSelectedBit;
        container->ReleaseName(newActor->name);
        InsertChildAt(container, oldActor.Get(), index < 0 ? container->children.Count() : index);
    }
    container->ReserveName(oldActor->name);
}

void MoveActorAction::DoOnMap(EdMap& map)
{
    // Both vectors are read before either is written. The selection bounds depend on actor
    // positions, so they are refreshed after the change in both directions.
    savedOrigin = MapActors::GetVec3(actor.Get(), "origin");
    savedAngles = MapActors::GetVec3(actor.Get(), "angles");
    MapActors::SetVec3(actor.Get(), "origin", newOrigin);
    MapActors::SetVec3(actor.Get(), "angles", newAngles);
    map.UpdateSelectionBounds();
}

void MoveActorAction::UndoOnMap(EdMap& map)
{
    MapActors::SetVec3(actor.Get(), "origin", savedOrigin);
    MapActors::SetVec3(actor.Get(), "angles", savedAngles);
    map.UpdateSelectionBounds();
}

void SetActorVectorAction::DoOnMap(EdMap&)
{
    // The temporary text lives until the end of the whole call, so the pointer taken from it stays
    // valid that long.
    savedValue = MapActors::GetVec3(actor.Get(), path.ToString().CStr());
    MapActors::SetVec3(actor.Get(), path.ToString().CStr(), newValue);
}

void SetActorVectorAction::UndoOnMap(EdMap&) { MapActors::SetVec3(actor.Get(), path.ToString().CStr(), savedValue); }

static Name LastPathStep(Name path)
{
    String text = path.ToString();
    int32_t dot = text.FindLastChar('.');
    // "origin.x" gives "x", and a path without a dot is returned as it is.
    return dot < 0 ? path : Name::FromCStr(text.CStr() + dot + 1);
}

SetPropertyAction::SetPropertyAction(Core::Object* actor, Name path, const String& text)
    : actor(actor), path(path), propertyName(LastPathStep(path)), text(text)
{
}

// A brush actor's operation drives its brush's CSG flags; only a brush the
// map has (0 <= index < count) is touched, so an unlinked actor (-1) is not.
static void FollowCsgType(EdMap& map, Core::Object* actor, Name propertyName)
{
    if (!MapActors::IsBrushActor(actor) || propertyName != Name::FromCStr("csgType"))
        return;
    int32_t index = MapActors::GetBrushIndex(actor);
    if (index < 0 || index >= map.brushes.Count())
        return;
    // Reads the operation back from the actor instead of taking it as a parameter, so the same
    // call serves both the edit and its undo.
    map.Brush(index).SetCsgOperation(MapActors::GetCsgType(actor));
}

static void* ResolvePath(Core::Object* actor, Name path, TypeInfo** type)
{
    // Callers must test for null before using the address or the type. The path is resolved afresh
    // on every run, so no address into the actor is kept between runs.
    return ClassInfo::FindPropertyByPath(actor->GetClass(), actor, path, type);
}

// A typed origin (or one of its members, as the property view edits it)
// moves the actor as a drag does: the selection bounds, and the gizmo drawn
// at their centre, follow.
static void FollowOrigin(EdMap& map, Name path)
{
    const String text = path.ToString();
    if (text.EqualsCStr("origin") || text.StartsWithCStr("origin."))
        map.UpdateSelectionBounds();
}

void SetPropertyAction::DoOnMap(EdMap& map)
{
    // Without this a redo would add its value behind the one saved by the first run.
    saved.Clear();
    HookedContext hooks(&saved);
    TypeInfo* type = nullptr;
    if (void* address = ResolvePath(actor.Get(), path, &type)) {
        // The old value has to be written out before ParseValue overwrites it in place.
        TypeInfo::WriteValue(type, 0, address, nullptr, &saved, 0);
        TypeInfo::ParseValue(type, 0, address, text.CStr(), -1);
    }
    // The stream is a member and outlives the local hooks.
    saved.serializeContext = nullptr;
    FollowCsgType(map, actor.Get(), propertyName);
    FollowOrigin(map, path);
}

void SetPropertyAction::UndoOnMap(EdMap& map)
{
    // The position is at the end after saving, so it is rewound before reading.
    saved.Seek(0, 0);
    HookedContext hooks(&saved);
    TypeInfo* type = nullptr;
    if (void* address = ResolvePath(actor.Get(), path, &type))
        TypeInfo::ReadValue(type, 0, type->structure, address, &saved, nullptr);
    saved.serializeContext = nullptr;
    FollowCsgType(map, actor.Get(), propertyName);
    FollowOrigin(map, path);
}

ArrayElementAction::ArrayElementAction(Core::Object* actor, Name path, int32_t kind, int32_t index)
    : actor(actor), path(path), propertyName(LastPathStep(path)), kind(kind), index(index)
{
}

// The element storage of the array at address: count and data pointer.
static void* ElementAddress(TypeInfo* type, void* array, int32_t index)
{
    void* data = nullptr;
    type->arrayOps(ArrayOpData, array, &data, 0);
    // Widened to 64 bits before multiplying, so a large array cannot overflow the product; index 3
    // with 16-byte elements gives offset 48. The address holds only until the array next changes
    // its storage.
    return static_cast<char*>(data) + int64_t(index) * int64_t(type->target->size);
}

static void ArrayInsertDefault(TypeInfo* type, void* array, int32_t index)
{
    type->arrayOps(ArrayOpInsert, array, nullptr, index);
}

void ArrayElementAction::DoOnMap(EdMap&)
{
    TypeInfo* type = nullptr;
    void* array = ResolvePath(actor.Get(), path, &type);
    // Leaves the actor untouched when the path no longer leads to an array; undo makes the same
    // test.
    if (!array || !type || type->kind != TypeArray || !type->target)
        return;
    if (kind == Append) {
        type->arrayOps(ArrayOpAppend, array, nullptr, 0);
    } else if (kind == InsertAt) {
        ArrayInsertDefault(type, array, index);
    } else if (kind == RemoveAt) {
        saved.Clear();
        HookedContext hooks(&saved);
        // Only a removal loses data, so only this branch saves the element, and it does so before
        // the array closes the gap. The index must name an existing element.
        TypeInfo::WriteValue(type->target, 0, ElementAddress(type, array, index), nullptr, &saved, 0);
        saved.serializeContext = nullptr;
        type->arrayOps(ArrayOpRemove, array, nullptr, index);
    }
}

void ArrayElementAction::UndoOnMap(EdMap&)
{
    TypeInfo* type = nullptr;
    void* array = ResolvePath(actor.Get(), path, &type);
    if (!array || !type || type->kind != TypeArray || !type->target)
        return;
    if (kind == Append) {
        // Removes the last element, which is the appended one once later edits have been undone.
        type->arrayOps(ArrayOpPop, array, nullptr, 0);
    } else if (kind == InsertAt) {
        type->arrayOps(ArrayOpRemove, array, nullptr, index);
    } else if (kind == RemoveAt) {
        // The place is made first and the element's address taken afterwards, because inserting
        // may move the storage. The saved value then overwrites the default one.
        ArrayInsertDefault(type, array, index);
        saved.Seek(0, 0);
        HookedContext hooks(&saved);
        TypeInfo::ReadValue(type->target, 0, type->target->structure, ElementAddress(type, array, index), &saved,
                            nullptr);
        saved.serializeContext = nullptr;
    }
}

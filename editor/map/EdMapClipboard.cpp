// Whole polys, brushes and actors: deleting the selection, duplicating it,
// copying it into a clipboard map, copying the whole map for autosave,
// pasting a clipboard map, changing the class of selected actors and
// reordering an actor. Brushes added here are recorded with their fields
// already set, so undo and redo give back exactly the brush that was made.
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Serialize.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

static constexpr float kPlaneTolerance = 1.0f / 1152.0f;
// The "csgType" values whose removal changes the compiled world.
static constexpr int32_t kCsgAdd = 2;
static constexpr int32_t kCsgSubtract = 5;

static Name BrushClassName() { return Name::FromCStr("Engine::Brush"); }

// A new brush with every field of the source but its polys; the actor only
// when asked for.
static RefPtr<EdBrush> CopyBrushFields(const EdBrush& source, bool keepActor)
{
    RefPtr<EdBrush> brush(new EdBrush);
    brush->bounds = source.bounds;
    brush->uniformValue = source.uniformValue;
    brush->extraVector = source.extraVector;
    brush->pivot = source.pivot;
    brush->records = source.records;
    brush->flags = source.flags;
    brush->spare = source.spare;
    if (keepActor)
        brush->actor = source.actor;
    return brush;
}

// A copy of the object through its class's save and load, named nothing
// yet; null (logged) when either step fails.
static ObjectPtr<Core::Object> CopyInstance(Core::Object* object)
{
    String className = object->GetClass()->name.ToString();
    MemoryStream stream;
    {
        // The saving context lives in this block alone, so it is gone before a second one is set
        // up for loading.
        SerializeContext context;
        InstallEngineSerializeHooks(&context);
        stream.serializeContext = &context;
        bool saved = ClassInfo::SaveInstance(object->GetClass(), object, &stream, nullptr);
        // The stream outlives the context, so the pointer is dropped here, ahead of the failure
        // return as well.
        stream.serializeContext = nullptr;
        if (!saved) {
            Log::Printf("failed to save instance of %s\n", className.CStr());
            return ObjectPtr<Core::Object>();
        }
    }
    // Back to the first byte written, where the load has to begin.
    stream.Seek(0, 0);
    Core::Object* loaded = nullptr;
    SerializeContext context;
    InstallEngineSerializeHooks(&context);
    stream.serializeContext = &context;
    // A load that reports success but leaves no object counts as a failure too.
    bool ok = ClassInfo::LoadInstance(loaded, &stream, false) && loaded;
    stream.serializeContext = nullptr;
    if (!ok) {
        Log::Printf("failed to load instance of %s\n", className.CStr());
        return ObjectPtr<Core::Object>();
    }
    return ObjectPtr<Core::Object>(loaded);
}

// The actors a duplicate or paste copies: each copy is named uniquely in
// the map and marked; a brush actor copy is linked to its brush; finally
// every copied brush actor whose "csgTarget" names a copied actor is
// pointed at that actor's copy.
struct ActorCopies {
    // Source actor name to the name of its copy; filled by Copy and read by RetargetCsgBrushes.
    HashMap<Name, Name> renamed;
    // Raw pointers in the order of adding; this list keeps no actor alive by itself.
    Array<Core::Object*> copies;

    // The copy is not in the map yet: the caller finishes its brush link and origin and then calls
    // Add. A failed copy returns null and leaves no entry in the rename table.
    ObjectPtr<Core::Object> Copy(EdMap& map, Core::Object* source)
    {
        ObjectPtr<Core::Object> copy = CopyInstance(source);
        if (!copy)
            return copy;
        // The new name is built from the class name, not from the source's own name.
        copy->name = map.mapContainer->MakeUniqueName(source->GetClass()->name);
        copy->flags |= EdMap::kSelectedBit;
        renamed.ValueAt(renamed.FindOrAdd(source->name)) = copy->name;
        return copy;
    }

    // Sets both directions of the link, the actor's index and the brush's pointer, which have to
    // agree. A negative index is stored on the actor as it is and touches no brush.
    static void LinkBrush(EdMap& map, Core::Object* copy, int32_t brush)
    {
        MapActors::SetInt(copy, "mapBrush", brush);
        if (brush >= 0)
            map.Brush(brush).actor = copy;
    }

    // Call this after LinkBrush and any move of the origin, so that the action is given an actor
    // whose fields are already set.
    void Add(EdMap& map, Core::Object* copy)
    {
        map.Add(new AddActorAction(copy));
        copies.Add(copy);
    }

    // Runs once all copies exist, because a brush actor may target an actor that is copied after
    // it. If "A" was copied as "B", a copy targeting "A" now targets "B"; a target that was not
    // copied keeps its name.
    void RetargetCsgBrushes()
    {
        for (Core::Object* copy : copies) {
            if (!MapActors::IsBrushActor(copy))
                continue;
            Name target = MapActors::GetCsgTarget(copy);
            const Name* to = target.IsNull() ? nullptr : renamed.FindValue(target);
            if (to)
                MapActors::SetName(copy, "csgTarget", *to);
        }
    }
};

// ---- deleting

// Adds to the selection the polys of the brushes that the marked brush
// actors own, noting a rebuild of the compiled world for the CSG kinds
// that change it.
static void SelectBrushesOfMarkedActors(EdMap& map)
{
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!actor || !(actor->flags & EdMap::kSelectedBit) || !MapActors::IsBrushActor(actor))
            continue;
        int32_t b = MapActors::GetBrushIndex(actor);
        // A file may carry a "mapBrush" past the brush array: such an actor
        // owns no brush.
        if (b < 0 || b >= map.brushes.Count())
            continue;
        // The rebuild is noted before the polys are looked at, so a brush without polys requests
        // it too.
        int32_t csgType = MapActors::GetCsgType(actor);
        if (csgType == kCsgAdd || csgType == kCsgSubtract)
            map.settings.bspRebuildPending = true;
        for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++)
            map.selection.Insert(PolyKey{ b, p });
    }
}

// With noGroup set, flushing the pending edits and opening and closing the undo group are left to
// the caller, so the deletion can be one part of a larger undo step.
void EdMap::DeleteSelection(bool noGroup)
{
    if (!noGroup) {
        FlushPendingEdits();
        BeginUndoGroup(String::StringFromCStr("Delete"));
    }
    if (settings.editMode != EdMapSettings::ModeEditFaces) {
        Log::Printf("unsupported mode for deletion\n");
        // The group was opened above, so this early return has to close it.
        if (!noGroup)
            EndUndoGroup();
        return;
    }
    // The brush indices are noted before RemoveCsgTargetPolys works on the selection, since the
    // search for linked polys further down still needs them.
    HashSet<int32_t> shownBrushes;
    if (settings.showCsgBrushes) {
        for (int32_t i = 0; i < selection.Count(); i++)
            shownBrushes.Insert(selection.KeyAt(i).first);
        RemoveCsgTargetPolys(selection);
    }
    SelectWholeBrushes();
    // Deleting a poly derived from a CSG brush deletes that brush.
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        // The link comes from the poly and may lie outside the brush array, hence the range check
        // before the brush is read. Marking the actor is enough here, as the next step turns marks
        // into polys.
        int32_t link = Poly(key.first, key.second).linkBrush;
        if (link >= 0 && link < brushes.Count() && Brush(link).actor)
            Brush(link).actor->flags |= kSelectedBit;
    }
    // Has to follow the loop above: the actors marked there bring in the polys of their brushes
    // here.
    SelectBrushesOfMarkedActors(*this);
    if (shownBrushes.Count() > 0 && brushes.Count() > 3) {
        // Brushes 0 to 2 are not searched. If brush 5 was in the selection, a poly of brush 7
        // whose linkBrush is 5 is deleted along with it.
        for (int32_t b = 3; b < brushes.Count(); b++) {
            const Array<EdPoly>& polys = Brush(b).polys;
            for (int32_t p = 0; p < polys.Count(); p++)
                if (shownBrushes.Contains(polys[p].linkBrush))
                    selection.Insert(PolyKey{ b, p });
        }
    }
    // A set has no order that can be rearranged, so the keys go into an array that SortForRemoval
    // can put in the order the removals need.
    Array<PolyKey> pairs;
    for (int32_t i = 0; i < selection.Count(); i++)
        pairs.Add(selection.KeyAt(i));
    SortForRemoval(pairs);
    // Validity is tested right before each action, against the map as the earlier removals left
    // it.
    for (const PolyKey& key : pairs)
        if (IsValidPoly(key.first, key.second))
            Add(new RemovePolyAction(key.first, key.second));
    Array<ObjectPtr<Core::Object>>& children = mapContainer->children;
    // Walks backwards over the live list, so taking out entry i does not shift the entries still
    // to be visited.
    for (int32_t i = children.Count() - 1; i >= 0; i--)
        if (children[i] && (children[i]->flags & kSelectedBit))
            Add(new RemoveActorAction(children[i].Get()));
    // The keys name polys that are gone, so they are dropped before the bounds are worked out and
    // listeners are told.
    selection.Clear();
    UpdateSelectionBounds();
    mapContainer->ClearMarks();
    NotifySelectionChanged();
    if (!noGroup)
        EndUndoGroup();
}

// ---- duplicating

// The brushes of the selection that have an actor, each once in order of
// first appearance; all their polys join the selection.
static void CollectWholeBrushes(EdMap& map, Array<int32_t>& whole)
{
    // The loop inserts into the set it walks, so the count is read anew on each pass and the brush
    // index is held by value. Keys added on the way are met later and dropped by the seen test.
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        int32_t b = map.selection.KeyAt(i).first;
        if (b < 0 || b >= map.brushes.Count() || !map.Brush(b).actor)
            continue;
        bool seen = false;
        for (int32_t w : whole)
            seen = seen || w == b;
        if (seen)
            continue;
        whole.Add(b);
        for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++)
            map.selection.Insert(PolyKey{ b, p });
    }
}

// With brush 4 copied as 9, a value of 4 gives 9, while 6, which was not copied, stays 6.
static int32_t Remapped(const HashMap<int32_t, int32_t>& remap, int32_t value)
{
    const int32_t* found = remap.FindValue(value);
    return found ? *found : value;
}

// Works in the order brushes, polys, actors: the polys need the indices of the new brushes, and
// the actor copies are linked to those brushes. With polysOnly no brush or actor is copied, and
// toBrushZero has an effect in that case alone.
void EdMap::DuplicateSelection(bool polysOnly, bool toBrushZero)
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr(polysOnly ? "Duplicate polys" : "Duplicate"));
    // One chain id is shared by all poly copies of this command.
    uint32_t chain = EdPoly::NewChainId();
    bool intoBrushZero = polysOnly && toBrushZero;
    Array<int32_t> whole;
    if (!polysOnly) {
        SelectWholeBrushes();
        if (settings.showCsgBrushes)
            RemoveCsgTargetPolys(selection);
        CollectWholeBrushes(*this, whole);
    }
    HashMap<int32_t, int32_t> brushCopies;
    for (int32_t b : whole) {
        RefPtr<EdBrush> copy = CopyBrushFields(Brush(b), true);
        Add(new AddBrushAction(copy.Get()));
        // The action has appended the brush, so the last index is the copy's.
        brushCopies.ValueAt(brushCopies.FindOrAdd(b)) = brushes.Count() - 1;
    }

    HashMap<int32_t, int32_t> groups;
    // New polys are collected apart from the selection, so the loop does not go on to duplicate
    // its own copies.
    HashSet<PolyKey> added;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        // Held by value, because the action below may grow the very array this poly lives in.
        EdPoly copy(Poly(key.first, key.second));
        if (intoBrushZero && (copy.flags & EdPoly::CsgLinked))
            continue;
        // Polys that shared a group share a new one, separate from the group of the originals. The
        // new id is requested when an old group is first met and then looked up for its other
        // members.
        if (copy.groupId >= 0) {
            int32_t found = groups.Find(copy.groupId);
            if (found < 0) {
                int32_t id = NextGroupId();
                found = groups.FindOrAdd(copy.groupId);
                groups.ValueAt(found) = id;
            }
            copy.groupId = groups.ValueAt(found);
        }
        // A poly whose brush was not copied whole is duplicated inside its own brush; one from
        // brush 5, copied as 9, goes to brush 9.
        int32_t target = intoBrushZero ? 0 : Remapped(brushCopies, key.first);
        if (copy.linkBrush >= 0)
            copy.linkBrush = Remapped(brushCopies, copy.linkBrush);
        if (intoBrushZero) {
            // Copies moved into brush 0 become plain polys with no tie to a CSG brush.
            copy.linkBrush = -1;
            copy.linkPoly = -1;
        }
        copy.chainId = chain;
        Add(new AddPolyAction(target, copy));
        // The poly was appended, so its key is the last index of the target brush.
        added.Insert(PolyKey{ target, Brush(target).polys.Count() - 1 });
    }

    if (!polysOnly) {
        // A copy of the list, since adding actors grows the container's own list and the loop
        // would otherwise run into the new ones.
        Array<ObjectPtr<Core::Object>> existing = mapContainer->children;
        ActorCopies actors;
        for (const ObjectPtr<Core::Object>& child : existing) {
            Core::Object* object = child.Get();
            if (!object)
                continue;
            // A brush may have been copied because one of its polys was selected, without its
            // actor being marked. That actor is copied as well, so the new brush gets an actor of
            // its own.
            bool ownsCopiedBrush =
                MapActors::IsBrushActor(object) && brushCopies.Find(MapActors::GetBrushIndex(object)) >= 0;
            if (!(object->flags & kSelectedBit) && !ownsCopiedBrush)
                continue;
            ObjectPtr<Core::Object> copy = actors.Copy(*this, object);
            if (!copy)
                continue;
            // The mark passes from the original to the copy, and stays on the original if the copy
            // failed.
            object->flags &= ~kSelectedBit;
            if (ownsCopiedBrush)
                ActorCopies::LinkBrush(*this, copy.Get(), *brushCopies.FindValue(MapActors::GetBrushIndex(object)));
            actors.Add(*this, copy.Get());
        }
        actors.RetargetCsgBrushes();
    }
    EndUndoGroup();
    // The new polys replace the old selection, so a following command acts on the duplicates.
    selection = added;
    UpdateSelectionBounds();
    if (!polysOnly) {
        NotifySelectionChanged();
    } else if (intoBrushZero) {
        mapContainer->ClearMarks();
        NotifySelectionChanged();
    }
}

// ---- copying

// Fills the destination container with this map's container through a
// package kept in memory.
static bool CopyContainer(Core::Package* from, Core::Package* to)
{
    MemoryStream stream;
    if (!Core::Package::Save(from, &stream, false, false))
        return false;
    stream.Seek(0, 0);
    return Core::Package::Load(to, &stream);
}

void EdMap::CopySelectionTo(EdMap& destination)
{
    FlushPendingEdits();
    destination.Clear();
    SelectWholeBrushes();
    if (settings.showCsgBrushes)
        RemoveCsgTargetPolys(selection);
    // A failure is logged and the copy goes on with the polys.
    if (!CopyContainer(mapContainer.Get(), destination.mapContainer.Get()))
        Log::Printf("failed to copy the map's actors\n");
    // The marks are not stored: the copies keep the order of the source, so
    // the source's marks pick the copies to keep.
    Array<ObjectPtr<Core::Object>>& copied = destination.mapContainer->children;
    const Array<ObjectPtr<Core::Object>>& source = mapContainer->children;
    // Equal counts are the condition for pairing entry i of one list with entry i of the other. If
    // they differ, no mark can be matched to a copy, and the destination ends up with no actors.
    if (copied.Count() == source.Count()) {
        // Backwards, so a removal leaves the pairing of all lower indices intact.
        for (int32_t i = copied.Count() - 1; i >= 0; i--) {
            if (source[i] && (source[i]->flags & kSelectedBit))
                continue;
            // Frees the name in the destination, as the actor that held it is about to be dropped.
            if (copied[i])
                destination.mapContainer->ReleaseName(copied[i]->name);
            copied.RemoveAt(i);
        }
    } else {
        copied.Clear();
    }
    // The whole table is taken over, so the material indices in the copied polys hold without a
    // remap until Paste.
    destination.materials = materials;
    destination.brushes.Clear();
    // All brushes are recreated, even those that get no polys, so that brush indices in keys, poly
    // links and actors mean the same in the destination.
    for (const RefPtr<EdBrush>& brush : brushes)
        destination.brushes.Add(CopyBrushFields(*brush, false));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        // Paste adds nothing from brushes 1 and 2 either.
        if (key.first == 1 || key.first == 2 || !IsValidPoly(key.first, key.second))
            continue;
        // Group ids and brush links are kept as they stand; Paste translates them for the map it
        // pastes into.
        EdPoly copy(Poly(key.first, key.second));
        copy.scratch = 0;
        copy.tag = -1;
        copy.lightmapIndex = -1;
        destination.Brush(key.first).polys.Add(copy);
        destination.Brush(key.first).MarkBoundsDirty();
    }
    // The copied bounds still describe the full source brush, so they are worked out again, once
    // per brush, after its selected polys are in.
    for (const RefPtr<EdBrush>& brush : destination.brushes)
        brush->UpdateBoundsIfDirty();
}

// Unlike CopySelectionTo, this neither flushes pending edits nor touches the selection.
void EdMap::CopyTo(EdMap& destination)
{
    destination.Clear();
    destination.filePath = filePath;
    // When the first container fails, the second is not tried; materials and brushes are copied
    // either way.
    if (!CopyContainer(mapContainer.Get(), destination.mapContainer.Get()) ||
        !CopyContainer(metaContainer.Get(), destination.metaContainer.Get()))
        Log::Printf("failed to copy the map's actors\n");
    destination.materials = materials;
    destination.brushes.Clear();
    for (const RefPtr<EdBrush>& brush : brushes) {
        RefPtr<EdBrush> copy = CopyBrushFields(*brush, false);
        copy->polys = brush->polys;
        for (EdPoly& poly : copy->polys)
            poly.lightmapIndex = -1;
        destination.brushes.Add(copy);
    }
}

// ---- pasting

// The union of the boxes of the polys of every brush but 1 and 2 and of the
// origins of the actors.
static Geom::Box3 PasteBounds(EdMap& source)
{
    Geom::Box3 box = Geom::Box3::Empty();
    for (int32_t b = 0; b < source.brushes.Count(); b++) {
        if (b == 1 || b == 2)
            continue;
        for (const EdPoly& poly : source.Brush(b).polys)
            box.Add(poly.bounds);
    }
    // An actor adds its origin as a point, not its extent.
    for (const ObjectPtr<Core::Object>& child : source.mapContainer->children)
        if (MapActors::IsActor(child.Get()))
            box.AddPoint(MapActors::GetVec3(child.Get(), "origin"));
    return box;
}

static void MovePoly(EdPoly& poly, const Geom::Vec3& offset)
{
    for (EdPolyVertex& v : poly.verts)
        v.pos = v.pos + offset;
    // The tessellated points are stored separately, so they are shifted too and need no rebuild.
    for (EdPolyVertex& v : poly.tessVerts)
        v.pos = v.pos + offset;
    // The texture origin travels with the points, so the texture coordinates computed last from it
    // keep the texture in place on the poly.
    poly.texOrigin = poly.texOrigin + offset;
    poly.UpdateBounds();
    poly.FitPlane(kPlaneTolerance);
    poly.UpdateTexCoords();
}

// Old group ids in order of first appearance: the first gets the next free
// id of this map, each following one the id after the previous.
static void RemapGroups(EdMap& map, EdMap& source, HashMap<int32_t, int32_t>& groups)
{
    int32_t next = -1;
    // Covers the polys of all source brushes, so Paste can look up the group of any poly without a
    // test for a missing entry.
    for (const RefPtr<EdBrush>& brush : source.brushes) {
        for (const EdPoly& poly : brush->polys) {
            if (poly.groupId < 0 || groups.Find(poly.groupId) >= 0)
                continue;
            // No poly is added during this scan, so the map is asked once and later ids are
            // counted up from the answer. With 7 free, source groups 3, 5, 3 become 7, 8, 7.
            next = next < 0 ? map.NextGroupId() : next + 1;
            groups.ValueAt(groups.FindOrAdd(poly.groupId)) = next;
        }
    }
}

// Builds the material, group and brush tables as it goes, since source indices mean nothing in
// this map, and handles actors last because they need the finished brush table. Without a target
// everything keeps its source position.
void EdMap::Paste(EdMap& source, const Geom::Vec3* target)
{
    FlushPendingEdits();
    RefreshSelection();
    BeginUndoGroup(String::StringFromCStr("Paste"));
    uint32_t chain = EdPoly::NewChainId();
    // Position is the source's material index, value is this map's index.
    Array<int32_t> materialRemap;
    for (int32_t i = 0; i < source.materials.Count(); i++)
        materialRemap.Add(FindOrAddMaterial(source.materials.KeyAt(i)));
    Geom::Vec3 offset = { 0, 0, 0 };
    if (target) {
        // Both points are snapped before the subtraction, so the offset is a step between grid
        // points and pasted polys keep their alignment. If they snap to 16 and 40 on an axis, the
        // offset there is 24.
        Geom::Vec3 to = *target, from = PasteBounds(source).Centre();
        SnapToGrid(to);
        SnapToGrid(from);
        offset = to - from;
    }
    HashMap<int32_t, int32_t> groups;
    RemapGroups(*this, source, groups);

    HashMap<int32_t, int32_t> brushRemap;
    HashSet<PolyKey> added;
    for (int32_t t = 0; t < source.brushes.Count(); t++) {
        // Brush 0 merges into brush 0, brushes 1 and 2 are dropped as -1, and later ones become
        // new brushes. In a map of five brushes, source brush 3 becomes 5 and source brush 4
        // becomes 6.
        int32_t into = t == 1 || t == 2 ? -1 : 0;
        if (t > 2) {
            RefPtr<EdBrush> brush = CopyBrushFields(source.Brush(t), false);
            Add(new AddBrushAction(brush.Get()));
            into = brushes.Count() - 1;
        }
        brushRemap.ValueAt(brushRemap.FindOrAdd(t)) = into;
        if (into < 0)
            continue;
        for (const EdPoly& poly : source.Brush(t).polys) {
            EdPoly copy(poly);
            if (target)
                MovePoly(copy, offset);
            // An index past the source's table becomes -1 instead of reading beyond the remap
            // array.
            if (copy.materialIndex >= 0)
                copy.materialIndex = copy.materialIndex < materialRemap.Count() ? materialRemap[copy.materialIndex] : -1;
            if (copy.groupId >= 0)
                copy.groupId = *groups.FindValue(copy.groupId);
            copy.linkPoly = -1;
            if (copy.linkBrush >= 0) {
                const int32_t* remapped = brushRemap.FindValue(copy.linkBrush);
                copy.linkBrush = remapped ? *remapped : 0;
            }
            copy.chainId = chain;
            // The poly is handed over as an rvalue and is not used again after this.
            Add(new AddPolyAction(into, static_cast<EdPoly&&>(copy)));
            added.Insert(PolyKey{ into, Brush(into).polys.Count() - 1 });
        }
    }

    ActorCopies actors;
    for (const ObjectPtr<Core::Object>& child : source.mapContainer->children) {
        Core::Object* object = child.Get();
        if (!object)
            continue;
        ObjectPtr<Core::Object> copy = actors.Copy(*this, object);
        if (!copy)
            continue;
        if (target && MapActors::IsActor(copy.Get()))
            MapActors::SetVec3(copy.Get(), "origin", MapActors::GetVec3(copy.Get(), "origin") + offset);
        if (MapActors::IsBrushActor(copy.Get())) {
            // The copy still carries the brush index of the source map. Brushes 1 and 2 are found
            // with the value -1, which leaves the actor without a brush, as does an index with no
            // entry.
            const int32_t* remapped = brushRemap.FindValue(MapActors::GetBrushIndex(copy.Get()));
            if (!remapped)
                Log::Printf("failed to remap to map brush!\n");
            ActorCopies::LinkBrush(*this, copy.Get(), remapped ? *remapped : -1);
        }
        actors.Add(*this, copy.Get());
    }
    actors.RetargetCsgBrushes();
    EndUndoGroup();
    selection = added;
    UpdateSelectionBounds();
    NotifySelectionChanged();
}

// ---- actor commands

void EdMap::ChangeClass(Name classId)
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Change class"));
    // An unknown class gives null: no actor is changed, but the selection and marks are still
    // cleared below.
    ClassInfo* newClass = ClassRegistry::FindClass(classId);
    ClassInfo* brushClass = ClassRegistry::FindClass(BrushClassName());
    bool toBrush = newClass && brushClass && newClass->IsA(brushClass);
    // Iterates over a copy, as the actions may alter the container's list.
    Array<ObjectPtr<Core::Object>> actors = mapContainer->children;
    for (const ObjectPtr<Core::Object>& child : actors) {
        Core::Object* object = child.Get();
        // Brush actors change to brush classes alone, and other actors to non-brush classes alone,
        // so a brush does not lose the kind of actor it needs.
        if (newClass && object && (object->flags & kSelectedBit) && MapActors::IsBrushActor(object) == toBrush)
            Add(new ChangeActorClassAction(object, classId));
    }
    selection.Clear();
    UpdateSelectionBounds();
    mapContainer->ClearMarks();
    NotifySelectionChanged();
    EndUndoGroup();
}

void EdMap::ReorderActor(const String& name, int32_t where)
{
    if (name.IsEmpty())
        return;
    Name wanted = Name::FromCStr(name.CStr());
    Array<ObjectPtr<Core::Object>>& children = mapContainer->children;
    int32_t i = 0;
    while (i < children.Count() && !(children[i] && children[i]->name == wanted))
        i++;
    int32_t n = children.Count();
    // An unknown name returns before an undo group is opened.
    if (i == n)
        return;
    int32_t to = i;
    // 0 moves one place towards the front, 1 one place towards the back, 2 to the front and 3 to
    // the back. The single steps stop at the ends: with five actors, index 4 moved by 1 stays 4.
    switch (where) {
    case 0: to = i - 1 > 0 ? i - 1 : 0; break;
    case 1: to = i + 1 < n - 1 ? i + 1 : n - 1; break;
    case 2: to = 0; break;
    case 3: to = n - 1; break;
    default: break;
    }
    BeginUndoGroup(String::StringFromCStr("Reorder entity"));
    Add(new ReorderActorAction(i, to));
    EndUndoGroup();
}

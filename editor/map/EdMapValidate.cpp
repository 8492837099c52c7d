// Brush validation after edits, undo, loading and imports: empty polygons
// purged, dangling brush links cut, group ids made dense and brush actors
// relinked. Also the poly grouping command.
#include "Core/Diag/Log.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

// Keeps brush data consistent once polygons have been removed, loaded or regrouped.
// ValidateBrushes drives the work: for one brush after another it purges on request, refreshes
// bounds and cuts links, then checks group ids across the whole map and relinks actors. Removals
// and group changes go through Add as undo actions, whereas link cuts are written straight into
// the polygons. Selection keys hold polygon indices, so a purge also passes a table from old index
// to new, with -1 for a removed polygon, to be applied to the selection.
void EdMap::RenumberSelection(int32_t brush, const Array<int32_t>& newIndex)
{
    Array<PolyKey> kept;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (key.first == brush)
            kept.Add(key);
    }
    for (const PolyKey& key : kept)
        selection.Remove(key);
    // New keys go in after the old ones are out, or an old key could erase a new one. With
    // newIndex {0, -1, 1} and polygons 1 and 2 selected, 1 is dropped and 2 becomes 1.
    for (const PolyKey& key : kept)
        if (key.second >= 0 && key.second < newIndex.Count() && newIndex[key.second] >= 0)
            selection.Insert(PolyKey{brush, newIndex[key.second]});
}

// Records the removal of the brush's polygons without vertices.
static void PurgeEmptyPolys(EdMap& map, int32_t b)
{
    const Array<EdPoly>& polys = map.Brush(b).polys;
    Array<int32_t> removed;
    Array<int32_t> newIndex;
    int32_t next = 0;
    for (int32_t k = 0; k < polys.Count(); k++) {
        if (polys[k].verts.Count() > 0) {
            // Survivors close up in order: vertex counts 4, 0, 3 give newIndex {0, -1, 1} and
            // removed {1}.
            newIndex.Add(next++);
        } else {
            newIndex.Add(-1);
            removed.Add(k);
        }
    }
    if (removed.Count() == 0)
        return;
    map.Add(new RemovePolysAction(b, removed));
    map.RenumberSelection(b, newIndex);
}

// Cuts links that name no existing polygon; returns how many.
static int32_t FixBrushLinks(EdMap& map, EdBrush& brush)
{
    int32_t fixes = 0;
    for (EdPoly& poly : brush.polys) {
        // A negative brush index means the polygon has no link, so it is not counted as a fix.
        if (poly.linkBrush < 0)
            continue;
        if (!map.IsValidPoly(poly.linkBrush, poly.linkPoly)) {
            poly.linkBrush = -1;
            poly.linkPoly = -1;
            fixes++;
        }
    }
    return fixes;
}

int32_t EdMap::NextGroupId() const
{
    // Computed in 64 bits: a file may hold the largest int32 as a group id.
    int64_t largest = -1;
    for (const RefPtr<EdBrush>& brush : brushes)
        for (const EdPoly& poly : brush->polys)
            if (poly.groupId > largest)
                largest = poly.groupId;
    // One above the largest id in use, so a map without groups starts at 0; the result is clamped
    // to the int32 range.
    int64_t next = largest + 1;
    return next > INT32_MAX ? INT32_MAX : int32_t(next);
}

// Renumbers the group ids by first appearance when they are not dense.
static void OptimizeGroups(EdMap& map, bool purge)
{
    int64_t largest = -1;
    HashMap<int32_t, int32_t> renumbered;
    for (const RefPtr<EdBrush>& brush : map.brushes) {
        for (const EdPoly& poly : brush->polys) {
            if (poly.groupId > largest)
                largest = poly.groupId;
            if (poly.groupId >= 0 && renumbered.Find(poly.groupId) < 0) {
                int32_t id = renumbered.Count();
                renumbered.ValueAt(renumbered.FindOrAdd(poly.groupId)) = id;
            }
        }
    }
    // Ids are dense exactly when the largest plus one equals the number of distinct ids. Ids 5, 2,
    // 5 give 6 against 2, so 5 becomes 0 and 2 becomes 1.
    int64_t before = largest + 1;
    int64_t distinct = renumbered.Count();
    if (before == distinct)
        return;
    // With purge set, the actions are added without opening a group here.
    if (!purge)
        map.UndoHistory::BeginGroup(String::StringFromCStr("Optimize brushes"));
    for (int32_t b = 0; b < map.brushes.Count(); b++) {
        const Array<EdPoly>& polys = map.Brush(b).polys;
        for (int32_t p = 0; p < polys.Count(); p++)
            if (polys[p].groupId >= 0)
                map.Add(new SetPolyGroupAction(b, p, *renumbered.FindValue(polys[p].groupId)));
    }
    Log::Printf("brush group indices optimized from %lld => %lld\n", (long long)before, (long long)distinct);
    if (!purge)
        map.UndoHistory::EndGroup();
}

void EdMap::RebuildPolys()
{
    for (RefPtr<EdBrush>& brush : brushes) {
        for (EdPoly& poly : brush->polys) {
            poly.UpdateBounds();
            poly.UpdateTexCoords();
        }
        brush->UpdateBounds();
    }
}

void EdMap::ValidateBrushes(bool purge)
{
    int32_t fixes = 0;
    for (int32_t i = 0; i < brushes.Count(); i++) {
        EdBrush& brush = *brushes[i];
        // Cleared first, so that a brush keeps no stale actor; RelinkBrushActors runs at the end
        // if there is a container.
        brush.actor = nullptr;
        if (purge)
            PurgeEmptyPolys(*this, i);
        brush.UpdateBoundsIfDirty();
        fixes += FixBrushLinks(*this, brush);
    }
    if (fixes > 0)
        Log::Printf("fixed %d invalid brushlinks\n", fixes);
    OptimizeGroups(*this, purge);
    // The later actor in container order wins when two name one brush.
    if (mapContainer)
        RelinkBrushActors();
}

void EdMap::GroupSelection()
{
    bool anyUngrouped = false;
    HashSet<int32_t> groups;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        int32_t id = Poly(key.first, key.second).groupId;
        if (id < 0)
            anyUngrouped = true;
        else
            groups.Insert(id);
    }
    // The command toggles: ids 3, 3 are ungrouped, while 3, 5 or 3, -1 get a fresh common id.
    bool ungroup = selection.Count() > 0 && !anyUngrouped && groups.Count() == 1;
    BeginUndoGroup(String::StringFromCStr(ungroup ? "Ungroup selection" : "Group selection"));
    // Taken once before the loop, because NextGroupId would rise after the first polygon received
    // the new id.
    int32_t id = ungroup ? -1 : NextGroupId();
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        Add(new SetPolyGroupAction(key.first, key.second, id));
    }
    EndUndoGroup();
}

void EdMap::RemoveCsgTargetPolys(HashSet<PolyKey>& set)
{
    // Names are gathered completely before anything is removed, so a brush that is itself a target
    // still contributes its own target.
    HashSet<Name> targets;
    for (int32_t i = 0; i < set.Count(); i++) {
        int32_t b = set.KeyAt(i).first;
        if (b < 0 || b >= brushes.Count())
            continue;
        Name target = MapActors::GetCsgTarget(brushes[b]->actor.Get());
        if (!target.IsNull())
            targets.Insert(target);
    }
    // Walks backwards so that a removal does not make it skip an entry not yet visited.
    for (int32_t i = set.Count() - 1; i >= 0; i--) {
        int32_t b = set.KeyAt(i).first;
        if (b < 0 || b >= brushes.Count())
            continue;
        Core::Object* actor = brushes[b]->actor.Get();
        if (actor && targets.Contains(actor->name)) {
            PolyKey key = set.KeyAt(i);
            set.Remove(key);
        }
    }
}

// Pending edits: a drag changes the live map on every mouse move, and only
// its end records one undo group (commit) or puts back the state from before
// it (flush). Also the Escape key of the editing modes.
#include "Core/Diag/Log.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <algorithm>
#include <cstring>

static bool InVertexMode(int32_t mode)
{
    return mode == EdMapSettings::ModeEditEdges || mode == EdMapSettings::ModeEditVertices;
}

bool EdMap::BeginPendingEdits()
{
    // An edit still pending is reverted, not committed, so the snapshots below are taken from a
    // state without a half-finished drag.
    FlushPendingEdits();
    bool subSelection = InVertexMode(settings.editMode);
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& poly = Poly(key.first, key.second);
        if (subSelection && !poly.HasSelectedVertex())
            continue;
        pendingPolyEdits.ValueAt(pendingPolyEdits.FindOrAdd(key)).Assign(poly);
        // One copy per brush is enough, as nothing moves during this loop. It is needed because
        // MoveSelection grows these bounds and growth cannot be worked back from the polys'
        // offsets.
        if (pendingBrushBounds.Find(key.first) < 0)
            pendingBrushBounds.ValueAt(pendingBrushBounds.FindOrAdd(key.first)) = brushes[key.first]->bounds;
    }
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (actor && (actor->flags & kSelectedBit))
            pendingActorEdits.Add(EdPendingActor{ MapActors::GetVec3(actor, "origin"),
                                                  MapActors::GetVec3(actor, "angles"), ObjectPtr<Core::Object>(actor) });
    }
    return true;
}

// Whether vertex j moves in the mode: in vertex mode only selected ones, in
// edge mode the ends of selected edges, otherwise all.
static bool VertexMoves(const EdPoly& poly, int32_t j, int32_t mode)
{
    bool own = (poly.verts[j].flags & EdPolyVertex::VertexSelected) != 0;
    if (mode == EdMapSettings::ModeEditVertices)
        return own;
    // The flag on a vertex selects the edge that starts there, so a vertex also moves when the one
    // before it is flagged. In a quad with vertex 1 flagged, vertices 1 and 2 move.
    if (mode == EdMapSettings::ModeEditEdges)
        return own || (poly.verts[poly.PrevIndex(j)].flags & EdPolyVertex::VertexSelected) != 0;
    return true;
}

// Changes the live map by one more step and records no undo. BeginPendingEdits has to come first,
// since commit and flush work from its snapshots. The delta is relative to the last call, not to
// the start of the drag.
void EdMap::MoveSelection(const Geom::Vec3& delta)
{
    if (selection.Count() > 0)
        dragOffset = dragOffset + delta;
    int32_t mode = settings.editMode;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        // Taken before the vertices move, because RealignTexAxes below needs the normal from
        // before the move.
        Geom::Vec3 normal = poly.plane.n;
        Array<uint8_t> moves;
        for (int32_t j = 0; j < poly.verts.Count(); j++)
            moves.Add(VertexMoves(poly, j, mode) ? 1 : 0);
        for (int32_t j = 0; j < poly.verts.Count(); j++)
            if (moves[j])
                poly.verts[j].pos = poly.verts[j].pos + delta;
        poly.UpdateBounds();
        poly.FitPlane(EdPoly::kPlaneEpsilon);
        // With texture lock a whole poly carries its texture origin along, so the image stays put
        // on the surface. Moving single vertices can tilt the plane, so there the axes are
        // realigned instead.
        if (!InVertexMode(mode) && settings.textureLock)
            poly.texOrigin = poly.texOrigin + delta;
        else
            poly.RealignTexAxes(normal);
        // The bounds can grow but not shrink while dragging; commit recomputes them and flush
        // restores the saved ones.
        brushes[key.first]->bounds.Add(poly.bounds);
    }
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!actor || !(actor->flags & kSelectedBit))
            continue;
        // A brush actor also takes its render box and its brush's bounds along. The brush's polys
        // are not touched here.
        if (MapActors::IsBrushActor(actor)) {
            Geom::Box3 box = MapActors::GetBox(actor, "renderInfo.box");
            if (box.Translate(delta))
                MapActors::SetBox(actor, "renderInfo.box", box);
            int32_t index = MapActors::GetBrushIndex(actor);
            if (index >= 0 && index < brushes.Count())
                brushes[index]->bounds.Translate(delta);
        }
        MapActors::SetVec3(actor, "origin", MapActors::GetVec3(actor, "origin") + delta);
    }
    UpdateSelectionBounds();
}

// Exact-value key of a position: NaN never equals, so bit patterns of
// distinct values never collide under this comparison.
struct PositionKey {
    // There is no tolerance: vertices that differ in the last bit of one coordinate count as
    // separate points and do not move together.
    float x, y, z;
    bool operator==(const PositionKey& other) const { return x == other.x && y == other.y && z == other.z; }
};

template<>
struct HashKeyTraits<PositionKey> {
    static uint32_t Hash(const PositionKey& key)
    {
        // +0 and -0 compare equal: hash them alike.
        float parts[3] = { key.x + 0.0f, key.y + 0.0f, key.z + 0.0f };
        return HashBytes(parts, sizeof parts);
    }
    static bool Equal(const PositionKey& a, const PositionKey& b) { return a == b; }
};

static bool SamePosition(const Geom::Vec3& a, const Geom::Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Moves vertices of unselected polys that sat exactly on a moved vertex's
// old position along with it, each such poly as one recorded change.
static void ChainVertices(EdMap& map, Array<PolyKey>& deletions)
{
    // First maps each moved vertex's old position to its new one, then looks for those old
    // positions in the other polys of the edited brushes. Polys that end up empty are queued in
    // deletions and not removed here, since removal would shift the indices still in use.
    HashSet<int32_t> editedBrushes, chainIds, linkedBrushes;
    HashMap<PositionKey, Geom::Vec3> moved;
    Geom::Box3 box;
    for (int32_t s = 0; s < map.pendingPolyEdits.Count(); s++) {
        PolyKey key = map.pendingPolyEdits.KeyAt(s);
        const EdPoly& before = map.pendingPolyEdits.ValueAt(s);
        const EdPoly& live = map.Poly(key.first, key.second);
        editedBrushes.Insert(key.first);
        chainIds.Insert(int32_t(live.chainId));
        if (live.linkBrush >= 0)
            linkedBrushes.Insert(live.linkBrush);
        // Pairs old and new vertices by index, so this has to run before the commit removes
        // duplicate vertices from the live polys.
        for (int32_t j = 0; j < before.verts.Count(); j++) {
            if (j >= live.verts.Count()) {
                Log::Printf("error: vertex size doesn't match for poly!\n");
                continue;
            }
            const Geom::Vec3& from = before.verts[j].pos;
            const Geom::Vec3& to = live.verts[j].pos;
            if (SamePosition(from, to))
                continue;
            // If two vertices shared an old position but went to different places, the later one
            // decides where the chained vertices go.
            moved.ValueAt(moved.FindOrAdd(PositionKey{ from.x, from.y, from.z })) = to;
            box.AddPoint(from);
        }
    }
    box.Inflate(0.01f);
    for (int32_t e = 0; e < editedBrushes.Count(); e++) {
        int32_t b = editedBrushes.KeyAt(e);
        for (int32_t j = 0; j < map.Brush(b).polys.Count(); j++) {
            const EdPoly& poly = map.Brush(b).polys[j];
            const Geom::Box3& pb = poly.bounds;
            bool touches = pb.minv.x <= box.maxv.x && pb.maxv.x >= box.minv.x && pb.minv.y <= box.maxv.y &&
                           pb.maxv.y >= box.minv.y && pb.minv.z <= box.maxv.z && pb.maxv.z >= box.minv.z;
            if (!touches || !chainIds.Contains(int32_t(poly.chainId)))
                continue;
            // A linked poly follows if its link brush is also that of an edited poly, or if its
            // own brush is one of those link brushes. Polys without a link always pass.
            if (poly.linkBrush >= 0 && !linkedBrushes.Contains(poly.linkBrush) && !linkedBrushes.Contains(b))
                continue;
            // Polys in the pending edit have already been moved by the drag, and the commit
            // records them.
            if (map.pendingPolyEdits.Find(PolyKey{b, j}) >= 0)
                continue;
            // Most polys near a large drag share no moved point: test
            // before copying.
            bool shares = false;
            for (const EdPolyVertex& vertex : poly.verts)
                shares = shares || moved.Find(PositionKey{ vertex.pos.x, vertex.pos.y, vertex.pos.z }) >= 0;
            if (!shares)
                continue;
            // The action's own copy becomes the new state, saving a copy.
            auto* action = new ModifyPolyAction(b, j, poly, poly);
            EdPoly& after = action->after;
            for (EdPolyVertex& vertex : after.verts)
                if (const Geom::Vec3* to = moved.FindValue(PositionKey{ vertex.pos.x, vertex.pos.y, vertex.pos.z }))
                    vertex.pos = *to;
            // Chained vertices can land on a neighbour and merge with it.
            after.RemoveDuplicateVertices(EdPoly::kPointEpsilon);
            if (after.verts.Count() == 0)
                deletions.Add(PolyKey{b, j});
            after.FitPlane(EdPoly::kPlaneEpsilon);
            after.UpdateBounds();
            after.UpdateTexCoords();
            map.Add(action);
        }
    }
}

// Removes the queued polys (brush ascending, poly descending) and shifts the
// selection entries behind each one down by one.
static void DeleteQueued(EdMap& map, Array<PolyKey>& deletions)
{
    // Highest index first within a brush: removing poly 7 leaves poly 3 where it was, but the
    // reverse order would turn 7 into 6.
    std::sort(deletions.begin(), deletions.end(), [](const PolyKey& a, const PolyKey& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    for (const PolyKey& doomed : deletions) {
        map.Add(new RemovePolyAction(doomed.first, doomed.second));
        Array<int32_t> shifted;
        // Entries are collected, then all removed, then put back one lower, so the selection is
        // not changed while it is walked and a new key cannot meet an old one. With 4, 5 and 6
        // selected and 4 removed, 4 and 5 remain selected.
        for (int32_t i = 0; i < map.selection.Count(); i++) {
            PolyKey key = map.selection.KeyAt(i);
            if (key.first == doomed.first && key.second >= doomed.second)
                shifted.Add(key.second);
        }
        for (int32_t q : shifted)
            map.selection.Remove(PolyKey{doomed.first, q});
        for (int32_t q : shifted)
            if (q > doomed.second)
                map.selection.Insert(PolyKey{doomed.first, q - 1});
    }
}

// Turns the finished drag into one undo group, in a fixed order: chained neighbours first, while
// old and new vertices still pair up, then the dragged polys and actors, and removals last,
// because the pending keys stop matching once indices shift.
void EdMap::CommitPendingEdits(const String& label)
{
    BeginUndoGroup(label);
    Array<PolyKey> deletions;
    if (settings.chainVertices)
        ChainVertices(*this, deletions);
    for (int32_t s = 0; s < pendingPolyEdits.Count(); s++) {
        PolyKey key = pendingPolyEdits.KeyAt(s);
        EdPoly& live = Poly(key.first, key.second);
        live.RemoveDuplicateVertices(EdPoly::kPointEpsilon);
        if (live.verts.Count() == 0) {
            deletions.Add(key);
            DeselectPoly(key.first, key.second, true);
        }
        // The live poly already holds the new state, so the action is recorded as done, with the
        // snapshot as its old state.
        AddDone(new ModifyPolyAction(key.first, key.second, pendingPolyEdits.ValueAt(s), live));
    }
    for (EdPendingActor& record : pendingActorEdits) {
        Core::Object* actor = record.actor.Get();
        Geom::Vec3 newOrigin = MapActors::GetVec3(actor, "origin");
        Geom::Vec3 newAngles = MapActors::GetVec3(actor, "angles");
        // The move action is given just the new values, so the actor first goes back to where the
        // drag began and Add then carries out the whole move.
        MapActors::SetVec3(actor, "origin", record.origin);
        MapActors::SetVec3(actor, "angles", record.angles);
        Add(new MoveActorAction(actor, newOrigin, newAngles));
    }
    DeleteQueued(*this, deletions);
    // Recomputes what the drag had enlarged, now that merged and removed polys are settled.
    for (int32_t i = 0; i < pendingBrushBounds.Count(); i++) {
        int32_t b = pendingBrushBounds.KeyAt(i);
        if (b < brushes.Count())
            brushes[b]->UpdateBounds();
    }
    EndUndoGroup();
    pendingPolyEdits.Clear();
    pendingBrushBounds.Clear();
    pendingActorEdits.Clear();
    UpdateSelectionBounds();
}

// Writes the snapshots straight back and records no undo, so a cancelled drag leaves no trace in
// the history. With nothing pending it just refreshes the selection bounds.
void EdMap::FlushPendingEdits()
{
    for (int32_t s = 0; s < pendingPolyEdits.Count(); s++) {
        PolyKey key = pendingPolyEdits.KeyAt(s);
        if (IsValidPoly(key.first, key.second))
            Poly(key.first, key.second).Assign(pendingPolyEdits.ValueAt(s));
    }
    for (int32_t i = 0; i < pendingBrushBounds.Count(); i++) {
        int32_t b = pendingBrushBounds.KeyAt(i);
        if (b < brushes.Count())
            brushes[b]->bounds = pendingBrushBounds.ValueAt(i);
    }
    for (EdPendingActor& record : pendingActorEdits) {
        MapActors::SetVec3(record.actor.Get(), "origin", record.origin);
        MapActors::SetVec3(record.actor.Get(), "angles", record.angles);
    }
    pendingPolyEdits.Clear();
    pendingBrushBounds.Clear();
    pendingActorEdits.Clear();
    UpdateSelectionBounds();
}

// The saved brush bounds need no test, as they are stored only alongside a poly edit.
bool EdMap::HasPendingEdits() const { return pendingPolyEdits.Count() > 0 || pendingActorEdits.Count() > 0; }

// Steps back one level per call: a pending drag is reverted first and the mode stays. Without one,
// clip, edge and vertex modes drop their points or vertex selection, and the next call returns to
// face mode.
void EdMap::CancelEdit()
{
    if (HasPendingEdits()) {
        FlushPendingEdits();
        return;
    }
    switch (settings.editMode) {
    case EdMapSettings::ModeClipManifold:
        // A count of -1 means no clip is under way; 0 still counts as one and is reset first.
        if (settings.clipPointCount >= 0) {
            settings.clipPointCount = -1;
            settings.clipDragMask = 0;
        } else {
            settings.SetEditMode(EdMapSettings::ModeEditFaces);
        }
        break;
    case EdMapSettings::ModeCreateFaces:
        if (faceBuildPoints.Count() > 0)
            faceBuildPoints.Clear();
        else
            RefreshSelection();
        break;
    case EdMapSettings::ModeEditFaces:
        RefreshSelection();
        break;
    case EdMapSettings::ModeEditEdges:
    case EdMapSettings::ModeEditVertices:
        if (!NoSelectedVertices())
            ClearVertexSelection();
        else
            settings.SetEditMode(EdMapSettings::ModeEditFaces);
        break;
    default:
        break;
    }
}

// True for an empty selection as well; keys that no longer name a poly are ignored.
bool EdMap::NoSelectedVertices() const
{
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (IsValidPoly(key.first, key.second) && brushes[key.first]->polys[key.second].HasSelectedVertex())
            return false;
    }
    return true;
}

// Goes through all brushes and not just the selected polys, so no flags stay behind on polys
// deselected earlier.
void EdMap::ClearVertexSelection()
{
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys)
            poly.ClearVertexSelection();
}

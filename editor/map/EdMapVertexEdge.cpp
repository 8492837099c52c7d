// Commands that change the vertices of the selected polys in place: sewing
// two polys together at their marked vertices, welding marked vertices to
// one point, snapping to the grid, splitting edges and polys, swapping two
// axes and cutting polys into triangles or convex pieces.
#include "Geom/PointGrid.h"
#include "Geom/Polygon.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <cmath>

// Reshapes selected polygons and records the result for undo by one of two routes. Sewing,
// splitting and triangulating build changed copies and hand them to Add as actions, while welding
// and snapping alter the live polygons between BeginPendingEdits and CommitPendingEdits. The first
// group flushes pending edits beforehand, so its copies do not start from an unfinished drag. Add
// applies an action at once, and the code that selects new pieces relies on this when it reads the
// brush's polygon count. Point grids bring nearly equal positions together, and whether a grid is
// shared or private decides which polygons can affect one another.
static constexpr float kWeldRadius = 1.0f / 2304.0f;
// Twice the weld radius, about 0.00087 against 0.00043; used for plane fits, splits and the planar
// and convex tests.
static constexpr float kPlaneTolerance = 1.0f / 1152.0f;

static bool IsMarked(const EdPolyVertex& v) { return (v.flags & EdPolyVertex::VertexSelected) != 0; }
static bool IsPinned(const EdPolyVertex& v) { return (v.flags & EdPolyVertex::VertexPinned) != 0; }

static void MarkedIndices(const EdPoly& poly, Array<int32_t>& out)
{
    // Clearing lets SewPairs refill a list it has used up.
    out.Clear();
    for (int32_t i = 0; i < poly.verts.Count(); i++)
        if (IsMarked(poly.verts[i]))
            out.Add(i);
}

// Welds the poly through the grid (unchanged when nothing moved), then
// refreshes its bounds and plane.
static void WeldAndFit(EdPoly& poly, Geom::PointGrid& grid)
{
    EdPoly welded;
    if (poly.WeldVertices(grid, welded) > 0)
        poly = welded;
    poly.UpdateBounds();
    poly.FitPlane(kPlaneTolerance);
}

// ---- sewing

// Moves the marked vertices of a and b together, pair by nearest pair.
// Returns whether any pair was sewn.
static bool SewPairs(EdPoly& a, EdPoly& b, Array<int32_t>& listA, Array<int32_t>& listB)
{
    // Set once b's marked vertices have all been paired while a still has some left. From then on
    // b's vertices stay put and serve as targets for the rest of a.
    bool refilled = false;
    bool sewn = false;
    // Each round takes one entry off listA, so the loop ends. With three marks in a and two in b,
    // two pairs are sewn first, then the third vertex of a moves to the nearest marked vertex of
    // b.
    while (listA.Count() > 0) {
        float best = 1e37f;
        int32_t ia = -1, ib = -1;
        for (int32_t i = 0; i < listA.Count(); i++) {
            for (int32_t j = 0; j < listB.Count(); j++) {
                float d = (a.verts[listA[i]].pos - b.verts[listB[j]].pos).LengthSquared();
                if (d < best) {
                    best = d;
                    ia = i;
                    ib = j;
                }
            }
        }
        // No distance was below the starting value, as with NaN positions, and the index -1 must
        // not be used.
        if (ia < 0)
            break;
        EdPolyVertex& va = a.verts[listA[ia]];
        EdPolyVertex& vb = b.verts[listB[ib]];
        // Read before the flags change below, so a vertex that becomes pinned in this round can
        // still move to its partner.
        bool pinnedA = IsPinned(va), pinnedB = IsPinned(vb);
        // Unpinned vertices at 0 and 4 meet at 2. If the one at 0 is pinned, both end at 0 and the
        // other becomes pinned too; if both are pinned, neither moves.
        Geom::Vec3 target = (va.pos + vb.pos) * 0.5f;
        if (refilled) {
            target = vb.pos;
        } else if (pinnedA && !pinnedB) {
            vb.flags |= EdPolyVertex::VertexPinned;
            target = va.pos;
        } else if (pinnedB && !pinnedA) {
            va.flags |= EdPolyVertex::VertexPinned;
            target = vb.pos;
        }
        if (!pinnedA)
            va.pos = target;
        if (!pinnedB)
            vb.pos = target;
        sewn = true;
        listA.RemoveAt(ia);
        // After the refill b's entries stay listed, so several vertices of a can land on the same
        // one.
        if (!refilled)
            listB.RemoveAt(ib);
        if (listB.Count() == 0 && listA.Count() > 0) {
            MarkedIndices(b, listB);
            refilled = true;
        }
    }
    return sewn;
}

void EdMap::SewVertices()
{
    if (settings.editMode != EdMapSettings::ModeEditVertices || selection.Count() != 2)
        return;
    FlushPendingEdits();
    PolyKey keyA = selection.KeyAt(0), keyB = selection.KeyAt(1);
    if (!IsValidPoly(keyA.first, keyA.second) || !IsValidPoly(keyB.first, keyB.second))
        return;
    Array<int32_t> listA, listB;
    MarkedIndices(Poly(keyA.first, keyA.second), listA);
    MarkedIndices(Poly(keyB.first, keyB.second), listB);
    if (listA.Count() == 0 || listB.Count() == 0)
        return;
    // SewPairs needs the longer list as a, because it refills only b's. Keys and lists are swapped
    // together so that they still belong to each other.
    if (listA.Count() < listB.Count()) {
        PolyKey key = keyA;
        keyA = keyB;
        keyB = key;
        Array<int32_t> list = listA;
        listA = listB;
        listB = list;
    }
    // Work is done on copies, as the live polygons supply the state before the change for
    // ModifyPolyAction.
    EdPoly a(Poly(keyA.first, keyA.second)), b(Poly(keyB.first, keyB.second));
    BeginUndoGroup(String::StringFromCStr("Sew vertices"));
    if (SewPairs(a, b, listA, listB)) {
        // One grid for both, so B's vertices land exactly on A's.
        Geom::PointGrid grid(1.0f, kWeldRadius);
        for (int side = 0; side < 2; side++) {
            EdPoly& poly = side == 0 ? a : b;
            PolyKey key = side == 0 ? keyA : keyB;
            WeldAndFit(poly, grid);
            // Sewing can bring neighbouring vertices of one polygon to the same spot.
            poly.RemoveDuplicateVertices(kWeldRadius);
            Add(new ModifyPolyAction(key.first, key.second, Poly(key.first, key.second), poly));
        }
    }
    EndUndoGroup();
}

// ---- welding

void EdMap::WeldVertices(bool lastSelected)
{
    if (settings.editMode != EdMapSettings::ModeEditVertices)
        return;
    // Starts the snapshot that each later exit has to close, by a flush when there is nothing to
    // weld or by the commit at the end.
    BeginPendingEdits();
    int32_t n = selection.Count();
    // With lastSelected the last polygon adds nothing to the average, though its marked vertices
    // still move to it. If it is the sole selected polygon, no sources remain and the command
    // ends.
    int32_t sources = n - (lastSelected ? 1 : 0);
    if (sources < 1) {
        FlushPendingEdits();
        return;
    }
    Geom::PointGrid grid(1.0f, kWeldRadius);
    Geom::Vec3 sum = { 0, 0, 0 };
    int32_t count = 0;
    for (int32_t i = 0; i < sources; i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        for (const EdPolyVertex& v : Poly(key.first, key.second).verts) {
            // A copy goes to the grid, which may alter it; the sum uses the vertex's own position.
            Geom::Vec3 p = v.pos;
            if (IsMarked(v) && grid.WeldOrInsert(p)) {
                sum = sum + v.pos;
                count++;
            }
        }
    }
    if (count == 0) {
        FlushPendingEdits();
        return;
    }
    // The plain average of the counted positions: (0, 0, 0) and (4, 2, 0) give (2, 1, 0).
    Geom::Vec3 target = sum * (1.0f / float(count));
    for (int32_t i = 0; i < n; i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        for (EdPolyVertex& v : poly.verts)
            if (IsMarked(v))
                v.pos = target;
        // Private to this polygon, so that its coinciding vertices collapse without being drawn to
        // points of another polygon.
        Geom::PointGrid own(1.0f, kWeldRadius);
        WeldAndFit(poly, own);
    }
    CommitPendingEdits(String::StringFromCStr("Weld vertices"));
}

// ---- grid

void EdMap::SnapToGrid(Geom::Vec3& point) const
{
    // Rounds to the nearest multiple, halves upwards: with a grid of 8, 12 becomes 16 and -12
    // becomes -8. The grid size must not be zero.
    float g = gridSize;
    for (int axis = 0; axis < 3; axis++)
        point[axis] = std::floor(point[axis] / g + 0.5f) * g;
}

bool EdMap::SnapSelectionToGrid()
{
    if (selection.Count() == 0 || selectionBounds.IsEmpty())
        return false;
    // Outside the vertex modes the box is snapped, not the single vertices, and the polygons are
    // remapped from the old box to the new. With a grid of 8, a side from 3 to 13 becomes 0 to 16.
    Geom::Box3 from = selectionBounds;
    Geom::Box3 to = from;
    SnapToGrid(to.minv);
    SnapToGrid(to.maxv);
    int32_t mode = settings.editMode;
    bool vertexMode = mode == EdMapSettings::ModeEditEdges || mode == EdMapSettings::ModeEditVertices;
    // Already aligned, so it reports success without leaving an undo step.
    if (!vertexMode && to.minv.x == from.minv.x && to.minv.y == from.minv.y && to.minv.z == from.minv.z &&
        to.maxv.x == from.maxv.x && to.maxv.y == from.maxv.y && to.maxv.z == from.maxv.z)
        return true;
    BeginPendingEdits();
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        if (!vertexMode) {
            // Passes true where ResizeSelection passes settings.textureLock, so that setting has
            // no effect here.
            poly.RemapBox(from, to, true);
            continue;
        }
        bool snapped = false;
        for (int32_t j = 0; j < poly.verts.Count(); j++) {
            // In edge mode a mark stands for the edge from that vertex to the next, so both ends
            // must snap. In a quad with just vertex 3 marked, vertices 3 and 0 move.
            bool moves = IsMarked(poly.verts[j]) ||
                         (mode == EdMapSettings::ModeEditEdges && IsMarked(poly.verts[poly.PrevIndex(j)]));
            if (moves) {
                SnapToGrid(poly.verts[j].pos);
                snapped = true;
            }
        }
        if (snapped) {
            poly.UpdateBounds();
            poly.FitPlane(kPlaneTolerance);
            poly.UpdateTexCoords();
        }
    }
    CommitPendingEdits(String::StringFromCStr("Snap to grid"));
    UpdateSelectionBounds();
    return true;
}

// ---- splitting

bool EdMap::SplitEdges()
{
    FlushPendingEdits();
    int32_t mode = settings.editMode;
    if (mode != EdMapSettings::ModeEditFaces && mode != EdMapSettings::ModeEditEdges &&
        mode != EdMapSettings::ModeEditVertices)
        return false;
    // One grid for all polys: a midpoint two neighbours share is one point.
    Geom::PointGrid grid(1.0f, kWeldRadius);
    BeginUndoGroup(String::StringFromCStr("Split edges"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        // The copy is subdivided while the live polygon still holds the state to restore on undo.
        EdPoly changed(Poly(key.first, key.second));
        changed.SubdivideEdges(mode == EdMapSettings::ModeEditEdges, &grid);
        Add(new ModifyPolyAction(key.first, key.second, Poly(key.first, key.second), changed));
    }
    EndUndoGroup();
    return true;
}

bool EdMap::SplitPolys()
{
    FlushPendingEdits();
    if (settings.editMode != EdMapSettings::ModeEditVertices)
        return false;
    BeginUndoGroup(String::StringFromCStr("Split polys"));
    Array<PolyKey> added;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly kept(Poly(key.first, key.second));
        EdPoly split;
        // On success the outline is shared between kept and split; otherwise the polygon is left
        // as it was and gets no action.
        if (!kept.SplitAtSelectedVertices(split, kPlaneTolerance))
            continue;
        Add(new ModifyPolyAction(key.first, key.second, Poly(key.first, key.second), kept));
        Add(new AddPolyAction(key.first, split));
        // The new polygon sits at the end of the brush, so its index can be read only after the
        // add.
        added.Add(PolyKey{ key.first, Brush(key.first).polys.Count() - 1 });
    }
    // Inserted after the loop, which runs up to the live selection count and would otherwise go on
    // to visit the new pieces.
    for (const PolyKey& key : added)
        selection.Insert(key);
    EndUndoGroup();
    return true;
}

bool EdMap::SwapAxes(int32_t first, int32_t second)
{
    if (selectionBounds.IsEmpty())
        return false;
    BeginUndoGroup(String::StringFromCStr("Swap axes"));
    // Fixed before the first action, so that polygons and actors swap about the same point.
    Geom::Vec3 pivot = selectionBounds.Centre();
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (IsValidPoly(key.first, key.second))
            Add(new SwapAxesAction(key.first, key.second, first, second, pivot, settings.textureLock));
    }
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!actor || !(actor->flags & kSelectedBit))
            continue;
        Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
        Geom::Vec3 swapped = origin;
        // Offsets from the pivot trade places. With pivot (10, 20, 0) and origin (13, 25, 0),
        // swapping axes 0 and 1 gives (15, 23, 0). Both lines read the untouched origin, and the
        // angles are passed on unchanged.
        swapped[first] = origin[second] - pivot[second] + pivot[first];
        swapped[second] = origin[first] - pivot[first] + pivot[second];
        Add(new MoveActorAction(actor, swapped, MapActors::GetVec3(actor, "angles")));
    }
    EndUndoGroup();
    UpdateSelectionBounds();
    return true;
}

// ---- triangles

// Replaces the poly by one poly per triangle of its outline, each with the
// replaced poly's fields and the vertex records at the triangle's indices.
static void TriangulatePoly(EdMap& map, PolyKey key, HashSet<PolyKey>& newSelection)
{
    // A full copy, since the live polygon is emptied below and adding pieces can move the brush's
    // array.
    const EdPoly source(map.Poly(key.first, key.second));
    Geom::Polygon outline;
    source.GetPolygon(outline);
    // The emptied polygon keeps its place in the brush instead of being removed, so the indices of
    // the polygons still to be visited stay valid.
    EdPoly emptied(source);
    emptied.Clear();
    map.Add(new ModifyPolyAction(key.first, key.second, source, emptied));
    Geom::TriangleList triangles;
    outline.Triangulate(triangles);
    for (const Geom::Triangle& triangle : triangles) {
        // Copying the source first carries over its material, flags and mapping; then just the
        // vertices are replaced.
        EdPoly piece(source);
        piece.verts.Resize(0);
        // The unsigned comparison rejects negative indices as well as those past the end. A
        // triangle left with fewer than three vertices is dropped.
        for (int32_t index : triangle)
            if (uint32_t(index) < uint32_t(source.verts.Count()))
                piece.verts.Add(source.verts[index]);
        if (piece.verts.Count() < 3)
            continue;
        piece.FitPlane(kPlaneTolerance);
        piece.UpdateBounds();
        map.Add(new AddPolyAction(key.first, piece));
        newSelection.Insert(PolyKey{ key.first, map.Brush(key.first).polys.Count() - 1 });
    }
}

void EdMap::Triangulate(bool tessellate, bool noGroup)
{
    FlushPendingEdits();
    // With noGroup set, neither the opening nor the closing call is made, leaving the grouping to
    // the caller.
    if (!noGroup)
        BeginUndoGroup(String::StringFromCStr("Triangulate"));
    HashSet<PolyKey> newSelection;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        const EdPoly& poly = Poly(key.first, key.second);
        if (poly.IsPatch())
            continue;
        // Triangles stay whole and remain selected. With tessellate, flat convex polygons do too,
        // because the aim is then convex pieces and not triangles.
        if (poly.verts.Count() == 3 ||
            (tessellate && poly.IsPlanar(kPlaneTolerance) && poly.IsConvex(kPlaneTolerance, 0.0f))) {
            newSelection.Insert(key);
            continue;
        }
        TriangulatePoly(*this, key, newSelection);
    }
    // Replaced after the loop, which still needed the old keys.
    ClearPolySelection();
    selection = newSelection;
    UpdateSelectionBounds();
    // Passes repeat until one merges nothing, since a merge can make another possible. They run
    // before the group closes, so they belong to the same undo step when there is one.
    if (tessellate)
        while (MergePolys(nullptr, false) > 0) {
        }
    if (!noGroup)
        EndUndoGroup();
}

// Shape operations on the selection: revolving its open edges around an
// axis (lathe or spiral stairs), mirroring across the selection's centre,
// turning polys around, inserting a picked point into the nearest edge and
// copying world polys into the selected CSG brushes.
#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "Geom/PointGrid.h"
#include "Geom/Quat.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"
#include "editor/map/MapActors.h"

#include <cmath>

// Turns the selected polys into new or changed geometry, recording the edits in named undo groups.
// Revolve takes the longest path: FindOpenEdges collects the outline edges, Sweep places them at
// successive angles, AddSweptPoly welds and adds the quads between, and a moved copy of the
// sources closes the end. The other operations walk the selection and skip keys that IsValidPoly
// rejects. Revolve, FlipAxis and AssignPolysToBrush bring the shared selection bounds up to date
// once their edits are in.
static constexpr float kWeldRadius = 1.0f / 2304.0f;
static constexpr float kPlaneTolerance = 1.0f / 1152.0f;
// Neighbours whose boxes come this close may share an edge.
static constexpr float kEdgeSearchMargin = 1.0f / 288.0f;
// A swept quad this nearly facing along the axis is a stair tread.
static constexpr float kTreadCosine = 0.99f;

int32_t EdMap::AddBrush()
{
    return brushes.Add(RefPtr<EdBrush>(new EdBrush));
}

// Edge c runs from vertex c to vertex c + 1, wrapping to vertex 0 at the end. Revolve fills the
// tree with selected polys only, so an edge shared with an unselected neighbour still counts as
// open. Each open edge appends two vertices and two copies of its owner, which keeps both arrays
// in step: edge 3 sits at indices 6 and 7 of each.
void EdMap::FindOpenEdges(const Geom::AabbTree<PolyKey>& tree, PolyKey entry, const EdPoly& poly,
                          Array<EdPolyVertex>& vertices, Array<PolyKey>& entries)
{
    Geom::Box3 box = poly.bounds;
    box.Inflate(kEdgeSearchMargin);
    Array<PolyKey> found;
    tree.QueryBox(box, found);
    int32_t count = poly.verts.Count();
    for (int32_t c = 0; c < count; c++) {
        bool shared = false;
        for (const PolyKey& other : found) {
            // The query also returns the poly itself, which would make its own edges look shared.
            if (other == entry || !IsValidPoly(other.first, other.second))
                continue;
            if (poly.SharesEdge(Poly(other.first, other.second), c, false)) {
                shared = true;
                break;
            }
        }
        if (shared)
            continue;
        entries.Add(entry);
        entries.Add(entry);
        vertices.Add(poly.verts[c]);
        vertices.Add(poly.verts[(c + 1) % count]);
    }
}

// p' = R (p - pivot) + offset, R given as a row-vector matrix.
static Geom::Vec3 Sweep(const Geom::Vec3& p, const Geom::Vec3& pivot, const Geom::Mat3& rotation,
                        const Geom::Vec3& offset)
{
    Geom::Vec3 v = p - pivot;
    v.MultiplyMat3(rotation);
    return v + offset;
}

static Geom::Mat3 RotationAbout(const Geom::Vec3& axis, float degrees)
{
    return Geom::Quat::FromAxisAngle(degrees, axis).ToMat3();
}

// Welds the points through the grid and adds the poly they build, with the
// current material and the flags of the poly whose edge was swept; false
// when they span no plane.
static bool AddSweptPoly(EdMap& map, Geom::PointGrid& grid, Geom::Vec3 (&points)[4], int32_t brush, uint64_t flags,
                         EdPoly& built)
{
    // Welding writes back into the caller's array, so Revolve's tread test below works on the
    // welded corners, and neighbouring quads meet in the same points.
    for (Geom::Vec3& p : points)
        grid.WeldOrInsert(p);
    if (!built.Build(4, points, kPlaneTolerance))
        return false;
    built.materialIndex = map.FindOrAddMaterial(map.currentMaterial);
    built.flags = flags;
    map.Add(new AddPolyAction(brush, built));
    // The key names the last poly of the brush, which relies on Add applying the action at once
    // and appending.
    map.selection.Insert(PolyKey{ brush, map.Brush(brush).polys.Count() - 1 });
    return true;
}

// Works from a fixed list of sources and copied edge vertices, because adding polys grows both the
// selection and the brushes being read. Step o turns from o to o + 1 parts of the negated arc: 360
// degrees in 4 steps takes step 1 from -90 to -180. The axis needs unit length, as it scales the
// rise and enters the tread cosine directly.
void EdMap::Revolve(const Geom::Vec3& pivot, const Geom::Vec3& axis)
{
    FlushPendingEdits();
    BeginUndoGroup(String::StringFromCStr("Revolve"));
    Array<PolyKey> sources;
    for (int32_t i = 0; i < selection.Count(); i++)
        if (IsValidPoly(selection.KeyAt(i).first, selection.KeyAt(i).second))
            sources.Add(selection.KeyAt(i));

    // A step count of zero or less becomes one, which keeps the divisions by steps defined.
    int32_t steps = settings.revolveSteps > 0 ? settings.revolveSteps : 1;
    float arc = float(settings.revolveArc);
    float rise = settings.revolveHeightIncrement;
    // With no rise a riser would have no height, so stairs fall back to the plain sweep.
    bool stairs = settings.revolveStairs && rise != 0.0f;
    Geom::AabbTree<PolyKey> tree;
    for (const PolyKey& key : sources)
        tree.AddItem(Poly(key.first, key.second).bounds, key);
    tree.Build(2);
    Array<EdPolyVertex> edgeVertices;
    Array<PolyKey> edgeEntries;
    // Patches get no side walls, but they are in the tree as neighbours and are copied as caps.
    for (const PolyKey& key : sources)
        if (!Poly(key.first, key.second).IsPatch())
            FindOpenEdges(tree, key, Poly(key.first, key.second), edgeVertices, edgeEntries);

    Geom::PointGrid grid(1.0f, kWeldRadius);
    for (int32_t o = 0; o < steps; o++) {
        Geom::Mat3 r0 = RotationAbout(axis, float(o) * -arc / float(steps));
        Geom::Mat3 r1 = RotationAbout(axis, float(o + 1) * -arc / float(steps));
        // The offset also puts the pivot back, so step 0 starts exactly on the source edge. A
        // stair step keeps both ends at one height: with a rise of 16, step 2 stays at -32 along
        // the axis, where a plain sweep runs from -32 to -48.
        Geom::Vec3 t0 = pivot - axis * (rise * float(o));
        Geom::Vec3 t1 = stairs ? t0 : pivot - axis * (rise * float(o + 1));
        for (int32_t e = 0; e + 1 < edgeVertices.Count(); e += 2) {
            PolyKey owner = edgeEntries[e];
            uint64_t flags = Poly(owner.first, owner.second).flags;
            const Geom::Vec3& a = edgeVertices[e].pos;
            const Geom::Vec3& b = edgeVertices[e + 1].pos;
            Geom::Vec3 a1 = Sweep(a, pivot, r0, t0), b1 = Sweep(b, pivot, r0, t0);
            Geom::Vec3 a2 = Sweep(a, pivot, r1, t1), b2 = Sweep(b, pivot, r1, t1);
            Geom::Vec3 quad[4] = { a2, b2, b1, a1 };
            EdPoly side;
            if (!AddSweptPoly(*this, grid, quad, owner.first, flags, side))
                continue;
            // The last step has no following tread to reach, so it gets no riser.
            if (!stairs || o >= steps - 1)
                continue;
            // An edge parallel to the axis sweeps a wall whose normal lies across the axis, so it
            // gets no riser. The length test comes first to keep a quad without area out of the
            // division.
            Geom::Vec3 n = Cross(quad[1] - quad[0], quad[2] - quad[0]);
            float length = n.Length();
            if (!(length > 0.0f) || !(std::fabs(Dot(n, axis) / length) > kTreadCosine))
                continue;
            Geom::Vec3 down = axis * rise;
            Geom::Vec3 riser[4] = { a2 - down, b2 - down, b2, a2 };
            EdPoly built;
            AddSweptPoly(*this, grid, riser, owner.first, flags, built);
        }
    }

    // The cap takes the full arc and the height of the last swept edge, so that it meets the last
    // quads: 8 steps with a rise of 16 put it at 112 for stairs and 128 for a plain sweep.
    Geom::Mat3 full = RotationAbout(axis, -arc);
    Geom::Vec3 capOffset = pivot - axis * (rise * float(stairs ? steps - 1 : steps));
    for (const PolyKey& key : sources) {
        EdPoly cap(Poly(key.first, key.second));
        for (EdPolyVertex& v : cap.verts) {
            v.pos = Sweep(v.pos, pivot, full, capOffset);
            grid.WeldOrInsert(v.pos);
        }
        cap.UpdateBounds();
        cap.FitPlane(kPlaneTolerance);
        // The cap faces away from its source. After a full turn without rise it lies on the source
        // back to back when ClearOppositeDuplicates runs.
        cap.Flip();
        Add(new AddPolyAction(key.first, cap));
        selection.Insert(PolyKey{ key.first, Brush(key.first).polys.Count() - 1 });
    }
    ClearOppositeDuplicates();
    EndUndoGroup();
    UpdateSelectionBounds();
}

// Mirrors about the centre of selectionBounds, which must be current on entry; it is read once so
// that polys and actors share one plane. An actor has only its origin mirrored: with the plane at
// 64, an origin at 16 moves to 112, and its angles are passed on unchanged.
bool EdMap::FlipAxis(int32_t axis)
{
    if (selectionBounds.IsEmpty() || axis < 0 || axis > 2)
        return false;
    BeginUndoGroup(String::StringFromCStr("Flip axis"));
    float m = selectionBounds.Centre()[axis];
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (IsValidPoly(key.first, key.second))
            Add(new MirrorPolyAction(key.first, key.second, axis, m, settings.textureLock));
    }
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!actor || !(actor->flags & kSelectedBit))
            continue;
        Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
        origin[axis] = 2.0f * m - origin[axis];
        Add(new MoveActorAction(actor, origin, MapActors::GetVec3(actor, "angles")));
    }
    EndUndoGroup();
    UpdateSelectionBounds();
    return true;
}

bool EdMap::FlipNormals()
{
    if (selection.Count() == 0)
        return false;
    BeginUndoGroup(String::StringFromCStr("Flip normals"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (IsValidPoly(key.first, key.second))
            Add(new FlipPolyAction(key.first, key.second));
    }
    EndUndoGroup();
    return true;
}

// InsertVertexNear edits the live poly in place, so a copy is taken first and the undo action
// receives both states. A poly where the insertion fails records nothing.
void EdMap::InsertVertex(const Geom::Vec3& point, int32_t axisMode, float maxDistance)
{
    BeginUndoGroup(String::StringFromCStr("Insert vertex"));
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& live = Poly(key.first, key.second);
        EdPoly before(live);
        if (live.InsertVertexNear(maxDistance, point, axisMode < 0 ? -1 : axisMode, kWeldRadius))
            Add(new ModifyPolyAction(key.first, key.second, before, live));
    }
    EndUndoGroup();
}

void EdMap::AssignPolysToBrush()
{
    FlushPendingEdits();
    HashSet<int32_t> targets;
    Array<PolyKey> worldPolys;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        // Polys of brush actors only name their brush as a target; the rest are sources, except
        // those marked CsgLinked, which are left out.
        if (MapActors::IsBrushActor(Brush(key.first).actor.Get()))
            targets.Insert(key.first);
        else if (!(Poly(key.first, key.second).flags & EdPoly::CsgLinked))
            worldPolys.Add(key);
    }
    if (selection.Count() == 0 || targets.Count() == 0) {
        Log::Printf("no brush polys selected => nothing done\n");
        return;
    }
    if (worldPolys.Count() == 0) {
        Log::Printf("no non-brush polys selected => nothing done\n");
        return;
    }
    BeginUndoGroup(String::StringFromCStr("Assign polys to brush"));
    // Each target receives each source: 2 brushes and 3 polys add 6 polys, while the log line
    // counts the 3 sources. The originals stay where they are and are put back into the selection
    // afterwards.
    for (int32_t t = 0; t < targets.Count(); t++)
        for (const PolyKey& key : worldPolys)
            Add(new AddPolyAction(targets.KeyAt(t), Poly(key.first, key.second)));
    EndUndoGroup();
    RefreshSelection();
    for (const PolyKey& key : worldPolys)
        selection.Insert(key);
    UpdateSelectionBounds();
    Log::Printf("copied %d polys\n", int(worldPolys.Count()));
}

// Selection commands of the menus and the map views: select all, rubber-band
// selection, growing the selection to connected polys, polys inside the
// selection box, matching actors, same material, unhide all. They build on
// the selection model (SelectPoly, SelectActor, SelectWholeBrushes).
#include "Core/Reflect/ClassInfo.h"
#include "Geom/BoxTree.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

#include <cmath>

// Changes what is selected by scanning brushes and actors for a box, a material, a tag, a CSG type
// or contact with polys already selected. Selected polys are keys in one set, while actors and
// vertices carry a flag of their own, so a command may touch several of these. The connected and
// same-material scans gather their matches first and hand them to SelectCollected, so the set they
// test against stays fixed. The selection bounds are either grown along the way or recomputed at
// the end. SelectAll and SelectInBox choose their work by edit mode.
static bool IsHiddenActor(Core::Object* actor)
{
    return (MapActors::GetEditorFlags(actor) & MapActors::kEditorHidden) != 0;
}

// Faces count as inside, so a box without thickness can still contain points. A box whose minimum
// exceeds its maximum on an axis contains none.
static bool Contains(const Geom::Box3& box, const Geom::Vec3& p)
{
    return p.x >= box.minv.x && p.x <= box.maxv.x && p.y >= box.minv.y && p.y <= box.maxv.y && p.z >= box.minv.z &&
           p.z <= box.maxv.z;
}

// Boxes that merely touch count as overlapping, which lets SelectConnectedPolys keep neighbours
// that share only a border.
static bool Overlaps(const Geom::Box3& a, const Geom::Box3& b)
{
    return a.minv.x <= b.maxv.x && a.maxv.x >= b.minv.x && a.minv.y <= b.maxv.y && a.maxv.y >= b.minv.y &&
           a.minv.z <= b.maxv.z && a.maxv.z >= b.minv.z;
}

static void MarkSelectedPolyVertices(EdMap& map)
{
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        PolyKey key = map.selection.KeyAt(i);
        if (map.IsValidPoly(key.first, key.second))
            for (EdPolyVertex& vertex : map.Poly(key.first, key.second).verts)
                vertex.flags |= EdPolyVertex::VertexSelected;
    }
}

// Marks vertices in the edge and vertex modes, selects actors and polys in the two face modes, and
// does nothing in other modes. Poly keys go straight into the set here instead of through
// SelectPoly, so the bounds are grown beside each insertion.
void EdMap::SelectAll()
{
    int32_t mode = settings.editMode;
    if (mode == EdMapSettings::ModeEditEdges || mode == EdMapSettings::ModeEditVertices) {
        // Has to be read before the marks are cleared. It makes the command a toggle: with no
        // vertex marked, the vertices of the selected polys all get marked; with at least one
        // marked, the command ends with none.
        bool noneMarked = NoSelectedVertices();
        ClearVertexSelection();
        if (noneMarked)
            MarkSelectedPolyVertices(*this);
        return;
    }
    if (mode != EdMapSettings::ModeCreateFaces && mode != EdMapSettings::ModeEditFaces)
        return;
    RefreshSelection();
    // A listener of the notification may have selected something itself.
    if (selection.Count() > 0)
        return;
    for (int32_t i = 0; i < mapContainer->children.Count(); i++) {
        Core::Object* actor = mapContainer->children[i].Get();
        if (MapActors::IsActor(actor) && !(actor->flags & kSelectedBit) && !IsHiddenActor(actor))
            SelectActor(actor, false, false);
    }
    // Brush 2 and the world box (the first six polys of brush 1) are never
    // part of "everything".
    static constexpr int32_t kWorldBoxPolys = 6;
    for (int32_t b = 0; b < brushes.Count(); b++) {
        if (b == 2)
            continue;
        const Array<EdPoly>& polys = brushes[b]->polys;
        for (int32_t p = b == 1 ? kWorldBoxPolys : 0; p < polys.Count(); p++) {
            if (!IsPolyVisible(polys[p]))
                continue;
            selection.Insert(PolyKey{ b, p });
            selectionBounds.Add(polys[p].bounds);
        }
    }
}

// The world polys made from the selected CSG brushes join the selection.
static void AddWorldCopiesOfCsgBrushes(EdMap& map)
{
    // The source brushes are collected in full before the first insertion, since inserting changes
    // the selection being walked. The caller checks that brush 1, the world, exists.
    HashSet<int32_t> csgBrushes;
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        int32_t b = map.selection.KeyAt(i).first;
        if (b < map.brushes.Count() && map.Brush(b).IsCsgBrush())
            csgBrushes.Insert(b);
    }
    if (csgBrushes.Count() == 0)
        return;
    const Array<EdPoly>& world = map.Brush(1).polys;
    for (int32_t p = 0; p < world.Count(); p++)
        if (csgBrushes.Contains(world[p].linkBrush))
            map.selection.Insert(PolyKey{ 1, p });
}

// Adds to the selection and never clears it. Edge mode does nothing, and vertex mode marks
// vertices of polys that are already selected. The other modes take visible polys that touch the
// box and then, unless polysOnly is set, actors whose origin lies inside it. Brush actors are left
// out of that last pass, as brushes are reached through their polys.
void EdMap::SelectInBox(const Geom::Box3& box, bool edgeTest, bool polysOnly)
{
    int32_t mode = settings.editMode;
    if (mode == EdMapSettings::ModeEditEdges)
        return;
    if (mode == EdMapSettings::ModeEditVertices) {
        for (int32_t i = 0; i < selection.Count(); i++) {
            PolyKey key = selection.KeyAt(i);
            if (!IsValidPoly(key.first, key.second))
                continue;
            for (EdPolyVertex& vertex : Poly(key.first, key.second).verts)
                if (Contains(box, vertex.pos))
                    vertex.flags |= EdPolyVertex::VertexSelected;
        }
        UpdateSelectionBounds();
        return;
    }
    for (int32_t b = 0; b < brushes.Count(); b++) {
        for (int32_t p = 0; p < brushes[b]->polys.Count(); p++) {
            const EdPoly& poly = brushes[b]->polys[p];
            if (IsPolyVisible(poly) && poly.TouchesBox(box, edgeTest) && !selection.Contains(PolyKey{ b, p }))
                SelectPoly(b, p, true, true);
        }
    }
    // Runs before SelectWholeBrushes so that the added world polys are part of the selection that
    // call works on.
    if (edgeTest && brushes.Count() > 1 && selection.Count() > 0)
        AddWorldCopiesOfCsgBrushes(*this);
    SelectWholeBrushes();
    if (!polysOnly) {
        for (int32_t i = 0; i < mapContainer->children.Count(); i++) {
            Core::Object* actor = mapContainer->children[i].Get();
            if (!MapActors::IsActor(actor) || MapActors::IsBrushActor(actor) || (actor->flags & kSelectedBit) ||
                IsHiddenActor(actor))
                continue;
            if (Contains(box, MapActors::GetVec3(actor, "origin")))
                SelectActor(actor, false, false);
        }
    }
    UpdateSelectionBounds();
}

// Selects the collected polys; the bounds are brought up to date once at
// the end, which leaves the same state as updating them after every poly
// (nothing in between reads them) without the quadratic cost.
static void SelectCollected(EdMap& map, const Array<PolyKey>& collected)
{
    for (const PolyKey& key : collected)
        map.SelectPoly(key.first, key.second, false, true);
    map.UpdateSelectionBounds();
}

// Grows the selection by one ring per call, because candidates are compared with the polys
// selected on entry and not with those just collected. In a strip of polys 0 to 4 with 2 selected,
// the first call adds 1 and 3, the second 0 and 4. The material and item filters look at the first
// selected poly only. True means there was a selection, not that it grew.
bool EdMap::SelectConnectedPolys(bool slope, bool sameMaterial, bool sameItem)
{
    static constexpr float kTouch = 1.0f / 2304.0f;
    if (selection.Count() == 0)
        return false;
    // A copy, so that growing selectionBounds during the scan does not widen the search.
    Geom::Box3 query = selectionBounds;
    query.Inflate(kTouch);
    PolyKey first = selection.KeyAt(0);
    int32_t material = Poly(first.first, first.second).materialIndex;
    Name item = Poly(first.first, first.second).item;
    Geom::AabbTree<int32_t> tree;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        Geom::Box3 box = Poly(key.first, key.second).bounds;
        box.Inflate(kTouch);
        // The tree stores positions in the selection, which KeyAt later turns into keys, so the
        // selection must not change until the scan is over.
        tree.AddItem(box, i);
    }
    tree.Build(2);
    // The factor converts degrees to radians. A maxSlope of 60 gives a cosine of 0.5: coplanar
    // polys facing the same way (dot 1) pass, polys at a right angle (dot 0) do not.
    float minCosine = std::cos(settings.maxSlope * 0.017453292f);
    Array<PolyKey> collected;
    Array<int32_t> near;
    for (int32_t b = 0; b < brushes.Count(); b++) {
        for (int32_t p = 0; p < brushes[b]->polys.Count(); p++) {
            const EdPoly& candidate = brushes[b]->polys[p];
            if (!IsPolyVisible(candidate) || !Overlaps(candidate.bounds, query) || selection.Contains(PolyKey{ b, p }))
                continue;
            if ((sameMaterial && candidate.materialIndex != material) || (sameItem && candidate.item != item))
                continue;
            tree.QueryBox(candidate.bounds, near);
            bool connects = false;
            for (int32_t k = 0; k < near.Count() && !connects; k++) {
                PolyKey key = selection.KeyAt(near[k]);
                // Connection stays within one brush, even where polys of two brushes touch.
                if (key.first != b)
                    continue;
                const EdPoly& selected = Poly(key.first, key.second);
                connects = candidate.IsAdjacent(selected, kTouch) &&
                           (!slope || Geom::Dot(selected.plane.n, candidate.plane.n) >= minCosine);
            }
            if (connects) {
                collected.Add(PolyKey{ b, p });
                selectionBounds.Add(candidate.bounds);
            }
        }
    }
    SelectCollected(*this, collected);
    return true;
}

// Replaces the selection with the polys whose bounds lie wholly inside the old selection box,
// shrunk by 0.1 on each side. A selected poly that reaches the border of that box therefore drops
// out. On an axis running from 0 to 0.15 the shrunk box would go from 0.1 to 0.05, so the call
// returns false while the old selection is still intact.
bool EdMap::SelectPolysInsideBounds()
{
    if (selection.Count() == 0)
        return false;
    Geom::Box3 box = selectionBounds;
    for (int axis = 0; axis < 3; axis++) {
        box.minv[axis] += 0.1f;
        box.maxv[axis] -= 0.1f;
        if (box.minv[axis] > box.maxv[axis])
            return false;
    }
    selection.Clear();
    selectionBounds = Geom::Box3::Empty();
    for (int32_t b = 0; b < brushes.Count(); b++) {
        const Array<EdPoly>& polys = brushes[b]->polys;
        for (int32_t p = 0; p < polys.Count(); p++) {
            const Geom::Box3& bounds = polys[p].bounds;
            // Both corners inside means the whole box is inside. Empty bounds are ruled out first,
            // as their corners describe no real extent.
            if (!bounds.IsEmpty() && Contains(box, bounds.minv) && Contains(box, bounds.maxv)) {
                selection.Insert(PolyKey{ b, p });
                selectionBounds.Add(bounds);
            }
        }
    }
    return true;
}

// What the marked actors have in common for SelectMatchingActors: their CSG
// types, their tags or their class names.
struct ActorTraits {
    HashSet<int32_t> csgTypes;
    // Tags when matching by tag, class names otherwise; one run never mixes the two.
    HashSet<Name> names;
};

// The names are filled even when matching by CSG type, so their count can serve as the result: a
// marked brush actor adds its type and also its class name or tag. Null tags are not stored, so
// marked actors without tags give false in a tag run, and untagged actors are not matched to each
// other.
static bool CollectTraits(EdMap& map, bool byTag, bool byCsgType, ActorTraits& traits)
{
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children) {
        Core::Object* actor = child.Get();
        if (!MapActors::IsActor(actor) || !(actor->flags & EdMap::kSelectedBit))
            continue;
        if (byCsgType) {
            if (!MapActors::IsBrushActor(actor))
                continue;
            traits.csgTypes.Insert(MapActors::GetCsgType(actor));
        }
        if (byTag) {
            Name tag = MapActors::GetName(actor, "tag");
            if (!tag.IsNull())
                traits.names.Insert(tag);
        } else {
            traits.names.Insert(actor->GetClass()->name);
        }
    }
    return traits.names.Count() > 0;
}

// Every poly of the actor's editor brush and, with a CSG world, the world
// polys made from it. An actor whose brush index names no brush (an
// unlinked brush actor has -1) brings no polys.
static void SelectBrushPolys(EdMap& map, Core::Object* actor)
{
    int32_t brush = MapActors::GetBrushIndex(actor);
    if (brush < 0 || brush >= map.brushes.Count())
        return;
    for (int32_t p = 0; p < map.Brush(brush).polys.Count(); p++)
        map.SelectPoly(brush, p, false, true);
    if (map.brushes.Count() <= 1)
        return;
    const Array<EdPoly>& world = map.Brush(1).polys;
    for (int32_t p = 0; p < world.Count(); p++)
        if (world[p].linkBrush == brush)
            map.SelectPoly(1, p, false, true);
}

// The traits are taken once before the scan, so actors selected along the way cannot widen the
// match. When both switches are set, the CSG type alone decides here, although CollectTraits still
// needs a marked brush actor with a tag. Listeners are notified once, after the whole scan.
void EdMap::SelectMatchingActors(bool byTag, bool byCsgType)
{
    FlushPendingEdits();
    ActorTraits traits;
    if (!CollectTraits(*this, byTag, byCsgType, traits))
        return;
    for (int32_t i = 0; i < mapContainer->children.Count(); i++) {
        Core::Object* actor = mapContainer->children[i].Get();
        if (!MapActors::IsActor(actor) || (actor->flags & kSelectedBit))
            continue;
        bool match;
        if (byCsgType)
            match = MapActors::IsBrushActor(actor) && traits.csgTypes.Contains(MapActors::GetCsgType(actor));
        else if (byTag)
            match = traits.names.Contains(MapActors::GetName(actor, "tag"));
        else
            match = traits.names.Contains(actor->GetClass()->name);
        if (!match)
            continue;
        SelectActor(actor, false, true);
        if (MapActors::IsBrushActor(actor))
            SelectBrushPolys(*this, actor);
    }
    NotifySelectionChanged();
    UpdateSelectionBounds();
}

// Collects the materials of the whole selection, not just of the first poly: with materials 3 and
// 7 selected, visible polys using either one join. True means there was a selection, even if
// nothing was added.
bool EdMap::SelectPolysWithSameMaterial()
{
    if (selection.Count() == 0)
        return false;
    HashSet<int32_t> wanted;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        wanted.Insert(Poly(key.first, key.second).materialIndex);
    }
    Array<PolyKey> collected;
    for (int32_t b = 0; b < brushes.Count(); b++) {
        const Array<EdPoly>& polys = brushes[b]->polys;
        for (int32_t p = 0; p < polys.Count(); p++) {
            if (selection.Contains(PolyKey{ b, p }) || !IsPolyVisible(polys[p]) ||
                !wanted.Contains(polys[p].materialIndex))
                continue;
            collected.Add(PolyKey{ b, p });
            selectionBounds.Add(polys[p].bounds);
        }
    }
    SelectCollected(*this, collected);
    return true;
}

// Hiding is stored in two places, a bit in the poly flags and one in the actor's editor flags, and
// both are cleared with their other bits kept. Actors that are not hidden are not written to, and
// the selection stays as it is.
void EdMap::UnhideAll()
{
    FlushPendingEdits();
    for (const RefPtr<EdBrush>& brush : brushes)
        for (EdPoly& poly : brush->polys)
            poly.flags &= ~EdPoly::Hidden;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        if (MapActors::IsActor(actor) && IsHiddenActor(actor))
            MapActors::SetEditorFlags(actor, MapActors::GetEditorFlags(actor) & ~MapActors::kEditorHidden);
    }
}

// The selection: polygons by (brush, poly) in a hash set kept in insertion
// order, actors by the mark bit of their flag word, vertices and edges by the
// VertexSelected bit; the selection bounds and the change notification.
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

// Selects (b, p) or, with toggle, deselects it when already selected.
static void SelectStep(EdMap& map, int32_t b, int32_t p, bool toggle, EdPoly* clicked)
{
    // The polySelected event is raised only for a newly added poly, and it passes the clicked poly
    // even when a companion is being added. Deselecting skips the bounds update because the caller
    // does one after all companions.
    PolyKey key{b, p};
    if (!map.selection.Contains(key)) {
        map.selection.Insert(key);
        map.polySelected(b, clicked);
    } else if (toggle) {
        map.DeselectPoly(b, p, true);
    }
}

// One link of the chain: selects the poly and its companions, then follows
// its brush link until a CSG brush, an unlinked poly or a poly this call has
// already visited (a link cycle ends there).
static bool SelectLinked(EdMap& map, int32_t b, int32_t p, bool toggle, bool skipBoundsUpdate,
                         HashSet<PolyKey>& visited)
{
    // An invalid link further down the chain also ends here and makes the whole call return false,
    // while polys selected before it stay selected.
    if (!map.IsValidPoly(b, p))
        return false;
    visited.Insert(PolyKey{b, p});
    EdBrush& brush = map.Brush(b);
    EdPoly* clicked = &brush.polys[p];
    int32_t group = clicked->groupId;
    int32_t linkBrush = clicked->linkBrush;
    int32_t linkPoly = clicked->linkPoly;
    SelectStep(map, b, p, toggle, clicked);
    // A negative groupId means the poly has no group.
    bool grouping = !map.settings.ignoreGroups && group >= 0;
    for (int32_t i = 0; (grouping || linkPoly >= 0) && i < brush.polys.Count(); i++) {
        if (i == p)
            continue;
        const EdPoly& other = brush.polys[i];
        bool grouped = grouping && other.groupId == group;
        // Polys with the same link target go together: if polys 3 and 7 of a brush both link to
        // (5, 4), clicking 3 also takes 7.
        bool linked = linkPoly >= 0 && other.linkBrush == linkBrush && other.linkPoly == linkPoly;
        if (grouped || linked)
            SelectStep(map, b, i, toggle, clicked);
    }
    if (!skipBoundsUpdate)
        map.UpdateSelectionBounds();
    if (brush.IsCsgBrush() || linkBrush < 0 || linkPoly < 0)
        return true;
    if (visited.Contains(PolyKey{linkBrush, linkPoly}))
        return true;
    return SelectLinked(map, linkBrush, linkPoly, toggle, skipBoundsUpdate, visited);
}

bool EdMap::SelectPoly(int32_t brush, int32_t poly, bool toggle, bool skipBoundsUpdate)
{
    // The set lives for one call, so a link cycle from A to B and back to A handles each starting
    // poly once. Without it the recursion would not end.
    HashSet<PolyKey> visited;
    return SelectLinked(*this, brush, poly, toggle, skipBoundsUpdate, visited);
}

// Returns false for an invalid poly and for one that was not selected; in both cases nothing
// changes.
bool EdMap::DeselectPoly(int32_t brush, int32_t poly, bool skipBoundsUpdate)
{
    if (!IsValidPoly(brush, poly) || !selection.Remove(PolyKey{brush, poly}))
        return false;
    Core::Object* actor = brushes[brush]->actor.Get();
    if (actor && (actor->flags & kSelectedBit)) {
        bool anyLeft = false;
        for (int32_t i = 0; i < selection.Count() && !anyLeft; i++)
            anyLeft = selection.KeyAt(i).first == brush;
        // The brush actor keeps its mark while another of its polys is still selected. When the
        // last one goes, the notification recomputes the bounds even if skipBoundsUpdate is set.
        if (!anyLeft) {
            actor->flags &= ~kSelectedBit;
            NotifySelectionChanged();
        }
    }
    if (!skipBoundsUpdate)
        UpdateSelectionBounds();
    return true;
}

// Gives every actor of the container in the actor's group the mark state.
static void MarkGroup(EdMap& map, Core::Object* actor, bool marked)
{
    // An actor without a group changes nothing else. No notification is sent from here, so the
    // caller sends one after the whole group has changed.
    Name group = MapActors::GetEditorGroup(actor);
    if (group.IsNull())
        return;
    for (const ObjectPtr<Core::Object>& child : map.mapContainer->children) {
        Core::Object* other = child.Get();
        if (!MapActors::IsActor(other) || MapActors::GetEditorGroup(other) != group)
            continue;
        if (marked)
            other->flags |= EdMap::kSelectedBit;
        else
            other->flags &= ~EdMap::kSelectedBit;
    }
}

bool EdMap::SelectActor(Core::Object* actor, bool toggle, bool noNotify)
{
    bool marked = (actor->flags & kSelectedBit) != 0;
    // Without toggle the actor always ends up marked; with toggle the mark flips. Selecting an
    // already marked actor without toggle therefore returns early, with no group marking and no
    // notification.
    bool wanted = !(toggle && marked);
    if (wanted == marked)
        return true;
    if (wanted)
        actor->flags |= kSelectedBit;
    else
        actor->flags &= ~kSelectedBit;
    if (!settings.ignoreGroups && MapActors::IsActor(actor))
        MarkGroup(*this, actor, wanted);
    if (!noNotify)
        NotifySelectionChanged();
    return true;
}

bool EdMap::SelectWholeBrushes()
{
    if (selection.Count() == 0)
        return false;
    // Gathers the brushes to take whole: those of selected polys whose actor is a brush actor, and
    // the ones such polys link to. Links to brushes 0 to 2 are left out.
    HashSet<int32_t> whole;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (MapActors::IsBrushActor(brushes[key.first]->actor.Get()))
            whole.Insert(key.first);
        int32_t link = Poly(key.first, key.second).linkBrush;
        if (link > 2)
            whole.Insert(link);
    }
    // Only one of these sets is filled, depending on showCsgBrushes. Names in targets widen the
    // selection to the target actor and all brushes aimed at it; names in shownTargets instead
    // hold back the target's linked polys.
    HashSet<Name> targets, shownTargets;
    for (int32_t i = 0; i < whole.Count(); i++) {
        int32_t b = whole.KeyAt(i);
        if (b >= brushes.Count())
            continue;
        Name target = MapActors::GetCsgTarget(brushes[b]->actor.Get());
        if (target.IsNull())
            continue;
        (settings.showCsgBrushes ? shownTargets : targets).Insert(target);
    }
    for (int32_t j = 0; j < brushes.Count(); j++) {
        Core::Object* actor = brushes[j]->actor.Get();
        bool taken = whole.Contains(j);
        if (!taken && MapActors::IsBrushActor(actor)) {
            Name target = MapActors::GetCsgTarget(actor);
            // The null test keeps brushes without a CSG target from being matched through an empty
            // name.
            taken = (!target.IsNull() && targets.Contains(target)) || targets.Contains(actor->name);
        }
        if (taken && actor && !(actor->flags & kSelectedBit)) {
            actor->flags |= kSelectedBit;
            if (!settings.ignoreGroups && MapActors::IsActor(actor))
                MarkGroup(*this, actor, true);
            // Sent once per newly marked brush actor and before that brush's polys are added, so
            // the bounds it computes are not final.
            NotifySelectionChanged();
        }
        bool skipLinked = settings.showCsgBrushes && actor && shownTargets.Contains(actor->name);
        const Array<EdPoly>& polys = brushes[j]->polys;
        // A brush that is not taken still gives the polys that link to a whole brush. With brush 5
        // in whole, a poly of brush 9 linked to 5 is added alone, unless brush 9's actor is in
        // shownTargets.
        for (int32_t k = 0; k < polys.Count(); k++)
            if (taken || (whole.Contains(polys[k].linkBrush) && !skipLinked))
                selection.Insert(PolyKey{j, k});
    }
    UpdateSelectionBounds();
    return true;
}

// Rebuilds the box from nothing and also clears the Hidden flag of each valid selected poly, so
// calling it can make polys visible again.
void EdMap::UpdateSelectionBounds()
{
    selectionBoundsStale = false;
    selectionBounds = Geom::Box3::Empty();
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        EdPoly& poly = Poly(key.first, key.second);
        poly.flags &= ~EdPoly::Hidden;
        selectionBounds.Add(poly.bounds);
    }
    if (!mapContainer)
        return;
    for (const ObjectPtr<Core::Object>& child : mapContainer->children) {
        Core::Object* actor = child.Get();
        // Brush actors add nothing by their origin; they count through their selected polys.
        if (!actor || !(actor->flags & kSelectedBit) || MapActors::IsBrushActor(actor))
            continue;
        Geom::Vec3 origin = MapActors::GetVec3(actor, "origin");
        // The first origin seeds both corners. The else-if below relies on minv not exceeding
        // maxv, which an empty box does not promise.
        if (selectionBounds.IsEmpty()) {
            selectionBounds.minv = origin;
            selectionBounds.maxv = origin;
            continue;
        }
        for (int axis = 0; axis < 3; axis++) {
            if (selectionBounds.minv[axis] > origin[axis])
                selectionBounds.minv[axis] = origin[axis];
            else if (selectionBounds.maxv[axis] < origin[axis])
                selectionBounds.maxv[axis] = origin[axis];
        }
    }
}

void EdMap::NotifySelectionChanged()
{
    Array<ObjectPtr<Core::Object>> marked;
    if (mapContainer)
        mapContainer->CollectMarked(marked);
    // With CSG brushes not shown, a multiple selection drops the brushes that have a CSG target. A
    // single marked object is passed on whatever it is.
    if (marked.Count() > 1 && !settings.showCsgBrushes) {
        Array<ObjectPtr<Core::Object>> kept;
        for (const ObjectPtr<Core::Object>& object : marked)
            if (!MapActors::IsBrushActor(object.Get()) || MapActors::GetCsgTarget(object.Get()).IsNull())
                kept.Add(object);
        marked = kept;
    }
    // Listeners run before the bounds are recomputed, so a handler that reads the bounds may still
    // see the former box.
    selectionChanged(marked);
    UpdateSelectionBounds();
}

// Actor marks are left alone, so marked actors that are not brushes still shape the bounds
// afterwards.
void EdMap::ClearPolySelection()
{
    selection.Clear();
    UpdateSelectionBounds();
}

void EdMap::RefreshSelection()
{
    selection.Clear();
    UpdateSelectionBounds();
    if (mapContainer)
        mapContainer->ClearMarks();
    // This must come after ClearMarks, since it collects the marked objects anew and then
    // recomputes the bounds without them.
    NotifySelectionChanged();
}

// While the map is busy, callers get the frozen box, so changes to the live one do not reach them
// until the work ends.
const Geom::Box3& EdMap::GetSelectionBounds() const { return IsBusy() ? frozenSelectionBounds : selectionBounds; }

// In edge and vertex modes this is the mean of the marked vertices, not the centre of their box:
// marks at x = 0, 0 and 6 give 2, not 3. A corner shared by two selected polys counts once for
// each poly that marks it.
Geom::Vec3 EdMap::GetSelectionCenter() const
{
    int32_t mode = settings.editMode;
    if (mode != EdMapSettings::ModeEditEdges && mode != EdMapSettings::ModeEditVertices)
        return selectionBounds.Centre();
    Geom::Vec3 sum = { 0, 0, 0 };
    int32_t count = 0;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (!IsValidPoly(key.first, key.second))
            continue;
        for (const EdPolyVertex& vertex : brushes[key.first]->polys[key.second].verts) {
            if (vertex.flags & EdPolyVertex::VertexSelected) {
                sum = sum + vertex.pos;
                count++;
            }
        }
    }
    // With no marked vertex the origin is returned, which also avoids dividing by zero.
    return count > 0 ? sum * (1.0f / float(count)) : Geom::Vec3{ 0, 0, 0 };
}

// The kept keys are gathered first and inserted again in order, so the set is not changed while it
// is walked and the insertion order survives. Actor marks are not touched.
void EdMap::RestrictSelectionToBrushZero()
{
    Array<PolyKey> kept;
    bool other = false;
    for (int32_t i = 0; i < selection.Count(); i++) {
        PolyKey key = selection.KeyAt(i);
        if (key.first == 0)
            kept.Add(key);
        else
            other = true;
    }
    if (!other)
        return;
    selection.Clear();
    for (const PolyKey& key : kept)
        selection.Insert(key);
    UpdateSelectionBounds();
}

void EdMap::AfterUndoOrRedo()
{
    // The stale flag is cleared inside UpdateSelectionBounds, so an undo that did not raise it
    // costs nothing here.
    if (selectionBoundsStale)
        UpdateSelectionBounds();
}

// MapView2D editing: the mouse and keyboard tools by which an orthographic
// view changes the map. Every tool that changes geometry follows the map's
// pending-edit protocol: it snapshots the selection, changes the live map as
// the mouse moves, and ends as one labelled undo step (commit) or puts the
// snapshot back (flush).
#include "Zembra2/views/MapView2D.h"

#include "Gui/GuiContext.h"
#include "editor/map/EdMap.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kKeyB = 66, kKeyG = 71, kKeyI = 73, kKeyR = 82, kKeyS = 83;
constexpr int32_t kKeyUp = 14, kKeyDown = 15, kKeyLeft = 16, kKeyRight = 17, kKeyPageUp = 100, kKeyPageDown = 101;
// Modifier bits. Some tools compare the whole value, so an extra modifier blocks them; others test
// a single bit and ignore the rest.
constexpr uint32_t kShift = 1, kControl = 2, kAlt = 4;
// Depth range of a box selection. [Units: world]
constexpr float kBoxSelectDepth = 9900.0f;
// Where the pick ray of the faces mode starts on the depth axis. [Units: world]
constexpr float kPickRayStart = -10000.0f;
constexpr float kRadToDeg = 57.29577951308232f;

// The index must be 0 to 2. Axes() can yield negative axes, so callers rely on the check for that
// made before a tool starts.
Geom::Vec3 UnitAxis(int32_t axis)
{
    Geom::Vec3 v{0, 0, 0};
    v[axis] = 1.0f;
    return v;
}

// The direction of (dh, dv) in degrees within [0, 360); 0 for no direction.
float DirectionDegrees(float dh, float dv)
{
    if (dh == 0.0f && dv == 0.0f)
        return 0.0f;
    // atan2 gives -180 to 180 degrees, and negative results are moved up a turn: straight down,
    // (0, -1), gives -90 and so 270.
    float a = std::atan2(dv, dh) * kRadToDeg;
    return a < 0.0f ? a + 360.0f : a;
}

} // namespace

// Helpers ----------------------------------------------------------------------------------------

Geom::Vec3 MapView2D::MousePoint(bool cursorDepth) const
{
    int32_t mx = 0, my = 0;
    GetLocalMousePos(&mx, &my);
    Geom::Vec3 p = MouseToWorld(mx, my);
    MapViewAxes axes = Axes();
    // A mouse position says nothing about depth. On request it is taken from the map's cursor
    // point, provided there is a map and the view has a depth axis.
    if (cursorDepth && map && axes.d >= 0)
        p[axes.d] = map->settings.cursorPoint[axes.d];
    return p;
}

// Where a new actor goes: the clicked point, at the depth of the selection's
// centre when something is selected (the designer works there), else at the
// cursor point's depth as drawn faces do.
Geom::Vec3 MapView2D::ActorPlacementPoint() const
{
    Geom::Vec3 p = MousePoint(true);
    MapViewAxes axes = Axes();
    // Binding to a const reference keeps the value alive to the end of the function, including the
    // temporary box made when there is no map.
    const Geom::Box3& selected = map ? map->GetSelectionBounds() : Geom::Box3();
    if (axes.d >= 0 && map && !selected.IsEmpty())
        p[axes.d] = selected.Centre()[axes.d];
    return p;
}

Geom::Vec3 MapView2D::SnapToGrid(const Geom::Vec3& point, bool withDepth) const
{
    // Without a map or a plane to snap in, the point comes back unchanged. Otherwise the depth is
    // left alone unless withDepth is set, so drags do not shift things along an axis the user
    // cannot see.
    MapViewAxes axes = Axes();
    if (!map || axes.h < 0)
        return point;
    Geom::Vec3 p = point;
    p[axes.h] = SnapCoordinate(p[axes.h], map->gridSize);
    p[axes.v] = SnapCoordinate(p[axes.v], map->gridSize);
    if (withDepth)
        p[axes.d] = SnapCoordinate(p[axes.d], map->gridSize);
    return p;
}

// Measures in the view plane: depth is zeroed on all three points, which is why the end points are
// taken by value. The distance is divided by the zoom, so the pick radius stays the same in
// pixels. The caller must have checked that the view has axes.
bool MapView2D::IsEdgeNearPoint(const Geom::Vec3& point, Geom::Vec3 a, Geom::Vec3 b) const
{
    MapViewAxes axes = Axes();
    Geom::Vec3 p = point;
    p[axes.d] = 0.0f;
    a[axes.d] = 0.0f;
    b[axes.d] = 0.0f;
    Geom::Vec3 ab = b - a;
    float lengthSquared = ab.LengthSquared();
    Geom::Vec3 nearest = a;
    // An edge running along the depth axis collapses to a point here. It is then measured from its
    // end, which avoids dividing by zero.
    if (lengthSquared > 0.0f) {
        float t = Geom::Dot(p - a, ab) / lengthSquared;
        // Clamping holds the nearest point on the edge. From (0, 0) to (10, 0) with the mouse at
        // (12, 3), t is 1.2 and becomes 1, so the distance is taken to (10, 0), about 3.6 units.
        t = std::clamp(t, 0.0f, 1.0f);
        nearest = a + ab * t;
    }
    return (p - nearest).Length() / camera.zoom <= kPolyPickPixels;
}

// Tests outlines, not areas: a click in the middle of a large face does not hit it. The bounds are
// tried first, then the edges that suit the kind of polygon.
bool MapView2D::IsPolyNearPoint(const Geom::Vec3& point, const EdPoly& poly) const
{
    MapViewAxes axes = Axes();
    if (!map || axes.h < 0 || !map->IsPolyVisible(poly) || poly.bounds.IsEmpty())
        return false;
    // A cheap rejection before the edge loops. The box is widened by the same radius that
    // IsEdgeNearPoint allows, so it does not turn away an edge that would have passed. Depth is
    // flattened on both the box and the point, so that axis cannot reject.
    Geom::Box3 quick = poly.bounds;
    quick.minv[axes.d] = 0.0f;
    quick.maxv[axes.d] = 0.0f;
    quick.Inflate(kPolyPickPixels * camera.zoom);
    Geom::Vec3 flat = point;
    flat[axes.d] = 0.0f;
    for (int32_t k = 0; k < 3; k++)
        if (flat[k] < quick.minv[k] || flat[k] > quick.maxv[k])
            return false;
    // The modulo closes the ring: with four vertices the last edge runs from 3 to 0. An empty ring
    // has no edges and returns false.
    auto nearLoop = [&](const Array<EdPolyVertex>& ring) {
        int32_t n = ring.Count();
        for (int32_t i = 0; i < n; i++)
            if (IsEdgeNearPoint(point, ring[i].pos, ring[(i + 1) % n].pos))
                return true;
        return false;
    };
    if (!poly.IsPatch())
        return nearLoop(poly.verts);
    // A curve can be picked by its tessellated vertices or by its own vertices, each taken as a
    // closed ring. Other patches are tested along every tessellation triangle edge below.
    if (poly.flags & EdPoly::PatchCurve)
        return nearLoop(poly.tessVerts) || nearLoop(poly.verts);
    Array<int32_t> triangles;
    poly.GetTessTriangles(triangles);
    for (int32_t t = 0; t + 2 < triangles.Count(); t += 3)
        for (int32_t e = 0; e < 3; e++) {
            const Geom::Vec3& a = poly.tessVerts[triangles[t + e]].pos;
            const Geom::Vec3& b = poly.tessVerts[triangles[t + (e + 1) % 3]].pos;
            if (IsEdgeNearPoint(point, a, b))
                return true;
        }
    return false;
}

// Calls visit for every polygon a click at the point picks: near it, in any
// brush but the CSG output, not a CSG copy.
template <typename Visit>
static void ForPolysNear(const MapView2D& view, const EdMap& map, const Geom::Vec3& point, Visit visit)
{
    // Visits brush and polygon indices, which is what SelectPoly takes. Brush 1 holds the CSG
    // output, and polygons with a linkBrush of 0 or more are copies, so neither is picked
    // directly.
    for (int32_t b = 0; b < map.brushes.Count(); b++) {
        if (b == 1)
            continue;
        const Array<EdPoly>& polys = map.brushes[b]->polys;
        for (int32_t j = 0; j < polys.Count(); j++)
            if (polys[j].linkBrush < 0 && view.IsPolyNearPoint(point, polys[j]))
                visit(b, j);
    }
}

// Uses the same filter as SelectPolysAt, so a false result means that a selecting click here would
// pick nothing.
bool MapView2D::AnyPolyNear(const Geom::Vec3& point) const
{
    bool found = false;
    if (map)
        ForPolysNear(*this, *map, point, [&found](int32_t, int32_t) { found = true; });
    return found;
}

void MapView2D::SelectPolysAt(const Geom::Vec3& point)
{
    if (!map)
        return;
    // Collects the source brushes hit, since the copies passed over by ForPolysNear name their
    // source through linkBrush.
    HashSet<int32_t> picked;
    ForPolysNear(*this, *map, point, [this, &picked](int32_t b, int32_t j) {
        picked.Insert(b);
        map->SelectPoly(b, j, false);
    });
    // The CSG output polys made from a picked brush go with it.
    if (picked.Count() > 0) {
        // With showCsgBrushes set, the search for copies covers brush 1 alone; otherwise it runs
        // from brush 1 to the end. With five brushes that is 1, or 1 to 4. The min keeps the loop
        // in range when the map has fewer than two brushes.
        int32_t last = map->settings.showCsgBrushes ? std::min<int32_t>(2, map->brushes.Count()) : map->brushes.Count();
        for (int32_t b = 1; b < last; b++) {
            const Array<EdPoly>& polys = map->Brush(b).polys;
            for (int32_t j = 0; j < polys.Count(); j++)
                if (polys[j].linkBrush >= 0 && picked.Contains(polys[j].linkBrush))
                    map->SelectPoly(b, j, false);
        }
    }
    map->SelectWholeBrushes();
}

String MapView2D::FormatToolLine() const
{
    if (dragMode == DragRotate)
        return String::Printf("angle: %0.2f deg", double(rotateAngle));
    if (dragMode != DragScale)
        return String();
    // Room for three letters and the terminator, which the zero fill supplies. A mask of 5 has
    // bits 0 and 2 set and prints as "xz".
    char mask[4] = {};
    int32_t n = 0;
    for (int32_t k = 0; k < 3; k++)
        if (scaleAxisMask & (1 << k))
            mask[n++] = char('x' + k);
    return String::Printf("scale: %0.3fx mask:%s [s to toggle] inside:%d [i to toggle]", double(scaleFactor), mask,
                          scaleInset ? 1 : 0);
}

// Drags ------------------------------------------------------------------------------------------

void MapView2D::EndGrab()
{
    if (!map)
        return;
    // A grab that changed nothing is flushed rather than committed, so a plain click leaves no
    // undo step.
    if (moved)
        map->CommitPendingEdits(String::StringFromCStr("Move selection"));
    else
        map->FlushPendingEdits();
}

// Decides what a press on the polygons does. With nothing selected, or with Shift, it selects and
// starts no drag. Otherwise it takes the snapshot and picks move, resize or shear from where the
// press lies relative to the selection box. The map must not be null.
void MapView2D::BeginSelectionDrag()
{
    MapViewAxes axes = Axes();
    Geom::Vec3 p = MousePoint(false);
    Geom::Box3 bounds = map->GetSelectionBounds();
    if (bounds.IsEmpty() || (GetModifierKeys() & kShift)) {
        SelectPolysAt(p);
        return;
    }
    int32_t h = axes.h, v = axes.v;
    // A box with no extent along a visible axis has nothing to stretch, and hitting it exactly is
    // hardly possible, so it is moved from wherever the press lands.
    bool edgeOn = bounds.maxv[h] - bounds.minv[h] == 0.0f || bounds.maxv[v] - bounds.minv[v] == 0.0f;
    bool outsideH = p[h] < bounds.minv[h] || p[h] > bounds.maxv[h];
    bool outsideV = p[v] < bounds.minv[v] || p[v] > bounds.maxv[v];
    map->BeginPendingEdits();
    lastMouseX = 0;
    lastMouseY = 0;
    GetLocalMousePos(&lastMouseX, &lastMouseY);
    dragAnchor = p;
    moved = false;
    if (edgeOn || (!outsideH && !outsideV)) {
        dragMode = DragMove;
    } else {
        dragMode = (GetModifierKeys() & kControl) ? DragShear : DragResize;
        shearOffset = {0, 0, 0};
        // The box as it was at the press is kept for the whole drag, because resize and shear are
        // given it at each step as their frame of reference.
        dragBounds = bounds;
        grabPoint = p;
        grabPoint[axes.d] = dragBounds.minv[axes.d];
        // Beside the box the selection shears along the vertical axis,
        // above or below it along the horizontal one.
        shearDirection = UnitAxis(outsideH ? v : h);
    }
    // Snapped like the later mouse points, so the first difference is already a whole number of
    // grid steps. grabPoint keeps the exact press position in the view plane.
    dragAnchor = SnapToGrid(dragAnchor, false);
    SetCapture(false);
}

void MapView2D::BeginVertexDrag()
{
    MapViewAxes axes = Axes();
    Geom::Vec3 p = MousePoint(false);
    // The pick line runs through the mouse along the depth axis and is searched both ways, so
    // vertices at any depth can be hit.
    Geom::Ray3 line{p, UnitAxis(axes.d)};
    float r5 = kVertexPickPixels * camera.zoom, r10 = kVertexInsertPixels * camera.zoom;
    uint32_t modifiers = GetModifierKeys();
    bool shift = (modifiers & kShift) != 0, control = (modifiers & kControl) != 0;
    // With Shift or Control the press changes the vertex selection and starts no drag.
    if (shift || control) {
        map->PickVertices(line, -kNoHit, kNoHit, r5, shift, control);
        return;
    }
    Geom::Vec3 anchor = SnapToGrid(p, false);
    // Pressing on a vertex already selected keeps the whole selection, so several vertices can be
    // dragged together. Elsewhere, outside edge mode and with no hit in the wider radius, a vertex
    // is inserted first, so the pick that follows can find it.
    if (!map->HitTestSelectedVertices(line, -kNoHit, kNoHit, r5, false)) {
        if (map->settings.editMode != EdMapSettings::ModeEditEdges &&
            !map->HitTestSelectedVertices(line, -kNoHit, kNoHit, r10, true))
            map->InsertVertex(anchor, axes.d, r10);
        map->PickVertices(line, -kNoHit, kNoHit, r5, false, false);
    }
    dragAnchor = anchor;
    moved = false;
    dragMode = DragMove;
    GetLocalMousePos(&lastMouseX, &lastMouseY);
    // The snapshot follows the insertion and the pick, so it holds the selection that is about to
    // be dragged.
    map->BeginPendingEdits();
    SetCapture(false);
}

void MapView2D::FinishCreateDrag()
{
    if (!map || !creatingFace || map->settings.editMode != EdMapSettings::ModeCreateFaces)
        return;
    Array<Geom::Vec3>& points = map->faceBuildPoints;
    // Releasing on the first point was a click, not a drag. The point stays in the list, and the
    // face can be built by further clicks.
    if (points.Count() == 0 || createCursor == points[0])
        return;
    MapViewAxes axes = Axes();
    Geom::Vec3 p0 = points[0], c = createCursor;
    int32_t flat = 0;
    // Counts the axes on which the two corners agree exactly. One is normal, as both lie at the
    // same depth. Two mean the drag ran straight along an axis and encloses no area, so the points
    // are thrown away.
    for (int32_t k = 0; k < 3; k++)
        flat += std::fabs(c[k] - p0[k]) <= 0.0f ? 1 : 0;
    if (flat >= 2) {
        points.Resize(0);
    } else {
        // Adds the other three corners in ring order. From (0, 0) to (64, 32) in the view's axes,
        // the list becomes (0, 0), (64, 0), (64, 32), (0, 32).
        Geom::Vec3 a = p0, b = p0;
        a[axes.h] = c[axes.h];
        b[axes.v] = c[axes.v];
        points.Add(a);
        points.Add(c);
        points.Add(b);
    }
    FinishPoly(false);
    OnRedrawViews(true);
}

// Keys -------------------------------------------------------------------------------------------

bool MapView2D::HandleToolKey(int32_t key)
{
    // A tool key returns true even when its conditions are not met, so it counts as handled. False
    // leaves the key to other handlers.
    MapViewAxes axes = Axes();
    if (!map || axes.h < 0)
        return false;
    uint32_t modifiers = GetModifierKeys();
    int32_t mx = -1, my = -1;
    bool inside = GetLocalMousePos(&mx, &my) && mx >= 0 && my >= 0 && mx < rect.width && my < rect.height;
    // Must precede the switch: during a scale, S toggles the depth axis instead of starting
    // another scale. With modifiers held, the key is consumed without effect.
    if (dragMode == DragScale && HasCapture() && (key == kKeyS || key == kKeyI)) {
        if (modifiers == 0) {
            if (key == kKeyS)
                scaleAxisMask ^= 1 << axes.d;
            else
                scaleInset = !scaleInset;
            // Applies the new mask or mode at once with the current mouse position, instead of
            // waiting for the next move.
            OnToolMouseMove(mx, my);
            Invalidate();
        }
        return true;
    }
    bool haveSelection = !map->GetSelectionBounds().IsEmpty();
    switch (key) {
    case kKeyB:
        if (modifiers != 0 || !inside)
            return true;
        // Drops the unfinished edit of any tool still active, so that two tools never share a
        // snapshot. The other key tools do the same.
        map->FlushPendingEdits();
        // The first corner of the box is stored in view pixels; OnLeftButton turns it into a world
        // point when the closing click comes.
        lastMouseX = mx;
        lastMouseY = my;
        dragMode = DragBoxSelect;
        dragAnchor = SnapToGrid(MousePoint(false), false);
        SetCapture(false);
        Invalidate();
        return true;
    case kKeyG:
        if (modifiers != 0 || !haveSelection || !inside)
            return true;
        map->FlushPendingEdits();
        lastMouseX = mx;
        lastMouseY = my;
        // Cleared so that a closing click without any movement makes EndGrab flush.
        moved = false;
        dragMode = DragMove;
        dragAnchor = SnapToGrid(MousePoint(false), false);
        map->BeginPendingEdits();
        SetCapture(false);
        Invalidate();
        return true;
    case kKeyS: {
        if (modifiers != 0 || !haveSelection || !inside)
            return true;
        map->FlushPendingEdits();
        lastMouseX = mx;
        lastMouseY = my;
        dragMode = DragScale;
        map->BeginPendingEdits();
        // Scaling starts on all three axes, bits 0 to 2, with the factor at 1.
        scaleAxisMask = 7;
        scaleInset = false;
        scalePivot = map->GetPivot();
        scalePoint = MousePoint(false);
        scaleFactor = 1.0f;
        float dh = scalePoint[axes.h] - scalePivot[axes.h], dv = scalePoint[axes.v] - scalePivot[axes.v];
        // The mouse's starting distance from the pivot is the reference for the factor. It may be
        // 0, which OnToolMouseMove handles.
        scaleStartDistance = std::sqrt(dh * dh + dv * dv);
        SetCapture(false);
        Invalidate();
        return true;
    }
    case kKeyR:
        if (!haveSelection || !inside)
            return true;
        map->FlushPendingEdits();
        // Control with R acts at once on the snapped mouse point, about the direction
        // perpendicular to the view. It takes no capture and starts no drag.
        if (modifiers & kControl) {
            Geom::Vec3 left, up;
            GetViewAxes(left, up);
            map->Revolve(SnapToGrid(MousePoint(false), false), Geom::Cross(left, up));
            OnRedrawViews(true);
            return true;
        }
        lastMouseX = mx;
        lastMouseY = my;
        rotateAngle = 0.0f;
        dragMode = DragRotate;
        map->BeginPendingEdits();
        rotatePivot = map->GetPivot();
        rotatePoint = MousePoint(false);
        // Rotation is measured relative to this direction, so the selection does not jump when the
        // mouse first moves.
        rotateStartAngle = DirectionDegrees(rotatePoint[axes.h] - rotatePivot[axes.h],
                                            rotatePoint[axes.v] - rotatePivot[axes.v]);
        SetCapture(false);
        Invalidate();
        return true;
    case kKeyUp:
    case kKeyDown:
    case kKeyLeft:
    case kKeyRight:
    case kKeyPageUp:
    case kKeyPageDown: {
        // Alt with the arrows shifts the major grid lines instead.
        if (modifiers == kAlt)
            return false;
        bool arrow = key != kKeyPageUp && key != kKeyPageDown;
        Geom::Vec3 step{0, 0, 0};
        Geom::Box3 box = GetSelectionBox();
        if (box.IsEmpty())
            return true;
        // One press moves the selection by its own size, placing it right beside where it was: a
        // box 64 wide moves 64 with Right. The arrows work in the top view and the page keys in
        // the front view; other pairings are consumed without a move.
        Geom::Vec3 size = box.Size();
        if (viewType == int32_t(MapViewType::Top) && arrow)
            step = {float((key == kKeyRight) - (key == kKeyLeft)) * size.x, float((key == kKeyUp) - (key == kKeyDown)) * size.y, 0};
        else if (viewType == int32_t(MapViewType::Front) && !arrow)
            step = {0, 0, float((key == kKeyPageUp) - (key == kKeyPageDown)) * size.z};
        else
            return true;
        // Opens and closes the pending edit around a single move, so each key press is one undo
        // step.
        map->BeginPendingEdits();
        map->MoveSelection(step);
        map->CommitPendingEdits(String::StringFromCStr("move selection"));
        OnRedrawViews(true);
        return true;
    }
    default:
        return false;
    }
}

// Mouse ------------------------------------------------------------------------------------------

void MapView2D::OnRightPress()
{
    // Control must be the only modifier and no tool may hold the capture; otherwise the press
    // pans. The snapped point is stored before the menu opens.
    if (GetModifierKeys() == kControl && !HasCapture() && map) {
        int32_t mx = 0, my = 0;
        GetLocalMousePos(&mx, &my);
        contextPoint = SnapToGrid(ActorPlacementPoint(), true);
        contextNormal = {0, 0, 0};
        ShowActorMenu(mx, my, Delegate<void(Name)>());
        return;
    }
    StartPan();
}

void MapView2D::OnLeftButton(bool down)
{
    MapViewAxes axes = Axes();
    if (!map || axes.h < 0)
        return;
    if (!down) {
        // A click on empty grid, without dragging, deselects as Escape does.
        const bool deselect = pressedOnNothing && !moved;
        pressedOnNothing = false;
        // A release with edits pending ends a drag begun by a press. The key tools that edit were
        // already finished by their press, so their release goes to the other branch and finds no
        // face to build.
        if (map->HasPendingEdits()) {
            ReleaseCapture();
            dragMode = DragNone;
            EndGrab();
            // Follows EndGrab, so the snapshot is settled before the selection is cancelled.
            if (deselect)
                map->CancelEdit();
            OnRedrawViews(true);
        } else {
            // Has to run before creatingFace is cleared, because it does nothing without that
            // flag.
            FinishCreateDrag();
            creatingFace = false;
            ReleaseCapture();
        }
        return;
    }
    uint32_t modifiers = GetModifierKeys();
    int32_t mx = 0, my = 0;
    GetLocalMousePos(&mx, &my);
    // The tools started by a key hold the capture until this press ends them.
    bool keyTool = HasCapture();
    if (dragMode == DragBoxSelect && keyTool) {
        Geom::Vec3 a = MouseToWorld(lastMouseX, lastMouseY), b = MouseToWorld(mx, my);
        Geom::Box3 box;
        // Taking the smaller and larger coordinate lets the box be drawn in any direction. The
        // depth range is fixed, so the brushes in front and behind are covered alike.
        box.minv[axes.h] = std::min(a[axes.h], b[axes.h]);
        box.maxv[axes.h] = std::max(a[axes.h], b[axes.h]);
        box.minv[axes.v] = std::min(a[axes.v], b[axes.v]);
        box.maxv[axes.v] = std::max(a[axes.v], b[axes.v]);
        box.minv[axes.d] = -kBoxSelectDepth;
        box.maxv[axes.d] = kBoxSelectDepth;
        map->SelectInBox(box, true, (modifiers & kShift) != 0);
        ReleaseCapture();
        dragMode = DragNone;
        OnRedrawViews(true);
        return;
    }
    if (dragMode == DragMove && keyTool) {
        ReleaseCapture();
        dragMode = DragNone;
        EndGrab();
        OnRedrawViews(true);
        return;
    }
    if ((dragMode == DragRotate || dragMode == DragScale) && keyTool) {
        // The label is chosen while dragMode still tells the two tools apart.
        const char* label = dragMode == DragRotate ? "Rotate polys" : "Scale polys";
        ReleaseCapture();
        dragMode = DragNone;
        map->CommitPendingEdits(String::StringFromCStr(label));
        OnRedrawViews(true);
        return;
    }
    EdMapSettings& settings = map->settings;
    switch (settings.editMode) {
    case EdMapSettings::ModeClipManifold: {
        Geom::Vec3 p = SnapToGrid(MousePoint(true), true);
        // clipPointCount is the index of the last placed point and starts at -1. The first click
        // fills point 0, raises the count to 0 and returns. The second fills point 1, raises it to
        // 1 and derives point 2. Later clicks skip this block and grab a point.
        if (settings.clipPointCount < 1) {
            settings.clipPoints[settings.clipPointCount + 1] = p;
            settings.clipPointCount++;
            OnRedrawViews(true);
            if (settings.clipPointCount == 0)
                return;
            // The second click places the third point one grid step behind
            // it, so the clip plane stands upright in this view.
            float step = viewType == int32_t(MapViewType::Side) ? -map->gridSize : map->gridSize;
            settings.clipPoints[2] = settings.clipPoints[1];
            settings.clipPoints[2][axes.d] += step;
            OnRedrawViews(true);
        }
        settings.clipDragMask = 0;
        float distances[3], nearest = kNoHit;
        for (int32_t i = 0; i < 3; i++) {
            float dh = p[axes.h] - settings.clipPoints[i][axes.h], dv = p[axes.v] - settings.clipPoints[i][axes.v];
            distances[i] = std::sqrt(dh * dh + dv * dv);
            nearest = std::min(nearest, distances[i]);
        }
        // Exact comparison is sound, as nearest is a copy of one of the distances. Points 1 and 2
        // differ only in depth after the second click, so they tie here, give a mask of 6 and are
        // dragged as one.
        for (int32_t i = 0; i < 3; i++)
            if (distances[i] == nearest)
                settings.clipDragMask |= 1 << i;
        lastMouseX = mx;
        lastMouseY = my;
        dragMode = DragClipPoint;
        SetCapture(false);
        OnRedrawViews(true);
        return;
    }
    case EdMapSettings::ModeCreateFaces: {
        creatingFace = false;
        Geom::Vec3 p = SnapToGrid(MousePoint(true), true);
        Array<Geom::Vec3>& points = map->faceBuildPoints;
        // Clicking a point already placed closes the face. Equality is enough because all points
        // are snapped to the same grid.
        for (const Geom::Vec3& q : points)
            if (q == p) {
                FinishPoly(false);
                OnRedrawViews(true);
                return;
            }
        // The first point may also begin a rectangle drag. createCursor starts on it, so a release
        // without movement is seen as a click by FinishCreateDrag.
        if (points.Count() == 0) {
            createCursor = p;
            lastMouseX = mx;
            lastMouseY = my;
            creatingFace = true;
            dragMode = DragNone;
            SetCapture(false);
        }
        points.Add(p);
        OnRedrawViews(true);
        return;
    }
    case EdMapSettings::ModeEditEdges:
    case EdMapSettings::ModeEditVertices:
        BeginVertexDrag();
        OnRedrawViews(true);
        return;
    case EdMapSettings::ModeEditFaces: {
        Geom::Vec3 origin = MousePoint(false);
        // The ray starts far out on the depth axis and runs in its positive direction, so actors
        // are met in order of depth. An actor hit takes precedence over the polygons.
        origin[axes.d] = kPickRayStart;
        Core::Object* actor = nullptr;
        if (PickActor(Geom::Ray3{origin, UnitAxis(axes.d)}, actor) < kNoHit && actor) {
            if (!(modifiers & (kShift | kControl)))
                map->RefreshSelection();
            map->SelectActor(actor, (modifiers & kControl) != 0, false);
        } else {
            const Geom::Vec3 p = MousePoint(false);
            // Set by a plain press only, and worked out before BeginSelectionDrag acts on the same
            // point. The release reads it together with moved to tell a click on empty grid from a
            // drag.
            pressedOnNothing = !(modifiers & (kShift | kControl)) && !AnyPolyNear(p);
            BeginSelectionDrag();
        }
        OnRedrawViews(true);
        return;
    }
    default:
        return;
    }
}

void MapView2D::OnToolMouseMove(int32_t x, int32_t y)
{
    MapViewAxes axes = Axes();
    if (!map || axes.h < 0)
        return;
    Geom::Vec3 mouse = MouseToWorld(x, y);
    switch (dragMode) {
    case DragBoxSelect:
        Invalidate();
        return;
    case DragClipPoint: {
        Geom::Vec3 p = SnapToGrid(mouse, false);
        EdMapSettings& settings = map->settings;
        // Changes the visible coordinates alone. Each point keeps its depth, so the third stays
        // one step behind the second.
        for (int32_t i = 0; i < 3; i++)
            if (settings.clipDragMask & (1 << i)) {
                settings.clipPoints[i][axes.h] = p[axes.h];
                settings.clipPoints[i][axes.v] = p[axes.v];
            }
        OnRedrawViews(true);
        return;
    }
    case DragRotate: {
        rotatePoint = mouse;
        float a = DirectionDegrees(rotatePoint[axes.h] - rotatePivot[axes.h], rotatePoint[axes.v] - rotatePivot[axes.v]) -
                  rotateStartAngle;
        // With Shift the angle goes to the nearest multiple of 5: 33 / 5 + 0.5 is 7.1, which
        // floors to 7 and gives 35.
        if (GetModifierKeys() & kShift)
            a = std::floor(a / 5.0f + 0.5f) * 5.0f;
        // Brings the difference into [0, 360). From a start of 350 to a direction of 10, -340
        // becomes 20.
        a = std::fmod(a, 360.0f);
        if (a < 0.0f)
            a += 360.0f;
        rotateAngle = a;
        int32_t type = viewType;
        // Only the angle about this view's depth axis is set. It is the total since the drag
        // began, not the change since the last move.
        Geom::Mat3 r = Geom::Mat3::FromYawPitchRoll(type == int32_t(MapViewType::Top) ? a : 0.0f,
                                                    type == int32_t(MapViewType::Side) ? a : 0.0f,
                                                    type == int32_t(MapViewType::Front) ? a : 0.0f);
        map->RotateSelection(rotatePivot, r);
        OnRedrawViews(true);
        break;
    }
    case DragScale: {
        scalePoint = mouse;
        float dh = scalePoint[axes.h] - scalePivot[axes.h], dv = scalePoint[axes.v] - scalePivot[axes.v];
        float distance = std::sqrt(dh * dh + dv * dv);
        // Started on the pivot: the first position off it becomes the
        // reference, so the factor stays 1 until the mouse moves away.
        if (scaleStartDistance == 0.0f)
            scaleStartDistance = distance;
        float f = scaleStartDistance > 0.0f ? distance / scaleStartDistance : 1.0f;
        // With Shift the factor goes to the nearest tenth: 1.27 becomes 1.3.
        if (GetModifierKeys() & kShift)
            f = std::floor(f / 0.1f + 0.5f) * 0.1f;
        scaleFactor = f;
        if (scaleInset) {
            map->InflateSelection(scaleAxisMask, f);
        } else {
            // Rows of unmasked axes stay those of the identity. A mask of 3 with factor 2 gives
            // the diagonal (2, 2, 1). RotateSelection takes any matrix, so it serves for scaling
            // about the pivot too.
            Geom::Mat3 m = Geom::Mat3::Identity;
            for (int32_t k = 0; k < 3; k++)
                if (scaleAxisMask & (1 << k))
                    m[k] = UnitAxis(k) * f;
            map->RotateSelection(scalePivot, m);
        }
        OnRedrawViews(true);
        break;
    }
    case DragMove:
    case DragResize:
    case DragShear:
        if (map->HasPendingEdits()) {
            Geom::Vec3 p = SnapToGrid(mouse, false);
            // Nothing happens while the mouse stays within the same grid step, and moved stays
            // false, so a slight tremble during a click is not an edit.
            if (!(p == dragAnchor)) {
                moved = true;
                Geom::Vec3 delta = p - dragAnchor;
                if (dragMode == DragMove) {
                    map->MoveSelection(delta);
                } else if (dragMode == DragResize) {
                    map->ResizeSelection(delta, dragBounds, grabPoint);
                } else {
                    // Shear is given the sum of all steps along with the original box, whereas
                    // move and resize are given just the latest step.
                    shearOffset = shearOffset + delta;
                    map->ShearSelection(shearOffset, dragBounds, grabPoint, shearDirection);
                }
                // The anchor follows the mouse, so the next difference covers only new movement.
                dragAnchor = p;
                OnRedrawViews(true);
                return;
            }
        }
        break;
    default:
        break;
    }
    // Tracks the free corner of the face being drawn, at the cursor point's depth and snapped on
    // all axes, like the points placed by clicks.
    if (creatingFace && map->settings.editMode == EdMapSettings::ModeCreateFaces) {
        Geom::Vec3 p = mouse;
        p[axes.d] = map->settings.cursorPoint[axes.d];
        createCursor = SnapToGrid(p, true);
    }
    viewChanged = true;
}

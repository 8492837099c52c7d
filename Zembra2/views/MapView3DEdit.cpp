// MapView3D picking and editing: what a click in the perspective view hits
// (polys, actors, vertices, the gizmo arrows), and the gestures built on
// it: face drawing, gizmo drags snapped to the grid, rectangle selection of
// vertices, vertex painting, material copying, decals and the actor menu.
// Every gesture that changes geometry ends as one undo step or is flushed.
#include "Zembra2/views/MapView3D.h"

#include "Core/Diag/Log.h"
#include "Geom/Polygon.h"
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"

#include <algorithm>
#include <cmath>

namespace {

// Bits of the word GetModifierKeys returns. They are masks to be combined, unlike the key codes
// kKeyShift and kKeyControl, which share the values 1 and 2 but are compared whole.
constexpr uint32_t kShift = 1, kControl = 2, kAlt = 4;

// Where the ray meets the plane through the three points; the parameter is
// 1e37 when the ray runs parallel to it.
// Where the ray meets the plane through a, b and c; the point 1e37 along
// the ray, and parallel set, when the ray runs parallel to the plane (or
// the three points make no plane).
Geom::Vec3 RayPlanePoint(const Geom::Ray3& ray, const Geom::Vec3& a, const Geom::Vec3& b, const Geom::Vec3& c,
                         bool* parallel = nullptr)
{
    Geom::Plane3 plane = Geom::Plane3::FromPoints(a, b, c);
    float nd = Geom::Dot(plane.n, ray.d);
    if (parallel)
        *parallel = nd == 0.0f;
    // Solves n . (c + t d) + plane.d = 0 for t. A ray starting at height 10 and pointing straight
    // down at the plane z = 0 has nd = -1 and t = -10 / -1 = 10. A negative t is not rejected, so
    // the point can lie behind the ray's origin.
    float t = nd != 0.0f ? (-Geom::Dot(plane.n, ray.c) - plane.d) / nd : MapView::kNoHit;
    return ray.At(t);
}

// Nearest multiple of grid, with halves going up: on a grid of 16, 24 becomes 32 and -24 becomes
// -16. A grid of 0 gives NaN, which DragStep catches with its isfinite test.
float Round(float value, float grid) { return std::floor(value / grid + 0.5f) * grid; }

} // namespace

// The direction has unit length, so a parameter along this ray is a distance in world units and
// can be compared with kPickDistance and kSnapRadius directly.
Geom::Ray3 MapView3D::PickRay(int32_t x, int32_t y) const
{
    return Geom::Ray3{cameraPosition, ScreenToRay(float(x), float(y))};
}

bool MapView3D::IsVertexPaintActive() const
{
    return map && map->settings.editMode == EdMapSettings::ModeEditVertices && map->settings.vertexPaintEnabled;
}

// Rectangle face ---------------------------------------------------------------------------------

Array<Geom::Vec3> MapView3D::BuildDragRectangle(const Geom::Vec3& s, const Geom::Vec3& ns, const Geom::Vec3& p,
                                                const Geom::Vec3& np)
{
    Array<Geom::Vec3> out;
    // Surfaces whose normals are 90 degrees or more apart share no usable plane, and equal points
    // span nothing.
    if (Geom::Dot(ns, np) <= 0.0f || p == s)
        return out;
    Geom::Vec3 sum = ns + np;
    float sumLength = sum.Length();
    Geom::Vec3 n = sum * (1.0f / (sumLength + (sumLength == 0.0f ? 1.0f : 0.0f)));
    Geom::Vec3 diagonal = p - s;
    float diagonalLength = diagonal.Length();
    Geom::Vec3 e = diagonal * (1.0f / (diagonalLength + (diagonalLength == 0.0f ? 1.0f : 0.0f)));
    // Removes the part of the averaged normal that runs along the diagonal. The plane through s
    // with this normal then also holds p, even when the two surfaces are tilted against each
    // other.
    n = n - e * (Geom::Dot(n, e) / Geom::Dot(e, e));
    int32_t a = n.DominantAxis();
    Geom::Vec3 u{0, 0, 0};
    // The first side starts from the world axis after the dominant one, so rectangles line up with
    // the world: for a floor (a = 2) that is (2 + 1) % 3 = 0, the x axis.
    u[(a + 1) % 3] = 1.0f;
    float nn = Geom::Dot(n, n);
    if (nn != 0.0f)
        u = u - n * (Geom::Dot(u, n) / nn);
    // On a floor with normal (0, 0, 1), dragging from (0, 0, 0) to (4, 3, 0) gives u = (1, 0, 0)
    // and corner1 = (4, 0, 0), then v = (0, -1, 0) and corner3 = (0, 3, 0).
    Geom::Vec3 corner1 = s + u * Geom::Dot(u, diagonal);
    Geom::Vec3 v = Geom::Cross(u, n);
    Geom::Vec3 corner3 = s + v * Geom::Dot(v, diagonal);
    // Also catches a drag running straight along u or v, where one corner falls back onto s, and a
    // normal that became zero above, which makes v and therefore corner3 - s zero.
    if ((corner1 - s).Length() <= kMinRectangleSide || (corner3 - s).Length() <= kMinRectangleSide)
        return out;
    out.Add(s);
    out.Add(corner1);
    out.Add(p);
    out.Add(corner3);
    // Fixes the winding to clockwise as seen from the side n points to. In the floor example the
    // cross product is (0, 0, 12), so the list is reversed and begins at corner3 instead of s.
    if (Geom::Dot(Geom::Cross(corner1 - s, corner3 - s), n) > 0.0f)
        std::reverse(out.begin(), out.end());
    return out;
}

// Rectangle selection ----------------------------------------------------------------------------

void MapView3D::FinishRectangleSelection(int32_t x, int32_t y)
{
    // boxSelectState is still 1 here, so a mouse move delivered by the release gets no further
    // than the Invalidate in OnMouseMove.
    ReleaseCapture();
    boxSelectState = 0;
    // The rectangle may have been dragged in any direction; after sorting, (x0, y0) is its top
    // left pixel.
    int32_t x0 = std::min(boxSelectStartX, x), x1 = std::max(boxSelectStartX, x);
    int32_t y0 = std::min(boxSelectStartY, y), y1 = std::max(boxSelectStartY, y);
    // A rectangle without area has no side planes: it selects nothing.
    if (x0 == x1 || y0 == y1) {
        // The redraw is still needed to take the rectangle's marker off the screen.
        OnRedrawViews(true);
        return;
    }
    // Three near-plane corners span the whole widget, so a pixel maps to the near plane by linear
    // interpolation: pixel 200 of a width of 800 lies a quarter of the way from tl to tr. The
    // corners are relative to the camera, hence the added cameraPosition in nearPoint.
    const Geom::Vec3& tl = localFrustum.corners[0];
    const Geom::Vec3& tr = localFrustum.corners[1];
    const Geom::Vec3& bl = localFrustum.corners[3];
    float w = rect.width > 0 ? float(rect.width) : 1.0f, h = rect.height > 0 ? float(rect.height) : 1.0f;
    auto nearPoint = [&](int32_t px, int32_t py) {
        return cameraPosition + tl + (tr - tl) * (float(px) / w) + (bl - tl) * (float(py) / h);
    };
    Geom::Vec3 n[4] = {nearPoint(x0, y0), nearPoint(x1, y0), nearPoint(x1, y1), nearPoint(x0, y1)};
    Geom::Vec3 f[4];
    Geom::Vec3 centroid{0, 0, 0};
    for (int32_t i = 0; i < 4; i++) {
        // Scaling the offset from the camera keeps each far point on the line of sight through its
        // near point. With a near plane at 0.25 the far face lies 4096 x 0.25 = 1024 units out.
        f[i] = cameraPosition + (n[i] - cameraPosition) * kRectangleDepth;
        centroid = centroid + n[i] + f[i];
    }
    // The mean of the eight corners lies inside the volume, which makes it a reliable reference
    // for turning the planes below.
    centroid = centroid * (1.0f / 8.0f);
    // Near, left, right, top, bottom, far.
    const Geom::Vec3* faces[6][3] = {{&n[0], &n[1], &n[2]}, {&n[0], &n[3], &f[0]}, {&n[1], &f[1], &n[2]},
                                     {&n[0], &f[0], &n[1]}, {&n[3], &n[2], &f[3]}, {&f[0], &f[2], &f[1]}};
    Geom::Frustum volume;
    volume.planeCount = 6;
    for (int32_t i = 0; i < 6; i++) {
        Geom::Plane3 plane = Geom::Plane3::FromPoints(*faces[i][0], *faces[i][1], *faces[i][2]);
        // Inside means a negative distance here. Negating both n and d keeps the same plane but
        // swaps its sides, so the order of the points in the faces table does not matter.
        if (plane.Distance(centroid) > 0.0f)
            plane = Geom::Plane3{plane.n * -1.0f, -plane.d};
        volume.planes[i] = plane;
    }
    // The corners are derived from the planes, so all six planes must be final before this call.
    volume.CornersFromPlanes();
    map->SelectInFrustum(volume);
    OnRedrawViews(true);
}

// Vertex pick ------------------------------------------------------------------------------------

bool MapView3D::FindVertexAt(int32_t x, int32_t y, Geom::Vec3& vertex) const
{
    Array<EdPolyVertex> vertices;
    CollectSelectedVertices(vertices);
    float best = kNoHit;
    bool found = false;
    for (const EdPolyVertex& v : vertices) {
        // WorldToScreen does no clipping, so a vertex behind the camera would still get a pixel
        // and could be picked by mistake.
        if (!frustum.ContainsPoint(v.pos))
            continue;
        Geom::Vec2 screen = WorldToScreen(v.pos);
        int32_t sx = int32_t(std::lround(screen.x)), sy = int32_t(std::lround(screen.y));
        // 7 / 2 is 3 in integers, so the square reaches from 3 pixels before the rounded position
        // to 3 pixels after it.
        Image::Rect box{sx - kVertexPickBox / 2, sy - kVertexPickBox / 2, kVertexPickBox, kVertexPickBox};
        if (!box.Contains(x, y))
            continue;
        float d = (v.pos - cameraPosition).LengthSquared();
        // Squared distances order the same way as distances. The strict comparison keeps the first
        // of several vertices at one position, and the output stays untouched when nothing
        // matches.
        if (d < best) {
            best = d;
            vertex = v.pos;
            found = true;
        }
    }
    return found;
}

// Gizmo ------------------------------------------------------------------------------------------

void MapView3D::UpdateGizmoHover(const Geom::Ray3& ray)
{
    Geom::Vec3 centre = GetSelectionBox().Centre();
    float threshold = gizmoSize / 16.0f;
    float best = kNoHit;
    int32_t winner = -1;
    for (int32_t i = 0; i < 3; i++) {
        Geom::Vec3 arrow{0, 0, 0};
        arrow[i] = gizmoSize;
        // The plane holds the arrow and the direction perpendicular to both arrow and ray, so of
        // the planes through the arrow it faces the ray most directly. DragStep and OnLeftPress
        // build their drag plane the same way.
        Geom::Vec3 p = RayPlanePoint(ray, centre, centre + arrow, centre + Geom::Cross(arrow, ray.d));
        float distance = Geom::Ray3{centre, arrow}.Distance(p, 2);
        // The tolerance grows with the gizmo: at a gizmoSize of 32 the ray may pass 2 units from
        // the arrow. On equal distances the lower axis wins.
        if (distance <= threshold && distance < best) {
            best = distance;
            winner = i;
        }
    }
    // Stored as a bit, not an index, because OnLeftPress copies it into dragAxes: axis 2 becomes
    // 4, and 0 means no arrow.
    hoveredAxis = winner >= 0 ? 1 << winner : 0;
}

// Moves or resizes the selection by whole grid steps. The drag is measured from the press, not
// from the previous mouse move, so small movements add up until they make a step.
void MapView3D::DragStep(const Geom::Ray3& ray)
{
    bool parallel = false;
    Geom::Vec3 p =
        RayPlanePoint(ray, dragCentre, dragCentre + dragAxis, dragCentre + Geom::Cross(dragAxis, ray.d), &parallel);
    // Looking along the dragged axis the drag plane holds the ray: the point
    // 1e37 along it would throw the selection out of the world.
    if (parallel)
        return;
    Geom::Vec3 delta = p - dragStart;
    for (int32_t k = 0; k < 3; k++)
        if (!(dragAxes & (1 << k)))
            delta[k] = 0.0f;
    if (delta == Geom::Vec3{0, 0, 0})
        return;
    float grid = map->gridSize;
    Geom::Vec3 step{0, 0, 0};
    // Subtracting what is already applied keeps rounding errors from piling up. On a grid of 16, a
    // drag of 20 gives a step of 16; at 30 the remaining 14 rounds to another 16; at 35 the
    // remaining 3 gives none.
    for (int32_t k = 0; k < 3; k++)
        step[k] = Round(delta[k] - appliedDelta[k], grid);
    // A damaged grid or a parallel plane gives no finite step.
    if (!std::isfinite(step.x) || !std::isfinite(step.y) || !std::isfinite(step.z) || step == Geom::Vec3{0, 0, 0})
        return;
    // Tells OnLeftRelease to commit an undo step; a drag that never reaches a grid step leaves it
    // false.
    moved = true;
    if (gizmoDragMode == 0) {
        map->MoveSelection(step);
    } else {
        Geom::Vec3 corner = gizmoDragMode == 1 ? dragBounds.maxv : dragBounds.minv;
        // The corner handed over lies one unit outside the bounds along the dragged axis: a
        // maximum of 64 becomes 65, a minimum of 0 becomes -1.
        for (int32_t k = 0; k < 3; k++)
            if (dragAxes & (1 << k))
                corner[k] += gizmoDragMode == 1 ? 1.0f : -1.0f;
        map->ResizeSelection(step, dragBounds, corner);
    }
    appliedDelta = appliedDelta + step;
    OnRedrawViews(true);
}

// Buttons ----------------------------------------------------------------------------------------

void MapView3D::OnLeftPress()
{
    // The tests below form an order of precedence: open rectangle, Alt copy, vertex paint, face
    // drawing, gizmo drag, vertex pick, and last the pick of an actor or poly.
    if (!map)
        return;
    int32_t x = 0, y = 0;
    GetLocalMousePos(&x, &y);
    // A second click closes the rectangle. This must come before the HasCapture test, which would
    // swallow the click while the rectangle holds the capture.
    if (boxSelectState == 1) {
        FinishRectangleSelection(x, y);
        return;
    }
    if (HasCapture())
        return;
    uint32_t modifiers = GetModifierKeys();
    bool shift = (modifiers & kShift) != 0, control = (modifiers & kControl) != 0;
    Geom::Ray3 ray = PickRay(x, y);
    EdMapSettings& settings = map->settings;
    if (modifiers & kAlt) {
        if (map->selection.Count() == 0)
            return;
        map->FlushPendingEdits();
        PolyKey hit{-1, -1};
        if (map->PickPoly(ray, kPickDistance, hit) >= kNoHit)
            return;
        map->CopyMaterial(hit, control, shift);
        // The poly is looked up again after CopyMaterial, so its key is checked before a pointer
        // to it is handed out.
        if (map->polyPicked.IsBound() && map->IsValidPoly(hit.first, hit.second))
            map->polyPicked(&map->Poly(hit.first, hit.second));
        OnRedrawViews(true);
        return;
    }
    if (IsVertexPaintActive()) {
        // -1 means no stroke, 0 a plain stroke and 1 a stroke begun with Control. The press paints
        // nothing itself: OnMouseMove does the painting, and OnLeftRelease commits the edits
        // opened here.
        paintState = control ? 1 : 0;
        SetCapture(false);
        map->BeginPendingEdits();
        OnRedrawViews(true);
        return;
    }
    Geom::Vec3 point, normal;
    // When nothing is found to snap to, the click falls through to the gizmo and the picks below.
    if (settings.editMode == EdMapSettings::ModeCreateFaces && map->PickSnapPoint(ray, kSnapRadius, point, normal)) {
        Array<Geom::Vec3>& points = map->faceBuildPoints;
        // The first point may become either a polygon built click by click or a rectangle dragged
        // out in one go; faceDrag leaves that open until the button is released.
        if (points.Count() == 0) {
            hoverPoint = faceStart = point;
            hoverNormal = faceStartNormal = normal;
            faceDrag = true;
        }
        // Clicking an existing point closes the polygon. The comparison is exact, so it relies on
        // PickSnapPoint returning identical coordinates for the same spot.
        for (const Geom::Vec3& q : points)
            if (q == point) {
                FinishPoly(true);
                OnRedrawViews(true);
                return;
            }
        points.Add(point);
        OnRedrawViews(true);
        return;
    }
    if (hoveredAxis != 0) {
        moved = false;
        SetCapture(false);
        map->BeginPendingEdits();
        dragAxes = hoveredAxis;
        // The centre is kept for the whole drag. If it followed the moving selection, the drag
        // plane would shift under the mouse and dragStart would no longer be comparable.
        dragCentre = GetSelectionBox().Centre();
        appliedDelta = {0, 0, 0};
        // Resizing exists in face mode alone, and Control takes precedence over Shift when both
        // are held.
        gizmoDragMode = settings.editMode == EdMapSettings::ModeEditFaces ? (control ? 2 : shift ? 1 : 0) : 0;
        dragBounds = map->GetSelectionBounds();
        dragAxis = {float(dragAxes & 1), float((dragAxes >> 1) & 1), float((dragAxes >> 2) & 1)};
        // Uses the same plane as DragStep, so a mouse that has not moved yields a delta of zero.
        dragStart = RayPlanePoint(ray, dragCentre, dragCentre + dragAxis, dragCentre + Geom::Cross(dragAxis, ray.d));
        return;
    }
    if (settings.editMode == EdMapSettings::ModeEditEdges || settings.editMode == EdMapSettings::ModeEditVertices) {
        Geom::Vec3 vertex;
        // The vertex found here is not passed on; it merely decides whether the click is near
        // enough on screen for PickVertices to run. A miss leaves the vertex selection alone.
        if (FindVertexAt(x, y, vertex))
            map->PickVertices(ray, 0.0f, kRectangleDepth, kSnapRadius, shift, control);
        OnRedrawViews(true);
        return;
    }
    if (!control && !shift)
        map->RefreshSelection();
    PolyKey hit{-1, -1};
    float polyDistance = map->PickPoly(ray, kPickDistance, hit);
    Core::Object* actor = nullptr;
    float actorDistance = PickActor(ray, actor);
    // An actor must be strictly nearer than the poly to be selected, so the poly wins a tie.
    if (polyDistance > actorDistance && actor) {
        map->SelectActor(actor, control, false);
    } else if (polyDistance != kNoHit && map->IsValidPoly(hit.first, hit.second)) {
        const EdPoly& poly = map->Poly(hit.first, hit.second);
        Geom::Polygon outline;
        for (const EdPolyVertex& v : poly.verts)
            outline.points.Add(v.pos);
        String item = poly.item.IsNull() ? String() : String::Printf(" item: %s", poly.item.ToString().CStr());
        Log::Printf("picked_grpidx = %d brush:%d verts: %d plane: %g %g %g %g surf: %g%s\n", poly.plane.n.DominantAxis(),
                    hit.first, poly.verts.Count(), double(poly.plane.n.x), double(poly.plane.n.y),
                    double(poly.plane.n.z), double(poly.plane.d), double(outline.Area()), item.CStr());
        // linkBrush can be negative or out of range, so it is checked before it is used as an
        // index for the log line.
        int32_t linkedPolys = poly.linkBrush >= 0 && poly.linkBrush < map->brushes.Count()
                                  ? map->Brush(poly.linkBrush).polys.Count()
                                  : 0;
        Log::Printf("link: brush=%d poly=%d linked brush polys=%d\n", poly.linkBrush, poly.linkPoly, linkedPolys);
        map->SelectPoly(hit.first, hit.second, control);
    }
    OnRedrawViews(true);
}

// Ends whichever gesture the press began. A face drag is tried as a rectangle first, then a paint
// stroke or a gizmo drag is committed.
void MapView3D::OnLeftRelease()
{
    if (!map)
        return;
    int32_t x = 0, y = 0;
    GetLocalMousePos(&x, &y);
    if (faceDrag && map->faceBuildPoints.Count() > 0) {
        Geom::Vec3 point, normal{0, 0, 0};
        // A release on the start point or on a surface facing away makes no rectangle. The start
        // point then stays in faceBuildPoints, and the face can be continued click by click.
        if (map->PickSnapPoint(PickRay(x, y), kSnapRadius, point, normal) && !(point == faceStart) &&
            Geom::Dot(normal, faceStartNormal) > 0.0f) {
            Array<Geom::Vec3> rectangle = BuildDragRectangle(faceStart, faceStartNormal, hoverPoint, hoverNormal);
            if (rectangle.Count() > 0) {
                // The four corners replace the single start point, because FinishPoly takes no
                // points of its own.
                map->faceBuildPoints = rectangle;
                FinishPoly(true);
                OnRedrawViews(true);
                ReleaseCapture();
            }
        }
    }
    faceDrag = false;
    if (IsVertexPaintActive() && paintState >= 0) {
        paintState = -1;
        map->CommitPendingEdits(String::StringFromCStr("Vertex paint"));
        ReleaseCapture();
        OnRedrawViews(true);
    } else if (dragAxes != 0) {
        // The drag ends before the capture goes: releasing it may deliver a
        // mouse move, which must not step the committed selection.
        dragAxes = 0;
        // A press on an arrow without a full grid step goes to the flush, so no "Move selection"
        // step is recorded for it.
        if (moved)
            map->CommitPendingEdits(String::StringFromCStr("Move selection"));
        else
            map->FlushPendingEdits();
        ReleaseCapture();
        OnRedrawViews(true);
    }
}

bool MapView3D::CancelGesture()
{
    // A polygon being built click by click does not count as a gesture, since faceDrag is cleared
    // on release. Its points are discarded below only when some other gesture is cancelled.
    if (!map || (dragAxes == 0 && paintState < 0 && !faceDrag && boxSelectState != 1))
        return false;
    // Every gesture ends before the capture goes: releasing it may deliver a
    // mouse move, which would paint or step again.
    boxSelectState = 0;
    dragAxes = 0;
    paintState = -1;
    faceDrag = false;
    map->FlushPendingEdits();
    map->faceBuildPoints.Resize(0);
    ReleaseCapture();
    OnRedrawViews(true);
    return true;
}

// Shows the actor menu for Control alone; any other combination, Control with Alt included, places
// a decal from the map's settings.
void MapView3D::ContextPick(uint32_t modifiers)
{
    if (!map)
        return;
    int32_t x = 0, y = 0;
    GetLocalMousePos(&x, &y);
    Geom::Ray3 ray = PickRay(x, y);
    PolyKey hit{-1, -1};
    Geom::Vec3 normal{0, 0, 0};
    float distance = map->PickPoly(ray, kContextPickDistance, hit, &normal);
    if (distance >= kNoHit)
        return;
    // Must be set before the menu or the spawn, because AddActorAtContextPoint is given no
    // position, just a height offset.
    contextPoint = ray.At(distance);
    contextNormal = normal;
    if (modifiers == kControl) {
        ShowActorMenu(x, y, Delegate<void(Name)>());
        return;
    }
    const EdDecalSettings& decal = map->settings.decal;
    Core::Object* actor =
        AddActorAtContextPoint(Name::FromCStr(decal.className.CStr()), false, Geom::Vec3{0, 0, decal.heightOffset});
    if (!actor) {
        Log::PrintLevel(Log::LevelError, "failed to spawn object of type %s\n", decal.className.CStr());
        return;
    }
    String material = map->PickRandomDecalMaterial();
    auto* placed = static_cast<Engine::Actor*>(actor);
    // With no material available, or an actor without renderInfo, the decal keeps the model it was
    // spawned with.
    if (!material.IsEmpty() && placed->renderInfo)
        placed->renderInfo->modelName = material;
    if (!decal.noRandomize) {
        // A reference, so each draw advances the shared generator instead of a copy that would
        // repeat its values.
        EditorRandom& random = EdMap::PlantingGenerator();
        auto unit = [&random]() { return EditorRandom::UnsignedUnit(random.Step()); };
        // Separate declarators are evaluated from left to right, which fixes the draws as yaw,
        // pitch, roll. Calling unit() inside one expression, as operands of a sum for example,
        // would not guarantee that order.
        float yawU = unit(), pitchU = unit(), rollU = unit();
        // Spreads each draw evenly around zero: 0.75 with a yawRange of 30 gives (1.5 - 1) x 30 =
        // 15 degrees.
        placed->angles = {(yawU * 2.0f - 1.0f) * decal.yawRange, (pitchU * 2.0f - 1.0f) * decal.pitchRange,
                          (rollU * 2.0f - 1.0f) * decal.rollRange};
        // A draw of 0.25 between scales 0.5 and 1.5 gives 0.75.
        placed->scale = decal.scaleMin + unit() * (decal.scaleMax - decal.scaleMin);
    }
}

// Mouse move -------------------------------------------------------------------------------------

void MapView3D::OnMouseMove(int32_t x, int32_t y)
{
    if (!map)
        return;
    if (boxSelectState == 1) {
        // DrawEditMarkers reads the mouse position itself, so a repaint is enough and the scene
        // need not be rendered again.
        Invalidate();
        return;
    }
    Geom::Ray3 ray = PickRay(x, y);
    if (dragAxes != 0) {
        DragStep(ray);
        return;
    }
    if (IsVertexPaintActive()) {
        if (paintState >= 0) {
            PolyKey hit{-1, -1};
            float distance = map->PickPoly(ray, kPickDistance, hit);
            if (distance < kNoHit) {
                map->PaintVertices(ray.At(distance), paintState > 0);
                RequestRender();
            }
        }
        // Repaints even without a stroke, because the vertex markers shown depend on where the
        // brush is. When no capture is held, control continues to the gizmo hover below.
        Invalidate();
    }
    if (HasCapture())
        return;
    if (map->settings.editMode != EdMapSettings::ModeCreateFaces) {
        if (hoverValid) {
            hoverValid = false;
            Invalidate();
        }
        int32_t before = hoveredAxis;
        if (GetSelectionBox().IsEmpty())
            hoveredAxis = 0;
        else
            UpdateGizmoHover(ray);
        // Rendering the scene is costly compared with a blit, so it is requested just when the
        // highlighted arrow changes.
        if (hoveredAxis != before) {
            RequestRender();
            Invalidate();
        }
        return;
    }
    hoverNormal = {0, 0, 0};
    hoverValid = map->PickSnapPoint(ray, kSnapRadius, hoverPoint, hoverNormal);
    // A zero normal marks a snap to a vertex instead of a surface. The flag has meaning only while
    // hoverValid is set.
    hoverOnVertex = hoverNormal == Geom::Vec3{0, 0, 0};
    RequestRender();
    Invalidate();
}

// Markers ----------------------------------------------------------------------------------------

namespace {

// Red sits in the lowest byte: Rgba8(255, 0, 0, 255) is 0xff0000ff.
uint32_t Rgba8(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

} // namespace

// Without a brush over a surface, selected vertices are opaque black and others half-transparent
// green. Under the brush, the paint modes handled below replace that with the value being painted.
uint32_t MapView3D::VertexMarkerColor(const EdPolyVertex& vertex, bool brushPoint) const
{
    uint32_t color = (vertex.flags & EdPolyVertex::VertexSelected) ? Rgba8(0, 0, 0, 255) : Rgba8(0, 255, 0, 128);
    if (!map)
        return color;
    const EdMapSettings& settings = map->settings;
    if (brushPoint) {
        int32_t mode = settings.paintMode;
        if (mode == 5 || mode == 6) {
            int32_t selector = settings.paintChannel & 3;
            uint32_t c = selector == 0   ? uint32_t(vertex.weightR >> 8)
                         : selector == 1 ? uint32_t(vertex.weightG >> 8)
                         : selector == 2 ? uint32_t(vertex.weightB >> 8)
                                         : uint32_t(vertex.weightA >> 8);
            // Blends from red at weight 0 to blue at full weight. For c = 0 this gives r = 255, b
            // = 0; for c = 128, r = 127, b = 128; for c = 255, r = 0, b = 255.
            uint32_t r = (255u * (256u - c)) >> 8, b = ((c + 1u) * 255u) >> 8;
            return Rgba8(r, 0, b, std::min(r + b, 255u));
        }
        // Maps the paint mode to the vertex flag it shows, blue when set and red when clear; mode
        // 11, for example, tests bit 2, the mask 0x4. Other modes keep the default colour.
        int32_t bit = mode == 7 ? 1 : mode == 11 ? 2 : mode == 8 ? 3 : mode == 9 ? 4 : -1;
        if (bit >= 0)
            return (vertex.flags & (1u << bit)) ? Rgba8(0, 0, 255, 255) : Rgba8(255, 0, 0, 255);
    }
    // Fades vertices carrying flag 0x4 to an alpha of 32 while keeping their colour.
    if (IsVertexPaintActive() && (vertex.flags & 0x4))
        color = (color & 0x00ffffffu) | (32u << 24);
    return color;
}

void MapView3D::DrawEditMarkers(CommandBuffer* cb)
{
    if (!map)
        return;
    Image::Rect screen = GetScreenRect();
    // Draws a 5 x 5 square centred on the point. WorldToScreen gives view-local pixels while
    // FillRect is given screen positions, hence the added screen.x and screen.y.
    auto marker = [&](const Geom::Vec3& p, uint32_t color) {
        if (!frustum.ContainsPoint(p))
            return;
        Geom::Vec2 s = WorldToScreen(p);
        int32_t x = int32_t(std::lround(s.x)) - 2, y = int32_t(std::lround(s.y)) - 2;
        FillRect(cb, Image::Rect{screen.x + x, screen.y + y, 5, 5}, color);
    };
    for (const Geom::Vec3& p : map->faceBuildPoints)
        marker(p, 0xff1010ffu);
    int32_t mode = map->settings.editMode;
    if (mode == EdMapSettings::ModeEditEdges || mode == EdMapSettings::ModeEditVertices) {
        bool brushPoint = false;
        Geom::Vec3 brush{0, 0, 0};
        int32_t mx = 0, my = 0;
        // Picks again on every draw, so the brush follows the current camera as well as the mouse.
        if (IsVertexPaintActive() && GetLocalMousePos(&mx, &my)) {
            Geom::Ray3 ray = PickRay(mx, my);
            PolyKey hit{-1, -1};
            float distance = map->PickPoly(ray, kPickDistance, hit);
            if (distance < kNoHit) {
                brushPoint = true;
                brush = ray.At(distance);
            }
        }
        Array<EdPolyVertex> vertices;
        CollectSelectedVertices(vertices);
        float radius = map->settings.paintRadius;
        // Over a surface, just the vertices within paintRadius are marked; with no brush point,
        // every collected vertex is.
        for (const EdPolyVertex& v : vertices)
            if (!brushPoint || (v.pos - brush).Length() <= radius)
                marker(v.pos, VertexMarkerColor(v, brushPoint));
    }
    if (hoverValid)
        marker(hoverPoint, hoverOnVertex ? Rgba8(32, 64, 255, 128) : Rgba8(16, 255, 16, 128));
    if (boxSelectState == 1) {
        int32_t mx = 0, my = 0;
        GetLocalMousePos(&mx, &my);
        int32_t x0 = std::min(boxSelectStartX, mx), x1 = std::max(boxSelectStartX, mx);
        int32_t y0 = std::min(boxSelectStartY, my), y1 = std::max(boxSelectStartY, my);
        Image::Rect box{screen.x + x0, screen.y + y0, x1 - x0, y1 - y0};
        FillRect(cb, box, 0x8000cfcfu);
        if (box.width > 0 && box.height > 0) {
            FillRect(cb, Image::Rect{box.x, box.y, box.width, 1}, 0xff00cfcfu);
            FillRect(cb, Image::Rect{box.x, box.y + box.height - 1, box.width, 1}, 0xff00cfcfu);
            // The side lines start one pixel down and are two shorter, because the top and bottom
            // lines already cover the corners.
            FillRect(cb, Image::Rect{box.x, box.y + 1, 1, box.height - 2}, 0xff00cfcfu);
            FillRect(cb, Image::Rect{box.x + box.width - 1, box.y + 1, 1, box.height - 2}, 0xff00cfcfu);
        }
    }
}

// Rotating, scaling, inflating, resizing and shearing the selection while a
// handle is dragged. The view snapshots the selection once
// (BeginPendingEdits); every mouse move then rebuilds the live polys and
// actors from those snapshots, so a drag never accumulates rounding and
// repeated calls with the same arguments give the same state. The drag ends
// in one undo group (CommitPendingEdits) or is put back (FlushPendingEdits).
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

#include <cmath>

static bool InVertexMode(int32_t mode)
{
    return mode == EdMapSettings::ModeEditEdges || mode == EdMapSettings::ModeEditVertices;
}

static bool Moves(const EdPolyVertex& vertex, bool vertexMode)
{
    return !vertexMode || (vertex.flags & EdPolyVertex::VertexSelected) != 0;
}

static void TransformPoint(Geom::Vec3& p, const Geom::Vec3& pivot, const Geom::Mat3& matrix)
{
    Geom::Vec3 local = p - pivot;
    local.MultiplyMat3(matrix);
    p = local + pivot;
}

// The live poly of a snapshot, restored to the snapshot; null when the poly
// no longer exists.
static EdPoly* RestoreSnapshot(EdMap& map, int32_t index)
{
    PolyKey key = map.pendingPolyEdits.KeyAt(index);
    if (!map.IsValidPoly(key.first, key.second))
        return nullptr;
    EdPoly& live = map.Poly(key.first, key.second);
    live.Assign(map.pendingPolyEdits.ValueAt(index));
    return &live;
}

static void FinishPoly(EdPoly& poly)
{
    poly.FitPlane(EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    poly.UpdateTexCoords();
}

void EdMap::RotateSelection(const Geom::Vec3& pivot, const Geom::Mat3& matrix)
{
    // Directions (the texture axes) go through the inverse transpose, so
    // each vertex keeps its uv under a scale.
    Geom::Mat3 directions = matrix.Inverse().Transposed();
    bool vertexMode = InVertexMode(settings.editMode);
    for (int32_t s = 0; s < pendingPolyEdits.Count(); s++) {
        EdPoly* poly = RestoreSnapshot(*this, s);
        if (!poly)
            continue;
        for (EdPolyVertex& vertex : poly->verts)
            if (Moves(vertex, vertexMode))
                TransformPoint(vertex.pos, pivot, matrix);
        if (!vertexMode) {
            TransformPoint(poly->texOrigin, pivot, matrix);
            poly->texU.MultiplyMat3(directions);
            poly->texV.MultiplyMat3(directions);
        }
        FinishPoly(*poly);
    }
    for (EdPendingActor& record : pendingActorEdits) {
        Core::Object* actor = record.actor.Get();
        if (!actor || !(actor->flags & kSelectedBit))
            continue;
        Geom::Vec3 origin = record.origin;
        TransformPoint(origin, pivot, matrix);
        MapActors::SetVec3(actor, "origin", origin);
    }
    UpdateSelectionBounds();
}

// Divides by the length, or leaves a zero vector zero.
static Geom::Vec3 UnitOrZero(const Geom::Vec3& v)
{
    float length = v.Length();
    return v / (length == 0.0f ? 1.0f : length);
}

// Adds each snapshot vertex's push direction (the normals of its two edges
// in the poly's plane, masked and normalised) to the entry of its position.
static void GatherInflateDirections(const EdMap& map, int32_t axisMask, HashMap<Geom::Vec3, Geom::Vec3>& directions)
{
    Geom::Vec3 keep = { (axisMask & 1) ? 1.0f : 0.0f, (axisMask & 2) ? 1.0f : 0.0f, (axisMask & 4) ? 1.0f : 0.0f };
    auto masked = [&keep](const Geom::Vec3& v) { return Geom::Vec3{ v.x * keep.x, v.y * keep.y, v.z * keep.z }; };
    for (int32_t s = 0; s < map.pendingPolyEdits.Count(); s++) {
        const EdPoly& snapshot = map.pendingPolyEdits.ValueAt(s);
        if (snapshot.IsPatch())
            continue;
        int32_t count = snapshot.verts.Count();
        const Geom::Vec3& n = snapshot.plane.n;
        for (int32_t j = 0; j < count; j++) {
            const Geom::Vec3& here = snapshot.verts[j].pos;
            const Geom::Vec3& prev = snapshot.verts[j == 0 ? count - 1 : j - 1].pos;
            const Geom::Vec3& next = snapshot.verts[j + 1 == count ? 0 : j + 1].pos;
            Geom::Vec3 e1 = UnitOrZero(here - prev);
            Geom::Vec3 e2 = UnitOrZero(next - here);
            Geom::Vec3 d = masked(Geom::Cross(e1, n)) + masked(Geom::Cross(e2, n));
            d.Normalize();
            int32_t entry = directions.Find(here);
            if (entry < 0) {
                entry = directions.FindOrAdd(here);
                directions.ValueAt(entry) = { 0, 0, 0 };
            }
            directions.ValueAt(entry) += d;
        }
    }
    for (int32_t i = 0; i < directions.Count(); i++)
        directions.ValueAt(i).Normalize();
}

void EdMap::InflateSelection(int32_t axisMask, float distance)
{
    HashMap<Geom::Vec3, Geom::Vec3> directions;
    GatherInflateDirections(*this, axisMask, directions);
    bool vertexMode = InVertexMode(settings.editMode);
    for (int32_t s = 0; s < pendingPolyEdits.Count(); s++) {
        EdPoly* poly = RestoreSnapshot(*this, s);
        if (!poly || poly->IsPatch())
            continue;
        for (EdPolyVertex& vertex : poly->verts) {
            const Geom::Vec3* direction = directions.FindValue(vertex.pos);
            if (direction && Moves(vertex, vertexMode))
                vertex.pos += *direction * distance;
        }
        FinishPoly(*poly);
    }
    UpdateSelectionBounds();
}

// Runs step (live poly, snapshot) for every selected poly that has a
// snapshot, in selection order, and grows its brush's bounds by the result.
template<class Step>
static void ForEachSelectedSnapshot(EdMap& map, Step step)
{
    for (int32_t i = 0; i < map.selection.Count(); i++) {
        PolyKey key = map.selection.KeyAt(i);
        const EdPoly* snapshot = map.pendingPolyEdits.FindValue(key);
        if (!snapshot || !map.IsValidPoly(key.first, key.second))
            continue;
        EdPoly& live = map.Poly(key.first, key.second);
        step(live, *snapshot);
        map.Brush(key.first).bounds.Add(live.bounds);
    }
}

void EdMap::ResizeSelection(const Geom::Vec3& delta, const Geom::Box3& startBox, const Geom::Vec3& handle)
{
    Geom::Box3 target = selectionBounds;
    for (int axis = 0; axis < 3; axis++) {
        if (handle[axis] < startBox.minv[axis])
            target.minv[axis] += delta[axis];
        else if (handle[axis] > startBox.maxv[axis])
            target.maxv[axis] += delta[axis];
    }
    // Dragged past the opposite face the box turns inside out; the polys
    // then stay as the previous move left them.
    bool inverted = target.minv.x > target.maxv.x;
    ForEachSelectedSnapshot(*this, [&](EdPoly& live, const EdPoly& snapshot) {
        if (!inverted) {
            live.Assign(snapshot);
            live.RemapBox(startBox, target, settings.textureLock);
        }
    });
    for (EdPendingActor& record : pendingActorEdits) {
        Core::Object* actor = record.actor.Get();
        if (!inverted && actor && (actor->flags & kSelectedBit))
            MapActors::SetVec3(actor, "origin", EdPoly::RemapPoint(record.origin, startBox, target));
    }
    UpdateSelectionBounds();
}

void EdMap::ShearSelection(const Geom::Vec3& delta, const Geom::Box3& startBox, const Geom::Vec3& handle,
                           const Geom::Vec3& direction)
{
    ForEachSelectedSnapshot(*this, [&](EdPoly& live, const EdPoly& snapshot) {
        live.Assign(snapshot);
        for (EdPolyVertex& vertex : live.verts)
            vertex.pos = ShearPoint(vertex.pos, delta, startBox, handle, direction);
        for (EdPolyVertex& vertex : live.tessVerts)
            vertex.pos = ShearPoint(vertex.pos, delta, startBox, handle, direction);
        live.FitPlane(EdPoly::kPlaneEpsilon);
        live.UpdateTexCoords();
        live.UpdateBounds();
    });
    for (EdPendingActor& record : pendingActorEdits) {
        Core::Object* actor = record.actor.Get();
        if (actor && (actor->flags & kSelectedBit))
            MapActors::SetVec3(actor, "origin", ShearPoint(record.origin, delta, startBox, handle, direction));
    }
    UpdateSelectionBounds();
}

Geom::Vec3 EdMap::ShearPoint(const Geom::Vec3& p, const Geom::Vec3& delta, const Geom::Box3& box,
                             const Geom::Vec3& handle, const Geom::Vec3& direction)
{
    if (box.maxv.x < box.minv.x)
        return p;
    int weighting = -1;
    bool minSide = false;
    for (int axis = 0; axis < 3 && weighting < 0; axis++) {
        if (handle[axis] < box.minv[axis] || handle[axis] > box.maxv[axis]) {
            weighting = axis;
            minSide = handle[axis] < box.minv[axis];
        }
    }
    if (weighting < 0)
        return p;
    float extent = box.maxv[weighting] - box.minv[weighting];
    // A flat box has no face to weight from: nothing moves.
    if (extent == 0.0f)
        return p;
    float ax = std::fabs(direction.x), ay = std::fabs(direction.y), az = std::fabs(direction.z);
    int k = (ax >= ay && ax >= az) ? 0 : ay >= az ? 1 : 2;
    float s = Geom::Dot(direction, delta);
    float t = (p[weighting] - box.minv[weighting]) / extent;
    Geom::Vec3 out = p;
    out[k] += minSide ? s * (1.0f - t) : s * t;
    return out;
}

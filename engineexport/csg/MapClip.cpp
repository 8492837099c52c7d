// The clipper tool: the selected polys are cut by a plane and the part in
// front of it is cut away. More than two selected polys are taken as closed
// meshes whose openings get caps: the selection box is cut by the plane,
// its hull rebuilt with snapped planes, and the hull face lying in the plane
// (turned to face the removed side) is the raw cap; each brush keeps the
// pieces of it that lie inside its own solid, found with a BSP of the brush.
#include "editor/map/EdMap.h"

#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Geom/BoxTree.h"
#include "Geom/ConvexHull.h"
#include "Geom/PointGrid.h"
#include "Geom/Polygon.h"
#include "editor/map/EdUndoActions.h"
#include "engineexport/csg/PlaneSet.h"

#include <cmath>

namespace {

constexpr float kEpsilon = 1.0f / 1152.0f;
constexpr float kWeldRadius = 1.0f / 2304.0f;

Geom::Plane3 Reversed(const Geom::Plane3& plane) { return { plane.n * -1.0f, -plane.d }; }

// Joins pairs until a pass joins nothing; joined-away polys leave the list.
void MergeAll(Array<EdPoly>& polys)
{
    EdPoly merged;
    bool again = true;
    while (again) {
        again = false;
        for (int32_t i = 0; i < polys.Count(); i++)
            for (int32_t j = i + 1; j < polys.Count(); j++)
                if (polys[i].TryMerge(merged, polys[j], false)) {
                    polys[i] = merged;
                    polys.RemoveAt(j);
                    j--;
                    again = true;
                }
    }
}

bool LiesInPlane(const EdPoly& poly, const Geom::Plane3& plane)
{
    for (const EdPolyVertex& v : poly.verts)
        if (std::fabs(plane.Distance(v.pos)) > kEpsilon)
            return false;
    return poly.verts.Count() > 0;
}

// The polys of the part of the selection box in front of the plane: the
// hull of the cut box, each face on a pooled plane, coplanar faces joined.
void BuildCutBoxHull(EdMap& map, const Geom::Plane3& plane, Array<EdPoly>& hullPolys)
{
    const Geom::Box3& bounds = map.GetSelectionBounds();
    Geom::Vec3 centre = bounds.Centre();
    EdBrush box;
    map.AddBoxPolys(box, bounds.maxv - centre, centre, map.currentMaterial, 0);
    Geom::PointGrid grid(1.0f, kWeldRadius);
    HashSet<Geom::Vec3> seen;
    Array<Geom::Vec3> points;
    Geom::Plane3 reversed = Reversed(plane);
    for (EdPoly& face : box.polys) {
        face.ClipByPlane(reversed, &grid, kEpsilon);
        for (const EdPolyVertex& v : face.verts)
            if (!seen.Contains(v.pos)) {
                seen.Insert(v.pos);
                points.Add(v.pos);
            }
    }
    Geom::ConvexHull hull;
    if (!hull.Build(points))
        return;
    PlaneSet planes;
    int32_t material = map.FindOrAddMaterial(map.currentMaterial);
    for (const Geom::ConvexHull::Face* face : hull.faces) {
        Geom::Vec3 corners[3] = { hull.points[face->vertex[0]], hull.points[face->vertex[1]],
                                  hull.points[face->vertex[2]] };
        EdPoly poly;
        poly.flags = EdPoly::UvMatrix;
        poly.materialIndex = material;
        if (!poly.Build(3, corners, kEpsilon))
            continue;
        planes.FindOrAdd(poly.plane);
        poly.ApplyTexOp(EdPoly::TexOpReset, 0.0f, 0.0f);
        poly.UpdateBounds();
        poly.UpdateTexCoords();
        hullPolys.Add(poly);
    }
    MergeAll(hullPolys);
}

// The outlines of the brush's polys that the filter accepts, turned around
// when the mesh faces inward.
template<class Filter>
void CollectOutlines(EdMap& map, const Array<PolyKey>& keys, bool inward, Filter&& accept,
                     Array<Geom::Polygon>& out)
{
    out.Clear();
    for (const PolyKey& key : keys) {
        const EdPoly& poly = map.Poly(key.first, key.second);
        if (poly.verts.Count() == 0 || !accept(poly))
            continue;
        Geom::Polygon& outline = out[out.Add(Geom::Polygon())];
        poly.GetPolygon(outline);
        if (inward)
            outline.Flip();
    }
}

} // namespace

bool EdMap::ClipManifold(const Geom::Plane3& plane, const HashSet<PolyKey>& polys, const Array<EdPoly>& caps)
{
    if (polys.Count() == 0)
        return false;
    int32_t brush = polys.KeyAt(0).first;
    Array<PolyKey> keys;
    for (int32_t i = 0; i < polys.Count(); i++)
        keys.Add(polys.KeyAt(i));
    Array<EdPoly> pieces = caps;

    // A mesh given inside out gets its caps turned around too.
    Geom::AabbTree<int32_t> tree;
    for (const PolyKey& key : keys) {
        Geom::Box3 box = Poly(brush, key.second).bounds;
        box.Inflate(kEpsilon);
        tree.AddItem(box, key.second);
    }
    tree.Build(16);
    const EdPoly& first = Poly(brush, keys[0].second);
    bool inward = IsPointInside(brush, true, first.GetCenter(), first.plane.n, tree, true, true);
    if (inward)
        for (EdPoly& piece : pieces)
            piece.Flip();

    // Cut the caps along the mesh's cross-section, then find which pieces
    // lie in the solid of the whole mesh.
    Geom::PointGrid grid(1.0f, kWeldRadius);
    Array<Geom::Polygon> outlines;
    Array<Geom::Vec3> noHints;
    BspWorld bsp;
    CollectOutlines(*this, keys, inward, [&](const EdPoly& poly) { return poly.TouchesBothSides(plane, kEpsilon); },
                    outlines);
    bsp.Build(outlines, noHints);
    bsp.SplitPolys(pieces, &grid, kEpsilon);
    CollectOutlines(*this, keys, inward, [](const EdPoly&) { return true; }, outlines);
    bsp.Clear();
    bsp.Build(outlines, noHints);

    bool changed = false;
    for (const PolyKey& key : keys) {
        EdPoly cut = Poly(brush, key.second);
        changed |= cut.ClipByPlane(plane, &grid, kEpsilon);
        cut.UpdateBounds();
        Add(new ModifyPolyAction(brush, key.second, Poly(brush, key.second), cut));
    }
    if (!changed)
        return true;
    for (int32_t i = 0; i < pieces.Count(); i++)
        if (pieces[i].verts.Count() == 0 || bsp.FindLeaf(pieces[i].GetCenter()) >= 0)
            pieces.RemoveAt(i--);
    MergeAll(pieces);
    for (const EdPoly& piece : pieces) {
        selection.Insert(PolyKey{ brush, Brush(brush).polys.Count() });
        Add(new AddPolyAction(brush, piece));
    }
    return true;
}

bool EdMap::ClipSelection(const Geom::Plane3& plane)
{
    FlushPendingEdits();
    int32_t selected = selection.Count();
    Array<EdPoly> hullPolys;
    BuildCutBoxHull(*this, plane, hullPolys);
    Geom::PointGrid grid(1.0f, kWeldRadius);
    if (hullPolys.Count() > 0 && selected > 2) {
        Array<EdPoly> caps;
        for (EdPoly& poly : hullPolys)
            if (LiesInPlane(poly, plane)) {
                poly.Flip();
                caps.Add(poly);
            }
        if (caps.Count() == 0)
            return false;
        // The CSG world is never capped.
        HashMap<int32_t, HashSet<PolyKey>> byBrush;
        for (const PolyKey& key : SelectionKeys())
            if (key.first != 1)
                byBrush.ValueAt(byBrush.FindOrAdd(key.first)).Insert(key);
        BeginUndoGroup(String::StringFromCStr("Clip manifold"));
        for (int32_t i = 0; i < byBrush.Count(); i++)
            ClipManifold(plane, byBrush.ValueAt(i), caps);
        MergePolys(nullptr, false);
        EndUndoGroup();
        UpdateSelectionBounds();
        return true;
    }
    BeginUndoGroup(String::StringFromCStr("Clip polys"));
    for (const PolyKey& key : SelectionKeys()) {
        EdPoly cut = Poly(key.first, key.second);
        cut.ClipByPlane(plane, &grid, kEpsilon);
        Add(new ModifyPolyAction(key.first, key.second, Poly(key.first, key.second), cut));
    }
    MergePolys(nullptr, false);
    EndUndoGroup();
    UpdateSelectionBounds();
    return true;
}

void EdMap::SplitSelectionByPlane(const Geom::Plane3& plane)
{
    FlushPendingEdits();
    Geom::PointGrid grid(1.0f, kWeldRadius);
    BeginUndoGroup(String::StringFromCStr("Clip polys"));
    Array<PolyKey> added;
    Geom::Plane3 reversed = Reversed(plane);
    for (const PolyKey& key : SelectionKeys()) {
        const EdPoly& poly = Poly(key.first, key.second);
        if (poly.IsPatch() || poly.verts.Count() == 0 || !poly.TouchesBothSides(plane, kEpsilon))
            continue;
        EdPoly back = poly, front = poly;
        back.ClipByPlane(plane, &grid, kEpsilon);
        front.ClipByPlane(reversed, &grid, kEpsilon);
        Add(new ModifyPolyAction(key.first, key.second, poly, back));
        added.Add(PolyKey{ key.first, Brush(key.first).polys.Count() });
        Add(new AddPolyAction(key.first, front));
    }
    for (const PolyKey& key : added)
        selection.Insert(key);
    EndUndoGroup();
    UpdateSelectionBounds();
}

// Shapes fitted around the selected polys: their convex hull, a chain of
// hulls joining consecutive polys, and a tight oriented box. The new polys
// replace the selection; hull triangles are merged back into convex faces.
#include "Core/Containers/HashSet.h"
#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "Geom/ConvexHull.h"
#include "Geom/OrientedBox.h"
#include "Geom/PointGrid.h"
#include "editor/map/EdMap.h"
#include "editor/map/EdUndoActions.h"

// Hull input points closer than this are one point.
static constexpr float kHullWeldRadius = 1.0f / 2304.0f;
// A chain triangle this close to a joint poly's plane lies inside the joint.
static constexpr float kJointTolerance = 1.0f / 288.0f;

// The distinct positions of the polys (welded), centred on their mean; the
// mean is returned so the hull can be moved back.
static Geom::Vec3 CollectHullPoints(const EdMap& map, const PolyKey* keys, int32_t count, Array<Geom::Vec3>& points)
{
    Geom::PointGrid grid(1.0f, kHullWeldRadius);
    points.Clear();
    for (int32_t i = 0; i < count; i++) {
        const EdPoly& poly = map.Brush(keys[i].first).polys[keys[i].second];
        for (const EdPolyVertex& vertex : poly.verts) {
            Geom::Vec3 position = vertex.pos;
            if (grid.WeldOrInsert(position))
                points.Add(position);
        }
    }
    Geom::Vec3 mean = { 0, 0, 0 };
    if (points.Count() == 0)
        return mean;
    for (const Geom::Vec3& p : points)
        mean += p;
    mean = mean / float(points.Count());
    for (Geom::Vec3& p : points)
        p -= mean;
    return mean;
}

// The vertices next to each hull vertex along the hull's edges, as offsets
// into one list (first[v] .. first[v + 1]).
static void HullNeighbours(const Geom::ConvexHull& hull, Array<int32_t>& first, Array<int32_t>& list)
{
    int32_t n = hull.points.Count();
    first.Clear();
    first.Resize(n + 1);
    for (int32_t& f : first)
        f = 0;
    for (const Geom::ConvexHull::Face* face : hull.faces)
        for (int k = 0; k < 3; k++)
            first[face->vertex[k] + 1] += 2;
    for (int32_t v = 0; v < n; v++)
        first[v + 1] += first[v];
    Array<int32_t> fill;
    fill.Assign(first);
    list.Clear();
    list.Resize(first[n]);
    for (const Geom::ConvexHull::Face* face : hull.faces)
        for (int k = 0; k < 3; k++) {
            int32_t v = face->vertex[k];
            list[fill[v]++] = face->vertex[(k + 1) % 3];
            list[fill[v]++] = face->vertex[(k + 2) % 3];
        }
}

// The largest n . (P - C) over the hull vertices P, for each selected poly
// with normal n and centre C, at least 0. The hull is convex, so a walk to
// ever larger n . P along its edges ends at the largest: a selection of
// 10^5 points on a sphere takes milliseconds instead of comparing every
// poly with every hull vertex. Each walk starts where the previous ended.
static float LargestHullDistance(const EdMap& map, const Array<PolyKey>& keys, const Geom::ConvexHull& hull,
                                 const Geom::Vec3& mean)
{
    Array<int32_t> first, neighbours;
    HullNeighbours(hull, first, neighbours);
    float largest = 0;
    int32_t at = 0;
    for (const PolyKey& key : keys) {
        const EdPoly& poly = map.Brush(key.first).polys[key.second];
        Geom::Vec3 centre = poly.GetCenter();
        auto distance = [&](int32_t v) { return Geom::Dot(poly.plane.n, hull.points[v] + mean - centre); };
        float best = distance(at);
        for (int32_t next = at;; at = next) {
            for (int32_t i = first[at]; i < first[at + 1]; i++) {
                float d = distance(neighbours[i]);
                if (d > best) {
                    best = d;
                    next = neighbours[i];
                }
            }
            if (next == at)
                break;
        }
        largest = std::max(largest, best);
    }
    return largest;
}

EdPoly EdMap::MakeShapePoly(int32_t count, const Geom::Vec3* positions)
{
    EdPoly poly;
    poly.Build(count, positions, EdPoly::kPlaneEpsilon);
    if (settings.newPolysStructural)
        poly.flags |= EdPoly::Structural;
    poly.materialIndex = FindOrAddMaterial(currentMaterial);
    return poly;
}

// Deletion is its own undo step: DeleteSelectedPolys closes the open group
// when it opens its own. The command's group is opened again afterwards so
// the polys it adds next are recorded and undo together.
void EdMap::DeleteShapeSources(const String& label)
{
    DeleteSelectedPolys();
    if (openGroup == nullptr)
        BeginUndoGroup(label);
}

void EdMap::AddSelectedShapePoly(const EdPoly& poly)
{
    selection.Insert(PolyKey{ 0, Brush(0).polys.Count() });
    Add(new AddPolyAction(0, poly));
}

void EdMap::MergeShapeSelection()
{
    while (MergePolys(nullptr, false) > 0) {
    }
}

bool EdMap::ConvexHull(bool deleteSources)
{
    if (selection.Count() == 0)
        return false;
    Timer timer;
    timer.Start();
    String label = String::StringFromCStr("Convex hull");
    BeginUndoGroup(label);
    Array<PolyKey> keys = SelectionKeys();
    Array<Geom::Vec3> points;
    Geom::Vec3 mean = CollectHullPoints(*this, keys.Data(), keys.Count(), points);
    Geom::ConvexHull hull;
    if (!hull.Build(points)) {
        EndUndoGroup();
        Log::Printf("failed to compute convex hull\n");
        return false;
    }
    if (hull.points.Count() > 0)
        Log::Printf("max_approx_distance: %g", double(LargestHullDistance(*this, keys, hull, mean)));
    if (deleteSources)
        DeleteShapeSources(label);
    RefreshSelection();
    for (const Geom::ConvexHull::Face* face : hull.faces) {
        Geom::Vec3 corners[3];
        for (int k = 0; k < 3; k++)
            corners[k] = hull.points[face->vertex[k]] + mean;
        AddSelectedShapePoly(MakeShapePoly(3, corners));
    }
    MergeShapeSelection();
    EndUndoGroup();
    UpdateSelectionBounds();
    Log::Printf("Convex hull computed in %d msec", int(timer.Peek()));
    return true;
}

bool EdMap::ConvexHullChain(bool deleteSources)
{
    if (selection.Count() == 0)
        return false;
    Timer timer;
    timer.Start();
    String label = String::StringFromCStr("Convex hull chain");
    BeginUndoGroup(label);
    Array<PolyKey> keys = SelectionKeys();
    Array<EdPoly> made;
    for (int32_t k = 0; k + 1 < keys.Count(); k++) {
        Array<Geom::Vec3> points;
        Geom::Vec3 mean = CollectHullPoints(*this, keys.Data() + k, 2, points);
        Geom::ConvexHull hull;
        if (!hull.Build(points)) {
            EndUndoGroup();
            Log::Printf("failed to compute convex hull\n");
            return false;
        }
        const EdPoly& first = Brush(keys[k].first).polys[keys[k].second];
        const EdPoly& second = Brush(keys[k + 1].first).polys[keys[k + 1].second];
        bool firstIsJoint = k > 0;
        bool secondIsJoint = k + 1 != keys.Count() - 1;
        for (const Geom::ConvexHull::Face* face : hull.faces) {
            Geom::Vec3 corners[3];
            for (int c = 0; c < 3; c++)
                corners[c] = hull.points[face->vertex[c]] + mean;
            EdPoly triangle = MakeShapePoly(3, corners);
            if (firstIsJoint && triangle.ClassifyPlane(first.plane, kJointTolerance) == 0)
                continue;
            if (secondIsJoint && triangle.ClassifyPlane(second.plane, kJointTolerance) == 0)
                continue;
            made.Add(triangle);
        }
    }
    if (deleteSources)
        DeleteShapeSources(label);
    RefreshSelection();
    for (const EdPoly& poly : made)
        if (poly.verts.Count() > 0)
            AddSelectedShapePoly(poly);
    MergeShapeSelection();
    EndUndoGroup();
    UpdateSelectionBounds();
    Log::Printf("Convex hull chain computed in %d msec", int(timer.Peek()));
    return true;
}

bool EdMap::BuildOrientedBox()
{
    if (selection.Count() == 0)
        return false;
    Timer timer;
    timer.Start();
    BeginUndoGroup(String::StringFromCStr("OBB"));
    HashSet<Geom::Vec3> seen;
    Array<Geom::Vec3> points;
    for (int32_t i = 0; i < selection.Count(); i++) {
        const PolyKey& key = selection.KeyAt(i);
        for (const EdPolyVertex& vertex : Brush(key.first).polys[key.second].verts)
            if (!seen.Contains(vertex.pos)) {
                seen.Insert(vertex.pos);
                points.Add(vertex.pos);
            }
    }
    Geom::OrientedBox box;
    if (!box.Fit(points.Data(), points.Count(), 0)) {
        EndUndoGroup();
        Log::Printf("failed to compute OBB\n");
        return false;
    }
    Geom::Vec3 corners[8];
    if (box.GetCorners(corners) == 0) {
        EndUndoGroup();
        Log::Printf("null OBB\n");
        return false;
    }
    static const int kFaces[6][4] = { { 5, 4, 0, 1 }, { 3, 2, 6, 7 }, { 6, 2, 0, 4 },
                                      { 3, 7, 5, 1 }, { 2, 3, 1, 0 }, { 7, 6, 4, 5 } };
    RefreshSelection();
    for (const auto& face : kFaces) {
        Geom::Vec3 quad[4] = { corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]] };
        AddSelectedShapePoly(MakeShapePoly(4, quad));
    }
    EndUndoGroup();
    UpdateSelectionBounds();
    const Geom::Vec3& h = box.extents;
    Log::Printf("OBB volume: %g", double(8.0f * h.x * h.y * h.z));
    Log::Printf("OBB size: %g %g %g", double(h.x), double(h.y), double(h.z));
    Log::Printf("OBB computed in %d msec", int(timer.Peek()));
    return true;
}

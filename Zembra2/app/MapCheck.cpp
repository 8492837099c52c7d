// The map check's three passes over the brushes of an editor map.
#include "Zembra2/app/MapCheck.h"

#include "Core/Diag/Log.h"
#include "Geom/BoxTree.h"
#include "Geom/Polygon.h"
#include "editor/map/BspWorld.h"
#include "editor/map/EdMap.h"
#include "engine/classes/EngineClasses.h"

#include <algorithm>
#include <utility>


// Flatness and convexity are judged at 1/1152; cleaning merges points closer
// than 1/144, so it only removes what the builds would weld anyway.
static constexpr float kShapeTolerance = 0.00086805556f;
static constexpr float kCleanTolerance = 0.0069444445f;
// Brush 0 holds the world polygons; CSG brushes start after the CSG world
// and the CSG-active slot.
static constexpr int32_t kFirstCsgBrush = 3;

// The check's error count and the first problem, selected when nothing else
// is.
struct CheckState {
    EdMap& map;
    int32_t errors = 0;

    void Report(int32_t brush, int32_t poly)
    {
        if (map.selection.Count() == 0)
            map.SelectPoly(brush, poly, false, true);
        errors++;
    }
};

// Same vertex count, same collision and visibility bits, and exactly equal
// positions in the same order or reversed around the same first vertex.
static bool SameWorldPoly(const EdPoly& a, const EdPoly& b)
{
    int32_t count = a.verts.Count();
    if (count != b.verts.Count() || ((a.flags ^ b.flags) & (EdPoly::NoCollision | EdPoly::Invisible)) != 0)
        return false;
    bool same = true;
    for (int32_t i = 0; i < count && same; i++)
        same = a.verts[i].pos == b.verts[i].pos;
    if (same)
        return true;
    for (int32_t i = 0; i < count; i++)
        if (a.verts[i].pos != b.verts[(count - i) % count].pos)
            return false;
    return true;
}

static bool IsPlainWithVerts(const EdPoly& poly) { return !poly.IsPatch() && poly.verts.Count() > 0; }

static void CheckWorldDuplicates(CheckState& state)
{
    EdMap& map = state.map;
    if (map.brushes.Count() == 0)
        return;
    Geom::AabbTree<int32_t> tree;
    const Array<EdPoly>& world = map.Brush(0).polys;
    for (int32_t p = 0; p < world.Count(); p++)
        if (IsPlainWithVerts(world[p]))
            tree.AddItem(world[p].bounds, p);
    tree.Build(2);
    Array<int32_t> found;
    for (int32_t b = kFirstCsgBrush; b < map.brushes.Count(); b++) {
        for (const EdPoly& poly : map.Brush(b).polys) {
            if (!IsPlainWithVerts(poly))
                continue;
            tree.QueryBox(poly.bounds, found);
            for (int32_t w : found) {
                if (!SameWorldPoly(world[w], poly))
                    continue;
                Log::Printf("duplicate world vs CSG polygon: [%d], %d verts", w, world[w].verts.Count());
                state.Report(0, w);
            }
        }
    }
}

static bool HasFragments(const EdPoly& poly) { return poly.fragIndices.Count() > 1 && poly.fragIndices[1] > 0; }

static bool IsFlatConvex(const EdPoly& poly)
{
    return poly.IsPlanar(kShapeTolerance) && poly.IsConvex(kShapeTolerance, 0.0f);
}

// The brush's polygons as flat convex pieces for the BSP builder, and the box
// of their vertices.
static void CollectBrushPolygons(EdBrush& brush, Array<Geom::Polygon>& out, Geom::Box3& bounds)
{
    out.Clear();
    bounds = Geom::Box3::Empty();
    for (EdPoly& poly : brush.polys) {
        for (const EdPolyVertex& vertex : poly.verts)
            bounds.AddPoint(vertex.pos);
        if (!HasFragments(poly) && (poly.verts.Count() == 0 || poly.IsPatch() || IsFlatConvex(poly))) {
            poly.GetPolygon(out[out.Add(Geom::Polygon())]);
            continue;
        }
        for (const EdPoly::Fragment& fragment : poly.Tessellate()) {
            EdPoly piece;
            poly.MakeFragment(fragment, piece);
            piece.GetPolygon(out[out.Add(Geom::Polygon())]);
        }
    }
}

// A closed brush leaves no portal inside its own box: the BSP of its faces
// is solid there.
static bool LeaksInside(const Array<Geom::Polygon>& polygons, const Geom::Box3& bounds)
{
    BspSettings settings;
    settings.flags = BSP_PORTALIZE | BSP_QUIET | BSP_EXPAND_BOUNDS;
    BspWorld bsp(settings);
    bsp.Build(polygons, {});
    for (const BspPortal& portal : bsp.portals)
        if (!portal.bounds.IsEmpty() && Geom::AabbTreeOverlap(portal.bounds, bounds))
            return true;
    return false;
}

// One side of a face, from a to b in the face's winding.
struct BrushEdge {
    Geom::Vec3 a, b;
};

// Whether edge runs along the line of from (within tolerance of it at both
// ends) the other way; start and end get the stretch of from it covers, as
// distances from from.a.
static bool RunsBackAlong(const BrushEdge& edge, const BrushEdge& from, const Geom::Vec3& direction, float tolerance,
                          float& start, float& end)
{
    const Geom::Vec3 toA = edge.a - from.a, toB = edge.b - from.a;
    const float atA = Geom::Dot(toA, direction), atB = Geom::Dot(toB, direction);
    if (atB >= atA)
        return false;
    if ((toA - direction * atA).LengthSquared() > tolerance * tolerance ||
        (toB - direction * atB).LengthSquared() > tolerance * tolerance)
        return false;
    start = atB;
    end = atA;
    return true;
}

// A brush that holds space is closed: every edge of every face is run the
// other way by the edges of the faces beside it, perhaps in several pieces
// where a neighbour is split. An edge nothing runs back borders a hole (a
// missing face) or a face turned against its neighbours. The BSP test alone
// misses a convex brush with a face left out: the planes of the others
// still enclose its inside. Brushes with patches are not judged here.
static bool HasOpenEdge(const Array<Geom::Polygon>& polygons, const Geom::Box3& bounds)
{
    Array<BrushEdge> edges;
    for (const Geom::Polygon& polygon : polygons) {
        const int32_t count = polygon.points.Count();
        if (count < 3)
            continue;
        for (int32_t i = 0; i < count; i++)
            edges.Add(BrushEdge{ polygon.points[i], polygon.points[(i + 1) % count] });
    }
    // Far from the origin a float keeps fewer fractional bits.
    const Geom::Vec3 size = bounds.maxv - bounds.minv;
    const float tolerance = std::max(kCleanTolerance, 1e-5f * std::max({ size.x, size.y, size.z }));
    Array<std::pair<float, float>> covered;
    for (const BrushEdge& edge : edges) {
        Geom::Vec3 direction = edge.b - edge.a;
        const float length = direction.Normalize();
        if (length <= tolerance)
            continue;
        covered.Clear();
        float start = 0.0f, end = 0.0f;
        for (const BrushEdge& other : edges)
            if (RunsBackAlong(other, edge, direction, tolerance, start, end) && end > 0.0f && start < length)
                covered.Add({ start, end });
        std::sort(covered.begin(), covered.end());
        float reached = 0.0f;
        for (const std::pair<float, float>& piece : covered) {
            if (piece.first > reached + tolerance)
                break;
            reached = std::max(reached, piece.second);
        }
        if (reached < length - tolerance)
            return true;
    }
    return false;
}

static bool HasPatch(const EdBrush& brush)
{
    for (const EdPoly& poly : brush.polys)
        if (poly.IsPatch())
            return true;
    return false;
}

static void CheckClosedBrushes(CheckState& state)
{
    EdMap& map = state.map;
    Array<Geom::Polygon> polygons;
    for (int32_t b = kFirstCsgBrush; b < map.brushes.Count(); b++) {
        Engine::Brush* actor = static_cast<Engine::Brush*>(map.Brush(b).actor.Get());
        if (!actor || !(actor->csgType == Engine::Brush::CSG_ADD || actor->csgType == Engine::Brush::CSG_ADD_SEMISOLID ||
                        actor->csgType == Engine::Brush::CSG_SUBTRACT))
            continue;
        Geom::Box3 bounds;
        CollectBrushPolygons(map.Brush(b), polygons, bounds);
        if (bounds.IsEmpty())
            continue;
        bool leaks = LeaksInside(polygons, bounds);
        if (leaks) {
            // The faces may simply point inward: a brush closed either way is sound.
            for (Geom::Polygon& polygon : polygons)
                polygon.Flip();
            leaks = LeaksInside(polygons, bounds);
        }
        if (!leaks && (HasPatch(map.Brush(b)) || !HasOpenEdge(polygons, bounds)))
            continue;
        Log::Printf("non-manifold CSG brush found: %s", actor->name.ToString().CStr());
        state.errors++;
    }
}

static void CheckPolygonShapes(CheckState& state)
{
    EdMap& map = state.map;
    Geom::TriangleList triangles;
    Geom::Polygon polygon;
    for (int32_t b = 0; b < map.brushes.Count(); b++) {
        for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++) {
            EdPoly& poly = map.Poly(b, p);
            if (poly.IsPatch())
                continue;
            EdPoly cleaned;
            if (poly.RemoveCollinearVertices(cleaned, kCleanTolerance) == 0)
                cleaned = poly;
            if (cleaned.verts.Count() <= 2) {
                Log::Printf("empty brush polygon: [%d %d], %d verts", b, p, cleaned.verts.Count());
                state.Report(b, p);
                continue;
            }
            if (!HasFragments(cleaned) && IsFlatConvex(cleaned))
                continue;
            cleaned.GetPolygon(polygon);
            triangles.Clear();
            if (!polygon.Triangulate(triangles)) {
                Log::Printf("failed to triangulate brush polygon: [%d %d], %d verts", b, p, cleaned.verts.Count());
                state.Report(b, p);
            }
        }
    }
}

int32_t CheckMapGeometry(EdMap& map)
{
    CheckState state{ map };
    map.RefreshSelection();
    CheckWorldDuplicates(state);
    CheckClosedBrushes(state);
    CheckPolygonShapes(state);
    map.UpdateSelectionBounds();
    return state.errors;
}

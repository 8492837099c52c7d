// Editing operations on the vertex ring of a plain EdPoly: clipping, vertex
// insertion, T-junction repair, splitting, duplicate and collinear removal,
// welding and the transforms that keep the texture mapping consistent.
#include "editor/edpoly/EdPoly.h"

#include "Geom/PointGrid.h"
#include "Geom/Ray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Geom::Box3;
using Geom::Plane3;
using Geom::PointGrid;
using Geom::Vec2;
using Geom::Vec3;

// A huge parameter for a crossing that cannot be computed.
static constexpr float kNoCrossing = 1e37f;

// The cached fragments hold indices into verts, so they stop matching as soon as the ring changes.
// An empty cache makes the next Tessellate build them again.
static void ResetFragments(EdPoly& poly)
{
    poly.fragIndices.Resize(0);
    poly.fragPlanes.Resize(0);
}

// Compares the raw bytes, so 0.0 and -0.0 count as different and two NaNs with the same bits count
// as equal. Points that merely lie close together stay distinct here; tolerances are handled
// elsewhere.
static bool BitEqual(const Vec3& a, const Vec3& b)
{
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

// x first, then y, then z.
static bool LexicographicallyBefore(const Vec3& a, const Vec3& b)
{
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

// Appends v unless its position repeats the last appended one bit for bit.
static void AppendDistinct(StackArray<EdPolyVertex, 6>& ring, const EdPolyVertex& v)
{
    if (ring.Count() > 0 && BitEqual(ring[ring.Count() - 1].pos, v.pos))
        return;
    ring.Add(v);
}

// The crossing of the edge (a, b) with the plane, always computed from the
// lexicographically first endpoint so that both polygons sharing the edge
// get the same bits whichever way they run it.
static EdPolyVertex EdgeCrossing(const EdPolyVertex& a, const EdPolyVertex& b, const Plane3& plane)
{
    // Equal positions compare false both ways, so b is then the start. Swapping the roles changes
    // only the direction of the interpolation, not which point is meant.
    bool fromA = LexicographicallyBefore(a.pos, b.pos);
    const EdPolyVertex& s = fromA ? a : b;
    const EdPolyVertex& e = fromA ? b : a;
    float denominator = Dot(plane.n, e.pos - s.pos);
    // Solves n.(s + t(e - s)) + d = 0 for t. With n = (1, 0, 0), d = -2, s.x = 0 and e.x = 8 the
    // denominator is 8, the numerator 2 and t = 0.25, so the crossing lies at x = 2. An edge
    // parallel to the plane has denominator 0 and gets the huge parameter instead of a division by
    // zero.
    float t = denominator == 0.0f ? kNoCrossing : (-Dot(plane.n, s.pos) - plane.d) / denominator;
    EdPolyVertex out;
    EdPolyVertex::Lerp(s, e, t, out);
    return out;
}

// Counts the vertices on each side first, so the ring is rebuilt only when the plane really
// separates some of them. A true result can therefore mean a cut ring or an emptied polygon, and
// callers have to check the vertex count.
bool EdPoly::ClipByPlane(const Plane3& clipPlane, PointGrid* grid, float tolerance)
{
    int32_t count = verts.Count();
    if (IsPatch() || count == 0)
        return false;
    int front = 0, back = 0;
    for (const EdPolyVertex& v : verts) {
        int side = Geom::ClassifyDistance(clipPlane.Distance(v.pos), tolerance);
        front += side > 0;
        back += side < 0;
    }
    // All vertices lie on the clip plane. The facing decides: a polygon facing the same way as the
    // plane (or at right angles to it) stays whole, one facing the opposite way is emptied.
    if (front == 0 && back == 0) {
        if (Dot(clipPlane.n, plane.n) >= 0.0f)
            return false;
        Clear();
        return true;
    }
    // Nothing lies behind, though some vertices may touch the plane, so no area is left to keep.
    if (back == 0) {
        Clear();
        return true;
    }
    if (front == 0)
        return false;

    StackArray<EdPolyVertex, 6> ring;
    for (int32_t k = 0; k < count; k++) {
        const EdPolyVertex& a = verts[k];
        const EdPolyVertex& b = verts[(k + 1) % count];
        int sideA = Geom::ClassifyDistance(clipPlane.Distance(a.pos), tolerance);
        int sideB = Geom::ClassifyDistance(clipPlane.Distance(b.pos), tolerance);
        // Vertices on the plane are kept along with those behind it. Clipping the square (0,0)
        // (0,4) (4,4) (4,0) at x = 3 keeps the first two vertices and adds crossings at (3,4) and
        // (3,0).
        if (sideA <= 0)
            AppendDistinct(ring, a);
        // The product is negative only when one end is in front and the other behind. An end on
        // the plane gives 0: that vertex is already in the ring and serves as the cut point
        // itself.
        if (sideA * sideB < 0) {
            EdPolyVertex crossing = EdgeCrossing(a, b, clipPlane);
            // Welding has to come before the append, because AppendDistinct compares the final
            // bits and two crossings may weld to the same grid point.
            if (grid)
                grid->WeldOrInsert(crossing.pos);
            AppendDistinct(ring, crossing);
        }
    }
    // AppendDistinct compares only with the previous vertex, so a repeat across the seam between
    // last and first is removed here.
    if (ring.Count() > 1 && BitEqual(ring[ring.Count() - 1].pos, ring[0].pos))
        ring.Resize(ring.Count() - 1);
    if (ring.Count() < 2)
        ring.Resize(0);
    verts = ring;
    UpdateTexCoords();
    UpdateBounds();
    return true;
}

// Inserts v into the ring so that it becomes vertex `at`.
static void InsertVertexAt(EdPoly& poly, int32_t at, const EdPolyVertex& v)
{
    // The copy is taken before the resize because v may refer to a vertex of this same ring, whose
    // storage the resize can move.
    EdPolyVertex copy = v;
    int32_t count = poly.verts.Count();
    poly.verts.Resize(count + 1);
    // Shifts from the end downwards so that no vertex is overwritten before it has been moved.
    // With at equal to the old count nothing shifts and v is appended.
    for (int32_t i = count; i > at; i--)
        poly.verts[i] = poly.verts[i - 1];
    poly.verts[at] = copy;
}

bool EdPoly::InsertVertexOnEdge(int32_t edge, const Vec3& point, float tolerance)
{
    int32_t count = verts.Count();
    if (IsPatch() || edge < 0 || edge >= count)
        return false;
    const EdPolyVertex& a = verts[edge];
    const EdPolyVertex& b = verts[(edge + 1) % count];
    float e2 = tolerance * tolerance;
    if ((point - a.pos).LengthSquared() <= e2 || (point - b.pos).LengthSquared() <= e2)
        return false;

    // Looks for the vertex farthest from the edge's line. Together with a and b it spans the
    // widest triangle available, which gives the interpolation below a firm base even when other
    // vertices are nearly collinear with the edge.
    Geom::Ray3 line = { a.pos, b.pos - a.pos };
    int32_t farthest = -1;
    float farthestDistance = -1.0f;
    for (int32_t i = 0; i < count; i++) {
        float distance = line.DistanceSquared(verts[i].pos, 0);
        if (distance == Geom::kHuge)
            continue;
        // Of equally distant vertices the later one wins. A NaN distance fails the comparison and
        // is passed over.
        if (distance >= farthestDistance) {
            farthest = i;
            farthestDistance = distance;
        }
    }
    EdPolyVertex inserted;
    if (farthest >= 0) {
        float s = 0.0f, t = 0.0f;
        // Shoots a line through the point along the polygon's normal at the triangle (a, b,
        // farthest); s and t are the weights with which Interpolate3 blends the attributes of the
        // three corners.
        Geom::Ray3 normalLine = { point, plane.n };
        normalLine.IntersectTriangle(a.pos, b.pos, verts[farthest].pos, s, t, 0.0f);
        EdPolyVertex::Interpolate3(a, b, verts[farthest], s, t, inserted);
    } else {
        // Without a usable third vertex the attributes come from the edge alone, by the point's
        // relative position along it: 3 units along an edge of length 12 gives 0.25.
        Vec3 ab = b.pos - a.pos;
        EdPolyVertex::Lerp(a, b, Dot(point - a.pos, ab) / ab.LengthSquared(), inserted);
    }
    // Overwrites the interpolated position, so the new vertex has exactly the bits of the given
    // point and matches a neighbour's vertex there.
    inserted.pos = point;
    // For the last edge, edge + 1 equals the old count, so the vertex goes to the end of the ring
    // and vertex 0 stays first.
    InsertVertexAt(*this, edge + 1, inserted);
    bounds.AddPoint(point);
    ResetFragments(*this);
    return true;
}

// Picks the edge here and leaves the insertion to InsertVertexOnEdge. In 3D lineTolerance is not
// consulted: the nearest edge that the point projects into is taken at whatever distance, so
// callers must already know that the point belongs on the outline.
bool EdPoly::InsertVertexNear(float lineTolerance, const Vec3& point, int axis, float radius)
{
    int32_t count = verts.Count();
    if (IsPatch() || count == 0)
        return false;
    bool projected = axis >= 0 && axis <= 2;
    float r2 = radius * radius;
    int32_t bestEdge = -1;
    float bestDistance = 0.0f;
    Vec3 bestPoint = point;
    for (int32_t k = 0; k < count; k++) {
        const Vec3& a = verts[k].pos;
        const Vec3& b = verts[(k + 1) % count].pos;
        Vec3 p = point;
        if (projected) {
            Vec2 a2 = a.DropAxis(axis), b2 = b.DropAxis(axis), p2 = point.DropAxis(axis);
            Vec2 ab2 = b2 - a2;
            float length2 = ab2.LengthSquared();
            // An edge seen almost end-on in the projection has no usable direction there, and
            // dividing by its length would be meaningless.
            if (length2 <= r2)
                continue;
            float g = Dot(p2 - a2, ab2) / length2;
            if (g < 0.0f || g > 1.0f)
                continue;
            // Takes the dropped coordinate from the edge at the same relative place. With axis 2,
            // an edge from (0,0,0) to (10,0,5) and a point (4,0,99), g is 0.4 and p becomes
            // (4,0,2).
            p[axis] = a[axis] + g * (b[axis] - a[axis]);
        }
        // In 3D a vertex this close means the point is already in the ring, so the whole operation
        // is refused. In a projection only this edge drops out, since another edge may still fit.
        if ((p - a).LengthSquared() <= r2 || (p - b).LengthSquared() <= r2) {
            if (!projected)
                return false;
            continue;
        }
        Vec3 ab = b - a;
        float t = Dot(p - a, ab) / ab.LengthSquared();
        if (t < 0.0f || t > 1.0f)
            continue;
        float q = (p - (a + ab * t)).LengthSquared();
        if (projected && q > lineTolerance * lineTolerance)
            continue;
        // The strict comparison keeps the earlier edge when two are equally near.
        if (bestEdge < 0 || q < bestDistance) {
            bestEdge = k;
            bestDistance = q;
            bestPoint = p;
        }
    }
    if (bestEdge < 0)
        return false;
    return InsertVertexOnEdge(bestEdge, bestPoint, radius);
}

EdPoly::EdgeReach EdPoly::EdgeReachFor(float tolerance) const
{
    // Only a point near this polygon's box can lie on one of its edges; most
    // neighbours have none. The margin covers the tolerance and the rounding
    // of the edge point (a few units in the last place of the coordinates).
    // A polygon with a coordinate that is not finite tests every point.
    EdgeReach reach;
    const int32_t count = verts.Count();
    if (count == 0)
        return reach;
    Vec3 lo = verts[0].pos, hi = verts[0].pos;
    float largest = 0.0f;
    for (int32_t k = 0; k < count; k++) {
        lo = Geom::Min(lo, verts[k].pos);
        hi = Geom::Max(hi, verts[k].pos);
        for (int axis = 0; axis < 3; axis++)
            largest = std::max(largest, std::fabs(verts[k].pos[axis]));
    }
    reach.lo = lo;
    reach.hi = hi;
    // The second term grows with the coordinates as float rounding does. With tolerance 0.01 and a
    // largest coordinate of 1000 the margin is 0.0101 + 0.001 = 0.0111.
    reach.margin = tolerance * 1.01f + largest * 1e-6f;
    bool boxed = true;
    // Tested separately because std::max above keeps its first argument when the second is NaN, so
    // a NaN coordinate would leave no trace in the margin.
    for (const EdPolyVertex& v : verts)
        boxed = boxed && std::isfinite(v.pos.x) && std::isfinite(v.pos.y) && std::isfinite(v.pos.z);
    reach.boxed = boxed && std::isfinite(reach.margin);
    return reach;
}

int EdPoly::FixTJunctions(EdPoly& out, const EdPoly& other, float tolerance) const
{
    return FixTJunctions(out, other, tolerance, EdgeReachFor(tolerance));
}

// The reach must come from this polygon's current ring and the same tolerance; a box from an
// earlier shape could discard points that now lie on an edge. When 0 is returned, out has not been
// touched.
int EdPoly::FixTJunctions(EdPoly& out, const EdPoly& other, float tolerance, const EdgeReach& reach) const
{
    // The exclusive or finds polygons of which just one is Invisible or just one is NoRender; such
    // a pair does not split each other's edges.
    if (IsPatch() || (flags & NoTJunctionFix) || ((flags ^ other.flags) & (Invisible | NoRender)))
        return 0;
    // A patch meets its neighbours along the tessellation, not along its control vertices, so
    // those are the points that matter.
    const Array<EdPolyVertex>& all = other.IsPatch() ? other.tessVerts : other.verts;
    int32_t count = verts.Count();
    if (count == 0 || all.Count() == 0)
        return 0;
    const Vec3& lo = reach.lo;
    const Vec3& hi = reach.hi;
    const float margin = reach.margin;
    const bool boxed = reach.boxed;
    StackArray<Vec3, 32> candidates;
    for (const EdPolyVertex& o : all) {
        const Vec3& p = o.pos;
        if (!boxed || (p.x >= lo.x - margin && p.x <= hi.x + margin && p.y >= lo.y - margin &&
                       p.y <= hi.y + margin && p.z >= lo.z - margin && p.z <= hi.z + margin))
            candidates.Add(p);
    }
    if (candidates.Count() == 0)
        return 0;
    float e2 = tolerance * tolerance;
    StackArray<Vec3, 128> found;
    for (int32_t k = 0; k < count; k++) {
        const Vec3& a = verts[k].pos;
        const Vec3& b = verts[(k + 1) % count].pos;
        Vec3 ab = b - a;
        float length2 = ab.LengthSquared();
        for (const Vec3& p : candidates) {
            float t = Dot(p - a, ab) / length2;
            // Written as a negation so that NaN is rejected too: an edge of length zero gives 0 /
            // 0 here.
            if (!(t > 0.0f && t < 1.0f))
                continue;
            if ((p - (a + ab * t)).LengthSquared() > e2)
                continue;
            // A point near an edge end is already represented by that vertex and would only add a
            // tiny edge.
            if ((p - a).LengthSquared() <= e2 || (p - b).LengthSquared() <= e2)
                continue;
            found.Add(p);
        }
    }
    if (found.Count() == 0)
        return 0;
    out.Assign(*this);
    // Only positions were recorded, because each insertion shifts the edge numbers;
    // InsertVertexNear finds the right edge in the grown ring anew. A point found twice is refused
    // the second time, as it is a vertex by then, while the returned count still includes both
    // hits.
    for (const Vec3& p : found)
        out.InsertVertexNear(0.0f, p, -1, kPointEpsilon);
    out.UpdateBounds();
    return found.Count();
}

void EdPoly::SubdivideEdges(bool selectedOnly, PointGrid* grid)
{
    if (IsPatch())
        return;
    PointGrid localGrid(1.0f, kPointEpsilon);
    if (!grid)
        grid = &localGrid;
    // Insertions go into the copy, so the loop below can walk the original ring with unchanged
    // indices and ends meet.
    EdPoly copy(*this);
    ResetFragments(copy);
    int32_t count = verts.Count();
    for (int32_t k = 0; k < count; k++) {
        if (selectedOnly && !(verts[k].flags & EdPolyVertex::VertexSelected))
            continue;
        Vec3 mid = (verts[k].pos + verts[(k + 1) % count].pos) * 0.5f;
        // May shift the midpoint onto a point already in the grid, so that polygons subdivided
        // through the same grid share it. That is why the edge is searched by position afterwards.
        grid->WeldOrInsert(mid);
        copy.InsertVertexNear(0.0f, mid, -1, kPointEpsilon);
    }
    Swap(*this, copy);
}

bool EdPoly::SplitAtSelectedVertices(EdPoly& out, float tolerance)
{
    int32_t count = verts.Count();
    if (IsPatch() || count == 0)
        return false;
    int32_t selected[2];
    int32_t selectedCount = 0;
    for (int32_t i = 0; i < count; i++) {
        if (!(verts[i].flags & EdPolyVertex::VertexSelected))
            continue;
        if (selectedCount == 2)
            return false;
        selected[selectedCount++] = i;
    }
    if (selectedCount < 2 || selected[1] == selected[0] + 1)
        return false;
    int32_t b1 = selected[0], b2 = selected[1];
    // Both parts contain the two selected vertices and need a third. This also catches neighbours
    // across the seam: with vertices 0 and 5 of 6 selected the first part would have 0 + 1 + 1 =
    // 2.
    if (b1 + 1 + (count - b2) < 3 || b2 - b1 + 1 < 3)
        return false;

    // Full copies carry the attributes over; only the rings are replaced. With 1 and 4 of 6
    // vertices selected, first gets 0, 1, 4, 5 and second gets 1, 2, 3, 4.
    EdPoly first(*this), second(*this);
    first.verts.Resize(0);
    for (int32_t i = 0; i <= b1; i++)
        first.verts.Add(verts[i]);
    for (int32_t i = b2; i < count; i++)
        first.verts.Add(verts[i]);
    second.verts.Resize(0);
    for (int32_t i = b1; i <= b2; i++)
        second.verts.Add(verts[i]);
    first.FitPlane(tolerance);
    second.FitPlane(tolerance);
    first.UpdateBounds();
    second.UpdateBounds();
    Swap(*this, first);
    Swap(out, second);
    return true;
}

void EdPoly::RemoveDuplicateVertices(float tolerance)
{
    if (IsPatch())
        return;
    float e2 = tolerance * tolerance;
    // Each vertex is compared with the kept vertex i, not with its removed predecessor, so a slow
    // run of close points keeps one whenever it has moved beyond the tolerance.
    for (int32_t i = 0; i < verts.Count(); i++) {
        while (i + 1 < verts.Count() && (verts[i + 1].pos - verts[i].pos).LengthSquared() <= e2)
            verts.RemoveAt(i + 1);
        // Closes the ring: vertices at the end that coincide with vertex 0 are dropped from the
        // end, so vertex 0 keeps its place.
        if (i == 0)
            while (verts.Count() > 1 && (verts[verts.Count() - 1].pos - verts[0].pos).LengthSquared() <= e2)
                verts.Resize(verts.Count() - 1);
    }
    // Uses the stored bounds, which have to be up to date on entry. A size of (10, 0, 0) is flat
    // in two axes, so the polygon has no area.
    if (!bounds.IsEmpty()) {
        Vec3 size = bounds.Size();
        int flatAxes = (size.x <= tolerance) + (size.y <= tolerance) + (size.z <= tolerance);
        if (flatAxes >= 2)
            verts.Resize(0);
    }
    if (verts.Count() < 3)
        verts.Resize(0);
    ResetFragments(*this);
}

// Whether q can go: on the line through r parallel to s - q, with uv (when
// stored per vertex) and paint weights that follow from r and s.
static bool IsRemovableCollinear(const EdPolyVertex& r, const EdPolyVertex& q, const EdPolyVertex& s, bool checkUv,
                                 float tolerance)
{
    Vec3 sq = s.pos - q.pos;
    Vec3 qr = q.pos - r.pos;
    // The part of qr along sq is removed and what remains is the offset from the line. If q and s
    // coincide, w is NaN and the negated test keeps the vertex.
    float w = Dot(sq, qr) / sq.LengthSquared();
    if (!((qr - sq * w).LengthSquared() <= tolerance * tolerance))
        return false;
    Vec3 sr = s.pos - r.pos;
    // The place of q between r and s: at 0, 2 and 8 on a line, u is 2 * 8 / 64 = 0.25. The uv and
    // the weights are checked against this same fraction.
    float u = Dot(sr, qr) / sr.LengthSquared();
    if (checkUv) {
        // The limit is the square of 1/4096, so the uv may be off by at most that much.
        Vec2 off = (q.uv - r.uv) - (s.uv - r.uv) * u;
        if (!(off.LengthSquared() <= 1.0f / 16777216.0f))
            return false;
    }
    const uint16_t EdPolyVertex::*weights[4] = { &EdPolyVertex::weightA, &EdPolyVertex::weightR,
                                                 &EdPolyVertex::weightG, &EdPolyVertex::weightB };
    for (auto weight : weights) {
        // With weights 1000 at r and 5000 at s and u = 0.25, 2000 is expected at q; 2200 passes,
        // 2300 is 300 off and keeps the vertex.
        float cr = float(r.*weight), cq = float(q.*weight), cs = float(s.*weight);
        float off = cq - (cr + u * (cs - cr));
        // Within 256 of the value interpolated between the neighbours.
        if (!(off * off <= 65536.0f))
            return false;
    }
    return true;
}

int EdPoly::RemoveCollinearVertices(EdPoly& out, float tolerance)
{
    if ((flags & NoTJunctionFix) || IsPatch() || !HasCollinearVertex(tolerance))
        return 0;
    out.Assign(*this);
    ResetFragments(out);
    ResetFragments(*this);
    // While UvMatrix is set the uv follows from the positions, so only stored uv can be lost by a
    // removal.
    bool checkUv = !(flags & UvMatrix);
    int removed = 0;
    // A removal gives the vertices around it new neighbours, so passes repeat until one removes
    // nothing.
    for (bool again = true; again;) {
        again = false;
        for (int32_t k = 0; k < out.verts.Count(); k++) {
            int32_t n = out.verts.Count();
            int32_t qi = (k + 1) % n;
            if (!IsRemovableCollinear(out.verts[k], out.verts[qi], out.verts[(k + 2) % n], checkUv, tolerance))
                continue;
            out.verts.RemoveAt(qi);
            removed++;
            again = true;
            if (out.verts.Count() < 3) {
                out.Clear();
                return removed;
            }
        }
    }
    return removed;
}

// Welds each position of the vertex list (tessVerts with tessellation)
// through the grid into out's list, making out a copy of poly the first time
// a position moves; returns how many moved.
static int WeldList(const EdPoly& poly, bool tessellation, PointGrid& grid, EdPoly& out, bool& copied)
{
    const Array<EdPolyVertex>& src = tessellation ? poly.tessVerts : poly.verts;
    int moved = 0;
    for (int32_t i = 0; i < src.Count(); i++) {
        // Every position goes through the grid, even one that stays put, so that later polygons
        // can weld to it.
        Vec3 p = src[i].pos;
        grid.WeldOrInsert(p);
        const Vec3& old = src[i].pos;
        // NaN compares unequal, so a NaN position counts as moved.
        if (p.x == old.x && p.y == old.y && p.z == old.z)
            continue;
        if (!copied) {
            out.Assign(poly);
            copied = true;
        }
        Array<EdPolyVertex>& dst = tessellation ? out.tessVerts : out.verts;
        // out may have had its tessellation rebuilt by UpdateBounds since it was copied, and its
        // vertex count can then differ from the source's.
        if (i < dst.Count())
            dst[i].pos = p;
        moved++;
    }
    return moved;
}

int EdPoly::WeldVertices(PointGrid& grid, EdPoly& out) const
{
    bool copied = false;
    int moved = WeldList(*this, false, grid, out, copied);
    // Has to run before the tessellation is welded: for a patch it refreshes tessVerts and would
    // overwrite welded positions. The shared copied flag stops the second call from assigning poly
    // over the first call's result.
    if (moved > 0)
        out.UpdateBounds();
    return moved + WeldList(*this, true, grid, out, copied);
}

// The end of every transform: fit the plane, turn the ring around when the
// transform reversed it (so the polygon faces `expectedNormal`), realign the
// texture axes without texture lock, refresh the bounds.
static void FinishTransform(EdPoly& poly, const Vec3& oldNormal, const Vec3& expectedNormal, bool textureLock)
{
    poly.FitPlane(EdPoly::kPlaneEpsilon);
    // A reflection reverses the winding. A floor facing (0,0,1) mirrored across x should still
    // face (0,0,1), but the fit from the reversed ring gives (0,0,-1); the negative dot product
    // triggers the flip.
    if (Dot(expectedNormal, poly.plane.n) < 0.0f) {
        poly.Flip();
        poly.FitPlane(EdPoly::kPlaneEpsilon);
    }
    // Comes after the fit because it compares the old normal with the new plane.
    if (!textureLock)
        poly.RealignTexAxes(oldNormal);
    poly.UpdateBounds();
}

void EdPoly::Mirror(int axis, float position, bool textureLock)
{
    if (axis < 0 || axis > 2)
        return;
    Vec3 normal = plane.n;
    Vec3 mirrored = normal;
    mirrored[axis] = -mirrored[axis];
    // A vertex at 3 mirrored about 10 lands at 17.
    for (EdPolyVertex& v : verts)
        v.pos[axis] = 2.0f * position - v.pos[axis];
    // Reflecting both the origin and the axes leaves every uv as it was. For p = 6, origin 4 and
    // axis 1, u is 2; mirrored about 10 it is (14 - 16) * -1 = 2.
    if (textureLock) {
        texOrigin[axis] = 2.0f * position - texOrigin[axis];
        texU[axis] = -texU[axis];
        texV[axis] = -texV[axis];
    }
    FinishTransform(*this, normal, mirrored, textureLock);
}

// (p[i], p[j]) exchanged about the pivot.
static void SwapAbout(Vec3& p, int i, int j, const Vec3& pivot)
{
    // Both values are read first because the first write replaces one of them. With pivot (1, 2)
    // the point (3, 7) becomes (7 - 2 + 1, 3 - 1 + 2) = (6, 4).
    float pi = p[i], pj = p[j];
    p[i] = pj - pivot[j] + pivot[i];
    p[j] = pi - pivot[i] + pivot[j];
}

void EdPoly::SwapAxes(int axisI, int axisJ, const Vec3& pivot, bool textureLock)
{
    if (axisI < 0 || axisI > 2 || axisJ < 0 || axisJ > 2)
        return;
    Vec3 normal = plane.n;
    Vec3 swapped = normal;
    // Normals and texture axes are directions, so they swap without the pivot; positions need it.
    std::swap(swapped[axisI], swapped[axisJ]);
    for (EdPolyVertex& v : verts)
        SwapAbout(v.pos, axisI, axisJ, pivot);
    if (textureLock) {
        SwapAbout(texOrigin, axisI, axisJ, pivot);
        std::swap(texU[axisI], texU[axisJ]);
        std::swap(texV[axisI], texV[axisJ]);
    }
    FinishTransform(*this, normal, swapped, textureLock);
}

// Coordinate k of p moved from its place in box from to the same place in
// box to; a flat source axis maps onto the target's minimum.
static float RemapCoordinate(float p, const Box3& from, const Box3& to, int k)
{
    float fromExtent = from.maxv[k] - from.minv[k];
    float toExtent = to.maxv[k] - to.minv[k];
    if (fromExtent == 0.0f)
        return to.minv[k];
    float s = fromExtent == toExtent ? 1.0f : toExtent / fromExtent;
    // From the range 0..4 to 10..18 the coordinate 1 becomes 10 + 1 * 2 = 12. Nothing is clamped,
    // so points outside the source box are carried on at the same scale.
    return to.minv[k] + (p - from.minv[k]) * s;
}

Vec3 EdPoly::RemapPoint(const Vec3& p, const Box3& from, const Box3& to)
{
    return { RemapCoordinate(p.x, from, to, 0), RemapCoordinate(p.y, from, to, 1), RemapCoordinate(p.z, from, to, 2) };
}

void EdPoly::RemapBox(const Box3& from, const Box3& to, bool textureLock)
{
    Vec3 normal = plane.n;
    for (EdPolyVertex& v : verts)
        v.pos = RemapPoint(v.pos, from, to);
    if (textureLock) {
        for (int k = 0; k < 3; k++) {
            texOrigin[k] = RemapCoordinate(texOrigin[k], from, to, k);
            float fromExtent = from.maxv[k] - from.minv[k];
            float toExtent = to.maxv[k] - to.minv[k];
            // The axes shrink as the box grows so every vertex keeps its uv.
            float s = fromExtent == toExtent ? 1.0f : toExtent == 0.0f ? 0.0f : fromExtent / toExtent;
            // When the box grows from 4 to 8, an offset of 2 from the origin becomes 4 and an axis
            // of 1 becomes 0.5, so u stays 2.
            texU[k] *= s;
            texV[k] *= s;
        }
    }
    // Boxes whose minimum does not exceed their maximum scale without mirroring, so the winding
    // holds and no flip is needed as in FinishTransform.
    UpdateBounds();
    FitPlane(kPlaneEpsilon);
    if (!textureLock)
        RealignTexAxes(normal);
}

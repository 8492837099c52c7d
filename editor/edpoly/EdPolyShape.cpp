// Plane fit, construction from points and the geometric tests of EdPoly.
#include "editor/edpoly/EdPoly.h"

#include "Core/Diag/Log.h"
#include "Geom/Polygon.h"
#include "Geom/Ray.h"

using Geom::Box3;
using Geom::DVec3;
using Geom::Plane3;
using Geom::Vec3;

// The side of p: 0 within tolerance, -1 behind, +1 in front (NaN included).
static int SideOf(const Plane3& plane, const Vec3& p, float tolerance)
{
    return Geom::ClassifyDistance(plane.Distance(p), tolerance);
}

// Closed-interval overlap on all three axes; an empty box overlaps nothing.
static bool BoxesOverlap(const Box3& a, const Box3& b)
{
    for (int axis = 0; axis < 3; axis++)
        if (a.minv[axis] > b.maxv[axis] || a.maxv[axis] < b.minv[axis])
            return false;
    return true;
}

bool EdPoly::FitPlane(float tolerance)
{
    // A patch ignores the tolerance: its tessellation is refreshed and the result is true, with
    // none of the averaging below.
    if (IsPatch()) {
        RefreshPatchTessellation();
        return true;
    }
    int32_t count = verts.Count();
    if (count == 0) {
        plane = { { 0, 0, 0 }, 0 };
        return false;
    }
    // Newell's sums relative to vertex 0 keep large coordinates from
    // swamping the cross terms.
    DVec3 reference = DVec3::FromVec3(verts[0].pos);
    // Each edge adds its projected area on the three coordinate planes, so the sum follows the
    // whole ring and not just one corner. For the ring (0,0), (1,0), (1,1), (0,1) at z = 0 only
    // the third edge adds to z, giving 2. Dividing by 4 gives 0.5, and the negated unit normal is
    // (0, 0, -1).
    DVec3 normal = { 0, 0, 0 };
    DVec3 centroid = { 0, 0, 0 };
    for (int32_t i = 0; i < count; i++) {
        DVec3 a = DVec3::FromVec3(verts[i].pos) - reference;
        DVec3 b = DVec3::FromVec3(verts[(i + 1) % count].pos) - reference;
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
        centroid = centroid + DVec3::FromVec3(verts[i].pos);
    }
    normal = normal * (1.0 / count);
    // Unlike the normal's sums, the centroid is built from absolute positions, so the plane passes
    // through the average of the vertices and the error of a slightly bent ring is spread over all
    // of them.
    centroid = centroid * (1.0 / count);
    double length = normal.Length();
    // Negated, so the ring runs clockwise seen from the front.
    if (length != 0.0)
        normal = normal * (-1.0 / length);
    // Adding +0 turns a negative zero into +0.
    plane.n = { float(normal.x) + 0.0f, float(normal.y) + 0.0f, float(normal.z) + 0.0f };
    plane.d = float(-Dot(normal, centroid));
    // One or two points always leave a zero normal, as their edge terms cancel. The plane is still
    // written, but the fit counts as failed.
    if (count < 3)
        return false;
    return IsPlanar(tolerance);
}

bool EdPoly::Build(int32_t count, const Vec3* positions, float tolerance)
{
    // The old shape is dropped before the count is checked, so a call with two or fewer points
    // leaves an empty polygon and not the previous one.
    tessWidth = 0;
    patchWidth = 0;
    verts.Resize(0);
    tessVerts.Resize(0);
    bounds = Box3();
    fragIndices.Resize(0);
    fragPlanes.Resize(0);
    if (count <= 2)
        return false;
    verts.Resize(count);
    for (int32_t i = 0; i < count; i++) {
        verts[i].Clear();
        verts[i].pos = positions[i];
    }
    // A bent ring only gets a warning and is still built with its averaged plane. What ends the
    // build is the zero normal tested next, which collinear or coincident points produce.
    if (!FitPlane(tolerance))
        Log::Printf("warning: EdPoly::Build: non-planar polygon");
    if (plane.n.LengthSquared() == 0.0f) {
        Log::Printf("error: EdPoly::Build: degenerate poly => ignoring (nv=%d)", count);
        return false;
    }
    // This has to follow the plane fit: axis 0 makes ResetTexAxes pick its projection from the
    // dominant axis of plane.n.
    ResetTexAxes(0, 1.0f);
    UpdateBounds();
    return true;
}

// Measures against the stored plane without refitting it, so the plane must be current after
// vertices move. Without vertices the result is true.
bool EdPoly::IsPlanar(float tolerance) const
{
    for (const EdPolyVertex& v : verts)
        if (SideOf(plane, v.pos, tolerance) != 0)
            return false;
    return true;
}

// Puts a side plane through each edge and requires every other vertex to lie behind it, within
// tolerance. This depends on plane.n matching the winding. With normal (0, 0, -1) and an edge from
// (0,0,0) to (1,0,0), k is (0, -1, 0); a vertex at y = 1 measures -1 and passes, while one at y =
// -1 measures 1 and makes the polygon concave.
bool EdPoly::IsConvex(float tolerance, float minEdgeLength) const
{
    if (IsPatch())
        return false;
    int32_t count = verts.Count();
    for (int32_t i = 0; i < count; i++) {
        const Vec3& p = verts[i].pos;
        const Vec3& q = verts[(i + 1) % count].pos;
        // The direction of a very short edge is mostly rounding noise and could fail a convex
        // ring.
        if ((q - p).Length() < minEdgeLength)
            continue;
        // With the clockwise winding this edge plane's normal points out of
        // the polygon.
        Vec3 k = Cross(plane.n, q - p).NormalizedSafe();
        float kp = Dot(k, p);
        for (const EdPolyVertex& v : verts) {
            if (v.pos == p || v.pos == q)
                continue;
            if (Dot(k, v.pos) - kp > tolerance)
                return false;
        }
    }
    return true;
}

// Returns -2 without vertices, 2 when the plane is crossed, 1 in front, -1 behind and 0 when all
// points lie on the plane. Points on the plane don't count for a flat polygon, so distances 0, 0,
// 5, 5 give 1.
int EdPoly::ClassifyPlane(const Plane3& other, float tolerance) const
{
    if (verts.Count() == 0)
        return -2;
    // A patch is judged by its surface.
    const Array<EdPolyVertex>& points = IsPatch() ? tessVerts : verts;
    bool front = false, back = false;
    for (const EdPolyVertex& v : points) {
        int side = SideOf(other, v.pos, tolerance);
        // One surface point on the plane is enough for a patch to count as crossing.
        if (side == 0 && IsPatch())
            return 2;
        front |= side > 0;
        back |= side < 0;
        if (front && back)
            return 2;
    }
    return front ? 1 : back ? -1 : 0;
}

// Looser than ClassifyPlane, since a vertex on the plane counts for both sides: distances 0, 5, 5
// give true here but 1 there. Patches are tested by their control points, not their tessellation.
bool EdPoly::TouchesBothSides(const Plane3& other, float tolerance) const
{
    if (verts.Count() < 2)
        return false;
    bool frontOrOn = false, backOrOn = false;
    for (const EdPolyVertex& v : verts) {
        int side = SideOf(other, v.pos, tolerance);
        frontOrOn |= side >= 0;
        backOrOn |= side <= 0;
        if (frontOrOn && backOrOn)
            return true;
    }
    return false;
}

bool EdPoly::HasCollinearVertex(float tolerance) const
{
    int32_t count = verts.Count();
    if (count < 3)
        return false;
    // Tests each run of three neighbours and wraps round, so with four vertices the last runs are
    // 2 3 0 and 3 0 1 and the corners at the seam are covered.
    for (int32_t k = 0; k < count; k++) {
        // A vertex between two coincident ones has no line to lie on.
        if (Geom::PointNearLine(verts[k].pos, verts[(k + 1) % count].pos, verts[(k + 2) % count].pos, tolerance))
            return true;
    }
    return false;
}

bool EdPoly::ContainsProjectedPoint(const Vec3& point) const
{
    int32_t count = verts.Count();
    if (IsPatch() || count == 0)
        return false;
    // Starts one normal length in front of the point and spans two lengths backwards, so a point
    // on the plane sits at the middle of the ray. The triangles tested fan out from vertex 0.
    Geom::Ray3 ray = { point + plane.n, plane.n * -2.0f };
    for (int32_t j = 2; j <= count; j++) {
        float u, v;
        if (ray.IntersectTriangle(verts[0].pos, verts[j - 1].pos, verts[j % count].pos, u, v, 1e-5f) != Geom::kHuge)
            return true;
    }
    return false;
}

void EdPoly::GetPolygon(Geom::Polygon& out) const
{
    out.plane = plane;
    out.points.Resize(verts.Count());
    for (int32_t i = 0; i < verts.Count(); i++)
        out.points[i] = verts[i].pos;
}

bool EdPoly::IsSameOrReversed(const EdPoly& other) const
{
    int32_t count = verts.Count();
    // Of the flags, only NoCollision and Invisible have to agree.
    if (count != other.verts.Count() || ((flags ^ other.flags) & (NoCollision | Invisible)) != 0)
        return false;
    bool same = true;
    for (int32_t i = 0; i < count && same; i++)
        same = verts[i].pos == other.verts[i].pos;
    if (same)
        return true;
    // Reversed means the exact mirror of the vertex list, with no search for another starting
    // vertex: A B C matches C B A, but neither B C A nor A C B.
    for (int32_t i = 0; i < count; i++)
        if (verts[i].pos != other.verts[count - 1 - i].pos)
            return false;
    return true;
}

// Whether the segment from a to b enters the box; a zero-length segment
// does not count.
static bool SegmentEntersBox(const Box3& box, const Vec3& a, const Vec3& b)
{
    if (a == b)
        return false;
    // The direction is left unnormalized, so the limit of 1 ends the ray exactly at b.
    return box.IntersectRay({ a, b - a }, 1.0f);
}

// The four sides of every cell of the control grid.
static bool PatchGridTouchesBox(const EdPoly& poly, const Box3& box)
{
    int32_t w = poly.patchWidth;
    int32_t rows = poly.GetPatchHeight();
    // With a width of 3 the first cell uses vertices 0, 1, 4 and 3. A grid of a single row or
    // column has no cells and never touches.
    for (int32_t r = 1; r < rows; r++) {
        for (int32_t j = 1; j < w; j++) {
            const Vec3& c00 = poly.verts[(r - 1) * w + j - 1].pos;
            const Vec3& c01 = poly.verts[(r - 1) * w + j].pos;
            const Vec3& c11 = poly.verts[r * w + j].pos;
            const Vec3& c10 = poly.verts[r * w + j - 1].pos;
            if (SegmentEntersBox(box, c00, c01) || SegmentEntersBox(box, c01, c11) ||
                SegmentEntersBox(box, c11, c10) || SegmentEntersBox(box, c10, c00))
                return true;
        }
    }
    return false;
}

// Without edgesOnly this compares only the stored bounds, which must be current. With it an edge
// has to enter the box, so a small box in the middle of a large polygon is not touched.
bool EdPoly::TouchesBox(const Box3& box, bool edgesOnly) const
{
    if (box.IsEmpty())
        return false;
    if (!edgesOnly)
        return BoxesOverlap(bounds, box);
    if (flags & CsgLinked)
        return false;
    // Growing a copy lets edges that run along a face of the box count despite rounding.
    Box3 grown = box;
    grown.InflateOrKeep(kPlaneEpsilon);
    if (IsPatch())
        return PatchGridTouchesBox(*this, grown);
    int32_t count = verts.Count();
    for (int32_t i = 0; i < count; i++)
        if (SegmentEntersBox(grown, verts[i].pos, verts[(i + 1) % count].pos))
            return true;
    return false;
}

static bool WithinDistance(const Vec3& a, const Vec3& b, float tolerance)
{
    return (a - b).LengthSquared() <= tolerance * tolerance;
}

bool EdPoly::IsAdjacent(const EdPoly& other, float tolerance) const
{
    // The bounds reject distant pairs before the loops that compare every pair; growing them by
    // the tolerance keeps neighbours with a small gap.
    Box3 grown = bounds;
    grown.InflateOrKeep(tolerance);
    if (!BoxesOverlap(grown, other.bounds))
        return false;
    if (IsPatch() != other.IsPatch())
        return false;
    if (IsPatch()) {
        for (const EdPolyVertex& a : verts)
            for (const EdPolyVertex& b : other.verts)
                if (WithinDistance(a.pos, b.pos, tolerance))
                    return true;
        return false;
    }
    // Neighbours with the same winding run along their common edge in opposite directions, so p to
    // q must meet q to p. A B C D is adjacent to B A E F through edge A B, but the same edge run
    // from A to B in both does not count.
    int32_t count = verts.Count();
    int32_t otherCount = other.verts.Count();
    for (int32_t i = 0; i < count; i++) {
        const Vec3& p = verts[i].pos;
        const Vec3& q = verts[(i + 1) % count].pos;
        for (int32_t k = 0; k < otherCount; k++)
            if (WithinDistance(other.verts[k].pos, q, tolerance) &&
                WithinDistance(other.verts[(k + 1) % otherCount].pos, p, tolerance))
                return true;
    }
    return false;
}

// Edge i runs from vertex i to the next, and the last one closes the ring. There is no tolerance,
// unlike in IsAdjacent, and a match in the same direction counts only with bothDirections.
bool EdPoly::SharesEdge(const EdPoly& other, int32_t edge, bool bothDirections) const
{
    int32_t count = verts.Count();
    int32_t otherCount = other.verts.Count();
    if (count == 0 || otherCount == 0 || edge < 0 || edge >= count)
        return false;
    const Vec3& p = verts[edge].pos;
    const Vec3& q = verts[(edge + 1) % count].pos;
    for (int32_t k = 0; k < otherCount; k++) {
        const Vec3& a = other.verts[k].pos;
        const Vec3& b = other.verts[(k + 1) % otherCount].pos;
        if ((a - q).LengthSquared() == 0.0f && (b - p).LengthSquared() == 0.0f)
            return true;
        if (bothDirections && (a - p).LengthSquared() == 0.0f && (b - q).LengthSquared() == 0.0f)
            return true;
    }
    return false;
}

/*
 * Cuts polygon outlines into triangles by clipping ears, and tests points against an outline by
 * counting edge crossings. Triangulate2D copies the points into a work list turned
 * counterclockwise, then repeatedly emits and removes one ear and refreshes the corners around the
 * gap, whose stored flags and scores guide the next pick. In best mode, passes of diagonal flips
 * then improve the new triangles. The 3D entry point projects the polygon onto its plane, takes
 * the same path in best mode and matches the winding to the plane normal.
 */
#include "Geom/Triangulate.h"

#include "Core/Containers/HashMap.h"

#include <algorithm>

namespace Geom {

namespace {

struct WorkVertex {
    float x, y;
    // Position in the caller's array; it survives reversal and removal, so triangles refer to the
    // original points.
    int32_t index;
    float score;
    bool convex;
    bool ear;
};

using WorkList = StackArray<WorkVertex, 256>;

// Ears close to 60 degrees score lowest; this is "no ear".
const float kNoEar = 1e30f;

} // namespace

static Vec2 At(const WorkVertex& v)
{
    return { v.x, v.y };
}

static Vec2 Unit(Vec2 v)
{
    float length = v.Length();
    return length != 0.0f ? v / length : v;
}

// Positive for a left turn at v, zero when the points are collinear or v coincides with a
// neighbour: (0,0), (1,0), (1,1) gives 1 * 1 - 0 * 0 = 1.
static float CornerCross(const WorkVertex& prev, const WorkVertex& v, const WorkVertex& next)
{
    return (next.y - v.y) * (v.x - prev.x) - (v.y - prev.y) * (next.x - v.x);
}

static bool SamePoint(const WorkVertex& a, const WorkVertex& b)
{
    return a.x == b.x && a.y == b.y;
}

// Barycentric inside-or-on test; a degenerate triangle contains nothing.
static bool InTriangle(const WorkVertex& a, const WorkVertex& b, const WorkVertex& c, const WorkVertex& q)
{
    float e0x = b.x - a.x, e0y = b.y - a.y;
    float e1x = c.x - a.x, e1y = c.y - a.y;
    float qx = q.x - a.x, qy = q.y - a.y;
    float det = e0x * e1y - e0y * e1x;
    if (det == 0.0f)
        return false;
    float u = (qx * e1y - qy * e1x) / det;
    float v = (e0x * qy - e0y * qx) / det;
    return u >= 0.0f && v >= 0.0f && u + v <= 1.0f;
}

static void UpdateEar(WorkList& work, int32_t position)
{
    int32_t n = work.Count();
    const WorkVertex& prev = work[(position + n - 1) % n];
    const WorkVertex& next = work[(position + 1) % n];
    WorkVertex& v = work[position];
    v.convex = CornerCross(prev, v, next) > 0.0f;
    v.ear = v.convex;
    v.score = kNoEar;
    if (!v.convex)
        return;
    for (const WorkVertex& q : work) {
        // Compared by position, not index: another vertex lying exactly on one of the ear's
        // corners does not block it.
        if (SamePoint(q, v) || SamePoint(q, prev) || SamePoint(q, next))
            continue;
        if (InTriangle(prev, v, next, q)) {
            v.ear = false;
            return;
        }
    }
    Vec2 a = Unit(At(prev) - At(v));
    Vec2 b = Unit(At(next) - At(v));
    // Scaling by the length of the new edge favours short cuts: a right angle between unit legs
    // scores 0.5 * 1.414 = 0.707, a 60 degree corner 0.
    v.score = std::fabs(Dot(a, b) - 0.5f) * (At(next) - At(prev)).Length();
}

// Fills the work list counterclockwise: reversed when the corner at the
// lowest-x (then lowest-y) vertex turns clockwise.
static void BuildWorkList(const Array<Vec2>& points, WorkList& work)
{
    int32_t n = points.Count();
    work.Resize(n);
    if (n < 3)
        return;
    int32_t lowest = 0;
    for (int32_t i = 0; i < n; i++) {
        work[i] = { points[i].x, points[i].y, i, kNoEar, false, false };
        if (points[i].x < points[lowest].x || (points[i].x == points[lowest].x && points[i].y < points[lowest].y))
            lowest = i;
    }
    // The extreme vertex of a simple outline is never reflex, so its turn reveals the winding of
    // the whole. Ears are worked out only afterwards, as convexity depends on the direction.
    if (CornerCross(work[(lowest + n - 1) % n], work[lowest], work[(lowest + 1) % n]) <= 0.0f)
        work.Reverse();
    for (int32_t i = 0; i < n; i++)
        UpdateEar(work, i);
}

static int32_t PickEar(const WorkList& work, bool best)
{
    int32_t pick = -1;
    for (int32_t i = 0; i < work.Count(); i++) {
        if (!work[i].ear)
            continue;
        if (!best)
            return i;
        if (work[i].score < kNoEar && (pick < 0 || work[i].score < work[pick].score))
            pick = i;
    }
    return pick;
}

static Triangle MakeTriangle(int32_t a, int32_t b, int32_t c)
{
    Triangle t;
    t.Resize(3);
    t[0] = a;
    t[1] = b;
    t[2] = c;
    return t;
}

// The largest |cos| of the triangle's angles: 0.5 for an equilateral one.
static float TriangleQuality(const Array<Vec2>& p, const Triangle& t)
{
    float worst = 0.0f;
    for (int k = 0; k < 3; k++) {
        const Vec2& v = p[t[k]];
        Vec2 a = Unit(p[t[(k + 1) % 3]] - v);
        Vec2 b = Unit(p[t[(k + 2) % 3]] - v);
        // The absolute value penalises needle and flat angles alike: 10 and 170 degrees both give
        // 0.985.
        float c = std::fabs(Dot(a, b));
        if (c > worst)
            worst = c;
    }
    return worst;
}

static IVec2 EdgeKey(int32_t a, int32_t b)
{
    return a < b ? IVec2{ a, b } : IVec2{ b, a };
}

// Flips the shared diagonal of t1 and t2 when that improves the worse
// triangle; returns whether it did.
static bool TryFlip(const Array<Vec2>& p, Triangle& t1, Triangle& t2)
{
    for (int k = 0; k < 3; k++) {
        int32_t a = t1[k], b = t1[(k + 1) % 3], c = t1[(k + 2) % 3];
        for (int l = 0; l < 3; l++) {
            // Triangles of equal winding run along their shared edge in opposite directions, so t2
            // must hold it as b, a.
            if (t2[l] != b || t2[(l + 1) % 3] != a)
                continue;
            int32_t d = t2[(l + 2) % 3];
            Vec2 line = p[d] - p[c];
            // a and b must lie strictly on opposite sides of the line c-d; otherwise the
            // quadrilateral is not convex and the flipped triangles would overlap.
            float sideA = line.x * (p[a].y - p[c].y) - line.y * (p[a].x - p[c].x);
            float sideB = line.x * (p[b].y - p[c].y) - line.y * (p[b].x - p[c].x);
            if (!(sideA * sideB < 0.0f))
                return false;
            Triangle f1 = MakeTriangle(c, a, d);
            Triangle f2 = MakeTriangle(d, b, c);
            float before = std::max(TriangleQuality(p, t1), TriangleQuality(p, t2));
            float after = std::max(TriangleQuality(p, f1), TriangleQuality(p, f2));
            // Strict, so a tie cannot flip back and forth: a square has 0.707 with either diagonal
            // and stays as it is.
            if (!(after < before))
                return false;
            t1 = f1;
            t2 = f2;
            return true;
        }
    }
    return false;
}

// One pass over the interior edges. True when an edge had to be skipped
// because one of its triangles changed in this pass (another pass may help).
static bool FlipPass(const Array<Vec2>& p, TriangleList& triangles, int32_t first)
{
    // Built once per pass and not updated by flips, so the entries of a changed triangle are stale
    // until the next pass; the changed flags guard against using them.
    HashMap<IVec2, Array<int32_t>, HashKeyBytes<IVec2>> edges;
    for (int32_t t = first; t < triangles.Count(); t++)
        for (int k = 0; k < 3; k++)
            edges.ValueAt(edges.FindOrAdd(EdgeKey(triangles[t][k], triangles[t][(k + 1) % 3]))).Add(t);

    Array<uint8_t> changed;
    changed.ResizeFill(triangles.Count(), 0);
    bool report = false;
    for (int32_t e = 0; e < edges.Count(); e++) {
        const Array<int32_t>& users = edges.ValueAt(e);
        if (users.Count() != 2)
            continue;
        int32_t t1 = users[0], t2 = users[1];
        if (changed[t1] || changed[t2]) {
            report = true;
            continue;
        }
        Triangle a = triangles[t1], b = triangles[t2];
        if (TryFlip(p, a, b)) {
            triangles[t1] = a;
            triangles[t2] = b;
            changed[t1] = changed[t2] = 1;
        }
    }
    return report;
}

// Appends to out without clearing it. Returns false when no ear can be picked while three or more
// corners remain; the triangles cut so far stay in out.
bool Triangulate2D(const Array<Vec2>& points, TriangleList& out, bool best)
{
    WorkList work;
    BuildWorkList(points, work);
    int32_t first = out.Count();
    while (work.Count() > 2) {
        int32_t c = PickEar(work, best);
        if (c < 0)
            break;
        int32_t n = work.Count();
        out.Add(MakeTriangle(work[(c + n - 1) % n].index, work[c].index, work[(c + 1) % n].index));
        work.RemoveAt(c);
        n--;
        // The double modulo wraps negative positions: c = 0, offset = -2, n = 5 gives 3.
        for (int32_t offset = -2; offset <= 2; offset++)
            UpdateEar(work, ((c + offset) % n + n) % n);
    }
    if (best && out.Count() - first > 1)
        for (int32_t pass = 0; pass < points.Count() && FlipPass(points, out, first); pass++) {
        }
    return work.Count() < 3;
}

bool Polygon::Triangulate(TriangleList& out) const
{
    out.Resize(0);
    int32_t n = points.Count();
    if (n < 3)
        return true;
    Vec3 normal = ComputePlane().n;
    Vec3 magnitude = { std::fabs(normal.x), std::fabs(normal.y), std::fabs(normal.z) };
    int axis = 2;
    if (magnitude.x >= magnitude.y && magnitude.x >= magnitude.z)
        axis = 0;
    else if (magnitude.x <= magnitude.y && magnitude.y >= magnitude.z)
        axis = 1;
    // Starting from an axis other than the dominant one keeps u from being parallel to the normal.
    // For normal (0,0,1), u is (1,0,0) and v is (0,-1,0).
    Vec3 u = { 0, 0, 0 };
    u[(axis + 1) % 3] = 1.0f;
    u -= normal * (Dot(u, normal) / Dot(normal, normal));
    Vec3 v = Cross(u, normal);

    Array<Vec2> flat;
    flat.Resize(n);
    for (int32_t i = 0; i < n; i++)
        flat[i] = { Dot(points[i] - points[0], u), Dot(points[i] - points[0], v) };
    bool result = Triangulate2D(flat, out, true);

    // Each triangle's normal is taken as (p2 - p0) x (p1 - p0) and normalised, so large triangles
    // do not outweigh small ones; swapping two corners reverses the winding.
    Vec3 sum = { 0, 0, 0 };
    for (const Triangle& t : out)
        sum += Cross(points[t[2]] - points[t[0]], points[t[1]] - points[t[0]]).Normalized();
    if (Dot(normal, sum) < 0.0f)
        for (Triangle& t : out)
            std::swap(t[0], t[2]);
    return result;
}

bool PointInPolygon2D(const Array<Vec2>& points, const Vec2& p)
{
    bool inside = false;
    int32_t n = points.Count();
    for (int32_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec2& a = points[i];
        const Vec2& b = points[j];
        // The half-open height test counts a vertex level with p once where the outline passes
        // through it, and skips horizontal edges, so the division never meets a zero height.
        if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

} // namespace Geom

/*
 * Planes, corners and bounds are three views of one volume, and the operations read different
 * ones. The point, sphere and polygon tests use the first planeCount planes, while FitGroundQuad
 * reads only the corners. SetFromViewProjection and FromBox replace the whole object, so extra
 * planes and a sphere must be added after them. AddPlane and Inflate leave the corners as they
 * were; CornersFromPlanes rebuilds them from the first six planes.
 */
#include "Geom/Frustum.h"

#include "Geom/Polygon.h"

namespace Geom {

void Frustum::SetFromViewProjection(const Mat4& m)
{
    *this = Frustum();
    Mat4 inverse = m.Inverse();

    static const Vec4 clipCorners[8] = { { -1, 1, -1, 1 }, { 1, 1, -1, 1 }, { 1, -1, -1, 1 }, { -1, -1, -1, 1 },
                                         { -1, 1, 1, 1 },  { 1, 1, 1, 1 },  { 1, -1, 1, 1 },  { -1, -1, 1, 1 } };
    for (int k = 0; k < 8; k++) {
        Vec4 p = Vec4::MultiplyMat4(clipCorners[k], inverse);
        corners[k] = p.XYZ() / p.w;
        bounds.AddPoint(corners[k]);
    }

    // Column k of m, read as (n.x, n.y, n.z, d).
    Vec4 column[4];
    for (int k = 0; k < 4; k++)
        column[k] = { m[0][k], m[1][k], m[2][k], m[3][k] };
    // With row vectors, column k dotted with a point gives clip component k, so inside means w +
    // z, w + x, w - x, w - y, w + y and w - z are not negative. Negating them makes the inside
    // negative: x = -2, w = 1 gives +1, outside the left plane.
    const Vec4 sums[6] = { column[3] + column[2], column[3] + column[0], column[3] - column[0],
                           column[3] - column[1], column[3] + column[1], column[3] - column[2] };
    for (int i = 0; i < 6; i++) {
        Vec4 p = -sums[i];
        float length = p.XYZ().Length();
        if (length != 0.0f)
            p = p * (1.0f / length);
        planes[i] = { p.XYZ(), p.w };
    }

    // Dividing by w hides the matrix's overall sign: m and -m give the same corners but opposite
    // planes. A far corner must be inside the near plane, so a positive distance means all six
    // need flipping.
    if (planes[0].Distance(corners[4]) > 0.0f)
        for (int i = 0; i < 6; i++)
            planes[i] = { -planes[i].n, -planes[i].d };
}

void Frustum::FromBox(const Box3& box)
{
    *this = Frustum();
    // The distance is n.p + d, so a lower limit enters d unchanged and an upper one negated: with
    // minv.x = 2, a point at x = 5 gets -5 + 2 = -3, inside.
    planes[0] = { { -1, 0, 0 }, box.minv.x };
    planes[1] = { { 0, 1, 0 }, -box.maxv.y };
    planes[2] = { { 0, -1, 0 }, box.minv.y };
    planes[3] = { { 0, 0, 1 }, -box.maxv.z };
    planes[4] = { { 0, 0, -1 }, box.minv.z };
    planes[5] = { { 1, 0, 0 }, -box.maxv.x };
    static const int order[8] = { 6, 4, 0, 2, 7, 5, 1, 3 };
    for (int k = 0; k < 8; k++)
        corners[k] = box.Corner(order[k]);
    bounds = box;
}

void Frustum::CornersFromPlanes()
{
    static const int triples[8][3] = { { 0, 1, 3 }, { 0, 2, 3 }, { 0, 2, 4 }, { 0, 1, 4 },
                                       { 5, 1, 3 }, { 5, 2, 3 }, { 5, 2, 4 }, { 5, 1, 4 } };
    // The three planes of a triple must meet in a single point, so no two may be parallel.
    for (int k = 0; k < 8; k++)
        corners[k] = Plane3::IntersectThree(planes[triples[k][0]], planes[triples[k][1]], planes[triples[k][2]]);
    bounds = Box3();
    for (int k = 0; k < 8; k++)
        bounds.AddPoint(corners[k]);
}

void Frustum::AddPlane(const Vec4& plane)
{
    // A default frustum already counts six planes, so the first call fills planes[6]. The normal
    // should have unit length, since Inflate and IntersectsSphere treat plane values as distances.
    planes[planeCount++] = { plane.XYZ(), plane.w };
}

void Frustum::SetSphere(const Vec3& centre, float radius)
{
    sphereCentre = centre;
    sphereRadiusSquared = radius * radius;
}

bool Frustum::Inflate(float amount)
{
    bool grown = bounds.Inflate(amount);
    if (sphereRadiusSquared != 0.0f) {
        float radius = std::sqrt(sphereRadiusSquared) + amount;
        sphereRadiusSquared = radius * radius;
    }
    for (int32_t i = 0; i < planeCount; i++)
        planes[i].d -= amount;
    return grown;
}

bool Frustum::IntersectsSphere(const Vec4& sphere) const
{
    // This can also accept a sphere just outside an edge or corner, because no single plane
    // separates it.
    for (int32_t i = 0; i < planeCount; i++)
        if (planes[i].Distance(sphere.XYZ()) > sphere.w)
            return false;
    return true;
}

bool Frustum::ContainsPoint(const Vec3& point) const
{
    if (sphereRadiusSquared > 0.0f) {
        Vec3 e = point - sphereCentre;
        // A point exactly on the sphere or on a plane counts as inside.
        if (Dot(e, e) > sphereRadiusSquared)
            return false;
    }
    for (int32_t i = 0; i < planeCount; i++)
        if (planes[i].Distance(point) > 0.0f)
            return false;
    return true;
}

void Frustum::ClipPolygon(Polygon& polygon) const
{
    const float kEpsilon = 0.00086805556f; // 1/1152
    for (int32_t i = 0; i < planeCount && polygon.points.Count() >= 3; i++)
        polygon.Clip(planes[i], nullptr, kEpsilon);
}

static Vec2 XY(const Vec3& p)
{
    return { p.x, p.y };
}

// The 2D line n.p + d = 0 as (n.x, n.y, d).
static Vec3 Line(const Vec2& n, const Vec2& through)
{
    return { n.x, n.y, -Dot(n, through) };
}

static float LineDistance(const Vec3& line, const Vec2& p)
{
    return line.x * p.x + line.y * p.y + line.z;
}

static Vec2 LineIntersection(const Vec3& a, const Vec3& b)
{
    // Cramer's rule; the lines must not be parallel, or det is zero. For x = 2 and y = 3, stored
    // as (1, 0, -2) and (0, 1, -3), det is 1 and the result (2, 3).
    float det = a.x * b.y - a.y * b.x;
    return { (a.y * b.z - b.y * a.z) / det, (b.x * a.z - a.x * b.z) / det };
}

// Of the lines through corner `from` and another corner that keep every
// corner inside (within tolerance), the one whose normal is most nearly
// across the axis u; the inside is the side of m.
static Vec3 SideEdge(const Vec2 c[8], int from, const Vec2& m, const Vec2& u, const Vec2& across, float tolerance)
{
    // This fallback already keeps every corner inside, because the caller passes the corner lying
    // farthest along `across`.
    Vec3 best = Line(across, c[from]);
    float bestAlong = kHuge;
    for (int k = 0; k < 8; k++) {
        Vec2 direction = c[k] - c[from];
        float length = direction.Length();
        if (k == from || length == 0.0f)
            continue;
        Vec2 n = Vec2{ -direction.y, direction.x } / length;
        Vec3 line = Line(n, c[from]);
        if (LineDistance(line, m) > 0.0f)
            line = -line;
        bool accepted = true;
        for (int j = 0; j < 8 && accepted; j++) {
            float s = LineDistance(line, c[j]);
            accepted = s < 0.0f || std::fabs(s) <= tolerance;
        }
        // Zero means the edge runs parallel to u; an edge 30 degrees off gives 0.5.
        float along = std::fabs(line.x * u.x + line.y * u.y);
        if (accepted && along < bestAlong) {
            bestAlong = along;
            best = line;
        }
    }
    return best;
}

void Frustum::FitGroundQuad(GroundQuad& out, float tolerance) const
{
    Vec2 c[8];
    for (int k = 0; k < 8; k++)
        c[k] = XY(corners[k]);
    Vec2 m = (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    // When the near and far centres share the same x and y, as in a view straight down, the first
    // direction is zero and a near-face direction takes over as the axis.
    const Vec2 directions[3] = { (c[4] + c[5] + c[6] + c[7]) * 0.25f - m, (c[0] + c[1]) * 0.5f - m,
                                 (c[2] + c[3]) * 0.5f - m };
    Vec2 u = directions[0];
    for (const Vec2& d : directions)
        if (d.LengthSquared() > u.LengthSquared())
            u = d;
    if (u.Length() != 0.0f)
        u = u / u.Length();
    Vec2 across = { -u.y, u.x };

    int front = 0, back = 0, low = 0, high = 0;
    for (int k = 1; k < 8; k++) {
        front = Dot(c[k], u) > Dot(c[front], u) ? k : front;
        back = Dot(c[k], u) < Dot(c[back], u) ? k : back;
        high = Dot(c[k], across) > Dot(c[high], across) ? k : high;
        low = Dot(c[k], across) < Dot(c[low], across) ? k : low;
    }
    // The edges go round the quad so that neighbours in the array cross. Front and back are
    // parallel, so placing them next to each other would make det zero in LineIntersection.
    out.edges[0] = Line(u, c[front]);
    out.edges[1] = SideEdge(c, high, m, u, across, tolerance);
    out.edges[2] = Line(-u, c[back]);
    out.edges[3] = SideEdge(c, low, m, u, -across, tolerance);
    out.bounds = Box2();
    for (int k = 0; k < 4; k++) {
        out.corners[k] = LineIntersection(out.edges[k], out.edges[(k + 1) % 4]);
        out.bounds.AddPoint(out.corners[k]);
    }
}

} // namespace Geom

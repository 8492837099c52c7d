/*
 * Moves, measures and ray-tests oriented boxes, and fits one to a point cloud. Fit takes the edge
 * directions of the convex hull as candidates, shuffles and cuts them, and runs MinimiseExtent
 * twice for each to get an orthogonal frame. Widths come from one HullExtent, which must be built
 * first and carries its last extreme vertices from query to query. The winning frame is then
 * measured against the hull vertices to set centre and extents.
 */
#include "Geom/OrientedBox.h"

#include "Core/Containers/HashSet.h"
#include "Geom/ConvexHull.h"
#include "Geom/Quat.h"

#include <limits>
#include <utility>

namespace Geom {

void OrientedBox::Transform(const Mat4& m)
{
    centre = m.TransformPoint(centre);
    for (Vec3& axis : axes.rows)
        axis = m.TransformDirection(axis);
}

Box3 OrientedBox::Bounds() const
{
    // With absolute axes, each world half size is the sum of |axis component| times extent, the
    // furthest a corner reaches. Extents 1, 1, 1 turned 45 degrees about z give about 1.414,
    // 1.414, 1.
    Mat3 magnitude;
    for (int r = 0; r < 3; r++)
        magnitude[r] = { std::fabs(axes[r].x), std::fabs(axes[r].y), std::fabs(axes[r].z) };
    Vec3 half = extents;
    half.MultiplyMat3(magnitude);
    Box3 box;
    box.minv = centre - half;
    box.maxv = centre + half;
    return box;
}

int OrientedBox::GetCorners(Vec3 out[8]) const
{
    if (IsNull())
        return 0;
    for (int k = 0; k < 8; k++) {
        Vec3 p = centre;
        for (int j = 0; j < 3; j++)
            p += axes[j] * ((k >> j & 1) ? -extents[j] : extents[j]);
        out[k] = p;
    }
    return 8;
}

float OrientedBox::Volume() const
{
    if (IsNull())
        return 0.0f;
    return (2.0f * extents.y) * (2.0f * extents.x) * (2.0f * extents.z);
}

float OrientedBox::RayDistance(const Ray3& ray, float maxDistance) const
{
    if (IsNull())
        return kHuge;
    // The scaled rows and the centre map the cube [-1, 1] onto the box, so the inverse takes the
    // ray into cube space. Its direction is not renormalised, which keeps distances in the
    // original ray's parameter.
    Mat3 scaled;
    for (int r = 0; r < 3; r++)
        scaled[r] = axes[r] * extents[r];
    Mat4 toBox = Mat4::FromMat3(scaled);
    toBox.SetTranslation(centre);
    toBox.Invert();
    Ray3 local = { toBox.TransformPoint(ray.c), toBox.TransformDirection(ray.d) };
    Box3 cube;
    cube.minv = { -1, -1, -1 };
    cube.maxv = { 1, 1, 1 };
    return cube.RayDistance(local, maxDistance);
}

bool OrientedBox::Write(Stream* stream) const
{
    return centre.Write(stream) && extents.Write(stream) && axes.Write(stream);
}

void HullExtent::Build(const ConvexHull& hull)
{
    points.Assign(hull.points);
    Array<int32_t> degree;
    degree.Resize(points.Count() + 1);
    for (int32_t& d : degree)
        d = 0;
    // Each face edge once, from the face that holds it in its own direction:
    // the neighbour across it holds it reversed.
    auto forEachEdge = [&](auto visit) {
        for (const ConvexHull::Face* face : hull.faces)
            for (int k = 0; k < 3; k++) {
                int32_t a = face->vertex[k], b = face->vertex[(k + 1) % 3];
                if (a < b)
                    visit(a, b);
            }
    };
    forEachEdge([&](int32_t a, int32_t b) {
        degree[a]++;
        degree[b]++;
    });
    // Prefix sums turn degrees into offsets: a tetrahedron's 3, 3, 3, 3 gives 0, 3, 6, 9, 12.
    firstEdge.Resize(points.Count() + 1);
    firstEdge[0] = 0;
    for (int32_t i = 0; i < points.Count(); i++)
        firstEdge[i + 1] = firstEdge[i] + degree[i];
    edges.Resize(firstEdge[points.Count()]);
    // From here degree holds each vertex's next free slot, so firstEdge stays intact while the
    // lists fill.
    for (int32_t i = 0; i < points.Count(); i++)
        degree[i] = firstEdge[i];
    forEachEdge([&](int32_t a, int32_t b) {
        edges[degree[a]++] = b;
        edges[degree[b]++] = a;
    });
    // Positions kept from an earlier hull could lie past the end of this one.
    low = high = 0;
}

// Moves `at` to the neighbour of largest sign * p . direction while one
// beats it.
static float WalkUphill(const HullExtent& hull, const Vec3& direction, float sign, int32_t& at)
{
    float value = sign * Dot(hull.points[at], direction);
    for (;;) {
        int32_t next = -1;
        for (int32_t e = hull.firstEdge[at]; e < hull.firstEdge[at + 1]; e++) {
            float v = sign * Dot(hull.points[hull.edges[e]], direction);
            // Strictly greater, so every move raises value and equal neighbours cannot send the
            // walk in circles.
            if (v > value) {
                value = v;
                next = hull.edges[e];
            }
        }
        if (next < 0)
            return sign * value;
        at = next;
    }
}

float HullExtent::Extent(const Vec3& direction)
{
    if (points.Count() == 0)
        return 1e-6f;
    float extent = WalkUphill(*this, direction, 1.0f, high) - WalkUphill(*this, direction, -1.0f, low);
    // A flat hull has no width across its plane; the floor keeps Fit's volume product from being 0
    // there, so the other two widths still rank the frames.
    return extent == 0.0f ? 1e-6f : extent;
}

static Vec3 Rotated(const Vec3& axis, const Vec3& start, float degrees)
{
    return Quat::FromAxisAngle(degrees, axis).Rotate(start);
}

void MinimiseExtent(const Vec3& axis, const Vec3& start, HullExtent& hull, Vec3& bestDirection, float& bestWidth)
{
    auto width = [&](float degrees) { return hull.Extent(Rotated(axis, start, degrees)); };
    float lo = 0.0f, hi = 90.0f;
    // Opposite directions have the same extent, so 180 degrees cover every case; the samples at 45
    // and 135 choose the quarter turn to bisect.
    if (!(width(45.0f) <= width(135.0f))) {
        lo = 90.0f;
        hi = 180.0f;
    }
    float wLo = width(lo), wHi = width(hi);
    for (int step = 0; step < 24; step++) {
        float mid = (lo + hi) * 0.5f;
        Vec3 direction = Rotated(axis, start, mid);
        float wm = hull.Extent(direction);
        if (wm < bestWidth) {
            bestWidth = wm;
            bestDirection = direction;
        }
        // A narrower end draws the interval to its side. When neither end is narrower than the
        // middle, the midpoints of the two halves decide: between 0 and 90 these are 22.5 and
        // 67.5.
        if (wm > wLo) {
            hi = mid;
            wHi = wm;
        } else if (wm > wHi) {
            lo = mid;
            wLo = wm;
        } else if (width((lo + mid) * 0.5f) < width((mid + hi) * 0.5f)) {
            hi = mid;
            wHi = wm;
        } else {
            lo = mid;
            wLo = wm;
        }
    }
}

// The unit vector of an axis made orthogonal to `to` and zero-safe normalised.
static Vec3 OrthogonalAxis(int axis, const Vec3& to)
{
    Vec3 u = { 0, 0, 0 };
    u[axis] = 1.0f;
    u.Orthogonalize(to);
    return u.NormalizedSafe();
}

// Hull edge directions (each once up to sign) after the three coordinate
// axes, and the hull's vertices, both in order of discovery.
static void CollectCandidates(const ConvexHull& hull, Array<Vec3>& axes, Array<Vec3>& vertices)
{
    HashSet<Vec3> directions;
    HashSet<Vec3> corners;
    for (const Vec3& axis : { Vec3{ 1, 0, 0 }, Vec3{ 0, 1, 0 }, Vec3{ 0, 0, 1 } })
        directions.Insert(axis);
    for (const ConvexHull::Face* face : hull.faces) {
        for (int k = 0; k < 3; k++) {
            const Vec3& a = hull.points[face->vertex[k]];
            const Vec3& b = hull.points[face->vertex[(k + 1) % 3]];
            Vec3 direction = (b - a).NormalizedSafe();
            // Neighbouring faces run a shared edge in opposite directions and a width is the same
            // both ways, so either sign counts as a duplicate.
            if (direction != Vec3{ 0, 0, 0 } && !directions.Contains(direction) && !directions.Contains(-direction))
                directions.Insert(direction);
            corners.Insert(a);
            corners.Insert(b);
        }
    }
    axes.Resize(0);
    for (int32_t i = 0; i < directions.Count(); i++)
        axes.Add(directions.KeyAt(i));
    vertices.Resize(0);
    for (int32_t i = 0; i < corners.Count(); i++)
        vertices.Add(corners.KeyAt(i));
}

// Fisher-Yates from the last element down with a fixed-seed generator, so
// the same input always tries the same axes.
static void Shuffle(Array<Vec3>& items)
{
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int32_t i = items.Count() - 1; i > 0; i--) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat quickly, so the index comes from the high ones.
        int32_t j = int32_t((state >> 33) % uint64_t(i + 1));
        std::swap(items[i], items[j]);
    }
}

bool OrientedBox::Fit(const Vec3* input, int32_t count, int32_t maxAxes)
{
    *this = OrientedBox{};
    if (!input || count <= 0)
        return false;
    Array<Vec3> cloud;
    cloud.Resize(count);
    for (int32_t i = 0; i < count; i++)
        cloud[i] = input[i];
    ConvexHull hull;
    if (!hull.Build(cloud))
        return false;

    Array<Vec3> candidates, points;
    CollectCandidates(hull, candidates, points);
    HullExtent extent;
    extent.Build(hull);
    // Shuffling before the cut lets a limited search sample the whole hull, not just the
    // coordinate axes and the first faces.
    Shuffle(candidates);
    if (maxAxes >= 1 && candidates.Count() > maxAxes)
        candidates.Resize(maxAxes);

    Mat3 best = Mat3::Identity;
    float bestVolume = std::numeric_limits<float>::infinity();
    for (const Vec3& a : candidates) {
        // Starting from a coordinate axis other than the dominant one avoids a vector parallel to
        // a, which orthogonalising would cancel. For a = (1, 0, 0) the start is y.
        Vec3 u0 = OrthogonalAxis((a.DominantAxis() + 1) % 3, a);
        Vec3 d1 = u0;
        float width = std::numeric_limits<float>::infinity();
        MinimiseExtent(a, u0, extent, d1, width);
        // The second search turns about d1, so a itself need not end up in the frame.
        Vec3 u1 = OrthogonalAxis((d1.DominantAxis() + 2) % 3, d1);
        Vec3 d2 = u1;
        width = std::numeric_limits<float>::infinity();
        MinimiseExtent(d1, u1, extent, d2, width);
        Mat3 frame = { { Cross(d2, d1), d2, d1 } };
        float volume = extent.Extent(frame[0]) * extent.Extent(frame[1]) * extent.Extent(frame[2]);
        if (volume < bestVolume) {
            bestVolume = volume;
            best = frame;
        }
    }

    axes = best;
    centre = { 0, 0, 0 };
    // Extent gives widths without positions, so both are measured here. Projections from 2 to 6
    // give extent 2 and midpoint 4; the midpoints times their axes add up to the centre.
    for (int k = 0; k < 3; k++) {
        float low = std::numeric_limits<float>::infinity(), high = -low;
        for (const Vec3& p : points) {
            float d = Dot(p, axes[k]);
            low = d < low ? d : low;
            high = d > high ? d : high;
        }
        extents[k] = (high - low) * 0.5f;
        centre += axes[k] * ((high + low) * 0.5f);
    }
    return true;
}

} // namespace Geom

/*
 * Transfers, cuts, measures, cleans, joins and compares planar polygons held as a loop of points
 * with a separate plane. The side tests run through one loop, SideBits, and differ in when it may
 * stop. Clip sends new corners through the grid so that neighbours get identical coordinates,
 * which the exact comparisons in FindSharedEdge rely on. The stored plane is not refreshed when
 * points change, yet Merge and Overlaps read it, so code that moves points must keep it matching.
 */
#include "Geom/Polygon.h"

#include "Core/IO/Stream.h"
#include "Geom/PointGrid.h"

namespace Geom {

// Merged junctions may bend outward by this much and still count as convex.
static const float kMergeTolerance = 0.00086805556f;

// Points are read in chunks of this many, so a count that the data does not
// back costs no more memory than the points actually present.
static const int32_t kReadChunk = 4096;

void Polygon::Clear()
{
    points.Resize(0);
    flags = 0;
    userData = 0;
}

bool Polygon::Write(Stream* stream) const
{
    if (!stream->WriteU32(uint32_t(points.Count())))
        return false;
    for (const Vec3& p : points)
        if (!p.Write(stream))
            return false;
    if (!plane.Write(stream) || !stream->WriteU32(flags))
        return false;
    int32_t put = 0;
    return stream->Write(&userData, 8, put) && put == 8;
}

// False when the stream knows its size and holds fewer than `bytes` more.
static bool MayHold(Stream* stream, int64_t bytes)
{
    if (!(stream->GetFlags() & kStreamSeekable))
        return true;
    int64_t size = stream->GetSize();
    int64_t at = stream->Tell();
    if (size < 0 || at < 0)
        return true;
    return bytes <= size - at;
}

bool Polygon::Read(Stream* stream, bool legacy)
{
    uint32_t count = 0;
    if (!stream->ReadU32(count))
        return false;
    // The product is taken in 64 bits, as 12 bytes times a count near INT32_MAX does not fit in
    // 32. A refusal here leaves the polygon as it was; a later one leaves it partly filled.
    if (count > uint32_t(INT32_MAX) || !MayHold(stream, int64_t(count) * 12))
        return false;
    points.Resize(0);
    for (int32_t i = 0; i < int32_t(count); i++) {
        if (i % kReadChunk == 0) {
            int32_t left = int32_t(count) - i;
            // For 5000 points this reserves 4096 at i = 0 and 4096 + 904 = 5000 at i = 4096.
            points.Reserve(i + (left < kReadChunk ? left : kReadChunk));
        }
        Vec3 p;
        if (!p.Read(stream))
            return false;
        points.Add(p);
    }
    if (!plane.Read(stream) || !stream->ReadU32(flags))
        return false;
    if (legacy) {
        uint32_t low = 0;
        if (!stream->ReadU32(low))
            return false;
        userData = low;
        return true;
    }
    return stream->ReadExact(&userData, 8);
}

namespace {

// Bits of the sides seen: some point beyond eps in front of the plane,
// some beyond eps behind it.
const int kFrontBit = 1;
const int kBackBit = 2;

// The side bits of the points, gathered until every bit of `stop` is set;
// with `sides`, all points are tested and each one's side is written there.
// Inlined into each caller, so that what a caller does not ask for costs
// nothing.
__attribute__((always_inline)) inline int SideBits(const Vec3* points, int32_t n, const Plane3& plane, float eps,
                                                   int stop, int8_t* sides)
{
    int bits = 0;
    for (int32_t i = 0; i < n; i++) {
        int side = ClassifyDistance(plane.Distance(points[i]), eps);
        bits |= side > 0 ? kFrontBit : side < 0 ? kBackBit : 0;
        if (sides)
            sides[i] = int8_t(side);
        else if ((bits & stop) == stop)
            break;
    }
    return bits;
}

} // namespace

int PointSides(const Vec3* points, int32_t n, const Plane3& plane, float eps, int8_t* sides)
{
    return SideBits(points, n, plane, eps, kFrontBit | kBackBit, sides);
}

int ClassifyPoints(const Vec3* points, int32_t n, const Plane3& plane, float eps)
{
    int bits = SideBits(points, n, plane, eps, kFrontBit | kBackBit, nullptr);
    return bits == (kFrontBit | kBackBit) ? 2 : bits == kFrontBit ? 1 : bits == kBackBit ? -1 : 0;
}

int Polygon::Classify(const Plane3& p, float eps) const
{
    return ClassifyPoints(points.Data(), points.Count(), p, eps);
}

bool Polygon::IsOnSide(const Plane3& p, int side, float eps) const
{
    if (side != 1 && side != -1)
        return false;
    int wanted = side > 0 ? kFrontBit : kBackBit;
    int other = side > 0 ? kBackBit : kFrontBit;
    // Stopping at the first point on the other side is enough: its bit alone makes the result
    // differ from `wanted`. An empty polygon gives 0 and so false for either side.
    int bits = SideBits(points.Data(), points.Count(), p, eps, other, nullptr);
    return bits == wanted;
}

bool Polygon::Clip(const Plane3& cut, PointGrid* grid, float eps)
{
    return ClipWelded(
        cut,
        [grid](Vec3& point) {
            if (grid)
                grid->WeldOrInsert(point);
        },
        eps);
}

float Polygon::Area() const
{
    int32_t n = points.Count();
    if (n < 3)
        return 0.0f;
    float area = 0.0f;
    for (int32_t i = 2; i < n; i++)
        area += 0.5f * Cross(points[i - 1] - points[0], points[i] - points[0]).Length();
    return area;
}

Vec3 Polygon::Centroid() const
{
    // The mean of the corners, not the centre of the area: extra points along one edge pull it
    // that way.
    Vec3 sum = { 0, 0, 0 };
    if (points.Count() == 0)
        return sum;
    for (const Vec3& p : points)
        sum += p;
    return sum / float(points.Count());
}

static float PositiveZero(float f)
{
    return f == 0.0f ? 0.0f : f;
}

Plane3 Polygon::ComputePlane() const
{
    int32_t n = points.Count();
    if (n == 0)
        return { { 0, 0, 0 }, 0 };
    DVec3 origin = DVec3::FromVec3(points[0]);
    DVec3 sum = { 0, 0, 0 };
    for (int32_t i = 0; i < n; i++) {
        DVec3 a = DVec3::FromVec3(points[i]) - origin;
        DVec3 b = DVec3::FromVec3(points[i + 1 == n ? 0 : i + 1]) - origin;
        sum.x += (a.y - b.y) * (a.z + b.z);
        sum.y += (a.z - b.z) * (a.x + b.x);
        sum.z += (a.x - b.x) * (a.y + b.y);
    }
    double length = sum.Length();
    Vec3 normal = { 0, 0, 0 };
    // The sum points to the side from which the points run anticlockwise, hence the minus. The
    // square (0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0) sums to (0, 0, 2) and gives the normal (0,
    // 0, -1), whose other components come out as -0 until PositiveZero clears them. Collinear
    // points leave a zero normal.
    if (length != 0.0)
        normal = Vec3::FromDVec3(sum * (-1.0 / length));
    float d = -Dot(normal, Centroid());
    return { { PositiveZero(normal.x), PositiveZero(normal.y), PositiveZero(normal.z) }, PositiveZero(d) };
}

void Polygon::Flip()
{
    plane = { -plane.n, -plane.d };
    points.Reverse();
}

bool Polygon::RemoveDegenerate(float eps)
{
    int32_t before = points.Count();
    for (bool again = true; again;) {
        again = false;
        for (int32_t i = 1; i < points.Count();) {
            if (points[i] == points[i - 1]) {
                points.RemoveAt(i);
                again = true;
            } else {
                i++;
            }
        }
    }
    if (points.Count() > 1 && points.Last() == points[0])
        points.Resize(points.Count() - 1);
    for (int32_t j = 0; j < points.Count();) {
        int32_t count = points.Count();
        int32_t b = j + 1 == count ? 0 : j + 1;
        int32_t k = b + 1 == count ? 0 : b + 1;
        // j advances only when b is kept, so the point after a removed one is tested against the
        // same j.
        if (PointNearLine(points[j], points[b], points[k], eps)) {
            points.RemoveAt(b);
        } else {
            j++;
        }
    }
    // A lone point is dropped as well, and a polygon that was empty from the start also returns
    // true.
    if (points.Count() <= 1) {
        points.Resize(0);
        return true;
    }
    return points.Count() != before;
}

static int32_t Wrap(int32_t i, int32_t n)
{
    // The remainder of a negative number is negative or zero in C++, so n is added: Wrap(-1, 4) is
    // (-1 + 4) % 4 = 3. n must not be 0.
    return ((i % n) + n) % n;
}

// The one pair (i, j) with A[i] = B[j + 1] and A[i + 1] = B[j]; false when
// there is none or more than one.
static bool FindSharedEdge(const Array<Vec3>& a, const Array<Vec3>& b, int32_t& edgeA, int32_t& edgeB)
{
    int32_t found = 0;
    for (int32_t i = 0; i < a.Count(); i++) {
        const Vec3& a0 = a[i];
        const Vec3& a1 = a[Wrap(i + 1, a.Count())];
        for (int32_t j = 0; j < b.Count(); j++) {
            // Both polygons wind the same way, so a shared edge runs in opposite directions in
            // them.
            if (b[j] == a1 && b[Wrap(j + 1, b.Count())] == a0) {
                edgeA = i;
                edgeB = j;
                found++;
            }
        }
    }
    return found == 1;
}

bool Polygon::Merge(const Polygon& other, Polygon& out) const
{
    const Array<Vec3>& a = points;
    const Array<Vec3>& b = other.points;
    int32_t n = a.Count(), m = b.Count();
    if (plane.n != other.plane.n || plane.d != other.plane.d || n < 3 || m < 3)
        return false;
    int32_t i = 0, j = 0;
    if (!FindSharedEdge(a, b, i, j))
        return false;

    // e points out of this polygon across the edge that arrives at a[i]. The point of b that will
    // follow a[i] may not lie beyond that edge, or the joined outline would bend inward there.
    Vec3 e = Cross(plane.n, a[i] - a[Wrap(i - 1, n)]);
    e.Normalize();
    if (Dot(e, b[Wrap(j + 2, m)]) - Dot(e, a[Wrap(i - 1, n)]) > kMergeTolerance)
        return false;
    // The same test at the other end of the shared edge: b[j - 1] will lead into a[i + 1], and
    // `side` holds the edge that goes on to a[i + 2].
    const Vec3& joint = a[Wrap(i + 1, n)];
    Plane3 side = Plane3::FromPoints(joint + plane.n, joint, a[Wrap(i + 2, n)]);
    if (side.Distance(b[Wrap(j - 1, m)]) > kMergeTolerance)
        return false;

    out.plane = plane;
    out.flags = flags;
    out.userData = userData;
    out.points.Resize(0);
    for (int32_t k = 0; k <= i; k++)
        out.points.Add(a[k]);
    // b[j] and b[j + 1] are skipped, being equal to a[i + 1] and a[i]. Two quads give 4 + 4 - 2 =
    // 6 points.
    for (int32_t k = Wrap(j + 2, m); k != j; k = Wrap(k + 1, m))
        out.points.Add(b[k]);
    for (int32_t k = i + 1; k < n; k++)
        out.points.Add(a[k]);
    if (out.points.Count() < 3)
        out.Clear();
    return true;
}

// True when an edge of `a` has every point of `b` on or beyond its outer side
// and at least one strictly beyond.
static bool SeparatedBy(const Polygon& a, const Polygon& b, float eps)
{
    Vec3 centre = a.Centroid();
    int32_t n = a.points.Count();
    for (int32_t i = 0; i < n; i++) {
        const Vec3& p = a.points[i];
        Vec3 edge = (a.points[Wrap(i + 1, n)] - p).NormalizedSafe();
        Vec3 m = Cross(a.plane.n, edge);
        Plane3 edgePlane = { m, -Dot(m, p) };
        // Turned so that the polygon's own centroid lies behind, which makes the front the outer
        // side whichever way the points run.
        if (edgePlane.Distance(centre) > 0.0f)
            edgePlane = { -edgePlane.n, -edgePlane.d };
        if (b.Classify(edgePlane, eps) == 1)
            return true;
    }
    return false;
}

bool Polygon::Overlaps(const Polygon& other, float eps) const
{
    // The separating edge may belong to either polygon, so both are tried. Only planes through
    // edges are tested: parallel polygons stacked above each other count as overlapping, and a
    // polygon without points overlaps everything.
    return !SeparatedBy(*this, other, eps) && !SeparatedBy(other, *this, eps);
}

} // namespace Geom

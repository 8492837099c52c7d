// Shadow bundles: the shadow rays of one texel towards one point or spot
// light, shown to be unblocked all together instead of traced one by one.
//
// The rays run from the texel's sample starts to the light point, so they
// all lie in the hull of the starts and the light. The scene tree is walked
// with that hull (a box of the starts swept towards the light, grown by more
// than the rounding of a ray walk), and every triangle listed in a cell it
// touches must be shown to be missed by every ray, by the triangle test as
// it computes in float: its crack tolerance and the rounding of its triple
// products are bounded here in double precision and left as margins. A ray
// walk only tests triangles of cells its ray touches, so when every such
// triangle misses, every walk answers "not blocked", which is then the
// answer without walking. A triangle the margins cannot clear is tested
// ray by ray with the walks' own triangle test: the rays it misses stay
// clear, the rays it hits are suspects that are traced. Whatever cannot be
// shown (a plane through the starts, too many candidates) leaves the
// bundle undecided, and its rays are traced as before.
#include "engineexport/lightmap/LightmapBuilder.h"

#include <algorithm>
#include <cmath>

namespace {

struct D3 {
    double x, y, z;
};

D3 ToD(const Geom::Vec3& v)
{
    return { v.x, v.y, v.z };
}

D3 operator+(const D3& a, const D3& b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}

D3 operator-(const D3& a, const D3& b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}

D3 operator*(const D3& a, double s)
{
    return { a.x * s, a.y * s, a.z * s };
}

double Dot(const D3& a, const D3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

D3 Cross(const D3& a, const D3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

double Length(const D3& a)
{
    return std::sqrt(Dot(a, a));
}

double Component(const D3& v, int32_t axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// One unit of float rounding.
constexpr double kFloatUnit = 1.0 / 16777216.0;
// The triangle test's triple products and its determinant are each within
// about 7 units of rounding of the product of their factors' lengths
// (their inputs' own rounding included); twice that.
constexpr double kProductError = 16 * kFloatUnit;
// The test's barycentric tolerance 1e-4 as it stands in float (1.0001f is a
// little above 1 + 1e-4), with room for the rounding of its divisions.
constexpr double kBarycentricSlack = 1.001e-4;
// A bundle with more candidate triangles than this is left to the rays:
// testing them would cost about as much as tracing.
constexpr int32_t kMostCandidates = 512;
// Triangles the margins cannot clear are tested ray by ray, up to this
// many; beyond it the rays are traced.
constexpr int32_t kMostTested = 32;

// The starts (an oriented box around them) and the light point.
struct Bundle {
    D3 centre;
    D3 axis[3];
    double half[3];
    double radius;   // farthest corner of the box from its centre
    D3 light;
    double longest;  // above the length of every ray
    // The swept box: the starts' box at t = 0, the light's at t = 1, both
    // grown by more than a ray walk's rounding.
    double startLo[3], startHi[3];
    double lightLo[3], lightHi[3];
};

// The least and greatest value of (x - origin) . g over the starts' box.
void Extent(const Bundle& b, const D3& origin, const D3& g, double& lo, double& hi)
{
    double c = Dot(b.centre - origin, g);
    double e = 0;
    for (int32_t k = 0; k < 3; k++)
        e += std::fabs(Dot(g, b.axis[k])) * b.half[k];
    lo = c - e;
    hi = c + e;
}

// False when the bundle has no finite extent to work with.
bool MakeBundle(const Geom::Vec3* starts, int32_t count, const Geom::Vec3& light, const Geom::Vec3& normal,
                Bundle& b)
{
    D3 sum = { 0, 0, 0 };
    for (int32_t i = 0; i < count; i++)
        sum = sum + ToD(starts[i]);
    b.centre = sum * (1.0 / count);
    // A frame around the normal: the starts of one texel lie close to its
    // surface, so the box is thin along the normal.
    D3 n = ToD(normal);
    double nl = Length(n);
    n = nl > 0 && std::isfinite(nl) ? n * (1 / nl) : D3{ 0, 0, 1 };
    D3 other = std::fabs(n.x) < 0.6 ? D3{ 1, 0, 0 } : D3{ 0, 1, 0 };
    D3 t = Cross(n, other);
    t = t * (1 / Length(t));
    b.axis[0] = t;
    b.axis[1] = Cross(n, t);
    b.axis[2] = n;
    b.light = ToD(light);
    double scale = std::max({ std::fabs(b.light.x), std::fabs(b.light.y), std::fabs(b.light.z) });
    double longest = 0;
    for (int32_t k = 0; k < 3; k++)
        b.half[k] = 0;
    for (int32_t i = 0; i < count; i++) {
        D3 p = ToD(starts[i]);
        D3 offset = p - b.centre;
        for (int32_t k = 0; k < 3; k++)
            b.half[k] = std::max(b.half[k], std::fabs(Dot(offset, b.axis[k])));
        longest = std::max(longest, Length(b.light - p));
        scale = std::max({ scale, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z) });
    }
    // The box holds every start despite the rounding of the sums above.
    for (int32_t k = 0; k < 3; k++)
        b.half[k] += 1e-12 * (scale + 1);
    b.radius = std::sqrt(b.half[0] * b.half[0] + b.half[1] * b.half[1] + b.half[2] * b.half[2]);
    b.longest = longest * (1 + 1e-6);
    if (!std::isfinite(scale) || !std::isfinite(b.radius) || !std::isfinite(b.longest))
        return false;
    // A ray walk decides its cells on float numbers a few units of rounding
    // of the coordinates and lengths away from the exact ray's.
    double slop = 1e-5 * (scale + b.longest) + 1e-4;
    for (int32_t a = 0; a < 3; a++) {
        double reach = 0;
        for (int32_t k = 0; k < 3; k++)
            reach += std::fabs(Component(b.axis[k], a)) * b.half[k];
        b.startLo[a] = Component(b.centre, a) - reach - slop;
        b.startHi[a] = Component(b.centre, a) + reach + slop;
        b.lightLo[a] = Component(b.light, a) - slop;
        b.lightHi[a] = Component(b.light, a) + slop;
    }
    return true;
}

// Whether the triangle test misses every ray of the bundle whatever its
// rounding. The test computes, with O the start, D the unit direction, A
// the corner and E1, E2 the edges, det = E1 . (D x E2) and the numerators
// of u, v and t; a hit needs u, v >= -tolerance, u + v <= 1 + tolerance and
// t between its start cut and the ray's length. Two ways to a certain miss:
// - every start and the light lie on one side of the triangle's plane, far
//   enough that the rounding of t's numerator and det cannot bring the hit
//   inside the ray;
// - the plane lies between the light and all starts (det keeps its sign)
//   and all rays pass outside one edge line pushed out by the tolerance:
//   for rays through the light, u + tolerance has the sign of a plane test
//   of the start against the plane through the light and that line, and
//   those plane tests keep margins above the numerators' rounding.
bool MissesBundle(const LightmapTraceRecord& r, const Bundle& b)
{
    D3 a = ToD(r.a), e1 = ToD(r.e1), e2 = ToD(r.e2);
    D3 n = Cross(e1, e2);
    double l1 = Length(e1), l2 = Length(e2), area2 = Length(n);
    if (!(area2 > 0) || !std::isfinite(area2))
        return false;
    double reach = Length(b.centre - a) + b.radius;  // farthest start from A
    double longest = b.longest;
    double errorT = kProductError * reach * l1 * l2;
    double errorDet = kProductError * l1 * l2;
    // Where a float ray may end beside the light.
    double endShift = 8 * kFloatUnit * longest;
    double margin = (errorT + 1.01 * longest * errorDet) / area2 + 2 * kFloatUnit * reach + endShift;
    D3 unit = n * (1 / area2);
    double sLo, sHi;
    Extent(b, a, unit, sLo, sHi);
    double sLight = Dot(b.light - a, unit);
    double lightMargin = margin + endShift;
    if ((sLo >= margin && sLight >= lightMargin) || (sHi <= -margin && sLight <= -lightMargin))
        return true;
    // sign of det: the rays cross the plane upwards when the light is above.
    double sign, gap;
    if (sLight >= lightMargin && sHi <= -margin) {
        sign = -1;
        gap = -sHi;
    } else if (sLight <= -lightMargin && sLo >= margin) {
        sign = 1;
        gap = sLo;
    } else {
        return false;
    }
    double leastDet = (std::fabs(sLight) - endShift + gap) * area2 / longest;
    if (!(leastDet > 4 * errorDet))
        return false;
    double errorU = kProductError * reach * l2;
    double errorV = kProductError * reach * l1;
    // The float direction's rounding, and that of the divisions and
    // comparisons (|u|, |v| stay near 1 for any ray the test could keep).
    double direction = 8 * kFloatUnit;
    double relative = 1e-5 * l1 * l2;
    double lo, hi;
    // u >= -tolerance: the line through A - tolerance E1 along E2.
    D3 au = a - e1 * kBarycentricSlack;
    Extent(b, au, Cross(b.light - au, e2), lo, hi);
    double mu = (2 * (errorU + errorDet) + relative + direction * (reach + kBarycentricSlack * l1) * l2) * longest;
    if (sign > 0 ? hi < -mu : lo > mu)
        return true;
    // v >= -tolerance: the line through A - tolerance E2 along E1.
    D3 av = a - e2 * kBarycentricSlack;
    Extent(b, av, Cross(e1, b.light - av), lo, hi);
    double mv = (2 * (errorV + errorDet) + relative + direction * (reach + kBarycentricSlack * l2) * l1) * longest;
    if (sign > 0 ? hi < -mv : lo > mv)
        return true;
    // u + v <= 1 + tolerance: the line through B + tolerance E1 along C - B.
    D3 e3 = e2 - e1;
    D3 aw = a + e1 * (1 + kBarycentricSlack);
    Extent(b, aw, Cross(b.light - aw, e3), lo, hi);
    double mw = (2 * (errorU + errorV + 2 * errorDet) + relative +
                 direction * (reach + (1 + kBarycentricSlack) * l1) * Length(e3)) *
                longest;
    return sign > 0 ? lo > mw : hi < -mw;
}

// [t0, t1] narrowed to the t where start + t (end - start) <= s (below) or
// >= s (not below); false when nothing is left.
bool Narrow(double start, double end, double s, bool below, double& t0, double& t1)
{
    double k = end - start;
    if (k == 0)
        return below ? start <= s : start >= s;
    double t = (s - start) / k;
    // A hair wider than the division's rounding.
    double wide = 1e-12 * (1 + std::fabs(t));
    if ((k > 0) == below)
        t1 = std::min(t1, t + wide);
    else
        t0 = std::max(t0, t - wide);
    return t0 <= t1;
}

struct BundleStep {
    int32_t ref;
    double t0, t1;
};

} // namespace

bool LightmapBuilder::ShadowBundleClear(const Geom::Vec3* starts, int32_t count, const Geom::Vec3& light,
                                        const Geom::Vec3& normal, int32_t worker)
{
    uint64_t suspects = 0;
    int32_t hits[kSamplesPerTexel];
    return count <= kSamplesPerTexel && ShadowBundle(starts, count, light, normal, worker, suspects, hits) &&
           suspects == 0;
}

bool LightmapBuilder::ShadowBundle(const Geom::Vec3* starts, int32_t count, const Geom::Vec3& light,
                                   const Geom::Vec3& normal, int32_t worker, uint64_t& suspects, int32_t* hits)
{
    suspects = 0;
    if (count <= 0 || count > kSamplesPerTexel || staticInstances.count > 0)
        return false;
    if (sceneTree.nodes.count == 0)
        return true;
    Bundle b;
    if (!MakeBundle(starts, count, light, normal, b))
        return false;
    sceneTree.NextStamp(worker);
    Geom::KdTreeQueryContext& context = sceneTree.queryContexts[worker];
    uint32_t* stamps = context.stamps.data;
    uint32_t stamp = context.stamp;
    int32_t candidates = 0, tested = 0;
    // The rays as the walks take them, made when a triangle first needs
    // the exact test.
    Geom::KdTreeRay<int32_t> rays[kSamplesPerTexel];
    BundleStep stack[2 * Geom::kKdTreeMaxDepth + 4];
    int32_t depth = 0;
    stack[depth++] = { 0, 0.0, 1.0 };
    while (depth > 0) {
        BundleStep step = stack[--depth];
        int32_t ref = step.ref;
        double t0 = step.t0, t1 = step.t1;
        while (ref >= 0) {
            const Geom::KdTreeNode& node = sceneTree.nodes[ref];
            int32_t axis = node.axis;
            double s = node.split;
            double l0 = t0, l1 = t1, r0 = t0, r1 = t1;
            bool left = Narrow(b.startLo[axis], b.lightLo[axis], s, true, l0, l1);
            bool right = Narrow(b.startHi[axis], b.lightHi[axis], s, false, r0, r1);
            if (left && right) {
                if (depth == int32_t(sizeof stack / sizeof stack[0]))
                    return false;
                stack[depth++] = { node.right, r0, r1 };
            }
            if (left) {
                ref = node.left;
                t0 = l0;
                t1 = l1;
            } else if (right) {
                ref = node.right;
                t0 = r0;
                t1 = r1;
            } else {
                ref = -1;
            }
        }
        if (ref == -1)
            continue;
        const Geom::KdTreeLeaf& leaf = sceneTree.leafs[-(ref + 2)];
        for (int32_t i = 0; i < leaf.count; i++) {
            int32_t element = sceneTree.leafElements[leaf.first + i];
            if (stamps[element] == stamp)
                continue;
            stamps[element] = stamp;
            int32_t place = sceneTree.elements[element];
            if (place < 0 || place >= traceRecords.count)
                continue;
            const LightmapTraceRecord& record = traceRecords[place];
            // Triangles that cast no shadow are never hit by shadow rays.
            if (record.flags & (kLmTriInvisible | kLmTriNoShadow))
                continue;
            if (++candidates > kMostCandidates)
                return false;
            if (MissesBundle(record, b))
                continue;
            // The rays this triangle may meet are found by the walks' own
            // test; a ray it hits is a suspect, blocked or not as its walk
            // says.
            if (++tested > kMostTested)
                return false;
            if (tested == 1)
                for (int32_t r = 0; r < count; r++)
                    rays[r] = SceneOcclusionRay(worker, Geom::Ray3{ starts[r], light - starts[r] });
            for (int32_t r = 0; r < count; r++)
                if (!((suspects >> r) & 1) && OcclusionRayHits(rays[r], element)) {
                    suspects |= uint64_t(1) << r;
                    hits[r] = element;
                }
        }
    }
    return true;
}

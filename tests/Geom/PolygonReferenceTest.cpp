// The side tests and the clip against plain one-point-at-a-time forms kept
// here: on random and degenerate polygons (points on the plane, within and
// exactly at the tolerance, repeated points, huge, tiny and signed-zero
// coordinates, more points than the clip's inline storage) they must give
// the same answers and the same points, bit for bit.
#include "Geom/Polygon.h"

#include "Geom/PointGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Geom;

namespace {

int PlainSide(const Plane3& plane, const Vec3& p, float eps)
{
    float s = plane.n.x * p.x + plane.n.y * p.y + plane.n.z * p.z + plane.d;
    if (std::fabs(s) <= eps)
        return 0;
    return s < 0.0f ? -1 : 1;
}

int PlainClassify(const Polygon& polygon, const Plane3& plane, float eps)
{
    bool front = false, back = false;
    for (const Vec3& v : polygon.points) {
        int side = PlainSide(plane, v, eps);
        front |= side > 0;
        back |= side < 0;
    }
    return front && back ? 2 : front ? 1 : back ? -1 : 0;
}

bool PlainIsOnSide(const Polygon& polygon, const Plane3& plane, int side, float eps)
{
    bool seen = false;
    for (const Vec3& v : polygon.points) {
        int s = PlainSide(plane, v, eps);
        if (s == -side)
            return false;
        seen |= s == side;
    }
    return seen;
}

// The clip one point at a time, new points handed to weld.
template<class Weld>
bool PlainClip(Polygon& polygon, const Plane3& cut, Weld&& weld, float eps)
{
    int32_t n = polygon.points.Count();
    if (n == 0)
        return false;
    std::vector<int> side(size_t(n), 0);
    bool front = false, back = false;
    for (int32_t i = 0; i < n; i++) {
        side[size_t(i)] = PlainSide(cut, polygon.points[i], eps);
        front |= side[size_t(i)] > 0;
        back |= side[size_t(i)] < 0;
    }
    if (!front && !back)
        return true;
    if (!back) {
        polygon.Clear();
        return true;
    }
    if (!front)
        return false;
    std::vector<Vec3> result;
    auto append = [&result](const Vec3& p) {
        if (result.empty() || !(result.back() == p))
            result.push_back(p);
    };
    for (int32_t i = 0; i < n; i++) {
        int32_t j = i + 1 == n ? 0 : i + 1;
        Vec3 a = polygon.points[i], b = polygon.points[j];
        if (side[size_t(i)] <= 0)
            append(a);
        if (side[size_t(i)] * side[size_t(j)] < 0) {
            Vec3 e = b - a;
            float denominator = cut.n.x * e.x + cut.n.y * e.y + cut.n.z * e.z;
            float f = denominator == 0.0f ? 1e37f
                                          : (-(cut.n.x * a.x + cut.n.y * a.y + cut.n.z * a.z) - cut.d) / denominator;
            Vec3 cutPoint = a + e * f;
            weld(cutPoint);
            append(cutPoint);
        }
    }
    if (result.size() > 1 && result.back() == result.front())
        result.pop_back();
    if (result.size() < 2)
        result.clear();
    polygon.points.Resize(0);
    for (const Vec3& p : result)
        polygon.points.Add(p);
    return true;
}

bool PlainNearLine(const Vec3& a, const Vec3& p, const Vec3& b, float eps)
{
    if (a == b)
        return false;
    Vec3 line = b - a;
    Vec3 offset = p - a;
    float t = (offset.x * line.x + offset.y * line.y + offset.z * line.z) /
              (line.x * line.x + line.y * line.y + line.z * line.z);
    Vec3 off = offset - line * t;
    return eps * eps >= off.x * off.x + off.y * off.y + off.z * off.z;
}

bool PlainRemoveDegenerate(Polygon& polygon, float eps)
{
    std::vector<Vec3> p(polygon.points.begin(), polygon.points.end());
    size_t before = p.size();
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 1; i < p.size();) {
            if (p[i] == p[i - 1]) {
                p.erase(p.begin() + std::ptrdiff_t(i));
                again = true;
            } else {
                i++;
            }
        }
    }
    if (p.size() > 1 && p.back() == p.front())
        p.pop_back();
    for (size_t j = 0; j < p.size();) {
        size_t b = (j + 1) % p.size(), k = (b + 1) % p.size();
        if (PlainNearLine(p[j], p[b], p[k], eps))
            p.erase(p.begin() + std::ptrdiff_t(b));
        else
            j++;
    }
    bool removed = p.size() <= 1 || p.size() != before;
    if (p.size() <= 1)
        p.clear();
    polygon.points.Resize(0);
    for (const Vec3& v : p)
        polygon.points.Add(v);
    return removed;
}

bool SameBits(const Polygon& a, const Polygon& b)
{
    return a.points.Count() == b.points.Count() && a.flags == b.flags && a.userData == b.userData &&
           std::memcmp(a.points.Data(), b.points.Data(), sizeof(Vec3) * size_t(a.points.Count())) == 0;
}

// Random planes and polygons whose points sit on, near and far from the
// plane in every combination the side tests distinguish.
class Cases {
public:
    explicit Cases(uint32_t seed) : random(seed) {}

    Plane3 NextPlane()
    {
        switch (Pick(4)) {
        case 0: { // axis plane: distances are exact
            Vec3 n = { 0, 0, 0 };
            n[int(Pick(3))] = Pick(2) ? 1.0f : -1.0f;
            return { n, Coordinate() };
        }
        case 1: // a zero normal: every distance is d
            return { { 0, 0, 0 }, Pick(2) ? 0.0f : Uniform(-0.002f, 0.002f) };
        default: {
            Vec3 n = { Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1) };
            if (n.LengthSquared() == 0.0f)
                n = { 0, 0, 1 };
            return { n.Normalized(), Uniform(-100, 100) };
        }
        }
    }

    float NextEps()
    {
        const float eps[] = { 1.0f / 1152.0f, 1.0f / 1152.0f, 0.0f, 1.0f / 576.0f, 0.5f, -1.0f };
        return eps[Pick(6)];
    }

    Polygon NextPolygon(const Plane3& plane, float eps)
    {
        int32_t n = Pick(10) == 0 ? int32_t(Pick(300)) : int32_t(Pick(12));
        Polygon polygon;
        polygon.flags = 5;
        polygon.userData = 0x1234;
        polygon.plane = plane;
        // Points of every kind, or only of those that leave the polygon on
        // the plane, in front or behind, so that whole sides come up as
        // often as mixtures.
        static const int kinds[4][4] = { { 0, 0, 0, 0 }, { 0, 1, 2, 3 }, { 0, 1, 2, 4 }, { 0, 1, 3, 7 } };
        int mix = int(Pick(4));
        for (int32_t i = 0; i < n; i++) {
            if (i > 0 && Pick(8) == 0) {
                Vec3 repeat = polygon.points.Last();
                polygon.points.Add(repeat);
                continue;
            }
            Vec3 p = { Coordinate(), Coordinate(), Coordinate() };
            float wanted;
            switch (mix == 0 ? int(Pick(8)) : kinds[mix][Pick(4)]) {
            case 0: wanted = 0.0f; break;
            case 1: wanted = eps * 0.5f; break;
            case 2: wanted = eps; break;
            case 3: wanted = -eps; break;
            case 4: wanted = std::nextafter(eps, 1.0f); break;
            case 5: wanted = Uniform(-10, 10); break;
            case 6: wanted = Pick(2) ? 1e30f : -1e30f; break;
            default: wanted = -std::nextafter(eps, 1.0f); break;
            }
            // Move the point along the normal to the wanted distance; the
            // rounding then lands it on either side of the exact value.
            float s = plane.Distance(p);
            if (plane.n.LengthSquared() > 0.5f && std::fabs(s) < 1e20f)
                p = p + plane.n * (wanted - s);
            polygon.points.Add(p);
        }
        return polygon;
    }

private:
    uint32_t Pick(uint32_t n) { return uint32_t(random() % n); }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    float Coordinate()
    {
        switch (Pick(8)) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return Pick(2) ? 1e-38f : -1e-38f;
        case 3: return Pick(2) ? 3e4f : -3e4f;
        case 4: return float(int(Pick(64))) - 32.0f;
        default: return Uniform(-64, 64);
        }
    }

    std::mt19937 random;
};

} // namespace

TEST(PolygonReference, SideTestsMatchThePlainForm)
{
    Cases cases(17);
    int64_t answers[4] = {};
    for (int i = 0; i < 200000; i++) {
        Plane3 plane = cases.NextPlane();
        float eps = cases.NextEps();
        Polygon polygon = cases.NextPolygon(plane, eps);
        // The polygon against its own plane and against a new one.
        for (const Plane3& against : { plane, cases.NextPlane() }) {
            int classified = polygon.Classify(against, eps);
            ASSERT_EQ(classified, PlainClassify(polygon, against, eps)) << "case " << i;
            answers[classified + 1]++;
            for (int side : { -1, 1 })
                ASSERT_EQ(polygon.IsOnSide(against, side, eps), PlainIsOnSide(polygon, against, side, eps))
                    << "case " << i << " side " << side;
        }
    }
    // Every answer of Classify came up often.
    for (int64_t count : answers)
        EXPECT_GT(count, 10000);
}

TEST(PolygonReference, ClipMatchesThePlainForm)
{
    Cases cases(29);
    int64_t cut = 0;
    for (int i = 0; i < 100000; i++) {
        Plane3 plane = cases.NextPlane();
        float eps = cases.NextEps();
        Polygon polygon = cases.NextPolygon(plane, eps);
        Plane3 against = i % 2 ? plane : cases.NextPlane();
        std::string trace = "case " + std::to_string(i);

        Polygon fast = polygon, plain = polygon;
        bool kept = fast.Clip(against, nullptr, eps);
        ASSERT_EQ(kept, PlainClip(plain, against, [](Vec3&) {}, eps)) << trace;
        ASSERT_TRUE(SameBits(fast, plain)) << trace;
        cut += kept && fast.points.Count() > 0 && fast.points.Count() != polygon.points.Count();

        // Welded: two grids fed the same points in the same order.
        PointGrid fastGrid(1.0f, 1.0f / 2304.0f), plainGrid(1.0f, 1.0f / 2304.0f);
        fast = polygon;
        plain = polygon;
        kept = fast.Clip(against, &fastGrid, eps);
        ASSERT_EQ(kept, PlainClip(plain, against, [&plainGrid](Vec3& p) { plainGrid.WeldOrInsert(p); }, eps))
            << trace;
        ASSERT_TRUE(SameBits(fast, plain)) << trace;

        // A weld that moves every new point onto a coarse grid, so that new
        // points repeat their neighbours.
        auto snap = [](Vec3& p) {
            for (int a = 0; a < 3; a++)
                p[a] = std::round(p[a] * 4.0f) / 4.0f;
        };
        fast = polygon;
        plain = polygon;
        ASSERT_EQ(fast.ClipWelded(against, snap, eps), PlainClip(plain, against, snap, eps)) << trace;
        ASSERT_TRUE(SameBits(fast, plain)) << trace;
    }
    EXPECT_GT(cut, 10000);
}

TEST(PolygonReference, RemoveDegenerateMatchesThePlainForm)
{
    std::mt19937 random(41);
    auto pick = [&random](uint32_t n) { return random() % n; };
    auto uniform = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    int64_t changed = 0, kept = 0;
    for (int i = 0; i < 100000; i++) {
        // Points on a few random lines and at random, with repeats, points
        // pushed off their line by about the tolerance and polygons whose
        // last point repeats the first.
        float eps = pick(4) == 0 ? 0.01f : 1.0f / 1152.0f;
        Vec3 origin = { uniform(-100, 100), uniform(-100, 100), uniform(-100, 100) };
        Vec3 direction = { uniform(-1, 1), uniform(-1, 1), uniform(-1, 1) };
        Polygon polygon;
        int32_t n = int32_t(pick(10) == 0 ? pick(300) : pick(10));
        for (int32_t k = 0; k < n; k++) {
            Vec3 p;
            switch (pick(6)) {
            case 0:
                p = k > 0 ? polygon.points[k - 1] : origin;
                break;
            case 1:
            case 2:
                p = origin + direction * float(int(pick(8)) - 4);
                break;
            case 3:
                p = origin + direction * uniform(-4, 4) + Vec3{ 0, 0, eps * uniform(0.5f, 1.5f) };
                break;
            case 4:
                p = k > 0 ? polygon.points[0] : Vec3{ 0, -0.0f, 0 };
                break;
            default:
                p = { uniform(-100, 100), uniform(-100, 100), uniform(-100, 100) };
                break;
            }
            polygon.points.Add(p);
        }
        Polygon fast = polygon, plain = polygon;
        bool removed = fast.RemoveDegenerate(eps);
        ASSERT_EQ(removed, PlainRemoveDegenerate(plain, eps)) << "case " << i;
        ASSERT_TRUE(SameBits(fast, plain)) << "case " << i;
        (removed ? changed : kept)++;
    }
    EXPECT_GT(changed, 10000);
    EXPECT_GT(kept, 1000);
}

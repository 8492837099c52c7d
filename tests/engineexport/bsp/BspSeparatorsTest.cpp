// The separating planes and the clip of the visibility flow against the
// plain rules of tests/engineexport/bsp/PlainVisFlow.h (every edge against
// every point, every plane clipped in turn): the same planes in the same
// order and the same clipped points, bit for bit, on polygons of every kind
// the flow meets and some it should not.
#include "editor/map/BspWorld.h"

#include "tests/engineexport/bsp/PlainVisFlow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Geom::Polygon;
using Geom::Vec3;

// A convex n-gon of radius r about centre in the plane spanned by u and v
// (unit and orthogonal), turned by `turn` radians.
Polygon RegularPolygon(int n, const Vec3& centre, const Vec3& u, const Vec3& v, float r, float turn)
{
    Polygon p;
    for (int i = 0; i < n; i++) {
        float angle = turn + 6.2831853f * float(i) / float(n);
        p.points.Add(centre + u * (r * std::cos(angle)) + v * (r * std::sin(angle)));
    }
    p.plane = p.ComputePlane();
    return p;
}

struct Frame {
    Vec3 u, v;
};

Frame RandomFrame(std::mt19937& random)
{
    std::normal_distribution<float> normal;
    Vec3 n = { normal(random), normal(random), normal(random) };
    n = n / n.Length();
    Vec3 helper = std::fabs(n.x) < 0.9f ? Vec3{ 1, 0, 0 } : Vec3{ 0, 1, 0 };
    Vec3 u = Geom::Cross(n, helper);
    u = u / u.Length();
    return { u, Geom::Cross(n, u) };
}

// Axis-aligned frames: the portals of real maps are mostly on axis planes.
Frame AxisFrame(int axis)
{
    Vec3 e[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    return { e[(axis + 1) % 3], e[(axis + 2) % 3] };
}

bool SamePlanes(const Array<Geom::Plane3>& got, const std::vector<Geom::Plane3>& want)
{
    return got.Count() == int32_t(want.size()) &&
           (want.empty() || std::memcmp(got.Data(), want.data(), want.size() * sizeof(Geom::Plane3)) == 0);
}

std::string Describe(const Polygon& p)
{
    std::string s;
    char buffer[96];
    for (const Vec3& v : p.points) {
        std::snprintf(buffer, sizeof buffer, "(%.9g %.9g %.9g) ", v.x, v.y, v.z);
        s += buffer;
    }
    return s;
}

void ExpectPlainSeparators(const Polygon& a, const Polygon& b, const char* kind, int round)
{
    Array<Geom::Plane3> planes;
    planes.Add({ { 9, 9, 9 }, 9 });
    MakeSeparators(a, b, planes, true);
    EXPECT_TRUE(SamePlanes(planes, PlainVis::Separators(a, b)))
        << kind << " round " << round << "\na: " << Describe(a) << "\nb: " << Describe(b);
}

TEST(BspVisibility, SeparatorsAreThoseOfThePlainRule)
{
    std::mt19937 random(170131);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> sides(3, 12);
    auto randomPoint = [&](float scale) {
        return Vec3{ unit(random) * scale, unit(random) * scale, unit(random) * scale };
    };

    for (int round = 0; round < 3000; round++) {
        // Facing openings at random places and turns, as a source and a
        // pass polygon: both in general position and on axis planes.
        Frame fa = round % 2 ? RandomFrame(random) : AxisFrame(round % 3);
        Frame fb = round % 4 < 2 ? RandomFrame(random) : AxisFrame((round / 3) % 3);
        float scale = round % 5 == 0 ? 4000.0f : 64.0f;
        Polygon a = RegularPolygon(sides(random), randomPoint(scale), fa.u, fa.v, 1 + 40 * std::fabs(unit(random)),
                                   unit(random));
        Polygon b = RegularPolygon(sides(random), randomPoint(scale), fb.u, fb.v, 1 + 40 * std::fabs(unit(random)),
                                   unit(random));
        ExpectPlainSeparators(a, b, "general", round);

        // Sharing points and an edge: candidates through an edge's own end
        // points, and planes through both polygons' points.
        Polygon shared = b;
        shared.points[0] = a.points[0];
        shared.points[1] = a.points[1];
        ExpectPlainSeparators(a, shared, "shared edge", round);
        ExpectPlainSeparators(shared, a, "shared edge, exchanged", round);

        // The same plane: every distance lies within epsilon.
        Polygon coplanar = RegularPolygon(sides(random), a.points[0] + fa.u * 50.0f, fa.u, fa.v, 8, unit(random));
        ExpectPlainSeparators(a, coplanar, "coplanar", round);

        // Repeated and collinear points, and slivers about epsilon wide.
        Polygon repeated = a;
        repeated.points.Clear();
        for (int32_t i = 0; i < a.points.Count(); i++) {
            repeated.points.Add(a.points[i]);
            if (i == 1)
                repeated.points.Add(a.points[i]);
            if (i == 2)
                repeated.points.Add((a.points[2] + a.points[3 % a.points.Count()]) * 0.5f);
        }
        ExpectPlainSeparators(repeated, b, "repeated points", round);
        Polygon sliver = RegularPolygon(4, b.points[0], fb.u, fb.v * 0.0004f, 20, 0.3f);
        ExpectPlainSeparators(a, sliver, "sliver", round);
        ExpectPlainSeparators(sliver, a, "sliver, exchanged", round);

        // Polygons reduced to points and lines, and empty ones.
        Polygon line;
        line.points.Add(b.points[0]);
        line.points.Add(b.points[1]);
        ExpectPlainSeparators(a, line, "line", round);
        ExpectPlainSeparators(line, a, "line, exchanged", round);
        ExpectPlainSeparators(a, Polygon(), "empty", round);
        if (HasFailure())
            return;
    }

    // Points exactly epsilon off a candidate plane count as on it: a sliver
    // beside a square, its far points epsilon above the square's plane.
    const float eps = BspWorld::kEpsilon;
    Polygon square, edgeOn;
    for (Vec3 p : { Vec3{ 0, 0, 0 }, Vec3{ 4, 0, 0 }, Vec3{ 4, 4, 0 }, Vec3{ 0, 4, 0 } })
        square.points.Add(p);
    for (Vec3 p : { Vec3{ 6, 0, 0 }, Vec3{ 6, 4, 0 }, Vec3{ 6, 4, eps }, Vec3{ 6, 0, eps } })
        edgeOn.points.Add(p);
    for (float lift : { eps, -eps, 2 * eps }) {
        edgeOn.points[2].z = lift;
        edgeOn.points[3].z = lift;
        ExpectPlainSeparators(square, edgeOn, "epsilon off", int(lift / eps));
        ExpectPlainSeparators(edgeOn, square, "epsilon off, exchanged", int(lift / eps));
    }

    // Polygons with more points than one vector pass holds.
    Frame f = AxisFrame(0);
    for (int n : { 63, 64, 65, 100 }) {
        Polygon many = RegularPolygon(n, { 0, 0, 0 }, f.u, f.v, 30, 0.1f);
        Polygon facing = RegularPolygon(7, { 40, 5, 3 }, f.u, f.v, 12, 0.2f);
        ExpectPlainSeparators(many, facing, "many points", n);
        ExpectPlainSeparators(facing, many, "many points, exchanged", n);
    }
}

// ClipByPlanes skips the clip by a plane that no point lies in front of;
// the result must be the plain clip's, also for points exactly epsilon in
// front or behind and just beyond it.
TEST(BspVisibility, ClipByPlanesIsThePlainClip)
{
    std::mt19937 random(131);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float eps = BspWorld::kEpsilon;
    const float offsets[] = { 0, eps, -eps, std::nextafter(eps, 1.0f), std::nextafter(-eps, -1.0f), 0.5f, -0.5f };
    Frame f = AxisFrame(2);
    for (int round = 0; round < 2000; round++) {
        // The polygon's first point at the origin, so that axis planes put
        // it at exactly the chosen distance.
        Polygon polygon = RegularPolygon(3 + round % 8, { 0, 0, 0 }, f.u, f.v, 10, unit(random));
        Vec3 origin = polygon.points[0];
        for (Vec3& p : polygon.points)
            p = p - origin;
        std::vector<Geom::Plane3> planes;
        for (int k = 0; k < 1 + round % 5; k++) {
            Geom::Plane3 plane = { { 0, 0, 0 }, -offsets[(round / 3 + k) % 7] };
            plane.n[(round + k) % 2] = k % 2 ? -1.0f : 1.0f;
            if (k % 3 == 2) {
                Frame t = RandomFrame(random);
                plane = { t.u, unit(random) * 4 };
            }
            planes.push_back(plane);
        }
        Array<Geom::Plane3> list;
        for (const Geom::Plane3& plane : planes)
            list.Add(plane);
        Polygon clipped = polygon, plain = polygon;
        ClipByPlanes(clipped, list);
        PlainVis::ClipAll(plain, planes);
        ASSERT_EQ(clipped.points.Count(), plain.points.Count()) << "round " << round;
        size_t bytes = sizeof(Vec3) * size_t(plain.points.Count());
        EXPECT_EQ(std::memcmp(clipped.points.Data(), plain.points.Data(), bytes), 0) << "round " << round;
    }

    // One plane at a time against polygons below, at and above the size
    // the clip keeps on the stack: wholly in front (emptied, its flags and
    // user data cleared as by the plain clip), wholly behind, within
    // epsilon, in front with the rest on the plane (emptied), through a
    // point exactly, across two edges, and a plane of NaNs (every point in
    // front).
    struct PlaneCase {
        const char* name;
        Geom::Plane3 plane;
    };
    const float nan = std::nanf("");
    const PlaneCase cases[] = {
        { "wholly in front", { { 0, 0, 1 }, 5 } },
        { "wholly behind", { { 0, 0, 1 }, -5 } },
        { "within epsilon", { { 0, 0, 1 }, eps } },
        { "in front and on the plane", { { 1, 0, 0 }, 10 } },
        { "through a point", { { 1, 0, 0 }, 0 } },
        { "across two edges", { { 0.6f, 0.8f, 0 }, -1.25f } },
        { "NaN plane", { { nan, 0, 0 }, 0 } },
    };
    for (int n : { 3, 4, 7, 63, 64, 65, 130 }) {
        // A polygon in the z = 0 plane with point 0 at (-10, 0, 0), on the
        // plane x = -10 of the case "in front and on the plane".
        Polygon polygon = RegularPolygon(n, { 0, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, 10, 0);
        polygon.points[0] = { -10, 0, 0 };
        for (Vec3& p : polygon.points)
            p.z = 0;
        polygon.flags = 7;
        polygon.userData = 99;
        for (const PlaneCase& c : cases) {
            Array<Geom::Plane3> list;
            list.Add(c.plane);
            Polygon clipped = polygon, plain = polygon;
            ClipByPlanes(clipped, list);
            PlainVis::ClipAll(plain, { c.plane });
            ASSERT_EQ(clipped.points.Count(), plain.points.Count()) << c.name << ", " << n << " points";
            size_t bytes = sizeof(Vec3) * size_t(plain.points.Count());
            EXPECT_EQ(std::memcmp(clipped.points.Data(), plain.points.Data(), bytes), 0) << c.name << ", " << n;
            EXPECT_EQ(clipped.flags, plain.flags) << c.name << ", " << n;
            EXPECT_EQ(clipped.userData, plain.userData) << c.name << ", " << n;
        }
    }
}

} // namespace

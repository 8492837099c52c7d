/*
 * Checks how an editor polygon is built from points and how it answers geometric questions: side
 * of a plane, convexity, contact with a box, shared edges, point containment. Small polygons with
 * hand-worked answers cover the rules, while random rings are compared with Python's exact
 * fractions. The checks share one tolerance, kEps, and rely on rings that run clockwise seen from
 * the side their normal points to. Curved patches follow rules of their own in several queries, so
 * they are tested next to the plain polygons.
 */
#include "Geom/Polygon.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <functional>
#include <random>
#include <sstream>

using Geom::Box3;
using Geom::Plane3;
using Geom::Vec3;

namespace {

// The tolerance is 1/1152, about 0.000868. Offsets in the tests are chosen around it: 0.0005 has
// to count as touching, 0.0015 and 0.01 do not.
const float kEps = EdPoly::kPlaneEpsilon;

// The corners run clockwise seen from +z, which gives the normal (0, 0, 1). Edge numbers matter to
// later tests: edge 0 lies on x = 0, edge 1 on y = 1, edge 2 on x = 1 and edge 3 on y = 0.
EdPoly UnitSquare()
{
    return MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
}

// Sets both corners as given, without sorting them, so callers pass the smaller corner first. A
// default Box3 stands for the empty box in TouchesBoxEdges.
Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

class EdPolyBuild : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

// Compares bits because the exact-arithmetic script below has the same pattern, 3a638e39, written
// into it. If the constant changes, the script has to change with it, or the two sides would judge
// planarity by different limits.
TEST(EdPolyShape, ToleranceBits)
{
    EXPECT_EQ(FloatBits(EdPoly::kPlaneEpsilon), 0x3a638e39u);
}

// Three outcomes of Build: points on one line give an error but are kept, a bent polygon gives a
// warning and is accepted, and fewer than three points are refused silently. Each block has its
// own LogLines, so the counts do not mix.
TEST_F(EdPolyBuild, Messages)
{
    {
        LogLines log;
        EdPoly poly = MakePoly({ { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } });
        EXPECT_EQ(log.Count("error: EdPoly::Build: degenerate poly => ignoring (nv=3)"), 1);
        EXPECT_EQ(log.Count("warning:"), 0);
        EXPECT_EQ(poly.verts.Count(), 3);   // kept, though refused
    }
    {
        LogLines log;
        EdPoly poly;
        // Lifting one corner by 0.01 tilts the fitted plane, which spreads the error evenly: each
        // corner ends up about 0.0025 from it. That is more than kEps but less than 0.01, hence
        // the two IsPlanar answers below.
        const Vec3 points[] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0.01f }, { 1, 0, 0 } };
        EXPECT_TRUE(poly.Build(4, points, kEps));
        EXPECT_EQ(log.Count("warning: EdPoly::Build: non-planar polygon"), 1);
        EXPECT_EQ(log.Count("error:"), 0);
        EXPECT_FALSE(poly.IsPlanar(kEps));
        EXPECT_TRUE(poly.IsPlanar(0.01f));
    }
    {
        LogLines log;
        EdPoly poly;
        poly.materialIndex = 6;
        const Vec3 two[] = { { 0, 0, 0 }, { 1, 0, 0 } };
        // With two points the call must leave the polygon as it was: no vertices added, the
        // material index still 6 and nothing logged.
        EXPECT_FALSE(poly.Build(2, two, kEps));
        EXPECT_EQ(poly.verts.Count(), 0);
        EXPECT_EQ(poly.materialIndex, 6);
        EXPECT_TRUE(log.lines.empty());
    }
}

// The cases a reader of the shape tests checks first, one row each.
TEST(EdPolyShape, Cases)
{
    // Each row holds a function instead of a finished result, so its polygons are built when the
    // row is run, and the name tells which row failed.
    struct Case {
        const char* name;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        { "square seen from +z runs clockwise",
          [] {
              EdPoly p = UnitSquare();
              // The sign bits are tested separately because -0.0f == 0.0f is true, so the
              // comparison with (0, 0, 1) would not notice a negative zero.
              return p.plane.n == Vec3{ 0, 0, 1 } && p.plane.d == 0.0f && !std::signbit(p.plane.n.x) &&
                     !std::signbit(p.plane.n.y);
          } },
        { "L-shaped hexagon is not convex",
          [] {
              return !MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } })
                          .IsConvex(kEps, 0);
          } },
        { "square with a vertex in the middle of an edge is convex",
          [] {
              return MakePoly({ { 0, 0, 0 }, { 0, 0.5f, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } })
                  .IsConvex(kEps, 0);
          } },
        { "edges shorter than the minimum are skipped",
          [] {
              EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 0.5f, 0.2f, 0 }, { 1, 0, 0 } });
              // The vertex at (0.5, 0.2) makes a notch. The longest edges have length 1, so a
              // minimum of 2 skips all of them and nothing is left to contradict convexity.
              return !p.IsConvex(kEps, 0) && p.IsConvex(kEps, 2);
          } },
        { "polygon in the plane classifies 0",
          [] { return UnitSquare().ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps) == 0; } },
        { "one vertex in front, two on the plane classifies 1",
          [] {
              return MakePoly({ { 0, 0, 0 }, { 0, 1, 1 }, { 1, 0, 0 } }).ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps) == 1;
          } },
        { "one vertex on the plane touches both sides",
          [] {
              EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 1, 1 }, { 1, 0, 1 } });
              // A vertex on the plane counts for both sides, so one at z = 0 with two at z = 1 is
              // enough. With d = 0.5 the distances become 0.5, 1.5 and 1.5, all in front, and the
              // answer turns false.
              return p.TouchesBothSides({ { 0, 0, 1 }, 0 }, kEps) && !p.TouchesBothSides({ { 0, 0, 1 }, 0.5f }, kEps);
          } },
        { "rotated order is not the same polygon",
          [] {
              EdPoly a = UnitSquare();
              EdPoly b = MakePoly({ { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0 } });
              EdPoly c = MakePoly({ { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 }, { 0, 0, 0 } });
              // Polygon b has the same ring as a but starts one vertex later, which is not
              // accepted. Polygon c lists the vertices of a from last to first, which is.
              return !a.IsSameOrReversed(b) && a.IsSameOrReversed(a) && a.IsSameOrReversed(c);
          } },
        { "edge mode tests segments, not their lines",
          [] {
              EdPoly p = UnitSquare();
              // This box lies on the line y = 0 that carries edge 3, but two units past the corner
              // (1, 0), so a test against the infinite line would wrongly hit it.
              Box3 beyond = MakeBox({ 3, -0.1f, -0.1f }, { 3.2f, 0.1f, 0.1f });
              Box3 onEdge = MakeBox({ 0.4f, -0.1f, -0.1f }, { 0.6f, 0.1f, 0.1f });
              return !p.TouchesBox(beyond, true) && p.TouchesBox(onEdge, true);
          } },
        { "box inside a large polygon is found by bounds only",
          [] {
              EdPoly p = MakePoly({ { -10, -10, 0 }, { -10, 10, 0 }, { 10, 10, 0 }, { 10, -10, 0 } });
              Box3 inside = MakeBox({ -1, -1, -1 }, { 1, 1, 1 });
              return !p.TouchesBox(inside, true) && p.TouchesBox(inside, false);
          } },
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds()) << c.name;
}

// Newell's normal, the centroid and the side of every vertex against a few
// planes, computed exactly with Python's fractions on the float inputs.
TEST(EdPolyShape, PlaneFitAgainstExactArithmetic)
{
    // The fixed seed gives the same polygons on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    std::vector<EdPoly> polys;
    std::vector<Plane3> planes = { { { 0, 0, 1 }, 0 }, { { 0.6f, 0.8f, 0 }, -3 }, { { 0, -1, 0 }, 1000.25f } };
    for (int i = 0; i < 24; i++) {
        // Convex rings in random planes, some far from the origin, some
        // with a bent corner.
        int n = 3 + i % 6;
        Vec3 axisU = Vec3{ unit(random), unit(random), unit(random) }.Normalized();
        // The cross product makes the second axis perpendicular to the first. Both have unit
        // length, so the points below lie on a circle of radius 5.
        Vec3 axisV = Cross(axisU, Vec3{ unit(random), unit(random), unit(random) }).Normalized();
        // Every third ring may lie up to 10000 away on each axis. Between 8192 and 16384
        // neighbouring floats are about 0.001 apart, more than kEps, so these rings put rounding
        // under strain.
        Vec3 centre = Vec3{ unit(random), unit(random), unit(random) } * (i % 3 == 0 ? 10000.0f : 10.0f);
        std::vector<Vec3> points;
        for (int k = 0; k < n; k++) {
            // The negative angle makes the ring clockwise seen from the tip of Cross(axisU,
            // axisV), so that is the direction in which the fitted normal should point.
            float a = -6.2831853f * float(k) / float(n);
            points.push_back(centre + axisU * (5 * std::cos(a)) + axisV * (5 * std::sin(a)));
        }
        // The bent rings have odd i, which gives them 4, 6 or 8 vertices. A triangle would stay
        // flat however far its corner moved.
        if (i % 4 == 1)
            points[1] += Cross(axisU, axisV) * 0.3f;
        EdPoly p;
        p.Build(n, points.data(), kEps);
        polys.push_back(p);
    }
    std::ostringstream text;
    // The order of the numbers is a contract with the script, which reads them by position: the
    // two counts, four floats per plane, then for each polygon its vertex count, positions and
    // fitted plane.
    text << polys.size() << " " << planes.size() << "\n";
    for (const Plane3& pl : planes) {
        PutFloat(text, pl.n.x);
        PutFloat(text, pl.n.y);
        PutFloat(text, pl.n.z);
        PutFloat(text, pl.d);
    }
    for (const EdPoly& p : polys) {
        text << "\n" << p.verts.Count() << " ";
        for (const EdPolyVertex& v : p.verts) {
            PutFloat(text, v.pos.x);
            PutFloat(text, v.pos.y);
            PutFloat(text, v.pos.z);
        }
        // The fitted plane is sent along so that the script judges planarity against the very
        // plane the polygon holds, and not against its own more precise one.
        PutFloat(text, p.plane.n.x);
        PutFloat(text, p.plane.n.y);
        PutFloat(text, p.plane.n.z);
        PutFloat(text, p.plane.d);
    }
    // The helpers go first because the script uses sys and f without defining them. Its Newell sum
    // is negated to suit clockwise rings: for the unit square the z sum is -2, its length 2, and
    // the result +1. Everything except the square root and the normal derived from it is computed
    // in fractions.
    std::string output = RunPython(std::string(PythonFloatHelpers()) + R"PY(
from fractions import Fraction as F
import math
words = open(sys.argv[1]).read().split()
npoly, nplane = int(words[0]), int(words[1]); at = 2
def take(k):
    global at
    out = [F(f(w)) for w in words[at:at + k]]; at += k
    return out
eps = F(f('3a638e39'))
planes = [take(4) for _ in range(nplane)]
def side(pl, p):
    dist = pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3]
    return 0 if abs(dist) <= eps else (-1 if dist < 0 else 1)
def classify(pl, pts):
    sides = [side(pl, p) for p in pts]
    return 2 if 1 in sides and -1 in sides else 1 if 1 in sides else -1 if -1 in sides else 0
for _ in range(npoly):
    n = int(words[at]); at += 1
    c = take(3 * n)
    pts = [c[3 * k:3 * k + 3] for k in range(n)]
    fitted = take(4)
    N = [F(0)] * 3
    for i in range(n):
        a, b = pts[i], pts[(i + 1) % n]
        N[0] += (a[1] - b[1]) * (a[2] + b[2])
        N[1] += (a[2] - b[2]) * (a[0] + b[0])
        N[2] += (a[0] - b[0]) * (a[1] + b[1])
    length = math.sqrt(sum(x * x for x in N))
    normal = [-float(x) / length for x in N]
    centre = [sum(p[k] for p in pts) / n for k in range(3)]
    d = -sum(F(normal[k]) * centre[k] for k in range(3))
    planar = all(side(fitted, p) == 0 for p in pts)
    print(' '.join(repr(x) for x in normal + [float(x) for x in centre] + [float(d)]),
          int(planar), ' '.join(str(classify(pl, pts)) for pl in planes))
)PY",
                                   text.str());
    std::istringstream in(output);
    for (const EdPoly& p : polys) {
        // The first seven numbers on each output line are the normal, the centroid and the plane
        // distance. The planar flag and one class per plane follow, and each has to be read even
        // if a check fails, or the next polygon would start at the wrong number.
        double expected[7];
        for (double& e : expected)
            ASSERT_TRUE(in >> e);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p.plane.n[k], expected[k], 1e-6);
        Vec3 centre = p.GetCenter();
        // The allowance grows with the coordinate, as float error does: about 0.000001 near zero
        // and about 0.01 at 10000.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(centre[k], expected[3 + k], 1e-6 * (1 + std::fabs(expected[3 + k])));
        EXPECT_NEAR(p.plane.d, expected[6], 2e-6 * (1 + std::fabs(expected[6])));
        int planar;
        ASSERT_TRUE(in >> planar);
        EXPECT_EQ(p.IsPlanar(kEps), planar == 1);
        for (const Plane3& pl : planes) {
            int cls;
            ASSERT_TRUE(in >> cls);
            EXPECT_EQ(p.ClassifyPlane(pl, kEps), cls);
        }
    }
}

TEST(EdPolyShape, FitPlaneEdgeCounts)
{
    EdPoly none;
    // The plane starts out non-zero so that the checks below can tell a cleared plane from an
    // untouched one.
    none.plane = { { 1, 0, 0 }, 5 };
    EXPECT_FALSE(none.FitPlane(kEps));
    EXPECT_EQ(none.plane.n, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(none.plane.d, 0.0f);
    // -2 is the answer for a polygon without vertices, distinct from 0, which means all vertices
    // lie on the plane. Planarity and convexity hold for it because no vertex contradicts them.
    EXPECT_EQ(none.ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps), -2);
    EXPECT_TRUE(none.IsPlanar(kEps));
    EXPECT_TRUE(none.IsConvex(kEps, 0));
    EXPECT_FALSE(none.TouchesBothSides({ { 0, 0, 1 }, 0 }, kEps));

    // Two vertices: the plane through their middle, but no polygon.
    EdPoly two;
    for (Vec3 p : { Vec3{ 0, 0, 0 }, Vec3{ 2, 0, 0 } }) {
        EdPolyVertex v{};
        v.pos = p;
        two.verts.Add(v);
    }
    EXPECT_FALSE(two.FitPlane(kEps));
}

TEST(EdPolyShape, SideRuleTreatsNaNAsFront)
{
    EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } });
    // The vertex is changed after building, so the plane still comes from the good points. A
    // comparison with NaN is false, so the vertex is neither within tolerance nor behind, and
    // front is what remains.
    p.verts[1].pos.z = NAN;
    EXPECT_FALSE(p.IsPlanar(kEps));
    EXPECT_EQ(p.ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps), 1);
    // Now one vertex is truly behind while the NaN one still counts as in front, so the polygon is
    // on both sides and the class becomes 2.
    p.verts[2].pos.z = -1;
    EXPECT_EQ(p.ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps), 2);
}

TEST(EdPolyShape, PatchesClassifyBySurface)
{
    // A bowl: the control grid dips below z = 0 but the surface touches it.
    EdPoly patch = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), (r == 1 && c == 1) ? -2.0f : 0.0f }; });
    EXPECT_FALSE(patch.IsConvex(kEps, 0));
    // Corners on the plane: a patch touching a plane spans it.
    EXPECT_EQ(patch.ClassifyPlane({ { 0, 0, 1 }, 0 }, kEps), 2);
    // The highest control points are at z = 0 and thus 1 behind this plane. For the next plane
    // even the lowest, at z = -2, is 1 in front, so both answers are clear of the touching rule.
    EXPECT_EQ(patch.ClassifyPlane({ { 0, 0, 1 }, -1 }, kEps), -1);
    EXPECT_EQ(patch.ClassifyPlane({ { 0, 0, 1 }, 3 }, kEps), 1);
}

TEST(EdPolyShape, HasCollinearVertex)
{
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        bool collinear;
    };
    // The near miss of 0.0005 is within kEps and counts, 0.01 does not. In the last row the ring
    // goes to (0, 1, 0) and straight back; that vertex is in line with its neighbours but not
    // between them, so it is not reported.
    const Case cases[] = {
        { "square", { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } }, false },
        { "mid-edge vertex", { { 0, 0, 0 }, { 0, 0.5f, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } }, true },
        { "nearly on the edge", { { 0, 0, 0 }, { 0.0005f, 0.5f, 0 }, { 0, 1, 0 }, { 1, 1, 0 } }, true },
        { "off the edge", { { 0, 0, 0 }, { 0.01f, 0.5f, 0 }, { 0, 1, 0 }, { 1, 1, 0 } }, false },
        { "returns to a vertex", { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 }, { 1, 0, 0 } }, false },
    };
    for (const Case& c : cases) {
        // Vertices are added directly, without Build, so no plane is fitted and the answers have
        // to hold without one.
        EdPoly p;
        for (const Vec3& pos : c.points) {
            EdPolyVertex v{};
            v.pos = pos;
            p.verts.Add(v);
        }
        EXPECT_EQ(p.HasCollinearVertex(kEps), c.collinear) << c.name;
    }
}

TEST(EdPolyShape, ContainsProjectedPoint)
{
    // A concave quad (arrow head): the fan from vertex 0 covers it exactly.
    EdPoly p = MakePoly({ { 0, 0, 0 }, { 0, 4, 0 }, { 1, 2, 0 }, { 4, 0, 0 } });
    struct Case {
        Vec3 point;
        bool inside;
    };
    // Heights 7 and -3 change nothing because the point is projected along the normal. At x = 2
    // the slanted edge from (1, 2) to (4, 0) is at y = 1.33, so (2, 0.5) is inside and (2, 2)
    // outside.
    for (const Case& c : { Case{ { 0.5f, 1, 7 }, true }, { { 0.5f, 1, -3 }, true }, { { 2, 0.5f, 0 }, true },
                           { { 3, 3, 0 }, false }, { { -0.5f, 1, 0 }, false }, { { 2, 2, 0 }, false } })
        EXPECT_EQ(p.ContainsProjectedPoint(c.point), c.inside) << c.point.x << " " << c.point.y << " " << c.point.z;
    EdPoly patch = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    // The point lies in the middle of a flat patch, yet the answer is false: this query does not
    // accept patches. A polygon without vertices contains nothing either.
    EXPECT_FALSE(patch.ContainsProjectedPoint({ 1, 1, 0 }));
    EXPECT_FALSE(EdPoly().ContainsProjectedPoint({ 0, 0, 0 }));
}

TEST(EdPolyShape, GetPolygon)
{
    EdPoly p = UnitSquare();
    Geom::Polygon out;
    // The stale point shows that the output is replaced: appending would give five points instead
    // of four.
    out.points.Add({ 9, 9, 9 });
    p.GetPolygon(out);
    ASSERT_EQ(out.points.Count(), 4);
    EXPECT_EQ(out.points[2], p.verts[2].pos);
    EXPECT_EQ(out.plane.n, p.plane.n);
}

TEST(EdPolyShape, SameOrReversedNeedsEqualCollisionBits)
{
    EdPoly a = UnitSquare();
    EdPoly b = a;
    // A structural flag does not take part in the comparison, whereas a difference in either of
    // the two bits tried below makes otherwise equal polygons differ.
    b.flags |= EdPoly::Structural;
    EXPECT_TRUE(a.IsSameOrReversed(b));
    for (uint64_t bit : { EdPoly::NoCollision, EdPoly::Invisible }) {
        EdPoly c = a;
        c.flags |= bit;
        EXPECT_FALSE(a.IsSameOrReversed(c));
    }
    EXPECT_FALSE(a.IsSameOrReversed(MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } })));
}

TEST(EdPolyShape, TouchesBoxEdges)
{
    EdPoly p = UnitSquare();
    // Within 1/1152 of an edge counts; an empty box never touches.
    EXPECT_TRUE(p.TouchesBox(MakeBox({ -0.0008f, 0.4f, -1 }, { -0.0005f, 0.6f, 1 }), true));
    // The nearest face of this box is 0.0015 from the edge on x = 0, beyond the tolerance; the box
    // before it came within 0.0005.
    EXPECT_FALSE(p.TouchesBox(MakeBox({ -0.002f, 0.4f, -1 }, { -0.0015f, 0.6f, 1 }), true));
    EXPECT_FALSE(p.TouchesBox(Box3(), false));
    EXPECT_FALSE(p.TouchesBox(Box3(), true));
    // Bounds that only touch the box overlap it.
    EXPECT_TRUE(p.TouchesBox(MakeBox({ 1, 1, 0 }, { 2, 2, 1 }), false));
    EXPECT_FALSE(p.TouchesBox(MakeBox({ 1.01f, 1, 0 }, { 2, 2, 1 }), false));
    // A polygon copied into a CSG brush is picked through its copy.
    EdPoly linked = p;
    // The box used below is the one that hits edge 3 of the plain square in the Cases table, so
    // the flag alone causes the refusal.
    linked.flags |= EdPoly::CsgLinked;
    EXPECT_FALSE(linked.TouchesBox(MakeBox({ 0.4f, -0.1f, -0.1f }, { 0.6f, 0.1f, 0.1f }), true));

    // A patch is found through its grid lines, not its inside.
    EdPoly patch = MakePatch(5, 5, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    // Grid lines are one unit apart. This box straddles the row y = 2 between two columns; the
    // next one sits in the middle of a cell, 0.4 from the nearest line, and is found by bounds
    // only.
    EXPECT_TRUE(patch.TouchesBox(MakeBox({ 1.4f, 1.9f, -1 }, { 1.6f, 2.1f, 1 }), true));
    EXPECT_FALSE(patch.TouchesBox(MakeBox({ 1.4f, 1.4f, -1 }, { 1.6f, 1.6f, 1 }), true));
    EXPECT_TRUE(patch.TouchesBox(MakeBox({ 1.4f, 1.4f, -1 }, { 1.6f, 1.6f, 1 }), false));
}

TEST(EdPolyShape, AdjacencyAndSharedEdges)
{
    EdPoly left = UnitSquare();
    // The neighbour to the right runs along x = 1 the other way.
    EdPoly right = MakePoly({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    EXPECT_TRUE(left.IsAdjacent(right, kEps));
    EXPECT_TRUE(right.IsAdjacent(left, kEps));
    // Edge 2 of left runs (1, 1) -> (1, 0); edge 0 of right runs (1, 0) -> (1, 1).
    EXPECT_TRUE(left.SharesEdge(right, 2, false));
    // Edge 0 of left lies on x = 0, where right has nothing. Edge 9 does not exist on a square,
    // and an index out of range gives false.
    EXPECT_FALSE(left.SharesEdge(right, 0, true));
    EXPECT_FALSE(left.SharesEdge(right, 9, true));

    // The same edge in the same direction is found only when asked.
    EdPoly flipped = right;
    // Flipping reverses the ring, so its edge on x = 1 now runs from (1, 1) to (1, 0), the same
    // way as edge 2 of left. IsAdjacent wants opposite directions and therefore refuses it.
    flipped.Flip();
    EXPECT_FALSE(left.SharesEdge(flipped, 2, false));
    EXPECT_TRUE(left.SharesEdge(flipped, 2, true));
    EXPECT_FALSE(left.IsAdjacent(flipped, kEps));

    // Within tolerance, not beyond.
    EdPoly near = MakePoly({ { 1.0005f, 0, 0 }, { 1.0005f, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    EdPoly apart = MakePoly({ { 1.01f, 0, 0 }, { 1.01f, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    EXPECT_TRUE(left.IsAdjacent(near, kEps));
    // SharesEdge takes no tolerance and refuses the gap of 0.0005 that IsAdjacent, given kEps,
    // accepts.
    EXPECT_FALSE(left.SharesEdge(near, 2, true));
    EXPECT_FALSE(left.IsAdjacent(apart, kEps));

    // Patches meet at a control vertex; a patch and a plain polygon never do.
    EdPoly a = MakePatch(3, 3, [](int r, int c) { return Vec3{ float(c), float(r), 0 }; });
    // The first column of b is at x = 2 and z = 0, exactly where the last column of a lies. From
    // there b slopes upwards, so the patches meet without sharing a plane.
    EdPoly b = MakePatch(3, 3, [](int r, int c) { return Vec3{ 2.0f + float(c), float(r), float(c) }; });
    EXPECT_TRUE(a.IsAdjacent(b, kEps));
    EXPECT_FALSE(a.IsAdjacent(left, kEps));
    EXPECT_FALSE(left.IsAdjacent(a, kEps));
    // A polygon without vertices has no edge 0, so the index is already out of range.
    EXPECT_FALSE(EdPoly().SharesEdge(left, 0, true));
}

/*
 * Checks the edits EdPoly makes to its vertex ring: clipping, inserting, T-junction repair,
 * subdividing, splitting, removing, welding and transforming. Small hand-made polygons pin exact
 * vertices and attributes. Random ones are held against a second computation, either exact
 * rational clipping in Python or a plain search over every point and edge. The random tests use
 * fixed seeds so that a failing case can be run again, and they count the cases that really tested
 * something, so that skipping cannot leave them empty. Each test holds a CoreStartup for its whole
 * length.
 */
#include "Geom/PointGrid.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/PythonOracle.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

using Geom::Box3;
using Geom::Plane3;
using Geom::PointGrid;
using Geom::Vec2;
using Geom::Vec3;

namespace {

// Tests rely on this order: vertices 0 (0,0), 1 (0,1), 2 (1,1), 3 (1,0). Edge k runs from vertex k
// to the next, and edge 3 closes the ring.
EdPoly UnitSquare()
{
    return MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
}

// A square whose uv and alpha weight are stored per vertex (no UvMatrix):
// uv = (x, y), weightA = 1000 x.
EdPoly AttributedSquare()
{
    EdPoly poly = UnitSquare();
    poly.flags &= ~EdPoly::UvMatrix;
    for (EdPolyVertex& v : poly.verts) {
        v.uv = { v.pos.x, v.pos.y };
        v.weightA = uint16_t(1000 * v.pos.x);
    }
    return poly;
}

// Stricter than comparing floats: 0 and -0 are equal as numbers but differ here.
bool BitEqual(const Vec3& a, const Vec3& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Twice the signed area in xy, in double precision.
double ShoelaceXY(const EdPoly& poly)
{
    // A ring that runs clockwise seen from +z gives a negative result: UnitSquare gives -2. An
    // empty ring gives 0, because the loop never runs and n never divides.
    double sum = 0;
    int32_t n = poly.verts.Count();
    for (int32_t i = 0; i < n; i++) {
        const Vec3& a = poly.verts[i].pos;
        const Vec3& b = poly.verts[(i + 1) % n].pos;
        sum += double(a.x) * b.y - double(b.x) * a.y;
    }
    return sum;
}

EdPoly PolyFrom(const std::vector<Vec3>& points)
{
    EdPoly poly;
    poly.Build(int32_t(points.size()), points.data(), EdPoly::kPlaneEpsilon);
    return poly;
}

} // namespace

TEST(EdPolyClip, UnitSquareHalfKeepsInterpolatedAttributes)
{
    CoreStartup core;
    EdPoly poly = AttributedSquare();
    // The distance to this plane is x - 0.5, and the side with negative distance is kept. Vertices
    // (1,1) and (1,0) go, and edges 1-2 and 3-0 each give a new one at x = 0.5: two kept plus two
    // new.
    ASSERT_TRUE(poly.ClipByPlane({ { 1, 0, 0 }, -0.5f }, nullptr, EdPoly::kPlaneEpsilon));
    ASSERT_EQ(poly.verts.Count(), 4);
    int newVertices = 0;
    for (const EdPolyVertex& v : poly.verts) {
        EXPECT_LE(v.pos.x, 0.5f);
        // The exact comparison holds because 0.5 is an exact float; the weight there is 1000 * 0.5
        // = 500.
        if (v.pos.x == 0.5f) {
            newVertices++;
            EXPECT_EQ(v.uv.x, 0.5f);
            EXPECT_EQ(v.uv.y, v.pos.y);
            EXPECT_EQ(v.weightA, 500);
        }
    }
    EXPECT_EQ(newVertices, 2);
    // The bounds have to follow the cut, from 1 down to 0.5.
    EXPECT_EQ(poly.bounds.maxv.x, 0.5f);
    EXPECT_EQ(poly.fragIndices.Count(), 0);
}

TEST(EdPolyClip, RefusalsAndRemovals)
{
    CoreStartup core;
    // The square faces -z (FitPlane gives the clockwise-from-front normal).
    EdPoly square = UnitSquare();
    Vec3 n = square.plane.n;
    struct Case {
        const char* name;
        Plane3 plane;
        bool changed;
        int32_t verticesAfter;
    };
    // The result tells whether the polygon changed. Signs decide each case: with normal (-1,-1,0)
    // vertex (0,0) has distance 0 and the others are negative, so nothing is cut; with (1,1,0) the
    // others are positive and the whole polygon goes. These normals are not unit length, which
    // does no harm as the vertices lie exactly on the plane or at least 1 away. For a coplanar
    // polygon the facing decides.
    const Case cases[] = {
        { "coplanar, same facing", { n, 0 }, false, 4 },
        { "coplanar, opposite facing", { n * -1.0f, 0 }, true, 0 },
        { "touching one vertex from behind", { { -1, -1, 0 }, 0 }, false, 4 },
        { "touching one vertex from in front", { { 1, 1, 0 }, 0 }, true, 0 },
        { "wholly behind", { { 1, 0, 0 }, -2 }, false, 4 },
        { "wholly in front", { { -1, 0, 0 }, 2 }, true, 0 },
        { "one edge on the plane, the rest behind", { { -1, 0, 0 }, 0 }, false, 4 },
    };
    for (const Case& c : cases) {
        EdPoly poly = UnitSquare();
        EXPECT_EQ(poly.ClipByPlane(c.plane, nullptr, EdPoly::kPlaneEpsilon), c.changed) << c.name;
        EXPECT_EQ(poly.verts.Count(), c.verticesAfter) << c.name;
        // A removal returns true just as a cut does; what marks it is the empty ring, and the
        // bounds must be empty with it.
        if (c.verticesAfter == 0) {
            EXPECT_TRUE(poly.bounds.IsEmpty()) << c.name;
        }
    }
    EdPoly patch = MakePatch(3, 3, [](int32_t r, int32_t c) { return Vec3{ float(c), float(r), 0 }; });
    // The plane passes through the patch, whose x runs from 0 to 2, so false means that the patch
    // is refused, not that nothing lay in front.
    EXPECT_FALSE(patch.ClipByPlane({ { 1, 0, 0 }, -0.5f }, nullptr, EdPoly::kPlaneEpsilon));
}

// Random polygons and planes against the exact clip of the same float
// inputs in rational arithmetic.
TEST(EdPolyClip, MatchesExactClipOfRandomPolygons)
{
    CoreStartup core;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), offset(-6.0f, 6.0f);
    const int kCases = 300;
    std::vector<std::vector<Vec3>> polygons;
    std::vector<Plane3> planes;
    std::ostringstream input;
    for (int i = 0; i < kCases; i++) {
        // The remainder is 0 to 13, so the polygons have 3 to 16 vertices.
        polygons.push_back(RandomStarPolygon(rng, 3 + int(rng() % 14)));
        // The script gets no z, neither of the points nor of the normal, so the comparison counts
        // on polygons at z = 0.
        Vec3 normal = Vec3{ unit(rng), unit(rng), 0.3f * unit(rng) }.NormalizedSafe();
        planes.push_back({ normal, offset(rng) });
        input << polygons.back().size() << ' ';
        for (const Vec3& p : polygons.back()) {
            PutFloat(input, p.x);
            PutFloat(input, p.y);
        }
        PutFloat(input, normal.x);
        PutFloat(input, normal.y);
        PutFloat(input, planes.back().d);
        input << '\n';
    }
    // Per case: the exact kept area (twice the signed area) or "skip" when a
    // vertex lies so near the plane that the tolerance decides its side.
    std::string output = RunPython(std::string(PythonFloatHelpers()) + R"PY(
from fractions import Fraction as F
e = F(1, 1152)
for line in open(sys.argv[1]):
    w = line.split()
    n = int(w[0])
    pts = [(F(f(w[1 + 2 * i])), F(f(w[2 + 2 * i]))) for i in range(n)]
    nx, ny, d = F(f(w[1 + 2 * n])), F(f(w[2 + 2 * n])), F(f(w[3 + 2 * n]))
    dist = [nx * x + ny * y + d for x, y in pts]
    if any(abs(s) <= 2 * e for s in dist):
        print('skip'); continue
    out = []
    for k in range(n):
        a, b, da, db = pts[k], pts[(k + 1) % n], dist[k], dist[(k + 1) % n]
        if da < 0: out.append(a)
        if (da < 0) != (db < 0):
            t = da / (da - db)
            out.append((a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])))
    area = sum(out[i][0] * out[(i + 1) % len(out)][1] - out[(i + 1) % len(out)][0] * out[i][1] for i in range(len(out)))
    print(repr(float(area)))
)PY",
                                   input.str());
    std::istringstream lines(output);
    int compared = 0;
    for (int i = 0; i < kCases; i++) {
        std::string word;
        ASSERT_TRUE(lines >> word) << "oracle output ended at case " << i;
        // A skipped case still takes up one word of output, which keeps the words in step with
        // polygons[i].
        if (word == "skip")
            continue;
        double exact = std::stod(word);
        EdPoly whole = PolyFrom(polygons[i]);
        double wholeArea = ShoelaceXY(whole);
        EdPoly behind = whole, front = whole;
        behind.ClipByPlane(planes[i], nullptr, EdPoly::kPlaneEpsilon);
        // Negating both the normal and d turns the plane round, so front keeps what behind loses
        // and the two areas must add up to the whole. The return values are not checked: a plane
        // that misses the polygon is a valid case, with one copy whole and the other empty with
        // area 0.
        front.ClipByPlane({ planes[i].n * -1.0f, -planes[i].d }, nullptr, EdPoly::kPlaneEpsilon);
        double kept = ShoelaceXY(behind);
        // The error is scaled by the whole area because the kept area may be tiny or 0.
        EXPECT_NEAR(kept, exact, 1e-5 * std::fabs(wholeArea)) << "case " << i;
        EXPECT_NEAR(kept + ShoelaceXY(front), wholeArea, 1e-5 * std::fabs(wholeArea)) << "case " << i;
        for (const EdPolyVertex& v : behind.verts)
            EXPECT_LE(planes[i].Distance(v.pos), EdPoly::kPlaneEpsilon) << "case " << i;
        compared++;
    }
    // At least 271 of the 300 cases must have been compared.
    EXPECT_GT(compared, kCases * 9 / 10);
}

// Two halves of a random polygon share a diagonal that they run in opposite
// directions; both compute the same bits where the plane crosses it.
TEST(EdPolyClip, NeighboursShareBitIdenticalCrossings)
{
    CoreStartup core;
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), offset(-3.0f, 3.0f);
    int crossed = 0;
    for (int i = 0; i < 400; i++) {
        std::vector<Vec3> points = RandomStarPolygon(rng, 8);
        // Convex split along the diagonal 0-4 only when the halves are simple;
        // star-shaped halves around the centre are.
        std::vector<Vec3> left(points.begin(), points.begin() + 5);
        // left holds points 0 to 4 and right holds 4 to 7 and then 0. The closing edge of left
        // runs from 4 to 0 and that of right from 0 to 4, which gives the shared diagonal its two
        // directions.
        std::vector<Vec3> right(points.begin() + 4, points.end());
        right.push_back(points[0]);
        Plane3 plane = { Vec3{ unit(rng), unit(rng), 0 }.NormalizedSafe(), offset(rng) };
        float da = plane.Distance(points[0]), db = plane.Distance(points[4]);
        // Both ends of the diagonal must lie clearly off the plane and on opposite sides.
        // Otherwise the plane does not cross the diagonal, or the tolerance decides whether it
        // does.
        if (!(std::fabs(da) > EdPoly::kPlaneEpsilon && std::fabs(db) > EdPoly::kPlaneEpsilon && (da < 0) != (db < 0)))
            continue;
        for (bool useGrid : { false, true }) {
            // One grid serves both halves and is new for each run, so points from earlier cases
            // cannot attract a crossing.
            PointGrid grid(1.0f, EdPoly::kPointEpsilon);
            EdPoly a = PolyFrom(left), b = PolyFrom(right);
            ASSERT_TRUE(a.ClipByPlane(plane, useGrid ? &grid : nullptr, EdPoly::kPlaneEpsilon));
            ASSERT_TRUE(b.ClipByPlane(plane, useGrid ? &grid : nullptr, EdPoly::kPlaneEpsilon));
            bool shared = false;
            // Points 0 and 4 belong to both halves before the cut. Counting them would let the
            // test pass without a common crossing.
            for (const EdPolyVertex& va : a.verts)
                for (const EdPolyVertex& vb : b.verts)
                    if (BitEqual(va.pos, vb.pos) && !BitEqual(va.pos, points[0]) && !BitEqual(va.pos, points[4]))
                        shared = true;
            EXPECT_TRUE(shared) << "case " << i << (useGrid ? " with grid" : " without grid");
        }
        crossed++;
    }
    EXPECT_GT(crossed, 50);
}

TEST(EdPolyInsert, OnEdgeSitsExactlyAtThePointWithInterpolatedAttributes)
{
    CoreStartup core;
    EdPoly poly = AttributedSquare();
    // Vertex 0 (0,0) to vertex 1 (0,1); the point lies a little off the edge.
    EXPECT_FALSE(poly.InsertVertexOnEdge(0, { 0.0001f, 0.0002f, 0 }, EdPoly::kPointEpsilon));
    // This point lies 0.0001 from vertex 1, as the one before lies close to vertex 0: a new vertex
    // that would nearly repeat an end of the edge is refused.
    EXPECT_FALSE(poly.InsertVertexOnEdge(0, { 0, 0.9999f, 0 }, EdPoly::kPointEpsilon));
    EXPECT_EQ(poly.verts.Count(), 4);
    // The point is 0.01 off the edge and still accepted. The new vertex takes index 1, after the
    // start of edge 0, and sits at p itself, not at the nearest edge point (0, 0.25). Its weight
    // is 1000 * 0.01 = 10.
    Vec3 p = { 0.01f, 0.25f, 0 };
    ASSERT_TRUE(poly.InsertVertexOnEdge(0, p, EdPoly::kPointEpsilon));
    ASSERT_EQ(poly.verts.Count(), 5);
    EXPECT_TRUE(BitEqual(poly.verts[1].pos, p));
    // uv and alpha are affine in the position, so the interpolation over the
    // triangle reproduces them.
    EXPECT_NEAR(poly.verts[1].uv.x, 0.01f, 1e-6f);
    EXPECT_NEAR(poly.verts[1].uv.y, 0.25f, 1e-6f);
    EXPECT_EQ(poly.verts[1].weightA, 10);
}

TEST(EdPolyInsert, NearInThreeDimensionsAndInAView)
{
    CoreStartup core;
    EdPoly poly = UnitSquare();
    // This point is already vertex 2, so it is refused.
    EXPECT_FALSE(poly.InsertVertexNear(0, { 1, 1, 0 }, -1, EdPoly::kPointEpsilon));
    // With -1 the search runs in all three dimensions. The point hangs 0.25 above the middle of
    // edge 1 and goes in at its own position, although the first argument is 0; the next test's
    // reference repair inserts its points with the same arguments.
    EXPECT_TRUE(poly.InsertVertexNear(0, { 0.5f, 1.0f, 0.25f }, -1, EdPoly::kPointEpsilon));
    EXPECT_EQ(poly.verts.Count(), 5);
    EXPECT_EQ(poly.verts[2].pos, (Vec3{ 0.5f, 1.0f, 0.25f }));

    // The top view drops z: the point is lifted onto the edge.
    EdPoly top = UnitSquare();
    // In the view, z = 7 plays no part in finding the edge. The point falls on edge 2, from (1,1)
    // to (1,0), so the new vertex gets index 3 and takes z = 0 from the edge.
    EXPECT_TRUE(top.InsertVertexNear(0.01f, { 1.0f, 0.25f, 7.0f }, 2, EdPoly::kPointEpsilon));
    ASSERT_EQ(top.verts.Count(), 5);
    EXPECT_EQ(top.verts[3].pos, (Vec3{ 1.0f, 0.25f, 0.0f }));
    // Beyond the line tolerance of every edge in the view.
    EdPoly far = UnitSquare();
    EXPECT_FALSE(far.InsertVertexNear(0.01f, { 0.5f, 0.5f, 0 }, 2, EdPoly::kPointEpsilon));
}

TEST(EdPolyTJunctions, CollectsOnlyPointsStrictlyInsideEdges)
{
    CoreStartup core;
    EdPoly big = MakePoly({ { 0, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
    // The neighbour shares x = 2 from y 0 to 1: its vertex (2, 1) splits
    // big's edge; (2, 0) is an end and is not collected.
    EdPoly small = MakePoly({ { 2, 0, 0 }, { 2, 1, 0 }, { 3, 1, 0 }, { 3, 0, 0 } });
    EdPoly out;
    // The repaired ring goes to out and big keeps its four vertices. The point (2,1) splits edge
    // 2, from (2,2) to (2,0), and therefore lands at index 3.
    EXPECT_EQ(big.FixTJunctions(out, small, EdPoly::kPointEpsilon), 1);
    ASSERT_EQ(out.verts.Count(), 5);
    EXPECT_EQ(out.verts[3].pos, (Vec3{ 2, 1, 0 }));
    EXPECT_EQ(big.verts.Count(), 4);

    struct Case {
        const char* name;
        uint64_t polyFlags, otherFlags;
    };
    for (const Case& c : { Case{ "NoTJunctionFix", EdPoly::NoTJunctionFix, 0 },
                           Case{ "Invisible differs", EdPoly::Invisible, 0 },
                           Case{ "NoRender differs", 0, EdPoly::NoRender } }) {
        // Copies keep one case's flags out of the next.
        EdPoly p = big, o = small;
        p.flags |= c.polyFlags;
        o.flags |= c.otherFlags;
        EdPoly untouched;
        EXPECT_EQ(p.FixTJunctions(untouched, o, EdPoly::kPointEpsilon), 0) << c.name;
        // Without a repair the output polygon is not filled, so a caller must look at the returned
        // count before using it.
        EXPECT_EQ(untouched.verts.Count(), 0) << c.name;
    }
}

// Every point of the neighbour tested against every edge, as the repair is
// defined; the fast path must insert the same points in the same order.
static int TJunctionsByEveryPoint(const EdPoly& poly, EdPoly& out, const EdPoly& other, float tolerance)
{
    float e2 = tolerance * tolerance;
    std::vector<Vec3> found;
    int32_t count = poly.verts.Count();
    // Edges in ring order, then the neighbour's vertices in theirs: this order settles the order
    // of insertion that the comparison checks.
    for (int32_t k = 0; k < count; k++) {
        const Vec3& a = poly.verts[k].pos;
        const Vec3& b = poly.verts[(k + 1) % count].pos;
        Vec3 ab = b - a;
        float length2 = ab.LengthSquared();
        for (const EdPolyVertex& o : other.verts) {
            // t is the place of the point's foot along the edge. On the edge from (2,2) to (2,0),
            // the point (2,1) gives 2 / 4 = 0.5.
            float t = Dot(o.pos - a, ab) / length2;
            // A point counts when its foot is strictly inside the edge, it lies within the
            // tolerance of the line, and it is farther than the tolerance from both ends. Written
            // as a negation, the first check also drops the NaN that an edge of length 0 produces.
            if (!(t > 0.0f && t < 1.0f) || (o.pos - (a + ab * t)).LengthSquared() > e2 ||
                (o.pos - a).LengthSquared() <= e2 || (o.pos - b).LengthSquared() <= e2)
                continue;
            found.push_back(o.pos);
        }
    }
    if (found.empty())
        return 0;
    // The search is over before anything is inserted, so new vertices in out do not shift the
    // edges that were tested.
    out.Assign(poly);
    for (const Vec3& p : found)
        out.InsertVertexNear(0.0f, p, -1, EdPoly::kPointEpsilon);
    out.UpdateBounds();
    return int(found.size());
}

// Rectangles far from the origin (where rounding is largest) against
// neighbours whose corners lie on, beside or just off their edges, some
// just outside the rectangle's box by less than the tolerance.
TEST(EdPolyTJunctions, SameAsTestingEveryPointOfTheNeighbour)
{
    CoreStartup core;
    std::mt19937 rng(152);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), side(-1.0f, 1.0f);
    const float tolerance = EdPoly::kPointEpsilon;
    int repaired = 0, outsideBox = 0;
    for (int round = 0; round < 3000; round++) {
        // Rounding grows with the coordinates: near 9000, neighbouring floats are about 0.001
        // apart.
        float scale = round % 3 == 0 ? 1.0f : round % 3 == 1 ? 512.0f : 9000.0f;
        Vec3 corner = { side(rng) * scale, side(rng) * scale, side(rng) * scale };
        float w = 1.0f + unit(rng) * 64.0f, h = 1.0f + unit(rng) * 64.0f;
        int axis = round % 3;
        // Moves the corner along the two axes other than axis, so the rectangle is flat along
        // axis. With axis 0, u goes to y and v to z.
        auto lift = [&](float u, float v) {
            Vec3 p = corner;
            p[(axis + 1) % 3] += u;
            p[(axis + 2) % 3] += v;
            return p;
        };
        EdPoly poly = PolyFrom({ lift(0, 0), lift(0, h), lift(w, h), lift(w, 0) });
        std::vector<Vec3> points;
        for (int i = 0; i < 6; i++) {
            int edge = int(rng() % 4);
            const Vec3& a = poly.verts[edge].pos;
            const Vec3& b = poly.verts[(edge + 1) % 4].pos;
            Vec3 p = a + (b - a) * unit(rng);
            // Off the edge by up to one and a half tolerances on any axis,
            // often straight out of the rectangle's box.
            for (int k = 0; k < 3; k++)
                p[k] += side(rng) * tolerance * (rng() % 2 ? 1.5f : 0.9f);
            // The first point is a corner of the rectangle itself, which must not be collected.
            if (i == 0)
                p = a;
            points.push_back(p);
        }
        // The points are added directly and not through Build, since they are scattered around the
        // rectangle and form no proper outline.
        EdPoly other;
        for (const Vec3& p : points) {
            EdPolyVertex v;
            v.pos = p;
            other.verts.Add(v);
            Box3 box = poly.bounds;
            // Adds 1 for a point outside the box. The box has no thickness along one axis, so even
            // a small shift that way leaves it.
            outsideBox += !(p.x >= box.minv.x && p.x <= box.maxv.x && p.y >= box.minv.y && p.y <= box.maxv.y &&
                            p.z >= box.minv.z && p.z <= box.maxv.z);
        }
        EdPoly fast, reference;
        int expected = TJunctionsByEveryPoint(poly, reference, other, tolerance);
        ASSERT_EQ(poly.FixTJunctions(fast, other, tolerance), expected) << round;
        repaired += expected > 0;
        // Without a repair neither output is filled, so the rings are compared only when there was
        // one.
        if (expected > 0) {
            ASSERT_EQ(fast.verts.Count(), reference.verts.Count()) << round;
            for (int32_t k = 0; k < fast.verts.Count(); k++)
                ASSERT_TRUE(BitEqual(fast.verts[k].pos, reference.verts[k].pos)) << round << " vertex " << k;
        }
    }
    // Both counts guard the test's worth: over 1000 of the 3000 rounds must need a repair, and
    // over 1000 of the 18000 points must lie outside the box.
    EXPECT_GT(repaired, 1000);
    EXPECT_GT(outsideBox, 1000);
}

TEST(EdPolySubdivide, InsertsMidpoints)
{
    CoreStartup core;
    EdPoly poly = UnitSquare();
    poly.SubdivideEdges(false, nullptr);
    ASSERT_EQ(poly.verts.Count(), 8);
    // Midpoints take the odd indices: index 1 is halfway from (0,0) to (0,1).
    EXPECT_EQ(poly.verts[1].pos, (Vec3{ 0, 0.5f, 0 }));
    EdPoly selected = UnitSquare();
    // Only the edge that starts at the selected vertex is split: (1,1) to (1,0) gets its midpoint,
    // while the edge that ends at (1,1) stays whole.
    selected.verts[2].flags |= EdPolyVertex::VertexSelected;
    selected.SubdivideEdges(true, nullptr);
    ASSERT_EQ(selected.verts.Count(), 5);
    EXPECT_EQ(selected.verts[3].pos, (Vec3{ 1, 0.5f, 0 }));
}

TEST(EdPolySplit, HexagonAtSelectedVertices)
{
    CoreStartup core;
    std::vector<Vec3> hexagon;
    for (int i = 0; i < 6; i++)
        hexagon.push_back({ std::cos(-1.0471976f * i), std::sin(-1.0471976f * i), 0 });
    EdPoly poly = PolyFrom(hexagon);
    poly.verts[1].flags |= EdPolyVertex::VertexSelected;
    poly.verts[4].flags |= EdPolyVertex::VertexSelected;
    EdPoly out;
    ASSERT_TRUE(poly.SplitAtSelectedVertices(out, EdPoly::kPlaneEpsilon));
    // The two selected vertices end up in both parts: poly keeps the side with vertices 0 and 5,
    // and out gets the side with 2 and 3.
    EXPECT_EQ(Positions(poly), (std::vector<Vec3>{ hexagon[0], hexagon[1], hexagon[4], hexagon[5] }));
    EXPECT_EQ(Positions(out), (std::vector<Vec3>{ hexagon[1], hexagon[2], hexagon[3], hexagon[4] }));

    struct Case {
        const char* name;
        std::vector<int> selected;
    };
    // Exactly two vertices must be selected and they must not share an edge, since a cut along an
    // edge would leave a part with two vertices. 0 and 5 are neighbours through the closing edge.
    for (const Case& c : { Case{ "one selected", { 2 } }, Case{ "three selected", { 0, 2, 4 } },
                           Case{ "neighbours", { 2, 3 } }, Case{ "first and last", { 0, 5 } } }) {
        EdPoly p = PolyFrom(hexagon);
        for (int i : c.selected)
            p.verts[i].flags |= EdPolyVertex::VertexSelected;
        EXPECT_FALSE(p.SplitAtSelectedVertices(out, EdPoly::kPlaneEpsilon)) << c.name;
        EXPECT_EQ(p.verts.Count(), 6) << c.name;
    }
}

TEST(EdPolyDuplicates, RemovesRepeatsAndEmptiesDegenerates)
{
    CoreStartup core;
    EdPoly poly = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 }, { 0, 0, 0 } });
    // Tolerance 0 removes exact repeats only. The last (0,0,0) repeats the first vertex across the
    // closing edge, so six vertices become four.
    poly.RemoveDuplicateVertices(0);
    EXPECT_EQ(Positions(poly), Positions(UnitSquare()));

    EdPoly close = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0.0001f, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } });
    close.RemoveDuplicateVertices(EdPoly::kPointEpsilon);
    EXPECT_EQ(close.verts.Count(), 4);

    // A triangle that loses a vertex keeps two and becomes empty.
    EdPoly triangle = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } });
    // Moved only after the build, so that MakePoly gets a proper triangle.
    triangle.verts[2].pos = { 0, 1, 0 };
    triangle.RemoveDuplicateVertices(0);
    EXPECT_EQ(triangle.verts.Count(), 0);
}

TEST(EdPolyCollinear, WeightsDecideWhetherTheMiddleVertexGoes)
{
    CoreStartup core;
    struct Case {
        const char* name;
        uint16_t ends, middle;
        int removed;
    };
    // The middle vertex stays when its weight differs too much from its neighbours': 1000 apart
    // keeps it, 100 does not. The last case shows that the difference counts, not the size of the
    // weight.
    const Case cases[] = {
        { "1000 above the neighbours", 100, 1100, 0 },
        { "100 above the neighbours", 100, 200, 1 },
        { "constant 30000", 30000, 30000, 1 },
    };
    for (const Case& c : cases) {
        // Only vertex 1 is collinear, halfway between (0,0) and (0,2).
        EdPoly poly = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
        for (EdPolyVertex& v : poly.verts)
            v.weightA = c.ends;
        poly.verts[1].weightA = c.middle;
        EdPoly out;
        EXPECT_EQ(poly.RemoveCollinearVertices(out, EdPoly::kPlaneEpsilon), c.removed) << c.name;
        if (c.removed) {
            EXPECT_EQ(Positions(out), (std::vector<Vec3>{ { 0, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } })) << c.name;
        }
    }
    // Stored uv that bends at the vertex keeps it.
    EdPoly bent = MakePoly({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 }, { 2, 0, 0 } });
    bent.flags &= ~EdPoly::UvMatrix;
    bent.verts[1].uv = { 0.5f, 0.0f };
    EdPoly out;
    EXPECT_EQ(bent.RemoveCollinearVertices(out, EdPoly::kPlaneEpsilon), 0);
    bent.flags |= EdPoly::NoTJunctionFix;
    bent.verts[1].uv = bent.verts[0].uv;
    EXPECT_EQ(bent.RemoveCollinearVertices(out, EdPoly::kPlaneEpsilon), 0);
}

TEST(EdPolyWeld, SnapsToEarlierPoints)
{
    CoreStartup core;
    PointGrid grid(1.0f, EdPoly::kPointEpsilon);
    Vec3 seen = { 1.0001f, 1.0f, 0.0f };
    grid.WeldOrInsert(seen);
    EdPoly poly = UnitSquare();
    EdPoly out;
    // Vertex 2 lies 0.0001 from the point already in the grid and takes its position. The count is
    // of moved vertices; the welded ring goes to out while poly stays as it was.
    EXPECT_EQ(poly.WeldVertices(grid, out), 1);
    EXPECT_EQ(out.verts[2].pos, seen);
    EXPECT_EQ(out.bounds.maxv.x, seen.x);
    EXPECT_EQ(poly.verts[2].pos, (Vec3{ 1, 1, 0 }));
    EdPoly again;
    // A second weld finds every vertex in place, returns 0 and leaves its output empty.
    EXPECT_EQ(out.WeldVertices(grid, again), 0);
    EXPECT_EQ(again.verts.Count(), 0);
}

// Mirroring, swapping axes and remapping boxes keep the polygon facing the
// transformed way, and with texture lock every vertex keeps its uv.
TEST(EdPolyTransform, KeepFacingAndLockedTexture)
{
    CoreStartup core;
    EdPoly floor = MakePoly({ { 1, 1, 0 }, { 1, 3, 0 }, { 4, 3, 0 }, { 4, 1, 0 } });
    floor.texOrigin = { 0.3f, 0.2f, 0 };
    floor.UpdateTexCoords();
    Vec3 normal = floor.plane.n;

    EdPoly mirrored = floor;
    // Mirroring alone would turn the floor's normal round, so the ring is reversed to keep it
    // facing the same way.
    mirrored.Mirror(0, 0.0f, true);
    EXPECT_EQ(mirrored.plane.n.z, normal.z);
    for (int i = 0; i < 4; i++) {
        // The ring is reversed: vertex i comes from vertex 3 - i.
        const EdPolyVertex& from = floor.verts[3 - i];
        EXPECT_EQ(mirrored.verts[i].pos, (Vec3{ -from.pos.x, from.pos.y, 0 }));
        EXPECT_EQ(mirrored.verts[i].uv, from.uv);
    }
    // The check above covers the stored uv. Computing them again from the polygon's texture
    // mapping shows that the mapping was mirrored too.
    mirrored.UpdateTexCoords();
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(mirrored.verts[i].uv.x, floor.verts[3 - i].uv.x, 1e-6f);
        EXPECT_NEAR(mirrored.verts[i].uv.y, floor.verts[3 - i].uv.y, 1e-6f);
    }

    EdPoly swapped = floor;
    // Both pivot coordinates are 1, so they cancel: 1 + (y - 1) = y, and the swap simply exchanges
    // x and y. It is a reflection as well, hence the reversed ring again.
    swapped.SwapAxes(0, 1, { 1, 1, 0 }, true);
    EXPECT_EQ(swapped.plane.n.z, normal.z);
    swapped.UpdateTexCoords();
    for (int i = 0; i < 4; i++) {
        const EdPolyVertex& from = floor.verts[3 - i];
        EXPECT_EQ(swapped.verts[i].pos, (Vec3{ from.pos.y, from.pos.x, 0 }));
        EXPECT_NEAR(swapped.verts[i].uv.x, from.uv.x, 1e-6f);
        EXPECT_NEAR(swapped.verts[i].uv.y, from.uv.y, 1e-6f);
    }

    EdPoly remapped = floor;
    Box3 from = floor.bounds, to;
    // x goes from 1..4 to -2..4, a scale of 2, and y from 1..3 to 0..1, a scale of 0.5. Both are
    // positive, so the vertex order stays. z has no extent in either box and must come through as
    // 0.
    to.minv = { -2, 0, 0 };
    to.maxv = { 4, 1, 0 };
    remapped.RemapBox(from, to, true);
    EXPECT_EQ(remapped.bounds.minv, to.minv);
    EXPECT_EQ(remapped.bounds.maxv, to.maxv);
    EXPECT_EQ(remapped.plane.n.z, normal.z);
    remapped.UpdateTexCoords();
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(remapped.verts[i].uv.x, floor.verts[i].uv.x, 1e-5f);
        EXPECT_NEAR(remapped.verts[i].uv.y, floor.verts[i].uv.y, 1e-5f);
    }

    // A wall facing x mirrored along x turns around to face -x.
    EdPoly wall = MakePoly({ { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 1 }, { 0, 1, 0 } });
    Vec3 wallNormal = wall.plane.n;
    // The mirror axis is the wall's own normal, so here the facing does change, and x = 0 goes to
    // 2 * 5 - 0 = 10.
    wall.Mirror(0, 5.0f, false);
    EXPECT_EQ(wall.plane.n.x, -wallNormal.x);
    EXPECT_EQ(wall.bounds.minv.x, 10.0f);
}

/*
 * Checks Box3, Box2, SplitTriangleBounds and Vec3::MortonCode on two levels: fixed cases whose
 * results can be worked out by hand, and seeded random cases compared with a slower, simpler
 * computation. The reference for transforms and plane classes is the eight corners of the box, for
 * rays a slab test in double precision, and for Morton codes a Python script fed through text. An
 * empty box is an inverted one, with minima at 1e37 and maxima at -1e37, and many expectations
 * follow from that choice. Each test builds its own boxes and generator, so the tests share no
 * state.
 */
#include "Geom/Box.h"
#include "Geom/Morton.h"
#include "tests/Support/PythonOracle.h"

#include <random>
#include <vector>

using namespace Geom;

// Stores the corners as given, without ordering them, so a test can build a flat box or one that
// is inverted on some axes.
static Box3 MakeBox(Vec3 minv, Vec3 maxv)
{
    Box3 box;
    box.minv = minv;
    box.maxv = maxv;
    return box;
}

TEST(Box3, EmptyBoxRules)
{
    Box3 box;
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(box.minv, (Vec3{ 1e37f, 1e37f, 1e37f }));
    EXPECT_EQ(box.maxv, (Vec3{ -1e37f, -1e37f, -1e37f }));
    // On an empty box Inflate and Translate return false while InflateOrKeep returns true, and
    // after all three the box still counts as empty.
    EXPECT_FALSE(box.Inflate(1));
    EXPECT_TRUE(box.InflateOrKeep(1));
    EXPECT_FALSE(box.Translate({ 1, 1, 1 }));
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(box.minv.x, 1e37f);
    EXPECT_EQ(box.Volume(), 0.0f);
    Vec3 corners[8];
    EXPECT_EQ(box.GetCorners(corners), 0);

    // The inverted start makes the first point both minimum and maximum, as any ordinary
    // coordinate is below 1e37 and above -1e37. For the same reason adding an empty box changes
    // nothing.
    box.AddPoint({ 1, 2, 3 });
    EXPECT_EQ(box.minv, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(box.maxv, (Vec3{ 1, 2, 3 }));
    box.Add(Box3());
    EXPECT_EQ(box.minv, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(box.maxv, (Vec3{ 1, 2, 3 }));
    Box3 both;
    both.Add(Box3());
    EXPECT_TRUE(both.IsEmpty());

    // Only x decides emptiness.
    EXPECT_FALSE(MakeBox({ 0, 5, 5 }, { 1, 0, 0 }).IsEmpty());
}

TEST(Box3, AddPointGrowsEachAxis)
{
    Box3 box;
    const Vec3 points[] = { { 1, 1, 1 }, { -2, 3, 0 }, { 0, -4, 7 }, { 5, 0, -1 } };
    for (const Vec3& p : points)
        box.AddPoint(p);
    // The extremes come from different points: x runs from -2 to 5, y from -4 to 3, z from -1 to
    // 7. The sizes are therefore 7, 7 and 8.
    EXPECT_EQ(box.minv, (Vec3{ -2, -4, -1 }));
    EXPECT_EQ(box.maxv, (Vec3{ 5, 3, 7 }));
    EXPECT_EQ(box.Volume(), 7.0f * 7.0f * 8.0f);
    // Each amount is applied on both sides of its axis, giving (-3, -6, -4) to (6, 5, 10). The
    // move by 1 then puts the maximum at (7, 6, 11).
    EXPECT_TRUE(box.InflateVec({ 1, 2, 3 }));
    EXPECT_EQ(box.minv, (Vec3{ -3, -6, -4 }));
    EXPECT_TRUE(box.Translate({ 1, 1, 1 }));
    EXPECT_EQ(box.maxv, (Vec3{ 7, 6, 11 }));
}

TEST(Box3, CornerOrder)
{
    Box3 box = MakeBox({ 0, 0, 0 }, { 1, 2, 3 });
    Vec3 corners[8];
    ASSERT_EQ(box.GetCorners(corners), 8);
    // The corner index works as three bits: bit 0 selects the minimum x, bit 1 the minimum y, bit
    // 2 the minimum z, and a clear bit selects the maximum. Corner 4 has only bit 2 set, hence (1,
    // 2, 0).
    EXPECT_EQ(corners[0], (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(corners[1], (Vec3{ 0, 2, 3 }));
    EXPECT_EQ(corners[2], (Vec3{ 1, 0, 3 }));
    EXPECT_EQ(corners[4], (Vec3{ 1, 2, 0 }));
    EXPECT_EQ(corners[7], (Vec3{ 0, 0, 0 }));
}

TEST(Box3, Intersect)
{
    Box3 a = MakeBox({ 0, 0, 0 }, { 1, 1, 1 });
    Box3 apart = a;
    // Clamping x alone would leave a minimum of 2 and a maximum of 1. The result must instead
    // equal a default box exactly, so that points added later are not affected by leftovers.
    apart.Intersect(MakeBox({ 2, 0, 0 }, { 3, 1, 1 }));
    EXPECT_TRUE(apart.IsEmpty());
    EXPECT_EQ(apart.minv, Box3().minv);
    EXPECT_EQ(apart.maxv, Box3().maxv);

    Box3 overlap = a;
    overlap.Intersect(MakeBox({ 0.5f, 0.5f, 0.5f }, { 2, 2, 2 }));
    EXPECT_EQ(overlap.minv, (Vec3{ 0.5f, 0.5f, 0.5f }));
    EXPECT_EQ(overlap.maxv, (Vec3{ 1, 1, 1 }));

    // Apart on z only: the x and y already clamped are reset as well.
    Box3 zApart = a;
    zApart.Intersect(MakeBox({ 0.5f, 0.5f, 5 }, { 2, 2, 6 }));
    EXPECT_EQ(zApart.minv, Box3().minv);

    Box3 withEmpty = a;
    withEmpty.Intersect(Box3());
    EXPECT_TRUE(withEmpty.IsEmpty());
    // Touching faces keep a flat box.
    Box3 touching = a;
    // Both boxes contain x = 1, so the result runs from 1 to 1 on x. It has no volume yet is not
    // empty, which means emptiness needs a minimum strictly above the maximum.
    touching.Intersect(MakeBox({ 1, 0, 0 }, { 2, 1, 1 }));
    EXPECT_FALSE(touching.IsEmpty());
    EXPECT_EQ(touching.Volume(), 0.0f);
}

TEST(Box3, TransformBoundsTheTransformedCorners)
{
    std::mt19937 random(21);
    std::uniform_real_distribution<float> coordinate(-10, 10);
    for (int i = 0; i < 200; i++) {
        Box3 box;
        box.AddPoint({ coordinate(random), coordinate(random), coordinate(random) });
        box.AddPoint({ coordinate(random), coordinate(random), coordinate(random) });
        // The angles span -180 to 180, -90 to 90 and -180 to 180, and the scale runs from 0.5 to
        // 10.5, so the matrix is never singular.
        Mat4 m = Mat4::FromMat3(Mat3::FromYawPitchRoll(coordinate(random) * 18, coordinate(random) * 9, coordinate(random) * 18)
                                    .Scaled(0.5f + std::fabs(coordinate(random))));
        m.SetTranslation({ coordinate(random), coordinate(random), coordinate(random) });
        // The reference transforms all eight corners and takes their bounds. After scaling,
        // coordinates can reach nearly 200, so the comparison allows 1e-3 for sums rounded in a
        // different order.
        Box3 expected;
        Vec3 corners[8];
        box.GetCorners(corners);
        for (const Vec3& c : corners)
            expected.AddPoint(m.TransformPoint(c));
        Box3 got = box.Transform(m);
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_NEAR(got.minv[axis], expected.minv[axis], 1e-3f);
            EXPECT_NEAR(got.maxv[axis], expected.maxv[axis], 1e-3f);
        }
    }
    // No emptiness test: an empty box stays inverted.
    EXPECT_TRUE(Box3().Transform(Mat4::Identity).IsEmpty());
}

TEST(Box3, ClassifyPlane)
{
    Box3 unit = MakeBox({ 0, 0, 0 }, { 1, 1, 1 });
    struct Case { Plane3 plane; float eps; int side; };
    // A plane's distance is n·p + d, and the result is 1 or -1 only if the whole box lies beyond
    // eps on that side. With n = (1, 0, 0), d = -2 gives distances -2 to -1, so -1; d = 0 gives 0
    // to 1, which touches the plane, so 0. With eps 0.01, a nearest distance of 0.001 still counts
    // as on the plane, but 0.02 does not.
    const Case cases[] = {
        { { { 1, 0, 0 }, -0.5f }, 0.0f, 0 },  { { { 1, 0, 0 }, -2.0f }, 0.0f, -1 }, { { { 1, 0, 0 }, 0.0f }, 0.0f, 0 },
        { { { 1, 0, 0 }, 0.5f }, 0.0f, 1 },   { { { -1, 0, 0 }, 2.0f }, 0.0f, 1 },  { { { 1, 0, 0 }, 0.0f }, 0.0f, 0 },
        { { { 0, 0, 1 }, -1.0f }, 0.0f, 0 },  { { { 1, 0, 0 }, 0.001f }, 0.01f, 0 }, { { { 1, 0, 0 }, 0.02f }, 0.01f, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(unit.ClassifyPlane(c.plane, c.eps), c.side) << c.plane.n.x << " " << c.plane.d;
    // A flat box lying in the plane is within the slab.
    EXPECT_EQ(MakeBox({ 0, 0, 2 }, { 1, 1, 2 }).ClassifyPlane({ { 0, 0, 1 }, -2 }, 0.0f), 0);
    // -0 counts as negative when choosing the near corner; the result agrees.
    EXPECT_EQ(unit.ClassifyPlane({ { 1, -0.0f, 0 }, 0.5f }, 0.0f), 1);

    // Against the classes of all eight corners.
    std::mt19937 random(22);
    std::uniform_real_distribution<float> value(-2, 2);
    for (int i = 0; i < 2000; i++) {
        Box3 box;
        box.AddPoint({ value(random), value(random), value(random) });
        box.AddPoint({ value(random), value(random), value(random) });
        Plane3 plane = { Vec3{ value(random), value(random), value(random) }.Normalized(), value(random) };
        float eps = i % 2 ? 0.0f : 0.1f;
        Vec3 corners[8];
        box.GetCorners(corners);
        // The box has a side only when all corners share one class. Any mixture gives 0, including
        // one of corners in front and corners within eps.
        int first = ClassifyDistance(plane.Distance(corners[0]), eps);
        bool same = true;
        for (const Vec3& c : corners)
            same &= ClassifyDistance(plane.Distance(c), eps) == first;
        EXPECT_EQ(box.ClassifyPlane(plane, eps), same ? first : 0);
    }
}

// Double-precision slab test: false when a parallel axis misses its slab,
// else the raw entry (largest slab entry) and exit (smallest slab exit).
static bool ReferenceSlabs(const Box3& box, const Ray3& ray, double& entry, double& exit)
{
    // The limits start wide open because a parallel axis that passes its check leaves them
    // unchanged. They are set before any return, so the caller may read them even after a false
    // result.
    entry = -1e300;
    exit = 1e300;
    for (int axis = 0; axis < 3; axis++) {
        double o = ray.c[axis], d = ray.d[axis], lo = box.minv[axis], hi = box.maxv[axis];
        if (d == 0) {
            // The comparisons are strict, so an origin exactly on a face stays inside the slab.
            if (o < lo || o > hi)
                return false;
            continue;
        }
        // A negative direction swaps the two crossings, so min and max sort them. With o = -1, d =
        // 2 and a slab from 0 to 1, the crossings are 0.5 and 1.
        double t1 = (lo - o) / d, t2 = (hi - o) / d;
        entry = std::max(entry, std::min(t1, t2));
        exit = std::min(exit, std::max(t1, t2));
    }
    return true;
}

TEST(Box3, RandomRaysMatchDoublePrecision)
{
    std::mt19937 random(23);
    std::uniform_real_distribution<float> value(-5, 5);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; i++) {
        Box3 box;
        box.AddPoint({ value(random), value(random), value(random) });
        box.AddPoint({ value(random), value(random), value(random) });
        // The direction is not normalised, so the distances here are multiples of its length.
        Ray3 ray = { { value(random) * 2, value(random) * 2, value(random) * 2 }, { value(random), value(random), value(random) } };
        // Half the rays aim near the box; some run parallel to an axis plane.
        if (i % 2 == 0)
            ray.d = box.Centre() + Vec3{ value(random), value(random), value(random) } * 0.3f - ray.c;
        // A zero component exercises the parallel case, where dividing by the direction is not
        // possible. The axis changes with i.
        if (i % 7 == 0)
            ray.d[i % 3] = 0.0f;
        float maxDistance = std::fabs(value(random)) * 2;
        double entry, exit;
        bool slabs = ReferenceSlabs(box, ray, entry, exit);
        double nearT = std::max(entry, 0.0);
        // Skip ties within a margin: grazing rays, entries near the origin
        // or near maxDistance, exits near the origin.
        const double margin = 1e-3;
        // Near a tie, float and double rounding may fall on different sides of a strict
        // comparison, so neither answer would be wrong.
        if (slabs && (std::fabs(exit - entry) < margin || std::fabs(entry) < margin || std::fabs(exit) < margin ||
                      std::fabs(nearT - maxDistance) < margin))
            continue;
        // The entry is clamped to the origin and must be strictly less than both the exit and
        // maxDistance. An entry at 2 with maxDistance 2 is a miss.
        bool expected = slabs && nearT < exit && maxDistance > nearT;
        ASSERT_EQ(box.IntersectRay(ray, maxDistance), expected) << i;
        // RayDistance gives the clamped entry on a hit and maxDistance unchanged on a miss, so a
        // caller can shrink a running bound with it.
        float distance = box.RayDistance(ray, maxDistance);
        if (expected) {
            EXPECT_NEAR(distance, nearT, 1e-4 * (1 + nearT)) << i;
            hits++;
        } else {
            EXPECT_EQ(distance, maxDistance) << i;
            misses++;
        }
    }
    // Guards against a change of ranges or margin that would leave one of the two outcomes hardly
    // tested.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

TEST(Box3, RayCases)
{
    Box3 unit = MakeBox({ 0, 0, 0 }, { 1, 1, 1 });
    struct Case { Ray3 ray; float maxDistance; bool hit; float distance; };
    // The values are exactly representable where a hit is expected, which allows exact comparison.
    // The last origin, 1.0000001f, is the next float above 1, so it lies just outside the x slab
    // while x = 1 itself is a hit.
    const Case cases[] = {
        { { { 0.5f, 0.5f, 0.5f }, { 1, 0, 0 } }, 100, true, 0 },     // starts inside
        { { { -1, 0.5f, 0.5f }, { 1, 0, 0 } }, 100, true, 1 },
        { { { -1, 0.5f, 0.5f }, { 2, 0, 0 } }, 100, true, 0.5f },   // units of the direction's length
        { { { -1, 0.5f, 0.5f }, { 1, 0, 0 } }, 1, false, 1 },        // maxDistance must exceed the entry
        { { { -1, 0.5f, 0.5f }, { -1, 0, 0 } }, 100, false, 100 },   // pointing away
        { { { -1, 2, 0.5f }, { 1, 0, 0 } }, 100, false, 100 },       // parallel outside the y slab
        // Origin exactly on a slab plane with a zero direction component:
        // the boundary belongs to the box.
        { { { 0, 0.5f, -1 }, { 0, 0, 1 } }, 100, true, 1 },          // slides along the face x = 0
        { { { 1, 2, 0.5f }, { 0, -1, 0 } }, 100, true, 1 },          // along the face x = 1
        { { { 1, 1, -3 }, { 0, 0, 1 } }, 100, true, 3 },             // along the edge x = 1, y = 1
        { { { -0.0f, 0.5f, -1 }, { -0.0f, 0, 1 } }, 100, true, 1 },  // -0 direction and origin
        { { { 1.0000001f, 0.5f, -1 }, { 0, 0, 1 } }, 100, false, 100 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unit.IntersectRay(c.ray, c.maxDistance), c.hit) << c.ray.c.x << " " << c.ray.c.y << " " << c.ray.c.z;
        EXPECT_EQ(unit.RayDistance(c.ray, c.maxDistance), c.distance) << c.ray.c.x << " " << c.ray.c.y << " " << c.ray.c.z;
    }
    // A point box is hit by a ray through it only at an exact grazing entry,
    // which the strict near < far rule rejects.
    EXPECT_FALSE(MakeBox({ 1, 1, 1 }, { 1, 1, 1 }).IntersectRay({ { 0, 1, 1 }, { 1, 0, 0 } }, 10));
}

TEST(Box2, AddAndInflate)
{
    Box2 box;
    EXPECT_FALSE(box.Inflate(1));
    box.AddPoint({ 1, 2 });
    box.AddPoint({ -1, 5 });
    Box2 other;
    other.AddPoint({ 3, 0 });
    // The union takes x = 3 and y = 0 from the other box, giving (-1, 0) to (3, 5). Inflating by 1
    // gives (-2, -1) to (4, 6), which adding an empty box leaves alone.
    box.Add(other);
    EXPECT_EQ(box.minv, (Vec2{ -1, 0 }));
    EXPECT_EQ(box.maxv, (Vec2{ 3, 5 }));
    EXPECT_TRUE(box.Inflate(1));
    EXPECT_EQ(box.minv, (Vec2{ -2, -1 }));
    box.Add(Box2());
    EXPECT_EQ(box.maxv, (Vec2{ 4, 6 }));
}

TEST(SplitTriangleBounds, CutsAtTheSplit)
{
    Vec3 a = { 0, 0, 0 }, b = { 4, 0, 0 }, c = { 0, 4, 2 };
    const Vec3* v[3] = { &a, &b, &c };
    Box3 clip = MakeBox({ -10, -10, -10 }, { 10, 10, 10 });
    Box3 out[2];
    // The plane x = 1 cuts edge ab at (1, 0, 0) and edge bc at (1, 3, 1.5), three quarters of the
    // way from b to c. Both cut points belong to both sides, so the upper part, with b, reaches
    // (4, 3, 1.5).
    EXPECT_TRUE(SplitTriangleBounds(v, 1.0f, 0, clip, out));
    EXPECT_EQ(out[0].minv, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(out[0].maxv, (Vec3{ 1, 4, 2 }));
    EXPECT_EQ(out[1].minv, (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(out[1].maxv, (Vec3{ 4, 3, 1.5f }));

    // A vertex on the plane goes to both sides; the clip box limits both.
    EXPECT_TRUE(SplitTriangleBounds(v, 0.0f, 1, MakeBox({ -10, -10, -10 }, { 3, 10, 10 }), out));
    // Here a and b have y = 0 and lie on the plane, so the lower side is just the edge ab, cut
    // from x = 4 to x = 3 by the clip box.
    EXPECT_EQ(out[0].minv, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(out[0].maxv, (Vec3{ 3, 0, 0 }));
    EXPECT_EQ(out[1].maxv, (Vec3{ 3, 4, 2 }));

    // The whole triangle on one side leaves the other empty.
    EXPECT_TRUE(SplitTriangleBounds(v, 9.0f, 0, clip, out));
    EXPECT_TRUE(out[1].IsEmpty());
    EXPECT_EQ(out[0].maxv, (Vec3{ 4, 4, 2 }));
}

TEST(MortonCode, Cases)
{
    // Each coordinate is scaled, rounded and offset by 2^20 into 21 bits, and bit k of x, y and z
    // goes to bits 3k, 3k + 1 and 3k + 2. Zero becomes 2^20, so only k = 20 is set, at bits 60 to
    // 62.
    EXPECT_EQ((Vec3{ 0, 0, 0 }).MortonCode(1), (uint64_t(1) << 60) | (uint64_t(1) << 61) | (uint64_t(1) << 62));
    // -0.5 rounds away from zero to -1: x = 2^20 - 1, all its 20 low bits set.
    uint64_t code = (Vec3{ -0.5f, 0, 0 }).MortonCode(1);
    // Undoes the interleaving for x by collecting every third bit, starting from bit 0.
    uint64_t xBits = 0;
    for (int k = 0; k < 21; k++)
        xBits |= ((code >> (3 * k)) & 1) << k;
    EXPECT_EQ(xBits, (1u << 20) - 1);
    EXPECT_EQ(code >> 63, 0u);
    // NaN coordinates count as 0; huge ones saturate instead of faulting.
    EXPECT_EQ((Vec3{ NAN, 0, 0 }).MortonCode(1), (Vec3{ 0, 0, 0 }).MortonCode(1));
    EXPECT_EQ((Vec3{ 1e30f, -1e30f, INFINITY }).MortonCode(1), (Vec3{ 1e30f, -1e30f, INFINITY }).MortonCode(1));
    // The code must be the same after the table is initialised as before it: 7 << 60 is the same
    // three bits as in the first check.
    InitMortonTable();
    EXPECT_EQ((Vec3{ 0, 0, 0 }).MortonCode(1), uint64_t(7) << 60);
}

TEST(MortonCode, MatchesInterleaveModel)
{
    std::mt19937 random(24);
    std::uniform_real_distribution<float> value(-3e6f, 3e6f);
    std::vector<Vec3> points;
    std::vector<float> scales;
    for (int i = 0; i < 5000; i++) {
        // The ranges differ by axis on purpose: x often exceeds 2^20 and wraps in its 21 bits, y
        // stays within 3000, and z within 3, where rounding matters most.
        points.push_back({ value(random), value(random) / 1000, value(random) / 1e6f });
        scales.push_back(i % 3 == 0 ? 1.0f : i % 3 == 1 ? 0.25f : 3.0f);
    }
    std::ostringstream text;
    // Four words per point, in the order the script reads them: the coordinates at i to i + 2 and
    // the scale at i + 3.
    for (size_t i = 0; i < points.size(); i++) {
        PutFloat(text, points[i].x);
        PutFloat(text, points[i].y);
        PutFloat(text, points[i].z);
        PutFloat(text, scales[i]);
    }
    // The helper text must come first, since the script uses f and sys without defining them. It
    // computes in float32 because near 9e6 floats are 1 apart, so adding 0.5 is itself rounded,
    // and wider arithmetic would give other codes.
    std::string output = RunPython(std::string(PythonFloatHelpers()) +
                                   "import numpy as np, math\n"
                                   "w = open(sys.argv[1]).read().split()\n"
                                   "def coord(c, s):\n"
                                   "    v = np.float32(c) * np.float32(s)\n"
                                   "    r = v - np.float32(0.5) if math.copysign(1, v) < 0 else v + np.float32(0.5)\n"
                                   "    return (int(r) + (1 << 20)) & 0x1FFFFF\n"
                                   "out = []\n"
                                   "for i in range(0, len(w), 4):\n"
                                   "    s = f(w[i + 3])\n"
                                   "    c = [coord(f(w[i + a]), s) for a in range(3)]\n"
                                   "    code = 0\n"
                                   "    for k in range(21):\n"
                                   "        for a in range(3):\n"
                                   "            code |= ((c[a] >> k) & 1) << (3 * k + a)\n"
                                   "    out.append(str(code))\n"
                                   "print(' '.join(out))\n",
                                   text.str());
    std::istringstream in(output);
    for (size_t i = 0; i < points.size(); i++) {
        uint64_t expected;
        // Stops at the first missing number, so a script that fails or prints too little is not
        // compared against an unset value.
        ASSERT_TRUE(in >> expected);
        ASSERT_EQ(points[i].MortonCode(scales[i]), expected) << i;
    }
}

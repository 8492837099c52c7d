#include "Geom/KdTree.h"
#include "Geom/RayTriangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Geom;

namespace {

constexpr RayTriangleBounds kBounds = { 1e-4f, 0.00043402778f };

struct Triangle {
    Vec3 a, e1, e2;
};

// The rule written out plainly, every quotient divided as it stands.
float PlainTest(const Vec3& o, const Vec3& d, const Triangle& tri, const RayTriangleBounds& bounds, float& u, float& v)
{
    Vec3 h = Cross(d, tri.e2);
    float det = Dot(tri.e1, h);
    if (det == 0)
        return kHuge;
    Vec3 w = o - tri.a;
    u = Dot(w, h) / det;
    Vec3 q = Cross(w, tri.e1);
    v = Dot(d, q) / det;
    float t = Dot(tri.e2, q) / det;
    if (u < -bounds.tolerance || v < -bounds.tolerance || u + v > 1.0f + bounds.tolerance)
        return kHuge;
    if (!(t > bounds.nearest) || t >= kHuge)
        return kHuge;
    return t;
}

float PlainTest(const Vec3& o, const Vec3& d, const Triangle& tri, float& u, float& v)
{
    return PlainTest(o, d, tri, kBounds, u, v);
}

// x moved by `steps` floats up (or down when negative).
float Step(float x, int steps)
{
    for (; steps > 0; steps--)
        x = std::nextafter(x, kHuge);
    for (; steps < 0; steps++)
        x = std::nextafter(x, -kHuge);
    return x;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

Triangle RandomTriangle(std::mt19937& rng, float size)
{
    std::uniform_real_distribution<float> pos(-size, size);
    Vec3 p[3];
    for (Vec3& c : p)
        c = { pos(rng), pos(rng), pos(rng) };
    // Every fourth triangle lies in an axis plane, as walls and floors do.
    if (rng() % 4 == 0) {
        int axis = int(rng() % 3);
        p[1][axis] = p[0][axis];
        p[2][axis] = p[0][axis];
    }
    return { p[0], p[1] - p[0], p[2] - p[0] };
}

// A value within a few units in the last place of x.
float Jitter(std::mt19937& rng, float x)
{
    std::uniform_int_distribution<int> steps(-4, 4);
    float step = std::fabs(x) * 1.2e-7f + 1e-30f;
    return x + step * float(steps(rng));
}

} // namespace

// Rays aimed at the triangle's edges and corners, near limits and bests a
// float or two from the hit: wherever the plain rule hits below best, the
// same t, u and v come back bit for bit; elsewhere nothing below best.
TEST(RayTriangle, AnswersAsThePlainRule)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
    // Barycentric targets on and around the bounds of the rule.
    const float edges[] = { -1e-4f, 0.0f, 1.0f, 1.0001f, 0.5f };
    int64_t hits = 0, nearBounds = 0;
    for (int32_t i = 0; i < 400000; i++) {
        Triangle tri = RandomTriangle(rng, i % 2 ? 10.0f : 1000.0f);
        Vec3 d = Vec3{ sym(rng), sym(rng), sym(rng) }.Normalized();
        float bu = unit(rng), bv = unit(rng) * (1 - bu);
        switch (i % 4) {
        case 0:  // u or v on a bound
            (rng() % 2 ? bu : bv) = Jitter(rng, edges[rng() % 5]);
            break;
        case 1:  // u + v on its bound
            bu = unit(rng);
            bv = Jitter(rng, 1.0001f - bu);
            break;
        case 2:  // a corner
            bu = Jitter(rng, float(rng() % 2));
            bv = Jitter(rng, bu > 0.5f ? 0.0f : float(rng() % 2));
            break;
        default:
            break;
        }
        Vec3 target = tri.a + tri.e1 * bu + tri.e2 * bv;
        float distance;
        switch (i % 5) {
        case 0:
            distance = Jitter(rng, 0.00043402778f);
            break;
        case 1:
            distance = -unit(rng);
            break;
        default:
            distance = unit(rng) * 50.0f;
            break;
        }
        Vec3 origin = target - d * distance;
        float u0 = -7, v0 = -7;
        RayTriangleBounds bounds = kBounds;
        if (i % 5 == 0) {
            // The near limit a float or two from the hit.
            float t = PlainTest(origin, d, tri, { kBounds.tolerance, -kHuge }, u0, v0);
            if (t > 0 && t < kHuge)
                bounds.nearest = Step(t, int(rng() % 5) - 2);
        }
        float plain = PlainTest(origin, d, tri, bounds, u0, v0);
        float best = kHuge;
        if (i % 3 == 0 && plain < kHuge)
            best = Step(plain, int(rng() % 5) - 2);
        else if (i % 3 == 1)
            best = unit(rng) * 60.0f;
        float u = -7, v = -7;
        float got = RayTriangle(origin, d, tri.a, tri.e1, tri.e2, bounds, best, u, v);
        if (plain < best) {
            hits++;
            ASSERT_TRUE(SameBits(got, plain)) << i << ": " << got << " against " << plain;
            ASSERT_TRUE(SameBits(u, u0) && SameBits(v, v0)) << i;
        } else {
            ASSERT_FALSE(got < best) << i << ": " << got << " below best " << best;
        }
        nearBounds += plain < kHuge && (u0 < 0 || v0 < 0 || u0 + v0 > 1 || bounds.nearest != kBounds.nearest);
    }
    // The cases reach the hits and the hits on the far side of the bounds.
    EXPECT_GT(hits, 100000);
    EXPECT_GT(nearBounds, 10000);
}

// A kd-tree whose element test is RayTriangle finds, for every ray, the
// distance and the triangle that the plain rule over every triangle finds,
// and answers occlusion alike.
TEST(RayTriangle, KdTreeMatchesThePlainRuleOverEveryTriangle)
{
    using Tree = KdTree3<int32_t>;
    std::mt19937 rng(8);
    std::vector<Triangle> triangles;
    std::vector<Vec3> corners;
    // Small triangles and axis-aligned quads that share edges.
    for (int32_t i = 0; i < 3000; i++) {
        Triangle tri = RandomTriangle(rng, 0.6f);
        std::uniform_real_distribution<float> pos(-20.0f, 20.0f);
        Vec3 shift = { pos(rng), pos(rng), pos(rng) };
        tri.a = tri.a + shift;
        triangles.push_back(tri);
    }
    for (int32_t x = 0; x < 20; x++)
        for (int32_t y = 0; y < 20; y++) {
            Vec3 p = { float(x) * 2 - 20, float(y) * 2 - 20, 3.0f };
            triangles.push_back({ p, { 2, 0, 0 }, { 2, 2, 0 } });
            triangles.push_back({ p, { 2, 2, 0 }, { 0, 2, 0 } });
        }

    Tree tree(1e-4f);
    for (int32_t i = 0; i < int32_t(triangles.size()); i++) {
        const Triangle& t = triangles[i];
        Box3 box;
        box.AddPoint(t.a);
        box.AddPoint(t.a + t.e1);
        box.AddPoint(t.a + t.e2);
        box.Inflate(1e-4f);
        tree.elements.Add(i);
        tree.elementBoxes.Add(box);
    }
    const Triangle* data = triangles.data();
    tree.splitElement = Tree::SplitElement::FromLambda(
        [data](float position, int32_t axis, const Box3& box, const int32_t* element, Box3* parts) {
            const Triangle& t = data[*element];
            Vec3 b = t.a + t.e1, c = t.a + t.e2;
            const Vec3* v[3] = { &t.a, &b, &c };
            return SplitTriangleBounds(v, position, axis, box, parts);
        });
    tree.intersectElement = Tree::IntersectElement::FromLambda(
        [data](int64_t, const int32_t* element, const Tree::Ray& ray, float best) {
            const Triangle& t = data[*element];
            float u, v;
            return RayTriangle(ray.origin, ray.direction, t.a, t.e1, t.e2, kBounds, best, u, v);
        });
    tree.Build(2, false);

    std::uniform_real_distribution<float> pos(-22.0f, 22.0f), sym(-1.0f, 1.0f);
    int32_t hits = 0, blocked = 0;
    for (int32_t r = 0; r < 20000; r++) {
        Vec3 origin = { pos(rng), pos(rng), pos(rng) };
        Vec3 d = Vec3{ sym(rng), sym(rng), sym(rng) }.Normalized();
        // Every third ray runs down through the quads' shared edges.
        if (r % 3 == 0) {
            origin = { float(int32_t(pos(rng))), pos(rng), 10.0f };
            d = Vec3{ 0, sym(rng) * 0.3f, -1 }.Normalized();
        }
        // RayCast turns zero direction components into 1e-7; RayOccluded
        // takes the ray as given.
        Vec3 cast = d;
        for (int axis = 0; axis < 3; axis++)
            if (cast[axis] == 0.0f)
                cast[axis] = 1e-7f;
        float best = kHuge, nearest = kHuge, u, v;
        int32_t want = -1;
        for (int32_t i = 0; i < int32_t(triangles.size()); i++) {
            float t = PlainTest(origin, cast, triangles[i], u, v);
            if (t < best) {
                best = t;
                want = i;
            }
            nearest = std::min(nearest, PlainTest(origin, d, triangles[i], u, v));
        }
        const int32_t* hit = nullptr;
        float got = tree.RayCast(0, 0, { origin, d }, &hit, kHuge);
        ASSERT_TRUE(SameBits(got, best)) << r << ": " << got << " against " << best;
        if (want >= 0) {
            hits++;
            ASSERT_NE(hit, nullptr) << r;
            // Of two triangles hit at the same distance either may come first.
            float again = PlainTest(origin, cast, triangles[*hit], u, v);
            EXPECT_TRUE(*hit == want || SameBits(again, best)) << r;
        }

        float length = 15.0f;
        tree.NextStamp(0);
        Tree::Ray record = { origin, d, length, 0, nullptr, 0 };
        bool expected = nearest < length;
        ASSERT_EQ(tree.RayOccluded(record, 0, length), expected) << r;
        blocked += expected;
    }
    EXPECT_GT(hits, 5000);
    EXPECT_GT(blocked, 3000);
}

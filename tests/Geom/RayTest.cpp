#include "Geom/Ray.h"

#include <gtest/gtest.h>

#include <random>

using namespace Geom;

TEST(Ray3, DistanceModes)
{
    Ray3 ray = { { 0, 0, 0 }, { 2, 0, 0 } };
    struct Case { Vec3 p; int mode; float distance; };
    const Case cases[] = {
        { { 1, 3, 0 }, 0, 3 },    { { 1, 3, 0 }, 1, 3 },      { { 1, 3, 0 }, 2, 3 },
        { { -1, 3, 4 }, 0, 5 },   { { -1, 3, 4 }, 1, 1e37f }, { { -1, 3, 4 }, 2, 1e37f },
        { { 3, 0, 4 }, 0, 4 },    { { 3, 0, 4 }, 1, 4 },      { { 3, 0, 4 }, 2, 1e37f },  // beyond the segment's end
        { { 2, 0, 1 }, 2, 1 },    { { 0, 0, 0 }, 2, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ray.Distance(c.p, c.mode), c.distance) << c.p.x << " " << c.p.y << " " << c.p.z << " mode " << c.mode;
        float squared = ray.DistanceSquared(c.p, c.mode);
        EXPECT_EQ(squared, c.distance == 1e37f ? 1e37f : c.distance * c.distance);
    }
}

TEST(Ray3, IntersectTriangleCases)
{
    Vec3 a = { 0, 0, 0 }, b = { 1, 0, 0 }, c = { 0, 1, 0 };
    float u = -7, v = -7;
    // Parallel to the triangle: a miss that leaves u and v as they were.
    EXPECT_EQ((Ray3{ { 0, 0, 1 }, { 1, 1, 0 } }).IntersectTriangle(a, b, c, u, v, 0), 1e37f);
    EXPECT_EQ(u, -7.0f);
    EXPECT_EQ(v, -7.0f);

    // Exactly on the edge a-b with eps 0 is a hit; u weighs B and v weighs C.
    EXPECT_EQ((Ray3{ { 0.5f, 0, 1 }, { 0, 0, -1 } }).IntersectTriangle(a, b, c, u, v, 0), 1.0f);
    EXPECT_EQ(u, 0.5f);
    EXPECT_EQ(v, 0.0f);
    // On the hypotenuse.
    EXPECT_EQ((Ray3{ { 0.5f, 0.5f, 2 }, { 0, 0, -1 } }).IntersectTriangle(a, b, c, u, v, 0), 2.0f);
    // Two-sided: from below too; behind the origin gives a negative t.
    EXPECT_EQ((Ray3{ { 0.25f, 0.25f, -1 }, { 0, 0, 1 } }).IntersectTriangle(a, b, c, u, v, 0), 1.0f);
    EXPECT_EQ((Ray3{ { 0.25f, 0.25f, 3 }, { 0, 0, 1 } }).IntersectTriangle(a, b, c, u, v, 0), -3.0f);
    // Outside, unless the tolerance reaches.
    EXPECT_EQ((Ray3{ { -0.01f, 0.5f, 1 }, { 0, 0, -1 } }).IntersectTriangle(a, b, c, u, v, 0), 1e37f);
    EXPECT_EQ((Ray3{ { -0.01f, 0.5f, 1 }, { 0, 0, -1 } }).IntersectTriangle(a, b, c, u, v, 0.02f), 1.0f);
}

// Double-precision reference: plane hit, then barycentric weights of B and C.
static bool ReferenceTriangle(const Ray3& ray, const Vec3& a, const Vec3& b, const Vec3& c, double& t, double& u, double& v,
                              double& det)
{
    DVec3 o = DVec3::FromVec3(ray.c), d = DVec3::FromVec3(ray.d), A = DVec3::FromVec3(a);
    DVec3 e1 = DVec3::FromVec3(b) - A, e2 = DVec3::FromVec3(c) - A;
    DVec3 n = Cross(e1, e2);
    det = -Dot(n, d);
    if (det == 0)
        return false;
    DVec3 s = o - A;
    t = Dot(n, s) / det;
    DVec3 p = s + d * t;
    // Solve p = u e1 + v e2 in the plane.
    double e11 = Dot(e1, e1), e12 = Dot(e1, e2), e22 = Dot(e2, e2), p1 = Dot(p, e1), p2 = Dot(p, e2);
    double den = e11 * e22 - e12 * e12;
    u = (p1 * e22 - p2 * e12) / den;
    v = (p2 * e11 - p1 * e12) / den;
    return true;
}

TEST(Ray3, RandomRaysMatchDoublePrecision)
{
    std::mt19937 random(31);
    std::uniform_real_distribution<float> value(-5, 5);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; i++) {
        Vec3 a = { value(random), value(random), value(random) };
        Vec3 b = { value(random), value(random), value(random) };
        Vec3 c = { value(random), value(random), value(random) };
        Ray3 ray = { { value(random), value(random), value(random) }, { value(random), value(random), value(random) } };
        double t, u, v, det;
        if (!ReferenceTriangle(ray, a, b, c, t, u, v, det))
            continue;
        // Skip near-parallel rays and hits within a margin of an edge.
        double scale = Cross(DVec3::FromVec3(b - a), DVec3::FromVec3(c - a)).Length() * DVec3::FromVec3(ray.d).Length();
        const double margin = 1e-3;
        if (std::fabs(det) < 0.05 * scale || std::fabs(u) < margin || std::fabs(v) < margin || std::fabs(1 - u - v) < margin)
            continue;
        float gu, gv;
        float got = ray.IntersectTriangle(a, b, c, gu, gv, 0);
        bool inside = u >= 0 && v >= 0 && u + v <= 1;
        if (inside) {
            ASSERT_NE(got, 1e37f) << i;
            EXPECT_NEAR(got, t, 1e-3 * (1 + std::fabs(t))) << i;
            EXPECT_NEAR(gu, u, 1e-3) << i;
            EXPECT_NEAR(gv, v, 1e-3) << i;
            hits++;
        } else {
            EXPECT_EQ(got, 1e37f) << i;
            misses++;
        }
    }
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

TEST(RaySphere, Roots)
{
    Vec2 roots = RaySphere({ -5, 0, 0 }, { 1, 0, 0 }, 2);
    EXPECT_EQ(roots, (Vec2{ 3, 7 }));
    roots = RaySphere({ 5, 0, 0 }, { -2, 0, 0 }, 2);
    EXPECT_EQ(roots, (Vec2{ 1.5f, 3.5f }));
    // Inside: the near root is negative.
    roots = RaySphere({ 0, 0, 0 }, { 0, 1, 0 }, 2);
    EXPECT_EQ(roots, (Vec2{ -2, 2 }));
    EXPECT_EQ(RaySphere({ -5, 3, 0 }, { 1, 0, 0 }, 2), (Vec2{ 1e37f, 1e37f }));
    EXPECT_EQ(RaySphere({ -5, 0, 0 }, { 0, 0, 0 }, 2), (Vec2{ 1e37f, 1e37f }));
    EXPECT_EQ(RaySphereNear({ 0, 0, -10 }, { 0, 0, 1 }, 1), 9.0f);
    // Tangent: one double root.
    EXPECT_EQ(RaySphere({ -5, 2, 0 }, { 1, 0, 0 }, 2), (Vec2{ 5, 5 }));
}

TEST(RayCapsule, Cases)
{
    Vec3 normal;
    // halfHeight 0 is the sphere.
    const Vec3 origins[] = { { -5, 0.3f, 0.2f }, { 0, 0, 0 }, { 3, 3, 3 } };
    for (const Vec3& o : origins) {
        Vec3 d = Vec3{ 1, -0.1f, 0.05f } - o * 0.2f;
        float t = RayCapsule(o, d, 1.5f, 0, normal);
        EXPECT_EQ(t, RaySphereNear(o, d, 1.5f));
        if (t != 1e37f) {
            Vec3 expected = (o + d * t) / 1.5f;
            EXPECT_EQ(normal, expected);
        }
        EXPECT_EQ(RayCapsuleT(o, d, 1.5f, 0), t);
    }
    // The side: a horizontal ray.
    EXPECT_EQ(RayCapsule({ -5, 0, 1 }, { 1, 0, 0 }, 1, 2, normal), 4.0f);
    EXPECT_EQ(normal, (Vec3{ -1, 0, 0 }));
    // Starting inside the cylinder part: a negative t.
    EXPECT_EQ(RayCapsule({ 0, 0, 0 }, { 1, 0, 0 }, 1, 2, normal), -1.0f);
    // Straight down onto the top sphere.
    EXPECT_EQ(RayCapsule({ 0, 0, 10 }, { 0, 0, -1 }, 1, 2, normal), 7.0f);
    EXPECT_EQ(normal, (Vec3{ 0, 0, 1 }));
    // Straight up onto the bottom sphere.
    EXPECT_EQ(RayCapsule({ 0, 0, -10 }, { 0, 0, 1 }, 1, 2, normal), 7.0f);
    EXPECT_EQ(normal, (Vec3{ 0, 0, -1 }));
    // Above the side part, the ray passes over the top sphere's equator.
    float t = RayCapsule({ -5, 0, 2.5f }, { 1, 0, 0 }, 1, 2, normal);
    EXPECT_NEAR(t, 5 - std::sqrt(0.75f), 1e-6f);
    EXPECT_NEAR(normal.z, 0.5f, 1e-6f);
    EXPECT_NEAR(normal.Length(), 1.0f, 1e-6f);
    EXPECT_EQ(RayCapsule({ -5, 0, 3.5f }, { 1, 0, 0 }, 1, 2, normal), 1e37f);
    EXPECT_EQ(RayCapsuleT({ -5, 5, 0 }, { 1, 0, 0 }, 1, 2), 1e37f);
}

TEST(RayCylinder, Cases)
{
    Vec3 normal;
    EXPECT_EQ(RayCylinder({ -5, 0, 0 }, { 1, 0, 0 }, 1, 2, normal), 4.0f);
    EXPECT_EQ(normal, (Vec3{ -1, 0, 0 }));
    // Down onto the top cap, up onto the bottom cap.
    EXPECT_EQ(RayCylinder({ 0.5f, 0, 10 }, { 0, 0, -1 }, 1, 2, normal), 8.0f);
    EXPECT_EQ(normal, (Vec3{ 0, 0, 1 }));
    EXPECT_EQ(RayCylinder({ 0.5f, 0, -10 }, { 0, 0, 2 }, 1, 2, normal), 4.0f);
    EXPECT_EQ(normal, (Vec3{ 0, 0, -1 }));
    // Beside the cap, behind it, parallel above it.
    EXPECT_EQ(RayCylinder({ 1.5f, 0, 10 }, { 0, 0, -1 }, 1, 2, normal), 1e37f);
    EXPECT_EQ(RayCylinder({ 0.5f, 0, 10 }, { 0, 0, 1 }, 1, 2, normal), 1e37f);
    EXPECT_EQ(RayCylinder({ -5, 0, 3 }, { 1, 0, 0 }, 1, 2, normal), 1e37f);
    // A slanted ray into the cap's rim region.
    float t = RayCylinder({ 0, 0, 4 }, { 0.1f, 0, -1 }, 1, 2, normal);
    EXPECT_NEAR(t, 2.0f, 1e-6f);
    EXPECT_EQ(normal, (Vec3{ 0, 0, 1 }));
}

TEST(UprightShape, Containment)
{
    UprightShape shape = { { 10, 0, 0 }, 1, 2 };
    struct Case { Vec3 p; bool capsule; bool cylinder; };
    const Case cases[] = {
        { { 10, 0, 0 }, true, true },        { { 10, 0, 2.5f }, true, false }, { { 10.9f, 0, 1.9f }, true, true },
        { { 10.9f, 0, 2.9f }, false, false }, { { 11, 0, 0 }, false, false }, { { 10, 0, 2 }, true, false },
        { { 10, 0, 3 }, false, false },      { { 10, 0, -2.99f }, true, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape.CapsuleContains(c.p), c.capsule) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(shape.CylinderContains(c.p), c.cylinder) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

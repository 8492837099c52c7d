/*
 * Exercises Frustum as a general convex volume, using hand-computed positions around a unit box. A
 * point is inside when its signed distance to the planes is zero or negative, and an optional
 * bounding sphere narrows the volume further. UnitBox supplies the volume that the tests inflate,
 * cut with an extra plane, clip polygons against or ask for corners. The last test switches to a
 * perspective volume to check its footprint on the ground.
 */
#include "Geom/Frustum.h"
#include "Geom/Polygon.h"

#include <gtest/gtest.h>

using namespace Geom;

static Frustum UnitBox()
{
    Frustum f;
    Box3 box;
    box.minv = { 0, 0, 0 };
    box.maxv = { 1, 1, 1 };
    f.FromBox(box);
    return f;
}

TEST(ConvexVolume, SphereTests)
{
    Frustum f = UnitBox();
    EXPECT_TRUE(f.IntersectsSphere({ 0.5f, 0.5f, 0.5f, 0.1f }));
    // The centre is 2 beyond the face x = 1, so radius 0 misses and radius 2.5 reaches the box.
    EXPECT_FALSE(f.IntersectsSphere({ 3, 0.5f, 0.5f, 0 }));
    EXPECT_TRUE(f.IntersectsSphere({ 3, 0.5f, 0.5f, 2.5f }));
    Frustum none;
    none.planeCount = 0;
    EXPECT_TRUE(none.IntersectsSphere({ 100, 0, 0, 0 }));

    f.SetSphere({ 0.5f, 0.5f, 0.5f }, 2.0f);
    EXPECT_EQ(f.sphereRadiusSquared, 4.0f);
    EXPECT_TRUE(f.Inflate(1.0f));
    EXPECT_EQ(f.sphereRadiusSquared, 9.0f);
    EXPECT_EQ(f.bounds.minv, (Vec3{ -1, -1, -1 }));
    EXPECT_TRUE(f.IntersectsSphere({ 1.5f, 0.5f, 0.5f, 0 }));
    // z = 2.5 is past the inflated face z = 2 but only sqrt(1 + 4) = 2.24 from the centre, within
    // radius 3, so the planes reject it and not the sphere.
    EXPECT_FALSE(f.IntersectsSphere({ 1.5f, 0.5f, 2.5f, 0 }));

    Frustum empty;
    empty.bounds = Box3();
    EXPECT_FALSE(empty.Inflate(1.0f));

    f = UnitBox();
    f.AddPlane({ 1, 1, 0, -1 });
    EXPECT_EQ(f.planeCount, 7);
    EXPECT_FALSE(f.IntersectsSphere({ 0.9f, 0.9f, 0.5f, 0.1f }));
    EXPECT_TRUE(f.IntersectsSphere({ 0.2f, 0.2f, 0.5f, 0.1f }));
}

TEST(ConvexVolume, ClipPolygon)
{
    Frustum f = UnitBox();
    Polygon inside;
    inside.points.Add({ 0.2f, 0.2f, 0.5f });
    inside.points.Add({ 0.2f, 0.8f, 0.5f });
    inside.points.Add({ 0.8f, 0.2f, 0.5f });
    Polygon clipped = inside;
    f.ClipPolygon(clipped);
    ASSERT_EQ(clipped.points.Count(), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(clipped.points[i], inside.points[i]);

    Polygon outside = inside;
    for (Vec3& p : outside.points)
        p.x += 5.0f;
    f.ClipPolygon(outside);
    EXPECT_EQ(outside.points.Count(), 0);

    Polygon across;
    across.points.Add({ -1, 0.5f, 0.5f });
    across.points.Add({ 2, 0.5f, 0.5f });
    across.points.Add({ 0.5f, 0.5f, 3 });
    f.ClipPolygon(across);
    ASSERT_GE(across.points.Count(), 3);
    // Cut points are rounded, so a vertex on a face may lie slightly outside it.
    for (const Vec3& p : across.points)
        for (int i = 0; i < f.planeCount; i++)
            EXPECT_LE(f.planes[i].Distance(p), 1e-5f);
}

TEST(ConvexVolume, CornersAndGroundQuad)
{
    Frustum f = UnitBox();
    f.CornersFromPlanes();
    EXPECT_EQ(f.corners[0], (Vec3{ 0, 1, 1 }));
    EXPECT_EQ(f.corners[6], (Vec3{ 1, 0, 0 }));

    // A view frustum looking along +x from the origin, footprint a trapezoid.
    Mat4 view = { { { 0, 0, 1, 0 }, { -1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 0, 1 } } };
    Frustum v;
    v.SetFromViewProjection(Mat4::Multiply(view, Mat4::Perspective(90, 1, 1, 10, 1)));
    GroundQuad quad;
    v.FitGroundQuad(quad, 1e-3f);
    for (const Vec3& c : v.corners)
        for (const Vec3& edge : quad.edges)
            EXPECT_LE(edge.x * c.x + edge.y * c.y + edge.z, 1e-3f);
    // At 90 degrees the half width equals x, so y reaches 1 at x = 1 and 10 at x = 10.
    EXPECT_NEAR(quad.bounds.minv.x, 1.0f, 1e-3f);
    EXPECT_NEAR(quad.bounds.maxv.x, 10.0f, 1e-3f);
    EXPECT_NEAR(quad.bounds.maxv.y, 10.0f, 1e-2f);
    EXPECT_NEAR(quad.bounds.minv.y, -10.0f, 1e-2f);
}

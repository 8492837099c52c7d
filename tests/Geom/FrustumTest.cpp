/*
 * Checks how a Frustum is built from a projection matrix or from a box, and that its planes,
 * corners and bounds agree with each other. Plane normals point outwards, so inside points have
 * negative distances. From a matrix the planes come in the order near, left, right, top, bottom,
 * far, and tests pick planes by these indices. CornersFromPlanes then rebuilds corners and bounds
 * from the planes alone, as a cross-check on the values stored at construction.
 */
#include "Geom/Frustum.h"

#include <gtest/gtest.h>

using namespace Geom;

static void ExpectVecNear(const Vec3& a, const Vec3& b, float tolerance, int index)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << index;
    EXPECT_NEAR(a.y, b.y, tolerance) << index;
    EXPECT_NEAR(a.z, b.z, tolerance) << index;
}

TEST(Frustum, FromUnitCubeMatrix)
{
    Frustum f;
    f.SetFromViewProjection(Mat4::Ortho(-1, 1, 1, -1, -1, 1));
    EXPECT_EQ(f.planeCount, 6);
    const Vec3 corners[8] = { { -1, 1, -1 }, { 1, 1, -1 }, { 1, -1, -1 }, { -1, -1, -1 },
                              { -1, 1, 1 },  { 1, 1, 1 },  { 1, -1, 1 },  { -1, -1, 1 } };
    for (int k = 0; k < 8; k++)
        ExpectVecNear(f.corners[k], corners[k], 1e-6f, k);
    const Vec3 normals[6] = { { 0, 0, -1 }, { -1, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 } };
    for (int i = 0; i < 6; i++) {
        ExpectVecNear(f.planes[i].n, normals[i], 1e-6f, i);
        EXPECT_NEAR(f.planes[i].d, -1.0f, 1e-6f) << i;
    }
    EXPECT_EQ(f.bounds.minv, (Vec3{ -1, -1, -1 }));
    EXPECT_EQ(f.bounds.maxv, (Vec3{ 1, 1, 1 }));
}

TEST(Frustum, FromPerspective)
{
    Frustum f;
    // Set beforehand to show that building from a matrix clears an earlier sphere.
    f.sphereRadiusSquared = 9;
    f.SetFromViewProjection(Mat4::Perspective(90, 1, 1, 100, 1));
    EXPECT_EQ(f.sphereRadiusSquared, 0.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_LT(f.planes[i].Distance({ 0, 0, 50 }), 0.0f) << i;
        EXPECT_NEAR(f.planes[i].n.Length(), 1.0f, 1e-6f) << i;
    }
    EXPECT_GT(f.planes[0].Distance({ 0, 0, 0.5f }), 0.0f);
    EXPECT_GT(f.planes[5].Distance({ 0, 0, 101 }), 0.0f);
    // At 90 degrees the side planes are at |x| = z and |y| = z, so 60 at depth 50 is outside.
    EXPECT_GT(f.planes[1].Distance({ -60, 0, 50 }), 0.0f);   // left is -x in view space
    EXPECT_GT(f.planes[3].Distance({ 0, 60, 50 }), 0.0f);    // top is +y
    ExpectVecNear(f.corners[0], { -1, 1, 1 }, 1e-4f, 0);
    // Far corners are about 100 in size and carry more rounding error, hence the wider tolerance
    // than at the near plane.
    ExpectVecNear(f.corners[6], { 100, -100, 100 }, 2e-2f, 6);

    // The corners are the common points of the planes.
    Frustum again = f;
    again.CornersFromPlanes();
    for (int k = 0; k < 8; k++)
        ExpectVecNear(again.corners[k], f.corners[k], 2e-2f, k);
    for (int axis = 0; axis < 3; axis++) {
        EXPECT_NEAR(again.bounds.minv[axis], f.bounds.minv[axis], 2e-2f);
        EXPECT_NEAR(again.bounds.maxv[axis], f.bounds.maxv[axis], 2e-2f);
    }

    // A view matrix in front: world points go through it.
    Mat4 view = Mat4::FromMat3(Mat3::AxisChange);
    Frustum world;
    world.SetFromViewProjection(Mat4::Multiply(view, Mat4::Perspective(90, 1, 1, 100, 1)));
    EXPECT_LT(world.planes[0].Distance({ 50, 0, 0 }), 0.0f);
    EXPECT_GT(world.planes[0].Distance({ -50, 0, 0 }), 0.0f);
}

TEST(Frustum, MirroredDepthKeepsInsideNegative)
{
    Frustum f;
    // Swapping the two depth arguments mirrors z. Plane signs must not flip with it, and plane 0
    // now bounds the z = 1 side.
    f.SetFromViewProjection(Mat4::Ortho(-1, 1, 1, -1, 1, -1));
    for (int i = 0; i < 6; i++)
        EXPECT_LT(f.planes[i].Distance({ 0.2f, -0.3f, 0.1f }), 0.0f) << i;
    EXPECT_GT(f.planes[0].Distance({ 0, 0, 2 }), 0.0f);
}

TEST(Frustum, FromBox)
{
    Box3 box;
    box.AddPoint({ 0, 0, 0 });
    box.AddPoint({ 1, 2, 3 });
    Frustum f;
    f.sphereRadiusSquared = 4;
    f.FromBox(box);
    EXPECT_EQ(f.planeCount, 6);
    EXPECT_EQ(f.sphereRadiusSquared, 0.0f);
    EXPECT_EQ(f.planes[5].n, (Vec3{ 1, 0, 0 }));
    EXPECT_EQ(f.planes[5].d, -1.0f);
    EXPECT_EQ(f.corners[0], (Vec3{ 1, 0, 0 }));
    const int order[8] = { 6, 4, 0, 2, 7, 5, 1, 3 };
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(f.corners[k], box.Corner(order[k])) << k;
        // A box corner is the meeting point of exactly three faces. The whole-number coordinates
        // make the distances exact, so comparing with 0 works: (1, 0, 0) lies on x = 1, y = 0 and
        // z = 0.
        int onPlanes = 0;
        for (int i = 0; i < 6; i++) {
            float distance = f.planes[i].Distance(f.corners[k]);
            EXPECT_LE(distance, 0.0f);
            onPlanes += distance == 0.0f;
        }
        EXPECT_EQ(onPlanes, 3) << k;
    }
    EXPECT_EQ(f.bounds.minv, box.minv);
    EXPECT_EQ(f.bounds.maxv, box.maxv);
    for (int i = 0; i < 6; i++)
        EXPECT_LT(f.planes[i].Distance({ 0.5f, 1, 1.5f }), 0.0f) << i;

    // Recomputed corners come in the plane-triple order instead.
    f.CornersFromPlanes();
    // Corners 0 to 3 lie on the face x = 0 and 4 to 7 on x = 1, the face of plane 5. Bounds do not
    // depend on the order and stay the same.
    const Vec3 recomputed[8] = { { 0, 2, 3 }, { 0, 0, 3 }, { 0, 0, 0 }, { 0, 2, 0 },
                                 { 1, 2, 3 }, { 1, 0, 3 }, { 1, 0, 0 }, { 1, 2, 0 } };
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(f.corners[k], recomputed[k]) << k;
    EXPECT_EQ(f.bounds.minv, box.minv);
    EXPECT_EQ(f.bounds.maxv, box.maxv);
}

/*
 * Checks the fitting of an oriented box to points, the queries on a finished box, and the hull
 * walk that measures width along a direction. Fit results are judged by properties such as volume
 * and containment, because the order and signs of the axes are left open. Extents are half-sizes
 * measured from the centre along the box's axes. Failed fits must return false, and where the box
 * is inspected afterwards it must be all zero.
 */
#include "Geom/OrientedBox.h"

#include "Geom/ConvexHull.h"
#include "Geom/Quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace Geom;

// Compares raw bytes, so even a -0 left in a field would fail.
static void ExpectZeroed(const OrientedBox& box)
{
    OrientedBox zero{};
    EXPECT_EQ(std::memcmp(&box, &zero, sizeof box), 0);
}

TEST(OrientedBox, FitsTheCornersOfABox)
{
    Vec3 corners[8];
    // The bits of k choose the side on x, y and z: k = 5 gives (1, 1, 2). The box is 3 x 2 x 0.5,
    // so the half-sizes are 1.5, 1 and 0.25.
    for (int k = 0; k < 8; k++)
        corners[k] = { (k & 1) ? 1.0f : 4.0f, (k & 2) ? -1.0f : 1.0f, (k & 4) ? 2.0f : 2.5f };
    OrientedBox box;
    ASSERT_TRUE(box.Fit(corners, 8, 0));
    Vec3 sorted = { 0, 0, 0 };
    for (int k = 0; k < 3; k++) {
        const Vec3& axis = box.axes[k];
        // Each axis is a coordinate axis up to sign.
        float largest = std::max(std::fabs(axis.x), std::max(std::fabs(axis.y), std::fabs(axis.z)));
        EXPECT_NEAR(largest, 1.0f, 1e-5f);
        int along = std::fabs(axis.x) == largest ? 0 : std::fabs(axis.y) == largest ? 1 : 2;
        // The fit may return its axes in any order, so the extent is filed under the world axis it
        // lies along before comparing.
        sorted[along] = box.extents[k];
    }
    EXPECT_NEAR(sorted.x, 1.5f, 1e-4f);
    EXPECT_NEAR(sorted.y, 1.0f, 1e-4f);
    EXPECT_NEAR(sorted.z, 0.25f, 1e-4f);
    EXPECT_NEAR(box.centre.x, 2.5f, 1e-4f);
    EXPECT_NEAR(box.centre.y, 0.0f, 1e-4f);
    EXPECT_NEAR(box.centre.z, 2.25f, 1e-4f);
    EXPECT_NEAR(box.Volume(), 3.0f * 2.0f * 0.5f, 1e-3f);
}

TEST(OrientedBox, FitsARotatedCloudTightly)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // The cloud fills a 6 x 2 x 1 box, volume 12, turned by this frame. A good fit must stay
    // within 10 percent of that and well below the axis-aligned box.
    Mat3 frame = Quat::FromAxisAngle(37.0f, { 1, 2, 3 }).ToMat3();
    Array<Vec3> points;
    for (int i = 0; i < 500; i++) {
        Vec3 local = { 3.0f * unit(random), 1.0f * unit(random), 0.5f * unit(random) };
        local.MultiplyMat3(frame);
        points.Add(local);
    }
    OrientedBox box;
    ASSERT_TRUE(box.Fit(points.Data(), points.Count(), 0));
    Box3 aligned;
    for (const Vec3& p : points)
        aligned.AddPoint(p);
    Vec3 size = aligned.Size();
    EXPECT_LT(box.Volume(), 0.7f * size.x * size.y * size.z);
    EXPECT_LT(box.Volume(), 6.0f * 2.0f * 1.0f * 1.1f);
    // Every point lies in the box.
    for (const Vec3& p : points)
        for (int k = 0; k < 3; k++)
            EXPECT_LE(std::fabs(Dot(p - box.centre, box.axes[k])), box.extents[k] + 1e-4f);

    // Fewer axes: still deterministic, and never better than trying them all.
    OrientedBox one, again;
    ASSERT_TRUE(one.Fit(points.Data(), points.Count(), 1));
    ASSERT_TRUE(again.Fit(points.Data(), points.Count(), 1));
    EXPECT_EQ(std::memcmp(&one, &again, sizeof one), 0);
    // The factor leaves 0.1 percent for rounding when both searches settle on nearly the same box.
    EXPECT_GE(one.Volume(), box.Volume() * 0.999f);
}

TEST(OrientedBox, FailedHullGivesFalseAndZero)
{
    Vec3 line[5] = { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 }, { 4, 4, 4 } };
    OrientedBox box;
    // Gives the box a non-zero value first, so the check below proves that the failed fit cleared
    // it.
    box.extents = { 1, 1, 1 };
    EXPECT_FALSE(box.Fit(line, 5, 0));
    ExpectZeroed(box);
    Vec3 three[3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    EXPECT_FALSE(box.Fit(three, 3, 0));
    ExpectZeroed(box);
    EXPECT_FALSE(box.Fit(nullptr, 4, 0));
    EXPECT_FALSE(box.Fit(three, 0, 0));
}

TEST(OrientedBox, NullBoxAndQueries)
{
    OrientedBox null{};
    // The axes are valid here, so it is the zero extents alone that make the box null.
    null.axes = Mat3::Identity;
    Vec3 corners[8];
    EXPECT_EQ(null.GetCorners(corners), 0);
    EXPECT_EQ(null.Volume(), 0.0f);
    // A null box answers kHuge, whereas a ray that misses a real box gets back the limit passed
    // in, 100 below. Callers must allow for both.
    EXPECT_EQ(null.RayDistance({ { -5, 0, 0 }, { 1, 0, 0 } }, 100.0f), kHuge);

    OrientedBox box;
    box.centre = { 10, 0, 0 };
    box.extents = { 1, 1, 1 };
    box.axes = Mat3::FromYawPitchRoll(45, 0, 0);
    Box3 bounds = box.Bounds();
    // Turned by 45 degrees, the unit half-sizes reach cos 45 + sin 45 = sqrt(2) along x and y,
    // while z keeps its reach of 1.
    float r = std::sqrt(2.0f);
    EXPECT_NEAR(bounds.minv.x, 10 - r, 1e-5f);
    EXPECT_NEAR(bounds.maxv.y, r, 1e-5f);
    EXPECT_NEAR(bounds.minv.z, -1, 1e-5f);
    ASSERT_EQ(box.GetCorners(corners), 8);
    EXPECT_NEAR((corners[0] - box.centre).Length(), std::sqrt(3.0f), 1e-5f);
    // Corner 7 is the opposite of corner 0.
    EXPECT_NEAR((corners[0] + corners[7] - box.centre * 2.0f).Length(), 0.0f, 1e-5f);
    // A ray along x enters the rotated cube at its corner, sqrt(2) from the centre.
    EXPECT_NEAR(box.RayDistance({ { 0, 0, 0 }, { 1, 0, 0 } }, 100.0f), 10 - r, 1e-4f);
    EXPECT_EQ(box.RayDistance({ { 0, 5, 0 }, { 1, 0, 0 } }, 100.0f), 100.0f);

    box.Transform(Mat4::FromMat3(Mat3::Identity));
    EXPECT_EQ(box.centre, (Vec3{ 10, 0, 0 }));
}

// The walk over the hull's edges finds the same extent as a pass over every
// hull vertex, from wherever the previous query left it: nearby directions
// (as the fit's bisection asks) and unrelated ones.
TEST(OrientedBox, HullExtentMatchesEveryVertexPass)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    struct Case {
        const char* name;
        bool sphere;
        int count;
    };
    for (const Case& c : { Case{ "sphere", true, 4000 }, Case{ "cube", false, 4000 }, Case{ "few", false, 6 } }) {
        Array<Vec3> cloud;
        for (int i = 0; i < c.count; i++) {
            Vec3 p = { unit(random), unit(random), unit(random) };
            // Normalised Gaussian points spread evenly over the sphere, so nearly all become hull
            // vertices. The cube cloud leaves most of its points inside.
            if (c.sphere)
                p = Vec3{ normal(random), normal(random), normal(random) }.NormalizedSafe() * 5.0f;
            cloud.Add(p);
        }
        ConvexHull hull;
        ASSERT_TRUE(hull.Build(cloud)) << c.name;
        // One walker serves all 2000 queries, since the state left by the previous query is part
        // of what is tested.
        HullExtent walker;
        walker.Build(hull);
        Vec3 direction = { 1, 0, 0 };
        for (int q = 0; q < 2000; q++) {
            Vec3 step = { normal(random), normal(random), normal(random) };
            // Odd queries nudge the last direction by about 0.01; even ones jump to an unrelated
            // one.
            direction = (q % 2 ? direction + step * 0.01f : step).NormalizedSafe();
            float low = INFINITY, high = -INFINITY;
            for (const Vec3& p : hull.points) {
                low = std::min(low, Dot(p, direction));
                high = std::max(high, Dot(p, direction));
            }
            // Equality is exact, so the walk must reach vertices with the same extreme dot
            // products as the full pass, not merely close ones.
            ASSERT_EQ(walker.Extent(direction), high - low) << c.name << " query " << q;
        }
    }
}

#include "Import/BrushPolygons.h"

#include <gtest/gtest.h>

#include <cmath>

using Geom::DVec3;
using Geom::Plane3;
using Geom::Vec3;

namespace {

const DVec3 kBoxMin = { -8192.0, -8192.0, -8192.0 };
const DVec3 kBoxMax = { 8192.0, 8192.0, 8192.0 };

Plane3 MakePlane(Vec3 n, float d)
{
    n.Normalize();
    return { n, d };
}

QMapWinding Square(const Plane3& plane)
{
    QMapWinding w;
    QMapWinding::FromPlane(kBoxMin, kBoxMax, plane, w);
    return w;
}

QMapWinding Winding(std::initializer_list<DVec3> corners, const Plane3& plane)
{
    QMapWinding w;
    w.plane = plane;
    for (const DVec3& c : corners)
        w.corners.Add(c);
    return w;
}

double Distance(const Plane3& p, const DVec3& c) { return p.n.x * c.x + p.n.y * c.y + p.n.z * c.z + p.d; }

} // namespace

// The square lies on the plane, spans the box across the two axes other than
// the dominant one (ties to X, then Y) and runs clockwise seen from the front.
TEST(QMapWinding, FromPlaneCoversBoxAcrossDominantAxis)
{
    struct Case { Vec3 n; float d; int dominant; };
    for (const Case& c : { Case{ { 0, 0, 1 }, -64, 2 }, { { 0, 0, -1 }, 10, 2 }, { { 1, 0, 0 }, 3, 0 },
                           { { 0, -1, 0 }, 0, 1 }, { { 1, 1, 0 }, 5, 0 }, { { 0, 1, 1 }, -7, 1 },
                           { { 1, 1, 1 }, 100, 0 }, { { 0.2f, -0.9f, 0.3f }, 12.5f, 1 } }) {
        Plane3 plane = MakePlane(c.n, c.d);
        QMapWinding w = Square(plane);
        ASSERT_EQ(w.corners.Count(), 4);
        EXPECT_EQ(w.plane.n, plane.n);
        int u = c.dominant == 0 ? 1 : 0, v = c.dominant == 2 ? 1 : 2;
        for (const DVec3& corner : w.corners) {
            EXPECT_NEAR(Distance(plane, corner), 0.0, 1e-6) << c.n.x << c.n.y << c.n.z;
            EXPECT_EQ(std::fabs(corner[u]), 8192.0);
            EXPECT_EQ(std::fabs(corner[v]), 8192.0);
        }
        const DVec3* k = w.corners.Data();
        DVec3 normal = { plane.n.x, plane.n.y, plane.n.z };
        EXPECT_GT(Dot(Cross(k[3] - k[0], k[1] - k[0]), normal), 0.0);
    }
}

// A plane with no normal has no dominant axis to move along: the corners go
// to the far value instead of dividing by zero.
TEST(QMapWinding, FromPlaneWithZeroNormalUsesFarValue)
{
    QMapWinding w = Square({ { 0, 0, 0 }, 5 });
    ASSERT_EQ(w.corners.Count(), 4);
    for (const DVec3& corner : w.corners)
        EXPECT_EQ(corner.x, 1e30);
}

TEST(QMapWinding, ClipKeepsOrEmpties)
{
    Plane3 floor = MakePlane({ 0, 0, 1 }, 0);
    struct Case { const char* what; Plane3 clip; bool changed; int corners; };
    const float e = float(QMapWinding::kOnPlaneEpsilon);
    for (const Case& c : {
             Case{ "own plane", floor, false, 4 },
             Case{ "all behind", MakePlane({ 1, 0, 0 }, -9000), false, 4 },
             Case{ "all in front", MakePlane({ 1, 0, 0 }, 9000), true, 0 },
             Case{ "touching with an edge only", MakePlane({ 1, 0, 0 }, 8192), true, 0 },
             Case{ "lying in the clip plane", { { 0, 0, 1 }, e * 0.5f }, false, 4 },
             Case{ "cut in half", MakePlane({ 1, 0, 0 }, 0), true, 4 },
             Case{ "corner cut off", MakePlane({ 1, 1, 0 }, -8192.0f), true, 5 },
         }) {
        QMapWinding w = Square(floor);
        Array<DVec3> before = w.corners;
        EXPECT_EQ(w.ClipByPlane(c.clip), c.changed) << c.what;
        EXPECT_EQ(w.corners.Count(), c.corners) << c.what;
        if (!c.changed) {
            for (int32_t i = 0; i < before.Count() && i < w.corners.Count(); i++)
                EXPECT_EQ(w.corners[i], before[i]) << c.what;
        }
        for (const DVec3& corner : w.corners)
            EXPECT_LE(Distance(c.clip, corner), e) << c.what;
    }
}

// A corner within 1/1152 of the plane stays as it is and adds no crossing.
TEST(QMapWinding, CornerNearPlaneStaysWithoutCrossing)
{
    Plane3 floor = MakePlane({ 0, 0, 1 }, 0);
    double near = QMapWinding::kOnPlaneEpsilon * 0.5;
    QMapWinding w = Winding({ { 0, 0, 0 }, { 10, 0, 0 }, { 10, 10, 0 }, { 0, 10, 0 } }, floor);
    // x = 10 + near: corners at x = 10 count as on the plane.
    Plane3 clip = { { 1, 0, 0 }, float(-10.0 - near) };
    EXPECT_FALSE(w.ClipByPlane(clip));
    // A slanted plane through (10, 0) within the band and cutting the far edge.
    clip = MakePlane({ 1, 1, 0 }, -10.0f / std::sqrt(2.0f));
    EXPECT_TRUE(w.ClipByPlane(clip));
    ASSERT_EQ(w.corners.Count(), 3);
    EXPECT_EQ(w.corners[0], (DVec3{ 0, 0, 0 }));
    EXPECT_EQ(w.corners[1], (DVec3{ 10, 0, 0 }));
    EXPECT_EQ(w.corners[2], (DVec3{ 0, 10, 0 }));
}

// When the walk ends on the corner it started with, that copy is dropped.
TEST(QMapWinding, ClipDropsRepeatedLastCorner)
{
    Plane3 floor = MakePlane({ 0, 0, 1 }, 0);
    QMapWinding w = Winding({ { 0, 0, 0 }, { 4, 0, 0 }, { 4, 4, 0 }, { 0, 0, 0 } }, floor);
    EXPECT_TRUE(w.ClipByPlane({ { 1, 0, 0 }, -2 }));
    ASSERT_EQ(w.corners.Count(), 3);
    EXPECT_EQ(w.corners[0], (DVec3{ 0, 0, 0 }));
    EXPECT_EQ(w.corners[1], (DVec3{ 2, 0, 0 }));
    EXPECT_EQ(w.corners[2], (DVec3{ 2, 2, 0 }));
}

// Six planes of a cube: each face comes out as the cube's square face.
TEST(QMapWinding, CubeFacesFromSixPlanes)
{
    Plane3 planes[6] = { { { 1, 0, 0 }, -16 }, { { -1, 0, 0 }, -16 }, { { 0, 1, 0 }, -16 },
                         { { 0, -1, 0 }, -16 }, { { 0, 0, 1 }, -16 }, { { 0, 0, -1 }, -16 } };
    for (int j = 0; j < 6; j++) {
        QMapWinding w = Square(planes[j]);
        for (int k = 0; k < 6; k++)
            if (k != j)
                w.ClipByPlane(planes[k]);
        ASSERT_EQ(w.corners.Count(), 4) << j;
        for (const DVec3& c : w.corners) {
            EXPECT_EQ(std::fabs(c.x), 16.0);
            EXPECT_EQ(std::fabs(c.y), 16.0);
            EXPECT_EQ(std::fabs(c.z), 16.0);
        }
    }
}

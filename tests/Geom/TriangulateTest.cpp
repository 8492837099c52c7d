/*
 * Tests that cutting polygons into triangles, both in 2D and for flat polygons placed in space,
 * gives triangles that turn the expected way and together fill the outline. Shapes are written out
 * by hand or drawn as random stars from fixed seeds, so a failing round can be repeated.
 * CheckTriangulation judges the 2D results by doubled areas and centroids, while the test in space
 * compares normals and areas itself. Random stars may come back incomplete, but the triangles they
 * did yield must still be valid.
 */
#include "Geom/Triangulate.h"

#include "Geom/Matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace Geom;

static Array<Vec2> Make2D(std::initializer_list<Vec2> points)
{
    Array<Vec2> out;
    for (const Vec2& p : points)
        out.Add(p);
    return out;
}

// Twice the signed area: positive counterclockwise.
static double SignedArea(const Array<Vec2>& p)
{
    // The index j trails i by one and starts at the last point, so the closing edge is counted
    // too. An empty list skips the loop and gives 0; the clockwise unit square below gives -2.
    double sum = 0.0;
    for (int32_t i = 0, j = p.Count() - 1; i < p.Count(); j = i++)
        sum += double(p[j].x) * p[i].y - double(p[i].x) * p[j].y;
    return sum;
}

static double TriangleArea(const Array<Vec2>& p, const Triangle& t)
{
    // Doubled like SignedArea, so sums of it compare with that area without a factor.
    const Vec2 &a = p[t[0]], &b = p[t[1]], &c = p[t[2]];
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Every triangle lies inside the polygon and runs counterclockwise (the 2D
// triangulator turns clockwise input round); when the triangulation
// completed, the triangles cover the polygon's area.
static void CheckTriangulation(const Array<Vec2>& polygon, const TriangleList& triangles, bool complete)
{
    double area = std::fabs(SignedArea(polygon));
    double sum = 0.0;
    for (const Triangle& t : triangles) {
        // A failed ASSERT returns from this helper only, not from the calling test, so a caller
        // that must stop has to ask HasFailure.
        ASSERT_EQ(t.Count(), 3);
        double a = TriangleArea(polygon, t);
        EXPECT_GT(a, 0.0) << "triangle runs clockwise";
        sum += a;
        // A centroid lies strictly inside its triangle, which keeps the query off the outline
        // itself. In the L shape below, a triangle across the notch, (2,1), (1,1), (1,2), would be
        // caught by its centroid at about (1.33, 1.33).
        Vec2 centre = (polygon[t[0]] + polygon[t[1]] + polygon[t[2]]) / 3.0f;
        EXPECT_TRUE(PointInPolygon2D(polygon, centre)) << centre.x << " " << centre.y;
    }
    if (complete) {
        // Each ear cut removes one point until three are left as the last triangle, so 6 points
        // give 4 triangles.
        EXPECT_EQ(triangles.Count(), polygon.Count() - 2);
        EXPECT_NEAR(sum, area, area * 1e-4);
    }
}

TEST(Triangulate, SmallShapes)
{
    Array<Vec2> tri = Make2D({ { 0, 0 }, { 1, 0 }, { 0, 1 } });
    TriangleList out;
    ASSERT_TRUE(Triangulate2D(tri, out, true));
    ASSERT_EQ(out.Count(), 1);
    CheckTriangulation(tri, out, true);

    Array<Vec2> square = Make2D({ { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } });
    out.Resize(0);
    ASSERT_TRUE(Triangulate2D(square, out, true));
    CheckTriangulation(square, out, true);

    Array<Vec2> ell = Make2D({ { 0, 0 }, { 2, 0 }, { 2, 1 }, { 1, 1 }, { 1, 2 }, { 0, 2 } });
    for (bool best : { true, false }) {
        out.Resize(0);
        ASSERT_TRUE(Triangulate2D(ell, out, best));
        CheckTriangulation(ell, out, true);
        Array<Vec2> reversed = ell;
        reversed.Reverse();
        out.Resize(0);
        ASSERT_TRUE(Triangulate2D(reversed, out, best));
        CheckTriangulation(reversed, out, true);
    }
}

TEST(Triangulate, FirstEarModeAndFailures)
{
    // A convex polygon, counterclockwise: the first ear is vertex 0.
    Array<Vec2> hexagon;
    for (int i = 0; i < 6; i++)
        hexagon.Add({ std::cos(i * 1.0471976f), std::sin(i * 1.0471976f) });
    TriangleList out;
    ASSERT_TRUE(Triangulate2D(hexagon, out, false));
    // An ear is listed as previous point, ear, next point, and the point before 0 wraps round to
    // 5.
    EXPECT_EQ(out[0][0], 5);
    EXPECT_EQ(out[0][1], 0);
    EXPECT_EQ(out[0][2], 1);

    out.Resize(0);
    // Fewer than three points count as success with no triangles, whereas three points on one line
    // enclose no area and must report failure.
    EXPECT_TRUE(Triangulate2D(Make2D({ { 0, 0 }, { 1, 1 } }), out, true));
    EXPECT_EQ(out.Count(), 0);
    EXPECT_FALSE(Triangulate2D(Make2D({ { 0, 0 }, { 1, 0 }, { 2, 0 } }), out, true));
    EXPECT_EQ(out.Count(), 0);
}

TEST(Triangulate, PointInPolygon)
{
    Array<Vec2> square = Make2D({ { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 0 } });
    EXPECT_TRUE(PointInPolygon2D(square, { 0.5f, 0.5f }));
    EXPECT_FALSE(PointInPolygon2D(square, { -0.5f, 0.5f }));
    EXPECT_FALSE(PointInPolygon2D(square, { 0.5f, 1.5f }));
}

// Star-shaped about the origin: one random angle in each of n equal
// sectors (so no gap reaches 180 degrees from 4 points on and the polygon is
// simple), random radii.
static Array<Vec2> RandomStar(std::mt19937& random, int n, bool clockwise)
{
    std::uniform_real_distribution<float> jitter(0.0f, 0.9f), radius(0.2f, 1.0f);
    Array<Vec2> out;
    for (int i = 0; i < n; i++) {
        // Jitter stays below 0.9 of a sector, so neighbouring angles are less than 1.9 sectors
        // apart: for n = 4 that is 1.9 * 90 = 171 degrees.
        float a = (float(i) + jitter(random)) * 6.2831853f / float(n);
        float r = radius(random);
        out.Add({ r * std::cos(a), r * std::sin(a) });
    }
    if (clockwise)
        out.Reverse();
    return out;
}

TEST(Triangulate, RandomStarPolygons)
{
    std::mt19937 random(12345);
    int completed = 0;
    for (int round = 0; round < 300; round++) {
        int n = 3 + round % 40;
        Array<Vec2> star = RandomStar(random, n, round % 2 == 1);
        TriangleList out;
        bool complete = Triangulate2D(star, out, round % 3 != 0);
        completed += complete;
        CheckTriangulation(star, out, complete);
        // Stops at the first bad round, adding the round number that the helper's messages lack.
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
    // Ears may run out only on near-degenerate stars.
    EXPECT_GT(completed, 250);
}

TEST(Triangulate, PolygonKeepsItsWinding)
{
    std::mt19937 random(777);
    Mat3 frame = Mat3::FromYawPitchRoll(30, 50, 70);
    for (int round = 0; round < 50; round++) {
        Array<Vec2> star = RandomStar(random, 4 + round % 20, true);
        Polygon polygon;
        // The first two rows span the polygon's plane and the third lifts it 3 units off the
        // origin. Areas stay equal to the flat star's only while the rows are perpendicular and of
        // unit length.
        for (const Vec2& p : star)
            polygon.points.Add(frame[0] * p.x + frame[1] * p.y + frame[2] * 3.0f);
        Vec3 normal = polygon.ComputePlane().n;
        TriangleList out;
        bool complete = polygon.Triangulate(out);
        if (complete) {
            EXPECT_EQ(out.Count(), polygon.points.Count() - 2);
        }
        float area = 0.0f;
        for (const Triangle& t : out) {
            const Array<Vec3>& p = polygon.points;
            // Swapping two corners of a triangle would negate n and so fail the check against the
            // polygon's normal.
            Vec3 n = Cross(p[t[2]] - p[t[0]], p[t[1]] - p[t[0]]);
            EXPECT_GT(Dot(n, normal), 0.0f) << round;
            area += 0.5f * n.Length();
        }
        if (complete) {
            EXPECT_NEAR(area, std::fabs(SignedArea(star)) * 0.5, 1e-3) << round;
        }
    }
    TriangleList out;
    Polygon two;
    two.points.Add({ 0, 0, 0 });
    EXPECT_TRUE(two.Triangulate(out));
    EXPECT_EQ(out.Count(), 0);
}

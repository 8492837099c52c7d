// The plane search of the tree build's plane snapping against the plain
// rule: the first plane, in insertion order, that faces the polygon's way
// and on which every point of the polygon lies.
#include "engineexport/bsp/BspSnapPlanes.h"

#include "tests/Support/CoreStartup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using Geom::Plane3;
using Geom::Polygon;
using Geom::Vec3;

namespace {

int32_t PlainFind(const std::vector<Plane3>& planes, const Polygon& poly)
{
    for (size_t i = 0; i < planes.size(); i++)
        if (Dot(planes[i].n, poly.plane.n) > 0 && poly.Classify(planes[i], BspWorld::kEpsilon) == 0)
            return int32_t(i);
    return -1;
}

// Coordinates that many planes share, or miss by less than, about or more
// than the tolerance.
float NearCoordinate(std::mt19937& random)
{
    const float eps = BspWorld::kEpsilon;
    const float bases[] = { 0.0f, -0.0f, 1.0f, -3.0f, 64.0f, 4096.5f };
    const float offsets[] = { 0.0f, 0.0f, 0.0f, 0.5f * eps, -0.5f * eps, eps, -eps, 1.5f * eps, 2.5f * eps, -4.0f * eps };
    return bases[random() % 6] + offsets[random() % 10];
}

Plane3 RandomPlane(std::mt19937& random)
{
    const float inf = std::numeric_limits<float>::infinity();
    switch (random() % 10) {
    case 0: {
        // Slanted.
        Vec3 n = { 0.6f, 0.0f, 0.8f };
        if (random() % 2)
            n = { -0.6f, 0.0f, -0.8f };
        return { n, -NearCoordinate(random) };
    }
    case 1:
        return { { 1, 0, 0 }, random() % 2 ? inf : std::nanf("") };
    default: {
        Vec3 n = { 0, 0, 0 };
        int axis = int(random() % 3);
        float sign = random() % 2 ? 1.0f : -1.0f;
        n[axis] = sign;
        return { n, -sign * NearCoordinate(random) };
    }
    }
}

// A small quad near one of the shared coordinates, on an axis or slanted,
// facing either way; now and then one without points or with a point that
// is not finite.
Polygon RandomPolygon(std::mt19937& random)
{
    Polygon poly;
    const int kind = int(random() % 12);
    if (kind == 0)
        return poly;
    int axis = int(random() % 3), b = (axis + 1) % 3, c = (axis + 2) % 3;
    float at = NearCoordinate(random);
    float spread = random() % 2 ? 0.0f : 0.5f * BspWorld::kEpsilon;
    for (int k = 0; k < 4; k++) {
        Vec3 p = { 0, 0, 0 };
        p[axis] = at + (k == 2 ? spread : 0.0f);
        p[b] = (k == 1 || k == 2) ? 2.0f : 0.0f;
        p[c] = k >= 2 ? 3.0f : 0.0f;
        poly.points.Add(p);
    }
    if (kind == 1)
        poly.points[0].x = std::numeric_limits<float>::infinity();
    poly.plane.n[axis] = random() % 2 ? 1.0f : -1.0f;
    poly.plane.d = -poly.plane.n[axis] * at;
    if (kind == 2) {
        // Slanted, on one of the slanted planes.
        for (Vec3& p : poly.points)
            p = { 0.8f * p[b], p[c], -0.6f * p[b] - 1.25f * at };
        poly.plane = { { 0.6f, 0.0f, 0.8f }, at };
    }
    return poly;
}

} // namespace

TEST(BspSnapPlanes, FindsThePlaneOfThePlainSearch)
{
    CoreStartup core;
    BspSnapPlanes planes;
    for (uint32_t seed : { 1u, 2u, 3u }) {
        // The same search reused, as builds reuse it.
        planes.Clear();
        std::mt19937 random(seed);
        std::vector<Plane3> plain;
        int32_t found = 0;
        for (int32_t step = 0; step < 400; step++) {
            Plane3 plane = RandomPlane(random);
            // Repeats of a plane are ties the search must break by age.
            if (!plain.empty() && random() % 8 == 0)
                plane = plain[random() % plain.size()];
            planes.Add(plane);
            plain.push_back(plane);
            ASSERT_EQ(planes.Count(), int32_t(plain.size()));
            for (int k = 0; k < 6; k++) {
                Polygon poly = RandomPolygon(random);
                const Plane3* hit = planes.Find(poly);
                int32_t index = hit ? int32_t(hit - &planes[0]) : -1;
                ASSERT_EQ(index, PlainFind(plain, poly)) << "seed " << seed << " step " << step << " poly " << k;
                found += index >= 0;
            }
        }
        // The polygons met planes often enough for the ties to count.
        EXPECT_GT(found, 400) << seed;
    }
}

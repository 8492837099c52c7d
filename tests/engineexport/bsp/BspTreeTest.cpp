// The solid-leaf tree build and the point query of BspWorld.
#include "editor/map/BspWorld.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

using Geom::Plane3;
using Geom::Polygon;
using Geom::Vec3;

namespace {

// A convex polygon of the points (clockwise seen from the front), with
// the plane through them and the given flags.
Polygon MakePolygon(std::initializer_list<Vec3> points, uint64_t flags = 0)
{
    Polygon poly;
    for (const Vec3& p : points)
        poly.points.Add(p);
    poly.plane = poly.ComputePlane();
    poly.userData = flags;
    return poly;
}

// The six faces of the box lo..hi, facing inwards (the room inside is
// empty) or outwards (a solid block).
Array<Polygon> BoxFaces(const Vec3& lo, const Vec3& hi, bool inwards, uint64_t flags = 0)
{
    Vec3 c[8];
    for (int k = 0; k < 8; k++)
        c[k] = { (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z };
    const int faces[6][4] = { { 0, 2, 6, 4 }, { 1, 5, 7, 3 }, { 0, 4, 5, 1 }, { 2, 3, 7, 6 }, { 0, 1, 3, 2 },
                              { 4, 6, 7, 5 } };
    Vec3 centre = (lo + hi) * 0.5f;
    Array<Polygon> out;
    for (const auto& f : faces) {
        Polygon poly = MakePolygon({ c[f[0]], c[f[1]], c[f[2]], c[f[3]] }, flags);
        if ((poly.plane.Distance(centre) > 0) != inwards)
            poly.Flip();
        out.Add(poly);
    }
    return out;
}

} // namespace

TEST(BspTree, BoxFacingInwardsIsOneRoom)
{
    CoreStartup core;
    BspWorld world;
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), {});
    EXPECT_EQ(world.leafs.Count(), 1);
    EXPECT_EQ(world.FindLeaf({ 2, 2, 2 }), 0);
    for (const Vec3& p : { Vec3{ -1, 2, 2 }, Vec3{ 2, 5, 2 }, Vec3{ 2, 2, -3 }, Vec3{ 9, 9, 9 } })
        EXPECT_EQ(world.FindLeaf(p), -1) << p.x << " " << p.y << " " << p.z;
}

// The solid-leaf tree build, the point query, copying and cancelling.
#include "editor/map/BspWorld.h"

#include "Core/IO/MemoryStream.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "engineexport/bsp/BspSplitCount.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Geom::Plane3;
using Geom::Polygon;
using Geom::Vec3;

namespace {

// A w x 1 quad in the plane z = height, facing +z (or -z when down).
Polygon FloorQuad(float x, float y, float w, float height, bool down = false, uint64_t flags = 0)
{
    Polygon poly = MakePolygon({ { x, y, height }, { x, y + 1, height }, { x + w, y + 1, height }, { x + w, y, height } },
                               flags);
    if ((poly.plane.n.z > 0) == down)
        poly.Flip();
    return poly;
}

Array<Polygon> List(std::initializer_list<Polygon> polys)
{
    Array<Polygon> out;
    for (const Polygon& p : polys)
        out.Add(p);
    return out;
}

std::vector<uint8_t> Stored(const BspWorld& world)
{
    MemoryStream out;
    EXPECT_TRUE(world.Save(out));
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.DataSize());
}

} // namespace

TEST(BspTree, BoxFacingInwardsIsOneRoom)
{
    CoreStartup core;
    BspWorld world;
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), {});
    EXPECT_TRUE(TreeIsConsistent(world));
    EXPECT_EQ(world.leafs.Count(), 1);
    int32_t zone = 5;
    EXPECT_EQ(world.FindLeaf({ 2, 2, 2 }, &zone), 0);
    EXPECT_EQ(zone, -1);
    for (const Vec3& p : { Vec3{ -1, 2, 2 }, Vec3{ 2, 5, 2 }, Vec3{ 2, 2, -3 }, Vec3{ 9, 9, 9 } })
        EXPECT_EQ(world.FindLeaf(p), -1) << p.x << " " << p.y << " " << p.z;
    EXPECT_EQ(world.splitCount, 0);
    EXPECT_EQ(world.bounds.minv.x, 0.0f);
    EXPECT_EQ(world.bounds.maxv.z, 4.0f);
}

TEST(BspTree, BoxFacingOutwardsIsSolidWithSixLeafsAround)
{
    CoreStartup core;
    BspWorld world;
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, false), {});
    EXPECT_TRUE(TreeIsConsistent(world));
    EXPECT_EQ(world.leafs.Count(), 6);
    EXPECT_EQ(world.FindLeaf({ 2, 2, 2 }), -1);
    std::set<int32_t> around;
    for (const Vec3& p : { Vec3{ -1, 2, 2 }, Vec3{ 5, 2, 2 }, Vec3{ 2, -1, 2 }, Vec3{ 2, 5, 2 }, Vec3{ 2, 2, -1 },
                           Vec3{ 2, 2, 5 } })
        around.insert(world.FindLeaf(p));
    EXPECT_EQ(around, (std::set<int32_t>{ 0, 1, 2, 3, 4, 5 }));
}

// Nothing left to split: the root alone, with a zero plane and no leaf.
TEST(BspTree, EmptyOrDegenerateInputGivesAnEmptyTree)
{
    CoreStartup core;
    struct Case { const char* name; Array<Polygon> input; };
    Case cases[] = { { "empty", {} },
                     { "two points", List({ MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 } }) }) },
                     { "collinear", List({ MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } }) }) } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspWorld world;
        world.Build(c.input, {});
        ASSERT_EQ(world.nodes.Count(), 1);
        EXPECT_TRUE(world.nodes[0].HasZeroNormal());
        EXPECT_EQ(world.nodes[0].front, -1);
        EXPECT_EQ(world.leafs.Count(), 0);
        int32_t zone = 3;
        EXPECT_EQ(world.FindLeaf({ 0, 0, 0 }, &zone), -1);
        EXPECT_EQ(zone, -1);
    }
    BspWorld unbuilt;
    EXPECT_EQ(unbuilt.nodes.Count(), 0);
    EXPECT_EQ(unbuilt.FindLeaf({ 0, 0, 0 }), -1);
}

// Within 1/1152 of a plane a point lies on both sides: the front is tried
// first, so a point on a wall whose back is solid finds the room.
TEST(BspTree, PointOnAWallFindsTheRoom)
{
    CoreStartup core;
    BspWorld world;
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), {});
    struct Case { float x; int32_t leaf; };
    for (const Case& c : { Case{ 0.0f, 0 }, { 0.0008f, 0 }, { -0.0008f, 0 }, { -0.001f, -1 }, { 4.0008f, 0 },
                           { 4.001f, -1 } })
        EXPECT_EQ(world.FindLeaf({ c.x, 2, 2 }), c.leaf) << c.x;
}

// Space behind a lone polygon is solid for a structural polygon and open
// for a portal or hint; portal and hint polygons behind a structural wall
// are dropped with the space they would have opened.
TEST(BspTree, SolidAndOpenSpaceBehindPlanes)
{
    CoreStartup core;
    struct Case { const char* name; Array<Polygon> input; int32_t leafs; int32_t below; int32_t farBelow; };
    Case cases[] = {
        { "structural", List({ FloorQuad(0, 0, 4, 0) }), 1, -1, -1 },
        { "portal", List({ FloorQuad(0, 0, 4, 0, false, EdPoly::Portal) }), 2, 1, 1 },
        { "hint", List({ FloorQuad(0, 0, 4, 0, false, EdPoly::Hint) }), 2, 1, 1 },
        { "hint behind a wall", List({ FloorQuad(0, 0, 4, 0), FloorQuad(0, 0, 2, -2, false, EdPoly::Hint) }), 1, -1,
          -1 },
        { "floor behind a wall", List({ FloorQuad(0, 0, 4, 0), FloorQuad(0, 0, 2, -2) }), 2, 1, -1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspWorld world;
        world.Build(c.input, {});
        EXPECT_TRUE(TreeIsConsistent(world));
        EXPECT_EQ(world.leafs.Count(), c.leafs);
        EXPECT_EQ(world.FindLeaf({ 0.5f, 0.5f, 1 }), 0);
        EXPECT_EQ(world.FindLeaf({ 0.5f, 0.5f, -1 }), c.below);
        EXPECT_EQ(world.FindLeaf({ 0.5f, 0.5f, -3 }), c.farBelow);
    }
}

// The plane score's inputs: sides, coplanar polygons and points, splits,
// and the 256 extra splits of a cut that leaves a sliver.
// The tree of one polygon built directly is the tree the full build makes
// of it: the same nodes, leafs and bounds, for flat, slanted, open and
// degenerate polygons.
TEST(BspTree, OnePolygonTreeIsTheBuiltTree)
{
    CoreStartup core;
    const float third = 1.0f / 3.0f;
    struct Case {
        const char* name;
        Polygon poly;
    };
    Polygon zeroPlane = MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 } });
    zeroPlane.plane = { { 0, 0, 0 }, 0 };
    const Case cases[] = {
        { "floor", FloorQuad(0, 0, 4, 2) },
        { "floor facing down", FloorQuad(-3, 5, 2, -1, true) },
        { "slanted triangle", MakePolygon({ { 0.1f, 0, 0 }, { 1, 2.3f, third }, { 3, 0.7f, 5 } }) },
        { "slanted pentagon", MakePolygon({ { 0, 0, 0 }, { 0, 2, 1 }, { 2, 3, 2 }, { 4, 2, 1 }, { 4, 0, 0 } }) },
        { "portal", MakePolygon({ { 0, 0, 0 }, { 0, 0, 4 }, { 0, 4, 4 }, { 0, 4, 0 } }, EdPoly::Portal) },
        { "hint", MakePolygon({ { 0, 0, 0 }, { 0, 4, 0 }, { 0, 4, 4 }, { 0, 0, 4 } }, EdPoly::Hint) },
        { "structural", FloorQuad(1, 1, 1, 7, false, EdPoly::Structural) },
        { "repeated point", MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 1, 0 }, { 1, 1, 0 }, { 1, 0, 0 } }) },
        { "point on an edge", MakePolygon({ { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 2, 2, 0 } }) },
        { "collapses to a line", MakePolygon({ { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 3 } }) },
        { "two points", MakePolygon({ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 } }) },
        { "no points", Polygon() },
        { "zero plane", zeroPlane },
    };
    for (uint32_t expand : { 0u, uint32_t(BSP_EXPAND_BOUNDS) }) {
        for (const Case& c : cases) {
            BspSettings settings;
            settings.flags = expand;
            BspWorld built(settings), single(settings);
            built.Build(List({ c.poly }), {});
            Polygon copy = c.poly;
            // A world used before keeps nothing of its earlier tree.
            single.Build(BoxFaces({ 0, 0, 0 }, { 2, 2, 2 }, true), {});
            single.BuildSingle(copy);
            SCOPED_TRACE(std::string(c.name) + (expand ? " expanded" : ""));
            ASSERT_EQ(single.nodes.Count(), built.nodes.Count());
            for (int32_t i = 0; i < built.nodes.Count(); i++) {
                const BspNode &a = single.nodes[i], &b = built.nodes[i];
                EXPECT_EQ(std::memcmp(&a.plane, &b.plane, sizeof(Plane3)), 0) << i;
                EXPECT_EQ(a.leaf, b.leaf) << i;
                EXPECT_EQ(a.front, b.front) << i;
                EXPECT_EQ(a.back, b.back) << i;
                EXPECT_EQ(a.parent, b.parent) << i;
            }
            ASSERT_EQ(single.leafs.Count(), built.leafs.Count());
            for (int32_t i = 0; i < built.leafs.Count(); i++)
                EXPECT_EQ(single.leafs[i].node, built.leafs[i].node);
            EXPECT_EQ(std::memcmp(&single.bounds, &built.bounds, sizeof(Geom::Box3)), 0);
            EXPECT_EQ(single.splitCount, 0);
        }
    }
}

TEST(BspTree, CountPlaneSides)
{
    CoreStartup core;
    BspWorld world;
    Array<Polygon> polys = List({ FloorQuad(0, 0, 10, 0), FloorQuad(20, 0, 1, 0), FloorQuad(30, 3, 1, 0) });
    Array<Vec3> points;
    for (const Vec3& p : { Vec3{ 5.0004f, 0, 0 }, Vec3{ 4, 0, 0 }, Vec3{ 6, 0, 0 }, Vec3{ 7, 0, 0 } })
        points.Add(p);
    struct Case { float cut; bool withPoints; int32_t front, back, coplanar, splits; };
    for (const Case& c : { Case{ 5, false, 2, 0, 0, 1 }, { 0.005f, false, 2, 0, 0, 257 }, { 9.995f, false, 2, 0, 0, 257 },
                           { 0.02f, false, 2, 0, 0, 1 }, { 25, false, 1, 2, 0, 0 }, { 5, true, 4, 1, 1, 1 },
                           { -1, false, 3, 0, 0, 0 } }) {
        int32_t front, back, coplanar, splits;
        world.CountPlaneSides(polys, c.withPoints ? points : Array<Vec3>(), Plane3{ { 1, 0, 0 }, -c.cut }, front,
                              back, coplanar, splits);
        EXPECT_EQ(front, c.front) << c.cut;
        EXPECT_EQ(back, c.back) << c.cut;
        EXPECT_EQ(coplanar, c.coplanar) << c.cut;
        EXPECT_EQ(splits, c.splits) << c.cut;
    }
    int32_t front, back, coplanar, splits;
    world.CountPlaneSides(polys, {}, Plane3{ { 0, 0, 1 }, 0 }, front, back, coplanar, splits);
    EXPECT_EQ(coplanar, 3);
}

// The split choice counts the sides of a plane whose normal is exactly an
// axis from each polygon's extent on that axis; the counts must be those
// of CountPlaneSides, which looks at every point, also for points a hair
// inside or outside the 1/1152 band, slivers and planes facing either way.
TEST(BspTree, AxisPlaneCountsFromExtentsMatchCountPlaneSides)
{
    CoreStartup core;
    BspWorld world;
    std::mt19937 rng(97);
    const float eps = BspWorld::kEpsilon;
    // Coordinates near a few cut positions: exactly on them, within the
    // band, on its edges and just beyond.
    const float cuts[] = { 0.0f, 3.0f, -7.5f, 1000.25f };
    const float offsets[] = { 0.0f, 0.5f * eps, eps, std::nextafter(eps, 1.0f), 1.5f * eps, 0.004f, 0.3f, 2.0f };
    std::uniform_int_distribution<int> pickCut(0, 3), pickOffset(0, 7), pickCount(3, 6), coin(0, 1);
    auto coordinate = [&]() {
        float o = offsets[pickOffset(rng)];
        return cuts[pickCut(rng)] + (coin(rng) ? o : -o);
    };
    Array<Polygon> polys;
    for (int i = 0; i < 400; i++) {
        Polygon poly;
        int count = pickCount(rng);
        for (int k = 0; k < count; k++)
            poly.points.Add(Vec3{ coordinate(), coordinate(), coordinate() });
        poly.plane = poly.ComputePlane();
        polys.Add(poly);
    }
    // A thin quad across x = 3 whose cut leaves a sliver.
    polys.Add(MakePolygon({ { 2.995f, 0, 0 }, { 2.995f, 1, 0 }, { 3.5f, 1, 0 }, { 3.5f, 0, 0 } }));
    BspNodeShape shape;
    shape.Measure(polys);
    ASSERT_TRUE(shape.finite);
    int32_t slivers = 0;
    for (int axis = 0; axis < 3; axis++) {
        for (float cut : cuts) {
            for (float shift : { 0.0f, eps, -eps, 0.5f * eps }) {
                for (float sign : { 1.0f, -1.0f }) {
                    Plane3 plane = { { 0, 0, 0 }, -sign * (cut + shift) };
                    plane.n[axis] = sign;
                    ASSERT_EQ(BspExactAxis(plane), axis);
                    int32_t f0, b0, c0, s0, f1, b1, c1, s1;
                    world.CountPlaneSides(polys, {}, plane, f0, b0, c0, s0);
                    BspCountAxisSides(polys, shape, axis, plane, f1, b1, c1, s1);
                    SCOPED_TRACE(testing::Message() << "axis " << axis << " cut " << cut << " shift " << shift
                                                    << " sign " << sign);
                    EXPECT_EQ(f1, f0);
                    EXPECT_EQ(b1, b0);
                    EXPECT_EQ(c1, c0);
                    EXPECT_EQ(s1, s0);
                    slivers += s0 > 256;
                    // Without the sliver test every split counts once.
                    int32_t plainSplits = 0;
                    for (const Polygon& poly : polys)
                        plainSplits += poly.Classify(plane, eps) == 2;
                    BspCountAxisSides(polys, shape, axis, plane, f1, b1, c1, s1, false);
                    EXPECT_EQ(f1, f0);
                    EXPECT_EQ(b1, b0);
                    EXPECT_EQ(c1, c0);
                    EXPECT_EQ(s1, plainSplits);
                }
            }
        }
    }
    EXPECT_GT(slivers, 0);
    // Planes whose offset is not finite.
    for (float d : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity() }) {
        SCOPED_TRACE(d);
        Plane3 plane = { { 0, -1, 0 }, d };
        int32_t f0, b0, c0, s0, f1, b1, c1, s1;
        world.CountPlaneSides(polys, {}, plane, f0, b0, c0, s0);
        BspCountAxisSides(polys, shape, 1, plane, f1, b1, c1, s1);
        EXPECT_EQ(f1, f0);
        EXPECT_EQ(b1, b0);
        EXPECT_EQ(c1, c0);
        EXPECT_EQ(s1, s0);
    }

    EXPECT_EQ(BspExactAxis(Plane3{ { -0.0f, 0, -1 }, 2 }), 2);
    EXPECT_EQ(BspExactAxis(Plane3{ { 0.99999f, 0.001f, 0 }, 0 }), -1);
    EXPECT_EQ(BspExactAxis(Plane3{ { 0.6f, 0.8f, 0 }, 0 }), -1);
    polys[5].points[1].y = std::numeric_limits<float>::quiet_NaN();
    shape.Measure(polys);
    EXPECT_FALSE(shape.finite);
}

// Planes within 1/1152 of a larger polygon's plane, or of its negation,
// take that plane, so both polygons drop out at one node.
TEST(BspTree, NearlyCoplanarPolygonsSnapToTheLargerPlane)
{
    CoreStartup core;
    struct Case { float offset; bool down; int32_t planes, nodes; };
    for (const Case& c : { Case{ 0.0005f, false, 2, 2 }, { -0.0008f, false, 2, 2 }, { 0.002f, false, 4, 3 },
                           { 0.0005f, true, 2, 2 } }) {
        BspWorld world;
        world.Build(List({ FloorQuad(5, 5, 1, c.offset, c.down), FloorQuad(0, 0, 4, 0) }), {});
        EXPECT_TRUE(TreeIsConsistent(world));
        EXPECT_EQ(world.planeSet.Count(), c.planes) << c.offset;
        EXPECT_EQ(world.nodes.Count(), c.nodes) << c.offset;
        EXPECT_EQ(world.nodes[0].plane.d, 0.0f) << c.offset;
    }
}

// Axis planes through the point nearest the centre are tried only above
// axisSplitMinCount polygons and hint points, and only when new to the
// plane set; the polygons' own plane z = 0 is never new.
TEST(BspTree, AxisPlanesAboveTheCount)
{
    CoreStartup core;
    struct Case { int32_t polygons, hints, planes; };
    for (const Case& c : { Case{ 512, 0, 2 }, { 513, 0, 6 }, { 500, 12, 2 }, { 500, 13, 6 } }) {
        Array<Polygon> polys;
        for (int32_t i = 0; i < c.polygons; i++)
            polys.Add(FloorQuad(float(2 * i), 0, 1, 0));
        Array<Vec3> hints;
        for (int32_t i = 0; i < c.hints; i++)
            hints.Add(Vec3{ float(i), 0.5f, 1 });
        BspWorld world;
        world.Build(polys, hints);
        EXPECT_EQ(world.planeSet.Count(), c.planes) << c.polygons << " + " << c.hints;
        // Every polygon lies on the chosen plane: one room above, solid below.
        EXPECT_EQ(world.leafs.Count(), 1);
        EXPECT_EQ(world.nodes[0].plane.n.z, 1.0f);
    }
    BspWorld world;
    EXPECT_FALSE(world.FindOrAddPlane(Plane3{ { 1, 0, 0 }, -3 }));
    EXPECT_TRUE(world.FindOrAddPlane(Plane3{ { 1, 0, 0 }, -3 }));
    EXPECT_TRUE(world.FindOrAddPlane(Plane3{ { -1, 0, 0 }, 3 }));
    EXPECT_TRUE(world.FindOrAddPlane(Plane3{ { 0.995f, 0.0998749f, 0 }, -3.0150754f }));
    EXPECT_FALSE(world.FindOrAddPlane(Plane3{ { 1, 0, 0 }, -3.01f }));
    EXPECT_EQ(world.planeSet.Count(), 4);
}

TEST(BspTree, LogsOnlyWhenPortalizingAndNotQuiet)
{
    CoreStartup core;
    struct Case { uint32_t flags; int32_t lines; };
    // Portalizing adds nine lines of its own after the tree's three.
    for (const Case& c : { Case{ 0, 0 }, { BSP_PORTALIZE, 12 }, { BSP_PORTALIZE | BSP_QUIET, 0 } }) {
        BspSettings settings;
        settings.flags = c.flags;
        BspWorld world(settings);
        LogLines log;
        world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), {});
        EXPECT_EQ(log.lines.size(), size_t(c.lines)) << c.flags;
        if (c.lines > 0) {
            EXPECT_EQ(log.Count("BSP built in "), 1);
            // Six walls in a chain, the room at the bottom.
            EXPECT_EQ(log.Count("BSP stats: max depth 6 avg depth 6.0"), 1);
            EXPECT_EQ(log.Count("BSP input: 6 polys"), 1);
            EXPECT_EQ(log.Count("0 portals extracted"), 1);
        }
    }
}

TEST(BspTree, ExpandedBounds)
{
    CoreStartup core;
    BspSettings settings;
    settings.flags = BSP_EXPAND_BOUNDS;
    BspWorld world(settings);
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true), {});
    EXPECT_EQ(world.bounds.minv.y, -16.0f);
    EXPECT_EQ(world.bounds.maxv.z, 20.0f);
    world.Build({}, {});
    EXPECT_TRUE(world.bounds.IsEmpty());
}

// A cancel request empties the result only through ClearIfCancelled; the
// next build starts uncancelled. Clear keeps what the later stages reset.
TEST(BspTree, CancelAndClear)
{
    CoreStartup core;
    BspSettings settings;
    settings.coplanarBonus = 5;
    BspWorld world(settings);
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, false), {});
    std::vector<uint8_t> before = Stored(world);
    world.ClearIfCancelled();
    EXPECT_EQ(Stored(world), before);

    EXPECT_EQ(world.RequestCancel(), 0);
    EXPECT_EQ(world.RequestCancel(), 1);
    EXPECT_TRUE(world.IsCancelRequested());
    world.zones.Resize(2);
    world.ClearIfCancelled();
    EXPECT_EQ(world.nodes.Count(), 0);
    EXPECT_EQ(world.leafs.Count(), 0);
    EXPECT_TRUE(world.bounds.IsEmpty());
    EXPECT_EQ(world.zones.Count(), 2);
    EXPECT_EQ(world.planeSet.Count(), 12);
    EXPECT_EQ(world.settings.coplanarBonus, 5.0f);

    world.zones.Resize(0);
    world.Build(BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, false), {});
    EXPECT_FALSE(world.IsCancelRequested());
    EXPECT_EQ(Stored(world), before);
}

TEST(BspTree, CopyIsDeepAndWhole)
{
    CoreStartup core;
    BspSettings settings;
    settings.splitPenalty = 2;
    BspWorld world(settings);
    Array<Polygon> input = BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }, true);
    input.Add(FloorQuad(-2, 1, 8, 2));
    world.Build(input, {});
    world.leafs[0].worldPolys.Add(4);
    world.zones.Resize(1);
    world.zones[0].leafs.Resize(1);
    world.zones[0].leafs.Set(0);
    world.RequestCancel();

    BspWorld copy;
    copy.CopyFrom(world);
    EXPECT_EQ(Stored(copy), Stored(world));
    EXPECT_EQ(copy.settings.splitPenalty, 2.0f);
    EXPECT_EQ(copy.splitCount, world.splitCount);
    EXPECT_EQ(copy.planeSet.Count(), world.planeSet.Count());
    EXPECT_TRUE(copy.IsCancelRequested());
    copy.leafs[0].worldPolys[0] = 9;
    copy.zones[0].leafs.Clear(0);
    EXPECT_EQ(world.leafs[0].worldPolys[0], 4);
    EXPECT_TRUE(world.zones[0].leafs.Test(0));
}

// Hint points count like polygons in the balance of a plane: with none the
// earlier of two equal candidates wins, with points far on one side the
// plane that balances them does.
TEST(BspTree, HintPointsSteerThePlaneChoice)
{
    CoreStartup core;
    auto wallAt = [](float x) {
        Polygon poly = MakePolygon({ { x, 0, 0 }, { x, 0, 1 }, { x, 1, 1 }, { x, 1, 0 } });
        if (poly.plane.n.x < 0)
            poly.Flip();
        return poly;
    };
    struct Case { int32_t hints; float rootX; };
    for (const Case& c : { Case{ 0, 5 }, { 10, -5 } }) {
        Array<Vec3> hints;
        for (int32_t i = 0; i < c.hints; i++)
            hints.Add(Vec3{ -10, 0.5f, float(i) });
        BspWorld world;
        world.Build(List({ wallAt(5), wallAt(-5) }), hints);
        EXPECT_TRUE(TreeIsConsistent(world));
        EXPECT_EQ(world.nodes[0].plane.d, -c.rootX) << c.hints;
    }
}

namespace {

// Boxes of random sizes on a grid `spread` wide, facing either way, with
// slanted, portal and hint faces here and there: n boxes, 6 n polygons.
Array<Polygon> ScatteredBoxes(int32_t n, uint32_t seed, int spread = 40)
{
    std::mt19937 random(seed);
    Array<Polygon> out;
    for (int32_t i = 0; i < n; i++) {
        Vec3 lo = { float(random() % spread), float(random() % spread), float(random() % 8) };
        Vec3 hi = lo + Vec3{ float(1 + random() % 6), float(1 + random() % 6), float(1 + random() % 4) };
        uint64_t flags = random() % 9 == 0 ? uint64_t(EdPoly::Portal) : random() % 11 == 0 ? uint64_t(EdPoly::Hint) : 0;
        for (Polygon& poly : BoxFaces(lo, hi, random() % 3 == 0, flags)) {
            if (random() % 7 == 0) {
                // Tilt one corner out of the plane.
                poly.points[2].z += 0.37f;
                poly.points.Resize(3);
                poly.plane = poly.ComputePlane();
            }
            out.Add(poly);
        }
    }
    return out;
}

struct BuiltTree {
    std::vector<uint8_t> stored;
    int32_t splitCount = 0;
    std::vector<Geom::Vec4> planes;
};

BuiltTree BuildTree(const Array<Polygon>& polys, uint32_t flags)
{
    BspSettings settings;
    settings.flags = flags;
    BspWorld world(settings);
    world.Build(polys, {});
    BuiltTree tree;
    tree.stored = Stored(world);
    tree.splitCount = world.splitCount;
    for (int32_t e = 0; e < world.planeSet.Count(); e++)
        tree.planes.push_back(world.planeSet.KeyAt(e));
    return tree;
}

} // namespace

TEST(BspTree, ScratchKeptFromBuildToBuildChangesNoTree)
{
    CoreStartup core;
    struct Case {
        const char* name;
        Array<Polygon> polys;
        uint32_t flags;
    };
    const uint32_t portalize = BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    const Case cases[] = {
        { "one box", BoxFaces({ 0, 0, 0 }, { 2, 2, 2 }, true), 0 },
        { "few boxes", ScatteredBoxes(5, 1), 0 },
        { "scattered boxes", ScatteredBoxes(60, 2), 0 },
        { "portalized", ScatteredBoxes(40, 3), portalize },
        { "more than a thread keeps", ScatteredBoxes(720, 4), 0 },
        { "one box again", BoxFaces({ 1, 0, 0 }, { 2, 3, 2 }, false), 0 },
    };
    // Each tree as a thread that has built nothing before builds it.
    std::vector<BuiltTree> fresh;
    for (const Case& c : cases) {
        std::thread alone([&] { fresh.push_back(BuildTree(c.polys, c.flags)); });
        alone.join();
    }
    // Then all of them on one thread, twice over, after a cancelled build
    // that left subtrees pending: each build takes over what the one
    // before left.
    {
        BspWorld cancelled;
        cancelled.RequestCancel();
        cancelled.Build(cases[2].polys, {});
        ASSERT_GT(cancelled.nodes.Count(), 0);
    }
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < std::size(cases); i++) {
            SCOPED_TRACE(std::string(cases[i].name) + " round " + std::to_string(round));
            BuiltTree tree = BuildTree(cases[i].polys, cases[i].flags);
            EXPECT_GT(tree.stored.size(), 0u);
            EXPECT_TRUE(tree.stored == fresh[i].stored);
            EXPECT_EQ(tree.splitCount, fresh[i].splitCount);
            EXPECT_TRUE(tree.planes == fresh[i].planes);
        }
    }
}

namespace {

uint64_t Fnv1a(const void* bytes, size_t n, uint64_t hash = 1469598103934665603ull)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; i++) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

// Trees of overlapping boxes, some cut many times, keep the nodes, planes,
// leafs, portals and plane set recorded for them: the world's stored maps
// and its hash depend on every one of them, and a wrong shortcut in the
// split choice or the partition often changes a few nodes of a large tree
// and nothing else.
TEST(BspTree, ScatteredBoxesBuildTheirRecordedTrees)
{
    CoreStartup core;
    const uint32_t portalize = BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    struct Case {
        int32_t boxes;
        uint32_t flags;
        int32_t nodes, leafs, portals, splits;
        uint64_t hash;
    };
    const Case cases[] = {
        { 5, 0, 55, 26, 0, 0, 0x56eeead42c70466dull },
        { 5, portalize, 55, 26, 75, 0, 0x7da8069216782c05ull },
        { 60, 0, 541, 198, 0, 60, 0xe4287d50a81a806bull },
        { 60, portalize, 541, 198, 610, 60, 0x0cb36b7d58022f5bull },
        { 300, 0, 2672, 1038, 0, 76, 0xc2207b9de90a6346ull },
        { 300, portalize, 2672, 1038, 3401, 76, 0x5d1f110637d6e328ull },
        { 1500, 0, 19190, 7410, 0, 6696, 0x97e87a2bac46940cull },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxes) + " boxes, flags " + std::to_string(c.flags));
        BspSettings settings;
        settings.flags = c.flags;
        BspWorld world(settings);
        world.Build(ScatteredBoxes(c.boxes, 11 + c.boxes, c.boxes < 300 ? 40 : 200), {});
        EXPECT_EQ(world.nodes.Count(), c.nodes);
        EXPECT_EQ(world.leafs.Count(), c.leafs);
        EXPECT_EQ(world.portals.Count(), c.portals);
        EXPECT_EQ(world.splitCount, c.splits);
        std::vector<uint8_t> stored = Stored(world);
        uint64_t hash = Fnv1a(stored.data(), stored.size());
        for (int32_t e = 0; e < world.planeSet.Count(); e++) {
            Geom::Vec4 key = world.planeSet.KeyAt(e);
            hash = Fnv1a(&key, sizeof key, hash);
        }
        for (const BspNode& node : world.nodes)
            hash = Fnv1a(&node, sizeof node, hash);
        EXPECT_EQ(hash, c.hash);
    }
}

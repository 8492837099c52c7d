// Editor polygons pushed into the leafs of a built tree, and cut along it.
#include "editor/map/BspWorld.h"

#include "Geom/PointGrid.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Geom::Vec3;

namespace {

// A closed room 0..8 x 0..4 x 0..4 cut in two at x = 4 by a hint quad:
// two leafs, one for each half.
void BuildTwoRooms(BspWorld& world)
{
    Array<Geom::Polygon> input = BoxFaces({ 0, 0, 0 }, { 8, 4, 4 }, true);
    input.Add(MakePolygon({ { 4, 0, 0 }, { 4, 0, 4 }, { 4, 4, 4 }, { 4, 4, 0 } }, EdPoly::Hint));
    world.Build(input, {});
    ASSERT_TRUE(TreeIsConsistent(world));
    ASSERT_EQ(world.leafs.Count(), 2);
}

// A horizontal quad x0..x1 x 1..3 at height z.
EdPoly Slab(float x0, float x1, float z, uint64_t flags = 0)
{
    EdPoly poly = MakePoly({ { x0, 1, z }, { x0, 3, z }, { x1, 3, z }, { x1, 1, z } });
    poly.flags = flags;
    return poly;
}

// A vertical quad in the plane x = x, spanning 1..3 in y and z.
EdPoly Wall(float x)
{
    return MakePoly({ { x, 1, 1 }, { x, 1, 3 }, { x, 3, 3 }, { x, 3, 1 } });
}

std::vector<int32_t> Ints(const Array<int32_t>& list)
{
    return std::vector<int32_t>(list.begin(), list.end());
}

} // namespace

// Each leaf lists, ascending and once each, the ids of the visible polygons
// that reach it. Ids come from the caller's list, not from the polygons'
// own id field; only polygons that reach no leaf are reported.
TEST(BspWorldPolys, AssignsPolygonsToTheLeafsTheyReach)
{
    CoreStartup core;
    BspWorld world;
    BuildTwoRooms(world);
    int32_t left = world.FindLeaf({ 2, 2, 2 }), right = world.FindLeaf({ 6, 2, 2 });
    ASSERT_NE(left, right);

    EdPoly patch = MakePatch(3, 3, [](int32_t r, int32_t c) { return Vec3{ 2.0f + 2.0f * float(c), 1.0f + float(r), 1.5f }; });
    ASSERT_GT(patch.tessVerts.Count(), 0);
    Array<EdPoly> polys;
    polys.Add(Slab(0.5f, 7.5f, 0.5f));                 // spans both halves
    polys.Add(Slab(1, 2, 1));                          // left only
    polys.Add(Wall(4.01f));                            // within 1/72 of the cut
    polys.Add(Slab(0.5f, 7.5f, 2, EdPoly::Invisible)); // never assigned
    polys.Add(Slab(20, 22, 2));                        // in solid space
    polys.Add(Wall(6));                                // right only
    polys.Add(patch);                                  // spans the cut, never cut
    Array<int32_t> ids;
    for (int32_t id : { 90, 80, 70, 60, 50, 40, 30 })
        ids.Add(id);

    LogLines log;
    world.AssignWorldPolys(polys, ids);
    EXPECT_EQ(world.worldPolyCount, 7);
    EXPECT_EQ(Ints(world.leafs[left].worldPolys), (std::vector<int32_t>{ 30, 70, 80, 90 }));
    EXPECT_EQ(Ints(world.leafs[right].worldPolys), (std::vector<int32_t>{ 30, 40, 70, 90 }));
    for (const BspLeaf& leaf : world.leafs)
        EXPECT_EQ(leaf.polySet.Count(), 0);
    EXPECT_EQ(log.Count("world polys assigned to leafs in "), 1);
    EXPECT_EQ(log.Count("WARNING: 1 world polys not assigned to leafs"), 1);
    EXPECT_EQ(log.lines.size(), 2u);

    // Quiet: the same lists, no lines. A second run starts the lists anew.
    world.settings.flags = BSP_QUIET;
    LogLines quiet;
    world.AssignWorldPolys(polys, ids);
    EXPECT_EQ(Ints(world.leafs[left].worldPolys), (std::vector<int32_t>{ 30, 70, 80, 90 }));
    EXPECT_TRUE(quiet.lines.empty());

    // Without a tree every visible polygon is unassigned.
    BspWorld empty;
    LogLines unbuilt;
    empty.AssignWorldPolys(polys, ids);
    EXPECT_EQ(unbuilt.Count("WARNING: 6 world polys not assigned to leafs"), 1);
}

TEST(BspWorldPolys, SplitPolysOnATreeWithoutInnerNodesChangesNothing)
{
    CoreStartup core;
    BspWorld unbuilt, empty;
    empty.Build({}, {});
    for (BspWorld* world : { &unbuilt, &empty }) {
        Array<EdPoly> polys;
        polys.Add(Slab(0, 8, 2));
        polys.Add(Wall(3));
        EXPECT_FALSE(world->SplitPolys(polys, nullptr, 1.0f / 1152.0f));
        ASSERT_EQ(polys.Count(), 2);
        EXPECT_EQ(polys[0].verts.Count(), 4);
        EXPECT_EQ(polys[1].bounds.minv.x, 3.0f);
    }
}

// Pieces come out front first, then back, then those lying on a plane;
// each piece lies in one leaf.
TEST(BspWorldPolys, SplitPolysCutsAlongTheTree)
{
    CoreStartup core;
    BspWorld wall;
    Array<Geom::Polygon> plane;
    plane.Add(MakePolygon({ { 0, -10, -10 }, { 0, -10, 10 }, { 0, 10, 10 }, { 0, 10, -10 } }));
    wall.Build(plane, {});
    ASSERT_EQ(wall.nodes.Count(), 2);
    float facing = wall.nodes[0].plane.n.x;

    struct Case { float epsilon; bool cut; std::vector<int32_t> order; };
    // Tags: 0 in front, 1 behind, 2 spanning, 3 on the plane, 4 within
    // 1/576 of it on the front side.
    for (const Case& c : { Case{ 1.0f / 1152.0f, true, { 0, 2, 4, 1, 2, 3 } },
                           Case{ 1.0f / 576.0f, true, { 0, 2, 1, 2, 3, 4 } } }) {
        Array<EdPoly> polys;
        polys.Add(Wall(2 * facing));
        polys.Add(Wall(-2 * facing));
        polys.Add(Slab(-3, 3, 2));
        polys.Add(Wall(0));
        polys.Add(Wall(0.0015f * facing));
        for (int32_t i = 0; i < polys.Count(); i++)
            polys[i].tag = i;
        Geom::PointGrid grid(1.0f, 1.0f / 2304.0f);
        EXPECT_EQ(wall.SplitPolys(polys, &grid, c.epsilon), c.cut);
        std::vector<int32_t> order;
        for (const EdPoly& p : polys)
            order.push_back(p.tag);
        EXPECT_EQ(order, c.order) << c.epsilon;
    }

    BspWorld world;
    BuildTwoRooms(world);
    Array<EdPoly> polys;
    polys.Add(Slab(0.5f, 7.5f, 2));
    Geom::PointGrid grid(1.0f, 1.0f / 2304.0f);
    EXPECT_TRUE(world.SplitPolys(polys, &grid, 1.0f / 1152.0f));
    ASSERT_EQ(polys.Count(), 2);
    std::vector<int32_t> leafs;
    for (const EdPoly& piece : polys) {
        // Corners on the cut lie on both sides; a step inwards settles them.
        Vec3 centre = piece.GetCenter();
        int32_t leaf = world.FindLeaf(centre);
        for (const EdPolyVertex& v : piece.verts)
            EXPECT_EQ(world.FindLeaf(v.pos + (centre - v.pos) * 0.01f), leaf);
        leafs.push_back(leaf);
    }
    EXPECT_NE(leafs[0], leafs[1]);
}

// Editor polygons pushed into the leafs of a built tree, and cut along it.
#include "editor/map/BspWorld.h"

#include "Geom/PointGrid.h"
#include "editor/edpoly/EdPoly.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/editor/edpoly/EdPolyFixtures.h"
#include "tests/engineexport/bsp/BspFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

// The cut along the tree done the plain way, one level at a time: every
// poly is sorted to its side (a spanning one cut into a front copy and a
// back copy, in that order), a poly on the plane goes down the front and
// then the back subtree, and the parts are joined front, back, on-plane.
bool PlainSplit(const BspWorld& world, Array<EdPoly>& polys, int32_t node, Geom::PointGrid* grid, float epsilon)
{
    if (node < 0 || node >= world.nodes.Count() || world.nodes[node].IsLeafOrEmpty())
        return false;
    const Geom::Plane3 plane = world.nodes[node].plane;
    const Geom::Plane3 flipped = { { -plane.n.x, -plane.n.y, -plane.n.z }, -plane.d };
    const int32_t frontChild = world.nodes[node].front, backChild = world.nodes[node].back;
    bool cut = false;
    Array<EdPoly> front, back, coplanar;
    for (EdPoly& poly : polys) {
        int side = poly.ClassifyPlane(plane, epsilon);
        if (side == 1) {
            front.Add(poly);
        } else if (side == -1) {
            back.Add(poly);
        } else if (side == 0) {
            Array<EdPoly> one;
            one.Add(poly);
            cut |= PlainSplit(world, one, frontChild, grid, epsilon);
            cut |= PlainSplit(world, one, backChild, grid, epsilon);
            for (const EdPoly& piece : one)
                coplanar.Add(piece);
        } else {
            EdPoly part(poly);
            part.ClipByPlane(flipped, grid, 1.0f / 1152.0f);
            if (part.verts.Count() > 0)
                front.Add(part);
            part = poly;
            part.ClipByPlane(plane, grid, 1.0f / 1152.0f);
            if (part.verts.Count() > 0)
                back.Add(part);
            cut = true;
        }
    }
    if (front.Count() > 0)
        cut |= PlainSplit(world, front, frontChild, grid, epsilon);
    if (back.Count() > 0)
        cut |= PlainSplit(world, back, backChild, grid, epsilon);
    polys.Resize(0);
    for (const Array<EdPoly>* part : { &front, &back, &coplanar })
        for (const EdPoly& piece : *part)
            polys.Add(piece);
    return cut;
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

// Lists of one or many polys, lying on one side of a plane, across it, on
// it or empty, cut along trees of boxes and slanted planes: the pieces and
// their order, their corners to the bit and the cut flag are those of the
// plain cut, with the same weld grid filled the same way.
TEST(BspWorldPolys, SplitPolysGivesThePlainCutsPieces)
{
    CoreStartup core;
    std::mt19937 random(20);
    std::uniform_real_distribution<float> coordinate(-2.0f, 10.0f);
    auto point = [&] { return Vec3{ coordinate(random), coordinate(random), coordinate(random) }; };
    // A triangle through three random points, or an axis-aligned quad.
    auto randomPoly = [&](int32_t tag) {
        EdPoly poly;
        if (random() % 2) {
            poly = MakePoly({ point(), point(), point() });
        } else {
            float x0 = std::floor(coordinate(random)), x1 = x0 + 1 + float(random() % 6);
            float y0 = std::floor(coordinate(random)), y1 = y0 + 1 + float(random() % 6);
            poly = Slab(x0, x1, float(random() % 5));
            for (EdPolyVertex& v : poly.verts)
                v.pos.y = v.pos.y == 1 ? y0 : y1;
            poly.UpdateBounds();
        }
        poly.tag = tag;
        return poly;
    };
    int32_t cuts = 0, wholes = 0;
    for (int32_t round = 0; round < 40; round++) {
        BspWorld world;
        Array<Geom::Polygon> input = BoxFaces({ 0, 0, 0 }, { 8, 4, 4 }, round % 2 == 0);
        for (const Geom::Polygon& p : BoxFaces({ 2, 1, 1 }, { 5, 3, 3 }, round % 3 == 0))
            input.Add(p);
        for (int32_t k = 0; k < round % 4; k++)
            input.Add(MakePolygon({ point(), point(), point() }, k == 1 ? EdPoly::Hint : 0));
        world.Build(input, {});
        for (int32_t trial = 0; trial < 20; trial++) {
            Array<EdPoly> polys;
            int32_t count = trial % 5 == 0 ? 1 : int32_t(random() % 6);
            for (int32_t i = 0; i < count; i++)
                polys.Add(randomPoly(i));
            // Polys on tree planes and an empty one.
            if (trial % 7 == 3)
                polys.Add(Wall(0));
            if (trial % 11 == 5)
                polys.Add(Slab(0, 8, 4));
            if (trial % 13 == 6)
                polys.Add(EdPoly());
            const float epsilon = trial % 2 ? 1.0f / 576.0f : 1.0f / 1152.0f;
            Array<EdPoly> plain(polys);
            Geom::PointGrid grid(1.0f, 1.0f / 2304.0f), plainGrid(1.0f, 1.0f / 2304.0f);
            for (Geom::PointGrid* g : { &grid, &plainGrid }) {
                Vec3 seed = { 4.0f, 2.0f, 1.0f };
                g->WeldOrInsert(seed);
            }
            bool cut = world.SplitPolys(polys, &grid, epsilon);
            bool plainCut = PlainSplit(world, plain, 0, &plainGrid, epsilon);
            ASSERT_EQ(cut, plainCut) << round << " " << trial;
            ASSERT_EQ(polys.Count(), plain.Count()) << round << " " << trial;
            for (int32_t i = 0; i < polys.Count(); i++) {
                EXPECT_EQ(polys[i].tag, plain[i].tag);
                ASSERT_EQ(polys[i].verts.Count(), plain[i].verts.Count());
                for (int32_t v = 0; v < polys[i].verts.Count(); v++) {
                    const EdPolyVertex &a = polys[i].verts[v], &b = plain[i].verts[v];
                    EXPECT_EQ(std::memcmp(&a.pos, &b.pos, sizeof(Vec3)), 0);
                    EXPECT_EQ(std::memcmp(&a.uv, &b.uv, sizeof(Geom::Vec2)), 0);
                }
                EXPECT_EQ(std::memcmp(&polys[i].bounds, &plain[i].bounds, sizeof(Geom::Box3)), 0);
            }
            cuts += cut;
            wholes += !cut && polys.Count() > 0;
        }
    }
    // Both kinds of list were met.
    EXPECT_GT(cuts, 0);
    EXPECT_GT(wholes, 0);
}

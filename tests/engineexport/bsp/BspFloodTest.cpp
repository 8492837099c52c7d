// The might-see flood against a plain flood written apart: per vis portal a
// depth-first walk from its target leaf with a visited set of its own,
// trying every vis portal out of each leaf with the five tests in the plain
// order (source plane against the portal's box, the portal's points against
// the source plane, the source portal's box and points against the passing
// plane, then the visited bit). The world's flood must give the same
// might-see sets and counts, bit for bit, at every worker count.
#include "editor/map/BspWorld.h"

#include "Core/Threads/JobSystem.h"
#include "tests/Support/CoreStartup.h"
#include "tests/engineexport/bsp/BspFixtures.h"
#include "tests/engineexport/bsp/CellLayouts.h"
#include "tests/engineexport/bsp/MazeLayouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Geom::Plane3;
using Geom::Vec3;

const float kEps = 1.0f / 1152.0f;

// 0 within kEps of the plane, else the sign of the distance.
int PlainSide(const Plane3& plane, const Vec3& p)
{
    float s = plane.n.x * p.x + plane.n.y * p.y + plane.n.z * p.z + plane.d;
    if (std::fabs(s) <= kEps)
        return 0;
    return s < 0 ? -1 : 1;
}

bool AnyOnSide(const Array<Vec3>& points, const Plane3& plane, int side)
{
    for (const Vec3& p : points)
        if (PlainSide(plane, p) == side)
            return true;
    return false;
}

Plane3 PlainOrientedPlane(const BspWorld& world, const VisPortal& vis)
{
    Plane3 p = world.portals[vis.portal].polygon.plane;
    return vis.flipped ? Plane3{ { -p.n.x, -p.n.y, -p.n.z }, -p.d } : p;
}

// Signed distance of the box corner that is lowest (or highest) along the
// plane's normal.
float BoxExtreme(const Geom::Box3& box, const Plane3& plane, bool highest)
{
    Vec3 corner;
    for (int a = 0; a < 3; a++)
        corner[a] = (plane.n[a] > 0) == highest ? box.maxv[a] : box.minv[a];
    return plane.n.x * corner.x + plane.n.y * corner.y + plane.n.z * corner.z + plane.d;
}

std::vector<bool> PlainFlood(const BspWorld& world, int32_t v)
{
    const VisPortal& vis = world.visPortals[v];
    Plane3 sourcePlane = PlainOrientedPlane(world, vis);
    const Array<Vec3>& sourcePoints = world.portals[vis.portal].polygon.points;
    Geom::Box3 sourceBox = Geom::Box3::Empty();
    for (const Vec3& p : sourcePoints)
        sourceBox.AddPoint(p);
    std::vector<bool> visited(size_t(world.leafs.Count())), mightSee(size_t(world.leafs.Count()));
    visited[size_t(vis.sourceLeaf)] = true;
    mightSee[size_t(vis.sourceLeaf)] = mightSee[size_t(vis.targetLeaf)] = true;
    std::vector<std::pair<int32_t, int32_t>> stack = { { vis.targetLeaf, 0 } };
    while (!stack.empty()) {
        auto [u, k] = stack.back();
        stack.back().second++;
        visited[size_t(u)] = true;
        if (k >= world.leafs[u].visPortals.Count()) {
            stack.pop_back();
            continue;
        }
        const VisPortal& a = world.visPortals[world.leafs[u].visPortals[k]];
        const BspPortal& portal = world.portals[a.portal];
        Plane3 passPlane = PlainOrientedPlane(world, a);
        if (BoxExtreme(portal.bounds, sourcePlane, false) > 0 || !AnyOnSide(portal.polygon.points, sourcePlane, -1))
            continue;
        if (BoxExtreme(sourceBox, passPlane, true) < 0 || !AnyOnSide(sourcePoints, passPlane, 1))
            continue;
        if (visited[size_t(a.targetLeaf)])
            continue;
        mightSee[size_t(a.targetLeaf)] = true;
        stack.push_back({ a.targetLeaf, 0 });
    }
    return mightSee;
}

void BuildPortalized(BspWorld& world, const Array<Geom::Polygon>& polys)
{
    BspSettings settings;
    settings.flags = BSP_PORTALIZE | BSP_QUIET;
    world.SetSettings(settings);
    world.Build(polys, {});
}

// Every might-see set and count against the plain flood.
::testing::AssertionResult SameAsPlainFlood(const BspWorld& world)
{
    for (int32_t v = 0; v < world.visPortals.Count(); v++) {
        const VisPortal& vis = world.visPortals[v];
        std::vector<bool> plain = PlainFlood(world, v);
        int32_t count = 0;
        for (int32_t leaf = 0; leaf < world.leafs.Count(); leaf++) {
            count += plain[size_t(leaf)];
            if (vis.mightSee.Test(leaf) != plain[size_t(leaf)])
                return ::testing::AssertionFailure() << "vis portal " << v << " leaf " << leaf;
        }
        for (int32_t bit = world.leafs.Count(); bit < vis.mightSee.WordCount() * 64; bit++)
            if (vis.mightSee.Test(bit))
                return ::testing::AssertionFailure() << "vis portal " << v << " bit " << bit << " past the leafs";
        if (vis.mightSeeCount != count)
            return ::testing::AssertionFailure() << "vis portal " << v << " count " << vis.mightSeeCount
                                                 << " plain " << count;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(BspPortalFlow, MightSeeSetsAreThoseOfThePlainFlood)
{
    CoreStartup core;
    struct Layout {
        std::string name;
        Array<Geom::Polygon> polys;
    };
    std::vector<Layout> layouts;
    for (int slots : { 2, 3 }) {
        Array<Geom::Polygon> polys;
        std::set<Cell> cells = RoomMaze(slots, polys);
        for (const Geom::Polygon& poly : CellFaces(cells, 32, false))
            polys.Add(poly);
        layouts.push_back({ "room maze " + std::to_string(slots), polys });
    }
    std::set<Cell> corridor;
    for (int i = 0; i < 10; i++) {
        corridor.insert({ i, 0, 0 });
        corridor.insert({ 9, i, 0 });
    }
    layouts.push_back({ "hinted corridor", CellFaces(corridor, 4, true) });
    for (Maze& maze : GenerateMazes(8))
        layouts.push_back({ "generated layout " + std::to_string(maze.index), maze.polys });

    int32_t originalWorkers = GetJobSystem()->GetNumWorkers();
    int64_t followed = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        BspWorld world;
        BuildPortalized(world, layout.polys);
        ASSERT_GT(world.visPortals.Count(), 0);
        for (int workers : { 1, 3, 8 }) {
            SCOPED_TRACE(std::to_string(workers) + " workers");
            GetJobSystem()->Start(workers);
            for (VisPortal& vis : world.visPortals)
                vis.mightSee.SetRange(0, world.leafs.Count());
            world.PortalFlow();
            EXPECT_TRUE(SameAsPlainFlood(world));
            // The processing order: ascending might-see count, ties in index
            // order.
            ASSERT_EQ(world.visPortalOrder.Count(), world.visPortals.Count());
            for (int32_t k = 1; k < world.visPortalOrder.Count(); k++) {
                const VisPortal& a = world.visPortals[world.visPortalOrder[k - 1]];
                const VisPortal& b = world.visPortals[world.visPortalOrder[k]];
                EXPECT_TRUE(a.mightSeeCount < b.mightSeeCount ||
                            (a.mightSeeCount == b.mightSeeCount && world.visPortalOrder[k - 1] < world.visPortalOrder[k]))
                    << "position " << k;
            }
        }
        for (const VisPortal& vis : world.visPortals)
            followed += vis.mightSeeCount - 2;
    }
    // The layouts are open enough for the floods to go past the first leaf.
    EXPECT_GT(followed, 1000);
    GetJobSystem()->Start(originalWorkers);
}

#include "engine/nav/NavSystem.h"

#include "tests/Support/OracleProcess.h"
#include "tests/engine/nav/NavTestMeshes.h"

#include "engine/map/MapFile.h"
#include "engine/resources/ThreadRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace Engine;
using Geom::Vec3;
using Geom::Vec4;
using NavTest::MeshBuilder;
using NavTest::RouteLength;

namespace {

constexpr float kHalf = 1.0f;   // half the test agent's height
const Vec3 kUp = { 0, 0, kHalf };

// A navigation system over one map whose main-thread tasks the test runs.
struct NavWorld {
    MapFile map;
    NavSystem nav;
    std::vector<Delegate<void()>> tasks;

    NavWorld()
    {
        nav.runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromLambda(
            [this](const Delegate<void()>& task) { tasks.push_back(task); });
    }
    int32_t Add(const MeshBuilder& builder) { return map.navMeshes.Add(builder.Build()); }
    void Attach() { nav.AttachMap(&map); }
    void RunTasks()
    {
        std::vector<Delegate<void()>> run;
        run.swap(tasks);
        for (const Delegate<void()>& task : run)
            task();
    }
};

MeshBuilder Strip(float length)
{
    MeshBuilder b;
    b.Grid(0, 0, 0, int32_t(length), 1, [](int32_t, int32_t) { return true; });
    return b;
}

// A 10 x 10 room with a 2 x 2 pillar in the middle.
MeshBuilder Room()
{
    MeshBuilder b;
    b.Grid(0, 0, 0, 10, 10, [](int32_t i, int32_t j) { return !(i >= 4 && i < 6 && j >= 4 && j < 6); });
    return b;
}


bool OnMesh(const NavSystem& nav, int32_t hull, const Vec4& p)
{
    return nav.FindNearestTriangleFast(hull, Vec3{ p.x, p.y, p.z } - kUp, 0.01f) >= 0;
}

} // namespace

TEST(NavQueries, AttachMapBuildsTheRunTimeArrays)
{
    NavWorld world;
    MeshBuilder islands;
    islands.Grid(0, 0, 0, 3, 2, [](int32_t, int32_t) { return true; });
    islands.Grid(10, 0, 0, 2, 2, [](int32_t, int32_t) { return true; });
    MeshBuilder linked = islands;
    linked.Link({ 2.7f, 0.3f, 0 }, { 10.7f, 0.3f, 0 }, true, 20, 4, 12);
    world.Add(islands);
    world.Add(linked);
    world.Attach();
    ASSERT_EQ(world.nav.HullCount(), 2);
    const NavMeshRuntime& runtime = world.nav.meshes[0];
    const MapNavMesh& mesh = world.map.navMeshes[0];
    ASSERT_EQ(runtime.nodes.count, 20);
    float area = 0;
    for (int32_t i = 0; i < 20; i++) {
        const MapNavPoly& poly = mesh.polys[i];
        Vec3 centre = (mesh.vertices[int32_t(poly.a)] + mesh.vertices[int32_t(poly.b)] + mesh.vertices[int32_t(poly.c)]) / 3.0f;
        EXPECT_EQ(runtime.nodes[i].centre, centre) << i;
        EXPECT_FLOAT_EQ(runtime.triangleAreas[i], 0.5f);
        area += runtime.triangleAreas[i];
        EXPECT_NEAR(runtime.areaCdf[i], area / 10.0f, 1e-6f);
        for (int32_t k = 0; k < 3; k++) {
            int32_t n = runtime.nodes[i].neighbour[k];
            if (n >= 0) {
                EXPECT_FLOAT_EQ(runtime.nodes[i].cost[k], (runtime.nodes[n].centre - centre).Length());
            }
        }
        EXPECT_EQ(mesh.polyState[i], poly.links);
    }
    EXPECT_EQ(runtime.areaCdf[19], 1.0f);
    EXPECT_EQ(runtime.islands[0], runtime.islands[11]);
    EXPECT_NE(runtime.islands[0], runtime.islands[12]);
    EXPECT_EQ(runtime.islands[12], runtime.islands[19]);
    // A link joins the islands both ways.
    EXPECT_EQ(world.nav.meshes[1].islands[0], world.nav.meshes[1].islands[19]);
    EXPECT_EQ(world.nav.meshes[1].nodes[4].linkCount, 1);
}

// Indices from the map file that leave their arrays make the mesh unusable
// instead of being followed.
TEST(NavQueries, DamagedMeshAnswersNothing)
{
    struct Case {
        const char* name;
        void (*damage)(MapNavMesh&);
    };
    const Case cases[] = {
        { "vertex", [](MapNavMesh& m) { m.polys[1].b = uint32_t(m.vertices.count); } },
        { "neighbour", [](MapNavMesh& m) { m.polys[0].neighbour[2] = uint32_t(m.polys.count); } },
        { "link word", [](MapNavMesh& m) { m.polys[3].links = (1u << 16) | (1u << 8); } },
        { "link target", [](MapNavMesh& m) { m.links[0].endPoly = 99; } },
    };
    for (const Case& c : cases) {
        NavWorld world;
        MeshBuilder b = Strip(4);
        b.Link({ 0.7f, 0.3f, 0 }, { 3.7f, 0.3f, 0 }, false, 5, 0, 6);
        MapNavMesh& mesh = world.map.navMeshes[world.Add(b)];
        c.damage(mesh);
        world.Attach();
        EXPECT_FALSE(world.nav.meshes[0].valid) << c.name;
        EXPECT_EQ(world.nav.FindNearestTriangle(0, { 1, 0.5f, 0 }), -1) << c.name;
        Array<Vec4> route;
        EXPECT_FALSE(world.nav.FindRoute(0, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 3.5f, 0.5f, 1 }, route)) << c.name;
    }
}

// Every query treats a hull outside the mesh list as failed.
TEST(NavQueries, HullOutsideTheMeshListFails)
{
    NavWorld world;
    world.Add(Strip(4));
    world.Attach();
    for (int32_t hull : { -1, 1, 15, 1000 }) {
        EXPECT_EQ(world.nav.FindNearestTriangle(hull, { 1, 0.5f, 0 }), -1) << hull;
        EXPECT_EQ(world.nav.FindNearestTriangleFast(hull, { 1, 0.5f, 0 }, 10), -1) << hull;
        EXPECT_EQ(world.nav.Raycast(hull, 0, { { 1, 0.5f, 0 }, { 1, 0, 0 } }, 1, nullptr, -1), 0.0f) << hull;
        Array<Vec4> route;
        route.Add({ 1, 2, 3, 4 });
        EXPECT_FALSE(world.nav.FindRoute(hull, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 3.5f, 0.5f, 1 }, route)) << hull;
        EXPECT_EQ(route.count, 0);
        EXPECT_EQ(world.nav.PickRandomPoint(hull, { 1, 0.5f, 1 }, 2, true), Vec3(0, 0, 0)) << hull;
    }
    // A start triangle past the mesh is no start.
    Array<Vec4> route;
    EXPECT_FALSE(world.nav.FindRoute(0, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 3.5f, 0.5f, 1 }, route, 8));
    EXPECT_EQ(world.nav.Raycast(0, 8, { { 1, 0.5f, 0 }, { 1, 0, 0 } }, 1, nullptr, -1), 0.0f);
    NavSystem empty;
    EXPECT_EQ(empty.HullCount(), 0);
    EXPECT_EQ(empty.FindNearestTriangle(0, { 0, 0, 0 }), -1);
}

TEST(NavQueries, FindNearestTriangleFast)
{
    NavWorld world;
    MeshBuilder b;
    b.Grid(0, 0, 0, 2, 2, [](int32_t, int32_t) { return true; });
    b.Grid(0, 0, 3, 2, 2, [](int32_t, int32_t) { return true; });   // an upper storey
    world.Add(b);
    world.Attach();
    NavSystem& nav = world.nav;
    struct Case {
        Vec3 p;
        float range;
        bool found;
        float floor;
    };
    const Case cases[] = {
        { { 0.7f, 0.3f, 0.5f }, 10, true, 0 },
        { { 0.7f, 0.3f, 2.0f }, 10, true, 3 },    // nearer the upper storey
        { { 0.7f, 0.3f, 2.0f }, 0.5f, false, 0 }, // neither within range
        { { 1, 1, 0.25f }, 10, true, 0 },         // exactly above a corner
        { { 2, 2, 0.25f }, 10, true, 0 },         // above the outer corner
        { { 2.01f, 1, 0 }, 10, false, 0 },        // beside the mesh
    };
    for (const Case& c : cases) {
        int32_t t = nav.FindNearestTriangleFast(0, c.p, c.range);
        EXPECT_EQ(t >= 0, c.found) << c.p.x << " " << c.p.z;
        if (t >= 0) {
            EXPECT_EQ(world.map.navMeshes[0].vertices[int32_t(world.map.navMeshes[0].polys[t].a)].z, c.floor);
        }
    }
    // Disabled triangles are not found.
    for (MapNavPoly& poly : world.map.navMeshes[0].polys)
        poly.links |= 1;
    EXPECT_EQ(nav.FindNearestTriangleFast(0, { 0.7f, 0.3f, 0.5f }, 10), -1);
    EXPECT_EQ(nav.FindNearestTriangle(0, { 0.7f, 0.3f, 0.5f }), -1);
}

TEST(NavQueries, FindNearestTrianglePrefersTheFloorBelow)
{
    NavWorld world;
    MeshBuilder b;
    b.Grid(0, 0, 0, 1, 1, [](int32_t, int32_t) { return true; });
    // A wall standing beside the floor, 0.4 from the test points.
    b.Triangle({ 1.3f, 0, 0 }, { 1.3f, 1, 0 }, { 1.3f, 0.5f, 3 });
    world.Add(b);
    world.Attach();
    const MapNavMesh& mesh = world.map.navMeshes[0];
    auto floorHeight = [&](int32_t t) { return t < 0 ? -1.0f : mesh.vertices[int32_t(mesh.polys[t].a)].x; };
    // 0.9 above the floor against 0.4 from the wall: within half the height.
    EXPECT_EQ(floorHeight(world.nav.FindNearestTriangle(0, { 0.9f, 0.5f, 0.9f })), 0.0f);
    // 1.8 above: the wall is nearer by more than half the height.
    EXPECT_EQ(floorHeight(world.nav.FindNearestTriangle(0, { 0.9f, 0.5f, 1.8f })), 1.3f);
    // Far from every triangle the search box grows until it finds one.
    EXPECT_GE(world.nav.FindNearestTriangle(0, { 500, -300, 40 }), 0);

    // Zero extents stop the growing search at once.
    NavWorld flat;
    flat.map.navMeshes.Add(b.Build(0, 0));
    flat.Attach();
    EXPECT_EQ(flat.nav.FindNearestTriangle(0, { 0.7f, 0.3f, 0 }), -1);
}

TEST(NavQueries, RouteAroundAPillarIsTheShortestPath)
{
    NavWorld world;
    world.Add(Room());
    world.Attach();
    Array<Vec4> route;
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, route));
    // Past the pillar's corners: the shortest way is 2 sqrt(10) + 2. The
    // funnel narrows a side to the farther of two points in line with its
    // apex, so on a grid it may keep the next vertex along the pillar's edge
    // instead of its corner.
    float shortest = 2 * std::sqrt(10.0f) + 2;
    EXPECT_GE(RouteLength(route), shortest - 1e-4f);
    EXPECT_LE(RouteLength(route), shortest * 1.01f);
    EXPECT_EQ(route[0], Vec4(1, 5, 1, 0));
    EXPECT_EQ(route[route.count - 1], Vec4(9, 5, 1, 0));
    for (int32_t i = 1; i < route.count; i++) {
        // Each leg stays on the mesh: the walk from its start passes its end.
        Vec3 from = { route[i - 1].x, route[i - 1].y, 0 };
        Vec3 to = { route[i].x, route[i].y, 0 };
        int32_t triangle = world.nav.FindNearestTriangle(0, from);
        EXPECT_GE(world.nav.Raycast(0, triangle, { from, (to - from) * 0.999f }, 1, nullptr, -1), 1.0f) << i;
        EXPECT_TRUE(route[i].y == 4 || route[i].y == 6 || i == route.count - 1) << i;
    }
    // A straight run gives its two ends.
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 0.5f, 1, 1 }, Vec3{ 9.5f, 2, 1 }, route));
    ASSERT_EQ(route.count, 2);
    EXPECT_EQ(route[1], Vec4(9.5f, 2, 1, 0));
}

TEST(NavQueries, RouteWithinOneTriangle)
{
    NavWorld world;
    world.Add(Strip(3));
    world.Attach();
    Array<Vec4> route;
    // The goal is projected onto the triangle and raised.
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 0.6f, 0.1f, 1 }, Vec3{ 0.9f, 0.4f, 1.3f }, route));
    ASSERT_EQ(route.count, 2);
    EXPECT_EQ(route[0], Vec4(0.6f, 0.1f, 1, 0));
    EXPECT_NEAR(route[1].x, 0.9f, 1e-6f);
    EXPECT_NEAR(route[1].y, 0.4f, 1e-6f);
    EXPECT_NEAR(route[1].z, 1.0f, 1e-6f);
    // Within 0.1 of the start the funnel keeps one point: no route.
    route.Add({ 1, 1, 1, 1 });
    EXPECT_FALSE(world.nav.FindRoute(0, Vec3{ 0.6f, 0.1f, 1 }, Vec3{ 0.65f, 0.12f, 1 }, route));
    EXPECT_EQ(route.count, 0);
}

TEST(NavQueries, GoalOnAnotherIslandGivesAPartialRoute)
{
    NavWorld world;
    MeshBuilder b;
    b.Grid(0, 0, 0, 4, 4, [](int32_t, int32_t) { return true; });
    b.Grid(10, 0, 0, 2, 2, [](int32_t, int32_t) { return true; });
    world.Add(b);
    world.Attach();
    Array<Vec4> route;
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 11, 3.5f, 1 }, route));
    // It ends on the first island at the point nearest to the goal.
    const Vec4& end = route[route.count - 1];
    EXPECT_NEAR(end.x, 4, 1e-5f);
    EXPECT_NEAR(end.y, 3.5f, 1e-5f);
    EXPECT_TRUE(world.tasks.empty());  // the capped search stores no routes
    // A goal over no triangle at all is searched the same way.
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 2.5f, 40, 1 }, route, -1, -1));
    EXPECT_NEAR(route[route.count - 1].y, 4, 1e-5f);
}

// The route takes the link only when it is cheaper; the link's start point
// carries the step flags.
TEST(NavQueries, RouteThroughLinksCarriesTheirFlags)
{
    for (bool jump : { true, false }) {
        NavWorld world;
        MeshBuilder b;
        std::vector<int32_t> left = b.Grid(0, 0, 0, 3, 1, [](int32_t, int32_t) { return true; });
        std::vector<int32_t> right = b.Grid(5, 0, 0, 3, 1, [](int32_t, int32_t) { return true; });
        b.Link({ 2.7f, 0.3f, 0 }, { 5.3f, 0.3f, 0 }, jump, 3, left[2], right[0]);
        world.Add(b);
        world.Attach();
        Array<Vec4> route;
        ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 0.5f, 0.5f, 1 }, Vec3{ 7.5f, 0.5f, 1 }, route)) << jump;
        ASSERT_EQ(route.count, 3) << jump;
        EXPECT_EQ(route[1], Vec4(2.7f, 0.3f, 1, jump ? 129.0f : 128.0f));
        EXPECT_EQ(route[0].w, 0.0f);
        EXPECT_EQ(route[2].w, 0.0f);
        EXPECT_NEAR(route[2].x, 7.5f, 1e-5f);
        EXPECT_NEAR(route[2].y, 0.5f, 1e-5f);
    }
}

TEST(NavQueries, RaycastWalksTheMesh)
{
    NavWorld world;
    world.Add(Strip(10));
    world.Attach();
    NavSystem& nav = world.nav;
    int32_t start = nav.FindNearestTriangleFast(0, { 1.2f, 0.5f, 0 }, 1);
    ASSERT_GE(start, 0);
    Vec3 normal;
    EXPECT_EQ(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 1, 0, 0 } }, 5, &normal, -1), 1e37f);
    EXPECT_NEAR(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 1, 0, 0 } }, 20, &normal, -1), 8.8f, 1e-5f);
    EXPECT_EQ(normal, Vec3(-1, 0, 0));
    EXPECT_NEAR(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 2, 1, 0 } }, 20, &normal, -1), 0.5f, 1e-6f);
    EXPECT_EQ(normal, Vec3(0, -1, 0));
    // A vertical ray walks nowhere.
    EXPECT_EQ(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 0, 0, 1 } }, 20, &normal, -1), 0.0f);
    // The ray must pass the target triangle.
    int32_t far = nav.FindNearestTriangleFast(0, { 8.5f, 0.5f, 0 }, 1);
    int32_t near = nav.FindNearestTriangleFast(0, { 2.2f, 0.5f, 0 }, 1);
    EXPECT_EQ(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 1, 0, 0 } }, 3, nullptr, far), 0.0f);
    EXPECT_EQ(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 1, 0, 0 } }, 3, nullptr, near), 1e37f);
    // A disabled triangle ends the walk like the border.
    world.map.navMeshes[0].polys[near].links |= 1;
    EXPECT_NEAR(nav.Raycast(0, start, { { 1.2f, 0.5f, 0 }, { 1, 0, 0 } }, 20, nullptr, -1), 0.8f, 1e-5f);
}

TEST(NavQueries, RouteCacheFillsBetweenFramesAndIsClearedByBlocking)
{
    NavWorld world;
    world.Add(Room());
    world.Attach();
    NavSystem& nav = world.nav;
    Array<Vec4> first;
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, first));
    NavMeshRuntime& runtime = nav.meshes[0];
    EXPECT_EQ(runtime.routeCache.Count(), 0);
    int32_t pending = runtime.pendingRouteCache.Count();
    EXPECT_GT(pending, 0);
    ASSERT_EQ(world.tasks.size(), 1u);
    // A second search while the move is queued posts nothing more.
    Array<Vec4> second;
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 2, 1 }, Vec3{ 9, 5, 1 }, second));
    EXPECT_EQ(world.tasks.size(), 1u);
    world.RunTasks();
    EXPECT_EQ(runtime.pendingRouteCache.Count(), 0);
    EXPECT_GE(runtime.routeCache.Count(), pending);

    // Searches that use the cache find the same routes.
    Array<Vec4> cached;
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, cached));
    EXPECT_NEAR(RouteLength(cached), RouteLength(first), 1e-5f);
    // A cached next node that is no neighbour is ignored.
    for (int32_t i = 0; i < runtime.routeCache.Count(); i++)
        runtime.routeCache.ValueAt(i) = runtime.nodes.count - 1;
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, cached));
    EXPECT_NEAR(RouteLength(cached), RouteLength(first), 1e-5f);

    // Blocking a brush's polys empties both caches on the main thread.
    world.RunTasks();
    world.map.navMeshes[0].groups.Add({ 0, 4, 1, 0 });
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 3, 1 }, Vec3{ 9, 8, 1 }, cached));
    EXPECT_GT(runtime.pendingRouteCache.Count() + runtime.routeCache.Count(), 0);
    nav.SetBrushBlocked(0, true);
    EXPECT_GT(runtime.routeCache.Count() + runtime.pendingRouteCache.Count(), 0);
    world.RunTasks();
    EXPECT_EQ(runtime.routeCache.Count(), 0);
    EXPECT_EQ(runtime.pendingRouteCache.Count(), 0);
    EXPECT_EQ(runtime.moveQueued, 0);
    // A task posted for an earlier map does nothing to the new one.
    ASSERT_TRUE(nav.FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, cached));
    ASSERT_EQ(world.tasks.size(), 1u);
    world.Attach();
    world.RunTasks();
    EXPECT_EQ(nav.meshes[0].routeCache.Count(), 0);
}

// A blocked pillar of polys turns the route; a blocked start region leaves
// the start cut off but still routes toward the goal.
TEST(NavQueries, BlockedPolysAreAvoided)
{
    NavWorld world;
    MeshBuilder b;
    // Cells 0..9 by 0..2: the middle column's polys (cells x = 5) come first.
    b.Grid(5, 0, 0, 1, 3, [](int32_t, int32_t) { return true; });
    b.Grid(0, 0, 0, 10, 3, [](int32_t i, int32_t) { return i != 5; });
    world.Add(b);
    world.map.navMeshes[0].groups.Add({ 0, 4, 1, 0 });   // the lower two cells of the column
    world.Attach();
    Array<Vec4> route;
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 1, 0.5f, 1 }, Vec3{ 9, 0.5f, 1 }, route));
    EXPECT_EQ(route.count, 2);
    world.nav.SetBrushBlocked(0, true);
    world.RunTasks();
    ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 1, 0.5f, 1 }, Vec3{ 9, 0.5f, 1 }, route));
    ASSERT_EQ(route.count, 4);
    EXPECT_EQ(route[1].y, 2.0f);
    EXPECT_EQ(route[2].y, 2.0f);
}

// Dijkstra with Python's heapq over the same graph: with an empty cache and
// links that cost at least their centres' distance, the search's path cost is
// the least cost.
TEST(NavQueries, SearchCostMatchesPythonDijkstra)
{
    std::mt19937 rng(98);
    for (int32_t round = 0; round < 3; round++) {
        NavWorld world;
        MeshBuilder b;
        std::uniform_real_distribution<float> unit(0, 1);
        std::vector<int32_t> cells = b.Grid(0, 0, 0, 24, 24, [&](int32_t, int32_t) { return unit(rng) > 0.2f; });
        std::vector<int32_t> solid;
        for (int32_t c : cells)
            if (c >= 0)
                solid.push_back(c);
        std::uniform_int_distribution<size_t> pick(0, solid.size() - 1);
        for (int32_t l = 0; l < 30; l++) {
            int32_t from = solid[pick(rng)];
            int32_t to = solid[pick(rng)];
            Vec3 a = (b.vertices[size_t(b.triangles[size_t(from)][0])] + b.vertices[size_t(b.triangles[size_t(from)][1])] +
                      b.vertices[size_t(b.triangles[size_t(from)][2])]) / 3.0f;
            Vec3 c = (b.vertices[size_t(b.triangles[size_t(to)][0])] + b.vertices[size_t(b.triangles[size_t(to)][1])] +
                      b.vertices[size_t(b.triangles[size_t(to)][2])]) / 3.0f;
            b.Link(a, c, l % 2 == 0, (c - a).Length() * (1.0f + unit(rng)) + 0.01f, from, to);
        }
        world.Add(b);
        world.Attach();
        const NavMeshRuntime& runtime = world.nav.meshes[0];
        const MapNavMesh& mesh = world.map.navMeshes[0];
        std::ostringstream graph;
        graph.precision(9);
        graph << runtime.nodes.count << "\n";
        for (int32_t n = 0; n < runtime.nodes.count; n++) {
            const NavRouteNode& node = runtime.nodes[n];
            for (int32_t k = 0; k < 3; k++)
                if (node.neighbour[k] >= 0)
                    graph << "e " << n << " " << node.neighbour[k] << " " << node.cost[k] << "\n";
            for (int32_t i = 0; i < node.linkCount; i++)
                graph << "e " << n << " " << mesh.links[node.firstLink + i].endPoly << " "
                      << mesh.links[node.firstLink + i].cost << "\n";
        }
        std::vector<std::pair<int32_t, int32_t>> pairs;
        std::uniform_int_distribution<int32_t> node(0, runtime.nodes.count - 1);
        while (pairs.size() < 60) {
            int32_t s = node(rng), t = node(rng);
            if (runtime.islands[s] == runtime.islands[t]) {
                pairs.push_back({ s, t });
                graph << "q " << s << " " << t << "\n";
            }
        }
        const char script[] = R"(
import heapq, sys
lines = open(sys.argv[1]).read().split('\n')
n = int(lines[0])
adj = [[] for _ in range(n)]
out = []
for line in lines[1:]:
    p = line.split()
    if not p: continue
    if p[0] == 'e':
        adj[int(p[1])].append((int(p[2]), float(p[3])))
        continue
    s, t = int(p[1]), int(p[2])
    dist = {s: 0.0}
    heap = [(0.0, s)]
    while heap:
        d, u = heapq.heappop(heap)
        if u == t: break
        if d > dist[u]: continue
        for v, c in adj[u]:
            if d + c < dist.get(v, 1e300):
                dist[v] = d + c
                heapq.heappush(heap, (d + c, v))
    out.append('%.9g' % dist[t] if t in dist else '-1')
print(' '.join(out))
)";
        std::istringstream answers(OracleProcess::RunPythonOnInput("nav_dijkstra.py", script, graph.str()));
        Array<int32_t> path;
        for (const auto& [s, t] : pairs) {
            double want = -1;
            ASSERT_TRUE(answers >> want) << round;
            float cost = world.nav.FindNodePath(0, s, t, runtime.nodes[t].centre, path);
            ASSERT_GT(path.count, 0);
            if (want < 0) {
                // Reachable only against a link's direction: the search ends elsewhere.
                EXPECT_NE(path[path.count - 1], t);
                continue;
            }
            EXPECT_EQ(path[0], s);
            EXPECT_EQ(path[path.count - 1], t);
            EXPECT_NEAR(cost, want, 1e-4 * (1 + want)) << round << " " << s << " -> " << t;
        }
        EXPECT_TRUE(runtime.routeCache.Count() == 0);   // never moved: every search ran uncached
    }
}

TEST(NavQueries, PickRandomPointStaysOnTheReachableMesh)
{
    NavWorld world;
    MeshBuilder b;
    b.Grid(0, 0, 0, 6, 6, [](int32_t, int32_t) { return true; });
    b.Grid(7, 0, 0, 6, 6, [](int32_t, int32_t) { return true; });   // another island, 1 apart
    world.Add(b);
    world.Attach();
    SeedThreadRandom(1, 2);
    for (int32_t i = 0; i < 200; i++) {
        Vec3 around = { 5.5f, 3, 1 };
        Vec3 local = world.nav.PickRandomPoint(0, around, 2, true);
        EXPECT_LE(local.x, 6.0f);  // never across the gap
        EXPECT_TRUE(OnMesh(world.nav, 0, { local.x, local.y, local.z, 0 }));
        Vec3 anywhere = world.nav.PickRandomPoint(0, around, 2, false);
        EXPECT_TRUE(OnMesh(world.nav, 0, { anywhere.x, anywhere.y, anywhere.z, 0 }));
        EXPECT_EQ(anywhere.z, 1.0f);
    }
    // Within a radius larger than the mesh the first sample is kept, so a
    // spread of results covers both islands.
    int32_t onSecond = 0;
    for (int32_t i = 0; i < 200; i++)
        onSecond += world.nav.PickRandomPoint(0, { 0, 0, 1 }, 100, false).x > 6.5f;
    EXPECT_GT(onSecond, 50);
    EXPECT_LT(onSecond, 150);
    // Nothing under the point: the point itself.
    for (MapNavPoly& poly : world.map.navMeshes[0].polys)
        poly.links |= 1;
    EXPECT_EQ(world.nav.PickRandomPoint(0, { 3, 3, 1 }, 2, true), Vec3(3, 3, 1));
}

TEST(NavQueries, SearchesOnSeveralThreadsAgree)
{
    NavWorld world;
    world.Add(Room());
    world.Attach();
    std::vector<Vec3> goals = { { 9, 5, 1 }, { 5, 9, 1 }, { 0.5f, 9.5f, 1 }, { 5, 0.5f, 1 } };
    std::vector<float> want;
    for (const Vec3& goal : goals) {
        Array<Vec4> route;
        ASSERT_TRUE(world.nav.FindRoute(0, Vec3{ 4.5f, 2.5f, 1 }, goal, route));
        want.push_back(RouteLength(route));
    }
    world.RunTasks();
    std::vector<std::thread> threads;
    std::vector<int32_t> wrong(4, 0);
    for (int32_t t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < 200; i++) {
                Array<Vec4> route;
                size_t g = size_t(i + t) % goals.size();
                Vec3 start = { 0.5f + float(i % 9), 2.5f, 1 };
                if (!world.nav.FindRoute(0, start, goals[g], route))
                    wrong[size_t(t)]++;
                if (i % 9 == 4 && std::fabs(RouteLength(route) - want[g]) > 1e-4f)
                    wrong[size_t(t)]++;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int32_t t = 0; t < 4; t++)
        EXPECT_EQ(wrong[size_t(t)], 0) << t;
}

TEST(NavOpenList, PopTakesTheSecondOfEqualChildren)
{
    NavOpenList list;
    list.Push(0, 0);
    list.Push(1, 1);
    list.Push(1, 2);
    list.Push(5, 3);
    std::vector<uint32_t> order;
    while (list.entries.count > 0)
        order.push_back(list.Pop().value);
    EXPECT_EQ(order, (std::vector<uint32_t>{ 0, 2, 1, 3 }));
}

// The world object may be destroyed while its cache tasks are queued.
TEST(NavQueries, CacheTaskOfADestroyedSystemDoesNothing)
{
    MapFile map;
    map.navMeshes.Add(Room().Build());
    std::vector<Delegate<void()>> tasks;
    auto* nav = new NavSystem();
    nav->runOnMainThread = Delegate<void(const Delegate<void()>&)>::FromLambda(
        [&tasks](const Delegate<void()>& task) { tasks.push_back(task); });
    nav->AttachMap(&map);
    Array<Vec4> route;
    ASSERT_TRUE(nav->FindRoute(0, Vec3{ 1, 5, 1 }, Vec3{ 9, 5, 1 }, route));
    nav->SetBrushBlocked(0, false);
    ASSERT_FALSE(tasks.empty());
    delete nav;
    NavSystem other;   // may take the freed place
    for (const Delegate<void()>& task : tasks)
        task();
    EXPECT_EQ(other.meshes.count, 0);
}

// On a 4 x 4 floor a corner far off the straight line between its
// neighbours (its triangle in the top row, the line along the bottom row)
// is needless: the straight leg stays on the mesh and reaches the triangle
// of the point it walks to, so both passes drop the corner.
TEST(NavQueries, RefineDropsACornerOffTheStraightLine)
{
    NavWorld world;
    MeshBuilder b;
    b.Grid(0, 0, 0, 4, 4, [](int32_t, int32_t) { return true; });
    world.Add(b);
    world.Attach();
    const Vec4 points[3] = { { 0.5f, 0.2f, 1, 0 }, { 2.0f, 3.5f, 1, 0 }, { 3.5f, 0.2f, 1, 0 } };
    NavPath path;
    for (const Vec4& p : points)
        path.AddPoint(p, world.nav.FindNearestTriangle(0, p.XYZ() - kUp));
    ASSERT_EQ(path.points.count, 3);
    for (int32_t t : path.values)
        ASSERT_GE(t, 0);
    world.nav.RefinePath(0, path);
    ASSERT_EQ(path.points.count, 2);
    EXPECT_EQ(path.points[1].x, 3.5f);
    EXPECT_EQ(path.values[1], world.nav.FindNearestTriangle(0, Vec3{ 3.5f, 0.2f, 0 }));
}

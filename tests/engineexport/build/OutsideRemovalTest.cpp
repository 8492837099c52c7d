// Outside removal in a hollow world: a closed room with an actor inside, the
// same room with a tunnel through a wall (open or below the smallest portal
// area), actors outside with and without outsideWorld, and no actors; the
// same marks and leak path at every worker count.
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapInfo.h"
#include "engineexport/bsp/LeakPath.h"
#include "tests/engineexport/build/MapBuildFixture.h"

#include <random>

namespace {

// The room's inside, its shell (walls 16 thick) and the tunnel through
// the -x wall at y, z = 76 .. 76 + width.
const Geom::Vec3 kInsideLo = { 16, 16, 16 }, kInsideHi = { 144, 144, 144 };
const Geom::Vec3 kShellLo = { 0, 0, 0 }, kShellHi = { 160, 160, 160 };

bool Within(const Geom::Vec3& p, const Geom::Vec3& lo, const Geom::Vec3& hi)
{
    return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z;
}

} // namespace

class OutsideRemovalTest : public MapBuildTest {
protected:
    // The room, a tunnel of the width when it is above 0, and the actors.
    void BuildRoom(float tunnel, const std::vector<std::pair<Geom::Vec3, bool>>& actors)
    {
        MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", 2);
        map->ResetCsgWorld();
        ASSERT_TRUE(StructuralBox(kCsgAdd, kShellLo, kShellHi));
        ASSERT_TRUE(StructuralBox(kCsgSubtract, kInsideLo, kInsideHi));
        if (tunnel > 0) {
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { -8, 76, 76 }, { 24, 76 + tunnel, 76 + tunnel }));
        }
        for (const auto& [origin, outsideWorld] : actors) {
            Core::Object* actor = AddActor("Engine::Actor", origin);
            ASSERT_NE(actor, nullptr);
            if (outsideWorld)
                MapActors::SetEditorFlags(actor, MapActors::GetEditorFlags(actor) | 0x4);
        }
        s_log.clear();
        map->RebuildCsgWorld();
    }
};

TEST_F(OutsideRemovalTest, ClosedRoomKeepsItsInsideFacesOnly)
{
    BuildRoom(0, { { { 80, 80, 80 }, false } });
    EXPECT_EQ(CountLogged("map LEAKED!"), 0);
    EXPECT_EQ(CountLogged("1 initial leafs contain entities"), 1);
    const EdBrush& world = map->Brush(1);
    int32_t inside = 0;
    for (int32_t i = 0; i < world.polys.Count(); i++) {
        const EdPoly& poly = world.polys[i];
        bool removed = (poly.flags & EdPoly::Flag49) != 0;
        Geom::Vec3 c = poly.GetCenter();
        // Faces of the inside face into it; the world box and the shell's
        // outer faces face the unreached outside.
        bool facesInside = Within(c, kInsideLo, kInsideHi) && poly.plane.Distance({ 80, 80, 80 }) > 0;
        EXPECT_EQ(removed, !facesInside) << "poly " << i;
        inside += facesInside ? 1 : 0;
    }
    EXPECT_GE(inside, 6);
    EXPECT_EQ(map->leakPath.Count(), 0);
}

TEST_F(OutsideRemovalTest, TunnelLeaksOnlyWhenItsOpeningIsLargeEnough)
{
    struct Case {
        float width;
        bool leaks;
    };
    for (const Case& c : { Case{ 1.0f, true }, Case{ 0.125f, false } }) {
        SCOPED_TRACE(c.width);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        BuildRoom(c.width, { { { 80, 80, 80 }, false } });
        // The tunnel is cut either way: its walls are in the world.
        int32_t tunnelWalls = 0;
        for (const EdPoly& poly : map->Brush(1).polys)
            tunnelWalls += poly.verts.Count() > 0 && Within(poly.GetCenter(), { 0, 76, 76 }, { 16, 76 + c.width, 76 + c.width });
        EXPECT_GE(tunnelWalls, 4);
        EXPECT_EQ(CountLogged("map LEAKED!"), c.leaks ? 1 : 0);
        if (!c.leaks) {
            EXPECT_EQ(map->leakPath.Count(), 0);
            continue;
        }
        // From outside the level through the tunnel to the actor's room.
        const Array<Geom::Vec3>& path = map->leakPath;
        ASSERT_GT(path.Count(), 2);
        EXPECT_FALSE(Within(path[0], kShellLo, kShellHi));
        EXPECT_TRUE(Within(path.Last(), kInsideLo, kInsideHi));
        bool throughTunnel = false;
        for (const Geom::Vec3& p : path)
            throughTunnel = throughTunnel || Within(p, { -8, 76, 76 }, { 24, 77, 77 });
        EXPECT_TRUE(throughTunnel);
    }
}

TEST_F(OutsideRemovalTest, OnlyActorsWithoutOutsideWorldSeedTheFlood)
{
    struct Case {
        bool outsideWorld;
        int leaks;
    };
    for (const Case& c : { Case{ true, 0 }, Case{ false, 1 } }) {
        SCOPED_TRACE(c.outsideWorld);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        BuildRoom(0, { { { 80, 80, 80 }, false }, { { -400, 80, 80 }, c.outsideWorld } });
        EXPECT_EQ(CountLogged("map LEAKED!"), c.leaks);
        EXPECT_EQ(CountLogged(c.outsideWorld ? "1 entity points found" : "2 entity points found"), 1);
    }
}

// The map information's inside points seed the flood in place of the actors,
// and they travel with the saved map.
TEST_F(OutsideRemovalTest, InsidePointsOfTheMapInformationSeedTheFlood)
{
    auto* info = static_cast<Engine::MapInfo*>(map->FindMapInfo());
    ASSERT_NE(info, nullptr);
    info->insidePoints.Add({ 80, 80, 80 });
    info->insidePoints.Add({ 100, 90, 30 });
    RefPtr<MemoryStream> saved(new MemoryStream());
    ASSERT_TRUE(map->Save(saved.Get()));
    auto loadSaved = [&]() {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        RefPtr<MemoryStream> in(new MemoryStream(saved->GetData(), int32_t(saved->DataSize())));
        return map->Load(in.Get());
    };
    ASSERT_TRUE(loadSaved());
    info = static_cast<Engine::MapInfo*>(map->FindMapInfo());
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->insidePoints.Count(), 2);
    EXPECT_EQ(info->insidePoints[1].x, 100.0f);
    EXPECT_EQ(info->insidePoints[1].z, 30.0f);

    // No actors at all, and then an actor outside the room that would leak:
    // the points alone decide.
    struct Case { std::vector<std::pair<Geom::Vec3, bool>> actors; };
    for (const Case& c : { Case{ {} }, Case{ { { { -400, 80, 80 }, false } } } }) {
        ASSERT_TRUE(loadSaved());
        BuildRoom(0, c.actors);
        EXPECT_EQ(CountLogged("2 entity points found"), 1);
        EXPECT_EQ(CountLogged("map LEAKED!"), 0);
        int32_t kept = 0, removed = 0;
        for (const EdPoly& poly : map->Brush(1).polys) {
            bool facesInside = Within(poly.GetCenter(), kInsideLo, kInsideHi) && poly.plane.Distance({ 80, 80, 80 }) > 0;
            bool isRemoved = (poly.flags & EdPoly::Flag49) != 0;
            EXPECT_EQ(isRemoved, !facesInside);
            kept += isRemoved ? 0 : 1;
            removed += isRemoved ? 1 : 0;
        }
        EXPECT_GE(kept, 6);
        EXPECT_GT(removed, 0);
    }
}

TEST_F(OutsideRemovalTest, WithoutActorsNothingIsMarked)
{
    BuildRoom(0, {});
    EXPECT_EQ(CountLogged("no entity points found - cannot mark outside"), 1);
    for (const EdPoly& poly : map->Brush(1).polys)
        EXPECT_EQ(poly.flags & EdPoly::Flag49, 0u);
}

// Two rooms joined by two corridors, one short and one long: the path takes
// the short one, runs from the first leaf to the last, and a closed (too
// small) portal is never crossed.
TEST_F(OutsideRemovalTest, LeakPathIsTheShortestLeafPath)
{
    BspWorld bsp;
    BspSettings settings;
    settings.flags = BSP_PORTALIZE | BSP_QUIET;
    bsp.SetSettings(settings);
    // A solid world with two rooms and two corridors cut into it.
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 256, 0, 0 }, { 320, 64, 64 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 64, 16, 16 }, { 256, 32, 32 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 16, 64, 16 }, { 32, 400, 32 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 16, 384, 16 }, { 304, 400, 32 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 288, 64, 16 }, { 304, 400, 32 }));
    Array<Geom::Polygon> input;
    for (const EdPoly& poly : map->Brush(1).polys) {
        if (poly.verts.Count() == 0 || !(poly.flags & EdPoly::Structural))
            continue;
        Geom::Polygon outline;
        poly.GetPolygon(outline);
        outline.userData = poly.flags;
        input.Add(outline);
    }
    bsp.Build(input, Array<Geom::Vec3>());
    int32_t from = bsp.FindLeaf({ 8, 8, 8 });
    int32_t to = bsp.FindLeaf({ 312, 8, 8 });
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_EQ(FindLeakPath(bsp, from, from, 0.02f).Count(), 0);
    Array<Geom::Vec3> path = FindLeakPath(bsp, from, to, 0.02f);
    ASSERT_GT(path.Count(), 2);
    for (const Geom::Vec3& p : path)
        EXPECT_LT(p.y, 64.0f) << "the long corridor was taken";
    // Closing every portal leaves no path.
    EXPECT_EQ(FindLeakPath(bsp, from, to, 1e9f).Count(), 0);
}

namespace {

// The leak path by the plain rule, for comparison: the same scratch BSP as
// the outside removal's, the same flood, and a shortest path computed from
// every outside leaf the flood meets, the one with the fewest points kept.
Array<Geom::Vec3> LeakPathTryingEveryOutsideLeaf(const EdMap& map, const Array<Geom::Vec3>& points)
{
    BspSettings settings;
    settings.flags |= BSP_PORTALIZE | BSP_QUIET | BSP_LEAF_PORTALS_ONLY;
    BspWorld bsp(settings);
    Array<Geom::Polygon> input;
    const EdBrush& world = map.Brush(1);
    for (const EdPoly& poly : world.polys) {
        if (poly.verts.Count() == 0 || poly.IsPatch() || !(poly.flags & EdPoly::Structural))
            continue;
        Geom::Polygon outline;
        poly.GetPolygon(outline);
        outline.userData = poly.flags & ~uint64_t(EdPoly::Flag49);
        input.Add(std::move(outline));
    }
    bsp.Build(input, Array<Geom::Vec3>());
    Geom::Box3 bounds;
    for (int32_t i = 6; i < world.polys.Count(); i++)
        if (world.polys[i].verts.Count() > 0)
            bounds.Add(world.polys[i].bounds);
    bounds.Inflate(100.0f);
    auto inside = [&](const Geom::Box3& b) {
        return b.minv.x >= bounds.minv.x && b.minv.y >= bounds.minv.y && b.minv.z >= bounds.minv.z &&
               b.maxv.x <= bounds.maxv.x && b.maxv.y <= bounds.maxv.y && b.maxv.z <= bounds.maxv.z;
    };
    std::vector<bool> visited(size_t(bsp.leafs.Count()), false);
    for (const Geom::Vec3& p : points)
        if (bsp.FindLeaf(p) >= 0)
            visited[size_t(bsp.FindLeaf(p))] = true;
    std::vector<int32_t> seeds;
    for (int32_t leaf = 0; leaf < bsp.leafs.Count(); leaf++)
        if (visited[size_t(leaf)])
            seeds.push_back(leaf);
    Array<Geom::Vec3> best;
    for (int32_t seed : seeds) {
        std::vector<int32_t> stack = { seed };
        while (!stack.empty()) {
            int32_t top = stack.back();
            stack.pop_back();
            if (top != seed && !inside(bsp.leafs[top].bounds)) {
                Array<Geom::Vec3> path = FindLeakPath(bsp, top, seed, 0.02f);
                if (path.Count() > 1 && (best.Count() == 0 || best.Count() > path.Count()))
                    best = std::move(path);
            }
            visited[size_t(top)] = true;
            for (int32_t p : bsp.leafs[top].portals)
                if (bsp.portals[p].polygon.Area() >= 0.02f)
                    for (int32_t other : bsp.portals[p].leafs)
                        if (other >= 0 && !visited[size_t(other)])
                            stack.push_back(other);
        }
    }
    return best;
}

} // namespace

// The outside removal skips the outside leafs whose path could not be
// shorter than the one it holds: on rooms with several holes of different
// sizes and places, and actors here and there, it keeps exactly the path
// the plain search over every outside leaf keeps.
TEST_F(OutsideRemovalTest, LeakPathIsTheOneEveryOutsideLeafWouldGive)
{
    struct Hole {
        Geom::Vec3 lo, hi;
    };
    struct Case {
        std::string name;
        std::vector<Hole> holes;
        std::vector<Geom::Vec3> actors;
    };
    const Case cases[] = {
        { "one tunnel", { { { -8, 76, 76 }, { 24, 84, 84 } } }, { { 80, 80, 80 } } },
        { "tunnels in three walls",
          { { { -8, 20, 20 }, { 24, 28, 28 } },
            { { 40, 136, 100 }, { 48, 168, 108 } },
            { { 100, 100, 136 }, { 110, 110, 168 } } },
          { { 120, 120, 120 } } },
        { "actors near different holes",
          { { { -8, 20, 20 }, { 24, 36, 36 } }, { { 136, 120, 120 }, { 168, 124, 124 } } },
          { { 30, 30, 30 }, { 130, 122, 122 }, { 80, 80, 80 } } },
        { "a wide and a narrow opening", { { { 60, -8, 60 }, { 100, 24, 100 } }, { { 150, 70, 70 }, { 168, 71, 71 } } },
          { { 140, 70, 70 } } },
        { "closed", {}, { { 80, 80, 80 } } },
    };
    // Holes at opposite corners of a room with pillars in it, the actor in
    // one corner or another: the flood may meet either side first.
    const Hole corners[] = { { { -8, 20, 20 }, { 24, 28, 28 } }, { { 136, 130, 130 }, { 168, 138, 138 } } };
    const Hole pillars[] = { { { 40, 40, 16 }, { 56, 56, 144 } }, { { 100, 90, 16 }, { 110, 120, 144 } },
                             { { 60, 100, 16 }, { 70, 110, 100 } } };
    std::vector<Case> cornerCases;
    const Geom::Vec3 actors[] = { { 20, 24, 24 }, { 140, 134, 134 }, { 80, 30, 130 }, { 30, 130, 30 } };
    for (const Geom::Vec3& actor : actors)
        cornerCases.push_back({ "pillars and two corner holes", { corners[0], corners[1] }, { actor } });
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), cornerCases.begin(), cornerCases.end());
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", 2);
        map->ResetCsgWorld();
        ASSERT_TRUE(StructuralBox(kCsgAdd, kShellLo, kShellHi));
        ASSERT_TRUE(StructuralBox(kCsgSubtract, kInsideLo, kInsideHi));
        for (const Hole& hole : c.holes)
            ASSERT_TRUE(StructuralBox(kCsgSubtract, hole.lo, hole.hi));
        if (c.name == cornerCases[0].name) {
            for (const Hole& pillar : pillars)
                ASSERT_TRUE(StructuralBox(kCsgAdd, pillar.lo, pillar.hi));
        }
        Array<Geom::Vec3> points;
        for (const Geom::Vec3& origin : c.actors) {
            ASSERT_NE(AddActor("Engine::Actor", origin), nullptr);
            points.Add(origin);
        }
        s_log.clear();
        map->RebuildCsgWorld();
        EXPECT_EQ(CountLogged("map LEAKED!"), c.holes.empty() ? 0 : 1);
        Array<Geom::Vec3> expected = LeakPathTryingEveryOutsideLeaf(*map, points);
        EXPECT_EQ(expected.Count() > 0, !c.holes.empty());
        ASSERT_EQ(map->leakPath.Count(), expected.Count());
        for (int32_t i = 0; i < expected.Count(); i++)
            EXPECT_EQ(map->leakPath[i], expected[i]) << "point " << i;
    }
}

// The scratch tree's build and portalization share their work among the
// job system's workers: a room of forty pillars, closed or with two holes,
// gets the same removed flags and the same leak path at 1, 3 and 8 workers.
TEST_F(OutsideRemovalTest, MarksAndLeakPathAreTheSameAtEveryWorkerCount)
{
    for (bool leaking : { false, true }) {
        SCOPED_TRACE(leaking ? "leaking" : "closed");
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", 2);
        map->ResetCsgWorld();
        ASSERT_TRUE(StructuralBox(kCsgAdd, kShellLo, kShellHi));
        ASSERT_TRUE(StructuralBox(kCsgSubtract, kInsideLo, kInsideHi));
        if (leaking) {
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { -8, 20, 20 }, { 24, 28, 28 }));
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { 136, 130, 100 }, { 168, 138, 110 }));
        }
        std::mt19937 rng(40);
        std::uniform_int_distribution<int> at(16, 136), size(2, 9), top(30, 120);
        for (int i = 0; i < 40; i++) {
            float x = float(at(rng)), y = float(at(rng));
            ASSERT_TRUE(StructuralBox(kCsgAdd, { x, y, 16 }, { x + float(size(rng)), y + float(size(rng)), float(top(rng)) }));
        }
        ASSERT_NE(AddActor("Engine::Actor", { 80, 80, 136 }), nullptr);
        Array<EdPoly> first;
        Array<Geom::Vec3> firstPath;
        for (int workers : { 1, 3, 8 }) {
            SCOPED_TRACE(workers);
            GetJobSystem()->Start(workers);
            s_log.clear();
            map->RebuildCsgWorld();
            EXPECT_EQ(CountLogged("map LEAKED!"), leaking ? 1 : 0);
            const Array<EdPoly>& polys = map->Brush(1).polys;
            if (workers == 1) {
                first = polys;
                firstPath = map->leakPath;
                EXPECT_GT(polys.Count(), 200);
                continue;
            }
            ASSERT_EQ(polys.Count(), first.Count());
            for (int32_t i = 0; i < polys.Count(); i++)
                EXPECT_EQ(polys[i].flags, first[i].flags) << "poly " << i;
            ASSERT_EQ(map->leakPath.Count(), firstPath.Count());
            for (int32_t i = 0; i < firstPath.Count(); i++)
                EXPECT_EQ(map->leakPath[i], firstPath[i]) << "point " << i;
        }
    }
    GetJobSystem()->Start(0);
}

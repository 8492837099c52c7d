// Outside removal in a hollow world: a closed room with an actor inside, the
// same room with a tunnel through a wall (open or below the smallest portal
// area), actors outside with and without outsideWorld, and no actors.
#include "Core/IO/MemoryStream.h"
#include "engine/map/MapInfo.h"
#include "engineexport/bsp/LeakPath.h"
#include "tests/engineexport/build/MapBuildFixture.h"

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

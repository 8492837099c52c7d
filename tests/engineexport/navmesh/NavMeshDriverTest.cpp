// The map's navigation mesh driver: which polygons become input triangles,
// area volumes from brushes that split the mesh, and the hull count.
#include "engine/classes/EngineClasses.h"
#include "engine/resources/ModelCache.h"
#include "engine/map/NativeClassRegistration.h"
#include "tests/editor/map/EdMapFixture.h"

namespace {

// A square quad at height z in brush 0 with the flags.
EdPoly FlaggedSquare(float size, float z, uint64_t flags)
{
    // Corners run origin, +y, far corner, +x, so (c - a) x (b - a) points up: with size 2 the
    // first triangle gives (2, 2, 0) x (0, 2, 0) = (0, 0, 4). Reversing the order would turn the
    // square into a ceiling.
    Geom::Vec3 points[4] = { { 0, 0, z }, { 0, size, z }, { size, size, z }, { size, 0, z } };
    EdPoly poly;
    poly.Build(4, points, EdPoly::kPlaneEpsilon);
    // Or-ed in after Build rather than assigned, so flags that Build may have set stay.
    poly.flags |= flags;
    poly.UpdateBounds();
    return poly;
}

// A one-quad patch whose tessellated corners carry the hole mark per bit.
EdPoly HolePatch(int32_t holeMask)
{
    EdPoly poly = FlaggedSquare(1, 0, 0);
    poly.patchWidth = 2;
    // Row by row with a width of 2, so mask bit 0 is corner (0, 0), bit 1 is (1, 0), bit 2 is (0,
    // 1) and bit 3 is (1, 1).
    Geom::Vec3 grid[4] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 1, 1, 0 } };
    poly.verts.Resize(4);
    poly.tessVerts.Resize(4);
    poly.tessWidth = 2;
    for (int32_t k = 0; k < 4; k++) {
        poly.verts[k].Clear();
        poly.verts[k].pos = grid[k];
        // Copied before the mark is added, so the hole flag sits on the tessellated corner only
        // and the control vertex stays unmarked.
        poly.tessVerts[k] = poly.verts[k];
        if (holeMask & (1 << k))
            poly.tessVerts[k].flags |= EdPolyVertex::VertexHole;
    }
    return poly;
}

// The cut shape class the driver looks up by name.
class TestNavMeshCut : public Engine::PhysActor {
public:
    static constexpr const char* kClassName = "NavMeshCut";
    static inline ClassInfo* s_classInfo = nullptr;
    static void RegisterClass(bool registering)
    {
        // Registered as a child of PhysActor, which is what lets the tests cast the spawned actor
        // to Engine::PhysActor. The same call with false takes the registration back.
        Engine::RegisterNativeClass<TestNavMeshCut, &TestNavMeshCut::s_classInfo>(
            registering, Engine::PhysActor::kClassName, 0, nullptr);
    }
};

// A model cache holding one loaded model "slab": the unit triangle
// (0,0,0) (0,1,0) (1,0,0) facing up, its own matrix moving it up by 1.
struct OneModelCache {
    Engine::ModelCache cache;

    OneModelCache()
    {
        RefPtr<Engine::ModelDef> def(new Engine::ModelDef);
        def->name = String::StringFromCStr("slab");
        RefPtr<Engine::ModelFile> model(new Engine::ModelFile);
        model->transform = Geom::Mat4::Identity;
        // This lift is part of the model, not of an actor, so an actor's scale applies to it too:
        // at scale 2 it raises the triangle by 2.
        model->transform.SetTranslation({ 0, 0, 1 });
        model->vertices.Resize(3);
        Geom::Vec3 corners[3] = { { 0, 0, 0 }, { 0, 1, 0 }, { 1, 0, 0 } };
        for (int32_t k = 0; k < 3; k++)
            model->vertices[k].position = corners[k];
        model->triangles.Add(Engine::ModelTriangle{ { 0, 1, 2 }, 0 });
        model->submeshes.Add(Engine::ModelSubmesh{ 0, 0, 1, -1 });
        // The model is filled in memory and no load runs, so both marks are set by hand to make it
        // count as loaded.
        model->loading.store(1);
        model->loaded.store(1);
        def->model = model;
        // The entry has to exist before FindValue's result can be dereferenced and assigned.
        cache.defs.FindOrAdd(def->name);
        *cache.defs.FindValue(def->name) = def;
    }
};

} // namespace

// Runs the map's input gathering and mesh build on brushes and actors that each test adds, with
// the cut class registered for the length of the test. Tests look either at the gathered triangles
// alone or at the slots after a full build.
class NavMeshDriver : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        TestNavMeshCut::RegisterClass(true);
    }
    void TearDown() override
    {
        // The map goes before the class is unregistered, so no cut actor held by it is left behind
        // without its class. The steps mirror SetUp in reverse.
        map = nullptr;
        TestNavMeshCut::RegisterClass(false);
        EdMapTest::TearDown();
    }

    // Gathers without building, for tests that care about triangles only. The area volumes are
    // dropped, so a test that needs them calls GatherNavMeshInput itself.
    Array<NavInputTriangle> Gather()
    {
        Array<NavInputTriangle> triangles;
        Array<AreaVolume> volumes;
        map->GatherNavMeshInput(triangles, volumes);
        return triangles;
    }
    // Callers dereference the result unchecked, so the map must hold map information when this is
    // called.
    Engine::MapInfo* Info() { return static_cast<Engine::MapInfo*>(map->FindMapInfo()); }
};

TEST_F(NavMeshDriver, PolygonFlagsDecideTheInput)
{
    struct Case {
        const char* name;
        uint64_t flags;
        int32_t triangles;
        bool nonWalkable, forceWalkable;
    };
    // A kept quad gives two triangles. NoCollision alone removes it, but either navmesh flag
    // beside it brings it back and shows up on the triangles.
    const Case cases[] = {
        { "plain quad", 0, 2, false, false },
        { "no collision", EdPoly::NoCollision, 0, false, false },
        { "no collision but non-walkable blocks", EdPoly::NoCollision | EdPoly::NavmeshNonWalkable, 2, true, false },
        { "no collision but force walkable", EdPoly::NoCollision | EdPoly::NavmeshForceWalkable, 2, false, true },
        { "both sided quad and its reverse", EdPoly::BothSided, 4, false, false },
        { "navmesh skip", EdPoly::NavmeshSkip, 0, false, false },
        { "hint", EdPoly::Hint, 0, false, false },
        { "portal", EdPoly::Portal, 0, false, false },
        { "sky portal", EdPoly::SkyPortal, 0, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the count comes from one polygon alone.
        map->Brush(0).polys.Resize(0);
        map->Brush(0).polys.Add(FlaggedSquare(2, 1, c.flags));
        Array<NavInputTriangle> in = Gather();
        ASSERT_EQ(in.Count(), c.triangles);
        for (const NavInputTriangle& t : in) {
            EXPECT_EQ(t.nonWalkable, c.nonWalkable);
            EXPECT_EQ(t.forceWalkable, c.forceWalkable);
        }
        // Each triangle is followed directly by its reverse, not all fronts first: in[1] is in[0]
        // with a and c swapped, which flips the normal.
        if (c.flags == EdPoly::BothSided) {
            EXPECT_EQ(in[1].a, in[0].c);
            EXPECT_EQ(in[1].b, in[0].b);
            EXPECT_EQ(in[1].c, in[0].a);
        }
    }
}

TEST_F(NavMeshDriver, PatchQuadsWithThreeHoleCornersAreLeftOut)
{
    struct Case {
        int32_t holeMask, triangles;
    };
    // A quad goes in whole or not at all. Two marked corners, side by side (0b0011) or diagonal
    // (0b1001), still leave both triangles; a third removes both.
    for (Case c : { Case{ 0, 2 }, Case{ 0b0011, 2 }, Case{ 0b1001, 2 }, Case{ 0b0111, 0 }, Case{ 0b1111, 0 } }) {
        SCOPED_TRACE(c.holeMask);
        map->Brush(0).polys.Resize(0);
        map->Brush(0).polys.Add(HolePatch(c.holeMask));
        EXPECT_EQ(Gather().Count(), c.triangles);
    }
}

// A concave polygon is triangulated; triangles with two equal corners are
// dropped.
TEST_F(NavMeshDriver, ConcavePolygonsAreTriangulated)
{
    // An L: a 2 x 2 square without its 1 x 1 corner, the inward corner at (1, 1). Six corners make
    // 4 triangles with a total area of 4 - 1 = 3.
    Geom::Vec3 ell[6] = { { 0, 0, 0 }, { 0, 2, 0 }, { 1, 2, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } };
    EdPoly poly;
    poly.Build(6, ell, EdPoly::kPlaneEpsilon);
    poly.UpdateBounds();
    map->Brush(0).polys.Add(poly);
    Geom::Vec3 sliver[3] = { { 5, 5, 0 }, { 5, 5, 0 }, { 6, 5, 0 } };
    // Copied from the valid polygon and then overwritten without another Build, so the two equal
    // corners reach the gathering as they are.
    EdPoly degenerate = poly;
    degenerate.verts.Resize(3);
    for (int32_t k = 0; k < 3; k++)
        degenerate.verts[k].pos = sliver[k];
    map->Brush(0).polys.Add(degenerate);
    Array<NavInputTriangle> in = Gather();
    ASSERT_EQ(in.Count(), 4);
    float area = 0;
    for (const NavInputTriangle& t : in) {
        // The L lies flat, so the normal has only a z part and half of it is the triangle's area.
        // A positive sign on each one also shows that triangulation kept the winding.
        Geom::Vec3 n = Geom::Cross(t.c - t.a, t.b - t.a);
        EXPECT_GT(n.z, 0.0f);
        area += 0.5f * n.z;
    }
    EXPECT_FLOAT_EQ(area, 3.0f);
}

// Brush actors: navMeshArea becomes -1 unless the brush splits the mesh,
// which makes it an area volume over its polygons' bounds. Only their force
// walkable polygons are input.
TEST_F(NavMeshDriver, BrushActorsGiveAreaVolumes)
{
    // Makes brush indices 3 and 4 usable below.
    AddBrushesUpTo(4);
    Engine::Brush* kept = static_cast<Engine::Brush*>(AddActor("Engine::Brush"));
    Engine::Brush* split = static_cast<Engine::Brush*>(AddActor("Engine::Brush"));
    ASSERT_NE(kept, nullptr);
    // Any value other than -1 would do; it shows that gathering overwrites what was set.
    kept->navMeshArea = 3;
    split->splitNavMesh = true;
    map->Brush(3).actor = kept;
    map->Brush(4).actor = split;
    // Of the four squares only the force walkable one at z = 2 becomes input, hence 2 triangles.
    // The squares of the splitting brush feed its volume instead: heights 5 and 7 and sizes 2 and
    // 3 join into (0, 0, 5)-(3, 3, 7).
    map->Brush(3).polys.Add(FlaggedSquare(1, 0, 0));
    map->Brush(3).polys.Add(FlaggedSquare(1, 2, EdPoly::NavmeshForceWalkable));
    map->Brush(4).polys.Add(FlaggedSquare(2, 5, 0));
    map->Brush(4).polys.Add(FlaggedSquare(3, 7, 0));
    Array<NavInputTriangle> triangles;
    Array<AreaVolume> volumes;
    map->GatherNavMeshInput(triangles, volumes);
    EXPECT_EQ(kept->navMeshArea, -1);
    EXPECT_EQ(split->navMeshArea, 0);
    ASSERT_EQ(volumes.Count(), 1);
    EXPECT_EQ(volumes[0].box.minv, Geom::Vec3(0, 0, 5));
    EXPECT_EQ(volumes[0].box.maxv, Geom::Vec3(3, 3, 7));
    ASSERT_EQ(triangles.Count(), 2);
    EXPECT_TRUE(triangles[0].forceWalkable);
}

// 16 hulls ask for more than the 15 built; slot 15 stays empty. Without map
// information one hull with the defaults fills slot 0.
TEST_F(NavMeshDriver, HullCount)
{
    map->Brush(0).polys.Add(FlaggedSquare(8, 0, 0));
    struct Case {
        int32_t asked; // -1: no map information
        int32_t built;
    };
    // -1 is taken as the marker for missing map information, so -5 stands in for negative counts.
    // The marker case comes last because it removes the information that Info() needs in the other
    // cases.
    for (Case c : { Case{ 16, 15 }, Case{ 2, 2 }, Case{ 0, 0 }, Case{ -5, 0 }, Case{ -1, 1 } }) {
        SCOPED_TRACE(c.asked);
        if (c.asked == -1)
            map->RecreateActorContainers(true);
        else
            Info()->numNavHulls = c.asked;
        // A value no build here produces, so a 0 afterwards proves the slot was reset and a 64
        // that it was built.
        for (EdNavMesh& slot : map->navmeshSlots)
            slot.tileCells = 99;
        // Cleared per case: the message is expected once per build, whatever the number of hulls,
        // even none.
        s_log.clear();
        map->BuildNavMesh();
        EXPECT_EQ(CountLogged("full navmesh built in"), 1);
        for (int32_t i = 0; i < 16; i++) {
            SCOPED_TRACE(i);
            const EdNavMesh& slot = map->navmeshSlots[i];
            if (i < c.built) {
                EXPECT_EQ(slot.tileCells, 64);
                EXPECT_GT(slot.cells.Count(), 0);
            } else {
                EXPECT_EQ(slot.tileCells, 0);
                EXPECT_EQ(slot.cells.Count(), 0);
            }
        }
    }
}

TEST_F(NavMeshDriver, HullSettingsReachTheirSlots)
{
    map->Brush(0).polys.Add(FlaggedSquare(8, 0, 0));
    Info()->numNavHulls = 2;
    // Tile cells are cell size over voxel size: 4 / 0.5 = 8. Hull 0 keeps the defaults and its 64,
    // so settings do not leak between slots.
    Info()->navHulls[1].cellSize = 4;
    Info()->navHulls[1].voxelSize = 0.5f;
    map->BuildNavMesh();
    EXPECT_EQ(map->navmeshSlots[0].tileCells, 64);
    EXPECT_EQ(map->navmeshSlots[1].tileCells, 8);
    EXPECT_EQ(map->navmeshSlots[1].settings.voxelSize, 0.5f);
}

TEST_F(NavMeshDriver, MapWithoutBrushesKeepsItsSlots)
{
    map->brushes.Resize(0);
    // Neither 0 nor the default 64, so a reset or a build would both show. With no brushes the
    // call leaves before touching slots or log.
    map->navmeshSlots[0].tileCells = 5;
    s_log.clear();
    map->BuildNavMesh();
    EXPECT_EQ(map->navmeshSlots[0].tileCells, 5);
    EXPECT_TRUE(s_log.empty());
}

// Cut shapes add a blocking square at their foot and at the top of their
// collision; other physics actors add nothing.
TEST_F(NavMeshDriver, CutShapesBlockAtFootAndTop)
{
    map->Brush(0).polys.Add(FlaggedSquare(8, 0, 0));
    auto* cut = static_cast<Engine::PhysActor*>(AddActor("NavMeshCut", { 4, 4, 0 }));
    ASSERT_NE(cut, nullptr);
    cut->origin = { 4, 4, 0 };
    // Radius 1 around (4, 4) puts the square's corners at 3 and 5 on both axes; height 3 puts the
    // second square at z = 3.
    cut->collision->radius = 1;
    cut->collision->height = 3;
    auto* other = static_cast<Engine::PhysActor*>(AddActor("Engine::PhysActor", { 2, 2, 0 }));
    ASSERT_NE(other, nullptr);
    map->BuildNavMesh();
    const Array<NavInputTriangle>& in = map->navmeshSlots[0].inputTriangles;
    // Two triangles for the floor, two at the foot and two at the top. The plain physics actor
    // would push the count past 6 if it added any.
    ASSERT_EQ(in.Count(), 6);
    int32_t atFoot = 0, atTop = 0;
    for (const NavInputTriangle& t : in) {
        // The floor's triangles are walkable and are passed over.
        if (!t.nonWalkable)
            continue;
        EXPECT_FALSE(t.forceWalkable);
        for (const Geom::Vec3* p : { &t.a, &t.b, &t.c }) {
            EXPECT_EQ(std::fabs(p->x - 4), 1.0f);
            EXPECT_EQ(std::fabs(p->y - 4), 1.0f);
        }
        atFoot += t.a.z == 0 ? 1 : 0;
        atTop += t.a.z == 3 ? 1 : 0;
    }
    EXPECT_EQ(atFoot, 2);
    EXPECT_EQ(atTop, 2);
}

// A model actor's triangles: model matrix, then the actor's rotation
// (a half turn of yaw), scale and origin.
TEST_F(NavMeshDriver, ModelActorsArePlacedAsTheyShow)
{
    OneModelCache models;
    map->modelCache = &models.cache;
    auto* actor = static_cast<Engine::Actor*>(AddActor("Engine::Actor", { 10, 20, 5 }));
    ASSERT_NE(actor, nullptr);
    ASSERT_TRUE(actor->renderInfo);
    actor->renderInfo->modelName = String::StringFromCStr("slab");
    actor->origin = { 10, 20, 5 };
    actor->angles = { 180, 0, 0 };
    actor->scale = 2;
    Array<NavInputTriangle> in = Gather();
    // The cache is a local of this test while the map lives on until TearDown, so the pointer is
    // cleared before the checks on the result can end the test.
    map->modelCache = nullptr;
    ASSERT_EQ(in.Count(), 1);
    // Second corner traced: (0, 1, 0) is lifted to (0, 1, 1), turned to (0, -1, 1), scaled to (0,
    // -2, 2) and moved to (10, 18, 7). Another order of steps would give other numbers.
    const Geom::Vec3 expected[3] = { { 10, 20, 7 }, { 10, 18, 7 }, { 8, 20, 7 } };
    const Geom::Vec3* got[3] = { &in[0].a, &in[0].b, &in[0].c };
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_NEAR(got[k]->x, expected[k].x, 1e-5f) << k;
        EXPECT_NEAR(got[k]->y, expected[k].y, 1e-5f) << k;
        EXPECT_NEAR(got[k]->z, expected[k].z, 1e-5f) << k;
    }
}

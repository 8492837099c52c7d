// The CSG world rebuilt from the brush actors: add and subtract in actor
// order against the exact box model, the semisolid and nonsolid brushes
// applied on top, the same world whatever the global worker count, lightmap
// data of unchanged polys kept, targets combined into a mover, and brush
// actors that name no brush.
#include "Core/Threads/JobSystem.h"
#include "tests/engineexport/build/MapBuildFixture.h"

#include <cmath>
#include <random>

namespace {

// The polys of the world brush that came from the given brushes.
RefPtr<EdBrush> PolysLinkedTo(const EdBrush& world, std::initializer_list<int32_t> brushes)
{
    RefPtr<EdBrush> out(new EdBrush);
    for (const EdPoly& poly : world.polys)
        for (int32_t b : brushes)
            if (poly.verts.Count() > 0 && poly.linkBrush == b)
                out->polys.Add(poly);
    return out;
}

double Area(const EdBrush& brush)
{
    double sum = 0;
    for (const EdPoly& poly : brush.polys) {
        Geom::Polygon outline;
        poly.GetPolygon(outline);
        sum += outline.Area();
    }
    return sum;
}

bool SamePolys(const EdBrush& a, const EdBrush& b)
{
    if (a.polys.Count() != b.polys.Count())
        return false;
    for (int32_t i = 0; i < a.polys.Count(); i++) {
        const EdPoly& p = a.polys[i];
        const EdPoly& q = b.polys[i];
        if (p.verts.Count() != q.verts.Count() || p.flags != q.flags || p.linkBrush != q.linkBrush ||
            p.linkPoly != q.linkPoly)
            return false;
        for (int32_t v = 0; v < p.verts.Count(); v++)
            if (!(p.verts[v].pos == q.verts[v].pos))
                return false;
    }
    return true;
}

} // namespace

// Two solids and a subtract brush in a hollow world, the subtract brush
// before or after the second solid, each with a semisolid and a nonsolid
// brush among them: the solid part is closed and has the exact model's
// volume; the semisolid and nonsolid polys point at their own brushes.
TEST_F(MapBuildTest, RebuiltWorldFollowsTheActorOrder)
{
    const BoxOp first = { kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 } };
    const BoxOp second = { kCsgAdd, { 48, 16, 16 }, { 112, 48, 48 } };
    const BoxOp cut = { kCsgSubtract, { 32, 24, 24 }, { 80, 40, 80 } };
    std::vector<double> volumes;
    for (bool cutLast : { false, true }) {
        SCOPED_TRACE(cutLast);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        MakeHollow();
        std::vector<BoxOp> ops = cutLast ? std::vector<BoxOp>{ first, second, cut }
                                         : std::vector<BoxOp>{ first, cut, second };
        std::vector<int32_t> solidBrushes;
        for (size_t i = 0; i < ops.size(); i++) {
            ASSERT_TRUE(StructuralBox(ops[i].operation, ops[i].lo, ops[i].hi));
            solidBrushes.push_back(map->brushes.Count() - 1);
            if (i == 0) {
                ASSERT_TRUE(StructuralBox(kCsgAddSemisolid, { 8, 8, 70 }, { 24, 24, 90 }));
                ASSERT_TRUE(StructuralBox(kCsgAddNonsolid, { 120, 0, 0 }, { 140, 20, 20 }));
            }
        }
        const int32_t semisolid = solidBrushes[0] + 1;
        const int32_t nonsolid = solidBrushes[0] + 2;
        const int32_t brushCount = map->brushes.Count();

        map->RebuildCsgWorld();
        EXPECT_EQ(map->brushes.Count(), brushCount);
        const EdBrush& world = map->Brush(1);
        RefPtr<EdBrush> solid = PolysLinkedTo(world, { solidBrushes[0], solidBrushes[1], solidBrushes[2] });
        EXPECT_EQ(CountUnbalancedEdges(*solid), 0);
        double expected = ModelVolume(false, ops);
        EXPECT_NEAR(VolumeWithoutWorldBox(*solid), expected, expected * 1e-6);
        volumes.push_back(expected);
        // The semisolid and nonsolid boxes stand apart from the rest: whole.
        EXPECT_NEAR(Area(*PolysLinkedTo(world, { semisolid })), 2 * (16 * 16 + 2 * 16 * 20), 1e-3);
        EXPECT_NEAR(Area(*PolysLinkedTo(world, { nonsolid })), 6 * 20 * 20, 1e-3);
        for (const EdPoly& poly : world.polys)
            EXPECT_LT(poly.linkBrush, map->brushes.Count());
        EXPECT_FALSE(map->CanUndo());
        EXPECT_EQ(CountLogged("Building CSG world"), 1);
        EXPECT_EQ(CountLogged("final polys merged in"), 1);
        s_log.clear();
    }
    EXPECT_NE(volumes[0], volumes[1]);
}

// A subtract brush carves the nonsolid geometry placed before it in the
// actor order, and leaves alone the one placed after it.
TEST_F(MapBuildTest, SubtractCarvesOnlyEarlierNonsolidBrushes)
{
    for (bool subtractFirst : { false, true }) {
        SCOPED_TRACE(subtractFirst);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        if (subtractFirst) {
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
        }
        ASSERT_TRUE(StructuralBox(kCsgAddNonsolid, { 16, 16, 8 }, { 48, 48, 40 }));
        const int32_t nonsolid = map->brushes.Count() - 1;
        if (!subtractFirst) {
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
        }
        map->RebuildCsgWorld();
        double area = Area(*PolysLinkedTo(map->Brush(1), { nonsolid }));
        if (subtractFirst)
            EXPECT_NEAR(area, 2 * 32 * 32 + 4 * 32 * 32, 1e-3);
        else
            EXPECT_NEAR(area, 0.0, 1e-3);
    }
}

// A semisolid and a nonsolid box each standing on a solid box, their bottom
// faces a hair above the solid's top (closer than the coplanar tolerance,
// farther than the inside test's on-plane tolerance): the inside test alone
// would keep the bottoms, the coplanar rule removes them; the solid keeps
// every face whole.
TEST_F(MapBuildTest, AccumulatedFacesOnSolidFacesAreRemoved)
{
    MakeHollow();
    const float hair = 1.0f / 768.0f;
    ASSERT_TRUE(StructuralBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
    const int32_t solid = map->brushes.Count() - 1;
    ASSERT_TRUE(StructuralBox(kCsgAddSemisolid, { 16, 16, 64 + hair }, { 48, 48, 96 }));
    const int32_t semisolid = map->brushes.Count() - 1;
    ASSERT_TRUE(StructuralBox(kCsgAdd, { 256, 0, 0 }, { 320, 64, 64 }));
    ASSERT_TRUE(StructuralBox(kCsgAddNonsolid, { 272, 16, 64 + hair }, { 304, 48, 96 }));
    const int32_t nonsolid = map->brushes.Count() - 1;
    map->RebuildCsgWorld();
    const double withoutBottom = 32 * 32 + 4 * 32 * (32 - hair);
    EXPECT_NEAR(Area(*PolysLinkedTo(map->Brush(1), { semisolid })), withoutBottom, 0.1);
    EXPECT_NEAR(Area(*PolysLinkedTo(map->Brush(1), { nonsolid })), withoutBottom, 0.1);
    EXPECT_NEAR(Area(*PolysLinkedTo(map->Brush(1), { solid })), 6 * 64 * 64, 1e-3);
}

// The same pair turned about two axes, and a semisolid box beside the solid
// one whose faces lie on planes parallel to the solid's but apart: only the
// face resting on the solid goes, at every turn.
TEST_F(MapBuildTest, AccumulatedFacesOnTurnedSolidFacesAreRemoved)
{
    const float hair = 1.0f / 768.0f;
    for (float turn : { 0.0f, 0.3f, 1.1f }) {
        SCOPED_TRACE(turn);
        map->Clear();
        MakeHollow();
        auto turned = [&](int32_t operation, const Geom::Vec3& lo, const Geom::Vec3& hi) {
            Array<EdPoly> faces = BoxFaces(lo, hi);
            for (EdPoly& face : faces) {
                face.flags |= EdPoly::Structural;
                for (EdPolyVertex& v : face.verts) {
                    Geom::Vec3 p = v.pos;
                    float y = p.y * std::cos(turn) - p.z * std::sin(turn);
                    float z = p.y * std::sin(turn) + p.z * std::cos(turn);
                    v.pos = { p.x * std::cos(turn) - y * std::sin(turn), p.x * std::sin(turn) + y * std::cos(turn), z };
                }
                EXPECT_TRUE(face.FitPlane(1.0f / 1152.0f));
                face.UpdateBounds();
            }
            PlaceAndSelect(faces);
            return map->MakeCsgBrush(true, operation, map->selection, -1, false, 1, false, false);
        };
        ASSERT_TRUE(turned(kCsgAdd, { 1000, 0, 0 }, { 1064, 64, 64 }));
        ASSERT_TRUE(turned(kCsgAddSemisolid, { 1016, 16, 64 + hair }, { 1048, 48, 96 }));
        const int32_t resting = map->brushes.Count() - 1;
        ASSERT_TRUE(turned(kCsgAddSemisolid, { 1064.5f, 8, 0.5f }, { 1096, 40, 63.5f }));
        const int32_t beside = map->brushes.Count() - 1;
        map->RebuildCsgWorld();
        EXPECT_NEAR(Area(*PolysLinkedTo(map->Brush(1), { resting })), 32 * 32 + 4 * 32 * (32 - hair), 0.1);
        EXPECT_NEAR(Area(*PolysLinkedTo(map->Brush(1), { beside })), 2 * (31.5 * 32 + 31.5 * 63 + 32 * 63), 0.1);
    }
}

TEST_F(MapBuildTest, RebuiltWorldIsTheSameForAnyWorkerCount)
{
    MakeHollow();
    ASSERT_TRUE(StructuralBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
    ASSERT_TRUE(StructuralBox(kCsgAddSemisolid, { 32, 32, 32 }, { 96, 96, 96 }));
    ASSERT_TRUE(StructuralBox(kCsgAddNonsolid, { -32, 0, 0 }, { 16, 48, 48 }));
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 8, 8, 8 }, { 40, 40, 120 }));
    ASSERT_TRUE(StructuralBox(kCsgAdd, { 56, 0, 0 }, { 128, 16, 16 }));
    RefPtr<EdBrush> results[2] = { RefPtr<EdBrush>(new EdBrush), RefPtr<EdBrush>(new EdBrush) };
    const int32_t workers[2] = { 1, 8 };
    for (int i = 0; i < 2; i++) {
        GetJobSystem()->Start(workers[i]);
        map->RebuildCsgWorld();
        results[i]->polys = map->Brush(1).polys;
    }
    GetJobSystem()->Start(0);
    EXPECT_GT(results[0]->polys.Count(), 6);
    EXPECT_TRUE(SamePolys(*results[0], *results[1]));
}

// Maps large enough that the semisolid and nonsolid accumulators, applied
// to the world at the end, are cut and classified on the job system: the
// world is the same polygon for polygon with one worker (every run cut and
// classified one by one on the calling thread) and with four. Three maps:
// boxes cut into the solid world, boxes in a hollow world whose shell leaks
// (outside removal and leak path), and slanted boxes in a hollow world.
TEST_F(MapBuildTest, LargeRunsGiveTheSameWorldAtEveryWorkerCount)
{
    enum Layout { kSolid, kLeaking, kSlanted };
    for (Layout layout : { kSolid, kLeaking, kSlanted }) {
        SCOPED_TRACE(int(layout));
        map->Clear();
        if (layout != kSolid) {
            MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", layout == kLeaking ? 2 : 1);
            map->ResetCsgWorld();
        }
        // A room for the boxes; in the leaking map a shell without its
        // roof, with an actor inside.
        if (layout == kLeaking) {
            ASSERT_TRUE(StructuralBox(kCsgAdd, { -64, -64, -64 }, { 1088, 832, 256 }));
        }
        if (layout != kSlanted) {
            ASSERT_TRUE(StructuralBox(kCsgSubtract, { -32, -32, -32 }, { 1056, 800, 300 }));
        }
        if (layout == kLeaking) {
            ASSERT_NE(AddActor("Engine::Actor", { 384, 384, 200 }), nullptr);
        }
        std::mt19937 rng(4000 + int(layout));
        std::uniform_int_distribution<int> half(20, 44), height(16, 120), turn(1, 40);
        for (int i = 0; i < 192; i++) {
            Geom::Vec3 centre = { float(64 * (i % 16) + 32), float(64 * (i / 16) + 32), 0 };
            Geom::Vec3 lo = centre - Geom::Vec3{ float(half(rng)), float(half(rng)), 0 };
            Geom::Vec3 hi = centre + Geom::Vec3{ float(half(rng)), float(half(rng)), float(height(rng)) };
            const int32_t kinds[4] = { kCsgAddSemisolid, kCsgAddNonsolid, kCsgAdd,
                                       layout == kSolid ? kCsgSubtract : kCsgAdd };
            int32_t operation = kinds[i % 4];
            Array<EdPoly> faces = BoxFaces(lo, hi);
            float angle = layout == kSlanted ? 0.01f * float(turn(rng)) : 0.0f;
            for (EdPoly& face : faces) {
                face.flags |= EdPoly::Structural;
                for (EdPolyVertex& v : face.verts) {
                    Geom::Vec3 d = v.pos - centre;
                    v.pos = centre + Geom::Vec3{ d.x * std::cos(angle) - d.y * std::sin(angle),
                                                 d.x * std::sin(angle) + d.y * std::cos(angle), d.z };
                }
                ASSERT_TRUE(face.FitPlane(1.0f / 1152.0f));
                face.UpdateBounds();
            }
            PlaceAndSelect(faces);
            ASSERT_TRUE(map->MakeCsgBrush(true, operation, map->selection, -1, false, 1, false, false));
        }
        RefPtr<EdBrush> results[2] = { RefPtr<EdBrush>(new EdBrush), RefPtr<EdBrush>(new EdBrush) };
        const int32_t workers[2] = { 1, 4 };
        int32_t leakPoints[2] = {};
        for (int i = 0; i < 2; i++) {
            GetJobSystem()->Start(workers[i]);
            map->RebuildCsgWorld();
            results[i]->polys = map->Brush(1).polys;
            leakPoints[i] = map->leakPath.Count();
        }
        GetJobSystem()->Start(0);
        EXPECT_GT(results[0]->polys.Count(), 192 * 2);
        EXPECT_TRUE(SamePolys(*results[0], *results[1]));
        EXPECT_EQ(leakPoints[0], leakPoints[1]);
        if (layout == kLeaking) {
            EXPECT_GT(leakPoints[0], 1);
        }
    }
}

// The build keeps an index of the world between brushes instead of a tree
// over the whole world per brush. Thirty overlapping add and subtract boxes
// give, polygon for polygon, the world of the same brushes applied one by
// one with a fresh tree each, and the exact model's volume.
TEST_F(MapBuildTest, RebuiltWorldMatchesBrushByBrushRunsAndTheExactModel)
{
    MakeHollow();
    std::mt19937 rng(152);
    std::uniform_int_distribution<int> corner(0, 24), extent(2, 8), kind(0, 3);
    std::vector<BoxOp> ops;
    std::vector<int32_t> brushes;
    for (int i = 0; i < 30; i++) {
        Geom::Vec3 lo = { float(8 * corner(rng)), float(8 * corner(rng)), float(8 * (corner(rng) / 3)) };
        Geom::Vec3 hi = lo + Geom::Vec3{ float(8 * extent(rng)), float(8 * extent(rng)), float(8 * extent(rng)) };
        int32_t operation = i > 0 && kind(rng) == 0 ? kCsgSubtract : kCsgAdd;
        ops.push_back({ operation, lo, hi });
        ASSERT_TRUE(StructuralBox(operation, lo, hi));
        brushes.push_back(map->brushes.Count() - 1);
    }
    map->RebuildCsgWorld();
    RefPtr<EdBrush> built(new EdBrush);
    built->polys = map->Brush(1).polys;
    double expected = ModelVolume(false, ops);
    EXPECT_NEAR(VolumeWithoutWorldBox(*built), expected, expected * 1e-6);
    EXPECT_EQ(CountUnbalancedEdges(*built), 0);

    map->ResetCsgWorld();
    for (size_t i = 0; i < ops.size(); i++) {
        HashSet<PolyKey> set;
        for (int32_t p = 0; p < map->Brush(brushes[i]).polys.Count(); p++)
            set.Insert(PolyKey{ brushes[i], p });
        ASSERT_EQ(map->Brush(1).csgIndex, nullptr);
        map->MakeCsgBrush(false, ops[i].operation, set, brushes[i], true, 1, false, false);
    }
    for (;;) {
        map->WeldBrushVertices(1);
        map->FixBrushTVertices(1);
        HashSet<PolyKey> set;
        for (int32_t p = 0; p < map->Brush(1).polys.Count(); p++)
            if (map->Brush(1).polys[p].verts.Count() > 0)
                set.Insert(PolyKey{ 1, p });
        if (map->MergePolys(&set, false) == 0)
            break;
    }
    map->CleanupCsgGeometry();
    for (EdPoly& poly : map->Brush(1).polys)
        poly.flags &= ~EdPoly::Flag49;
    EXPECT_GT(built->polys.Count(), 6 * 10);
    EXPECT_TRUE(SamePolys(*built, map->Brush(1)));
}

// A rebuild that maps the old world keeps the lightmap data of the polys
// that come out identical; one that does not map starts them afresh.
TEST_F(MapBuildTest, UnchangedPolysKeepTheirLightmapData)
{
    CutLRoom();
    map->RebuildCsgWorld();
    for (bool mapOld : { false, true }) {
        SCOPED_TRACE(mapOld);
        for (EdPoly& poly : map->Brush(1).polys) {
            poly.lightmapIndex = 7;
            for (EdPolyVertex& v : poly.verts)
                v.lightmapUv = { 0.25f, 0.5f };
        }
        map->BuildCsgWorld(mapOld, nullptr);
        ASSERT_GT(map->Brush(1).polys.Count(), 6);
        for (const EdPoly& poly : map->Brush(1).polys) {
            EXPECT_EQ(poly.lightmapIndex, mapOld ? 7 : -1);
            if (mapOld) {
                EXPECT_EQ(poly.verts[0].lightmapUv, (Geom::Vec2{ 0.25f, 0.5f }));
            }
        }
    }
}

// Brushes with csgTarget naming a mover replace its non-patch polys with
// their combination (and stay out of the world); a name nobody has is
// logged.
TEST_F(MapBuildTest, TargetsAreCombinedIntoTheMover)
{
    MakeHollow();
    PlaceAndSelect(BoxFaces({ 200, 200, 200 }, { 208, 208, 208 }));
    map->AddBrushActor(true, Name::FromCStr("Engine::Brush"));
    const int32_t moverBrush = map->brushes.Count() - 1;
    Core::Object* mover = map->Brush(moverBrush).actor.Get();
    ASSERT_NE(mover, nullptr);
    const std::vector<BoxOp> ops = { { kCsgAdd, { 0, 0, 0 }, { 32, 32, 32 } },
                                     { kCsgAdd, { 16, 16, 16 }, { 48, 48, 48 } } };
    for (const BoxOp& op : ops) {
        ASSERT_TRUE(StructuralBox(op.operation, op.lo, op.hi));
        MapActors::SetName(map->Brush(map->brushes.Count() - 1).actor.Get(), "csgTarget", mover->name);
    }
    ASSERT_TRUE(StructuralBox(kCsgAdd, { 100, 0, 0 }, { 108, 8, 8 }));
    MapActors::SetName(map->Brush(map->brushes.Count() - 1).actor.Get(), "csgTarget", Name::FromCStr("nobody"));

    map->RebuildCsgWorld();
    const EdBrush& shape = map->Brush(moverBrush);
    EXPECT_EQ(CountUnbalancedEdges(shape), 0);
    double expected = ModelVolume(false, ops);
    EXPECT_NEAR(VolumeWithoutWorldBox(shape), expected, expected * 1e-6);
    EXPECT_EQ(shape.bounds.Centre(), (Geom::Vec3{ 24, 24, 24 }));
    EXPECT_EQ(MapActors::GetVec3(mover, "origin"), (Geom::Vec3{ 24, 24, 24 }));
    EXPECT_EQ(shape.pivot, (Geom::Vec3{ 24, 24, 24 }));
    // Target brushes are not part of the world: only the box is left.
    EXPECT_EQ(map->Brush(1).polys.Count(), 6);
    EXPECT_EQ(CountLogged("invalid csg target: nobody"), 1);
}

// A brush actor whose "mapBrush" names no brush is left out with a warning
// naming it, wherever it stands: main pass, accumulators, targets.
TEST_F(MapBuildTest, BrushActorsNamingNoBrushAreSkipped)
{
    CutLRoom();
    map->RebuildCsgWorld();
    const int32_t roomPolys = map->Brush(1).polys.Count();
    struct Case {
        int32_t operation;
        bool target;
    };
    for (const Case& c : { Case{ kCsgAdd, false }, Case{ kCsgAddSemisolid, false }, Case{ kCsgAddNonsolid, false },
                           Case{ kCsgAdd, true } }) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(StructuralBox(c.operation, { 500, 500, 500 }, { 508, 508, 508 }));
        Core::Object* actor = map->Brush(map->brushes.Count() - 1).actor.Get();
        MapActors::SetInt(actor, "mapBrush", 4000);
        if (c.target)
            MapActors::SetName(actor, "csgTarget", Name::FromCStr("anything"));
        s_log.clear();
        map->RebuildCsgWorld();
        EXPECT_EQ(CountLogged("warning: brush actor " + std::string(actor->name.ToString().CStr())), 1);
        EXPECT_EQ(map->Brush(1).polys.Count(), roomPolys);
        MapActors::SetInt(actor, "csgType", 0);
    }
}

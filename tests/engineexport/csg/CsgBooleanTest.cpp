// The boolean operation and CSG brush creation. Sequences of axis-aligned
// boxes are applied as the editor applies them; the world left behind must
// be closed and enclose exactly the volume that an exact model (Python
// fractions over the compressed coordinate grid) gives for the same
// expression.
#include "Geom/PointGrid.h"
#include "editor/map/BspWorld.h"
#include "engineexport/csg/CsgPolyIndex.h"
#include "tests/engineexport/csg/CsgFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

TEST_F(CsgTest, BoxSequencesLeaveClosedWorldOfExactVolume)
{
    struct Case {
        const char* name;
        bool solid;
        std::vector<BoxOp> ops;
    };
    const Geom::Vec3 a0 = { 0, 0, 0 }, a1 = { 64, 64, 32 };
    const std::vector<Case> cases = {
        { "one room", true, { { kCsgSubtract, a0, a1 } } },
        { "two overlapping rooms", true, { { kCsgSubtract, a0, a1 }, { kCsgSubtract, { 32, 16, 8 }, { 96, 48, 48 } } } },
        { "pillar in a room", true,
          { { kCsgSubtract, a0, a1 }, { kCsgAdd, { 16, 16, 0 }, { 24, 24, 32 } },
            { kCsgSubtract, { 20, 20, 10 }, { 40, 40, 20 } } } },
        { "rooms meeting face to face", true,
          { { kCsgSubtract, a0, a1 }, { kCsgSubtract, { 64, 0, 0 }, { 128, 64, 32 } } } },
        { "two overlapping solids", false, { { kCsgAdd, a0, a1 }, { kCsgAdd, { 32, 16, 8 }, { 96, 48, 48 } } } },
        { "solids touching face to face", false, { { kCsgAdd, a0, a1 }, { kCsgAdd, { 64, 0, 0 }, { 128, 64, 32 } } } },
        { "hole through two solids", false,
          { { kCsgAdd, a0, a1 }, { kCsgAdd, { 32, 16, 8 }, { 96, 48, 48 } },
            { kCsgSubtract, { 8, 24, -8 }, { 80, 40, 64 } } } },
        { "add then subtract", false, { { kCsgAdd, a0, a1 }, { kCsgSubtract, { 16, 16, 16 }, { 48, 48, 48 } } } },
        { "subtract then add", false, { { kCsgSubtract, { 16, 16, 16 }, { 48, 48, 48 } }, { kCsgAdd, a0, a1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        if (!c.solid)
            MakeHollow();
        for (const BoxOp& op : c.ops)
            ASSERT_TRUE(ApplyBox(op.operation, op.lo, op.hi));
        map->CleanupCsgGeometry();
        EXPECT_EQ(CountUnbalancedEdges(map->Brush(1)), 0);
        double expected = ModelVolume(c.solid, c.ops);
        ASSERT_GT(expected, 0.0);
        double volume = VolumeWithoutWorldBox(map->Brush(1)) * (c.solid ? -1.0 : 1.0);
        EXPECT_NEAR(volume, expected, expected * 1e-6);
    }
}

TEST_F(CsgTest, InsideOutSelectionGivesTheSameResult)
{
    for (int32_t operation : { kCsgAdd, kCsgSubtract }) {
        double volumes[2];
        for (int insideOut = 0; insideOut < 2; insideOut++) {
            map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
            MakeHollow();
            ASSERT_TRUE(ApplyBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
            ASSERT_TRUE(ApplyBox(operation, { 32, 32, 32 }, { 96, 80, 72 }, insideOut != 0));
            map->CleanupCsgGeometry();
            EXPECT_EQ(CountUnbalancedEdges(map->Brush(1)), 0) << operation << " " << insideOut;
            volumes[insideOut] = VolumeWithoutWorldBox(map->Brush(1));
        }
        EXPECT_NEAR(volumes[0], volumes[1], 1e-3) << operation;
        EXPECT_NEAR(volumes[0], operation == kCsgAdd ? 64.0 * 64 * 64 + 64.0 * 48 * 40 - 32.0 * 32 * 32
                                                     : 64.0 * 64 * 64 - 32.0 * 32 * 32,
                    1e-3);
    }
}

// Snapshot of what one CSG brush action touches.
struct MapSnapshot {
    int32_t brushCount;
    std::vector<std::vector<EdPoly>> polys;
    int32_t actorCount;
};

static MapSnapshot TakeSnapshot(EdMap& map)
{
    MapSnapshot s;
    s.brushCount = map.brushes.Count();
    for (const RefPtr<EdBrush>& brush : map.brushes)
        s.polys.emplace_back(brush->polys.begin(), brush->polys.end());
    s.actorCount = map.mapContainer->children.Count();
    return s;
}

TEST_F(CsgTest, CsgBrushMakesLinkedCopiesAndUndoesInOneStep)
{
    ASSERT_TRUE(ApplyBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
    Array<EdPoly> faces = BoxFaces({ 32, 32, 32 }, { 96, 96, 96 });
    PlaceAndSelect(faces);
    MapSnapshot before = TakeSnapshot(*map);
    int32_t worldBefore = map->Brush(1).polys.Count();
    map->settings.bspRebuildPending = false;
    ASSERT_TRUE(map->MakeCsgBrush(false, kCsgAdd, map->selection, -1, false, 1, false, false));
    EXPECT_TRUE(map->settings.bspRebuildPending);

    int32_t b = before.brushCount;
    ASSERT_EQ(map->brushes.Count(), b + 1);
    const EdBrush& brush = map->Brush(b);
    EXPECT_EQ(brush.flags & ~EdBrush::BoundsDirty, 0x42u);
    EXPECT_EQ(brush.polys.Count(), 6);
    ASSERT_TRUE(brush.actor);
    EXPECT_EQ(MapActors::GetCsgType(brush.actor.Get()), kCsgAdd);
    EXPECT_EQ(MapActors::GetBrushIndex(brush.actor.Get()), b);
    EXPECT_EQ(map->mapContainer->children.Count(), before.actorCount + 1);
    EXPECT_EQ(map->Brush(0).polys.Count(), int32_t(before.polys[0].size())) << "sources kept without deleteSource";
    // Every surviving world copy of the brush is linked to one of its polys.
    int32_t linked = 0;
    for (int32_t p = worldBefore; p < map->Brush(1).polys.Count(); p++) {
        const EdPoly& poly = map->Brush(1).polys[p];
        if (poly.linkBrush != b)
            continue;
        EXPECT_TRUE(poly.flags & EdPoly::CsgLinked);
        EXPECT_TRUE(poly.linkPoly >= 0 && poly.linkPoly < 6);
        linked++;
    }
    EXPECT_GT(linked, 0);

    ASSERT_TRUE(map->Undo());
    MapSnapshot after = TakeSnapshot(*map);
    ASSERT_EQ(after.brushCount, before.brushCount);
    EXPECT_EQ(after.actorCount, before.actorCount);
    for (int32_t i = 0; i < before.brushCount; i++) {
        ASSERT_EQ(after.polys[i].size(), before.polys[i].size()) << "brush " << i;
        for (size_t p = 0; p < before.polys[i].size(); p++)
            EXPECT_TRUE(SamePoly(after.polys[i][p], before.polys[i][p])) << "brush " << i << " poly " << p;
    }
}

TEST_F(CsgTest, CsgLinkedPolysAreNotCopiedAgain)
{
    // The world box faces carry the link flag: no copies, nothing changes.
    map->ClearPolySelection();
    for (int32_t p = 0; p < 6; p++)
        map->SelectPoly(1, p, false);
    int32_t worldBefore = map->Brush(1).polys.Count();
    ASSERT_TRUE(map->MakeCsgBrush(false, kCsgAdd, map->selection, -1, false, 1, false, false));
    EXPECT_EQ(map->Brush(1).polys.Count(), worldBefore);
    EXPECT_EQ(map->Brush(map->brushes.Count() - 1).polys.Count(), 0);
    HashSet<PolyKey> none;
    EXPECT_FALSE(map->MakeCsgBrush(false, kCsgAdd, none, -1, false, 1, false, false));
}

TEST_F(CsgTest, AddCsgBrushOnlyAppendsWorldCopies)
{
    ASSERT_TRUE(ApplyBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
    MapSnapshot before = TakeSnapshot(*map);
    PlaceAndSelect(BoxFaces({ 32, 32, 32 }, { 96, 96, 96 }));
    ASSERT_TRUE(map->AddCsgBrush(kCsgAdd, map->selection));
    const EdBrush& world = map->Brush(1);
    ASSERT_EQ(world.polys.Count(), int32_t(before.polys[1].size()) + 6);
    for (size_t p = 0; p < before.polys[1].size(); p++)
        EXPECT_TRUE(SamePoly(world.polys[int32_t(p)], before.polys[1][p])) << p;
}

// Semisolid and nonsolid brushes keep the world's polys as they were; their
// own faces inside the world's solid go.
TEST_F(CsgTest, SemisolidAndNonsolidNeverChangeTheWorld)
{
    for (int32_t operation : { kCsgAddSemisolid, kCsgAddNonsolid }) {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        ASSERT_TRUE(ApplyBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
        MapSnapshot before = TakeSnapshot(*map);
        // Half inside the room, half in the solid.
        ASSERT_TRUE(ApplyBox(operation, { 16, 16, 32 }, { 48, 48, 96 }));
        const EdBrush& world = map->Brush(1);
        for (size_t p = 0; p < before.polys[1].size(); p++)
            EXPECT_TRUE(SamePoly(world.polys[int32_t(p)], before.polys[1][p])) << operation << " poly " << p;
        for (int32_t p = int32_t(before.polys[1].size()); p < world.polys.Count(); p++) {
            const EdPoly& poly = world.polys[p];
            if (poly.verts.Count() == 0)
                continue;
            EXPECT_FALSE(poly.bounds.minv.z > 64.0f - 1e-3f) << operation << " a face in the solid survived";
        }
    }
}

TEST_F(CsgTest, EmptySidesReturnFalseAndRecordNothing)
{
    HashSet<PolyKey> none;
    EXPECT_FALSE(map->ApplyCsg(EdMap::CsgMode::Add, none, 1, true, false));
    // Brush 0 has no structural polys: nothing to combine with.
    PlaceAndSelect(BoxFaces({ 0, 0, 0 }, { 8, 8, 8 }));
    MapSnapshot before = TakeSnapshot(*map);
    bool couldUndo = map->CanUndo();
    EXPECT_FALSE(map->ApplyCsg(EdMap::CsgMode::Add, map->selection, 0, true, false));
    MapSnapshot after = TakeSnapshot(*map);
    ASSERT_EQ(after.polys[0].size(), before.polys[0].size());
    EXPECT_EQ(map->CanUndo(), couldUndo);
}

TEST_F(CsgTest, CarveRemovesTheWorldInsideAndAddsNoFace)
{
    MakeHollow();
    ASSERT_TRUE(ApplyBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
    // A subtract brush applied by the world build in carve mode.
    PlaceAndSelect(BoxFaces({ 32, -16, -16 }, { 96, 80, 80 }));
    ASSERT_TRUE(map->AddCsgBrush(kCsgSubtract, map->selection));
    int32_t b = map->brushes.Count() - 1;
    HashSet<PolyKey> own;
    for (int32_t p = 0; p < 6; p++)
        own.Insert(PolyKey{ b, p });
    // The copies AddCsgBrush made are left in the world: remove them so that
    // only the carve's own copies take part.
    map->ResetCsgWorld();
    ASSERT_TRUE(ApplyBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
    int32_t worldBefore = map->Brush(1).polys.Count();
    ASSERT_TRUE(map->MakeCsgBrush(false, kCsgSubtract, own, b, false, 1, true, false));
    const EdBrush& world = map->Brush(1);
    for (int32_t p = worldBefore; p < world.polys.Count(); p++)
        EXPECT_FALSE(world.polys[p].linkBrush == b && world.polys[p].verts.Count() > 0) << "the carving brush added a face";
    // The box keeps only the part outside the carve, open where it was cut.
    for (const EdPoly& poly : world.polys) {
        if (poly.verts.Count() > 0 && (poly.flags & EdMap::kWorldBoxFlags) != EdMap::kWorldBoxFlags) {
            EXPECT_LE(poly.bounds.maxv.x, 32.0f + 1e-3f);
        }
    }
}

TEST_F(CsgTest, BrushActorOfAClassThatCannotBeCreatedChangesNothing)
{
    PlaceAndSelect(BoxFaces({ 0, 0, 0 }, { 8, 8, 8 }));
    MapSnapshot before = TakeSnapshot(*map);
    map->AddBrushActor(true, Name::FromCStr("Engine::NoSuchBrush"));
    EXPECT_EQ(CountLogged("error:"), 1);
    MapSnapshot after = TakeSnapshot(*map);
    EXPECT_EQ(after.brushCount, before.brushCount);
    EXPECT_EQ(after.actorCount, before.actorCount);
    EXPECT_EQ(after.polys[0].size(), before.polys[0].size());

    map->AddBrushActor(true, Name::FromCStr("Engine::Mover"));
    ASSERT_EQ(map->brushes.Count(), before.brushCount + 1);
    const EdBrush& brush = map->Brush(before.brushCount);
    EXPECT_EQ(brush.polys.Count(), 6);
    ASSERT_TRUE(brush.actor);
    EXPECT_EQ(MapActors::GetBrushIndex(brush.actor.Get()), before.brushCount);
    EXPECT_EQ(map->Brush(0).polys.Count(), int32_t(before.polys[0].size()) - 6) << "sources deleted";
}

TEST_F(CsgTest, CsgBrushFlagsCarryTheOperation)
{
    struct Case {
        int32_t operation;
        uint32_t flags;
    };
    for (const Case& c : { Case{ kCsgAdd, 0x42 }, { kCsgAddSemisolid, 0x62 }, { kCsgAddNonsolid, 0x82 },
                           { kCsgSubtract, 0xA2 } }) {
        PlaceAndSelect(BoxFaces({ 0, 0, 0 }, { 8, 8, 8 }));
        ASSERT_TRUE(map->AddCsgBrush(c.operation, map->selection));
        const EdBrush& brush = map->Brush(map->brushes.Count() - 1);
        EXPECT_EQ(brush.flags & ~EdBrush::BoundsDirty, c.flags) << c.operation;
        EXPECT_EQ(brush.GetCsgOperation(), c.operation);
        EXPECT_EQ(MapActors::GetCsgType(brush.actor.Get()), c.operation);
    }
}

// Intersect keeps the part of the selection in the world's solid, deintersect
// the part in its rooms; either way the polygon brush receives a closed
// solid, the world brush is left as it was, and the result is selected.
TEST_F(CsgTest, IntersectAndDeintersectWithTheWorld)
{
    struct Case {
        EdMap::CsgMode mode;
        double volume;
    };
    for (const Case& c : { Case{ EdMap::CsgMode::Intersect, 64.0 * 64 * 64 - 32.0 * 32 * 32 },
                           Case{ EdMap::CsgMode::Deintersect, 32.0 * 32 * 32 } }) {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        ASSERT_TRUE(ApplyBox(kCsgSubtract, { -32, -32, -32 }, { 32, 32, 32 }));
        MapSnapshot before = TakeSnapshot(*map);
        PlaceAndSelect(BoxFaces({ 0, 0, 0 }, { 64, 64, 64 }));
        ASSERT_TRUE(map->ApplyCsg(c.mode, map->selection, 0, true, false));
        const EdBrush& world = map->Brush(1);
        ASSERT_EQ(world.polys.Count(), int32_t(before.polys[1].size()));
        for (int32_t p = 0; p < world.polys.Count(); p++)
            EXPECT_TRUE(SamePoly(world.polys[p], before.polys[1][size_t(p)])) << p;
        EdBrush& result = map->Brush(0);
        int32_t faces = 0, selected = 0;
        for (int32_t p = 0; p < result.polys.Count(); p++) {
            if (result.polys[p].verts.Count() == 0)
                continue;
            faces++;
            selected += map->selection.Contains(PolyKey{ 0, p });
            EXPECT_FALSE(result.polys[p].flags & EdPoly::Structural);
        }
        EXPECT_GT(faces, 0);
        EXPECT_EQ(selected, faces);
        EXPECT_EQ(CountUnbalancedEdges(result), 0);
        EXPECT_NEAR(VolumeWithoutWorldBox(result), c.volume, c.volume * 1e-6);
    }
}

// The world build's fast path: no welding or T-junction repair, and the
// world brush's persistent tree kept up to date across brushes. After the
// clean-up the world is the same solid as the editor's path leaves.
TEST_F(CsgTest, BatchModeWithPersistentTreeGivesTheSameSolid)
{
    const std::vector<BoxOp> ops = { { kCsgAdd, { 0, 0, 0 }, { 64, 64, 32 } },
                                     { kCsgAdd, { 32, 16, 8 }, { 96, 48, 48 } },
                                     { kCsgSubtract, { 8, 24, -8 }, { 80, 40, 64 } } };
    double volumes[2];
    for (int batch = 0; batch < 2; batch++) {
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        MakeHollow();
        CsgPolyIndex persistent;
        if (batch)
            map->Brush(1).csgIndex = &persistent;
        for (const BoxOp& op : ops) {
            PlaceAndSelect(BoxFaces(op.lo, op.hi));
            ASSERT_TRUE(map->MakeCsgBrush(true, op.operation, map->selection, -1, batch != 0, 1, false, false));
        }
        if (batch) {
            EXPECT_GT(persistent.MemberCount(), 0);
        }
        map->Brush(1).csgIndex = nullptr;
        map->CleanupCsgGeometry();
        EXPECT_EQ(CountUnbalancedEdges(map->Brush(1)), 0) << batch;
        volumes[batch] = VolumeWithoutWorldBox(map->Brush(1));
    }
    EXPECT_NEAR(volumes[1], volumes[0], volumes[0] * 1e-6);
    EXPECT_NEAR(volumes[0], ModelVolume(false, ops), volumes[0] * 1e-6);
}

// Without an open undo group the fragments are moved into the world brush
// instead of going through modify and add actions that the history would
// run and discard: the world, the written set and the persistent index must
// come out exactly as the recorded path leaves them, for every kind of
// write-back (replaced sources, appended pieces, written polys collected into
// the set, vertex selection cleared on replaced polys).
TEST_F(CsgTest, WriteBackWithoutUndoGroupMatchesTheRecordedPath)
{
    struct Case {
        EdMap::CsgMode mode;
        bool batch;
    };
    for (const Case& c : { Case{ EdMap::CsgMode::Add, false }, Case{ EdMap::CsgMode::Add, true },
                           Case{ EdMap::CsgMode::Subtract, true }, Case{ EdMap::CsgMode::Intersect, false },
                           Case{ EdMap::CsgMode::Deintersect, true } }) {
        Array<EdPoly> worlds[2];
        std::vector<std::pair<int32_t, int32_t>> written[2];
        int32_t members[2] = { 0, 0 };
        for (int record = 0; record < 2; record++) {
            map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
            MakeHollow();
            ASSERT_TRUE(ApplyBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 32 }));
            ASSERT_TRUE(ApplyBox(kCsgAdd, { 40, -16, 8 }, { 72, 80, 24 }));
            PlaceAndSelect(BoxFaces({ 16, 8, -8 }, { 48, 40, 48 }));
            ASSERT_TRUE(map->AddCsgBrush(kCsgAdd, map->selection));
            EdBrush& world = map->Brush(1);
            HashSet<PolyKey> set;
            for (int32_t p = world.polys.Count() - 6; p < world.polys.Count(); p++)
                set.Insert(PolyKey{ 1, p });
            // A selected vertex on a poly of each side.
            world.polys[world.polys.Count() - 1].verts[0].flags |= EdPolyVertex::VertexSelected;
            world.polys[6].verts[1].flags |= EdPolyVertex::VertexSelected;
            CsgPolyIndex index;
            if (c.batch)
                world.csgIndex = &index;
            if (record)
                map->BeginUndoGroup(String::StringFromCStr("recorded"));
            ASSERT_EQ(map->IsGroupOpen(), record != 0);
            ASSERT_TRUE(map->ApplyCsg(c.mode, set, 1, false, c.batch));
            // Taken before the group closes: closing it purges empty polys.
            worlds[record] = map->Brush(1).polys;
            if (c.batch) {
                // The index takes in what the run wrote at its next refresh.
                index.Refresh(map->Brush(1));
                index.Admit(map->Brush(1), Array<int32_t>(), false);
                members[record] = index.MemberCount();
            }
            map->Brush(1).csgIndex = nullptr;
            if (record)
                map->EndUndoGroup();
            for (int32_t i = 0; i < set.Count(); i++)
                written[record].push_back({ set.KeyAt(i).first, set.KeyAt(i).second });
        }
        const int32_t mode = int32_t(c.mode);
        ASSERT_EQ(worlds[0].Count(), worlds[1].Count()) << mode;
        for (int32_t p = 0; p < worlds[0].Count(); p++)
            EXPECT_TRUE(SamePoly(worlds[0][p], worlds[1][p])) << mode << " poly " << p;
        std::sort(written[0].begin(), written[0].end());
        std::sort(written[1].begin(), written[1].end());
        EXPECT_EQ(written[0], written[1]) << mode;
        EXPECT_EQ(members[0], members[1]) << mode;
    }
}

// A run of items cut together reuses the tree of an earlier item with the
// same cutters (found polys and extra box faces); each item cut in a run of
// its own builds every tree afresh. Both must give the same pieces, to the
// bit, in the same order, with and without a weld grid, with and without an
// extra box, keeping every piece or only those that count.
TEST_F(CsgTest, CutsReusingTreesGiveThePiecesOfFreshTrees)
{
    EdBrush brush;
    // Cutters: the faces of two boxes and a slanted quad.
    for (const EdPoly& face : BoxFaces({ 0, 0, 0 }, { 4, 4, 4 }))
        brush.polys.Add(face);
    for (const EdPoly& face : BoxFaces({ 2, 2, 2 }, { 6, 6, 6 }))
        brush.polys.Add(face);
    EdPoly slanted;
    const Geom::Vec3 slant[] = { { -1, 0, 0 }, { 5, 0, 3 }, { 5, 4, 3 }, { -1, 4, 0 } };
    ASSERT_TRUE(slanted.Build(4, slant, EdPoly::kPlaneEpsilon));
    brush.polys.Add(slanted);
    const int32_t cutterCount = brush.polys.Count();
    Geom::AabbTree<int32_t> cutterTree;
    for (int32_t i = 0; i < cutterCount; i++)
        cutterTree.AddItem(brush.polys[i].bounds, i);
    cutterTree.Build(4);
    CsgTreeFinder finder(cutterTree);

    // Items: axis quads on a half-unit lattice, many meeting the same few
    // cutters one after another.
    Array<int32_t> sources;
    uint32_t state = 12345;
    auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (int32_t i = 0; i < 160; i++) {
        float a0 = -1.0f + 0.5f * float(next(14)), b0 = -1.0f + 0.5f * float(next(14));
        float a1 = a0 + 0.5f * float(1 + next(6)), b1 = b0 + 0.5f * float(1 + next(6));
        float c = -0.5f + 0.5f * float(next(14));
        Geom::Vec3 corners[4] = { { a0, b0, c }, { a0, b1, c }, { a1, b1, c }, { a1, b0, c } };
        int axis = int(next(3));
        for (Geom::Vec3& p : corners)
            for (int k = 0; k < axis; k++)
                p = { p.z, p.x, p.y };
        EdPoly quad;
        ASSERT_TRUE(quad.Build(4, corners, EdPoly::kPlaneEpsilon));
        // Runs of the same quad a little moved meet the same cutters.
        for (int32_t r = 0, repeats = int32_t(next(3)); r <= repeats; r++) {
            sources.Add(brush.polys.Count());
            brush.polys.Add(quad);
            for (EdPolyVertex& v : quad.verts)
                v.pos[(axis + 2) % 3] += 1.0f / 64.0f;
            quad.UpdateBounds();
        }
    }

    const Geom::Box3 selection = { { 1, 1, 1 }, { 3, 3, 3 } };
    const Geom::Box3 extra = { { 0.5f, 0.75f, 1.25f }, { 3.5f, 2.5f, 4.5f } };
    for (int withGrid = 0; withGrid < 2; withGrid++) {
        for (int withBox = 0; withBox < 2; withBox++) {
            for (int keepAll = 0; keepAll < 2; keepAll++) {
                SCOPED_TRACE(testing::Message() << "grid " << withGrid << " box " << withBox << " keepAll " << keepAll);
                Geom::PointGrid runGrid(1.0f, 1.0f / 2304.0f), oneGrid(1.0f, 1.0f / 2304.0f);
                BspWorld runBsp, oneBsp;
                Array<EdPoly> run, alone, piece;
                map->FragmentPolys(runBsp, selection, brush, withGrid ? &runGrid : nullptr, sources, finder, run,
                                   keepAll != 0, withBox ? &extra : nullptr);
                for (int32_t s : sources) {
                    Array<int32_t> one;
                    one.Add(s);
                    map->FragmentPolys(oneBsp, selection, brush, withGrid ? &oneGrid : nullptr, one, finder, piece,
                                       keepAll != 0, withBox ? &extra : nullptr);
                    for (EdPoly& p : piece)
                        alone.Add(std::move(p));
                }
                ASSERT_GT(run.Count(), sources.Count() / 2);
                ASSERT_EQ(run.Count(), alone.Count());
                for (int32_t i = 0; i < run.Count(); i++) {
                    ASSERT_EQ(run[i].tag, alone[i].tag) << i;
                    ASSERT_EQ(run[i].verts.Count(), alone[i].verts.Count()) << i;
                    for (int32_t v = 0; v < run[i].verts.Count(); v++)
                        ASSERT_EQ(std::memcmp(&run[i].verts[v].pos, &alone[i].verts[v].pos, sizeof(Geom::Vec3)), 0)
                            << i << " " << v;
                }
            }
        }
    }
}

// The map build stages as background jobs and the BSP stage: report order
// as the editor's receiver sees it, the busy flag, cancelling, the index map
// of the polys put into the leafs, foliage and refilling the leafs.
#include "engine/resources/Material.h"
#include "tests/engineexport/build/MapBuildFixture.h"

TEST_F(MapBuildTest, BspStageOpensAndEndsOnceAndFillsTheWorld)
{
    CutLRoom();
    map->settings.bspRebuildPending = true;
    map->StartBspJob(tools, false, false, false);
    EXPECT_EQ(tools.GetNumWorkers(), 2);
    tools.WaitForAll();
    std::vector<StageReport> reports = receiver.Take();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].primary, 0.0f);
    EXPECT_EQ(reports[0].secondary, 100.0f);
    EXPECT_EQ(reports[0].caption, "Building BSP");
    EXPECT_TRUE(EndsOnce(reports));
    for (const StageReport& r : reports)
        EXPECT_TRUE(r.busy) << r.caption;
    EXPECT_FALSE(map->IsBusy());
    EXPECT_FALSE(map->settings.bspRebuildPending);
    EXPECT_GT(map->world.leafs.Count(), 1);
    EXPECT_GT(map->world.portals.Count(), 0);
    EXPECT_EQ(CountLogged("hint points extracted"), 1);

    // A second stage keeps the two workers and runs the same way.
    map->StartBspJob(tools, true, false, false);
    EXPECT_EQ(tools.GetNumWorkers(), 2);
    tools.WaitForAll();
    EXPECT_TRUE(EndsOnce(receiver.Take()));
    EXPECT_GT(map->world.leafs.Count(), 1);
}

TEST_F(MapBuildTest, MapWithoutBrushesGetsOnlyTheOpeningAndTheEnd)
{
    map->brushes.Clear();
    map->BuildBsp(false, false, false);
    std::vector<StageReport> reports = receiver.Take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].caption, "Building BSP");
    EXPECT_TRUE(EndsOnce(reports));
}

TEST_F(MapBuildTest, CancelledBspStageLeavesAnEmptyWorldAndOneEndReport)
{
    struct Case {
        const char* caption;
        bool full;
    };
    for (const Case& c : { Case{ "Building BSP", false }, Case{ "Portalizing", false }, Case{ "Portal flow", false },
                           Case{ "Visibility", true } }) {
        SCOPED_TRACE(c.caption);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        CutLRoom();
        {
            std::lock_guard<std::mutex> guard(receiver.lock);
            receiver.cancelOn = c.caption;
        }
        map->StartBspJob(tools, c.full, false, false);
        receiver.WaitForFinals(1);
        map->CancelBuild(tools);
        std::vector<StageReport> reports = receiver.Take();
        EXPECT_TRUE(EndsOnce(reports));
        bool sawCaption = false, sawPortals = false;
        for (const StageReport& r : reports) {
            sawCaption = sawCaption || r.caption == c.caption;
            sawPortals = sawPortals || r.caption == "Portalizing";
        }
        EXPECT_TRUE(sawCaption);
        // A cancel that arrives before the tree is built stops the tree.
        if (std::string(c.caption) == "Building BSP") {
            EXPECT_FALSE(sawPortals);
        }
        EXPECT_EQ(map->world.leafs.Count(), 0);
        EXPECT_EQ(map->world.nodes.Count(), 0);
        EXPECT_FALSE(map->IsBusy());

        // The next stage makes fresh workers and runs to its end.
        map->StartBspJob(tools, c.full, false, false);
        EXPECT_EQ(tools.GetNumWorkers(), 2);
        tools.WaitForAll();
        EXPECT_TRUE(EndsOnce(receiver.Take()));
        EXPECT_GT(map->world.leafs.Count(), 1);
    }
}

TEST_F(MapBuildTest, StageStartedFromTheLastReportKeepsTheMapBusy)
{
    CutLRoom();
    map->StartCsgJob(tools);
    // The editor starts the next queued stage when the previous one's end
    // report arrives, before that job has cleared the busy flag.
    receiver.WaitForFinals(1);
    map->StartBspJob(tools, false, false, false);
    tools.WaitForAll();
    std::vector<StageReport> reports = receiver.Take();
    size_t bspStart = 0;
    while (bspStart < reports.size() && reports[bspStart].caption != "Building BSP")
        bspStart++;
    ASSERT_LT(bspStart, reports.size());
    std::vector<StageReport> csg(reports.begin(), reports.begin() + std::ptrdiff_t(bspStart));
    std::vector<StageReport> bsp(reports.begin() + std::ptrdiff_t(bspStart), reports.end());
    EXPECT_TRUE(EndsOnce(csg));
    EXPECT_TRUE(EndsOnce(bsp));
    for (const StageReport& r : bsp)
        EXPECT_TRUE(r.busy) << r.caption;
    EXPECT_FALSE(map->IsBusy());
}

TEST_F(MapBuildTest, CsgAndNavMeshStagesReportAndEndOnce)
{
    CutLRoom();
    map->StartCsgJob(tools);
    tools.WaitForAll();
    std::vector<StageReport> reports = receiver.Take();
    EXPECT_TRUE(EndsOnce(reports));
    // One "Brush CSG" report per brush, 0 and 50 percent, second bar at 0.
    std::vector<float> brushSteps;
    for (const StageReport& r : reports)
        if (r.caption == "Brush CSG") {
            brushSteps.push_back(r.primary);
            EXPECT_EQ(r.secondary, 0.0f);
        }
    EXPECT_EQ(brushSteps, (std::vector<float>{ 0.0f, 50.0f }));
    EXPECT_FALSE(map->IsBusy());

    map->StartNavMeshJob(tools);
    tools.WaitForAll();
    reports = receiver.Take();
    EXPECT_TRUE(EndsOnce(reports));
    // The job builds the navigation mesh: its stages report while the map
    // is busy, and the room's floor becomes cells of slot 0.
    int32_t stages = 0;
    for (const StageReport& r : reports)
        if (r.caption == "voxelizing triangles" || r.caption == "macro regions + filtering" ||
            r.caption == "patitioning cells") {
            stages++;
            EXPECT_TRUE(r.busy) << r.caption;
        }
    EXPECT_GE(stages, 3);
    EXPECT_GT(map->navmeshSlots[0].cells.Count(), 0);
    EXPECT_FALSE(map->IsBusy());
}

// A room split in two by a hint quad at x = 128, and a floor poly of brush 0
// ending 0.4 before that plane: the leaf step puts it into one leaf; a
// foliage material's volume, one unit wider, reaches into the other. Its id is its index in brush 0,
// whatever its own id field held.
TEST_F(MapBuildTest, FoliageReachesEveryLeafItsVolumeTouchesUnderItsIndexId)
{
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 256, 128, 128 }));
    Geom::Vec3 hint[4] = { { 128, 0, 0 }, { 128, 0, 128 }, { 128, 128, 128 }, { 128, 128, 0 } };
    Geom::Vec3 leaves[4] = { { 100, 32, 32 }, { 100, 96, 32 }, { 127.6f, 96, 32 }, { 127.6f, 32, 32 } };
    static Engine::Material foliage;
    foliage.renderFlags = Engine::kMaterialFoliage;
    int32_t material = map->FindOrAddMaterial(String::StringFromCStr("leaves"));
    int32_t plain = map->FindOrAddMaterial(String::StringFromCStr("stone"));
    map->materials.ValueAt(material).material = &foliage;

    struct Case {
        int32_t materialIndex;
        int32_t leafs;
    };
    for (const Case& c : { Case{ plain, 1 }, Case{ material, 2 }, Case{ -1, 1 }, Case{ 99, 1 } }) {
        SCOPED_TRACE(c.materialIndex);
        map->Brush(0).polys.Clear();
        EdPoly h;
        ASSERT_TRUE(h.Build(4, hint, EdPoly::kPlaneEpsilon));
        h.flags = EdPoly::Hint;
        h.UpdateBounds();
        EdPoly p;
        ASSERT_TRUE(p.Build(4, leaves, EdPoly::kPlaneEpsilon));
        p.materialIndex = c.materialIndex;
        p.scratch = 999;
        p.UpdateBounds();
        map->Brush(0).polys.Add(h);
        map->Brush(0).polys.Add(p);
        map->BuildBsp(false, false, false);
        EXPECT_EQ(LeafsHolding(1), c.leafs);
        EXPECT_EQ(LeafsHolding(999), 0);
        EXPECT_EQ(map->Brush(0).polys[1].scratch, 999u);
        EXPECT_EQ(CountLogged("expanded foliage polys added to leafs"), c.leafs == 2 ? 1 : 0);
        s_log.clear();
    }
}

// The world box is left out of the BSP stage's polys; a refill offers a
// hollow world's box faces to the leafs too, a solid world's never, and the
// ids of the other world polys stay the same.
TEST_F(MapBuildTest, RefillTakesTheWorldBoxOnlyInHollowWorlds)
{
    for (bool hollow : { false, true }) {
        SCOPED_TRACE(hollow);
        map = RefPtr<EdMap>(new EdMap(nullptr, nullptr));
        receiver.Attach(*map);
        if (hollow) {
            MakeHollow();
            ASSERT_TRUE(StructuralBox(kCsgAdd, { 0, 0, 0 }, { 64, 64, 64 }));
        } else {
            CutLRoom();
        }
        int32_t n = map->Brush(0).polys.Count();
        int32_t worldPolys = map->Brush(1).polys.Count();
        map->BuildBsp(false, false, false);
        EXPECT_EQ(map->world.worldPolyCount, n + worldPolys - 6);
        int32_t firstWorld = LeafsHolding(n + 6);
        EXPECT_GT(firstWorld, 0);
        map->RefillBspLeafs();
        // The box faces are invisible, so they reach no leaf either way.
        EXPECT_EQ(map->world.worldPolyCount, n + worldPolys - (hollow ? 0 : 6));
        EXPECT_EQ(LeafsHolding(n + 6), firstWorld);
        receiver.Take();
    }
}

// What the map information changes in the BSP stage: the plane score
// weights (64 / 8 / 1 without it), the leaf reduction (skipped only at
// exactly 1.0), and portal flow (skipped only when all is visible).
TEST_F(MapBuildTest, MapInformationSteersTheBspStage)
{
    CutLRoom();
    Core::Object* info = map->FindMapInfo();
    MapActors::SetFloat(info, "editor.portalizeParams.splitPenalty", 5.0f);
    // A factor of 0.5 merges the room into one leaf: nothing left to flow.
    struct Case {
        float reduce;
        bool allVisible;
        bool reduces;
        bool flows;
    };
    for (const Case& c : { Case{ 1.0f, false, false, true }, Case{ 1.0f, true, false, false },
                           Case{ 0.5f, false, true, false }, Case{ 2.0f, false, true, true },
                           Case{ 2.0f, true, true, false } }) {
        SCOPED_TRACE(c.reduce);
        MapActors::SetFloat(info, "visLeafReduceFactor", c.reduce);
        s_log.clear();
        map->BuildBsp(false, false, c.allVisible);
        EXPECT_EQ(map->world.settings.splitPenalty, 5.0f);
        EXPECT_EQ(map->world.settings.flags, uint32_t(BSP_PORTALIZE));
        EXPECT_EQ(CountLogged("Reducing vis leafs to"), c.reduces ? 1 : 0);
        bool flowed = false;
        for (const StageReport& r : receiver.Take())
            flowed = flowed || r.caption == "Portal flow";
        EXPECT_EQ(flowed, c.flows);
    }
    map->RecreateActorContainers(true);
    ASSERT_EQ(map->FindMapInfo(), nullptr);
    map->BuildBsp(false, false, false);
    EXPECT_EQ(map->world.settings.splitPenalty, 64.0f);
    EXPECT_EQ(map->world.settings.coplanarBonus, 8.0f);
    EXPECT_EQ(map->world.settings.unbalancedPenalty, 1.0f);
}

// With semisolidsBlockVis a semisolid brush's polys shape the tree even
// without a structural, portal or hint flag of their own.
TEST_F(MapBuildTest, SemisolidsBlockVisOnlyWhenAsked)
{
    ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 256, 256, 128 }));
    ASSERT_TRUE(ApplyBox(kCsgAddSemisolid, { 96, 96, 0 }, { 160, 160, 64 }));
    int32_t leafs[2];
    for (int blocks = 0; blocks < 2; blocks++) {
        MapActors::SetInt(map->FindMapInfo(), "semisolidsBlockVis", blocks);
        map->BuildBsp(false, false, false);
        leafs[blocks] = map->world.leafs.Count();
        receiver.Take();
    }
    EXPECT_EQ(leafs[0], 1);
    EXPECT_GT(leafs[1], 1);
}

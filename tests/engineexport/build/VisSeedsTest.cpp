// Automatic vis seeds: a room 128 x 64 with its ceiling at 100 and its floor
// flagged as a seed gets one box brush per 32 x 32 cell, as high as the free
// space rounded down to the height snap; a rebuild replaces them, and
// unusable spacings make none.
#include "Geom/BoxTree.h"
#include "tests/engineexport/build/MapBuildFixture.h"

#include <cmath>
#include <limits>

class VisSeedsTest : public MapBuildTest {
protected:
    void SetUp() override
    {
        MapBuildTest::SetUp();
        ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 128, 64, 100 }));
        // The seed flag goes on the brush's bottom face, so that the world
        // keeps it through the rebuilds.
        for (EdPoly& poly : map->Brush(3).polys)
            if (poly.bounds.maxv.z == 0.0f)
                poly.flags |= EdPoly::AutovisSeed;
        map->RebuildCsgWorld();
        int32_t floors = 0;
        for (const EdPoly& poly : map->Brush(1).polys)
            floors += (poly.flags & EdPoly::AutovisSeed) && poly.plane.n.z > 0.9f ? 1 : 0;
        ASSERT_EQ(floors, 1);
    }

    void SetSeedSettings(float spacing, float snap)
    {
        Core::Object* info = map->FindMapInfo();
        MapActors::SetFloat(info, "editor.autoVisSeedSpacing", spacing);
        MapActors::SetFloat(info, "editor.autoVisSeedHeightSnap", snap);
    }

    // The seed brushes: their boxes, found by their actors' group.
    std::vector<Geom::Box3> SeedBrushes()
    {
        std::vector<Geom::Box3> boxes;
        for (int32_t b = 3; b < map->brushes.Count(); b++) {
            Core::Object* actor = map->Brush(b).actor.Get();
            if (actor && MapActors::GetEditorGroup(actor) == Name::FromCStr("__auto_vis_seed__")) {
                map->Brush(b).UpdateBounds();
                boxes.push_back(map->Brush(b).bounds);
            }
        }
        return boxes;
    }
};

TEST_F(VisSeedsTest, CellsGetBrushesAsHighAsTheSnappedFreeSpace)
{
    struct Case {
        float snap;
        float height;  // 0: no brush
    };
    for (const Case& c : { Case{ 32, 96 }, Case{ 2, 100 }, Case{ 128, 0 } }) {
        SCOPED_TRACE(c.snap);
        SetSeedSettings(32, c.snap);
        map->RebuildAutoVisSeeds();
        std::vector<Geom::Box3> boxes = SeedBrushes();
        if (c.height == 0) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 8u);
        std::vector<int> cells(8, 0);
        for (const Geom::Box3& box : boxes) {
            EXPECT_EQ(box.minv.z, 0.0f);
            EXPECT_NEAR(box.maxv.z, c.height, 1e-3);
            EXPECT_NEAR(box.maxv.x - box.minv.x, 32.0f, 1e-3);
            EXPECT_NEAR(box.maxv.y - box.minv.y, 32.0f, 1e-3);
            int cell = int(box.minv.x / 32.0f + 0.5f) + 4 * int(box.minv.y / 32.0f + 0.5f);
            ASSERT_GE(cell, 0);
            ASSERT_LT(cell, 8);
            cells[size_t(cell)]++;
        }
        EXPECT_EQ(cells, std::vector<int>(8, 1));
    }
}

TEST_F(VisSeedsTest, RebuildReplacesTheEarlierSeeds)
{
    SetSeedSettings(64, 2);
    map->RebuildAutoVisSeeds();
    ASSERT_EQ(SeedBrushes().size(), 2u);
    map->RebuildAutoVisSeeds();
    EXPECT_EQ(SeedBrushes().size(), 2u);
    // The invisible brushes were added to the world too; only one set is.
    int32_t invisible = 0;
    for (const EdPoly& poly : map->Brush(1).polys)
        invisible += poly.verts.Count() > 0 && (poly.flags & EdPoly::Invisible) && poly.bounds.maxv.z > 0 &&
                     poly.bounds.maxv.z < 100.0f + 1e-3f && (poly.flags & EdPoly::NoCollision);
    EXPECT_GT(invisible, 0);
    EXPECT_LE(invisible, 2 * 6);
}

TEST_F(VisSeedsTest, UnusableSpacingOrSnapMakesNoSeeds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = { { 0, 2 }, { 32, 0 }, { -32, 2 }, { nan, 2 }, { 32, nan } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        SetSeedSettings(c[0], c[1]);
        s_log.clear();
        map->RebuildAutoVisSeeds();
        EXPECT_TRUE(SeedBrushes().empty());
        EXPECT_EQ(CountLogged("error: auto vis seed spacing"), 1);
    }
}

TEST_F(VisSeedsTest, OpenSkyMakesNoBrush)
{
    Geom::AabbTree<PolyKey> nothing;
    nothing.Build(2);
    const float low[2] = { 0, 0 }, high[2] = { 32, 32 };
    int32_t before = map->brushes.Count();
    map->AddVisBlockingBrush(Name::FromCStr("__auto_vis_seed__"), nothing, low, high, 0, 2);
    EXPECT_EQ(map->brushes.Count(), before);
}

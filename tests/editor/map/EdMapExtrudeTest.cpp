/*
 * Extrudes selected polys and judges the result by its geometry: whether the surface is closed,
 * its signed volume, its bounds and the number of polys. The tests select polys in brush 0, call
 * Extrude with or without a cap and read the live polys back, relying on the source poly keeping
 * index 0. The distance is 4 throughout, so expected volumes and bounds follow from the size of
 * the base. Where undo is checked, the polys are saved just before the call.
 */
#include "tests/editor/map/ShapeTestHelpers.h"

namespace {

class EdMapExtrudeTest : public EdMapTest {
protected:
    std::vector<EdPoly> SelectedPolys()
    {
        std::vector<EdPoly> out;
        for (int32_t i = 0; i < map->selection.Count(); i++)
            out.push_back(map->Poly(map->selection.KeyAt(i).first, map->selection.KeyAt(i).second));
        return out;
    }
};

TEST_F(EdMapExtrudeTest, CappedFloorQuadIsAClosedBoxAllSelected)
{
    // A unit square raised by 4 encloses 4. In room mode the faces point inward, which turns the
    // sign of the volume.
    struct Case { bool room; double volume; };
    for (const Case& c : { Case{ false, 4.0 }, Case{ true, -4.0 } }) {
        map->Clear();
        map->settings.roomExtrudeMode = c.room;
        AddAndSelect({ MakeSquare(0, 0, 0, 1) });
        std::vector<EdPoly> before = LivePolys(*map, 0);
        map->Extrude(true);
        std::vector<EdPoly> all = LivePolys(*map, 0);
        // One bottom, four walls and one top.
        ASSERT_EQ(all.size(), 6u) << c.room;
        EXPECT_EQ(map->selection.Count(), 6);
        EXPECT_TRUE(IsClosed(all)) << c.room;
        // Integer corners: the enclosed volume is exact.
        EXPECT_NEAR(EnclosedVolume(all), c.volume, 1e-9) << c.room;
        // The source quad is the bottom: turned around unless in room mode.
        EXPECT_EQ(all[0].plane.n.z, c.room ? 1.0f : -1.0f);
        // With a cap the source quad stays at height 0 and the new top is a separate poly; without
        // one the source itself moves, as the next test shows.
        EXPECT_EQ(all[0].bounds.maxv.z, 0.0f);
        ExpectUndoRedo(*map, before);
    }
}

TEST_F(EdMapExtrudeTest, UncappedFaceMovesAlongTheNearestAxisWithWalls)
{
    // A slightly tilted floor quad still goes straight up by 8 x 0.5.
    EdPoly tilted = MakePoly({ { 0, 0, 0 }, { 0, 2, 0.1f }, { 2, 2, 0.1f }, { 2, 0, 0 } });
    AddAndSelect({ tilted });
    std::vector<EdPoly> before = LivePolys(*map, 0);
    map->Extrude(false);
    std::vector<EdPoly> all = LivePolys(*map, 0);
    // The moved face and its four walls; nothing is left at the old position.
    ASSERT_EQ(all.size(), 5u);
    for (int32_t i = 0; i < 4; i++)
        EXPECT_EQ(all[0].verts[i].pos, tilted.verts[i].pos + Geom::Vec3(0, 0, 4));
    // Only the moved face stays selected, unlike the capped case, where all six polys are.
    EXPECT_EQ(map->selection.Count(), 1);
    // The walls face outward: with the original face as a floor the shape closes.
    std::vector<EdPoly> closed = all;
    // The flipped original serves as the missing bottom, since a closed and positive volume can
    // only be measured on a complete shell.
    EdPoly floor = tilted;
    floor.Flip();
    closed.push_back(floor);
    EXPECT_TRUE(IsClosed(closed));
    EXPECT_GT(EnclosedVolume(closed), 0.0);
    ExpectUndoRedo(*map, before);
}

TEST_F(EdMapExtrudeTest, SharedEdgesGetNoWallEitherWay)
{
    // The second square runs the shared edge the same way as the first
    // (a mirrored copy) or the opposite way.
    EdPoly left = MakeSquare(0, 0, 0, 1);
    EdPoly opposite = MakeSquare(1, 0, 0, 1);
    EdPoly same = MakePoly({ { 1, 0, 0 }, { 1, 1, 0 }, { 2, 1, 0 }, { 2, 0, 0 } });
    for (const EdPoly& right : { opposite, same }) {
        map->Clear();
        AddAndSelect({ left, right });
        map->Extrude(true);
        std::vector<EdPoly> all = LivePolys(*map, 0);
        // The two squares have eight edges, two of which are the shared one, leaving six for
        // walls. The volume is two unit squares times 4, which is 8.
        EXPECT_EQ(all.size(), 2u + 6u + 2u);   // two bottoms, six walls, two tops
        EXPECT_TRUE(IsClosed(all));
        EXPECT_NEAR(EnclosedVolume(all), 8.0, 1e-9);
    }
}

TEST_F(EdMapExtrudeTest, PolysOfOtherBrushesArePassedOverButStaySelected)
{
    // The first index past the existing brushes; the array has to reach it before a poly can be
    // added there.
    int32_t b = map->brushes.Count();
    AddBrushesUpTo(b);
    map->BeginUndoGroup(String::StringFromCStr("Add poly"));
    map->AddPoly(b, MakeSquare(5, 5, 0, 1), false);
    map->EndUndoGroup();
    AddAndSelect({ MakeSquare(0, 0, 0, 1) });
    map->SelectPoly(b, 0, false);
    EdPoly other = map->Poly(b, 0);
    map->Extrude(true);
    EXPECT_EQ(map->Brush(b).polys.Count(), 1);
    EXPECT_TRUE(SamePoly(map->Poly(b, 0), other));
    EXPECT_EQ(map->Brush(0).polys.Count(), 6);
    EXPECT_TRUE(map->selection.Contains(PolyKey{ b, 0 }));
    // The six polys of the box in brush 0 and the untouched one in brush b.
    EXPECT_EQ(map->selection.Count(), 7);
}

// A single row of five control points becomes a patch of three rows, so it stops being a curve and
// loses that flag.
TEST_F(EdMapExtrudeTest, CurveWidensIntoABand)
{
    EdPoly curve = MakePatch(5, 1, [](int32_t, int32_t c) { return Geom::Vec3{ float(c), 0, 1 }; },
                             EdPoly::PatchCurve);
    curve.BuildPatchTessellation();
    for (bool capped : { false, true }) {
        map->Clear();
        AddAndSelect({ curve });
        map->Extrude(capped);
        const EdPoly& band = map->Poly(0, 0);
        EXPECT_FALSE(band.flags & EdPoly::PatchCurve);
        EXPECT_EQ(band.patchWidth, 5);
        ASSERT_EQ(band.GetPatchHeight(), 3);
        // Across a straight curve along x the band spans y = -4 .. 4.
        EXPECT_EQ(band.bounds.maxv.y - band.bounds.minv.y, 8.0f);
        // Capping adds two lips, each 1 wide, lying outside the band beyond y = 4 or y = -4.
        ASSERT_EQ(map->Brush(0).polys.Count(), capped ? 3 : 1);
        if (capped) {
            for (int32_t p = 1; p < 3; p++) {
                const EdPoly& lip = map->Poly(0, p);
                EXPECT_FLOAT_EQ(lip.bounds.maxv.y - lip.bounds.minv.y, 1.0f);
                EXPECT_TRUE(lip.bounds.minv.y >= 4.0f || lip.bounds.maxv.y <= -4.0f);
            }
        }
    }
}

} // namespace

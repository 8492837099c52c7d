// The CSG world's seed: the world box in brush 1, its orientation per world
// kind and what a reset keeps.
#include "tests/engineexport/csg/CsgFixture.h"

TEST_F(CsgTest, WorldBoxFacesInwardForBothHollowKinds)
{
    // Kind 0 leaves the box facing outward, so its +x face has n.x = 1. Kinds 1 and 2 turn the box
    // inside out, so the same face has n.x = -1.
    struct Case {
        int64_t init;
        bool inward;
    };
    for (const Case& c : { Case{ 0, false }, Case{ 1, true }, Case{ 2, true } }) {
        MapActors::SetInt(map->FindMapInfo(), "csgWorldInit", c.init);
        map->ResetCsgWorld();
        const EdBrush& world = map->Brush(1);
        ASSERT_EQ(world.polys.Count(), 6);
        // The +x face comes third.
        EXPECT_EQ(world.polys[2].plane.n.x, c.inward ? -1.0f : 1.0f) << c.init;
    }
}

TEST_F(CsgTest, ResetKeepsEveryBrushButTheWorldsPolys)
{
    ASSERT_TRUE(ApplyBox(kCsgSubtract, { 0, 0, 0 }, { 64, 64, 64 }));
    PlaceAndSelect(BoxFaces({ 100, 0, 0 }, { 108, 8, 8 }));
    // The pointers are kept to compare identity: the reset has to leave the same brush objects in
    // slots 2 and 3, not equal ones built anew. Brush 0 holds the loose faces placed above, and
    // their count must survive as well.
    int32_t brushCount = map->brushes.Count();
    EdBrush* special = map->brushes[2].Get();
    EdBrush* csgBrush = map->brushes[3].Get();
    int32_t loose = map->Brush(0).polys.Count();
    map->ResetCsgWorld();
    EXPECT_EQ(map->brushes.Count(), brushCount);
    EXPECT_EQ(map->brushes[2].Get(), special);
    EXPECT_EQ(map->brushes[3].Get(), csgBrush);
    EXPECT_EQ(map->Brush(3).polys.Count(), 6);
    EXPECT_EQ(map->Brush(0).polys.Count(), loose);
    EXPECT_EQ(map->Brush(1).polys.Count(), 6);
}

TEST_F(CsgTest, BoxPolysAlwaysFollowTheTextureAxes)
{
    // The whole flag word is compared, so an extra bit on a face fails as much as a missing
    // UvMatrix.
    for (const EdPoly& face : BoxFaces({ 0, 0, 0 }, { 8, 8, 8 }))
        EXPECT_EQ(face.flags, EdPoly::UvMatrix);
}

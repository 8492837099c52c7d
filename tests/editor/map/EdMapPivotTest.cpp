#include "tests/editor/map/EdMapFixture.h"

#include "engine/classes/EngineClasses.h"

#include <cmath>

namespace {

class EdMapPivotTest : public EdMapTest {
protected:
    // A brush holding the box lo..hi (two opposite corners are enough for
    // its bounds) with a selected actor of the class linked to it.
    Core::Object* AddBrushWithActor(const char* className, const Geom::Vec3& lo, const Geom::Vec3& hi)
    {
        int32_t b = map->AddBrush();
        Geom::Vec3 points[3] = { lo, hi, { lo.x, hi.y, hi.z } };
        EdPoly poly;
        poly.Build(3, points, EdPoly::kPlaneEpsilon);
        poly.UpdateBounds();
        map->Brush(b).polys.Add(poly);
        map->Brush(b).UpdateBounds();
        Core::Object* actor = AddActor(className);
        MapActors::SetInt(actor, "mapBrush", b);
        map->Brush(b).actor = actor;
        actor->flags |= EdMap::kSelectedBit;
        return actor;
    }

    static Geom::Vec3 Pivot(Core::Object* actor) { return MapActors::GetVec3(actor, "exportPivot"); }
};

TEST_F(EdMapPivotTest, PivotFollowsThePointOnTheMaskedAxes)
{
    Core::Object* actor = AddBrushWithActor("Engine::Brush", { 0, 0, 0 }, { 2, 4, 8 });
    struct Case {
        Geom::Vec3 point;
        int32_t mask;
        Geom::Vec3 pivot;
    };
    const Case cases[] = {
        { { 2, 4, 8 }, 7, { 1, 1, 1 } },           // the box maximum
        { { 1, 1, 2 }, 5, { 0.5f, 0.5f, 0.25f } }, // a view showing x and z
        { { 4, -4, 0 }, 7, { 2, -1, 0 } },         // outside the box, stored as computed
        { { 9, 9, 9 }, 0, { 0.5f, 0.5f, 0.5f } },
    };
    for (const Case& c : cases) {
        map->PlaceBrushPivot(c.point, c.mask);
        EXPECT_EQ(Pivot(actor), c.pivot) << c.mask;
        EXPECT_STREQ(map->GetUndoName().CStr(), "set pivot");
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(Pivot(actor), (Geom::Vec3{ 0.5f, 0.5f, 0.5f }));
    }
}

TEST_F(EdMapPivotTest, FlatBoxKeepsThePivotOnItsFlatAxis)
{
    Core::Object* actor = AddBrushWithActor("Engine::Brush", { 0, 0, 3 }, { 2, 2, 3 });
    map->PlaceBrushPivot({ 2, 1, 5 }, 7);
    Geom::Vec3 pivot = Pivot(actor);
    EXPECT_EQ(pivot, (Geom::Vec3{ 1, 0.5f, 0.5f }));
}

TEST_F(EdMapPivotTest, NothingSelectedRecordsNothing)
{
    Core::Object* actor = AddBrushWithActor("Engine::Brush", { 0, 0, 0 }, { 1, 1, 1 });
    actor->flags &= ~EdMap::kSelectedBit;
    String before = map->GetUndoName();
    map->PlaceBrushPivot({ 1, 1, 1 }, 7);
    map->PlaceMoverKeyframe({ 1, 1, 1 }, 7, 0);
    EXPECT_STREQ(map->GetUndoName().CStr(), before.CStr());
    EXPECT_EQ(Pivot(actor), (Geom::Vec3{ 0.5f, 0.5f, 0.5f }));
    // A brush actor whose brush is gone is skipped.
    actor->flags |= EdMap::kSelectedBit;
    MapActors::SetInt(actor, "mapBrush", 99);
    map->PlaceBrushPivot({ 1, 1, 1 }, 7);
    EXPECT_EQ(Pivot(actor), (Geom::Vec3{ 0.5f, 0.5f, 0.5f }));
}

TEST_F(EdMapPivotTest, KeyframeOriginPutsThePivotOnThePoint)
{
    Core::Object* actor = AddBrushWithActor("Engine::Mover", { 0, 0, 0 }, { 2, 4, 8 });
    auto* mover = static_cast<Engine::Mover*>(actor);
    mover->keyframes[1].origin = { 5, 7, 9 };
    // With the default pivot the box centre is the keyframe's origin 0.
    map->PlaceMoverKeyframe({ 1, 2, 4 }, 7, 0);
    EXPECT_EQ(mover->keyframes[0].origin, (Geom::Vec3{ 0, 0, 0 }));
    map->PlaceMoverKeyframe({ 2, 2, 4 }, 5, 1);
    EXPECT_EQ(mover->keyframes[1].origin, (Geom::Vec3{ 1, 7, 0 }));
    EXPECT_STREQ(map->GetUndoName().CStr(), "keyframe pivot");
    ASSERT_TRUE(map->Undo());
    EXPECT_EQ(mover->keyframes[1].origin, (Geom::Vec3{ 5, 7, 9 }));
    // The pivot moves where the keyframe puts the box.
    MapActors::SetVec3(actor, "exportPivot", { 0, 0, 0 });
    map->PlaceMoverKeyframe({ 3, 3, 3 }, 7, 2);
    EXPECT_EQ(mover->keyframes[2].origin, (Geom::Vec3{ 3, 3, 3 }));
    // Keyframes the mover does not have are left alone.
    Engine::Mover::Keyframe saved[Engine::Mover::kMaxKeyframes];
    std::memcpy(saved, mover->keyframes, sizeof saved);
    for (int32_t k : { -1, Engine::Mover::kMaxKeyframes, 1000 })
        map->PlaceMoverKeyframe({ 3, 3, 3 }, 7, k);
    EXPECT_EQ(std::memcmp(saved, mover->keyframes, sizeof saved), 0);
}

} // namespace

// Brush actors in a loaded compiled map: linking by index and name, bounds,
// hidden brushes, stale indices (past the brush table, or without a map),
// zone portals, material replacements, navigation areas and zone volumes.
#include "engine/actors/BrushActor.h"

#include "Core/Diag/Log.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;
using Geom::Box3;
using Geom::Vec3;

namespace {

std::vector<std::string> g_log;

void CollectLog(int32_t, const String& message) { g_log.push_back(message.CStr()); }

bool Logged(const std::string& text)
{
    for (const std::string& line : g_log)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A world whose compiled map has five brush records named brush0 ..
// brush4, record i spanning [i, i + 1] on every axis, and four zone
// portals.
class BrushActorTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        g_log.clear();
        Log::AddCallback(log);
        runtime = Runtime::Create();
        for (int i = 0; i < 5; i++) {
            MapBrush& record = runtime->map.AddMapBrush();
            record.name = Name::FromCStr(("brush" + std::to_string(i)).c_str());
            record.bounds.minv = { float(i), float(i), float(i) };
            record.bounds.maxv = { float(i + 1), float(i + 1), float(i + 1) };
        }
        for (int i = 0; i < 4; i++)
            runtime->map.zonePortals.Add(MapZonePortal{});
    }
    void TearDown() override
    {
        Runtime::Destroy();
        Log::RemoveCallback(log);
        EngineClassesFixture::TearDown();
    }

    ObjectPtr<Brush> MakeBrush(const char* name, int32_t mapBrush)
    {
        ObjectPtr<Brush> brush = CreateEngineObject<Brush>();
        brush->name = Name::FromCStr(name);
        brush->mapBrush = mapBrush;
        return brush;
    }

    Runtime* runtime = nullptr;
    Log::Callback log = Log::Callback::FromFunctionPointer(&CollectLog);
};

} // namespace

TEST_F(BrushActorTest, MapBrushTestAndCsgColours)
{
    ObjectPtr<Brush> brush = MakeBrush("b", 2);
    EXPECT_TRUE(brush->IsMapBrush());
    brush->brushHidden = true;
    EXPECT_FALSE(brush->IsMapBrush());
    brush->brushHidden = false;
    brush->csgType = Brush::CSG_ADD;
    EXPECT_FALSE(brush->IsMapBrush());
    EXPECT_EQ(brush->HasKind(Actor::kKindBrush), true);
    EXPECT_EQ(brush->collision->layerMask, 4u);
    EXPECT_EQ(brush->movement->type, PhysActor::MT_NONE);

    struct Case {
        Brush::CsgType type;
        Image::Color color;
    };
    const Case cases[] = {
        { Brush::CSG_NONE, { 32, 160, 160, 255 } },          { Brush::CSG_ACTIVE, { 255, 0, 255, 255 } },
        { Brush::CSG_ADD, { 205, 46, 46, 255 } },            { Brush::CSG_ADD_SEMISOLID, { 206, 147, 71, 255 } },
        { Brush::CSG_ADD_NONSOLID, { 0, 160, 0, 255 } },      { Brush::CSG_SUBTRACT, { 1, 89, 226, 255 } },
    };
    for (const Case& c : cases) {
        Image::Color got = Brush::CsgTypeColor(c.type);
        EXPECT_EQ(got.r, c.color.r) << c.type;
        EXPECT_EQ(got.g, c.color.g) << c.type;
        EXPECT_EQ(got.b, c.color.b) << c.type;
        EXPECT_EQ(got.a, c.color.a) << c.type;
    }
}

// Loading repairs a stale index by the actor's name; an index past the
// table that no name matches becomes -1.
TEST_F(BrushActorTest, LoadedLinksByIndexThenByName)
{
    struct Case {
        const char* what;
        const char* name;
        int32_t stored;
        int32_t linked;
        bool invalid, fixed;
    };
    const Case cases[] = {
        { "index and name agree", "brush2", 2, 2, false, false },
        { "past the table, name of record 3", "brush3", 40, 3, true, true },
        { "wrong record, name of record 1", "brush1", 4, 1, false, true },
        { "no record holds the name", "nothing", 4, 4, false, false },
        { "past the table, no name", "nothing", 40, -1, true, false },
    };
    for (const Case& c : cases) {
        g_log.clear();
        ObjectPtr<Brush> brush = MakeBrush(c.name, c.stored);
        brush->Loaded();
        EXPECT_EQ(brush->mapBrush, c.linked) << c.what;
        EXPECT_EQ(Logged("invalid mapbrush index => old savegame?"), c.invalid) << c.what;
        EXPECT_EQ(Logged("fixed mapbrush index to"), c.fixed) << c.what;
        if (c.fixed) {
            EXPECT_TRUE(Logged("fixed mapbrush index to " + std::to_string(c.linked) + " (brush name: " + c.name + ")"))
                << c.what;
        }
        if (c.linked >= 0) {
            EXPECT_EQ(runtime->map.mapBrushes[c.linked].owner.Get(), brush.Get()) << c.what;
            EXPECT_EQ(brush->renderInfo->localBox.minv, runtime->map.mapBrushes[c.linked].bounds.minv) << c.what;
        }
        brush->UpdateRenderTransform();
    }
}

// Hidden and CSG brushes are never repaired, so their index may lie past
// the table; without a map every index does. Such an index counts as no
// map brush and keeps its stored value.
TEST_F(BrushActorTest, StaleIndicesCountAsNoMapBrush)
{
    for (bool withMap : { true, false }) {
        if (!withMap)
            runtime->map.mapBrushes.Clear();
        for (int variant = 0; variant < 3; variant++) {
            ObjectPtr<Brush> brush = MakeBrush("brush3", 1000);
            brush->brushHidden = variant == 0;
            brush->csgType = variant == 1 ? Brush::CSG_ADD : Brush::CSG_NONE;
            brush->collision->shape = PhysActor::CS_BRUSH;
            brush->Loaded();
            brush->UpdateRenderTransform();
            Box3 bounds;
            brush->GetBounds(bounds);
            brush->TickPhysics(1.0f / 55);
            EXPECT_FALSE(brush->RemapMaterial(String::StringFromCStr("a"), String::StringFromCStr("b")));
            int32_t expected = withMap && variant == 2 ? 3 : 1000;
            EXPECT_EQ(brush->mapBrush, expected) << withMap << " " << variant;
        }
    }
}

TEST_F(BrushActorTest, BoundsOfMapBrushesAndHiddenOnes)
{
    ObjectPtr<Brush> brush = MakeBrush("brush2", 2);
    brush->collision->shape = PhysActor::CS_BRUSH;
    brush->movement->origin = { 10, 0, 0 };
    Box3 bounds;
    brush->GetBounds(bounds);
    const float m = 1.0f / 1152.0f;
    EXPECT_EQ(bounds.minv, (Vec3{ 12 - m, 2 - m, 2 - m }));
    EXPECT_EQ(bounds.maxv, (Vec3{ 13 + m, 3 + m, 3 + m }));
    // Turned by 90 degrees of yaw: the box around the turned record joins.
    brush->movement->angles = { 90, 0, 0 };
    brush->GetBounds(bounds);
    EXPECT_NEAR(bounds.minv.x, 10 - 3 - m, 1e-4f);
    EXPECT_NEAR(bounds.maxv.x, 13 + m, 1e-4f);

    // A hidden map brush keeps its link, is not repaired and draws nothing.
    ObjectPtr<Brush> hidden = MakeBrush("brush4", 1);
    hidden->brushHidden = true;
    hidden->Loaded();
    EXPECT_EQ(hidden->mapBrush, 1);
    hidden->UpdateRenderTransform();
    EXPECT_TRUE(hidden->renderInfo->localBox.IsEmpty());
    EXPECT_EQ(runtime->map.mapBrushes[1].owner.Get(), hidden.Get());
    EXPECT_EQ(brush->GetKindBits() & Actor::kKindBrush, Actor::kKindBrush);
}

// Portal counts: loading counts the brush and opens it; closing twice
// changes the open counts once and opening restores them. A brush that
// loading did not count leaves them alone. Indices past the portals are
// skipped.
TEST_F(BrushActorTest, ZonePortalsCountedOnceAndRestored)
{
    ObjectPtr<Brush> brush = MakeBrush("brush1", 1);
    brush->initialZonePortals.Add(0);
    brush->initialZonePortals.Add(2);
    brush->initialZonePortals.Add(17);
    brush->Loaded();
    Array<MapZonePortal>& portals = runtime->map.zonePortals;
    EXPECT_EQ(portals[0].controllerCount, 1);
    EXPECT_EQ(portals[0].controllerFlag, 1);
    EXPECT_EQ(portals[1].controllerCount, 0);
    brush->BlockPortalVisibility(true);
    brush->BlockPortalVisibility(true);
    EXPECT_EQ(portals[0].controllerFlag, 0);
    EXPECT_EQ(portals[2].controllerFlag, 0);
    EXPECT_EQ(portals[0].controllerCount, 1);
    brush->BlockPortalVisibility(false);
    EXPECT_EQ(portals[0].controllerFlag, 1);
    brush->UnblockPortalDamping(true);
    EXPECT_EQ(portals[2].damping, 0x10);
    brush->UnblockPortalDamping(false);
    EXPECT_EQ(portals[2].damping, 0);

    ObjectPtr<Brush> ignored = MakeBrush("brush2", 2);
    ignored->ignoreVisBlocking = true;
    ignored->initialZonePortals.Add(3);
    ignored->Loaded();
    ignored->BlockPortalVisibility(true);
    EXPECT_EQ(portals[3].controllerCount, 0);
    EXPECT_EQ(portals[3].controllerFlag, 0);
    ignored->BlockPortalVisibility(false);
    EXPECT_EQ(portals[3].controllerFlag, 0);
}

TEST_F(BrushActorTest, RemapsNavAreasAndZoneVolumes)
{
    ObjectPtr<Brush> brush = MakeBrush("brush3", 3);
    brush->RemapMaterial(String::StringFromCStr("a"), String::StringFromCStr("b"));
    brush->RemapMaterial(String::StringFromCStr("a"), String::StringFromCStr("c"));
    brush->RemapMaterial(String::StringFromCStr("d"), String::StringFromCStr("e"));
    ASSERT_EQ(brush->materialRemap.count, 2);
    EXPECT_STREQ(brush->materialRemap[0].source.CStr(), "a");
    EXPECT_STREQ(brush->materialRemap[0].target.CStr(), "c");

    brush->BlockNavArea(true);
    EXPECT_FALSE(brush->navAreaBlocked);  // no area: nothing happens
    brush->navMeshArea = 0;
    brush->BlockNavArea(true);
    EXPECT_TRUE(brush->navAreaBlocked);

    // A zone actor inside record 3 moved by the brush's origin.
    ObjectPtr<ZoneInfo> outside = CreateEngineObject<ZoneInfo>();
    outside->origin = { 3.5f, 3.5f, 3.5f };
    ObjectPtr<ZoneInfo> inside = CreateEngineObject<ZoneInfo>();
    inside->name = Name::FromCStr("water");
    inside->origin = { 13.5f, 4, 3 };  // on the face: inclusive
    ObjectPtr<Brush> volume = MakeBrush("brush3", 3);
    volume->origin = { 10, 0, 0 };
    volume->zoneVolume = true;
    volume->Loaded();
    EXPECT_EQ(volume->zoneVolumePtr.Get(), inside.Get());
    EXPECT_TRUE(Logged("found zoneVolume: water"));
    EXPECT_NE(volume->flags & 0x2000000u, 0u);
}

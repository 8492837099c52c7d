// The place-marking actors: a zone's occupant list and its damage once per
// second, its binding to the map zone at load, zone-change deliveries
// reaching the zone natively or through its script, a reflection probe
// measuring itself between walls, the path curve's flag, the navigation
// link leaving on its first tick, and the reflected properties of all four.
#include "engine/classes/EngineClasses.h"

#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/TypeInfo.h"
#include "engine/render/MapRenderer.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/Support/LogLines.h"
#include "tests/engine/actors/ActorScriptScene.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/scripthost/MainThreadQueue.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/natives/NativeTestFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// A physics actor that keeps every damage it takes.
class Victim : public PhysActor {
public:
    static constexpr const char* kClassName = "Test::ZoneVictim";
    float TakeDamage(const DamageInfo& damage) override
    {
        taken.push_back(damage);
        return 0;
    }
    std::vector<DamageInfo> taken;
    static inline ClassInfo* s_classInfo = nullptr;
};

// A plain actor that would notice damage if it were sent one.
class Bystander : public Actor {
public:
    static constexpr const char* kClassName = "Test::ZoneBystander";
    static inline ClassInfo* s_classInfo = nullptr;
};

class ZoneActorsTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        RegisterNativeClass<Victim, &Victim::s_classInfo>(true, PhysActor::kClassName, 1, nullptr);
        RegisterNativeClass<Bystander, &Bystander::s_classInfo>(true, Actor::kClassName, 1, nullptr);
    }
    void TearDown() override
    {
        queue.Drain();
        Runtime::Destroy();
        RegisterNativeClass<Bystander, &Bystander::s_classInfo>(false, Actor::kClassName, 1, nullptr);
        RegisterNativeClass<Victim, &Victim::s_classInfo>(false, PhysActor::kClassName, 1, nullptr);
        EngineClassesFixture::TearDown();
    }

    // A map of one leaf belonging to zone `zone` (-1: none).
    Runtime* OneLeafWorld(uint32_t zone)
    {
        Runtime* runtime = Runtime::Create();
        MapFile& map = runtime->map;
        MapLeaf leaf = {};
        leaf.zone = zone;
        leaf.bounds = Geom::Box3{ { -100, -100, -100 }, { 100, 100, 100 } };
        map.leafs.Add(leaf);
        map.bspNodes.Add({ 0, uint32_t(-1), uint32_t(-1), 0, 0 });
        map.zones.Resize(1);
        MapRenderer& renderer = runtime->renderState->mapRenderer;
        renderer.map = &map;
        renderer.leafActors.Resize(1);
        renderer.zones.Resize(1);
        return runtime;
    }

    MainThreadQueue queue;
};

} // namespace

// Damage 10 per second to the two physics actors inside: on the first tick,
// then once per further second of ticks; the plain actor and a dead entry
// get nothing, and the dead entry stays listed.
TEST_F(ZoneActorsTest, DamagesPhysicsActorsInsideOncePerSecond)
{
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    ObjectPtr<Victim> a = CreateEngineObject<Victim>();
    ObjectPtr<Victim> b = CreateEngineObject<Victim>();
    ObjectPtr<Bystander> plain = CreateEngineObject<Bystander>();
    ObjectPtr<Victim> doomed = CreateEngineObject<Victim>();
    ASSERT_TRUE(zone && a && b && plain && doomed);
    zone->damagePerSecond = 10;
    zone->damageType = Name::FromCStr("acid");
    a->movement->origin = { 1, 2, 3 };
    for (Actor* actor : std::initializer_list<Actor*>{ a.Get(), plain.Get(), doomed.Get(), b.Get() })
        zone->DispatchOnEnter(actor);
    doomed = nullptr;
    ASSERT_EQ(zone->actors.Count(), 4);

    zone->Tick(0.25f);
    ASSERT_EQ(a->taken.size(), 1u);
    ASSERT_EQ(b->taken.size(), 1u);
    const PhysActor::DamageInfo& first = a->taken[0];
    EXPECT_EQ(first.who.Get(), zone.Get());
    EXPECT_EQ(first.amount, 10.0f);
    EXPECT_EQ(first.damageType, zone->damageType);
    EXPECT_EQ(first.impactPoint, (Vec3{ 1, 2, 3 }));
    EXPECT_EQ(first.impactVelocity, (Vec3{ 0, 0, 0 }));
    EXPECT_EQ(first.flags, 0u);
    EXPECT_EQ(zone->actors.Count(), 4) << "the dead entry stays until its exit arrives";

    // The first damage left the counter at 0.75: it reaches 0 on the third
    // tick after it, one second of ticks after the start.
    for (int i = 0; i < 2; i++)
        zone->Tick(0.25f);
    EXPECT_EQ(a->taken.size(), 1u);
    zone->Tick(0.25f);
    EXPECT_EQ(a->taken.size(), 2u);
    EXPECT_EQ(b->taken.size(), 2u);

    zone->damagePerSecond = 0;
    for (int i = 0; i < 8; i++)
        zone->Tick(0.25f);
    EXPECT_EQ(a->taken.size(), 2u) << "no damage rate, no damage";
}

// OnEnter twice lists the actor twice and one OnExit takes one entry out by
// moving the last entry into its place; an absent actor changes nothing.
TEST_F(ZoneActorsTest, EnterAppendsAndExitSwapsTheLastEntryIn)
{
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    ObjectPtr<Bystander> a = CreateEngineObject<Bystander>();
    ObjectPtr<Bystander> b = CreateEngineObject<Bystander>();
    ObjectPtr<Bystander> c = CreateEngineObject<Bystander>();
    ObjectPtr<Bystander> stranger = CreateEngineObject<Bystander>();
    for (Actor* actor : std::initializer_list<Actor*>{ a.Get(), b.Get(), a.Get(), c.Get() })
        zone->DispatchOnEnter(actor);
    auto listed = [&] {
        std::string text;
        for (const WeakObjectPtr<Actor>& entry : zone->actors)
            text += entry.Get() == a.Get() ? 'a' : entry.Get() == b.Get() ? 'b' : entry.Get() == c.Get() ? 'c' : '?';
        return text;
    };
    EXPECT_EQ(listed(), "abac");
    zone->DispatchOnExit(a.Get());
    EXPECT_EQ(listed(), "cba");
    zone->DispatchOnExit(stranger.Get());
    zone->DispatchOnExit(nullptr);
    EXPECT_EQ(listed(), "cba");
    zone->DispatchOnExit(a.Get());
    EXPECT_EQ(listed(), "cb");

    // The natives a script override calls reach the same operations.
    TestFrame frame(zone.Get());
    frame.Set(1, static_cast<void*>(a.Get()));
    frame.Call("Engine::ZoneInfo::OnEnter");
    EXPECT_EQ(listed(), "cba");
    frame.Set(1, static_cast<void*>(c.Get()));
    frame.Call("Engine::ZoneInfo::OnExit");
    EXPECT_EQ(listed(), "ab");
}

TEST_F(ZoneActorsTest, NewZoneDefaults)
{
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->editor->icon, Name::FromCStr("ZoneInfo"));
    EXPECT_EQ(zone->collision->shape, PhysActor::CS_NONE);
    EXPECT_EQ(zone->movement->type, PhysActor::MT_NONE);
    ASSERT_NE(zone->globalFogOverride.target, nullptr);
    EXPECT_EQ(zone->globalFogOverride.target->color.a, 0);
    EXPECT_EQ(zone->globalFogOverride.target->fogNear, -1.0f);
    EXPECT_EQ(zone->globalFogOverride.target->fogFar, -1.0f);
    EXPECT_EQ(zone->globalFogOverride.target->fogPower, -1.0f);
    EXPECT_EQ(zone->gravityVector, (Vec3{ 0, 0, -1 }));
    EXPECT_EQ(zone->gravityScale, 1.0f);
}

// Loaded binds the zone to the map zone holding its origin; without a map
// zone there it says so at information level and stays unbound.
TEST_F(ZoneActorsTest, LoadedAssignsTheMapZoneOrSaysItFailed)
{
    struct Case {
        const char* what;
        bool world;
        uint32_t leafZone;
        bool assigned;
    };
    for (const Case& c : { Case{ "zone leaf", true, 0, true }, Case{ "leaf without zone", true, uint32_t(-1), false },
                           Case{ "no world", false, 0, false } }) {
        Runtime* runtime = c.world ? OneLeafWorld(c.leafZone) : nullptr;
        ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
        zone->name = Name::FromCStr("cellar");
        LogLines log;
        zone->Loaded();
        bool failed = log.Count("Failed to assign zone cellar") == 1;
        EXPECT_EQ(failed, !c.assigned) << c.what;
        if (runtime) {
            EXPECT_EQ(runtime->renderState->mapRenderer.GetZone(0) == zone.Get(), c.assigned) << c.what;
        }
        Runtime::Destroy();
    }
}

// A zone change posted to the main-thread queue reaches the zone's own
// OnEnter and OnExit when no hook is bound.
TEST_F(ZoneActorsTest, ZoneChangesReachTheZoneThroughTheQueue)
{
    Runtime* runtime = OneLeafWorld(0);
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    ASSERT_TRUE(runtime->renderState->mapRenderer.AssignZone(zone.Get()));
    ObjectPtr<Bystander> walker = CreateEngineObject<Bystander>();
    walker->UpdateRenderTransform();
    EXPECT_EQ(zone->actors.Count(), 0) << "delivered on the main thread's next drain";
    queue.Drain();
    ASSERT_EQ(zone->actors.Count(), 1);
    EXPECT_EQ(zone->actors[0].Get(), walker.Get());

    walker->origin = { 500, 0, 0 };
    runtime->map.bspNodes.Clear();  // no leaf, so no zone, anywhere
    walker->UpdateRenderTransform();
    queue.Drain();
    EXPECT_EQ(zone->actors.Count(), 0);
}

// A ray probe between walls 3 units to its left and 4 to its right measures
// 3 on x, keeps its fixed components, and gets 1e37 where nothing is hit.
TEST_F(ZoneActorsTest, ProbeMeasuresItsAutomaticExtents)
{
    using namespace MapTestGeometry;
    Runtime* runtime = Runtime::Create();
    std::vector<Triangle> walls;
    for (float x : { -3.0f, 4.0f }) {
        walls.push_back({ { { x, -50, -50 }, { x, 50, -50 }, { x, -50, 50 } } });
        walls.push_back({ { { x, 50, -50 }, { x, 50, 50 }, { x, -50, 50 } } });
    }
    AddMapBrush(runtime->map, walls, kSurfaceTwoSided);
    runtime->trace.AttachMap(&runtime->map);

    ObjectPtr<ReflectionProbe> probe = CreateEngineObject<ReflectionProbe>();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->editor->icon, Name::FromCStr("ReflectionProbe"));
    probe->probeIndex = 7;
    probe->probeExtent = { -1, 0, 5 };
    probe->Loaded();
    EXPECT_NEAR(probe->probeExtent.x, 3.0f, 1e-4f);
    EXPECT_EQ(probe->probeExtent.y, 0.0f);
    EXPECT_EQ(probe->probeExtent.z, 5.0f);
    EXPECT_EQ(probe->probeIndex, -1);
    EXPECT_TRUE(probe->flags & Actor::kFlagStaticPlacement);

    probe->probeExtent = { -1, -2, -0.5f };
    probe->Loaded();
    EXPECT_NEAR(probe->probeExtent.x, 3.0f, 1e-4f);
    EXPECT_EQ(probe->probeExtent.y, 1e37f) << "open along y";
    EXPECT_EQ(probe->probeExtent.z, 1e37f) << "open along z";
}

TEST_F(ZoneActorsTest, PathCurveIsFlaggedAndNavLinkLeavesOnItsFirstTick)
{
    ObjectPtr<PathCurve> curve = CreateEngineObject<PathCurve>();
    ASSERT_TRUE(curve);
    EXPECT_TRUE(curve->flags & Actor::kFlagStaticPlacement);

    ObjectPtr<NavMeshLink> link = CreateEngineObject<NavMeshLink>();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->navHullMask, 0xFFFF);
    EXPECT_EQ(link->flags & ObjectFlagPendingDestroy, 0u);
    link->Tick(0.02f);
    EXPECT_NE(link->flags & ObjectFlagPendingDestroy, 0u);
}

// Property names, order, flags and descriptions of the four classes.
TEST_F(ZoneActorsTest, ReflectedProperties)
{
    auto describe = [](ClassInfo* c) {
        std::string text;
        for (int32_t i = 0; i < c->properties.Count(); i++) {
            const PropertyInfo* p = c->properties[i];
            text += std::string(p->name.ToString().CStr()) + ":" + std::to_string(p->flags);
            if (!p->description.IsEmpty())
                text += "(" + std::string(p->description.CStr()) + ")";
            text += " ";
        }
        return text;
    };
    EXPECT_EQ(describe(ZoneInfo::StaticClass()),
              "zoneDescription:1 screenOverlayColor:1 damageType:1(damage type of the zone damage) "
              "damagePerSecond:1 damageCounter:0 gravityScale:1 gravityVector:1 isWater:1 isSecret:1 "
              "noAudioDamping:1(no audio portal damping when listener is inside) reverbEffectName:65537 "
              "globalFogOverride:1 actors:0 ");
    EXPECT_EQ(describe(ReflectionProbe::StaticClass()),
              "probeExtent:1(if this is zero, probe behaves point-like, -1 = auto) "
              "probeSizeLog2:1(texture dims =  2^probeSizeLog) compress:1 ");
    EXPECT_EQ(describe(PathCurve::StaticClass()), "curve:0 cyclic:1 ");
    EXPECT_EQ(describe(NavMeshLink::StaticClass()), "linkType:1 cost:1 targetName:32769 navHullMask:1 jump:1 ");
}

// A script class of the zone that overrides OnEnter receives the delivery
// instead of the native list; the OnEnter native still reaches the list.
TEST(ZoneActorsScript, ScriptBoundZoneReceivesOnEnter)
{
    constexpr const char* kScene =
        "namespace Core { native class Object { native int flags; } }\n"
        "namespace Engine {\n"
        "native class Actor : Core::Object { native float scale; }\n"
        "native class PhysActor : Actor { }\n"
        "native class ZoneInfo : PhysActor {\n"
        "    native float damagePerSecond;\n"
        "    void OnEnter(Actor actor) { }\n"
        "    void OnExit(Actor actor) { }\n"
        "} }\n"
        "class Pool : Engine::ZoneInfo {\n"
        "    override void OnEnter(Engine::Actor actor) { damagePerSecond = damagePerSecond + actor.scale; }\n"
        "}\n";
    ActorScriptScene scene(kScene);
    ASSERT_TRUE(scene.Compiled()) << scene.LogText();
    ObjectPtr<ZoneInfo> pool(static_cast<ZoneInfo*>(ClassRegistry::CreateObject(Name::FromCStr("Pool"))));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->IsScriptBound());
    ObjectPtr<Actor> swimmer(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(Actor::kClassName))));
    swimmer->scale = 2.5f;
    pool->DispatchOnEnter(swimmer.Get());
    EXPECT_EQ(pool->damagePerSecond, 2.5f);
    EXPECT_EQ(pool->actors.Count(), 0) << "the script did not call the native operation";
    pool->flags &= ~uint32_t(ObjectFlagScriptInstance);
    pool->DispatchOnEnter(swimmer.Get());
    EXPECT_EQ(pool->actors.Count(), 1) << "not bound: the native operation";
}

// A zone saved in a package comes back with its settings, its fog override
// record and its probe and link neighbours' fields.
TEST_F(ZoneActorsTest, SettingsSurviveAPackageRoundTrip)
{
    ObjectPtr<Core::Package> package(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
    auto* zone = static_cast<ZoneInfo*>(package->CreateObject(Name::FromCStr(ZoneInfo::kClassName), false));
    auto* link = static_cast<NavMeshLink*>(package->CreateObject(Name::FromCStr(NavMeshLink::kClassName), false));
    auto* curve = static_cast<PathCurve*>(package->CreateObject(Name::FromCStr(PathCurve::kClassName), false));
    ASSERT_TRUE(zone && link && curve);
    zone->damagePerSecond = 7.5f;
    zone->damageCounter = 0.25f;
    zone->reverbEffectName = String::StringFromCStr("cave");
    zone->globalFogOverride.target->fogFar = 300;
    zone->globalFogOverride.target->color = { 10, 20, 30, 40 };
    link->linkType = NavMeshLink::NAVLINK_EAT_NAVMESH;
    link->navHullMask = 0x5;
    curve->curve.Add(Vec3{ 1, 2, 3 });
    curve->curve.Add(Vec3{ 4, 5, 6 });
    curve->cyclic = true;

    MemoryStream stream;
    ASSERT_TRUE(Core::Package::Save(package.Get(), &stream, false, false));
    ObjectPtr<Core::Package> loaded(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
    MemoryStream input(stream.GetData(), int32_t(stream.DataSize()));
    ASSERT_TRUE(Core::Package::Load(loaded.Get(), &input));
    ASSERT_EQ(loaded->children.Count(), 3);
    auto* z = static_cast<ZoneInfo*>(loaded->children[0].Get());
    auto* l = static_cast<NavMeshLink*>(loaded->children[1].Get());
    auto* c = static_cast<PathCurve*>(loaded->children[2].Get());
    ASSERT_TRUE(z->IsA(ZoneInfo::StaticClass()) && l->IsA(NavMeshLink::StaticClass()) &&
                c->IsA(PathCurve::StaticClass()));
    EXPECT_EQ(z->damagePerSecond, 7.5f);
    EXPECT_EQ(z->damageCounter, 0.25f);
    EXPECT_STREQ(z->reverbEffectName.CStr(), "cave");
    ASSERT_NE(z->globalFogOverride.target, nullptr);
    EXPECT_EQ(z->globalFogOverride.target->fogFar, 300.0f);
    EXPECT_EQ(z->globalFogOverride.target->fogNear, -1.0f);
    EXPECT_EQ(z->globalFogOverride.target->color.b, 30);
    EXPECT_EQ(l->linkType, NavMeshLink::NAVLINK_EAT_NAVMESH);
    EXPECT_EQ(l->navHullMask, 0x5);
    ASSERT_EQ(c->curve.Count(), 2);
    EXPECT_EQ(c->curve[1], (Vec3{ 4, 5, 6 }));
    EXPECT_TRUE(c->cyclic);
}

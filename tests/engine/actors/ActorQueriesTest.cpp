// What actors ask of the world and tell it: searches of the loaded map's
// level tree (by class, tag and name), trigger events in breadth-first
// order, noises heard at a distance, actors in a radius, line of sight and
// box tests against a wall, the zone at a point, and decals placed with the
// integer arguments scripts pass.
#include "engine/classes/EngineClasses.h"

#include "Core/Reflect/Package.h"
#include "engine/scripthost/ActorScript.h"
#include "engine/world/GameObject.h"
#include "engine/map/MapInfo.h"
#include "engine/render/MapRenderer.h"
#include "engine/map/NativeClassRegistration.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "tests/engine/classes/EngineClassesFixture.h"
#include "tests/engine/map/MapTestGeometry.h"
#include "tests/engine/natives/NativeTestFrame.h"
#include "tests/engine/map/SaveSlotFiles.h"
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

// Triggers and noises in the order they arrived, as "name<-instigator".
std::vector<std::string> g_received;

std::string Label(const Core::Object* object) { return object ? object->name.ToString().CStr() : "none"; }

class Switch : public Actor {
public:
    static constexpr const char* kClassName = "Test::QuerySwitch";
    void Trigger(Actor* instigator) override { g_received.push_back(Label(this) + "<-" + Label(instigator)); }
    static inline ClassInfo* s_classInfo = nullptr;
};

class Listener : public PhysActor {
public:
    static constexpr const char* kClassName = "Test::QueryListener";
    void HearNoise(Actor* source, float loudness) override
    {
        heard.push_back(loudness);
        g_received.push_back(Label(this) + "<-" + Label(source));
    }
    std::vector<float> heard;
    static inline ClassInfo* s_classInfo = nullptr;
};

class ActorQueriesTest : public EngineClassesFixture {
protected:
    void SetUp() override
    {
        EngineClassesFixture::SetUp();
        RegisterNativeClass<Switch, &Switch::s_classInfo>(true, Actor::kClassName, 1, nullptr);
        RegisterNativeClass<Listener, &Listener::s_classInfo>(true, PhysActor::kClassName, 1, nullptr);
        g_received.clear();
        runtime = Runtime::Create();
        ASSERT_NE(runtime, nullptr);
    }
    void TearDown() override
    {
        runtime->map.mapPackage = ObjectPtr<Core::Package>();
        runtime->map.mapInfo = nullptr;
        Runtime::Destroy();
        RegisterNativeClass<Listener, &Listener::s_classInfo>(false, PhysActor::kClassName, 1, nullptr);
        RegisterNativeClass<Switch, &Switch::s_classInfo>(false, Actor::kClassName, 1, nullptr);
        EngineClassesFixture::TearDown();
    }

    // An object of the class named `name` with the tag, under `parent`.
    template<class C>
    C* Add(Core::Object* parent, const char* name, const char* tag = nullptr)
    {
        ObjectPtr<Core::Object> object(ClassRegistry::CreateObject(Name::FromCStr(C::kClassName)));
        object->name = Name::FromCStr(name);
        if (tag)
            static_cast<Actor*>(object.Get())->tag = Name::FromCStr(tag);
        EXPECT_TRUE(parent->AddChild(object.Get()));
        return static_cast<C*>(object.Get());
    }

    // The level:  a(t)  b(t) -> c(t) -> d  holder(package) -> e(t)  f(Listener, t)
    Core::Package* BuildLevel()
    {
        ObjectPtr<Core::Package> level(
            static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
        runtime->map.mapPackage = level;
        Add<Switch>(level.Get(), "a", "t");
        Switch* b = Add<Switch>(level.Get(), "b", "t");
        Switch* c = Add<Switch>(b, "c", "t");
        Add<Switch>(c, "d");
        Core::Package* holder = Add<Core::Package>(level.Get(), "holder");
        Add<Switch>(holder, "e", "t");
        Add<Listener>(level.Get(), "f", "t");
        return level.Get();
    }

    static std::string Names(const Array<ObjectPtr<Actor>>& actors)
    {
        std::string text;
        for (const ObjectPtr<Actor>& actor : actors)
            text += Label(actor.Get());
        return text;
    }

    Runtime* runtime = nullptr;
};

} // namespace

// By class only the level's direct children; by tag and by name the whole
// tree depth first, parents before children; nothing without a map.
TEST_F(ActorQueriesTest, LevelSearchesByClassTagAndName)
{
    Array<ObjectPtr<Actor>> found;
    found.Add(ObjectPtr<Actor>(CreateEngineObject<Switch>().Get()));
    Actor::GetActorsOfType(Name::FromCStr(Actor::kClassName), found);
    EXPECT_EQ(found.Count(), 0) << "no map: emptied, nothing found";
    EXPECT_EQ(Actor::FindActorByName(Name::FromCStr("a")), nullptr);

    BuildLevel();
    struct Case {
        const char* what;
        const char* className;
        const char* want;
    };
    for (const Case& c : { Case{ "every actor", Actor::kClassName, "abf" },
                           Case{ "a subclass", PhysActor::kClassName, "f" },
                           Case{ "an unknown class", "Nowhere", "" } }) {
        Actor::GetActorsOfType(Name::FromCStr(c.className), found);
        EXPECT_EQ(Names(found), c.want) << c.what;
    }

    Actor::GetActorsWithTag(Name::FromCStr("t"), found);
    EXPECT_EQ(Names(found), "abcef");
    Actor::GetActorsWithTag(Name(), found);
    EXPECT_EQ(found.Count(), 0) << "empty tag";

    struct Lookup {
        const char* name;
        const char* want;
    };
    for (const Lookup& l : { Lookup{ "a", "a" }, Lookup{ "d", "d" }, Lookup{ "f", "f" },
                             Lookup{ "e", "none" },  // under a direct child that is not an actor
                             Lookup{ "holder", "none" }, Lookup{ "zz", "none" } })
        EXPECT_EQ(Label(Actor::FindActorByName(Name::FromCStr(l.name))), l.want) << l.name;
}

// The results hold a reference each, released when the array is emptied.
TEST_F(ActorQueriesTest, ResultsHoldReferences)
{
    BuildLevel();
    Actor* a = Actor::FindActorByName(Name::FromCStr("a"));
    ASSERT_NE(a, nullptr);
    int32_t before = a->strongCount;
    Array<ObjectPtr<Actor>> found;
    Actor::GetActorsWithTag(Name::FromCStr("t"), found);
    EXPECT_EQ(a->strongCount, before + 1);
    Actor::GetActorsWithTag(Name::FromCStr("t"), found);
    EXPECT_EQ(a->strongCount, before + 1) << "filled again: the earlier references are released";
    found.Clear();
    EXPECT_EQ(a->strongCount, before);
}

// Breadth first from the package root: the nearer tagged actors first, the
// caller among them when it carries the tag; nothing without a package or
// for an empty event.
TEST_F(ActorQueriesTest, TriggerEventReachesTaggedActorsBreadthFirst)
{
    Core::Package* level = BuildLevel();
    Actor* c = Actor::FindActorByName(Name::FromCStr("c"));
    c->TriggerEvent(Name::FromCStr("t"));
    EXPECT_EQ(g_received, (std::vector<std::string>{ "a<-c", "b<-c", "c<-c", "e<-c" }))
        << "f is not a Switch: its native Trigger records nothing";

    g_received.clear();
    c->TriggerEvent(Name());
    ObjectPtr<Switch> loose = CreateEngineObject<Switch>();
    loose->TriggerEvent(Name::FromCStr("t"));
    EXPECT_TRUE(g_received.empty());

    // A deeper actor found before a shallower one in depth-first order comes
    // after it breadth first.
    Add<Switch>(level, "g", "deep");
    Add<Switch>(c, "h", "deep");
    Array<ObjectPtr<Actor>> tagged;
    Actor::GetActorsWithTag(Name::FromCStr("deep"), tagged);
    EXPECT_EQ(Names(tagged), "hg");
    c->TriggerEvent(Name::FromCStr("deep"));
    EXPECT_EQ(g_received, (std::vector<std::string>{ "g<-c", "h<-c" }));
}

// (r - d) x l / d for each physics actor within r of the source, never the
// source; a hearer at the source gets the largest finite float with the
// loudness's sign, or 0 for a silent noise.
TEST_F(ActorQueriesTest, NoiseFallsOffWithDistance)
{
    ObjectPtr<Listener> source = CreateEngineObject<Listener>();
    source->name = Name::FromCStr("source");
    ObjectPtr<Listener> near = CreateEngineObject<Listener>();
    ObjectPtr<Listener> atSource = CreateEngineObject<Listener>();
    ObjectPtr<Listener> far = CreateEngineObject<Listener>();
    ObjectPtr<Switch> plain = CreateEngineObject<Switch>();
    source->origin = { 1, 1, 1 };
    near->movement->origin = { 1, 3, 1 };
    atSource->movement->origin = { 1, 1, 1 };
    far->movement->origin = { 40, 1, 1 };
    Array<Actor*> actors;
    Array<Geom::Box3> boxes;
    for (Actor* actor : std::initializer_list<Actor*>{ source.Get(), near.Get(), atSource.Get(), far.Get(),
                                                       plain.Get() }) {
        Vec3 at = actor->HasKind(Actor::kKindPhysActor) ? static_cast<PhysActor*>(actor)->movement->origin
                                                         : Vec3{ 1, 1, 1 };
        actors.Add(actor);
        boxes.Add(Geom::Box3{ at - Vec3{ 0.5f, 0.5f, 0.5f }, at + Vec3{ 0.5f, 0.5f, 0.5f } });
    }
    runtime->trace.BuildActorTree(actors, boxes);

    struct Case {
        float radius, loudness, nearGets, atSourceGets;
    };
    for (const Case& c : { Case{ 10, 3, 12, FLT_MAX }, Case{ 10, -3, -12, -FLT_MAX }, Case{ 10, 0, 0, 0 } }) {
        near->heard.clear();
        atSource->heard.clear();
        source->MakeNoise(c.radius, c.loudness);
        ASSERT_EQ(near->heard.size(), 1u);
        ASSERT_EQ(atSource->heard.size(), 1u);
        EXPECT_FLOAT_EQ(near->heard[0], c.nearGets) << c.loudness;
        EXPECT_EQ(atSource->heard[0], c.atSourceGets) << c.loudness;
    }
    EXPECT_TRUE(source->heard.empty());
    EXPECT_TRUE(far->heard.empty());

    near->heard.clear();
    for (float radius : { 0.0f, -5.0f })
        source->MakeNoise(radius, 3);
    EXPECT_TRUE(near->heard.empty()) << "no radius, no noise";

    // Within the radius of the world position, without the caller.
    source->UpdateRenderTransform();
    Array<ObjectPtr<Actor>> found;
    source->GetActorsInRadius(10, found);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_TRUE((found[0].Get() == near.Get() && found[1].Get() == atSource.Get()) ||
                (found[0].Get() == atSource.Get() && found[1].Get() == near.Get()));
    source->GetActorsInRadius(100, found);
    EXPECT_EQ(found.Count(), 3);
}

// A wall at x = 5: the segment across it is blocked, the one short of it is
// free; a box is blocked where it reaches the wall.
TEST_F(ActorQueriesTest, LineOfSightAndBoxTestsAgainstAWall)
{
    using namespace MapTestGeometry;
    ObjectPtr<Switch> eye = CreateEngineObject<Switch>();
    EXPECT_TRUE(eye->LineOfSight({ 0, 0, 0 }, { 10, 0, 0 })) << "an empty world blocks nothing";
    EXPECT_FALSE(eye->TestCollision(1, 1, { 5, 0, 0 }, 1, nullptr));

    std::vector<Triangle> wall = { { { { 5, -50, -50 }, { 5, 50, -50 }, { 5, -50, 50 } } },
                                   { { { 5, 50, -50 }, { 5, 50, 50 }, { 5, -50, 50 } } } };
    AddSolidMapBrush(runtime->map, wall, kSurfaceTwoSided);
    runtime->trace.AttachMap(&runtime->map);

    EXPECT_FALSE(eye->LineOfSight({ 0, 0, 0 }, { 10, 0, 0 }));
    EXPECT_FALSE(eye->LineOfSight({ 10, 3, 0 }, { 0, 3, 0 }));
    EXPECT_TRUE(eye->LineOfSight({ 0, 0, 0 }, { 4.5f, 0, 0 }));
    EXPECT_TRUE(eye->LineOfSight({ 6, -20, 0 }, { 6, 20, 0 }));

    struct Case {
        float radius;
        Vec3 at;
        bool blocked;
    };
    for (const Case& c : { Case{ 1, { 4.5f, 0, 0 }, true }, Case{ 1, { 3.5f, 0, 0 }, false },
                           Case{ 0.25f, { 5.2f, 0, 0 }, true }, Case{ 0.25f, { 5.5f, 0, 0 }, false } })
        EXPECT_EQ(eye->TestCollision(c.radius, 1, c.at, 1, nullptr), c.blocked) << c.at.x << " r " << c.radius;
}

// The zone of the map leaf holding the point.
TEST_F(ActorQueriesTest, ZoneAtAPoint)
{
    EXPECT_EQ(Actor::GetZoneAt({ 0, 0, 0 }), nullptr) << "no map";
    MapLeaf leaf = {};
    leaf.zone = 0;
    runtime->map.leafs.Add(leaf);
    runtime->map.bspNodes.Add({ 0, uint32_t(-1), uint32_t(-1), 0, 0 });
    runtime->map.zones.Resize(1);
    MapRenderer& renderer = runtime->renderState->mapRenderer;
    renderer.map = &runtime->map;
    renderer.leafActors.Resize(1);
    renderer.zones.Resize(1);
    ObjectPtr<ZoneInfo> zone = CreateEngineObject<ZoneInfo>();
    ASSERT_TRUE(renderer.AssignZone(zone.Get()));
    EXPECT_EQ(Actor::GetZoneAt({ 3, 4, 5 }), zone.Get());
    renderer.map = nullptr;
}

// The decal goes to the world's render state with the integers turned into
// the renderer's floats and the direction made unit length: the pieces are
// the ones a direct call with those floats places.
TEST_F(ActorQueriesTest, PlaceDecalConvertsTheScriptArguments)
{
    using namespace MapTestGeometry;
    std::vector<Triangle> floor;
    for (int y = -3; y < 3; y++)
        for (int x = -3; x < 3; x++) {
            Vec3 a = { float(x), float(y), 0 };
            floor.push_back({ { a, a + Vec3{ 1, 0, 0 }, a + Vec3{ 0, 1, 0 } } });
            floor.push_back({ { a + Vec3{ 1, 0, 0 }, a + Vec3{ 1, 1, 0 }, a + Vec3{ 0, 1, 0 } } });
        }
    AddMapBrush(runtime->map, floor, 0);
    runtime->trace.AttachMap(&runtime->map);
    ObjectPtr<MapInfo> info = CreateEngineObject<MapInfo>();
    runtime->map.mapInfo = info.Get();
    MapRenderer& renderer = runtime->renderState->mapRenderer;
    renderer.map = &runtime->map;

    ObjectPtr<Switch> thrower = CreateEngineObject<Switch>();
    String material = String::StringFromCStr("scorch");
    Vec3 at = { 0.3f, 0.2f, 0 };
    thrower->PlaceDecal(material, at, { 0, 0, 7 }, 0.8f, 30, 5, 2);
    ASSERT_GT(info->decals.Count(), 0);
    Array<MapInfo::Decal> placed = info->decals;
    info->decals.Clear();
    info->decalIndex = 0;
    runtime->renderState->PlaceDecal(material, DecalHit{ at, { 0, 0, 1 } }, 0.8f, 30.0f, 5.0f, 2.0f);
    ASSERT_EQ(info->decals.Count(), placed.Count());
    for (int32_t i = 0; i < placed.Count(); i++) {
        const MapInfo::Decal& a = placed[i];
        const MapInfo::Decal& b = info->decals[i];
        EXPECT_EQ(a.lifetime, 5.0f);
        EXPECT_EQ(a.lifetimeMin, 2.0f);
        ASSERT_EQ(a.vertexCount, b.vertexCount);
        for (int32_t k = 0; k < a.vertexCount; k++) {
            EXPECT_EQ(a.vertex[k].pos, b.vertex[k].pos) << i << " " << k;
            EXPECT_EQ(a.vertex[k].uv.x, b.vertex[k].uv.x) << i << " " << k;
            EXPECT_EQ(a.vertex[k].uv.y, b.vertex[k].uv.y) << i << " " << k;
        }
    }

    // A negative lifetime keeps the pieces; a zero size or an empty name
    // places nothing.
    thrower->PlaceDecal(material, at, { 0, 0, 1 }, 0.8f, 0, -1, 9);
    ASSERT_GT(info->permanentDecals.Count(), 0);
    EXPECT_EQ(info->permanentDecals[0].lifetimeMin, -1.0f);
    int32_t timed = info->decals.Count(), permanent = info->permanentDecals.Count();
    thrower->PlaceDecal(material, at, { 0, 0, 1 }, 0, 0, 5, 2);
    thrower->PlaceDecal(String(), at, { 0, 0, 1 }, 0.8f, 0, 5, 2);
    EXPECT_EQ(info->decals.Count(), timed);
    EXPECT_EQ(info->permanentDecals.Count(), permanent);
    renderer.map = nullptr;
}

// The natives read their arguments from the slots the scripts fill and
// write only their results: a name, an array, a Bool in one byte, a strong
// reference that moves, and the decal's three integers after the size.
TEST_F(ActorQueriesTest, NativesReadTheirSlots)
{
    using namespace MapTestGeometry;
    BuildLevel();
    // A floor around the origin and a wall at x = 5.
    std::vector<Triangle> world = { { { { 5, -50, -50 }, { 5, 50, -50 }, { 5, -50, 50 } } },
                                    { { { 5, 50, -50 }, { 5, 50, 50 }, { 5, -50, 50 } } },
                                    { { { -3, -3, 0 }, { 3, -3, 0 }, { -3, 3, 0 } } },
                                    { { { 3, -3, 0 }, { 3, 3, 0 }, { -3, 3, 0 } } } };
    AddSolidMapBrush(runtime->map, world, kSurfaceTwoSided);
    runtime->trace.AttachMap(&runtime->map);
    ObjectPtr<MapInfo> info = CreateEngineObject<MapInfo>();
    runtime->map.mapInfo = info.Get();
    runtime->renderState->mapRenderer.map = &runtime->map;

    Actor* caller = Actor::FindActorByName(Name::FromCStr("c"));
    Listener* hearer = static_cast<Listener*>(Actor::FindActorByName(Name::FromCStr("f")));
    hearer->movement->origin = { 0, 2, 0 };
    Array<Actor*> actors;
    actors.Add(hearer);
    Array<Geom::Box3> boxes;
    boxes.Add(Geom::Box3{ { -0.5f, 1.5f, -0.5f }, { 0.5f, 2.5f, 0.5f } });
    runtime->trace.BuildActorTree(actors, boxes);

    {
        TestFrame f(caller);
        f.Set(1, Vec3{ 0, 0, 1 });
        f.Set(3, Vec3{ 10, 0, 1 });
        f.Call("Engine::Actor::LineOfSight");
        EXPECT_EQ(f.Get<uint64_t>(5), TestFrame::kMarker & ~0xFFull) << "false in the low byte only";
        f.Set(3, Vec3{ 4, 0, 1 });
        f.Call("Engine::Actor::LineOfSight");
        EXPECT_EQ(f.Get<uint8_t>(5), 1);
    }
    {
        TestFrame f(caller);
        f.Set(1, 1.0f);
        f.Set(2, 0.5f);
        f.Set(3, Vec3{ 4.5f, 0, 2 });
        f.Set(5, int32_t(1));
        f.Set(6, static_cast<void*>(nullptr));
        f.Call("Engine::Actor::TestCollision");
        EXPECT_EQ(f.Get<uint8_t>(7), 1);
        EXPECT_EQ(f.Get<uint64_t>(8), TestFrame::kMarker);
    }
    {
        TestFrame f(caller);
        f.Set(1, 10.0f);  // radius
        f.Set(2, 3.0f);   // loudness
        caller->origin = { 0, 0, 0 };
        f.Call("Engine::Actor::MakeNoise");
        ASSERT_EQ(hearer->heard.size(), 1u);
        EXPECT_FLOAT_EQ(hearer->heard[0], 12.0f);
    }
    {
        TestFrame f(caller);
        f.Set(1, Name::FromCStr("t"));
        auto* result = new (&f.slots[2]) Array<ObjectPtr<Actor>>();
        f.Call("Engine::Actor::GetActorsWithTag");
        EXPECT_EQ(Names(*result), "abcef");
        f.Set(1, Name::FromCStr(Actor::kClassName));
        f.Call("Engine::Actor::GetActorsOfType");
        EXPECT_EQ(Names(*result), "abf");
        caller->UpdateRenderTransform();
        f.Set(1, 5.0f);
        f.Call("Engine::Actor::GetActorsInRadius");
        EXPECT_EQ(Names(*result), "f");
        std::destroy_at(result);
    }
    {
        ObjectPtr<Switch> other = CreateEngineObject<Switch>();
        Actor* a = Actor::FindActorByName(Name::FromCStr("a"));
        int32_t otherCount = other->strongCount, aCount = a->strongCount;
        TestFrame f(caller);
        f.Set(1, Name::FromCStr("a"));
        auto* result = new (&f.slots[2]) ObjectPtr<Core::Object>(other.Get());
        f.Call("Engine::Actor::FindActorByName");
        EXPECT_EQ(result->Get(), a);
        EXPECT_EQ(other->strongCount, otherCount);
        EXPECT_EQ(a->strongCount, aCount + 1);
        std::destroy_at(result);
    }
    {
        TestFrame f(caller);
        auto* material = new (&f.slots[1]) String(String::StringFromCStr("scorch"));
        f.Set(2, Vec3{ 0.3f, 0.2f, 0 });
        f.Set(4, Vec3{ 0, 0, 2 });
        f.Set(6, 0.8f);
        f.Set(7, int32_t(45));  // angle
        f.Set(8, int32_t(6));   // lifetime
        f.Set(9, int32_t(4));   // lifetimeMin
        f.Call("Engine::Actor::PlaceDecal");
        std::destroy_at(material);
        ASSERT_GT(info->decals.Count(), 0);
        EXPECT_EQ(info->decals[0].lifetime, 6.0f);
        EXPECT_EQ(info->decals[0].lifetimeMin, 4.0f);
    }
    runtime->renderState->mapRenderer.map = nullptr;
}

// A level script pulls a lever that triggers the doors tagged "door": the
// scripted game hears the event before any door, and each door's script
// Trigger runs with the lever as instigator. Each step leaves its mark on
// the lever's scale: x 10 + 1 for the game, x 10 + 2 for a door.
TEST(ActorQueriesScript, TriggerEventTellsTheGameFirstThenTheTaggedScripts)
{
    constexpr const char* kScene =
        "namespace Core { native class Object { native int flags; } }\n"
        "namespace Engine {\n"
        "native class Actor : Core::Object {\n"
        "    native name tag;\n"
        "    native float scale;\n"
        "    native void TriggerEvent(name event);\n"
        "    void Trigger(Actor instigator) { }\n"
        "}\n"
        "native class Game : Actor { }\n"
        "}\n"
        "class LevelGame : Engine::Game {\n"
        "    void OnTriggerEvent(name event, Engine::Actor source) { source.scale = source.scale * 10.0 + 1.0; }\n"
        "}\n"
        "class Door : Engine::Actor {\n"
        "    override void Trigger(Engine::Actor instigator) { instigator.scale = instigator.scale * 10.0 + 2.0; }\n"
        "}\n"
        "class Lever : Engine::Actor { void Pull() { TriggerEvent('door'); } }\n";
    ScriptGame game(kScene);
    ASSERT_TRUE(game.Compiled()) << game.LogText();
    StringVariable("game_class").value = String::StringFromCStr("LevelGame");
    ASSERT_NE(CreateGameObject(), nullptr);

    ObjectPtr<Core::Package> level(
        static_cast<Core::Package*>(ClassRegistry::CreateObject(Name::FromCStr(Core::Package::kClassName))));
    auto make = [&](const char* className, const char* tag) {
        ObjectPtr<Actor> actor(static_cast<Actor*>(ClassRegistry::CreateObject(Name::FromCStr(className))));
        actor->tag = Name::FromCStr(tag);
        EXPECT_TRUE(level->AddChild(actor.Get()));
        return actor;
    };
    ObjectPtr<Actor> lever = make("Lever", "lever");
    ObjectPtr<Actor> front = make("Door", "door");
    ObjectPtr<Actor> back = make("Door", "door");
    ObjectPtr<Actor> shed = make("Door", "shed");
    ASSERT_TRUE(lever && front && back && shed);
    lever->scale = 0;
    ActorScript::CallMethod("Pull", lever.Get());
    EXPECT_EQ(lever->scale, 122.0f);

    StringVariable("game_class").value = String::StringFromCStr("DefaultGame");
    lever = front = back = shed = ObjectPtr<Actor>();
    level = ObjectPtr<Core::Package>();
    game.Stop();
}
